#!/usr/bin/env bats
# ctest-label: run run.xs standin
# wqapolicy with -N and a shared directory (-g): a remote helper killed
# (SIGKILL) in the middle of the walk, once it has written checkpoints and
# walked directories, may lose its last lines with its connection. The walk's
# totals line still gives the tree's true counts, equal to the one-node
# run's, and the rule hits and the choice stay those of the one-node run.
# The thread-checking build runs it on a smaller tree.

bats_require_minimum_version 1.5.0

out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
# The chosen candidates of a run, without the node tags.
chosen() { sed -n 's/^\(<-\?[0-9]*> \)\?\(WEIGHT(.*\)$/\2/p' | sort; }
# The walk's totals line.
totals() { grep -a "^\[I\] Directories scan: " || true; }
# The rule table: rule number, hits, KB hit, chosen, KB chosen.
rule_hits() { grep -aP '^ *[0-9]+\t +[0-9]+\t' | awk '{print $1, $2, $3, $4, $5}' || true; }

load helpers_common

# The helpers' written checkpoints in the run's shared directory.
checkpoints() { find "$T/shared" -name 'PRQ.*.cp[AB]' -size +0 2>/dev/null | wc -l; }

teardown() { kill_leftovers; }

setup() {
    T="$BATS_TEST_TMPDIR"
    tsan=""
    if ldd "$ZELT_BIN_DIR/wqapolicy" | grep -q libtsan; then tsan=1; fi
    fs="$T/fs"
    mkdir -p "$T/shared" "$fs"
    standin_conf
    export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w" QZ_MIGRATE_CMD="$ZELT_BIN_DIR/wqapolicy"
    unset QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_POLICY_DEVTEST QZ_HOSTNAME_CMD
    # The helpers take a checkpoint every second.
    export QZ_POLICY_DEBUG_SECONDS=1
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
EOP
}

# A tree of $1 top directories, each with 100 sub-directories of $2 plain
# files, a candidate file in every top directory and one deeper down.
# tree_dirs and tree_files are its counts, the root directory included;
# tree_candidates its number of candidate files.
make_tree() {
    local i
    tree_dirs=$(($1 * 101 + 1))
    tree_files=$(($1 * (100 * $2 + 2)))
    tree_candidates=$(($1 * 2))
    (
        cd "$fs" || exit 1
        for i in $(seq 1 "$1"); do
            eval "mkdir -p d$i/e{1..100}"
            (cd "d$i" && eval "touch e{1..100}/p{1..$2}") || exit 1
            echo x > "d$i/f$i.dat"
            echo y > "d$i/e1/t$i.tmp"
        done
    )
}

@test "a helper killed mid-walk after its checkpoints: the totals are the tree's and the rules hit the same" {
    if [ -n "$tsan" ]; then make_tree 10 20; else make_tree 100 30; fi
    run --separate-stderr timeout 120 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    out | totals > "$T/single.totals"
    out | rule_hits > "$T/single.hits"
    [ "$(wc -l < "$T/single")" -eq "$tree_candidates" ]
    grep -qx "\[I\] Directories scan: $tree_files files, $tree_dirs directories, 0 other objects, 0 'skipped' files and/or errors\." \
        "$T/single.totals" || { cat "$T/single.totals"; false; }
    [ "$(wc -l < "$T/single.hits")" -eq 2 ]

    # A few rounds, 80 s at most in all: each kills a helper once both have
    # written two checkpoints; a round whose walk ended first kills nothing.
    killed=0
    end=$((SECONDS + 80))
    for round in 1 2 3 4; do
        [ "$SECONDS" -lt "$((end - 15))" ] || break
        rm -rf "$T/shared" && mkdir "$T/shared"
        timeout 60 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I test -L 2 \
            -m 1 >"$T/out" 2>"$T/err" &
        master=$!
        victim=""
        while kill -0 "$master" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do
            # Killed only while the walk runs: before its totals line.
            [ -e "$T/out" ] && totals < "$T/out" | grep -q . && break
            if [ "$(checkpoints)" -ge 4 ] && [ "$(remote_helpers | wc -l)" -ge 2 ]; then
                victim=$(remote_helpers | head -1)
                break
            fi
            sleep 0.005
        done
        if [ -n "$victim" ]; then
            # Killed just after a checkpoint that counts what its last
            # lines acknowledged, which the master may not have read yet.
            touch "$T/before"
            ckpt_end=$((SECONDS + 5))
            while [ -z "$(find "$T/shared" -name 'PRQ.*.cp[AB]' -newer "$T/before")" ] &&
                [ "$SECONDS" -lt "$ckpt_end" ]; do
                :
            done
            if kill -9 "$victim" 2>/dev/null; then killed=$((killed + 1)); fi
        fi
        rc=0
        wait "$master" || rc=$?
        mapfile -t lines < "$T/out"
        mapfile -t stderr_lines < "$T/err"
        echo "round $round: killed ${victim:-none}, status $rc: $(out | totals)"
        # Not cut off by the time limit, nor ended by a signal.
        [ "$rc" -lt 124 ] || { err; false; }
        # A kill that lands once the helper's part of the walk is done costs
        # nothing (exit 0) or is seen in a later phase (the buckslipping, or
        # the helper's ready line of the next phase); one that the master
        # saw says so, and in the walk it recovered every work item.
        if [ -n "$victim" ] && [ "$rc" -ne 0 ]; then
            err | grep -q -e 'An error occurred during directory traversal on node .*, but all work items were recovered\.' \
                -e 'An error occurred during buckslipping on node ' \
                -e '^\[E\] Error parsing work file .*\. Service index: 7801$' ||
                { err; false; }
        fi
        out | totals > "$T/multi.totals"
        diff "$T/single.totals" "$T/multi.totals" || { err; false; }
        out | rule_hits > "$T/multi.hits"
        diff "$T/single.hits" "$T/multi.hits" || { err; false; }
        out | chosen > "$T/multi"
        diff "$T/single" "$T/multi"
        no_leftovers
    done
    # At least one helper was killed mid-walk.
    [ "$killed" -ge 1 ]
}
