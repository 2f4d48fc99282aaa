#!/usr/bin/env bats
# ctest-label: standin
# vorq-standin cluster: a cluster of stand-in nodes set up in the stand-in
# directory, then used by the administration library on one node or another
# through the namespace runner's --node.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    export VORQ_STANDIN_DIR="$T/sd"
    mkdir -p "$VORQ_STANDIN_DIR"
    tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
    tool cluster node alpha.vorq.test --number 1 --short alpha --ip 127.0.1.1 --roles quorum-manager
    tool cluster node beta.vorq.test --number 2 --short beta --ip 127.0.1.2 --level 1700 --release 5.0.0.0 --alias b2
    tool cluster node gamma.vorq.test --number 3 --short gamma --ip 127.0.1.3 --roles X
}
teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

on() {
    node=$1
    shift
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$VORQ_STANDIN_DIR" --node "$node" -- "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "the layout: one record per node, node directories, links, zelt.cfg" {
    C="$VORQ_STANDIN_DIR/cluster"
    [ "$(grep -c 20_MEMBER_NODE "$C/qzsdrfs")" -eq 3 ]
    grep -qx 'x:x:20_MEMBER_NODE:x:2:beta:127.0.1.2:beta.vorq.test:x::client:x:x:x:beta.vorq.test:beta:1700:5.0.0.0:Linux' "$C/qzsdrfs"
    [ -L "$C/nodes/beta.vorq.test/gen/qzsdrfs" ]
    [ -d "$C/nodes/beta.vorq.test/tmp" ] && [ -d "$C/nodes/beta.vorq.test/zex" ]
    grep -qx 'myNodeConfigNumber 2' "$C/nodes/beta.vorq.test/gen/zelt.cfg"
    grep -qx 'minReleaseLevel 1700 5.0.0.0' "$C/nodes/beta.vorq.test/gen/zelt.cfg"
    "$ZELT_BIN_DIR/vorq-standin" cluster node beta.vorq.test --number 2 --short beta --ip 127.0.1.2 --level 1800
    [ "$(grep -c 20_MEMBER_NODE "$C/qzsdrfs")" -eq 3 ] || { cat "$C/qzsdrfs"; false; }
}

@test "a command on node beta sees beta's files and writes beta's trace log" {
    on beta.vorq.test "$ZELT_BIN_DIR/vqprobe" nodes show -N b2,gamma
    [ "$status" -eq 0 ]
    [ "$output" = $'good=beta.vorq.test\ngood=gamma.vorq.test' ]
    [ -s "$VORQ_STANDIN_DIR/cluster/nodes/beta.vorq.test/tmp/vqprobe.log" ]
    [ ! -e "$VORQ_STANDIN_DIR/cluster/nodes/alpha.vorq.test/tmp/vqprobe.log" ]
    grep -q 'node release level = 1700' "$VORQ_STANDIN_DIR/cluster/nodes/beta.vorq.test/tmp/vqprobe.log"
}

@test "flags, keys, the manager, classes and repository entries" {
    tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
    tool cluster flag beta down on
    on beta.vorq.test /usr/qrv/zelt/bin/wqctl nqStatus -q
    [ "$status" -eq 1 ]
    on alpha.vorq.test /usr/qrv/zelt/bin/wqctl nqStatus -q
    [ "$status" -eq 0 ]
    tool cluster flag beta down off
    on beta.vorq.test /usr/qrv/zelt/bin/wqctl nqStatus -q
    [ "$status" -eq 0 ]
    tool cluster cfg 127.0.1.2 clusterName test
    grep -qx 'clusterName test' "$VORQ_STANDIN_DIR/cluster/nodes/beta.vorq.test/gen/zelt.cfg"
    tool cluster manager gamma
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" cluster manager
    [ "$output" = "manager=gamma.vorq.test" ]
    tool cluster class Servers alpha 3
    [ "$(cat "$VORQ_STANDIN_DIR/cluster/nodeFiles/userservers.rel")" = $'alpha.vorq.test\ngamma.vorq.test' ]
    on beta.vorq.test "$ZELT_BIN_DIR/vqprobe" nodes show -N SERVERS
    [ "$output" = $'good=alpha.vorq.test\ngood=gamma.vorq.test' ]
    printf 'gamma:active' > "$T/collectors"
    tool cluster ccr-file collectors "$T/collectors"
    tool cluster ccr-key k 4 v:1
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" cluster collector
    [ "$output" = "collector=gamma" ]
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" ccr vget k
    [ "$output" = $'version=4\nvalue=v:1' ]
}

@test "usage errors exit 2; unknown nodes exit 1" {
    run "$ZELT_BIN_DIR/vorq-standin" cluster node bad/name --number 1 --short b --ip 127.0.1.9
    [ "$status" -eq 2 ]
    run "$ZELT_BIN_DIR/vorq-standin" cluster node n --number x --short b --ip 127.0.1.9
    [ "$status" -eq 2 ]
    run "$ZELT_BIN_DIR/vorq-standin" cluster flag nosuch down on
    [ "$status" -eq 1 ]
    run "$ZELT_BIN_DIR/vorq-standin" cluster bogus
    [ "$status" -eq 2 ]
}
