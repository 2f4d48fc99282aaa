# Helpers of the image restorer's command-line tests: a stand-in directory with a live
# file system fs1 over $T/fs1 and restore targets, on a tmpfs when one is at hand (large
# extended attributes need it).

load imgtools_common

tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }
restorer() { "$ZELT_BIN_DIR/wqimgrestore" "$@"; }
ns() { "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" "$@"; }

rst_begin() {
    T=""
    if [ -w /dev/shm ]; then
        T="$(mktemp -d -p /dev/shm)"
        # Only a tmpfs that keeps user attributes will do.
        if ! { : > "$T/.probe" && setfattr -n user.probe -v 1 "$T/.probe"; } 2>/dev/null; then
            rm -rf "$T"
            T=""
        fi
        rm -f "$T/.probe"
    fi
    [ -n "$T" ] || T="$(mktemp -d)"
    mkdir -p "$T/gsd" "$T/log" "$T/sd" "$T/fs1"
    export DRAVO_DEBUG_DIR="$T/log" VORQ_STANDIN_DIR="$T/sd"
    unset DRAVO_DEBUG
    tool create fs1 "$T/fs1"
    echo "log $T/calls.log" >> "$T/sd/vorq.conf"
}
rst_end() { rm -rf "$T"; }

# A restore target NAME over a fresh empty directory (further create options may follow).
target() {
    local name=$1
    shift
    mkdir -p "$T/$name"
    tool create "$name" "$T/$name" --restore-target "$@"
}

# An archive of fs1 in $T/gsd/fs1_0001 (options of imgstream-gen from follow).
archive_fs1() {
    gen from fs1 "$@" > "$T/stream" && "$ZELT_BIN_DIR/wqdrvff" file none "$T/gsd/fs1_0001" fs1 root 0 < "$T/stream"
}

# The dump without access times, which reading may change.
dump_noatime() { tool dump "$1" | sed 's/ atime=[0-9.]*//'; }
