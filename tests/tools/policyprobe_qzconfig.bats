#!/usr/bin/env bats
# ctest-label: pc pc.cli
# getqzconfig through the policy probe, inside a private mount namespace
# with the stand-in configuration commands in their product place: root
# through wqctl, other users through qzlsconfig (value after the name and
# its blanks), the converted status without a message line, 127 without a
# shell when the command is missing, and hostile names reaching the command
# as one argument. Skipped (77) where the namespace cannot be made.

ns() { "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$tmp/standin" "$@"; }

setup() {
    tmp=$(mktemp -d /tmp/policyqz.XXXXXX)
    chmod 755 "$tmp"
    mkdir "$tmp/standin"
    printf 'foo bar\nminReleaseLevel 1320\n' > "$tmp/standin/cfgvalues"
    chmod -R a+rX "$tmp"
    P="$ZELT_BIN_DIR/policyprobe"
}

teardown() { rm -rf "$tmp"; }

skip_if_no_ns() {
    if [ "$status" -eq 77 ]; then skip "no private mount namespace here"; fi
}

@test "root reads a value through wqctl" {
    run ns -- "$P" qzconfig foo
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "$output" = "bar" ]
    run ns -- "$P" qzconfig minReleaseLevel
    [ "$status" -eq 0 ]
    [ "$output" = "1320" ]
}

@test "an unknown name gives the command's status and no message line" {
    run ns -- "$P" qzconfig nosuch
    skip_if_no_ns
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=1" ]
    [[ "$output" != *"Error on popen"* ]]
}

@test "root keeps output without a final newline as it is" {
    # Settings the probe reads at start (the file-heat ones) are not set.
    printf '#!/bin/sh\ncase "$2" in fileHeat*) exit 1;; esac\nprintf "  spaced value  "\n' > "$tmp/wqctl"
    chmod 755 "$tmp/wqctl"
    run ns --bind "$tmp/wqctl:/usr/qrv/zelt/bin/wqctl" -- "$P" qzconfig x
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "$output" = "  spaced value  " ]
}

@test "a name with shell characters reaches the command as one argument" {
    printf '#!/bin/sh\ncase "$2" in fileHeat*) exit 1;; esac\nfor a in "$@"; do printf "[%%s]\\n" "$a"; done > %s/args\necho logged\n' \
        "$tmp" > "$tmp/wqctl"
    chmod 755 "$tmp/wqctl"
    run ns --bind "$tmp/wqctl:/usr/qrv/zelt/bin/wqctl" -- "$P" qzconfig \
        "it's a ;name \$(touch $tmp/injected) \`touch $tmp/injected2\`"
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "$output" = "logged" ]
    [ "$(cat "$tmp/args")" = "[showCfgValue]
[it's a ;name \$(touch $tmp/injected) \`touch $tmp/injected2\`]" ]
    [ ! -e "$tmp/injected" ]
    [ ! -e "$tmp/injected2" ]
}

# open_probe: the copy of the probe that another user can reach wherever the
# build tree lies, in $U.
open_probe() {
    "$ZELT_SOURCE_DIR/tests/tools/open-copy" "$tmp/open" policyprobe
    U="$tmp/open/bin/policyprobe"
}

@test "a user other than root reads the value after the name" {
    command -v setpriv >/dev/null || skip "no setpriv"
    open_probe
    run ns -- setpriv --reuid=65534 --regid=65534 --clear-groups "$U" qzconfig foo
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "$output" = "bar" ]
    run ns -- setpriv --reuid=65534 --regid=65534 --clear-groups "$U" qzconfig nosuch
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=1" ]
}

@test "a user other than root gets nothing from output without white space" {
    command -v setpriv >/dev/null || skip "no setpriv"
    printf '#!/bin/sh\nprintf "novalue"\n' > "$tmp/qzlsconfig"
    chmod 755 "$tmp/qzlsconfig"
    open_probe
    run ns --bind "$tmp/qzlsconfig:/usr/qrv/zelt/bin/qzlsconfig" -- \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$U" qzconfig x
    skip_if_no_ns
    [ "$status" -eq 0 ]
    [ "$output" = "" ]
}

@test "a missing configuration command answers 127 at once" {
    run ns --bind "$tmp/standin:/usr/qrv/zelt/bin" -- "$P" qzconfig foo
    skip_if_no_ns
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=127" ]
    [[ "$output" != *"not found"* ]]
}
