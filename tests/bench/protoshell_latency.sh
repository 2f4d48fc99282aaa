#!/bin/bash
# Benchmark, not a test: the one-shot latency of "qznfs export list" over N runs
# (default 1000), beside a plain sh wrapper that runs the same script with the
# same arguments. Both run the recording stand-in of the build's command image
# inside the namespace runner (root). Usage: protoshell_latency.sh BUILD_DIR [N]
set -eu
build=$(cd "${1:?usage: protoshell_latency.sh BUILD_DIR [N]}" && pwd)
runs=${2:-1000}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sd/stub"
ZELT_BUILD_DIR=$build "$src/tests/tools/in-standin-ns" --standin "$work/sd" -- bash -c '
runs=$1
t() { local s=$(date +%s%N); "$@"; echo $(( ($(date +%s%N) - s) / runs )); }
loop_shell() { for ((i = 0; i < runs; i++)); do /usr/qrv/zelt/bin/qznfs export list; done; }
loop_sh() {
    for ((i = 0; i < runs; i++)); do
        sh -c '\''/usr/qrv/zelt/bin/qzzexnfslsexport "$@"'\'' sh --command qznfs/export/list
    done
}
loop_script() { for ((i = 0; i < runs; i++)); do /usr/qrv/zelt/bin/qzzexnfslsexport --command qznfs/export/list; done; }
report() {
    local a b c
    a=$(t loop_shell) b=$(t loop_sh) c=$(t loop_script)
    echo "$1 (runs=$runs)"
    echo "  qznfs export list: $((a / 1000)) us per run"
    echo "  sh -c wrapper:     $((b / 1000)) us per run"
    echo "  script alone:      $((c / 1000)) us per run"
    echo "  ratio qznfs/sh:    $(awk -v a="$a" -v b="$b" "BEGIN { printf \"%.2f\", a / b }")"
}
report "recording stand-in"
# The same with a script that only exits: what remains is the program starts.
rm /usr/qrv/zelt/bin/qzzexnfslsexport
printf "#!/bin/sh\nexit 0\n" > /usr/qrv/zelt/bin/qzzexnfslsexport
chmod 755 /usr/qrv/zelt/bin/qzzexnfslsexport
report "script that only exits"
' bench "$runs"
calls=$(grep -c '^call ' "$work/sd/stub/calls.log")
echo "calls recorded: $calls (expected $((3 * runs)))"
[ "$calls" -eq $((3 * runs)) ]
