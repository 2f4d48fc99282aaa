#!/usr/bin/env bats
# ctest-label: standin
# The cache recovery scan's calls of the stand-in: the snapshot directory of fileset
# snapshots (in-tree path, hidden from the stand-in's own reads and copies), the 32-bit
# snapshot id, and wqattr's operations 88, 43, 90 and 94 with their injected failures.

load standin_common

setup() {
    standin_begin
    mkdir -p "$D/fset1/d1/sub" "$D/fset1/d2" "$T/home/d1/sub" "$T/home/gone"
    echo x > "$D/fset1/d1/f"
    echo x > "$T/home/d1/a"
    echo x > "$T/home/d1/b"
    make_fs1
    tool fileset fs1 fset1 "$D/fset1" --id 7 --independent
    sed -i '/^fs fs1/a snapdir .snapshots' "$VORQ_STANDIN_DIR/vorq.conf"
    tool snap fs1 snap1 --fileset fset1 > /dev/null
    P="$D/fset1/.snapshots/snap1"
}
teardown() { standin_end; }

@test "a fileset snapshot's path ends in the snapshot directory and reaches the copy" {
    run probe handle fset-name fs1 fset1 snap1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field path)" = "$P" ]
    [ "$(echo "$output" | field snapid)" = 1 ]
    run probe handle snapdir fs1 fset1 snap1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field snapdir)" = .snapshots ]
    [ "$(echo "$output" | field snapid)" = 1 ]
    [ "$(stat -L -c %i "$P/d1")" = "$(stat -c %i "$VORQ_STANDIN_DIR/fs1/snapshots/snap1/d1")" ]
    run probe stat "$P/d1/f"
    [ "$status" -eq 0 ]
}

@test "the snapshot directory is hidden from the stand-in's reads and from later copies" {
    run probe readdir fs1 "$(stat -c %i "$D/fset1")"
    [ "$status" -eq 0 ]
    echo "$output" | grep -q '^name=d1 '
    ! echo "$output" | grep -q 'snapshots'
    run probe iscan fs1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep -c .)" -eq "$(find "$D" -path "$D/fset1/.snapshots" -prune -o -print | wc -l)" ]
    tool snap fs1 snap2 --fileset fset1 > /dev/null
    [ ! -e "$VORQ_STANDIN_DIR/fs1/snapshots/snap2/.snapshots" ]
    [ -L "$D/fset1/.snapshots/snap2" ]
}

@test "without snapdir the snapshot directory name is the default and paths stay as they were" {
    sed -i '/^snapdir /d' "$VORQ_STANDIN_DIR/vorq.conf"
    run probe handle snapdir fs1 fset1 snap1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field snapdir)" = .snapshots ]
    run probe handle fset-name fs1 fset1 snap1
    [ "$(echo "$output" | field path)" = "$VORQ_STANDIN_DIR/fs1/snapshots/snap1" ]
}

@test "op 88: a handle for an existing home directory only" {
    run probe wqattr home "$P" "$T/home"
    [ "$status" -eq 0 ]
    echo "$output" | grep -q '^handle=0x'
    run probe wqattr home "$P" "$T/missing"
    [ "$status" -eq 1 ]
    echo "$output" | grep -qx 'errno=2'
}

@test "op 43: a mapped inode lists that home directory, an unmapped one gives ENOENT" {
    d1=$(stat -L -c %i "$P/d1")
    printf '%s d1\n' "$d1" > "$T/map"
    sed -i "/^fs fs1/a homemap fset1 $T/map" "$VORQ_STANDIN_DIR/vorq.conf"
    run probe wqattr open "$P" "$T/home" 7 "$d1"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | sed 's/ ino=.*//' | tr '\n' ' ')" = "name=a name=b name=sub " ]
    run probe wqattr open "$P" "$T/home" 7 "$d1" sub
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    run probe wqattr open "$P" "$T/home" 7 999999999
    [ "$status" -eq 1 ]
    echo "$output" | grep -qx 'errno=2'
}

@test "op 43 without a map entry takes the inode's path in the live fileset" {
    run probe wqattr open "$P" "$T/home" 7 "$(stat -c %i "$D/fset1/d1")"
    [ "$status" -eq 0 ]
    echo "$output" | grep -q '^name=a '
    # d2 exists in the cache but not at home.
    run probe wqattr open "$P" "$T/home" 7 "$(stat -c %i "$D/fset1/d2")"
    [ "$status" -eq 1 ]
    echo "$output" | grep -qx 'errno=2'
}

@test "an injected failure of op 43 happens exactly the configured number of times" {
    echo 'inject wqattr errno=5 op=43 count=3' >> "$VORQ_STANDIN_DIR/vorq.conf"
    echo "log $T/calls.log" >> "$VORQ_STANDIN_DIR/vorq.conf"
    run probe wqattr open "$P" "$T/home" 7 "$(stat -c %i "$D/fset1/d1")" --tries 5
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | tr '\n' ' ')" = "try=1 rc=5 try=2 rc=5 try=3 rc=5 try=4 rc=0 try=5 rc=0 " ]
    [ "$(grep -c 'wqattr' "$T/calls.log")" -eq 6 ]
}

@test "op 94: stale only when injected" {
    run probe wqattr stale "$P" "$T/home" 7
    [ "$output" = "stale=0" ]
    echo 'inject wqattr errno=116 op=94' >> "$VORQ_STANDIN_DIR/vorq.conf"
    run probe wqattr stale "$P" "$T/home" 7
    [ "$(echo "$output" | tr '\n' ' ')" = "stale=1 errno=116 " ]
}

@test "op 90: the home inode at the same path, or the map's rpo line" {
    run probe wqattr rattr "$P" "$T/home" 7 11 3 d1
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field ino)" = "$(stat -c %i "$T/home/d1")" ]
    printf 'rpo 12 d1/sub\n' > "$T/map"
    sed -i "/^fs fs1/a homemap fset1 $T/map" "$VORQ_STANDIN_DIR/vorq.conf"
    run probe wqattr rattr "$P" "$T/home" 7 12 3 whatever
    [ "$(echo "$output" | field ino)" = "$(stat -c %i "$T/home/d1/sub")" ]
    run probe wqattr rattr "$P" "$T/home" 7 13 3 nothere
    [ "$status" -eq 1 ]
    echo "$output" | grep -qx 'errno=2'
}

@test "configuration refusals: a bad snapdir, a bad homemap, op= on a vorq_ call" {
    for line in 'snapdir a/b' 'homemap fset1 relative' 'inject vorq_stat errno=5 op=43'; do
        cp "$VORQ_STANDIN_DIR/vorq.conf" "$T/conf.bak"
        case $line in inject*) echo "$line" >> "$VORQ_STANDIN_DIR/vorq.conf" ;;
        *) sed -i "/^fs fs1/a $line" "$VORQ_STANDIN_DIR/vorq.conf" ;; esac
        run tool check
        [ "$status" -ne 0 ] || { echo "accepted: $line"; false; }
        echo "$output" | grep -q 'snapdir\|homemap\|op' || { echo "$output"; false; }
        cp "$T/conf.bak" "$VORQ_STANDIN_DIR/vorq.conf"
    done
}
