#!/usr/bin/env bats
# ctest-label: cand cand.cli
# Record files and simple lists end to end through wqdev: padding, pipes and
# their close codes, checkpoint records, escapes, checksums, the four simple
# list formats, exit on error, and the name sequences.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
}

@test "padding reaches the next 512-byte block" {
    for pos in 0 400 508 510 512; do
        run wqdev wf pad "$pos" "$T/pad$pos"
        [ "$status" -eq 0 ]
        size=$(stat -c %s "$T/pad$pos")
        [ $((size % 512)) -eq 0 ]
    done
    [ "$(tail -c +401 "$T/pad400" | head -c 5)" = "#112!" ]
    [ "$(tail -c 4 "$T/pad508" | od -An -c | tr -s ' ')" = " # 4 ! \n" ]
    [ "$(stat -c %s "$T/pad0")" -eq 0 ]
}

@test "pipes: output copied, close status mapped" {
    run --separate-stderr wqdev wf pipe 'printf "a\nb\n"'
    [ "$output" = $'a\nb\nrc=0' ]
    run --separate-stderr wqdev wf pipe 'exit 3'
    [ "$status" -eq 1 ]
    [ "$output" = "rc=1003" ]
    [[ "$stderr" == *"Error closing work file exit 3"* ]]
    run --separate-stderr wqdev wf pipe 'kill -9 $$'
    [ "$output" = "rc=2009" ]
}

@test "checkpoint records carry their checksum" {
    run wqdev wf cpwrite "$T/cp" Q:10:200:first W:1:2:second
    [ "$status" -eq 0 ]
    sum=${lines[0]#sum=}
    run wqdev wf cpread "$T/cp"
    [ "$status" -eq 0 ]
    [ "$output" = $'Q 10 200 first\nW 1 2 second\nV ok\nrc=0' ]
    sed -i 's/first/fixst/' "$T/cp"
    run wqdev wf cpread "$T/cp"
    [ "$status" -eq 1 ]
    [ "${lines[-2]}" = "V mismatch" ]
    [ "${lines[-1]}" = "rc=33" ]
    printf 'Q:1:2:5000!x\n' > "$T/cpbad"
    run --separate-stderr wqdev wf cpread "$T/cpbad"
    [ "$output" = "rc=71" ]
    [[ "$stderr" == *"Service index: 7340"* ]]
    run wqdev wf checksum "$T/cp"
    [[ "${lines[0]}" == sum=* ]]
}

@test "escapes" {
    run wqdev wf escape sort 'a\b'
    [ "$output" = $'len=0\ntext=a\\b\nrc=0' ]
    run wqdev wf escape --always sort 'a\b'
    [ "$output" = $'len=4\ntext=a\\\\b\nrc=0' ]
    run wqdev wf unescape sort 'x\ny'
    [ "$output" = $'len=3\ntext=x\ny\nrc=0' ]
}

@test "the four simple list formats" {
    printf '4d2:7:5!a/b/c;3!xyz\n' > "$T/inode"
    run wqdev list read inode "$T/inode"
    [ "$output" = $'ino=1234 gen=7 type=0 name=c dir=a/b\nrc=0' ]
    printf '4d2:7:44:5!a/b/c\n' > "$T/spill"
    run wqdev list read spill "$T/spill"
    [ "$output" = $'ino=1234 gen=7 type=44 name=c dir=a/b\nrc=0' ]
    printf 'x\\ny\n/p/q\n' > "$T/paths"
    run wqdev list read path "$T/paths"
    [ "$output" = $'ino=0 gen=0 type=0 name=x\\ny dir=\nino=0 gen=0 type=0 name=q dir=/p\nrc=0' ]
    run wqdev list write "$T/names" 1234 7 'new
line' /dir 5 1 plain ''
    [ "$status" -eq 0 ]
    LC_ALL=C sort -o "$T/names.s" "$T/names"
    printf '!\n' >> "$T/names.s"
    run wqdev list read inode-name "$T/names.s"
    [ "$output" = $'ino=5 gen=1 type=0 name=plain dir=\nino=1234 gen=7 type=0 name=new\\nline dir=/dir\nrc=0' ]
    run wqdev list read inode-name --cmd "cat '$T/names'"
    [ "${lines[-1]}" = "rc=0" ]
}

@test "a corrupt list warns with 71, or exits 71 on exit on error" {
    printf '00000000000004d2:7:3!abc:4!/dirX' > "$T/bad"
    run --separate-stderr wqdev list read inode-name "$T/bad"
    [ "$status" -eq 1 ]
    [ "$output" = "rc=71" ]
    [[ "$stderr" == *"Service index: 5"* ]]
    run --separate-stderr wqdev list read inode-name --exit-on-error "$T/bad"
    [ "$status" -eq 71 ]
    [ "$output" = "" ]
    run --separate-stderr wqdev list read inode --exit-on-error /nonexistent/list
    [ "$status" -eq 2 ]
    [[ "$stderr" == *"Error opening work file /nonexistent/list"* ]]
}

@test "name sequences" {
    run wqdev seq pathname base. stat 0 3 2
    [ "$output" = $'base.0.stat\nbase.2.stat\nbase.4.stat\ndesc=5!base..0.4!stat[3*2]\ndiag=base.0.stat[..3*2]\nrc=0' ]
    run wqdev seq roundtrip "$T/desc" "$T/part" stat 1 2 5
    [ "$output" = "$T/part.1.stat"$'\n'"$T/part.6.stat"$'\nrc=0' ]
    run wqdev seq vector --sep ' ' a b c
    [ "$output" = $'catted=a b c\ncount=3\ndiag=[a,b,c]\nrc=0' ]
    touch "$T/u.0" "$T/u.2"
    run wqdev seq unlink "$T/u" "" 0 3 1
    [ "$status" -eq 1 ]
    [ "$output" = "rc=2" ]
    [ ! -e "$T/u.0" ]
    [ ! -e "$T/u.2" ]
}
