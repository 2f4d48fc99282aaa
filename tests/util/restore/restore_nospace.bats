#!/usr/bin/env bats
# ctest-label: restore standin
# A fileset restore that runs out of space or inodes: the file system is a
# tiny tmpfs (mounted in a private mount namespace of the test's own, on the
# test directory) filled after the snapshot outside the fileset, so that the
# data phase, the re-creation of files or the comparison's work lists cannot
# be written. The run ends with 28 and the space message, not only the
# step's failure; once space is freed a second run converges on the
# snapshot.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
    T="$(mktemp -d -p "${ZELT_BUILD_DIR:-/var/tmp}")"
    chmod 755 "$T"
    NS="$ZELT_SOURCE_DIR/tests/tools/in-standin-ns"
}
teardown() { [ -z "${T-}" ] || rm -rf "$T"; }

# nospace_run VARIANT: the fileset f1, its snapshot, changes, then the file
# system filled so that the run fails in the step named: "data" truncates a
# file of 1M and leaves 300K (the comparison's lists fit, the copy of the
# data does not); "inodes" deletes 40 small files and leaves 55 free inodes
# of 200 (the comparison and the early phases fit, the re-creation does
# not); "lists" deletes 400 files of long names and leaves 8K (the work
# lists of the comparison do not fit). The restore runs, then again once
# the filler is gone: rc1/out1/err1 and rc2/out2/err2, $T/left the
# workspaces left after the first run, $T/diff the difference of the
# fileset and its snapshot at the end.
nospace_run() {
    cat > "$T/inner.sh" <<'IN'
set -u
cd /
"$B/zeltd-standin" serve /var/zelt/standin > "$T/daemon.out" 2>&1 &
d=$!
for _ in $(seq 1 50); do /usr/qrv/zelt/bin/wqlssnapshot fs1 > /dev/null 2>&1 && break; sleep 0.1; done
env VORQCMDPORTRANGE= "$B/wqrestorefileset" fs1 -o s1 -j f1 > "$T/out1" 2> "$T/err1" < /dev/null
echo $? > "$T/rc1"
ls -d "$FS"/.RestoreTemp* > "$T/left" 2> /dev/null
rm -rf "$FS/fill"
# The freed room: the re-run re-creates every file (400 of them fill 1.6M of
# the 2M) beside its workspace, which leaves too thin a margin for a loaded
# machine's runs, so the file system grows as an administrator would make it.
mount -o remount,size=16M,nr_inodes=4000 "$FS" || exit 1
env VORQCMDPORTRANGE= "$B/wqrestorefileset" fs1 -o s1 -j f1 > "$T/out2" 2> "$T/err2" < /dev/null
echo $? > "$T/rc2"
kill $d
wait $d 2> /dev/null
exit 0
IN
    cat > "$T/outer.sh" <<'OUT'
set -eu
FS=$T/fs S=$T/standin
mkdir -p "$FS" "$S" "$T/ras"
if [ "$V" = inodes ]; then
    mount -t tmpfs -o size=8M,nr_inodes=200 tmpfs "$FS" || exit 77
else
    mount -t tmpfs -o size=2M tmpfs "$FS" || exit 77
fi
mkdir "$FS/f1"
export VORQ_STANDIN_DIR=$S
"$B/vorq-standin" create fs1 "$FS" --pool system:0:10G:0 > /dev/null
"$B/vorq-standin" fileset fs1 f1 "$FS/f1" --id 5 --independent > /dev/null
case $V in
data) head -c 1048576 /dev/urandom > "$FS/f1/big" ;;
inodes) for i in $(seq 1 40); do echo "$i" > "$FS/f1/file$i"; done ;;
lists) for i in $(seq 1 400); do echo "$i" > "$FS/f1/a-file-with-a-long-name-so-that-the-lists-grow-$i"; done ;;
esac
"$B/vorq-standin" snap fs1 s1 --fileset f1 > /dev/null
sleep 1
mkdir "$FS/fill"
free() { df --output=avail -k "$FS" | tail -1; }
case $V in
data)
    truncate -s 0 "$FS/f1/big"
    dd if=/dev/zero of="$FS/fill/filler" bs=4k count=$((($(free) - 300) / 4)) status=none
    ;;
inodes)
    rm "$FS"/f1/file*
    i=0
    while (: > "$FS/fill/$i") 2> /dev/null; do i=$((i + 1)); done
    for j in $(seq 1 55); do rm "$FS/fill/$((i - j))"; done
    ;;
lists)
    rm "$FS"/f1/a-file-*
    dd if=/dev/zero of="$FS/fill/filler" bs=1k count=$(($(free) - 8)) status=none
    ;;
esac
export T B FS
status=0
"$NS" --standin "$S" --bind "$ZELT_BUILD_DIR/zeltbin:/usr/qrv/zelt/bin" --bind "$T/ras:/var/adm/ras" -- \
    /bin/bash "$T/inner.sh" || status=$?
[ "$status" -ne 77 ] || exit 77
diff -r "$S/fs1/snapshots/s1" "$FS/f1" > "$T/diff" 2>&1 || true
OUT
    status=0
    T="$T" B="$ZELT_BIN_DIR" NS="$NS" V="$1" unshare -m --propagation private /bin/bash "$T/outer.sh" \
        > "$T/outer.log" 2>&1 || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace or tmpfs here"
    [ "$status" -eq 0 ] || { cat "$T/outer.log"; false; }
}

@test "no space or inode left in a step: exit 28 and the space message; a re-run after freeing converges" {
    while IFS='|' read -r variant failure; do
        rm -rf "${T:?}"/*
        nospace_run "$variant"
        [ "$(cat "$T/rc1")" -eq 28 ] || { echo "$variant: exit $(cat "$T/rc1")"; cat "$T/out1" "$T/err1"; false; }
        grep -q "$failure" "$T/err1" || { echo "$variant: no '$failure'"; cat "$T/err1"; false; }
        grep -q 'There is not enough free inode or disk space in the restoring fileset\.' "$T/err1" ||
            { echo "$variant: no space message"; cat "$T/err1"; false; }
        ! grep -q 'Restore completed successfully' "$T/out1"
        [ ! -s "$T/left" ] || { echo "$variant: workspace left: $(cat "$T/left")"; false; }
        [ "$(cat "$T/rc2")" -eq 0 ] || { echo "$variant: re-run"; cat "$T/out2" "$T/err2"; false; }
        [ ! -s "$T/diff" ] || { echo "$variant:"; head -5 "$T/diff"; false; }
    done <<'V'
data|Failed to restore changes of files\.
inodes|Failed to re-create files\.
lists|Failed to scan directories\.
V
}
