#!/usr/bin/env bats
# ctest-label: cli backup
# The index lister on indexes the writer made and on damaged ones.

load imgtools_common

setup() {
    img_begin
    script ok <<'S'
start
iattr 3
end
S
    script bad <<'S'
start
iattr 3
end -1
S
}
teardown() { img_end; }

lister() { run "$ZELT_BIN_DIR/wqdrvindex" "$@"; }

@test "three good sets give three lines in record order" {
    for i in 1 2 3; do write_file ok "$T/gsd/fsA_000$i"; done
    lister "$T/gsd/fsA.idx"
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf 'fsA:%s:0001\n' "$T/gsd/fsA_0001" "$T/gsd/fsA_0002" "$T/gsd/fsA_0003")" ]
}

@test "an error count in the second set lists the first, prints the message and ends with 255" {
    write_file ok "$T/gsd/fsA_0001"
    write_file bad "$T/gsd/fsA_0002"
    write_file ok "$T/gsd/fsA_0003"
    lister "$T/gsd/fsA.idx"
    [ "$status" -eq 255 ]
    [ "${lines[0]}" = "fsA:$T/gsd/fsA_0001:0001" ]
    [ "${lines[1]}" = "[E] ValidSet:Set record has error indication: 1" ]
    [ "${#lines[@]}" -eq 2 ]
}

@test "a header-only index lists nothing and ends with 0" {
    write_file ok "$T/gsd/fsA_0001"
    head -c 488 "$T/gsd/fsA.idx" > "$T/h.idx"
    lister "$T/h.idx"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "a trailing partial record gives the bad-read message with its count, and 255" {
    write_file ok "$T/gsd/fsA_0001"
    head -c 100 /dev/zero >> "$T/gsd/fsA.idx"
    lister "$T/gsd/fsA.idx"
    [ "$status" -eq 255 ]
    [ "${lines[1]}" = "[E] ValidSet:Bad read of set record from index object: 100" ]
}

@test "a stream-mode archive is not an index (0); a file archive fails as a set record" {
    IMGSINK_ARCHIVE="$T/s.arch" run bash -c "'$ZELT_BIN_DIR/imgstream-gen' script '$T/ok.s' | IMGSINK_ARCHIVE='$T/s.arch' '$ZELT_BIN_DIR/wqdrvff' stream '$ZELT_BIN_DIR/imgstream-sink' '$T/gsd/fsS_0001' fs1 root 0"
    lister "$T/s.arch"
    [ "$status" -eq 0 ]
    [[ "$output" == *"$T/s.arch is not a DRV index object. Flags = 0x100" ]]
    # At least 600 bytes after the header: the incorrect-version message.
    printf 'start\niattr 3\niattr 4\niattr 5\nend\n' > "$T/three.s"
    write_file three "$T/gsd/fsB_0001"
    lister "$T/gsd/fsB_0001"
    [ "$status" -eq 255 ]
    [[ "$output" == *"[E] ValidSet:Set record has incorrect version: "* ]]
    # Fewer: the bad-read message.
    write_file ok "$T/gsd/fsC_0001"
    lister "$T/gsd/fsC_0001"
    [ "$status" -eq 255 ]
    [ "$output" = "[E] ValidSet:Bad read of set record from index object: 296" ]
}

@test "usage errors give the usage text and 1; a bad header its error number" {
    write_file ok "$T/gsd/fsA_0001"
    for args in "" "-x $T/gsd/fsA.idx" "$T/nothing" "$T/gsd" "-v" "$T/gsd/fsA.idx extra"; do
        lister $args
        [ "$status" -eq 1 ] || { echo "args '$args': $status"; return 1; }
        [[ "$output" == *"Usage: "*"[-v] [-l] path"* ]]
    done
    printf 'DRAvOHdX' | dd of="$T/gsd/fsA.idx" conv=notrunc 2>/dev/null
    lister "$T/gsd/fsA.idx"
    [ "$status" -eq 22 ]
    [[ "$output" == *"[E] ValidateHeader: Eyecatcher is wrong!"* ]]
    [[ "$output" == *"failed to validate header from index file"* ]]
}

@test "DRAVO_DEBUG=0 makes the lister verbose; -l lists the same" {
    write_file ok "$T/gsd/fsA_0001"
    DRAVO_DEBUG=0 lister "$T/gsd/fsA.idx"
    [ "$status" -eq 0 ]
    [[ "$output" == *"This index object is: $T/gsd/fsA.idx"* ]]
    [[ "$output" == *"Set Record # 1 vers: 2 gen: 1 err:0"* ]]
    [[ "$output" == *"contains 64-bit inode format archive"* ]]
    run "$ZELT_BIN_DIR/wqdrvindex" -l "$T/gsd/fsA.idx"
    [ "$output" = "fsA:$T/gsd/fsA_0001:0001" ]
}
