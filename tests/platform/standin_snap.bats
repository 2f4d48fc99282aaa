#!/usr/bin/env bats
# ctest-label: standin
# vorq-standin snap: the copy, its manifest and state copy, the configuration entry; the
# snapshot's handle, scan and vorq_stat giving the live numbers and the old contents;
# fileset and old snapshots; refusals and a failed copy leaving neither entry nor copy.

load standin_common

setup() {
    standin_begin
    mkdir -p "$D/a" "$D/proj/f1/sub"
    echo 12345 > "$D/a/grows"
    ln "$D/a/grows" "$D/a/link2"
    ln -s grows "$D/a/sym"
    echo in > "$D/proj/f1/sub/x"
    truncate -s 16M "$D/a/sparse"
    setfattr -n user.vorq.a -v xy "$D/a/grows"
    make_fs1
    tool fileset fs1 f1 "$D/proj/f1"
    S="$VORQ_STANDIN_DIR/fs1/snapshots"
}
teardown() { standin_end; }

@test "snap: the copy serves the live numbers, generations and old contents" {
    tool set "$D/a/grows" pool=data
    before="$(probe iscan fs1)"
    run tool snap fs1 s1 --id 7
    [ "$status" -eq 0 ]
    [ "$output" = "snapshot=s1 id=7 path=$S/s1" ]
    grep -q '^  snapshot s1 id 7 created [0-9]*\.[0-9]*$' "$VORQ_STANDIN_DIR/vorq.conf"
    [ -d "$S/s1" ] && [ -f "$S/s1.map" ] && [ -f "$S/s1.attrs" ]
    [ "$(wc -l < "$S/s1.map")" = "$(echo "$before" | wc -l)" ]
    echo 1234567890 > "$D/a/grows"

    run probe handle name fs1 s1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field path)" = "$S/s1" ]
    [ "$(echo "$output" | field snapid)" = 7 ]
    run probe iscan fs1 --snap s1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | cut -d' ' -f1,2)" = "$(echo "$before" | cut -d' ' -f1,2)" ]
    ino="$(stat -c %i "$D/a/grows")"
    [ "$(echo "$output" | grep "^ino=$ino " | field size)" = 6 ]
    [ "$(echo "$output" | grep "^ino=$ino " | field pool)" = data ]
    [ "$(echo "$output" | grep "^ino=$ino " | field nlink)" = 2 ]
    run probe stat "$S/s1/a/link2"
    [ "$(echo "$output" | field ino)" = "$ino" ]
    run probe stat "$S/s1"
    [ "$(echo "$output" | field ino)" = 3 ]
    [ "$(stat -c %b "$S/s1/a/sparse")" -lt 64 ]
    [ "$(readlink "$S/s1/a/sym")" = grows ]
    [ "$(getfattr --only-values -n user.vorq.a "$S/s1/a/grows")" = xy ]
}

@test "snap --fileset copies the subtree; --old marks the snapshot" {
    run tool snap fs1 fs1snap --fileset f1 --old
    [ "$status" -eq 0 ]
    [ "$output" = "snapshot=fs1snap id=1 path=$S/fs1snap" ]
    grep -q '^  snapshot fs1snap id 1 fileset f1 old created ' "$VORQ_STANDIN_DIR/vorq.conf"
    [ -f "$S/fs1snap/sub/x" ]
    [ ! -e "$S/fs1snap/a" ]
    run probe iscan fs1 --fset f1 --snap fs1snap
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field ino | sort -n)" = "$(find "$D/proj/f1" -printf '%i\n' | sort -n)" ]
    run probe fcntl probe "$S/fs1snap/sub/x" snapmig
    [ "$(echo "$output" | field result2)" = 2 ]
}

@test "snap refusals: existing name or id, unknown file system or fileset, bad usage" {
    tool snap fs1 s1 --id 7
    conf="$(cat "$VORQ_STANDIN_DIR/vorq.conf")"
    for args in "fs1 s1" "fs1 s2 --id 7" "nope s3" "fs1 s4 --fileset nope"; do
        run tool snap $args
        [ "$status" -eq 1 ]
        [[ "$output" == "vorq-standin: "* ]]
    done
    [ "$(cat "$VORQ_STANDIN_DIR/vorq.conf")" = "$conf" ]
    [ "$(ls -A "$S")" = "$(printf 's1\ns1.attrs\ns1.map')" ]
    for args in "" "fs1" "fs1 s5 --id 0" "fs1 s5 --id x" "fs1 s5 --bogus" "fs1 s5 --fileset"; do
        run tool snap $args
        [ "$status" -eq 2 ]
    done
    run tool snap fs1 s8
    [ "$output" = "snapshot=s8 id=8 path=$S/s8" ]
}

@test "a copy that fails part-way leaves no entry and no copy" {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a small private tmpfs"
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
    head -c 3M /dev/urandom > "$D/a/big"
    echo "snapshot-dir $T/store" >> "$VORQ_STANDIN_DIR/vorq.conf"
    conf="$(cat "$VORQ_STANDIN_DIR/vorq.conf")"
    run unshare -m --propagation private bash -c '
        mkdir -p "$1" && mount -t tmpfs -o size=1M none "$1" || exit 3
        "$2/vorq-standin" snap fs1 s1; rc=$?
        ls -A "$1/fs1/snapshots"
        exit $rc
    ' bash "$T/store" "$ZELT_BIN_DIR"
    [ "$status" -ne 3 ] || skip "cannot mount a tmpfs here"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "vorq-standin: snapshot s1: "* ]]
    [ "${#lines[@]}" -eq 1 ]   # the store is empty
    [ "$(cat "$VORQ_STANDIN_DIR/vorq.conf")" = "$conf" ]
}
