#!/usr/bin/env bats
# ctest-label: cmd standin
# wqchpolicy against the daemon stand-in: the five parameters of command 50 and
# the caller buffer (header line, three empty lines, the file's bytes, NUL), the
# -I choices, and the refusals before any contact with the daemon.

load cmd_common

setup() {
    cmd_setup
    start_daemon
    printf 'RULE x MIGRATE TO POOL p\n' > "$T/p.pol"
}
teardown() { cmd_teardown; }

# The recorded data of the last params and buffer lines.
params() { grep '^params' "$T/rec" | tail -1 | sed 's/.* data="//; s/"$//'; }
buffer() { grep '^buffer' "$T/rec" | tail -1 | sed 's/.* data="//; s/"$//'; }

@test "parameters and text of a plain install" {
    client_run wqchpolicy fs1 "$T/p.pol"
    [ "$status" -eq 0 ]
    grep -q '^begin type=50 fs="fs1"' "$T/rec"
    b=$(buffer)
    [[ "$b" =~ ^/\*\ qzlspolicy:fs1:[^:@]+@$(hostname):[^:]*%3A[^:]*%3A[^:]*:p\.pol:\ \*/\\n\\n\\n\\nRULE\ x\ MIGRATE\ TO\ POOL\ p\\n\\x00$ ]] ||
        { echo "$b"; return 1; }
    len=$(( $(printf '%b' "$(buffer | sed 's/\\x00$//')" | wc -c) + 1 ))
    [ "$(params)" = "$ZELT_BIN_DIR/wqchpolicy\\x00fs1\\x00p.pol\\x00$len\\x001\\x00" ]
}

@test "-I in any case, -t names, an empty policy file" {
    : > "$T/empty.pol"
    client_run wqchpolicy /dev/fs1 "$T/empty.pol" -I TEST -t "my policy" -I Lenient
    [ "$status" -eq 0 ]
    grep -q '^begin type=50 fs="fs1"' "$T/rec"
    [[ "$(params)" == *"\\x00/dev/fs1\\x00my policy\\x00"*"\\x002\\x00" ]]
    [[ "$(buffer)" == *":my policy: */\\n\\n\\n\\n\\x00" ]]
}

@test "refusals: usage and 1, local failures 255, nothing sent" {
    check() {
        local want=$1 text=$2
        shift 2
        client_run wqchpolicy "$@"
        [ "$status" -eq "$want" ] || { echo "$*: status $status"; cat "$T/err"; return 1; }
        grep -qF -- "$text" "$T/err" || { echo "$*:"; cat "$T/err"; return 1; }
    }
    usage="Usage: wqchpolicy Device PolicyFilename [-t DescriptiveName] [-I {yes|test}]"
    check 1 "Device argument is missing." 
    check 1 "Too few arguments specified." fs1
    check 1 "$usage" fs1 "$T/p.pol" -h
    check 1 "Value for option '-I' is not valid." fs1 "$T/p.pol" -I no
    check 1 "$usage" fs1 "$T/p.pol" -t ""
    check 1 "Required value for option '-t' is missing." fs1 "$T/p.pol" -t
    check 1 "Option '-x' is incorrect." fs1 "$T/p.pol" -x y
    check 1 "Misplaced or incorrect parameter 'extra'." fs1 "$T/p.pol" extra y
    check 255 "Failed to open $T/none.pol: No such file or directory" fs1 "$T/none.pol"
    ! grep -q '^begin' "$T/rec"
}

@test "a policy file that is not a regular file is refused at once, nothing sent" {
    mkfifo "$T/fifo.pol"
    mkdir "$T/dir.pol"
    for f in "$T/fifo.pol" "$T/dir.pol"; do
        # A FIFO without a writer once held the open for ever.
        status=0
        timeout 20 "$NS" --standin "$T" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/wqchpolicy" fs1 "$f" \
            > "$T/out" 2> "$T/err" < /dev/null || status=$?
        [ "$status" -ne 77 ] || skip "no private mount namespace here"
        [ "$status" -eq 255 ] || { echo "$f: status $status"; cat "$T/err"; return 1; }
        grep -qxF "Failed to open $f: not a regular file" "$T/err"
    done
    ! grep -q '^begin' "$T/rec"
}

@test "the daemon's verdict is the exit status" {
    kill -TERM "$DAEMON"; wait "$DAEMON" || true
    start_daemon --script "$(script 'command 50
params
buffer 10
stderr 0 0 "[E] rule 1: bad\n"
done errno=22')"
    client_run wqchpolicy fs1 "$T/p.pol"
    [ "$status" -eq 22 ]
    grep -qx "rule 1: bad" "$T/err"
}
