#!/usr/bin/env bats
# ctest-label: run run.cli standin
# wqapolicy over inputs that never end or have no bound: a device or a FIFO
# given as the policy or as a list (refused without waiting for a writer),
# a path line longer than any path, and a path argument of 100 KB. Each must
# end with its refusal; the timeout only keeps a regression from hanging the
# suite, it measures nothing.

bats_require_minimum_version 1.5.0

load helpers_common

setup() {
    T="$BATS_TEST_TMPDIR"
    standin_fs
    echo "RULE 'l' LIST 'x' WHERE NAME = 'f1'" > "$T/list"
    echo "RULE EXTERNAL LIST 'x' EXEC ''" >> "$T/list"
    # A policy text one byte over the bound (a sparse file: nothing written).
    truncate -s $((64 * 1024 * 1024 + 1)) "$T/huge"
    # A path line of 10,000 bytes: before the mend it was read as two paths.
    { head -c 10000 /dev/zero | tr '\0' a; echo; } > "$T/longline"
    # A run of NULs in a regular file (a hole).
    truncate -s 1M "$T/nuls"
    mkfifo "$T/fifo"
}

# Each row: label | arguments | exit code | message fragment. %T% and %FS%
# stand for the test directory and the file system.
rows() {
    cat <<'EOR'
a device as the policy|%FS% -P /dev/zero -I test|22|[E] The policy text /dev/zero is not a regular file.
a FIFO as the policy|%FS% -P %T%/fifo -I test|22|[E] The policy text %T%/fifo is not a regular file.
a policy over 64 MB|%FS% -P %T%/huge -I test|22|[E] The policy text %T%/huge is longer than 67108864 bytes (64 MB).
an inode list of NULs|%FS% -P %T%/list -I test -i %T%/nuls|71|Service index: 9009
an inode list from a FIFO without a writer|%FS% -P %T%/list -I test -i %T%/fifo|22|[E] Error opening work file %T%/fifo: not a regular file
an inode list on a device|%FS% -P %T%/list -I test -i /dev/zero|22|[E] Error opening work file /dev/zero: not a regular file
a path list from a FIFO without a writer|%FS% -P %T%/list -I test -F %T%/fifo|22|[E] Error opening work file %T%/fifo: not a regular file
a list to execute from a FIFO without a writer|%FS% -P %T%/list -r %T%/fifo|22|[E] Error opening work file %T%/fifo: not a regular file
a list to execute on a device|%FS% -P %T%/list -r /dev/zero|22|[E] Error opening work file /dev/zero: not a regular file
a path line longer than a path|%FS% -P %T%/list -I test -F %T%/longline|71|Service index: 9303
EOR
}

expand() { local s=$1; s=${s//%T%/$T}; s=${s//%FS%/$fs}; printf '%s' "$s"; }

@test "endless and unbounded inputs: each refused with its code and message" {
    local failed=0
    while IFS='|' read -r label args code fragment; do
        args=$(expand "$args"); fragment=$(expand "$fragment")
        local status=0
        # shellcheck disable=SC2086
        timeout 60 "$ZELT_BIN_DIR/wqapolicy" $args >"$T/out" 2>"$T/err" </dev/null || status=$?
        if [ "$status" -ne "$code" ]; then
            echo "$label: exit $status, wanted $code"; cut -c1-200 "$T/err" | sed "s/^/   /" | head -8; failed=1; continue
        fi
        if ! grep -qF -- "$fragment" "$T/err"; then
            echo "$label: no '$fragment'"; cut -c1-200 "$T/err" | sed "s/^/   /" | head -8; failed=1
        fi
    done < <(rows)
    [ "$failed" -eq 0 ]
}

@test "a policy text on standard input is still read" {
    run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" -P - -I test -L 2 < "$T/list"
    [ "$status" -eq 0 ] || { echo "$stderr"; false; }
    printf '%s\n' "${lines[@]}" | grep -q 'LIST .*/a/f1'
}

@test "a path argument of 100 KB: 36 inside the file system, 22 outside" {
    # Each row: exit code and the path: one name of 100 KB, 50,000 short
    # names, a long name and then many, the same outside the file system.
    many=$(head -c 50000 /dev/zero | tr '\0' x | sed 's/x/x\//g')
    name=$(head -c 100000 /dev/zero | tr '\0' a)
    while read -r code path; do
        local status=0
        timeout 60 "$ZELT_BIN_DIR/wqapolicy" "$path" -P "$T/list" -I test >/dev/null 2>"$T/err" || status=$?
        [ "$status" -eq "$code" ] || { echo "${path:0:40}...: exit $status"; cut -c1-200 "$T/err"; false; }
    done <<EOR
36 $fs/$name
36 $fs/$many
36 $fs/a/${name:0:5000}/$many
22 $T/$name
22 $T/$many
EOR
}

@test "a link or a FIFO planted at the run's marker in the shared directory: replaced, never written through" {
    echo victim > "$T/victim"
    mkdir -p "$T/g/hl/qz_tmp" "$T/g/ff/qz_tmp"
    ln "$T/victim" "$T/g/hl/qz_tmp/hl"
    mkfifo "$T/g/ff/qz_tmp/ff"
    for name in hl ff; do
        local status=0
        timeout 60 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/list" -I test -g "$T/g" -u "$name" -L 0 \
            >"$T/out" 2>"$T/err" </dev/null || status=$?
        [ "$status" -eq 0 ] || { echo "$name: exit $status"; cat "$T/err"; false; }
    done
    [ "$(cat "$T/victim")" = victim ]
    [ "$(stat -c %h "$T/victim")" -eq 1 ]
}

@test "a device given as the expanded policy's name is refused, read no further and left in place" {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a device node"
    mknod "$T/null" c 1 3 2>/dev/null || skip "no device nodes here"
    local status=0
    QZ_MXPOLICY_FILE="$T/null" timeout 60 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/list" -I test -L 0 \
        >"$T/out" 2>"$T/err" </dev/null || status=$?
    [ "$status" -eq 22 ] || { echo "exit $status"; cat "$T/err"; false; }
    grep -qx "\[E:22\] Error reading policy text from: $T/null" "$T/err"
    [ -c "$T/null" ]
}
