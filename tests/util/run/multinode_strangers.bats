#!/usr/bin/env bats
# ctest-label: run run.xs standin
# wqapolicy with -N when someone other than its helpers calls the work
# service's port: a peer that never authenticates is closed and noted in one
# short line, and the run's output and exit code are those of a run without
# it. Helpers are started by fake-dsh over loopback through a wrapper that
# lets the strangers call the master's port (from the helper's -x option)
# before the first helper starts.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
chosen() { out | sed -n 's/^\(<-\?[0-9]*> \)\?\(WEIGHT(.*\)$/\2/p' | sort; }
load helpers_common

teardown() { kill_leftovers; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$fs/a" "$fs/b"
    for i in $(seq 1 20); do echo "data $i" > "$fs/a/f$i.dat"; done
    for i in 1 2 3; do echo "old $i" > "$fs/b/t$i.tmp"; done
    standin_conf
    fake_dsh_nodes
    unset QZ_POLICY_DEVTEST
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
EOP
    # Node "strangers" first lets every file $T/stranger.* call the port
    # (its bytes, then one line read back, then the close), each to its end.
    cat > "$T/node" <<EOS
#!/bin/bash
node=\$1
shift
if [ "\$node" = strangers ]; then
    port= addr=
    prev=
    for a in "\$@"; do
        [ "\$prev" = -x ] && port=\$a
        [ "\$prev" = -X ] && addr=\$a
        prev=\$a
    done
    for s in "$T"/stranger.*; do
        timeout 20 "$ZELT_BIN_DIR/xspeer" --connect "\$addr:\$port" "send-file:\$s" line close \
            <<<"not the secret" >>"$T/strangers.log" 2>&1
    done
fi
exec "$ZELT_BIN_DIR/wqapolicy" "\$@"
EOS
    chmod +x "$T/node"
}

@test "strangers that never authenticate change neither the output nor the exit code of a run" {
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 23 ]
    # A line longer than the greeting's buffer, a short word, a bare newline.
    head -c 6000 /dev/zero | tr '\0' Q > "$T/stranger.long"
    echo >> "$T/stranger.long"
    echo hello > "$T/stranger.hello"
    echo > "$T/stranger.empty"
    # The master serves only: its one helper starts once the strangers are done.
    QZ_POLICY_DEVTEST=s wqa -P "$T/p" -N strangers -X 127.0.0.1 -I test -L 2
    [ "$status" -eq 0 ] || { echo "status $status"; err; false; }
    chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    [ "$(grep -c '^line=' "$T/strangers.log")" -eq 3 ] || { cat "$T/strangers.log"; false; }
    # Nothing of what the strangers sent reaches the console.
    ! out | grep -q 'QQQQ\|hello' || { out; false; }
    ! err | grep -q 'QQQQ\|hello\|incompatible version' || { err; false; }
    # Each stranger is at most one short line; nothing else is an error.
    notes=$(err | grep -c 'Authentication failed' || true)
    [ "$notes" -le 3 ] || { err; false; }
    ! err | grep -v 'Authentication failed' | grep -q '^\[[EX]' || { err; false; }
    err | grep 'Authentication failed' | while IFS= read -r l; do
        [ "${#l}" -le 200 ] || { echo "long note: $l"; false; }
        [[ "$l" == "[W] "*"the connection was closed." ]] || { echo "note: $l"; false; }
    done
}
