#!/usr/bin/env bats
# ctest-label: rt.trace
# Trace records through the probe, as an administrator would see them in the
# stand-in's trace0.log; the device controls; ktrace; main's trace set-up
# (as the super-user only), also with the default stand-in directory inside
# a private mount namespace so that the machine's /var/zelt is never touched.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

setup() {
    D="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$D"
    : > "$D/trace0"
}
teardown() { rm -rf "$D"; }

need_root() { [ "$(id -u)" -eq 0 ] || skip "needs the super-user"; }

size_of() { stat -c %s "$1"; }

write_three() {
    rtprobe trace dtrace 2 812648618 1 2 >/dev/null
    rtprobe trace xtrace 700 'five!' >/dev/null
    rtprobe trace strace 701 2 1 1 abc 2 >/dev/null
}

@test "mode 4: each hook appends one record and trace-dump decodes them" {
    echo 4 > "$D/trace0.mode"
    run rtprobe trace dtrace 2 812648618 1 2
    [ "$status" -eq 0 ] && [ "$output" = "rc=0" ]
    [ "$(size_of "$D/trace0.log")" -eq 40 ]
    rtprobe trace xtrace 700 'five!'
    [ "$(size_of "$D/trace0.log")" -eq 72 ]
    rtprobe trace strace 701 2 1 1 abc 2
    [ "$(size_of "$D/trace0.log")" -eq 120 ]
    rtprobe trace strace 702 0 0 --null
    rtprobe trace strace 703 1 251 9 0.25
    run rtprobe trace-dump "$D/trace0.log"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 5 ]
    [ "${lines[0]}" = "hook=812648618 kind=250 count=2 len=40 thread=0 args=1,2" ]
    [ "${lines[1]}" = "hook=700 kind=252 count=0 len=32 thread=0 textlen=8 text=five!" ]
    [ "${lines[2]}" = "hook=701 kind=1 count=2 len=48 thread=0 args=1,2 textlen=8 text=abc" ]
    [ "${lines[3]}" = "hook=702 kind=0 count=0 len=32 thread=0 textlen=8 text=(NULL)" ]
    [ "${lines[4]}" = "hook=703 kind=251 count=1 len=40 thread=0 args=9 double=0.25" ]
}

@test "mode 5: the same stream arrives through the short write request" {
    echo 4 > "$D/trace0.mode"
    write_three
    mv "$D/trace0.log" "$D/mode4.log"
    echo 5 > "$D/trace0.mode"
    write_three
    cmp "$D/trace0.log" "$D/mode4.log"
}

@test "long texts and large counts stay within 512 bytes" {
    echo 4 > "$D/trace0.mode"
    rtprobe trace xtrace 1 "$(head -c 600 /dev/zero | tr '\0' x)"
    # 70 numbers with a string: the count is cut to what fits.
    rtprobe trace strace 2 70 3 1 2 3 s $(seq 4 70)
    run rtprobe trace-dump "$D/trace0.log"
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == "hook=1 kind=252 count=0 len=512 thread=0 textlen=488 text=xxx"* ]]
    [[ "${lines[1]}" == "hook=2 kind=3 count=60 len=512 thread=0 args=1,2,3,4,"*",60 textlen=8 text=" ]]
}

@test "mode 3, or no trace device: nothing is written and the exit status is 0" {
    echo 3 > "$D/trace0.mode"
    write_three
    [ ! -e "$D/trace0.log" ]
    echo 4 > "$D/trace0.mode"
    rm "$D/trace0"
    run rtprobe trace dtrace 0 5
    [ "$status" -eq 0 ] && [ "$output" = "rc=0" ]
    [ ! -e "$D/trace0.log" ]
}

@test "trace-dump refuses a damaged or missing stream" {
    echo 4 > "$D/trace0.mode"
    write_three
    head -c 100 "$D/trace0.log" > "$D/cut.log"
    run rtprobe trace-dump "$D/cut.log"
    [ "$status" -eq 1 ]
    [ "${#lines[@]}" -eq 3 ]
    [ "${lines[2]}" = "rtprobe: bad record at offset 72" ]
    printf 'garbage!' > "$D/junk.log"
    run rtprobe trace-dump "$D/junk.log"
    [ "$status" -eq 1 ]
    run rtprobe trace-dump "$D/absent.log"
    [ "$status" -eq 1 ]
}

@test "bad usage exits 2" {
    for args in "dtrace 15 1" "dtrace 1 1" "dtrace 1 x 2" "dtrace 1 1 2 3" "xtrace 1" \
                "strace 1 2 1 1 2" "strace 1 1 251 1 x" "ctl" "ctl nope" "ctl set x" \
                "setup 72" "setup x" "nope"; do
        run rtprobe trace $args
        [ "$status" -eq 2 ] || { echo "trace $args: $status"; false; }
    done
    run rtprobe trace-dump
    [ "$status" -eq 2 ]
    run rtprobe ktrace
    [ "$status" -eq 2 ]
}

@test "device controls" {
    truncate -s 8192 "$D/trace0"
    run rtprobe trace ctl query
    [ "$output" = "rc=0 kmode=0" ]
    run rtprobe trace ctl set 2
    [ "$output" = "rc=0" ]
    [ "$(cat "$D/trace0.mode")" = 2 ]
    run rtprobe trace ctl query
    [ "$output" = "rc=0 kmode=2" ]
    run rtprobe trace ctl map
    [ "$output" = "rc=0 mode=0 len=8192 mapped=1" ]
    # main's write-only handle cannot be mapped read-write.
    echo 4 > "$D/trace0.mode"
    run rtprobe trace ctl --wronly map
    [ "$status" -eq 0 ]
    [[ "$output" == *"[E] Failed to map shared trace buffer of 8192 bytes; rc 13"* ]]
    [[ "$output" == *"rc=12 mode=0 len=0 mapped=0" ]]
    run rtprobe trace ctl ack
    [ "$output" = "rc=0" ]
    rm "$D/trace0"
    run rtprobe trace ctl query
    [[ "$output" == *"[E] Getting kernel trace mode via ioctl failed, rc -1"* ]]
    [[ "$output" == *"rc=-1 kmode=0" ]]
}

@test "ktrace prints the text as data when the module device is closed" {
    run rtprobe ktrace 'hello 100%s %n'
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" =~ ^dp\ [0-9A-F]+:hello\ 100%s\ %n$ ]]
    [ "${lines[1]}" = "rc=0" ]
}

@test "ktrace goes to the module device when it is open" {
    head -c 4096 /dev/zero > "$D/ss0"
    run rtprobe ktrace --open 'to the module'
    [ "$status" -eq 0 ] && [ "$output" = "rc=0" ]
    [ "$(cat "$D/ss0.ktrace.log")" = "to the module" ]
}

@test "set-up: writing mode of each kernel mode, level 4 without the module device" {
    need_root
    for pair in absent:0 0:0 1:5 2:4 3:4 4:4 5:5 6:0; do
        kmode=${pair%:*} want=${pair#*:}
        rm -f "$D/trace0.mode"
        [ "$kmode" = absent ] || echo "$kmode" > "$D/trace0.mode"
        run rtprobe trace setup 61
        [ "$output" = "rc=0 mode=$want level=4" ] || { echo "$kmode: $output"; false; }
    done
}

@test "set-up: the class level comes from the daemon segment image" {
    need_root
    [ -x "$ZELT_BIN_DIR/zeltd-standin" ] || skip "no segment image tool"
    echo 1 > "$D/trace0.mode"
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$D" --trace-level 61=6 --trace-level 60=9
    run rtprobe trace setup 61
    [ "$output" = "rc=0 mode=5 level=6" ]
}

@test "set-up with the default stand-in directory, in a private mount namespace" {
    need_root
    before=$(ls -ld /var/zelt 2>&1 || true)
    # The namespace runner binds a directory of this test on /var/zelt/standin
    # and leaves the build tree in place wherever it lies.
    mkdir "$D/sd"
    : > "$D/sd/trace0"
    echo 2 > "$D/sd/trace0.mode"
    run env -u VORQ_STANDIN_DIR "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$D/sd" -- \
        "$ZELT_BIN_DIR/rtprobe" trace setup 61
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ]
    [ "$output" = "rc=0 mode=4 level=4" ]
    [ "$(ls -ld /var/zelt 2>&1 || true)" = "$before" ]
}
