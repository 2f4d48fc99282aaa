#!/usr/bin/env bats
# ctest-label: run.netns
# netns-nodes: namespaces per test with loopback up and a veth link to the
# test's side, unique names, refusal of a name in use, and clean removal.
# Skipped when not root or where network namespaces cannot be made.

nn() { "$ZELT_BIN_DIR/netns-nodes" "$@"; }

setup() {
    if ! nn check; then
        skip "needs root and ip netns"
    fi
    PREFIX=$(nn unique bt)
    NODES=("${PREFIX}a" "${PREFIX}b")
}

teardown() {
    if [ -n "${PREFIX:-}" ]; then
        nn down "${NODES[@]}" || true
    fi
}

@test "two nodes get loopback up and addresses of their own" {
    run nn up "${NODES[@]}"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 2 ]
    read -r name1 node1 test1 <<<"${lines[0]}"
    read -r name2 node2 test2 <<<"${lines[1]}"
    [ "$name1" = "${NODES[0]}" ]
    [ "$name2" = "${NODES[1]}" ]
    [ "$node1" != "$node2" ]
    [ "$test1" != "$test2" ]
    for n in "${NODES[@]}"; do
        ip netns exec "$n" ip -o link show lo | grep -q 'UP'
    done
    ip netns exec "${NODES[0]}" ip -o -4 addr show | grep -q " $node1/30"
}

@test "a node reaches the test side over its link, and loopback inside itself" {
    run nn up "${NODES[0]}"
    [ "$status" -eq 0 ]
    read -r _ node test <<<"${lines[0]}"
    # A listener on the test side's address; the node connects to it.
    python3 - "$test" "$BATS_TEST_TMPDIR/port" <<'PY' &
import socket, sys
s = socket.socket()
s.bind((sys.argv[1], 0))
s.listen(1)
s.settimeout(60)
open(sys.argv[2] + ".tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
c, peer = s.accept()
c.sendall(("from %s\n" % peer[0]).encode())
c.close()
PY
    listener=$!
    end=$((SECONDS + 60))
    until [ -e "$BATS_TEST_TMPDIR/port" ] || [ "$SECONDS" -ge "$end" ]; do sleep 0.05; done
    port=$(cat "$BATS_TEST_TMPDIR/port")
    run ip netns exec "${NODES[0]}" python3 -c "
import socket, sys
c = socket.create_connection(('$test', $port), timeout=5)
sys.stdout.write(c.makefile().readline())
"
    wait "$listener"
    [ "$status" -eq 0 ]
    [ "$output" = "from $node" ]
    run ip netns exec "${NODES[0]}" python3 -c "
import socket
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
c = socket.create_connection(s.getsockname(), timeout=5); print('loopback ok')
"
    [ "$output" = "loopback ok" ]
}

@test "a name in use is refused and the existing namespace stays" {
    nn up "${NODES[0]}"
    run nn up "${NODES[1]}" "${NODES[0]}"
    [ "$status" -ne 0 ]
    [[ "$output" == *"exists already"* ]]
    ip netns list | awk '{print $1}' | grep -qx "${NODES[0]}"
    # What the failed call made is taken back.
    ! ip netns list | awk '{print $1}' | grep -qx "${NODES[1]}"
}

@test "names that are no plain words are refused" {
    for bad in "a/b" "-x" "" "a b" "$(printf 'x%.0s' {1..70})"; do
        run nn up "$bad"
        [ "$status" -ne 0 ]
    done
}

@test "down removes the namespaces and their links, and is quiet for absent names" {
    run nn up "${NODES[@]}"
    read -r _ _ test1 <<<"${lines[0]}"
    read -r _ _ test2 <<<"${lines[1]}"
    run nn down "${NODES[@]}"
    [ "$status" -eq 0 ]
    for n in "${NODES[@]}"; do
        ! ip netns list | awk '{print $1}' | grep -qx "$n"
    done
    # The test side of each link is gone with it.
    ! ip -o -4 addr show | grep -q " $test1/30"
    ! ip -o -4 addr show | grep -q " $test2/30"
    run nn down "${NODES[@]}"
    [ "$status" -eq 0 ]
}

@test "unique gives another prefix each time" {
    a=$(nn unique t)
    b=$(nn unique t)
    [ "$a" != "$b" ]
}

@test "with a long address listing, an address in use is never handed out again" {
    command -v unshare >/dev/null || skip "needs unshare"
    # In a network namespace of its own, loopback holds the first 300 test
    # side addresses, so that the listing the choice searches is long (the
    # search stopping at the first match once took such an address as free).
    run unshare -n bash -c '
        set -e
        ip link set lo up
        for i in $(seq 0 299); do
            echo "address add 10.231.$((i / 64)).$((i % 64 * 4 + 1))/30 dev lo"
        done | ip -batch -
        "$0" up "$1"
        "$0" down "$1"
    ' "$ZELT_BIN_DIR/netns-nodes" "${NODES[0]}"
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    read -r name node test <<<"${lines[-1]}"
    [ "$name" = "${NODES[0]}" ]
    # The first free /30 is the 301st: 10.231.4.176/30.
    [ "$test" = "10.231.4.177" ] || { echo "$output"; false; }
    [ "$node" = "10.231.4.178" ]
}
