#!/usr/bin/env bats
# ctest-label: run run.xs standin
# ctest-cost: 140
# ctest-parts: 2
# wqapolicy with helpers in network namespaces cut off from the master by
# packet filter rules in a helper's namespace: traffic dropped for good in
# the middle of the execution, and connections reset. The master notices
# the loss, hands the lost helper's bunches to the others and says that
# they may have run twice (the run does not end as a plain success); the
# cut-off helper takes no further bunch and ends on its own; a reset is
# noticed at once, not by the liveness watch.

bats_require_minimum_version 1.5.0

load helpers_common

teardown() {
    local p
    for p in $(leftovers); do kill -9 "$p" 2>/dev/null || true; done
    if [ -n "${netns:-}" ]; then "$ZELT_BIN_DIR/netns-nodes" down $netns 2>/dev/null || true; fi
}

setup() {
    T="$BATS_TEST_TMPDIR"
    [ "$(id -u)" -eq 0 ] || skip "helpers in network namespaces need root"
    [ -d "${ZELT_BUILD_DIR:-}/zeltbin" ] || skip "no image of the product commands in this build"
    "$ZELT_BIN_DIR/netns-nodes" check || skip "network namespaces cannot be made here"
    command -v nft >/dev/null || skip "no nft to cut a helper off"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs/a" "$T/log.d"
    for i in $(seq 1 40); do echo "data $i" > "$fs/a/f$i.dat"; done
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
EOC
    # Only the helpers in the namespaces work (no local helper); the
    # product's starter starts them as root with no remote shell set.
    export VORQ_STANDIN_DIR="$T/sd" TMPDIR="$T/tmp" QZ_TMP_DIR="$T/tmp" FIXTURE_LOG="$T/log"
    export QZ_POLICY_DEVTEST=s
    unset QZ_DSH_CMD QZ_MIGRATE_CMD QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_HELPER_WAIT_SECONDS
    cat > "$T/x" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$T/list.sh'
RULE 'l' LIST 'x' WHERE NAME LIKE 'f%.dat'
EOP
    # Each bunch is kept with the namespace that ran it and when it began.
    cat > "$T/list.sh" <<'EOS'
#!/bin/bash
[ "$1" = TEST ] && exit 0
ns=$(ip netns identify $$ 2>/dev/null)
f=$(mktemp "$FIXTURE_LOG.d/bunch.${ns:-none}.XXXXXX")
{ date +%s.%N; sed 's/.* -- //' "$2"; } > "$f"
# With BOTH_NS each bunch waits (60 s at most) until a helper of each of
# those namespaces has begun one: a helper slow to start still gets work.
for n in ${BOTH_NS:-}; do
    end=$((SECONDS + 60))
    until ls "$FIXTURE_LOG.d"/bunch."$n".* >/dev/null 2>&1 || [ "$SECONDS" -ge "$end" ]; do sleep 0.1; done
done
if [ -n "${SLOW_NS:-}" ] && [ "$ns" = "$SLOW_NS" ]; then
    # Held until the run is over ($T/rc), SLOW_SLEEP seconds at most.
    end=$((SECONDS + SLOW_SLEEP))
    while [ ! -e "$SLOW_UNTIL" ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
else
    sleep "${FIXTURE_SLEEP:-0}"
fi
exit 0
EOS
    chmod +x "$T/list.sh"
    pre=$("$ZELT_BIN_DIR/netns-nodes" unique nc)
    n1="${pre}n1" n2="${pre}n2"
    netns="$n1 $n2"
    read -r _ _ addr1 < <("$ZELT_BIN_DIR/netns-nodes" up "$n1")
    read -r _ _ addr2 < <("$ZELT_BIN_DIR/netns-nodes" up "$n2")
    # Both helpers reach the master at the address of the first link.
    ip -n "$n1" route add default via "$addr1"
    ip -n "$n2" route add default via "$addr2"
}

# Starts the run in the background; its status goes to $T/rc.
start_run() {
    (
        rc=0
        timeout 300 "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- \
            "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/x" -N "$n1,$n2" -X "$addr1" -I yes -B 2 -m 1 "$@" \
            >"$T/out" 2>"$T/err" || rc=$?
        echo "$rc" > "$T/rc"
    ) &
    run_pid=$!
}
# Waits until the helper in namespace $1 has begun a bunch.
wait_for_bunch() {
    for _ in $(seq 3000); do
        ls "$T/log.d"/bunch."$1".* >/dev/null 2>&1 && return 0
        [ -e "$T/rc" ] && break
        sleep 0.02
    done
    echo "no bunch in $1"; ls "$T/log.d"; cat "$T/out" "$T/err"; return 1
}
# Files the bunches named, one line each, and those named twice.
bunch_files() { for f in "$T"/log.d/bunch.*; do tail -n +2 "$f"; done | sort; }
# The helper processes still running in namespace $1.
helpers_in() { ip netns pids "$1" 2>/dev/null | while read -r p; do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'wqapolicy na -W ' && echo "$p"; done; return 0; }
cut_off() {
    local ns=$1 verdict=$2
    ip netns exec "$ns" nft -f - <<EON
table inet cut {
  chain in { type filter hook input priority 0; policy accept; tcp sport != 0 $verdict; }
  chain out { type filter hook output priority 0; policy accept; tcp dport != 0 $verdict; }
}
EON
}

@test "a helper cut off for good during execution ends, and the master says what it handed out again" {
    # A short monitor period keeps the liveness bound at a few seconds.
    export QZ_POLICY_DEBUG_SECONDS=2 FIXTURE_SLEEP=1 BOTH_NS="$n1 $n2"
    start_run
    # Both helpers work before one is cut off: the other takes its work.
    wait_for_bunch "$n1"
    wait_for_bunch "$n2"
    cut_off "$n1" drop
    cut=$(date +%s.%N)
    wait "$run_pid"
    rc=$(cat "$T/rc")
    [ "$rc" -ne 77 ] || skip "no private mount namespace here"
    # Every file ran; those that ran twice were handed out again.
    bunch_files | sort -u > "$T/done"
    (cd "$fs" && find "$fs" -type f -name 'f*.dat' | sort) > "$T/all"
    diff "$T/all" "$T/done" || { cat "$T/err"; false; }
    again=$(sed -n 's/^\[W\] \([0-9]*\) work items of lost helpers were handed out again.*/\1/p' "$T/out" "$T/err")
    [ -n "$again" ] && [ "$again" -gt 0 ] || { cat "$T/out" "$T/err"; false; }
    twice=$(bunch_files | uniq -d | wc -l)
    [ "$twice" -le "$again" ] || { echo "$twice ran twice, $again said"; false; }
    grep -q 'work items were recovered for re-execution' "$T/out" || { cat "$T/out"; false; }
    # Not a plain success.
    [ "$rc" -ne 0 ] || { cat "$T/err"; false; }
    # The cut-off helper began no bunch after the one it held.
    late=0
    for f in "$T"/log.d/bunch."$n1".*; do
        began=$(head -n 1 "$f")
        awk -v b="$began" -v c="$cut" 'BEGIN { exit !(b > c) }' && late=$((late + 1))
    done
    [ "$late" -le 1 ] || { echo "$late bunches began on $n1 after the cut"; false; }
    # It ends on its own within the liveness bound (a few periods).
    for _ in $(seq 300); do
        [ -z "$(helpers_in "$n1")" ] && break
        sleep 0.1
    done
    [ -z "$(helpers_in "$n1")" ] || { echo "helper in $n1 still runs"; false; }
}

@test "a reset from a helper's side is noticed at once and its bunch goes to the other helper" {
    # The helper in the first namespace holds its bunch until the run is
    # over (50 s at most), so that only its keep-alive lines cross its
    # connections; the packets of the master are answered by resets. With
    # the default period the liveness watch would take 45 s or more.
    export FIXTURE_SLEEP=0.2 SLOW_NS="$n1" SLOW_SLEEP=50 SLOW_UNTIL="$T/rc"
    start_run
    wait_for_bunch "$n1"
    # The other helper must have joined: a run whose only helper is lost
    # before another has connected ends with the work not done.
    wait_for_bunch "$n2"
    ip netns exec "$n1" nft -f - <<EON
table inet cut {
  chain in { type filter hook input priority 0; policy accept; tcp sport != 0 reject with tcp reset; }
}
EON
    start=$SECONDS
    wait "$run_pid"
    took=$((SECONDS - start))
    rc=$(cat "$T/rc")
    [ "$rc" -ne 77 ] || skip "no private mount namespace here"
    bunch_files | sort -u > "$T/done"
    (find "$fs" -type f -name 'f*.dat' | sort) > "$T/all"
    diff "$T/all" "$T/done" || { cat "$T/err"; false; }
    [ "$took" -lt 40 ] || { echo "took $took s"; cat "$T/err"; false; }
    grep -q '^\[W\] [1-9][0-9]* work items of lost helpers were handed out again' "$T/err" || { cat "$T/err"; false; }
    # The helper ends once its bunch is done: it takes no further one. With
    # the filter gone the master's side answers its connections with resets
    # (its own liveness watch would take the default period).
    ip netns exec "$n1" nft delete table inet cut
    for _ in $(seq 900); do
        [ -z "$(helpers_in "$n1")" ] && break
        sleep 0.1
    done
    [ -z "$(helpers_in "$n1")" ] || { echo "helper in $n1 still runs"; false; }
    [ "$(ls "$T"/log.d/bunch."$n1".* | wc -l)" -eq 1 ]
}
