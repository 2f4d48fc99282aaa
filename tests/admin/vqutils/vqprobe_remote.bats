#!/usr/bin/env bats
# ctest-label: vq.cluster
# Where a command runs: each remote-node handling of "vqprobe remote hN", and
# the all-node run. The remote-execution command is a small fake of this test
# (product commands copied beside it), bound over /usr/qrv/zelt/bin.

load vqprobe_common

setup() {
    vq_setup
    mkdir -p "$T/sd/cluster" "$T/bin"
    cp "$GEN/qzsdrfs" "$T/sd/cluster/qzsdrfs"
    cp "$ZELT_SOURCE_DIR"/platform/zeltbin/* "$T/bin/"
    # qzcommon: on1 prints its words and exits 4; onall prints two lines per
    # node of the node file, a header line first with -Y (%2DY) in the words.
    cat > "$T/bin/qzcommon" <<'EOS'
#!/bin/sh
case $1 in
on1) shift; echo "on1 $*"; exit 4 ;;
onall)
    nodes=$2; shift 3
    verb=$1; shift
    while read -r n; do
        case "$*" in *%2DY*) echo "$n:  vqprobe:x:HEADER:version:reserved:reserved:N:" ;; esac
        echo "$n:  $verb $*"
        echo "$n:  second"
    done < "$nodes"
    echo "stray"
    exit 0 ;;
esac
exit 2
EOS
    chmod 755 "$T/bin/qzcommon"
    export VQPROBE_HELPER="$T/helper"
}
teardown() { vq_teardown; }

vqr() {
    set +e
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" --bind "$GEN:/var/zelt/gen" \
        --bind "$TMPD:/var/zelt/tmp" --bind "$T/bin:/usr/qrv/zelt/bin" -- "$P" "$@" >"$T/out" 2>"$T/err" &&
        status=0 || status=$?
    set -e
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    out="$(cat "$T/out")"
    err="$(cat "$T/err")"
}

@test "handling 0 refuses -N with the incorrect-option response and the helper's help" {
    vqr remote h0 -N node2
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/err")" = "vqprobe remote h0: Incorrect option: -N Remote execution by -a, -N is not allowed." ]
    [ "$out" = "helper output remote-h0" ]
}

@test "handling 1 passes the resolved nodes on as words and runs locally" {
    vqr remote h1 -N node2a,3 "it's"
    [ "$status" -eq 0 ]
    [[ "$out" == "remote=0"* ]]
    [ "$(paste -sd ' ' "$T/helper.log")" = "remote-h1 it's -N node2.vorq.test,node3.vorq.test" ]
}

@test "handling 2 runs on the named node through qzcommon on1; its status comes back" {
    vqr remote h2 -N node2 --x
    [ "$status" -eq 4 ]
    [[ "$out" == *"on1 node2.vorq.test execvqprobe \"remote h2 %2D%2Dx\""* ]]
    [ ! -e "$T/helper.log" ]
}

@test "handling 3 ignores -N" {
    vqr remote h3 -N node2
    [ "$status" -eq 0 ]
    [[ "$out" == "remote=0"* ]]
    grep -qx remote-h3 "$T/helper.log"
}

@test "handling 4 runs on the manager: local, remote, none with the daemon up or down, too old" {
    vqr remote h4 -N node2
    [ "$(head -1 "$T/err")" = "vqprobe remote: Incorrect option: -N" ]
    echo node1 > "$T/sd/cluster/manager"
    vqr remote h4
    [ "$status" -eq 0 ]
    [[ "$out" == "remote=0"* ]]
    echo node2 > "$T/sd/cluster/manager"
    vqr remote h4
    [ "$status" -eq 4 ]
    [[ "$out" == *"good=node2.vorq.test"*"on1 node2.vorq.test execvqprobe"* ]]
    rm "$T/sd/cluster/manager"
    vqr remote h4
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/err")" = "Cannot detect cluster manager node." ]
    [[ "$out" == "helper output remote-h4" ]]
    mkdir -p "$T/sd/cluster/nodes/node1.vorq.test/flags"
    : > "$T/sd/cluster/nodes/node1.vorq.test/flags/down"
    vqr remote h4
    [ "$err" = $'Cannot detect cluster manager node.\n\nAdditional messages:\nThe VORQ daemon process zeltd is not running. Run qzstartup or execute the command from an other node where zeltd is running.' ]
    rm "$T/sd/cluster/nodes/node1.vorq.test/flags/down"
    sed -i 's/:node2a:1700:/:node2a:1500:/' "$GEN/qzsdrfs" "$T/sd/cluster/qzsdrfs"
    echo node2 > "$T/sd/cluster/manager"
    vqr remote h4
    [ "$status" -eq 1 ]
    [ "$err" = $'Cannot access cluster manager node.\n\nAdditional messages:\nThe cluster manager node node2.vorq.test is 1500 Required: 4.2.0.0' ]
}

@test "the all-node run files each node's lines, headers once, stray lines by themselves" {
    vqr onall probeverb --level 1800 -N node1,node3
    [ "$status" -eq 0 ]
    [ "$out" = $'key=node1.vorq.test\nvalue=probeverb "onall probeverb %2D%2Dlevel 1800"\nsecond\nkey=node3.vorq.test\nvalue=probeverb "onall probeverb %2D%2Dlevel 1800"\nsecond\nkey=stray\nvalue=\nrc=0\nSuccess' ] || { echo "$out"; false; }
    vqr onall v --level 1800 -N node1,node3 -Y
    [ "$(grep -c HEADER "$T/out")" -eq 1 ]
    [[ "$out" == "key= 0"$'\n'"value=vqprobe:x:HEADER:version:reserved:reserved:N:"* ]]
    [ -z "$(ls "$TMPD" | grep qzvqTemp)" ]
}

@test "below level 1800 the line goes through qzcmi fullEncode with the same words" {
    vqr onall v -N node1 "it's"
    [ "$status" -eq 0 ]
    [[ "$out" == *"value=v onall%20v%20it%27s"* ]]
}

@test "nodes below the required level: the release response, nothing run" {
    vqr onall v --level 1900 -N node1,node2
    [ "$status" -eq 1 ]
    [ "$(head -2 "$T/err")" = $'There is at least one node with node level below 1900.\nReview qzchconfig release=LATEST for how to update release levels.' ]
}
