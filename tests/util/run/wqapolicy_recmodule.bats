#!/usr/bin/env bats
# ctest-label: run run.cli standin
# wqapolicy -r with an -l module that has a record factory: the lists are
# read by the module's reader into the module's records and carried out by
# the module's executors (the test module logs each maker and each record),
# with the run's counts taken from them; a module without the factory, and
# makers that fail, end the run with a message and a non-zero code.

bats_require_minimum_version 1.5.0

standin() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
wqa() { run --separate-stderr "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
snapshot() { find "$fs" -type f | sort | while read -r f; do standin show "$f"; done; }

load helpers_common

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mod="$ZELT_BIN_DIR/../lib/libwqrun_testmod.so"
    noentry="$ZELT_BIN_DIR/../lib/libwqrun_testmod_noentry.so"
    [ -e "$mod" ] || skip "no test module"
    mkdir -p "$T/sd" "$T/tmp" "$fs/a"
    for i in 1 2 3 4 5; do echo "data $i" > "$fs/a/f$i"; done
    standin_conf
    export WQRUN_TESTMOD_RECLOG="$T/rlog"
    # Rules the built-in executor would act on, were it used for these lists.
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data'
RULE 'd' DELETE
EOP
    printf '%s\n' '+ok a/f1' 'ok a/f2' 'fail a/f3' 'skip a/f4' 'ok a/f5' > "$T/l1"
}

@test "a -r list goes through the module's reader, records and executors" {
    snapshot > "$T/before"
    wqa -P "$T/p" -r "$T/l1" -l "$mod" -m 2 -L 1
    [ "$status" -eq 9 ] || { err; false; }
    # One reader for the list; an executor and a record per thread.
    [ "$(grep -c "^make reader list=$T/l1 fs=$fs$" "$T/rlog")" -eq 1 ]
    [ "$(grep -c "^make executor fs=$fs group=set$" "$T/rlog")" -eq 2 ]
    [ "$(grep -c '^make record$' "$T/rlog")" -eq 2 ]
    # Every record read once and executed once, in the list's order.
    [ "$(grep '^read ' "$T/rlog" | cut -d' ' -f2- | tr '\n' ,)" = "ok a/f1,ok a/f2,fail a/f3,skip a/f4,ok a/f5," ]
    [ "$(grep '^exec ' "$T/rlog" | sort | cut -d' ' -f2- | tr '\n' ,)" = "fail a/f3,ok a/f1,ok a/f2,ok a/f5,skip a/f4," ]
    # The totals are the module's counts: one failure, one skip.
    out | grep -qx "\[I\] A total of 5 PDRs from filelist $T/l1 have been processed; 2 'skipped' records and/or errors."
    out | grep -qx "\[I\] A total of 5 files have been migrated, deleted or processed by an EXTERNAL EXEC/script;"
    out | grep -qx "	2 'skipped' files and/or errors."
    # The built-in actions never ran: nothing migrated, nothing deleted.
    snapshot > "$T/after"
    diff "$T/before" "$T/after"
    ! out | grep -q 'MIGRATED\|DELETED'
}

@test "a run whose module records all succeed exits 0" {
    printf '%s\n' '+ok a/f1' '+ok a/f2' 'ok a/f3' 'ok a/f4' > "$T/l2"
    wqa -P "$T/p" -r "$T/l2" -l "$mod" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    out | grep -qx "\[I\] A total of 4 PDRs from filelist $T/l2 have been processed; 0 'skipped' records and/or errors."
    [ "$(grep -c '^exec ok' "$T/rlog")" -eq 4 ]
}

@test "an executor without counts: a failure makes its whole bunch count as errors" {
    # Bunch a/f1..a/f3 holds the failure; a/f4 stands alone.
    printf '%s\n' '+ok a/f1' '+fail a/f2' 'ok a/f3' 'ok a/f4' > "$T/l3"
    while IFS='|' read -r items failed; do
        : > "$T/rlog"
        wqa -P "$T/p" -r "$T/l3" -l "$mod$items" -m 1 -L 1
        [ "$status" -eq 9 ]
        out | grep -qx "\[I\] A total of 4 PDRs from filelist $T/l3 have been processed; $failed 'skipped' records and/or errors." \
            || { echo "items '$items'"; out; false; }
        [ "$(grep -c '^exec ' "$T/rlog")" -eq 4 ]
    done <<EOT
|1
,nocount|3
EOT
}

@test "-q: several lists round-robin through the module's readers" {
    printf '%s\n' 'ok a/f1' 'ok a/f2' > "$T/la"
    printf '%s\n' 'ok a/f3' 'skip a/f4' 'ok a/f5' > "$T/lb"
    wqa -P "$T/p" -r "$T/la" -r "$T/lb" -q -l "$mod" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    [ "$(grep -c '^make reader ' "$T/rlog")" -eq 2 ]
    [ "$(grep -c '^exec ' "$T/rlog")" -eq 5 ]
    out | grep -q "^\[I\] A total of 5 PDRs from the filelists have been processed; 1 "
}

@test "a corrupt module record ends the execution with an error" {
    printf '%s\n' 'ok a/f1' 'bogus' 'ok a/f2' > "$T/l4"
    wqa -P "$T/p" -r "$T/l4" -l "$mod" -m 1 -L 1
    [ "$status" -eq 71 ]
    err | grep -qx '\[E:71\] Error during policy execution'
    [ "$(grep '^exec ' "$T/rlog" | cut -d' ' -f2-)" = "ok a/f1" ]
}

@test "makers that fail, and a module without the factory: a message and a non-zero exit" {
    # items | message | exit code
    while IFS='|' read -r items message code; do
        : > "$T/rlog"
        wqa -P "$T/p" -r "$T/l1" -l "$items" -L 1
        [ "$status" -eq "$code" ] || { echo "$items: $status"; err; false; }
        err | grep -qF "$message" || { echo "$items"; err; false; }
        ! grep -q '^exec ' "$T/rlog"
    done <<EOT
$mod,null-gxr|[E] Dynamically loaded factory method gxrFactories in module $mod failed|22
$noentry|[E] Error locating gxrFactories in module $noentry: |22
$mod,null-reader|[E] Dynamically loaded factory method gxrFactories list reader in module $mod failed|12
$mod,null-executor|[E] Dynamically loaded factory method gxrFactories executor in module $mod failed|12
$mod,null-record|[E] Dynamically loaded factory method gxrFactories record in module $mod failed|12
EOT
    # A maker failing in every thread is reported once.
    wqa -P "$T/p" -r "$T/l1" -l "$mod,null-executor" -m 4 -L 1
    [ "$(err | grep -c 'gxrFactories executor')" -eq 1 ]
}

@test "without -r the module's record factory is not used" {
    wqa -P "$T/p" -I test -l "$noentry" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    [ ! -s "$T/rlog" ]
}

@test "-r naming an empty directory: the module's makers are never asked" {
    mkdir "$T/none"
    snapshot > "$T/before"
    wqa -P "$T/p" -r "$T/none" -l "$mod" -L 1
    [ "$status" -eq 0 ] || { err; false; }
    ! grep -q '^make \(reader\|executor\|record\)' "$T/rlog"
    snapshot > "$T/after"
    diff "$T/before" "$T/after"
}
