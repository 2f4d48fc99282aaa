#!/usr/bin/env bats
# ctest-label: smb
# The older framework build as vqprobe-smb shows it: parsing, help processing
# and the report on standard output, the daemon configuration, value types and
# validation, the signal table with the debug dump, and the trace logs.

load ../vqutils/vqprobe_common

P="$ZELT_BIN_DIR/vqprobe-smb"

setup() {
    vq_setup
    export VQPROBE_HELPER="$T/helper"
}
teardown() { vq_teardown; }

# smbp ARGS...: vqprobe-smb ARGS in the namespace (stdout $out, stderr $err).
smbp() {
    set +e
    ns "$P" "$@" >"$T/out" 2>"$T/err"
    status=$?
    set -e
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    out="$(cat "$T/out")"
    err="$(cat "$T/err")"
}

@test "bad options: this build's report lines, on standard output" {
    smbp parse show -q -z
    [ "$status" -eq 1 ]
    [ -z "$err" ]
    [ "$(printf '%s\n' "$out" | tail -1)" = "invalid option: q, z" ]
    smbp parse show -N
    [ "$status" -eq 1 ]
    [ "$(printf '%s\n' "$out" | tail -1)" = "missing value for:N" ]
    # A missing -N value sets no node-list bit.
    bits=$(printf '%s\n' "$out" | sed -n 's/^bits=//p')
    [ $((bits & 0x4)) -eq 0 ]
    [ $((bits & 0x40)) -ne 0 ]
}

@test "help processing: no words, a one-letter last word, -I with words" {
    smbp
    [ "$(printf '%s\n' "$out" | grep -E '^(subject|arg)=')" = $'subject=-h\narg=-h' ]
    smbp parse x
    [ "$(printf '%s\n' "$out" | grep -E '^(verb|arg)=')" = $'verb=x\narg=parse\narg=-h' ]
    smbp parse show -I
    [ "$status" -eq 0 ]
    printf '%s\n' "$out" | grep -qxF -- "$(printf -- '-I ignored.\tFor interactive mode use vqprobe-smb -I')"
    # --dryrun as the second word is the verb.
    smbp parse --dryrun
    [ "$(printf '%s\n' "$out" | grep '^verb=')" = "verb=--dryrun" ]
}

@test "the daemon configuration: the last line of a key wins" {
    printf 'myNodeConfigNumber 1\nminReleaseLevel 1600 4.2.0.0\nminReleaseLevel 1700 5.0.0.0\n' > "$GEN/zelt.cfg"
    smbp parse show
    [ "$status" -eq 0 ]
    grep -qx "cluster min release level  = 1700" "$TMPD/vqprobe-smb.log"
    grep -qx "vqutils: 4.2.4-0.002" "$TMPD/vqprobe-smb.log"
}

@test "FLOAT values" {
    for v in 1.5 .5 12. 3 1.05; do
        smbp value FLOAT "$v"
        [ "$status" -eq 0 ] || { echo "$v: $out"; false; }
        [ "$(head -1 "$T/out")" = "word=$v" ]
    done
    for v in 1.2.3 0.5 3,5 .; do
        smbp value FLOAT "$v"
        [ "$status" -eq 1 ] || { echo "$v: $out"; false; }
        [ "$(head -1 "$T/out")" = "Invalid value: '$v'" ] || { echo "$v: $out"; false; }
    done
}

@test "validation: an optional value missing at the end, NO_VALIDATION, help requests" {
    smbp value TOKEN_OPTION --v
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/out")" = "Missing value. Option --v needs a value of type: member of {on | off}" ]
    smbp value NO_VALIDATION any words --here
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "$out" | grep '^word=')" = $'word=any\nword=words\nword=--here' ]
    smbp def noval
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/out")" = "Program error at  VqCmd::operator()" ]
    # A failed validation with help asked ends well, with the usage.
    smbp value INT abc -h
    [ "$status" -eq 0 ]
    printf '%s\n' "$out" | grep -qxF "usage: vqprobe value TYPE [VALUE] [--v VALUE]"
    smbp value INT abc
    [ "$status" -eq 1 ]
}

@test "SIGUSR1 rewrites the debug log at once and the program goes on; SIGTERM ends it" {
    ns "$P" trace sleep 6 >"$T/out" 2>&1 &
    runner=$!
    for _ in $(seq 50); do grep -q "sleeping pid=" "$T/out" 2>/dev/null && break; sleep 0.1; done
    pid=$(sed -n 's/^sleeping pid=//p' "$T/out")
    [ -n "$pid" ]
    kill -USR1 "$pid"
    for _ in $(seq 50); do [ -s "$TMPD/debugvqprobe-smb.log" ] && break; sleep 0.1; done
    grep -q "Interrupt signal DEBUG DUMP (10) received." "$TMPD/debugvqprobe-smb.log"
    first=$(wc -l < "$TMPD/debugvqprobe-smb.log")
    kill -USR1 "$pid"
    for _ in $(seq 50); do [ "$(wc -l < "$TMPD/debugvqprobe-smb.log")" -gt "$first" ] && break; sleep 0.1; done
    [ "$(wc -l < "$TMPD/debugvqprobe-smb.log")" -gt "$first" ]
    [ "$(grep -c "Interrupt signal DEBUG DUMP (10) received." "$TMPD/debugvqprobe-smb.log")" -eq 2 ]
    kill -0 "$pid"
    kill -TERM "$pid"
    set +e
    wait "$runner"
    rc=$?
    set -e
    [ "$rc" -eq 1 ]
    grep -qx "An unexpected Error occured." "$T/out"
    grep -q "Interrupt signal SIGTERM (15) received." "$TMPD/vqprobe-smb.log"
    ! grep -q "function trace" "$TMPD/debugvqprobe-smb.log"
}

@test "a failing run writes only its own messages to the program log" {
    smbp trace push 2
    smbp trace end 1
    [ "$status" -eq 1 ]
    [ "$(grep -c "probe message" "$TMPD/vqprobe-smb.log")" -eq 2 ]
    ! grep -q "probe debug" "$TMPD/vqprobe-smb.log"
    grep -q "probe debug" "$TMPD/debugvqprobe-smb.log" || true
}

@test "a reused definition keeps the higher level; the command text puts two blanks before -Y" {
    smbp def levels w1 -Y
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "$out" | grep '^level=')" = "level=1700" ]
    [ "$(printf '%s\n' "$out" | grep '^cmdstring=')" = "cmdstring=[def levels w1  -Y]" ]
    smbp def levels w1
    [ "$(printf '%s\n' "$out" | grep '^cmdstring=')" = "cmdstring=[def levels w1 ]" ]
}

@test "a response that ends in a newline is printed with one more" {
    smbp respond $'text\n' 0
    [ "$status" -eq 0 ]
    [ "$(cat "$T/out"; echo .)" = $'text\n\n.' ]
}

@test "SIGSEGV: the lines written by the handler itself, exit 1, no function-trace section" {
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
    smbp trace crash
    [ "$status" -eq 1 ]
    [ "$out" = "An unexpected Error occured." ]
    grep -qx 'Interrupt signal SIGSEGV (11) received.' "$TMPD/vqprobe-smb.log"
    grep -qx 'Stack Trace' "$TMPD/vqprobe-smb.log"
    ! grep -q "function trace" "$TMPD/debugvqprobe-smb.log"
    # The start time in this build's format.
    grep -Eq '^Debug Trace start at: [0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}$' "$TMPD/debugvqprobe-smb.log"
    grep -Eq '^Debug Trace end at: [0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}$' "$TMPD/debugvqprobe-smb.log"
}

@test "a local node the cluster does not know: every validated command ends with Invalid release:" {
    sed -i 's/^myNodeConfigNumber .*/myNodeConfigNumber 7/' "$GEN/zelt.cfg"
    smbp value INT 3
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/out")" = "Invalid release:" ]
    grep -qxF "For option value INT: VORQ release level on this node must be at least: 0" "$T/out"
    # Without validation there is no level check.
    smbp value NO_VALIDATION 3
    [ "$status" -eq 0 ]
}

@test "resolved nodes: the default texts of this build" {
    while IFS='|' read -r nodes response; do
        smbp cluster check -N "$nodes"
        [ "$status" -eq 1 ] || { echo "$nodes: $status"; false; }
        [ "$(head -1 "$T/out")" = "$response" ] || { echo "$nodes: $out"; false; }
    done <<'EOT'
nosuch|No node(s) specified.
node1,nosuch|At least one non cluster node was specified.
EOT
    smbp cluster check -N node1
    [ "$status" -eq 0 ]
    [ "$out" = "nodes ok" ]
}
