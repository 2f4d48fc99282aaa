#!/usr/bin/env bats
# ctest-label: cand cand.cli
# One external-script call through wqdev: the arguments the script gets, its
# output on standard error, and the failure message with the result.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    printf '#!/bin/sh\nprintf "%%s|" "$@" >&2\necho >&2\nexit ${EXIT_WITH:-0}\n' > "$T/s"
    chmod +x "$T/s"
}

@test "a call passes word, list and option words and copies the output to standard error" {
    run --separate-stderr wqdev invoke "$T/s" MIGRATE '-x  $(id) ;' "$T/a b"
    [ "$status" -eq 0 ]
    [ "$output" = "rc=0" ]
    [ "$stderr" = "MIGRATE|$T/a b|-x|\$(id)|;|" ]
}

@test "a failing script gives its code and the error message" {
    EXIT_WITH=5 run --separate-stderr wqdev invoke "$T/s" LIST "" "$T/l"
    [ "$status" -eq 1 ]
    [ "$output" = "rc=5" ]
    [[ "$stderr" == *"[E:5] Error on system($T/s LIST '$T/l'  2>&1)"* ]]
}

@test "bad usage is refused" {
    run wqdev invoke "$T/s" LIST
    [ "$status" -eq 2 ]
}
