#!/usr/bin/env bats
# ctest-label: run run.cli standin
# wqapolicy over a stand-in file system, end to end: test mode changes
# nothing, a real run migrates and deletes, external lists run their script
# in bunches, prepared lists are executed later (one by one, from a
# directory, round-robin), the other processing modes, the phase stamps, and
# the refusals of the set-up with their messages and exit codes, and runs
# that end on an error (a full work directory, a corrupt list to execute)
# with their code and no work file left behind.

bats_require_minimum_version 1.5.0

standin() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
pool() { standin show "$1" | tr ' ' '\n' | sed -n 's/^pool=//p'; }
wqa() { run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
# Reports of any of the sanitizers the build may carry.
sanitizerReport() { grep -E 'runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer' "$@"; }
# The state of every file as the stand-in sees it.
snapshot() { find "$fs" -type f | sort | while read -r f; do standin show "$f"; done; }

load helpers_common

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs/a" "$fs/b"
    for i in $(seq 1 12); do echo "data $i" > "$fs/a/f$i.dat"; done
    for i in 1 2 3; do echo "old $i" > "$fs/b/t$i.tmp"; done
    echo keep > "$fs/b/keep.txt"
    standin_conf
    export FIXTURE_LOG="$T/log"
    : > "$FIXTURE_LOG"
    cat > "$T/p" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$BATS_TEST_DIRNAME/fixtures/slowlist.sh'
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
RULE 'l' LIST 'x' WHERE NAME = 'keep.txt'
EOP
    export FIXTURE_SLEEP=0
}

@test "test mode shows the chosen candidates and changes nothing" {
    snapshot > "$T/before"
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    [ "$(out | grep -c 'MIGRATE .*/a/f[0-9]*\.dat TO POOL data')" -eq 12 ]
    [ "$(out | grep -c 'DELETE .*/b/t[0-9]\.tmp')" -eq 3 ]
    out | grep -q "LIST 'x' .*/b/keep.txt"
    ! out | grep -q '^\[I\] \(MIGRATED\|DELETED\)'
    snapshot > "$T/after"
    diff "$T/before" "$T/after"
    [ ! -s "$FIXTURE_LOG" ]
    # No work file is left behind.
    [ -z "$(ls -A "$T/tmp")" ]
}

@test "a real run migrates and deletes, each file reported at level 2" {
    wqa -P "$T/p" -L 2
    [ "$status" -eq 0 ]
    [ "$(out | grep -c '^\[I\] MIGRATED .*/a/f[0-9]*\.dat TO POOL data')" -eq 12 ]
    [ "$(out | grep -c '^\[I\] DELETED .*/b/t[0-9]\.tmp')" -eq 3 ]
    for i in $(seq 1 12); do [ "$(pool "$fs/a/f$i.dat")" = data ]; done
    [ ! -e "$fs/b/t1.tmp" ] && [ ! -e "$fs/b/t3.tmp" ]
    [ "$(pool "$fs/b/keep.txt")" = system ]
    # The list rule's script got the one listed file.
    grep -q "^  .*keep.txt" "$FIXTURE_LOG"
    [ -z "$(ls -A "$T/tmp")" ]
}

@test "migration with replication: the stand-in sees the new counts" {
    cat > "$T/r" <<'EOP'
RULE 'm' MIGRATE TO POOL 'data' REPLICATE(2) WHERE NAME = 'f1.dat'
EOP
    wqa -P "$T/r" -L 1
    [ "$status" -eq 0 ]
    standin show "$fs/a/f1.dat" | grep -q 'pool=data repl=2,'
    [ "$(pool "$fs/a/f2.dat")" = system ]
}

@test "level 1: the pool table and the inode line first, the execution total last" {
    wqa -P "$T/p" -L 1
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "[I] VORQ Current Data Pool Utilization in KB and %" ]
    out | sed -n 2p | grep -q '^Pool_Name'
    out | grep -q '^\[I\] [0-9]* of [0-9]* inodes used: '
    [ "$(out | grep -n 'inodes used' | cut -d: -f1)" -lt "$(out | grep -n 'Loaded policy rules' | cut -d: -f1)" ]
    [ "${lines[-2]}" = "[I] A total of 16 files have been migrated, deleted or processed by an EXTERNAL EXEC/script;" ]
    [ "$(printf '%s' "${lines[-1]}")" = "$(printf "\t0 'skipped' files and/or errors.")" ]
}

@test "an external list runs its script in bunches of at most -B records, -m at once, output on stderr" {
    cat > "$T/x.sh" <<EOS
#!/bin/sh
[ "\$1" = TEST ] && exit 0
echo "start \$(date +%s.%N) \$(wc -l < "\$2")" >> "$T/log"
echo "script says hello"
sleep 0.5
echo "end \$(date +%s.%N)" >> "$T/log"
EOS
    chmod +x "$T/x.sh"
    cat > "$T/l" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$T/x.sh'
RULE 'l' LIST 'x' WHERE NAME LIKE 'f%.dat'
EOP
    wqa -P "$T/l" -B 5 -m 3 -L 1
    [ "$status" -eq 0 ]
    # 12 files: bunches of 5, 5 and 2.
    [ "$(grep '^start' "$T/log" | awk '{print $3}' | sort -n | tr '\n' ' ')" = "2 5 5 " ]
    err | grep -q 'script says hello'
    # The three calls overlapped: each started before the first one ended.
    first_end=$(grep '^end' "$T/log" | awk '{print $2}' | sort -n | head -1)
    last_start=$(grep '^start' "$T/log" | awk '{print $2}' | sort -n | tail -1)
    awk -v a="$last_start" -v b="$first_end" 'BEGIN { exit !(a < b) }'
}

@test "-m 1 runs the bunches one after the other" {
    cat > "$T/l" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$BATS_TEST_DIRNAME/fixtures/slowlist.sh'
RULE 'l' LIST 'x' WHERE NAME LIKE 'f%.dat'
EOP
    FIXTURE_SLEEP=0.2 wqa -P "$T/l" -B 4 -m 1
    [ "$status" -eq 0 ]
    [ "$(grep -c '^start' "$FIXTURE_LOG")" -eq 3 ]
    # Strictly alternating start and end lines.
    [ "$(grep -E '^(start|end)' "$FIXTURE_LOG" | cut -c1-3 | tr '\n' ' ')" = "sta end sta end sta end " ]
}

@test "defer: in-place actions run, external list records go to files under -f, no script runs" {
    wqa -P "$T/p" -I defer -f "$T/pre" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    [ "$(pool "$fs/a/f1.dat")" = data ]
    [ ! -e "$fs/b/t1.tmp" ]
    grep -q 'keep.txt' "$T"/pre.*
    [ ! -s "$FIXTURE_LOG" ]
}

@test "prepare, then a directory of lists: executed one by one in name order" {
    mkdir "$T/lists"
    wqa -P "$T/p" -I prepare -f "$T/lists/" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    [ -n "$(ls -A "$T/lists")" ]
    [ "$(pool "$fs/a/f1.dat")" = system ]
    wqa -P "$T/p" -r "$T/lists" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    names=$(out | sed -n 's/^\[I\] Executing filelist: \(.*\)\.\.\.$/\1/p')
    [ "$names" = "$(ls -d "$T"/lists/* | sort)" ]
    [ "$(pool "$fs/a/f5.dat")" = data ]
    [ ! -e "$fs/b/t2.tmp" ]
}

@test "prepared lists under a test run are shown and change nothing; without -I they execute" {
    mkdir "$T/lists"
    wqa -P "$T/p" -I prepare -f "$T/lists/" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    snapshot > "$T/before"
    for how in "-r $T/lists" "-r $(ls -d "$T"/lists/* | head -1)" "-r $T/lists -q"; do
        # shellcheck disable=SC2086
        wqa -P "$T/p" -I test $how -L 2
        [ "$status" -eq 0 ] || { echo "$how"; err; false; }
        out | grep -q 'MIGRATE .*/a/f[0-9]*\.dat TO POOL data\|DELETE .*/b/t[0-9]\.tmp' || { echo "$how"; out; false; }
        ! out | grep -q '^\[I\] \(MIGRATED\|DELETED\)'
        snapshot > "$T/after"
        diff "$T/before" "$T/after"
        [ ! -s "$FIXTURE_LOG" ]
    done
    # The same lists under prepare show them too.
    wqa -P "$T/p" -I prepare -r "$T/lists" -L 2
    [ "$status" -eq 0 ] || { err; false; }
    snapshot > "$T/after"
    diff "$T/before" "$T/after"
    wqa -P "$T/p" -r "$T/lists" -L 2
    [ "$status" -eq 0 ] || { err; false; }
    [ "$(out | grep -c '^\[I\] MIGRATED .*/a/f[0-9]*\.dat TO POOL data')" -eq 12 ]
    [ "$(pool "$fs/a/f5.dat")" = data ]
    [ ! -e "$fs/b/t2.tmp" ]
}

@test "-q: the lists run round-robin through one reader" {
    mkdir "$T/lists"
    wqa -P "$T/p" -I prepare -f "$T/lists/" -L 1
    [ "$status" -eq 0 ]
    wqa -P "$T/p" -r "$T/lists" -q -L 1
    [ "$status" -eq 0 ] || { err; false; }
    out | grep -q '^\[I\] Round-Robin parallel execution of filelists\.\.\.'
    out | grep -q '^\[I\] A total of 16 PDRs from the filelists have been processed; 0 '
    [ "$(pool "$fs/a/f9.dat")" = data ]
}

@test "testExternalExecs stops after the TEST calls" {
    wqa -P "$T/p" -I testExternalExecs -L 1
    [ "$status" -eq 0 ]
    ! out | grep -q 'Directories scan'
    [ "$(pool "$fs/a/f1.dat")" = system ]
}

@test "buckets mode leaves the weighted list under the prefix as bckt.0" {
    wqa -P "$T/p" -I buckets -f "$T/bk" -L 1
    [ "$status" -eq 0 ]
    [ -s "$T/bk.bckt.0" ]
    [ "$(wc -l < "$T/bk.bckt.0")" -eq 16 ]
    [ "$(pool "$fs/a/f1.dat")" = system ]
}

@test "one pass and an input list choose the same candidates as the walk" {
    wqa -P "$T/p" -I test -L 2
    out | grep '^WEIGHT' | sort > "$T/walk"
    QZ_POLICY_DEVTEST=O wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    out | grep '^WEIGHT' | sort > "$T/onepass"
    diff "$T/walk" "$T/onepass"
    # The input list's records: inode and generation in hexadecimal, the
    # path's length, "!" and the path.
    find "$fs" -type f | sort | while read -r f; do
        set -- $(standin show "$f" | sed 's/^ino=\([0-9]*\) gen=\([0-9]*\).*/\1 \2/')
        printf '%x:%x:%d!%s\n' "$1" "$2" "${#f}" "$f"
    done > "$T/input"
    wqa -P "$T/p" -I test -L 2 -i "$T/input"
    [ "$status" -eq 0 ] || { err; false; }
    out | grep '^WEIGHT' | sort > "$T/input.out"
    diff "$T/walk" "$T/input.out"
}

@test "debug bit 0x02 writes the phase stamps" {
    wqa -P "$T/p" -I test -d 0x02
    [ "$status" -eq 0 ]
    for s in "dirInodeWalk begins" "dirInodeWalk done" "inode sort begins" "inodeScan begins" "inodeScan done" \
        "pdrList sort begins" "pdrScan begins" "pdrScan done"; do
        { out; err; } | grep -q "$s" || { echo "no stamp: $s"; false; }
    done
}

@test "debug bit 0x04: the thread records at the end hold one main thread" {
    wqa -P "$T/p" -I test -d 0x04
    [ "$status" -eq 0 ]
    [ "$(err | grep -c '^~ Thread: main\[')" -eq 1 ] || { err | grep '^~ Thread:'; false; }
}

@test "debug bit 0x01 keeps nothing; 0x20 keeps the expanded policy and its .pre-m4 copy" {
    wqa -P "$T/p" -I test -d 0x01
    [ "$status" -eq 0 ]
    [ -z "$(ls "$T/tmp" | grep policy)" ]
    wqa -P "$T/p" -I test -d 0x21
    [ "$status" -eq 0 ]
    ls "$T"/tmp/qzPolicy.policy.* | grep -q 'pre-m4$'
}

@test "a restore-shaped call: non-zero when one bunch's script fails, 0 when all succeed" {
    cat > "$T/x.sh" <<EOS
#!/bin/sh
[ "\$1" = TEST ] && exit 0
grep -q fail "\$2" && exit 3
exit 0
EOS
    chmod +x "$T/x.sh"
    cat > "$T/pol" <<EOP
RULE EXTERNAL LIST 'r' EXEC '$T/x.sh'
RULE 'l' LIST 'r'
EOP
    cat > "$T/make" <<EOP
RULE EXTERNAL LIST 'r' EXEC ''
RULE 'l' LIST 'r'
EOP
    # The restore writes plain rule indexes: lists prepared with --irule0.
    wqa -P "$T/make" -I prepare -f "$T/rl" -L 0 --irule0
    [ "$status" -eq 0 ] || { err; false; }
    list=$(ls "$T"/rl.* | head -1)
    [ -s "$list" ]
    wqa -P "$T/pol" -r "$list" -m 2 -B 3 -L 0 --irule0
    [ "$status" -eq 0 ] || { err; false; }
    # Records that carry the policy's hash do not decode under --irule0.
    wqa -P "$T/make" -I prepare -f "$T/rlh" -L 0
    [ "$status" -eq 0 ] || { err; false; }
    wqa -P "$T/pol" -r "$(ls "$T"/rlh.* | head -1)" -m 2 -B 3 -L 0 --irule0
    [ "$status" -ne 0 ]
    err | grep -q 'Prepared filelist record does not match policy rules'
    echo fail > "$fs/a/fail"
    wqa -P "$T/make" -I prepare -f "$T/rl2" -L 0 --irule0
    list=$(ls "$T"/rl2.* | head -1)
    wqa -P "$T/pol" -r "$list" -m 2 -B 3 -L 0 --irule0
    [ "$status" -ne 0 ]
}

@test "as root, the trace device's mode decides whether the start and end records are written" {
    [ "$(id -u)" -eq 0 ] || skip "root only"
    : > "$T/sd/trace0"
    for mode in 0 1 3; do
        rm -f "$T/sd/trace0.log"
        echo "$mode" > "$T/sd/trace0.mode"
        wqa -P "$T/p" -I test -L 0
        [ "$status" -eq 0 ]
        words=$(od -A n -t x4 -v "$T/sd/trace0.log" 2>/dev/null | tr -s ' \n' '\n\n')
        if [ "$mode" = 0 ]; then
            ! grep -q '^30706c0[34]$' <<<"$words"
        else
            grep -q '^30706c03$' <<<"$words" && grep -q '^30706c04$' <<<"$words"
        fi
    done
    # Without the device nothing is written and the run still succeeds.
    rm -f "$T/sd/trace0" "$T/sd/trace0.log"
    wqa -P "$T/p" -I test -L 0
    [ "$status" -eq 0 ]
    [ ! -e "$T/sd/trace0.log" ]
}

@test "test switches L, S, F and X: listings, skipped changes, display-only execution" {
    # letter | output line that must appear | the run changes files (yes/no)
    while IFS='|' read -r letter want changes; do
        rm -rf "$fs" && mkdir -p "$fs/a" && echo 1 > "$fs/a/f1.dat" && echo 2 > "$fs/a/f2.dat"
        QZ_POLICY_DEVTEST=$letter wqa -P "$T/p" -L 2
        [ "$status" -eq 0 ] || { echo "$letter: exit $status"; err; false; }
        out | grep -qE -- "$want" || { echo "$letter: no '$want'"; out; false; }
        if [ "$changes" = no ]; then
            [ "$(pool "$fs/a/f1.dat")" = system ] || { echo "$letter changed a file"; false; }
        fi
    done <<'EOR'
L|^/.*/a/f1\.dat	.* system |no
S|^a/f1\.dat	[0-9a-f]+\.[0-9a-f]+ |no
F|^\[I\] MIGRATED .*/a/f1\.dat TO POOL data|no
X|^WEIGHT\(inf\) MIGRATE .*/a/f1\.dat TO POOL data|no
EOR
}

@test "test switch r chooses the same candidates unsorted; R reuses a kept inode list" {
    wqa -P "$T/p" -I test -L 2
    out | grep '^WEIGHT' | sort > "$T/sorted"
    QZ_POLICY_DEVTEST=r wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    out | grep '^WEIGHT' | sort > "$T/unsorted"
    diff "$T/sorted" "$T/unsorted"
    # R keeps the inode list it writes, and a second run scans it without a walk.
    QZ_INODELIST_FILE="$T/ilist" QZ_POLICY_DEVTEST=R wqa -P "$T/p" -I test -L 1
    [ "$status" -eq 0 ]
    [ -s "$T/ilist" ]
    out | grep -q '^\[I\] Directories scan'
    echo "new" > "$fs/a/new.dat"
    QZ_INODELIST_FILE="$T/ilist" QZ_POLICY_DEVTEST=R wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    ! out | grep -q '^\[I\] Directories scan'
    ! out | grep -q 'new\.dat'
    out | grep -q 'f1\.dat'
}

@test "archive mode with the test module: its calls in order, the summary, and failing opens and closes" {
    mod="$ZELT_BIN_DIR/../lib/libwqrun_testmod.so"
    [ -e "$mod" ] || skip "no test module"
    export WQRUN_TESTMOD_ARCHLOG="$T/alog"
    snapshot > "$T/before"
    wqa -P "$T/p" -I archive -l "$mod" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    err | grep -q '^\[I\] Summary: [0-9]* inodes scanned, 16 records written, [0-9]* n/a, 0 errors\.$'
    [ "$(grep -v '^record' "$T/alog" | cut -d' ' -f1 | tr '\n' ' ')" = "begin open close reset finish " ]
    [ "$(grep -c '^record' "$T/alog")" -eq 16 ]
    grep -q '^open bucket=0 ' "$T/alog"
    grep -q '^close scan=0 records=16 rc=0$' "$T/alog"
    snapshot > "$T/after"
    diff "$T/before" "$T/after"
    # A failing open: no scan, no close, the error is the run's code.
    : > "$T/alog"
    wqa -P "$T/p" -I archive -l "$mod,fail-open" -L 1
    [ "$status" -eq 5 ]
    [ "$(cut -d' ' -f1 "$T/alog" | tr '\n' ' ')" = "begin open finish " ]
    # A close answering -1 with errno 0 counts as 22, with the debug line.
    : > "$T/alog"
    wqa -P "$T/p" -I archive -l "$mod,neg-close" -L 1 -d 1
    [ "$status" -eq 22 ]
    { out; err; } | grep -q '^~ closeArch error -1 0$'
}

@test "-r naming an empty directory executes nothing and scans nothing" {
    mkdir "$T/none"
    snapshot > "$T/before"
    for q in "" -q; do
        wqa -P "$T/p" -r "$T/none" $q -L 1
        [ "$status" -eq 0 ] || { echo "q '$q'"; err; false; }
        ! out | grep -q 'Directories scan'
        out | grep -q "^\[I\] A total of 0 files have been migrated"
    done
    snapshot > "$T/after"
    diff "$T/before" "$T/after"
    [ ! -s "$FIXTURE_LOG" ]
}

@test "a full local work directory ends the run with 28, names the file and leaves no work file" {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a private tmpfs"
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
    # An inode list of some 180 KB: 64 KB fill up during the walk, 256 KB
    # while the scan writes the weighted list.
    long=$(printf 'n%.0s' $(seq 1 80))
    for i in $(seq 1 1500); do : > "$fs/a/f$i.$long.dat"; done
    mkdir "$T/small"
    for size in 64k 256k; do
        run --separate-stderr unshare -m --propagation private bash -c '
            mount -t tmpfs -o size=$6 none "$1" || exit 99
            "$2/wqapolicy" "$3" -P "$4" -s "$1" -I test -L 0
            rc=$?
            ls -A "$1" > "$5"
            exit $rc
        ' bash "$T/small" "$ZELT_BIN_DIR" "$fs" "$T/p" "$T/left" "$size"
        [ "$status" -ne 99 ] || skip "no tmpfs mount here"
        [ "$status" -eq 28 ] || { echo "$size: $status"; err; false; }
        err | grep -q "^\[E\] Error .* work file $T/small/qzPolicy\.[a-z]*\.[0-9]*\.[0-9A-F]*: No space left on device$" ||
            { echo "$size"; err; false; }
        ! err | grep -q 'Error on socket'
        [ ! -s "$T/left" ] || { echo "$size"; cat "$T/left"; false; }
    done
}

@test "a prepared list cut by a full disk is not left under its name; -r refuses a cut list before it acts" {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a private tmpfs"
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
    # Lists of some 150 KB, on a 64 KB file system.
    long=$(printf 'n%.0s' $(seq 1 80))
    for i in $(seq 1 500); do : > "$fs/a/f$i.$long.dat"; : > "$fs/b/t$i.$long.tmp"; done
    mkdir "$T/small"
    run --separate-stderr unshare -m --propagation private bash -c '
        mount -t tmpfs -o size=64k none "$1" || exit 99
        "$2/wqapolicy" "$3" -P "$4" -I prepare -f "$1/p" -L 0
        rc=$?
        # Each list left, with its last byte.
        for f in $(ls -A "$1"); do echo "$f $(tail -c 1 "$1/$f" | od -An -c | tr -d " ")"; done > "$5"
        exit $rc
    ' bash "$T/small" "$ZELT_BIN_DIR" "$fs" "$T/p" "$T/left"
    [ "$status" -ne 99 ] || skip "no tmpfs mount here"
    [ "$status" -eq 28 ] || { echo "status $status"; err | tail; false; }
    err | grep -q 'No space left on device$'
    # The same lists written whole: the one that did not fit is not left,
    # what is left is whole, and no temporary name stays.
    mkdir "$T/lists"
    wqa -P "$T/p" -I prepare -f "$T/lists/p" -L 0
    [ "$status" -eq 0 ] || { err; false; }
    ls -A "$T/lists" > "$T/wholeNames"
    [ "$(wc -l < "$T/wholeNames")" -gt "$(wc -l < "$T/left")" ] || { cat "$T/left"; false; }
    while read -r name last; do
        grep -qx "$name" "$T/wholeNames" && [ "$last" = '\n' ] || { cat "$T/left"; false; }
    done < "$T/left"
    rm "$T/lists"/*
    wqa -P "$T/p" -I prepare -f "$T/lists/" -L 0
    [ "$status" -eq 0 ] || { err; false; }
    [ -z "$(ls -A "$T/lists" | grep '^\.')" ]
    whole=$(ls "$T"/lists/* | head -1)
    size=$(stat -c %s "$whole")
    head -c $((size - 5)) "$whole" > "$T/cut"
    cp "$whole" "$T/lists/z-cut"
    truncate -s $((size - 5)) "$T/lists/z-cut"
    for how in "-r $T/cut" "-r $T/lists" "-r $T/lists -q"; do
        # shellcheck disable=SC2086
        wqa -P "$T/p" $how -L 1
        [ "$status" -eq 71 ] || { echo "$how: $status"; err | tail; false; }
        err | grep -q "^\[E\] The list .*cut ends inside a record ($((size - 5)) bytes): it was not written whole\.$" ||
            { echo "$how"; err | tail; false; }
        ! out | grep -q 'Executing filelist' || { echo "$how"; out; false; }
        # Nothing migrated, nothing deleted.
        for i in 1 250 500; do [ "$(pool "$fs/a/f$i.$long.dat")" = system ]; done
        [ "$(ls "$fs/b" | grep -c '\.tmp$')" -eq 503 ]
    done
    [ ! -s "$FIXTURE_LOG" ]
}

@test "prepared lists replace a link planted at their names, never what it leads to; a device is refused" {
    mkdir "$T/lists" "$T/dev"
    echo victim > "$T/victim"
    echo other > "$T/other"
    ln "$T/victim" "$T/lists/p.list.x"
    ln -s "$T/other" "$T/lists/p.intravorq"
    wqa -P "$T/p" -I prepare -f "$T/lists/p" -L 0
    [ "$status" -eq 0 ] || { err; false; }
    [ "$(cat "$T/victim")" = victim ]
    [ "$(cat "$T/other")" = other ]
    for f in p.list.x p.intravorq; do
        [ ! -L "$T/lists/$f" ]
        [ -f "$T/lists/$f" ]
        [ "$(stat -c %h "$T/lists/$f")" -eq 1 ]
        [ "$(tail -c 1 "$T/lists/$f" | od -An -c | tr -d ' ')" = '\n' ]
    done
    grep -q 'keep\.txt' "$T/lists/p.list.x"
    [ "$(stat -c %h "$T/victim")" -eq 1 ]
    # A device at a list's name stays, the run fails and leaves no temporary list.
    [ "$(id -u)" -eq 0 ] || skip "needs root for a device node"
    mknod "$T/dev/p.list.x" c 1 3
    wqa -P "$T/p" -I prepare -f "$T/dev/p" -L 0
    [ "$status" -ne 0 ]
    err | grep -qx "\[E\] $T/dev/p.list.x is not a regular file: the list is not put there\."
    [ -c "$T/dev/p.list.x" ]
    [ -z "$(ls -A "$T/dev" | grep '^\.')" ]
}

@test "a prepared record of another policy is named by its start and its length, not quoted whole" {
    d="$fs/c"
    for _ in $(seq 1 15); do d="$d/$(printf 'd%.0s' $(seq 1 200))"; done
    mkdir -p "$d"
    echo x > "$d/deep.dat"
    echo "RULE 'm' MIGRATE TO POOL 'data' WHERE NAME = 'deep.dat'" > "$T/one"
    printf "RULE 'z' DELETE WHERE NAME = 'none'\nRULE 'y' DELETE WHERE NAME = 'none2'\n" > "$T/other"
    mkdir "$T/lists"
    wqa -P "$T/one" -I prepare -f "$T/lists/" -L 0
    [ "$status" -eq 0 ] || { err; false; }
    wqa -P "$T/other" -r "$T/lists" -L 0
    [ "$status" -ne 0 ]
    line=$(err | grep '^\[E\] Prepared filelist record does not match policy rules: ')
    [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || { err | cut -c1-300; false; }
    [ "${#line}" -lt 400 ] || { echo "${#line} bytes"; false; }
    [[ "$line" =~ ^.*:[0-9a-f]+:[0-9a-f]+:.*'/dd'.*'... ('[0-9]+' bytes)'$ ]] || { echo "$line"; false; }
    [ "$(pool "$d/deep.dat")" = system ]
}

@test "a corrupt list to execute ends the run with 71 once the execution threads have stopped" {
    printf 'zzzz\n' > "$T/corrupt"
    # The exit used to meet threads still starting in some runs only.
    for i in $(seq 1 12); do
        wqa -P "$T/p" -r "$T/corrupt" -L 1
        [ "$status" -eq 71 ] || { echo "run $i: $status"; err; false; }
        ! err | sanitizerReport || { echo "run $i"; err; false; }
        err | grep -q "^\[E\] .*$T/corrupt" || { echo "run $i"; err; false; }
        # One report of the broken list, not one per execution thread.
        [ "$(err | grep -c '^\[E:71\] Error during policy execution$')" -eq 1 ] || { echo "run $i"; err; false; }
        # The expanded policy and every other work file are gone.
        [ -z "$(ls -A "$T/tmp")" ] || { echo "run $i"; ls -A "$T/tmp"; false; }
    done
    [ "$(pool "$fs/a/f1.dat")" = system ]
}

@test "a list of endless bytes or one huge line ends the same way" {
    # A run of NULs in a regular file (a device is refused at its open);
    # each ends with a line end, so that the reader meets what comes before.
    { head -c 3000000 /dev/zero | tr '\0' 'x'; echo; } > "$T/huge"
    truncate -s 4M "$T/nuls"
    echo >> "$T/nuls"
    for list in "$T/nuls" "$T/huge"; do
        for i in 1 2 3; do
            wqa -P "$T/p" -r "$list" -L 1
            [ "$status" -eq 71 ] || { echo "$list run $i: $status"; err | head -20; false; }
            ! err | sanitizerReport || { echo "$list run $i"; err | head -40; false; }
            [ -z "$(ls -A "$T/tmp")" ] || { echo "$list run $i"; ls -A "$T/tmp"; false; }
        done
    done
}
