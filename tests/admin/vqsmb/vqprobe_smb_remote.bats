#!/usr/bin/env bats
# ctest-label: smb
# The older build's all-node run (vqprobe-smb onall over a stand-in cluster):
# the encoded line from cluster level 1720 on, below it and without the key
# the legacy encoder's form with " -Y"; after an encoded run with -Y the
# option words end with "-Y".

load qzsmb_common

setup() {
    smb_setup
    ln -s "$ZELT_BIN_DIR/vqprobe-smb" "$T/bin/vqprobe-smb"
    export VQPROBE_HELPER=/bin/echo
    ctdb beta.vorq.test on
}
teardown() { smb_teardown; }

# The command line of the all-node run, from alpha's trace.
onall_line() { grep "^VqCli::executeCMD: cmd = /usr/qrv/zelt/bin/qzcommon onall" "$N/alpha.vorq.test/tmp/vqprobe-smb.log" | tail -1; }

@test "cluster level 1720: the encoded line; -Y travels as an option word and stays one" {
    level 1720
    on alpha.vorq.test /usr/qrv/zelt/bin/vqprobe-smb onall exechasctdb w1 -a -Y
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    printf '%s\n' "$output" | grep -qx "key=beta.vorq.test"
    [ "$(printf '%s\n' "$output" | grep -A1 '^key=beta' | tail -1)" = "value=yes" ]
    [[ "$(onall_line)" == *" exechasctdb  '\"onall exechasctdb w1 %2DY\"'" ]] || { onall_line; false; }
    [ "$(printf '%s\n' "$output" | grep '^options=')" = "options=w1 -Y" ]
}

@test "cluster level 1719 and a missing key: the legacy encoder's form, with -Y when asked" {
    for lvl in 1719 none; do
        if [ "$lvl" = none ]; then
            for n in alpha beta gamma; do sed -i '/^minReleaseLevel/d' "$N/$n.vorq.test/gen/zelt.cfg"; done
        else
            level "$lvl"
        fi
        on alpha.vorq.test /usr/qrv/zelt/bin/vqprobe-smb onall exechasctdb w1 -a -Y
        [ "$status" -eq 0 ] || { echo "$lvl: $output"; false; }
        [[ "$(onall_line)" == *" exechasctdb \$(/usr/qrv/zelt/bin/qzcmi fullEncode 'onall exechasctdb w1 -Y' 2>&1)" ]] ||
            { echo "$lvl"; onall_line; false; }
        [ "$(printf '%s\n' "$output" | grep '^options=')" = "options=w1" ]
        on alpha.vorq.test /usr/qrv/zelt/bin/vqprobe-smb onall exechasctdb w1 -a
        [[ "$(onall_line)" == *"fullEncode 'onall exechasctdb w1' 2>&1)" ]] || { echo "$lvl"; onall_line; false; }
    done
}

@test "remote handling 4: off the manager the node definition narrows to the manager, no level filter" {
    ln -s "$ZELT_BIN_DIR/vqprobe-smb" "$T/bin/vqprobe"
    "$SD_TOOL" cluster node delta.vorq.test --number 4 --short delta --ip 127.0.1.4 --roles X --level 1500 --release 4.2.0.0
    "$SD_TOOL" cluster manager delta.vorq.test >/dev/null
    on alpha.vorq.test /usr/qrv/zelt/bin/vqprobe-smb remote h4
    [ "$(printf '%s\n' "$output" | grep -E '^(remote|all)=' | head -2)" = $'remote=1\nall=delta.vorq.test' ] || { echo "$output"; false; }
    grep -q "processRemoteNodeHandling: transfer execution to node: delta.vorq.test" "$N/alpha.vorq.test/tmp/vqprobe-smb.log"
    # On the manager itself the command stays there.
    on delta.vorq.test /usr/qrv/zelt/bin/vqprobe-smb remote h4
    [ "$(printf '%s\n' "$output" | grep '^remote=')" = "remote=0" ]
    grep -q "processRemoteNodeHandling: local node is cluster manager" "$N/delta.vorq.test/tmp/vqprobe-smb.log"
    # Without a manager: the response, the message, status 1.
    "$SD_TOOL" cluster manager --none >/dev/null
    on alpha.vorq.test /usr/qrv/zelt/bin/vqprobe-smb remote h4
    [ "$status" -eq 1 ]
    # (the definition has no usage function: its helper shows its own help first)
    [ "$(printf '%s\n' "$output" | head -2)" = $'remote-h4\nCannot detect cluster manager node.' ] || { echo "$output"; false; }
    printf '%s\n' "$output" | grep -qxF "If zeltd is not running, run qzstartup or execute the command from an other node where zeltd is running."
}

@test "remote handling 0 and 4 with -a: Incorrect option, after the helper's own help" {
    for h in h0 h4; do
        on alpha.vorq.test /usr/qrv/zelt/bin/vqprobe-smb remote "$h" -a
        [ "$status" -eq 1 ] || { echo "$h: $output"; false; }
        [ "$(printf '%s\n' "$output" | head -2)" = "remote-$h"$'\nvqprobe-smb remote: Incorrect option: -a' ] ||
            { echo "$h: $output"; false; }
    done
}
