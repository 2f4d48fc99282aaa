#!/usr/bin/env bats
# ctest-label: run run.xs standin
# ctest-parts: 3
# The master's serving against the real helper loop: wqapolicy in helper
# mode (-W -X -x) connects to the serving harness "runprobe xsserv master",
# takes the parameters and policy, answers ready and is ended by the master;
# its console lines come back over the message connection under its tag.

SECRET="serving run secret"

wait_port() {
    for _ in $(seq 200); do
        [ -s "$1" ] && { cat "$1"; return 0; }
        sleep 0.05
    done
    return 1
}

teardown() {
    local j
    for j in $(jobs -p); do kill "$j" 2>/dev/null || true; done
}

load helpers_common

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs/a"
    echo data > "$fs/a/f1.dat"
    standin_conf
    ino=$("$ZELT_BIN_DIR/vorq-standin" show "$fs" | sed -n 's/^ino=\([0-9]*\) .*/\1/p')
}

start_master() {
    printf '%s\n' "$SECRET" | timeout 60 "$ZELT_BIN_DIR/runprobe" xsserv master "$T/port" --path "$fs" --fs fs1 \
        --inode "$ino" --policy "RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'" --tick-ms 200 \
        "$@" >"$T/out" 2>"$T/err" &
    mpid=$!
    port=$(wait_port "$T/port")
}

run_helper() {
    run bash -c 'printf "%s" "$0" | timeout 30 "$ZELT_BIN_DIR/wqapolicy" "$@"' "$SECRET" "$fs" -W -X 127.0.0.1 \
        -x "$port" -Y "$@"
}

@test "a real helper is served to the end: ready after the policy, T:, exit 0" {
    start_master --helpers 1 --hold-ms 300
    run_helper
    echo "$output"
    cat "$T/out" "$T/err"
    [ "$status" -eq 0 ]
    wait "$mpid"
    grep -q "xsserv: helpers done ok=1" "$T/out"
    # Its console lines, relayed under the serving number of its command
    # connection (the first or the second connection it made).
    tag=$(sed -n 's/^\[I\] Messages tagged with <\([12]\)> are from node [^ :]*\.$/\1/p' "$T/out")
    [ -n "$tag" ]
    grep -qx "<$tag> Parsed 1 policy rules." "$T/out"
    ! grep -q "Authentication failed" "$T/err"
    ! grep -q "Service index" "$T/err"
}

@test "a real helper receives P: for an execution round and its answer comes back over the relay" {
    start_master --exec-only --helpers 1 --rounds 1
    run_helper
    echo "$output"
    cat "$T/out" "$T/err"
    st=0
    wait "$mpid" || st=$?
    grep -qE "^xsserv: bunches serving=[12]$" "$T/out"
    # The helper takes part: it asks for a bunch, and the harness, which
    # serves none, reads that request where it awaits the readiness line.
    grep -q "Service index: 7801" "$T/err"
    # Its leaving ends the round; the driver may then see the helper gone.
    if [ "$st" -eq 0 ]; then
        grep -q "xsserv: round 1 closed" "$T/out"
    else
        [ "$st" -eq 22 ]
        grep -q "All helper processes have terminated or disconnected prematurely" "$T/err"
    fi
}

@test "a real helper with another secret is not served" {
    start_master --stop-file "$T/stop"
    SECRET="another secret" run_helper
    [ "$status" -ne 0 ]
    touch "$T/stop"
    wait "$mpid"
    grep -q "Authentication failed" "$T/err"
    ! grep -q "^<" "$T/out"
}
