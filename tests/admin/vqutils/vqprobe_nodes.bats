#!/usr/bin/env bats
# ctest-label: vq.cluster
# Node definitions (names, node files, classes, names only qzcmi knows), the
# manager and release-name look-ups, node-class commands and command lines,
# through vqprobe over the fixture cluster and the product-command stand-ins.

load vqprobe_common

setup() {
    vq_setup
    mkdir -p "$GEN/nodeFiles" "$T/sd/cluster"
    cp "$FIX/qzsdrfs" "$T/sd/cluster/qzsdrfs"
    printf 'gamma node2.vorq.test\n' > "$T/sd/cluster/aliases"
}
teardown() { vq_teardown; }

# Like vq, with the stand-in directory bound too.
vqs() {
    set +e
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" --bind "$GEN:/var/zelt/gen" \
        --bind "$TMPD:/var/zelt/tmp" -- "$P" "$@" >"$T/out" 2>"$T/err" && status=0 || status=$?
    set -e
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    out="$(cat "$T/out")"
    err="$(cat "$T/err")"
}

@test "node definitions: names, files, upper-case classes, cycles, qzcmi aliases, empty parts" {
    printf 'node1\n10.0.0.2\n' > "$T/two.lst"
    printf 'node3\n' > "$GEN/nodeFiles/usercallhome_servers.ipa"
    printf 'ring\nnode1\n' > "$T/ring.lst"
    printf '%s\nnode2\n' "$T/ring.lst" > "$GEN/nodeFiles/zeltring.ipa"
    while IFS='|' read -r def want; do
        [ -n "$def" ] || continue
        vqs nodes show -N "$def"
        got="$(grep -E '^(good|bad)=' "$T/out" | paste -sd ' ')"
        [ "$got" = "$want" ] || { echo "-N $def: [$got] $err"; false; }
    done <<EOF2
node1,node2a,10.0.0.3|good=node1.vorq.test good=node2.vorq.test good=node3.vorq.test
$T/two.lst|good=node1.vorq.test good=node2.vorq.test
CALLHOME_SERVERS|good=node3.vorq.test
$T/ring.lst|good=node1.vorq.test good=node2.vorq.test
gamma|good=node2.vorq.test
node1,,bogus|good=node1.vorq.test bad= bad=bogus
EOF2
    vqs nodes show -N node1,,node2
    [[ "$out" == *$'\n is not a valid node definition'* ]]
}

@test "names the member set knows never reach qzcmi; unknown ones are asked once" {
    vqs nodes show -N node1,node2a,10.0.0.3,3
    [ ! -e "$T/sd/cluster/qzcmi.log" ]
    vqs value NODE gamma,gamma --v gamma
    [ "$(grep -c 'host gamma' "$T/sd/cluster/qzcmi.log")" -eq 1 ]
    vqs nodes show -N nosuch
    [ "$(grep -E '^(good|bad)=' "$T/out")" = "bad=nosuch" ]
    grep -q 'qzcmi host failed' "$TMPD/vqprobe.log"
}

@test "the manager comes from wqlsmgr; none gives an empty answer" {
    vqs cluster manager
    [ "$out" = "manager=" ]
    grep -q 'list nodes manager rc = 1' "$TMPD/vqprobe.log"
    echo node2 > "$T/sd/cluster/manager"
    vqs cluster manager
    [ "$out" = "manager=node2.vorq.test" ]
}

@test "release names come from qzprodname once per level; unknown levels answer the number" {
    vqs cluster release 1800
    [ "$out" = $'name=5.1.0.0\nagain=5.1.0.0' ]
    [ "$(grep -c '_executeCMD cmd = grep' "$TMPD/vqprobe.log")" -eq 1 ]
    vqs cluster release 1234
    [ "$out" = $'name=1234\nagain=1234' ]
    [ "$(grep -c "_executeCMD cmd = grep '1234)" "$TMPD/vqprobe.log")" -eq 2 ]
}

@test "node-class commands: create, replace, delete, each word quoted" {
    bin=/usr/qrv/zelt/bin
    vqs cluster classcmd "New Class" "node1.vorq.test,node2.vorq.test"
    [ "$out" = "$bin/qzcrnodeclass 'New Class' -N 'node1.vorq.test,node2.vorq.test' 2>/dev/null" ]
    : > "$GEN/nodeFiles/usernew class.rel"
    vqs cluster classcmd "New Class" "node1.vorq.test"
    [ "$out" = "$bin/qzchnodeclass 'New Class' replace -N 'node1.vorq.test' 2>/dev/null" ]
    vqs cluster classcmd "New Class"
    [ "$out" = "$bin/qzdelnodeclass 'New Class' 2>/dev/null" ]
    vqs cluster classcmd ""
    [ "$out" = "" ]
}

@test "command lines: the encoded line, the local and the remote form" {
    vqs cluster encode --node-name "it's"
    [ "$out" = "'\"cluster encode %2D%2Dnode%2Dname it%27s\"'" ]
    vqs cluster encode --node-name -Y
    [ "$out" = "'\"cluster encode %2D%2Dnode%2Dname %2DY\"'" ]
    vqs cluster construct ""
    [ "$out" = "/bin/echo CMD" ]
    vqs cluster construct node1a
    [ "$out" = "/bin/echo CMD" ]
    vqs cluster construct node2
    [ "$out" = "/usr/qrv/zelt/bin/qzcommon on1 node2 execvqprobe CMD " ]
    vqs cluster construct bogus
    [ "$status" -eq 1 ]
    [[ "$err" == *"bogus is not a valid node. Terminate!"* ]]
}

@test "node checks: equal names, bad parts, nothing resolved" {
    vqs cluster equal node1 10.0.0.1
    [ "$out" = "equal=1" ]
    vqs cluster equal node1 node2
    [ "$out" = "equal=0" ]
    vqs cluster equal node1 bogus
    [ "$status" -eq 1 ]
    [[ "$err" == *"VqCli::areNodesEqual a null pointer was provided."* ]]
    vqs cluster check -N node1
    [ "$out" = "nodes ok" ]
    vqs cluster check -N node1,bogus
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/err")" = "At least one non valid node was specified." ]
    [[ "$err" == *"checked"* ]]
    : > "$T/empty.lst"
    vqs cluster check -N "$T/empty.lst"
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/err")" = "No valid cluster node(s) specified." ]
}
