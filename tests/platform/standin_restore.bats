#!/usr/bin/env bats
# ctest-label: cli standin
# The set-up tool's restore targets and dumps.

load standin_common

setup() { standin_begin; }
teardown() { standin_end; }

@test "create --restore-target: an empty directory, root inode 3 only, clean state" {
    mkdir "$T/tgt"
    run tool create fs2 "$T/tgt" --restore-target
    [ "$status" -eq 0 ]
    grep -q '^  restore-target$' "$VORQ_STANDIN_DIR/vorq.conf"
    run tool dump fs2 --state
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "state restore-mode=0 started=0 ended=0 last-restore=-" ]
    [[ "${lines[1]}" == "/ ino=3 gen=1 type=dir mode=0755 "* ]]
    [ "${#lines[@]}" -eq 2 ]
}

@test "create --restore-target refuses a directory that is not empty; --last-restore needs it" {
    mkdir "$T/tgt"
    touch "$T/tgt/x"
    run tool create fs2 "$T/tgt" --restore-target
    [ "$status" -eq 1 ]
    [[ "$output" == *"is not empty"* ]]
    rm "$T/tgt/x"
    run tool create fs2 "$T/tgt" --last-restore fs1:
    [ "$status" -eq 2 ]
    make_fs1
    run tool create fs2 "$T/tgt" --restore-target --last-restore fs1:
    [ "$status" -eq 0 ]
    grep -q '^  last-restore fs1:$' "$VORQ_STANDIN_DIR/vorq.conf"
}

@test "dump of a live file system lists every path once, links with their targets" {
    make_fs1
    mkdir -p "$D/a"
    echo x > "$D/a/f"
    ln "$D/a/f" "$D/g"
    ln -s a/f "$D/l"
    run tool dump fs1
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == "/ ino=3 "*"type=dir"* ]]
    [[ "${lines[1]}" == "/a ino="*"type=dir"* ]]
    [[ "${lines[2]}" == "/a/f ino="*"nlink=2 size=2 "* ]]
    [ "$(echo "${lines[2]}" | cut -d' ' -f2)" = "$(echo "${lines[3]}" | cut -d' ' -f2)" ]
    [[ "${lines[4]}" == "/l ino="*"type=lnk"*"link=612f66" ]]
    # With --standin: creation times and the two flags; the clone attributes are
    # among the attributes.
    tool set "$D/a/f" immutable=1
    tool set "$D/a/f" clone=3,parent,0 2>/dev/null || true
    run tool dump fs1 --standin
    [ "$status" -eq 0 ]
    [[ "${lines[2]}" == "/a/f ino="*" crtime="*" immutable=1 appendonly=0 xattrs="* ]]
    [[ "${lines[4]}" == "/l ino="*" immutable=0 appendonly=0 xattrs=- link=612f66" ]]
    run tool dump fs1
    [[ "${lines[2]}" != *"immutable="* ]]
    run tool dump nosuch
    [ "$status" -eq 1 ]
    run tool dump fs1 --bad
    [ "$status" -eq 2 ]
}
