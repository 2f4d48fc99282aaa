#!/usr/bin/env bats
# ctest-label: rt.cli rt.clean
# The clean-up groups of the probe: system-safe and cleanupcmd.

bats_require_minimum_version 1.5.0

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

setup() { T="$(mktemp -d)"; }
teardown() { rm -rf "$T"; }

@test "cleanupcmd --twice runs the command once" {
    run rtprobe cleanupcmd --twice /bin/sh -c "echo x >>$T/F"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "class=CleanupCmds instance=echo x >>$T/F" ]
    [ "${lines[1]}" = "rc=0 done=1" ]
    [ "${lines[2]}" = "rc=0 done=1" ]
    [ "$(wc -l <"$T/F")" -eq 1 ]
}

@test "cleanupcmd --keep runs nothing" {
    run rtprobe cleanupcmd --keep /bin/sh -c "echo x >>$T/F"
    [ "${lines[1]}" = "rc=0 done=0" ]
    [ ! -e "$T/F" ]
}

@test "cleanupcmd reports a failing command's status and --quiet silences it" {
    run --separate-stderr rtprobe cleanupcmd --quiet /bin/sh -c 'echo loud >&2; exit 3'
    [ "${lines[1]}" = "rc=768 exit=3 done=1" ]
    [ -z "$stderr" ]
    run rtprobe cleanupcmd /bin/true
    [ "${lines[0]}" = "class=CleanupCmds instance=_na_" ]
}

@test "system-safe waits and returns the wait status" {
    run rtprobe system-safe /bin/sh -c 'exit 4'
    [[ "$output" == "status=1024 exit=4 elapsed_ms="* ]]
    run rtprobe system-safe /no/such/program
    [[ "$output" == "status=512 exit=2 "* ]]
}

@test "system-safe --nowait returns 0 at once while the child sleeps its 3 seconds" {
    # Output to a file: the sleeping child holds whatever stdout it inherits.
    start=$(date +%s%N)
    rtprobe system-safe --nowait /bin/sh -c "touch $T/done" >"$T/out" 2>&1
    end=$(date +%s%N)
    [[ "$(cat "$T/out")" == "status=0 elapsed_ms="* ]]
    [ $(( (end - start) / 1000000 )) -lt 1500 ]
    [ ! -e "$T/done" ]
    for _ in $(seq 1 60); do [ -e "$T/done" ] && break; sleep 0.1; done
    [ -e "$T/done" ]
}

@test "system-safe --errfile appends standard error, or uses /dev/null when it cannot" {
    rtprobe system-safe --errfile "$T/err" /bin/sh -c 'echo one >&2'
    rtprobe system-safe --errfile "$T/err" /bin/sh -c 'echo two >&2'
    [ "$(cat "$T/err")" = "$(printf 'one\ntwo')" ]
    [ "$(stat -c %a "$T/err")" = "600" ]
    rtprobe system-safe --errfile "$T/no/dir/err" /bin/sh -c "readlink /proc/self/fd/2 >$T/fd2"
    [ "$(cat "$T/fd2")" = "/dev/null" ]
    run rtprobe system-safe --bogus /bin/true
    [ "$status" -eq 2 ]
}

@test "system-safe --errfile: the command's standard error is the file even when the caller's is closed" {
    rtprobe system-safe --errfile "$T/err" /bin/sh -c "echo one >&2; readlink /proc/self/fd/2 >$T/fd2" 2>&-
    [ "$(cat "$T/err")" = one ]
    [ "$(cat "$T/fd2")" = "$T/err" ]
}

@test "system-safe --errfile: a hard link at the name is not written, standard error goes to /dev/null" {
    echo keep > "$T/other"
    chmod 644 "$T/other"
    ln "$T/other" "$T/err"
    rtprobe system-safe --errfile "$T/err" /bin/sh -c "echo one >&2; readlink /proc/self/fd/2 >$T/fd2"
    [ "$(cat "$T/other")" = keep ]
    [ "$(stat -c %a "$T/other")" = 644 ]
    [ "$(cat "$T/fd2")" = /dev/null ]
}
