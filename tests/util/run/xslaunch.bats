#!/usr/bin/env bats
# ctest-label: run
# Helper launch of a master run (runprobe launch: the run's start on a
# wqapolicy command line, then the launch): the words the remote shell
# receives, the secret on standard input only, values a second shell would
# interpret refused before any remote shell runs, a failing starter
# reported, and the stand-ins of the helper starter and wrappers.
#
# The real pdsh's exec module (pdsh -R exec -w n1,n2 ip netns exec %h cat)
# does not pass its own standard input on: each command gets a socket as
# standard input that stays open and carries nothing, so a helper reading its
# secret there waits until it is killed. Runs that need the secret therefore
# use fake-dsh or the stand-in starter wqstarthelper.

probe() { "$ZELT_BIN_DIR/runprobe" "$@"; }

SECRET=5EC2E7000000000000000000000000000000000000000000000000000000C0DE

setup() {
    d=$BATS_TEST_TMPDIR
    rec=$d/rec
    mkdir -p "$rec"
    export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w"
    export FAKE_DSH_RECORD=$rec FAKE_DSH_NORUN=1
    export QZ_MIGRATE_CMD=$d/helper-rec
    export QZ_TMP_DIR=$d/loc
    unset QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_POLICY_DEVTEST QZ_HOSTNAME_CMD
    mkdir -p "$d/loc"
    # A helper that records, without the text itself: its network namespace,
    # the length and digest of its standard input, whether its command line
    # or environment hold that text, and whether it leads its own session.
    cat >"$d/helper-rec" <<EOF
#!/bin/bash
in=\$(cat; printf x); in=\${in%x}
c=\$(tr '\\0' '\\n' </proc/\$\$/cmdline); e=\$(tr '\\0' '\\n' </proc/\$\$/environ)
clean=1
[[ \$c == *"\$in"* || \$e == *"\$in"* ]] && clean=0
sid=\$(ps -o sid= -p \$\$ | tr -d ' ')
sum=\$(printf '%s' "\$in" | sha256sum | cut -c1-64)
printf 'net=%s len=%s sum=%s clean=%s leader=%s\n' "\$(readlink /proc/self/ns/net)" "\${#in}" "\$sum" "\$clean" \
    "\$([ "\$sid" = \$\$ ] && echo 1 || echo 0)" >"$d/helper.\${NODE:-\$\$}.tmp"
mv "$d/helper.\${NODE:-\$\$}.tmp" "$d/helper.\${NODE:-\$\$}"
EOF
    chmod +x "$d/helper-rec"
}

# Waits for a file the backgrounded remote shell or a helper writes.
wait_file() {
    for _ in $(seq 300); do
        [ -e "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

# Runs the launch of a master run with OPTIONS; the remote shell runs in the
# background, so the words are read once it has recorded what it read.
launch() {
    run probe launch /vorq/fs1 -N n1,n2 -x 4000 -Y "$@" < <(printf %s "$SECRET")
}

words() {
    wait_file "$rec/stdin.len" || return 1
    cat "$rec/argv.txt"
}

# The words of the line when every optional part is left out, from -Y on.
plain_tail() {
    printf '%s\n' -s "$d/loc" -E 0 -v 213 -C maintenance -m 24 -n 24 -a 2 -d 00 -z 15
}

@test "the remote shell receives exactly the words of the line, in order" {
    export QZ_DSH_OPTS="-R exec"
    launch -X 127.0.0.1
    [ "$status" -eq 0 ]
    [[ "$output" == *"rc=0 finished=1"* ]]
    expected=$(printf '%s\n' -w n1,n2 -R exec "$d/helper-rec" na -W -X 127.0.0.1 -x 4000 -Z no -Y; plain_tail)
    [ "$(words)" = "$expected" ]
    # The line itself: the node list quoted, the options as they are.
    [[ "$output" == *"line=$ZELT_BIN_DIR/fake-dsh -w 'n1,n2' -R exec $d/helper-rec na -W -X '127.0.0.1' -x 4000"* ]]
}

@test "without -X the shell running the line substitutes the host-name command" {
    printf '#!/bin/sh\necho mhost\n' >"$d/hn"
    chmod +x "$d/hn"
    export QZ_HOSTNAME_CMD=$d/hn
    launch
    [ "$status" -eq 0 ]
    [[ "$output" == *"-W -X \`$d/hn\` -x 4000"* ]]
    expected=$(printf '%s\n' -w n1,n2 "$d/helper-rec" na -W -X mhost -x 4000 -Z no -Y; plain_tail)
    [ "$(words)" = "$expected" ]
}

@test "every optional part, and values with blanks arriving as one word" {
    mkdir -p "$d/shared dir"
    launch -X 127.0.0.1 -Z yes -s "$d/loc" -g "$d/shared dir" -T "LC_ALL=C /usr/bin/sort" -R "50%" -V dirent -h \
        -u myrun -E best -v 50 -J fileset -y "fs a" -C high -H 2 -l "$d/mod.so,x" -G "seed text" -m 3 -n 4 \
        -a 5 -L 3 -d 9 -z 0 -k "$d/t b"
    [ "$status" -eq 0 ]
    expected=$(printf '%s\n' -w n1,n2 "$d/helper-rec" na -W -X 127.0.0.1 -x 4000 -Z yes -Y -s "$d/loc" \
        -g "$d/shared dir" -T "LC_ALL=C /usr/bin/sort" -R "50%" -V 5 -h -u myrun -E -1 -v 50 -J fileset \
        -y "fs a" -C high -H 2 -l "$d/mod.so,x" -G "seed text" -m 3 -n 4 -a 5 -L 3 -d 011 -z 0 -k "$d/t b")
    [ "$(words)" = "$expected" ]
}

@test "the run's own shared directory name goes with -u; inode-space scope" {
    mkdir -p "$d/shr"
    export QZ_SHR_DIR=$d/shr
    launch -X 127.0.0.1 -s "$d/loc" -J inode-space -H -1
    [ "$status" -eq 0 ]
    words >"$d/w"
    name=$(sed -n '/^-u$/{n;p}' "$d/w")
    [[ "$name" == qzPolicy.* ]]
    grep -qx -- "$d/shr" "$d/w"
    expected=$(printf '%s\n' -w n1,n2 "$d/helper-rec" na -W -X 127.0.0.1 -x 4000 -Z no -Y -s "$d/loc" \
        -g "$d/shr" -u "$name" -E 0 -v 213 -J inode-space -C maintenance -H -1 -m 24 -n 24 -a 2 -d 00 -z 15)
    [ "$(cat "$d/w")" = "$expected" ]
}

@test "the local-context wrapper is one word of the line" {
    unset QZ_MIGRATE_CMD
    launch -X 127.0.0.1 -t
    [ "$status" -eq 0 ]
    [ "$(words | sed -n 3p)" = "/usr/qrv/zelt/bin/qzrxmlocal qzhelp-apolicy" ]
}

@test "the secret reaches each helper on standard input only" {
    unset FAKE_DSH_NORUN
    export QZ_DSH_OPTS="env NODE=%h"
    launch -X 127.0.0.1
    [ "$status" -eq 0 ]
    wait_file "$d/helper.n1"
    wait_file "$d/helper.n2"
    sum=$(printf '%s' "$SECRET" | sha256sum | cut -c1-64)
    for n in n1 n2; do
        grep -q " len=64 sum=$sum clean=1 leader=1" "$d/helper.$n"
    done
    [ "$(cat "$rec/stdin.len")" = 64 ]
    ! grep -qF "$SECRET" "$rec/self.cmdline" "$rec/self.environ" "$rec/argv"
    [[ "$output" != *"$SECRET"* ]]
}

@test "a value a second shell would interpret stops the launch, for every option" {
    for opt in X Z s g T R u y C l G k; do
        rm -f "$rec"/*
        launch "-$opt" "a;b"
        [ "$status" -eq 22 ] || [[ "$output" == *"rc=22 finished=1 warn=22"* ]]
        [[ "$output" == *"option -$opt"* ]] || [[ "$output" == *"refused rc=22"* ]]
        [[ "$output" != *"rc=0 "* ]]
        [ ! -e "$rec/argv" ]
    done
}

@test "each character a second shell would interpret is refused; blanks are not" {
    chars=("'" '"' '\' '$' '`' ';' '&' '|' '<' '>' '(' ')' '{' '}' '*' '?' '[' ']' '~' '#' '!' $'\n' $'\t')
    for c in "${chars[@]}"; do
        rm -f "$rec"/*
        launch -X 127.0.0.1 -y "a${c}b"
        [[ "$output" == *"rc=22 finished=1 warn=22"* ]]
        [[ "$output" == *"the value of option -y holds"* ]]
        [ ! -e "$rec/argv" ]
    done
    rm -f "$rec"/*
    launch -X 127.0.0.1 -y "a b"
    [[ "$output" == *"rc=0 finished=1"* ]]
    words | grep -qx "a b"
}

@test "a starter that cannot run is reported with the line and its status" {
    [ "$(id -u)" -eq 0 ] || skip "the starter is the root default"
    [ ! -e /usr/qrv/zelt/bin/wqstarthelper ] || skip "a starter is installed here"
    unset QZ_DSH_CMD
    launch -X 127.0.0.1
    [ "$status" -eq 0 ]
    [[ "$output" == *"[E:127] Error on system(/usr/qrv/zelt/bin/wqstarthelper -w 'n1,n2' -A $d/helper-rec na -W"* ]]
    [[ "$output" == *"rc=127 finished=1 warn=127 impact17=1"* ]]
    [[ "$output" != *"$SECRET"* ]]
}

@test "the stand-in starter runs helpers in the nodes' namespaces and returns" {
    "$ZELT_BIN_DIR/netns-nodes" check || skip "needs root and ip netns"
    ns=$("$ZELT_BIN_DIR/netns-nodes" unique st)n1
    "$ZELT_BIN_DIR/netns-nodes" up "$ns" >/dev/null
    unset QZ_DSH_CMD
    run env ZELT_BUILD_DIR="${ZELT_BIN_DIR%/bin}" "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- \
        "$ZELT_BIN_DIR/runprobe" launch /vorq/fs1 -N "$ns,nons$ns" -x 4000 -Y -X 127.0.0.1 < <(printf %s "$SECRET")
    if [ "$status" -eq 77 ]; then
        "$ZELT_BIN_DIR/netns-nodes" down "$ns"
        skip "no private mount namespace here"
    fi
    [ "$status" -eq 0 ]
    [[ "$output" == *"rc=0 finished=1"* ]]
    [[ "$output" == *"line=/usr/qrv/zelt/bin/wqstarthelper -w '$ns,nons$ns' -A $d/helper-rec na -W -X"* ]]
    for _ in $(seq 200); do
        [ "$(ls "$d" | grep -c '^helper\.[0-9]*$')" -eq 2 ] && break
        sleep 0.05
    done
    theirs=$(ip netns exec "$ns" readlink /proc/self/ns/net)
    ours=$(readlink /proc/self/ns/net)
    "$ZELT_BIN_DIR/netns-nodes" down "$ns"
    sum=$(printf '%s' "$SECRET" | sha256sum | cut -c1-64)
    [ "$(cat "$d"/helper.[0-9]* | grep -c " len=64 sum=$sum clean=1 leader=1")" -eq 2 ]
    grep -qF "net=$theirs len=" "$d"/helper.[0-9]*
    grep -qF "net=$ours len=" "$d"/helper.[0-9]*
}

@test "fake-dsh with the namespace options starts each helper in its node's namespace" {
    "$ZELT_BIN_DIR/netns-nodes" check || skip "needs root and ip netns"
    ns=$("$ZELT_BIN_DIR/netns-nodes" unique fd)
    "$ZELT_BIN_DIR/netns-nodes" up "${ns}a" "${ns}b" >/dev/null
    unset FAKE_DSH_NORUN
    export QZ_DSH_OPTS="ip netns exec %h env NODE=%h"
    run probe launch /vorq/fs1 -N "${ns}a,${ns}b" -x 4000 -Y -X 127.0.0.1 < <(printf %s "$SECRET")
    wait_file "$d/helper.${ns}a"
    wait_file "$d/helper.${ns}b"
    a=$(ip netns exec "${ns}a" readlink /proc/self/ns/net)
    b=$(ip netns exec "${ns}b" readlink /proc/self/ns/net)
    "$ZELT_BIN_DIR/netns-nodes" down "${ns}a" "${ns}b"
    [[ "$output" == *"rc=0 finished=1"* ]]
    sum=$(printf '%s' "$SECRET" | sha256sum | cut -c1-64)
    grep -qF "net=$a len=64 sum=$sum clean=1 leader=1" "$d/helper.${ns}a"
    grep -qF "net=$b len=64 sum=$sum clean=1 leader=1" "$d/helper.${ns}b"
}

@test "the stand-in starter refuses a command it cannot run" {
    run "${ZELT_BIN_DIR%/bin}/zeltbin/wqstarthelper" -w a,b -A "$d/no-such-helper" x </dev/null
    [ "$status" -eq 1 ]
    run "${ZELT_BIN_DIR%/bin}/zeltbin/wqstarthelper" -A cmd </dev/null
    [ "$status" -eq 2 ]
}

@test "the helper wrapper runs the engine next to it; the local-context wrapper its command" {
    mkdir -p "$d/bin"
    cp "${ZELT_BIN_DIR%/bin}/zeltbin/qzhelp-apolicy" "${ZELT_BIN_DIR%/bin}/zeltbin/qzrxmlocal" "$d/bin/"
    printf '#!/bin/sh\nprintf "%%s|" "$@" >"%s/args"; cat >"%s/in"\n' "$d" "$d" >"$d/bin/wqapolicy"
    chmod +x "$d/bin/wqapolicy"
    printf 'the input' | "$d/bin/qzhelp-apolicy" na -W -X "a b" -Y
    [ "$(cat "$d/args")" = "na|-W|-X|a b|-Y|" ]
    [ "$(cat "$d/in")" = "the input" ]
    rm -f "$d/args" "$d/in"
    printf 'more' | "$d/bin/qzrxmlocal" qzhelp-apolicy na -x 1
    [ "$(cat "$d/args")" = "na|-x|1|" ]
    [ "$(cat "$d/in")" = "more" ]
    run "$d/bin/qzrxmlocal" /bin/echo hi
    [ "$output" = hi ]
}

@test "fake-dsh: usage errors and its own exit status" {
    run "$ZELT_BIN_DIR/fake-dsh" -w n1 </dev/null
    [ "$status" -eq 2 ]
    run "$ZELT_BIN_DIR/fake-dsh" -Q -w n1 true </dev/null
    [ "$status" -eq 2 ]
    unset FAKE_DSH_NORUN FAKE_DSH_RECORD
    run "$ZELT_BIN_DIR/fake-dsh" -w n1,n2 sh -c 'exit 4' </dev/null
    [ "$status" -eq 4 ]
    run "$ZELT_BIN_DIR/fake-dsh" -w n1,n2 -R exec echo "node %h" </dev/null
    [ "$status" -eq 0 ]
    [[ "$output" == *"node n1"* ]] && [[ "$output" == *"node n2"* ]]
}
