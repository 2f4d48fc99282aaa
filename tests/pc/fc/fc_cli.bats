#!/usr/bin/env bats
# ctest-label: rt.cli
# The foundation-class groups of rtprobe: fcstring's formatting passes,
# tokens, escaping and growth, and the fatal allocation report.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }
# Standard output only: a sanitizer build notes the probe's own printf
# conversion on standard error.
rtprobe_out() { "$ZELT_BIN_DIR/rtprobe" "$@" 2>/dev/null; }

@test "appendf formats once up to 182 characters, twice from 183" {
    run rtprobe_out fcstring appendf-len 182
    [ "$status" -eq 0 ]
    [ "$output" = "result=182 passes=1 length=182 capacity=182" ]
    run rtprobe_out fcstring appendf-len 183
    [ "$status" -eq 0 ]
    [ "$output" = "result=183 passes=2 length=183 capacity=183" ]
    run rtprobe_out fcstring appendf-len 400
    [ "$output" = "result=400 passes=2 length=400 capacity=400" ]
    run rtprobe_out fcstring appendf-len 0
    [ "$output" = "result=0 passes=1 length=0 capacity=182" ]
}

@test "appendf-len rejects a missing, negative or non-numeric length" {
    for arg in "" -1 abc 12x; do
        run rtprobe fcstring appendf-len $arg
        [ "$status" -eq 2 ]
        [[ "$output" == *"usage:"* ]]
    done
}

@test "token walks a delimited text and stops at the delimiter" {
    run rtprobe fcstring token ",,ab,c" ","
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "token=ab offset=4 remaining=2" ]
    [ "${lines[1]}" = "token=c offset=6 remaining=0" ]
    [ "${#lines[@]}" -eq 2 ]
    run rtprobe fcstring token ",," ","
    [ "$output" = "token= offset=2 remaining=0" ]
    run rtprobe fcstring token "abc" ",,"
    [ "$status" -eq 2 ]
}

@test "escape doubles the escape character and marks the specials" {
    run rtprobe fcstring escape "a,b^c" "," "^"
    [ "$status" -eq 0 ]
    [ "$output" = "escaped=a^,b^^c" ]
    run rtprobe fcstring escape "plain" "," "^"
    [ "$output" = "escaped=plain" ]
    run rtprobe fcstring escape "a,b"
    [ "$status" -eq 2 ]
}

@test "hexify, substr and the growth rule" {
    run rtprobe fcstring hexify "AZ"
    [ "$output" = "hex=415A" ]
    run rtprobe fcstring substr hello 3 10
    [ "$output" = "sub=lo" ]
    run rtprobe fcstring substr hello -1 2
    [ "$output" = "sub=" ]
    run rtprobe fcstring substr hello x 2
    [ "$status" -eq 2 ]
    run rtprobe fcstring append-cap 10 10 10
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "length=10 capacity=15" ]
    [ "${lines[1]}" = "length=20 capacity=30" ]
    [ "${lines[2]}" = "length=30 capacity=30" ]
    run rtprobe fcstring nosuch
    [ "$status" -eq 2 ]
}

@test "fcalloc-fail reports 52/68 with size and place, then stops at fcalloc line 77" {
    run rtprobe fcalloc-fail
    [ "$status" -eq 134 ]  # SIGABRT
    [ "${lines[0]}" = "Available memory exceeded on request to allocate 109 bytes. Trace point pc/fc/fcstring-616." ]
    [ "${lines[1]}" = "Assertion failed in file pc/fc/fcalloc line 77" ]
    [ "${#lines[@]}" -eq 2 ]
    run rtprobe fcalloc-fail 4000
    [ "$status" -eq 134 ]
    [ "${lines[0]}" = "Available memory exceeded on request to allocate 4009 bytes. Trace point pc/fc/fcstring-616." ]
}

@test "fcalloc-fail in fail mode 1 returns null; bad sizes are usage errors" {
    run rtprobe fcalloc-fail retnull 64
    [ "$status" -eq 0 ]
    [ "$output" = "result=null" ]
    for arg in x -5 "1 2"; do
        run rtprobe fcalloc-fail $arg
        [ "$status" -eq 2 ]
        [[ "$output" == *"usage:"* ]]
    done
}
