#!/usr/bin/env bats
# ctest-label: standin
# vorq-standin: create, fileset, set, show, cfg, check and compact on temporary trees;
# usage errors exit 2, failures exit 1, and a failed command leaves the configuration
# exactly as it was.

tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }

setup() {
    T="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$T/sd"
    D="$T/fs"
    mkdir -p "$D/proj/f1" "$D/proj/f2"
    echo x > "$D/file"
}
teardown() { rm -rf "$T"; }

conf() { cat "$VORQ_STANDIN_DIR/vorq.conf"; }

@test "create makes the block, the state directory and the cfgvalues defaults" {
    run tool create fs1 "$D"
    [ "$status" -eq 0 ]
    [ "$(conf)" = "fs fs1
  mount $D
  pool system id 0 block-size 256K size 10G used 0" ]
    [ -d "$VORQ_STANDIN_DIR/fs1" ]
    [ "$(cat "$VORQ_STANDIN_DIR/cfgvalues")" = "minReleaseLevel 1700
fileHeatLossPercent 10
fileHeatPeriodMinutes 1440" ]
    run tool check
    [ "$status" -eq 0 ]
    [ "$output" = "ok" ]
}

@test "create with pools, device and inodes; cfgvalues is kept when present" {
    mkdir -p "$VORQ_STANDIN_DIR"
    echo "minReleaseLevel 1500" > "$VORQ_STANDIN_DIR/cfgvalues"
    run tool create fs1 "$D" --device /dev/vq1 --inodes 5000 --pool system:0:10G:1G --pool data:1:100G:files \
        --pool cold:2:1T:0:nodata
    [ "$status" -eq 0 ]
    [ "$(conf)" = "fs fs1
  device /dev/vq1
  mount $D
  inodes 5000
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 1M size 100G used files
  pool cold id 2 block-size 1M size 1T used 0 nodata" ]
    [ "$(cat "$VORQ_STANDIN_DIR/cfgvalues")" = "minReleaseLevel 1500" ]
}

@test "create over an existing file system needs --replace" {
    tool create fs1 "$D" --pool system:0:10G:1G
    before=$(conf)
    run tool create fs1 "$D"
    [ "$status" -eq 1 ]
    [[ "$output" == *"file system fs1 exists"* ]]
    [ "$(conf)" = "$before" ]
    run tool create fs1 "$D" --replace --pool system:0:20G:0
    [ "$status" -eq 0 ]
    [[ "$(conf)" == *"size 20G used 0"* ]]
    [ "$(grep -c '^fs ' "$VORQ_STANDIN_DIR/vorq.conf")" -eq 1 ]
}

@test "create refusals: usage exits 2, a bad tree or configuration exits 1 and writes nothing" {
    run tool create fs1
    [ "$status" -eq 2 ]
    [[ "$output" == *"usage:"* ]]
    run tool create fs1 "$D" --pool bad
    [ "$status" -eq 2 ]
    run tool create fs1 "$D" --bogus
    [ "$status" -eq 2 ]
    run tool create fs1 "$T/missing"
    [ "$status" -eq 1 ]
    [ ! -e "$VORQ_STANDIN_DIR/vorq.conf" ]
    # Two pools with one id: the check refuses it before anything is written.
    run tool create fs1 "$D" --pool a:1:1G:0 --pool b:1:1G:0
    [ "$status" -eq 1 ]
    [[ "$output" == *"vorq.conf:"*"duplicate pool id 1"* ]]
    [ ! -e "$VORQ_STANDIN_DIR/vorq.conf" ]
    # A mount inside another one.
    tool create fs1 "$D"
    before=$(conf)
    run tool create fs2 "$D/proj"
    [ "$status" -eq 1 ]
    [[ "$output" == *"lie inside each other"* ]]
    [ "$(conf)" = "$before" ]
    [ -z "$(ls "$VORQ_STANDIN_DIR" | grep -E 'tmp|check' || true)" ]
}

@test "fileset adds filesets with the next id, inside the mount only" {
    tool create fs1 "$D"
    run tool fileset fs1 f1 "$D/proj/f1" --independent
    [ "$status" -eq 0 ]
    run tool fileset fs1 f2 "$D/proj/f2"
    [ "$status" -eq 0 ]
    [[ "$(conf)" == *"  fileset f1 id 1 junction proj/f1 independent
  fileset f2 id 2 junction proj/f2"* ]]
    before=$(conf)
    run tool fileset fs1 f3 "$T"
    [ "$status" -eq 1 ]
    [[ "$output" == *"outside the mount"* ]]
    run tool fileset fs1 f1 "$D/proj" --id 9
    [ "$status" -eq 1 ]
    [[ "$output" == *"duplicate fileset name f1"* ]]
    run tool fileset nope f3 "$D/proj"
    [ "$status" -eq 1 ]
    run tool fileset fs1 f3 "$D/proj" --id 0
    [ "$status" -eq 2 ]
    [ "$(conf)" = "$before" ]
}

@test "set and show: keys, defaults and refusals" {
    tool create fs1 "$D" --pool system:0:10G:0 --pool data:1:100G:0
    tool fileset fs1 f1 "$D/proj/f1"
    ino=$(stat -c %i "$D/file")
    run tool show "$D/file"
    [ "$status" -eq 0 ]
    [[ "$output" == "ino=$ino gen="*" fileset=root pool=system repl=1,1 maxrepl=2,2 compressed=0 key= moves=0 aflags=0x0 xflags=0x0 flags3=0x0 flags4=0x0 ctime="*" crtime="*" clone=- xattrs= immutable=0 appendonly=0" ]]
    run tool set "$D/file" pool=data repl=2,2 maxrepl=3,3 compressed=1 key=k1 xflags=0x8 flags4=2
    [ "$status" -eq 0 ]
    setfattr -n user.vorq.a -v xy "$D/file" 2>/dev/null && xattr=vorq.a || xattr=
    run tool show "$D/file"
    [[ "$output" == *" pool=data repl=2,2 maxrepl=3,3 compressed=1 key=k1 moves=0 aflags=0x0 xflags=0x108 flags3=0x0 flags4=0x2 ctime="*" crtime="*" clone=- xattrs=$xattr immutable=0 appendonly=0" ]]
    run tool show "$D" "$D/proj/f1"
    [ "${lines[0]%% *}" = "ino=3" ]
    [[ "${lines[1]}" == *" fileset=f1 "* ]]
    run tool set "$D/file" gen=12345
    run tool show "$D/file"
    [[ "$output" == "ino=$ino gen=12345 "* ]]
    for bad in pool=nope repl=4,1 colour=blue compressed=2; do
        run tool set "$D/file" "$bad"
        [ "$status" -eq 1 ] || { echo "$bad: $status"; false; }
    done
    run tool set "$T" pool=data
    [ "$status" -eq 1 ]
    [[ "$output" == *"is not within a stand-in file system"* ]]
    run tool set "$D/file"
    [ "$status" -eq 2 ]
    run tool set "$D/file" novalue
    [ "$status" -eq 2 ]
    run tool show
    [ "$status" -eq 2 ]
    run tool show "$T/none"
    [ "$status" -eq 1 ]
}

@test "set immutable= and appendonly= change their aflags bits only" {
    tool create fs1 "$D"
    tool set "$D/file" aflags=0x1
    run tool set "$D/file" immutable=1
    [ "$status" -eq 0 ]
    run tool show "$D/file"
    [[ "$output" == *" aflags=0x10001 "*" immutable=1 appendonly=0" ]]
    tool set "$D/file" appendonly=1 immutable=0
    run tool show "$D/file"
    [[ "$output" == *" aflags=0x400001 "*" immutable=0 appendonly=1" ]]
    for bad in immutable=2 appendonly= immutable=yes; do
        run tool set "$D/file" "$bad"
        [ "$status" -eq 1 ] || { echo "$bad: $status"; false; }
    done
    run tool show "$D/file"
    [[ "$output" == *" aflags=0x400001 "* ]]
}

@test "compact drops records of objects that are gone" {
    tool create fs1 "$D" --pool system:0:10G:0 --pool data:1:100G:0
    echo y > "$D/gone"
    tool set "$D/gone" pool=data
    tool set "$D/file" pool=data
    tool set "$D/file" key=k
    [ "$(wc -l < "$VORQ_STANDIN_DIR/fs1/attrs")" -eq 3 ]
    rm "$D/gone"
    run tool compact fs1
    [ "$status" -eq 0 ]
    [ "$output" = "kept=1" ]
    [ "$(wc -l < "$VORQ_STANDIN_DIR/fs1/attrs")" -eq 1 ]
    run tool show "$D/file"
    [[ "$output" == *" pool=data "*" key=k "* ]]
    run tool compact nope
    [ "$status" -eq 1 ]
    run tool compact
    [ "$status" -eq 2 ]
}

@test "cfg reads and sets cfgvalues" {
    tool create fs1 "$D"
    run tool cfg minReleaseLevel
    [ "$status" -eq 0 ]
    [ "$output" = "1700" ]
    run tool cfg minReleaseLevel 1800
    [ "$status" -eq 0 ]
    run tool cfg newValue "two words"
    [ "$status" -eq 0 ]
    run tool cfg minReleaseLevel
    [ "$output" = "1800" ]
    run tool cfg newValue
    [ "$output" = "two words" ]
    [ "$(grep -c minReleaseLevel "$VORQ_STANDIN_DIR/cfgvalues")" -eq 1 ]
    run tool cfg nope
    [ "$status" -eq 1 ]
    run tool cfg
    [ "$status" -eq 2 ]
}

@test "check names file and line of every error" {
    mkdir -p "$VORQ_STANDIN_DIR"
    run tool check
    [ "$status" -eq 0 ]
    [[ "$output" == "no configuration at "* ]]
    printf 'fs fs1\n  mount %s\n  colour blue\n  pool a id 1 size 1G\n  pool b id 1 size 1G\n' "$D" \
        > "$VORQ_STANDIN_DIR/vorq.conf"
    run tool check
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "$VORQ_STANDIN_DIR/vorq.conf:3: unknown keyword colour" ]
    [ "${lines[1]}" = "$VORQ_STANDIN_DIR/vorq.conf:5: duplicate pool id 1" ]
    [[ "${lines[2]}" == *"2 errors in "* ]]
    run tool check extra
    [ "$status" -eq 2 ]
}

@test "unknown subcommand and no arguments give the usage" {
    run tool
    [ "$status" -eq 2 ]
    [[ "$output" == *"vorq-standin create FS DIR"* ]]
    run tool frobnicate
    [ "$status" -eq 2 ]
    run tool help
    [ "$status" -eq 0 ]
    [[ "$output" == *"vorq-standin compact FS"* ]]
}

@test "show: change and creation times as reported, clone attributes, the number an object was made under" {
    tool create fs1 "$D"
    run tool show "$D/file"
    [[ "$output" == *" clone=- xattrs="* ]]
    [[ "$output" != *" alias="* ]]
    if setfattr -n user.vorq.CLONE -v 0xffffffffffffffff0000000080000000 "$D/file" 2>/dev/null; then
        run tool show "$D/file"
        [[ "$output" == *" clone=ffffffffffffffff0000000080000000 "* ]]
    fi
    # Kept overrides and an alias, as the library writes them.
    run tool set "$D/file" ctime=1500000000.5 crtime=1400000000.7 ino=123456
    [ "$status" -eq 0 ]
    run tool show "$D/file"
    [[ "$output" == "ino=123456 "*" ctime=1500000000.000000005 crtime=1400000000.000000007 "* ]]
    [[ "$output" == *" appendonly=0 alias=123456" ]]
    run tool set "$D/file" ctime=15
    [ "$status" -eq 2 ] || [ "$status" -eq 1 ]
}
