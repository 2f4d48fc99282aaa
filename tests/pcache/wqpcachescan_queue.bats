#!/usr/bin/env bats
# ctest-label: pcache cmd standin
# Queueing end to end: the real wqpcache of the build image hands the operations file to
# the daemon stand-in, which records command 72 with the queue verb, the recovery type,
# the run's sequence number and snapshot id, and the file as the buffer.

load pcfixture
load ../cfgmgr/cmd_common

setup() {
    [ "$(id -u)" -eq 0 ] || skip "the namespace runner needs root"
    pcfx_begin
    chmod 755 "$T"
    "$ZELT_BIN_DIR/zeltd-standin" serve "$T/sd" --record "$T/rec" \
        > "$T/daemon.out" 2> "$T/daemon.err" &
    DAEMON=$!
    for _ in $(seq 200); do
        grep -q '^ready' "$T/daemon.out" 2>/dev/null && break
        sleep 0.05
    done
    grep -q '^ready' "$T/daemon.out"
}
teardown() {
    [ -z "${DAEMON:-}" ] || { kill -TERM "$DAEMON" 2>/dev/null; wait "$DAEMON" 2>/dev/null; }
    pcfx_end
}

@test "the operations file reaches the daemon as command 72 with the run's numbers" {
    PCFX_REAL_QUEUE=1 pcfx_run two-names
    [ "$(cat "$T/out/rc")" = 0 ] || { cat "$T/out/stderr" "$T/daemon.err"; false; }
    grep '^begin' "$T/rec" | tail -1 | grep -q '^begin type=72 fs="fs1"'
    params=$(grep '^params' "$T/rec" | tail -1 | sed 's/.* data="//; s/"$//; s/\\x00/|/g')
    echo "$params" | grep -q '|fs1|1|fset1|0|3|5|1|' || { echo "$params"; false; }
    want="$(sed ':a;N;$!ba;s/\n/\\n/g' "$T/rxm/fs1-7/recovery/recoveryops")\\n\\x00"
    [ "$(grep '^buffer' "$T/rec" | tail -1 | sed 's/.* data="//; s/"$//')" = "$want" ]
}
