# Shared set-up of the qzsmb tests: a stand-in cluster of three export-services
# nodes (alpha 1, beta 2, gamma 3), the product commands' directory with the
# stand-ins, qzsmb and a test-local qzzex, and helpers to run on a node.
SD_TOOL="$ZELT_BIN_DIR/vorq-standin"

smb_setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    export VORQ_STANDIN_DIR="$T/sd"
    SD="$VORQ_STANDIN_DIR"
    N="$SD/cluster/nodes"
    mkdir -p "$SD" "$T/bin"
    "$SD_TOOL" cluster node alpha.vorq.test --number 1 --short alpha --ip 127.0.1.1 --roles X --level 1800 --release 5.0.1.0
    "$SD_TOOL" cluster node beta.vorq.test --number 2 --short beta --ip 127.0.1.2 --roles X --level 1800 --release 5.0.1.0
    "$SD_TOOL" cluster node gamma.vorq.test --number 3 --short gamma --ip 127.0.1.3 --roles X --level 1800 --release 5.0.1.0
    # The system node class "all" (nodeFiles/zeltall.ipa) names every member.
    "$SD_TOOL" cluster class all --system alpha.vorq.test beta.vorq.test gamma.vorq.test >/dev/null
    cp -a "$ZELT_SOURCE_DIR"/platform/zeltbin/. "$T/bin/"
    ln -s "$ZELT_BIN_DIR/qzsmb" "$T/bin/qzsmb"
    # The export-services list, until the real qzzex is there: the lines of
    # the stand-in directory's qzzex.out.
    cat > "$T/bin/qzzex" <<'EOS'
#!/bin/sh
[ -f "${VORQ_STANDIN_DIR:-/var/zelt/standin}/qzzex.out" ] && cat "${VORQ_STANDIN_DIR:-/var/zelt/standin}/qzzex.out"
exit 0
EOS
    chmod 755 "$T/bin/qzzex"
}

smb_teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

# ctdb NODE on|off: the node's clustered database answers yes or no.
ctdb() { "$SD_TOOL" cluster flag "$1" ctdb "$2" >/dev/null; }

# level L [RELEASE]: the cluster's minimum release level on every node.
level() {
    for n in alpha beta gamma; do
        "$SD_TOOL" cluster cfg "$n.vorq.test" minReleaseLevel "$1 ${2:-5.0.1.0}" >/dev/null
    done
}

# on NODE CMD...: CMD on NODE with the commands' directory $BIN (default $T/bin);
# sets status and output (standard output only), standard error in $T/err.
on() {
    local node=$1
    shift
    status=0
    output="$("$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$SD" --node "$node" \
        --bind "${BIN:-$T/bin}:/usr/qrv/zelt/bin" -- "$@" 2>"$T/err")" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

# smb NODE ARGS...: qzsmb ARGS on NODE.
smb() {
    local node=$1
    shift
    on "$node" /usr/qrv/zelt/bin/qzsmb "$@"
}

# calls: the recorded calls of the SMB scripts, one line each:
# "NAME@NODE arg1 arg2 ...".
calls() {
    [ -f "$SD/stub/calls.log" ] || return 0
    awk '/^call /{n=$2} /^node /{h=$2; line=n "@" h} /^arg /{sub(/^arg /, ""); line=line " " $0} /^end$/{print line}' \
        "$SD/stub/calls.log"
}
