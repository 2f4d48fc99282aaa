#!/usr/bin/env bats
# ctest-label: standin
# vorq-standin set clone=: the 16-byte clone attribute and the 8-byte snapshot attribute,
# refusals that write nothing; wqfindinode: the first name of a number below a fileset's
# path or a snapshot's directory.

tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
hexattr() { getfattr --only-values -n "$2" "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n'; }

setup() {
    T="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$T/sd"
    D="$T/fs"
    mkdir -p "$D/a/b c"
    echo x > "$D/a/b c/f 1"
    echo y > "$D/g"
    ln -s g "$D/ln"
    tool create fs1 "$D" >/dev/null
    command -v getfattr >/dev/null || skip "getfattr is not installed"
    setfattr -n user.probe -v 1 "$D/g" 2>/dev/null || skip "no user attributes here"
}
teardown() { rm -rf "$T"; }

@test "set clone= writes the clone attributes" {
    run tool set "$D/g" clone=258,parent,2,snap=7
    [ "$status" -eq 0 ]
    [ "$(hexattr "$D/g" user.vorq.CLONE)" = "000000000000010200000000c0000002" ]
    [ "$(hexattr "$D/g" user.vorq.CLONESNAP)" = "0000000000000007" ]
    run tool set "$D/g" clone=0x10,child,0 pool=system
    [ "$status" -eq 0 ]
    [ "$(hexattr "$D/g" user.vorq.CLONE)" = "00000000000000100000000000000000" ]
    [ -z "$(hexattr "$D/g" user.vorq.CLONESNAP)" ]
}

@test "set clone= refuses bad values and writes nothing" {
    for v in 1,parent 1,sibling,0 1,child,65536 -1,child,0 1,child,0,id=3 1,child,0,snap=x; do
        run tool set "$D/g" "clone=$v"
        [ "$status" -eq 1 ]
        [[ "$output" == *"bad clone value"* ]]
    done
    [ -z "$(hexattr "$D/g" user.vorq.CLONE)" ]
}

@test "wqfindinode prints the first name of a number, nothing when there is none" {
    fi="$ZELT_BIN_DIR/wqfindinode"
    ino=$(stat -c %i "$D/a/b c/f 1")
    run "$fi" -i "$ino" -- "$D"
    [ "$status" -eq 0 ]
    [ "$output" = "$ino 0 0x$(printf %X "$ino") $D/a/b c/f 1" ]
    run "$fi" -i 3 -- "$D"
    [ "$output" = "3 0 0x3 $D" ]
    run "$fi" -i "$(stat -c %i "$D/ln")" -- "$D"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    run "$fi" -i 999999999 -- "$D"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    for args in "-i" "-i x -- $D" "-i 5" "-x 5 -- $D"; do
        run "$fi" $args
        [ "$status" -eq 2 ]
    done
}

@test "wqfindinode in a snapshot's directory gives the original numbers" {
    mkdir -p "$VORQ_STANDIN_DIR/fs1/snapshots"
    run tool snap fs1 s1
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    ino=$(stat -c %i "$D/a/b c/f 1")
    rm "$D/a/b c/f 1"
    run "$ZELT_BIN_DIR/wqfindinode" -i "$ino" -- "$VORQ_STANDIN_DIR/fs1/snapshots/s1"
    [ "$status" -eq 0 ]
    [ "$output" = "$ino 0 0x$(printf %X "$ino") $VORQ_STANDIN_DIR/fs1/snapshots/s1/a/b c/f 1" ]
}
