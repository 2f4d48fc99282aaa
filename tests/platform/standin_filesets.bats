#!/usr/bin/env bats
# ctest-label: standin
# Live fileset state of the stand-in through the set-up tool: link, unlink and
# fsetstate, filesets made unlinked, the state file and the refusals.

setup() {
    T="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$T/sd"
    mkdir -p "$T/sd" "$T/mnt/fs1/a/f1" "$T/mnt/fs1/u"
    VS="$ZELT_BIN_DIR/vorq-standin"
    "$VS" create fs1 "$T/mnt/fs1" > /dev/null
    "$VS" fileset fs1 f1 "$T/mnt/fs1/a/f1" --parent 0 --mode chmodOnly
}
teardown() { rm -rf "$T"; }

row() { "$VS" fsetstate fs1 | awk -F'\t' -v f="$1" '$1 == f'; }

@test "a fileset made unlinked lies in the store; link puts it in the name space" {
    touch "$T/mnt/fs1/u/data"
    run "$VS" fileset fs1 u1 "$T/mnt/fs1/u" --unlinked --inode-space 7
    [ "$status" -eq 0 ]
    [ ! -e "$T/mnt/fs1/u" ]
    [ -f "$T/sd/fsetstore/fs1/u1/data" ]
    [[ "$(row u1)" == *$'\tUnlinked\t\t'*$'\t7\t0\tchmodAndSetacl' ]]
    run "$VS" link fs1 u1 "$T/mnt/fs1/a/u1"
    [ "$status" -eq 0 ]
    [ -f "$T/mnt/fs1/a/u1/data" ]
    [[ "$(row u1)" == *$'\tLinked\t'"$T/mnt/fs1/a/u1"$'\t'* ]]
    grep -q '^fs1 u1 state "linked" junction "a/u1" ino ' "$T/sd/filesets.state"
}

@test "unlink, then state changes; inode numbers stay" {
    ino=$(stat -c %i "$T/mnt/fs1/a/f1")
    run "$VS" unlink fs1 f1
    [ "$status" -eq 0 ]
    [ "$(stat -c %i "$T/sd/fsetstore/fs1/f1")" = "$ino" ]
    [[ "$(row f1)" == *$'\tUnlinked\t'* ]]
    run "$VS" fsetstate fs1 f1 created="Mon Jan  1 00:00:00 2024"
    [ "$status" -eq 0 ]
    [[ "$(row f1)" == *$'\tMon Jan  1 00:00:00 2024\t'*$'chmodOnly' ]]
    run "$VS" fsetstate fs1 f1 deleted
    [[ "$(row f1)" == *$'\tDeleted\t'* ]]
}

@test "refusals: wrong states, the root fileset, existing or outside junctions, bad modes" {
    while IFS='|' read -r args why; do
        run $VS $args
        [ "$status" -eq 1 ] || { echo "$args: $status $output"; return 1; }
        [[ "$output" == *"$why"* ]] || { echo "$args: $output"; return 1; }
    done <<CASES
unlink fs1 root|the root fileset cannot be unlinked
link fs1 f1 $T/mnt/fs1/j|is not unlinked
unlink fs1 nosuch|unknown fileset
fsetstate fs1 f1 mode=all|mode must be
fsetstate fs1 f1 colour=red|unknown state
CASES
    "$VS" unlink fs1 f1
    run "$VS" link fs1 f1 "$T/mnt/fs1/a"
    [[ "$output" == *"exists"* ]]
    run "$VS" link fs1 f1 "$T/elsewhere"
    [[ "$output" == *"outside the mount"* ]]
    run "$VS" fileset fs1 f2 "$T/mnt/fs1/a" --mode sometimes
    [ "$status" -eq 1 ]
}

@test "fileset and snapshot names with blanks, quotes, backslashes and shell characters" {
    "$VS" snap fs1 plain > /dev/null
    before=$(cat "$T/sd/vorq.conf")
    i=10
    for name in 'a b$c;d' "it's" 'q"uote' 'back\slash' '#hash' 'x.map' '-j'; do
        i=$((i + 1))
        mkdir -p "$T/mnt/fs1/j$i"
        run "$VS" fileset fs1 "$name" "$T/mnt/fs1/j$i" --id "$i"
        [ "$status" -eq 0 ] || { echo "$name: $output"; false; }
        [ "$(row "$name" | cut -f2,4,5)" = "$i"$'\tLinked\t'"$T/mnt/fs1/j$i" ] || { echo "$name: $(row "$name")"; false; }
        run "$VS" snap fs1 "$name" --fileset "$name"
        [ "$status" -eq 0 ] || { echo "$name: $output"; false; }
        [ -d "$T/sd/fs1/snapshots/$name" ]
        # The live state file carries it as one word as well.
        "$VS" fsetstate fs1 "$name" mode=chmodOnly
        [[ "$(row "$name")" == *$'\tchmodOnly' ]]
        "$VS" unlink fs1 "$name"
        [[ "$(row "$name")" == *$'\tUnlinked\t'* ]]
        "$VS" link fs1 "$name" "$T/mnt/fs1/j$i"
    done
    # 255 bytes name a fileset (a snapshot copy's own file names would be longer).
    long=$(printf 'x%.0s' $(seq 255))
    mkdir -p "$T/mnt/fs1/long"
    "$VS" fileset fs1 "$long" "$T/mnt/fs1/long"
    [[ "$(row "$long")" == *$'\tLinked\t'"$T/mnt/fs1/long"$'\t'* ]]
    run "$VS" check
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    # What was there before stays as it was.
    [ "$(head -n "$(echo "$before" | wc -l)" "$T/sd/vorq.conf")" = "$before" ]
    # Refused, and nothing written: '/', 256 bytes, "." and "..", a newline or a tab.
    before=$(cat "$T/sd/vorq.conf")
    mkdir -p "$T/mnt/fs1/u"
    for name in 'a/b' "$(printf 'x%.0s' $(seq 256))" . .. $'new\nline' $'t\tab'; do
        run "$VS" fileset fs1 "$name" "$T/mnt/fs1/u"
        [ "$status" -eq 1 ] || { echo "fileset $name: $status $output"; false; }
        run "$VS" snap fs1 "$name"
        [ "$status" -eq 1 ] || { echo "snap $name: $status $output"; false; }
    done
    [ "$(cat "$T/sd/vorq.conf")" = "$before" ]
    # A fileset may begin with '.', a snapshot not (the store's temporary copies do).
    mkdir -p "$T/mnt/fs1/dot"
    "$VS" fileset fs1 .dot "$T/mnt/fs1/dot"
    run "$VS" snap fs1 .dot
    [ "$status" -eq 1 ]
}
