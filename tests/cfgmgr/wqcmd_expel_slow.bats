#!/usr/bin/env bats
# ctest-label: cmd slow
# wqexpelnode while no cluster manager answers: 11 attempts, each naming the
# node, the last six after 5-second pauses, then the final message.

load cmd_common

setup() {
    cmd_setup
    mkdir -p "$T/bin" "$T/trace"
    ln -s "$ZELT_BIN_DIR/wqcmd" "$T/bin/wqexpelnode"
}
teardown() { cmd_teardown; }

@test "EHOSTDOWN every time: 11 attempts, then no working cluster manager" {
    start_daemon --script "$(script 'command 67
done errno=112')"
    start=$(date +%s)
    status=0
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= VORQ_CMD_TRACING_LOC="$T/trace" \
        "$T/bin/wqexpelnode" -N node1 > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    took=$(( $(date +%s) - start ))
    [ "$status" -eq 112 ]
    grep -qx "Failed to locate a working cluster manager." "$T/err"
    [ "$(grep -c '^begin type=67 fs="node1"' "$T/rec")" -eq 11 ]
    [ "$(grep -c 'wqcmd Expel: sgName: node1 Before main_loop()' "$T"/trace/zelt_cmd.wqexpelnode.*)" -eq 11 ]
    [ "$took" -ge 29 ] && [ "$took" -le 50 ]
}

@test "a result other than EHOSTDOWN or ETIMEDOUT ends at once with its message" {
    start_daemon --script "$(script 'command 67
done errno=5')"
    status=0
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= "$T/bin/wqexpelnode" -l > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 5 ]
    grep -qx "Command wqexpelnode failed with return code 5." "$T/err"
    grep -qx "Input/output error" "$T/err"
    [ "$(grep -c '^begin type=67 fs=""' "$T/rec")" -eq 1 ]
}
