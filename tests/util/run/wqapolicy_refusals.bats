#!/usr/bin/env bats
# ctest-label: run run.cli standin
# wqapolicy's set-up and phase refusals over a stand-in file system: each
# row names the condition, the environment, the arguments, the exit code
# and the message the error stream must carry. The snapshot rows run on a
# path inside a stand-in snapshot.

bats_require_minimum_version 1.5.0

load helpers_common

setup() {
    T="$BATS_TEST_TMPDIR"
    standin_fs
    "$ZELT_BIN_DIR/vorq-standin" snap fs1 s1 >/dev/null
    snap="$T/sd/fs1/snapshots/s1"
    fail="$BATS_TEST_DIRNAME/fixtures/failcmd.sh"
    echo "RULE 'm' MIGRATE TO POOL 'data'" > "$T/mig"
    printf "RULE 'm' MIGRATE TO POOL 'data'\nRULE 'd' DELETE WHERE NAME = 'f1'\n" > "$T/del"
    printf "RULE 'm' MIGRATE TO POOL 'data'\nRULE EXTERNAL LIST 'x' EXEC ''\nRULE 'l' LIST 'x'\n" > "$T/mixed"
    echo "RULE 'x' BOGUS" > "$T/bogus"
    printf "RULE 'x' BOGUS\nRULE 'y' ALSO BOGUS\nRULE 'z' MIGRATE TO\n" > "$T/bogus3"
    printf "RULE EXTERNAL LIST 'x' EXEC '/bin/false'\nRULE 'l' LIST 'x'\n" > "$T/exectest"
    printf "RULE EXTERNAL LIST 'x' EXEC '/bin/false'\nRULE EXTERNAL LIST 'y' EXEC '/bin/false'\nRULE 'l' LIST 'x'\nRULE 'k' LIST 'y'\n" > "$T/exectest2"
    echo "garbage that is no candidate record" > "$T/corrupt"
    # A list prepared under a policy of three rules, the migration last.
    printf "RULE 'a' MIGRATE TO POOL 'system' WHERE NAME = 'none'\nRULE 'b' DELETE WHERE NAME = 'none'\nRULE 'm' MIGRATE TO POOL 'data'\n" > "$T/three"
    mkdir "$T/other.lists"
    "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/three" -I prepare -f "$T/other.lists/" -L 0 2>/dev/null
}

# Each row: label | environment (VAR=VALUE words) | path and arguments |
# exit code | message fragment ("" for none). @T, @FS, @SNAP and @FAIL stand
# for the test directory, the file system, the snapshot path and the
# failing command.
rows() {
    cat <<'EOR'
path not found|        |%FS%/nowhere -P %T%/mig -I test|2|[E] %FS%/nowhere is not within a mounted VORQ file system.
path outside the file system|        |%T% -P %T%/mig -I test|22|[E] %T% is not within a mounted VORQ file system.
-k table missing|        |%FS% -P %T%/mig -I test -k %T%/notable|2|
policy file missing|        |%FS% -P %T%/nope -I test|2|[E:2] Error reading policy text from: %T%/nope
m4 fails|QZ_M4_CMD=%FAIL%|%FS% -P %T%/mig -I test|3|[E:3] Error macro expanding policy text.
one compile error|        |%FS% -P %T%/bogus -I test|22|Error while loading policy rules
three compile errors|        |%FS% -P %T%/bogus3 -I test|22|Error while loading policy rules
bad effective date|        |%FS% -P %T%/mig -I test -D 2026-13-45@10:00:00|22|[E] Error: incorrect Date@Time (YYYY-MM-DD@HH:MM:SS) specification: 2026-13-45@10:00:00
over-long effective date|        |%FS% -P %T%/mig -I test -D 2026-01-01@00:00:00.00000000000000000000000000000000000|22|[E] Error: incorrect Date@Time
date with a blank|        |%FS% -P %T%/mig -I test -D 2026-01-01@00:00:00 x|22|
EXEC fails its TEST|        |%FS% -P %T%/exectest -I test|109|[W] EXEC '/bin/false' of EXTERNAL POOL or LIST 'x' fails TEST with code 1 on this node.
two EXECs fail their TEST|        |%FS% -P %T%/exectest2 -I test|109|LIST 'y' fails TEST
-r list missing|        |%FS% -P %T%/mig -r %T%/nolist|2|[E] Error opening work file %T%/nolist: No such file or directory
-r list corrupt|        |%FS% -P %T%/mig -r %T%/corrupt|71|[E] Error parsing work file %T%/corrupt
-r record of another policy|        |%FS% -P %T%/mig -r %T%/other.lists --irule0|9|[E] Prepared filelist record does not match policy rules: 
inode sort fails|QZ_SORT_CMD=%FAIL%|%FS% -P %T%/mig -I test|3|Error from sort_file(%T%/tmp/qzPolicy.inodelist.
shared directory not made|        |%FS% -P %T%/mig -I test -g %T%/nodir/sub|2|[E] Error creating shared temporary sub-directory %T%/nodir/sub/
DELETE on a snapshot|        |%SNAP% -P %T%/del -I test|33|[W] Attention: VORQ does not support deletion within snapshot s1 (%SNAP%).
MIGRATE mixed on a snapshot|        |%SNAP% -P %T%/mixed -I test|33|[E] MIGRATE rules for a snapshot cannot be combined with other rule types s1 (%SNAP%).
MIGRATE alone on a snapshot|        |%SNAP% -P %T%/mig -I test|0|
EOR
}

expand() { local s=$1; s=${s//%T%/$T}; s=${s//%FS%/$fs}; s=${s//%SNAP%/$snap}; s=${s//%FAIL%/$fail}; printf '%s' "$s"; }

@test "set-up refusals: exit code and message, row by row" {
    local failed=0
    while IFS='|' read -r label envs args code fragment; do
        envs=$(expand "$envs"); args=$(expand "$args"); fragment=$(expand "$fragment")
        local status=0
        # shellcheck disable=SC2086
        env $envs "$ZELT_BIN_DIR/wqapolicy" $args >"$T/out" 2>"$T/err" </dev/null || status=$?
        if [ "$status" -ne "$code" ]; then
            echo "$label: exit $status, wanted $code"; sed 's/^/   /' "$T/err" | head -8; failed=1; continue
        fi
        if [ -n "$fragment" ] && ! grep -qF -- "$fragment" "$T/err"; then
            echo "$label: no '$fragment'"; sed 's/^/   /' "$T/err" | head -8; failed=1
        fi
    done < <(rows)
    [ "$failed" -eq 0 ]
}

@test "the compiler's messages come before the exit, and nothing is scanned" {
    run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/bogus" -I test -L 1
    [ "$status" -eq 22 ]
    printf '%s\n' "${stderr_lines[@]}" | grep -q "BOGUS"
    ! printf '%s\n' "${lines[@]}" | grep -q 'Inodes scan'
}

@test "no system pool: 27/354 and 125" {
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool data id 1 block-size 256K size 10G used 5G
EOC
    run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/mig" -I test
    [ "$status" -eq 125 ]
    [ "${stderr_lines[0]}" = "[E] Storage pools have not been enabled for this file system." ]
}

@test "-S naming another snapshot: a warning, and the run goes on over the live tree" {
    run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" -S s1 -P "$T/mig" -I test -L 2
    [ "$status" -eq 0 ]
    printf '%s\n' "${stderr_lines[@]}" | grep -qF "[W] Attention: Specified snapshot: 's1' will be ignored because the path specifed: '$fs'  is not within that snapshot."
    [ "$(printf '%s\n' "${lines[@]}" | grep -c 'MIGRATE .*/a/f[123] TO POOL data')" -eq 3 ]
}

@test "a choice over a corrupt weighted list fails the run" {
    # A sort that replaces the candidate list by garbage: the choice fails.
    cat > "$T/badsort" <<EOS
#!/bin/sh
out=""
while [ \$# -gt 0 ]; do case \$1 in -o) out=\$2; shift 2;; *) last=\$1; shift;; esac; done
case \$out in *wghtdlist*) echo "not a record" > "\$out";; *) LC_ALL=C sort -o "\$out" "\$last";; esac
EOS
    chmod +x "$T/badsort"
    run --separate-stderr env QZ_SORT_CMD="$T/badsort" "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/mig" -I test
    [ "$status" -ne 0 ]
    printf '%s\n' "${stderr_lines[@]}" | grep -q 'wghtdlist'
}

@test "an interrupted run ends with 4 and leaves no work file" {
    printf "RULE EXTERNAL LIST 'x' EXEC '%s'\nRULE 'l' LIST 'x'\n" "$BATS_TEST_DIRNAME/fixtures/slowlist.sh" > "$T/slow"
    # The run ends on the signal while its idle execution threads are not yet
    # joined: by design, so a thread-checking build is told not to count them.
    TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0" \
        FIXTURE_SLEEP=3 FIXTURE_LOG="$T/log" "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/slow" -L 0 >/dev/null 2>"$T/err" &
    pid=$!
    # The signal goes once the script runs (a sanitizer build starts slowly).
    for _ in $(seq 1 600); do grep -q '^start' "$T/log" 2>/dev/null && break; sleep 0.1; done
    grep -q '^start' "$T/log"
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 4 ] || { echo "status=$status"; cat "$T/log" "$T/err"; false; }
    [ -z "$(ls "$T/tmp" | grep qzPolicy)" ]
}

# Whether process $1 still runs (a zombie has ended).
running() {
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

@test "a terminated run ends the scripts it started before it removes their lists, and names the signal" {
    printf "RULE EXTERNAL LIST 'x' EXEC '%s'\nRULE 'l' LIST 'x'\n" "$BATS_TEST_DIRNAME/fixtures/sleepscript.sh" > "$T/slow"
    # One file a bunch: three scripts at once.
    TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0" \
        FIXTURE_PIDS="$T/pids" "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/slow" -B 1 -L 0 >/dev/null 2>"$T/err" &
    pid=$!
    started() { [ "$(cat "$T/pids" 2>/dev/null | grep -cE '^[0-9]+ [0-9]+$')" -ge 3 ]; }
    for _ in $(seq 1 600); do started && break; sleep 0.1; done
    started || { cat "$T/err"; false; }
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 4 ] || { echo "status=$status"; cat "$T/err"; false; }
    [ "$(grep -cx '\[E\] The run ended on signal 15\.' "$T/err")" -eq 1 ] || { cat "$T/err"; false; }
    # No script outlives the run; their sleeping children end with them.
    while read -r script child; do
        ! running "$script" || { echo "script $script still runs"; false; }
        for _ in $(seq 1 100); do running "$child" || break; sleep 0.1; done
        ! running "$child" || { echo "child $child of $script still runs"; kill "$child"; false; }
    done < "$T/pids"
    [ -z "$(ls "$T/tmp" | grep qzPolicy)" ]
}

@test "probes saying not supported: COMPRESS clause and snapshot migration refused" {
    sed -i "s|^  mount .*|&\n  compression no\n  snapshot-migration no|" "$T/sd/vorq.conf"
    echo "RULE 'c' MIGRATE COMPRESS('yes') TO POOL 'data'" > "$T/compr"
    run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/compr" -I test -L 2
    [ "$status" -eq 38 ]
    printf '%s\n' "${stderr_lines[@]}" | grep -qF "[E] A COMPRESS clause appears in policy rules, but compression is not supported within $fs"
    ! printf '%s\n' "${lines[@]}" | grep -q 'MIGRATE .*/a/f'
    run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$snap" -P "$T/mig" -I test -L 2
    [ "$status" -eq 38 ]
    printf '%s\n' "${stderr_lines[@]}" | grep -qE '^\[E\] Snapshot migration is not supported on (current version of the file system:fs1|older snapshots - s1)'
    ! printf '%s\n' "${lines[@]}" | grep -q 'MIGRATE .*/a/f'
}
