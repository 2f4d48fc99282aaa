#!/usr/bin/env bats
# ctest-label: rt.cli rt.getopt
# The getopt probe group: one line per getopt_long call, with the parser's
# own rules (no reordering, "-" skipped, case-insensitive long prefixes).

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

@test "short options with an argument" {
    run rtprobe getopt --short 'ab:' -- -a -b file
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "ret=a optarg=(null) optind=2" ]
    [ "${lines[1]}" = "ret=b optarg=file optind=4" ]
    [ "${lines[2]}" = "ret=-1 optarg=(null) optind=4" ]
}

@test "a cluster, then the first operand ends the options" {
    run rtprobe getopt --short abc -- -abc x -a
    [ "${lines[0]}" = "ret=a optarg=(null) optind=1" ]
    [ "${lines[1]}" = "ret=b optarg=(null) optind=1" ]
    [ "${lines[2]}" = "ret=c optarg=(null) optind=2" ]
    [ "${lines[3]}" = "ret=-1 optarg=(null) optind=2" ]
    [ "${#lines[@]}" -eq 4 ]
}

@test "long options by prefix, and their errors" {
    run --separate-stderr rtprobe getopt --short '' --long verbose:0,version:1,all:0 -- --verb --VERSION=2 --all=yes --ver - x
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "ret=1000 long=verbose optarg=(null) optind=2" ]
    [ "${lines[1]}" = "ret=1001 long=version optarg=2 optind=3" ]
    [ "${lines[2]}" = "ret=? optarg=(null) optind=4" ]
    [ "${lines[3]}" = "ret=? optarg=(null) optind=5" ]
    [ "${lines[4]}" = "ret=-1 optarg=(null) optind=6" ]
    [ "$stderr" = $'rtprobe: the `all\' option does not take an argument.\nrtprobe: `ver\' is ambiguous; matches the prefix of more than one option.' ]
    run --separate-stderr rtprobe getopt --quiet --short '' --long all:0 -- --all=yes
    [ "${lines[0]}" = "ret=? optarg=(null) optind=2" ] && [ -z "$stderr" ]
}

@test "bad usage of the group" {
    run rtprobe getopt -- -a
    [ "$status" -eq 2 ]
    run rtprobe getopt --short a --long 'x:y' -- -a
    [ "$status" -eq 2 ]
}
