#!/usr/bin/env bats
# ctest-label: rt.kx
# The kernel-module calls through the probe, against the ss0 stand-in in a
# temporary stand-in directory.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

setup() {
    T="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$T"
}

teardown() { rm -rf "$T"; }

@test "ftruncate without the kept device opens it for the call and splits the length" {
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T"
    run rtprobe kx ftruncate 3 4294967301
    [ "$status" -eq 0 ]
    [ "$output" = "rc=-1 errno=38" ]
    grep -q '^133 words=3,1,5,0,0,0,0$' "$T/ss0.requests.log"
}

@test "ftruncate without the device file fails with ENOSYS and logs nothing" {
    run rtprobe kx ftruncate 3 4294967301
    [ "$status" -eq 0 ]
    [ "$output" = "rc=-1 errno=38" ]
    [ ! -e "$T/ss0.requests.log" ]
}

@test "tracelevel reads the image's level after the device opened" {
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --trace-level 61=6
    run rtprobe kx tracelevel 61
    [ "$status" -eq 0 ]
    [[ "$output" =~ ^open=[0-9]+\ rc=0\ level=6\ on=1$ ]]
}

@test "tracelevel without the device returns 0 and leaves the level untouched" {
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --trace-level 61=6
    run rtprobe kx tracelevel 61 --no-open
    [ "$output" = "open=-1 rc=0 level=-1 on=-1" ]
    rm "$T/ss0"
    run rtprobe kx tracelevel 61
    [ "$output" = "open=-1 rc=0 level=-1 on=-1" ]
}

@test "the kept device is close-on-exec; maxspin answers by device state" {
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T"
    run rtprobe kx open
    [[ "$output" =~ ^fd=[0-9]+\ cloexec=1$ ]]
    run rtprobe kx maxspin
    [ "$output" = "open=-1 rc=0" ]
    run rtprobe kx maxspin --open
    [[ "$output" =~ ^open=[0-9]+\ rc=-1$ ]]
    rm "$T/ss0"
    run rtprobe kx open
    [ "$output" = "fd=-1 errno=2" ]
}

@test "call by name packs sub-code and arguments; bad usage exits 2" {
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T"
    run rtprobe kx call kxLWEQueue 5 -1
    [ "$output" = "rc=-1 errno=38" ]
    [ "$(tail -1 "$T/ss0.requests.log")" = "168 words=8,5,18446744073709551615,0,0,0,0" ]
    run rtprobe kx call kxRegisterZELTDaemon 77
    [ "$(tail -1 "$T/ss0.requests.log")" = "1 value=77" ]
    for bad in "call" "call kxNoSuchCall" "call kxNoOpOne 1 2" "call kxNoOpOne x" \
               "ftruncate 3" "ftruncate x 5" "tracelevel" "tracelevel x" "open extra" "nosuch"; do
        run rtprobe kx $bad
        [ "$status" -eq 2 ] || { echo "not refused: kx $bad"; false; }
    done
}
