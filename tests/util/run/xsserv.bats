#!/usr/bin/env bats
# ctest-label: run.xs
# ctest-parts: 3
# The master's serving of helper connections, driven by the independent fake
# peer xspeer against the serving harness "runprobe xsserv master": the
# greetings, the parameter and policy lines, readiness lines and phase
# commands, the relay of console lines with its tags, the liveness watch,
# refused peers, late helpers, and peers that never authenticate.

xspeer() { timeout 20 "$ZELT_BIN_DIR/xspeer" "$@"; }

wait_port() {
    for _ in $(seq 200); do
        [ -s "$1" ] && { cat "$1"; return 0; }
        sleep 0.05
    done
    return 1
}

wait_for() {  # FILE TEXT: until FILE holds TEXT (10 s at most)
    for _ in $(seq 200); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# Starts the master with the secret "run secret" (or $SECRET) and options;
# sets port and mpid; its output goes to $T/out and $T/err.
start_master() {
    T=$BATS_TEST_TMPDIR
    rm -f "$T/port" "$T/stop"
    printf '%s\n' "${SECRET-run secret}" |
        timeout 60 "$ZELT_BIN_DIR/runprobe" xsserv master "$T/port" "$@" >"$T/out" 2>"$T/err" &
    mpid=$!
    port=$(wait_port "$T/port")
}

stop_master() { touch "$T/stop"; wait "$mpid"; }

helper() { xspeer --connect "127.0.0.1:$port" "$@" <<<"${PEER_SECRET-run secret}"; }

teardown() {
    local j
    for j in $(jobs -p); do kill "$j" 2>/dev/null || true; done
}

@test "a helper receives the parameter and policy lines, answers ready and is ended with T:" {
    start_master --helpers 1 --hold-ms 200
    run helper greet-cmd auth params policy ready expect:T:
    [ "$status" -eq 0 ]
    [[ "$output" == *"auth=ok"* ]]
    [[ "$output" != *" pid=0 "* ]]
    [[ "$output" == *"params rev=421 flags="*" pid="*" index=1 "*"inode=3 path=b'/vorq/fs1' fs=b'fs1' snap=b'' end=b'\\n'"* ]]
    [[ "$output" == *"policy time=1798329600 text=b\"RULE 'r' LIST 'l'\" end=b'\\n'"* ]]
    stop_master
    grep -q "xsserv: helpers done ok=1" "$T/out"
}

@test "greetings that are not a current command greeting get the incompatible-version line and no parameters" {
    for greeting in 'wqmig-clnt:420\n' 'wqmig-clnt:1\n' 'wqmig-cmsg:187\n' 'hello there\n'; do
        start_master --stop-file "$BATS_TEST_TMPDIR/stop"
        run helper "send:$greeting" auth line
        [ "$status" -eq 0 ]
        [[ "$output" == *"auth=ok"* ]]
        [[ "$output" == *"line=b'T:\\n'"* ]]
        [[ "$output" != *"wqmig-serv"* ]]
        text=$(printf "$greeting" | tr -d '\n')
        wait_for "$T/err" "[W] Error - command client is an incompatible version: "
        grep -qE "incompatible version: [^ ]+:[0-9]+ $text\$" "$T/err"
        stop_master
        grep -q "rc=0 warn2=71" "$T/out"
    done
}

@test "readiness lines: X: ends the exchange quietly, anything else is a broken record 7801" {
    start_master --stop-file "$BATS_TEST_TMPDIR/stop"
    run helper greet-cmd auth params policy exit:5 line
    [ "$status" -eq 0 ]
    [[ "$output" == *"line=b'T:\\n'"* ]]
    run helper greet-cmd auth params policy send:'Q:\n' line
    [[ "$output" == *"line=b'T:\\n'"* ]]
    stop_master
    [ "$(grep -c 'Service index: 7801' "$T/err")" -eq 1 ]
    grep -q "rc=71 warn2=0" "$T/out"
    grep -qE '^\[E\] Error parsing work file [^ ]+:[0-9]+\. Service index: 7801$' "$T/err"
}

@test "execution rounds: P: per round, and a round posted meanwhile waits for the helper's ready" {
    start_master --exec-only --helpers 1 --rounds 2
    helper greet-cmd auth params policy ready expect:P: sleep:1.5 ready expect:P: ready expect:T: >"$T/peer" &
    peer=$!
    wait_for "$T/out" "xsserv: round 1 closed"
    sleep 0.5
    # The second round is posted, but the thread has not answered ready yet.
    [ "$(grep -c 'bunches serving=1' "$T/out")" -eq 1 ]
    ! grep -q "round 2 closed" "$T/out"
    wait "$peer"
    stop_master
    [ "$(grep -c 'bunches serving=1' "$T/out")" -eq 2 ]
    grep -q "xsserv: round 2 closed" "$T/out"
    [ "$(grep -c "line=b'P:" "$T/peer")" -eq 2 ]
    grep -q "line=b'T:" "$T/peer"
}

@test "relay: provisional tags, the node line at each new tag, debug lines and keep-alives" {
    start_master --tick-ms 100 --hold-ms 300 --stop-file "$BATS_TEST_TMPDIR/stop"
    run helper greet-msg auth send:'first\n' announce:7 send:'second\n' send:'~debug line\n' \
        keepalive send:'<x>\n' shutdown drain
    [ "$status" -eq 0 ]
    [[ "$output" == *"line=b'T:\\n'"* ]]
    run helper greet-msg auth send:'other\n' shutdown drain
    stop_master
    node=$(sed -n 's/^\[I\] Messages tagged with <-1> are from node \(.*\)\.$/\1/p' "$T/out")
    [ -n "$node" ]
    [[ "$node" != *:* ]]
    diff - <(grep -v '^xsserv:' "$T/out") <<EOF
[I] Messages tagged with <-1> are from node $node.
<-1> first
[I] Messages tagged with <7> are from node $node.
<7> second
<7> <x>
[I] Messages tagged with <-2> are from node $node.
<-2> other
EOF
    grep -qx "<7>~debug line" "$T/err"
}

@test "a silent connection is cut after more than 3 ticks" {
    start_master --tick-ms 200 --hold-ms 8000 --debug
    start=$EPOCHREALTIME
    run helper greet-cmd auth params policy ready drain
    end=$EPOCHREALTIME
    [ "$status" -eq 0 ]
    ms=$(( (${end/./} - ${start/./}) / 1000 ))
    [ "$ms" -ge 600 ]
    [ "$ms" -lt 5000 ]
    grep -q "appears to be lifeless" "$T/err"
}

@test "a command connection lives on its message connection's traffic and is cut 3 ticks after it ends" {
    start_master --tick-ms 300 --hold-ms 15000
    # The message connection's peer starts with the command connection's and
    # connects once that one has its index: the command connection is silent
    # for as long as the connecting takes, not the start of a process.
    actions=(greet-msg auth "announce-from:$T/cmd")
    for _ in $(seq 25); do actions+=(keepalive sleep:0.1); done
    xspeer --connect "127.0.0.1:$port" --await "$T/cmd: index=" "${actions[@]}" close <<<"run secret" >"$T/msg" &
    msg=$!
    helper greet-cmd auth params policy ready drain >"$T/cmd" &
    cmd=$!
    wait "$msg" || { cat "$T/msg" "$T/cmd"; false; }
    # 2.5 s of keep-alives: far more than 3 ticks, and the command
    # connection is still there.
    kill -0 "$cmd"
    start=$EPOCHREALTIME
    wait "$cmd"
    end=$EPOCHREALTIME
    ms=$(( (${end/./} - ${start/./}) / 1000 ))
    [ "$ms" -ge 600 ]
    [ "$ms" -lt 5000 ]
}

@test "a peer from this node that did not come over the loopback is refused without a word" {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.2", 0))' 2>/dev/null || skip "no 127.0.0.2"
    start_master --stop-file "$BATS_TEST_TMPDIR/stop"
    run xspeer --bind 127.0.0.2 --connect "127.0.0.2:$port" greet-cmd line <<<"run secret"
    # Closed without a challenge: an end of input, or a reset as the
    # greeting was never read.
    [[ "$output" == *"line=EOF"* || "$output" == *"Connection reset"* ]]
    [[ "$output" != *"line=b"* ]]
    stop_master
    [ ! -s "$T/err" ]
    start_master --stop-file "$BATS_TEST_TMPDIR/stop" --debug
    run xspeer --bind 127.0.0.2 --connect "127.0.0.2:$port" greet-cmd line <<<"run secret"
    # Closed without a challenge: an end of input, or a reset as the
    # greeting was never read.
    [[ "$output" == *"line=EOF"* || "$output" == *"Connection reset"* ]]
    [[ "$output" != *"line=b"* ]]
    stop_master
    grep -qE '^serv\[1\]: spurious client [^ ]+ \(127\.0\.0\.2:[0-9]+\)$' "$T/err"
}

@test "a helper that connects after every phase is over gets the parameters, the policy, then only T:" {
    start_master --rounds 0 --stop-file "$BATS_TEST_TMPDIR/stop"
    wait_for "$T/out" "xsserv: helpers done ok=1"
    run helper greet-cmd auth params policy ready drain
    [ "$status" -eq 0 ]
    [[ "$output" == *"params rev=421"* ]]
    [[ "$output" == *"policy time="* ]]
    [ "$(grep -c '^line=b' <<<"$output")" -eq 1 ]
    [[ "$output" == *"line=b'T:\\n'"* ]]
}

@test "with an empty secret nobody is served: no parameters and no relayed line" {
    SECRET="" start_master --stop-file "$BATS_TEST_TMPDIR/stop" --tick-ms 100
    # Peers that do not even try: the master refuses before reading more.
    PEER_SECRET="" run helper greet-cmd line line
    [[ "$output" == *"line=b'T:\n'"* ]]
    [[ "$output" != *"wqmig-serv"* ]]
    PEER_SECRET="" run helper greet-msg send:'hello\n' shutdown drain
    # Nor does an empty secret on both ends prove anything.
    PEER_SECRET="" run helper greet-cmd auth params
    [[ "$output" != *"params rev="* ]]
    stop_master
    [ "$(grep -c "(code=1 rc=13)" "$T/err")" -eq 3 ]
    ! grep -q "hello" "$T/out"
}

@test "a peer with the wrong secret is not served" {
    start_master --stop-file "$BATS_TEST_TMPDIR/stop"
    PEER_SECRET="run secreT" run helper greet-cmd auth params
    [[ "$output" == *"auth=fail"* ]]
    [[ "$output" != *"params rev="* ]]
    stop_master
    grep -q "(code=75 rc=0)" "$T/err"
}

@test "silent peers beyond the cap are closed at once, the others after the read time-out" {
    # The time-out is long enough for the six peers to start under load; the
    # three beyond the cap are closed as they come, the others only then.
    start_master --timeout 8 --cap 3 --stop-file "$BATS_TEST_TMPDIR/stop"
    for i in 1 2 3 4 5 6; do
        xspeer --connect "127.0.0.1:$port" line <<<"" >"$T/silent$i" &
    done
    closed() { cat "$T"/silent* 2>/dev/null | grep -c 'line=EOF'; }
    for _ in $(seq 60); do [ "$(closed)" -ge 3 ] && break; sleep 0.1; done
    [ "$(closed)" -eq 3 ]
    for _ in $(seq 150); do [ "$(closed)" -ge 6 ] && break; sleep 0.1; done
    [ "$(closed)" -eq 6 ]
    run helper greet-cmd auth params policy ready line
    [[ "$output" == *"params rev=421"* ]]
    [[ "$output" == *"line=b'T:\\n'"* ]]
    stop_master
    grep -q "refused-over-cap=3" "$T/out"
}

@test "a burst of silent peers does not hold up a real helper" {
    start_master --timeout 30 --stop-file "$BATS_TEST_TMPDIR/stop"
    for i in $(seq 20); do
        xspeer --connect "127.0.0.1:$port" sleep:10 <<<"" >/dev/null &
    done
    sleep 0.3
    SECONDS=0
    run helper greet-cmd auth params policy ready line
    [ "$SECONDS" -lt 5 ]
    [[ "$output" == *"params rev=421"* ]]
    [[ "$output" == *"line=b'T:\\n'"* ]]
}

@test "when the only helper goes before the end, the run ends with code 22" {
    start_master --tick-ms 100 --exec-only --helpers 1 --rounds 1 --hold-ms 20000
    run helper greet-cmd auth params policy ready expect:P: close
    [ "$status" -eq 0 ]
    st=0
    wait "$mpid" || st=$?
    [ "$st" -eq 22 ]
    # Noticed by the tick, or by the driver's wait if it was still there.
    grep -qE '^\[E\] All helper processes have terminated or disconnected prematurely\. \((bump_periTime|wait_until_PDRx_done)\)$' "$T/err"
}

# The directory-scan phase against an open scan that walks nothing
# (--dirscan): "D:" opens it, the helper's lines land in its agent.
DSOPEN=(greet-cmd auth params policy ready)

@test "directory scan: state, statistics, given-back directories, the empty element and the end land in the agent" {
    start_master --dirscan --helpers 1
    run helper "${DSOPEN[@]}" expect:D: sleep:0.3 ds-inf:0:2:5:0 ds-stat:10:20:3:1 \
        "ds-el:7:2a:1:top/a b" "ds-elt:8:2b:0:44:top/c" ds-read ds-read ds-el:0:0:0: \
        ds-inf:0:0:0:0 ds-stat:11:22:3:1 ds-fini ready expect:T:
    echo "$output"
    [ "$status" -eq 0 ]
    # Each directory given back is acknowledged with its number and three zeros.
    [[ "$output" == *"ds=b'i:7:0:0:0\\n'"*"ds=b'i:8:0:0:0\\n'"* ]]
    wait "$mpid"
    cat "$T/out"
    grep -q "xsserv: helpers done ok=1" "$T/out"
    grep -qx "xsserv: agent 1 dirs=11 files=22 other=3 errors=1 back=2 empty=1 infos=2 busy=0 queued=0 received=0 lost=0 finished=1" "$T/out"
    grep -qx "xsserv: shared queue=2" "$T/out"
}

@test "directory scan: a broken line ends the reading, the agent is lost and its work recovered with 27/371" {
    for bad in 's:1:2\n' 'e:1:2:3:4097!x\n' 'r:1:2:3:1!x\n' 'fx\n' 'q:\n'; do
        start_master --dirscan --helpers 1
        # The pause lets the driver see the connection before it goes.
        run helper "${DSOPEN[@]}" expect:D: ds-inf:0:1:1:0 sleep:0.3 "send:$bad" ready expect:T:
        echo "$bad: $output"
        wait "$mpid" || true
        cat "$T/out" "$T/err"
        grep -q "Error parsing work file" "$T/err"
        grep -q "An error occurred during directory traversal on node .* (serv\[1\]), but all work items were recovered" "$T/err"
        grep -q "xsserv: agent 1 .* lost=1 finished=1$" "$T/out"
    done
}

@test "directory scan: a helper that goes away during the phase is lost and recovered" {
    start_master --dirscan --helpers 1
    run helper "${DSOPEN[@]}" expect:D: ds-inf:0:1:1:0 sleep:0.3 close
    wait "$mpid" || true
    cat "$T/out" "$T/err"
    grep -q "but all work items were recovered" "$T/err"
    grep -q "xsserv: agent 1 .* lost=1 finished=1$" "$T/out"
}

@test "a long first line of a peer that proves itself is quoted cut, with its length" {
    start_master --stop-file "$BATS_TEST_TMPDIR/stop"
    long=$(head -c 300 /dev/zero | tr '\0' Q)
    run helper "send:$long\n" auth line
    [[ "$output" == *"auth=ok"* ]]
    wait_for "$T/err" "incompatible version: "
    stop_master
    line=$(grep 'incompatible version: ' "$T/err")
    [[ "$line" == *" $(head -c 80 /dev/zero | tr '\0' Q)... (300 bytes)" ]] || { echo "$line"; false; }
    [ "${#line}" -lt 200 ]
}
