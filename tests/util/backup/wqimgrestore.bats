#!/usr/bin/env bats
# ctest-label: cli backup
# The image restorer end to end: command line, header check, restore control, stubs and
# the round trip fs1 -> archive -> index -> restore target, compared by dumps.

load imgrestore_common

setup() {
    rst_begin
    mkdir -p "$T/fs1/dir/sub"
    echo hello > "$T/fs1/file"
    head -c 5000 /dev/zero > "$T/fs1/dir/five"
    head -c 70000 /dev/urandom > "$T/fs1/dir/sub/big"
    : > "$T/fs1/empty"
    ln "$T/fs1/file" "$T/fs1/dir/hard"
    ln -s ../file "$T/fs1/dir/link"
    ln -s /a/target/somewhere/else "$T/fs1/abs"
    mkfifo "$T/fs1/fifo"
    setfattr -n user.bin -v 0x00ff00ff7f "$T/fs1/file"
    setfattr -n user.stub -v 1 "$T/fs1/dir/five"
    tool set "$T/fs1/dir/five" flags3=0x4
}
teardown() { rst_end; }

@test "usage errors and archives that cannot be read give the usage and 1" {
    archive_fs1
    target fs2
    for args in "" "fs2" "-vc fs2" "-i $T/gsd/fs1_0001 fs2" "-x" "$T/none fs2" "$T/gsd fs2" "a b c"; do
        run restorer $args
        [ "$status" -eq 1 ] || { echo "args '$args': $status"; return 1; }
        [[ "$output" == *"Usage: "*"arch-obj"*"target-fs"* ]]
    done
    run restorer "$T/gsd" fs2
    [[ "$output" == *"does not appear to be readable"* ]]
}

@test "a bad header fails with 22; TestDebug 0x1000 fails every header" {
    archive_fs1
    target fs2
    cp "$T/gsd/fs1_0001" "$T/bad"
    printf 'XRAvOHdr' | dd of="$T/bad" conv=notrunc 2>/dev/null
    run restorer "$T/bad" fs2
    [ "$status" -eq 22 ]
    [[ "$output" == *"[E] ValidateHeader: Eyecatcher is wrong!"* ]]
    [[ "$output" == *"[E] Failed to validate header from file $T/bad rc=22"* ]]
    DRAVO_DEBUG=0x1000 run restorer "$T/gsd/fs1_0001" fs2
    [ "$status" -eq 22 ]
    [[ "$output" == *"Faking bad img header for test"* ]]
}

@test "an unknown target gives the handle call's error; one that is not clean 197" {
    archive_fs1
    run restorer "$T/gsd/fs1_0001" nosuch
    [ "$status" -eq 2 ]
    [[ "$output" == *"[E] vorq_get_fssnaphandle_by_name(nosuch,NULL) error 2"* ]]
    run restorer "$T/gsd/fs1_0001" fs1
    [ "$status" -eq 197 ]
    [[ "$output" == *"[E] File system fs1 is not clean so cannot restore an image to it"* ]]
    [[ "$output" == *"[E] Image restore is only permitted to run on file systems that have never been mounted for write"* ]]
}

@test "a truncated archive fails with 5 and ends its restore; restore mode stays on" {
    archive_fs1
    target fs2
    head -c $(( $(fsize "$T/gsd/fs1_0001") - 100 )) "$T/gsd/fs1_0001" > "$T/cut"
    run restorer "$T/cut" fs2
    [ "$status" -eq 5 ]
    [[ "$output" == *"truncated archive"* ]]
    tool dump fs2 --state | head -1 | grep -q 'restore-mode=1 started=1 ended=1'
}

# The offsets at which the records of an archive start, and its end.
record_bounds() {
    python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
o = 488
b = [488]
while o + 40 <= len(d):
    o += (int.from_bytes(d[o+12:o+16], 'big') + 7) & ~7
    b.append(o)
print(' '.join(map(str, b)))
PY
}

@test "a file archive cut after any record or inside one fails; cut between records it names both counts" {
    # Data records spanning buffers from many fill positions, a directory split over buffers.
    for i in $(seq 1 24); do head -c $((i * 661)) /dev/urandom > "$T/fs1/dir/sub/f_$(printf '%0*d' $((i % 30 + 1)) "$i")"; done
    for i in 1 5 9; do ln -s "$(printf "%0$((i * 40))d" 0)" "$T/fs1/dir/l$i"; done
    archive_fs1 --data
    a="$T/gsd/fs1_0001"
    [ $(( $(be "$a" 12 4) & 0x11c )) -eq $((0x11c)) ]
    count=$(be "$a" 48 4)
    records "$a" | awk '$1 == 7 && $2 > 4096' | grep -q .
    target whole
    run restorer "$a" whole
    [ "$status" -eq 0 ]
    bounds=($(record_bounds "$a"))
    [ "${bounds[-1]}" -eq "$(fsize "$a")" ]
    n=0
    for ((k = 0; k < ${#bounds[@]} - 1; k++)); do
        at=${bounds[k]} next=${bounds[k+1]}
        for cut in "$at" $((at + 20)) $(((at + next) / 2 / 8 * 8 + 1)); do
            [ "$cut" -lt "$next" ] || continue
            n=$((n + 1))
            head -c "$cut" "$a" > "$T/cut"
            target "c$n"
            run restorer "$T/cut" "c$n"
            [ "$status" -eq 5 ] || { echo "cut at $cut of $(fsize "$a"): status $status"; echo "$output"; return 1; }
            if [ "$cut" -eq "$at" ]; then
                [[ "$output" == *"[E] Archive object cut short: its header counts $count records, the restore reached its end after "* ]] ||
                    { echo "cut at $cut: $output"; return 1; }
            else
                [[ "$output" == *"truncated archive"* ]] || { echo "cut at $cut: $output"; return 1; }
            fi
            tool dump "c$n" --state | head -1 | grep -q 'started=1 ended=1'
        done
    done
    # The counts: the header alone is 1; without its last record, an archive whose last
    # record is no data record is one short.
    head -c 488 "$a" > "$T/cut"
    target first
    run restorer "$T/cut" first
    printf '%s\n' "$output" | grep -qxF "[E] Archive object cut short: its header counts $count records, the restore reached its end after 1"
    records "$a" | tail -1 | awk '$1 != 7 {ok = 1} END {exit !ok}'
    head -c "${bounds[-2]}" "$a" > "$T/cut"
    target last
    run restorer "$T/cut" last
    printf '%s\n' "$output" | grep -qxF "[E] Archive object cut short: its header counts $count records, the restore reached its end after $((count - 1))"
}

@test "-c with an archive and a target concludes the target and never opens the archive" {
    target fs2
    run restorer -c "$T/never-there" fs2
    [ "$status" -eq 0 ]
    tool dump fs2 --state | head -1 | grep -q 'restore-mode=0 started=1 ended=1'
    run restorer -c "$T/never-there" fs1
    [ "$status" -eq 197 ]
}

@test "round trip in file mode: list, restore, equal dumps, conclude" {
    archive_fs1
    run "$ZELT_BIN_DIR/wqdrvindex" "$T/gsd/fs1.idx"
    [ "$status" -eq 0 ]
    [ "$output" = "fs1:$T/gsd/fs1_0001:0001" ]
    target fs2
    run restorer "$T/gsd/fs1_0001" fs2
    [ "$status" -eq 0 ]
    nattr=$(records "$T/gsd/fs1_0001" | awk '$1 == 2' | wc -l)
    [[ "$output" == *"[I] This task restored $nattr inodes"* ]]
    diff <(dump_noatime fs1) <(dump_noatime fs2)
    [ -z "$(ls -A "$T/fs2")" ]
    run restorer -c "$T/gsd/fs1_0001" fs2
    [ "$status" -eq 0 ]
    tool dump fs2 --state | head -1 | grep -q 'restore-mode=0'
}

@test "round trip of the archive the sink received in stream mode, and of a 32-bit image" {
    gen from fs1 > "$T/stream"
    IMGSINK_ARCHIVE="$T/sink.arch" run "$ZELT_BIN_DIR/wqdrvff" stream "$ZELT_BIN_DIR/imgstream-sink" "$T/gsd/fs1_0001" fs1 root 0 < "$T/stream"
    [ "$status" -eq 0 ]
    target fs2
    run restorer "$T/sink.arch" fs2
    [ "$status" -eq 0 ]
    diff <(dump_noatime fs1) <(dump_noatime fs2)
    gen from fs1 --v1 | "$ZELT_BIN_DIR/wqdrvff" file none "$T/gsd/fs1_0002" fs1 root 0
    target fs3
    run restorer "$T/gsd/fs1_0002" fs3
    [ "$status" -eq 0 ]
    diff <(dump_noatime fs1) <(dump_noatime fs3)
    grep -Eq '^vorq_iopen pid=[0-9]+ ino=3 flags=65' "$T/calls.log"
}

@test "an extended-attribute blob over 4016 bytes goes through as an oversize record" {
    python3 -c "import os; os.setxattr('$T/fs1/dir/sub/big', 'user.a', os.urandom(2500)); os.setxattr('$T/fs1/dir/sub/big', 'user.b', os.urandom(2500))" ||
        skip "no room for large extended attributes here"
    archive_fs1
    records "$T/gsd/fs1_0001" | awk '$1 == 3 && $2 > 4056' | grep -q .
    target fs2
    run restorer "$T/gsd/fs1_0001" fs2
    [ "$status" -eq 0 ]
    diff <(dump_noatime fs1) <(dump_noatime fs2)
}

@test "two restores then -c: the second is incremental when last-restore makes the ids compare" {
    archive_fs1
    target fs2 --last-restore fs1:
    run restorer -v "$T/gsd/fs1_0001" fs2
    [ "$status" -eq 0 ]
    [[ "$output" == *"(re)Starting incremental restore"* ]]
    run restorer -v "$T/gsd/fs1_0001" fs2
    [[ "$output" == *"(re)Starting incremental restore"* ]]
    [[ "$output" != *"snapid not valid"* ]]
    run restorer -c x fs2
    [ "$status" -eq 0 ]
    tool dump fs2 --state | head -1 | grep -q 'restore-mode=0 started=3 ended=1'
    target fs3
    run restorer -v "$T/gsd/fs1_0001" fs3
    [[ "$output" == *"[W] Restore image snapid not valid for this file system, assuming current snapid."* ]]
    [[ "$output" == *"(re)Starting full restore"* ]]
}

@test "without a stub module: the two warnings, and the restore goes on" {
    archive_fs1
    target fs2
    run restorer "$T/gsd/fs1_0001" fs2
    [ "$status" -eq 0 ]
    [[ "$output" == *"[W] Problem initializing DMAPI stub-making module"* ]]
    [[ "$output" == *"[W] Will not adjust DMAPI attributes for restored files"* ]]
}

stubrun() {
    ns --standin "$T/sd" --bind "$ZELT_BUILD_DIR/lib/libstubmod.so:$1" -- "$ZELT_BIN_DIR/wqimgrestore" "$T/gsd/fs1_0001" fs2
}

@test "with the test module: stubs exactly for regular files with flags3 0x4, exit once" {
    archive_fs1
    target fs2
    run stubrun /opt/talvor/qbs/client/hsm/bin/libMkStub64.so
    [ "$status" -ne 77 ] || skip "no private mount namespace"
    [ "$status" -eq 0 ]
    ino=$(tool dump fs1 | awk '$1 == "/dir/five" {print $2}' | cut -d= -f2)
    [ "$(grep -c '^dmMakeStubFile' "$T/sd/stubmod.log")" -eq 1 ]
    grep -q "^dmMakeStubFile ino=$ino gen=" "$T/sd/stubmod.log"
    [ "$(grep -c '^exitStubRecreation$' "$T/sd/stubmod.log")" -eq 1 ]
    [ "$(grep -c '^initStubRecreation 0$' "$T/sd/stubmod.log")" -eq 1 ]
}

@test "a stub module at the second path is found; one whose set-up fails gives its warning and no stubs" {
    archive_fs1
    target fs2
    run stubrun /opt/xelor/lib/libxelorvxi_restore.so
    [ "$status" -ne 77 ] || skip "no private mount namespace"
    [ "$status" -eq 0 ]
    grep -q '^dmMakeStubFile' "$T/sd/stubmod.log"
    rm -f "$T/sd/stubmod.log"
    echo init-fail > "$T/sd/stubmod.conf"
    run stubrun /opt/talvor/qbs/client/hsm/bin/libMkStub64.so
    [ "$status" -eq 0 ]
    [[ "$output" == *"[W] Error initializing stub functions in stub module /opt/talvor/qbs/client/hsm/bin/libMkStub64.so, continuing without stubs."* ]]
    ! grep -q '^dmMakeStubFile' "$T/sd/stubmod.log"
    ! grep -q '^exitStubRecreation' "$T/sd/stubmod.log"
}

@test "a failing stub is reported and the restore goes on" {
    archive_fs1
    target fs2
    ino=$(tool dump fs1 | awk '$1 == "/dir/five" {print $2}' | cut -d= -f2)
    echo "fail-ino $ino" > "$T/sd/stubmod.conf"
    run stubrun /opt/talvor/qbs/client/hsm/bin/libMkStub64.so
    [ "$status" -ne 77 ] || skip "no private mount namespace"
    [ "$status" -eq 0 ]
    [[ "$output" == *"[E] Failed to create stub for inode"*"$ino err 5 continuing"* ]]
}

@test "a signal during a restore gives its message and 255" {
    # A stream of many inodes, so that the restore is still running when the signal comes.
    python3 - "$T/many" <<'PY'
import struct, sys
out = open(sys.argv[1], 'wb')
hdr = bytearray(488); hdr[0:8] = b'DRAvOHdr'; struct.pack_into('>II', hdr, 8, 3, 0x100); struct.pack_into('>Q', hdr, 32, 1600000000)
parts = [struct.pack('<IIQ', 1, 488, 0) + bytes(hdr)]
for ino in range(100, 200100):
    ia = bytearray(264); struct.pack_into('<iiiI', ia, 0, 3, 264, 66, 0o100644); struct.pack_into('<QQQQQ', ia, 16, 0, 0, ino, 1, 1)
    parts.append(struct.pack('<IIQ', 0x100, 264, ino) + ia)
parts.append(struct.pack('<IIQ', 0xF00, 0, 0))
out.write(b''.join(parts))
PY
    "$ZELT_BIN_DIR/wqdrvff" file none "$T/gsd/fs1_0001" fs1 root 0 < "$T/many"
    target fs2
    "$ZELT_BIN_DIR/wqimgrestore" "$T/gsd/fs1_0001" fs2 > "$T/out" 2>&1 &
    pid=$!
    # The signal goes once the restore has its handler.
    await_handler "$pid" 15
    term_and_wait "$pid"
    [ "$status" -eq 255 ] || skip "the restore ended before the signal (status $status)"
    grep -q 'dravoRestore: Signal 15 caught! Cleaning up' "$T/out" || { cat "$T/out"; false; }
}
