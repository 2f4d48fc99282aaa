#!/usr/bin/env bats
# ctest-label: restore standin
# The whole file system's fileset state against the daemon stand-in: filesets
# made since the snapshot are unlinked, those linked in the snapshot but
# unlinked now are linked (a dependent one after its independent fileset, under
# its junction), narrow permission modes are widened and put back; snapshot and
# fileset listings in a work unit come from the files the main run left.

load ../../cfgmgr/cmd_common

setup() {
    cmd_setup
    export VORQ_STANDIN_DIR="$T"
    VS="$ZELT_BIN_DIR/vorq-standin"
    F="$T/vorq/fs1"
    mkdir -p "$F" "$T/ws"
    "$VS" create fs1 "$F" > /dev/null
    mkdir -p "$F/ind1" "$F/f2"
    "$VS" fileset fs1 ind1 "$F/ind1" --id 5 --independent --inode-space 5
    mkdir -p "$F/ind1/dep1"
    "$VS" fileset fs1 dep1 "$F/ind1/dep1" --id 2 --inode-space 5 --parent 5
    "$VS" fileset fs1 f2 "$F/f2" --id 3 --independent --inode-space 3 --mode chmodOnly
    "$VS" snap fs1 s1 > /dev/null
    mkdir -p "$F/f3"
    "$VS" fileset fs1 f3 "$F/f3" --id 7 --independent --inode-space 7
    "$VS" unlink fs1 dep1
    "$VS" unlink fs1 ind1
    start_daemon
}
teardown() { cmd_teardown; }

rprobe() {
    status=0
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/restoreprobe" --ws "$T/ws" \
        --dev fs1 --snap s1 --fsetpath "$F" "$@" > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

@test "snapshot list: main run lists, a work unit reads the kept file" {
    "$VS" snap fs1 s2 --fileset f2 > /dev/null
    rprobe snaplist
    grep -qx 'rc=1' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    grep -qx 'snap name=s1 id=1 fset=' "$T/out"
    grep -qx 'snap name=s2 id=2 fset=f2' "$T/out"
    echo "s9 9 Valid Sun Dec 27 09:00:00 2026" >> "$T/ws/snapList"
    rprobe --phase 3 snaplist
    grep -qx 'snaps=3' "$T/out" || { cat "$T/out"; return 1; }
    grep -qx 'snap name=s9 id=9 fset=' "$T/out"
}

@test "link, unlink and mode switches for the whole file system, then the modes put back" {
    rprobe restorefsetinfo
    grep -q '^rc=0' "$T/out" || { cat "$T/err"; return 1; }
    grep -q 'fset name=f3 .*state=newFset link=Unlinked' "$T/out"
    grep -q 'fset name=ind1 .*state=diffFset link=Linked snaplink=Linked' "$T/out"
    grep -q 'fset name=dep1 .*state=diffFset link=Linked' "$T/out"
    grep -q 'restoreFsetInfo=1' "$T/out"
    # The dependent fileset went under its independent fileset's new junction.
    ls -d "$F"/ind1_[0-9]*/dep1_[0-9]* > /dev/null
    [ ! -e "$F/f3" ]
    # f2 was widened, then put back.
    grep -c 'params type=57' "$T/rec" | grep -qx 2
    "$NS" --standin "$T" -- env VORQCMDPORTRANGE= /usr/qrv/zelt/bin/wqlsfileset fs1 f2 -Y > "$T/ls"
    grep -q ':chmodOnly:$' "$T/ls"
    [ -s "$T/ws/fsetList.active" ] && [ -s "$T/ws/fsetList.snap" ]
}

@test "a work unit reads the listing files and changes nothing" {
    rprobe globalsnap
    grep -q '^rc=0' "$T/out"
    : > "$T/rec"
    rprobe --phase 5 globalsnap
    grep -q '^rc=0' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    grep -q 'fset name=f3 .*state=newFset' "$T/out"
    ! grep -q '^begin' "$T/rec"
}

@test "a malformed listing gives -1 and keeps the entries read" {
    rprobe globalsnap
    printf 'header\nwqlsfileset::0:1:::fs1:root:0:3:Linked:/x:--:t:\n' > "$T/ws/fsetList.active"
    rprobe --phase 5 globalsnap
    grep -q '^rc=-1' "$T/out"
    grep -q 'fsets=1' "$T/out"
}

@test "the fileset id of a fileset's path, ENOENT for another name" {
    rprobe filesetid "$F/f2" f2
    grep -qx 'rc=0 errno=0 id=3' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    rprobe filesetid "$F" root
    grep -qx 'rc=0 errno=0 id=0' "$T/out"
    rprobe filesetid "$F/f2" ind1
    grep -qx 'rc=-1 errno=2 id=-1' "$T/out"
}

# fsline NAME ID STATUS JUNCTION CREATED [MODE [INDEPENDENT]]: one -Y line of 48 fields.
fsline() {
    local f=() i
    for ((i = 0; i < 48; i++)); do f[i]=""; done
    f[0]=wqlsfileset f[2]=0 f[3]=1 f[6]=fs1 f[7]=$1 f[8]=$2 f[9]=$((100 + $2)) f[10]=$3
    f[11]=$4 f[12]=0 f[13]=$5 f[30]=$2 f[31]=${7:-1} f[47]=${6:-}
    local IFS=:
    printf '%s:\n' "${f[*]}"
}

@test "entries match by id and creation time, not by name; a deleted fileset takes its old name" {
    {
        echo header
        fsline root 0 Linked "$F" t0
        fsline renamed 4 Linked "$F/r" t4 setaclOnly
        fsline gone 6 Deleted -- t6
        fsline other 8 Linked "$F/o" t8new
    } > "$T/ws/fsetList.active"
    {
        echo header
        fsline root 0 Linked "$F" t0
        fsline before 4 Unlinked "$F/b" t4
        fsline gonename 6 Linked "$F/g" t6
        fsline other 8 Linked "$F/o" t8old
    } > "$T/ws/fsetList.snap"
    rprobe --phase 5 globalsnap
    grep -q '^rc=0' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
    grep -q "fset name=renamed id=4 .*state=diffFset link=Linked snaplink=Unlinked mode=setaclOnly .*snapjunction=$F/b " "$T/out"
    grep -q "fset name=gonename id=6 .*state=deletedFset link=Unknown snaplink=Linked" "$T/out"
    grep -q "fset name=other id=8 .*state=newFset" "$T/out"
    grep -q "fset name=root id=0 .*state=diffFset" "$T/out"
    rprobe --phase 5 deleted "$F/g"
    grep -qx 'rc=0 deleted=1' "$T/out"
    rprobe --phase 5 deleted "$F/o"
    grep -qx 'rc=0 deleted=0' "$T/out"
    rprobe --phase 5 deleted "--"
    grep -qx 'rc=0 deleted=0' "$T/out"
}

@test "a dependent fileset without an independent one of its inode space cannot be linked: -1" {
    {
        echo header
        fsline root 0 Linked "$F" t0
        fsline dep 9 Unlinked -- t9 "" 0
    } > "$T/ws/fsetList.active"
    { echo header; fsline dep 9 Linked "$F/d" t9 "" 0; } > "$T/ws/fsetList.snap"
    rprobe --phase 5 linkfset dep
    grep -q '^rc=-1' "$T/out" || { cat "$T/out" "$T/err"; return 1; }
}
