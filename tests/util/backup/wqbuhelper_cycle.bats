#!/usr/bin/env bats
# ctest-label: cli backup
# A whole backup cycle on temporary files: update, bunch runs with the client
# stand-in reporting success, changes to the files, and the next cycle.

load buhelper_common

T1=2026-01-01T10:00:00.000001
T2=2026-01-02T10:00:00.000001
rec() { echo "$1 1 0 /vorq/fs1/$2 ${3:-$T1} ${4:-$T1} ${5:-100} root resdnt"; }

setup() {
    bu_begin
    export QZBACKUP_BACKUP_CMD="$B/qbs-standin backup $T/cl.bk --log $T/log.bk"
    export QZBACKUP_EXPIRE_CMD="$B/qbs-standin expire $T/cl.ex --log $T/log.ex"
    export QZBACKUP_UPDATE_CMD="$B/qbs-standin update $T/cl.up --log $T/log.up"
}
teardown() { bu_end; }

cycle() {
    candidates "$T/cand" < "$T/files"
    rm -f "$T/backup" "$T/expire" "$T/log."*
    run "$B/wqbuhelper" updateshadow "$T/prev.shd" "$T/new.shd" "$T/cand" "$T/backup" "$T/expire" "$T/u"
    [ "$status" -eq 0 ]
    cat "$T/backup" "$T/expire" 2>/dev/null | bunch "$T/all"
    split -l 7 -d "$T/all" "$T/bunch."
    for b in "$T"/bunch.??; do
        [ -e "$b" ] || continue
        "$B/wqbuhelper" execbunch "$b" "$T/cl.bk" "$T/cl.ex" "$T/cl.up" "$T/new.shd" 7 > "$T/run.out" || { cat "$b" "$T/run.out"; return 1; }
        rm "$b"
    done
    cp "$T/new.shd" "$T/prev.shd"
}
states() { grep -v '^%%' "$T/prev.shd" | cut -d: -f8 | sort | uniq -c | tr -s ' ' | tr '\n' ';'; }
logged() { grep -h '^PATH' "$T"/log.$1 2>/dev/null | sort | tr '\n' ' '; }

@test "two backup cycles leave every record confirmed" {
    : | shadow "$T/prev.shd"
    for i in $(seq 16 51); do rec $(printf %x $i) f$i; done > "$T/files"
    cycle
    [ "$(states)" = " 36 0;" ]
    [ "$(grep -c '^PATH' "$T/log.bk")" -eq 36 ]

    # f20 modified, f21 ctime only, f22 deleted, f23 moved, f60 new.
    sed -i -e "s|^14 .*|$(rec 14 f20 $T2 $T2 200)|" -e "s|^15 .*|$(rec 15 f21 $T1 $T2)|" \
        -e "/^16 /d" -e "s|^17 .*|$(rec 17 g23)|" "$T/files"
    rec 40 f60 >> "$T/files"
    cycle
    [ "$(logged bk)" = "PATH /vorq/fs1/f20 PATH /vorq/fs1/f21 PATH /vorq/fs1/f60 PATH /vorq/fs1/g23 " ]
    [ "$(logged ex)" = "PATH /vorq/fs1/f22 PATH /vorq/fs1/f23 " ]
    [ -z "$(logged up)" ]
    [ "$(states)" = " 36 0; 4 d;" ]

    cycle
    [ "$(states)" = " 36 0;" ]
    [ ! -e "$T/backup" ] || [ ! -s "$T/backup" ]
}
