#!/usr/bin/env bats
# ctest-label: run run.cli standin
# wqapolicy over a stand-in file system: the totals, the error summary and the exit
# code say what the run did. Files of an EXTERNAL LIST without EXEC are skipped, not
# processed; a failing script counts each failed bunch once; a deferred list that
# cannot be written is reported once and its files counted as lost; a MIGRATE from or
# to a pool the file system does not have is a warning, and an acting run that meets
# one does not end as a success.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
pool() { "$ZELT_BIN_DIR/vorq-standin" show "$1" | tr ' ' '\n' | sed -n 's/^pool=//p'; }
totals() { out | grep -A1 "A total of .* files have been migrated" | tr -d '\t' | tr '\n' ' '; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs/a"
    for i in $(seq 1 9); do echo "data $i" > "$fs/a/f$i"; done
    export VORQ_STANDIN_DIR="$T/sd" TMPDIR="$T/tmp" QZ_TMP_DIR="$T/tmp"
    "$ZELT_BIN_DIR/vorq-standin" create fs1 "$fs" --pool system:0:10G:1G --pool data:1:10G:5G > /dev/null
    printf '#!/bin/sh\n[ "$1" = TEST ] && exit 0\nexit 3\n' > "$T/fail.sh"
    chmod +x "$T/fail.sh"
}

@test "an EXTERNAL LIST without EXEC under -I yes: its files are skipped, said once, nothing run" {
    printf "RULE EXTERNAL LIST 'x' EXEC ''\nRULE 'l' LIST 'x'\n" > "$T/p"
    wqa -P "$T/p" -I yes -L 1 -B 4
    [ "$status" -eq 0 ] || { err; false; }
    [ "$(totals)" = "[I] A total of 9 files have been migrated, deleted or processed by an EXTERNAL EXEC/script; 9 'skipped' files and/or errors. " ] || { out; false; }
    [ "$(err | grep -c "EXTERNAL LIST 'x' has no EXEC")" -eq 1 ]
    err | grep -qx "\[W\] EXTERNAL LIST 'x' has no EXEC: 4 chosen files were skipped (later bunches of this list are skipped without a message)."
    ! err | grep -q 'Summary of errors'
    [ -z "$(ls "$T/tmp" | grep 'qzPolicy.ix' || true)" ]
}

@test "a script failing on three bunches: three bunches with errors, every file counted" {
    printf "RULE EXTERNAL LIST 'x' EXEC '%s'\nRULE 'l' LIST 'x'\n" "$T/fail.sh" > "$T/p"
    wqa -P "$T/p" -I yes -L 1 -B 3
    # The failed records' warning (9) is above the script's code.
    [ "$status" -eq 9 ] || { err; false; }
    [ "$(err | grep -c 'Error on system(')" -eq 3 ]
    [ "$(totals)" = "[I] A total of 9 files have been migrated, deleted or processed by an EXTERNAL EXEC/script; 9 'skipped' files and/or errors. " ] || { out; false; }
    err | grep -qx '\[E\] Summary of errors:: _bunches of PDRs with errors:3.' || { err; false; }
    # Failing in-place migrations: each file is a bunch of its own.
    echo "inject vorq_restripe_file errno=5" >> "$T/sd/vorq.conf"
    printf "RULE 'm' MIGRATE TO POOL 'data'\n" > "$T/p"
    wqa -P "$T/p" -I yes -L 1
    [ "$status" -eq 9 ] || { err; false; }
    err | grep -q '_bunches of PDRs with errors:9[,.]' || { err; false; }
}

@test "-I defer with a file-list prefix in a missing directory: one error line per list, the files counted lost" {
    printf "RULE EXTERNAL LIST 'x' EXEC ''\nRULE 'l' LIST 'x'\n" > "$T/p"
    wqa -P "$T/p" -I defer -f "$T/missing/dir/p" -L 1
    [ "$status" -ne 0 ]
    [ "$(err | grep -c 'Error opening work file')" -eq 1 ] || { err; false; }
    err | grep -qx "\[E\] Error opening work file $T/missing/dir/p.list.x: No such file or directory"
    err | grep -qx '\[E\] Summary of errors:: _PDRs lost:9.' || { err; false; }
    [ ! -e "$T/missing" ]
    # Two lists that cannot be opened: one line for each.
    printf "RULE EXTERNAL LIST 'x' EXEC ''\nRULE 'l' LIST 'x' WHERE NAME <> 'f1'\nRULE EXTERNAL LIST 'y' EXEC ''\nRULE 'k' LIST 'y' WHERE NAME = 'f1'\n" > "$T/p"
    wqa -P "$T/p" -I defer -f "$T/missing/dir/p" -L 1
    [ "$status" -ne 0 ]
    [ "$(err | grep -c 'Error opening work file')" -eq 2 ] || { err; false; }
    err | grep -qx '\[E\] Summary of errors:: _PDRs lost:9.' || { err; false; }
}

@test "MIGRATE from or to a pool the file system does not have: a warning, and no success when acting" {
    for rule in "MIGRATE TO POOL 'nopool'" "MIGRATE FROM POOL 'nopool' TO POOL 'data'"; do
        printf "RULE 'd' DELETE WHERE NAME = 'f9'\nRULE 'm' %s\n" "$rule" > "$T/p"
        side=$([[ $rule == *FROM* ]] && echo FROM || echo TO)
        echo "data 9" > "$fs/a/f9"
        wqa -P "$T/p" -I test
        [ "$status" -eq 0 ] || { echo "$rule"; err; false; }
        err | grep -q "\[W\] Attention: In RULE 'm' (1), the pool named by \"$side POOL 'nopool'\" is not defined in the file system."
        [ -e "$fs/a/f9" ]
        for mode in yes defer; do
            echo "data 9" > "$fs/a/f9"
            wqa -P "$T/p" -I "$mode" -f "$T/tmp/l"
            [ "$status" -eq 33 ] || { echo "$rule $mode: $status"; err; false; }
            [ "$(err | grep -c "is not defined in the file system")" -eq 1 ]
            # The rest of the policy is carried out.
            [ ! -e "$fs/a/f9" ]
            [ "$(pool "$fs/a/f1")" = system ]
        done
    done
    # A pool that exists: success.
    printf "RULE 'm' MIGRATE FROM POOL 'system' TO POOL 'data' WHERE NAME = 'f1'\n" > "$T/p"
    wqa -P "$T/p" -I yes
    [ "$status" -eq 0 ] || { err; false; }
    [ "$(pool "$fs/a/f1")" = data ]
}
