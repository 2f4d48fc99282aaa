#!/usr/bin/env bats
# ctest-label: rt.cli
# The probe's own command line: help, bad usage, and the log groups.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

@test "help lists the groups and exits 0" {
    run rtprobe help
    [ "$status" -eq 0 ]
    [[ "$output" == *"rtprobe flags"* ]]
    [[ "$output" == *"groups:"* ]]
}

@test "no arguments or an unknown group give the usage and exit 2" {
    run rtprobe
    [ "$status" -eq 2 ]
    [[ "$output" == *"usage:"* ]]
    run rtprobe no-such-group
    [ "$status" -eq 2 ]
    [[ "$output" == *"unknown group"* ]]
}

@test "logtag counts up and rejects a non-number" {
    run rtprobe logtag 3
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 3 ]
    [ "${lines[1]}" -eq $(( (lines[0] + 1) & 0xFFFFFF )) ]
    [ "${lines[2]}" -eq $(( (lines[1] + 1) & 0xFFFFFF )) ]
    run rtprobe logtag x
    [ "$status" -eq 2 ]
}

@test "flags shows all assertion switches on and all trace levels off" {
    run rtprobe flags
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "assert=$(printf '1%.0s' $(seq 64))" ]
    [ "${lines[1]}" = "trace=$(printf '0%.0s' $(seq 72))" ]
}

@test "assert ends with SIGABRT after the assertion report" {
    run rtprobe assert
    [ "$status" -eq 134 ]
    [[ "$output" == *"grp_log.cpp"* ]]
    [[ "$output" == *"void logAssertFailed(UInt32, const char*, UInt32, Int32, Int32, UInt32, const char*, const char*)"* ]]
    [[ "$output" == *"answer == 42"* ]]
}

@test "scripts/test rejects an unknown option with exit 2" {
    run "$ZELT_SOURCE_DIR/scripts/test" --bogus
    [ "$status" -eq 2 ]
    [[ "$output" == *"usage: scripts/test"* ]]
}

@test "scripts/demo rejects an unknown argument with exit 2 before building" {
    run "$ZELT_SOURCE_DIR/scripts/demo" --bogus
    [ "$status" -eq 2 ]
    [[ "$output" == *"usage: scripts/demo"* ]]
}
