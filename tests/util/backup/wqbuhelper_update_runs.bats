#!/usr/bin/env bats
# ctest-label: cli backup
# Shadow updates that meet another run or a kill: a second update of the same
# shadow while the first still reads its candidate list (held open through a
# FIFO), and an update killed halfway through its list, then run again. The
# new shadow's name holds the previous shadow or a whole new one, and the
# lists' names hold nothing or one whole run's lines, as a run alone writes them.

load buhelper_common

T1=2026-01-01T10:00:00.000001
T2=2026-01-02T10:00:00.000001

setup() {
    bu_begin
    mkdir "$T/ref"
    # 4000 files backed up; now odd ones are gone (expired), every fourth
    # changed (a pair and a backup line), and new ones have come.
    awk -v t1=$T1 'BEGIN { for (i = 16; i < 4016; i++) printf "%x 1 0 /vorq/fs1/d/file%d %s %s 100 root resdnt\n", i, i, t1, t1 }' |
        shadow "$T/old.shd"
    awk -v t1=$T1 -v t2=$T2 'BEGIN {
        for (i = 16; i < 4016; i++) {
            if (i % 2) continue
            printf "%x 1 0 /vorq/fs1/d/file%d %s %s %d root resdnt\n", i, i, (i % 4 ? t1 : t2), t1, (i % 4 ? 100 : 200)
        }
        for (i = 5000; i < 5400; i++) printf "%x 1 0 /vorq/fs1/d/new%d %s %s 10 root resdnt\n", i, i, t1, t1
    }' | candidates "$T/cand"
    # The run alone, for comparison.
    "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/ref/new.shd" "$T/cand" "$T/ref/backup" "$T/ref/expire" \
        "$T/ref/unsupp" > "$T/ref/status"
    [ -s "$T/ref/expire" ] && [ -s "$T/ref/backup" ]
}
teardown() {
    [ -z "${HOLDER-}" ] || { kill -KILL "$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null; }
    exec 8>&- 2>/dev/null || true
    bu_end
}

# update CAND: the update of old.shd into new.shd with its lists in $T.
update() {
    "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$1" "$T/backup" "$T/expire" "$T/unsupp"
}

# start_held: an update in the background whose candidate list is a FIFO;
# returns once it has opened the list (it holds its lock and its files).
start_held() {
    mkfifo "$T/cand.fifo"
    # A simple command, so that $! is the helper itself, not a subshell.
    "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/cand.fifo" "$T/backup" "$T/expire" "$T/unsupp" \
        > "$T/held.out" 2> "$T/held.err" &
    HOLDER=$!
    exec 8> "$T/cand.fifo"
}

# The outputs in $T are those of the run alone.
same_as_alone() {
    diff <(untimed "$T/ref/new.shd") <(untimed "$T/new.shd")
    cmp "$T/ref/backup" "$T/backup"
    cmp "$T/ref/expire" "$T/expire"
    [ ! -e "$T/unsupp" ]
    check_offsets "$T/new.shd" "$T/backup" "$T/expire"
    [ -z "$(find "$T" -maxdepth 1 \( -name 'new.shd.*' ! -name new.shd.lock \) -o -name '*.tmp')" ]
}

@test "a second update while the first runs fails with its message; the first ends whole" {
    echo "previous shadow" > "$T/new.shd"
    start_held
    run update "$T/cand"
    [ "$status" -ne 0 ]
    [[ "$output" == *"$T/new.shd is being updated by another run"* ]]
    [[ "$output" == *"wqbuhelper::UPDATESHADOWERR::-1::0::0::0::"* ]]
    # Meanwhile the name holds the previous shadow, whole.
    [ "$(cat "$T/new.shd")" = "previous shadow" ]
    cat "$T/cand" >&8
    exec 8>&-
    wait "$HOLDER"
    HOLDER=
    diff "$T/ref/status" "$T/held.out"
    same_as_alone
    # The lock goes with its run: the next update runs.
    update "$T/cand" > /dev/null
    same_as_alone
}

@test "an update killed halfway leaves the previous shadow; the next run writes its lists whole" {
    echo "previous shadow" > "$T/new.shd"
    start_held
    # More than the FIFO holds: once written, the update has merged most of
    # it and written expire and backup lines.
    head -n 1500 "$T/cand" >&8
    kill -KILL "$HOLDER"
    wait "$HOLDER" || true
    HOLDER=
    exec 8>&-
    # Its lists were under way, and none is under its name.
    [ -s "$T/expire.tmp" ]
    [ ! -e "$T/expire" ] && [ ! -e "$T/backup" ]
    [ "$(cat "$T/new.shd")" = "previous shadow" ]
    update "$T/cand" > "$T/status"
    diff "$T/ref/status" "$T/status"
    same_as_alone
}

@test "a new shadow name that holds no file (a FIFO here) is refused, never replaced" {
    mkfifo "$T/new.shd"
    # Bounded: a run that opened the FIFO would wait for a reader for ever.
    run timeout 30 "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/cand" "$T/backup" "$T/expire" "$T/unsupp"
    [ "$status" -eq 255 ]
    [[ "$output" == *"could not open $T/new.shd for writing"* ]]
    [ -p "$T/new.shd" ]
    [ ! -e "$T/new.shd.tmp" ]
}

@test "an update that runs out of space keeps the previous shadow, leaves no list and names the cause" {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a private tmpfs"
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
    local total
    total=$(cat "$T/ref/new.shd" "$T/ref/backup" "$T/ref/expire" | wc -c)
    mkdir "$T/small"
    # Space for an eighth of the outputs, half of them, all but their last
    # pages: the disk fills in the shadow, in the lists, at their end.
    for size in $((total / 8)) $((total / 2)) $((total - 8192)); do
        run --separate-stderr unshare -m --propagation private bash -c '
            mount -t tmpfs -o size=$4 none "$1" || exit 99
            echo "previous shadow" > "$1/new.shd"
            echo "previous list" > "$1/backup"
            echo "previous list" > "$1/expire"
            "$3/wqbuhelper" updateshadow "$2/old.shd" "$1/new.shd" "$2/cand" "$1/backup" "$1/expire" "$1/unsupp"
            rc=$?
            cat "$1/new.shd" > "$2/left.shd"
            ls -A "$1" > "$2/left"
            exit $rc
        ' bash "$T/small" "$T" "$B" "$size"
        [ "$status" -ne 99 ] || skip "no tmpfs mount here"
        [ "$status" -ne 0 ] || { echo "$size: exit 0"; false; }
        [[ "$stderr" == *"No space left on device"* ]] || { echo "$size: $stderr"; false; }
        [ "$(cat "$T/left.shd")" = "previous shadow" ]
        [ "$(cat "$T/left")" = "$(printf 'new.shd\nnew.shd.lock')" ] || { echo "$size:"; cat "$T/left"; false; }
    done
}
