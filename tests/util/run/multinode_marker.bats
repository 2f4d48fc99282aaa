#!/usr/bin/env bats
# ctest-label: run run.xs standin
# wqapolicy with -N and a shared directory: a helper reads the run's marker
# file there before it takes part. A marker that is not a regular file (a
# FIFO no one writes, a directory) is refused at once with its own line, the
# helper ends with its warning and the run goes on with the others.
# Helpers are started by fake-dsh over loopback through a wrapper that gives
# node "planted" a shared directory of its own.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 40 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
chosen() { out | sed -n 's/^\(<-\?[0-9]*> \)\?\(WEIGHT(.*\)$/\2/p' | sort; }
load helpers_common

teardown() { kill_leftovers; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$fs/a" "$fs/b" "$T/shared"
    for i in $(seq 1 20); do echo "data $i" > "$fs/a/f$i.dat"; done
    for i in 1 2 3; do echo "old $i" > "$fs/b/t$i.tmp"; done
    standin_conf
    fake_dsh_nodes
    export QZ_POLICY_DEVTEST=s
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
EOP
    cat > "$T/node" <<EOS
#!/bin/bash
node=\$1
shift
args=()
while [ \$# -gt 0 ]; do
    if [ "\$1" = -g ] && [ "\$node" = planted ]; then
        args+=(-g "$T/shared-planted"); shift 2; continue
    fi
    args+=("\$1")
    shift
done
exec "$ZELT_BIN_DIR/wqapolicy" "\${args[@]}"
EOS
    chmod +x "$T/node"
}

@test "a marker that is not a regular file is refused at once and the run goes on" {
    # The helpers scan a given list: the run's own inode list, each name
    # joined to its directory.
    QZ_INODELIST_FILE="$T/il" wqa -P "$T/p" -I test -d 040
    [ "$status" -eq 0 ]
    sed -n 's/^\([0-9a-f]*:[0-9a-f]*\):[0-9]*!\([^:]*\):[0-9]*!\/\{0,1\}\(.*\)$/\1 \3\/\2/p' "$T/il" |
        while read -r ig p; do p=${p#/}; printf '%s:%d!%s\n' "$ig" "${#p}" "$p"; done > "$T/list"
    wqa -P "$T/p" -I test -L 2 -i "$T/list"
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 23 ]
    marker="$T/shared-planted/runA/qz_tmp/runA"
    for kind in fifo directory; do
        rm -rf "$T/shared-planted"
        mkdir -p "$(dirname "$marker")"
        case $kind in
        fifo) mkfifo "$marker" ;;
        directory) mkdir "$marker" ;;
        esac
        start=$SECONDS
        wqa -P "$T/p" -N n1,planted -X 127.0.0.1 -I test -L 2 -i "$T/list" -g "$T/shared" -u runA
        [ "$status" -eq 0 ] || { echo "$kind: $status"; err; false; }
        [ $((SECONDS - start)) -lt 30 ]
        chosen > "$T/multi"
        diff "$T/single" "$T/multi"
        out | grep -qE "^<-?[0-9]+> \[W\] The marker file $marker is not a regular file\.\$" || { echo "$kind"; out; false; }
        out | grep -qE '^<-?[0-9]+> \[W\] This remote node cannot access the shared temporary directory at .*/runA\.$' ||
            { echo "$kind"; out; false; }
    done
}
