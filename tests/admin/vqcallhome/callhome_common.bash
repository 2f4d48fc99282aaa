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

ch_teardown() {
    local p
    if [ -n "${SSH_NS-}" ]; then
        for p in $(ip netns pids "$SSH_NS" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
        "$ZELT_BIN_DIR/netns-nodes" down "$SSH_NS" 2>/dev/null || true
    fi
    [ -n "${T:-}" ] && rm -rf "$T"
}

# ssh_node NODE: a private sshd for NODE of the cluster in a network namespace
# of its own, on the address of its link, with its own configuration, host key
# and authorized key in $T/ssh (none of the machine's), and NODE's directories
# in their places (what it receives lands in the node's tmp). Sets SSH_NS, and
# CH_SSH_CONFIG to a client configuration that reaches it as NODE with the key.
# Skips where sshd or network namespaces are missing.
ssh_node() {
    local node=$1 addr
    [ -x /usr/sbin/sshd ] && command -v ssh-keygen >/dev/null || skip "no sshd here (openssh-server)"
    "$ZELT_BIN_DIR/netns-nodes" check || skip "network namespaces cannot be made here"
    mkdir -m 700 "$T/ssh"
    ssh-keygen -q -t ed25519 -N '' -f "$T/ssh/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$T/ssh/id"
    cp "$T/ssh/id.pub" "$T/ssh/authorized_keys"
    echo "$node $(cat "$T/ssh/host_key.pub")" > "$T/ssh/known_hosts"
    SSH_NS="$("$ZELT_BIN_DIR/netns-nodes" unique ch)ssh"
    read -r _ addr _ < <("$ZELT_BIN_DIR/netns-nodes" up "$SSH_NS")
    cat > "$T/ssh/sshd_config" <<EOC
ListenAddress $addr
HostKey $T/ssh/host_key
AuthorizedKeysFile $T/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
Subsystem sftp internal-sftp
EOC
    cat > "$T/ssh/ssh_config" <<EOC
Host $node
    HostName $addr
    HostKeyAlias $node
    IdentityFile $T/ssh/id
    IdentitiesOnly yes
    UserKnownHostsFile $T/ssh/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
EOC
    CH_SSH_CONFIG="$T/ssh/ssh_config"
    # The privilege separation directory goes on a /run of the namespace's own.
    ip netns exec "$SSH_NS" "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$S" --node "$node" -- \
        sh -c 'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f "$1"' \
        sh "$T/ssh/sshd_config" 2> "$T/ssh/sshd.log" &
    local end=$((SECONDS + 30))
    until grep -q "^Server listening on $addr port 22" "$T/ssh/sshd.log"; do
        [ "$SECONDS" -lt "$end" ] && [ -n "$(ip netns pids "$SSH_NS")" ] ||
            { cat "$T/ssh/sshd.log"; echo "the sshd did not start"; return 1; }
        sleep 0.1
    done
}

# on NODE CMD...: CMD on that node of the cluster; output in $T/out and
# $T/err, status in $status. The stand-in scp copies between the nodes'
# directories; with CH_SSH_CONFIG set the real one runs, with that file as the
# ssh client's configuration (ssh_node).
on() {
    local node=$1 scp=(--bind "$ZELT_SOURCE_DIR/platform/callhome/scp:/usr/bin/scp")
    shift
    [ -z "${CH_SSH_CONFIG-}" ] || scp=(--bind "$CH_SSH_CONFIG:/etc/ssh/ssh_config")
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$S" --node "$node.vorq.test" \
        --bind "$T/bin:/usr/qrv/zelt/bin" "${scp[@]}" \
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
