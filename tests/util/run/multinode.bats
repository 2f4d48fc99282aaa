#!/usr/bin/env bats
# ctest-label: run run.xs standin
# ctest-parts: 2
# wqapolicy with -N: the master walks, its forked local helper (or the one in
# its own process, or none) and remote helpers started by fake-dsh over
# loopback scan the served inode list and send their candidates back, then
# pull the bunches of the chosen records and execute them. The choice equals
# the one-node run's, helpers' console lines arrive under their tags, every
# bunch runs exactly once, a helper killed mid-phase has its bunches
# re-issued, and SIGTERM on the master leaves no helper running.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
# The chosen candidates of a test run, without the node tags.
chosen() { out | sed -n 's/^\(<-\?[0-9]*> \)\?\(WEIGHT(.*\)$/\2/p' | sort; }
load helpers_common

teardown() {
    local p
    for p in $(leftovers); do kill -9 "$p" 2>/dev/null || true; done
}

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs/a" "$fs/b"
    for i in $(seq 1 40); do echo "data $i" > "$fs/a/f$i.dat"; done
    for i in 1 2 3; do echo "old $i" > "$fs/b/t$i.tmp"; done
    echo keep > "$fs/b/keep.txt"
    standin_conf
    export FIXTURE_LOG="$T/log" FIXTURE_SLEEP=0
    export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w" QZ_MIGRATE_CMD="$ZELT_BIN_DIR/wqapolicy"
    unset QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_POLICY_DEVTEST QZ_HOSTNAME_CMD
    : > "$FIXTURE_LOG"
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
EOP
    # Every regular file of the tree, through an external list.
    cat > "$T/x" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$T/list.sh'
RULE 'l' LIST 'x' WHERE NAME LIKE '%'
EOP
    # The external script copies each bunch into a file of its own.
    cat > "$T/list.sh" <<'EOS'
#!/bin/sh
[ "$1" = TEST ] && exit 0
mkdir -p "$FIXTURE_LOG.d"
cp "$2" "$(mktemp "$FIXTURE_LOG.d/bunch.XXXXXX")"
sleep "$FIXTURE_SLEEP"
exit 0
EOS
    chmod +x "$T/list.sh"
}

# The files the bunches named, one line each.
bunch_files() { cat "$T"/log.d/bunch.* 2>/dev/null | sed 's/.* -- //' | sort; }

@test "helpers started over loopback choose what one node chooses, with or without a local helper" {
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 43 ]
    for sw in "" C s; do
        QZ_POLICY_DEVTEST=$sw wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -I test -L 2
        [ "$status" -eq 0 ] || { echo "switch '$sw': $status"; err; false; }
        chosen > "$T/multi"
        diff "$T/single" "$T/multi"
        # The remote helpers announce their nodes; their lines carry tags.
        if [ "$sw" != C ]; then
            out | grep -q 'Messages tagged with <[0-9]*> are from node ' || { echo "switch '$sw'"; out; false; }
            out | grep -q '^<[0-9]*> Parsed 2 policy rules'
        fi
        no_leftovers
    done
}

@test "an external list with helpers executes every bunch exactly once" {
    wqa -P "$T/x" -N n1,n2 -X 127.0.0.1 -I yes -B 3
    [ "$status" -eq 0 ] || { err; false; }
    find "$fs" -type f | sort > "$T/all"
    bunch_files > "$T/done"
    [ "$(wc -l < "$T/all")" -eq 44 ]
    diff "$T/all" "$T/done"
    [ "$(ls "$T/log.d" | wc -l)" -ge 15 ]
    no_leftovers
}

# The process ids of the remote helpers of this test (not fake-dsh).
remote_helpers() { pgrep -f "^$ZELT_BIN_DIR/wqapolicy na -W .*$T/" || true; }

# Waits until the external script has run N bunches.
wait_bunches() {
    for _ in $(seq 400); do
        [ "$(ls "$T/log.d" 2>/dev/null | wc -l)" -ge "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

@test "a helper killed in the middle of the execution has its bunches re-issued" {
    export FIXTURE_SLEEP=0.3 QZ_POLICY_DEVTEST=s
    timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/x" -N n1,n2 -X 127.0.0.1 -I yes -B 2 -m 1 \
        >"$T/out" 2>"$T/err" &
    master=$!
    wait_bunches 2
    victim=$(remote_helpers | head -1)
    [ -n "$victim" ]
    kill -9 "$victim"
    wait "$master" || true
    cat "$T/out" "$T/err"
    grep -q 'work items were recovered for re-execution' "$T/out"
    find "$fs" -type f | sort > "$T/all"
    bunch_files | uniq > "$T/done"
    diff "$T/all" "$T/done"
}

@test "SIGTERM on the master ends its helpers and leaves none running" {
    # Scripts that outlast the test unless the helpers' groups are ended.
    export FIXTURE_SLEEP=30
    timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/x" -N n1,n2 -X 127.0.0.1 -I yes -B 2 \
        >"$T/out" 2>"$T/err" &
    master=$!
    wait_bunches 1
    [ -n "$(remote_helpers)" ]
    kill -TERM "$master"
    rc=0
    wait "$master" || rc=$?
    [ "$rc" -ne 0 ]
    no_leftovers
}

@test "a helper started in a node's network namespace takes part like one on loopback" {
    "$ZELT_BIN_DIR/netns-nodes" check || skip "needs root and ip netns"
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    ns=$("$ZELT_BIN_DIR/netns-nodes" unique mn)n1
    read -r _ node_addr master_addr < <("$ZELT_BIN_DIR/netns-nodes" up "$ns")
    export QZ_DSH_OPTS="ip netns exec %h"
    # The master as the namespace sees it; the forked local helper uses
    # loopback, so the remote helper alone comes over the link.
    wqa -P "$T/p" -N "$ns" -X "$master_addr" -I test -L 2
    "$ZELT_BIN_DIR/netns-nodes" down "$ns"
    [ "$status" -eq 0 ] || { err; false; }
    chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    [ "$(out | grep -c 'Messages tagged with <[0-9]*> are from node ')" -ge 2 ]
    [ -n "$node_addr" ]
}

@test "prepared lists executed with helpers run every bunch exactly once" {
    mkdir "$T/lists"
    wqa -P "$T/x" -I prepare -f "$T/lists/"
    [ "$status" -eq 0 ] || { err; false; }
    [ -n "$(ls "$T/lists")" ]
    [ ! -e "$T/log.d" ]
    wqa -P "$T/x" -r "$T/lists" -N n1,n2 -X 127.0.0.1 -B 4
    [ "$status" -eq 0 ] || { err; false; }
    find "$fs" -type f | sort > "$T/all"
    bunch_files > "$T/done"
    diff "$T/all" "$T/done"
    no_leftovers
}

@test "prepared lists without a policy hash (--irule0) are executed by remote helpers alike" {
    mkdir "$T/lists"
    wqa -P "$T/x" -I prepare -f "$T/lists/" --irule0
    [ "$status" -eq 0 ] || { err; false; }
    # No local helper: every bunch goes to a helper started by the remote shell.
    QZ_POLICY_DEVTEST=s wqa -P "$T/x" -r "$T/lists" -N n1,n2 -X 127.0.0.1 -B 4 --irule0
    [ "$status" -eq 0 ] || { err; false; }
    ! err | grep -q 'does not match policy rules' || { err; false; }
    find "$fs" -type f | sort > "$T/all"
    bunch_files > "$T/done"
    diff "$T/all" "$T/done"
    no_leftovers
}

# The bytes a process has read so far.
read_bytes() { { sed -n 's/^rchar: //p' "/proc/$1/io"; } 2>/dev/null; }
# Whether a process has a socket open.
has_socket() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q 'socket:'; }

@test "an acting run whose inode scan lost a helper executes nothing and removes its lists" {
    (cd "$fs/a" && seq -f 'g%g.dat' 1 30000 | xargs touch)
    # No local helper; bunches of single records, so both helpers take part.
    export QZ_POLICY_DEVTEST=sK
    timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/x" -N n1,n2 -X 127.0.0.1 -I yes -c 1 \
        >"$T/out" 2>"$T/err" &
    master=$!
    # A helper is killed once it has read part of the served list: counted
    # from its first connection, since a sanitizer's runtime reads a lot of
    # its own while the program starts.
    victim=""
    for _ in $(seq 500); do
        victim=$(remote_helpers | head -1)
        [ -n "$victim" ] && break
        sleep 0.01
    done
    for _ in $(seq 3000); do
        has_socket "$victim" && break
        sleep 0.01
    done
    base=$(read_bytes "$victim")
    for _ in $(seq 3000); do
        [ "$(read_bytes "$victim")" -gt $((base + 100000)) ] 2>/dev/null && break
        sleep 0.002
    done
    kill -9 "$victim"
    rc=0
    wait "$master" || rc=$?
    cat "$T/err"
    [ "$rc" -ne 0 ]
    grep -q 'The policy evaluation phase did not complete' "$T/err"
    grep -q 'The policy execution phase did not complete' "$T/err"
    # Nothing ran, and no work file of the master stays behind (the killed
    # helper's may).
    [ ! -e "$T/log.d" ]
    [ -z "$(ls "$T"/tmp | grep "^qzPolicy\.[a-z.-]*\.$master\.")" ] || { ls -l "$T"/tmp; false; }
}
