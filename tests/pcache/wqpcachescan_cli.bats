#!/usr/bin/env bats
# ctest-label: pcache standin
# wqpcachescan's refusals: the command line, the snapshot look-ups, the work paths, the
# recovery-point command, a stale home root; each with its exit status and nothing queued.

load pcfixture

setup() { pcfx_begin; }
teardown() { pcfx_end; }

usage_line="Usage: wqpcachescan Device FilesetName FilesetId resync recoverySeq snapName mode fstype fsUID"

@test "bad command lines: the usage line and exit 22, before anything is read" {
    while IFS='|' read -r why args; do
        # shellcheck disable=SC2086
        run "$ZELT_BIN_DIR/wqpcachescan" $args
        [ "$status" -eq 22 ] || { echo "$why: $status"; false; }
        [ "$output" = "$usage_line" ] || { echo "$why: $output"; false; }
    done <<'CASES'
eight arguments|fs1 fset1 7 0 5 snap1 0 0
a fileset id with a letter|fs1 fset1 7x 0 5 snap1 0 0 uid1
a negative sign alone|fs1 fset1 - 0 5 snap1 0 0 uid1
a number out of range|fs1 fset1 7 0 4294967296 snap1 0 0 uid1
a bad tenth argument|fs1 fset1 7 0 5 snap1 0 0 uid1 yes
eleven arguments|fs1 fset1 7 0 5 snap1 0 0 uid1 1 extra
CASES
}

@test "snapshot look-ups: unknown fileset or snapshot is err 2 code 7" {
    for args in "nofset 7 0 5 snap1 0 0 uid1" "fset1 7 0 5 nosnap 0 0 uid1"; do
        PCFX_ARGS=$args pcfx_run empty
        [ "$(cat "$T/out/rc")" = 2 ]
        grep -q '\[I\] RXM: Failed to start inode scan: err 2 code 7$' "$T/out/stderr"
        [ ! -e "$T/cr/call.1" ]
        rm -rf "$T/fs" "$T/sd"/* && mkdir -p "$T/fs/fset1"
    done
}

@test "a missing work directory: the open's errno and its reason, nothing queued" {
    PCFX_MORE='rm -rf "$W"' pcfx_run empty
    [ "$(cat "$T/out/rc")" = 2 ]
    grep -q ": \[E\] RXM: creating $WORK/recovery/recoveryops failed: No such file or directory\$" "$T/out/stderr" ||
        { cat "$T/out/stderr"; false; }
    [ ! -e "$T/cr/call.1" ]
}

@test "a device name that makes the work directory's name too long: a named refusal and 36" {
    # 254 bytes and "-7" are 256, one more than a name may have; 253 and "-7" fit.
    local long
    long=$(printf 'f%.0s' $(seq 254))
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- sh -c 'mkdir -p /var/zelt/rxm && exec "$@"' sh \
        "$ZELT_BIN_DIR/wqpcachescan" "$long" fset1 7 0 5 snap1 0 0 uid1
    [ "$status" -eq 36 ]
    echo "$output" | grep -q "\[E\] RXM: the work directory name (the device name, '-' and the fileset id) is 256 bytes long, more than the 255 a name may have\$"
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- sh -c 'mkdir -p /var/zelt/rxm && exec "$@"' sh \
        "$ZELT_BIN_DIR/wqpcachescan" "${long%f}" fset1 7 0 5 snap1 0 0 uid1
    [ "$status" -eq 2 ]
    ! echo "$output" | grep -q "work directory name"
}

@test "a work path longer than its buffer: a named refusal and 36" {
    PCFX_ARGS="fset1 7 0 5 $(printf 'n%.0s' $(seq 1100)) 0 0 uid1" pcfx_run empty
    [ "$(cat "$T/out/rc")" = 2 ]
    long=$(printf 'f%.0s' $(seq 1100))
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- "$ZELT_BIN_DIR/wqpcachescan" "$long" fset1 7 0 5 snap1 0 0 uid1
    [ "$status" -eq 36 ]
    echo "$output" | grep -q '\[E\] RXM: work path is longer than its 1024-byte buffer$'
}

@test "a recovery-point command that cannot be started: the default snapshot name" {
    PCFX_ARGS="fset1 7 0 5 snap1 9 0 uid1" \
        PCFX_MORE='rm /var/zelt/standin/stub/qzrxmcmd.out; echo 127 > /var/zelt/standin/stub/qzrxmcmd.rc' pcfx_run mode9
    [ "$(cat "$T/out/rc")" = 0 ] || cat "$T/out/stderr"
    sed -n '/^call wqfindinode$/,/^end$/p' "$T/sd/stub/calls.log" | grep -q '^arg .*/fset1/\.snapshots/psnap0-rpo-uid1-7$'
    # Neither file could be looked up: both are local removals.
    grep -qx "8 $(cat "$T/nums/gone") 0" "$T/rxm/fs1-7/recovery/recoveryops"
    grep -qx "8 $(cat "$T/nums/lost") 0" "$T/rxm/fs1-7/recovery/recoveryops"
}

@test "a recovery-point command that prints an empty line: a named failure and 2" {
    PCFX_ARGS="fset1 7 0 5 snap1 9 0 uid1" \
        PCFX_MORE='mkdir -p /var/zelt/standin/stub; echo > /var/zelt/standin/stub/qzrxmcmd.out' pcfx_run empty
    [ "$(cat "$T/out/rc")" = 2 ]
    grep -q '\[E\] RXM: the recovery-point command .*qzrxmcmd .9 fs1 fset1. 2>/dev/null printed no snapshot name$' "$T/out/stderr"
    [ ! -e "$T/cr/call.1" ]
}

@test "error 116 with a stale root ends the run; without one only that listing is dropped" {
    PCFX_MORE="printf 'inject wqattr errno=116 op=43\ninject wqattr errno=116 op=94\n' >> /var/zelt/standin/vorq.conf" \
        pcfx_run empty
    [ "$(cat "$T/out/rc")" = 116 ]
    [ ! -e "$T/cr/call.1" ]
    rm -rf "$T/fs" "$T/sd"/* "$T/cr"/* && mkdir -p "$T/fs/fset1"
    PCFX_MORE="echo 'inject wqattr errno=116 op=43' >> /var/zelt/standin/vorq.conf" pcfx_run empty
    [ "$(cat "$T/out/rc")" = 0 ]
    [ ! -s "$T/rxm/fs1-7/recovery/homelist" ]
    [ -e "$T/cr/call.1" ]
}

@test "a failing home handle ends the run with its result, nothing queued" {
    PCFX_MORE='rmdir "$H/d1" && rmdir "$H"' pcfx_run empty
    [ "$(cat "$T/out/rc")" = 2 ]
    [ ! -e "$T/cr/call.1" ]
}

@test "a failing sort of the home listing fails the run before the queueing" {
    printf '#!/bin/sh\nexit 2\n' > "$T/nosort"
    chmod +x "$T/nosort"
    PCFX_BIND="$T/nosort:/usr/bin/sort" pcfx_run two-names
    [ "$(cat "$T/out/rc")" = 2 ]
    grep -q "\[E\] RXM: sorting $WORK/recovery/homelist failed with 2\$" "$T/out/stderr"
    [ ! -e "$T/cr/call.1" ]
}

@test "a FIFO at an input list's name: refused at once with its name, exit 5, nothing queued" {
    local kind
    for kind in deletedFiles dirtyDirs dirtyDirDirents newFiles dirtyFiles; do
        PCFX_BOUND=60 PCFX_MORE="rm -f \"\$W/policylist.data.list.$kind\" && mkfifo \"\$W/policylist.data.list.$kind\"" pcfx_run two-names
        [ "$(cat "$T/out/rc")" = 5 ] || { echo "$kind: $(cat "$T/out/rc")"; cat "$T/out/stderr"; false; }
        grep -q ": \[E\] RXM: $WORK/recovery/policylist.data.list.$kind is not a regular file; the recovery records are not queued\$" \
            "$T/out/stderr" || { echo "$kind"; cat "$T/out/stderr"; false; }
        [ ! -e "$T/cr/call.1" ]
        [ -p "$T/rxm/fs1-7/recovery/policylist.data.list.$kind" ]
        pcfx_end
        pcfx_begin
    done
}
