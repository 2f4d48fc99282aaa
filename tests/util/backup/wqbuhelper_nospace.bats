#!/usr/bin/env bats
# ctest-label: cli backup
# Outputs of the backup helper's keywords written to a file system that fills
# up: each run fails with a message that names the lack of space, and each
# output's name keeps what it held before (never a file cut short that
# looks whole), with no temporary left beside it.

load buhelper_common

T1=2026-01-01T10:00:00.000001

setup() {
    bu_begin
    [ "$(id -u)" -eq 0 ] || skip "needs root for a private tmpfs"
    unshare -m true 2>/dev/null || skip "no mount namespaces here"
    mkdir "$T/small"
    # 1500 files: the inputs in $T, every output some 100 KB or more.
    awk -v t=$T1 'BEGIN { for (i = 16; i < 1516; i++) printf "%x 1 0 /vorq/fs1/d/some-longer-name-of-file%d %s %s 100 root resdnt\n", i, i, t, t }' |
        candidates "$T/fs.lst"
    : | candidates "$T/empty.lst"
    awk 'BEGIN { for (i = 16; i < 1516; i++) { p = sprintf("/vorq/fs1/d/some-longer-name-of-file%d", i); printf "0 2026-01-01 10:00:00 2026-01-01 10:00:00 100 %d!%s\n", length(p), p } }' |
        sort -k7 > "$T/q"
    awk 'BEGIN { for (i = 16; i < 1516; i++) printf "%d 1 0 updated %x x -- /vorq/fs1/d/some-longer-name-of-file%d\n", i, 256 + i, i }' > "$T/bunch"
    awk 'BEGIN { for (i = 0; i < 3000; i++) printf "OPTION%d: some value of the option %d\n", i, i }' > "$T/options"
    : > "$T/master.opt"
}
teardown() { bu_end; }

@test "a full disk under each keyword's outputs: its message, the names keep what they held" {
    local -a cases=(
        # outputs in the small file system | command (S: the small directory, T: $T)
        "out.shd|rebuildshadow T/q T/fs.lst S/out.shd T"
        "b e|clustermigdiff T/empty.lst T/fs.lst S/b S/e"
        "cl.bk|execbunch T/bunch S/cl.bk S/cl.ex S/cl.up T/none.shd 2000"
        "node.opt|validateqbsclient T/master.opt S/node.opt server"
    )
    local c outs cmd bad=()
    for c in "${cases[@]}"; do
        IFS='|' read -r outs cmd <<< "$c"
        local args=() w
        for w in $cmd; do
            case $w in S/*) args+=("$T/small/${w#S/}") ;; T/*) args+=("$T/${w#T/}") ;; T) args+=("$T") ;; *) args+=("$w") ;; esac
        done
        run --separate-stderr unshare -m --propagation private bash -c '
            dir=$1 outs=$2; shift 2
            mount -t tmpfs -o size=16k none "$dir" || exit 99
            for o in $outs; do echo "previous $o" > "$dir/$o"; done
            QZBACKUP_QOPT_CMD="cat '"$T"'/options" QZBACKUP_BACKUP_CMD=true timeout 60 "$@"
            rc=$?
            for o in $outs; do echo "$o: $(head -c 100 "$dir/$o")"; done > "$dir/../left"
            ls -A "$dir" >> "$dir/../left"
            exit $rc
        ' bash "$T/small" "$outs" "$B/wqbuhelper" "${args[@]}"
        [ "$status" -ne 99 ] || skip "no tmpfs mount here"
        local want=""
        for o in $outs; do want+="$o: previous $o"$'\n'; done
        want+="$(printf '%s\n' $outs | sort)"
        [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || bad+=("$cmd: exit $status")
        [[ "$stderr$output" == *"No space left on device"* ]] || bad+=("$cmd: no cause: $stderr$output")
        [ "$(cat "$T/left")" = "$want" ] || bad+=("$cmd: left $(cat "$T/left")")
    done
    [ ${#bad[@]} -eq 0 ] || { printf '%s\n' "${bad[@]}"; return 1; }
}
