#!/usr/bin/env bats
# ctest-label: cand cand.cli
# Candidate lines end to end through wqdev: exact lines, round trips through
# the line, field and multi-file readers, the sort order of a mixed list under
# LC_ALL=C sort, the weight keys and the file-list lines.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
}

# The record bytes of an encode, without the rc= line.
encode() { wqdev pdr encode "$@" | head -c -5; }

@test "the example line is byte-exact" {
    run wqdev pdr encode class=0x6002 weight=1 ino=0x1234 gen=7 kb=16 rule=3 hash=0xa0b0c poolid=0 \
        path=dir/a.txt pool=system
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "6002:400fffffffffffff:0000000000001234:7:10:a0b0f:0:0:9!dir/a.txt:6!system" ]
    [ "${lines[1]}" = "rc=0" ]
}

@test "paths and SHOW texts with newlines, backslashes and carriage returns round-trip" {
    printf 'dir/x\ny\\z\rw' > "$T/path"
    printf 'show\n\\me\r' > "$T/show"
    for reader in field line; do
        run bash -c "\"$ZELT_BIN_DIR/wqdev\" pdr encode class=0x1001 weight=2.5 ino=77 gen=3 kb=9 rule=4 \
            poolid=2 flags=0x4000000 path=@$T/path pool=gold show=@$T/show | sed '\$d' | \
            \"$ZELT_BIN_DIR/wqdev\" pdr decode --reader $reader -"
        [ "$status" -eq 0 ]
        [ "${lines[0]}" = 'class=1001 key=3ffbffffffffffff weight=2.5 ino=77 gen=3 kb=9 rule=4 poolid=2 flags=4000000 more=0 parsed=ok path=dir/x\ny\\z\rw pool=gold show=show\n\\me\r' ]
        [ "${lines[1]}" = "rc=0" ]
    done
}

@test "an escape character alone stays unescaped, an empty path is 0!" {
    run wqdev pdr encode class=1 weight=0 ino=1 'path=a\b' pool=p
    [ "${lines[0]}" = '0001:8000000000000000:0000000000000001:0:0:ffffffff:ffffffff:0:3!a\b:1!p' ]
    run wqdev pdr encode class=1 weight=0 ino=1 path= pool=p
    [ "${lines[0]}" = '0001:8000000000000000:0000000000000001:0:0:ffffffff:ffffffff:0:0!:1!p' ]
}

@test "the end mark ends the stream; a carriage return is no end on a newline list" {
    { encode class=1 ino=1 path=a pool=p; encode class=1 ino=2 path=b pool=p; printf '!\n'; \
      encode class=1 ino=3 path=c pool=p; } > "$T/ended"
    for reader in field line; do
        run wqdev pdr decode --reader $reader "$T/ended"
        [ "$status" -eq 0 ]
        [ "${#lines[@]}" -eq 3 ]
        [[ "${lines[0]}" == *"ino=1 "*"more=0 "* ]]
        [[ "${lines[1]}" == *"ino=2 "* ]]
        [ "${lines[2]}" = "rc=0" ]
    done
    # Written with --more the record ends with the alternate character (a
    # carriage return), which the readers of a newline list do not take.
    encode class=1 ino=1 path=a pool=p --more > "$T/more"
    [ "$(tail -c 1 "$T/more" | od -An -c | tr -d ' ')" = '\r' ]
    run --separate-stderr wqdev pdr decode --reader field "$T/more"
    [ "${lines[-1]}" = "rc=71" ]
    [[ "$stderr" == *"Service index: 90"* ]]
}

@test "a generated mixed list sorted with LC_ALL=C sort decodes class, weight, inode ordered" {
    : > "$T/mixed"
    for rec in "0x2000 5 1" "0x1001 inf 9" "0x1001 100 3" "0x1001 2.5 2" "0x1001 0 8" "0x1001 -1 4" \
               "0x1001 100 1" "0x2000 1e300 7" "0x1001 -0 5" "0x3fff 1 1" "0x1001 4.9e-324 6"; do
        set -- $rec
        encode class=$1 weight=$2 ino=$3 path=f$3 pool=p >> "$T/mixed"
    done
    LC_ALL=C sort "$T/mixed" > "$T/sorted"
    for reader in line field; do
        run wqdev pdr decode --reader $reader "$T/sorted"
        [ "$status" -eq 0 ]
        got=$(printf '%s\n' "${lines[@]}" | sed -n 's/^class=\([0-9a-f]*\) key=[0-9a-f]* weight=\([^ ]*\) ino=\([0-9]*\) .*/\1 \2 \3/p')
        want=$'1001 inf 9\n1001 100 1\n1001 100 3\n1001 2.5 2\n1001 4.9406564584124654e-324 6\n1001 -0 5\n1001 -0 8\n1001 -1 4\n2000 1.0000000000000001e+300 7\n2000 5 1\n3fff 1 1'
        [ "$got" = "$want" ]
    done
}

@test "three files in turn, with one reader each or one multi-file reader" {
    encode class=1 ino=1 path=a pool=p > "$T/f1"
    encode class=1 ino=2 path=b pool=p > "$T/f2"
    { encode class=1 ino=3 path=c pool=p; printf '!\n'; } > "$T/f3"
    for multi in "" --multi; do
        run wqdev pdr decode $multi "$T/f1" "$T/f2" "$T/f3"
        [ "$status" -eq 0 ]
        [ "${#lines[@]}" -eq 4 ]
        [[ "${lines[0]}" == *"ino=1 "* ]]
        [[ "${lines[2]}" == *"ino=3 "* ]]
    done
}

@test "corrupt records end reading with 71 and the service index" {
    printf '0001:8000000000000000:0000000000000001:0:0:0:0:0:3!abc:4!poolX' > "$T/bad"
    run --separate-stderr wqdev pdr decode --reader field "$T/bad"
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=71" ]
    [[ "$stderr" == *"Error parsing work file $T/bad. Service index: 90"* ]]
    printf '0001:8000000000000000:0000000000000001:0:0:0:0:0:-2147483648!x:1!p\n' > "$T/neg"
    run --separate-stderr wqdev pdr decode --reader line "$T/neg"
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == *"parsed=failed path=[CORRUPT_IN_PARSE_BUF]"* ]]
    run --separate-stderr wqdev pdr decode --reader line /nonexistent/list
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=2" ]
    [[ "$stderr" == *"Error opening work file /nonexistent/list: No such file or directory"* ]]
}

@test "weight keys and their reading back" {
    run wqdev pdr key inf 1e300 100 2.5 1 0 -1
    [ "$output" = $'000fffffffffffff\n01c81bc377ff8a63\n3fa6ffffffffffff\n3ffbffffffffffff\n400fffffffffffff\n8000000000000000\nbff0000000000000\nrc=0' ]
    run wqdev pdr unkey 8000000000000000 000fffffffffffff bff0000000000000 fff8000000000000
    [ "$output" = $'-0\ninf\n-1\n-nan\nrc=0' ] || [ "$output" = $'-0\ninf\n-1\nnan\nrc=0' ]
}

@test "file-list lines: doubled backslash, encoders and the prepare form" {
    run --separate-stderr wqdev pdr filelist --root /vorq/fs1 ino=5 gen=1 'path=a\b c' show= label=x
    [ "${lines[0]}" = '5 1 0 x  -- /vorq/fs1/a\\b c' ]
    run --separate-stderr wqdev pdr filelist --root /vorq/fs1 --escape '%' ino=5 gen=1 'path=a b' label=x
    [ "${lines[0]}" = '5 1 0 x  -- %2Fvorq%2Ffs1%2Fa%20b' ]
    run --separate-stderr wqdev pdr filelist --root /vorq/fs1 --escape PrePare ino=5 gen=1 path=a label=x
    [ "${lines[0]}" = '0000:000fffffffffffff:0000000000000005:1:0:ffffffff:ffffffff:0:1!a:0!' ]
}

@test "usage errors exit 2 without an rc line" {
    for args in "nogroup verb" "pdr noverb" "pdr encode nokey=1" "pdr decode --bogus f" \
                "--set noSuchSetting=1 pdr key 1" "--debug zz pdr key 1" "pdr"; do
        run --separate-stderr wqdev $args
        [ "$status" -eq 2 ]
        [[ "$stderr" == "wqdev: usage: "* ]]
        [[ "$output" != *"rc="* ]]
    done
    run wqdev --set max_merge_files=3 --debug 0x20 --verb 2 pdr key 1
    [ "$status" -eq 0 ]
}

@test "the file-list line carries the root's snapshot id; a root outside the file system warns" {
    export VORQ_STANDIN_DIR="$T/standin"
    mkdir -p "$VORQ_STANDIN_DIR" "$T/fs1/d"
    run "$ZELT_BIN_DIR/vorq-standin" create fs1 "$T/fs1"
    [ "$status" -eq 0 ]
    run --separate-stderr wqdev pdr filelist --root "$T/fs1" ino=5 gen=1 path=d/f label=x
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "5 1 0 x  -- $T/fs1/d/f" ]
    [ "$stderr" = "" ]
    run --separate-stderr wqdev pdr filelist --root /nonexistent/root ino=5 gen=1 path=f label=x
    [ "${lines[0]}" = "5 1 0 x  -- /nonexistent/root/f" ]
    [[ "$stderr" == *"[E] Error on vorq_get_fssnaphandle(/nonexistent/root): "* ]]
}
