#!/usr/bin/env bats
# ctest-label: standin
# vorqprobe handle, stat, statfs, pools, poolname, quota and qos over a tree made with
# vorq-standin: what an administrator sees, the failures as rc=/errno= with exit 1, bad
# usage with exit 2, and a bad configuration named once on stderr.

probe() { "$ZELT_BIN_DIR/vorqprobe" "$@"; }
tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }

setup() {
    T="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$T/sd"
    D="$T/fs"
    mkdir -p "$D/sub" "$D/ind/deep"
    echo x > "$D/sub/f"
    tool create fs1 "$D" --pool system:0:10G:1G --pool data:1:100G:files
    tool fileset fs1 ind "$D/ind" --independent
}
teardown() { rm -rf "$T"; }

value() { echo "$output" | sed -n "s/^$1=//p"; }

@test "handle by name and by device give the same path, name fs1, snapshot \"\" and id 0" {
    run probe handle name fs1
    [ "$status" -eq 0 ]
    byname=$output
    [ "$(value path)" = "$D" ]
    [ "$(value fsname)" = "fs1" ]
    [ "$(echo "$output" | grep -c '^snapname=$')" -eq 1 ]
    [ "$(value snapid)" = "0" ]
    [ "$(value ipb)" = "512" ]
    run probe handle name /dev/fs1
    [ "$status" -eq 0 ]
    [ "$output" = "$byname" ]
    run probe handle path "$D/sub/f"
    [ "$output" = "$byname" ]
}

@test "handle refusals and fileset handles" {
    run probe handle name nope
    [ "$status" -eq 1 ]
    [ "$output" = "rc=-1
errno=2" ]
    run probe handle path "$T"
    [ "$status" -eq 1 ]
    [ "$(value errno)" = "22" ]
    # A file-system handle inside an independent fileset has no snapshot name: 196.
    run probe handle path "$D/ind/deep"
    [ "$status" -eq 1 ]
    [ "$(value errno)" = "196" ]
    run probe handle fset-path "$D/ind/deep"
    [ "$status" -eq 0 ]
    [ "$(value path)" = "$D/ind" ]
    run probe handle fset-name fs1 root
    [ "$(value path)" = "$D" ]
    run probe handle free-twice fs1
    [ "$status" -eq 1 ]
    [ "$(value errno)" = "22" ]
    run probe handle
    [ "$status" -eq 2 ]
    run probe handle sideways fs1
    [ "$status" -eq 2 ]
}

@test "stat gives inode 3 and the configured device; outside gives errno 22" {
    run probe stat "$D"
    [ "$status" -eq 0 ]
    [ "$(value ino)" = "3" ]
    [ "$(value dev)" = "240:1" ]
    run probe stat "$D/sub/.."
    [ "$(value ino)" = "3" ]
    run probe stat "$D/sub/f"
    [ "$(value ino)" = "$(stat -c %i "$D/sub/f")" ]
    run probe stat "$T"
    [ "$status" -eq 1 ]
    [ "$output" = "rc=-1
errno=22" ]
    run probe stat
    [ "$status" -eq 2 ]
}

@test "pools print each pool as configured; used files follows the files" {
    run probe pools "$D"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "count=2" ]
    [ "${lines[1]}" = "id=0 name=system bsize=262144 blocks=40960 free=36864 data=1" ]
    [ "${lines[2]}" = "id=1 name=data bsize=1048576 blocks=102400 free=102400 data=1" ]
    dd if=/dev/zero of="$D/sub/big" bs=1M count=3 status=none
    sync "$D/sub/big"
    tool set "$D/sub/big" pool=data
    run probe pools "$D"
    [ "${lines[2]}" = "id=1 name=data bsize=1048576 blocks=102400 free=102397 data=1" ]
    run probe pools "$D" --n 1
    [ "$status" -eq 1 ]
    [ "$(value errno)" = "28" ]
    [ "$(value n)" = "2" ]
    run probe poolname "$D" 1
    [ "$output" = "name=data" ]
    run probe poolname "$D" 1 --size 4
    [ "$(value errno)" = "34" ]
    run probe poolname "$D" 5
    [ "$(value errno)" = "2" ]
    run probe poolname "$D" x
    [ "$status" -eq 2 ]
}

@test "statfs sums the pools in the system pool's block size" {
    run probe statfs "$D/sub"
    [ "$status" -eq 0 ]
    [ "$(value bsize)" = "262144" ]
    [ "$(value blocks)" = "450560" ]
    [ "$(value files)" = "2000000" ]
    [ "$(value ffree)" = "$((2000000 - 5))" ]
}

@test "quotas give the configured rows; with quotas no errno 237" {
    printf '  quota user 1000 usage 500K soft 1M hard 2M\n' >> "$VORQ_STANDIN_DIR/vorq.conf"
    run probe quota "$D" user 1000
    [ "$status" -eq 0 ]
    [ "$output" = "usage=500
soft=1024
hard=2048" ]
    run probe quota "$D" group 1000
    [ "$output" = "usage=0
soft=0
hard=0" ]
    run probe quota "$D" 0x30005 1
    [ "$(value errno)" = "22" ]
    printf '  quotas no\n' >> "$VORQ_STANDIN_DIR/vorq.conf"
    run probe quota "$D" user 1000
    [ "$status" -eq 1 ]
    [ "$(value errno)" = "237" ]
}

@test "qos answers each configured class; unknown ENOENT, inactive ENXIO" {
    run probe qos "$D" maintenance
    [ "$(value errno)" = "6" ]
    printf '  qos active maintenance=inf other=50 slow=-200\n' >> "$VORQ_STANDIN_DIR/vorq.conf"
    for c in maintenance:inf other:50 slow:-200; do
        run probe qos "$D" "${c%%:*}"
        [ "$status" -eq 0 ]
        [ "$output" = "value=${c#*:}" ]
    done
    run probe qos "$D" fast
    [ "$(value errno)" = "2" ]
}

@test "a bad configuration: every call fails with 22 and one line names file and line" {
    printf '  colour blue\n' >> "$VORQ_STANDIN_DIR/vorq.conf"
    line=$(wc -l < "$VORQ_STANDIN_DIR/vorq.conf")
    run --separate-stderr probe handle name fs1
    [ "$status" -eq 1 ]
    [ "$output" = "rc=-1
errno=22" ]
    [ "$stderr" = "libvorq: $VORQ_STANDIN_DIR/vorq.conf:$line: unknown keyword colour" ]
    run --separate-stderr probe stat "$D"
    [ "$(value errno)" = "22" ]
}

@test "no configuration: no file systems and nothing printed" {
    export VORQ_STANDIN_DIR="$T/none"
    run --separate-stderr probe handle name fs1
    [ "$status" -eq 1 ]
    [ "$(value errno)" = "2" ]
    [ -z "$stderr" ]
    run --separate-stderr probe stat "$D"
    [ "$(value errno)" = "22" ]
    [ -z "$stderr" ]
}

@test "bad usage exits 2 with the usage" {
    run probe
    [ "$status" -eq 2 ]
    run probe nofamily
    [ "$status" -eq 2 ]
    [[ "$output" == *"usage:"* ]]
    run probe quota "$D" user notanumber
    [ "$status" -eq 2 ]
}
