#!/usr/bin/env bats
# ctest-label: restore standin slow
# ctest-cost: 140
# ctest-parts: 6
# End-to-end restores that keep inode identity (-i), of special files and of
# clone trees, with the real policy engine (single node), the daemon stand-in
# and the product clients. Each run restores the fileset changed after its
# snapshot and compares it with the snapshot's copy: diff -r, treedump, and
# treedump --standin (creation times, flags, clone attributes; change times
# aside, a move sets them), run twice. With -i the stand-in's view must also
# give every object its snapshot number and generation. Without -i numbers
# are new, so clone attributes, which name the parent by number, are compared
# by structure: the parent's path (or none), the kind and the depth.
# The scenarios are those of restore_e2e.bats' table (read from it), plus
# devices and clone trees of this file.

load scenario_fixture

setup() {
    fx_setup_bound
    mkdir -p "$T/bin"
    cp -pR "$ZELT_BUILD_DIR/zeltbin/." "$T/bin"
    rm -f "$T/bin/wqapolicy"
    # The engine does not start helper nodes yet: the restore's -N is dropped.
    # With numbers in $T/intrude, each engine run first gives every one of
    # them that no object of the file system carries to a new file in the
    # workspace (-g), as the file system may hand a free number to any file
    # made while the restore runs.
    cat > "$T/bin/wqapolicy" <<W
#!/bin/bash
args=()
ws=
while [ \$# -gt 0 ]; do
    case \$1 in
    -N) shift 2 ;;
    -g) ws=\$2; args+=("\$1" "\$2"); shift 2 ;;
    *) args+=("\$1"); shift ;;
    esac
done
if [ -s "$T/intrude" ] && [ -n "\$ws" ]; then
    taken=\$("$ZELT_BIN_DIR/treedump" "$FS" --standin | grep -oE ' ino=[0-9]+')
    while read -r n; do
        grep -qx " ino=\$n" <<< "\$taken" && continue
        : > "\$ws/intruder.\$n" && "$VS" set "\$ws/intruder.\$n" "ino=\$n" > /dev/null &&
            echo "\$n" >> "$T/intruded"
    done < "$T/intrude"
fi
exec "$ZELT_BIN_DIR/wqapolicy" "\${args[@]}"
W
    chmod 755 "$T/bin/wqapolicy"
}
teardown() { cmd_teardown; }

restore_run() {
    [ -n "$DAEMON" ] || start_daemon
    status=0
    (cd / && "$NS" --standin "$T" --bind "$T/bin:/usr/qrv/zelt/bin" --bind "$T/tmp:/tmp" --bind "$T/ras:/var/adm/ras" -- \
        env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/wqrestorefileset" fs1 "$@") > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

# The scenario table of restore_e2e.bats: STATE and CHANGES lines of the
# fixture, ';' between lines.
declare -gA STATE CHANGES
eval "$(grep -E '^(STATE|CHANGES)\[[a-z0-9]+\]=' "$BATS_TEST_DIRNAME/restore_e2e.bats")"
# Clone trees as the file system makes them: a clone parent without a parent
# of its own names all ones, and a parent that is itself a clone names its
# parent; cc2 is a clone of the clone parent cc at depth 2.
STATE[clones]="file cp 8192 7;cloneparent cp;file cc 8192 7;clone cc cp parent 1;file cc2 8192 7;clone cc2 cc child 2;file cq 8192 7;clone cq cp child 1"
CHANGES[clones]="rm cc2;rm cc;rm cp;rm cq"
# Devices removed and replaced by other numbers.
STATE[devices]="chr c1 3 5;blk b1 8 17;chr c2 4 6;dir devdir;blk devdir/b2 7 1"
CHANGES[devices]="rm c1;rm b1;rm c2;chr c2 4 9;rm devdir/b2"

# keep_apply: fixture lines with three more kinds, the rest as fx_apply has them:
#   chr PATH MAJOR MINOR    blk PATH MAJOR MINOR    cloneparent PATH
keep_apply() {
    local op a b c d
    while read -r op a b c d; do
        case $op in
        chr) mknod "$F/$a" c "$b" "$c" ;;
        blk) mknod "$F/$a" b "$b" "$c" ;;
        cloneparent) "$VS" set "$F/$a" "clone=18446744073709551615,parent,0" ;;
        *) printf '%s %s %s %s %s\n' "$op" "$a" "$b" "$c" "$d" | fx_apply ;;
        esac
    done
}

# The stand-in's dump of a tree without the root's own line and without
# change times; with MODE plain also without numbers, and clone attribute
# values (in the attribute list and the stand-in's view alike) written as
# parent path, kind and depth, the parent found by its number in the same
# tree.
view() {
    "$ZELT_BIN_DIR/treedump" "$1" --standin | grep -v '^\. ' | awk -v mode="$2" '
        { line[NR] = $0; for (i = 2; i <= NF; i++) if ($i ~ /^ino=/) at[sprintf("%016x", substr($i, 5) + 0)] = $1 }
        function structure(h,    p) {
            p = substr(h, 1, 16)
            p = p == "ffffffffffffffff" ? "none" : (p in at ? at[p] : "unknown")
            return "P=" p ",k=" substr(h, 25, 2) ",d=" substr(h, 29, 4)
        }
        function rewrite(s,    out, h, hex, i) {
            out = ""
            hex = ""
            for (i = 0; i < 32; i++) hex = hex "[0-9a-f]"
            while (match(s, hex)) {
                h = substr(s, RSTART, 32)
                out = out substr(s, 1, RSTART - 1) structure(h)
                s = substr(s, RSTART + 32)
            }
            return out s
        }
        END {
            for (n = 1; n <= NR; n++) {
                split(line[n], f, " ")
                out = f[1]
                for (i = 2; i in f; i++) {
                    if (f[i] ~ /^ctime=/) continue
                    if (mode == "plain") {
                        if (f[i] ~ /^ino=/) continue
                        if (f[i] ~ /^(xattrs|clone)=/) f[i] = rewrite(f[i])
                    }
                    out = out " " f[i]
                }
                print out
            }
        }'
}

# Number and generation of every path below a tree, as the stand-in gives them.
ids() {
    (cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | while IFS= read -r p; do
        printf '%s %s\n' "$p" "$("$VS" show "$1/$p" | grep -oE '^ino=[0-9]+ gen=[0-9]+')"
    done)
}

# same_as_snapshot MODE: keep (with -i) or plain.
same_as_snapshot() {
    local s="$T/fs1/snapshots/s1"
    # diff names every pair of special files; treedump compares their numbers.
    diff -r --no-dereference "$s" "$F" > "$T/diff" || true
    grep -vE '^File .* is a (character special file|block special file|fifo) while file .* is a \1$' "$T/diff" \
        > "$T/diff.rest" || true
    [ ! -s "$T/diff.rest" ] || { head -c 2000 "$T/diff.rest"; return 1; }
    diff <(view "$s" "$1") <(view "$F" "$1") || return 1
    [ "$1" != keep ] || diff <(ids "$s") <(ids "$F")
}

# restore_twice MODE OPTION...: two restores, each compared with the snapshot.
restore_twice() {
    local mode=$1 round
    shift
    for round in 1 2; do
        restore_run -o s1 -j f1 "$@"
        [ "$status" -eq 0 ] || {
            echo "round $round"
            cat "$T/out" "$T/err"
            grep -rh -A3 'Failed to perform' "$T/ras" "$T/tmp" "$FS" 2>/dev/null | head -n 20
            false
        }
        grep -q 'Restore completed successfully\.' "$T/out"
        [ -z "$(ls -d "$FS"/.RestoreTemp* 2>/dev/null)" ]
        same_as_snapshot "$mode" || { echo "round $round differs"; false; }
    done
}

# Keeping numbers: an object whose number another object took since the
# snapshot ("gen" lines) is deleted by the restore and made again phases
# later, and a snapshot object deleted since the snapshot is made again under
# a number free from the start. With -i the scenarios run without their "gen"
# lines; tests of their own hold them, and a file system that hands a free
# number to a file made while the restore runs (the $T/intrude numbers).

# run_scenario MODE NAME...: the named scenarios together, restored twice
# (MODE keep: with -i, without "gen" changes unless WITH_GEN is set).
run_scenario() {
    local mode=$1 n
    shift
    for n in "$@"; do tr ';' '\n' <<< "${STATE[$n]}" | keep_apply; done
    fx_snap s1
    for n in "$@"; do
        tr ';' '\n' <<< "${CHANGES[$n]}" | { if [ "$mode" = keep ] && [ -z "${WITH_GEN-}" ]; then grep -v '^gen '; else cat; fi; } |
            keep_apply
    done
    if [ "$mode" = keep ]; then restore_twice keep -i; else restore_twice plain; fi
}

@test "-i: moves of files and directories keep their numbers" { run_scenario keep moves; }
@test "-i: deleted, re-used and new names, symbolic links get their snapshot numbers" { run_scenario keep recreate; }
@test "-i: hard links made, removed and moved" { run_scenario keep links; }
@test "-i: data: sparse files, truncation, growth" { run_scenario keep data; }
@test "-i: an object whose number was re-used since the snapshot gets it back" {
    WITH_GEN=1 run_scenario keep recreate
}
@test "-i: numbers to make objects under are never handed to files made while the restore runs" {
    # keep2's number is taken by another object after the snapshot; gone and
    # gonedir/f are deleted, their numbers free (the fixture keeps the removed
    # objects alive outside the mount, so only the intruding files take them).
    keep_apply <<'T'
file keep2 10 4
file gone 100 12
dir gonedir
file gonedir/f 10 13
file stays 10 5
T
    fx_snap s1
    for p in keep2 gone gonedir/f; do stat -c %i "$F/$p"; done > "$T/intrude"
    # Before the restore knows its numbers (at the flush of the file system)
    # the workspace's own objects take the two free ones: a file and a
    # directory. They give them up again before the restore phases. (The
    # second round finds no number free.)
    local gone dirnum
    gone=$(stat -c %i "$F/gone")
    dirnum=$(stat -c %i "$F/gonedir/f")
    rm -f "$T/bin/wqfsctl"
    cat > "$T/bin/wqfsctl" <<W
#!/bin/bash
free() { ! "$ZELT_BIN_DIR/treedump" "$FS" --standin | grep -qE " ino=\$1( |\\\$)"; }
for ws in "$FS"/.RestoreTemp*; do
    [ -d "\$ws" ] || continue
    if free $gone && : > "\$ws/early.$gone" && "$VS" set "\$ws/early.$gone" ino=$gone > /dev/null; then
        echo "$gone" >> "$T/intruded.early"
    fi
    if free $dirnum && mkdir "\$ws/earlydir.$dirnum" && : > "\$ws/earlydir.$dirnum/inside" &&
        "$VS" set "\$ws/earlydir.$dirnum" ino=$dirnum > /dev/null; then
        echo "$dirnum" >> "$T/intruded.early"
    fi
done
exec "$ZELT_BUILD_DIR/zeltbin/wqfsctl" "\$@"
W
    chmod 755 "$T/bin/wqfsctl"
    keep_apply <<'T'
gen keep2 777
rm gone
rm gonedir/f
rmdir gonedir
T
    restore_twice keep -i
    # The intruding files were made where the numbers were free: none was.
    [ ! -e "$T/intruded" ] || { echo "numbers handed out: $(tr '\n' ' ' < "$T/intruded")"; false; }
    [ "$(sort -n "$T/intruded.early" | uniq -c | awk '{print $1}' | tr '\n' ' ')" = "1 1 " ] ||
        { echo "early: $(tr '\n' ' ' < "$T/intruded.early")"; false; }
}
@test "-i: every scenario at once" { run_scenario keep moves recreate links data devices clones; }
@test "-i: character and block devices come back with their device numbers" { run_scenario keep devices; }
@test "devices come back with their device numbers" { run_scenario plain devices; }
@test "-i: clone parents and children come back with their numbers and clone attributes" { run_scenario keep clones; }
@test "clone parents and children come back with the snapshot's clone structure" { run_scenario plain clones; }

@test "the comparison's clone structure tells a wrong parent from the right one" {
    keep_apply <<'T'
file p1 10 1
cloneparent p1
file p2 10 1
cloneparent p2
file c 10 1
clone c p1 child 1
T
    right=$(view "$F" plain | grep '^c ')
    [[ "$right" == *"user.vorq.CLONE=0xP=p1,k=00,d=0001"* ]] || { echo "$right"; false; }
    [[ "$right" == *"clone=P=p1,k=00,d=0001 "* ]] || { echo "$right"; false; }
    [[ "$(view "$F" plain | grep '^p1 ')" == *"clone=P=none,k=80,d=0000 "* ]]
    "$VS" set "$F/c" "clone=$(stat -c %i "$F/p2"),child,1"
    [ "$(view "$F" plain | grep '^c ')" != "$right" ]
}
