#!/usr/bin/env bats
# ctest-label: cmd standin
# The build's image of /usr/qrv/zelt/bin in the namespace runner: our clients
# under their product names against the daemon stand-in, the stand-in scripts
# beside them, the configuration listing and the private daemon-log folder.

load cmd_common

setup() {
    cmd_setup
    export VORQ_STANDIN_DIR="$T"
    mkdir -p "$T/vorq/fs1/a/f1"
    "$ZELT_BIN_DIR/vorq-standin" create fs1 "$T/vorq/fs1" > /dev/null
    "$ZELT_BIN_DIR/vorq-standin" fileset fs1 f1 "$T/vorq/fs1/a/f1"
    "$ZELT_BIN_DIR/vorq-standin" snap fs1 s1 > /dev/null
    printf 'autoload yes\nminReleaseLevel 1700\n' > "$T/cfgvalues"
    start_daemon
}
teardown() { cmd_teardown; }

@test "the clients under their product names" {
    [ -d "$ZELT_BUILD_DIR/zeltbin" ] || skip "no image in this build"
    ns_run sh -c 'export VORQCMDPORTRANGE=; B=/usr/qrv/zelt/bin
        $B/wqlssnapshot fs1 && $B/wqlsfileset fs1 f1 -Y &&
        $B/wqchfileset fs1 f1 --allow-permission-change chmodOnly &&
        $B/wqunlinkfileset fs1 f1 -f && $B/wqlinkfileset fs1 f1 -J '"$T"'/vorq/fs1/j &&
        $B/wqfsctl fs1 flush && $B/wqpcache fs1 getstate -Y && $B/wqctl showCfgValue autoload &&
        cat /var/zelt/gen/zelt.cfg.ls && test -d /var/adm/ras'
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
    [[ "$output" == *"s1 1 Valid"* ]]
    [[ "$output" == *":fs1:f1:1:"* ]]
    [[ "$output" == *"yes"*"minReleaseLevel 1700"* ]]
    [ -d "$T/vorq/fs1/j" ]
    grep -q '^fsctl verb=flush status=0' "$T/rec"
    grep -q '^begin type=72 fs="fs1"' "$T/rec"
    # wqctl stays the stand-in script; the daemon never saw a command 26.
    ! grep -q '^begin type=26' "$T/rec"
}
