#!/usr/bin/env bats
# ctest-label: cmd standin
# The command port range from VORQCMDPORTRANGE or the qzcommon stand-in, the
# refusals of malformed ranges, a missing qzcommon, and a range held busy.

load cmd_common

setup() { cmd_setup; }
teardown() {
    [ -z "${HOLDER-}" ] || kill "$HOLDER" 2>/dev/null || true
    cmd_teardown
}

# portrange in the namespace with VORQCMDPORTRANGE set to $1 (unset for "-").
range() {
    if [ "$1" = "-" ]; then
        ns_run env -u VORQCMDPORTRANGE "$ZELT_BIN_DIR/cmdprobe" portrange
    else
        ns_run env VORQCMDPORTRANGE="$1" "$ZELT_BIN_DIR/cmdprobe" portrange
    fi
}

# Holds a free loopback port; its number in $PORT.
hold_port() {
    python3 -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(600)' > "$T/port" &
    HOLDER=$!
    for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
    PORT=$(cat "$T/port")
}

@test "VORQCMDPORTRANGE: accepted forms and each malformed one" {
    while IFS='|' read -r value lo hi shown; do
        range "$value"
        [ "$status" -eq 0 ]
        [[ "$output" == *"low=$lo high=$hi"* ]] || { echo "$value: $output"; return 1; }
        if [ -n "$shown" ]; then
            [[ "$output" == *"Incorrect port range: VORQCMDPORTRANGE='$shown'. Using default."* ]] ||
                { echo "$value: $output"; return 1; }
        else
            [[ "$output" != *Incorrect* ]] || { echo "$value: $output"; return 1; }
        fi
    done <<'CASES'
7000-7010|7000|7010|
7000|7000|65535|
|0|65535|
0-10|0|0|0-10
10-5|0|0|10-5
70000|0|0|70000
7000-70000|0|0|7000-70000
abc|0|0|abc
CASES
}

@test "the qzcommon stand-in gives the range; a missing qzcommon is reported" {
    printf 'wqcCmdPortRange 7100-7200\n' > "$T/cfgvalues"
    range -
    [ "$output" = "low=7100 high=7200" ]
    printf 'wqcCmdPortRange 0-10\n' > "$T/cfgvalues"
    range -
    [[ "$output" == *"Incorrect port range: VORQCMDPORTRANGE='0-10'. Using default."* ]]
    [[ "$output" == *"low=0 high=0" ]]
    rm "$T/cfgvalues"
    range -
    [ "$output" = "low=0 high=0" ]
    mkdir "$T/nobin"
    BINDS="--bind $T/nobin:/usr/qrv/zelt/bin" range -
    [[ "$output" == *"Error: Couldn't find /usr/qrv/zelt/bin/qzcommon run showCfgValue wqcCmdPortRange command"* ]]
}

@test "the client listens on a port of the range, on the loopback address" {
    hold_port
    kill "$HOLDER"; wait "$HOLDER" 2>/dev/null || true; HOLDER=""
    start_daemon --script "$(script 'command 1
params
done 0')"
    probe_run VORQCMDPORTRANGE="$PORT-$PORT" -- --type 1 --trace "$T" -- wqcmd
    [ "$status" -eq 0 ]
    grep -q "socketSetUp sock [0-9]* cmdPort $PORT\$" "$T"/zelt_cmd.cmdprobe.*
}

@test "a one-port range held busy: the passes end with the bind error" {
    hold_port
    probe_run VORQCMDPORTRANGE="$PORT-$PORT" -- --type 1 --no-seg --port-pause 0 -- wqcmd
    [ "$status" -eq 98 ]
    grep -qx "Could not set up socket: Address already in use" "$T/err"
}
