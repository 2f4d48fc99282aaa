#!/usr/bin/env bats
# ctest-label: sql policy
# The evaluation benchmark as a smoke test: on a small row set the engine's
# per-file path and both SQLite forms must count the same rows for every
# condition (timings are printed, never checked).

@test "evalbench: the three paths agree on every condition" {
    [ -x "$ZELT_BIN_DIR/evalbench" ] || skip "evalbench not built (no SQLite development files)"
    run "$ZELT_BIN_DIR/evalbench" --rows 10000
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" != *disagree* ]]
    for c in blank a b c; do
        [[ "$output" == *$'\n'"$c "* ]]
    done
}

@test "evalbench: bad options are refused with the usage" {
    [ -x "$ZELT_BIN_DIR/evalbench" ] || skip "evalbench not built"
    run "$ZELT_BIN_DIR/evalbench" --cond nosuch
    [ "$status" -eq 2 ]
    [[ "$output" == *usage:* ]]
}
