#!/usr/bin/env bats
# ctest-label: run run.xs standin
# A bucket that fails for good in a bucketed multi-node run: a sort-command
# wrapper fails on one bucket's path lists (every try, on every helper), so
# that bucket gives up after its retries. The run goes on over the other
# buckets, the final sort does not trip over the failed bucket's list, the
# failure is reported and the exit code says so; an acting run executes
# nothing, since the choice was made from part of the files.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 120 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
chosen() { sed -n 's/^\(<-\?[0-9]*> \)\?\(WEIGHT(.*\)$/\2/p' | sort; }

load helpers_common

teardown() {
    local p
    for p in $(leftovers); do kill -9 "$p" 2>/dev/null || true; done
}

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$T/shared" "$fs"
    standin_conf
    export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w" QZ_MIGRATE_CMD="$ZELT_BIN_DIR/wqapolicy"
    unset QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_POLICY_DEVTEST QZ_HOSTNAME_CMD QZ_SORT_CMD
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
EOP
    # The sort command: fails on the path lists of bucket 3, sorts the rest.
    cat > "$T/badsort" <<'EOS'
#!/bin/sh
for a in "$@"; do
    case "$a" in
    */PIL.3.*) echo "injected failure on $a" >&2; exit 2 ;;
    esac
done
LC_ALL=C exec /usr/bin/sort "$@"
EOS
    chmod +x "$T/badsort"
    (
        cd "$fs" || exit 1
        for i in $(seq 1 40); do
            mkdir -p "d$i/e1"
            echo x > "d$i/f$i.dat"
            echo y > "d$i/e1/t$i.tmp"
        done
    )
}

@test "a bucket that fails three times is reported, the others are chosen from, and the final sort runs" {
    wqa -P "$T/p" -I test -L 2 -B 7
    [ "$status" -eq 0 ] || { err; false; }
    out | chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 80 ]

    # Buckets take whole inode-scan chunks, and a small tree lies in one or
    # two chunks of the default size: it could all fall into the failing
    # bucket, or none of it. Chunks of one inode spread it over every bucket.
    QZ_SORT_CMD="$T/badsort" wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I test -L 2 -B 7 \
        --iscan-chunk-factor 1
    # The sort's status comes back as a system code above 1000; the exit
    # status cannot hold it and says 255 (never a value that reads as
    # success or as the end by a signal).
    [ "$status" -eq 255 ] || { echo "status $status"; err; false; }
    # One report of the bucket that gave up, with the sort's own words
    # for each failed try.
    [ "$(err | grep -c '^\(<-\?[0-9]*> \)\?\[E:[0-9]*\] Unrecoverable error during inodescan\. Buckslip [1-7]\.$')" -eq 1 ] ||
        { err; false; }
    # One event each of the helper-failure and the scan-failure classes.
    err | grep -q '^\[E\] Summary of errors:: .*_non-recoverable error w\.r\.t\. helper processes:1, _iscan/policy failures:1\.$' ||
        { err; false; }
    # Each try's failure is reported by the helper that ran it, with the
    # text of the sort's error file.
    [ "$(out | grep -c "^<[0-9]*> injected failure on .*/PIL\.3\.")" -eq 3 ] || { out; false; }
    # The other buckets were chosen from: a part of the one-node choice,
    # each candidate once, and the failed bucket's share missing.
    out | chosen > "$T/multi"
    [ -s "$T/multi" ] || { err; false; }
    [ -z "$(sort "$T/multi" | uniq -d)" ]
    [ -z "$(comm -13 "$T/single" "$T/multi")" ]
    [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
    no_leftovers
    # A helper's launch that ends after the run says nothing of a status
    # that nobody reads any more.
    [ -z "$(err | grep 'I/O error')" ] || { err; false; }
}

@test "an acting run whose scan lost a bucket executes nothing and says the execution did not complete" {
    QZ_SORT_CMD="$T/badsort" wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -g "$T/shared" -I yes -B 7
    [ "$status" -eq 255 ] || { echo "status $status"; err; false; }
    err | grep -q 'Unrecoverable error during inodescan\. Buckslip [1-7]\.' || { err; false; }
    err | grep -q 'The policy execution phase did not complete\.' || { err; false; }
    # Nothing was migrated or deleted.
    [ "$(find "$fs" -name '*.tmp' | wc -l)" -eq 40 ]
    [ -z "$(ls "$T/shared")" ] || { ls -R "$T/shared"; false; }
    no_leftovers
}
