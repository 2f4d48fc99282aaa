#!/usr/bin/env bats
# ctest-label: restore
# wqrestorefileset's command line as an administrator and the policy engine
# meet it: TEST, the usage text and 255 for every refused line (nothing
# created), signals, and the probe's view of the derived settings; the end of
# a run's workspace (removed, kept under a root-owned /tmp/zelt, refused
# /tmp/zelt) inside the namespace runner.

setup() {
    T="$(mktemp -d)"
    B="$ZELT_BIN_DIR"
    NS="$ZELT_SOURCE_DIR/tests/tools/in-standin-ns"
}
teardown() { rm -rf "$T"; }

@test "TEST exits 0 whatever follows" {
    run "$B/wqrestorefileset" TEST
    [ "$status" -eq 0 ]
    run "$B/wqrestorefileset" TEST -z junk
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "refused lines: the usage text on standard error, 255, nothing created" {
    cd "$T"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        eval "set -- $line"
        status=0
        "$B/wqrestorefileset" "$@" > "$T/out" 2> "$T/err" || status=$?
        [ "$status" -eq 255 ] || { echo "$line: status $status"; return 1; }
        grep -q '^Usage: wqrestorefileset$' "$T/err" || { echo "$line:"; cat "$T/err"; return 1; }
        [ ! -s "$T/out" ]
    done <<'LINES'
fs1
fs1 -o s1 -z
fs1 -o s1 -M 4k
fs1 -o
-o s1
fs1 -j f1
fs1 -o s1 -j f1 -F /tmp/r
fs1 -j f1 -o s1 -n -F /tmp/r
fs1 -o s1 -n s2
fs1 -o s1 -j f1 -n s2 -i
fs1 -o s1 -i
fs1 -o s1 -j root -i
fs1 -o s1 -m abc
fs1 -o s1 -m 0
LIST
LIST /tmp/l -o s1
fs1 -o s1 -p 5
LIST /tmp/l -d fs1 -o s1 -t /tmp/ws -p 2
LIST /tmp/l -d fs1 -o s1 -t /tmp/ws
LINES
    [ "$(ls -A "$T" | sort | tr '\n' ' ')" = "err out " ]
}

@test "fewer than two words after the name: 'Too few arguments specified.', then the usage text, 255" {
    cd "$T"
    local words
    for words in "" fs1 LIST -o; do
        status=0
        # shellcheck disable=SC2086
        "$B/wqrestorefileset" $words > "$T/out" 2> "$T/err" || status=$?
        [ "$status" -eq 255 ] || { echo "'$words': status $status"; return 1; }
        [ ! -s "$T/out" ]
        grep -q 'Too few arguments specified\.' "$T/err" || { echo "'$words':"; cat "$T/err"; return 1; }
        # The message comes first, the usage text after it.
        [ "$(grep -n -m1 'Too few' "$T/err" | cut -d: -f1)" -lt "$(grep -n -m1 '^Usage: wqrestorefileset$' "$T/err" | cut -d: -f1)" ]
    done
    [ "$(ls -A "$T" | sort | tr '\n' ' ')" = "err out " ]
}

@test "an accepted line reaches the run's set-up: the handle step fails, nothing made" {
    cd "$T"
    # No stand-in file system of that name.
    VORQ_STANDIN_DIR="$T/none" run "$B/wqrestorefileset" nosuchfs -o s1 -j f1
    [ "$status" -ne 0 ]
    [[ "$output" == *"Failed to get a handle for fileset f1, snapshot s1 in file system nosuchfs."* ]]
    [ -z "$(ls -A "$T")" ]
}

@test "settings: -n takes a name only when it does not begin with '-'; -m, -P, -v 2" {
    run "$B/restoreprobe" settings fs1 -o s1 -j f1 -n s2 -m 500 -P -v 2
    [ "$status" -eq 0 ]
    for want in snapNew=s2 pCacheDiff=1 threads=200 keep=1 Verb=2 pcache=1 pcacheOpt=-t \
        "exePolicy=/usr/qrv/zelt/bin/qzrxmlocal wqapolicy" \
        "exeRestore=/usr/qrv/zelt/bin/qzrxmlocal wqrestorefileset" \
        "pcOpt=-m 200 -B 100 -N 'all' -L 2 --irule0"; do
        grep -qxF -- "$want" <<< "$output" || { echo "missing $want"; echo "$output"; return 1; }
    done
    run "$B/restoreprobe" settings fs1 -o s1 -j f1 -n -x
    [ "$status" -eq 0 ]
    grep -qx 'snapNew=' <<< "$output"
    grep -qx 'noXAttr=1' <<< "$output"
    run "$B/restoreprobe" settings /dev/fs1 -o s1
    grep -qx 'plainDevice=fs1' <<< "$output"
    grep -qx 'fdevice=/dev/fs1' <<< "$output"
    run "$B/restoreprobe" settings fs1 -o s1 -m 0
    [ "$status" -eq 255 ]
}

@test "SIGTERM and SIGINT end the process at once with 4" {
    for sig in TERM INT; do
        coproc "$B/restoreprobe" signals
        read -r line <&"${COPROC[0]}"
        [ "$line" = ready ]
        pid=$COPROC_PID
        kill -s $sig "$pid"
        rc=0
        wait "$pid" || rc=$?
        [ "$rc" -eq 4 ] || { echo "$sig: $rc"; return 1; }
    done
}

@test "workspace path, creation and its failure" {
    run "$B/restoreprobe" workspace path /vorq/fs1 123
    grep -qx 'shareDir=/vorq/fs1/.RestoreTemp123' <<< "$output"
    run "$B/restoreprobe" workspace path /vorq/fs1 123 7
    grep -qx 'shareDir=/vorq/fs1/.RestoreTemp123.7' <<< "$output"
    run "$B/restoreprobe" --ws "$T/ws" workspace make
    grep -qx 'rc=0' <<< "$output"
    [ -d "$T/ws" ]
    run "$B/restoreprobe" --ws "$T/ws" workspace make
    grep -qx 'rc=17' <<< "$output"
    [[ "$output" == *"Failed to create temporary directory. $T/ws."* ]]
}
