#!/usr/bin/env bats
# ctest-label: cli backup
# Symbolic links planted at the names that the backup helper and the archive
# writer choose themselves (derived from their arguments) before each run:
# every link's target stays as it was, and a run either puts a file of its
# own in the link's place or refuses with its message.

load buhelper_common

T1=2026-01-01T10:00:00.000001

setup() {
    bu_begin
    mkdir "$T/victims"
    { fsrec 10 1 0 a; fsrec 11 1 0 b; } | candidates "$T/fs.lst"
    { fsrec 10 1 0 a; fsrec 11 1 0 b; } | shadow "$T/s.shd"
    { fsquery 0 2026-01-01 10:00:00 a; fsquery 0 2026-01-01 10:00:00 b; } > "$T/q"
    : | shadow "$T/old.shd"
}
teardown() { bu_end; }

# plant NAME: a link at $T/NAME to a victim file of its own.
plant() {
    echo "victim of $1" > "$T/victims/$1"
    ln -s "$T/victims/$1" "$T/$1"
}

victims_unchanged() {
    local v
    for v in "$T"/victims/*; do
        [ "$(cat "$v")" = "victim of ${v##*/}" ] || { echo "changed: $v"; cat "$v"; return 1; }
    done
}

@test "planted links at the names a run derives: no target written" {
    local -a cases=(
        # NAME planted | command (paths in $T) | what the run must do
        "fs.lst.path|rebuildshadow q fs.lst out.shd T|replaced"
        "fs.lst.Sorted|rebuildshadow q fs.lst out.shd T|replaced"
        "s.shd.path|verifyshadow s.shd NONE report q T|replaced"
        "s.shd.Sorted|verifyshadow s.shd NONE report q T|replaced"
        "new.shd|updateshadow old.shd new.shd fs.lst b e u|replaced"
        "new.shd.tmp|updateshadow old.shd new.shd fs.lst b e u|replaced"
        "new.shd.lock|updateshadow old.shd new.shd fs.lst b e u|refused"
    )
    local c name cmd want bad=()
    for c in "${cases[@]}"; do
        IFS='|' read -r name cmd want <<< "$c"
        rm -rf "$T/victims"/* "$T"/*.Sorted* "$T"/*.path "$T"/new.shd* "$T/out.shd" "$T/report"
        plant "$name"
        local args=() w
        for w in $cmd; do
            case $w in *shadow) args+=("$w") ;; T) args+=("$T") ;; NONE) args+=(NONE) ;; *) args+=("$T/$w") ;; esac
        done
        run "$B/wqbuhelper" "${args[@]}"
        victims_unchanged > /dev/null || { bad+=("$name: target written"); continue; }
        case $want in
        replaced)
            # The name holds the run's own file now (or nothing, for a work file).
            [ "$status" -eq 0 ] || bad+=("$name: exit $status: $output")
            [ ! -L "$T/$name" ] || bad+=("$name: still a link")
            ;;
        refused)
            [ "$status" -ne 0 ] || bad+=("$name: exit 0")
            [[ "$output" == *"could not lock $T/$name"* ]] || bad+=("$name: no message: $output")
            [ ! -e "$T/new.shd" ] && [ ! -e "$T/new.shd.tmp" ] || bad+=("$name: a shadow was written")
            ;;
        esac
        # No temporary of the sort is left behind.
        [ -z "$(find "$T" -maxdepth 1 -name '*.Sorted.*')" ] || bad+=("$name: a sort temporary is left")
    done
    [ ${#bad[@]} -eq 0 ] || { printf '%s\n' "${bad[@]}"; return 1; }
}

@test "the archive writer refuses a link planted at its index name" {
    mkdir -p "$T/gsd" "$T/log"
    echo "victim of index" > "$T/victims/index"
    ln -s "$T/victims/index" "$T/gsd/fs1.idx"
    printf 'start\niattr 3 mode=040755\nend\n' > "$T/a.s"
    export DRAVO_DEBUG_DIR="$T/log"
    run bash -c "'$B/imgstream-gen' script '$T/a.s' | '$B/wqdrvff' file none '$T/gsd/fs1_0001' fs1 root 0"
    [ "$status" -ne 0 ]
    [ "$(cat "$T/victims/index")" = "victim of index" ]
    [ -L "$T/gsd/fs1.idx" ]
    grep -q "Problem opening index object $T/gsd/fs1.idx" "$T"/log/dravoFF.*
}

@test "a device planted at a work file's name is refused and stays" {
    local -a cases=(
        # NAME planted | command (paths in $T)
        "fs.lst.path|rebuildshadow q fs.lst out.shd T"
        "s.shd.path|verifyshadow s.shd NONE report q T"
    )
    local c name cmd bad=()
    for c in "${cases[@]}"; do
        IFS='|' read -r name cmd <<< "$c"
        rm -f "$T"/*.path "$T/out.shd" "$T/report"
        mknod "$T/$name" c 1 3
        local args=() w
        for w in $cmd; do
            case $w in *shadow) args+=("$w") ;; T) args+=("$T") ;; NONE) args+=(NONE) ;; *) args+=("$T/$w") ;; esac
        done
        run timeout 30 "$B/wqbuhelper" "${args[@]}"
        [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || bad+=("$name: exit $status")
        [[ "$output" == *"could not open $T/$name"* ]] || bad+=("$name: no message: $output")
        [ -c "$T/$name" ] || bad+=("$name: the device is gone")
    done
    [ ${#bad[@]} -eq 0 ] || { printf '%s\n' "${bad[@]}"; return 1; }
}
