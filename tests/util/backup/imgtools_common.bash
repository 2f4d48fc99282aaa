# Helpers of the image tools' command-line tests: a temporary directory $T with the
# index folder $T/gsd, the writer run on a script, and big-endian fields of archive files.

gen() { "$ZELT_BIN_DIR/imgstream-gen" "$@"; }

img_begin() {
    T="$(mktemp -d)"
    mkdir -p "$T/gsd" "$T/log"
    export DRAVO_DEBUG_DIR="$T/log"
    unset DRAVO_DEBUG
}
img_end() { rm -rf "$T"; }

# Writes the script (standard input) to $T/NAME.s.
script() { cat > "$T/$1.s"; }

# wqdrvff in file mode on script NAME into OBJ (a path); sets $status like run.
write_file() { run bash -c "'$ZELT_BIN_DIR/imgstream-gen' script '$T/$1.s' | '$ZELT_BIN_DIR/wqdrvff' file none '$2' fs1 root 0"; }

# Waits (30 s at most) until process PID catches signal SIG (a number), so
# that a signal sent then meets its handler; returns early once PID is gone.
await_handler() {
    local cgt _
    for _ in $(seq 600); do
        cgt=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
        [ -n "$cgt" ] || return 0
        (( 0x$cgt & (1 << ($2 - 1)) )) && return 0
        sleep 0.05
    done
}

# Sends SIGTERM to PID, a child of this shell, and sets $status to its exit
# status. The wait runs here: "run wait" would wait in a subshell, which has
# no such child and returns at once.
term_and_wait() {
    kill -TERM "$1"
    status=0
    wait "$1" || status=$?
}

# The one log file of the run(s), its text.
logtext() { cat "$T"/log/dravoFF.*; }

# FIELD SIZE at OFFSET of FILE, big-endian, in decimal.
be() { python3 -c "import sys;d=open(sys.argv[1],'rb').read();o=int(sys.argv[2]);n=int(sys.argv[3]);print(int.from_bytes(d[o:o+n],'big'))" "$1" "$2" "$3"; }
fsize() { stat -c %s "$1"; }

# The records of an archive from offset 488: "TYPE LENGTH DIRCNT INO" per record.
records() {
    python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
o = 488
while o + 40 <= len(d):
    t = int.from_bytes(d[o+8:o+12], 'big'); l = int.from_bytes(d[o+12:o+16], 'big')
    c = int.from_bytes(d[o+20:o+24], 'big'); i = int.from_bytes(d[o+24:o+32], 'big')
    print(t, l, c, i)
    if l < 40: break
    o += (l + 7) & ~7
PY
}
