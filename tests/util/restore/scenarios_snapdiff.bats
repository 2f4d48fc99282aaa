#!/usr/bin/env bats
# ctest-label: restore standin
# The snapshot-difference report of a comparison between two snapshots
# (restoreprobe compare -n S2 -F FILE, as the run writes it) over the
# scenario tree and over clone scenarios: the replay oracle applied to a
# copy of the older snapshot gives the newer one (diff -r and treedump,
# times aside), with and without -e; the step order of a moved file, a new
# file and a moved directory with new directories inside; data lines of new
# clone parents; a comparison without changes leaves the header alone.

load scenario_fixture

setup() { fx_setup; }
teardown() { cmd_teardown; }

# fx_report OUT [ARG...]: the report of s1 against $NEW (s2 when unset, the
# active fileset when empty) into OUT.
fx_report() {
    local out=$1
    shift
    rm -f "$out"
    fx_compare -o s1 -j f1 -n "${NEW-s2}" -m 4 -F "$out" "$@"
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; return 1; }
    grep -qx 'snapdiff=0' "$T/out" && grep -qx 'finish=0' "$T/out"
}

# The report's operation lines without the fileset's path.
ops() { grep -v '^#' "$1" | sed "s|$F||g"; }

# replay REPORT [-e]: the oracle over a copy of s1; the result must equal
# the newer tree ($NEW as in fx_report).
replay() {
    local report=$1 enc=${2-}
    local s1="$T/fs1/snapshots/s1" s2="$T/fs1/snapshots/${NEW-s2}" out="$T/replayed$enc"
    [ -n "${NEW-s2}" ] || s2=$F
    rm -rf "$out"
    "$ZELT_BIN_DIR/snapdiff-replay" $enc --root "$F" "$report" "$s1" "$s2" "$out"
    diff -r --no-dereference "$s2" "$out"
    # The stand-in keeps clone attributes as user.vorq.* attributes of the
    # copies; the replay makes plain copies.
    local strip='s/ mtime=[0-9.]*//; s/user\.vorq\.CLONE[A-Z]*=0x[0-9a-f]*,//g; s/xattrs= /xattrs=- /'
    diff <("$ZELT_BIN_DIR/treedump" "$s2" | sed "$strip") <("$ZELT_BIN_DIR/treedump" "$out" | sed "$strip")
}

# The line number of the first operation line matching a pattern.
at() { ops "$1" | grep -n -e "$2" | head -1 | cut -d: -f1; }

@test "the scenario tree: the replayed report gives the newer snapshot, with and without -e" {
    scenario_state
    fx_apply <<'T'
dir d1
file d1/f 10 22
T
    fx_snap s1
    scenario_changes
    # Besides: new directories in a moved one, a colon in a name, a new file
    # with two names, a directory moved into a new one.
    fx_apply <<'T'
dir sub2/new1
dir sub2/new1/new2
file sub2/new1/new2/f 3000 19
file odd:name.x 10 20
file twice 10 21
hlink twice nd/twice2
dir nn
mv d1 nn/d1
T
    fx_snap s2
    fx_report "$T/plain"
    replay "$T/plain"
    fx_report "$T/enc" -e
    replay "$T/enc" -e
    # -e encodes the colon and the dot; without it the name stands as it is.
    ops "$T/plain" | grep -q ':/odd:name\.x:'
    ops "$T/enc" | grep -q '%3Aname%2Ex'
    ! ops "$T/enc" | grep -q 'odd:name'
    # The count line: complete, every operation line counted, result 0.
    n=$(grep -vc '^#' "$T/plain")
    [ "$(sed -n 2p "$T/plain")" = "$(printf '#OPCOUNT 00000001 %020d 00000000' "$n")" ]

    r="$T/plain"
    # The new file's second name is linked from the name it was made under.
    ops "$r" | grep -Eq '^[01]:LINK:/(twice:/nd/twice2|nd/twice2:/twice)$'
    c=$(at "$r" ':CREATE:[0-9:]*/\(twice\|nd/twice2\):')
    l=$(at "$r" ':LINK:')
    [ -n "$c" ] && [ "$c" -lt "$l" ]
    # A moved file: aside in the first pass, back after the directories.
    aside=$(at "$r" ':MOVE:[0-9:]*/mv/a:/\.XYZNQX_[0-9]*_a$')
    back=$(at "$r" ':MOVE:[0-9:]*/\.XYZNQX_[0-9]*_a:/mv/b$')
    dirs=$(at "$r" ':MKDIR:')
    [ -n "$aside" ] && [ -n "$back" ] && [ "$aside" -lt "$dirs" ] && [ "$dirs" -lt "$back" ]
    # A new file: CREATE, then its data, then its attributes.
    c=$(at "$r" ':CREATE:[0-9:]*/nd/x:')
    w=$(at "$r" ':WRITE:[0-9]*:/nd/x:0:10:0:0$')
    m=$(at "$r" ':METACH:[0-9]*:/nd/x:')
    [ -n "$c" ] && [ "$c" -lt "$w" ] && [ "$w" -lt "$m" ]
    # The moved directory goes to its new place before the directories in it
    # are made, shallowest first.
    mvd=$(at "$r" ':MOVE:[0-9:]*/\.XYZNQX_[0-9]*_sub:/sub2$')
    n1=$(at "$r" ':MKDIR:[0-9:]*/sub2/new1:')
    n2=$(at "$r" ':MKDIR:[0-9:]*/sub2/new1/new2:')
    [ -n "$mvd" ] && [ "$mvd" -lt "$n1" ] && [ "$n1" -lt "$n2" ]
    # A new directory's parent is the fileset root (inode 3, generation 1) or
    # the parent's own number and generation in the newer tree.
    ops "$r" | grep -q "^[01]:MKDIR:3:1:[0-9]*:[0-9]*:/nd:"
    ops "$r" | grep -q "^[01]:MKDIR:$(stat -c %i "$F/sub2/new1"):[0-9]*:$(stat -c %i "$F/sub2/new1/new2"):[0-9]*:/sub2/new1/new2:"
}

@test "the group numbers flip between the steps and with every change of depth" {
    scenario_state
    fx_snap s1
    scenario_changes
    fx_apply <<'T'
dir sub2/new1
dir sub2/new1/new2
T
    fx_snap s2
    fx_report "$T/r"
    # Runs of equal groups, each with the kinds of its lines (lines of equal
    # depth have no order among themselves): removals, the clone removal,
    # files aside, directories deepest first, kept moves and creations
    # shallowest first with one change per depth, files back, new files,
    # links, data and attributes.
    ops "$T/r" | awk -F: '{ if (NR == 1 || $1 != g) { r++; g = $1 } print r, $1, $2 }' | sort -u -k1,1n -k3,3 |
        awk '$1 != r { if (line != "") print line; r = $1; line = $2 " " $3; next } { line = line " " $3 }
             END { print line }' > "$T/runs"
    cat > "$T/want" <<'W'
0 DELFILE
1 DELFILE
0 MOVE
1 DELDIR MOVE
0 MKDIR MOVE
1 MKDIR
0 MKDIR
1 MOVE
0 CREATE SYMLINK TRUNC
1 LINK
0 WRITE
1 METACH
W
    diff "$T/want" "$T/runs"
}

@test "new clone parents and children: their lines, data over the whole size with 0x8, and the replay" {
    fx_apply <<'T'
file p1 8192 1
sparse p2 4096 65536 2
sparse p3 4096 65536 3
T
    fx_snap s1
    fx_apply <<'T'
clone p1 p1 parent 0
clone p2 p2 parent 0
clone p3 p3 parent 0
file k1 8192 1
clone k1 p1 child 1
T
    "$VS" set "$F/p2" xflags=8
    fx_snap s2
    fx_report "$T/r"
    ops "$T/r" > "$T/ops"
    # p2 (0x8): one data line from 0 to its size; p3: its data and its hole.
    grep -qx '[01]:WRITE:[0-9]*:/p2:0:69632:0:0' "$T/ops"
    [ "$(grep -c ':WRITE:[0-9]*:/p2:' "$T/ops")" -eq 1 ]
    grep -qx '[01]:WRITE:[0-9]*:/p3:0:4096:0:0' "$T/ops"
    grep -qx '[01]:WRITE:[0-9]*:/p3:4096:65536:1:0' "$T/ops"
    # Each parent: CREATE, TRUNC, data, METACH, CLONE:0, each kind in the
    # other group than the one before.
    # (the old, plain file goes first with the removals).
    awk -F: '/\/p3(:|$)/ && $2 != "WRITE" && $2 != "DELFILE" || /:WRITE:[0-9]*:\/p3:0:/ { print $1, $2 }' \
        "$T/ops" > "$T/p3"
    g=$(head -1 "$T/p3" | cut -d' ' -f1); o=$((1 - g))
    diff <(printf '%s\n' "$g CREATE" "$o TRUNC" "$g WRITE" "$o METACH" "$g CLONE") "$T/p3"
    # The new clone of p1.
    grep -qx '[01]:CLONE:1:/p1:/k1' "$T/ops"
    replay "$T/r"
}

@test "against the active fileset: the header names no newer snapshot and the replay gives the fileset" {
    scenario_state
    fx_snap s1
    scenario_changes
    NEW=
    fx_report "$T/r"
    [ "$(sed -n 3p "$T/r")" = "#SNAPDIFF s1 " ]
    ops "$T/r" | grep -q ':CREATE:[0-9:]*/nd/x:'
    replay "$T/r"
}

@test "a comparison without changes writes the header alone" {
    fx_apply <<< "file a 10 1"
    fx_snap s1
    fx_snap s2
    fx_report "$T/r"
    [ "$(grep -vc '^#' "$T/r")" -eq 0 ]
    [ "$(wc -l < "$T/r")" -eq 19 ]
    [ "$(sed -n 2p "$T/r")" = "#OPCOUNT 00000001 00000000000000000000 00000000" ]
    [ "$(sed -n 3p "$T/r")" = "#SNAPDIFF s1 s2" ]
}

@test "a deleted file's number used again outside the fileset: the report removes the file" {
    fx_apply <<'T'
file keep 10 4
file stay 10 5
T
    fx_snap s1
    local n
    n=$(stat -c %i "$F/keep")
    fx_remove keep
    echo other > "$FS/other"
    "$VS" set "$FS/other" "ino=$n" > /dev/null
    NEW="" fx_report "$T/r"
    ops "$T/r" | grep -q ":/keep$" || { ops "$T/r"; false; }
    NEW="" replay "$T/r"
}
