#!/usr/bin/env bats
# ctest-label: rt.cli rt.num
# rtprobe's number-text, LIKE and hash groups, and their usage errors.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

@test "num: integer texts of each width" {
    while IFS='|' read -r kind text expect; do
        run rtprobe num "$kind" "$text"
        [ "$status" -eq 0 ]
        [ "$output" = "$expect" ] || { echo "num $kind '$text' gave $output"; false; }
    done <<'CASES'
int32|12a|rc=-1
int32| 7|rc=-1
int32|-|rc=-1
int32||rc=-1
int32|-2147483648|rc=0 value=-2147483648
int32|2147483648|rc=-1
int32|+0007|rc=0 value=7
int8|-128|rc=0 value=-128
int16|32768|rc=-1
int64|-9223372036854775808|rc=0 value=-9223372036854775808
uint16|0x1F|rc=0 value=31
uint16|0x|rc=-1
uint16|65536|rc=-1
uint8|0x|rc=0 value=0
uint32|0xFFFFFFFF|rc=0 value=4294967295
uint64|18446744073709551615|rc=0 value=18446744073709551615
uint64|-1|rc=-1
CASES
}

@test "num: mantissa and exponent, and doubles" {
    run rtprobe num mantexp 1.5E3
    [ "$output" = "rc=0 sign=1 digits=15 nfrac=1 exp=3" ]
    run rtprobe num mantexp -0.0
    [ "$output" = "rc=0 sign=0 digits= nfrac=0 exp=0" ]
    run rtprobe num mantexp 1e+0003
    [ "$output" = "rc=0 sign=1 digits=1 nfrac=0 exp=3" ]
    for bad in 1e . 1.2.3 1e10000 12abc; do
        run rtprobe num mantexp "$bad"
        [ "$output" = "rc=-1" ] || { echo "mantexp $bad gave $output"; false; }
    done
    run rtprobe num mantexp 12345 3
    [ "$output" = "rc=-1" ]
    run rtprobe num double 1e308
    [ "$output" = "rc=0 value=1e+308" ]
    run rtprobe num double 1e-308
    [ "$output" = "rc=-1" ]
    run rtprobe num double 0.000
    [ "$output" = "rc=0 value=0" ]
    run rtprobe num double 3.3
    [ "$output" = "rc=0 value=3.2999999999999998" ]
}

@test "like: wildcards, escapes and multi-byte characters" {
    while IFS='|' read -r pattern text escape expect; do
        if [ -n "$escape" ]; then run rtprobe like "$pattern" "$text" --escape "$escape"
        else run rtprobe like "$pattern" "$text"; fi
        [ "$status" -eq 0 ]
        [ "$output" = "match=$expect" ] || { echo "'$pattern' on '$text' gave $output"; false; }
    done <<'CASES'
a%|abc||1
%b|abc||0
a_c|aéc||1
a__c|aéc||0
%__|€||1
a\%|a%|\|1
a\%|a%x|\|0
a\\b|a\b|\|1
a\|a\|\|0
a\|a\||1
%%%|||1
CASES
}

@test "like agrees with sqlite3 on a few valid UTF-8 cases" {
    command -v sqlite3 || skip "sqlite3 is not installed"
    while IFS='|' read -r pattern text; do
        ours=$(rtprobe like "$pattern" "$text" --escape '\')
        theirs=$(printf "PRAGMA case_sensitive_like=1;\nSELECT '%s' LIKE '%s' ESCAPE '\\\\';\n" "$text" "$pattern" | sqlite3 -batch)
        [ "$ours" = "match=$theirs" ] || { echo "'$pattern' on '$text': $ours, sqlite $theirs"; false; }
    done <<'CASES'
a%|abc
%b%|abc
_é_|aéb
\_%|_x
\%|%
%é|xxé
A%|abc
CASES
}

@test "hash: buckets of short and long keys" {
    run rtprobe hash a 100
    [ "$output" = "bucket=94" ]
    run rtprobe hash abcd 1000
    [ "$output" = "bucket=666" ]
    run rtprobe hash xyzabcd 1000
    [ "$output" = "bucket=666" ]
    run rtprobe hash "" 1000
    [ "$output" = "bucket=0" ]
}

@test "bad usage exits 2" {
    for args in "num" "num int32" "num int128 5" "num mantexp 1 x" "like a" "like a b --escape" "hash a" "hash a x" "hash a -1"; do
        run rtprobe $args
        [ "$status" -eq 2 ] || { echo "rtprobe $args gave $status"; false; }
    done
}
