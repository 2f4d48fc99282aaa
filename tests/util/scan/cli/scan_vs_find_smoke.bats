#!/usr/bin/env bats
# ctest-label: scan scan.cli standin
# The scan benchmark's correctness check on a small smoke tree (never a
# timing): in every mode the candidate records of each LIST rule name
# exactly the files that GNU find selects with the same predicates.

@test "scan-vs-find smoke tree: every mode agrees with find" {
    run "$BATS_TEST_DIRNAME/../../../../scripts/bench/scan-vs-find" --files 600 --dirs 40 --root "$BATS_TEST_TMPDIR/svf"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "$output" | grep -c 'same as find')" -eq 9 ]
    ! printf '%s\n' "$output" | grep -q DIFFERS
}
