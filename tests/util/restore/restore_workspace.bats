#!/usr/bin/env bats
# ctest-label: restore standin
# The removal walk of a workspace by inode through the file-system stand-in,
# and the end of a main run's workspace for a table of results, flags and
# /tmp/zelt states, run in the namespace runner with the test's own /tmp.

setup() {
    # Outside /tmp: the test's own directory is bound over /tmp in the namespace.
    T="$(mktemp -d -p "${ZELT_BUILD_DIR:-/var/tmp}")"
    chmod 755 "$T"
    B="$ZELT_BIN_DIR"
    NS="$ZELT_SOURCE_DIR/tests/tools/in-standin-ns"
    [ "$(id -u)" -eq 0 ] || skip "the namespace runner needs root"
    export VORQ_STANDIN_DIR="$T"
    mkdir -p "$T/vorq/fs1" "$T/tmp"
    "$B/vorq-standin" create fs1 "$T/vorq/fs1" > /dev/null
    WS="$T/vorq/fs1/.RestoreTemp77"
}
teardown() { rm -rf "$T"; }

probe() {
    status=0
    "$NS" --standin "$T" --bind "$T/tmp:/tmp" -- env VORQ_STANDIN_DIR=/var/zelt/standin \
        "$B/restoreprobe" --dev fs1 --ws "$WS" "$@" > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

fill_ws() {
    mkdir -p "$WS/checkpoint" "$WS/d/e"
    echo log > "$WS/qzrestorefs.log"
    echo 1 > "$WS/opList.mod"
    echo 2 > "$WS/d/e/f"
    ln -s /etc/passwd "$WS/d/link"
    mkfifo "$WS/d/fifo"
}

@test "cleanup walks by inode: files, links, directories, a FIFO left for rm" {
    fill_ws
    probe workspace cleanup "$WS"
    grep -qx 'rc=0' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    [ ! -e "$WS" ]
    [ -e /etc/passwd ]
}

@test "cleanup without force stops at a _…MOVE_ entry with 22" {
    fill_ws
    mkdir -p "$WS/MOVE_x"
    echo 1 > "$WS/MOVE_x/_a"
    probe workspace cleanup "$WS" --unforced
    grep -qx 'rc=22' "$T/out"
    [ -e "$WS/MOVE_x/_a" ]
    probe workspace cleanup "$WS"
    grep -qx 'rc=0' "$T/out"
    [ ! -e "$WS" ]
}

@test "end of run: results, flags and the kept places" {
    check() {   # WHY SETUP RESULT FLAGS... ; then the expectations as shell tests
        local why=$1 prep=$2
        shift 2
        rm -rf "$WS" "$T/tmp/zelt"
        fill_ws
        eval "$prep"
        probe workspace end "$@"
    }
    check "success removes" ":" 0
    grep -q 'Clean up.' "$T/out"; grep -qx 'second=0' "$T/out"; [ ! -e "$WS" ]

    check "keep without /tmp/zelt: log moved, workspace removed" ":" 0 --keep
    [ ! -e "$WS" ]; grep -q "Check the log file: /var/adm/ras/qzrestorefs.fs1.global.log" "$T/out"

    check "keep with a root-owned /tmp/zelt: moved" "mkdir -m 755 $T/tmp/zelt" 0 --keep
    [ ! -e "$WS" ]; [ -f "$T/tmp/zelt/RestoreTemp.fs1.global/opList.mod" ]
    grep -q "Check the log file: /var/adm/ras/qzrestorefs.fs1.global.log" "$T/out"

    check "an earlier kept workspace is not entered" \
        "mkdir -m 755 $T/tmp/zelt; mkdir $T/tmp/zelt/RestoreTemp.fs1.global" 0 --keep
    [ -z "$(ls -A "$T/tmp/zelt/RestoreTemp.fs1.global")" ]
    ls -d "$T"/tmp/zelt/RestoreTemp.fs1.global.[0-9]* > /dev/null

    check "a /tmp/zelt others may write is not used" "mkdir -m 777 $T/tmp/zelt" 0 --keep
    [ ! -e "$WS" ]; [ -z "$(ls -A "$T/tmp/zelt")" ]

    check "a /tmp/zelt that is a link is not used" "mkdir $T/elsewhere; ln -s $T/elsewhere $T/tmp/zelt" 0 --keep
    [ -z "$(ls -A "$T/elsewhere")" ]; rm -rf "$T/elsewhere"

    check "a failure without -k keeps it under /tmp/zelt" "mkdir -m 755 $T/tmp/zelt" 75
    [ -d "$T/tmp/zelt/RestoreTemp.fs1.global" ]; ! grep -q 'Clean up.' "$T/out"

    check "an unreadable inode removes even after a failure" ":" 5 --openinst
    [ ! -e "$WS" ]; grep -q 'Clean up.' "$T/out"

    check "28 explains the space" ":" 28
    grep -q 'not enough free inode or disk space' "$T/err"; [ ! -e "$WS" ]

    check "28 in the fatal-error file" "echo 28 > $WS/fatal.error" 1
    grep -q 'not enough free inode or disk space' "$T/err"; [ ! -e "$WS" ]

    check "197 explains the state" ":" 197
    grep -q 'inconsistent state' "$T/err"; [ ! -e "$WS" ]

    check "88 explains the quota" ":" 88
    grep -q 'quota is exceeded' "$T/err"; [ ! -e "$WS" ]

    check "a path too long" ":" 0 --path2long
    grep -q 'Cannot restore a file whose path is larger than 4096.' "$T/err"; [ ! -e "$WS" ]

    check "no workspace: nothing done" "rm -rf $WS" 3
    grep -qx 'second=-1' "$T/out"

    check "a workspace the run did not make is neither removed nor kept" "mkdir -m 755 $T/tmp/zelt" 0 --not-made
    grep -qx 'second=-1' "$T/out"; [ -f "$WS/opList.mod" ]; [ -z "$(ls -A "$T/tmp/zelt")" ]
    ! grep -q 'Clean up.' "$T/out"

    check "a link at the workspace name is not followed" \
        "rm -rf $WS $T/victim; mkdir $T/victim; echo x > $T/victim/f; ln -s $T/victim $WS" 0 --wanted
    grep -qx 'second=-1' "$T/out"; [ "$(cat "$T/victim/f")" = x ]; [ -L "$WS" ]
    rm -rf "$WS" "$T/victim"
}

@test "a walk that meets a path too long for its buffer stops with 36" {
    mkdir -p "$WS"
    name=$(printf 'd%.0s' $(seq 200))
    # Made step by step: the whole path is longer than the system's own limit.
    (
        cd "$WS" || exit 1
        for _ in $(seq 22); do mkdir "$name" && cd "$name" || exit 1; done
        echo x > f
    )
    probe workspace cleanup "$WS"
    grep -qx 'rc=36' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    [ -d "$WS/$name" ]
}

@test "a removal that fails is reported: message 504 and its code" {
    fill_ws
    mkdir "$WS/ro"
    mkfifo "$WS/ro/pipe"
    # The FIFO is left to rm, which cannot remove it from a read-only mount.
    status=0
    "$NS" --standin "$T" --bind "$T/tmp:/tmp" -- env VORQ_STANDIN_DIR=/var/zelt/standin sh -c '
        mount --bind "$1/ro" "$1/ro" && mount -o remount,bind,ro "$1/ro" || exit 99
        "$2/restoreprobe" --dev fs1 --ws "$1" workspace end 0' sh "$WS" "$B" > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -ne 99 ] || skip "no read-only bind mount here"
    grep -q 'Clean up.' "$T/out"
    grep -q 'Clean up failed.' "$T/err" || { cat "$T/out" "$T/err"; return 1; }
    ! grep -qx 'second=0' "$T/out"
}
