#!/usr/bin/env bats
# ctest-label: rt.shseg
# The daemon segment mapping through the probe, over images written by
# zeltd-standin; the default stand-in directory only inside a private mount
# namespace, so that the machine's own /var/zelt is never touched.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

# The build's window for the segment, as the stand-in names its default (the
# sanitizer builds keep it out of their runtime's ranges).
user_base() { "$ZELT_BIN_DIR/zeltd-standin" --help | sed -n 's/^  user base \(0x[0-9a-f]*\) .*/\1/p'; }

setup() {
    T="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$T"
    BASE="$(user_base)"
}

teardown() { rm -rf "$T"; }

@test "map prints the daemon's identity and the flags follow the segment" {
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --pid 4242 --msgq 7 --incarnation 3 --user-base "$BASE"
    run rtprobe shseg map
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "rc=0 pid=4242 msgq=7 inc=3 base=$BASE" ]
    [ "${lines[1]}" = "ipv6=0" ]
    [ "${lines[2]}" = "TraceFlagsP=segment AssertFlagsP=segment" ]
}

@test "unmap puts the flags back on the private arrays with the segment's values" {
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --ipv6 --trace-level 61=5 --trace-level 3=1 \
        --assert 9=0 --user-base "$BASE"
    run rtprobe shseg map --unmap
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "ipv6=1" ]
    [ "${lines[3]}" = "traces=3:1,61:5 asserts=9:0" ]
    [ "${lines[4]}" = "TraceFlagsP=private AssertFlagsP=private" ]
    [ "${lines[5]}" = "traces=3:1,61:5 asserts=9:0" ]
}

@test "without the image map gives 2 and the flag pointers stay private" {
    run rtprobe shseg map
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "rc=2" ]
    [ "${lines[1]}" = "TraceFlagsP=private AssertFlagsP=private" ]
}

@test "refused images give 2" {
    for fault in --bad-magic --bad-version --bad-self --magic-ones "--count 3072" "--size 4096"; do
        "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --user-base "$BASE" $fault
        run rtprobe shseg map
        [ "${lines[0]}" = "rc=2" ] || { echo "accepted: $fault"; false; }
    done
}

@test "bad usage exits 2" {
    for bad in "" "unmap" "map --keep" "map --unmap extra"; do
        run rtprobe shseg $bad
        [ "$status" -eq 2 ] || { echo "not refused: shseg $bad"; false; }
    done
}

@test "the default stand-in directory, inside a private mount namespace" {
    [ "$(id -u)" -eq 0 ] || skip "needs root for the namespace runner"
    # The runner binds a directory of this test on /var/zelt/standin over a
    # private /var, so that nothing of the machine's own tree is created or
    # changed, and leaves the build tree in place wherever it lies.
    before="$(ls -a /var)"
    mkdir "$T/sd"
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" -- sh -c '
        "$ZELT_BIN_DIR/zeltd-standin" mkseg /var/zelt/standin --pid 17 --user-base "$1" \
            --trace-level 61=3 || exit 98
        "$ZELT_BIN_DIR/rtprobe" shseg map | head -1
        "$ZELT_BIN_DIR/rtprobe" kx tracelevel 61
    ' sh "$BASE"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "rc=0 pid=17 msgq=-1 inc=0 base=$BASE" ]
    [[ "${lines[1]}" =~ ^open=[0-9]+\ rc=0\ level=3\ on=1$ ]]
    [ "$(ls -a /var)" = "$before" ]
}
