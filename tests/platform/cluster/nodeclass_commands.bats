#!/usr/bin/env bats
# ctest-label: standin
# The node-class command stand-ins: create, replace and delete a user class
# whose files the administration library then resolves.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    mkdir -p "$T/gen"
    cp "$ZELT_SOURCE_DIR/tests/admin/fixtures/qzsdrfs" "$ZELT_SOURCE_DIR/tests/admin/fixtures/zelt.cfg" "$T/gen/"
}
teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

ns() {
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --bind "$T/gen:/var/zelt/gen" -- "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "create, replace and delete a user class" {
    bin=/usr/qrv/zelt/bin
    ns $bin/qzcrnodeclass Servers -N node1,10.0.0.2
    [ "$status" -eq 0 ]
    [ "$(cat "$T/gen/nodeFiles/userservers.ipa")" = $'node1\n10.0.0.2' ]
    [ "$(cat "$T/gen/nodeFiles/userservers.rel")" = $'node1.vorq.test\nnode2.vorq.test' ]
    ns $bin/qzchnodeclass SERVERS replace -N node3a
    [ "$(cat "$T/gen/nodeFiles/userservers.rel")" = "node3.vorq.test" ]
    ns $bin/qzcrnodeclass bad -N node1,nosuch
    [ "$status" -eq 1 ]
    [ ! -e "$T/gen/nodeFiles/userbad.ipa" ]
    ns $bin/qzdelnodeclass Servers
    [ "$status" -eq 0 ]
    [ ! -e "$T/gen/nodeFiles/userservers.ipa" ]
    ns $bin/qzdelnodeclass Servers
    [ "$status" -eq 1 ]
    ns $bin/qzcrnodeclass
    [ "$status" -eq 2 ]
}
