#!/usr/bin/env bats
# ctest-label: standin
# Limits an administrator meets at the command line: the probe's counts and sizes are
# bounded (a usage error, exit 2, before any call), unknown quota commands are EINVAL
# however far off, and names "." and ".." never become folders of the stand-in.

load standin_common

setup() {
    standin_begin
    mkdir -p "$D/sub" "$T/other"
    echo x > "$D/sub/f"
    make_fs1
}
teardown() { standin_end; }

@test "pools --n outside 0 to 4096 is a usage error before any call" {
    for n in 2147483647 4097 -1 -2147483648 99999999999 x ""; do
        for path in "$D" "$T/nowhere"; do
            run --separate-stderr probe pools "$path" --n "$n"
            [ "$status" -eq 2 ]
            [ -z "$output" ]
            [ "${stderr%%$'\n'*}" = "vorqprobe: --n needs a number from 0 to 4096" ]
            [[ "$stderr" == *"vorqprobe pools PATH [--n K]"* ]]
        done
    done
}

@test "pools --n inside the bounds offers that much room" {
    # K  exit  first line  last line
    while read -r k want first last; do
        run probe pools "$D" --n "$k"
        [ "$status" -eq "$want" ]
        [ "${lines[0]}" = "$first" ]
        [ "${lines[-1]}" = "$last" ]
    done <<'EOF'
0 1 rc=-1 n=2
1 1 rc=-1 n=2
2 0 count=2 id=1 name=data bsize=1048576 blocks=102400 free=102400 data=1
4096 0 count=2 id=1 name=data bsize=1048576 blocks=102400 free=102400 data=1
EOF
}

@test "acl --size outside 8 to 16777216 is a usage error" {
    for size in 7 0 -1 16777217 2147483648 9223372036854775807; do
        run --separate-stderr probe acl "$D/sub/f" --size "$size"
        [ "$status" -eq 2 ]
        [ "${stderr%%$'\n'*}" = "vorqprobe: --size: 8 to 16777216" ]
    done
    run probe acl "$D/sub/f" --size 16777216
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == "len="*" count=3" ]]
}

@test "quota commands outside the three are errno 22, however far off" {
    for cmd in -2147483648 -1 0 196607 196611 2147483647; do
        run probe quota "$D" "$cmd" 0
        [ "$status" -eq 1 ]
        [ "$output" = "rc=-1
errno=22" ]
    done
}

@test "the tool's numbers are the whole argument: a blank or a sign before it is a usage error" {
    before="$(cat "$VORQ_STANDIN_DIR/vorq.conf")"
    for n in " 5" "+5" "	5" "5 "; do
        for args in "snap fs1 s5 --id" "fileset fs1 f5 $D/sub --id" "create fs5 $T/other --inodes"; do
            run tool $args "$n"
            [ "$status" -eq 2 ]
        done
    done
    [ "$(cat "$VORQ_STANDIN_DIR/vorq.conf")" = "$before" ]
}

@test "create and fileset refuse . and .. as names and write nothing" {
    before="$(cat "$VORQ_STANDIN_DIR/vorq.conf")"
    # arguments | a part of the message
    while IFS='|' read -r args message; do
        run tool $args
        [ "$status" -eq 1 ]
        [[ "$output" == "vorq-standin: "*"$message"* ]]
        [ "$(cat "$VORQ_STANDIN_DIR/vorq.conf")" = "$before" ]
    done <<EOF
create .. $T/other|bad file system name ..
create . $T/other|bad file system name .
create a/b $T/other|bad file system name a/b
fileset fs1 .. $D/sub|fileset: a name is needed
fileset fs1 . $D/sub|fileset: a name is needed
snap fs1 ..|bad snapshot name ..
EOF
    [ ! -e "$T/attrs" ]
    [ "$(ls -A "$VORQ_STANDIN_DIR")" = "$(printf 'cfgvalues\nfs1\nvorq.conf')" ]
}

@test "a snapshot named .. in vorq.conf is named as bad, not scanned" {
    sed -i '/^  mount /a\  snapshot .. id 1' "$VORQ_STANDIN_DIR/vorq.conf"
    run --separate-stderr probe iscan fs1 --snap ..
    [ "$status" -eq 1 ]
    [ "$output" = "rc=-1
errno=22" ]
    [ "$stderr" = "libvorq: $VORQ_STANDIN_DIR/vorq.conf:3: snapshot: a name is needed" ]
    run tool check
    [ "$status" -eq 1 ]
    [[ "$output" == *"vorq.conf:3: snapshot: a name is needed"* ]]
}
