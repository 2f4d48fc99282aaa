#!/usr/bin/env bats
# ctest-label: cli backup
# The archive writer in stream mode through imgstream-sink, and writers finishing at once
# on one index.

load imgtools_common

setup() {
    img_begin
    export IMGSINK_ARCHIVE="$T/sink.arch" IMGSINK_INDEX="$T/sink.idx" IMGSINK_LOG="$T/sink.log"
    script a <<'S'
start
iattr 3 mode=040755
dirent 3 4 f
iattr 4
xattr 4 5000
data 4 9000
end
S
}
teardown() { img_end; }

write_stream() {
    run bash -c "'$ZELT_BIN_DIR/imgstream-gen' script '$T/$1.s' | '$ZELT_BIN_DIR/wqdrvff' stream '$ZELT_BIN_DIR/imgstream-sink' '$2' fs1 root 0"
}

@test "the sink's archive is the file-mode archive but for the record count and flags" {
    write_stream a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    write_file a "$T/file_0001"
    [ "$status" -eq 0 ]
    cmp <(head -c 12 "$T/sink.arch") <(head -c 12 "$T/file_0001")
    cmp <(tail -c +17 "$T/sink.arch" | head -c 32) <(tail -c +17 "$T/file_0001" | head -c 32)
    cmp <(tail -c +53 "$T/sink.arch") <(tail -c +53 "$T/file_0001")
    [ "$(be "$T/sink.arch" 12 4)" -eq $((0x100)) ]
    [ "$(be "$T/file_0001" 12 4)" -eq $((0x11c)) ]
}

@test "frames: start, data..., end, index start, index header on creation, set record, index end" {
    write_stream a "$T/gsd/fs1_0001"
    [ "$status" -eq 0 ]
    run cat "$T/sink.log"
    [ "${lines[0]}" = "START 1032" ]
    [[ "${lines[1]}" == "DATA "* ]]
    n=${#lines[@]}
    [ "${lines[$((n - 5))]}" = "END 0" ]
    [ "${lines[$((n - 4))]}" = "START_IDX 260" ]
    [ "${lines[$((n - 3))]}" = "BACKUP_INFO_IDX 488" ]
    [ "${lines[$((n - 2))]}" = "DATA_IDX 600" ]
    [ "${lines[$((n - 1))]}" = "END_IDX 0" ]
    # The oversize blob is a data frame of its own.
    grep -q '^DATA 5040$' "$T/sink.log"
    # A second run does not send the header again.
    write_stream a "$T/gsd/fs1_0002"
    [ "$status" -eq 0 ]
    ! grep -q BACKUP_INFO_IDX "$T/sink.log"
    run "$ZELT_BIN_DIR/wqdrvindex" "$T/gsd/fs1.idx"
    [ "${lines[0]}" = "fs1:fs1_0001:0001" ]
    [ "${lines[1]}" = "fs1:fs1_0002:0001" ]
}

@test "a sink that fails: the two lines, 255, and the local set record carries an error" {
    IMGSINK_EXIT=3 write_stream a "$T/gsd/fs1_0001"
    [ "$status" -eq 255 ]
    logtext | grep -q '^\[I\] The image stream writer terminated with ec:3$'
    logtext | grep -q '^\[E\] stream send failed:detected during close$'
    [ "$(be "$T/gsd/fs1.idx" $((488 + 8)) 4)" -eq 1 ]
    run "$ZELT_BIN_DIR/wqdrvindex" "$T/gsd/fs1.idx"
    [ "$status" -eq 255 ]
    [ -z "$(echo "$output" | grep fs1_0001)" ]
}

@test "a sink ended by a signal is reported with the signal" {
    IMGSINK_SIGNAL=9 write_stream a "$T/gsd/fs1_0001"
    [ "$status" -eq 255 ]
    logtext | grep -q '^\[I\] The image stream writer stopped with signal:9$'
}

@test "stream program checks and an object path without '/' come before any input" {
    run "$ZELT_BIN_DIR/wqdrvff" stream "$T/none" "$T/gsd/fs1_0001" fs1 root 0 < /dev/null
    [ "$status" -eq 255 ]
    logtext | grep -q "Problem with backup stream program path: $T/none"
    rm -f "$T"/log/*
    touch "$T/noexec"
    run "$ZELT_BIN_DIR/wqdrvff" stream "$T/noexec" "$T/gsd/fs1_0001" fs1 root 0 < /dev/null
    [ "$status" -eq 255 ]
    logtext | grep -q "Cannot execute backup stream program $T/noexec"
    rm -f "$T"/log/*
    # No input at all is ever read: standard input is a FIFO nobody writes to.
    mkfifo "$T/fifo"
    exec 7<> "$T/fifo"
    run "$ZELT_BIN_DIR/wqdrvff" stream "$ZELT_BIN_DIR/imgstream-sink" noslash fs1 root 0 <&7
    exec 7>&-
    [ "$status" -eq 255 ]
    logtext | grep -q 'Global shared directory not part of backup object name: noslash'
}

@test "writers that finish at once write one header and whole set records" {
    for round in 1 2 3; do
        rm -f "$T/gsd/"*
        for i in 1 2 3 4; do
            bash -c "'$ZELT_BIN_DIR/imgstream-gen' script '$T/a.s' | '$ZELT_BIN_DIR/wqdrvff' file none '$T/gsd/fs1_000$i' fs1 root 0" &
        done
        wait
        [ "$(fsize "$T/gsd/fs1.idx")" -eq $((488 + 4 * 600)) ]
        run "$ZELT_BIN_DIR/wqdrvindex" "$T/gsd/fs1.idx"
        [ "$status" -eq 0 ]
        [ "$(echo "$output" | sort | tr '\n' ' ')" = "fs1:$T/gsd/fs1_0001:0001 fs1:$T/gsd/fs1_0002:0001 fs1:$T/gsd/fs1_0003:0001 fs1:$T/gsd/fs1_0004:0001 " ]
    done
}
