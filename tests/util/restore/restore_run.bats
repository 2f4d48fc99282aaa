#!/usr/bin/env bats
# ctest-label: restore standin
# The whole restore run of wqrestorefileset over a stand-in fileset, with the
# policy engine stood in by fake-wqapolicy (which runs the real work units):
# the phase messages in their order, the end (workspace removed or kept, the
# final log line, the exit status), a failing phase, a refused flush, a
# signal during a phase, a run from inside the fileset, a run without
# changes and -x. The test directory lies outside /tmp, which the runner
# replaces with the test's own.

load scenario_fixture

setup() {
    fx_setup_bound
    mkdir -p "$T/bin"
    cp -pR "$ZELT_BUILD_DIR/zeltbin/." "$T/bin"
    rm -f "$T/bin/wqapolicy"
    cp "$ZELT_BIN_DIR/fake-wqapolicy" "$T/bin/wqapolicy"
}
teardown() { cmd_teardown; }

# restore_run ARG...: wqrestorefileset fs1 ARG... in the namespace (from
# $RUN_DIR, default /), stdout and stderr in $T/out and $T/err.
restore_run() {
    [ -n "$DAEMON" ] || start_daemon ${DAEMON_OPTS-}
    status=0
    (cd "${RUN_DIR:-/}" && "$NS" --standin "$T" --bind "$T/bin:/usr/qrv/zelt/bin" --bind "$T/tmp:/tmp" \
        --bind "$T/ras:/var/adm/ras" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/wqrestorefileset" fs1 "$@") \
        > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

# The snapshot's copy of the fileset.
snap_dir() { echo "$T/fs1/snapshots/$1"; }

# The numbers of the phase messages on standard output, in their order.
phase_msgs() { sed -n 's/.*phase \([0-9]*\) \.\.\.$/\1/p' "$T/out" | tr '\n' ' '; }

small_tree() {
    fx_apply <<'T'
dir d
file d/a 100 1
file b 5000 2
file gone 30 3
T
    fx_snap s1
    fx_apply <<'T'
file new 10 4
write b 100 50 5
mv d/a d/a2
rm gone
T
}

no_workspace() { [ -z "$(ls -d "$FS"/.RestoreTemp* 2>/dev/null)" ]; }

@test "a restore: the phase messages in order, 630, exit 0, no workspace, the fileset as the snapshot" {
    small_tree
    restore_run -o s1 -j f1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Restoring fileset "f1" from snapshot "s1" of filesystem "fs1"' "$T/out"
    [ "$(phase_msgs)" = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 " ] || { cat "$T/out"; false; }
    grep "Restore completed successfully\.$" "$T/out" | grep -q "^\[[^]]*\] Restore" || { cat "$T/out"; false; }
    no_workspace
    diff -r --no-dereference "$(snap_dir s1)" "$F"
}

@test "-k keeps the workspace and the log: the phase lines in order, 140 inside 14, the final line" {
    small_tree
    mkdir -m 755 "$T/tmp/zelt"
    restore_run -o s1 -j f1 -k
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    no_workspace
    [ -d "$T/tmp/zelt/RestoreTemp.fs1.f1" ]
    log="$T/ras/qzrestorefs.fs1.f1.log"
    [ -f "$log" ]
    grep -q "Check the log file: /var/adm/ras/qzrestorefs.fs1.f1.log" "$T/out"
    got=$(grep -o 'RESTORE: \(Start\|End\) [^.]*' "$log" | sed 's/RESTORE: //' | tr '\n' '|')
    want="Start files deletion|End files deletion|Start hard links deletion|End hard links deletion|"
    want+="Start clone files split|End clone files split|Start clone files deletion|End clone files deletion|"
    want+="Start files removal|End files removal|Start directory tree reconstruction|"
    want+="End directory tree reconstruction|Start files removal(back)|End files removal(back)|"
    want+="Start files recreation|End files recreation|Start clone parents recreation|"
    want+="End clone parents recreation|Start clone children recreation|End clone children recreation|"
    want+="Start hard links recreation|End hard links recreation|Start files delta restore|"
    want+="Start EAs restore|End EAs restore|End files delta restore|"
    want+="Start files attribution restore|End files attribution restore|"
    [ "$got" = "$want" ] || { echo "$got"; false; }
    grep -q 'RESTORE: Restore completed successfully\.' "$log"
    grep -q 'RESTORE: phase 15 rc 0 code 0 errno [0-9]* err 0$' "$log"
    # -x: no EAs lines, phase 14 right after 13.
    rm -rf "$T/tmp/zelt"/* "$log"
    echo changed >> "$F/b"
    restore_run -o s1 -j f1 -k -x
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    ! grep -q 'EAs' "$log"
    grep -A1 'Start files delta restore' "$log" | grep -q 'End files delta restore' ||
        { cat "$log"; false; }
    diff -r --no-dereference "$(snap_dir s1)" "$F"
}

@test "phase 7 failing every run: 612, code 75, later phases and the fileset information skipped" {
    small_tree
    mkdir -m 755 "$T/tmp/zelt"
    printf 'fail-list opList.regPlus.rename.sort\nstatus 7\n' > "$T/fake-wqapolicy.knobs"
    restore_run -o s1 -j f1
    [ "$status" -eq 7 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Failed to rename files\.' "$T/err"
    [ "$(phase_msgs)" = "1 2 3 4 5 6 7 " ] || { cat "$T/out"; false; }
    [ "$(grep -c 'retrying' "$T/out")" -eq 3 ]
    ! grep -q 'Restore completed' "$T/out"
    no_workspace
    ws="$T/tmp/zelt/RestoreTemp.fs1.f1"
    [ -f "$ws/opList.regPlus.rename.sort" ]
    grep -q 'RESTORE: phase 7 rc 7 code 75 errno [0-9]* err 0$' "$T/ras/qzrestorefs.fs1.f1.log"
    # The fake engine saw no list after phase 7's.
    ! grep -q 'opList.dir.sort' "$T/fake-wqapolicy.log"
}

@test "a refused flush: 673, the clean-up, the flush's status" {
    small_tree
    DAEMON_OPTS="--fsctl flush=16"
    restore_run -o s1 -j f1
    [ "$status" -ne 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Failed to synchronize the being restored fileset:f1\.' "$T/err"
    grep -q 'Please stop the activities in the fileset and rerun the command\.' "$T/err"
    grep -q 'Clean up\.' "$T/out"
    no_workspace
    [ -z "$(phase_msgs)" ]
}

@test "SIGTERM during a phase: exit 4, the workspace left in place" {
    small_tree
    # The engine of phase 3 waits, so the signal meets the run inside it.
    mv "$T/bin/wqapolicy" "$T/bin/wqapolicy.real"
    printf '#!/bin/bash\necho $$ > /var/zelt/standin/engine.started\nexec sleep 30\n' > "$T/bin/wqapolicy"
    chmod 755 "$T/bin/wqapolicy"
    [ -n "$DAEMON" ] || start_daemon
    (cd / && exec "$NS" --standin "$T" --bind "$T/bin:/usr/qrv/zelt/bin" --bind "$T/tmp:/tmp" \
        --bind "$T/ras:/var/adm/ras" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/wqrestorefileset" fs1 \
        -o s1 -j f1) > "$T/out" 2> "$T/err" &
    runner=$!
    for _ in $(seq 300); do [ -s "$T/engine.started" ] && break; sleep 0.1; done
    [ -s "$T/engine.started" ] || { wait "$runner"; [ $? -ne 77 ] || skip "no namespace"; cat "$T/out" "$T/err"; false; }
    # Other tests may run the same command line at the same time: take the
    # one process of that line that this test started.
    pid=""
    for c in $(pgrep -f "^$ZELT_BIN_DIR/wqrestorefileset fs1 -o s1 -j f1"); do
        p=$c
        while [ "${p:-1}" -gt 1 ] && [ "$p" != "$runner" ]; do
            p=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | cut -d' ' -f2)
        done
        [ "$p" = "$runner" ] && { pid=$c; break; }
    done
    [ -n "$pid" ]
    kill -TERM "$pid"
    rc=0
    wait "$runner" || rc=$?
    [ "$rc" -eq 4 ] || { echo "rc $rc"; cat "$T/out" "$T/err"; false; }
    ls -d "$FS"/.RestoreTemp* > /dev/null
    kill "$(cat "$T/engine.started")" 2>/dev/null || true
}

@test "a run inside the fileset tree: 532 before anything is made" {
    small_tree
    RUN_DIR="$F/d" restore_run -o s1 -j f1
    [ "$status" -eq 22 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Cannot run command in a directory of restoring fileset\.' "$T/err"
    no_workspace
    [ ! -e "$T/fake-wqapolicy.log" ]
    ! grep -q 'fsctl' "$T/rec" 2>/dev/null
}

@test "no changes: 633, 641 and 630, exit 0, no engine run, no workspace" {
    fx_apply <<< "file a 10 1"
    fx_snap s1
    restore_run -o s1 -j f1
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'inodes have been scanned, 100% of total\.' "$T/out"
    grep -q "There's no data changes since the restoring snapshot, skipping restore\." "$T/out"
    grep -q 'Restore completed successfully\.' "$T/out"
    [ -z "$(phase_msgs | tr -d '12 ')" ]
    [ ! -e "$T/fake-wqapolicy.log" ]
    no_workspace
}

@test "-n: the report with its count line, nothing restored, no workspace; against the active fileset" {
    small_tree
    fx_snap s2
    restore_run -o s1 -j f1 -n s2 -F "$T/report"
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Generating the differential between snapshots: "s1" and "s2" of fileset "f1" of filesystem "fs1"' "$T/out"
    grep -q "Copying snap diff output to $T/report\$" "$T/out"
    [ -z "$(phase_msgs | tr -d '12 ')" ]
    ! grep -q 'Restore completed' "$T/out"
    [ ! -e "$T/fake-wqapolicy.log" ]
    no_workspace
    # The count line is rewritten as complete, with the run's operations and result 0.
    ops=$(sed -n 's/^#OPCOUNT 00000001 0*\([0-9][0-9]*\) 00000000$/\1/p' "$T/report")
    [ -n "$ops" ] && [ "$ops" -gt 0 ] || { cat "$T/report"; false; }
    grep -q ':WRITE:' "$T/report"
    # The fileset keeps its changes.
    [ -e "$F/new" ] && [ ! -e "$F/gone" ]
    # Against the active fileset, without -F: the report goes under a
    # root-owned /tmp/zelt and says the same.
    mkdir -m 755 "$T/tmp/zelt"
    restore_run -o s1 -j f1 -n
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q 'Generating the differential between snapshots: "s1" and "activefs"' "$T/out"
    r=$(ls "$T"/tmp/zelt/snapdiff.fs1.f1.s1.activefs.*)
    # The same operations in the same order (times come from other sources).
    diff <(grep -v '^#' "$T/report" | cut -d: -f1-2) <(grep -v '^#' "$r" | cut -d: -f1-2)
    no_workspace
}
