# Shared set-up of the bunch-run tests: the client stand-in for the three
# commands, a shadow and a bunch list made by the update, the shadow's states.
load buhelper_common

T1=2026-01-01T10:00:00.000001
T2=2026-01-02T10:00:00.000001
rec() { echo "$1 $2 $3 $4 ${5:-$T1} ${6:-$T1} ${7:-100} root resdnt"; }

bunch_begin() {
    bu_begin
    RANGELOCK="$BATS_TEST_DIRNAME/../../tools/rangelock/rangelock"
    export QZBACKUP_BACKUP_CMD="$B/qbs-standin backup $T/cl.bk --scenario $T/scen --log $T/log"
    export QZBACKUP_EXPIRE_CMD="$B/qbs-standin expire $T/cl.ex --scenario $T/scen --log $T/log"
    export QZBACKUP_UPDATE_CMD="$B/qbs-standin update $T/cl.up --scenario $T/scen --log $T/log"
    : > "$T/scen"
}
# Update from $T/old.tab (default: empty) to $T/new.tab; bunch list from the lists.
make_shadow() {
    shadow "$T/old.shd" < "${1:-/dev/null}"
    candidates "$T/new.lst" < "$T/new.tab"
    "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/s.shd" "$T/new.lst" "$T/backup" "$T/expire" "$T/u" > /dev/null
    cat "$T/backup" "$T/expire" 2>/dev/null | bunch "$T/bunch"
    SIZE=$(stat -c %s "$T/s.shd")
}
execbunch() { run "$B/wqbuhelper" execbunch "$T/bunch" "$T/cl.bk" "$T/cl.ex" "$T/cl.up" "$T/s.shd" 100 "$@"; }
states() { grep -v '^%%' "$T/s.shd" | cut -d: -f8 | tr '\n' ' '; }

