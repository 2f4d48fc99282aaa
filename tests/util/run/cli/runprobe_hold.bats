#!/usr/bin/env bats
# ctest-label: run run.cli
# ctest-cost: 40
# The exit machinery of the policy engine through runprobe hold: the
# interrupt path for SIGINT, SIGTERM and SIGHUP while running and while
# paused at a phase boundary, an interrupt during the normal exit, an ignored
# SIGHUP, the diagnostic signal with its command file, the normal exit with
# the impact summary, an exit from a second thread, and the monitor period.

bats_require_minimum_version 1.5.0

rp() { timeout 30 "$ZELT_BIN_DIR/runprobe" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    cd "$T"
}

# Starts runprobe hold in the background (stdout to out, stderr to err) and
# waits for its ready line; PID is its process id. Standard input is $HOLD_IN
# (default /dev/null).
start_hold() {
    rm -f "$T/out" "$T/err"
    # Without bats' own descriptor 3, which would keep the test open.
    "$ZELT_BIN_DIR/runprobe" hold "$@" < "${HOLD_IN:-/dev/null}" > "$T/out" 2> "$T/err" 3>&- &
    PID=$!
    for _ in $(seq 100); do
        grep -q '^ready ' "$T/out" 2> /dev/null && return 0
        sleep 0.1
    done
    echo "hold never got ready" >&2
    return 1
}

# Waits for the process (at most 20 s) and sets STATUS.
end_hold() {
    for _ in $(seq 200); do
        kill -0 "$PID" 2> /dev/null || break
        sleep 0.1
    done
    STATUS=0
    wait "$PID" || STATUS=$?
}

wait_for() {
    for _ in $(seq 100); do
        grep -q "$1" "$2" 2> /dev/null && return 0
        sleep 0.1
    done
    return 1
}

@test "SIGINT, SIGTERM and SIGHUP end a running or paused run with 4 after its clean-up" {
    mkfifo "$T/in"
    for mode in run pause; do
        for sig in INT TERM HUP; do
            if [ $mode = pause ]; then
                exec 7<> "$T/in"
                HOLD_IN="$T/in" start_hold -f "$T/w1" -f "$T/w2" -c "echo cmd ran > '$T/cmdout'" -h
                wait_for '?? phase ??' "$T/err"
            else
                start_hold -f "$T/w1" -f "$T/w2" -c "echo cmd ran > '$T/cmdout'"
            fi
            [ -f "$T/w1" ]
            kill -$sig "$PID"
            end_hold
            if [ $mode = pause ]; then exec 7>&-; fi
            [ "$STATUS" -eq 4 ]
            [ ! -e "$T/w1" ] && [ ! -e "$T/w2" ]
            [ "$(grep -c '^cleaned ' "$T/out")" -eq 2 ]
            [ "$(sed -n 2p "$T/out")" = "cleaned $T/w1" ]
            # The clean-up command is started without waiting for it.
            wait_for 'cmd ran' "$T/cmdout"
            rm -f "$T/cmdout"
        done
    done
}

@test "debug bit 0x20 keeps the work files on the interrupt path" {
    start_hold -d 0x20 -f "$T/w1" -c "touch '$T/cmdout'"
    kill -TERM "$PID"
    end_hold
    [ "$STATUS" -eq 4 ]
    [ -f "$T/w1" ]
    sleep 0.5
    [ ! -e "$T/cmdout" ]
}

@test "an interrupt during the normal exit does not cut its clean-up short" {
    start_hold -s 0 -x 3 --slow-clean 2 -f "$T/w1"
    wait_for 'slow clean begins' "$T/out"
    kill -TERM "$PID"
    end_hold
    [ "$STATUS" -eq 3 ]
    grep -qx 'slow clean ends' "$T/out"
    grep -qx "cleaned $T/w1" "$T/out"
    [ ! -e "$T/w1" ]
}

@test "a SIGHUP ignored at start stays ignored" {
    trap '' HUP
    start_hold -s 2 -f "$T/w1"
    kill -HUP "$PID"
    end_hold
    trap - HUP
    [ "$STATUS" -eq 0 ]
    grep -qx "cleaned $T/w1" "$T/out"
}

@test "SIGQUIT creates the missing diagnostic file and applies d 057" {
    start_hold -z 1 -D "$T/diag"
    kill -QUIT "$PID"
    wait_for 'Thread Monitor' "$T/err"
    kill -TERM "$PID"
    end_hold
    [ "$STATUS" -eq 4 ]
    [ -f "$T/diag" ] && [ ! -s "$T/diag" ]
    [ "$(stat -c %a "$T/diag")" = 600 ]
    grep -qx '~ runprobe hold' "$T/err"
    grep -qx "~ diag_file: $T/diag" "$T/err"
    grep -qx '~ diag_parse: d 057' "$T/err"
}

@test "SIGQUIT applies the first line of the diagnostic file; k and unknown commands change nothing here" {
    while IFS='|' read -r line kept parsed; do
        rm -f "$T/w1"
        printf '%s\nd 0x1ff\n' "$line" > "$T/diag"
        start_hold -z 1 -D "$T/diag" -f "$T/w1"
        kill -QUIT "$PID"
        wait_for '~ diag_file' "$T/err"
        sleep 0.3
        kill -TERM "$PID"
        end_hold
        [ "$STATUS" -eq 4 ]
        if [ "$kept" = yes ]; then [ -f "$T/w1" ]; else [ ! -e "$T/w1" ]; fi
        if [ -n "$parsed" ]; then grep -qx "~ diag_parse: $parsed" "$T/err"; else ! grep -q diag_parse "$T/err"; fi
    done <<'EOC'
d 0x20|yes|d 0x20
d 040|yes|d 040
d 0|no|d 0
x 0x20|no|x 0x20
k 15|no|
EOC
    # An empty file: nothing happens.
    : > "$T/diag"
    start_hold -z 1 -D "$T/diag"
    kill -QUIT "$PID"
    wait_for '~ diag_file' "$T/err"
    sleep 0.3
    kill -TERM "$PID"
    end_hold
    ! grep -q diag_parse "$T/err"
}

@test "a normal exit cleans once, prints the impact summary and records 125 above class 13" {
    while IFS='|' read -r opts want; do
        run --separate-stderr rp hold -s 0 -f "$T/w1" $opts
        [ "$status" -eq "$want" ]
        [ "$(printf '%s\n' "${lines[@]}" | grep -c '^cleaned ')" -eq 1 ]
    done <<'EOC'
|0
-x 7|7
-I 13|0
-I 14|125
-I 17 -x 9|9
-I 2 -I 16|125
EOC
    run --separate-stderr rp hold -s 0 -I 13 -I 14 -I 14
    [ "$stderr" = "[E] Summary of errors:: _sort command failures:1, _many PDRs lost:2." ]
}

@test "an exit from a second thread while the exit handler runs ends only that thread" {
    run --separate-stderr rp hold -s 0 -x 3 --slow-clean 0 --exit-thread 9 -f "$T/w1"
    [ "$status" -eq 3 ]
    [ "${lines[1]}" = "cleaned $T/w1" ]
    [ "${lines[3]}" = "second exit ended its thread" ]
    [ "${lines[4]}" = "slow clean ends" ]
}

@test "-z 1 -L 1 prints a progress line every second; -z 0 starts no monitor" {
    run --separate-stderr rp hold -z 1 -L 1 -s 3
    [ "$status" -eq 0 ]
    [ "${lines[0]##* }" = monitor=1 ]
    n=$(printf '%s\n' "$stderr" | grep -c 'hold counter: ')
    [ "$n" -ge 3 ] && [ "$n" -le 5 ]
    # The lines are about a second apart and the count grows.
    secs=$(printf '%s\n' "$stderr" | grep 'hold counter: ' | sed 's/.*@..:..:\([0-9.]*\) .*/\1/' | head -2)
    d=$(echo "$secs" | awk 'NR==1{a=$1} NR==2{d=$1-a; if (d<0) d+=60; print d}')
    awk -v d="$d" 'BEGIN { exit !(d > 0.7 && d < 1.5) }'
    run --separate-stderr rp hold -z 0 -L 1 -s 2
    [ "$status" -eq 0 ]
    [ "${lines[0]##* }" = monitor=0 ]
    # Only the final line of the phase.
    [ "$(printf '%s\n' "$stderr" | grep -c 'hold counter: ')" -eq 1 ]
}
