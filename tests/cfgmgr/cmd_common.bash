# Helpers of the command-protocol tests: a daemon stand-in of its own in $T
# (outside the namespace: it only writes $T and listens on its queue), and
# cmdprobe run inside the namespace runner with $T as the stand-in directory.


cmd_setup() {
    T="$(mktemp -d)"
    chmod 755 "$T"
    DAEMON=""
    NS="$ZELT_SOURCE_DIR/tests/tools/in-standin-ns"
    [ "$(id -u)" -eq 0 ] || skip "the namespace runner needs root"
}

cmd_teardown() {
    [ -z "$DAEMON" ] || { kill -TERM "$DAEMON" 2>/dev/null; wait "$DAEMON" 2>/dev/null; }
    rm -rf "$T"
}

# start_daemon [SERVE-OPTION]...: serves $T, recording to $T/rec.
start_daemon() {
    "$ZELT_BIN_DIR/zeltd-standin" serve "$T" --record "$T/rec" "$@" \
        > "$T/daemon.out" 2> "$T/daemon.err" &
    DAEMON=$!
    for _ in $(seq 200); do
        grep -q '^ready' "$T/daemon.out" 2>/dev/null && return 0
        kill -0 "$DAEMON" 2>/dev/null || break
        sleep 0.05
    done
    cat "$T/daemon.err" >&2
    return 1
}

# script TEXT: writes $T/script and returns its path on stdout.
script() {
    printf '%s\n' "$1" > "$T/script"
    echo "$T/script"
}

# probe_run [ENV=V]... -- [RUN-OPTION]... -- ARGV...: cmdprobe run in the namespace,
# stdin from $INPUT, stdout to $T/out, stderr to $T/err, exit status in $status.
probe_run() {
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    status=0
    printf '%s' "${INPUT-}" | "$NS" --standin "$T" ${BINDS-} -- env "${envs[@]}" \
        "$ZELT_BIN_DIR/cmdprobe" run --poll-ms 200 "$@" > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

# Any other program in the namespace: ns_run CMD... (output in $output).
ns_run() {
    run "$NS" --standin "$T" ${BINDS-} -- "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

# client_run PROG ARG...: a client program of build/bin in the namespace (current
# directory kept), stdout to $T/out, stderr to $T/err, exit status in $status.
client_run() {
    local prog=$1
    shift
    status=0
    "$NS" --standin "$T" ${BINDS-} -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/$prog" "$@" \
        > "$T/out" 2> "$T/err" < /dev/null || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}
