#!/usr/bin/env bats
# ctest-label: rt.cli rt.clem
# The option-check probe groups as a user of the library sees them: values
# on stdout, the numbered messages on stderr, rc=N and exit 1 for a refusal.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

@test "int: signs, units and range checks" {
    run rtprobe int -n +5
    [ "$status" -eq 0 ] && [ "$output" = "5" ]
    run rtprobe int -n 12K --units
    [ "$status" -eq 0 ] && [ "$output" = "12288" ]
    run --separate-stderr rtprobe int -n K --units
    [ "$status" -eq 1 ] && [ "$output" = "rc=22" ]
    [ "$stderr" = "Value 'K' for option '-n' is incorrect." ]
    run --separate-stderr rtprobe int -n 2G --units
    [ "$status" -eq 1 ] && [ "$output" = "rc=22" ]
    run --separate-stderr rtprobe int -n 2G --units --range 1 100
    [ "$status" -eq 1 ] && [ "$output" = "rc=34" ]
    [ "$stderr" = "Value '2G' for option '-n' is out of range.  Valid values are 1 through 100." ]
    run --separate-stderr rtprobe int -n -0 --quiet
    [ "$status" -eq 1 ] && [ "$output" = "rc=22" ] && [ -z "$stderr" ]
}

@test "int64: binary and decimal exa" {
    run rtprobe int64 -s 7E --suffix bin
    [ "$status" -eq 0 ] && [ "$output" = "8070450532247928832" ]
    run rtprobe int64 -s 8E --suffix bin --quiet
    [ "$status" -eq 1 ] && [ "$output" = "rc=22" ]
    run rtprobe int64 -s 9E --suffix dec
    [ "$status" -eq 0 ] && [ "$output" = "9000000000000000000" ]
    run rtprobe int64 -s 10E --suffix dec --quiet
    [ "$status" -eq 1 ] && [ "$output" = "rc=22" ]
    run --separate-stderr rtprobe int64 -s -6000000000 --range -5000000000 5000000000
    [ "$status" -eq 1 ] && [ "$output" = "rc=34" ]
    [ "$stderr" = "Value '-6000000000' for option '-s' is out of range.  Valid values are -5000000000 through 5000000000." ]
}

@test "noyes, choice and dupopt" {
    run rtprobe noyes -y YES
    [ "$status" -eq 0 ] && [ "$output" = "1" ]
    run rtprobe noyes -y maybe --quiet
    [ "$status" -eq 0 ] && [ "$output" = "2" ]
    run --separate-stderr rtprobe choice -m medium fast slow
    [ "$status" -eq 1 ] && [ "$output" = "rc=22 out=-1" ]
    [ "$stderr" = "Value for option '-m' is not valid.  Valid values are fast, slow." ]
    run rtprobe choice -m FAST fast slow
    [ "$status" -eq 0 ] && [ "$output" = "0" ]
    run --separate-stderr rtprobe dupopt -k 2 2
    [ "${lines[0]}" = "rc=0 seen=1" ]
    [ "${lines[1]}" = "usage caller=7 arg=probe" ]
    [ "${lines[2]}" = "rc=22 seen=1" ]
    [ "$stderr" = "Option '-k' specified more than once." ]
}

@test "sgname: strict and relaxed device names" {
    while read -r name strict relaxed; do
        run rtprobe sgname "$name"
        [ "$output" = "$strict" ] || { echo "strict $name: $output"; false; }
        run rtprobe sgname "$name" --relaxed
        [ "$output" = "$relaxed" ] || { echo "relaxed $name: $output"; false; }
    done <<'CASES'
/dev/fs1 valid valid
fs1 valid valid
a:b:c valid valid
/dev/ invalid invalid
:fs1 invalid invalid
/dev/a/b invalid valid
CASES
}

@test "splitlist and humansize" {
    run rtprobe splitlist 'a,,b,c' ,
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "field=a,b" ] && [ "${lines[1]}" = "field=c" ] && [ "${lines[2]}" = "count=2" ]
    run rtprobe splitlist 'a,b,' ,
    [ "$status" -eq 1 ] && [ "$output" = "rc=22" ]
    run rtprobe humansize 123456789 2
    [ "$output" = "117 MiB" ]
    run rtprobe humansize 5000 10
    [ "$output" = "5000  B" ]
    run rtprobe humansize x 10
    [ "$status" -eq 2 ]
}

@test "clem: a message with its error code, and a selector that is none" {
    run --separate-stderr rtprobe clem 24 2
    [ "$status" -eq 0 ]
    [ "$stderr" = $'Failed to determine file system manager.\nSpecified entity, such as a disk or file system, does not exist.' ]
    run --separate-stderr rtprobe clem 3 oops
    [ "$stderr" = "Misplaced or incorrect parameter 'oops'." ]
    run rtprobe clem 19
    [ "$status" -eq 134 ]
    [[ "$output" == *"Unknown message number in printCLEM"* ]]
    run rtprobe clem 6 v -o
    [ "$status" -eq 2 ]
}
