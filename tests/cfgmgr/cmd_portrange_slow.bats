#!/usr/bin/env bats
# ctest-label: cmd slow
# ctest-cost: 55
# The real pause between port-range passes: a one-port range held busy for a
# minute gives up after 12 passes with 11 pauses of 5 seconds.

load cmd_common

setup() { cmd_setup; }
teardown() {
    [ -z "${HOLDER-}" ] || kill "$HOLDER" 2>/dev/null || true
    cmd_teardown
}

@test "12 passes with 5-second pauses, then EADDRINUSE" {
    python3 -c 'import socket,time
s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(120)' > "$T/port" &
    HOLDER=$!
    for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
    start=$(date +%s)
    probe_run VORQCMDPORTRANGE="$(cat "$T/port")-$(cat "$T/port")" -- --type 1 --no-seg -- wqcmd
    took=$(( $(date +%s) - start ))
    [ "$status" -eq 98 ]
    grep -qx "Could not set up socket: Address already in use" "$T/err"
    [ "$took" -ge 54 ] && [ "$took" -le 70 ]
}
