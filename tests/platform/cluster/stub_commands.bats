#!/usr/bin/env bats
# ctest-label: standin
# The recording stand-in and qzremote, run on a node of a small stand-in
# cluster through the namespace runner's --node.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    S="$T/sd"
    N="$S/cluster/nodes/node2.vorq.test"
    mkdir -p "$N/gen" "$N/tmp" "$N/zex" "$N/flags" "$S/stub"
    cp "$ZELT_SOURCE_DIR/tests/admin/fixtures/qzsdrfs" "$N/gen/"
    echo "myNodeConfigNumber 2" > "$N/gen/zelt.cfg"
    # The recorder under a script name, beside the stand-ins it sources.
    mkdir -p "$T/bin"
    cp "$ZELT_SOURCE_DIR"/platform/zeltbin/* "$T/bin/"
    ln -s stub-rec "$T/bin/qzprotocolscript"
}
teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

on_node2() {
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$S" --node node2.vorq.test \
        --bind "$T/bin:/usr/qrv/zelt/bin" -- "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "stub-rec records name, node and escaped arguments, then answers from its files" {
    on_node2 /usr/qrv/zelt/bin/qzprotocolscript "a b" $'two\nlines' 'back\slash' ""
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ "$(cat "$S/stub/calls.log")" = $'call qzprotocolscript\nnode node2.vorq.test\narg a\\sb\narg two\\nlines\narg back\\\\slash\narg \nend' ]
    echo "general" > "$S/stub/qzprotocolscript.out"
    echo 4 > "$S/stub/qzprotocolscript.rc"
    on_node2 /usr/qrv/zelt/bin/qzprotocolscript
    [ "$status" -eq 4 ]
    [ "$output" = "general" ]
    mkdir -p "$S/stub/node2.vorq.test"
    echo "for node2" > "$S/stub/node2.vorq.test/qzprotocolscript.out"
    on_node2 /usr/qrv/zelt/bin/qzprotocolscript
    [ "$output" = "for node2" ]
    [ "$(grep -c '^call ' "$S/stub/calls.log")" -eq 3 ]
}

@test "qzremote exechasctdb answers from the node's ctdb flag" {
    on_node2 /usr/qrv/zelt/bin/qzremote exechasctdb
    [ "$output" = "no" ]
    : > "$N/flags/ctdb"
    on_node2 /usr/qrv/zelt/bin/qzremote exechasctdb
    [ "$output" = "yes" ]
    on_node2 /usr/qrv/zelt/bin/qzremote nosuchverb
    [ "$status" -eq 2 ]
}
