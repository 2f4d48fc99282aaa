#!/usr/bin/env bats
# ctest-label: run run.cli standin
# Locating the file system through the API library over a stand-in file
# system: device names with and without /dev/, paths, relative names,
# snapshots, an independent fileset with and without a scope, the inode
# geometry, each failure step with its messages and fatal code, the
# quality-of-service classes and the support probes.

bats_require_minimum_version 1.5.0

rp() { "$ZELT_BIN_DIR/runprobe" "$@"; }
vs() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs/dir" "$fs/ind/sub"
    export VORQ_STANDIN_DIR="$T/sd"
    vs create fs1 "$fs" > /dev/null
    vs fileset fs1 ind "$fs/ind" --independent > /dev/null
    vs snap fs1 s1 > /dev/null
    sed -i "s|^  mount .*|&\n  inodes-per-block 8\n  inode-mask 0x7\n  qos active maintenance=0 fast=50 iops=-300 big=inf|" "$T/sd/vorq.conf"
    cp "$T/sd/vorq.conf" "$T/base.conf"
}

inject() { { cat "$T/base.conf"; echo "inject $*"; } > "$T/sd/vorq.conf"; }
field() { printf '%s\n' "$output" | head -1 | tr ' ' '\n' | sed -n "s/^$1=//p"; }

@test "device names, paths, relative names and snapshots locate the same file system" {
    dino=$(stat -c %i "$fs/dir")
    while IFS='|' read -r dir arg snap want_path want_ino want_snap; do
        run --separate-stderr bash -c 'cd "$1" && shift && "$ZELT_BIN_DIR/runprobe" locate "$@"' _ "$dir" $arg $snap
        [ "$status" -eq 0 ]
        [ "$(field rc)" = 0 ]
        [ "$(field path)" = "$want_path" ]
        [ "$(field fs)" = fs1 ]
        [ "$(field snap)" = "$want_snap" ]
        [ "$(field inode)" = "$want_ino" ]
        [ "$(field device)" != 0 ]
        [ "$(field ipb)" = 8 ]
        [ "$(field maxchunk)" = 64 ]
        [ "$(field inodemask)" = 0x3f ]
        [ "$stderr" = "" ]
    done <<EOC
$T|fs1||$fs|3|
$T|/dev/fs1||$fs|3|
$T|$fs/dir||$fs/dir|$dino|
$fs|dir||$fs/dir|$dino|
$T|fs1|s1|$T/sd/fs1/snapshots/s1|3|s1
EOC
}

@test "an independent fileset without a scope continues in its inode space; with -J it keeps the scope" {
    run --separate-stderr rp locate "$fs/ind/sub"
    [ "$(field rc)" = 0 ]
    [ "$(field scope)" = inode-space ]
    [ "$stderr" = "[W] Attention: --scope=inodespace (or fileset) must be specified with path $fs/ind/sub.  Continuing with --scope=inodespace." ]
    [[ "${lines[1]}" == *" warn2=196"* ]]
    # The warning is printed also without reporting.
    run --separate-stderr rp locate -q "$fs/ind/sub"
    [[ "$stderr" == *"Continuing with --scope=inodespace."* ]]
    run --separate-stderr rp locate -J fileset "$fs/ind/sub"
    [ "$(field rc)" = 0 ]
    [ "$(field scope)" = fileset ]
    [ "$stderr" = "" ]
    [[ "${lines[1]}" == *" warn2=0"* ]]
}

@test "each failure step prints its messages and records its fatal code with one serious impact" {
    while IFS='|' read -r rule arg want_rc want_err; do
        if [ -n "$rule" ]; then inject $rule; else cp "$T/base.conf" "$T/sd/vorq.conf"; fi
        run --separate-stderr rp locate ${arg//@/$T}
        [ "$(field rc)" = "$want_rc" ]
        [[ "${lines[1]}" == "fatal=$want_rc "*" impact17=1" ]]
        [ "$stderr" = "$(printf "${want_err//@/$T}")" ]
        run --separate-stderr rp locate -q ${arg//@/$T}
        [ "$(field rc)" = "$want_rc" ]
        [ "$stderr" = "" ]
    done <<'EOC'
vorq_get_fssnaphandle_by_path errno=13|@/fs/dir|13|[E] Permission to access @/fs/dir with this command is denied.
vorq_get_fssnaphandle_by_path errno=1|@/fs/dir|1|[E] Error on vorq_get_fssnaphandle(@/fs/dir): Operation not permitted.\n[E] @/fs/dir is not a valid argument for this command.\n  You must specify a path name within a single VORQ snapshot.
vorq_get_fssnaphandle_by_path errno=0|@/fs/dir|5|[E] Error on vorq_get_fssnaphandle(@/fs/dir): Input/output error.\n[E] @/fs/dir is not within a mounted VORQ file system.
vorq_stat errno=5|@/fs/dir|5|[E] Error on vorq_stat(@/fs/dir): Input/output error\n[E] @/fs/dir is not within a mounted VORQ file system.
vorq_get_snapname_from_fssnaphandle errno=5|@/fs/dir|5|[E] Error on vorq_get_snapname_from_fssnaphandle(): Input/output error.\n[E] @/fs/dir is not within a mounted VORQ file system.
|@|22|[E] Error on vorq_get_fssnaphandle(@): Invalid argument.\n[E] @ is not within a mounted VORQ file system.
|fs1 nosuch|2|[E] Error: File system or device fs1 has no global snapshot with name nosuch.
EOC
}

@test "a failing root fileset lookup keeps the geometry defaults and the location succeeds" {
    inject vorq_get_fset_snaphandle_by_name errno=2
    run --separate-stderr rp locate "$fs/dir"
    [ "$(field rc)" = 0 ]
    [ "$(field ipb)" = 512 ]
    [ "$(field maxchunk)" = 0 ]
    [ "$(field inodemask)" = 0xffffffffffffffff ]
    [ "$stderr" = "[E] Error on vorq_get_fssnaphandle(fs1): No such file or directory." ]
    [ "${lines[1]}" = "fatal=0 warn=0 warn2=2" ]
}

@test "quality of service: each kind of class value, an unknown class and inactive controls" {
    while IFS='|' read -r opt want_rc want_err; do
        run --separate-stderr rp qos $opt "$fs"
        [ "$(field rc)" = "$want_rc" ]
        [ "$stderr" = "$(printf "$want_err")" ]
        [ "${lines[1]}" = "fatal=0 warn=0 warn2=0" ]
    done <<'EOC'
|0|[W] Qos 'maintenance' configured as 0.0 - Command will only use "spare" IOPS.
-C fast|0|[I] Qos 'fast' configured as 50.0%%
-C iops|0|[I] Qos 'iops' configured as 300.0IOPS
-C big|0|[I] Qos 'big' configured as inf
-C nosuch|0|[W] Attention: Specified QOS class 'nosuch' is not recognized. Using --qos=maintenance.\n[W] Qos 'maintenance' configured as 0.0 - Command will only use "spare" IOPS.
-q -C fast|0|
EOC
    sed -i 's/qos active/qos inactive/' "$T/sd/vorq.conf"
    run --separate-stderr rp qos -C nosuch "$fs"
    [ "$(field rc)" = 6 ]
    [ "$stderr" = "$(printf "[W] Attention: Specified QOS class 'nosuch' is not recognized. Using --qos=maintenance.\n[W] Attention: --qos 'nosuch' was specified, but QOS controls are not active.")" ]
    run --separate-stderr rp qos "$fs"
    [ "$(field rc)" = 6 ]
    [ "$stderr" = "" ]
    inject vorq_qos_set errno=0
    run --separate-stderr rp qos "$fs"
    [ "$(field rc)" = 5 ]
}

@test "the probes answer what the file system is set up to answer" {
    run rp probe snapmig "$fs"
    [ "${lines[0]}" = "rc=0 notsupported=0" ]
    run rp probe compress "$fs/dir"
    [ "${lines[0]}" = "rc=0 notsupported=0" ]
    sed -i "s|^  mount .*|&\n  compression no\n  snapshot-migration no|" "$T/sd/vorq.conf"
    run rp probe snapmig "$fs"
    [ "${lines[0]}" = "rc=0 notsupported=1" ]
    run rp probe compress "$fs"
    [ "${lines[0]}" = "rc=0 notsupported=1" ]
    run --separate-stderr rp probe compress "$T/missing"
    [ "${lines[0]}" = "rc=2 notsupported=0" ]
    [ "$stderr" = "[E] Error opening $T/missing: No such file or directory" ]
    inject vorq_fcntl errno=0
    run rp probe compress "$fs"
    [ "${lines[0]}" = "rc=5 notsupported=0" ]
}

@test "a relative name with a failing getcwd prints 293 and records its code" {
    mkdir "$T/gone"
    cd "$T/gone"
    rmdir "$T/gone"
    run --separate-stderr rp locate nosuchdev
    [ "$(field rc)" = 2 ]
    [ "${lines[1]}" = "fatal=2 warn=2 warn2=0 impact17=1" ]
    [ "$stderr" = "$(printf '[E] Error on getcwd(): No such file or directory. Try an absolute path instead of just nosuchdev\n[E] nosuchdev is not within a mounted VORQ file system.')" ]
}
