# Fixture builder of the comparison's scenario tests: a stand-in file system
# fs1 (pool block size 4K, so that a frame is 64K) with fileset f1 at
# /vorq-like path $T/vorq/fs1/f1, a state built from a table, the snapshot s1,
# a table of changes, then restoreprobe compare under the namespace runner.
#
# State and change tables, one line each (paths relative to the fileset):
#   dir PATH                      file PATH SIZE SEED
#   sparse PATH DATA HOLE SEED    (DATA bytes, then a hole of HOLE bytes)
#   hlink PATH NEWNAME            symlink TEXT PATH
#   clone PATH PARENT parent|child DEPTH (PARENT = PATH: a parent of none)
#   write PATH OFFSET LEN SEED    truncate PATH SIZE
#   rm PATH    rmdir PATH    mv FROM TO    gen PATH N (another generation:
#   the number counts as used again)
#   fileset NAME PATH             (another fileset's junction below the root)
# A "\n" in a path stands for a newline in the name.
# scenario_state and scenario_changes hold the shared scenario tree: each
# scenario under paths of its own, before and after the snapshot.
# Lists are read back as one line per record: "OP RELPATH OFF LEN HOLE CLONE
# OLDDEPTH NEWDEPTH TARGET" with the fileset's path cut from both paths.

source "$(dirname "${BASH_SOURCE[0]}")/../../cfgmgr/cmd_common.bash"

fx_setup() {
    cmd_setup
    fx_init
}

# fx_setup_bound: cmd_setup, then $T outside /tmp (the namespace runner binds
# $T/tmp over /tmp), the stand-in file system and fileset, and $T/tmp and
# $T/ras for the runs' /tmp and /var/adm/ras.
fx_setup_bound() {
    cmd_setup
    rm -rf "$T"
    T="$(mktemp -d -p "${ZELT_BUILD_DIR:-/var/tmp}")"
    chmod 755 "$T"
    fx_init
    mkdir -p "$T/tmp" "$T/ras"
}

# fx_init: the stand-in file system and fileset in $T (fx_setup's second half,
# for tests that make $T elsewhere). FX_FSET_OPTS: further options of the
# fileset ("--independent --id 5" for one with an inode space of its own).
fx_init() {
    export VORQ_STANDIN_DIR="$T"
    VS="$ZELT_BIN_DIR/vorq-standin"
    FS="$T/vorq/fs1"
    F="$FS/f1"
    mkdir -p "$F" "$T/fs1/snapshots" "$T/kept"
    chmod 755 "$T/kept"
    "$VS" create fs1 "$FS" > /dev/null
    sed -i 's/block-size 256K/block-size 4K/' "$T/vorq.conf"
    # shellcheck disable=SC2086
    "$VS" fileset fs1 f1 "$F" ${FX_FSET_OPTS-}
}

# Bytes of a seed: SIZE bytes of the repeated seed letter.
fx_bytes() { head -c "$1" /dev/zero | tr '\0' "$(printf "\\$(printf %03o $((97 + $2 % 26)))")"; }

# Removal moves the object out of the mount instead: it stays alive, so no
# later object (the run's own workspace included) takes its number.
fx_remove() {
    mkdir -p "$T/hold"
    mv "$F/$1" "$T/hold/$(date +%s%N).$RANDOM"
}

fx_apply() {
    local op a b c d p
    while read -r op a b c d; do
        # A "\n" in a path stands for a newline in the name.
        a=${a//\\n/$'\n'} b=${b//\\n/$'\n'}
        case $op in
        '' | '#'*) ;;
        dir) mkdir -p "$F/$a" ;;
        file) mkdir -p "$(dirname "$F/$a")"; fx_bytes "$b" "$c" > "$F/$a" ;;
        sparse) fx_bytes "$b" "$d" > "$F/$a"; truncate -s $((b + c)) "$F/$a" ;;
        hlink) ln "$F/$a" "$F/$b" ;;
        symlink) ln -s "$a" "$F/$b" ;;
        clone)
            # A parent of no parent (PATH names itself) holds all ones, as
            # the clone call writes it.
            if [ "$a" = "$b" ]; then p=18446744073709551615; else p=$(stat -c %i "$F/$b"); fi
            "$VS" set "$F/$a" "clone=$p,$c,$d"
            ;;
        write) fx_bytes "$c" "$d" | dd of="$F/$a" bs=1 seek="$b" conv=notrunc status=none ;;
        truncate) truncate -s "$b" "$F/$a" ;;
        rm | rmdir) fx_remove "$a" ;;
        mv) mv "$F/$a" "$F/$b" ;;
        gen) "$VS" set "$F/$a" "gen=$b" ;;
        fileset) mkdir -p "$(dirname "$F/$b")"; mkdir "$F/$b"; "$VS" fileset fs1 "$a" "$F/$b" ;;
        *) echo "fixture: unknown line: $op $a $b $c $d" >&2; return 1 ;;
        esac
    done
}

# fx_snap NAME: the snapshot of the fileset; later changes get other times.
fx_snap() {
    "$VS" snap fs1 "$1" --fileset f1 > /dev/null
    sleep 1
}

# fx_compare ARG...: restoreprobe compare fs1 ARG... with the daemon serving.
fx_compare() {
    [ -n "$DAEMON" ] || start_daemon
    status=0
    (cd / && "$NS" --standin "$T" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/restoreprobe" compare fs1 \
        --kept-root "$T/kept" "$@") > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    WS=$(sed -n 's/^workspace=//p' "$T/out")
}

# fx_list NAME: the records of one list of the last run, sorted (fx_list_raw:
# in file order).
fx_list() { fx_list_raw "$1" | sort; }
fx_list_raw() {
    [ -s "$WS/opList.$1" ] || return 0
    "$ZELT_BIN_DIR/restoreprobe" record read "@$WS/opList.$1" | awk -v root="$F" '
        function rel(p) { if (index(p, root) == 1) p = substr(p, length(root) + 1); return p == "" ? "/" : p }
        BEGIN { split("CREATE MODIFY CRDIR MOVE FETCH DELDIR DELFILE LINK PENDING CLONE TRUNC SYMLINK METACH - SPLIT REDIRECT SNAP", n, " ") }
        /^path=/ { path = substr($0, 6) } /^op=/ { op = substr($0, 4) } /^off=/ { off = substr($0, 5) }
        /^len=/ { len = substr($0, 5) } /^hole=/ { hole = substr($0, 6) } /^clone=/ { cl = substr($0, 7) }
        /^old=/ { od = substr($0, 5) } /^new=/ { nd = substr($0, 5) }
        /^target=/ { t = substr($0, 8); sub(/^PATH:/, "", t); if (t != "") t = rel(t)
                     print n[op], rel(path), off, len, hole, cl, od, nd, t }'
}

# fx_lists [NAME...]: every non-empty list of the comparison (and the named
# others) as "== NAME" and its records.
fx_lists() {
    local l
    for l in regPlus.new regPlus.del regPlus.rename dir.new dir.del dir.rename link.new link.del mod \
        pending clone.split clone.newp clone.newc clone.del attr "$@"; do
        [ -s "$WS/opList.$l" ] || continue
        echo "== $l"
        fx_list "$l"
    done
}

# The scenario tree: each scenario under paths of its own.
scenario_state() {
    fx_apply <<'T'
dir mv
file mv/a 100 1
file mv/c 100 2
dir sub
file sub/in 10 3
file keep2 10 4
dir h
file h/a 10 5
hlink h/a h/b
dir x
dir y
file x/p 10 6
hlink x/p y/q
dir w
file w/a 10 18
hlink w/a w/b
file cp 8192 7
clone cp cp parent 0
file cc 8192 7
clone cc cp child 1
symlink target1 ln1
sparse sp 229376 655360 8
file sp2 884736 9
file shrink 20000 10
file grow 5000 11
file gone 100 12
dir gonedir
file gonedir/f 10 13
T
}

scenario_changes() {
    fx_apply <<'T'
dir nd
file nd/x 10 15
dir z
symlink target2 ln2
mv mv/a mv/b
mv mv/c mv/e
write mv/e 0 10 14
mv sub sub2
gen keep2 777
hlink h/a h/c
rm h/b
mv y/q z/q
mv w/a w/c
mv w/b w/d
rm cc
rm cp
rm ln1
rm sp
truncate sp2 0
sparse sp2 229376 655360 16
truncate shrink 8000
write grow 5000 10000 17
rm gone
rmdir gonedir
T
}
