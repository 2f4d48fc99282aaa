#!/usr/bin/env bats
# ctest-label: restore standin
# The restore's fileset state and flush against the daemon stand-in through
# the clients in /usr/qrv/zelt/bin: the permission mode of one fileset
# switched and put back, and the flush refused with 22 that leads to suspend
# and resume in that order.

load ../../cfgmgr/cmd_common

setup() {
    cmd_setup
    export VORQ_STANDIN_DIR="$T"
    VS="$ZELT_BIN_DIR/vorq-standin"
    mkdir -p "$T/vorq/fs1/a/f1" "$T/ws"
    "$VS" create fs1 "$T/vorq/fs1" > /dev/null
    "$VS" fileset fs1 f1 "$T/vorq/fs1/a/f1"
}
teardown() { cmd_teardown; }

rprobe() {
    status=0
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/restoreprobe" --ws "$T/ws" "$@" \
        > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "a narrow permission mode is widened for the restore and put back" {
    start_daemon
    rprobe --dev fs1 --fset f1 globalsnap
    grep -q '^rc=0' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    [ -s "$T/ws/fsetInfo.active" ]
    # Narrow the mode, then the restore's switch and its undoing.
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= /usr/qrv/zelt/bin/wqchfileset fs1 f1 \
        --allow-permission-change chmodOnly
    rprobe --dev fs1 --fset f1 restorefsetinfo
    grep -q 'restoreFsetInfo=1 activePermMode=chmodOnly' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    grep -c 'params type=57' "$T/rec" | grep -qx 3
    grep -q 'chmodAndSetacl' "$T/rec"
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= /usr/qrv/zelt/bin/wqlsfileset fs1 f1 -Y > "$T/ls"
    grep -q ':chmodOnly:$' "$T/ls"
}

@test "a refused flush: suspend-and-flush then resume, and success" {
    start_daemon --fsctl flush=22 --fsctl suspendandflush=56
    rprobe --dev fs1 prepare
    grep -qx 'rc=0' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    [ "$(grep -o 'fsctl verb=[a-z]*' "$T/rec" | tr '\n' ' ')" = \
      "fsctl verb=flush fsctl verb=suspendandflush fsctl verb=resume " ]
}

@test "another flush status is the result" {
    start_daemon --fsctl flush=5
    rprobe --dev fs1 --fset f1 prepare
    grep -qx 'rc=5' "$T/out"
    [ "$(grep -c 'fsctl verb=' "$T/rec")" -eq 1 ]
}

@test "a listing command that fails gives its status; a missing listing file in a work unit -1" {
    rprobe --dev fs1 --fset f1 fsetinfo
    grep -q '^rc=50' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    rprobe --dev fs1 globalsnap
    grep -q '^rc=50' "$T/out"
    rprobe --dev fs1 --phase 4 globalsnap
    grep -q '^rc=-1' "$T/out"
}
