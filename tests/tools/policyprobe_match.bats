#!/usr/bin/env bats
# ctest-label: pc pc.cli
# The policy probe's lookups: query shows the file-table columns of one row
# (mode texts, MISC_ATTRIBUTES letters, KB rounding, timestamps with and
# without the microsecond switch, absent names as NULL); match runs a
# policy's rule lists over rows, with thresholds, the quota callback, pools,
# filesets, SQL errors up to the per-rule limit, row errors and --repeat.

setup() {
    tmp=$(mktemp -d /tmp/policymatch.XXXXXX)
    P="$ZELT_BIN_DIR/policyprobe"
}

teardown() { rm -rf "$tmp"; }

# One row: the --attr row, a tab, the SELECT list, a tab, the expected line
# (values tab-separated; "\t" in the table stands for a tab).
@test "query shows the columns of one row" {
    cat > "$tmp/table" <<'TAB'
mode=0100644	MODE	-rw-r--r--
mode=040755	MODE	drwxr-xr-x
mode=0120777	MODE	lrwxrwxrwx
mode=020600	MODE	crw-------
mode=060600	MODE	brw-------
mode=010600	MODE	prw-------
mode=0140600	MODE	srw-------
mode=0104755	MODE	-rwsr-xr-x
mode=0104644	MODE	-rwSr--r--
mode=0102755	MODE	-rwxr-sr-x
mode=0102745	MODE	-rwxr-Sr-x
mode=041777	MODE	drwxrwxrwt
mode=041776	MODE	drwxrwxrwT
mode=0100644	MISC_ATTRIBUTES	F
mode=040755	MISC_ATTRIBUTES	D
mode=0120777	MISC_ATTRIBUTES	L
mode=010644	MISC_ATTRIBUTES	O
aflags=0x400 xflags=0x1	MISC_ATTRIBUTES	F2A
aflags=0x37f1580 xflags=0xfff flags3=3 flags4=0xff dot=1	MISC_ATTRIBUTES	F2MIJKfUVWXYZaAHioRpStcesr+EuvwxyzjkPm
flags4=0x1	MISC_ATTRIBUTES	Fu
blocks=0	KB_ALLOCATED	0
blocks=1	KB_ALLOCATED	1
blocks=2	KB_ALLOCATED	1
blocks=3	KB_ALLOCATED	2
mtime=100.5 atime=1.000001999 ctime=0 crtime=0	MODIFICATION_TIME, ACCESS_TIME, CHANGE_TIME, CREATION_TIME	1970-01-01 00:01:40.500000\t1970-01-01 00:00:01.000001\t1970-01-01 00:00:00.000000\tNULL
crtime=0.000001	CREATION_TIME	1970-01-01 00:00:00.000001
name=a	NAME, PATH_NAME, FILESET_NAME, POOL_NAME, SNAP_NAME	a\tNULL\tNULL\tNULL\tNULL
name='it''s a' path=/vorq/fs1/x fileset=root pool=system	NAME, PATH_NAME, FILESET_NAME, POOL_NAME	it's a\t/vorq/fs1/x\troot\tsystem
uid=7 gid=0x10 ino=010 gen=4 nlink=2 size=99 snapid=5 dev=6 rdev=7 blksize=8	USER_ID, GROUP_ID, INODE, GENERATION, NLINK, FILE_SIZE, MODIFICATION_SNAPID, DEVICE_ID, RDEVICE_ID, BLOCKSIZE	7\t16\t8\t4\t2\t99\t5\t6\t7\t8
TAB
    n=0
    while IFS=$'\t' read -r row cols want; do
        n=$((n + 1))
        run "$P" query --attr "$row" "SELECT $cols FROM FILE_ALL"
        echo "row $n: $row -> $status: $output"
        [ "$status" -eq 0 ]
        [ "$output" = "$(printf '%b' "$want")" ]
    done < "$tmp/table"
    [ "$n" -eq 29 ]
}

@test "query: microseconds switched off, table shapes, errors" {
    run "$P" query --mics-hack --attr "mtime=100.5" "SELECT MODIFICATION_TIME FROM FILE_ALL"
    [ "$status" -eq 0 ]
    [ "$output" = "1970-01-01 00:01:40.000000" ]
    run "$P" query "SELECT MODE, NAME FROM FILE_ALL"
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf -- '-rw-r--r--\tNULL')" ]
    run "$P" query "SELECT FILE_SIZE FROM FILE_PLACEMENT"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -344: 'FILE_SIZE' is an unsupported or unknown attribute or variable name in this context." ]
    [ "${lines[1]}" = "SQLCTX: SELECT {{{FILE_SIZE}}} FROM FILE_PLACEMENT" ]
    run "$P" query "SELECT PATH_NAME FROM FILE_LWEVENTS"
    [ "$status" -eq 1 ]
    run "$P" query "SELECT 1 FROM EMPTY"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    run "$P" query "SELECT 1 FROM NOSUCH"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -343: "* ]]
    run "$P" query "SELECT 1 / (FILE_SIZE - FILE_SIZE) FROM FILE_ALL"
    [ "$status" -eq 2 ]
    [[ "${lines[0]}" == "SQLERR "*"Division by zero"* ]]
    run "$P" query --attr "nosuch=1" "SELECT 1 FROM EMPTY"
    [ "$status" -eq 64 ]
    [[ "$output" == *"nosuch"* ]]
}

@test "match runs every rule list over every row" {
    cat > "$tmp/p.pol" <<'POL'
RULE 'dirs' LIST 'l' DIRECTORIES_PLUS WHERE MODE LIKE 'd%'
RULE 'all' LIST 'l' SHOW('n' NAME)
RULE 'hot' MIGRATE FROM POOL 'system' THRESHOLD(80) WEIGHT(FILE_SIZE) TO POOL 'data'
RULE 'fs' DELETE FOR FILESET('scratch') SIZE(KB_ALLOCATED)
RULE 'q1' LIST 'quota' THRESHOLD(90)
RULE 'q2' LIST 'quota' THRESHOLD(40)
RULE EXTERNAL LIST 'quota' EXEC '' THRESHOLD 'USER_QUOTAS'
POL
    cat > "$tmp/rows" <<'ROWS'
# a regular file and a directory
name=f.txt pool=system fileset=root size=100 blocks=3

name=d mode=040755 pool=system fileset=scratch
name=g pool=system fileset=scratch occupancy=85 size=7
ROWS
    run "$P" match "$tmp/p.pol" --attrs "$tmp/rows" --occupancy 79.99 --quota 2=50
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "0 0 rule=-1 name='' rc=0 weight=- show=- size=-" ]
    [ "${lines[1]}" = "0 1 rule=3 name='all' rc=0 weight=- show=f.txt size=-" ]
    [ "${lines[2]}" = "0 2 rule=5 name='q2' rc=0 weight=- show=- size=-" ]
    [ "${lines[3]}" = "1 0 rule=-1 name='' rc=0 weight=- show=- size=-" ]
    [ "${lines[4]}" = "1 1 rule=2 name='dirs' rc=0 weight=- show=- size=-" ]
    [ "${lines[6]}" = "2 0 rule=0 name='hot' rc=0 weight=7 show=- size=-" ]
    [ "${#lines[@]}" -eq 9 ]
    run "$P" match "$tmp/p.pol" --attr "name=x pool=system fileset=scratch size=4 blocks=4" --occupancy 80
    [ "${lines[0]}" = "0 0 rule=0 name='hot' rc=0 weight=4 show=- size=-" ]
    run "$P" match "$tmp/p.pol" --attr "name=x pool=System fileset=scratch blocks=4" --occupancy 80
    [ "${lines[0]}" = "0 0 rule=1 name='fs' rc=0 weight=- show=- size=2" ]
}

@test "match: SQL errors up to the per-rule limit, exit 2" {
    printf "RULE 'bad' DELETE WHERE 1 / (FILE_SIZE - FILE_SIZE) = 1\nRULE 'ok' DELETE\n" > "$tmp/e.pol"
    run "$P" match "$tmp/e.pol" --attr "name=a" --attr "name=b" --attr "name=c" --attr "name=d"
    [ "$status" -eq 2 ]
    [[ "${lines[0]}" == "0 0 rule=-1 name='' rc=-"* ]]
    [ "$(printf '%s\n' "$output" | grep -c "^SQLERR: rule 'bad' (0) Division by zero")" -eq 3 ]
    [ "$(printf '%s\n' "$output" | grep -c '!!!$')" -eq 1 ]
}

@test "match: bad rows, options and policies" {
    printf "RULE 'a' DELETE\n" > "$tmp/ok.pol"
    printf "x=1\n" > "$tmp/rows"
    run "$P" match "$tmp/ok.pol" --attrs "$tmp/rows"
    [ "$status" -eq 64 ]
    [[ "$output" == *"$tmp/rows:1"*"'x'"* ]]
    for row in "size=12z" "mode=9" "mtime=1.x" "dot=2" "name='open" "size=-1"; do
        run "$P" match "$tmp/ok.pol" --attr "$row"
        [ "$status" -eq 64 ]
    done
    run "$P" match "$tmp/ok.pol"
    [ "$status" -eq 64 ]
    run "$P" match "$tmp/ok.pol" --attr "name=a" --quota 9=1
    [ "$status" -eq 64 ]
    printf "RULE 'a' MIGRATE\n" > "$tmp/bad.pol"
    run "$P" match "$tmp/bad.pol" --attr "name=a"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "PCSQLERR: "* ]]
}

@test "match --repeat reports the evaluation rate" {
    printf "RULE 'r' LIST 'l' WHERE NAME LIKE '%%.tmp' AND FILE_SIZE > 1000 AND CURRENT_TIMESTAMP - ACCESS_TIME > INTERVAL '30' DAYS\n" > "$tmp/r.pol"
    run "$P" match "$tmp/r.pol" --attr "name=a.tmp size=5000 atime=0" --now 1700000000 --repeat 1000
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "0 0 rule=0 name='r' rc=0 weight=- show=- size=-" ]
    [[ "${lines[1]}" == "evaluations=1000 seconds="*" rate="* ]]
    [ "${#lines[@]}" -eq 2 ]
}
