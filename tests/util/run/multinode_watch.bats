#!/usr/bin/env bats
# ctest-label: run run.xs standin
# wqapolicy with -N: the liveness watch a helper sets on its connections to
# the master (keep-alive probes after a quarter of the bound, a limit on
# unacknowledged data of the whole bound; the bound is four monitor periods,
# -z). The helper runs under strace through its start command, so that the
# options are read as the kernel received them, for periods up to INT_MAX.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
load helpers_common

teardown() { kill_leftovers; }

setup() {
    command -v strace >/dev/null || skip "strace is not installed (scripts/setup installs it)"
    T="$BATS_TEST_TMPDIR"
    standin_fs
    fake_dsh_nodes
    export QZ_POLICY_DEVTEST=s
    echo "RULE 'l' LIST 'x' WHERE NAME LIKE '%'" > "$T/p"
    cat > "$T/node" <<EOS
#!/bin/bash
shift
exec strace -f -qq -e trace=setsockopt -o "$T/trace" "$ZELT_BIN_DIR/wqapolicy" "\$@"
EOS
    chmod +x "$T/node"
}

@test "the watch is set on both connections for every monitor period, clamped to what the kernel takes" {
    # -z | probes start after (s) | unacknowledged data limit (ms)
    local cases=(
        "15|15|60000"
        "8191|8191|32764000"
        "100000|32767|400000000"
        "536870912|32767|2147483647"
        "2147483647|32767|2147483647"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r period idle limit <<<"$c"
        rm -f "$T/trace"
        wqa -P "$T/p" -N n1 -X 127.0.0.1 -I test -z "$period"
        [ "$status" -eq 0 ] || { echo "-z $period: $status"; err; false; }
        grep -E 'SO_KEEPALIVE|TCP_KEEP|TCP_USER_TIMEOUT' "$T/trace" > "$T/watch" || true
        # Command and message connection, each with all five options set.
        [ "$(grep -c "TCP_KEEPIDLE, \[$idle\], 4) = 0" "$T/watch")" -eq 2 ] || { echo "-z $period"; cat "$T/watch"; false; }
        [ "$(grep -c "TCP_KEEPINTVL, \[$idle\], 4) = 0" "$T/watch")" -eq 2 ] || { echo "-z $period"; cat "$T/watch"; false; }
        [ "$(grep -c "TCP_USER_TIMEOUT, \[$limit\], 4) = 0" "$T/watch")" -eq 2 ] || { echo "-z $period"; cat "$T/watch"; false; }
        ! grep -q ' = -1 ' "$T/watch" || { echo "-z $period"; cat "$T/watch"; false; }
        ! err | grep -q 'liveness watch' || { echo "-z $period"; err; false; }
    done
}
