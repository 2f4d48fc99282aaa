# Fixtures of the cache recovery scan's whole runs. A scenario is a folder of
# tests/pcache/scenarios/: "setup" (bash, run inside the namespace: builds the cache
# fileset's tree below $C, calls snap, changes the live tree and builds the home tree below
# $H), "lists" (lines "KIND REST": one input line of policylist.data.list.KIND each, the
# inode, generation 0 and snapshot id 1 are put in front of REST), optionally "map" (the
# op-43 map lines), "args" (the scan's arguments after the file-system name), and the
# golden files "recoveryops", "clones" (the clone-removal file) and "status".
# Tokens in lists, map and golden files: {s:P} the inode of P in the snapshot (the local
# inodes of the lists), {c:P} in the live fileset, {h:P} at home, {n:NAME} a live inode the
# setup kept (keep NAME PATH) before removing it, {S} the snapshot path.
# Run order: pcfx_begin (outside), then pcfx_run NAME [ARG...], which runs the namespace
# part; PCFX_ARGS replaces the arguments after the file-system name, PCFX_MORE is shell
# text run just before the scan, PCFX_BOUND kills a scan still running after that many
# seconds, PCFX_FSET names the cache fileset (fset1 by default; the
# scan's fileset argument fset1 becomes that name, passed as one word).

PCFX_DIR="$BATS_TEST_DIRNAME/scenarios"
# The fileset's work directory as the scan sees it (fs1, fileset id 7).
RXM=/var/zelt/rxm
WORK="$RXM/fs1-7"

pcfx_begin() {
    T="$(mktemp -d)"
    mkdir -p "$T/sd" "$T/rxm/fs1-7/recovery" "$T/rxm/fs1-7/mnt" "$T/cr" "$T/fs/fset1"
}
pcfx_end() { rm -rf "$T"; }

# The namespace part: fixture, expansion, the run. Leaves $T/out/{rc,stderr} and the
# expanded golden files in $T/out.
pcfx_run() {
    local name=$1
    shift
    mkdir -p "$T/out"
    local rec=(--bind "$ZELT_SOURCE_DIR/tests/tools/cmdrec/cmdrec:/usr/qrv/zelt/bin/wqpcache")
    # PCFX_REAL_QUEUE=1: the build image's wqpcache queues to a daemon stand-in.
    [ "${PCFX_REAL_QUEUE:-0}" = 1 ] && rec=()
    # PCFX_BIND=SRC:DST: one more bind of the namespace.
    [ -n "${PCFX_BIND:-}" ] && rec+=(--bind "$PCFX_BIND")
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" --bind "$T/rxm:/var/zelt/rxm" "${rec[@]}" -- \
        env -u VORQ_STANDIN_DIR VORQCMDPORTRANGE= CMDREC_DIR="$T/cr" PCFX_T="$T" PCFX_SCEN="$PCFX_DIR/$name" \
        ZELT_BIN_DIR="$ZELT_BIN_DIR" PCFX_EXTRA="$*" PCFX_ARGS="${PCFX_ARGS:-}" PCFX_MORE="${PCFX_MORE:-}" \
        PCFX_FSET="${PCFX_FSET:-fset1}" PCFX_BOUND="${PCFX_BOUND:-}" \
        bash "$BATS_TEST_DIRNAME/pcfixture.bash" inside
}

# Replaces the tokens of standard input.
pcfx_expand() {
    python3 -c '
import os, re, sys
snap, cache, home, nums = sys.argv[1:5]
def value(kind, p):
    if kind == "n":
        return open(os.path.join(nums, p)).read().strip()
    base = {"s": snap, "c": cache, "h": home}[kind]
    return str(os.lstat(os.path.join(base, p) if p else base).st_ino)
text = sys.stdin.read()
text = re.sub(r"\{S\}|\{([schn]):([^}]*)\}", lambda m: value(m.group(1), m.group(2)) if m.group(1) else snap, text)
sys.stdout.write(text)
' "$S" "$C" "$H" "$T/nums"
}

pcfx_inside() {
    set -e
    T=$PCFX_T
    B=$ZELT_BIN_DIR
    C=$T/fs/fset1
    H=$WORK/mnt
    W=$WORK/recovery
    S=$C/.snapshots/snap1
    "$B/vorq-standin" create fs1 "$T/fs" > /dev/null
    "$B/vorq-standin" fileset fs1 "$PCFX_FSET" "$C" --id 7 --independent > /dev/null
    sed -i '/^fs fs1/a snapdir .snapshots' /var/zelt/standin/vorq.conf
    snap() { "$B/vorq-standin" snap fs1 "${1:-snap1}" --fileset "$PCFX_FSET" > /dev/null; }
    # keep NAME PATH: remembers the live inode of PATH (below $C) as {n:NAME}.
    keep() { mkdir -p "$T/nums" && stat -c %i "$C/$2" > "$T/nums/$1"; }
    cd "$C"
    # shellcheck disable=SC1091
    . "$PCFX_SCEN/setup"
    cd /
    if [ -f "$PCFX_SCEN/map" ]; then
        pcfx_expand < "$PCFX_SCEN/map" > /var/zelt/standin/homemap.fset1
        # The fileset name as one quoted word of vorq.conf.
        q=${PCFX_FSET//\\/\\\\}
        q=${q//\"/\\\"}
        HOMEMAP="  homemap \"$q\" /var/zelt/standin/homemap.fset1" \
            awk '{ print } /^fs fs1/ { print ENVIRON["HOMEMAP"] }' /var/zelt/standin/vorq.conf > "$T/conf.new"
        cat "$T/conf.new" > /var/zelt/standin/vorq.conf
    fi
    if [ -f "$PCFX_SCEN/lists" ]; then
        while read -r kind rest; do
            case $kind in '' | '#'*) continue ;; esac
            first=${rest%% *}
            printf '%s 0 1  %s\n' "$(echo "$first" | pcfx_expand)" "$(echo "${rest#* }" | pcfx_expand)" \
                >> "$W/policylist.data.list.$kind"
        done < "$PCFX_SCEN/lists"
        # As the policy engine writes them: ascending by the inode the merges follow.
        # (python's stable sort: a test may replace the system sort of the namespace)
        sortlist() {
            [ -f "$W/policylist.data.list.$1" ] || return 0
            python3 -c 'import sys
f, k = sys.argv[1], int(sys.argv[2]) - 1
lines = open(f).readlines()
lines.sort(key=lambda l: int(l.split()[k]))
open(f, "w").writelines(lines)' "$W/policylist.data.list.$1" "$2"
        }
        sortlist deletedFiles 4
        sortlist dirtyDirs 1
        sortlist dirtyDirDirents 5
    fi
    for g in recoveryops clones; do
        [ -f "$PCFX_SCEN/$g" ] && pcfx_expand < "$PCFX_SCEN/$g" > "$T/out/$g.golden"
    done
    args="fset1 7 0 5 snap1 0 0 uid1"
    [ -f "$PCFX_SCEN/args" ] && args=$(cat "$PCFX_SCEN/args")
    [ -n "$PCFX_ARGS" ] && args=$PCFX_ARGS
    [ -n "$PCFX_EXTRA" ] && args="$args $PCFX_EXTRA"
    # A test's own additions to the scenario (PCFX_MORE, shell text).
    [ -z "$PCFX_MORE" ] || eval "$PCFX_MORE"
    set +e
    local words
    read -ra words <<< "$args"
    [ "${words[0]:-}" = fset1 ] && words[0]=$PCFX_FSET
    # PCFX_BOUND=SECONDS: a run that would hang is killed then (a test of a refusal
    # that must come at once; the bound is never reached when it does).
    local bound=()
    [ -z "${PCFX_BOUND:-}" ] || bound=(timeout -s KILL "$PCFX_BOUND")
    "${bound[@]}" "$B/wqpcachescan" fs1 "${words[@]}" 2> "$T/out/stderr"
    echo $? > "$T/out/rc"
    return 0
}

if [ "${1:-}" = inside ]; then
    pcfx_inside
fi
