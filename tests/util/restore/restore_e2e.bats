#!/usr/bin/env bats
# ctest-label: restore standin slow
# ctest-cost: 140
# ctest-parts: 6
# End-to-end restores with the real policy engine (single node), the daemon
# stand-in and the product clients: for each scenario of a table, the
# fileset changed after its snapshot is restored with
# "wqrestorefileset fs1 -o s1 -j f1", then equals the snapshot's copy
# (diff -r and treedump, access times and the fileset root's own times
# aside), and a second run keeps it so. The restore runs the engine as it
# stands in the bin-directory image, with the -N it passes.

load scenario_fixture

setup() {
    # Tests named for it restore an independent fileset (an inode space of its own).
    case $BATS_TEST_DESCRIPTION in *"independent fileset"*) FX_FSET_OPTS="--independent --id 5" ;; esac
    fx_setup_bound
    mkdir -p "$T/bin"
    cp -pR "$ZELT_BUILD_DIR/zeltbin/." "$T/bin"
    SNAP="$T/fs1/snapshots/s1"
}
teardown() { cmd_teardown; }

restore_run() {
    [ -n "$DAEMON" ] || start_daemon
    status=0
    (cd / && "$NS" --standin "$T" --bind "$T/bin:/usr/qrv/zelt/bin" --bind "$T/tmp:/tmp" --bind "$T/ras:/var/adm/ras" -- \
        env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/wqrestorefileset" fs1 "$@") > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

# The dump of a tree without the root's own line. A clone attribute names
# its parent by number, which a re-created parent does not keep without -i:
# the number is shown as the parent's path in the same tree.
dump() {
    local out line hex f n
    local -A names=()
    out=$("$ZELT_BIN_DIR/treedump" "$1" | grep -v '^\. ')
    if grep -q 'user\.vorq\.CLONE=0x' <<< "$out"; then
        while IFS= read -r -d '' f; do
            n=$("$VS" show "$1/$f" | tr ' ' '\n' | sed -n 's/^ino=//p')
            names[$n]=$f
        done < <(cd "$1" && find . -xdev -type f -print0)
    fi
    while IFS= read -r line; do
        if [[ $line =~ user\.vorq\.CLONE=0x([0-9a-f]{16}) ]] && [ "${BASH_REMATCH[1]}" != ffffffffffffffff ]; then
            hex=${BASH_REMATCH[1]}
            line=${line/0x$hex/parent=${names[$((16#$hex))]-none}:}
        fi
        printf '%s\n' "$line"
    done <<< "$out"
}

# The fileset as it was at the snapshot: $SNAP is its copy (the fileset's
# own snapshot, or the fileset's directory in a file-system snapshot).
same_as_snapshot() {
    diff -r --no-dereference "$SNAP" "$F" > "$T/diff" || { head -c 2000 "$T/diff"; return 1; }
    diff <(dump "$SNAP") <(dump "$F") || return 1
}

# The scenario table: STATE and CHANGES lines of the fixture (paths in the
# fileset), each scenario under names of its own; ';' separates lines.
declare -gA STATE CHANGES
STATE[moves]="dir mv;file mv/a 100 1;file mv/c 100 2;dir sub;file sub/in 10 3"
CHANGES[moves]="mv mv/a mv/b;mv mv/c mv/e;write mv/e 0 10 14;mv sub sub2"
STATE[recreate]="file keep2 10 4;symlink target1 ln1;file gone 100 12;dir gonedir;file gonedir/f 10 13"
CHANGES[recreate]="dir nd;file nd/x 10 15;dir z;symlink target2 ln2;gen keep2 777;rm ln1;rm gone;rmdir gonedir"
STATE[links]="dir h;file h/a 10 5;hlink h/a h/b;dir x;dir y;file x/p 10 6;hlink x/p y/q;dir w;file w/a 10 18;hlink w/a w/b"
CHANGES[links]="dir z;hlink h/a h/c;rm h/b;mv y/q z/q;mv w/a w/c;mv w/b w/d"
STATE[data]="sparse sp 229376 655360 8;file sp2 884736 9;file shrink 20000 10;file grow 5000 11"
CHANGES[data]="rm sp;truncate sp2 0;sparse sp2 229376 655360 16;truncate shrink 8000;write grow 5000 10000 17"
STATE[clones]="file cp 8192 7;clone cp cp parent 0;file cc 8192 7;clone cc cp child 1"
CHANGES[clones]="rm cc;rm cp"
# Kinds of entries: a dangling link and a name holding a newline deleted, a
# link pointed elsewhere, a file that became a directory and a directory that
# became a file.
STATE[kinds]="dir k;symlink no/such k/dangling;file k/new\\nline 10 19;symlink ../k/tgt k/rel;file k/tgt 10 20;file k/f2d 10 21;dir k/d2f;file k/d2f/x 10 22"
CHANGES[kinds]="rm k/dangling;rm k/new\\nline;rm k/rel;symlink /vorq/fs1/elsewhere k/rel;rm k/f2d;dir k/f2d;file k/f2d/in 10 23;rm k/d2f;file k/d2f 10 24"
# Scenarios whose comparison cannot hold yet (none now).
declare -gA NEEDS

# run_scenario NAME...: the named scenarios together, restored twice.
run_scenario() {
    local n
    for n in "$@"; do [ -z "${NEEDS[$n]-}" ] || skip "$n needs ${NEEDS[$n]}"; done
    for n in "$@"; do tr ';' '\n' <<< "${STATE[$n]}" | fx_apply; done
    if [ "${SNAPKIND-}" = global ]; then
        "$VS" snap fs1 s1 > /dev/null
        sleep 1
        SNAP="$T/fs1/snapshots/s1/f1"
    else
        fx_snap s1
    fi
    for n in "$@"; do tr ';' '\n' <<< "${CHANGES[$n]}" | fx_apply; done
    # shellcheck disable=SC2086
    restore_run -o s1 -j f1 ${RESTORE_OPTS-}
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Restore completed successfully\.' "$T/out"
    [ -z "$(ls -d "$FS"/.RestoreTemp* 2>/dev/null)" ]
    same_as_snapshot
    # shellcheck disable=SC2086
    restore_run -o s1 -j f1 ${RESTORE_OPTS-}
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    same_as_snapshot
}

@test "moves of files and directories" { run_scenario moves; }
@test "deleted, re-used and new names, symbolic links" { run_scenario recreate; }
@test "hard links made, removed and moved" { run_scenario links; }
@test "data: sparse files, truncation, growth" { run_scenario data; }
@test "clone parents and children" { run_scenario clones; }
@test "clone parents and children with -i" { RESTORE_OPTS=-i run_scenario clones; }
@test "clone parents and children from a snapshot of the whole file system" { SNAPKIND=global run_scenario clones; }
@test "clone parents and children with -i from a snapshot of the whole file system" {
    SNAPKIND=global RESTORE_OPTS=-i run_scenario clones
}
@test "kinds of entries: dangling and re-pointed links, a newline in a name, type swaps" { run_scenario kinds; }
@test "kinds of entries from a snapshot of the whole file system" { SNAPKIND=global run_scenario kinds; }
@test "kinds of entries of an independent fileset" { run_scenario kinds; }
@test "kinds of entries of an independent fileset from a snapshot of the whole file system" {
    SNAPKIND=global run_scenario kinds
}
@test "every scenario at once" { run_scenario moves recreate links data clones kinds; }
@test "every scenario at once in an independent fileset" { run_scenario moves recreate links data clones kinds; }

@test "nothing changed in an independent fileset since the snapshot: phase 1 finds nothing, no restore phase runs" {
    tr ';' '\n' <<< "${STATE[kinds]}" | fx_apply
    fx_snap s1
    restore_run -o s1 -j f1
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q "There's no data changes since the restoring snapshot, skipping restore\." "$T/out"
    grep -q 'inodes have been scanned, 100% of total\.' "$T/out"
    ! grep -q 'phase 2' "$T/out"
    grep -q 'Restore completed successfully\.' "$T/out"
    same_as_snapshot
}

# The fileset shares its inode space with the root fileset, so the number of
# a file deleted from the fileset can come back on an object outside it (the
# run's own workspace among them). The stand-in's alias gives that object the
# number for certain; the fileset's file must still come back.
@test "a deleted file's number used again outside the fileset: the file is re-created" {
    fx_apply <<< "file keep 10 4"
    fx_snap s1
    local n
    n=$(stat -c %i "$F/keep")
    fx_remove keep
    echo other > "$FS/other"
    "$VS" set "$FS/other" "ino=$n" > /dev/null
    restore_run -o s1 -j f1
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    same_as_snapshot
    [ "$(cat "$FS/other")" = other ]
}

@test "a whole file system: files, directories and links of the root fileset as the snapshot" {
    mkdir -p "$FS/top/d"
    echo one > "$FS/top/a"
    echo two > "$FS/top/d/b"
    ln "$FS/top/a" "$FS/top/d/a2"
    "$VS" snap fs1 g1 > /dev/null
    sleep 1
    echo changed >> "$FS/top/a"
    mv "$FS/top/d/b" "$FS/top/b"
    rm "$FS/top/d/a2"
    echo new > "$FS/top/new"
    restore_run -o g1
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Restoring filesystem "fs1" from snapshot "g1"' "$T/out"
    grep -q 'Restore completed successfully\.' "$T/out"
    diff -r --no-dereference "$T/fs1/snapshots/g1/top" "$FS/top"
    diff <(dump "$T/fs1/snapshots/g1/top") <(dump "$FS/top")
}

@test "-x: no extended-attribute phase, attributes left as they were; without it they come back" {
    fx_apply <<< "file a 100 1"
    setfattr -n user.k -v old "$F/a" 2>/dev/null || skip "no user attributes on the test directory"
    fx_snap s1
    setfattr -n user.k -v new "$F/a"
    echo more >> "$F/a"
    restore_run -o s1 -j f1 -x
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    cmp "$T/fs1/snapshots/s1/a" "$F/a"
    [ "$(getfattr --only-values -n user.k "$F/a")" = new ]
    echo again >> "$F/a"
    restore_run -o s1 -j f1
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    [ "$(getfattr --only-values -n user.k "$F/a")" = old ]
    same_as_snapshot
}
