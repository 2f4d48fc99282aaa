#!/usr/bin/env bats
# ctest-label: run run.cli standin
# The benchmark script's small mode: wqapolicy's per-rule counts over a
# generated tree equal GNU find's. No timing is checked.

@test "find-vs-policy: the per-rule counts agree on a small tree" {
    run "$BATS_TEST_DIRNAME/../../../scripts/bench/find-vs-policy" --files 2000 --check-only --root "$BATS_TEST_TMPDIR/b"
    [ "$status" -eq 0 ] || { printf '%s\n' "${lines[@]}"; false; }
    [[ "$output" == *"big 501 501"* ]]
}
