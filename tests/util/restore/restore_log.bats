#!/usr/bin/env bats
# ctest-label: restore
# The restore log as the probe writes it: tags, gating by the two environment
# variables, the cut of long messages; and the string trace records of class
# 61 through the trace stand-in, one per call at the levels the class's level
# lets through (level 4 for trace-only lines).

setup() {
    D="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$D"
    unset VORQ_SNAP_RESTORE_INFO VORQ_SNAP_RESTORE_DEBUG
    P="$ZELT_BIN_DIR/restoreprobe"
}
teardown() { rm -rf "$D"; }

@test "log lines: tag, time, text; levels 4 and 5 by the environment" {
    "$P" log 1 $'one %s\n' x --file "$D/log" > /dev/null
    "$P" log 4 'four' --file "$D/log" > /dev/null
    VORQ_SNAP_RESTORE_INFO=1 "$P" log 4 'four info' --file "$D/log" > /dev/null
    VORQ_SNAP_RESTORE_INFO=1 "$P" log 5 'five hidden' --file "$D/log" > /dev/null
    VORQ_SNAP_RESTORE_DEBUG= "$P" log 5 'five debug' --file "$D/log" > /dev/null
    run "$P" log 255 $'a\n' --file "$D/log"
    [ "$output" = "rc=1" ]
    run sed 's/^\(\[.\]\) [0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]: /\1 T: /' "$D/log"
    [ "$output" = $'[E] T: one x\n[I] T: four info\n[D] T: five debug' ] || { echo "$output"; false; }
}

@test "trace records of class 61 at the levels that pass" {
    [ "$(id -u)" -eq 0 ] || skip "the trace set-up reads the class level as the super-user only"
    [ -x "$ZELT_BIN_DIR/zeltd-standin" ] || skip "no segment image tool"
    : > "$D/trace0"
    echo 2 > "$D/trace0.mode"
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$D" --trace-level 61=4 > /dev/null
    for level in 1 2 3 4 5 255; do "$P" log $level "lvl$level" > /dev/null; done
    run "$ZELT_BIN_DIR/rtprobe" trace-dump "$D/trace0.log"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 5 ] || { echo "$output"; false; }
    [[ "${lines[0]}" == "hook=3997697 kind=0 "*"text=lvl1" ]]
    [[ "${lines[3]}" == "hook=3997700 kind=0 "*"text=lvl4" ]]
    [[ "${lines[4]}" == "hook=3997700 kind=0 "*"text=lvl255" ]]
    rm "$D/trace0.log"
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$D" --trace-level 61=1 > /dev/null
    for level in 1 2 3; do "$P" log $level "lvl$level" > /dev/null; done
    run "$ZELT_BIN_DIR/rtprobe" trace-dump "$D/trace0.log"
    [ "${#lines[@]}" -eq 1 ]
    echo 0 > "$D/trace0.mode"
    rm "$D/trace0.log"
    "$P" log 1 off > /dev/null
    [ ! -s "$D/trace0.log" ]
}
