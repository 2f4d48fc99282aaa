#!/usr/bin/env bats
# ctest-label: run.xs
# ctest-parts: 2
# Authentication of our end against the independent fake peer xspeer, in both
# roles, over IPv4, IPv6 and IPv4-mapped addresses and across network
# namespaces; a silent peer is dropped after the read time-out; protocol lines
# decoded from a stream.

probe() { "$ZELT_BIN_DIR/runprobe" "$@"; }
xspeer() { "$ZELT_BIN_DIR/xspeer" "$@"; }

wait_port() {
    # Up to 30 s: the sanitizer builds start slowly on a loaded machine.
    for _ in $(seq 600); do
        [ -s "$1" ] && { cat "$1"; return 0; }
        sleep 0.05
    done
    return 1
}

teardown() {
    # Nothing a test started outlives it.
    local j
    for j in $(jobs -p); do kill "$j" 2>/dev/null || true; done
}

has_ipv6() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind(("::1", 0))' 2>/dev/null
}

@test "our serving end and the fake peer prove each other" {
    echo "run secret" | probe xs serve "$BATS_TEST_TMPDIR/port" >"$BATS_TEST_TMPDIR/ours" 2>&1 &
    port=$(wait_port "$BATS_TEST_TMPDIR/port")
    run timeout 20 "$ZELT_BIN_DIR/xspeer" --connect "127.0.0.1:$port" auth <<<"run secret"
    wait $!
    [ "$status" -eq 0 ]
    [[ "$output" == *"auth=ok"* ]]
    grep -qx "auth=ok" "$BATS_TEST_TMPDIR/ours"
}

@test "our connecting end and the fake peer prove each other" {
    xspeer --listen "$BATS_TEST_TMPDIR/port" auth <<<"run secret" >"$BATS_TEST_TMPDIR/peer" &
    port=$(wait_port "$BATS_TEST_TMPDIR/port")
    run timeout 20 "$ZELT_BIN_DIR/runprobe" xs connect 127.0.0.1 "$port" <<<"run secret"
    wait $!
    [ "$status" -eq 0 ]
    [ "$output" = "auth=ok" ]
    grep -q "auth=ok" "$BATS_TEST_TMPDIR/peer"
}

@test "a secret that differs fails on both ends with the failure line" {
    xspeer --listen "$BATS_TEST_TMPDIR/port" auth <<<"run secret" >"$BATS_TEST_TMPDIR/peer" &
    port=$(wait_port "$BATS_TEST_TMPDIR/port")
    run timeout 20 "$ZELT_BIN_DIR/runprobe" xs connect 127.0.0.1 "$port" <<<"run secreT"
    wait $! || true
    [ "$status" -eq 1 ]
    [[ "$output" == *"[E] Authentication failed: 127.0.0.1:"*"with 127.0.0.1:$port (code=75 rc=0)"* ]]
    [[ "$output" != *"run secre"* ]]
    grep -q "reason=wrong-proof" "$BATS_TEST_TMPDIR/peer"
}

@test "a silent peer is dropped after the read time-out" {
    echo "s" | probe xs serve "$BATS_TEST_TMPDIR/port" --timeout 1 >"$BATS_TEST_TMPDIR/ours" 2>&1 &
    pid=$!
    port=$(wait_port "$BATS_TEST_TMPDIR/port")
    xspeer --connect "127.0.0.1:$port" sleep:10 <<<"s" &
    peer=$!
    SECONDS=0
    st=0
    wait $pid || st=$?
    kill $peer 2>/dev/null || true
    [ "$st" -eq 1 ]
    [ "$SECONDS" -lt 8 ]
    grep -q "(code=20 rc=11)" "$BATS_TEST_TMPDIR/ours"
}

@test "IPv6 and IPv4-mapped peers prove their addresses" {
    has_ipv6 || skip "no IPv6 on this machine"
    for client in "::1" "127.0.0.1"; do
        rm -f "$BATS_TEST_TMPDIR/port"
        echo "k" | probe xs serve "$BATS_TEST_TMPDIR/port" --v6 >"$BATS_TEST_TMPDIR/ours" 2>&1 &
        port=$(wait_port "$BATS_TEST_TMPDIR/port")
        run timeout 20 "$ZELT_BIN_DIR/xspeer" --connect "[$client]:$port" auth <<<"k"
        wait $!
        [[ "$output" == *"auth=ok"* ]]
        grep -qx "auth=ok" "$BATS_TEST_TMPDIR/ours"
    done
}

@test "across network namespaces the real addresses are proved and a claimed one refused" {
    "$ZELT_BIN_DIR/netns-nodes" check || skip "needs root and ip netns"
    node=$("$ZELT_BIN_DIR/netns-nodes" unique xs)n1
    read -r _ nodeaddr testaddr < <("$ZELT_BIN_DIR/netns-nodes" up "$node")
    # Each serving end is bounded: a peer that never gets through must not
    # leave the test waiting for it.
    echo "k" | timeout 60 "$ZELT_BIN_DIR/runprobe" xs serve "$BATS_TEST_TMPDIR/port" >"$BATS_TEST_TMPDIR/ours" 2>&1 &
    port=$(wait_port "$BATS_TEST_TMPDIR/port")
    run timeout 20 ip netns exec "$node" "$ZELT_BIN_DIR/xspeer" --connect "$testaddr:$port" auth <<<"k"
    wait $!
    ok1=$output
    rm -f "$BATS_TEST_TMPDIR/port"
    echo "k" | timeout 60 "$ZELT_BIN_DIR/runprobe" xs serve "$BATS_TEST_TMPDIR/port" >"$BATS_TEST_TMPDIR/ours2" 2>&1 &
    port=$(wait_port "$BATS_TEST_TMPDIR/port")
    run timeout 20 ip netns exec "$node" "$ZELT_BIN_DIR/xspeer" --connect "$testaddr:$port" \
        --claim "10.1.1.1:999" auth <<<"k"
    wait $! || true
    "$ZELT_BIN_DIR/netns-nodes" down "$node"
    [[ "$ok1" == *"auth=ok"* ]]
    grep -qx "auth=ok" "$BATS_TEST_TMPDIR/ours"
    grep -q "with $nodeaddr:[0-9]* (code=25 rc=0)" "$BATS_TEST_TMPDIR/ours2"
}

@test "parameter and policy lines from a stream" {
    run probe xs params <<<'wqmig-serv:421:1:812:3:32:14:3:7!/mnt/fs:3!fs1:0!'
    [ "$status" -eq 0 ]
    [ "$output" = "rev=421 flags=1 pid=812 index=3 buckets=32 bits=14 inode=3 path=7 fs=fs1 snap=" ]
    run probe xs params <<<'wqmig-serv:421:1:812:3:32:14:3:9!/mnt/fs'
    [ "$status" -eq 1 ]
    [ "$output" = "place=3115" ]
    run probe xs policy < <(printf 'wqmig-policy:5:3!a\nb\n')
    [ "$output" = "time=5 length=3" ]
    run probe xs policy < <(printf 'wqmig-policy:5:3!a\nbX')
    [ "$output" = "place=3219" ]
}

@test "the set-up benchmark proves every helper on both ends" {
    run timeout 60 "$ZELT_BIN_DIR/runprobe" xs bench 16
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == "helpers=16 proved=16 served=16 ms="* ]]
}
