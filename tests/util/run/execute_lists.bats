#!/usr/bin/env bats
# ctest-label: run run.cli standin
# Executing prepared chosen lists as a run does (wqdev execute, the real file
# actions over a stand-in file system): messages and totals, in-place
# actions beside script bunches, several threads running bunches at once,
# idle threads, a failing bunch, files gone or swapped since the scan, test
# display, and lists that cannot be read.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }
enc() { wqdev pdr encode "$@" | sed '$d'; }
# The scan's view of a file as encode keys.
seen() { "$ZELT_BIN_DIR/vorq-standin" show "$1" | sed 's/^ino=\([0-9]*\) gen=\([0-9]*\).*/ino=\1 gen=\2/'; }
pool() { "$ZELT_BIN_DIR/vorq-standin" show "$1" | tr ' ' '\n' | sed -n 's/^pool=//p'; }
run_exec() { run --separate-stderr wqdev execute "$fs" -P "$T/p" --irule0 --no-m4 --prefix "$T/ix" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs/d"
    for i in 1 2 3 4 5 6 7 8; do echo "$i" > "$fs/d/f$i"; done
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 256K size 10G used 5G
EOC
    export VORQ_STANDIN_DIR="$T/sd" TMPDIR="$T" FIXTURE_LOG="$T/log"
    : > "$FIXTURE_LOG"
    # Rules: 0 MIGRATE to data and 1 DELETE (in place), 2 LIST x (class 5001).
    cat > "$T/p" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$BATS_TEST_DIRNAME/fixtures/slowlist.sh'
RULE 'm' MIGRATE TO POOL 'data'
RULE 'd' DELETE
RULE 'l' LIST 'x'
EOP
}

migrate() { enc class=0x6000 rule=0 $(seen "$fs/$1") path="$1" pool=system; }
delete() { enc class=0x6000 rule=1 $(seen "$fs/$1") path="$1"; }
listed() { enc class=0x5001 rule=2 kb=1 path="$1"; }

@test "in-place actions and a script bunch from one list, with the messages and totals" {
    { migrate d/f1; delete d/f2; listed d/f3; listed d/f4; } > "$T/l"
    FIXTURE_SLEEP=0 run_exec -L 2 "$T/l"
    [ "$status" -eq 0 ]
    out | grep -qx "\[I\] Executing filelist: $T/l..."
    out | grep -qx "\[I\] MIGRATED $fs/d/f1 TO POOL data"
    out | grep -qx "\[I\] DELETED $fs/d/f2"
    out | grep -qx "\[I\] A total of 4 PDRs from filelist $T/l have been processed; 0 'skipped' records and/or errors."
    out | grep -qx "\[I\] A total of 4 files have been migrated, deleted or processed by an EXTERNAL EXEC/script;"
    out | grep -qx "processed=4 skipped-or-failed=0 warn=0"
    [ "$(pool "$fs/d/f1")" = data ]
    [ ! -e "$fs/d/f2" ]
    # Both listed records went to one script call, whose list is then removed.
    [ "$(grep -c '^start ' "$T/log")" -eq 1 ]
    [ "$(grep -c "^  .* -- $fs/d/f[34]$" "$T/log")" -eq 2 ]
    ! ls "$T"/ix.* 2>/dev/null
}

@test "several threads run their bunches at once; idle threads end without error" {
    for i in 1 2 3 4 5 6; do listed d/f$i; done > "$T/l"
    for threads in 3 8; do
        : > "$T/log"
        run_exec --threads $threads --bunch 2 "$T/l"
        [ "$status" -eq 0 ] || { echo "$threads: $stderr"; false; }
        out | grep -qx "processed=6 skipped-or-failed=0 warn=0"
        # Each bunch runs exactly once with its two records.
        [ "$(grep -c '^start ' "$T/log")" -eq 3 ]
        [ "$(grep -c '^  ' "$T/log")" -eq 6 ]
        [ "$(grep '^  ' "$T/log" | sort -u | wc -l)" -eq 6 ]
        # Some bunch started before another had ended.
        running=0 most=0
        while read -r what _ at; do
            if [ "$what" = start ]; then running=$((running + 1)); else running=$((running - 1)); fi
            [ $running -gt $most ] && most=$running
        done < <(grep -E '^(start|end) ' "$T/log" | sort -k3 -g)
        [ "$most" -ge 2 ] || { echo "$threads threads: at most $most at once"; cat "$T/log"; false; }
    done
}

@test "a failing bunch counts its records, the others go on" {
    for i in 1 2 3 4; do listed d/f$i; done > "$T/l"
    migrate d/f5 >> "$T/l"
    FIXTURE_SLEEP=0 FIXTURE_EXIT=3 run_exec --bunch 2 "$T/l"
    out | grep -qx "processed=5 skipped-or-failed=4 warn=9"
    # Class 11 once for each of the two bunches whose script failed.
    out | grep -qx "impact 11=2" || { out; false; }
    [ "$(pool "$fs/d/f5")" = data ]
    [[ "$stderr" == *"slowlist.sh"* ]]
}

@test "files gone or swapped since the scan are skipped, counted once each" {
    { delete d/f1; delete d/f2; migrate d/f3; } > "$T/l"
    rm "$fs/d/f1"
    # f2 replaced by another file, f3's directory by a link elsewhere.
    rm "$fs/d/f2"; echo other > "$fs/d/f2"
    mkdir "$T/elsewhere"; echo 3 > "$T/elsewhere/f3"
    mv "$fs/d" "$fs/d.old"; ln -s "$T/elsewhere" "$fs/d"
    run_exec -L 2 "$T/l"
    [ "$status" -eq 0 ]
    # The gone files' errno is the warning; -L 2 reports them (bit 0x40).
    out | grep -qx "processed=3 skipped-or-failed=3 warn=2" || { out; echo "$stderr"; false; }
    [ "$(grep -c 'No such file or directory' <<< "$stderr")" -eq 3 ]
    out | grep -qx "impact 7=3"
    [ "$(cat "$fs/d.old/f2")" = other ]
    [ -e "$T/elsewhere/f3" ]
    [ "$(pool "$T/elsewhere/f3" 2>/dev/null || true)" != data ]
    ! out | grep -q 'DELETED\|MIGRATED'
}

@test "display only and skipped change calls change nothing" {
    { migrate d/f1; delete d/f2; listed d/f3; } > "$T/l"
    run_exec -L 2 --display "$T/l"
    [ "$status" -eq 0 ]
    out | grep -q "MIGRATE $fs/d/f1 TO POOL data"
    out | grep -q "DELETE $fs/d/f2"
    [ -e "$fs/d/f2" ]
    [ ! -s "$T/log" ]
    run_exec -L 2 --skip-fcntl "$T/l"
    [ "$status" -eq 0 ]
    out | grep -qx "\[I\] MIGRATED $fs/d/f1 TO POOL data"
    [ "$(pool "$fs/d/f1")" = system ]
}

@test "two lists run in order; an empty one is still summed" {
    migrate d/f1 > "$T/l1"
    : > "$T/l2"
    delete d/f2 > "$T/l3"
    run_exec "$T/l1" "$T/l2" "$T/l3"
    [ "$status" -eq 0 ]
    [ "$(out | grep '^\[I\] Executing filelist' | sed 's/.*: //')" = "$(printf '%s...\n' "$T/l1" "$T/l2" "$T/l3")" ]
    out | grep -qx "\[I\] A total of 0 PDRs from filelist $T/l2 have been processed; 0 'skipped' records and/or errors."
    out | grep -qx "processed=2 skipped-or-failed=0 warn=0"
}

@test "a list that cannot be read or holds a corrupt line ends the run with an error" {
    run_exec "$T/missing"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"$T/missing"* ]]
    { migrate d/f1; printf '6000:zz\n'; } > "$T/bad"
    run_exec "$T/bad"
    [ "$status" -ne 0 ]
    [ -n "$stderr" ]
}

@test "with re-evaluation each thread checks every record against the policy first" {
    echo a > "$fs/d/keep"; echo b > "$fs/d/old"
    printf "RULE 'd' DELETE WHERE NAME LIKE 'old%%'\n" > "$T/p"
    { enc class=0x6000 rule=0 $(seen "$fs/d/keep") path=d/keep; enc class=0x6000 rule=0 $(seen "$fs/d/old") path=d/old; } > "$T/l"
    run_exec -L 2 --reeval --threads 2 "$T/l"
    [ "$status" -eq 0 ]
    out | grep -qx "\[I\] DELETED $fs/d/old"
    out | grep -q "no longer applies to $fs/d/keep"
    out | grep -qx "processed=2 skipped-or-failed=1 warn=0"
    [ -e "$fs/d/keep" ]
    [ ! -e "$fs/d/old" ]
}

@test "a list the scan wrote is executed: its numbers are the ones the actions check" {
    printf "RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f1'\nRULE 'd' DELETE WHERE NAME LIKE 'f2'\n" > "$T/p"
    run --separate-stderr wqdev policy eval "$fs" -P "$T/p" --irule0 --no-m4 --out "$T/cand"
    [ "$status" -eq 0 ]
    run_exec -L 2 "$T/cand"
    [ "$status" -eq 0 ]
    out | grep -qx "\[I\] MIGRATED $fs/d/f1 TO POOL data"
    out | grep -qx "\[I\] DELETED $fs/d/f2"
    out | grep -qx "processed=2 skipped-or-failed=0 warn=0"
    [ "$(pool "$fs/d/f1")" = data ]
    [ ! -e "$fs/d/f2" ]
}
