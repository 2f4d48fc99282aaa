# Helpers of the stand-in's command-line tests: the two programs, a fresh stand-in
# directory with its tree, the file system fs1 over it, and the value of a key on a
# key=value listing line.

probe() { "$ZELT_BIN_DIR/vorqprobe" "$@"; }
tool() { "$ZELT_BIN_DIR/vorq-standin" "$@"; }

# $T (removed by standin_end), $VORQ_STANDIN_DIR and the tree $D, made empty.
standin_begin() {
    T="$(mktemp -d)"
    export VORQ_STANDIN_DIR="$T/sd"
    mkdir -p "$VORQ_STANDIN_DIR"
    D="$T/fs"
    mkdir -p "$D"
}
standin_end() { rm -rf "$T"; }

# fs1 over $D with the pools system and data.
make_fs1() { tool create fs1 "$D" --pool system:0:10G:1G --pool data:1:100G:files; }

# The value of KEY on the lines read from standard input.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }
