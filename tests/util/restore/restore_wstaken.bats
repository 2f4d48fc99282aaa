#!/usr/bin/env bats
# ctest-label: restore standin
# A restore whose workspace name is already taken: an entry planted at
# "<root>/.RestoreTemp<pid>.<id>" before "wqrestorefileset fs1 -o s1 -j f1"
# starts (a shell in the namespace plants it under its own process id, then
# becomes the restore by exec). The run fails with a message naming the entry
# and leaves the entry and whatever it points to as they were.

load scenario_fixture

setup() {
    fx_setup_bound
    fx_apply <<< "file a 100 1"
    fx_snap s1
    mkdir -p "$FS/victimdir/sub"
    echo precious > "$FS/victimdir/keep"
    echo deeper > "$FS/victimdir/sub/keep2"
}
teardown() { cmd_teardown; }

# planted_run KIND: plants KIND (link, dir, file) at the workspace name, runs
# the restore in its place, then lists the victim directory and the entry
# from inside the namespace into $T/after.
planted_run() {
    [ -n "$DAEMON" ] || start_daemon
    status=0
    (cd / && "$NS" --standin "$T" --bind "$T/tmp:/tmp" --bind "$T/ras:/var/adm/ras" -- \
        env VORQCMDPORTRANGE= bash -c '
        fs=$1 kind=$2 bin=$3
        rc=0
        (
            ws=$fs/.RestoreTemp$BASHPID.1
            case $kind in
            link) ln -s "$fs/victimdir" "$ws" ;;
            dir) mkdir "$ws" && echo mine > "$ws/inside" ;;
            file) echo plain > "$ws" ;;
            esac
            exec "$bin/wqrestorefileset" fs1 -o s1 -j f1
        ) || rc=$?
        { find "$fs/victimdir" "$fs"/.RestoreTemp* -printf "%p %y\n" | sort; } > "$4/after.list"
        exit $rc' sh "$FS" "$1" "$ZELT_BIN_DIR" "$T") > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "an entry at the workspace name: the run fails, names it and removes nothing" {
    local kind ws bad=()
    for kind in link dir file; do
        rm -rf "$FS"/.RestoreTemp*
        planted_run "$kind"
        # What it points to, and the entry itself, as they were.
        [ "$(cat "$FS/victimdir/keep")" = precious ] && [ "$(cat "$FS/victimdir/sub/keep2")" = deeper ] &&
            grep -q "^$FS/victimdir/keep f$" "$T/after.list" && grep -q "^$FS/victimdir/sub/keep2 f$" "$T/after.list" ||
            bad+=("$kind: the victim changed: $(cat "$T/after.list")")
        ws=$(ls -d "$FS"/.RestoreTemp* 2>/dev/null) || ws=none
        case $kind in
        link) [ -L "$ws" ] && [ "$(readlink "$ws")" = "$FS/victimdir" ] ;;
        dir) [ "$(cat "$ws/inside" 2>/dev/null)" = mine ] ;;
        file) [ "$(cat "$ws" 2>/dev/null)" = plain ] ;;
        esac || bad+=("$kind: the planted entry changed")
        [ -z "$(ls -A "$T/tmp")" ] || bad+=("$kind: something was kept under /tmp")
        # A failure that says why.
        [ "$status" -ne 0 ] || bad+=("$kind: exit 0")
        grep -q "Failed to create temporary directory\. $FS/\.RestoreTemp[0-9]*\.1\." "$T/err" &&
            grep -q "$FS/\.RestoreTemp[0-9]*\.1: an entry of that name exists already" "$T/err" ||
            bad+=("$kind: no message naming the entry: $(cat "$T/err")")
        ! grep -q 'Clean up' "$T/out" || bad+=("$kind: a clean-up ran")
    done
    [ ${#bad[@]} -eq 0 ] || { printf '%s\n' "${bad[@]}"; return 1; }
}

# The workspace renamed away at the first removal of the clean-up (the
# debugger stops the run there, after its checks that the name holds the
# directory made) and a copy of it, with a file of its own, put at its name.
# The clean-up goes on in the directory made, by its descriptor: the copy
# keeps every entry.
@test "the workspace renamed during its clean-up: the tree now at its name is not touched" {
    command -v gdb > /dev/null || skip "no gdb here"
    [ -n "$DAEMON" ] || start_daemon
    cat > "$T/swap.sh" <<'SW'
fs=$1
ws=$(ls -d "$fs"/.RestoreTemp*)
mv "$ws" "$fs/aside"
cp -a "$fs/aside/." "$ws.copy"
mv "$ws.copy" "$ws"
echo precious > "$ws/planted"
(cd "$ws" && find . | sort) > "$fs/copy.before"
SW
    status=0
    (cd / && "$NS" --standin "$T" --bind "$T/tmp:/tmp" --bind "$T/ras:/var/adm/ras" -- \
        env VORQCMDPORTRANGE= timeout 300 gdb -q -batch -ex 'break finishWorkspace' -ex run \
        -ex 'catch syscall unlink unlinkat rmdir' -ex continue -ex "shell bash $T/swap.sh $FS" -ex delete \
        -ex continue --args "$ZELT_BIN_DIR/wqrestorefileset" fs1 -o s1 -j f1) > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    ! grep -q 'ptrace: Operation not permitted' "$T/out" "$T/err" || skip "no tracing allowed here"
    [ -s "$FS/copy.before" ] || { cat "$T/out" "$T/err"; false; }
    ws=$(ls -d "$FS"/.RestoreTemp*) || { echo "the tree at the workspace's name was removed"; false; }
    [ "$(cat "$ws/planted")" = precious ]
    diff "$FS/copy.before" <(cd "$ws" && find . | sort)
}
