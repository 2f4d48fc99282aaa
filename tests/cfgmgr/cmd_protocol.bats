#!/usr/bin/env bats
# ctest-label: cmd standin
# The command protocol end to end: cmdprobe run against the daemon stand-in,
# every message kind, the replies byte for byte in the record, the exit
# statuses, each failure path of the message loop and the connection's faults.

load cmd_common

setup() { cmd_setup; }
teardown() { cmd_teardown; }

@test "a dialogue of every kind runs to done; prompts answered from stdin" {
    cat > "$T/editor" <<'ED'
#!/bin/sh
sed -i 's/hello/edited/' "$1"
ED
    chmod +x "$T/editor"
    start_daemon --script "$(script 'command 36
stdout 1 2 "Command %s failed with return code %d.\n" abc 5
stderr 0 0 "[E] tagged %s %c %.2f\n" x 65 2.5
yesno 0 0 "[I] Sure? "
params
ask 10 0 0 "Name? "
ask 1 0 0 "None? "
locale 47
catalog 1 256 "Lost connection to file system daemon.\n"
errtext 2
catalog 0 0 "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456"
edit "hello\nsecond\n" 100
buffer 4
callback 7
filelist
inodes "'"$T"'/inodes.out" "HDR" "1 2 3\n" "4 5\n"
done errno=2')" --once
    printf '  /p/x  \n#c\nc;d\n' > "$T/list"
    INPUT=$'maybe\n\nye\nabcdefghijklmnop\n' probe_run EDITOR="$T/editor" -- --type 36 --fs /dev/fs1 \
        --buffer XYZ -- wqcmd fs1 -F "$T/list"
    [ "$status" -eq 2 ]
    diff -u - "$T/out" <<OUT
Command abc failed with return code 5.
Name? None? callback 7
OUT
    grep -qx 'tagged x A 2.50' "$T/err"
    [ "$(grep -c 'Incorrect response.  Valid responses are "no", "yes", or "noall"' "$T/err")" -eq 1 ]
    [ "$(grep -o 'Sure? ' "$T/err" | wc -l)" -eq 3 ]
    grep -q "Check file '$T/inodes.out' on $(hostname) for inodes with broken disk addresses or failures." "$T/err"
    [ "$(cat "$T/inodes.out")" = "$(printf '1 2 3\n4 5')" ]
    [ "$(stat -c %a "$T/inodes.out")" = 600 ]
    diff -u - "$T/rec" <<REC
begin type=36 fs="fs1" incarnation=0
yesno kind=3 status=0 answer=1
params type=36 argc=4 len=$(( 6 + 4 + 3 + ${#T} + 6 )) cookie=ok data="wqcmd\x00fs1\x00-F\x00$T/list\x00"
ask kind=4 status=0 len=10 text="abcdefghi\x00"
ask kind=4 status=0 len=1 text="\x00"
locale kind=5 status=0 len=3 text="no\x00"
catalog kind=6 status=0 len=40 text="Lost connection to file system daemon.\n\x00"
errtext kind=7 status=0 len=26 text="No such file or directory\x00"
catalog kind=6 status=12 len=0
edit kind=10 status=0 len=15 text="edited\nsecond\n\x00"
buffer kind=14 status=0 data="XYZ\x00"
filelist type=36 word=0 len=12 text="/p/x  ;c;;d\x00"
done rc=2
REC
}

@test "file lists: the fileset separator, the -S mode and the criteria file" {
    start_daemon --script "$(script 'command 56
filelist
done 0
command 57
filelist
done 0
command 58
criteria
done 0')"
    printf '  /p/x  \n#c\nc;d\n' > "$T/list"
    probe_run -- --type 56 -- wqlinkfileset fs1 -F "$T/list"
    [ "$status" -eq 0 ]
    printf ' a \n\n b\n' > "$T/snap"
    probe_run -- --type 57 -- wqcmd fs1 -S "$T/snap"
    [ "$status" -eq 0 ]
    printf 'x y\n\nz\n' > "$T/crit"
    probe_run -- --type 58 -- wqcmd --inode-criteria "$T/crit"
    [ "$status" -eq 0 ]
    grep -qx 'filelist type=56 word=0 len=14 text="/p/x  ,#c,c;d\\x00"' "$T/rec"
    grep -qx 'filelist type=57 word=0 len=8 text=" a ,, b\\x00"' "$T/rec"
    grep -qx 'criteria type=58 word=0 len=6 text="x y,z\\x00"' "$T/rec"
}

@test "done with internal codes gives the system errno values" {
    start_daemon --script "$(script 'command 1
done 0
command 2
done 73
command 3
done 120
command 4
done 710
command 5
done 231
command 6
done 1013
command 7
done errno=28')"
    for c in "1 0" "2 104" "3 74" "4 22" "5 112" "6 13" "7 28"; do
        set -- $c
        probe_run -- --type "$1" -- wqcmd
        [ "$status" -eq "$2" ] || { echo "command $1 gave $status, not $2"; return 1; }
    done
}

@test "failure paths of the message loop: their messages and statuses" {
    start_daemon --script "$(script 'command 1
close
command 2
shortheader 5
command 3
kind 17
command 4
kind 0
command 5
edit "text" 100')"
    check() {
        probe_run EDITOR=vi -- --type "$1" -- wqcmd
        [ "$status" -eq "$2" ] || { echo "command $1: status $status"; cat "$T/err"; return 1; }
        grep -qF "$3" "$T/err" || { echo "command $1:"; cat "$T/err"; return 1; }
    }
    check 1 104 "Lost connection to file system daemon."
    check 2 74 "Unexpected message from file system daemon, err 120."
    check 3 74 "Unexpected message from file system daemon, err 120."
    check 4 74 "Unexpected message from file system daemon, err 120."
    check 5 22 "EDITOR environment variable must be full pathname."
}

@test "the callback port: connections without the cookie are closed and the wait goes on" {
    # Any local user can connect to the client's port: a connection that stays
    # silent, sends junk, a wrong cookie or half a greeting is closed, never
    # taken for the daemon's, and never ends or holds the wait.
    start_daemon --script "$(script 'command 1
intrude
noconnect
command 2
intrude 32
noconnect
command 3
badcookie
done 0
command 4
shortgreeting
command 5
intrude
intrude 32
intrude 7
stdout 0 0 "served\n"
params
done 0')"
    for c in "1 1 held" "2 1 junk" "3 0 badcookie" "4 0 shortgreeting"; do
        set -- $c
        rm -f "$T"/zelt_cmd.cmdprobe.*
        # Polls long enough for the stranger to connect before the wait ends.
        probe_run -- --type "$1" --poll-ms 500 --trace "$T" -- wqcmd
        [ "$status" -eq 110 ] || { echo "$3: status $status"; cat "$T/err"; return 1; }
        grep -q "Connection timed out" "$T/err"
        [ "$(grep -c 'connectToCfgMgr() poll() returned 0' "$T"/zelt_cmd.cmdprobe.*)" -ge 11 ] ||
            { echo "$3: the wait was cut short"; return 1; }
        [ "$(grep -c '^intruder closed by the client' "$T/rec")" -eq "$2" ] ||
            { echo "$3:"; cat "$T/rec"; return 1; }
        : > "$T/rec"
    done
    # Three strangers first, then the daemon: the command runs to its end.
    probe_run -- --type 5 -- wqcmd one
    [ "$status" -eq 0 ] || { cat "$T/err"; return 1; }
    [ "$(cat "$T/out")" = served ]
    grep -q '^params type=5 argc=2 .* cookie=ok' "$T/rec"
    [ "$(grep -c '^intruder closed by the client' "$T/rec")" -eq 3 ]
}

@test "RESETCONN: a new connection and greeting continue the command" {
    start_daemon --script "$(script 'command 9
stdout 0 0 "before\n"
reset
stdout 0 0 "after\n"
params
done 0')" --once
    probe_run -- --type 9 -- wqcmd one
    [ "$status" -eq 0 ]
    [ "$(cat "$T/out")" = "$(printf 'before\nafter')" ]
    grep -qx 'reset' "$T/rec"
    grep -q '^params type=9 argc=2 .* cookie=ok' "$T/rec"
}

@test "a restarted daemon ends the wait with ECONNABORTED; a daemon gone ends it through init_seg" {
    start_daemon --script "$(script 'command 1
bump
command 2
nopid')"
    probe_run -- --type 1 -- wqcmd
    [ "$status" -eq 103 ]
    grep -q "Failed to connect to file system daemon: Software caused connection abort" "$T/err"
    probe_run -- --type 2 -- wqcmd
    [ "$status" -eq 50 ]
    grep -qx "Failed to connect to file system daemon: No such process" "$T/err"
}

@test "a daemon that never connects: ETIMEDOUT after the polls, or at the retry time-out" {
    start_daemon --script "$(script 'command 1
noconnect')"
    probe_run -- --type 1 --poll-ms 50 --trace "$T" -- wqcmd
    [ "$status" -eq 110 ]
    grep -q "Connection timed out" "$T/err"
    [ "$(grep -c 'connectToCfgMgr() poll() returned 0' "$T"/zelt_cmd.cmdprobe.*)" -eq 11 ]
    rm -f "$T"/zelt_cmd.cmdprobe.*
    probe_run -- --type 1 --poll-ms 50 --retry-timeout 60 --trace "$T" -- wqcmd
    [ "$status" -eq 110 ]
    [ "$(grep -c 'connectToCfgMgr() poll() returned 0' "$T"/zelt_cmd.cmdprobe.*)" -eq 2 ]
}

@test "no daemon: no image, a pid of -1, a queue of all ones" {
    probe_run -- --type 1 -- wqcmd
    [ "$status" -eq 50 ]
    grep -qx "Failed to connect to file system daemon: No such process" "$T/err"
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T"
    probe_run -- --type 1 -- wqcmd
    [ "$status" -eq 50 ]
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --pid 1 --msgq -1
    probe_run VORQCMDPORTRANGE= -- --type 1 -- wqcmd
    [ "$status" -eq 50 ]
    diff -u - "$T/err" <<ERR
Could not send message to file system daemon
Failure reason: No such file or directory
ERR
}

@test "the command trace holds the steps" {
    start_daemon --script "$(script 'command 3
params
done 0')" --once
    probe_run -- --type 3 --trace "$T" -- wqcmd
    [ "$status" -eq 0 ]
    f=$(ls "$T"/zelt_cmd.cmdprobe.*)
    for l in "main_loop(): Before socketSetUp()." "main_loop(): socketSetUp() returned 0." \
             "main_loop(): begin_command() returned 0." "main_loop(): UnMapSharedSeg() returned." \
             "connectToCfgMgr() enter, retryTimeout -1" "main_loop(): connectToCfgMgr() returned 0." \
             "main_loop(): amtRead 16 minorType 8 cmdRC 0." "main_loop(): amtRead 16 minorType 11 cmdRC 0." \
             "begin_command msg 3:3 cmdPort" "init_seg: pid $(sed -n 's/^ready pid=\([0-9]*\).*/\1/p' "$T/daemon.out")"; do
        grep -qF "$l" "$f" || { echo "missing: $l"; cat "$f"; return 1; }
    done
    # Each line begins with the ctime stamp.
    grep -qE '^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4} main_loop' "$f"
}

@test "over IPv6 the same dialogue runs" {
    ip -6 addr show lo 2>/dev/null | grep -q '::1/128' || skip "no ::1 here"
    start_daemon --ipv6 --script "$(script 'command 4
stdout 0 0 "six %d\n" 6
params
done 0')" --once
    probe_run -- --type 4 -- wqcmd
    [ "$status" -eq 0 ]
    [ "$(cat "$T/out")" = "six 6" ]
    grep -q '^params type=4 argc=1 len=6 cookie=ok' "$T/rec"
}

@test "file-system names: /dev/ stripped, /dev/ kept, too long refused before anything is sent" {
    start_daemon --script "$(script 'command *
done 0')"
    probe_run -- --type 1 --fs /dev//fs9 -- wqcmd
    [ "$status" -eq 0 ]
    probe_run -- --type 1 --fs /dev/ -- wqcmd
    [ "$status" -eq 0 ]
    long=$(printf 'f%.0s' $(seq 256))
    probe_run -- --type 1 --fs "/dev/$long" -- wqcmd
    [ "$status" -eq 22 ]
    grep -qx "The file system name ($long) is longer than the maximum allowable length (255)." "$T/err"
    [ "$(grep -c '^begin' "$T/rec")" -eq 2 ]
    grep -qx 'begin type=1 fs="fs9" incarnation=0' "$T/rec"
    grep -qx 'begin type=1 fs="/dev/" incarnation=0' "$T/rec"
}

@test "the cookie's random source fails: the reasons and 22" {
    start_daemon
    probe_run -- --type 1 --random "$T/none" -- wqcmd
    [ "$status" -eq 22 ]
    grep -q "^fillRandomBuffer: failed to open /dev/urandom, rc 2" "$T/err"
    grep -qx "Could not generate command cookie." "$T/err"
    grep -qx "Failure reason: rc 2 No such file or directory" "$T/err"
    printf 'ab' > "$T/short"
    probe_run -- --type 1 --random "$T/short" -- wqcmd
    [ "$status" -eq 22 ]
    grep -q "^fillRandomBuffer: failed; bytesRead 2 < len 4" "$T/err"
}

@test "requests with bad lengths: caller buffer, edit area, inode names, prompts at end of input" {
    cat > "$T/editor" <<'ED'
#!/bin/sh
sed -i 's/a/aaaaaaaaaa/' "$1"
ED
    chmod +x "$T/editor"
    start_daemon --script "$(script 'command 1
buffer 100
edit "a" 4
yesno 0 0 "q? "
ask 10 0 0 "t? "
done 0
command 2
buffer 4
done 0
command 3
inodes "'"$(printf 'n%.0s' $(seq 1024))"'"
done 0
command 4
filelist
done 0
command 5
inodes "'"$T"'/none/x"
done 0')"
    probe_run EDITOR="$T/editor" -- --type 1 --buffer abc -- wqcmd
    [ "$status" -eq 0 ]
    grep -qx 'buffer kind=14 status=22' "$T/rec"
    grep -qx 'edit kind=10 status=22 len=0' "$T/rec"
    grep -qx 'yesno kind=3 status=-1 answer=0' "$T/rec"
    grep -qx 'ask kind=4 status=-1 len=0' "$T/rec"
    grep -qF "Error reading string for zeltd" "$T/err"
    grep -qF "Error editing string from zeltd" "$T/err"
    probe_run -- --type 2 -- wqcmd
    [ "$status" -eq 74 ]
    grep -qx "Unexpected message from file system daemon, err 120." "$T/err"
    probe_run -- --type 3 -- wqcmd
    [ "$status" -eq 74 ]
    grep -qx "Failed to receive inode list: Bad message." "$T/err"
    probe_run -- --type 4 -- wqcmd fs1
    [ "$status" -eq 2 ]
    probe_run -- --type 4 -- wqcmd fs1 -F
    [ "$status" -eq 22 ]
    mkdir -p "$T/bin"
    ns_run sh -c "mkdir -p /var/zelt/tmp && $ZELT_BIN_DIR/cmdprobe run --poll-ms 200 --type 5 -- wqcmd 2>&1; ls /var/zelt/tmp"
    [ "$status" -eq 0 ]
    [[ "$output" == *"Failed to open $T/none/x: No such file or directory"* ]]
    [[ "$output" == *"Check file '/var/zelt/tmp/pit.interestingInodes."*"' on $(hostname) for inodes that were found matching the criteria."* ]]
    [[ "$output" == *"pit.interestingInodes."* ]]
}

@test "the callback's result ends the command" {
    start_daemon --script "$(script 'command 1
callback 3
done 0')"
    probe_run -- --type 1 --callback-rc 5 -- wqcmd
    [ "$status" -eq 5 ]
    [ "$(cat "$T/out")" = "callback 3" ]
    probe_run -- --type 1 -- wqcmd
    [ "$status" -eq 0 ]
}

@test "a bad script stops the daemon at start, naming file and line" {
    printf 'command 1\nparams\nfrobnicate 3\n' > "$T/bad"
    run "$ZELT_BIN_DIR/zeltd-standin" serve "$T" --script "$T/bad"
    [ "$status" -eq 2 ]
    [[ "$output" == *"$T/bad:3: unknown step frobnicate"* ]]
    run "$ZELT_BIN_DIR/zeltd-standin" serve "$T" --incarnation 0x80000000
    [ "$status" -eq 2 ]
    run "$ZELT_BIN_DIR/zeltd-standin" serve "$T" --fsctl flush
    [ "$status" -eq 2 ]
    [[ "$output" == *usage* ]]
}

@test "the inode list: never written through a link, the daemon's name nor the fallback's" {
    mkdir "$T/ztmp"
    start_daemon --script "$(script 'command 15
inodes "'"$T"'/inodes.out" "HDR" "1 2 3\n"
done 0')"
    local kind why
    for kind in symbolic hard; do
        rm -f "$T/inodes.out" "$T/ztmp"/*
        echo keep > "$T/victim"
        chmod 644 "$T/victim"
        if [ "$kind" = symbolic ]; then
            ln -s "$T/victim" "$T/inodes.out"
            why="Too many levels of symbolic links"
        else
            ln "$T/victim" "$T/inodes.out"
            why="Too many links"
        fi
        # The fallback's name was once always the same: plant a link there too.
        ln -s "$T/victim" "$T/ztmp/pit.interestingInodes.1804289383"
        local names=()
        for run in 1 2; do
            BINDS="--bind $T/ztmp:/var/zelt/tmp" probe_run -- --type 15 -- wqcmd
            [ "$status" -eq 0 ] || { cat "$T/err"; return 1; }
            grep -qxF "Failed to open $T/inodes.out: $why" "$T/err" || { echo "$kind"; cat "$T/err"; return 1; }
            f=$(sed -n "s|^Check file '/var/zelt/tmp/\(pit\.interestingInodes\.[0-9]*\)' on .*|\1|p" "$T/err")
            [ -n "$f" ] && [ -f "$T/ztmp/$f" ] && [ ! -L "$T/ztmp/$f" ] || { cat "$T/err"; ls -l "$T/ztmp"; return 1; }
            [ "$(cat "$T/ztmp/$f")" = "1 2 3" ]
            [ "$(stat -c %a "$T/ztmp/$f")" = 600 ]
            names+=("$f")
        done
        [ "${names[0]}" != "${names[1]}" ]
        [ "$(cat "$T/victim")" = keep ] || { echo "$kind: written through"; false; }
        [ "$(stat -c %a "$T/victim")" = 644 ]
        [ -e "$T/inodes.out" ]
    done
}
