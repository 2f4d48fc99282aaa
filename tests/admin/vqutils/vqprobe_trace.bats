#!/usr/bin/env bats
# ctest-label: vq.cli
# Trace logs under /var/zelt/tmp, signals and the command runner, through
# vqprobe in the namespace (the logs land in the test's own directory).

load vqprobe_common

setup() { vq_setup; }
teardown() {
    [ -z "${BGPID:-}" ] || kill "$BGPID" 2>/dev/null || true
    vq_teardown
}

@test "a run appends a block to the program log and rewrites the debug log, both 0600" {
    vq trace push 2
    [ "$status" -eq 0 ]
    log="$TMPD/vqprobe.log"
    dbg="$TMPD/debugvqprobe.log"
    grep -q '^Trace messages start at: [0-9-]*_[0-9:.]*[+-][0-9]\{4\}$' "$log"
    grep -qx 'probe message 2' "$log"
    grep -q '^Trace messager end at: ' "$log"
    ! grep -q 'probe debug' "$log"
    grep -qx 'probe debug 1' "$dbg"
    grep -qx '#### function trace ####' "$dbg"
    # The function's name as the compiler spells it: GCC writes char**, clang char **.
    grep -qxE 'int VqCli::parseCmdLine\(int, char ?\*\*\)' "$dbg"
    grep -q '^Debug Trace end at: ' "$dbg"
    [ "$(stat -c %a "$log")" = 600 ]
    [ "$(stat -c %a "$dbg")" = 600 ]
    vq trace push 1
    [ "$(grep -c '^Trace messages start at' "$log")" -eq 2 ]
    [ "$(grep -c '^Debug Trace start at' "$dbg")" -eq 1 ]
}

@test "a second write in one run appends only the new messages" {
    vq trace twice
    log="$TMPD/vqprobe.log"
    [ "$(grep -c '^Trace messages start at' "$log")" -eq 2 ]
    [ "$(grep -c 'probe before first write' "$log")" -eq 1 ]
    [ "$(grep -c 'probe after first write' "$log")" -eq 1 ]
}

@test "a write with nothing new touches neither log" {
    vq trace empty
    [ "$out" = "written twice" ]
    [ ! -e "$TMPD/vqprobe.log" ]
    [ ! -e "$TMPD/debugvqprobe.log" ]
}

@test "the program log keeps the last 100000 bytes of older blocks" {
    head -c 100001 /dev/zero | tr '\0' 'a' > "$TMPD/vqprobe.log"
    printf 'b' | dd of="$TMPD/vqprobe.log" bs=1 seek=0 conv=notrunc 2>/dev/null
    vq trace push 1
    [ "$(head -c 100000 "$TMPD/vqprobe.log" | tr -d a | wc -c)" -eq 0 ]
    head -c 100000 /dev/zero | tr '\0' 'c' > "$TMPD/vqprobe.log"
    vq trace push 1
    [ "$(head -c 100000 "$TMPD/vqprobe.log" | tr -d c | wc -c)" -eq 0 ]
    [ "$(head -c 100002 "$TMPD/vqprobe.log" | tail -c 1)" = "T" ]
}

@test "a failed run puts the debug messages into the program log" {
    vq trace end 3
    grep -q 'VqCli::showMessages: execCmdRc = 3' "$TMPD/vqprobe.log"
}

@test "--debug echoes each debug message at once" {
    vq trace push 1 --debug
    [[ "$out" == *"probe debug 1"* ]]
}

@test "secret option values are masked in every trace, the helper still gets them" {
    export VQPROBE_HELPER="$T/helper"
    vq opts list --name x --secret hunter2
    [ "$status" -eq 0 ]
    ! grep -q hunter2 "$TMPD/vqprobe.log" "$TMPD/debugvqprobe.log"
    grep -q 'listing --name x --secret \*\*\*\*\*\*\*\*' "$TMPD/vqprobe.log"
    grep -qx hunter2 "$T/helper.log"
    vq parse show %2D%2Dsecret hunter3 --fullDecode
    ! grep -q hunter3 "$TMPD/vqprobe.log" "$TMPD/debugvqprobe.log"
    vq parse show secret=hunter4 "'secret'" "'hunter5'"
    ! grep -q 'hunter[45]' "$TMPD/vqprobe.log" "$TMPD/debugvqprobe.log"
}

@test "an unwritable log directory changes neither output nor status" {
    rmdir "$TMPD"
    : > "$TMPD"
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --bind "$GEN:/var/zelt/gen" -- sh -c 'rm -rf /var/zelt/tmp; : > /var/zelt/tmp; '"$P"' trace end 0' > "$T/out" 2>"$T/err" || true
    [ "$(cat "$T/out")" = "Success" ]
}

# Starts "vqprobe ARGS" in the background; waits until it prints "sleeping"
# or the helper has started; PID of the probe in $PROBEPID.
start_bg() {
    ns sh -c 'echo $$ > '"$T"'/pid; exec '"$P"' "$@"' vq "$@" > "$T/out" 2>"$T/err" &
    BGPID=$!
    for _ in $(seq 100); do
        [ -s "$T/pid" ] && { grep -q sleeping "$T/out" || [ -e "$T/helper.started" ]; } && break
        sleep 0.1
    done
    PROBEPID=$(cat "$T/pid")
}

@test "SIGTERM writes the interrupt block, prints the error and exits 1" {
    start_bg trace sleep 30
    kill -TERM "$PROBEPID"
    wait "$BGPID" && st=0 || st=$?
    BGPID=""
    [ "$st" -eq 1 ]
    grep -qx 'An unexpected Error occured.' "$T/out"
    grep -qx 'Interrupt signal SIGTERM (15) received.' "$TMPD/vqprobe.log"
    grep -qx 'Terminate from VqErrorService::signalHandler' "$TMPD/vqprobe.log"
}

@test "SIGTERM while a helper command runs ends the same way" {
    printf '#!/bin/sh\ntouch %s/helper.started\nexec sleep 30 2>/dev/null\n' "$T" > "$T/slow"
    chmod 755 "$T/slow"
    start_bg run script "$T/slow"
    kill -TERM "$PROBEPID"
    wait "$BGPID" && st=0 || st=$?
    BGPID=""
    [ "$st" -eq 1 ]
    grep -qx 'An unexpected Error occured.' "$T/out"
    grep -qx 'Interrupt signal SIGTERM (15) received.' "$TMPD/vqprobe.log"
}

@test "SIGUSR1 with a value is answered with the receiver's pid and the program goes on" {
    start_bg trace sleep 3
    run ns "$ZELT_BIN_DIR/vqsigqueue" "$PROBEPID" 10 77 --wait 5
    [ "$status" -eq 0 ] || skip "namespaced pids differ: $output"
    [ "$output" = "reply pid=$PROBEPID value=$PROBEPID" ] || [[ "$output" == "reply pid="*" value=$PROBEPID" ]]
    wait "$BGPID" && st=0 || st=$?
    BGPID=""
    [ "$st" -eq 0 ]
    grep -q 'VqErrorService::signalHandlerUSR1: signal = SIGUSR1(10)' "$T/out"
}

@test "SIGSEGV writes the stack trace, at most 20 frames, and exits 1" {
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
    vq trace crash
    [ "$status" -eq 1 ]
    [ "$out" = "An unexpected Error occured." ]
    log="$TMPD/vqprobe.log"
    grep -qx 'Stack Trace' "$log"
    frames=$(sed -n '/^Stack Trace$/,/^$/p' "$log" | sed '1d;$d' | wc -l)
    [ "$frames" -ge 1 ] && [ "$frames" -le 20 ]
    grep -qx 'Interrupt signal SIGSEGV (11) received.' "$log"
}

@test "runner: exit statuses pass through, long lines split at 8195 bytes" {
    printf '#!/bin/sh\nhead -c 10000 /dev/zero | tr "\\0" x; echo\nexit 3\n' > "$T/long"
    chmod 755 "$T/long"
    vq run script "$T/long" collect
    [ "$out" = $'rc=3\nlen=8195\nlen=1806' ]
    printf '#!/bin/sh\nkill -9 $$\n' > "$T/killed"
    chmod 755 "$T/killed"
    vq run script "$T/killed"
    [ "$out" = "rc=137" ]
}

@test "runner: without a vector the output appears while the command runs" {
    printf '#!/bin/sh\necho first\nwhile [ ! -e %s/go ]; do sleep 0.1; done\necho second\n' "$T" > "$T/staged"
    chmod 755 "$T/staged"
    ns "$P" run script "$T/staged" > "$T/out" 2>&1 &
    BGPID=$!
    for _ in $(seq 50); do grep -q first "$T/out" && break; sleep 0.1; done
    grep -q first "$T/out"
    ! grep -q second "$T/out"
    touch "$T/go"
    wait "$BGPID"
    BGPID=""
    [ "$(cat "$T/out")" = $'first\nsecond\nrc=0' ]
}

@test "tables: aligned columns, -Y records with encoded cells, newlines" {
    printf 'Name\tNode\ng1\tnode12\na:b%%c\tx\\ny\n' > "$T/t.tsv"
    vq table show "$T/t.tsv"
    [ "$out" = $'Name    Node     \n------- -------- \ng1      node12   \na:b%c   x\ny      ' ]
    vq table show "$T/t.tsv" -Y
    [ "$out" = $'vqprobe:tableShow:HEADER:version:reserved:reserved:Name:Node:\nvqprobe:tableShow:0:1:::g1:node12:\nvqprobe:tableShow:0:1:::a%3Ab%25c:xy:' ]
    vq table show "$T/t.tsv" -Y --extended
    [[ "$out" == *"a%3Ab%25c:x%0Ay:" ]]
}

@test "table object: shown as table, as list, as -Y records, and no data" {
    printf 'Name\tNode\ng1\tnode1\ng2\tnode2\n' > "$T/t.tsv"
    vq table object "$T/t.tsv"
    [ "$out" = $'Name   Node    \n------ ------- \ng1     node1   \ng2     node2   ' ]
    vq table object "$T/t.tsv" --list
    [ "$out" = $'Name   g1      g2      \n------ ------- ------- \nNode   node1   node2   ' ]
    vq table object "$T/t.tsv" -Y
    [ "$out" = $'vqprobe:tableObject:HEADER:version:reserved:reserved:Name:Node:\nvqprobe:tableObject:0:1:::g1:node1:\nvqprobe:tableObject:0:1:::g2:node2:' ]
    : > "$T/empty.tsv"
    vq table object "$T/empty.tsv" -Y
    [ "$status" -eq 1 ]
    [ "$err" = "No data available." ]
}
