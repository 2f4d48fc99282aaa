#!/usr/bin/env bats
# ctest-label: tree
# Paths in the tests, fixtures, examples and documents are this system's own: a
# file system is mounted as /vorq/fsN (or lives under a test's temporary
# directory), never under another prefix.

@test "mount points in tests, fixtures and documents are /vorq/fsN" {
    cd "$ZELT_SOURCE_DIR"
    dirs=()
    for d in tests docs scripts platform examples README.md ARCHITECTURE.md; do
        [ -e "$d" ] && dirs+=("$d")
    done
    run grep -rInoE '/[A-Za-z0-9_.-]+/fs[0-9]+' "${dirs[@]}"
    foreign=$(printf '%s\n' "$output" | grep -vE ':/(vorq|dev)/fs[0-9]+$' | grep -v '^$' || true)
    [ -z "$foreign" ] || { printf 'foreign mount point: %s\n' $foreign; false; }
}
