#!/usr/bin/env bats
# ctest-label: run cli
# wqapolicy's command line: every refusal prints its option message (where
# there is one) and the usage message on the error stream, records warning 22
# and one class-17 impact (seen through runprobe settings, which reads argv
# the same way), exits 22, and leaves no file; a good command line ends
# cleanly with the recorded code.

setup() {
    work="$(mktemp -d)"
    mkdir "$work/tmp" "$work/cwd"
}

teardown() {
    rm -rf "$work"
}

# Runs a program with a clean environment: the temporary directory of the
# test, a fixed host name, and the variables in EXTRA_ENV (one per word).
run_clean() {
    local prog="$1"
    shift
    # shellcheck disable=SC2086
    (cd "$work/cwd" && env -i PATH=/usr/bin:/bin QZ_TMP_DIR="$work/tmp" \
        QZ_HOSTNAME_CMD="echo testhost" $EXTRA_ENV "$ZELT_BIN_DIR/$prog" "$@" \
        >"$work/out" 2>"$work/err" </dev/null)
}

# refuses FRAGMENT ARGS...: exit 22, FRAGMENT (when not empty) then the usage
# on stderr, nothing on stdout, no file, and the codes recorded.
refuses() {
    local fragment="$1"
    shift
    local status=0
    run_clean wqapolicy "$@" || status=$?
    if [ "$status" -ne 22 ]; then
        echo "exit $status for: $* ($EXTRA_ENV)"; cat "$work/err"; return 1
    fi
    if [ -n "$fragment" ] && ! grep -qF -- "$fragment" "$work/err"; then
        echo "no '$fragment' for: $*"; cat "$work/err"; return 1
    fi
    if [ -n "$fragment" ]; then
        # The option message comes before the usage.
        local msgLine usageLine
        msgLine=$(grep -nF -- "$fragment" "$work/err" | head -1 | cut -d: -f1)
        usageLine=$(grep -n '^Usage: ' "$work/err" | head -1 | cut -d: -f1)
        [ "$msgLine" -lt "$usageLine" ] || { echo "message after usage: $*"; return 1; }
    fi
    grep -q '^    \[-t | --rxm-local-context \]' "$work/err" || { echo "no usage for: $*"; cat "$work/err"; return 1; }
    [ ! -s "$work/out" ] || { echo "stdout for: $*"; cat "$work/out"; return 1; }
    [ -z "$(find "$work/tmp" "$work/cwd" -mindepth 1)" ] || { echo "files left by: $*"; ls -la "$work/tmp" "$work/cwd"; return 1; }
    # runprobe settings reads the same argv (the device first).
    local probeArgs=("$@")
    status=0
    run_clean runprobe settings "${probeArgs[@]}" || status=$?
    [ "$status" -eq 22 ] || { echo "runprobe exit $status for: $*"; return 1; }
    grep -qx 'refused rc=22 fatal=0 warn=22 impact17=1' "$work/out" || { echo "codes for: $*"; cat "$work/out"; return 1; }
}

@test "too few arguments: the usage only" {
    refuses ""
}

@test "options that do not exist or lack their value" {
    refuses "Option '-j' is incorrect." /vorq/fs1 -j
    refuses "Option '--no-such-option' is incorrect." /vorq/fs1 --no-such-option
    refuses "Option '--irule0=1' is incorrect." /vorq/fs1 --irule0=1
    refuses "Required value for option '-L' is missing." /vorq/fs1 -L
    refuses "Required value for option '--policy-file' is missing." /vorq/fs1 --policy-file
}

@test "bad choices" {
    refuses "Value for option '-I' is not valid.  Valid values are yes, defer, test" /vorq/fs1 -I maybe
    refuses "Value for option '-E' is not valid." /vorq/fs1 -E 2
    refuses "Value for option '-V' is not valid." /vorq/fs1 -V 8
    refuses "Value for option '-V' is not valid." /vorq/fs1 -V 0
    refuses "Value for option '-J' is not valid." /vorq/fs1 -J everything
}

@test "bad numbers and values out of range" {
    refuses "Value 'x' for option '-m' is incorrect." /vorq/fs1 -m x
    refuses "Value '0' for option '-m' is out of range." /vorq/fs1 -m 0
    refuses "Value '0' for option '-n' is out of range." /vorq/fs1 -n 0
    refuses "Value '0' for option '-a' is out of range." /vorq/fs1 -a 0
    refuses "Value '0' for option '-A' is out of range." /vorq/fs1 -A 0
    refuses "Value '0' for option '-B' is incorrect." /vorq/fs1 -B 0
    refuses "Value '0' for option '-c' is out of range." /vorq/fs1 -c 0
    refuses "Value '-2' for option '-H' is out of range." /vorq/fs1 -H -2
    refuses "Value '-1' for option '-z' is out of range." /vorq/fs1 -z -1
    refuses "Value '-1' for option '-U' is out of range." /vorq/fs1 -U -1
    refuses "Value '-1' for option '-L' is out of range." /vorq/fs1 -L -1
    refuses "Value '1.5' for option '-o' is incorrect." /vorq/fs1 -o 1.5
    refuses "Value 'abc' for option '-w' is incorrect." /vorq/fs1 -w abc
    refuses "Value '0xZZ' for option '-d' is incorrect." /vorq/fs1 -d 0xZZ
    refuses "Value '-1' for option '-d' is incorrect." /vorq/fs1 -d -1
}

@test "port ranges that do not read" {
    refuses "Value 'abc' for option '-x' is incorrect." /vorq/fs1 -x abc
    refuses "Value '70000' for option '-x' is incorrect." /vorq/fs1 -x 70000
    refuses "Value '4000-x' for option '-x' is incorrect." /vorq/fs1 -x 4000-x
}

@test "words left over, and options before the device" {
    refuses "Misplaced or incorrect parameter 'extra'." /vorq/fs1 -L 1 extra
    refuses "Misplaced or incorrect parameter '1'." -L 1 /vorq/fs1
    refuses "Option '-L' is incorrect." /vorq/fs1 -- -L 1
}

@test "a helper without master host and port" {
    refuses "" /vorq/fs1 -W
    refuses "" /vorq/fs1 -W -X mhost
    refuses "" /vorq/fs1 -W -x 4000
    refuses "" /vorq/fs1 -W -X mhost -x 0
}

@test "sort options with shell syntax are refused" {
    refuses "Value '50%; touch x' for option '-R' is incorrect." /vorq/fs1 -R '50%; touch x'
    refuses "Value '\$(id)' for option '-R' is incorrect." /vorq/fs1 -R '$(id)'
    refuses "Value '-S1G|cat' for option '-R' is incorrect." /vorq/fs1 --sort-buffer-size='-S1G|cat'
}

@test "a negative or unreadable period from the environment" {
    EXTRA_ENV="QZ_POLICY_DEBUG_SECONDS=-1" refuses "" /vorq/fs1
    EXTRA_ENV="QZ_POLICY_DEBUG_SECONDS=soon" refuses \
        "Incorrect value 'soon' of the environment variable QZ_POLICY_DEBUG_SECONDS." /vorq/fs1
    EXTRA_ENV="QZ_POLICY_DEBUG_BITS=lots" refuses \
        "Incorrect value 'lots' of the environment variable QZ_POLICY_DEBUG_BITS." /vorq/fs1
    EXTRA_ENV="QZ_POLICY_MIGRATE_STUBSIZE=1k" refuses \
        "Incorrect value '1k' of the environment variable QZ_POLICY_MIGRATE_STUBSIZE." /vorq/fs1
}

@test "a bad option after -Q leaves the messages file unmade" {
    refuses "Value '0' for option '-B' is incorrect." /vorq/fs1 -Q "$work/tmp/log" -B 0
    [ ! -e "$work/tmp/log" ]
}

@test "-Q naming a file that cannot be opened: 27/312 and exit 22" {
    local status=0
    run_clean wqapolicy /vorq/fs1 -Q "$work/nodir/log" || status=$?
    [ "$status" -eq 22 ]
    grep -q "Error opening work file $work/nodir/log: No such file or directory" "$work/err"
    status=0
    run_clean runprobe settings /vorq/fs1 -Q "$work/nodir/log" || status=$?
    [ "$status" -eq 22 ]
    grep -qx 'refused rc=22 fatal=0 warn=22 impact17=1' "$work/out"
}

@test "QZ_SORT_OPTS with shell syntax, and a sort record end other than newline" {
    local status=0
    EXTRA_ENV="QZ_SORT_OPTS=-S8%;touch" run_clean wqapolicy /vorq/fs1 || status=$?
    [ "$status" -eq 22 ]
    grep -qF "Incorrect sort options '-S8%;touch' in QZ_SORT_OPTS" "$work/err"
    status=0
    EXTRA_ENV="QZ_SORT_EOR=;" run_clean wqapolicy /vorq/fs1 || status=$?
    [ "$status" -eq 22 ]
    grep -qF "QZ_SORT_EOR ';' is not supported" "$work/err"
    [ -z "$(find "$work/tmp" "$work/cwd" -mindepth 1)" ]
}

@test "a refused command line opens no socket and creates no file" {
    command -v strace >/dev/null || skip "no strace"
    strace -f -qq -o "$work/trace" -e trace=socket,connect,creat,mkdir,openat \
        env -i PATH=/usr/bin:/bin QZ_TMP_DIR="$work/tmp" "$ZELT_BIN_DIR/wqapolicy" /vorq/fs1 -B 0 \
        >/dev/null 2>&1 || true
    [ -s "$work/trace" ] || skip "strace could not trace"
    ! grep -E '^[0-9]+ +(socket|connect|creat|mkdir)\(' "$work/trace"
    ! grep -E 'openat\(.*O_CREAT' "$work/trace"
}

# A one-node stand-in file system with an empty policy (run_clean's
# environment reaches it through EXTRA_ENV).
standin_fs() {
    mkdir -p "$work/sd" "$work/fs/d"
    echo x >"$work/fs/d/f"
    printf 'fs fs1\n  mount %s\n  pool system id 0 block-size 256K size 1G used 1M\n' "$work/fs" >"$work/sd/vorq.conf"
    echo "RULE 'm' MIGRATE TO POOL 'system' WHERE NAME = 'none'" >"$work/empty.pol"
    EXTRA_ENV="VORQ_STANDIN_DIR=$work/sd"
}

@test "a good command line ends cleanly with code 0 and leaves no file" {
    standin_fs
    run_clean wqapolicy "$work/fs" -P "$work/empty.pol" -L 0 -I test -x 4000-4010 -g "$work/tmp"
    [ ! -s "$work/out" ]
    [ ! -s "$work/err" ]
    [ -z "$(find "$work/tmp" "$work/cwd" -mindepth 1)" ]
}

@test "a helper whose master cannot be reached ends with the socket error and leaves no file" {
    local status=0
    run_clean wqapolicy /vorq/fs1 -W -X mhost -x 4000 || status=$?
    [ "$status" -eq 22 ]
    grep -q '^\[E\] Error on socket connect(mhost:4000): ' "$work/err"
    [ -z "$(find "$work/tmp" "$work/cwd" -mindepth 1)" ]
}

@test "-Q appends every stream to the file, the banner included" {
    echo "earlier line" >"$work/log"
    standin_fs
    run_clean wqapolicy "$work/fs" -P "$work/empty.pol" -d 1 -Q "$work/log"
    [ ! -s "$work/err" ]
    [ "$(head -1 "$work/log")" = "earlier line" ]
    grep -q '^~  instance [0-9]*\.[0-9A-F]\{8\} (proto-rev-421) on testhost$' "$work/log"
}
