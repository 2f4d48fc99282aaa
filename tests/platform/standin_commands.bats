#!/usr/bin/env bats
# ctest-label: standin
# The configuration-value commands under /usr/qrv/zelt/bin, run through the namespace
# runner as root: values from cfgvalues, nothing and exit 1 for unknown names or a
# missing file, the same for an unprivileged user, and nothing changed outside.

ns() { "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" "$@"; }

setup() {
    T="$(mktemp -d)"
    chmod 755 "$T"
    S="$T/sd"
    mkdir -p "$S"
    chmod 755 "$S"
    printf 'minReleaseLevel 1700\nfileHeatLossPercent 10\nfileHeatPeriodMinutes 1440\n' > "$S/cfgvalues"
    chmod 644 "$S/cfgvalues"
}
teardown() { rm -rf "$T" ${V:+"$V"} ${U:+"$U"}; }

need_root() { [ "$(id -u)" -eq 0 ] || skip "needs root"; }

# Skips when this machine cannot make the private namespace.
run_ns() {
    run ns "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "the runner skips with 77 when not root" {
    command -v setpriv >/dev/null || skip "no setpriv"
    need_root
    # A copy the other user can reach wherever the checkout lies (its parent may be private).
    mkdir -p "$T/tools"
    cp "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" "$T/tools/"
    chmod 755 "$T/tools" "$T/tools/in-standin-ns"
    run setpriv --reuid 65534 --regid 65534 --clear-groups "$T/tools/in-standin-ns" -- true
    [ "$status" -eq 77 ]
}

@test "the runner checks its arguments" {
    run ns
    [ "$status" -eq 2 ]
    run ns --bind nocolon -- true
    [ "$status" -eq 2 ]
    run ns --standin
    [ "$status" -eq 2 ]
}

@test "trees under /var/tmp and a private directory in /tmp stay the same files inside, whatever covers /tmp" {
    need_root
    # Where a newcomer's clone may lie: the build tree, the shared tree and the
    # stand-in directory under /var/tmp (overlaid inside) and under a 0700
    # directory in /tmp (hidden by a /tmp of the namespace's own or a bound one).
    V=$(mktemp -d -p /var/tmp)
    U=$(mktemp -d -p /tmp)
    mkdir -p "$V/share" "$V/sd" "$U/build" "$T/tmp"
    for f in "$V/share/f" "$V/sd/f" "$U/build/f"; do echo old > "$f"; done
    want="$(stat -c %d:%i "$V/share/f" "$U/build/f" "$V/sd/f" "$V/share/f" | tr '\n' ' ')"
    export ZELT_SHARE_DIR="$V/share" ZELT_BUILD_DIR="$U/build"
    for opt in "" --private-tmp "--bind $T/tmp:/tmp"; do
        # shellcheck disable=SC2086
        run_ns $opt --standin "$V/sd" --bind "$V/share:/var/zelt/tmp" -- sh -c '
            stat -c %d:%i "$1/f" "$2/f" /var/zelt/standin/f /var/zelt/tmp/f | tr "\n" " "
            echo new > "$1/f" && echo new > "$2/f" && echo new > /var/zelt/standin/f' _ "$V/share" "$U/build"
        [ "$status" -eq 0 ]
        [ "$output" = "$want" ]
        [ "$(cat "$V/share/f" "$U/build/f" "$V/sd/f")" = $'new\nnew\nnew' ]
        for f in "$V/share/f" "$V/sd/f" "$U/build/f"; do echo old > "$f"; done
    done
    # Binding the tree back in the directory bound on /tmp left nothing there.
    [ -z "$(ls -A "$T/tmp")" ]
}

@test "wqctl showCfgValue and qzlsconfig answer from cfgvalues" {
    need_root
    run_ns --standin "$S" -- /usr/qrv/zelt/bin/wqctl showCfgValue minReleaseLevel
    [ "$status" -eq 0 ]
    [ "$output" = "1700" ]
    run_ns --standin "$S" -- /usr/qrv/zelt/bin/qzlsconfig minReleaseLevel
    [ "$status" -eq 0 ]
    [[ "$output" =~ ^minReleaseLevel\ +1700$ ]]
    run_ns --standin "$S" -- /usr/qrv/zelt/bin/qzlsconfig
    [ "${#lines[@]}" -eq 3 ]
}

@test "an unknown name or a missing cfgvalues prints nothing and exits 1" {
    need_root
    for cmd in "wqctl showCfgValue" qzlsconfig; do
        run_ns --standin "$S" -- sh -c "/usr/qrv/zelt/bin/$cmd noSuchName"
        [ "$status" -eq 1 ]
        [ -z "$output" ]
    done
    rm "$S/cfgvalues"
    for cmd in "wqctl showCfgValue" qzlsconfig; do
        run_ns --standin "$S" -- sh -c "/usr/qrv/zelt/bin/$cmd minReleaseLevel"
        [ "$status" -eq 1 ]
        [ -z "$output" ]
    done
}

@test "the commands answer an unprivileged user and an empty environment" {
    need_root
    command -v setpriv >/dev/null || skip "no setpriv"
    run_ns --standin "$S" -- setpriv --reuid 65534 --regid 65534 --clear-groups \
        /usr/qrv/zelt/bin/qzlsconfig fileHeatLossPercent
    [ "$status" -eq 0 ]
    [[ "$output" =~ ^fileHeatLossPercent\ +10$ ]]
    run_ns --standin "$S" -- setpriv --reuid 65534 --regid 65534 --clear-groups \
        /usr/qrv/zelt/bin/wqctl showCfgValue nope
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    run_ns --standin "$S" -- env -i /usr/qrv/zelt/bin/wqctl showCfgValue fileHeatPeriodMinutes
    [ "$status" -eq 0 ]
    [ "$output" = "1440" ]
}

@test "extra binds, and nothing outside the namespace changes" {
    need_root
    before=$(ls -ld /usr/qrv /var/zelt /usr/qrv/zelt/extra 2>&1 || true)
    echo bound > "$T/extra"
    run_ns --standin "$S" --bind "$T/extra:/usr/qrv/zelt/extra" -- sh -c \
        'cat /usr/qrv/zelt/extra; ls /var/zelt/standin; touch /var/zelt/standin/made; mkdir -p /usr/qrv/zelt/more'
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "bound" ]
    [ "${lines[1]}" = "cfgvalues" ]
    [ -e "$S/made" ]  # the stand-in directory itself is bound, not copied
    [ "$(ls -ld /usr/qrv /var/zelt /usr/qrv/zelt/extra 2>&1 || true)" = "$before" ]
}

# git status of the source tree; empty where it is no checkout or git is missing.
checkout_status() {
    git -c safe.directory='*' -C "$ZELT_SOURCE_DIR" status --porcelain 2>/dev/null || true
}

@test "a bind onto a new name makes its mount point in the namespace only" {
    need_root
    new="bound-$$-$BATS_TEST_NUMBER"
    echo new > "$T/new"
    mkdir "$T/dir"
    before=$(checkout_status)
    run_ns --standin "$S" --bind "$T/new:/usr/qrv/zelt/bin/$new" -- cat "/usr/qrv/zelt/bin/$new"
    [ "$status" -eq 0 ]
    [ "$output" = "new" ]
    [ ! -e "$ZELT_SOURCE_DIR/platform/zeltbin/$new" ]
    [ "$(checkout_status)" = "$before" ]
    # Under a directory bound from outside a new name is refused, and nothing is made there.
    run ns --standin "$S" --bind "$T/new:/var/zelt/standin/$new" -- true
    [ "$status" -eq 2 ]
    [[ "$output" == *"/var/zelt/standin/$new must exist"* ]]
    [ ! -e "$S/$new" ]
    run ns --bind "$T/dir:/usr/qrv/zelt/extra" --bind "$T/new:/usr/qrv/zelt/extra/$new" -- true
    [ "$status" -eq 2 ]
    [ ! -e "$T/dir/$new" ]
    [ "$(checkout_status)" = "$before" ]
}
