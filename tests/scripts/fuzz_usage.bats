#!/usr/bin/env bats
# ctest-label: scripts
# scripts/fuzz refuses bad usage before it installs or builds anything:
# exit 2 with the usage line, and an unknown target names the known ones.

fuzz() { "$ZELT_SOURCE_DIR/scripts/fuzz" "$@"; }

@test "bad usage exits 2 without building" {
    local cases=("--seconds 0" "--seconds -5" "--seconds ten" "--seconds" "--bogus" "--seconds 1x")
    for c in "${cases[@]}"; do
        # shellcheck disable=SC2086
        run fuzz $c
        [ "$status" -eq 2 ] || { echo "case '$c': status $status"; false; }
        [[ "$output" == *"usage: scripts/fuzz"* ]] || { echo "case '$c': $output"; false; }
        [[ "$output" != *"Built target"* ]]
    done
}

@test "an unknown target is named with the list of targets" {
    run fuzz --seconds 1 sql_search nosuch
    [ "$status" -eq 2 ]
    [[ "$output" == *"no fuzz target 'nosuch'"* ]]
    [[ "$output" == *"sql_search"* && "$output" == *"vorq_config"* ]]
}

@test "every fuzz target has a fuzz-libs line and a seed corpus" {
    for src in "$ZELT_SOURCE_DIR"/tests/fuzz/*_fuzz.cpp; do
        name=$(basename "$src" _fuzz.cpp)
        head -n 5 "$src" | grep -qE '^// fuzz-libs: [a-z_]+' || { echo "$src: no fuzz-libs line"; false; }
        [ -n "$(ls -A "$ZELT_SOURCE_DIR/tests/fuzz/corpus/$name" 2>/dev/null)" ] ||
            { echo "$name: no seeds"; false; }
    done
}
