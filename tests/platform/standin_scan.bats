#!/usr/bin/env bats
# ctest-label: standin
# vorqprobe iscan, statino, xattrs and readdir over a stand-in made with vorq-standin:
# every object once in ascending order with the root as 3, the same numbers as find,
# generations that agree with the directory entries, attributes, junction flags, and
# the root swap on a tmpfs whose real inode 3 is an ordinary object.

load standin_common

setup() {
    standin_begin
    mkdir -p "$D/a/b" "$D/proj/ind" "$D/proj/dep"
    echo hello > "$D/a/f"
    ln "$D/a/f" "$D/a/b/hard"
    ln -s /etc "$D/a/out"
    echo x > "$D/a/with blank"
    echo y > "$D/proj/ind/g"
    make_fs1
    tool fileset fs1 ind "$D/proj/ind" --independent
    tool fileset fs1 dep "$D/proj/dep"
}
teardown() { standin_end; }

@test "iscan: every object once, ascending, root 3, the numbers find shows" {
    run probe iscan fs1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | head -1 | field ino)" = 3 ]
    nums="$(echo "$output" | field ino)"
    [ "$nums" = "$(echo "$nums" | sort -n -u)" ]
    root="$(stat -c %i "$D")"
    want="$(find "$D" -printf '%i\n' | sort -u | sed "s/^$root\$/3/" | sort -n)"
    [ "$nums" = "$want" ]
    hard="$(stat -c %i "$D/a/f")"
    line="$(echo "$output" | grep "^ino=$hard ")"
    [ "$(echo "$line" | field nlink)" = 2 ]
    [ "$(echo "$output" | grep -c "^ino=$hard ")" = 1 ]
    out="$(stat -c %i "$D/a/out")"
    [ "$(echo "$output" | grep "^ino=$out " | field mode)" = 0120777 ]
    run probe iscan fs1 --count
    [ "$output" = "count=$(echo "$nums" | wc -l)" ]
}

@test "iscan: generations agree with every directory entry" {
    run probe iscan fs1
    [ "$status" -eq 0 ]
    scan="$output"
    for dir in $(find "$D" -type d); do
        ino="$(stat -c %i "$dir")"
        [ "$dir" = "$D" ] && ino=3
        run probe readdir fs1 "$ino"
        [ "$status" -eq 0 ]
        while read -r entry; do
            e_ino="$(echo "$entry" | field ino)"
            e_gen="$(echo "$entry" | field gen)"
            s_gen="$(echo "$scan" | grep "^ino=$e_ino " | field gen)"
            [ -n "$s_gen" ]
            [ "$e_gen" = "$s_gen" ]
        done <<< "$output"
    done
}

@test "iscan: seek, term and fileset handles" {
    f="$(stat -c %i "$D/a/f")"
    run probe iscan fs1 --seek "$f" --count
    [ "$status" -eq 0 ]
    all="$(probe iscan fs1 | field ino)"
    [ "$output" = "count=$(echo "$all" | awk -v f="$f" '$1 >= f' | wc -l)" ]
    run probe iscan fs1 --seek "$f" --term "$f"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    run probe iscan fs1 --fset ind
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field ino | sort -n)" = "$(printf '%s\n' "$(stat -c %i "$D/proj/ind")" "$(stat -c %i "$D/proj/ind/g")" | sort -n)" ]
    [ "$(echo "$output" | field fileset | sort -u)" = ind ]
}

@test "iscan with attributes, xattrs and statino" {
    setfattr -n user.vorq.a -v xy "$D/a/f"
    setfattr -n user.other -v 1 "$D/a/f"
    f="$(stat -c %i "$D/a/f")"
    run probe iscan fs1 vorq.a
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep "^ino=$f " | field xattrs)" = vorq.a ]
    run probe iscan fs1 --xattrs
    [ "$(echo "$output" | grep "^ino=$f " | field xattrs | tr , '\n' | sort | paste -sd,)" = "user.other,vorq.a" ]
    run probe xattrs fs1 "$f" vorq.a
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "name=vorq.a vlen=2 hex=7879" ]
    run probe iscan fs1 not-a-valid.name
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "errno=33" ]
    run probe statino fs1 "$f"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field ino)" = "$f" ]
    [ "$(echo "$output" | field size)" = 6 ]
    run probe statino fs1 "$f" --noscan
    [ "$(echo "$output" | field ino)" = "$f" ]
    run probe statino fs1 0
    [ "$output" = "found=0" ]
}

@test "readdir: dot entries first, junction flags, the root as its own parent" {
    run probe readdir fs1
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == "name=. ino=3 "* ]]
    [[ "${lines[1]}" == "name=.. ino=3 "* ]]
    run probe readdir fs1 "$(stat -c %i "$D/proj")"
    [ "$(echo "$output" | grep '^name=ind ' | field flags)" = 3 ]
    [ "$(echo "$output" | grep '^name=dep ' | field flags)" = 1 ]
    run probe readdir fs1 "$(stat -c %i "$D/a")"
    [ "$(echo "$output" | grep '^name=with blank ' | field type)" = 8 ]
    [ "$(echo "$output" | grep '^name=out ' | field type)" = 10 ]
    run probe readdir fs1 "$(stat -c %i "$D/a/f")"
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "errno=20" ]
}

@test "a tmpfs whose real inode 3 is a file: the root shows as 3 and the file as the root's number" {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a private tmpfs"
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
    run unshare -m --propagation private bash -c '
        set -e
        M="$1"; P="$2"
        mkdir -p "$M"
        mount -t tmpfs none "$M"
        mkdir "$M/dir"; echo three > "$M/f3"; echo four > "$M/dir/f4"
        [ "$(stat -c %i "$M/f3")" = 3 ] || { echo "no real 3 here"; exit 3; }
        "$P/vorq-standin" create tfs "$M" --device /dev/tfs
        "$P/vorqprobe" iscan tfs
        echo ---
        "$P/vorqprobe" readdir tfs
        echo ---
        "$P/vorqprobe" stat "$M/f3"
    ' bash "$T/tm" "$ZELT_BIN_DIR"
    [ "$status" -ne 3 ] || skip "tmpfs numbers differ on this kernel"
    [ "$status" -eq 0 ]
    scan="$(echo "$output" | sed '/^---$/,$d')"
    [ "$(echo "$scan" | grep 'mode=041777' | field ino)" = 3 ]    # the tmpfs root
    [ "$(echo "$scan" | grep '^ino=1 ' | field size)" = 6 ]        # f3, "three\n"
    [ "$(echo "$scan" | field ino)" = "$(echo "$scan" | field ino | sort -n -u)" ]
    [ "$(echo "$scan" | wc -l)" = 4 ]
    dir="$(echo "$output" | sed -n '/^---$/,/^---$/p')"
    [ "$(echo "$dir" | grep '^name=f3 ' | field ino)" = 1 ]
    [ "$(echo "$output" | grep '^ino=' | tail -1)" = "ino=1" ]
}

@test "bad usage exits 2" {
    for args in "iscan" "iscan fs1 --seek" "iscan fs1 --bogus" "statino fs1" "statino fs1 x" "readdir" "xattrs fs1"; do
        run probe $args
        [ "$status" -eq 2 ]
    done
}
