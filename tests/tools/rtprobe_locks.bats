#!/usr/bin/env bats
# ctest-label: rt.cli rt.locks rt.threads
# The lock and thread groups of the probe: record dumps, code-place lines,
# timed waits, pools and the bounded child waits.

bats_require_minimum_version 1.5.0

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

ms() { sed -n 's/.*elapsed_ms=\([0-9]*\).*/\1/p' <<<"$1"; }

@test "locks 12: the record announces 12 and shows the 10 recorded, newest first" {
    run rtprobe locks 12
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" =~ ^Thread:\ probe\[TT=0x[0-9a-f]+\]\ \[LOCK_HOLD\]\ with\ 12\ stacked:$ ]]
    for i in $(seq 1 10); do
        n=$(( 11 - i ))
        [[ "${lines[$i]}" =~ ^$'\t'm$n\[MU:0x[0-9a-f]+\]\ at\ probe.locks\ \[s$n\]$ ]]
    done
    [ "${lines[11]}" = "held=12" ]
    [ "${lines[12]}" = "after: held=0 state=null waiting_lock=null waiting_place=null" ]
    [[ "${lines[13]}" =~ ^Thread:\ probe\[TT=0x[0-9a-f]+\]$ ]]
}

@test "cp: single and split counts, only-changed printing, reconstruction" {
    run rtprobe cp
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "CP: probe.even 3" ]
    [ "${lines[1]}" = "CP: probe.uneven 3/2" ]
    [ "${lines[2]}" = "CP: probe.wait 1, 1 1. 2!" ]
    [ "${lines[3]}" = "onlyChanged:" ]
    [ "${lines[4]}" = "1 CP: probe.even 3" ]
    [ "${lines[5]}" = "3 CP: probe.even 4" ]
    [ "${lines[6]}" = "reconstructed:" ]
    [ "${lines[7]}" = "CP: probe.uneven 3/2" ]
    [ "${lines[8]}" = "in_ring=1" ]
}

@test "condwait: a timed wait times out with 110 and no message" {
    run --separate-stderr rtprobe condwait --timeout 150
    [ "$status" -eq 0 ]
    [[ "$output" == "rc=110 (ETIMEDOUT) elapsed_ms="*" state=null" ]]
    [ "$(ms "$output")" -ge 140 ]
    [ -z "$stderr" ]
    run rtprobe condwait --timeout x
    [ "$status" -eq 2 ]
}

@test "threads: workers start with exactly the control signals blocked; the join is dumped" {
    run rtprobe threads 4
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "run=0 caller_mask=unchanged" ]
    [[ "${lines[1]}" =~ ^dump:\ Thread:\ main\[TT=0x[0-9a-f]+\]\ at\ xPthreadJoin\ \[nThreads\]$ ]]
    [ "${lines[2]}" = "wait=0 started=4 mask_exact=4" ]
    run rtprobe threads 0
    [ "${lines[1]}" = "wait=0 started=0 mask_exact=0" ]
}

@test "waitpid-timeout from a worker sees the child end after about a second" {
    run rtprobe waitpid-timeout 5 --from-worker sh -c 'sleep 1'
    [ "$status" -eq 0 ]
    [[ "$output" == "result=child exit=0 elapsed_ms="* ]]
    [ "$(ms "$output")" -ge 900 ]
    [ "$(ms "$output")" -lt 3000 ]
}

@test "waitpid-timeout: a child outliving the limit gives -1/EAGAIN after the limit" {
    run rtprobe waitpid-timeout 1 sleep 5
    [[ "$output" == "result=-1 errno=EAGAIN elapsed_ms="* ]]
    [ "$(ms "$output")" -ge 990 ]
    [ "$(ms "$output")" -lt 3000 ]
    run rtprobe waitpid-timeout 5 sh -c 'exit 6'
    [[ "$output" == "result=child exit=6 "* ]]
}

@test "waitpid-sleep with no tries left returns EAGAIN at once" {
    run rtprobe waitpid-sleep 0 sleep 3
    [[ "$output" == "result=-1 errno=EAGAIN elapsed_ms="* ]]
    [ "$(ms "$output")" -lt 500 ]
    run rtprobe waitpid-sleep 3 true
    [[ "$output" == "result=child exit=0 "* ]]
    run rtprobe waitpid-sleep x true
    [ "$status" -eq 2 ]
}
