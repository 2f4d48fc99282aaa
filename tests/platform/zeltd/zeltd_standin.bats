#!/usr/bin/env bats
# ctest-label: rt.shseg
# zeltd-standin mkseg: the image layout at its fixed offsets, the window file,
# the test faults, and the refusal of bad arguments and unwritable places.

tool() { "$ZELT_BIN_DIR/zeltd-standin" "$@"; }

setup() { T="$(mktemp -d)"; }
teardown() { rm -rf "$T"; }

# Little-endian unsigned value of WIDTH bytes at OFFSET of the image.
field() { od -An -t "u$2" -j "$(( $1 ))" -N "$2" "$T/ss0" | tr -d ' '; }

@test "default image: layout, sizes and window" {
    # The window is the build's: 0x18000000000, elsewhere in the sanitizer
    # builds, whose runtime keeps that range.
    base=$(tool --help | sed -n 's/^  user base \(0x[0-9a-f]*\) .*/\1/p')
    if ! grep -qE '__(asan|tsan)_init' "$ZELT_BIN_DIR/zeltd-standin"; then [ "$base" = 0x18000000000 ]; fi
    run tool mkseg "$T"
    [ "$status" -eq 0 ]
    [ "$(stat -c %s "$T/ss0")" -eq 524288 ]
    [ "$(field 0 4)" -eq $(( 0x62F30B4C )) ]
    [ "$(field 4 4)" -eq 8 ]
    [ "$(field 8 8)" -eq $(( base )) ]
    [ "$(field 16 8)" = "18446612132314218496" ]   # 0xFFFF880000000000
    [ "$(field 24 4)" -eq 512 ]
    [ "$(field 0x20950 4)" -eq 0 ]
    [ "$(field 0x20954 8)" -eq 0 ]
    [ "$(field 0x209CC 4)" -eq 4294967295 ]   # pid -1: no daemon
    [ "$(field 0x209D8 4)" -eq 4294967295 ]   # no message queue
    [ "$(field 0x282F0 8)" -eq 0 ]
    [ "$(field 0x402F0 4)" -eq 0 ]
    [ "$(field 0x40370 4)" -eq 0 ]
    [ "$(field 0x40520 8)" -eq $(( 0x0101010101010101 )) ]
    [ "$(field 0x40558 8)" -eq $(( 0x0101010101010101 )) ]
    [ "$(cat "$T/ss0.window")" = "$(printf 'userMin %#x\nuserMax %#x' "$base" $(( base + 0x4000000000 - 1 )))" ]
}

@test "options fill their fields" {
    run tool mkseg "$T" --pid 4242 --msgq 7 --incarnation 3 --ipv6 --trace-level 61=5 \
        --trace-level 0=2 --assert 63=0 --user-base 0x500000000000 --size 1048576
    [ "$status" -eq 0 ]
    [ "$(stat -c %s "$T/ss0")" -eq 1048576 ]
    [ "$(field 8 8)" -eq $(( 0x500000000000 )) ]
    [ "$(field 24 4)" -eq 1024 ]
    [ "$(field 0x20950 4)" -eq 3 ]
    [ "$(field 0x20954 1)" -eq 2 ]
    [ "$(field $(( 0x20954 + 61 )) 1)" -eq 5 ]
    [ "$(field 0x209CC 4)" -eq 4242 ]
    [ "$(field 0x209D8 4)" -eq 7 ]
    [ "$(field 0x40370 4)" -eq 1 ]
    [ "$(field $(( 0x40520 + 63 )) 1)" -eq 0 ]
    [ "$(field $(( 0x40520 + 62 )) 1)" -eq 1 ]
    grep -qx 'userMin 0x500000000000' "$T/ss0.window"
    grep -qx 'userMax 0x503fffffffff' "$T/ss0.window"
}

@test "test faults bend single fields" {
    tool mkseg "$T" --magic-ones;  [ "$(field 0 4)" -eq 4294967295 ]
    tool mkseg "$T" --bad-magic;   [ "$(field 0 4)" -ne $(( 0x62F30B4C )) ]
    tool mkseg "$T" --bad-version; [ "$(field 4 4)" -ne 8 ]; [ "$(field 0 4)" -eq $(( 0x62F30B4C )) ]
    tool mkseg "$T" --bad-self;    [ "$(field 8 8)" -ne $(( $(sed -n 's/^userMin //p' "$T/ss0.window") )) ]
    tool mkseg "$T" --count 3072;  [ "$(field 0x402F0 4)" -eq 3072 ]
    tool mkseg "$T" --count -1;    [ "$(field 0x402F0 4)" -eq 4294967295 ]
    # A short image keeps the header and leaves out what does not fit.
    tool mkseg "$T" --size 4096
    [ "$(stat -c %s "$T/ss0")" -eq 4096 ]
    [ "$(field 24 4)" -eq 4 ]
}

@test "bad arguments print the usage and exit 2" {
    for bad in "" "nosuch" "mkseg" "mkseg --pid 1" "mkseg $T --pid" "mkseg $T --pid x" \
               "mkseg $T --pid 99999999999" "mkseg $T --trace-level 72=1" \
               "mkseg $T --trace-level 61" "mkseg $T --trace-level 61=256" \
               "mkseg $T --assert 64=1" "mkseg $T --size 1000" "mkseg $T --size 512" \
               "mkseg $T --user-base 0x18000000001" "mkseg $T --user-base 0" \
               "mkseg $T --user-base 0x7fff00000000" "mkseg $T --count x" "mkseg $T --bogus"; do
        run tool $bad
        [ "$status" -eq 2 ] || { echo "not refused: $bad"; false; }
        [[ "$output" == *"usage: zeltd-standin mkseg DIR"* ]]
    done
    [ ! -e "$T/ss0" ]
}

@test "an unwritable place gives a message and a non-zero exit" {
    touch "$T/file"
    run tool mkseg "$T/file"
    [ "$status" -ne 0 ]
    [ "$status" -ne 2 ]
    [[ "$output" == *"cannot write $T/file/ss0"* ]]
    run tool mkseg "$T/missing/dir"
    [ "$status" -ne 0 ]
    [[ "$output" == *"No such file or directory"* ]]
}
