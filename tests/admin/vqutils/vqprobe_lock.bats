#!/usr/bin/env bats
# ctest-label: vq.cluster
# Locked worker functions through "vqprobe lock": the repository lock (mode 2)
# and the key-file lock (mode 1), rejections while held and for a repeated
# task, take-over of an entry whose process died, the child's output files.
# qzcommon is a small fake of this test: "on1 NODE pid PID" answers "died" or
# "alive" from /proc.

load vqprobe_common

setup() {
    vq_setup
    C="$T/sd/cluster"
    mkdir -p "$C/ccr/files" "$C/ccr/keys" "$T/bin" "$T/zex"
    cp "$GEN/qzsdrfs" "$C/qzsdrfs"
    cp "$ZELT_SOURCE_DIR"/platform/zeltbin/* "$T/bin/"
    cat > "$T/bin/qzcommon" <<'EOS'
#!/bin/sh
[ "$1" = on1 ] && [ "$3" = pid ] || exit 2
if [ -d "/proc/$4" ]; then echo alive; else echo died; fi
EOS
    chmod 755 "$T/bin/qzcommon"
}
teardown() {
    # A worker still sleeping is ended with its test.
    for f in "$C/ccr/keys/vqprobelock" "$T/zex/vqprobelock"; do
        [ -f "$f" ] || continue
        pid=$(sed 's/.*:[^,]*,\([0-9]*\),.*/\1/' "$f")
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    vq_teardown
}

# vql ARGS...: "vqprobe ARGS" in the namespace, its standard output in a file
# of its own ($outf; a worker child may still write to an earlier call's),
# also in $out; sets status.
calls=0
vql() {
    calls=$((calls + 1))
    outf="$T/out.$calls"
    set +e
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" --bind "$GEN:/var/zelt/gen" \
        --bind "$TMPD:/var/zelt/tmp" --bind "$T/zex:/var/zelt/zex" --bind "$T/bin:/usr/qrv/zelt/bin" -- \
        "$P" "$@" >"$outf" 2>"$T/err" && status=0 || status=$?
    set -e
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    out="$(cat "$outf")"
    err="$(cat "$T/err")"
}

# wait_entry FILE TEXT: waits (15 s at most) until FILE holds TEXT.
wait_entry() {
    for _ in $(seq 150); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    cat "$1" 2>/dev/null
    return 1
}

check_lock_mode() {
    verb=$1 entry=$2
    # The worker holds the lock until the test lets it end, however slowly
    # the second request comes.
    vql lock "$verb" 20 hold="$T/release"
    [ "$status" -eq 0 ]
    first=$outf
    child=$(sed -n 's/^Worker process started: \([0-9]*\) taskID = 20$/\1/p' "$first")
    [ -n "$child" ]
    wait_entry "$entry" ",$child,locked_by_child,20"
    # The child says so on the caller's output after writing its entry, when
    # the caller may have ended: the two lines in either order.
    wait_entry "$first" '^Child got lock\.'
    [ "$(sort "$first")" = "Child got lock. Send to background. Output redirected to /var/zelt/tmp/vqprobelock.stdout, /var/zelt/tmp/vqprobelock.stderr
Worker process started: $child taskID = 20" ]
    vql lock "$verb" 21
    [ "$status" -ne 0 ]
    [ "$(sed -n 1,2p "$outf")" = $'Lock request rejected.\nReason: Lock: locked_by_child process still alive.' ]
    [[ "$(sed -n 3p "$outf")" == "ccr entry: key: vqprobelock    value: node1.vorq.test,$child,locked_by_child,20" ]]
    [ ! -e "$TMPD/vqprobelock.stdout" ] || ! grep -q "lock handler done" "$TMPD/vqprobelock.stdout"
    touch "$T/release"
    wait_entry "$entry" "node1.vorq.test,$child,success,20"
    grep -qx "lock handler done" "$TMPD/vqprobelock.stdout"
    [ "$(stat -c %a "$TMPD/vqprobelock.stdout")" = 600 ]
    # The child writes its trace log after the entry's last state.
    wait_entry "$TMPD/vqprobe.child.log" .
    vql lock "$verb" 20
    [ "$status" -ne 0 ]
    [ "$(sed -n 2p "$outf")" = "Reason: current process state: success. But specified ID is equel lock ID." ]
    vql lock "$verb" 21 rc=3
    [ "$status" -eq 0 ]
    wait_entry "$entry" ",failed,21"
}

@test "repository lock: started, held, rejected, finished, repeated task refused" {
    check_lock_mode run "$C/ccr/keys/vqprobelock"
}

@test "key-file lock under /var/zelt/zex behaves the same" {
    check_lock_mode runfile "$T/zex/vqprobelock"
    [ "$(stat -c %a "$T/zex/vqprobelock")" = 600 ]
}

@test "the child's output files: fresh files whatever is planted at their names" {
    local kind
    for kind in hard symbolic fifo; do
        rm -f "$TMPD/vqprobelock.stdout" "$TMPD/vqprobelock.stderr" "$C/ccr/keys/vqprobelock"
        echo "not the worker's" > "$T/victim"
        chmod 644 "$T/victim"
        case $kind in
        hard) ln "$T/victim" "$TMPD/vqprobelock.stdout" && ln "$T/victim" "$TMPD/vqprobelock.stderr" ;;
        symbolic) ln -s "$T/victim" "$TMPD/vqprobelock.stdout" && ln -s "$T/victim" "$TMPD/vqprobelock.stderr" ;;
        fifo) mkfifo "$TMPD/vqprobelock.stdout" "$TMPD/vqprobelock.stderr" ;;
        esac
        vql lock run 30
        [ "$status" -eq 0 ] || { echo "$kind: $status"; false; }
        # A worker that waited on a FIFO would never get here.
        wait_entry "$C/ccr/keys/vqprobelock" ",success,30" || { echo "$kind"; false; }
        [ "$(cat "$T/victim")" = "not the worker's" ] || { echo "$kind: written through"; false; }
        [ "$(stat -c %a "$T/victim")" = 644 ]
        for f in stdout stderr; do
            [ -f "$TMPD/vqprobelock.$f" ] && [ ! -L "$TMPD/vqprobelock.$f" ] || { echo "$kind: $f"; false; }
            [ "$(stat -c %h:%a "$TMPD/vqprobelock.$f")" = 1:600 ] || { echo "$kind: $f"; false; }
        done
        # Flushed after the entry's last state.
        wait_entry "$TMPD/vqprobelock.stdout" "^lock handler done$"
    done
}

@test "an entry whose process died is taken over; odd entries count as absent" {
    printf '4:node2.vorq.test,999999999,locked_by_parent,5' > "$C/ccr/keys/vqprobelock"
    vql lock run 6
    [ "$status" -eq 0 ]
    wait_entry "$C/ccr/keys/vqprobelock" ",success,6"
    printf '9:only,three,fields' > "$C/ccr/keys/vqprobelock"
    vql lock run 7
    [ "$status" -eq 0 ]
    wait_entry "$C/ccr/keys/vqprobelock" ",success,7"
    # An owner that is no member, or a pid with other characters, never
    # reaches the pid check's command line.
    printf '12:x;touch /tmp/owned,1,locked_by_child,8' > "$C/ccr/keys/vqprobelock"
    vql lock run 8
    [ "$status" -eq 0 ]
    wait_entry "$C/ccr/keys/vqprobelock" ",success,8"
    [ ! -e /tmp/owned ]
}

@test "a version past 2147483600 makes the entry be written again from 0" {
    printf '2147483601:node1.vorq.test,1,success,1' > "$C/ccr/keys/vqprobelock"
    vql lock run 2
    [ "$status" -eq 0 ]
    wait_entry "$C/ccr/keys/vqprobelock" ",success,2"
    [[ "$(cat "$C/ccr/keys/vqprobelock")" == [1-3]:* ]]
}

# Starts "vqprobe lock daemon ..." in the background; waits for its worker.
start_daemon() {
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" --bind "$GEN:/var/zelt/gen" \
        --bind "$TMPD:/var/zelt/tmp" --bind "$T/zex:/var/zelt/zex" --bind "$T/bin:/usr/qrv/zelt/bin" -- \
        sh -c 'echo $$ > '"$T"'/pid; exec '"$P"' "$@"' vq lock daemon "$@" > "$T/out" 2>"$T/err" &
    BGPID=$!
    for _ in $(seq 100); do grep -q "Worker process started" "$T/out" 2>/dev/null && break; sleep 0.1; done
    PROBEPID=$(cat "$T/pid")
}

@test "a daemon-flagged caller answers SIGUSR1 with its line and exit 0" {
    start_daemon 40 sleep=3 wait=20
    "$ZELT_BIN_DIR/vqsigqueue" "$PROBEPID" 10 1234
    wait "$BGPID" && st=0 || st=$?
    [ "$st" -eq 0 ]
    grep -qx "Process (1234) runs as deamon. Terminate without response." "$T/out"
}

@test "a daemon-flagged caller whose child ends is ended by the 10-second alarm" {
    start_daemon 41 sleep=1 wait=40
    SECONDS=0
    wait "$BGPID" && st=0 || st=$?
    [ "$st" -eq 1 ]
    grep -qx "Terminate because alarm signal was received." "$T/out"
    [ "$SECONDS" -lt 30 ]
}
