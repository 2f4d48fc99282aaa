#!/usr/bin/env bats
# ctest-label: cmd standin
# wqpcache against the daemon stand-in: the eleven parameters of each verb,
# command text and command files as the caller's buffer, the command-line
# refusals, and the local removal inside the device's file system only.

load cmd_common

setup() {
    cmd_setup
    export VORQ_STANDIN_DIR="$T"
    mkdir -p "$T/vorq/fs1" "$T/outside"
    "$ZELT_BIN_DIR/vorq-standin" create fs1 "$T/vorq/fs1" > /dev/null
    start_daemon
}
teardown() { cmd_teardown; }

# The last recorded parameters with '|' for each NUL, and the last buffer.
params() { grep '^params' "$T/rec" | tail -1 | sed "s/.* data=\"//; s/\"\$//; s/\\\\x00/|/g; s|^$ZELT_BIN_DIR/||"; }
buffer() { grep '^buffer' "$T/rec" | tail -1 | sed 's/.* data="//; s/"$//'; }

@test "each verb with its options: command 72 and the eleven parameters" {
    # ARGS after the device | the parameters after the program name and the device
    while IFS='|' read -r args want; do
        [ -n "$args" ] || continue
        # shellcheck disable=SC2086
        client_run wqpcache fs1 $args
        [ "$status" -eq 0 ] || { echo "$args: status $status"; cat "$T/err"; return 1; }
        got=$(params)
        [ "$got" = "wqpcache|fs1|$want|" ] || { echo "$args: $got, want $want"; return 1; }
        grep '^begin' "$T/rec" | tail -1 | grep -q '^begin type=72 fs="fs1"'
    done <<'CASES'
queue -j f1 -t async -r -c a b c|1|f1|0|257|-1|0|0|6|0
queue -j f1 -t recovery -s 7 -i 3 -p 2 -c x|1|f1|0|3|7|3|2|2|0
queue -j f1 -t failover -c x|1|f1|0|514|-1|0|0|2|0
queue -j f1 -t failoverb extra -c x|1|f1|0|8706|-1|0|0|2|0
queue -j f1 -f -m -d -q -t async -c x|1|f1|0|7078144|-1|0|0|2|0
failover -j f1 -t resyncstart|2|f1|0|4259840|-1|0|0|0|0
failover -j f1 -t start|2|f1|0|65536|-1|0|0|0|0
failover -j f1 -t stop|2|f1|0|131072|-1|0|0|0|0
iwfailback -j f1 -t start 42|17|f1|0|32768|42|0|0|0|0
iwfailback -j f1 -t stop|17|f1|0|65536|-1|0|0|0|0
resync -j f1|3|f1|0|0|-1|0|0|0|0
flushpending|5||0|0|-1|0|0|0|0
dropPending -j f1|6|f1|0|0|-1|0|0|0|0
getstate -Y|14||1|1|-1|0|0|0|0
getstate primary|14||0|1|-1|0|0|0|0
getstate -j f1 primary -Y|14|f1|1|1|-1|0|0|0|0
getstate -j f1|14|f1|0|0|-1|0|0|0|0
getprepopstate -Y|16||1|0|-1|0|0|0|0
restart -j f1|22|f1|0|0|-1|0|0|0|0
START -j f1|22|f1|0|0|-1|0|0|0|0
getprimaryid -j f1|23|f1|0|0|-1|0|0|0|0
getgateway -j f1|26|f1|0|0|-1|0|0|0|0
unmount -j f1|27|f1|0|0|-1|0|0|0|0
CASES
}

@test "command text and command files reach the daemon as the caller's buffer" {
    client_run wqpcache fs1 queue -j f1 -t async -r -c a b c
    [ "$(buffer)" = 'a b c\x00' ]
    printf 'l1\nl2\n' > "$T/cmds"
    client_run wqpcache fs1 queue -j f1 -t async -F "$T/cmds"
    [ "$status" -eq 0 ]
    [ "$(params)" = "wqpcache|fs1|1|f1|0|256|-1|0|0|7|0|" ]
    [ "$(buffer)" = 'l1\nl2\n\x00' ]
    # An empty file is one chunk of the NUL alone.
    : > "$T/empty"
    client_run wqpcache fs1 flushpending -F "$T/empty"
    [ "$status" -eq 0 ]
    [ "$(params)" = "wqpcache|fs1|5||0|0|-1|0|0|1|0|" ]
    [ "$(buffer)" = '\x00' ]
    # A marked first line alone is a single chunk: position 0.
    printf '21 1 0 0 x\n' > "$T/marked"
    client_run wqpcache fs1 queue -j f1 -t async -F "$T/marked"
    [ "$(params)" = "wqpcache|fs1|1|f1|0|256|-1|0|0|12|0|" ]
}

@test "the daemon's result is the exit status; no daemon gives 50" {
    kill -TERM "$DAEMON"; wait "$DAEMON" 2>/dev/null || true; DAEMON=""
    client_run wqpcache fs1 resync -j f1
    [ "$status" -eq 50 ]
    printf 'x\n' > "$T/cmds"
    client_run wqpcache fs1 flushpending -F "$T/cmds"
    [ "$status" -eq 50 ]
}

@test "command-line refusals: message, usage, exit 1 and no daemon contact" {
    printf 'x\n' > "$T/cmds"
    while IFS='|' read -r args text; do
        [ -n "$args" ] || continue
        # shellcheck disable=SC2086
        client_run wqpcache $args
        [ "$status" -eq 1 ] || { echo "$args: status $status"; cat "$T/err"; return 1; }
        grep -qF -- "$text" "$T/err" || { echo "$args:"; cat "$T/err"; return 1; }
        grep -qx 'Usage:' "$T/err" || { echo "$args: no usage"; cat "$T/err"; return 1; }
    done <<CASES
fs1|Too few arguments specified.
fs1 bogus|Misplaced or incorrect parameter 'bogus'.
fs1 -x|Option '-x' is incorrect.
fs1 resync|Too few arguments specified.
fs1 queue -j|Required value for option '-j' is missing.
fs1 queue -j f1 -c a|Too few arguments specified.
fs1 queue -j f1 -t async|Too few arguments specified.
fs1 queue -j f1 -t|Required value for option '-t' is missing.
fs1 queue -j f1 -t snapdiff -c a|Misplaced or incorrect parameter 'snapdiff'.
fs1 queue -j f1 -t recovery -r -c a|Option '-r' is incorrect.
fs1 queue -j f1 -q -t failover -c a|Option '-q' is incorrect.
fs1 queue -j f1 -t async -F $T/cmds -c a|Too many values specified for option '-c'.
fs1 queue -j f1 -t async -c|Too few arguments specified.
fs1 queue -j f1 -t async -s|Required value for option '-s' is missing.
fs1 failover -j f1|Required option '-t' was not specified.
fs1 failover -j f1 -t sideways|Misplaced or incorrect parameter 'sideways'.
fs1 iwfailback -j f1 -t start|Required value for option 'start' is missing.
fs1 flushpending -F $T/none|Unable to open file $T/none.
fs1 getstate secondary|Misplaced or incorrect parameter 'secondary'.
fs1 localrm FILE|Usage:
fs1 localrm file $T/vorq/fs1/x|Usage:
CASES
    grep -n 'Usage:' -A1 "$T/err" | grep -qF 'wqpcache Device flushPending [-j FilesetName] [-F cmdfile]'
    ! grep -q '^begin' "$T/rec"
}

@test "localrm FILE: percent-decoded path, trees, a vanished path counts as removed" {
    mkdir -p "$T/vorq/fs1/d/e/f"
    touch "$T/vorq/fs1/a b" "$T/vorq/fs1/d/e/f/g" "$T/vorq/fs1/d/h"
    ln -s "$T/outside" "$T/vorq/fs1/d/link"
    touch "$T/outside/keep"
    client_run wqpcache fs1 localrm FILE "$T/vorq/fs1/a%20b"
    [ "$status" -eq 0 ]
    [ ! -e "$T/vorq/fs1/a b" ]
    client_run wqpcache fs1 localrm FILE "$T/vorq/fs1/d"
    [ "$status" -eq 0 ]
    [ ! -e "$T/vorq/fs1/d" ]
    # The link inside the tree went, not what it names.
    [ -e "$T/outside/keep" ]
    client_run wqpcache fs1 localrm FILE "$T/vorq/fs1/gone"
    [ "$status" -eq 0 ]
    ! grep -q '^begin' "$T/rec"
}

@test "localrm removes nothing outside the file system" {
    touch "$T/outside/keep"
    mkdir -p "$T/vorq/fs1/sub"
    ln -s "$T/outside" "$T/vorq/fs1/sub/out"
    for p in / "$T/outside/keep" "$T/vorq/fs1/../outside/keep" "$T/vorq/fs1/sub/out/keep" \
             "$T/vorq/fs1" "$T/vorq/fs1/./" relative "$T/vorq/fs1x/y"; do
        client_run wqpcache fs1 localrm FILE "$p"
        [ "$status" -ne 0 ] || { echo "$p: removed"; return 1; }
        grep -qF "$p is not a path inside the file system of fs1" "$T/err" || { echo "$p:"; cat "$T/err"; return 1; }
    done
    [ -e "$T/outside/keep" ]
    [ -d "$T/vorq/fs1/sub" ]
    client_run wqpcache nofs localrm FILE "$T/vorq/fs1/sub"
    [ "$status" -ne 0 ]
    grep -qF "cannot find the mount point of nofs" "$T/err"
    [ -d "$T/vorq/fs1/sub" ]
}

@test "localrm LIST: each path line removed, bad lines reported with their numbers" {
    touch "$T/vorq/fs1/one" "$T/vorq/fs1/t w o" "$T/vorq/fs1/three" "$T/outside/keep"
    printf '%s\n' "$T/vorq/fs1/one extra words" "" "not/a/path" "$T/vorq/fs1/t%20w%20o" \
        "$T/outside/keep" "$T/vorq/fs1/three" > "$T/list"
    client_run wqpcache fs1 localrm LIST "$T/list"
    [ "$status" -eq 0 ]
    [ ! -e "$T/vorq/fs1/one" ] && [ ! -e "$T/vorq/fs1/t w o" ] && [ ! -e "$T/vorq/fs1/three" ]
    [ -e "$T/outside/keep" ]
    grep -qxF "wqpcache localrm : Line : 3 invalid : [not/a/path]" "$T/err"
    grep -qF "$T/outside/keep is not a path inside the file system of fs1" "$T/err"
    # The result is that of the last removal.
    printf '%s\n' "$T/vorq/fs1/gone" "$T/outside/keep" > "$T/list2"
    client_run wqpcache fs1 localrm LIST "$T/list2"
    [ "$status" -eq 22 ]
    client_run wqpcache fs1 localrm LIST "$T/nolist"
    [ "$status" -eq 2 ]
    grep -qF "wqpcache localrm: fopen $T/nolist error: No such file or directory" "$T/err"
}

@test "a command file or removal list that is not a regular file is refused at once" {
    mkfifo "$T/fifo"
    mkdir "$T/dir"
    for f in "$T/fifo" "$T/dir"; do
        # A FIFO without a writer once held the open for ever.
        status=0
        timeout 20 "$NS" --standin "$T" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/wqpcache" fs1 queue -j f1 -t async -F "$f" \
            > "$T/out" 2> "$T/err" < /dev/null || status=$?
        [ "$status" -ne 77 ] || skip "no private mount namespace here"
        [ "$status" -eq 1 ] || { echo "$f: status $status"; cat "$T/err"; return 1; }
        grep -qxF "Unable to open file $f." "$T/err"
        grep -qxF "$f: not a regular file" "$T/err"
        status=0
        timeout 20 "$NS" --standin "$T" -- "$ZELT_BIN_DIR/wqpcache" fs1 localrm LIST "$f" > "$T/out" 2> "$T/err" < /dev/null ||
            status=$?
        [ "$status" -eq 22 ] || { echo "$f: status $status"; cat "$T/err"; return 1; }
        grep -qxF "wqpcache localrm: fopen $f error: not a regular file" "$T/err"
    done
    ! grep -q '^begin' "$T/rec"
}

@test "messages quote long input cut, with its length; a list line too long is invalid whole" {
    # A word of 100000 bytes for a verb and for a number.
    long=$(head -c 100000 /dev/zero | tr '\0' v)
    client_run wqpcache fs1 "$long"
    [ "$status" -eq 1 ]
    grep -qF "Misplaced or incorrect parameter '$(head -c 256 /dev/zero | tr '\0' v)... (100000 bytes)'." "$T/err"
    client_run wqpcache fs1 queue -j f1 -t async -s "1$long" -c x
    [ "$status" -eq 1 ]
    grep -qF "... (100001 bytes)" "$T/err"
    [ "$(stat -c %s "$T/err")" -lt 4000 ]
    # A removal list with a line of 1 MB: one message for it, of bounded size.
    mkdir -p "$T/vorq/fs1/victim/sub"
    touch "$T/vorq/fs1/victim/keep" "$T/vorq/fs1/last"
    {
        head -c 1000000 /dev/zero | tr '\0' x; echo
        # victim/sub with 2000 encoded slashes between: its first 4159 bytes name victim.
        p="$T/vorq/fs1/victim"
        printf '%s' "$p"; printf "%$(( (4159 - ${#p}) % 3 ))s" "" | tr ' ' /
        for _ in $(seq 2000); do printf '%%2F'; done; echo sub
        echo "$T/vorq/fs1/last"
    } > "$T/list"
    client_run wqpcache fs1 localrm LIST "$T/list"
    [ "$status" -eq 0 ]
    [ "$(grep -c 'invalid' "$T/err")" -eq 2 ] || { head -c 2000 "$T/err"; return 1; }
    grep -qF "wqpcache localrm : Line : 1 invalid : [$(head -c 256 /dev/zero | tr '\0' x)... (1000000 bytes)]" "$T/err"
    grep -qF "wqpcache localrm : Line : 2 invalid : [$T/vorq/fs1/victim" "$T/err"
    grep -qF "... ($(( ${#T} + 16 + (4159 - ${#T} - 16) % 3 + 6003 )) bytes)]" "$T/err"
    [ "$(stat -c %s "$T/err")" -lt 4000 ]
    [ -e "$T/vorq/fs1/victim/keep" ]
    [ ! -e "$T/vorq/fs1/last" ]
}
