#!/bin/bash
# Benchmark, not a test: the backup helper's shadow update over N records (default
# 10^7, 1 % of the files changed) and eight bunch runs of M paths each (default 10^5)
# at once on one shadow under the range lock, each beside LC_ALL=C sort -m over the
# same files, with the ratio. Figures are wall-clock seconds and peak RSS.
#   buhelper_bench.sh BUILD_DIR [N] [M] [WORKDIR]
set -eu
build=$(cd "${1:?usage: buhelper_bench.sh BUILD_DIR [N] [M] [WORKDIR]}" && pwd)
n=${2:-10000000}
m=${3:-100000}
here=$(cd "$(dirname "$0")" && pwd)
fixture="$here/../tools/bufixture/bufixture"
work=$(mktemp -d "${4:-/tmp}/bubench.XXXXXX")
trap 'rm -rf "$work"' EXIT
B=$build/bin
unset QZBACKUP_QBSC_INCR_SUPPORTED QZBACKUP_SHADOW_FORMAT QZBACKUP_LOCK_SHADOW QZBACKUP_NO_QUOTES

# timed NAME CMD...: runs CMD; sets SECS and RSS (KiB) from /usr/bin/time.
timed() {
    local name=$1
    shift
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/$name.out"
    read -r SECS RSS < "$work/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "== shadow update: $n records, 1 % changed"
python3 "$here/bu_gen.py" shadow "$work/old.shd" "$n"
python3 "$here/bu_gen.py" candidates "$work/new.lst" "$n" 100
timed update "$B/wqbuhelper" updateshadow "$work/old.shd" "$work/new.shd" "$work/new.lst" \
    "$work/backup" "$work/expire" "$work/unsupp"
u_secs=$SECS u_rss=$RSS
echo "  status:   $(cat "$work/update.out")"
timed sortm env LC_ALL=C sort -m "$work/old.shd" "$work/new.lst" -o "$work/merged"
s_secs=$SECS s_rss=$RSS
echo "  updateshadow: ${u_secs} s ($(awk -v n="$n" -v s="$u_secs" 'BEGIN { printf "%.0f", n / (s > 0 ? s : 1) }') records/s), peak RSS ${u_rss} KiB"
echo "  sort -m:      ${s_secs} s, peak RSS ${s_rss} KiB"
echo "  ratio updateshadow / sort -m: $(ratio "$u_secs" "$s_secs")"
rm -f "$work/old.shd" "$work/new.lst" "$work/new.shd" "$work/merged" "$work"/backup "$work"/expire "$work"/unsupp

echo "== bunch runs: 8 x $m new files on one shadow, range lock on"
python3 "$here/bu_gen.py" shadow "$work/empty.shd" 0
python3 "$here/bu_gen.py" candidates "$work/all.lst" $((8 * m))
"$B/wqbuhelper" updateshadow "$work/empty.shd" "$work/s.shd" "$work/all.lst" "$work/backup" "$work/expire" \
    "$work/unsupp" > /dev/null
"$fixture" bunch "$work/bunch" < "$work/backup"
split -l "$m" -d "$work/bunch" "$work/part"
cp "$work/s.shd" "$work/s.orig"
export QZBACKUP_LOCK_SHADOW=1
export QZBACKUP_EXPIRE_CMD="$B/qbs-standin expire $work/cl.ex"
export QZBACKUP_UPDATE_CMD="$B/qbs-standin update $work/cl.up"
# one_bunch PART: one bunch run; its time and RSS into PART.time.
one_bunch() {
    /usr/bin/time -f '%e %M' -o "$1.time" env QZBACKUP_BACKUP_CMD="$B/qbs-standin backup $1.bk" \
        "$B/wqbuhelper" execbunch "$1" "$1.bk" "$1.ex" "$1.up" "$work/s.shd" "$m" > "$1.out"
}
now() { date +%s.%N; }
one_bunch "$work/part00"
read -r b1_secs b1_rss < "$work/part00.time"
cp "$work/s.orig" "$work/s.shd"
start=$(now)
for p in "$work"/part0?; do one_bunch "$p" & done
wait
b8_secs=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
pending=$(grep -v '^%%' "$work/s.shd" | cut -d: -f8 | grep -cv '^0$' || true)
timed sortm8 env LC_ALL=C sort -m "$work"/part0? -o "$work/merged"
s8_secs=$SECS
echo "  one bunch of $m:        ${b1_secs} s, peak RSS ${b1_rss} KiB"
echo "  eight bunches at once:  ${b8_secs} s ($(awk -v n=$((8 * m)) -v s="$b8_secs" 'BEGIN { printf "%.0f", n / (s > 0 ? s : 1) }') records/s), records not in state 0 after: $pending"
echo "  sort -m of the 8 lists: ${s8_secs} s"
echo "  ratio eight bunches / sort -m: $(ratio "$b8_secs" "$s8_secs")"
echo "  ratio eight at once / one alone: $(ratio "$b8_secs" "$b1_secs")"
