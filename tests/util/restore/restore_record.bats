#!/usr/bin/env bats
# ctest-label: restore
# Operation-list lines through the probe: written from named fields, read
# back field-equal (paths with ':', '!', '%', blanks and newlines), refused
# when they are no records, and read by the policy engine's candidate-line
# reader as eight fields, the path, an empty pool and the SHOW text.

bats_require_minimum_version 1.5.0

setup() {
    T="$BATS_TEST_TMPDIR"
    P="$ZELT_BIN_DIR/restoreprobe"
}

@test "a written line is the record shape and reads back field-equal" {
    # The first record of a run also prints the operation counter's line.
    run "$P" record write ino=0x1f2 'path=/fs/a b' op=7
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = '0:0:1f2:0:0:0:0:0:13!%2Ffs%2Fa%20b:0!;19!7,0,0,0,0,0,0,PATH:' ]
    [[ "${lines[1]}" == *"] 0 operations have been added to list." ]]
    [ "${lines[2]}" = 'rc=0' ]
    "$P" record write ino=0x2a $'path=/fs/x:y!z%w v\nq' op=4 "target=/fs/n:e w" old=1 new=2 \
        file="$T/list" > /dev/null
    "$P" record write ino=7 path=/fs/d op=2 off=4096 len=8192 hole=1 clone=1 file="$T/list" > /dev/null
    run "$P" record read "@$T/list"
    [ "$status" -eq 0 ]
    expected=$'rc=0\nino=0x2a\npath=/fs/x:y!z%w v\nq\nop=4\noff=0\nlen=0\nhole=0\nclone=0\nold=1\nnew=2\ntarget=PATH:/fs/n:e w'
    expected+=$'\nrc=0\nino=0x7\npath=/fs/d\nop=2\noff=4096\nlen=8192\nhole=1\nclone=1\nold=0\nnew=0\ntarget=PATH:'
    [ "$output" = "$expected" ] || { echo "$output"; false; }
}

@test "lines that are no records give 22" {
    for line in '0:0:1f2:0:0:0:0:0:!x' '0:0:1:0:0:0:0:0:4!%2Ff:0!;19!7,0,0,0,0,0,0,DATA:' \
        '0:0:1:0:0:0:0:0:40!%2Ff:0!;19!7,0,0,0,0,0,0,PATH:' '0:0:1:0:0:0:0:0:4!%2Ff:0!;17!7,0,0,0,0,0,PATH:'; do
        run "$P" record read "$line"
        [ "$output" = "rc=22" ] || { echo "$line: $output"; false; }
    done
}

@test "an encoded path beyond 8192 bytes is refused with 36" {
    long="/$(head -c 2800 /dev/zero | tr '\0' '/')"
    run "$P" record write ino=1 "path=$long" op=7
    [ "$output" = "rc=36" ]
}

@test "the candidate-line reader sees eight fields, the path, an empty pool and the SHOW text" {
    [ -x "$ZELT_BIN_DIR/wqdev" ] || skip "no wqdev"
    "$P" record write ino=0x1f2 $'path=/fs/a b:c\nd' op=4 target=/fs/t file="$T/list" > /dev/null
    run "$ZELT_BIN_DIR/wqdev" pdr decode --reader line "$T/list"
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == *"ino=498 "* ]] || { echo "$output"; false; }
    [[ "${lines[0]}" == *"path=%2Ffs%2Fa%20b%3Ac%0Ad pool= show=4,0,0,0,0,0,0,PATH:%2Ffs%2Ft" ]] || { echo "$output"; false; }
}
