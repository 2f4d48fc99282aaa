#!/usr/bin/env bats
# ctest-label: cand cand.cli
# The parallel merge sort end to end through wqdev over the in-process slip
# dispatcher: the job tree's counts, the returned names, their merge against
# one plain sort, a failing sort command, a missing bucket, and test slips.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    export TMPDIR="$T"
}

# n bucket files $T/b.0 .. of a few lines each, with quotes and blanks in them.
make_buckets() {
    local n=$1 i l
    for ((i = 0; i < n; i++)); do
        for ((l = 0; l < 4; l++)); do
            printf '%08d %d:%d /vorq/fs1/it'"'"'s dir %d/f\n' $(((i * 7919 + l * 104729) % 99991)) "$i" "$l" $((l % 3))
        done >"$T/b.$i"
    done
}

@test "200 buckets with fan-in 12: 17 leaves, one merge, 6 sorted names" {
    make_buckets 200
    for w in 4 0; do
        rm -f "$T"/o.*
        run --separate-stderr wqdev --set max_merge_files=12 sort --workers "$w" "$T/b" "" 0 200 1 "$T/o" s 0
        [ "$status" -eq 0 ]
        [ "${lines[0]}" = "leaf=17 merge=1" ]
        [ "${lines[7]}" = "rc=0" ]
        [ "${#lines[@]}" -eq 8 ]
        # The last leaf outputs (12 to 16) and the merge of the first twelve (17).
        [ "${lines[1]}" = "$T/o.12.s" ]
        [ "${lines[6]}" = "$T/o.17.s" ]
        mapfile -t names < <(printf '%s\n' "${lines[@]:1:6}")
        LC_ALL=C sort -m "${names[@]}" >"$T/got"
        cat "$T"/b.* | LC_ALL=C sort >"$T/want"
        cmp "$T/got" "$T/want"
    done
}

@test "13 buckets with fan-in 12: two leaves and no merge" {
    make_buckets 13
    run --separate-stderr wqdev --set max_merge_files=12 sort --workers 3 "$T/b" "" 0 13 1 "$T/o" s 5
    [ "$status" -eq 0 ]
    [ "$output" = "leaf=2 merge=0
$T/o.5.s
$T/o.6.s
rc=0" ]
}

@test "a failing sort command fails the sort and nothing above it runs" {
    make_buckets 20
    run --separate-stderr wqdev --set max_merge_files=4 --set "QZ_SORT_CMD=sh -c 'exit 5' sort" sort --workers 2 "$T/b" "" 0 20 1 "$T/o" s 0
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=5" ]
    [[ "$stderr" == *"[E:5] Error on system("* ]]
    [ ! -e "$T/o.5.s.merr" ]
}

@test "a missing bucket ends the sort with its errno after the posted jobs" {
    make_buckets 30
    rm "$T/b.25"
    run --separate-stderr wqdev sort --workers 2 "$T/b" "" 0 30 1 "$T/o" s 0
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=2" ]
    [[ "$stderr" == *"$T/b.25"* ]]
    [ -s "$T/o.0.s" ]
}

@test "test slips come back through the workers and on the calling thread" {
    run --separate-stderr wqdev slip test --workers 3 25
    [ "$status" -eq 0 ]
    [ "$output" = $'slips=25\nrc=0' ]
    run --separate-stderr wqdev slip test 4
    [ "$output" = $'slips=4\nrc=0' ]
    run --separate-stderr wqdev slip test --workers x 4
    [ "$status" -eq 2 ]
}
