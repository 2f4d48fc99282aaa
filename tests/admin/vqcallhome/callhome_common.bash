# Shared set-up of the qzcallhome tests: a stand-in cluster of three nodes
# (alpha, beta, gamma; all with the call-home packages and connectivity), the
# build's image of the product commands with the call-home stand-ins, and the
# namespace runner with scp and the Java runtime bound in their places.
ch_setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    export VORQ_STANDIN_DIR="$T/sd"
    S="$VORQ_STANDIN_DIR"
    N="$S/cluster/nodes"
    mkdir -p "$S/callhome" "$S/stub"
    local tool="$ZELT_BIN_DIR/vorq-standin"
    "$tool" cluster node alpha.vorq.test --number 1 --short alpha --ip 127.0.1.1 --level 1800 --release 5.1.0.0 >/dev/null
    "$tool" cluster node beta.vorq.test --number 2 --short beta --ip 127.0.1.2 --level 1800 --release 5.1.0.0 >/dev/null
    "$tool" cluster node gamma.vorq.test --number 3 --short gamma --ip 127.0.1.3 --level 1800 --release 5.1.0.0 >/dev/null
    for n in alpha beta gamma; do
        "$tool" cluster flag "$n" callhome on
        "$tool" cluster flag "$n" sorvix on
        mkdir -p "$N/$n.vorq.test/tmp/dump"
    done
    mkdir -p "$T/bin"
    cp -pR "$ZELT_BUILD_DIR/zeltbin/." "$T/bin/"
    rm -f "$T/bin/qzdiag"
    cp "$ZELT_SOURCE_DIR/platform/callhome/qzdiag" "$T/bin/qzdiag"
    JRE=/usr/lib/jvm/default-java
    [ -x "$JRE/bin/java" ] || JRE=$(dirname "$(dirname "$(readlink -f "$(command -v java)")")")
    CH="$S/cluster/ccr/files/_callhomeconfig"
    CALLS="$S/stub/calls.log"
}

ch_teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

# on NODE CMD...: CMD on that node of the cluster; output in $T/out and
# $T/err, status in $status.
on() {
    local node=$1
    shift
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$S" --node "$node.vorq.test" \
        --bind "$T/bin:/usr/qrv/zelt/bin" --bind "$ZELT_SOURCE_DIR/platform/callhome/scp:/usr/bin/scp" \
        --bind "$JRE:/usr/qrv/zelt/java/jre" -- "$@" >"$T/out" 2>"$T/err" && status=0 || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    out="$(cat "$T/out")"
    err="$(cat "$T/err")"
}

# qch NODE ARGS...: qzcallhome ARGS on NODE.
qch() {
    local node=$1
    shift
    on "$node" /usr/qrv/zelt/bin/qzcallhome "$@"
}

# group_config: group g1 (call-home node alpha, children alpha and beta,
# master MASTER or 5.1.0.0) and the global settings given as KEY=VALUE.
group_config() {
    local master=${MASTER:-5.1.0.0} kv
    {
        echo "<callhomeTopology>"
        echo "    <callhomeGroup>"
        echo "        callhomeChildNodes = alpha.vorq.test,beta.vorq.test"
        echo "        callhomeNode = alpha.vorq.test"
        echo "        masterReleaseVersion = $master"
        echo "        name = g1"
        echo "    </callhomeGroup>"
        echo "</callhomeTopology>"
        for kv in "$@"; do echo "${kv%%=*} = ${kv#*=}"; done
    } > "$CH"
}

# calls NAME: the recorded calls of NAME, one line each, arguments joined by "|".
calls() {
    awk -v want="$1" '
        $1 == "call" { name = $2; line = ""; next }
        $1 == "arg" { a = substr($0, 5); gsub(/\\s/, " ", a); line = line "|" a; next }
        $1 == "end" { if (name == want) print substr(line, 2); next }' "$CALLS" 2>/dev/null
}
