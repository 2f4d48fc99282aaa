#!/usr/bin/env bats
# ctest-label: bench backup protoshell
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
