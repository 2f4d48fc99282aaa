#!/usr/bin/env bats
# ctest-label: cli backup
# Bunch runs with the client stand-in over a shadow made by the update and
# bunch lists cut from its lists: states, client lists, logs and statuses.

load bunch_common

setup() { bunch_begin; }
teardown() { bu_end; }

@test "sent records become 0, the shadow keeps its length and is not inherited" {
    for i in 1 2 3; do rec 1$i 1 0 /vorq/fs1/f$i; done > "$T/new.tab"
    make_shadow
    execbunch
    [ "$status" -eq 0 ]
    [[ "$output" == *"::EXECANDMONITOR::3::0::0::"* ]]
    [ "$(states)" = "0 0 0 " ]
    [ "$(stat -c %s "$T/s.shd")" -eq "$SIZE" ]
    [ "$(cat "$T/cl.bk")" = "$(printf '"/vorq/fs1/f1"\n"/vorq/fs1/f2"\n"/vorq/fs1/f3"')" ]
    grep -q "^PATH /vorq/fs1/f2$" "$T/log"
    ! grep -q "^FD .*s.shd" "$T/log"
    [ ! -e "$T/cl.ex" ]
}

@test "QZBACKUP_NO_QUOTES writes bare list lines" {
    rec 11 1 0 /vorq/fs1/f1 > "$T/new.tab"
    make_shadow
    QZBACKUP_NO_QUOTES=1 execbunch
    [ "$status" -eq 0 ]
    [ "$(cat "$T/cl.bk")" = "/vorq/fs1/f1" ]
}

@test "updated and ctimech lines only: no expire run, the result is the update's status" {
    { rec 11 1 0 /vorq/fs1/a; rec 12 1 0 /vorq/fs1/b; } > "$T/old.tab"
    { rec 11 1 0 /vorq/fs1/a $T1 $T2; rec 12 1 0 /vorq/fs1/b $T2 $T2; } > "$T/new.tab"
    QZBACKUP_QBSC_INCR_SUPPORTED=1 make_shadow "$T/old.tab"
    printf 'exit 3\n' > "$T/scen"
    execbunch
    [ "$status" -eq 3 ]
    [[ "$output" == *"update command close returned 768"* ]]
    [[ "$output" == *"::EXECANDMONITOR::1::0::768::"* ]]
    ! grep -q "^CMD expire" "$T/log"
    [ "$(grep -c '^CMD' "$T/log")" -eq 2 ]
    [ "$(states)" = "d 0 d 0 " ]
}

@test "sent, then unsuccessful, gives 0 then b; sent once more changes nothing" {
    rec 11 1 0 /vorq/fs1/a > "$T/new.tab"
    make_shadow
    printf 'default none\nprint Normal File-->  1 /vorq/fs1/a [Sent]\nprint Normal File-->  1 /vorq/fs1/a  ** Unsuccessful **\nprint Normal File-->  1 /vorq/fs1/a [Sent]\n' > "$T/scen"
    execbunch
    [ "$status" -eq 0 ]
    [[ "$output" == *"::EXECANDMONITOR::3::0::0::"* ]]
    [ "$(states)" = "b " ]
}

@test "a confirmed pair c,b becomes d,0; a failure puts it back to c,b" {
    rec 11 1 0 /vorq/fs1/a > "$T/old.tab"
    rec 11 1 0 /vorq/fs1/a $T2 $T2 200 > "$T/new.tab"
    make_shadow "$T/old.tab"
    [ "$(states)" = "c b " ]
    execbunch
    [ "$status" -eq 0 ]
    [ "$(states)" = "d 0 " ]
    [ "$(stat -c %s "$T/s.shd")" -eq "$SIZE" ]
    printf 'default failed\n' > "$T/scen"
    execbunch
    [ "$(states)" = "d 0 " ]  # a new run never confirmed it: still as it was
}

@test "a reported failure after a confirmation in the same run reverts the pair" {
    rec 11 1 0 /vorq/fs1/a > "$T/old.tab"
    rec 11 1 0 /vorq/fs1/a $T2 $T2 200 > "$T/new.tab"
    make_shadow "$T/old.tab"
    printf "print QBS1228E Sending of object '/vorq/fs1/a' failed.\n" > "$T/scen"
    execbunch
    [[ "$output" == *"::EXECANDMONITOR::2::1::0::"* ]]
    [ "$(states)" = "c b " ]
}

@test "an expiry: e becomes d, and a no-object report counts as done" {
    { rec 11 1 0 /vorq/fs1/a; rec 12 1 0 /vorq/fs1/b; } > "$T/old.tab"
    : > "$T/new.tab"
    make_shadow "$T/old.tab"
    printf 'default none\nprint QBS1345W No objects on server match '"'"'/vorq/fs1/a'"'"'\nprint Normal File-->  1 /vorq/fs1/b [Sent]\n' > "$T/scen"
    execbunch
    [ "$status" -eq 0 ]
    [ "$(states)" = "d d " ]
    [ "$(cat "$T/cl.ex")" = "$(printf '"/vorq/fs1/a"\n"/vorq/fs1/b"')" ]
}

@test "an unrequested path, other client messages and the totals block" {
    rec 11 1 0 /vorq/fs1/a > "$T/new.tab"
    make_shadow
    printf 'default sent\nprint Normal File-->  1 /vorq/fs1/zz [Sent]\nprint QBS0001I some note\nprint garbage\ntotals 1\n' > "$T/scen"
    execbunch
    [ "$status" -eq 0 ]
    [[ "$output" == *"unrequested backup path:/vorq/fs1/zz"* ]]
    [[ "$output" == *"QBS0001I some note"* ]]
    [[ "$output" != *"garbage"* ]]
    [ "$(grep -c '^Total number of' <<< "$output")" -eq 10 ]
    [[ "$output" == *"Elapsed processing time"* ]]
    [ "$(states)" = "0 " ]
}

@test "the old form writes the expire list and runs only the expire command" {
    printf '1 1 0 -- /vorq/fs1/a\n2 1 0 -- /vorq/fs1/b\n' > "$T/bunch"
    run "$B/wqbuhelper" execbunch "$T/bunch" /dev/null "$T/cl.ex" /dev/null /dev/null 10
    [ "$status" -eq 0 ]
    [[ "$output" == *"::EXECANDMONITOR::0::0::0::"* ]]
    [ "$(cat "$T/cl.ex")" = "$(printf '"/vorq/fs1/a"\n"/vorq/fs1/b"')" ]
    [ "$(grep -c '^CMD' "$T/log")" -eq 1 ]
    grep -q '^CMD expire' "$T/log"
}

@test "a path to remove: the first occurrence with one following slash" {
    printf '1 1 0 -- /fs/.snapshots/snap1/dir/f\n2 1 0 -- /fs/other/g\n' > "$T/bunch"
    run "$B/wqbuhelper" execbunch "$T/bunch" /dev/null "$T/cl.ex" /dev/null /dev/null 10 /fs/.snapshots/snap1
    [[ "$output" == *"[/fs/.snapshots/snap1] not found in [/fs/other/g], skipping"* ]]
    [ "$(cat "$T/cl.ex")" = '"dir/f"' ]
    run "$B/wqbuhelper" execbunch "$T/bunch" /dev/null "$T/cl.ex" /dev/null /dev/null 10 .snapshots/snap1
    [ "$(head -1 "$T/cl.ex")" = '"/fs/dir/f"' ]
}

@test "client statuses: exit codes and signals are never 0" {
    rec 11 1 0 /vorq/fs1/a > "$T/new.tab"
    make_shadow
    printf 'exit 1\n' > "$T/scen"
    execbunch
    [ "$status" -eq 1 ]
    [[ "$output" == *"backup command close returned 256"* ]]
    printf 'signal 9\n' > "$T/scen"
    execbunch
    [ "$status" -eq 137 ]
    QZBACKUP_BACKUP_CMD="exit 42" execbunch
    [ "$status" -eq 42 ]
    unset QZBACKUP_BACKUP_CMD
    execbunch
    [ "$status" -eq 0 ]
    [[ "$output" == *"backup command not provided in exec"* ]]
}

@test "bad bunch lists skip every command with their codes" {
    rec 11 1 0 /vorq/fs1/a > "$T/new.tab"
    make_shadow
    local cases=(
        "155|garbage line"
        "155|1 1 0 updated 0 x -- /vorq/fs1/a"
        "155|1 1 0 updated 1a x -- "
        "154|1 1 0 updated 1a no separator"
    )
    for c in "${cases[@]}"; do
        printf '%s\n' "${c#*|}" > "$T/bunch"
        rm -f "$T/log"
        execbunch
        [ "$status" -eq "${c%%|*}" ]
        [ ! -e "$T/log" ]
    done
    run "$B/wqbuhelper" execbunch "$T/bunch" /dev/null "$T/cl.ex" "$T/cl.up" "$T/s.shd" 10
    [ "$status" -eq 253 ]
    for i in $(seq 1 101); do echo "1 1 0 updated $((i + 256)) x -- /vorq/fs1/p$i"; done > "$T/bunch"
    execbunch
    [ "$status" -eq 151 ]
    [ ! -e "$T/log" ]
    printf '1 1 0 updated 1a x -- /vorq/fs1/a\n' > "$T/bunch"
    run "$B/wqbuhelper" execbunch "$T/bunch" "$T/cl.bk" "$T/cl.ex" "$T/cl.up" "$T/none.shd" 10
    [ "$status" -eq 101 ]
}

@test "unknown dispositions, newlines and quotes in paths are skipped" {
    rec 11 1 0 /vorq/fs1/a > "$T/new.tab"
    make_shadow
    off=$(sed -n 's/.*updated \([0-9a-f]*\) .*/\1/p' "$T/backup")
    printf '1 1 0 whatever %s x -- /vorq/fs1/a\n1 1 0 updated %s x -- /vorq/fs1/a\\nb\n1 1 0 updated %s x -- /vorq/fs1/"q\n1 1 0 updated %s x -- /vorq/fs1/a\n' \
        "$off" "$off" "$off" "$off" > "$T/bunch"
    execbunch
    [ "$status" -eq 0 ]
    [[ "$output" == *"cannot determine disposition"* ]]
    [ "$(cat "$T/cl.bk")" = '"/vorq/fs1/a"' ]
    [ "$(states)" = "0 " ]
}

@test "eight bunches on disjoint ranges run at once under the lock" {
    for i in $(seq 10 49); do rec $i 1 0 /vorq/fs1/f$i; done > "$T/new.tab"
    make_shadow
    split -n l/8 -d "$T/bunch" "$T/part"
    export QZBACKUP_LOCK_SHADOW=1
    for p in "$T"/part*; do
        QZBACKUP_BACKUP_CMD="$B/qbs-standin backup $p.bk" \
            "$B/wqbuhelper" execbunch "$p" "$p.bk" "$p.ex" "$p.up" "$T/s.shd" 100 > "$p.out" &
    done
    wait
    [ "$(states)" = "$(printf '0 %.0s' $(seq 10 49))" ]
    [ "$(stat -c %s "$T/s.shd")" -eq "$SIZE" ]
}

@test "a held range makes the run wait with its message" {
    rec 11 1 0 /vorq/fs1/a > "$T/new.tab"
    make_shadow
    export QZBACKUP_LOCK_SHADOW=1
    "$RANGELOCK" "$T/s.shd" 0 0 -- sh -c "touch $T/held; sleep 1" &
    for i in $(seq 100); do [ -e "$T/held" ] && break; sleep 0.1; done
    execbunch
    wait
    [ "$status" -eq 0 ]
    [[ "$output" == *"shadow DB lock denied. sleeping."* ]]
    [ "$(states)" = "0 " ]
}
