#!/usr/bin/env bats
# ctest-label: cmd standin
# zeltd-standin as a daemon: the node-status fields of mkseg, the image and
# queue of serve and what it leaves on exit, and the built-in commands that
# no script names (configuration values, flush statuses in call order, the
# parameters and caller buffers recorded).

load ../../cfgmgr/cmd_common

setup() { cmd_setup; }
teardown() { cmd_teardown; }

field() { od -An -t "u$2" -j "$(( $1 ))" -N "$2" "$T/ss0" | tr -d ' '; }

@test "mkseg writes the node-status fields" {
    run "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --health 1700000000.5 --check-interval 30 \
        --quorum 3 --audit 2
    [ "$status" -eq 0 ]
    [ "$(field 0x41A18 4)" -eq 1700000000 ]
    [ "$(field 0x41A1C 4)" -eq 5 ]
    [ "$(field 0x41A20 4)" -eq 3 ]
    [ "$(field 0x41A24 4)" -eq 30 ]
    [ "$(field 0x41A28 4)" -eq 2 ]
    run "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --health now
    [ "$status" -eq 0 ]
    now=$(date +%s)
    [ $(( now - $(field 0x41A18 4) )) -le 5 ]
    for bad in "--health 1.x" "--health 1.1000000000" "--quorum q" "--check-interval -1"; do
        run "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" $bad
        [ "$status" -eq 2 ] || { echo "$bad: $status"; return 1; }
    done
}

@test "serve: its pid and queue in the image, seen by the client; on exit pid -1 and no queue" {
    start_daemon --incarnation 5 --quorum 3 --audit 1
    pid=$(sed -n 's/^ready pid=\([0-9]*\) msgq=\([0-9]*\)/\1/p' "$T/daemon.out")
    q=$(sed -n 's/^ready pid=\([0-9]*\) msgq=\([0-9]*\)/\2/p' "$T/daemon.out")
    [ "$(field 0x209CC 4)" -eq "$pid" ]
    [ "$(field 0x209D8 4)" -eq "$q" ]
    ns_run env VORQ_STANDIN_DIR= "$ZELT_BIN_DIR/cmdprobe" seg
    [ "${lines[1]}" = "pid=$pid incarnation=5 msgq=$q ipv6=0" ]
    [[ "${lines[2]}" == *"quorum=3"*"audit=1" ]]
    ipcs -q | grep -qw "$q"
    kill -TERM "$DAEMON"
    wait "$DAEMON"
    DAEMON=""
    [ "$(field 0x209CC 4)" -eq 4294967295 ]
    ! ipcs -q | awk '{print $2}' | grep -qx "$q"
}

@test "a client of another user can post to the queue" {
    id nobody >/dev/null 2>&1 || skip "no user nobody"
    start_daemon --script "$(script 'command 1
params
done 0')" --once
    chmod 755 "$T"
    # A copy of the probe the other user can reach wherever the build tree lies.
    "$ZELT_SOURCE_DIR/tests/tools/open-copy" "$T/open" cmdprobe
    ns_run su -s /bin/sh nobody -c "$T/open/bin/cmdprobe run --poll-ms 200 --type 1 -- wqcmd x"
    [ "$status" -eq 0 ]
    grep -q '^params type=1 argc=2' "$T/rec"
}

@test "command 26 answers a configuration value from cfgvalues" {
    printf 'wqcCmdPortRange 7000-7100\nautoload   yes\n' > "$T/cfgvalues"
    start_daemon
    probe_run -- --type 26 -- wqctl showCfgValue autoload
    [ "$status" -eq 0 ]
    [ "$(cat "$T/out")" = "yes" ]
    probe_run -- --type 26 -- wqctl showCfgValue nothere
    [ "$status" -eq 2 ]
    [ ! -s "$T/out" ]
}

@test "command 44: the configured statuses, in the order called" {
    start_daemon --fsctl suspendandflush=22 --fsctl resume=56
    for c in "flush 0" "suspendandflush 22" "resume 56" "bogus 22"; do
        set -- $c
        probe_run -- --type 44 -- wqfsctl fs1 "$1"
        [ "$status" -eq "$2" ] || { echo "$1: $status"; return 1; }
    done
    diff -u - <(grep '^fsctl' "$T/rec") <<REC
fsctl verb=flush status=0
fsctl verb=suspendandflush status=22
fsctl verb=resume status=56
fsctl verb="bogus" refused
REC
}

@test "commands 50, 72 and others: parameters recorded, caller buffers by their length parameter" {
    start_daemon
    probe_run -- --type 50 --buffer "policy text" -- wqchpolicy fs1 name 12 0
    [ "$status" -eq 0 ]
    grep -qx 'buffer kind=14 status=0 data="policy text\\x00"' "$T/rec"
    probe_run -- --type 72 --buffer "0123456789" -- wqpcache fs1 3 "" 0 0 -1 0 0 4 0
    [ "$status" -eq 0 ]
    grep -qx 'buffer kind=14 status=0 data="0123"' "$T/rec"
    probe_run -- --type 72 -- wqpcache fs1 3 "" 0 0 -1 0 0 0 0
    [ "$status" -eq 0 ]
    probe_run -- --type 99 -- wqcmd anything
    [ "$status" -eq 0 ]
    [ "$(grep -c '^buffer' "$T/rec")" -eq 2 ]
    [ "$(grep -c '^params' "$T/rec")" -eq 4 ]
    grep -qx 'params type=99 argc=2 len=15 cookie=ok data="wqcmd\\x00anything\\x00"' "$T/rec"
}
