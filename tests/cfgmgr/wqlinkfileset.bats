#!/usr/bin/env bats
# ctest-label: cmd standin
# wqlinkfileset and wqunlinkfileset against the daemon stand-in: the junction
# in inode form (the parent's number for a link, its own for an unlink), paths
# made absolute, the command-line refusals and the daemon's results.

load cmd_common

setup() {
    cmd_setup
    export VORQ_STANDIN_DIR="$T"
    VS="$ZELT_BIN_DIR/vorq-standin"
    mkdir -p "$T/vorq/fs1/a/f1"
    "$VS" create fs1 "$T/vorq/fs1" > /dev/null
    "$VS" fileset fs1 f1 "$T/vorq/fs1/a/f1"
    start_daemon
}
teardown() { cmd_teardown; }

ino() { "$ZELT_BIN_DIR/vorqprobe" stat "$1" | sed -n 's/.*ino=\([0-9]*\).*/\1/p'; }

@test "unlink by name, link in the current directory: the parent's inode form" {
    client_run wqunlinkfileset fs1 f1 -f
    [ "$status" -eq 0 ]
    grep -qx 'params type=55 argc=4 len=[0-9]* cookie=ok data="wqunlinkfileset\\x00fs1\\x00f1\\x00-f\\x00"' \
        <(sed "s|$ZELT_BIN_DIR/||" "$T/rec")
    [ ! -e "$T/vorq/fs1/a/f1" ]
    cd "$T/vorq/fs1/a"
    client_run wqlinkfileset fs1 f1
    [ "$status" -eq 0 ]
    [ -d "$T/vorq/fs1/a/f1" ]
    grep -qF "\\x00fs1\\x00f1\\x00/VORQ:$(ino "$T/vorq/fs1/a")$T/vorq/fs1/a/f1\\x00\"" "$T/rec"
    grep -q '^begin type=54 fs="fs1"' "$T/rec"
}

@test "link with -J, unlink with a relative -J: inode forms; an inode form passes unchanged" {
    client_run wqunlinkfileset fs1 f1
    client_run wqlinkfileset fs1 f1 -J "$T/vorq/fs1/j"
    [ "$status" -eq 0 ]
    [ -d "$T/vorq/fs1/j" ]
    cd "$T/vorq/fs1"
    client_run wqunlinkfileset fs1 -J j -f
    [ "$status" -eq 0 ]
    [ ! -e "$T/vorq/fs1/j" ]
    grep -qF "\\x00fs1\\x00-J\\x00/VORQ:" "$T/rec"
    client_run wqlinkfileset fs1 f1 -J "/VORQ:3$T/vorq/fs1/k"
    [ "$status" -eq 0 ]
    grep -qF "\\x00f1\\x00/VORQ:3$T/vorq/fs1/k\\x00\"" "$T/rec"
    [ -d "$T/vorq/fs1/k" ]
}

@test "the daemon's refusals give its codes" {
    client_run wqunlinkfileset fs1 root
    [ "$status" -eq 22 ]
    client_run wqlinkfileset fs1 f1 -J "$T/vorq/fs1/x"
    [ "$status" -eq 22 ]
}

@test "command-line refusals: messages, usage and 22, 17 or 2" {
    check() {
        local want=$1 text=$2 prog=$3
        shift 3
        client_run "$prog" "$@"
        [ "$status" -eq "$want" ] || { echo "$prog $*: status $status"; cat "$T/err"; return 1; }
        grep -qF -- "$text" "$T/err" || { echo "$prog $*:"; cat "$T/err"; return 1; }
    }
    check 22 "Too few arguments specified." wqlinkfileset fs1
    check 22 "Usage: wqlinkfileset Device FilesetName [-J JunctionPathName]" wqlinkfileset fs1
    check 22 "Option '-x' is incorrect." wqlinkfileset fs1 f1 -x
    check 22 "specified more than once" wqlinkfileset fs1 f1 -J /a -J /b
    check 22 "Required value for option '-J' is missing." wqlinkfileset fs1 f1 -J
    check 22 "Incorrect fileset name a/b." wqlinkfileset fs1 a/b
    check 17 "Incorrect path to fileset junction '$T/vorq/fs1/a'." wqlinkfileset fs1 f1 -J "$T/vorq/fs1/a"
    check 2 "Incorrect path to fileset junction '$T/vorq/fs1/no/j'." wqlinkfileset fs1 f1 -J "$T/vorq/fs1/no/j"
    check 22 "Usage: wqunlinkfileset Device {FilesetName | -J JunctionPathName} [-f]" wqunlinkfileset fs1
    check 22 "Required value for option '-J' is missing." wqunlinkfileset fs1 -J
    check 22 "Incorrect path to fileset junction '$T/vorq/fs1/none'." wqunlinkfileset fs1 -J "$T/vorq/fs1/none"
    check 22 "Incorrect fileset name a/b." wqunlinkfileset fs1 a/b
    # Nothing reached the daemon.
    ! grep -q '^begin' "$T/rec"
}

@test "without a daemon both end with 50 before looking at their arguments" {
    kill -TERM "$DAEMON"; wait "$DAEMON" || true; DAEMON=""
    client_run wqlinkfileset
    [ "$status" -eq 50 ]
    grep -qx "Failed to connect to file system daemon: No such process" "$T/err"
    client_run wqunlinkfileset fs1 f1
    [ "$status" -eq 50 ]
}
