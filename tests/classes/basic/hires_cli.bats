#!/usr/bin/env bats
# ctest-label: rt.cli
# rtprobe hires: time values, arithmetic, text forms under POSIX zones,
# Windows time, kkfloat words and the leading-zero counters.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

# Each line: expected output, then the probe arguments (TZ=... first when
# the case needs a zone).
check_table() {
    while IFS='|' read -r want args; do
        [ -n "$want" ] || continue
        run env $args
        [ "$status" -eq 0 ] || { echo "$args: status $status: $output"; return 1; }
        [ "$output" = "$want" ] || { echo "$args: got '$output', want '$want'"; return 1; }
    done
}

@test "arithmetic and the nanosecond carry" {
    check_table <<EOF
sec=3 nsec=500000000|$ZELT_BIN_DIR/rtprobe hires make 1 2500000000
sec=0 nsec=0|$ZELT_BIN_DIR/rtprobe hires sub 5 100 5 200
sec=0 nsec=999999900|$ZELT_BIN_DIR/rtprobe hires sub 6 100 5 200
sec=7 nsec=0|$ZELT_BIN_DIR/rtprobe hires add 5 999999999 1 1
sec=1 nsec=999999999|$ZELT_BIN_DIR/rtprobe hires subns 2 0 1
sec=2 nsec=0|$ZELT_BIN_DIR/rtprobe hires addns 1 999999000 1000
EOF
}

@test "subtracting more nanoseconds than the value holds asserts" {
    run rtprobe hires subns 0 100 200
    [ "$status" -eq 134 ]
    [[ "$output" == *"classes/basic/hires"* ]]
    [[ "$output" == *'(*this) >= rhs'* ]]
    run rtprobe hires addns 0 0 1000000000
    [ "$status" -eq 134 ]
    [[ "$output" == *"rhs < 1000000000"* ]]
}

@test "text forms" {
    check_table <<EOF
12.000000345|$ZELT_BIN_DIR/rtprobe hires string 12 345
12.0000|$ZELT_BIN_DIR/rtprobe hires string 12 345 --tenk
**NEVER**|$ZELT_BIN_DIR/rtprobe hires string 4294967295 0
(zero-time)|$ZELT_BIN_DIR/rtprobe hires event 0 0
(never)|$ZELT_BIN_DIR/rtprobe hires event 4294967295 0
1970-01-01_05:30:00+0530|TZ=IST-5:30 $ZELT_BIN_DIR/rtprobe hires byhand 0
1969-12-31_16:00:00-0800|TZ=PST8 $ZELT_BIN_DIR/rtprobe hires byhand 0
1969-12-31_16:00:00.042-0800|TZ=PST8 $ZELT_BIN_DIR/rtprobe hires byhand 0 42
2024-03-05_19:37:09.123+0530|TZ=IST-5:30 $ZELT_BIN_DIR/rtprobe hires stamp 1709647629 123456789
2024-03-05_14:07:09+0000|TZ=UTC0 $ZELT_BIN_DIR/rtprobe hires event 1709647629 5
2024-03-05_19.37.09|TZ=IST-5:30 $ZELT_BIN_DIR/rtprobe hires seconds 1709647629 2
19:37:09|TZ=IST-5:30 $ZELT_BIN_DIR/rtprobe hires seconds 1709647629 4
2024-03-05_19:37:09|TZ=IST-5:30 $ZELT_BIN_DIR/rtprobe hires seconds 1709647629 0
2024-07-01_05:00:00-0700|TZ=PST8PDT,M3.2.0,M11.1.0 $ZELT_BIN_DIR/rtprobe hires seconds 1719835200 1
1|$ZELT_BIN_DIR/rtprobe hires good 2024-03-05_14:07:09+0100
0|$ZELT_BIN_DIR/rtprobe hires good 1999-12-31_23:59:59+0000
0|$ZELT_BIN_DIR/rtprobe hires good 2024-01-01_00:00:00Z
EOF
}

@test "stamps before 2000 come out right through the hand-made form" {
    # The first zone form of a process checks strftime on that very time; a
    # year outside 2000-2099 disapproves it, and the hand-made form is used.
    run env TZ=IST-5:30 "$ZELT_BIN_DIR/rtprobe" hires seconds 946600000 1
    [ "$output" = "1999-12-31_05:56:40+0530" ]
    run env TZ=IST-5:30 "$ZELT_BIN_DIR/rtprobe" hires stamp 946600000 7000000
    [ "$output" = "1999-12-31_05:56:40.007+0530" ]
    run env TZ=PST8 "$ZELT_BIN_DIR/rtprobe" hires stamp 0 0
    [ "$output" = "1969-12-31_16:00:00.000-0800" ]
}

@test "now is a zone stamp" {
    run rtprobe hires now
    [ "$status" -eq 0 ]
    [[ "$output" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{4}$ ]]
}

@test "Windows time" {
    check_table <<EOF
sec=0 nsec=0|$ZELT_BIN_DIR/rtprobe hires wintime-set 116444736000000000
sec=0 nsec=0|$ZELT_BIN_DIR/rtprobe hires wintime-set 5
sec=5 nsec=12300|$ZELT_BIN_DIR/rtprobe hires wintime-set 116444736050000123
sec=4294967295 nsec=4294967295|$ZELT_BIN_DIR/rtprobe hires wintime-set 9223372036854775807
116444736000000000|$ZELT_BIN_DIR/rtprobe hires wintime-get 0 49
116444736000000001|$ZELT_BIN_DIR/rtprobe hires wintime-get 0 95
EOF
}

@test "kkfloat words and leading zeros" {
    check_table <<EOF
mantissa=0x80000000 exponent=-31 flags=0x00 ll=1|$ZELT_BIN_DIR/rtprobe hires kkfloat 1
mantissa=0xA0000000 exponent=-30 flags=0x01 ll=-2|$ZELT_BIN_DIR/rtprobe hires kkfloat -2.5
mantissa=0x00000000 exponent=0 flags=0x20 ll=9223372036854775807|$ZELT_BIN_DIR/rtprobe hires kkfloat nan
mantissa=0xFFFFFFFF exponent=32767 flags=0x81 ll=-9223372036854775808|$ZELT_BIN_DIR/rtprobe hires kkfloat -inf
mantissa=0xF0000000 exponent=-30 flags=0x00 ll=3|$ZELT_BIN_DIR/rtprobe hires kkfloat 1.5 add 2.25
mantissa=0xA0000000 exponent=-30 flags=0x00 ll=2|$ZELT_BIN_DIR/rtprobe hires kkfloat 10 div 4
0|$ZELT_BIN_DIR/rtprobe hires kkfloat nan le 1
1|$ZELT_BIN_DIR/rtprobe hires kkfloat -2 le -1
32 32|$ZELT_BIN_DIR/rtprobe hires cntlz32 0
31 31|$ZELT_BIN_DIR/rtprobe hires cntlz32 1
0 0|$ZELT_BIN_DIR/rtprobe hires cntlz32 0xFFFFFFFF
63 63|$ZELT_BIN_DIR/rtprobe hires cntlz64 1
64 64|$ZELT_BIN_DIR/rtprobe hires cntlz64 0
EOF
    run rtprobe hires kkfloat 1 div 0
    [[ "$output" == *"flags=0x80 ll=9223372036854775807" ]]
}

@test "bad usage exits 2" {
    for args in "make 1" "make x 1" "string 1 2 --bogus" "kkfloat 1 mul 2" "kkfloat one" \
                "cntlz32 4294967296" "wintime-set x" "nosuch"; do
        run rtprobe hires $args
        [ "$status" -eq 2 ] || { echo "hires $args: status $status"; return 1; }
    done
}
