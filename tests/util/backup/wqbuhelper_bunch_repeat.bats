#!/usr/bin/env bats
# ctest-label: cli backup
# Bunch runs repeated, whole or after a kill at any point, leave the shadow
# as one run leaves it: runs killed in each command before and after its
# reports, and the states a kill between a pair's two rewrites leaves.

load bunch_common

setup() { bunch_begin; }
teardown() { bu_end; }

# Repeated and killed bunch runs. One shadow holds every kind of bunch line:
# a new file (b), a changed file (pair c,b), a file whose change time alone
# changed (pair c,a) and a gone file (e); a clean run makes it 0 d 0 d 0 d.
repeat_setup() {
    { rec 12 1 0 /vorq/fs1/p; rec 13 1 0 /vorq/fs1/m; rec 14 1 0 /vorq/fs1/e; } > "$T/old.tab"
    { rec 11 1 0 /vorq/fs1/n; rec 12 1 0 /vorq/fs1/p $T2 $T2 200; rec 13 1 0 /vorq/fs1/m $T1 $T2; } > "$T/new.tab"
    QZBACKUP_QBSC_INCR_SUPPORTED=1 make_shadow "$T/old.tab"
    [ "$(states)" = "b c b c a e " ]
    cp "$T/s.shd" "$T/s0.shd"
    execbunch
    [ "$status" -eq 0 ]
    [ "$(states)" = "0 d 0 d 0 d " ]
    cp "$T/s.shd" "$T/clean.shd"
    cp "$T/s0.shd" "$T/s.shd"
}

# set_states S...: writes the states S into the records, in order, in place.
set_states() {
    awk -F: -v OFS=: -v s="$*" 'BEGIN { n = split(s, st, " ") }
        /^%%/ { print; next } { $8 = st[++i]; print }' "$T/s.shd" > "$T/s.new"
    [ "$(stat -c %s "$T/s.new")" -eq "$SIZE" ]
    mv "$T/s.new" "$T/s.shd"
}

# killed_run VAR STATES: a run whose command VAR reports as the stand-in does
# (when STATES is given) and then stays; once the shadow shows STATES (or the
# command has started), the run is killed.
killed_run() {
    local var="$1" want="$2" cmd
    cmd="echo \$\$ > $T/held; exec sleep 300"
    [ -z "$want" ] || cmd="${!var}; $cmd"
    rm -f "$T/held"
    env "$var=$cmd" "$B/wqbuhelper" execbunch "$T/bunch" "$T/cl.bk" "$T/cl.ex" "$T/cl.up" "$T/s.shd" 100 \
        > "$T/killed.out" 2>&1 &
    local pid=$! i
    for i in $(seq 600); do
        [ -s "$T/held" ] && { [ -z "$want" ] || [ "$(states)" = "$want" ]; } && break
        sleep 0.05
    done
    { kill -KILL "$pid"; wait "$pid"; kill -KILL "$(cat "$T/held")"; } 2>/dev/null || true
    [ -z "$want" ] || [ "$(states)" = "$want" ]
}

@test "a bunch run repeated leaves the shadow as one run leaves it" {
    repeat_setup
    # The pair alone, then every kind at once, run twice and three times.
    for n in 2 3; do
        cp "$T/s0.shd" "$T/s.shd"
        for i in $(seq $n); do
            execbunch
            [ "$status" -eq 0 ]
            [ "$(states)" = "0 d 0 d 0 d " ]
        done
        cmp "$T/clean.shd" "$T/s.shd"
    done
    [[ "$output" != *"not rewritten"* ]]
}

@test "a bunch run killed at any point, then run again, leaves the shadow as one run leaves it" {
    repeat_setup
    # Killed in a command: before it reported anything, and after its reports.
    local kills=(
        "QZBACKUP_EXPIRE_CMD|"
        "QZBACKUP_EXPIRE_CMD|b c b c a d "
        "QZBACKUP_BACKUP_CMD|"
        "QZBACKUP_BACKUP_CMD|0 d 0 c a d "
        "QZBACKUP_UPDATE_CMD|"
        "QZBACKUP_UPDATE_CMD|0 d 0 d 0 d "
    )
    for k in "${kills[@]}"; do
        cp "$T/s0.shd" "$T/s.shd"
        killed_run "${k%%|*}" "${k#*|}"
        execbunch
        [ "$status" -eq 0 ]
        cmp "$T/clean.shd" "$T/s.shd" || { echo "killed in ${k%%|*} at '${k#*|}': $(states)"; false; }
    done
    # Killed between the two rewrites of a pair: the confirmation of each
    # pair (first record d, second still pending), the put-back of a
    # confirmed pair (first record c again, second still 0).
    local halves=("0 d b d a d " "0 c 0 d 0 d " "0 d 0 c 0 d " "b c b d a e ")
    for h in "${halves[@]}"; do
        cp "$T/s0.shd" "$T/s.shd"
        set_states $h
        execbunch
        [ "$status" -eq 0 ]
        [[ "$output" != *"not rewritten"* ]]
        cmp "$T/clean.shd" "$T/s.shd" || { echo "from '$h': $(states)"; false; }
    done
}
