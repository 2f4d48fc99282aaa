# Shared set-up of the vqprobe tests: every run goes through the namespace
# runner, with the cluster fixture on /var/zelt/gen and a fresh temporary
# directory on /var/zelt/tmp (the trace logs land there).
P="$ZELT_BIN_DIR/vqprobe"
FIX="$ZELT_SOURCE_DIR/tests/admin/fixtures"

vq_setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    TMPD="$T/tmp"
    GEN="$T/gen"
    mkdir -p "$TMPD" "$GEN"
    cp "$FIX/qzsdrfs" "$FIX/zelt.cfg" "$GEN/"
    # The recording helper: its arguments, one per line, in $T/helper.log.
    cat > "$T/helper" <<'EOS'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >> "$(dirname "$0")/helper.log"
echo "helper output $*"
exit "${VQPROBE_HELPER_RC:-0}"
EOS
    chmod 755 "$T/helper"
}

vq_teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

# ns CMD...: runs CMD in the namespace; skips when none can be made.
ns() {
    "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --bind "$GEN:/var/zelt/gen" --bind "$TMPD:/var/zelt/tmp" -- "$@"
}

# vq ARGS...: vqprobe ARGS with stdout in $T/out, stderr in $T/err; sets status.
vq() {
    set +e
    ns "$P" "$@" >"$T/out" 2>"$T/err"
    status=$?
    set -e
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    out="$(cat "$T/out")"
    err="$(cat "$T/err")"
}
