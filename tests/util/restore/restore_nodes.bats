#!/usr/bin/env bats
# ctest-label: restore standin
# The helper-node list of a restore over a stand-in cluster of three nodes:
# only nodes whose level is not below the local one are kept; a node file
# given as the node definition is used as it is (no verified node file).

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    export VORQ_STANDIN_DIR="$T/sd"
    mkdir -p "$VORQ_STANDIN_DIR" "$T/bin" "$T/ws"
    tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
    tool cluster node alpha.vorq.test --number 1 --short alpha --ip 127.0.1.1 --level 1800
    tool cluster node beta.vorq.test --number 2 --short beta --ip 127.0.1.2 --level 1700
    tool cluster node gamma.vorq.test --number 3 --short gamma --ip 127.0.1.3 --level 1900
    cp "$ZELT_SOURCE_DIR"/platform/zeltbin/* "$T/bin/"
}
teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

nodelist() {   # NODE [PROBE-OPTION]...
    local node=$1
    shift
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$VORQ_STANDIN_DIR" --node "$node" \
        --bind "$T/bin:/usr/qrv/zelt/bin" -- "$ZELT_BIN_DIR/restoreprobe" --ws "$T/ws" "$@" nodelist
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "all nodes: those not older than the local node" {
    nodelist alpha.vorq.test
    [ "$status" -eq 0 ]
    grep -qx 'rc=0' <<< "$output" || { echo "$output"; return 1; }
    grep -qx "nodeSpec=$T/ws/nodeList" <<< "$output"
    [ "$(cat "$T/ws/nodeList")" = $'alpha.vorq.test\ngamma.vorq.test' ]
    [ -f "$T/ws/nodeList.temp" ]
    nodelist beta.vorq.test
    [ "$(wc -l < "$T/ws/nodeList")" -eq 3 ]
}

@test "a comma list and a node file" {
    nodelist gamma.vorq.test --nodes alpha.vorq.test,gamma.vorq.test
    grep -qx 'rc=0' <<< "$output"
    [ "$(cat "$T/ws/nodeList")" = gamma.vorq.test ]
    rm -f "$T/ws/nodeList.temp"
    printf 'beta.vorq.test\nalpha.vorq.test\n' > "$T/nodes"
    nodelist beta.vorq.test --nodes "$T/nodes"
    grep -qx 'rc=0' <<< "$output"
    [ "$(cat "$T/ws/nodeList")" = $'beta.vorq.test\nalpha.vorq.test' ]
    [ ! -e "$T/ws/nodeList.temp" ]
}

@test "a nodeList that cannot be created gives -1" {
    rm -rf "$T/ws"
    nodelist alpha.vorq.test
    grep -qx 'rc=-1' <<< "$output"
}

@test "qzremote or qzcommon that cannot be started gives -1" {
    rm "$T/bin/qzremote"
    nodelist alpha.vorq.test
    grep -qx 'rc=-1' <<< "$output"
    cp "$ZELT_SOURCE_DIR/platform/zeltbin/qzremote" "$T/bin/"
    rm "$T/bin/qzcommon"
    nodelist alpha.vorq.test
    grep -qx 'rc=-1' <<< "$output"
}
