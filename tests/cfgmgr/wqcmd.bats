#!/usr/bin/env bats
# ctest-label: cmd standin
# ctest-parts: 2
# wqcmd under its names against the daemon stand-in: every row's command
# number and file-system name, the special cases, the node-status query from
# the segment alone, and the audit records (system log, daemon log, masking).

load cmd_common

setup() {
    cmd_setup
    mkdir -p "$T/bin"
    for n in wqcmd wqbogus $(awk '{print $1; if ($2 != "-") print $2}' <<< "$ROWS"); do
        ln -sf "$ZELT_BIN_DIR/wqcmd" "$T/bin/$n"
    done
}
teardown() { cmd_teardown; }

# name alias type no-fs audited
ROWS='wqaddpdisk - 68 1 1
wqadddisk - 6 0 1
wqauth - 45 0 0
wqchcarrier - 77 1 1
wqchdisk qzchdisk 9 0 1
wqchpdisk - 78 1 1
wqchrecgroup - 70 1 1
wqchfs qzchfs 5 0 1
wqchmgr qzchmgr 31 0 1
wqchpool - 27 1 1
wqcrfileset - 52 0 1
wqcrrecgroup - 2 1 1
wqcrfs - 1 0 1
wqcrvdisk - 60 1 1
wqctl - 26 1 0
wqdbfs - 15 0 0
wqdbvdisk - 66 1 0
wqdefquotaoff qzdefquotaoff 38 1 1
wqdefquotaon qzdefquotaon 37 1 1
wqdefragfs qzdefragfs 29 0 0
wqdeldisk - 7 0 1
wqdelfileset - 53 0 1
wqdelpdisk - 71 1 1
wqdelrecgroup - 12 1 1
wqdelfs - 3 0 1
wqdelvdisk - 61 1 1
wqdiag qzdiag 76 1 0
wqdsh - 32 1 0
wqfileid - 43 0 0
wqfsck qzfsck 11 0 0
wqfsctl qzfsctl 44 0 1
wqinjectfs - 28 0 1
wqlspdisk - 75 1 0
wqlsrecgroup - 69 1 0
wqlsrecoverygroupevents - 79 1 0
wqlsvdisk - 74 1 0
wqnsddiscover - 49 0 0
wqnsdrediscover - 64 1 0
wqperf - 58 0 0
wqquotaoff qzquotaoff 19 1 1
wqquotaon qzquotaon 18 1 1
wqremount qzremount 62 1 0
wqressnapshot qzrestorefs 35 0 0
wqrestripefs qzrestripefs 13 0 1
wqrpldisk - 8 0 1
wqunmount - 59 0 0
wqexpelnode qzexpelnode 67 1 1
wqrecgroupserver - 73 1 0
wqcheckquota qzcheckquota 23 1 0
wqdefedquota qzdefedquota 39 1 1
wqrepquota qzrepquota 21 1 0
wqchstoragepool - 82 0 1
wqchqos qzchqos 84 0 1
wqlsqos qzlsqos 83 0 0
wqloadkeymgr - 85 1 0
wqydrlslsec - 86 1 0'

# run_cmd NAME ARG...: $T/bin/NAME in the namespace with the system log captured in $T/log.
run_cmd() {
    local name=$1
    shift
    status=0
    "$NS" --standin "$T" --syslog "$T/log" -- env VORQCMDPORTRANGE= ${ENVS-} "$T/bin/$name" "$@" \
        > "$T/out" 2> "$T/err" < /dev/null || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

last_begin() { grep '^begin' "$T/rec" | tail -1; }

@test "the table: listing, unknown names, every row and alias" {
    run "$T/bin/wqcmd"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 56 ]
    [ "$output" = "$(awk '{print $1}' <<< "$ROWS")" ]
    run "$T/bin/wqbogus"
    [ "$status" -eq 1 ]
    [ "$output" = "wqcmd error: unknown command wqbogus" ]
    start_daemon --script "$(script 'command *
params
done 0')"
    while read -r name alias type nofs audited; do
        for n in $name $([ "$alias" = - ] || echo "$alias"); do
            [ "$type" != 59 ] || continue
            run_cmd "$n" fs1 a b
            want_fs=fs1
            [ "$nofs" = 1 ] && want_fs=
            [ "$type" = 45 ] && want_fs=
            want_type=$type
            [ "$type" = 31 ] && want_fs=
            [ "$(last_begin)" = "begin type=$want_type fs=\"$want_fs\" incarnation=0" ] ||
                { echo "$n: $(last_begin) $(cat "$T/err")"; return 1; }
        done
    done <<< "$ROWS"
}

@test "special cases: wqchmgr -R, wqunmount's argument count, qzchfs parameters" {
    start_daemon --script "$(script 'command *
params
done 0
command 59
params
done errno=5')"
    run_cmd wqchmgr -R fs1
    [ "$(last_begin)" = 'begin type=65 fs="fs1" incarnation=0' ]
    run_cmd wqchmgr -R
    [ "$(last_begin)" = 'begin type=31 fs="" incarnation=0' ]
    n=$(grep -c '^begin' "$T/rec")
    run_cmd wqunmount fs1 a
    [ "$status" -eq 22 ]
    [ "$(grep -c '^begin' "$T/rec")" -eq "$n" ]
    run_cmd wqunmount fs1 a b
    [ "$status" -eq 2 ]
    grep '^params' "$T/rec" | tail -1 | grep -q 'argc=4 '
    run_cmd qzchfs fs1 -Q yes
    [ "$status" -eq 0 ]
    [ "$(grep '^params' "$T/rec" | tail -1)" = "params type=5 argc=4 len=$(( ${#T} + 12 + 4 + 3 + 4 )) cookie=ok data=\"$T/bin/qzchfs\\x00fs1\\x00-Q\\x00yes\\x00\"" ]
}

@test "node status from the segment: no segment, no daemon, fresh and stale health" {
    run_cmd wqctl nqStatus
    [ "$status" -eq 50 ]
    grep -qx "node status: Down (unable to map shared segment)" "$T/out"
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --pid -1
    run_cmd wqctl NQSTATUS -y
    [ "$status" -eq 3 ]
    [ "$(cat "$T/out")" = "$(printf 'cmdName:HEADER:cluster:nodeStatus:quorumState:rc:\nwqctl::local:Down:NotJoined:3:')" ]
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --pid 1 --health now --check-interval 30 --quorum 3
    run_cmd wqctl nqStatus
    [ "$status" -eq 0 ]
    [ "$(cat "$T/out")" = "$(printf 'cluster: local\nnode status: Up\nquorum state: Active')" ]
    "$ZELT_BIN_DIR/zeltd-standin" mkseg "$T" --pid 1 --health 1000 --check-interval 30
    run_cmd wqctl nqStatus
    [ "$status" -eq 0 ]
    grep -q "^node status: Unresponsive (last health update: 1970-01-01_" "$T/out"
    grep -qx "quorum state: NotJoined" "$T/out"
}

@test "audit: system log with setting 2, masked passwords, nothing for unaudited rows or QZCMDRUN" {
    start_daemon --audit 2 --script "$(script 'command *
params
done 0')"
    run_cmd wqchfs fs1 -Q yes --password secret x --password again
    [ "$status" -eq 0 ]
    grep -qx "pri=14 ident=zelt msg=CLI root root \[EXIT, CHANGE\] '$T/bin/wqchfs fs1 -Q yes --password \*\*\*\*\* x --password \*\*\*\*\*' RC=0" "$T/log"
    # Masked element by element: a value with blanks whole, an attached value.
    run_cmd wqchfs fs1 --pw "two words" --db-password=s3cret
    tail -1 "$T/log" | grep -qF "'$T/bin/wqchfs fs1 --pw ***** --db-password=*****' RC=0"
    ! grep -q 's3cret\|words' "$T/log"
    n=$(wc -l < "$T/log")
    run_cmd wqfsck fs1
    ENVS="QZCMDRUN=1" run_cmd wqchfs fs1
    [ "$(wc -l < "$T/log")" -eq "$n" ]
    ENVS="VORQ_GUI_USER=admin1" run_cmd wqchfs fs1
    tail -1 "$T/log" | grep -q "msg=GUI-CLI root admin1 \[EXIT, CHANGE\] '$T/bin/wqchfs fs1' RC=0"
}

@test "audit setting 1: the daemon-log time stamp follows zelt.cfg.ls" {
    start_daemon --audit 1 --script "$(script 'command *
params
done 0')"
    iso='^[0-9]{4}-[0-9]{2}-[0-9]{2}[_T ][0-9]{2}:[0-9]{2}:[0-9]{2}'
    old='^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}'
    while IFS='|' read -r cfg form; do
        [ -n "$cfg" ] || continue
        printf "$cfg" > "$T/cfgvalues"
        "$NS" --standin "$T" --syslog "$T/log" -- sh -c "mkdir -p /var/adm/ras && env VORQCMDPORTRANGE= '$T/bin/wqchfs' fs1 -Q no; cat /var/adm/ras/zelt.log.latest" > "$T/out" 2> "$T/err" || true
        line=$(grep "CLI root root \[EXIT, CHANGE\]" "$T/out")
        want=$iso; [ "$form" = iso ] || want=$old
        [[ "$line" =~ $want ]] || { echo "$cfg: $line (want $form)"; cat "$T/err"; return 1; }
        ! grep -q "Error opening file" "$T/err"
    done <<'CASES'
minReleaseLevel 1700\n|iso
autoload yes\nminReleaseLevel 1600\nzeltLogTimeStampISO8601 yes\n|iso
minReleaseLevel 1599\n|old
minReleaseLevel 1700\nzeltLogTimeStampISO8601 no\n|old
zeltLogTimeStampISO8601 nO\nminReleaseLevel 1700\n|iso
zeltLogTimeStampISO8601 none\nminReleaseLevel 1800\n|old
CASES
}

@test "audit setting 1: also a daemon-log line" {
    start_daemon --audit 1 --script "$(script 'command *
params
done errno=22')"
    "$NS" --standin "$T" --syslog "$T/log" -- sh -c "mkdir -p /var/adm/ras && env VORQCMDPORTRANGE= '$T/bin/wqchfs' fs1 -Q no; cat /var/adm/ras/zelt.log.latest" > "$T/out" 2> "$T/err" || true
    grep -q "\[I\] CLI root root \[EXIT, CHANGE\] '$T/bin/wqchfs fs1 -Q no' RC=22" "$T/out"
    grep -q "Error opening file: /var/zelt/gen/zelt.cfg.ls" "$T/err"
}

@test "audit setting 1: a hard link at the daemon log's name is refused, its other name untouched" {
    start_daemon --audit 1 --script "$(script 'command *
params
done 0')"
    "$NS" --standin "$T" --syslog "$T/log" -- sh -c "mkdir -p /var/adm/ras && echo keep > /var/adm/other && chmod 644 /var/adm/other &&
        ln /var/adm/other /var/adm/ras/zelt.log.latest && env VORQCMDPORTRANGE= '$T/bin/wqchfs' fs1 -Q no; echo rc=\$?;
        cat /var/adm/other; stat -c %a /var/adm/other" > "$T/out" 2> "$T/err" || true
    [ "$(cat "$T/out")" = $'rc=0\nkeep\n644' ] || { cat "$T/out" "$T/err"; false; }
    grep -qF "Error opening file: /var/adm/ras/zelt.log.latest, errno = " "$T/err"
    grep -q "CLI root root \[EXIT, CHANGE\] '$T/bin/wqchfs fs1 -Q no' RC=0" "$T/log"
}
