#!/usr/bin/env bats
# ctest-label: restore standin
# ctest-cost: 35
# restoreprobe compare over fixture trees: phase 1's table (kinds, counts, the
# dump), the "no data changes" outcome, and for a table of scenarios the
# records of each operation list after phase 2 and the pending pass, the same
# with one worker and with 24. Creations come before removals in the change
# tables, and removed objects stay alive outside the mount, so that no new
# object takes a removed one's number.

load scenario_fixture

setup() { fx_setup; }
teardown() { cmd_teardown; }

# The kind the dump shows for the object at a fileset path of the snapshot.
dump_kind() {
    local ino=$1
    awk -v i="$ino" '$2 == i { print $5 }' "$(sed -n 's/^dump=//p' "$T/out")"
}

@test "phase 1: DIFF for a change in place, DEL, NEW and NEW_DEL, with the counts balanced" {
    fx_apply <<'T'
file changed 100 1
file gone 100 2
file reused 100 3
file same 100 4
T
    fx_snap s1
    changed=$(stat -c %i "$F/changed") gone=$(stat -c %i "$F/gone") reused=$(stat -c %i "$F/reused")
    fx_apply <<'T'
write changed 0 5 9
file fresh 10 5
gen reused 4242
rm gone
T
    fresh=$(stat -c %i "$F/fresh")
    fx_compare -o s1 -j f1 -m 2 -v 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -qx 'newItemNum=2 diffItemNum=1 delItemNum=2 reuseItemNum=1' "$T/out"
    grep -qx 'itemCnt=4 excluded=0 scanned=[0-9]*' "$T/out"
    [ "$(dump_kind "$changed")" = 2 ]
    [ "$(dump_kind "$gone")" = 8 ]
    [ "$(dump_kind "$reused")" = 9 ]
    [ "$(dump_kind "$fresh")" = 1 ]
    [ -z "$(dump_kind "$(stat -c %i "$F/same")")" ]
    [ "$(stat -c %a "$(sed -n 's/^dump=//p' "$T/out")")" = 600 ]
    grep -q 'Scanning inodes, phase 1 \.\.\.' "$T/out"
    grep -q 'inodes have been scanned, 50% of total\.' "$T/out"
    grep -q 'inodes have been scanned, 100% of total\.' "$T/out"
}

@test "phase 1: a fileset without changes has no data changes; other filesets are ignored" {
    fx_apply <<'T'
file a 10 1
fileset f2 other
T
    echo x > "$F/other/before"
    fx_snap s1
    echo y > "$F/other/after"
    echo z >> "$F/other/before"
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -q "There's no data changes since the restoring snapshot, skipping restore\." "$T/out"
    grep -qx 'itemCnt=0 excluded=0 scanned=[0-9]*' "$T/out"
    grep -q 'inodes have been scanned, 100% of total\.' "$T/out"
    ! grep -q '^list ' "$T/out"
}

@test "set-up failures: unknown snapshot, unknown fileset, a run from inside the fileset" {
    fx_apply <<< "file a 10 1"
    fx_snap s1
    fx_compare -o nosuch -j f1
    [ "$status" -ne 0 ]
    grep -q 'Failed to get a handle for fileset f1, snapshot nosuch in file system fs1' "$T/err"
    grep -qx 'code=1' "$T/out"
    fx_compare -o s1 -j nofset
    [ "$status" -ne 0 ]
    grep -q 'Failed to get a handle for fileset nofset' "$T/err"
    status=0
    (cd "$F" && "$NS" --standin "$T" -- env VORQCMDPORTRANGE= "$ZELT_BIN_DIR/restoreprobe" compare fs1 \
        -o s1 -j f1) > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -eq 22 ]
    grep -q 'Cannot run command in a directory of restoring fileset\.' "$T/err"
    grep -qx 'code=5' "$T/out"
    [ -z "$(ls -d "$FS"/.RestoreTemp* 2>/dev/null)" ]
}

# The comparison's lists after the plan (which appends the clone parent's
# creation to opList.regPlus.new), in a restore.
expected_restore() {
    cat <<'E'
== regPlus.new
CREATE /cp 0 0 0 0 0 0 
CREATE /gone 0 0 0 0 0 0 
CREATE /gonedir/f 0 0 0 0 0 0 
CREATE /keep2 0 0 0 0 0 0 
CREATE /sp 0 0 0 0 0 0 
SYMLINK /ln1 0 0 0 0 0 0 target1
TRUNC /grow 5000 0 0 0 0 0 
TRUNC /shrink 20000 0 0 0 0 0 
== regPlus.del
DELFILE /keep2 0 0 0 0 0 0 
DELFILE /ln2 0 0 0 0 0 0 
DELFILE /nd/x 0 0 0 0 0 0 
== regPlus.rename
MOVE /h/b 0 0 0 0 0 0 /h/c
MOVE /mv/a 0 0 0 0 0 0 /mv/b
MOVE /mv/c 0 0 0 0 0 0 /mv/e
MOVE /y/q 0 0 0 0 0 0 /z/q
== dir.new
CRDIR /gonedir 0 0 0 0 0 0 
== dir.del
DELDIR /nd 0 0 0 0 0 0 
DELDIR /z 0 0 0 0 0 0 
== dir.rename
MOVE /sub 0 0 0 0 0 0 /sub2
E
}

# The data records of the scenario (opList.mod), in a restore.
expected_mod() {
    cat <<'E'
MODIFY /gone 0 100 0 0 0 0 
MODIFY /gonedir/f 0 10 0 0 0 0 
MODIFY /grow 4096 904 0 0 0 0 
MODIFY /keep2 0 10 0 0 0 0 
MODIFY /mv/c 0 100 0 0 0 0 
MODIFY /shrink 4096 3904 0 0 0 0 
MODIFY /shrink 8000 12000 0 0 0 0 
MODIFY /sp 0 65536 0 0 0 0 
MODIFY /sp 131072 65536 0 0 0 0 
MODIFY /sp 196608 32768 0 0 0 0 
MODIFY /sp 229376 655360 1 0 0 0 
MODIFY /sp 65536 65536 0 0 0 0 
E
    # the changed sparse file: 3.5 frames of data in four records, ten hole frames
    for off in 0 65536 131072; do echo "MODIFY /sp2 $off 65536 0 0 0 0 "; done
    echo "MODIFY /sp2 196608 32768 0 0 0 0 "
    for i in $(seq 0 9); do echo "MODIFY /sp2 $((229376 + i * 65536)) 65536 1 0 0 0 "; done
    echo "TRUNC /cc 8192 0 0 0 0 0 "
}

@test "scenarios in a restore: every list, the same with one worker and with 24" {
    scenario_state
    fx_snap s1
    scenario_changes
    for m in 1 24; do
        fx_compare -o s1 -j f1 -m "$m"
        [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
        fx_lists > "$T/lists.$m"
        diff <(sed -n '/^== regPlus.new/,/^== mod/p' "$T/lists.$m" | sed '$d' | grep -v -e ' /w/' -e '^== link\.') <(expected_restore)
        # Two names each side, equal link counts: one move pairs an old and a new name
        # (which ones depends on the workers), the other old name is linked again from
        # the moved one, the other new name removed.
        read -r _ src _ _ _ _ _ _ dst <<< "$(fx_list regPlus.rename | grep ' /w/')"
        [[ "$src" == /w/[ab] && "$dst" == /w/[cd] ]]
        [ "$(fx_list link.new)" = "LINK /w/$([ "$src" = /w/a ] && echo b || echo a) 0 0 0 0 0 0 " ]
        [ "$(fx_list link.del)" = "DELFILE /w/$([ "$dst" = /w/c ] && echo d || echo c) 0 0 0 0 0 0 " ]
        diff <(fx_list mod | sort) <(expected_mod | sort)
        [ "$(fx_list clone.newc)" = "CLONE /cc 0 0 0 0 0 0 " ]
        fx_list attr | grep -qx 'METACH /ln1 0 1 0 0 0 0 '
        fx_list attr | grep -qx 'METACH /mv/c 1 1 0 0 0 0 '
        fx_list attr | grep -qx 'METACH /mv/a 0 0 0 0 0 0 '
        fx_list attr | grep -qx 'METACH /cc 0 1 0 0 0 0 '
    done
    diff <(grep -v ' /w/' "$T/lists.1") <(grep -v ' /w/' "$T/lists.24")
}

@test "scenarios in snapshot-difference mode: the same sets with one worker and with 24" {
    scenario_state
    fx_snap s1
    scenario_changes
    fx_snap s2
    for m in 1 24; do
        fx_compare -o s1 -j f1 -n s2 -m "$m"
        [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
        ! grep -q 'operations have been added' "$T/out"
        fx_lists > "$T/lists.$m"
    done
    diff "$T/lists.1" "$T/lists.24"
    # The mirrored rules: what the newer snapshot has is what is reproduced.
    grep -qx 'MOVE /mv/b 0 0 0 0 0 0 /mv/a' "$T/lists.1" || grep -qx 'MOVE /mv/a 0 0 0 0 0 0 /mv/b' "$T/lists.1"
    grep -q '^CREATE /nd/x ' "$T/lists.1"
    grep -q '^DELFILE /gone ' "$T/lists.1"
}

@test "plan: depth orders, moved-aside names both ways, link sources, clone parents and children" {
    scenario_state
    fx_apply <<'T'
dir n1
dir n1/n2
file n1/n2/f 10 1
dir m1
dir m1/m2
dir t2
T
    fx_snap s1
    scenario_changes
    fx_apply <<'T'
dir a1
dir a1/a2
mv m1/m2 t2/m2
rmdir n1
T
    m2=$(stat -c %i "$F/t2/m2")
    fx_compare -o s1 -j f1 -m 4
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    fx_list_raw dir.sort > "$T/dirs"
    at() { grep -nx "$1" "$T/dirs" | cut -d: -f1; }
    [ "$(at 'DELDIR /a1/a2 0 0 0 0 0 0 ')" -lt "$(at 'DELDIR /a1 0 0 0 0 0 0 ')" ]
    [ "$(at 'CRDIR /n1 0 0 0 0 0 0 ')" -lt "$(at 'CRDIR /n1/n2 0 0 0 0 0 0 ')" ]
    aside="/.XYZNQX_${m2}_m2"
    first=$(at "MOVE /t2/m2 0 0 0 0 0 0 $aside")
    back=$(at "MOVE $aside 0 0 0 0 0 0 /m1/m2")
    [ -n "$first" ] && [ -n "$back" ] && [ "$first" -lt "$back" ]
    # every deletion and move aside comes before every creation and move back
    last_first=$(grep -n -e '^DELDIR' -e " /\.XYZNQX_[0-9]*_[^ ]*$" "$T/dirs" | tail -1 | cut -d: -f1)
    first_second=$(grep -n -e '^CRDIR' -e '^MOVE /\.XYZNQX' "$T/dirs" | head -1 | cut -d: -f1)
    [ "$last_first" -lt "$first_second" ]
    # files: aside under the name the way back uses
    while read -r _ from _ _ _ _ _ _ to; do
        grep -q "^MOVE $to 0 0 0 0 0 0 /" <(fx_list_raw regPlus.rename.sort2) || { echo "no way back for $to"; false; }
    done < <(fx_list_raw regPlus.rename.sort)
    grep -qx 'MOVE /.XYZNQX_[0-9]*_e 0 0 0 0 0 0 /mv/c' <(fx_list_raw regPlus.rename.sort2)
    [ "$(fx_list_raw regPlus.rename.sort | wc -l)" -eq 5 ]
    # the link's source is the name the pending pass moved back
    read -r _ src _ _ _ _ _ _ dst <<< "$(fx_list_raw link.new.sort)"
    [[ "$src" == /w/[ab] && "$dst" == /w/[ab] && "$src" != "$dst" ]]
    grep -q " /.XYZNQX_[0-9]*_[cd] 0 0 0 0 0 0 $src\$" <(fx_list_raw regPlus.rename.sort2) ||
        fx_list_raw regPlus.rename.sort2 | grep -q "0 0 0 0 0 0 $src\$"
    # a clone parent of depth 0: created, then its data and the snapshot step
    [ "$(fx_list_raw regPlus.new | tail -1)" = "CREATE /cp 0 0 0 0 0 0 " ]
    [ "$(fx_list_raw clone.new.sort)" = "TRUNC /cp 8192 0 0 0 0 0 
MODIFY /cp 0 8192 0 0 0 0 
METACH /cp 0 1 0 0 0 0 
SNAP /cp 0 0 0 0 0 0 " ]
    [ "$(fx_list_raw clone.newc.sort)" = "CLONE /cp 0 0 0 0 0 0 /cc" ]
    [ ! -s "$WS/opList.clone.split.sort" ] && [ ! -s "$WS/opList.clone.del.sort" ]
}

@test "plan: a clone parent that is itself a clone takes its parent's path, and ranges that differ" {
    fx_apply <<'T'
file top 8192 1
clone top top parent 0
file mid 16384 1
write mid 12288 100 2
clone mid top parent 1
file leaf 8192 1
clone leaf mid child 2
T
    fx_snap s1
    fx_apply <<'T'
rm leaf
rm mid
T
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    [ "$(fx_list_raw clone.new.sort)" = "CLONE /top 0 0 0 0 0 0 /mid
TRUNC /mid 16384 0 0 0 0 0 
MODIFY /mid 8192 8192 0 1 0 0 
METACH /mid 0 1 0 0 0 0 
SNAP /mid 0 0 0 0 0 0 " ] || { fx_lists clone.new.sort; false; }
    ! grep -q 'CREATE /mid' <(fx_list_raw regPlus.new)
    [ "$(fx_list_raw clone.newc.sort)" = "CLONE /mid 0 0 0 0 0 0 /leaf" ]
}

@test "plan: lists without dependent operations give empty sorted lists" {
    fx_apply <<< "file a 5000 1"
    fx_snap s1
    fx_apply <<< "write a 0 10 2"
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    for l in clone.split.sort clone.del.sort regPlus.rename.sort dir.sort regPlus.rename.sort2 \
        clone.new.sort clone.newc.sort link.new.sort; do
        [ -f "$WS/opList.$l" ] && [ ! -s "$WS/opList.$l" ]
    done
}

@test "phase 1: an unreadable inode stops the run with 546 and 22 and asks for the workspace's removal" {
    fx_apply <<< "file a 10 1"
    fx_snap s1
    fx_apply <<< "write a 0 5 2"
    "$VS" set "$F/a" aflags=0x8
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 22 ]
    grep -q "Inode $(stat -c %i "$F/a") is invalid, please check the file system and try again\." "$T/err"
    grep -qx 'code=25' "$T/out"
    grep -qx 'openInst=1' "$T/out"
}

@test "a junction of another fileset in a new directory is unlinked, and nothing below it is listed" {
    fx_apply <<< "file a 10 1"
    fx_snap s1
    fx_apply <<'T'
dir nd2
fileset f3 nd2/j
file nd2/x 10 2
T
    echo inside > "$F/nd2/j/in"
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    [ "$(fx_lists)" = "== regPlus.del
DELFILE /nd2/x 0 0 0 0 0 0 
== dir.del
DELDIR /nd2 0 0 0 0 0 0 " ]
    grep -q 'wqunlinkfileset\\x00fs1\\x00-J\\x00/VORQ:[0-9]*'"$F"'/nd2/j\\x00-f' "$T/rec"
    grep -qx 'unlink f3' "$T/rec"
}

@test "reserved names in the fileset root and the workspace never produce records" {
    fx_apply <<< "dir sub"
    fx_snap s1
    fx_apply <<'T'
file user.quota 10 1
file fileset.quota 10 1
dir .rxm
file .rxm/x 10 2
file sub/user.quota 10 3
T
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    [ "$(fx_lists)" = "== regPlus.del
DELFILE /sub/user.quota 0 0 0 0 0 0 
== attr
METACH /sub 0 0 0 0 0 0 " ]
}

@test "a whole-file-system restore skips its own workspace" {
    mkdir -p "$FS/top"
    echo old > "$FS/top/f"
    "$VS" snap fs1 g1 > /dev/null
    sleep 1
    echo new > "$FS/top/g"
    fx_compare -o g1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    ws=$(basename "$WS")
    ! grep -rq "$ws" "$WS"/opList.* 2> /dev/null
    fx_list regPlus.del | grep -q "^DELFILE $FS/top/g "
}

@test "plan: a clone child whose parent is kept in a snapshot gets the parent's path there" {
    fx_apply <<< "file par 8192 1"
    fx_snap s0
    fx_apply <<< "file kid 8192 1"
    "$VS" set "$F/kid" "clone=$(stat -c %i "$F/par"),child,1,snap=1"
    fx_apply <<< "rm par"
    fx_snap s1
    fx_apply <<< "rm kid"
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    sd=/var/zelt/standin  # the stand-in directory as the run inside the namespace sees it
    [ "$(fx_list_raw clone.newc.sort)" = "CLONE $sd/fs1/snapshots/s0/par 0 0 0 0 0 0 /kid" ]
}

@test "between snapshots, changes inside the cache control directory do not count" {
    fx_apply <<'T'
dir .rxm
file .rxm/x 10 1
file a 10 2
T
    fx_snap s1
    fx_apply <<< "write .rxm/x 0 5 3"
    fx_snap s2
    fx_compare -o s1 -j f1 -n s2 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    grep -qx 'itemCnt=0 excluded=1 scanned=[0-9]*' "$T/out"
    ! grep -q '^list ' "$T/out"
}

@test "plan: links of an inode without any kept name fail the list construction, naming the inode" {
    fx_apply <<'T'
file a 10 1
hlink a b
T
    fx_snap s1
    ino=$(stat -c %i "$F/a")
    fx_apply <<'T'
hlink a c
rm a
rm b
T
    fx_compare -o s1 -j f1 -m 2
    [ "$status" -eq 1 ]
    grep -qx 'code=60' "$T/out"
    grep -qx 'Failed to construct restore operation list.' "$T/err"
    grep -q "PLAN: no source name for the links of inode $ino\$" "$WS/qzrestorefs.log"
}

@test "plan: in a whole-file-system restore a moved fileset root goes aside in its parent fileset's junction" {
    fx_apply <<< "file a 10 1"
    mkdir -p "$FS/top"
    "$VS" snap fs1 g1 > /dev/null
    sleep 1
    root=$(stat -c %i "$F")
    "$VS" unlink fs1 f1
    "$VS" link fs1 f1 "$FS/top/f1moved"
    fx_compare -o g1 -m 2
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    F=$FS
    [ "$(fx_list_raw dir.sort)" = "MOVE /top/f1moved 0 0 0 0 0 0 /.XYZNQX_${root}_f1moved
MOVE /.XYZNQX_${root}_f1moved 0 0 0 0 0 0 /f1" ]
}

@test "set-up failures of the library calls: their messages and diagnostic codes" {
    fx_apply <<< "file a 10 1"
    fx_snap s1
    cp "$T/vorq.conf" "$T/vorq.conf.good"
    while IFS='|' read -r rule message code; do
        cp "$T/vorq.conf.good" "$T/vorq.conf"
        echo "inject $rule" >> "$T/vorq.conf"
        fx_compare -o s1 -j f1 -m 2
        [ "$status" -ne 0 ] || { echo "no failure for $rule"; false; }
        grep -q "$message" "$T/err" || { echo "$rule:"; cat "$T/err"; false; }
        grep -qx "code=$code" "$T/out" || { echo "$rule:"; cat "$T/out"; false; }
    done <<'R'
vorq_getfilesetid errno=2|Failed to get fileset ID of fileset f1 in file system fs1\.|5
vorq_statfs64 errno=5|Failed to get file system block size\. err 5|8
vorq_get_fssnapid_from_fssnaphandle errno=5|Failed to get Id of snapshot s1\.|10
vorq_open_inodescan64 errno=5 count=1|Error on vorq_open_inodescan for the restoring snapshot\.|13
R
}
