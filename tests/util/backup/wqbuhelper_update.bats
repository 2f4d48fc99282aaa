#!/usr/bin/env bats
# ctest-label: cli backup
# The shadow update: one scenario per case of the merge, the two drains and
# the two other modes, each against golden shadow, lists and status line.

load buhelper_common

setup() { bu_begin; }
teardown() { bu_end; }

T1=2026-01-01T10:00:00.000001
T2=2026-01-02T10:00:00.000001

# rec INO GEN STATE PATH [MTIME CTIME SIZE MIG]
rec() { echo "$1 $2 $3 $4 ${5:-$T1} ${6:-$T1} ${7:-100} root ${8:-resdnt}"; }

# Runs the merge of $T/old.tab and $T/new.tab and checks it against golden NAME.
merge_case() {
    local name="$1"; shift
    rm -f "$T/backup" "$T/expire" "$T/unsupp" "$T/hsm"
    shadow "$T/old.shd" < "$T/old.tab"
    candidates "$T/new.lst" < "$T/new.tab"
    run env "$@" "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/new.lst" \
        "$T/backup" "$T/expire" "$T/unsupp" ${HSM:+"$T/hsm"}
    echo "$output" > "$T/status"
    echo "exit $status" >> "$T/status"
    untimed "$T/new.shd" > "$T/shadow"
    golden "$T/status" "$name/status"
    golden "$T/shadow" "$name/shadow"
    for l in backup expire unsupp hsm; do
        if [ -e "$BU_GOLDEN/$name/$l" ] || { [ -n "$REGEN" ] && [ -e "$T/$l" ]; }; then
            golden "$T/$l" "$name/$l"
        else
            [ ! -e "$T/$l" ]
        fi
    done
    check_offsets "$T/new.shd" "$T/backup" "$T/expire" "$T/hsm"
}

@test "a new file: b record and a backup line" {
    rec 20 1 0 /f/old > "$T/old.tab"; { rec 10 1 0 /f/new; rec 20 1 0 /f/old; } > "$T/new.tab"
    merge_case new-file
}

@test "pending b, same inode and generation: the new record takes b" {
    rec 10 1 b /f/a > "$T/old.tab"; rec 10 1 0 /f/a > "$T/new.tab"
    merge_case pending-same
}

@test "pending a, reused inode: old expired, new keeps a" {
    rec 10 1 a /f/a > "$T/old.tab"; rec 10 2 0 /f/a > "$T/new.tab"
    merge_case pending-reused
}

@test "pending b, file gone: expired" {
    { rec 10 1 b /f/a; rec 20 1 0 /f/b; } > "$T/old.tab"; rec 20 1 0 /f/b > "$T/new.tab"
    merge_case pending-gone
}

@test "pair c,b of an unchanged file keeps c, gets a new b and loses its old second" {
    { rec 10 1 c /f/a; rec 10 1 b /f/a $T1 $T2; } > "$T/old.tab"; rec 10 1 0 /f/a $T1 $T2 > "$T/new.tab"
    merge_case pair-same
}

@test "pair c with a reused inode: expired, new b without a backup line" {
    { rec 10 1 c /f/a; rec 10 1 b /f/a; } > "$T/old.tab"; rec 10 2 0 /f/a > "$T/new.tab"
    merge_case pair-reused
}

@test "pair c of a vanished file: both expired" {
    { rec 10 1 c /f/a; rec 10 1 b /f/a; rec 20 1 0 /f/b; } > "$T/old.tab"; rec 20 1 0 /f/b > "$T/new.tab"
    merge_case pair-gone
}

@test "an e record gets its expire line again" {
    { rec 10 1 e /f/a; rec 20 1 0 /f/b; } > "$T/old.tab"; rec 20 1 0 /f/b > "$T/new.tab"
    merge_case expire-again
}

@test "a d record disappears" {
    { rec 10 1 d /f/a; rec 20 1 0 /f/b; } > "$T/old.tab"; rec 20 1 0 /f/b > "$T/new.tab"
    merge_case deleted-drops
}

@test "an unchanged file stays 0 without list lines" {
    rec 10 1 0 /f/a > "$T/old.tab"; rec 10 1 0 /f/a > "$T/new.tab"
    merge_case unchanged
}

@test "a reused inode under the same path with old state 0: only the new b record" {
    rec 10 1 0 /f/a > "$T/old.tab"; rec 10 2 0 /f/a > "$T/new.tab"
    merge_case reused-normal
}

@test "a placeholder generation matches any generation" {
    rec 10 ffffffffffffffff 0 /f/a > "$T/old.tab"; rec 10 7 0 /f/a > "$T/new.tab"
    merge_case placeholder
}

@test "a change-time-only change: c,b with updated, or c,a with ctimech when supported" {
    rec 10 1 0 /f/a > "$T/old.tab"; rec 10 1 0 /f/a $T1 $T2 > "$T/new.tab"
    merge_case ctime-plain
    merge_case ctime-incr QZBACKUP_QBSC_INCR_SUPPORTED=1
}

@test "a size change is a backup" {
    rec 10 1 0 /f/a > "$T/old.tab"; rec 10 1 0 /f/a $T2 $T2 200 > "$T/new.tab"
    merge_case size-change
}

@test "a migration-state-only change with an HSM list open goes to the backup list" {
    rec 10 1 0 /f/a > "$T/old.tab"; rec 10 1 0 /f/a $T1 $T1 100 migrat > "$T/new.tab"
    HSM=1 merge_case mig-only-hsm
}

@test "a changed migrated file goes to the HSM list" {
    rec 10 1 0 /f/a > "$T/old.tab"; rec 10 1 0 /f/a $T2 $T2 100 migrat > "$T/new.tab"
    HSM=1 merge_case migrated-changed
}

@test "a moved file: old e at its own offset, new b at the next" {
    rec 10 1 0 /f/a > "$T/old.tab"; rec 10 1 0 /f/moved > "$T/new.tab"
    merge_case moved
}

@test "unsupported and internal paths are filtered" {
    : > "$T/old.tab"
    { rec 10 1 0 '/f/a\x18b'; rec 11 1 0 .qzbackup.x; rec 12 1 0 /f/c; } > "$T/new.tab"
    merge_case unsupported
}

@test "an empty candidate list expires everything, backup-only writes unchanged" {
    { rec 10 1 0 /f/a; rec 11 1 b /f/b; rec 12 1 e /f/c; } > "$T/old.tab"; : > "$T/new.tab"
    merge_case drain-old
    merge_case drain-old-backuponly QZBACKUP_DO_BACKUP_ONLY=1
}

@test "QZBACKUP_SHADOW_FORMAT 1399 reads old states as 0, 1400 does not" {
    rec 10 1 b /f/a > "$T/old.tab"; rec 10 1 0 /f/a > "$T/new.tab"
    merge_case format-1400 QZBACKUP_SHADOW_FORMAT=1400
    merge_case format-1399 QZBACKUP_SHADOW_FORMAT=1399
}

@test "format migration keeps the header time and appends resdnt" {
    # The old format has no migration state.
    printf '10 1 b /f/a %s %s 100 root\n11 1 0 /f/b %s %s 100 root\n' $T1 $T1 $T1 $T1 > "$T/old.tab"
    shadow "$T/old.shd" < "$T/old.tab"
    run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd"
    [ "$status" -eq 0 ]
    [ "$output" = "::UPDATESHADOW::0::0::0::0::" ]
    [ "$(head -1 "$T/new.shd")" = "$(head -1 "$T/old.shd")" ]
    golden "$T/new.shd" format-migration/shadow
}

@test "format migration refuses a bad header with -1" {
    printf 'not a header\n' > "$T/old.shd"
    run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd"
    [ "$status" -eq 255 ]
    [[ "$output" == *"could not interpret header to migrate shadow DB"* ]]
    [[ "$output" == *"wqbuhelper::UPDATESHADOWERR::-1::0::0::0::"* ]]
}

@test "the merge goes on with the default header after a bad one" {
    { printf 'garbage header\n'; "$BU_FIXTURE" candidates /dev/stdout <<< "$(rec 10 1 0 /f/a)"; } > "$T/old.shd"
    rec 10 1 0 /f/a | candidates "$T/new.lst"
    run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/new.lst" "$T/b" "$T/e" "$T/u"
    [ "$status" -eq 0 ]
    [[ "$output" == *"proceeding with default header info"* ]]
    [[ "$(head -1 "$T/new.shd")" == "%%mshadow0%%:00_BACKUP_FILES_41:1400:$T:qzbackup:1:"* ]]
}

@test "migration expiry writes a header-only shadow and expires snapshot records" {
    { rec 10 1 0 .snapshots/.qzbuSnapshot/a; rec 11 1 0 /f/b; } > "$T/old.tab"
    shadow "$T/old.shd" < "$T/old.tab"
    run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" /dev/null /dev/null "$T/expire" "$T/u"
    [ "$status" -eq 0 ]
    [ "$output" = "::UPDATESHADOW::0::0::1::0::" ]
    [ "$(wc -l < "$T/new.shd")" -eq 5 ]
    golden "$T/expire" migration-expiry/expire
    run env QZBACKUP_DO_BACKUP_ONLY=1 "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" /dev/null /dev/null "$T/expire" "$T/u"
    [ "$status" -eq 255 ]
    [[ "$output" == *"Cannot do 3.2 migration expiry in BACKUP_ONLY mode"* ]]
}

@test "QZBACKUP_BACKUPDIR names the backup directory of the new header" {
    : | shadow "$T/old.shd"; : | candidates "$T/new.lst"
    QZBACKUP_BACKUPDIR=/vorq/fs1/bk run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/new.lst" "$T/b" "$T/e" "$T/u"
    [ "$status" -eq 0 ]
    [[ "$(head -1 "$T/new.shd")" == "%%mshadow0%%:00_BACKUP_FILES_41:1400:/vorq/fs1/bk:qzbackup:1:"* ]]
    [ ! -e "$T/u" ]
}

@test "bad input: unopenable files, unparsable and truncated records" {
    : | shadow "$T/old.shd"
    run "$B/wqbuhelper" updateshadow "$T/missing" "$T/new.shd" "$T/nope" "$T/b" "$T/e" "$T/u"
    [ "$status" -eq 255 ]
    [[ "$output" == *"could not open $T/missing for read (error=2)"* ]]
    [[ "$output" == *"wqbuhelper::UPDATESHADOWERR::-1::0::0::0::"* ]]
    printf 'bad record\n' > "$T/new.lst"
    run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/new.lst" "$T/b" "$T/e" "$T/u"
    [ "$status" -eq 255 ]
    [[ "$output" == *"failed to parse candidate list line [1]bad record (in the candidate list $T/new.lst)"* ]]
    rec 10 1 0 /f/a | candidates "$T/new.lst"
    truncate -s -1 "$T/new.lst"
    { rec 10 1 0 /f/a; } | shadow "$T/old.shd"
    run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/new.lst" "$T/b" "$T/e" "$T/u"
    [ "$status" -eq 255 ]
    [[ "$output" == *"last line has no newline"* ]]
    [ ! -s "$T/e" ]
}
