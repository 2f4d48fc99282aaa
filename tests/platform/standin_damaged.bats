#!/usr/bin/env bats
# ctest-label: standin
# A FIFO in place of a stand-in file (vorq.conf, a state table, a manifest, cfgvalues):
# every command still ends (each runs under a timeout, 124 when it hangs) and says what
# is damaged; nothing replaces the FIFO behind the administrator's back.

load standin_common

# Runs tool, probe or a command under the timeout: every command here must end on its own.
t() {
    local cmd=$1
    shift
    case $cmd in
    tool) timeout 10 "$ZELT_BIN_DIR/vorq-standin" "$@" ;;
    probe) timeout 10 "$ZELT_BIN_DIR/vorqprobe" "$@" ;;
    *) timeout 10 "$cmd" "$@" ;;
    esac
}

setup() {
    standin_begin
    mkdir -p "$D/sub" "$T/other"
    echo x > "$D/sub/f"
    make_fs1
}
teardown() { standin_end; }

fifo_in_place() { rm -rf "$1" && mkfifo "$1"; }

@test "vorq.conf is a FIFO: the check names it, the tool refuses it, calls fail with 22" {
    conf="$VORQ_STANDIN_DIR/vorq.conf"
    fifo_in_place "$conf"
    run t tool check
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "$conf:0: not a regular file" ]
    [ "${lines[1]}" = "vorq-standin: 1 error in $conf" ]
    run t tool create fs2 "$T/other"
    [ "$status" -eq 1 ]
    [ "$output" = "vorq-standin: cannot read $conf: not a regular file" ]
    run --separate-stderr t probe stat "$D/sub/f"
    [ "$status" -eq 1 ]
    [ "$output" = "rc=-1
errno=22" ]
    [ "$stderr" = "libvorq: $conf:0: not a regular file" ]
    [ -p "$conf" ]
}

@test "the state table is a FIFO: no records are read, every write fails with 5" {
    table="$VORQ_STANDIN_DIR/fs1/attrs"
    fifo_in_place "$table"
    run t tool show "$D/sub/f"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | field pool)" = system ]
    run t tool set "$D/sub/f" pool=data
    [ "$status" -eq 1 ]
    [ "$output" = "vorq-standin: cannot open $table: not a regular file" ]
    run t probe fcntl change "$D/sub/f" --pool data
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "errno=5" ]
    run t probe iscan fs1 --count
    [ "$status" -eq 0 ]
    [ "$output" = "count=3" ]
    mkdir -p "$VORQ_STANDIN_DIR/fs1/snapshots"
    run t tool snap fs1 s1
    [ "$status" -eq 1 ]
    [ "$output" = "vorq-standin: snapshot s1: $table: not a regular file" ]
    [ -z "$(ls -A "$VORQ_STANDIN_DIR/fs1/snapshots")" ]
    [ -p "$table" ]
}

@test "the manifest or state copy of a snapshot is a FIFO: the copy is still scanned" {
    for name in s1.map s1.attrs; do
        rm -rf "$VORQ_STANDIN_DIR/fs1/snapshots"
        sed -i '/^  snapshot /d' "$VORQ_STANDIN_DIR/vorq.conf"
        mkdir -p "$VORQ_STANDIN_DIR/fs1/snapshots"
        tool snap fs1 s1
        fifo_in_place "$VORQ_STANDIN_DIR/fs1/snapshots/$name"
        run t probe iscan fs1 --snap s1 --count
        [ "$status" -eq 0 ]
        [ "$output" = "count=3" ]
    done
}

@test "cfgvalues is a FIFO: cfg refuses it and leaves it, the commands print nothing and exit 1" {
    values="$VORQ_STANDIN_DIR/cfgvalues"
    fifo_in_place "$values"
    run t tool cfg minReleaseLevel
    [ "$status" -eq 1 ]
    [ "$output" = "vorq-standin: cannot read $values: not a regular file" ]
    run t tool cfg minReleaseLevel 1800
    [ "$status" -eq 1 ]
    [ -p "$values" ]
    for cmd in "wqctl showCfgValue minReleaseLevel" "qzlsconfig minReleaseLevel" qzlsconfig; do
        run t sh -c "\"\$ZELT_SOURCE_DIR\"/platform/zeltbin/$cmd"
        [ "$status" -eq 1 ]
        [ -z "$output" ]
    done
}
