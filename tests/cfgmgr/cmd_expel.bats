#!/usr/bin/env bats
# ctest-label: cmd standin
# wqcmd's expel retries through the probe's seam for their pause: the attempt
# count, the pauses of the fifth to the tenth retry, the final messages and the
# node the scan of the arguments names.

load cmd_common

setup() {
    cmd_setup
    mkdir -p "$T/trace"
}
teardown() { cmd_teardown; }

expel_run() {
    local pause=$1
    shift
    probe_run -- --type 67 --trace "$T/trace" --expel wqexpelnode --expel-pause "$pause" -- wqexpelnode "$@"
}

@test "no cluster manager: 11 attempts, then the final message" {
    for errno in 112 110; do
        rm -f "$T/rec" "$T"/trace/*
        start_daemon --script "$(script "command 67
done errno=$errno")"
        start=$(date +%s)
        expel_run 0 -N node1
        took=$(( $(date +%s) - start ))
        [ "$status" -eq "$errno" ] || { echo "errno $errno: status $status"; cat "$T/err"; return 1; }
        grep -qx "Failed to locate a working cluster manager." "$T/err"
        [ "$(grep -c '^begin type=67 fs="node1"' "$T/rec")" -eq 11 ]
        [ "$(grep -c 'wqcmd Expel: sgName: node1 Before main_loop()' "$T"/trace/zelt_cmd.cmdprobe.*)" -eq 11 ]
        grep -q "wqcmd main_loop() returned rc $errno retriesRemaining 0" "$T"/trace/zelt_cmd.cmdprobe.*
        [ "$took" -lt 20 ]
        kill -TERM "$DAEMON"; wait "$DAEMON" 2>/dev/null || true; DAEMON=""
    done
}

@test "the pauses: the fifth to the tenth retry wait, the first four do not" {
    start_daemon --script "$(script 'command 67
done errno=112')"
    start=$(date +%s)
    expel_run 1 -N node1
    took=$(( $(date +%s) - start ))
    [ "$status" -eq 112 ]
    [ "$took" -ge 6 ] && [ "$took" -lt 25 ]
}

@test "the node: -N takes the next word, -l and --reset end the scan without one" {
    start_daemon --script "$(script 'command 67
done errno=5')"
    while IFS='|' read -r args node; do
        [ -n "$args" ] || continue
        # shellcheck disable=SC2086
        expel_run 0 $args
        [ "$status" -eq 5 ] || { echo "$args: status $status"; return 1; }
        last=$(grep '^begin' "$T/rec" | tail -1)
        [[ "$last" == "begin type=67 fs=\"$node\""* ]] || { echo "$args: $last"; return 1; }
        grep -qx "Command wqexpelnode failed with return code 5." "$T/err"
    done <<'CASES'
-N node2|node2
-x -N node3 -v|node3
-N node4 -N node5|node5
-N node6 -l|
--reset -N node7|
-N|
CASES
}
