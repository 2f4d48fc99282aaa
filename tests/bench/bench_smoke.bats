#!/usr/bin/env bats
# ctest-label: bench backup protoshell run.xs
# The benchmarks as smoke tests on small sizes, so that they keep running:
# every run finishes, the work is checked (records and calls), the figures are
# printed and never compared with anything.

@test "buhelper_bench: the update and the eight bunch runs finish and leave every record sent" {
    run "$BATS_TEST_DIRNAME/buhelper_bench.sh" "$ZELT_BUILD_DIR" 2000 200 "$BATS_TMPDIR"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == *"::UPDATESHADOW::0::20::0::0::"* ]]
    [[ "$output" == *"records not in state 0 after: 0"* ]]
    [[ "$output" == *"ratio updateshadow / sort -m: "* ]]
    [[ "$output" == *"ratio eight bunches / sort -m: "* ]]
}

@test "protoshell_latency: every run records its call" {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    run "$BATS_TEST_DIRNAME/protoshell_latency.sh" "$ZELT_BUILD_DIR" 5
    echo "$output"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ]
    [[ "$output" == *"calls recorded: 15 (expected 15)"* ]]
    [[ "$output" == *"ratio qznfs/sh:"* ]]
}

@test "multinode-scan: the one-node run and the runs with 1 and 2 helpers finish, count alike and print the table" {
    run timeout 600 "$BATS_TEST_DIRNAME/../../scripts/bench/multinode-scan" --files 3000 --per-dir 30 \
        --nodes "1 2" --root "$BATS_TEST_TMPDIR/mns"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == *"files: 3000 (30 per directory, 100 directories)"* ]]
    # The three rules each hit some files in the one-node run.
    re='per-rule counts of the one-node run: 0 [1-9][0-9]* 1 [1-9][0-9]* 2 [1-9][0-9]*'
    [[ "$output" =~ $re ]]
    # A header and a row with figures for every run, none failed.
    [[ "$output" == *"walk f/s"*"scan f/s"*"master MB"* ]]
    for row in "1 node" "1 helper" "2 helpers"; do
        re="$row +[0-9.]+ +[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.]+"
        [[ "$output" =~ $re ]] || { echo "no figures for $row"; false; }
    done
    [[ "$output" != *"(failed)"* ]]
    # The work directory went at the end; the generated tree stays for reuse.
    [ -f "$BATS_TEST_TMPDIR/mns/tree-3000-30.complete" ]
    [ -z "$(ls -d "$BATS_TEST_TMPDIR"/mns/work.* 2>/dev/null)" ]
}

@test "multinode-scan: a bad option value is a usage error before anything runs" {
    for args in "--files 0" "--files x" "--nodes ''" "--reps" "--bogus 1"; do
        eval "set -- $args"
        run "$BATS_TEST_DIRNAME/../../scripts/bench/multinode-scan" "$@" --root "$BATS_TEST_TMPDIR/bad"
        [ "$status" -eq 2 ] || { echo "$args: status $status: $output"; false; }
        [ ! -e "$BATS_TEST_TMPDIR/bad" ] || { echo "$args made the root"; false; }
    done
}
