#!/usr/bin/env bats
# ctest-label: standin
# The namespace runner's --node: a node's gen, tmp and zex directories of the
# stand-in cluster appear on /var/zelt/gen, /var/zelt/tmp and /var/zelt/zex.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    for n in alpha beta; do
        mkdir -p "$T/sd/cluster/nodes/$n.vorq.test/gen" "$T/sd/cluster/nodes/$n.vorq.test/tmp" \
            "$T/sd/cluster/nodes/$n.vorq.test/zex"
        echo "myNodeConfigNumber $n" > "$T/sd/cluster/nodes/$n.vorq.test/gen/zelt.cfg"
    done
}
teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

ns() { "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" "$@"; }

@test "--node binds that node's directories; writes land in the node's own tmp" {
    run ns --standin "$T/sd" --node beta.vorq.test -- sh -c 'cat /var/zelt/gen/zelt.cfg; echo x > /var/zelt/tmp/f; ls -d /var/zelt/zex'
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "myNodeConfigNumber beta" ]
    [ -f "$T/sd/cluster/nodes/beta.vorq.test/tmp/f" ]
    [ ! -e "$T/sd/cluster/nodes/alpha.vorq.test/tmp/f" ]
}

@test "--node with an unknown node or a path is a usage error" {
    run ns --standin "$T/sd" --node gamma -- true
    [ "$status" -eq 2 ]
    run ns --standin "$T/sd" --node ../x -- true
    [ "$status" -eq 2 ]
}
