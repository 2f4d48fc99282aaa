#!/usr/bin/env bats
# ctest-label: cli backup
# Rebuild of a shadow from the server's inventory and verification of shadows
# against candidate lists (inode order) and query files (path order).

load buhelper_common

T1=2026-01-01T10:00:00.000001

setup() { bu_begin; }
teardown() { bu_end; }

@test "rebuild: same files, a server-only object, a file-system-only file, a changed time" {
    { fsrec 10 1 0 a; fsrec 11 1 0 b; fsrec 12 1 0 c; } | candidates "$T/fs.lst"
    { fsquery 0 2026-01-01 10:00:00 a; fsquery 0 2026-01-03 10:00:00 b; fsquery 0 2026-01-01 10:00:00 srv; } > "$T/q"
    run "$B/wqbuhelper" rebuildshadow "$T/q" "$T/fs.lst" "$T/out.shd" "$T"
    [ "$status" -eq 0 ]
    golden "$T/out.shd" rebuild/shadow
    sed "s|$T|TMP|" "$T/fs.lst.Sorted" > "$T/sorted"
    golden "$T/sorted" rebuild/sorted
}

@test "rebuild with five arguments sorts in /tmp; a failing sort gives its status" {
    fsrec 10 1 0 a | candidates "$T/fs.lst"
    fsquery 0 2026-01-01 10:00:00 a > "$T/q"
    run "$B/wqbuhelper" rebuildshadow "$T/q" "$T/fs.lst" "$T/out.shd" x y
    [ "$status" -eq 0 ]
    [ -s "$T/out.shd" ]
    QZBACKUP_SORT_OPTIONS=false run "$B/wqbuhelper" rebuildshadow "$T/q" "$T/fs.lst" "$T/out.shd"
    [ "$status" -eq 255 ]
    [[ "$output" == *"sortFile: system(false -b -k 2 -T '/tmp' -o '$T/fs.lst.Sorted."*"' '$T/fs.lst.path' > /dev/null) returned 1"* ]]
}

@test "rebuild refuses over-long query words and paths" {
    fsrec 10 1 0 a | candidates "$T/fs.lst"
    echo "0 2026-01-01-xxxxxxxx 10:00:00 2026-01-01 10:00:00 100 11!/vorq/fs1/a" > "$T/q"
    run "$B/wqbuhelper" rebuildshadow "$T/q" "$T/fs.lst" "$T/out.shd"
    [ "$status" -eq 255 ]
    [[ "$output" == *"failed to parse query record line"* ]]
    printf '0 2026-01-01 10:00:00 2026-01-01 10:00:00 100 5000!%5000s\n' x > "$T/q"
    run "$B/wqbuhelper" rebuildshadow "$T/q" "$T/fs.lst" "$T/out.shd"
    [ "$status" -eq 22 ]
}

@test "verify a shadow written by the update against its list: counts, clean, 0" {
    : | shadow "$T/old.shd"
    { fsrec 10 1 0 a; fsrec 11 1 0 b; fsrec 12 1 0 c; } | candidates "$T/c.lst"
    "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/c.lst" "$T/b" "$T/e" "$T/u" > /dev/null
    run "$B/wqbuhelper" verifyshadow "$T/new.shd" "$T/c.lst" "$T/report"
    [ "$status" -eq 0 ]
    [[ "$output" == *"record flag BACKUP(0xb)         :3"* ]]
    [[ "$output" != *"invalid entries"* ]]
    [ "${lines[-1]}" = "::VERIFYSHADOW::0::" ]
    [ ! -s "$T/report" ]
}

@test "verify: a c record followed by another inode gives one broken-pair line" {
    { fsrec 10 1 c a; fsrec 11 1 0 b; } | shadow "$T/s.shd"
    { fsrec 10 1 0 a; fsrec 11 1 0 b; } | candidates "$T/c.lst"
    run "$B/wqbuhelper" verifyshadow "$T/s.shd" "$T/c.lst" "$T/report"
    [ "$status" -eq 1 ]
    [ "$(grep -c 'Check lastIno failed' "$T/report")" -eq 1 ]
    grep -q "Check lastIno failed: lastIno 0000000000000010 lastPath /vorq/fs1/a currIno 0000000000000011" "$T/report"
}

@test "verify in path order: a server object the shadow lacks is the only problem" {
    { fsrec 10 1 0 a; fsrec 11 1 0 b; } | shadow "$T/s.shd"
    { fsquery 0 2026-01-01 10:00:00 a; fsquery 0 2026-01-01 10:00:00 b; fsquery 0 2026-01-01 10:00:00 c; } > "$T/q"
    run "$B/wqbuhelper" verifyshadow "$T/s.shd" NONE "$T/report" "$T/q" "$T"
    [ "$status" -eq 1 ]
    [ "$(cat "$T/report")" = "File doesn't exist in Shadow: /vorq/fs1/c" ]
}

@test "verify: another format number is refused" {
    { fsrec 10 1 0 a; } | shadow "$T/s.shd"
    sed -i '1s/:1400:/:1300:/' "$T/s.shd"
    run "$B/wqbuhelper" verifyshadow "$T/s.shd" "$T/s.shd" "$T/report"
    [ "$status" -eq 255 ]
    [[ "$output" == *"shadow file version 1400 shadow hdr version 1300"* ]]
}

@test "verify: an over-long header field is refused with its name" {
    { fsrec 10 1 0 a; } | shadow "$T/s.shd"
    sed -i "1s/:00_BACKUP_FILES_41:/:$(printf 'x%.0s' $(seq 300)):/" "$T/s.shd"
    run "$B/wqbuhelper" verifyshadow "$T/s.shd" "$T/s.shd" "$T/report"
    [ "$status" -eq 255 ]
    [[ "$output" == *"shadow header field tag too long"* ]]
}

@test "the default report is a new private file under /tmp, never a planted link" {
    mkdir "$T/tmp"
    { fsrec 10 1 0 a; } | shadow "$T/tmp/s.shd"
    fsrec 10 1 0 a | candidates "$T/tmp/c.lst"
    # Inside, the test directory is /tmp itself.
    run "$BATS_TEST_DIRNAME/../../tools/in-standin-ns" --bind "$T/tmp:/tmp" -- bash -c "
        for s in 0 1 2 3; do ln -s /tmp/victim /tmp/wqbuhelper.verifyShadow.\$(date +%Y%m%d.%H%M%S -d +\${s}sec); done
        $B/wqbuhelper verifyshadow /tmp/s.shd /tmp/c.lst > /tmp/out"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ]
    [ ! -e "$T/tmp/victim" ]
    used=$(sed -n 's/^verifyShadow done, see \(.*\) to track.*/\1/p' "$T/tmp/out")
    [[ "$used" == /tmp/wqbuhelper.verifyShadow.*.1 ]]
    [ "$(stat -c %a "$T/tmp/${used#/tmp/}")" = 600 ]
}
