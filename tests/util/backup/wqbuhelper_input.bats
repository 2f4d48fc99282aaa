#!/usr/bin/env bats
# ctest-label: cli backup
# Hostile inputs of the backup helper's keywords: lines of megabytes, whose
# messages quote a bounded piece and name the file and the line's length,
# and FIFOs or devices at the names a keyword reads, refused at once and
# left in place.

load buhelper_common

T1=2026-01-01T10:00:00.000001

setup() {
    bu_begin
    { fsrec 10 1 0 a; fsrec 11 1 0 b; } | candidates "$T/fs.lst"
    { fsrec 10 1 0 a; fsrec 11 1 0 b; } | shadow "$T/s.shd"
    { fsquery 0 2026-01-01 10:00:00 a; fsquery 0 2026-01-01 10:00:00 b; } > "$T/q"
    printf '1 1 0 updated 1a x -- /vorq/fs1/a\n' > "$T/bunch"
    : > "$T/master.opt"
    export QZBACKUP_QOPT_CMD=true QZBACKUP_BACKUP_CMD=true
}
teardown() { bu_end; }

# args CMD: the words of CMD with NAME turned into $T/NAME.
args() {
    A=()
    local w
    for w in $1; do
        case $w in *shadow|execbunch|clustermigdiff|validateqbsclient|[0-9]*|server) A+=("$w") ;; *) A+=("$T/$w") ;; esac
    done
}

@test "a line of megabytes: a bounded message with the line's length and its file" {
    local big
    big=$(head -c 3000000 /dev/zero | tr '\0' x)
    printf '%s\n' "$big" > "$T/big"
    { head -n 5 "$T/s.shd"; printf '%s\n' "$big"; } > "$T/big.shd"
    : | shadow "$T/empty.shd"
    local -a cases=(
        # command (names in $T) | what the message calls the file
        "updateshadow empty.shd new.shd big b e u|the candidate list $T/big"
        "updateshadow big.shd new.shd fs.lst b e u|the shadow $T/big.shd"
        "clustermigdiff big fs.lst b e|the candidate list $T/big"
        "verifyshadow s.shd big report|the candidate list $T/big"
        "rebuildshadow big fs.lst out.shd|$T/big"
        "execbunch big cl.bk cl.ex cl.up s.shd 100|$T/big"
    )
    local c cmd file bad=()
    for c in "${cases[@]}"; do
        IFS='|' read -r cmd file <<< "$c"
        args "$cmd"
        run timeout 60 "$B/wqbuhelper" "${A[@]}"
        [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || bad+=("$cmd: exit $status")
        [ ${#output} -lt 4096 ] || bad+=("$cmd: ${#output} bytes of messages")
        [[ "$output" == *"xxxx... (3000000 bytes)"* ]] || bad+=("$cmd: no length: $output")
        [[ "$output" == *"$file"* ]] || bad+=("$cmd: no file: $output")
    done
    [ ${#bad[@]} -eq 0 ] || { printf '%s\n' "${bad[@]}"; return 1; }
}

@test "a FIFO or a device at a name a keyword reads is refused at once and stays" {
    local -a cases=(
        # NAME made a FIFO or a device | command (names in $T)
        "q|rebuildshadow q fs.lst out.shd"
        "fs.lst|rebuildshadow q fs.lst out.shd"
        "s.shd|verifyshadow s.shd fs.lst report"
        "fs.lst|verifyshadow s.shd fs.lst report"
        "q|verifyshadow s.shd NONE report q"
        "fs.lst|clustermigdiff fs.lst s.shd b e"
        "fs.lst|clustermigdiff s.shd fs.lst b e"
        "bunch|execbunch bunch cl.bk cl.ex cl.up s.shd 100"
        "s.shd|execbunch bunch cl.bk cl.ex cl.up s.shd 100"
        "s.shd|updateshadow s.shd new.shd fs.lst b e u"
        "master.opt|validateqbsclient master.opt node.opt server"
    )
    local c name cmd kind bad=()
    for kind in fifo device; do
        for c in "${cases[@]}"; do
            IFS='|' read -r name cmd <<< "$c"
            mv "$T/$name" "$T/$name.keep"
            if [ $kind = fifo ]; then mkfifo "$T/$name"; else mknod "$T/$name" c 1 3; fi
            args "$cmd"
            run timeout 30 "$B/wqbuhelper" "${A[@]}"
            [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || bad+=("$kind $name, $cmd: exit $status")
            [[ "$output" == *"$T/$name is not a regular file"* ]] || bad+=("$kind $name, $cmd: no message: $output")
            if [ $kind = fifo ]; then [ -p "$T/$name" ]; else [ -c "$T/$name" ]; fi || bad+=("$kind $name: gone")
            rm -f "$T/$name"
            mv "$T/$name.keep" "$T/$name"
        done
    done
    [ ${#bad[@]} -eq 0 ] || { printf '%s\n' "${bad[@]}"; return 1; }
}
