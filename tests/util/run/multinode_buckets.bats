#!/usr/bin/env bats
# ctest-label: run run.xs standin
# ctest-parts: 4
# wqapolicy with -N and a shared directory (-g): the master and helpers
# started by fake-dsh over loopback walk the tree together, the helpers scan
# it bucket by bucket, and the choice over every bucket's list equals the
# one-node run's, also with the helpers' parallel sort and with the
# statistical choice. Buckets mode leaves one list per bucket; a helper
# killed in the middle of the walk has its directories recovered, one killed
# while it scans a bucket has its buckets posted again, and the choice stays
# the same; an in-process local helper shares the buckets with a remote one.
# The thread-checking build runs every test on smaller trees.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 120 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
# The chosen candidates of a test run, without the node tags.
chosen() { sed -n 's/^\(<-\?[0-9]*> \)\?\(WEIGHT(.*\)$/\2/p' | sort; }
# The walk's totals line.
totals() { grep -a "^\[I\] Directories scan: " || true; }

load helpers_common

# Waits until both remote helpers of the run of process $1 have started, 60 s
# at most and while that process runs; fails otherwise.
wait_remote_helpers() {
    local end=$((SECONDS + 60))
    while [ "$(remote_helpers | wc -l)" -lt 2 ]; do
        kill -0 "$1" 2>/dev/null && [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.005
    done
}

teardown() {
    local p
    for p in $(leftovers); do kill -9 "$p" 2>/dev/null || true; done
}

setup() {
    T="$BATS_TEST_TMPDIR"
    # The thread-checking build runs every process several times slower:
    # its trees are smaller (make_tree).
    tsan=""
    if ldd "$ZELT_BIN_DIR/wqapolicy" | grep -q libtsan; then tsan=1; fi
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$T/shared" "$fs"
    standin_conf
    export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w" QZ_MIGRATE_CMD="$ZELT_BIN_DIR/wqapolicy"
    unset QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_POLICY_DEVTEST QZ_HOSTNAME_CMD
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
EOP
}

# A tree of $1 top directories, each with 100 sub-directories of $2 more
# (at most 2 more in the thread-checking build), a candidate file in every
# top directory and one deeper down. tree_dirs is its number of
# directories, the root's included.
make_tree() {
    local i g=$2
    [ -n "$tsan" ] && [ "$g" -gt 2 ] && g=2
    tree_dirs=$(($1 * (101 + 100 * g) + 1))
    (
        cd "$fs" || exit 1
        for i in $(seq 1 "$1"); do
            if [ "$g" -gt 0 ]; then
                eval "mkdir -p d$i/e{1..100}/g{1..$g}"
            else
                eval "mkdir -p d$i/e{1..100}"
            fi
            echo x > "d$i/f$i.dat"
            echo y > "d$i/e1/t$i.tmp"
        done
    )
}

@test "helpers walk and scan bucket by bucket: the totals and the choice equal the one-node run's" {
    # Large enough, and walked by one thread a node, that the walk still
    # runs when the remote helpers have started.
    make_tree 60 10
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    out | totals > "$T/single.totals"
    [ "$(wc -l < "$T/single")" -eq 120 ]
    grep -q " 120 files, $tree_dirs directories" "$T/single.totals"

    timeout 120 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I test -L 2 \
        -d 0x04 -m 1 >"$T/out" 2>"$T/err" &
    wrapper=$!
    # On a busy machine the walk could end before the remote helpers have
    # joined it: once both have started, the master (not its time limit)
    # stops for a second while they connect, then walks on with them.
    started=""
    wait_remote_helpers "$wrapper" && started=1
    master=$(pgrep -P "$wrapper" | head -1)
    if [ -n "$started" ] && [ -n "$master" ]; then
        kill -STOP "$master"
        sleep 1
        kill -CONT "$master"
    fi
    status=0
    wait "$wrapper" || status=$?
    mapfile -t lines < "$T/out"
    mapfile -t stderr_lines < "$T/err"
    [ -n "$started" ] || { err; false; }
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    out | totals > "$T/multi.totals"
    diff "$T/single.totals" "$T/multi.totals"
    # Both remote helpers announce their nodes and take part: each has an
    # agent line of the walk and a statistics line of the bucketed scan.
    [ "$(out | grep -c 'Messages tagged with <[0-9]*> are from node ')" -eq 3 ]
    for id in $(out | sed -n 's/^\[I\] Messages tagged with <\([0-9]*\)> are from node .*/\1/p'); do
        err | grep -q "^~  id:$id dirs:" || { echo "no walk line of helper $id"; err | grep '^~ '; false; }
    done
    [ "$(err | grep -c '^~ id:[0-9]* buckets:[1-9]')" -ge 2 ]
    err | grep -q "^~  Totals:: .* buckets:7 FLRs:$((tree_dirs + 120)) PDRs:120 "
    # The run's shared directories went at its end.
    [ -z "$(ls "$T/shared")" ]
    no_leftovers
}

@test "with at least -U buckets the helpers sort the lists and the final step only merges; the choice stays" {
    make_tree 20 0
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 40 ]
    wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I test -L 2 -U 3 -d 0x01
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    # The master's own command merges the helpers' sorted lists.
    err | grep -q "^~ merge_files_str: .* -m 2>'[^']*/pwl-merr\.' '[^']*/PWL\.s\.0'"
    [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
}

@test "the statistical choice (-E fast, -E best) runs over the buckets' lists and chooses what one node chooses" {
    make_tree 20 0
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 40 ]
    for e in fast best; do
        wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I test -L 2 -E "$e"
        [ "$status" -eq 0 ] || { echo "-E $e"; err; false; }
        out | chosen > "$T/multi"
        diff "$T/single" "$T/multi"
        err | grep -q 'Statistical candidate file choosing\. [1-9][0-9]* records processed'
        [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
    done
}

@test "an acting run with the statistical choice executes the lists it wrote, each candidate once" {
    make_tree 20 0
    wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I yes -E fast
    [ "$status" -eq 0 ] || { err; false; }
    out | grep -q 'A total of 40 files have been migrated, deleted or processed'
    [ -z "$(find "$fs" -name '*.tmp')" ]
    [ "$(find "$fs" -name 'f*.dat' | wc -l)" -eq 20 ]
    [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
}

@test "buckets mode leaves one list per bucket, numbered from 0, holding every candidate once" {
    make_tree 20 0
    mkdir "$T/lists"
    wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I buckets -f "$T/lists/" -B 3
    [ "$status" -eq 0 ] || { err; false; }
    [ "$(ls "$T/lists" | sort | tr '\n' ' ')" = "bckt.0 bckt.1 bckt.2 bckt.3 bckt.4 bckt.5 bckt.6 " ]
    cat "$T"/lists/bckt.* | tr '\r' '\n' | grep -c 'f[0-9]*\.dat\|t[0-9]*\.tmp' > "$T/count"
    [ "$(cat "$T/count")" -eq 40 ]
    [ -z "$(ls "$T/shared")" ]
}

@test "a helper killed in the middle of the walk has its directories recovered: nothing lost, the same choice" {
    # Large enough that the walk still runs when both remote helpers have
    # joined it; no local helper, so every helper is a remote one.
    make_tree 60 10
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    out | totals > "$T/single.totals"
    [ "$(wc -l < "$T/single")" -eq 120 ]

    QZ_POLICY_DEVTEST=s timeout 120 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -N n1,n2 -X 127.0.0.1 \
        -g "$T/shared" -I test -L 2 -m 1 -d 0x04 >"$T/out" 2>"$T/err" &
    master=$!
    # As above: the master waits a second for both remote helpers to join.
    wait_remote_helpers "$master" || true
    walker=$(pgrep -P "$master" | head -1)
    if [ -n "$walker" ]; then
        kill -STOP "$walker"
        sleep 1
        kill -CONT "$walker"
    fi
    # A helper's agent has joined once its queue log exists; kill one as
    # soon as both have.
    victim=""
    end=$((SECONDS + 60))
    while kill -0 "$master" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do
        if [ "$(find "$T/shared" -name 'PRQ.[1-9]*.elQ' 2>/dev/null | wc -l)" -ge 2 ]; then
            victim=$(remote_helpers | head -1)
            break
        fi
        sleep 0.005
    done
    [ -n "$victim" ] || { kill -TERM "$master"; wait "$master" || true; cat "$T/err"; false; }
    kill -9 "$victim"
    rc=0
    wait "$master" || rc=$?
    # Not cut off by the time limit, nor ended by a signal.
    [ "$rc" -lt 124 ] || { cat "$T/err"; false; }
    grep -q 'An error occurred during directory traversal on node .*, but all work items were recovered\.' "$T/err" ||
        { cat "$T/err"; false; }
    totals < "$T/out" > "$T/multi.totals"
    # Nothing is lost and nothing counts twice: the lost helper keeps the
    # counts of what is not walked again (a directory walked twice is still
    # listed once by the bucket's sort).
    diff "$T/single.totals" "$T/multi.totals" || { cat "$T/err"; false; }
    chosen < "$T/out" > "$T/multi"
    diff "$T/single" "$T/multi"
    [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
}

# A sort command that holds the first bucket sort of the run: it notes the
# helper process running it in "$T/holder" and waits (bounded) until that
# process is gone, then fails; every other sort is the real one.
hold_first_bucket_sort() {
    cat > "$T/sortwrap" <<EOS
#!/bin/sh
case "\$*" in
*/qz_tmp/PIL.*)
    if mkdir '$T/held' 2>/dev/null; then
        p=\$PPID
        while [ "\$p" -gt 1 ] && [ "\$(cat /proc/\$p/comm 2>/dev/null)" != wqapolicy ]; do
            p=\$(sed 's/^.*) [A-Za-z] \([0-9]*\) .*/\1/' /proc/\$p/stat 2>/dev/null || echo 1)
        done
        echo "\$p" > '$T/holder.new' && mv '$T/holder.new' '$T/holder'
        i=0
        while kill -0 "\$p" 2>/dev/null && [ \$i -lt 1200 ]; do sleep 0.05; i=\$((i + 1)); done
        exit 1
    fi
    ;;
esac
LC_ALL=C exec /usr/bin/sort "\$@"
EOS
    chmod 755 "$T/sortwrap"
}

@test "a helper killed while it scans a bucket has its buckets posted again: the same choice, exact or statistical" {
    make_tree 20 0
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 40 ]
    hold_first_bucket_sort
    # The exact choice (the buckets' candidate lists renamed from their
    # temporary names) and the fast one (one list per candidate class,
    # written in place).
    for e in exact fast; do
        rm -rf "$T/held" "$T/holder"
        kill_one_in_scan "$e"
    done
}

# One bucketed run with the choice $1 whose helper holding the first bucket
# is killed while its sort is held; the checks of the test above.
kill_one_in_scan() {
    # No local helper: both helpers are remote, and the one that takes the
    # first bucket is held in its sort until it is killed.
    QZ_POLICY_DEVTEST=s QZ_SORT_CMD="$T/sortwrap" timeout 120 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" \
        -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I test -L 2 -d 0x01 -E "$1" >"$T/out" 2>"$T/err" &
    master=$!
    victim=""
    for _ in $(seq 2400); do
        [ -s "$T/holder" ] && { victim=$(cat "$T/holder"); break; }
        kill -0 "$master" 2>/dev/null || break
        sleep 0.05
    done
    # Only a remote helper of this run is killed.
    if [ -z "$victim" ] || ! remote_helpers | grep -qx "$victim"; then
        kill -TERM "$master" 2>/dev/null || true
        wait "$master" || true
        echo "-E $1: no helper holds a bucket (holder: '$victim')"
        cat "$T/err"
        false
    fi
    kill -9 "$victim"
    rc=0
    wait "$master" || rc=$?
    mapfile -t lines < "$T/out"
    mapfile -t stderr_lines < "$T/err"
    echo "-E $1"
    # The lost connection is a recoverable helper error, a warning (71) and
    # no serious impact; the time limit did not end the run.
    [ "$rc" -eq 0 ] || [ "$rc" -eq 71 ] || { echo "rc $rc"; err; false; }
    # The lost helper's slips were posted again, and every bucket was
    # scanned once: by the other helper, or by the lost one before it went.
    err | grep -q '^\[I\] An error occurred during buckslipping on node .*; [1-9][0-9]* slips recovered; work may continue on other nodes\.$' ||
        { err; false; }
    ! err | grep -q 'Unrecoverable error during inodescan' || { err; false; }
    # In the thread-checking build no process of the run reported a race.
    ! grep -q 'WARNING: ThreadSanitizer' "$T/err" || { cat "$T/err"; false; }
    # The master's totals count each entry once: every directory and file
    # examined, every candidate written.
    err | grep -qx "\[I\] Summary: $((tree_dirs + 40)) inodes scanned, 40 records written, [0-9]* n/a, 0 errors\." ||
        { err | grep 'Summary'; false; }
    out | chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
    # Nothing of the run stays behind (the held sort ends with its helper).
    no_leftovers
}

@test "an in-process local helper (test switch C) and a remote one share the buckets: the same choice" {
    # Both sides of the slip dispatch in one process (the master's and the
    # in-process helper's), four slip threads each helper.
    make_tree 20 0
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 40 ]
    QZ_POLICY_DEVTEST=C wqa -P "$T/p" -N n1 -X 127.0.0.1 -g "$T/shared" -I test -L 2 -A 20 -a 4 -d 0x40
    [ "$status" -eq 0 ] || { err; false; }
    ! err | grep -q 'WARNING: ThreadSanitizer' || { err; false; }
    out | chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    # Every bucket ran once (the debug lines of other threads may be cut
    # into pieces: the texts are counted wherever they stand).
    [ "$(err | grep -o 'BISnSLip:execute([0-9]*)' | sort -u | wc -l)" -eq 20 ] || { err | grep BISnSLip; false; }
    [ "$(err | grep -o 'BISnSLip:execute([0-9]*)' | wc -l)" -eq 20 ]
    [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
    no_leftovers
}
