#!/usr/bin/env bats
# ctest-label: run run.xs standin
# ctest-parts: 3
# wqapolicy in helper mode (-W -X -x) against the independent fake peer
# xspeer playing the master over loopback: the two connections and their
# greetings and proofs, the parameter and policy lines and their broken
# forms, the command loop and its end, the file-system and shared-directory
# checks, the console lines that travel over the message connection, and
# the report of a helper whose command line is bad.

bats_require_minimum_version 1.5.0

SECRET="helper run secret"

wait_port() {
    for _ in $(seq 200); do
        [ -s "$1" ] && { cat "$1"; return 0; }
        sleep 0.05
    done
    return 1
}

teardown() {
    local j
    for j in $(jobs -p); do kill "$j" 2>/dev/null || true; done
}

load helpers_common

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs/a"
    for i in 1 2 3; do echo "data $i" > "$fs/a/f$i.dat"; done
    standin_conf
    # The root inode as the stand-in numbers it, in hexadecimal.
    ino=$(printf '%x' "$("$ZELT_BIN_DIR/vorq-standin" show "$fs" | sed -n 's/^ino=\([0-9]*\) .*/\1/p')")
    POLICY="RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'"
}

# The master's side: xspeer accepts the command connection (1) and the
# message connection (2), with the given actions; its lines go to $T/master.
master() {
    xspeer_out="$T/master"
    timeout 30 "$ZELT_BIN_DIR/xspeer" --listen "$T/port" "$@" <<<"$SECRET" >"$xspeer_out" 2>&1 &
    MASTER_PID=$!
    port=$(wait_port "$T/port")
}

# The opening every well-behaved helper sees: both greetings and proofs.
OPEN=(conn:2 expect:wqmig-cmsg:188 auth bg-drain conn:1 expect:wqmig-clnt:421 auth)

# The lines the master's side read on the command connection, in order (the
# message connection's, "bg2=", fall between them at any place).
cmd_lines() { grep '^line=' "$T/master"; }

params() { echo "send-params:421:0:812:1:32:14:$ino:$fs:fs1:"; }

# Runs the helper; its status and lines in status and output.
helper() {
    run --separate-stderr bash -c 'printf "%s" "$0" | timeout 30 "$ZELT_BIN_DIR/wqapolicy" "$@"' \
        "$SECRET" "$fs" -W -X 127.0.0.1 -x "$port" -Y "$@"
    wait "$MASTER_PID" || MASTER_RC=$?
}

@test "a helper that receives T: right after its first Y: ends with X:0" {
    master "${OPEN[@]}" "$(params)" "send-policy:1700000000:$POLICY" expect:Y: command:T expect:X:0 wait-bg
    helper
    cat "$T/master"
    [ "$status" -eq 0 ]
    [ -z "${MASTER_RC:-}" ]
    # The helper announced its serving number on the message connection.
    grep -qx "bg2=b'<1>\\\\n'" "$T/master"
    grep -q "peer-challenge counter=1 " "$T/master"
    grep -q "peer-challenge counter=2 " "$T/master"
}

@test "an unknown command ends the helper with 3133 and 71, reported to the master" {
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: command:Q expect:X:71 wait-bg
    helper
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    [ "$status" -eq 71 ]
    # Its error stream went to the master over the message connection.
    grep -q "Service index: 3133" "$T/master"
    [[ "$stderr" != *"3133"* ]]
}

@test "a master that closes instead of sending a command gives 3131" {
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: shutdown expect:X:71 wait-bg
    helper
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    grep -q "Error on socket fgets(127.0.0.1:$port): end of input" "$T/master"
    grep -q "Service index: 3131" "$T/master"
}

# Broken parameter and policy lines: the place reported and the exit line.
@test "broken parameter and policy lines are reported with their place" {
    cases=(
        "send:wqmig-serv:421\\n|3111"
        "send:wqmig-serv:421:0:812:1:32:14\\n|3111"
        "send:wqmig-serv:421:0:812:1:32:14:2:50!/short|3115"
        "send:wqmig-serv:421:0:812:1:32:14:2:6!/a/b/c:9!fs1:0!\\n|3116"
        "send:wqmig-serv:421:0:812:1:32:14:2:6!/a/b/c:3!fs1:x!\\n|3117"
        "send:wqmig-serv:421:0:812:1:32:14:2:6!/a/b/c:3!fs1:0!X|3119"
    )
    for c in "${cases[@]}"; do
        line=${c%|*} place=${c#*|}
        rm -f "$T/port"
        master "${OPEN[@]}" "$line" shutdown expect:X:71 wait-bg
        MASTER_RC=
        helper
        grep -q "Service index: $place" "$T/master" || { echo "case $line"; cat "$T/master"; false; }
        [ -z "$MASTER_RC" ] || { echo "case $line"; cat "$T/master"; false; }
        [ "$status" -eq 71 ]
    done
    for c in "send:wqmig-policy:x:1!a\\n|3211" "send:wqmig-policy:1:-1!\\n|3211" \
             "send:wqmig-policy:1:50!short|3215" "send:wqmig-policy:1:1!aX|3219"; do
        line=${c%|*} place=${c#*|}
        rm -f "$T/port"
        master "${OPEN[@]}" "$(params)" "$line" shutdown expect:X:71 wait-bg
        MASTER_RC=
        helper
        grep -q "Service index: $place" "$T/master" || { echo "case $line"; cat "$T/master"; false; }
        [ -z "$MASTER_RC" ]
    done
}

@test "a master of an older revision is refused with 27/353 and 71" {
    master "${OPEN[@]}" "send:wqmig-serv:420:0:812:1:32:14:2:1!/:3!fs1:0!\\n" expect:X:71 wait-bg
    helper
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    [ "$status" -eq 71 ]
    grep -q "command master is an incompatible version" "$T/master"
}

@test "a helper without the matching file system ends with X:11001" {
    master "${OPEN[@]}" "send-params:421:0:812:1:32:14:$ino:$T/elsewhere:fs1:" expect:X:11001 wait-bg
    helper
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    grep -q "does not have a matching filesystem mounted at $T/elsewhere" "$T/master"
    # Another inode for the same path is another file system too.
    rm -f "$T/port"
    MASTER_RC=
    master "${OPEN[@]}" "send-params:421:0:812:1:32:14:1234567:$fs:fs1:" expect:X:11001 wait-bg
    helper
    [ -z "${MASTER_RC:-}" ]
}

@test "a shared directory whose marker is missing or names another run gives 27/270" {
    mkdir -p "$T/shared/run1/qz_tmp"
    # Missing marker: the open error (2).
    master "${OPEN[@]}" "$(params)" expect:X:2 wait-bg
    helper -g "$T/shared" -u run1
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    grep -q "cannot access the shared temporary directory at $T/shared/run1" "$T/master"
    # Another name: 42.
    echo other > "$T/shared/run1/qz_tmp/run1"
    rm -f "$T/port"
    MASTER_RC=
    master "${OPEN[@]}" "$(params)" expect:X:42 wait-bg
    helper -g "$T/shared" -u run1
    [ -z "${MASTER_RC:-}" ]
    # The right name: the helper goes on to the policy.
    echo run1 > "$T/shared/run1/qz_tmp/run1"
    rm -f "$T/port"
    MASTER_RC=
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: command:T expect:X:0 wait-bg
    helper -g "$T/shared" -u run1
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    [ "$status" -eq 0 ]
}

@test "a master that does not prove itself is never obeyed" {
    # Wrong secret on the master's side: the helper ends without an X: line
    # and without reading anything more.
    xspeer_out="$T/master"
    timeout 30 "$ZELT_BIN_DIR/xspeer" --listen "$T/port" conn:2 expect:wqmig-cmsg:188 auth \
        <<<"another secret" >"$T/master" 2>&1 &
    MASTER_PID=$!
    port=$(wait_port "$T/port")
    helper
    cat "$T/master"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"Authentication failed"* ]]
}

@test "a helper with a bad option greets with revision 1, proves itself and reads nothing" {
    master conn:1 expect:wqmig-clnt:1 auth no-conn:1 line
    run --separate-stderr bash -c 'printf "%s" "$0" | timeout 30 "$ZELT_BIN_DIR/wqapolicy" "$@"' \
        "$SECRET" "$fs" --no-such-option -W -X 127.0.0.1 -x "$port" -Y
    wait "$MASTER_PID" || MASTER_RC=$?
    cat "$T/master"
    [ "$status" -eq 22 ]
    [ -z "${MASTER_RC:-}" ]
    grep -q "auth=ok" "$T/master"
    # No message connection, and nothing after the proofs.
    grep -q "conn=none" "$T/master"
    grep -q "line=EOF" "$T/master"
}

@test "the inode-scan phase evaluates the served list and sends the candidates back" {
    mkdir -p "$fs/b"
    for i in 1 2 3 4; do echo "x" > "$fs/b/t$i.tmp"; done
    run --separate-stderr "$ZELT_BIN_DIR/wqdev" scan walk "$fs" --inodelist "$T/list"
    [ "$status" -eq 0 ]
    LC_ALL=C sort -o "$T/list" "$T/list"
    policy="RULE 'd' DELETE WHERE NAME LIKE 't%.tmp'
RULE 'l' LIST 'x' WHERE NAME = 'f2.dat'"
    printf '%s\n' "$policy" > "$T/p"
    run --separate-stderr "$ZELT_BIN_DIR/wqdev" policy eval "$fs" -P "$T/p" --out "$T/single"
    [ "$status" -eq 0 ]
    master "${OPEN[@]}" "$(params)" "send-policy:1700000000:${policy//$'\n'/\\n}" expect:Y: command:I \
        "send-file:$T/list" 'send:!\n' 'until:!\n' expect:Y: command:T expect:X:0 wait-bg
    helper
    cat "$T/master"
    [ "$status" -eq 0 ]
    [ -z "${MASTER_RC:-}" ]
    # One record came back per inode served, the chosen ones as the
    # single-node evaluation writes them.
    python3 - "$T/master" > "$T/got" <<'EOP'
import ast, sys
lines = [l for l in open(sys.argv[1]) if l.startswith("line=b")]
data = b"".join(ast.literal_eval(l[5:].strip()) for l in lines)
body = data.split(b"Y:\n", 1)[1].split(b"!\n", 1)[0]
for rec in body.replace(b"\r", b"\n").split(b"\n"):
    if rec:
        sys.stdout.buffer.write(rec + b"\n")
EOP
    LC_ALL=C sort -o "$T/got" "$T/got"
    tr '\r' '\n' < "$T/single" | grep . | LC_ALL=C sort > "$T/want"
    [ "$(grep -c . "$T/want")" -eq 5 ]
    [ "$(grep -c . "$T/got")" -eq "$(grep -c . "$T/list")" ]
    [ -z "$(LC_ALL=C comm -23 "$T/want" "$T/got")" ]
}

@test "a k command from the master ends the helper and nothing that started it" {
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: conn:2 'send:k 15\n' conn:1 line wait-bg
    # The shell that starts the helper leads a session of its own, so that
    # a stray signal to its group could reach nothing of the test's.
    run --separate-stderr timeout 30 setsid -w bash -c \
        'printf "%s" "$0" | "$ZELT_BIN_DIR/wqapolicy" "$@"; echo "survived=$?"' \
        "$SECRET" "$fs" -W -X 127.0.0.1 -x "$port" -Y
    wait "$MASTER_PID" || true
    cat "$T/master"
    # The helper ended through its interrupt path; its starter lived on.
    [ "$output" = "survived=4" ]
}

@test "in archive mode the module's archive object takes the helper's records, or the list is passed over" {
    mod="$ZELT_BIN_DIR/../lib/libwqrun_testmod.so"
    [ -e "$mod" ] || skip "no test module"
    export WQRUN_TESTMOD_ARCHLOG="$T/alog"
    run --separate-stderr "$ZELT_BIN_DIR/wqdev" scan walk "$fs" --inodelist "$T/list"
    [ "$status" -eq 0 ]
    LC_ALL=C sort -o "$T/list" "$T/list"
    phase=("send-params:421:2:812:3:32:14:$ino:$fs:fs1:" "send-policy:1:$POLICY" expect:Y: command:I
           "send-file:$T/list" 'send:!\n' 'until:!\n' expect:Y: command:T expect:X: wait-bg)
    master "${OPEN[@]}" "${phase[@]}"
    helper -l "$mod"
    cat "$T/master" "$T/alog"
    [ "$status" -eq 0 ]
    [ -z "${MASTER_RC:-}" ]
    # The bucket is the helper's serving number; the three chosen files
    # went to the archive; one record per inode still came back, by which
    # the master paces its bunches.
    [ "$(grep -v '^record' "$T/alog" | cut -d' ' -f1 | tr '\n' ' ')" = "open close reset " ]
    grep -q '^open bucket=3 ' "$T/alog"
    [ "$(grep -c '^record' "$T/alog")" -eq 3 ]
    grep -q '^close scan=0 records=3 rc=0$' "$T/alog"
    [ "$(grep -c "^line=b'0" "$T/master")" -eq "$(grep -c . "$T/list")" ]
    # An open that fails: no scan, the list read to its end, the helper
    # goes on to the next command and ends with the open's error.
    : > "$T/alog"
    rm -f "$T/port"
    MASTER_RC=
    master "${OPEN[@]}" "${phase[@]}"
    helper -l "$mod,fail-open"
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    [ "$status" -eq 5 ]
    [ "$(cut -d' ' -f1 "$T/alog" | tr '\n' ' ')" = "open " ]
    grep -q "line=b'X:0\\\\n'" "$T/master"
}

@test "the message connection carries keep-alive lines" {
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: sleep:2.5 command:T expect:X:0 wait-bg
    helper -z 1
    cat "$T/master"
    [ "$status" -eq 0 ]
    [ -z "${MASTER_RC:-}" ]
    grep -qx "bg2=b'<>\\\\n'" "$T/master"
}

@test "a d command from the master sets the helper's debug switches" {
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: conn:2 'send:d 1\n' sleep:0.5 conn:1 \
        command:T expect:X:0 wait-bg
    helper
    cat "$T/master"
    [ "$status" -eq 0 ]
    [ -z "${MASTER_RC:-}" ]
    grep -q "bg2=b'~ client received XPROTO_TERM" "$T/master"
}

@test "a master that goes away during the inode scan ends the helper at once with the connection's error" {
    run --separate-stderr "$ZELT_BIN_DIR/wqdev" scan walk "$fs" --inodelist "$T/list"
    [ "$status" -eq 0 ]
    LC_ALL=C sort -o "$T/list" "$T/list"
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: command:I "send-file:$T/list" close
    helper
    echo "status=$status"
    printf '%s\n' "$stderr"
    # Not the end of a command read (3131, 71): the failed write itself.
    [ "$status" -ne 0 ]
    [ "$status" -ne 71 ]
    [[ "$stderr" != *"Service index: 3131"* ]]
}

@test "the slip phase: one request per slip thread, a test slip answered, statistics and the end after the master's end" {
    master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: command:U slip-read slip-read \
        "slip:1:VqbsTester:parm: a" slip-read slip-end slip-read slip-read expect:Y: command:T expect:X:0 wait-bg
    helper -a 2
    cat "$T/master"
    [ "$status" -eq 0 ]
    [ -z "${MASTER_RC:-}" ]
    [ "$(grep -c "^slip q bucket=0 rc=-1 result=b''$" "$T/master")" -eq 2 ]
    grep -Eq "^slip q bucket=1 rc=[012] result=b'[0-9]{4}-[0-9]{2}-[0-9]{2}@[0-9]{2}:[0-9]{2}:[0-9]{2}'$" "$T/master"
    grep -Eq "^slip s bucks=1 errors=[01]$" "$T/master"
    grep -qx "slip f" "$T/master"
}

@test "a slip of a type the helper does not know ends the helper with 71, also for an empty type name" {
    for kind in Unknown ""; do
        rm -f "$T/port"
        MASTER_RC=
        master "${OPEN[@]}" "$(params)" "send-policy:1:$POLICY" expect:Y: command:U slip-read \
            "slip:1:$kind:x" drain wait-bg
        helper -a 1
        cat "$T/master"
        [ "$status" -eq 71 ]
        [ -z "$MASTER_RC" ]
        grep -q "slip q bucket=0 rc=-1" "$T/master"
        # The rest of the slip line is read as a new line, which is corrupt.
        grep -q "Error parsing work file .*Service index: 6825" "$T/master"
    done
}

# The directory-scan phase: a tree of its own under $fs, the shared
# directory with its marker, the helper's bucket lists in it.
dirscanSetup() {
    mkdir -p "$fs/a/b" "$fs/c" "$T/shared/run1/qz_tmp"
    echo x > "$fs/a/b/g.dat"
    echo run1 > "$T/shared/run1/qz_tmp/run1"
    inoOf() { printf '%x' "$("$ZELT_BIN_DIR/vorq-standin" show "$1" | sed -n 's/^ino=\([0-9]*\) .*/\1/p')"; }
    ia=$(inoOf "$fs/a")
    ic=$(inoOf "$fs/c")
    DPOLICY="RULE 'l' LIST 'all'"
}

@test "directory scan: the helper walks what it is sent and ends with its statistics and f: after the master's" {
    dirscanSetup
    master "${OPEN[@]}" "$(params)" "send-policy:1:$DPOLICY" expect:Y: command:D \
        expect:i:0: "ds-el:1:$ia:0:a" "ds-elt:2:$ic:0:44:c" until:i:0:0:0:2\\n ds-fini until:f:\\n expect:Y: \
        command:T expect:X:0 wait-bg
    helper -g "$T/shared" -u run1
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    [ "$status" -eq 0 ]
    # The end goes out once the helper reports itself idle with both received.
    # a, a/b and c walked: three directories and four files.
    grep -q "^line=b's:3:4:0:0\\\\n'$" "$T/master"
    [ "$(grep -c "^line=b'f:\\\\n'$" "$T/master")" -eq 1 ]
    # Nothing follows the statistics line but the end line.
    [ "$(cmd_lines | grep -A1 "^line=b's:3:4:0:0" | tail -n 1)" = "line=b'f:\\n'" ]
    cat "$T/shared/run1/qz_tmp"/PIL.* | tr '\0' '\n' > "$T/lists"
    grep -q "g.dat" "$T/lists"
    grep -q "f3.dat" "$T/lists"
}

@test "directory scan: asked to give back with nothing queued, the helper answers the empty element and its state" {
    dirscanSetup
    master "${OPEN[@]}" "$(params)" "send-policy:1:$DPOLICY" expect:Y: command:D expect:i:0: \
        ds-rq until:e:0:0:0:0!\\n expect:i:0: ds-fini until:f:\\n expect:Y: command:T expect:X:0 wait-bg
    helper -g "$T/shared" -u run1
    cat "$T/master"
    [ -z "${MASTER_RC:-}" ]
    # Acknowledgement 0 and an empty queue; its readers may still be starting.
    cmd_lines | grep -A1 "^line=b'e:0:0:0:0!\\\\n'$" | grep -q "^line=b'i:0:[0-9]*:0:0\\\\n'$"
}

@test "directory scan: a broken line from the master ends the helper with the corruption code" {
    dirscanSetup
    for bad in 'e:1:2:3!x\n' 'e:1:2:3:4097!x\n' 'fx\n' 'i:1:2:3\n' 'z\n'; do
        rm -f "$T/port"
        MASTER_RC=
        master "${OPEN[@]}" "$(params)" "send-policy:1:$DPOLICY" expect:Y: command:D expect:i:0: \
            "send:$bad" drain wait-bg
        helper -g "$T/shared" -u run1
        cat "$T/master"
        [ -z "${MASTER_RC:-}" ]
        [ "$status" -eq 71 ] || { echo "$bad: status $status"; false; }
        grep -q "Error parsing work file" "$T/master"
        # The local walk ended early: its end line tells the master so.
        [ "$(grep -c "^line=b'f:\\\\n'$" "$T/master")" -eq 1 ]
    done
}

@test "directory scan: a master that stops sending mid-walk ends the helper with the connection's code" {
    dirscanSetup
    master "${OPEN[@]}" "$(params)" "send-policy:1:$DPOLICY" expect:Y: command:D expect:i:0: \
        "ds-el:1:$ia:0:a" until:i:0:0:0:1\\n shutdown drain wait-bg
    helper -g "$T/shared" -u run1
    cat "$T/master"
    echo "status=$status"
    [ -z "${MASTER_RC:-}" ]
    # The lost connection's code, as for a reset.
    [ "$status" -eq 71 ]
    # The walk it was sent is done and reported before the helper ends.
    grep -q "^line=b's:2:4:0:0\\\\n'$" "$T/master"
    [ "$(cmd_lines | grep -A1 "^line=b's:2:4:0:0" | tail -n 1)" = "line=b'f:\\n'" ]
}
