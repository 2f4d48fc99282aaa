#!/usr/bin/env bash
# Benchmark, not a test: the engine's parallel merge sort of bucket files
# (wqdev sort over in-process slip workers, then the final merge the engine
# feeds into the exact choice) against one plain parallel sort of the same
# files. Prints wall time, CPU time and peak memory of each and checks that
# both outputs are byte-identical.
#   pmsort-bench.sh [--lines N] [--buckets B] [--workers W] [--runs R] [--dir DIR]
# Defaults: 10,000,000 lines in 256 buckets (about 0.9 GB), W = 8, R = 1; the
# input is generated once and both sorts run R times over it.
set -euo pipefail

lines=10000000 buckets=256 workers=8 runs=1 dir=""
while [ $# -gt 0 ]; do
    case "$1" in
    --lines) lines=$2; shift 2 ;;
    --buckets) buckets=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) echo "usage: $0 [--lines N] [--buckets B] [--workers W] [--runs R] [--dir DIR]" >&2; exit 2 ;;
    esac
done
bin=${ZELT_BIN_DIR:-$(dirname "$0")/../../../build/bin}
[ -x "$bin/wqdev" ] || { echo "no wqdev in $bin (set ZELT_BIN_DIR)" >&2; exit 2; }
[ -n "$dir" ] || dir=$(mktemp -d "${TMPDIR:-/tmp}/pmsort-bench.XXXXXX")
mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT

# Candidate-like lines: class and weight key, inode and generation, size,
# rule, pool, then a path of 40 to 120 bytes; records spread over buckets by
# inode number as the bucketed scan leaves them. maxrss is that of the
# largest single process (the engine runs several sorts at once).
echo "generating $lines lines in $buckets buckets under $dir"
awk -v n="$lines" -v b="$buckets" -v d="$dir" 'BEGIN {
    srand(7);
    for (i = 0; i < n; i++) {
        ino = int(rand() * 4000000000);
        w = int(rand() * 65536);
        plen = 40 + int(rand() * 81);
        p = sprintf("/vorq/fs1/proj%03d/user%04d/data%06d/", ino % 997, ino % 7919, ino % 999983);
        while (length(p) < plen) p = p sprintf("f%x", int(rand() * 1048576));
        p = substr(p, 1, plen);
        printf "0010%08x%04x %u:1:%u:3:0:%d!%s\n", 65535 - w, i % 4096, ino, 8 * (1 + ino % 1000), plen, p \
            > (d "/PWL." (ino % b));
    }
}'
du -sh "$dir" | cut -f1 | sed 's/^/input: /'

measure() {  # label, command...: the figures, or the command's errors
    local label=$1
    shift
    if ! /usr/bin/time -o "$dir/time.$label" -f "$label wall=%es user=%Us sys=%Ss maxrss=%MKB" "$@" >/dev/null; then
        echo "$label failed" >&2
        exit 1
    fi
    cat "$dir/time.$label"
}

export LC_ALL=C
engine() {
    "$bin/wqdev" sort --workers "$workers" "$dir/PWL" "" 0 "$buckets" 1 "$dir/PMS" s 0 >"$dir/names" || {
        cat "$dir/names" >&2
        return 1
    }
    mapfile -t names < <(grep '^/' "$dir/names")
    sort -m -S 8% -o "$dir/engine.out" "${names[@]}"
}
export -f engine
export bin dir workers buckets

for ((r = 1; r <= runs; r++)); do
    echo "run $r"
    rm -f "$dir"/PMS.* "$dir/single.out" "$dir/engine.out"
    measure "single-sort" sort --parallel=8 -S 50% -o "$dir/single.out" "$dir"/PWL.*
    measure "engine-sort" bash -c engine
    head -1 "$dir/names"
    if cmp -s "$dir/single.out" "$dir/engine.out"; then
        echo "outputs identical ($(wc -l <"$dir/engine.out") lines)"
    else
        echo "outputs DIFFER" >&2
        exit 1
    fi
done
