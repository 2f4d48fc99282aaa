#!/usr/bin/env bats
# ctest-label: cli backup
# The archive writer in file mode: records, buffers, the header it completes, the index
# entry and the log file.

load imgtools_common

setup() { img_begin; }
teardown() { img_end; }

@test "START, one IATTR and END: 488 + 296 bytes, record count 2, flags 0x11c, no log" {
    script a <<'S'
start
iattr 3 mode=040755
end
S
    write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    [ "$(fsize "$T/gsd/fs1_0001")" -eq 784 ]
    [ "$(be "$T/gsd/fs1_0001" 48 4)" -eq 2 ]
    [ "$(be "$T/gsd/fs1_0001" 12 4)" -eq $((0x11c)) ]
    [ "$(records "$T/gsd/fs1_0001")" = "2 296 0 3" ]
    [ -z "$(ls "$T/log")" ]
    [ "$(fsize "$T/gsd/fs1.idx")" -eq $((488 + 600)) ]
    # The index header: start inode 0, flags with 0x1c cleared and 0x2c set, its own path.
    [ "$(be "$T/gsd/fs1.idx" 16 8)" -eq 0 ]
    [ "$(be "$T/gsd/fs1.idx" 12 4)" -eq $((0x12c)) ]
    grep -q "$T/gsd/fs1.idx" "$T/gsd/fs1.idx"
}

@test "a 4016-byte blob is a 4056-byte record in a buffer; a 4017-byte one follows the buffer before it" {
    script a <<'S'
start
iattr 3
xattr 3 4016
iattr 4
xattr 4 4017
iattr 5
end
S
    write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    run records "$T/gsd/fs1_0001"
    [ "${lines[0]}" = "2 296 0 3" ]
    [ "${lines[1]}" = "3 4056 0 3" ]
    [ "${lines[2]}" = "2 296 0 4" ]
    [ "${lines[3]}" = "3 4064 0 4" ]
    [ "${lines[4]}" = "2 296 0 5" ]
    # header+iattr fill buffer 0; the 4056 record starts buffer 1 (offset 4096 is not
    # reached: 488+296 = 784 bytes then the 4056-byte record in a fresh buffer).
    [ "$(be "$T/gsd/fs1_0001" 48 4)" -eq 6 ]
}

@test "a 10000-byte data message is one record of 10040 over three buffers, counting 3" {
    script a <<'S'
start
data 3 10000
end
S
    write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    [ "$(records "$T/gsd/fs1_0001")" = "7 10040 0 3" ]
    [ "$(be "$T/gsd/fs1_0001" 48 4)" -eq 4 ]
    [ "$(fsize "$T/gsd/fs1_0001")" -eq $((488 + 10040 + 0)) ] || [ "$(fsize "$T/gsd/fs1_0001")" -eq $((488 + 10048)) ]
}

@test "a data record that fills the buffer exactly is written whole; the next message takes a fresh buffer" {
    # 488 + 40 + 3568 = 4096
    script a <<'S'
start
data 3 3568
iattr 4
end
S
    write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    run records "$T/gsd/fs1_0001"
    [ "${lines[0]}" = "7 3608 0 3" ]
    [ "${lines[1]}" = "2 296 0 4" ]
    [ "$(be "$T/gsd/fs1_0001" 48 4)" -eq 3 ]
}

@test "ten DIRENTs make one record of 10; a full buffer starts a second record of the same inode" {
    {
        echo start
        echo "iattr 3 mode=040755"
        for i in 0 1 2 3 4 5 6 7 8 9; do echo "dirent 3 $((10 + i)) name$i"; done
        echo end
    } | script ten
    write_file ten "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    run records "$T/gsd/fs1_0001"
    [ "${lines[1]}" = "5 520 10 3" ]
    {
        echo start
        echo "iattr 3 mode=040755"
        for i in $(seq 1 80); do echo "dirent 3 $((100 + i)) n$(printf %030d $i)"; done
        echo end
    } | script many
    write_file many "$T/gsd/fs1_0002"
    [ "$status" -eq 0 ]
    run records "$T/gsd/fs1_0002"
    [ "${#lines[@]}" -ge 3 ]
    [[ "${lines[1]}" == "5 "*" 3" ]]
    [[ "${lines[2]}" == "5 "*" 3" ]]
    total=0
    for l in "${lines[@]:1}"; do set -- $l; total=$((total + $3)); done
    [ "$total" -eq 80 ]
}

@test "END with inode -1 still appends a set record with error count 1 and ends with 255" {
    script a <<'S'
start
iattr 3
end -1
S
    write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 255 ]
    [ "$(be "$T/gsd/fs1.idx" $((488 + 8)) 4)" -eq 1 ]
    logtext | grep -q 'Abandoning partial buffer'
}

@test "a second run on the same index appends a set record without a second header" {
    script a <<'S'
start
iattr 3
end
S
    write_file a "$T/gsd/fs1_0001"
    write_file a "$T/gsd/fs1_0002"
    [ "$status" -eq 0 ]
    [ "$(fsize "$T/gsd/fs1.idx")" -eq $((488 + 1200)) ]
    run "$ZELT_BIN_DIR/wqdrvindex" "$T/gsd/fs1.idx"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "fs1:$T/gsd/fs1_0001:0001" ]
    [ "${lines[1]}" = "fs1:$T/gsd/fs1_0002:0001" ]
}

@test "ia_checksum neither 66 nor right: warning, and the received value stays" {
    script a <<'S'
start
iattr 3 checksum=12345
iattr 4 checksum=calc
end
S
    write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    # A warning alone does not keep the log; run again with Debug to read it.
    [ "$(be "$T/gsd/fs1_0001" $((488 + 40 + 8)) 4)" -eq 12345 ]
    DRAVO_DEBUG=1 write_file a "$T/gsd/fs1_0002"
    [ "$(logtext | grep -c 'ia_checksum incorrect: 12345')" -eq 1 ]
}

@test "bad input counts an error; the set record carries it and the run ends with 255" {
    while IFS='|' read -r name body want; do
        printf '%b\n' "$body" > "$T/$name.s"
        rm -f "$T/gsd/"* "$T"/log/*
        write_file "$name" "$T/gsd/fs1_0001"
        [ "$status" -eq 255 ] || { echo "$name: status $status"; return 1; }
        logtext | grep -q -- "$want" || { echo "$name: no '$want'"; logtext; return 1; }
        if [ "$name" != nostart ] && [ "$name" != secondstart ] && [ "$name" != badversion ] && [ "$name" != noflag ] && [ "$name" != before ]; then
            [ "$(be "$T/gsd/fs1.idx" $((488 + 8)) 4)" -ge 1 ] || { echo "$name: no error in the set"; return 1; }
        fi
    done <<'CASES'
badtype|start\nraw 0x1001 8 3 8\nend|Incoming pipe message 0x1001 not valid
zerolen|start\nraw 0x100 0 3\nend|Incoming msg len from pipe is corrupt
unknown|start\nraw 0x500 8 3 8\nend|unknown type 1280
early|start\niattr 3 len=264\nraw 0x100 264 4 100|payload bytes of the message arrived
noend|start\niattr 3|Could not read a record header
before|iattr 3\nend|before the START message
secondstart|start\nstart\nend|START message received a second time
badversion|start version=2\nend|not a version 3 header
noflag|start flags=0\nend|not a version 3 header
otherdir|start\ndirent 3 4 a\ndirent 5 6 b\nend|follows the directory record of inode 3
longdirent|start\ndirent 3 4 x len=1065|longer than 1064 bytes
nametoolong|start\ndirent 3 4 abcdefghijklmnop elen=28|does not fit the entry length
bigdm|start\ndmattr 3 4057|longer than 4056 bytes
bigsym|start\nsym 3 x len=4065|outside 264 to 4064 bytes
smallsym|start\nsym 3 x len=263|outside 264 to 4064 bytes
bigblob|start\niattr 3\nraw 0x200 67108865 3|IXATTR message of 67108865 bytes is longer than 67108864 bytes
CASES
}

@test "without a valid START no index entry is written" {
    script a <<'S'
iattr 3
end
S
    write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 255 ]
    [ ! -e "$T/gsd/fs1.idx" ]
    logtext | grep -q 'no index entry'
}

@test "an object path without '_' is archived without an index entry" {
    script a <<'S'
start
iattr 3
end
S
    write_file a "$T/gsd/plain"
    [ "$status" -eq 255 ]
    [ "$(fsize "$T/gsd/plain")" -eq 784 ]
    [ -z "$(ls "$T/gsd" | grep idx)" ]
    logtext | grep -q 'Problem constructing index name from backup object'
}

@test "usage: a wrong argument count puts the usage line in the log" {
    run "$ZELT_BIN_DIR/wqdrvff" file none x
    [ "$status" -eq 255 ]
    logtext | grep -q '^Usage: .*{file | stream} <stream pgm> <backup obj name> <file system> <fileset> <start inode #>'
}

@test "TestDebug 0x100 ends with 32 after the first write-out, 0x200 with 30 at the end" {
    script a <<'S'
start
iattr 3
end
S
    DRAVO_DEBUG=0x100 write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 32 ]
    DRAVO_DEBUG=0x201 write_file a "$T/gsd/fs1_0002"
    [ "$status" -eq 30 ]
    logtext | grep -q -- '--TestDebug Error Inject EROFS'
}

@test "the log is never opened through an existing name: a planted link is left alone" {
    script a <<'S'
start
iattr 3
end
S
    echo keep > "$T/victim"
    # The writer's pid is not known beforehand: plant links for a range of pids.
    for p in $(seq $$ $(( $$ + 200 ))); do ln -s "$T/victim" "$T/log/dravoFF.$p.log"; done
    DRAVO_DEBUG=1 write_file a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    [ "$(cat "$T/victim")" = keep ]
    [ "$(find "$T/log" -type f | wc -l)" -eq 1 ]
    [ "$(stat -c %a "$(find "$T/log" -type f)")" = 600 ]
}

@test "the archive object: a link at its name is refused, a file with other names replaced" {
    script a <<'S'
start
iattr 3
end
S
    a="$T/gsd/fs1_0001"
    echo keep > "$T/victim"
    # A symbolic link, a dangling one and a FIFO: refused, and what they name untouched.
    for kind in symlink dangling fifo; do
        rm -rf "$a" "$T/log"/* "$T/gsd/fs1.idx"
        case $kind in
        symlink) ln -s "$T/victim" "$a" ;;
        dangling) ln -s "$T/nowhere" "$a" ;;
        fifo) mkfifo "$a" ;;
        esac
        run timeout 20 bash -c "'$ZELT_BIN_DIR/imgstream-gen' script '$T/a.s' | '$ZELT_BIN_DIR/wqdrvff' file none '$a' fs1 root 0"
        [ "$status" -eq 255 ] || { echo "$kind: status $status"; return 1; }
        logtext | grep -q "Problem creating backup obj: $a" || { echo "$kind: $(logtext)"; return 1; }
        [ "$(cat "$T/victim")" = keep ]
        [ ! -e "$T/nowhere" ]
        [ ! -e "$T/gsd/fs1.idx" ]
    done
    logtext | grep -q "Backup object $a is not a regular file"
    rm -f "$a" "$T/log"/*
    ln -s "$T/victim" "$a"
    write_file a "$a"
    [ "$status" -eq 255 ]
    logtext | grep -q "Backup object $a is a symbolic link; the archive is not written through it"
    # A hard link: the archive is a fresh file, the other name keeps its content.
    rm -f "$a" "$T/log"/*
    ln "$T/victim" "$a"
    write_file a "$a"
    [ "$status" -eq 0 ]
    [ "$(cat "$T/victim")" = keep ]
    [ "$(stat -c %h "$T/victim")" -eq 1 ]
    [ "$(fsize "$a")" -eq 784 ]
    [ "$(be "$a" 48 4)" -eq 2 ]
    # A file of its own at the name is emptied and rewritten, as ever.
    head -c 9000 /dev/zero > "$a"
    write_file a "$a"
    [ "$status" -eq 0 ]
    [ "$(fsize "$a")" -eq 784 ]
}

@test "a signal gives its message and 255" {
    mkfifo "$T/in"
    "$ZELT_BIN_DIR/wqdrvff" file none "$T/gsd/fs1_0001" fs1 root 0 < "$T/in" &
    pid=$!
    exec 7> "$T/in"
    await_handler "$pid" 15
    term_and_wait "$pid"
    exec 7>&-
    [ "$status" -eq 255 ]
    logtext | grep -q 'ArchiveWriter: Signal 15 caught! Cleaning up'
}

@test "an index path over 1023 characters is refused, without an index entry" {
    script a <<'S'
start
iattr 3
end
S
    d="$T/gsd"
    for i in 1 2 3 4 5 6; do d="$d/$(printf 'x%.0s' $(seq 1 200))"; done
    mkdir -p "$d"
    write_file a "$d/fs1_0001"
    [ "$status" -eq 255 ]
    logtext | grep -q 'longer than 1023 characters'
    [ -z "$(find "$T/gsd" -name '*.idx')" ]
}

@test "without DRAVO_DEBUG_DIR the log is /tmp/dravoFF.<pid>.log, kept on failure and removed on success" {
    # The private /tmp holds the checkout and the build tree when they lie under /tmp.
    trees=/
    for t in "$ZELT_SOURCE_DIR" "$ZELT_BUILD_DIR"; do
        t=$(cd "$t" && pwd -P)
        case $t in /tmp/*) t=${t#/tmp/} && trees=$trees${t%%/*}/ ;; esac
    done
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --private-tmp -- env -u DRAVO_DEBUG_DIR bash -c "
        '$ZELT_BIN_DIR/wqdrvff' file none x
        echo status=\$?
        ls /tmp | while read -r n; do case '$trees' in */\"\$n\"/*) ;; *) echo \"\$n\" ;; esac; done
        cat /tmp/dravoFF.*.log
        rm -f /tmp/dravoFF.*
        printf 'start\niattr 3\nend\n' > /tmp/a.s
        '$ZELT_BIN_DIR/imgstream-gen' script /tmp/a.s | '$ZELT_BIN_DIR/wqdrvff' file none /tmp/fs1_0001 fs1 root 0
        echo status=\$?
        ls /tmp"
    [ "$status" -ne 77 ] || skip "no private mount namespace"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "status=255" ]
    [[ "${lines[1]}" =~ ^dravoFF\.[0-9]+\.log$ ]]
    [[ "${lines[2]}" == "Usage: "* ]]
    [ "${lines[3]}" = "status=0" ]
    [[ "$output" != *"dravoFF"*"status=0"*"dravoFF"* ]]
    [ "$(printf '%s\n' "${lines[@]:4}" | grep -c dravoFF)" -eq 0 ]
}
