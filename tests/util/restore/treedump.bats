#!/usr/bin/env bats
# ctest-label: restore
# treedump, the test tool that compares restored trees: equal for a copy
# that keeps everything, different for each kind of change it must see.

setup() {
    T="$(mktemp -d)"
    D="$ZELT_BIN_DIR/treedump"
    mkdir -p "$T/a/d"
    echo x > "$T/a/f"
    ln "$T/a/f" "$T/a/d/h"
    ln -s f "$T/a/l"
    setfattr -n user.k -v v "$T/a/f" 2>/dev/null || true
}
teardown() { rm -rf "$T"; }

@test "a full copy dumps the same; each change shows" {
    cp -a "$T/a" "$T/b"
    diff <("$D" "$T/a") <("$D" "$T/b")
    while IFS='|' read -r name change; do
        rm -rf "$T/c"
        cp -a "$T/a" "$T/c"
        (cd "$T/c" && eval "$change")
        ! diff <("$D" "$T/a") <("$D" "$T/c") > /dev/null || { echo "$name: not seen"; false; }
    done <<'C'
mode|chmod 600 f
owner|chown 12:34 f
content size|echo yy > f
time|touch -d @1000000000 d/h
link text|ln -sfn g l
hard link broken|rm d/h && cp -p f d/h
new name|touch d/new
C
    if getfattr -h -n user.k "$T/a/f" > /dev/null 2>&1; then
        cp -a "$T/a" "$T/c2"
        setfattr -n user.k -v w "$T/c2/f"
        ! diff <("$D" "$T/a") <("$D" "$T/c2") > /dev/null
    fi
}

@test "usage: exit 2; a missing directory: exit 1" {
    run "$D"
    [ "$status" -eq 2 ]
    run "$D" "$T/a" --bogus
    [ "$status" -eq 2 ]
    run "$D" "$T/none"
    [ "$status" -eq 1 ]
}
