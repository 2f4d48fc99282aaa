#!/usr/bin/env bats
# ctest-label: vq.cluster
# The configuration-repository service over the qzccr stand-in: files and
# versioned keys, the fetch results, private local copies, and the collector
# look-up with its remote-node handling.

load vqprobe_common

setup() {
    vq_setup
    C="$T/sd/cluster"
    mkdir -p "$C/ccr/files" "$C/ccr/keys"
    cp "$GEN/qzsdrfs" "$C/qzsdrfs"
    export VQPROBE_HELPER="$T/helper"
}
teardown() { vq_teardown; }

vqc() {
    set +e
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" --bind "$GEN:/var/zelt/gen" \
        --bind "$TMPD:/var/zelt/tmp" -- "$P" "$@" >"$T/out" 2>"$T/err" && status=0 || status=$?
    set -e
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    out="$(cat "$T/out")"
    err="$(cat "$T/err")"
}

@test "files round-trip; absent is 1, other failures 2, status 155 counts as fetched" {
    vqc ccr fput conf "a=1"
    [ "$out" = "rc=0" ]
    [ "$(cat "$C/ccr/files/conf")" = "a=1" ]
    vqc ccr fget conf
    [ "$out" = $'rc=0\nline=a=1\nmode=600' ]
    vqc ccr fget nosuch
    [[ "$out" == "rc=1"* ]]
    echo 155 > "$C/ccr/fget.rc"
    vqc ccr fget conf
    [[ "$out" == "rc=0"$'\n'"line=a=1"* ]]
    echo 3 > "$C/ccr/fget.rc"
    vqc ccr fget conf
    [[ "$out" == "rc=2"* ]]
}

@test "a fetched copy that cannot be read gives 3; the local copy can be removed" {
    vqc ccr fget nosuch --remove
    [[ "$out" == *"removed=0"* ]]
    echo 155 > "$C/ccr/fget.rc"
    : > "$C/ccr/files/dir"
    mkdir "$TMPD/dir"
    vqc ccr fget dir
    [[ "$out" == "rc=3"* ]]
}

@test "keys: versions passed, compare-and-set, values with colons, deletes" {
    vqc ccr vput k "v:1"
    [ "$out" = $'failed=0\ntext=ccr vput success for (k, v:1) rc = 0' ]
    [ "$(cat "$C/ccr/keys/k")" = "1:v:1" ]
    vqc ccr vget k
    [ "$out" = $'version=1\nvalue=v:1' ]
    vqc ccr vput k "again" --version 7
    grep -qx "failed=1" "$T/out"
    grep -qx "qzccr: version mismatch for k" "$T/out"
    grep -q "qzccr vput -c 7 -v 8 'k' 'again'" "$TMPD/vqprobe.log"
    grep -q 'VqCcrService::setKeyValue failed wit rc = 1for (k, again) rc = 1' "$TMPD/vqprobe.log"
    vqc ccr vput k "it's" --version 1
    [ "$(sed -n 1p "$T/out")" = "failed=0" ]
    vqc ccr vget k
    [ "$out" = $'version=2\nvalue=it\'s' ]
    vqc ccr vput k x --version=-5
    [ "$out" = $'failed=1\ntext=Invalid version specified: -5' ]
    ! grep -q 'vput -c -5' "$TMPD/vqprobe.log"
    vqc ccr vdel k --version 1
    [ "$out" = "ok=0" ]
    vqc ccr vdel k
    [ "$out" = "ok=1" ]
    vqc ccr vget k
    [ "$out" = $'version=0\nvalue=invalid key k' ]
}

@test "a vget answer without its newline or with too few pieces gives -1 and nothing" {
    printf 'novalue' > "$C/ccr/keys/bad"
    vqc ccr vget bad
    [ "$out" = $'version=-1\nvalue=' ]
}

@test "the collector: the active entry, else the last standby in sorted order" {
    vqc cluster collector
    [ "$out" = "collector=" ]
    grep -q "VqHealth::getCollectorNode no file named 'collectors' in ccr." "$TMPD/vqprobe.log"
    printf 'node3: standby;node1:standby\n;node2 : active;' > "$C/ccr/files/collectors"
    vqc cluster collector
    [ "$out" = "collector=node2" ]
    printf 'node3:standby;node1: standby' > "$C/ccr/files/collectors"
    vqc cluster collector
    [ "$out" = "collector=node3" ]
    # A failing fetch, then a fetched copy that cannot be read: no collector, and
    # the trace says which.
    echo 3 > "$C/ccr/fget.rc"
    vqc cluster collector
    [ "$out" = "collector=" ]
    grep -q "VqHealth::getCollectorNode unknown error while getting file 'collectors' from ccr." "$TMPD/vqprobe.log"
    echo 155 > "$C/ccr/fget.rc"
    rm -f "$TMPD/collectors"
    mkdir "$TMPD/collectors"
    vqc cluster collector
    [ "$out" = "collector=" ]
    grep -q "VqHealth::getCollectorNode error while reading file 'collectors' from ccr." "$TMPD/vqprobe.log"
}

@test "handling 5 runs on the active collector, locally when it is this node, or ends" {
    vqc remote h5
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/err")" = "Could not find any active collector node." ]
    grep -qF "Include collector nodes to the colCandidates with qzperfmon config update --collectors and activate at least one of them with systemctl start pmcollector. Ccr has to run for this command." "$T/err"
    printf 'node1a:active' > "$C/ccr/files/collectors"
    vqc remote h5
    [ "$status" -eq 0 ]
    [[ "$out" == "remote=0"* ]]
    printf 'node3:active' > "$C/ccr/files/collectors"
    vqc remote h5
    [[ "$out" == "remote=1"$'\n'"good=node3.vorq.test"* ]]
}
