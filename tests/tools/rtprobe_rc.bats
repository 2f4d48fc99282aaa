#!/usr/bin/env bats
# ctest-label: rt.cli rt.rc
# The run-code groups of the probe: codes, impact summary, chk_fatal's exit,
# the request-error messages and the exit race.

bats_require_minimum_version 1.5.0

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

@test "first fatal code wins, warnings keep the largest absolute value" {
    run rtprobe rc fatal 5 fatal 7 warn -3 warn 2 final
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "fatal(5)=5" ]
    [ "${lines[1]}" = "fatal(7)=5" ]
    [ "${lines[2]}" = "warn(-3)=3" ]
    [ "${lines[3]}" = "warn(2)=3" ]
    [ "${lines[4]}" = "final=5 fatal=5 warn=3 warn2=0" ]
    run rtprobe rc warn2 9 warn 4 final
    [ "${lines[2]}" = "final=4 fatal=0 warn=4 warn2=9" ]
}

@test "a run code outside 0..255 ends the process with 255" {
    for code in 256 512 300 -1 98765432; do
        run rtprobe rc exit "$code"
        [ "$status" -eq 255 ]
    done
    run rtprobe rc fatal 256 exit
    [ "$status" -eq 255 ]
    run rtprobe rc warn 7 exit
    [ "$status" -eq 7 ]
    run rtprobe rc exit 0
    [ "$status" -eq 0 ]
}

@test "impact summary of the nonzero classes goes to standard error" {
    run --separate-stderr rtprobe impact 2:3 13:1 25:2 1:4 summary
    [ "$status" -eq 0 ]
    [ "$stderr" = "[E] Summary of errors:: _cleanup functions failed:3, _sort command failures:1, _serious unclassified errors:2." ]
    [[ "${lines[0]}" == "[I] Compression skipped 4 special files"* ]]
    [ "${lines[-1]}" = "highest=17" ]
}

@test "only class 1 gives the compression line and no summary" {
    run --separate-stderr rtprobe impact 1:2 summary
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [[ "$output" == *"Compression skipped 2 special files"* ]]
    [ "${lines[-1]}" = "highest=0" ]
    run --separate-stderr rtprobe impact 0:5 summary
    [ -z "$stderr" ]
    [ "$output" = "highest=0" ]
}

@test "impact counts above 17 land in class 17; bad counts are usage errors" {
    run rtprobe impact 18:1 99:2 3:1
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "class=3 count=1" ]
    [ "${lines[1]}" = "class=17 count=3" ]
    run rtprobe impact 3
    [ "$status" -eq 2 ]
    run rtprobe impact x:1
    [ "$status" -eq 2 ]
}

@test "chkfatal classifies and exits with the first fatal code" {
    run rtprobe chkfatal -5 --noexit
    [ "$output" = "rc=22 fatal=22 impact17=0" ]
    run rtprobe chkfatal 2
    [ "$status" -eq 0 ]
    [ "$output" = "rc=2 fatal=0 impact17=0" ]
    run rtprobe chkfatal 12
    [ "$status" -eq 12 ]
    [ -z "$output" ]
    run --separate-stderr rtprobe chkfatal 24 --nthreads 201
    [ "$status" -eq 24 ]
    [[ "$stderr" == *"[E] An OS function reported 'Too many open files'; perhaps because some of the options: -a, -A, -n, -m were set too high."* ]]
    run --separate-stderr rtprobe chkfatal 24 --nthreads 200 --noexit
    [ -z "$stderr" ]
    run rtprobe chkfatal x
    [ "$status" -eq 2 ]
}

@test "fcntlerr messages, with the built-in text for unknown reasons" {
    run rtprobe fcntlerr 2 gold 1 3
    [ "${lines[0]}" = "Replication parameter range error (1,3)" ]
    [ "${lines[1]}" = "bytes=40" ]
    run rtprobe fcntlerr 9 gold 0 0
    [ "${lines[0]}" = "Directory cannot be assigned to storage pool 'gold'." ]
    run rtprobe fcntlerr 20
    [ "${lines[0]}" = "(errReason=20)" ]
    [ "${lines[1]}" = "bytes=15" ]
    run rtprobe fcntlerr 7 gold
    [ "$status" -eq 2 ]
}

@test "exit race: exactly one exit, the other callers end only their thread" {
    run rtprobe exit-race
    [ "$status" -eq 255 ]
    [ "$output" = "exit_handler_runs=1 xsig_exit_calls=2 others_ended=1" ]
    run rtprobe exit-race 8 10
    [ "$status" -ge 10 ]
    [ "$status" -le 17 ]
    [ "$output" = "exit_handler_runs=1 xsig_exit_calls=8 others_ended=7" ]
}
