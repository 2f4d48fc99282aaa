#!/usr/bin/env bats
# ctest-label: restore standin
# One restore phase through the policy engine, with the engine and the work
# unit stood in by fake-wqapolicy and fake-workunit in the product commands'
# directory of the namespace runner: the policy and the engine line as the
# engine receives them, the file lists of the bunches, success, retries on
# trimmed lists, the fatal-error stop and an engine killed by a signal.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    export VORQ_STANDIN_DIR="$T/sd"
    F="$T/vorq/fs1"
    mkdir -p "$VORQ_STANDIN_DIR" "$F" "$T/bin"
    "$ZELT_BIN_DIR/vorq-standin" create fs1 "$F" > /dev/null
    cp "$ZELT_SOURCE_DIR"/platform/zeltbin/* "$T/bin/"
    cp "$ZELT_BIN_DIR/fake-wqapolicy" "$T/bin/wqapolicy"
    cp "$ZELT_BIN_DIR/fake-workunit" "$T/bin/wqrestorefileset"
    WS="$F/.RestoreTemp77"
    mkdir -p "$WS/checkpoint"
    L="$WS/opList.regPlus.del"
    for ino in 10 11 12 13 14; do
        path="%2Fvorq%2Ffs1%2Ff$ino"
        show="7,0,0,0,0,0,0,PATH:"
        printf '0:0:%x:0:0:0:0:0:%d!%s:0!;%d!%s\n' "$ino" "${#path}" "$path" "${#show}" "$show" >> "$L"
    done
    cp "$L" "$T/list.first"
}
teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

phase() {
    status=0
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$VORQ_STANDIN_DIR" --bind "$T/bin:/usr/qrv/zelt/bin" -- \
        "$ZELT_BIN_DIR/restoreprobe" --dev fs1 --ws "$WS" --maxfiles 2 --threads 2 "$@" \
        execute --phase-run 3 --list opList.regPlus.del > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "success at once: the policy, the engine line as single arguments, bunches, no orig file" {
    phase
    grep -qx 'rc=0' "$T/out" || { cat "$T/out" "$T/err" "$WS/qzrestorefs.log"; return 1; }
    [ "$(cat "$VORQ_STANDIN_DIR/fake-wqapolicy.log")" = \
      "[fs1][-P][$WS/policy][-g][$WS][-r][$L][-m][2][-B][2][-N][all][-L][1][--irule0]" ]
    grep -q "EXEC '/usr/qrv/zelt/bin/wqrestorefileset' OPTS ' -d fs1 -o  -t %2F" "$WS/policy"
    grep -q -- "-p 3 -c [0-9]*'$" "$WS/policy"
    cmp "$L" "$T/list.first"
    [ ! -e "$L.orig" ]
    [ -z "$(ls -A "$WS/checkpoint")" ]
    [ "$(wc -l < "$VORQ_STANDIN_DIR/fake-workunit.log")" -eq 5 ]
    # The file-list lines are those of the engine's writer for the same records
    # (two work units run at once, so the log's order is not fixed).
    want=$("$ZELT_BIN_DIR/wqdev" pdr filelist --root "$F" ino=10 path=%2Fvorq%2Ffs1%2Ff10 \
        'show=7,0,0,0,0,0,0,PATH:' label= 2>/dev/null | head -n 1)
    [ -n "$want" ]
    grep -qxF -- "$want" "$VORQ_STANDIN_DIR/fake-workunit.log"
}

@test "a failing work unit: three retries on trimmed lists, then the engine's status" {
    echo "fail-ino 13" > "$VORQ_STANDIN_DIR/fake-workunit.knobs"
    phase
    grep -qx 'rc=1' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    for k in 1 2 3; do grep -qF "retrying... ($k/3)" "$T/out"; done
    ! grep -qF "(4/3)" "$T/out"
    [ "$(wc -l < "$VORQ_STANDIN_DIR/fake-wqapolicy.log")" -eq 4 ]
    cmp "$L.orig" "$T/list.first"
    # Inodes 10, 11, 12 and 14 were done; 13 stays.
    [ "$(cut -d: -f3 "$L")" = d ]
}

@test "a fatal error stops the retries" {
    echo "fail-ino 11 fatal 28" > "$VORQ_STANDIN_DIR/fake-workunit.knobs"
    phase
    grep -qx 'rc=1' "$T/out"
    ! grep -q retrying "$T/out"
    [ "$(wc -l < "$VORQ_STANDIN_DIR/fake-wqapolicy.log")" -eq 1 ]
    [ "$(cat "$WS/fatal.error")" = 28 ]
}

@test "a run that fails, then one that succeeds; an engine killed by a signal is a failure" {
    echo "fail-runs 1" > "$VORQ_STANDIN_DIR/fake-wqapolicy.knobs"
    phase
    grep -qx 'rc=0' "$T/out"
    grep -qF "retrying... (1/3)" "$T/out"
    [ ! -s "$L" ] && cmp "$L.orig" "$T/list.first"
    rm -f "$VORQ_STANDIN_DIR"/fake-wqapolicy.* "$L.orig"
    cp "$T/list.first" "$L"
    printf 'fail-runs 9\nsignal 9\n' > "$VORQ_STANDIN_DIR/fake-wqapolicy.knobs"
    phase
    grep -qx 'rc=137' "$T/out" || { cat "$T/out"; return 1; }
    [ "$(wc -l < "$VORQ_STANDIN_DIR/fake-wqapolicy.log")" -eq 4 ]
}
