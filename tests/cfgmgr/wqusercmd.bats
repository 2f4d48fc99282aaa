#!/usr/bin/env bats
# ctest-label: cmd standin
# wqusercmd under its names against the daemon stand-in: the table, what a
# caller who is not root may do, the caller's id appended, junctions in inode
# form, the status query's file-system name and the command trace.

load cmd_common

setup() {
    cmd_setup
    export VORQ_STANDIN_DIR="$T"
    mkdir -p "$T/vorq/fs1/sub1"
    chmod 755 "$T/vorq" "$T/vorq/fs1"
    "$ZELT_BIN_DIR/vorq-standin" create fs1 "$T/vorq/fs1" > /dev/null
    # The client and its names in $T/bin, where a caller who is not root can
    # reach them wherever the build tree lies.
    "$ZELT_SOURCE_DIR/tests/tools/open-copy" "$T" wqusercmd
    for n in wqchfileset qzchfileset wqdf wqlsdisk wqlsfileset wqlsfs wqlspolicy \
             wqlssnapshot qzlssnapshot wqnsdaccess wqsnapdir qzsnapdir wqstatus wqcrsnapshot \
             qzcrsnapshot wqdelsnapshot wqedquota wqlspool wqbogus; do
        ln -s wqusercmd "$T/bin/$n"
    done
    start_daemon
    NOBODY=$(id -u nobody 2>/dev/null || echo "")
}
teardown() { cmd_teardown; }

# as_user USER NAME ARG...: the client NAME of $T/bin run as USER in the namespace.
as_user() {
    local user=$1 name=$2
    shift 2
    status=0
    "$NS" --standin "$T" -- su -s /bin/sh "$user" -c \
        "cd '$T/vorq/fs1' && VORQCMDPORTRANGE= exec '$T/bin/$name' \"\$@\"" -- _ "$@" \
        > "$T/out" 2> "$T/err" < /dev/null || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

last_params() { grep '^params' "$T/rec" | tail -1 | sed 's/.* data="//; s/"$//'; }
last_begin() { grep '^begin' "$T/rec" | tail -1; }

@test "the table: every name and alias sends its command number" {
    run "$T/bin/wqusercmd"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 14 ]
    [ "${lines[0]}" = wqchfileset ] && [ "${lines[13]}" = wqlspool ]
    run "$T/bin/wqbogus" fs1
    [ "$status" -eq 1 ]
    [ "$output" = "wqusercmd error: unknown command wqbogus" ]
    while read -r name type fs; do
        # The daemon's own commands may refuse these arguments; the number is what counts.
        as_user root "$name" fs1 x y
        [ "$(last_begin)" = "begin type=$type fs=\"$fs\" incarnation=0" ] || { echo "$name: $(last_begin)"; return 1; }
    done <<'ROWS'
wqchfileset 57 fs1
qzchfileset 57 fs1
wqdf 17 fs1
wqlsdisk 10 fs1
wqlsfileset 56 fs1
wqlsfs 4 fs1
wqlspolicy 51 fs1
wqnsdaccess 48 fs1
wqsnapdir 41 fs1
wqcrsnapshot 33 fs1
wqdelsnapshot 34 fs1
wqedquota 22 
wqlspool 81 fs1
ROWS
    # wqedquota sends the caller's id as the last parameter.
    as_user root wqedquota -u joe
    [ "$(last_params)" = "$T/bin/wqedquota\\x00-u\\x00joe\\x000\\x00" ]
}

@test "a caller who is not root: snapshot listings, creation, snapshot directories" {
    [ -n "$NOBODY" ] || skip "no user nobody"
    as_user nobody qzlssnapshot fs1 -d
    [ "$status" -eq 1 ]
    grep -qx "qzlssnapshot: Permission failure.  The command requires root authority to execute." "$T/err"
    as_user nobody qzlssnapshot fs1 -d -j f1
    [ "$status" -eq 22 ]
    grep -qx "Permission denied" "$T/err"
    as_user nobody qzlssnapshot fs1 -d -j f1 --uid "$NOBODY"
    [ "$status" -eq 0 ]
    as_user nobody qzlssnapshot fs1 --uid 0
    [ "$status" -eq 22 ]
    as_user root qzlssnapshot fs1 -d
    [ "$status" -eq 0 ]
    as_user nobody qzcrsnapshot fs1 s1 -j f1
    [ "$status" -eq 0 ]
    [ "$(last_params)" = "$T/bin/qzcrsnapshot\\x00fs1\\x00s1\\x00-j\\x00f1\\x00$NOBODY\\x00" ]
    as_user nobody qzcrsnapshot fs1 s1
    [ "$status" -eq 1 ]
    as_user nobody qzsnapdir fs1 -q
    [ "$status" -eq 0 ]
    as_user nobody qzsnapdir fs1 -r
    [ "$status" -eq 1 ]
    as_user nobody qzchfileset fs1 f1 -t x
    [ "$status" -eq 22 ]
    grep -qx "Permission denied" "$T/err"
}

@test "junction paths in inode form; fileset names and paths refused" {
    # (the stand-in's command 57 knows only --allow-permission-change; the parameters count)
    as_user root qzchfileset fs1 -J sub1 -t new
    ino=$("$ZELT_BIN_DIR/vorqprobe" stat "$T/vorq/fs1/sub1" | sed -n 's/.*ino=\([0-9]*\).*/\1/p')
    [ "$(last_params)" = "$T/bin/qzchfileset\\x00fs1\\x00-J\\x00/VORQ:$ino$T/vorq/fs1/sub1\\x00-t\\x00new\\x00" ]
    as_user root wqlsfileset fs1 -J "$T/vorq/fs1/sub1"
    [[ "$(last_params)" == *"\\x00-J\\x00/VORQ:$ino$T/vorq/fs1/sub1\\x00" ]]
    as_user root qzchfileset fs1 -J nothere
    [ "$status" -eq 22 ]
    grep -qx "Incorrect path to fileset junction '$T/vorq/fs1/nothere'." "$T/err"
    as_user root qzchfileset fs1 a/b
    grep -qx "Incorrect fileset name a/b." "$T/err"
    as_user root wqchfileset fs1
    [ "$status" -eq 22 ]
    grep -q "Usage: wqchfileset Device {FilesetName | -J JunctionPathName}" "$T/err"
    as_user root wqlsfileset
    [ "$status" -eq 22 ]
    grep -q "Usage: wqlsfileset Device \[-d\]\[-i\]\[-L\]\[-m\]" "$T/err"
    as_user root wqlsfs 'bad name!'
    [ "$status" -eq 22 ]
    grep -qx "Invalid file system name provided: 'bad name!'." "$T/err"
}

@test "wqstatus: the file-system name from its arguments; the command trace" {
    for c in "-m|" "-1|" "fs1|fs1" "-m fs1|fs1" "x fs1|"; do
        args=${c%|*} fs=${c#*|}
        as_user root wqstatus $args
        [ "$(last_begin)" = "begin type=24 fs=\"$fs\" incarnation=0" ] || { echo "$args: $(last_begin)"; return 1; }
    done
    mkdir "$T/trace"
    chmod 777 "$T/trace"
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= VORQ_CMD_TRACING_LOC="$T/trace" \
        "$T/bin/wqcrsnapshot" fs1 s1 -j f1 > /dev/null 2>&1
    grep -q "appending callerUID '0'" "$T"/trace/zelt_cmd.wqcrsnapshot.*
    grep -q "main_loop(): connectToCfgMgr() returned 0." "$T"/trace/zelt_cmd.wqcrsnapshot.*
}

@test "an argument file or an edited text that is not a regular file is refused at once" {
    kill -TERM "$DAEMON"; wait "$DAEMON" 2>/dev/null || true; DAEMON=""
    start_daemon --script "$(script 'command 56
filelist
done 0
command 22
edit "hello\n" 100
done 0')"
    mkfifo "$T/fifo"
    # The editor puts a FIFO where the text was.
    printf '#!/bin/sh\nrm -f "$1"; mkfifo "$1"\n' > "$T/editor"
    chmod 755 "$T/editor"
    # run_bounded NAME ARG...: as root, at most 20 s (a FIFO once held the open for ever).
    run_bounded() {
        local name=$1
        shift
        status=0
        timeout 20 "$NS" --standin "$T" -- env VORQCMDPORTRANGE= EDITOR="$T/editor" "$T/bin/$name" "$@" \
            > "$T/out" 2> "$T/err" < /dev/null || status=$?
        [ "$status" -ne 77 ] || skip "no private mount namespace here"
    }
    run_bounded wqlsfileset fs1 -F "$T/fifo"
    [ "$status" -eq 22 ] || { echo "status $status"; cat "$T/err"; return 1; }
    grep -qxF "$T/fifo: not a regular file" "$T/err"
    ! grep -q '^filelist type=56 word=0' "$T/rec"
    run_bounded wqedquota -u joe
    [ "$status" -eq 0 ] || { echo "status $status"; cat "$T/err"; return 1; }
    grep -q ': not a regular file$' "$T/err"
    grep -qx 'edit kind=10 status=22 len=0' "$T/rec"
}
