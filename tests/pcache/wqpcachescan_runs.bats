#!/usr/bin/env bats
# ctest-label: pcache standin
# ctest-cost: 40
# ctest-parts: 3
# Whole runs of wqpcachescan over fixtures in the namespace runner, with the recording
# command in wqpcache's place: the records equal hand-written golden files (tokens for
# the inode numbers, see pcfixture.bash), and the queueing gets the files in order.

load pcfixture

setup() { pcfx_begin; }
teardown() { pcfx_end; }

# The dirty-bit clean-up records follow "dirtyDirs", which is in the order of local inode
# numbers that the fixture does not choose: that block is compared sorted.
# They are the last records of the file.
norm41() {
    grep -v '^41 ' "$1" || true
    grep '^41 ' "$1" | sort || true
}

# Without rename ordering the renames come in the order the lists give them, which
# follows local inode numbers that the fixture does not choose either: with
# UNORDERED=1 the whole file is compared sorted.
normops() {
    if [ "${UNORDERED:-0}" = 1 ]; then sort "$1"; else norm41 "$1"; fi
}

# The run's records against the golden files of the scenario.
check_golden() {
    [ "$(cat "$T/out/rc")" = "${1:-0}" ] || { cat "$T/out/stderr"; false; }
    diff -u <(normops "$T/out/recoveryops.golden") <(normops "$T/rxm/fs1-7/recovery/recoveryops")
    if grep -q '^41 ' "$T/out/recoveryops.golden"; then
        tail -n 1 "$T/rxm/fs1-7/recovery/recoveryops" | grep -q '^41 '
    fi
    if [ -f "$T/out/clones.golden" ]; then
        diff -u "$T/out/clones.golden" "$T/rxm/fs1-7/recovery/locallist.deletedclones"
    else
        [ ! -e "$T/rxm/fs1-7/recovery/locallist.deletedclones" ]
    fi
}

# Argument words of recorded call N of the queueing command.
call_words() { cat "$T/cr/call.$1"; }

@test "a deleted file with two names at home: one removal per name with its home directory" {
    pcfx_run two-names
    check_golden
    [ "$(call_words 1 | tr '\n' ' ')" = "fs1 queue -j fset1 -t recovery -s 5 -i 1 -F $WORK/recovery/recoveryops " ]
    diff "$T/cr/file.1" "$T/rxm/fs1-7/recovery/recoveryops"
    [ ! -e "$T/cr/call.2" ]
    grep -q '\[I\] RXM: Found 2 remove operations\.\.\.$' "$T/out/stderr"
}

@test "a deleted tree a/b/c: directory removals deepest first" {
    pcfx_run tree
    check_golden
}

@test "clone keys 3 and 7: their own file, key 7 first, queued before the operations file" {
    pcfx_run clones
    check_golden
    [ "$(call_words 1 | tail -n 1)" = "$WORK/recovery/locallist.deletedclones" ]
    [ "$(call_words 2 | tail -n 1)" = "$WORK/recovery/recoveryops" ]
}

@test "a failed clone-file queueing leaves the operations file unqueued" {
    echo 4 > "$T/cr/rc.1"
    pcfx_run clones
    [ "$(cat "$T/out/rc")" = 4 ]
    [ ! -e "$T/cr/call.2" ]
    grep -q 'rc 4$' "$T/out/stderr"
}

@test "a file moved between directories under its name: one rename" {
    pcfx_run move
    check_golden
}

@test "renames x to y and y to z: y to z first, both dependent" {
    pcfx_run chain
    check_golden
    grep -q '\[I\] RXM: Found 2 rename operations  \.\.\.$' "$T/out/stderr"
    grep -q '\[I\] RXM: 2 dependent renames\.\.\.$' "$T/out/stderr"
    [ -f "$T/rxm/fs1-7/recovery/renameops" ]
    [ "$(awk '{ print $8 }' "$T/rxm/fs1-7/recovery/renameops" | tr '\n' ' ')" = "1 1 " ]
}

@test "without rename ordering: no work file, renames in the order found" {
    pcfx_run chain-unordered
    UNORDERED=1 check_golden
    [ ! -e "$T/rxm/fs1-7/recovery/renameops" ]
    ! grep -q 'dependent renames' "$T/out/stderr"
}

@test "new files: x with B 1 creates with a data range, with B 2 a link without" {
    pcfx_run newfiles
    check_golden
}

@test "resync 1: no create, clone or data records; the resynchronisation after the queueing" {
    pcfx_run resync1
    check_golden
    grep -q '^call qzrxmctl$' "$T/sd/stub/calls.log"
    [ "$(sed -n '/^call qzrxmctl$/,/^end$/s/^arg //p' "$T/sd/stub/calls.log" | tr '\n' ' ')" = "fs1 resync -j fset1 -S snap1 -I 1 " ]
}

@test "resync 1 with a failing queueing: no resynchronisation" {
    echo 3 > "$T/cr/rc"
    pcfx_run resync1
    [ "$(cat "$T/out/rc")" = 3 ]
    grep -q "\[I\] RXM: /usr/qrv/zelt/bin/wqpcache 'fs1' queue -j 'fset1' -t recovery -s 5 -i 1 -F '$WORK/recovery/recoveryops' rc 3\$" "$T/out/stderr"
    ! grep -q '^call qzrxmctl$' "$T/sd/stub/calls.log" 2>/dev/null
}

@test "a queueing command killed by a signal: the signal number is the exit status" {
    echo KILL > "$T/cr/signal"
    pcfx_run two-names
    [ "$(cat "$T/out/rc")" = 9 ]
    grep -q 'rc 9$' "$T/out/stderr"
}

@test "mode 9: remote inodes found in the recovery-point snapshot; a failed look-up is a local removal" {
    pcfx_run mode9
    check_golden
    sed -n '/^call wqfindinode$/,/^end$/p' "$T/sd/stub/calls.log" | grep -q '^arg /.*/fset1/\.snapshots/rpo1$'
    sed -n '/^call qzrxmcmd$/,/^end$/s/^arg //p' "$T/sd/stub/calls.log" | grep -qx '9\\sfs1\\sfset1'
}

@test "a stale clone file of an earlier run is never queued" {
    printf '8 1 2 old\n' > "$T/rxm/fs1-7/recovery/locallist.deletedclones"
    pcfx_run two-names
    check_golden
    [ ! -e "$T/cr/call.2" ]
}

@test "a home listing failing three times with 5: the readdir line and exit 5, nothing queued" {
    pcfx_run readdir-fails
    [ "$(cat "$T/out/rc")" = 5 ]
    grep -q '\[E\] RXM: readdir failed for dir [0-9]* with err 5, rename and remove opertions might have been missed$' "$T/out/stderr"
    [ ! -e "$T/cr/call.1" ]
}

@test "tracing on or off gives the same files and status" {
    pcfx_run chain
    check_golden
    cp "$T/rxm/fs1-7/recovery/recoveryops" "$T/ops.off"
    rm -rf "$T/cr"/* "$T/rxm/fs1-7/recovery"/* "$T/fs" "$T/sd"/*
    mkdir -p "$T/fs/fset1"
    printf '1\n' > "$T/sd/trace0.mode"
    : > "$T/sd/trace0"
    pcfx_run chain
    check_golden
}

@test "home names with leading blanks, a newline or a backslash: escaped in homelist and the records" {
    pcfx_run odd-names
    check_golden
    grep -q ' a\\nb$' "$T/rxm/fs1-7/recovery/homelist"
    grep -q ' c\\\\d$' "$T/rxm/fs1-7/recovery/homelist"
    grep -q '[0-9]   lead$' "$T/rxm/fs1-7/recovery/homelist"
}

@test "a deleted directory without k is not listed at home; remote inode 0 is only a local removal" {
    pcfx_run unlisted
    check_golden
    [ ! -s "$T/rxm/fs1-7/recovery/homelist" ]
    [ "$(wc -l < "$T/rxm/fs1-7/recovery/locallist.deleted")" -eq 1 ]
    grep -q ' 16384 -1$' "$T/rxm/fs1-7/recovery/locallist.deleted"
}

@test "mode 9, resync 2: the marker first, then declones; clones with their records" {
    pcfx_run clones9
    check_golden
    grep -q '\[I\] RXM: Found 2 clone operations\.\.\.$' "$T/out/stderr"
    grep -q '\[I\] RXM: Found 1 declone operations\.\.\.$' "$T/out/stderr"
}

@test "mode 9, resync 3: the marker right before the dirty-bit clean-up" {
    pcfx_run markers3
    check_golden
}

@test "a cache fileset named with blanks and shell characters: the queueing carries the name as one word" {
    PCFX_FSET='a b$c;d' pcfx_run two-names
    check_golden
    [ "$(call_words 1 | tr '\n' '|')" = "fs1|queue|-j|a b\$c;d|-t|recovery|-s|5|-i|1|-F|$WORK/recovery/recoveryops|" ]
    diff "$T/cr/file.1" "$T/rxm/fs1-7/recovery/recoveryops"
    [ ! -e "$T/cr/call.2" ]
}

@test "a cache fileset named with blanks and shell characters: so does the resynchronisation" {
    # The recorder shows a blank as \s.
    PCFX_FSET='a b$c;d' pcfx_run resync1
    check_golden
    [ "$(sed -n '/^call qzrxmctl$/,/^end$/s/^arg //p' "$T/sd/stub/calls.log" | tr '\n' '|')" = "fs1|resync|-j|a\\sb\$c;d|-S|snap1|-I|1|" ]
}

@test "links planted at the work files' names: never followed, each list written anew" {
    # Every name the scan writes in its work directory, a link to a file elsewhere.
    local names="recoveryops homelist renameops locallist.deleted locallist.deletedclones
        locallist.deleted.join locallist.deleted.cleanup locallist.dir"
    for scen in clones chain; do
        pcfx_end
        pcfx_begin
        mkdir -p "$T/victims"
        for n in $names; do
            echo "not the scan's $n" > "$T/victims/$n"
            ln -s "$T/victims/$n" "$T/rxm/fs1-7/recovery/$n"
        done
        pcfx_run "$scen"
        check_golden
        for n in $names; do
            [ "$(cat "$T/victims/$n")" = "not the scan's $n" ] || { echo "$scen: $n written through"; false; }
            [ ! -L "$T/rxm/fs1-7/recovery/$n" ] || [ "$n" = renameops ] || { echo "$scen: $n"; false; }
        done
    done
}
