#!/usr/bin/env bats
# ctest-label: restore standin
# A fileset restore whose data phase cannot write: the file system is a tiny
# tmpfs (mounted in a private mount namespace of the test's own, on the test
# directory) filled after the snapshot by a file outside the fileset, and a
# file of the fileset truncated, so that copying its data back runs out of
# space. The run ends with 28 and the space message, not only the phase's
# failure; once space is freed a second run converges on the snapshot.

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
    T="$(mktemp -d -p "${ZELT_BUILD_DIR:-/var/tmp}")"
    chmod 755 "$T"
    NS="$ZELT_SOURCE_DIR/tests/tools/in-standin-ns"
}
teardown() { [ -z "${T-}" ] || rm -rf "$T"; }

@test "no space in the data phase: exit 28 and the space message; a re-run after freeing space converges" {
    cat > "$T/inner.sh" <<'IN'
# In the test's mount namespace: the restore under the stand-in runner, then
# again after the filler is gone.
set -u
cd /
"$B/zeltd-standin" serve /var/zelt/standin > "$T/daemon.out" 2>&1 &
d=$!
for _ in $(seq 1 50); do /usr/qrv/zelt/bin/wqlssnapshot fs1 > /dev/null 2>&1 && break; sleep 0.1; done
env VORQCMDPORTRANGE= "$B/wqrestorefileset" fs1 -o s1 -j f1 > "$T/out1" 2> "$T/err1" < /dev/null
echo $? > "$T/rc1"
rm -f "$FS/filler"
env VORQCMDPORTRANGE= "$B/wqrestorefileset" fs1 -o s1 -j f1 > "$T/out2" 2> "$T/err2" < /dev/null
echo $? > "$T/rc2"
kill $d
wait $d 2> /dev/null
exit 0
IN
    cat > "$T/outer.sh" <<'OUT'
# In a private mount namespace: the tmpfs, the stand-in file system on it,
# the snapshot, the changes, the filler; then the runner.
set -eu
FS=$T/fs S=$T/standin
mkdir -p "$FS" "$S" "$T/ras"
mount -t tmpfs -o size=2M tmpfs "$FS" || exit 77
mkdir "$FS/f1"
export VORQ_STANDIN_DIR=$S
"$B/vorq-standin" create fs1 "$FS" --pool system:0:10G:0 > /dev/null
"$B/vorq-standin" fileset fs1 f1 "$FS/f1" --id 5 --independent > /dev/null
head -c 1048576 /dev/urandom > "$FS/f1/big"
"$B/vorq-standin" snap fs1 s1 --fileset f1 > /dev/null
sleep 1
truncate -s 0 "$FS/f1/big"
# All but 300K of the free space, so that the comparison's lists fit and the
# copy of the file's 1M does not.
free=$(df --output=avail -k "$FS" | tail -1)
dd if=/dev/zero of="$FS/filler" bs=4k count=$(( (free - 300) / 4 )) status=none
export T B FS
status=0
"$NS" --standin "$S" --bind "$ZELT_BUILD_DIR/zeltbin:/usr/qrv/zelt/bin" --bind "$T/ras:/var/adm/ras" -- \
    /bin/bash "$T/inner.sh" || status=$?
[ "$status" -ne 77 ] || exit 77
cmp "$S/fs1/snapshots/s1/big" "$FS/f1/big" > "$T/cmp" 2>&1 || echo differs >> "$T/cmp"
OUT
    status=0
    T="$T" B="$ZELT_BIN_DIR" NS="$NS" unshare -m --propagation private /bin/bash "$T/outer.sh" \
        > "$T/outer.log" 2>&1 || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace or tmpfs here"
    [ "$status" -eq 0 ] || { cat "$T/outer.log"; false; }
    [ "$(cat "$T/rc1")" -eq 28 ] || { cat "$T/out1" "$T/err1"; false; }
    grep -q 'Failed to restore changes of files\.' "$T/err1"
    grep -q 'There is not enough free inode or disk space in the restoring fileset\.' "$T/err1"
    ! grep -q 'Restore completed successfully' "$T/out1"
    [ "$(cat "$T/rc2")" -eq 0 ] || { cat "$T/out2" "$T/err2"; false; }
    grep -q 'Restore completed successfully\.' "$T/out2"
    [ ! -s "$T/cmp" ] || { cat "$T/cmp"; false; }
}
