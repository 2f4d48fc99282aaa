#!/usr/bin/env bats
# ctest-label: cmd standin
# The daemon stand-in's fileset and snapshot commands on the file-system stand-in:
# listings in the forms the restore reads, link and unlink with the junction
# appearing and disappearing, junctions found by their root's inode, and the
# permission-change mode.

load ../../cfgmgr/cmd_common

setup() {
    cmd_setup
    export VORQ_STANDIN_DIR="$T"
    VS="$ZELT_BIN_DIR/vorq-standin"
    mkdir -p "$T/mnt/fs1/a/f1"
    "$VS" create fs1 "$T/mnt/fs1" > /dev/null
    "$VS" fileset fs1 f1 "$T/mnt/fs1/a/f1" --independent
    touch "$T/mnt/fs1/a/f1/file"
    "$VS" snap fs1 s1 > /dev/null
    "$VS" snap fs1 s2 --fileset f1 > /dev/null
    start_daemon
}
teardown() { cmd_teardown; }

# Field N (from 0) of the listing line of fileset NAME in $T/out.
col() { awk -F: -v n="$2" -v f="$1" 'NR > 1 && $8 == f { print $(n + 1) }' "$T/out"; }

@test "wqlssnapshot: names, ids and the ninth word for a fileset snapshot" {
    probe_run -- --type 36 --fs fs1 -- wqlssnapshot fs1
    [ "$status" -eq 0 ]
    run awk 'found { print $1, $2, $9 } /Directory/ { found = 1 }' "$T/out"
    [ "${lines[0]}" = "s1 1 " ]
    [ "${lines[1]}" = "s2 2 f1" ]
    [ "$(awk 'found { print NF } /Directory/ { found = 1 }' "$T/out" | tr '\n' ' ')" = "8 9 " ]
}

@test "wqlsfileset -Y: 48 colon-ended fields with the restore's columns" {
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 -Y
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/out")" -eq 3 ]
    awk -F: 'NF < 49 || $NF != "" { exit 1 }' "$T/out"
    [ "$(col root 8)" = 0 ]
    [ "$(col root 9)" = 3 ]
    [ "$(col f1 8)" = 1 ]
    [ "$(col f1 9)" = "$("$ZELT_BIN_DIR/vorqprobe" stat "$T/mnt/fs1/a/f1" | sed -n 's/.*ino=\([0-9]*\).*/\1/p')" ]
    [ "$(col f1 10)" = Linked ]
    [ "$(col f1 11)" = "$T/mnt/fs1/a/f1" ]
    [ "$(col f1 12)" = 0 ]
    [[ "$(col f1 13)" == *%3A* ]]
    [ "$(col f1 30)" = 1 ]
    [ "$(col f1 31)" = 1 ]
    [ "$(col f1 47)" = chmodAndSetacl ]
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 f1 -Y
    [ "$(wc -l < "$T/out")" -eq 2 ]
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 nosuch -Y
    [ "$status" -eq 2 ]
}

@test "unlink and link: the junction disappears and appears, the listings and flags follow" {
    a=$(stat -c %i "$T/mnt/fs1/a")
    run "$ZELT_BIN_DIR/vorqprobe" readdir fs1 "$a"
    [[ "$output" == *"name=f1 "*"flags=3"* ]]
    probe_run -- --type 55 --fs fs1 -- wqunlinkfileset fs1 f1 -f
    [ "$status" -eq 0 ]
    [ ! -e "$T/mnt/fs1/a/f1" ]
    run "$ZELT_BIN_DIR/vorqprobe" readdir fs1 "$a"
    [[ "$output" != *"name=f1"* ]]
    run "$VS" fsetstate fs1
    [[ "$output" == *$'f1\t1\t'*$'\tUnlinked\t\t'* ]]
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 f1 -Y
    [ "$(col f1 10)" = Unlinked ]
    [ "$(col f1 11)" = "--" ]
    # The snapshot's listing shows the fileset as it was.
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 -S s1 -Y
    [ "$(col f1 10)" = Linked ]
    [ "$(col f1 11)" = "$T/mnt/fs1/a/f1" ]
    probe_run -- --type 54 --fs fs1 -- wqlinkfileset fs1 f1 "/VORQ:3$T/mnt/fs1/j1"
    [ "$status" -eq 0 ]
    [ -f "$T/mnt/fs1/j1/file" ]
    run "$ZELT_BIN_DIR/vorqprobe" readdir fs1
    [[ "$output" == *"name=j1 "*"flags=3"* ]]
    # A renamed junction keeps its fileset: the listing shows the new path.
    mv "$T/mnt/fs1/j1" "$T/mnt/fs1/j2"
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 f1 -Y
    [ "$(col f1 11)" = "$T/mnt/fs1/j2" ]
    ino=$("$ZELT_BIN_DIR/vorqprobe" stat "$T/mnt/fs1/j2" | sed -n 's/.*ino=\([0-9]*\).*/\1/p')
    probe_run -- --type 55 --fs fs1 -- wqunlinkfileset fs1 -J "/VORQ:$ino$T/mnt/fs1/j2" -f
    [ "$status" -eq 0 ]
    [ ! -e "$T/mnt/fs1/j2" ]
}

@test "wrong states, the root fileset and existing junctions give error codes" {
    probe_run -- --type 55 --fs fs1 -- wqunlinkfileset fs1 root
    [ "$status" -eq 22 ]
    probe_run -- --type 54 --fs fs1 -- wqlinkfileset fs1 f1 "/VORQ:3$T/mnt/fs1/j1"
    [ "$status" -eq 22 ]
    probe_run -- --type 55 --fs fs1 -- wqunlinkfileset fs1 f1
    [ "$status" -eq 0 ]
    mkdir "$T/mnt/fs1/taken"
    probe_run -- --type 54 --fs fs1 -- wqlinkfileset fs1 f1 "/VORQ:3$T/mnt/fs1/taken"
    [ "$status" -eq 17 ]
    probe_run -- --type 54 --fs fs1 -- wqlinkfileset fs1 f1 "/VORQ:99$T/mnt/fs1/j1"
    [ "$status" -eq 22 ]
    probe_run -- --type 55 --fs fs1 -- wqunlinkfileset fs1 f1
    [ "$status" -eq 22 ]
}

@test "wqchfileset switches the permission-change mode" {
    probe_run -- --type 57 --fs fs1 -- wqchfileset fs1 f1 --allow-permission-change setaclOnly
    [ "$status" -eq 0 ]
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 -Y
    [ "$(col f1 47)" = setaclOnly ]
    probe_run -- --type 57 --fs fs1 -- wqchfileset fs1 root --allow-permission-change chmodOnly
    [ "$status" -eq 0 ]
    probe_run -- --type 56 --fs fs1 -- wqlsfileset fs1 -Y
    [ "$(col root 47)" = chmodOnly ]
    probe_run -- --type 57 --fs fs1 -- wqchfileset fs1 f1 --allow-permission-change everything
    [ "$status" -eq 22 ]
}
