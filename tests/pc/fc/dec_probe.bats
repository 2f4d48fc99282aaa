#!/usr/bin/env bats
# ctest-label: rt.cli rt.dec
# rtprobe's decimal-integer group: arithmetic, its failures (which leave the
# value alone), the packed form, and usage errors.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

NINES=999999999999999999999999999999999999

@test "dec: results and failures" {
    while IFS='|' read -r args expect; do
        run rtprobe dec $args
        [ "$status" -eq 0 ]
        [ "$output" = "$expect" ] || { echo "dec $args gave $output"; false; }
    done <<CASES
round -12|rc=0 value=-13
round 0|rc=0 value=1
round $NINES|rc=1 value=0
add $NINES 1|rc=-1 value=$NINES
add 5 -5|rc=0 value=0
sub 0 3|rc=0 value=-3
sub 3 5|rc=0 value=-2
mul 1000000000000000000 1000000000000000000|rc=-1 value=1000000000000000000
mul -4 25|rc=0 value=-100
div 7 2|rc=0 value=3 rem=1
div -7 2|rc=0 value=-3 rem=-1
div 7 0|rc=-1 value=7 rem=0
cmp -5 -3|cmp=-1
mulpow10 $NINES 1|rc=-1 value=$NINES
mulpow10 -12 3|rc=0 value=-12000
divpow10 12345 40|value=0 rem=12345
divpow10 -12345 2|value=-123 rem=-45
set 1234567890123456789012345678901234567|rc=-1 value=0 length=0
set -000|rc=0 value=0 length=0
fits -9223372036854775808|int32=0 int64=1
fits 9223372036854775808|int32=0 int64=0
int64 -9223372036854775808|int64=-9223372036854775808 value=-9223372036854775808
CASES
}

@test "dec: the packed form" {
    run rtprobe dec packed -1
    [ "$output" = "packed=0000000000000000000000000000000000001D" ]
    run rtprobe dec frompacked 0000000000000000000000000000000000001D
    [ "$output" = "rc=0 value=-1" ]
    run rtprobe dec frompacked 0000000000000000000000000000000000000D
    [ "$output" = "rc=0 value=0" ]
    run rtprobe dec frompacked 0000000000000000000000000000000000001A
    [ "$output" = "rc=-1 value=0" ]
    run rtprobe dec frompacked 000000000000000000000000000000000000AC
    [ "$output" = "rc=-1 value=0" ]
}

@test "dec: bad operands are usage errors" {
    for args in "round" "round x" "add 1" "add 1 2 3" "round 1 2" "add 1 $NINES$NINES" "mulpow10 1 x" "frompacked 00" "bogus 1" "round 1-"; do
        run rtprobe dec $args
        [ "$status" -eq 2 ] || { echo "dec $args gave $status"; false; }
        [[ "$output" == *"usage:"* ]]
    done
}
