#!/usr/bin/env bats
# ctest-label: sql rt.cli
# getqzconfig end to end through the probe, inside a private mount namespace
# with the stand-in configuration commands in their product place: the
# value of a known name, NULL for an unknown one, a name with quotes, a
# blank, ; and $(...) reaching the command as one argument, and the
# non-root path through qzlsconfig. Skipped (77) where the namespace cannot
# be made.

ns() { "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$tmp/standin" "$@"; }

setup() {
    tmp=$(mktemp -d /tmp/sqlxfconfig.XXXXXX)
    chmod 755 "$tmp"
    mkdir "$tmp/standin"
    printf 'foo bar\nfileHeatLossPercent 20\n' > "$tmp/standin/cfgvalues"
    chmod -R a+rX "$tmp"
}

teardown() { rm -rf "$tmp"; }

skip_if_no_ns() {
    if [ "$status" -eq 77 ]; then skip "no private mount namespace here"; fi
}

@test "root reads values through wqctl" {
    run ns -- "$ZELT_BIN_DIR/sqlprobe" expr "getqzconfig('foo')"
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "bar" ]
    run ns -- "$ZELT_BIN_DIR/sqlprobe" expr "getqzconfig('nosuch')"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "NULL" ]
}

@test "a name with shell characters reaches the command as one argument" {
    # A stand-in that logs its arguments, one per line.
    printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]\\n" "$a"; done > %s/args\necho logged\n' \
        "$tmp" > "$tmp/wqctl"
    chmod 755 "$tmp/wqctl"
    run ns --bind "$tmp/wqctl:/usr/qrv/zelt/bin/wqctl" -- "$ZELT_BIN_DIR/sqlprobe" expr \
        "getqzconfig('it''s a ;name \$(touch $tmp/injected)')"
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "logged" ]
    [ "$(cat "$tmp/args")" = "[showCfgValue]
[it's a ;name \$(touch $tmp/injected)]" ]
    [ ! -e "$tmp/injected" ]
}

@test "a user other than root reads values through qzlsconfig" {
    command -v setpriv >/dev/null || skip "no setpriv"
    # A copy of the probe the other user can reach wherever the build tree lies.
    "$ZELT_SOURCE_DIR/tests/tools/open-copy" "$tmp" sqlprobe
    run ns -- setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$tmp/bin/sqlprobe" expr "getqzconfig('foo')"
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "bar" ]
    run ns -- setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$tmp/bin/sqlprobe" expr "getqzconfig('nosuch')"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "NULL" ]
}
