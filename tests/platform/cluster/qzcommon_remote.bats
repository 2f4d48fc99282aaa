#!/usr/bin/env bats
# ctest-label: standin
# The remote-execution stand-in qzcommon over a stand-in cluster of three nodes:
# on1 and onall really run on the named node (its own gen and tmp), the exec
# verbs pass the words on as arguments, pid, qzversion2 and the node faults.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    export VORQ_STANDIN_DIR="$T/sd"
    mkdir -p "$VORQ_STANDIN_DIR" "$T/bin"
    tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
    tool cluster node alpha.vorq.test --number 1 --short alpha --ip 127.0.1.1 --roles quorum-manager --level 1800 --release 5.0.1.0
    tool cluster node beta.vorq.test --number 2 --short beta --ip 127.0.1.2 --level 1700 --release 5.0.0.0 --alias b2
    tool cluster node gamma.vorq.test --number 3 --short gamma --ip 127.0.1.3 --level 1800 --release 5.0.1.0
    # The commands' directory: the stand-ins, vqprobe, and a helper that shows
    # where it ran and with which arguments.
    cp "$ZELT_SOURCE_DIR"/platform/zeltbin/* "$T/bin/"
    ln -s "$ZELT_BIN_DIR/vqprobe" "$T/bin/vqprobe"
    cat > "$T/bin/qzsmb" <<'EOS'
#!/bin/bash
read -r _ n < <(grep myNodeConfigNumber /var/zelt/gen/zelt.cfg)
echo "node $n"
for a in "$@"; do printf '[%s]\n' "$a"; done
echo ran > /var/zelt/tmp/qzsmb.ran
exit "${QZSMB_RC:-0}"
EOS
    chmod 755 "$T/bin/qzsmb"
}
teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

# on NODE CMD...: CMD on node NODE of the cluster, the test's commands directory bound.
on() {
    node=$1
    shift
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$VORQ_STANDIN_DIR" --node "$node" \
        --bind "$T/bin:/usr/qrv/zelt/bin" -- "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "on1 runs on the named node by any of its names; its output and status come back" {
    N="$VORQ_STANDIN_DIR/cluster/nodes"
    for name in beta b2 127.0.1.2 2 beta.vorq.test; do
        QZSMB_RC=5 on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 "$name" execqzsmb '"a b"'
        [ "$status" -eq 5 ] || { echo "$name: $output"; false; }
        [ "$output" = $'node 2\n[a]\n[b]\n[--fullDecode]' ] || { echo "$name: $output"; false; }
    done
    [ -f "$N/beta.vorq.test/tmp/qzsmb.ran" ]
    [ ! -e "$N/alpha.vorq.test/tmp/qzsmb.ran" ]
    # This node itself runs directly.
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 alpha execqzsmb '"x"'
    [ "$output" = $'node 1\n[x]\n[--fullDecode]' ]
}

@test "exec verbs: shell syntax in the words stays words; the legacy form is decoded and encoded again" {
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 beta execqzsmb '"$(touch /tmp/x);id it'\''s >f"'
    [ "$status" -eq 0 ]
    [ "$output" = $'node 2\n[$(touch]\n[/tmp/x);id]\n[it\'s]\n[>f]\n[--fullDecode]' ] || { echo "$output"; false; }
    [ ! -e f ]
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 gamma execqzsmb 'onall%20v%20it%27s%3B%24%28id%29'
    [ "$output" = $'node 3\n[onall]\n[v]\n[it%27s%3B%24%28id%29]\n[--fullDecode]' ] || { echo "$output"; false; }
}

@test "vqprobe remote h2 runs vqprobe on the named node: that node's output, status and trace log" {
    cat > "$T/helper" <<'EOS'
#!/bin/bash
read -r _ n < <(grep myNodeConfigNumber /var/zelt/gen/zelt.cfg)
echo "helper on $n: $*"
exit 3
EOS
    chmod 755 "$T/helper"
    export VQPROBE_HELPER="$T/helper"
    N="$VORQ_STANDIN_DIR/cluster/nodes"
    rm -f "$N"/*/tmp/vqprobe.log
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" remote h2 -N gamma --x
    [ "$status" -eq 3 ] || { echo "$output"; false; }
    [[ "$output" == *"helper on 3: remote-h2 --x"* ]] || { echo "$output"; false; }
    [ -s "$N/gamma.vorq.test/tmp/vqprobe.log" ]
}

@test "onall files each line under its node; unreachable nodes go to the second file; first non-zero status" {
    tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
    printf 'alpha\nb2\ngamma' > "$T/nodes"
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon onall "$T/nodes" "$T/second" execqzsmb '"w"'
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "alpha:  node 1" ]
    [ "${lines[3]}" = "b2:  node 2" ] || { echo "$output"; false; }
    [ "${lines[8]}" = "gamma:  [--fullDecode]" ]
    [ "${#lines[@]}" -eq 9 ]
    [ ! -s "$T/second" ]
    tool cluster flag beta unreachable on
    printf 'alpha\nbeta\nnosuch\ngamma\n' > "$T/nodes"
    QZSMB_RC=4 on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon onall "$T/nodes" "$T/second" execqzsmb '"w"'
    [ "$status" -eq 4 ]
    [ "$(cat "$T/second")" = $'beta\nnosuch' ]
    [ "$(grep -c '^gamma:  ' <<< "$output")" -eq 3 ]
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 beta pid 1
    [ "$status" -eq 1 ]
    [[ "$output" == *"not reachable"* ]]
}

@test "pid, qzversion2 and exechasctdb answer for the node" {
    tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 beta pid $$
    [ "$output" = alive ]
    sh -c 'exit 0' &
    dead=$!
    wait "$dead"
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 beta pid "$dead"
    [ "$output" = died ]
    printf 'alpha\nbeta\n' > "$T/nodes"
    on gamma.vorq.test /usr/qrv/zelt/bin/qzcommon onall "$T/nodes" /dev/null qzversion2
    [ "$output" = $'alpha:  qzversion2:x:x:1800:5.0.1.0:x\nbeta:  qzversion2:x:x:1700:5.0.0.0:x' ]
    tool cluster flag gamma ctdb on
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 gamma exechasctdb
    [ "$output" = yes ]
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 beta exechasctdb
    [ "$output" = no ]
}

@test "usage errors exit 2; unknown nodes exit 1; nothing runs" {
    for args in "" "on1" "on1 beta" "onall x" "pid 12a" "bogus" "execqzsmb" "run other x"; do
        # shellcheck disable=SC2086
        on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon $args
        [ "$status" -eq 2 ] || { echo "$args: $status $output"; false; }
    done
    on alpha.vorq.test /usr/qrv/zelt/bin/qzcommon on1 nosuch execqzsmb '"a"'
    [ "$status" -eq 1 ]
    [[ "$output" == *"unknown node nosuch"* ]]
    [ ! -e "$VORQ_STANDIN_DIR/cluster/nodes/alpha.vorq.test/tmp/qzsmb.ran" ]
}

@test "vqprobe's all-node runs through the stand-in: the map of qzversion2 lines, the helper on each node" {
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" onall qzversion2 --level 1700 -N alpha,beta
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    [ "$output" = $'key=alpha.vorq.test\nvalue=qzversion2:x:x:1800:5.0.1.0:x\nkey=beta.vorq.test\nvalue=qzversion2:x:x:1700:5.0.0.0:x\nrc=0\nSuccess' ] || { echo "$output"; false; }
    cat > "$T/helper" <<'EOS'
#!/bin/bash
read -r _ n < <(grep myNodeConfigNumber /var/zelt/gen/zelt.cfg)
echo "helper on $n: $*"
EOS
    chmod 755 "$T/helper"
    export VQPROBE_HELPER="$T/helper"
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" remote h2 -N beta,gamma "it's"
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    [[ "$output" == *"helper on 2: remote-h2 it's"* ]] || { echo "$output"; false; }
    [[ "$output" == *"helper on 3: remote-h2 it's"* ]] || { echo "$output"; false; }
}

@test "a lock entry owned by another node is checked there: alive is refused, died is taken over" {
    tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
    K="$VORQ_STANDIN_DIR/cluster/ccr/keys/vqprobelock"
    tool cluster ccr-key vqprobelock 4 "beta.vorq.test,$$,locked_by_parent,5"
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" lock run 6
    [ "$status" -ne 0 ]
    [ "${lines[0]}" = "Lock request rejected." ] || { echo "$output"; false; }
    tool cluster ccr-key vqprobelock 5 "beta.vorq.test,999999999,locked_by_parent,5"
    on alpha.vorq.test "$ZELT_BIN_DIR/vqprobe" lock run 6
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    for _ in $(seq 150); do grep -q "alpha.vorq.test,[0-9]*,success,6" "$K" && break; sleep 0.1; done
    grep -q "alpha.vorq.test,[0-9]*,success,6" "$K" || { cat "$K"; false; }
}
