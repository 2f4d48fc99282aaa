#!/usr/bin/env bats
# ctest-label: pc pc.cli
# The policy probe end to end on temporary files: tokens, a compile of a
# policy with every statement kind, the table of bad policies (each one
# PCSQLERR and one PCSQLCTX line), deep nesting, and usage errors.

setup() {
    tmp=$(mktemp -d /tmp/policyprobe.XXXXXX)
    P="$ZELT_BIN_DIR/policyprobe"
}

teardown() { rm -rf "$tmp"; }

@test "tokens shows the policy parser's codes" {
    printf 'rule Rule RULE CURRENT_TIMESTAMP a.b || ==' > "$tmp/t"
    run "$P" tokens "$tmp/t"
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "${lines[@]}" | cut -d' ' -f2 | tr '\n' ' ')" = "259 259 259 374 375 402 396 " ]
    [ "${lines[3]}" = "3 374 1 15 17 CURRENT_TIMESTAMP" ]
}

@test "tokens stops at a bad token" {
    printf "RULE 'a' DELETE WHERE 'open" > "$tmp/t"
    run "$P" tokens "$tmp/t"
    [ "$status" -eq 1 ]
    [ "${lines[3]}" = "3 366 0 16 5 WHERE" ]
    [ "${lines[4]}" = "bad 9006 22 5 'open" ]
}

@test "tokens reads standard input" {
    run sh -c "printf 'SET' | '$P' tokens -"
    [ "$status" -eq 0 ]
    [ "$output" = "0 260 0 0 3 SET" ]
}

@test "a policy with every statement kind compiles" {
    cat > "$tmp/all.pol" <<'POL'
RULE 'sp' SET POOL 'system' WHERE NAME LIKE '%.c'
RULE 'ss' SET SNAP_POOL 'snaps' LIMIT(50)
RULE 'rs' RESTORE TO POOL 'data' REPLICATE(2,1)
RULE 'l' LIST 'lst' SHOW('lab' FILE_SIZE) WHERE TRUE
RULE 'm' MIGRATE FROM POOL 'system' THRESHOLD(90,80) WEIGHT(KB_ALLOCATED) TO POOL 'data'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
RULE 'x' EXCLUDE DIRECTORIES_PLUS
RULE EXTERNAL POOL 'hsm' EXEC '/usr/local/bin/hsm' OPTS '-v' ESCAPE '%'
RULE EXTERNAL LIST 'lst' EXEC '' THRESHOLD 'USER_QUOTAS'
RULE 'g' GROUP POOL 'gp' IS 'system' LIMIT(80) THEN 'data'
RULE 'e0' EVENT 'CLOSE'
RULE 'pt' PARTITION 'p1' PRIORITY -2 VETO TRUE
RULE 'e1' EVENT 'OPEN' WHERE TRUE
RULE 'se' SET ENCRYPTION 'spec1' WHERE TRUE
RULE 'spec1' ENCRYPTION 'spec1' IS ALGO 'A' COMBINE 'C' WRAP 'W' KEYS('k1','k2')
RULE 'ce' CHANGE ENCRYPTION KEYS FROM 'k1' TO 'k2'
POL
    run "$P" compile "$tmp/all.pol"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "Parsed 15 policy rules." ]
    [ "${lines[1]}" = "rule SETPOOL 0 type=2 name='sp' target='system' filesets=- where=+ action=- replicas=-1,-1 limit=-1 opts='' wheretext='WHERE NAME LIKE '%.c''" ]
    [ "${lines[2]}" = "rule SNAPPOOL 0 type=15 name='ss' target='snaps' filesets=- where=- action=- replicas=-1,-1 limit=50 opts=''" ]
    [ "${lines[3]}" = "rule RESTORE 0 type=6 name='rs' target='data' filesets=- where=- action=- replicas=2,1 limit=-1 opts=''" ]
    [ "${lines[4]}" = "rule MDE 0 type=3 name='m' target='data' filesets=- where=- action=- replicas=-1,-1 limit=-1 opts='' when=- from='system' compress='' threshold=90,80,-1 occupancy=-1 weight=+ size=- show=- label='' kind=6 number=0 list=0 fromkey='' exclude=0 dirsplus=0" ]
    [ "${lines[5]}" = "rule MDE 1 type=4 name='d' target='' filesets=- where=+ action=- replicas=-1,-1 limit=0 opts='' when=- from='' compress='' threshold=-1,-1,-1 occupancy=-1 weight=- size=- show=- label='' kind=6 number=1 list=0 fromkey='' exclude=0 dirsplus=0" ]
    [ "${lines[6]}" = "rule MDE 2 type=5 name='x' target='' filesets=- where=- action=- replicas=-1,-1 limit=0 opts='' when=- from='' compress='' threshold=-1,-1,-1 occupancy=-1 weight=- size=- show=- label='' kind=6 number=2 list=0 fromkey='' exclude=1 dirsplus=1" ]
    [ "${lines[7]}" = "rule LIST 0 type=9 name='l' target='lst' filesets=- where=+ action=- replicas=-1,-1 limit=0 opts='' when=- from='' compress='' threshold=-1,-1,-1 occupancy=2 weight=- size=- show=+ label='lab' kind=5 number=4 list=2 fromkey='' exclude=0 dirsplus=0" ]
    [ "${lines[8]}" = "rule EVENT 0 type=10 name='e0' target='CLOSE' filesets=- where=- when=- from='' action=- show=- label='' partition='' number=0 dirsplus=0" ]
    [ "${lines[9]}" = "rule EVENT 1 type=10 name='e1' target='OPEN' filesets=- where=+ when=- from='' action=- show=- label='' partition='p1' number=1 dirsplus=0" ]
    [ "${lines[10]}" = "rule EXTPOOL 0 type=7 name='' target='hsm' exec='/usr/local/bin/hsm' opts='-v' escape='%' size=0" ]
    [ "${lines[11]}" = "rule GROUPPOOL 0 type=11 name='g' target='gp' members='system':80,'data':99" ]
    [ "${lines[12]}" = "rule EXTLIST 0 type=8 name='' target='lst' exec='' opts='' escape='' size=0 occupancy=2" ]
    [ "${lines[13]}" = "rule SETENC 0 type=12 name='se' target='' filesets=- where=+ action=- replicas=-1,-1 limit=-1 opts='' specs='spec1'" ]
    [ "${lines[14]}" = "rule ENCSPEC 0 type=13 name='spec1' target='spec1' algo='A' combine='C' wrap='W' keys='k1','k2'" ]
    [ "${lines[15]}" = "rule CHANGEENC 0 type=14 name='ce' target='k2' filesets=- where=- action=- replicas=-1,-1 limit=0 opts='' when=- from='' compress='' threshold=0,0,0 occupancy=-1 weight=- size=- show=- label='' kind=8 number=3 list=1 fromkey='k1' exclude=0 dirsplus=0" ]
    [ "${lines[16]}" = "list 0 name='__MIGRATE_DELETE_EXCLUDE__' dirsplus=0 occupancy=-1 rules=0,1,2" ]
    [ "${lines[17]}" = "list 1 name='__CHANGE_ENCRYPTION__' dirsplus=0 occupancy=-1 rules=3" ]
    [ "${lines[18]}" = "list 2 name='lst' dirsplus=0 occupancy=2 rules=4" ]
    [ "${lines[19]}" = "partition 0 name='p1' priority=-2 veto=1 events=OPEN:1" ]
    [ "${lines[20]}" = "partition 1 name='' priority=0 veto=0 events=CLOSE:0" ]
    [ "${lines[21]}" = "levels all=422 placement=420 deprecated=0 version=1" ]
    [ "${#lines[@]}" -eq 22 ]
}

@test "warnings go to standard output and the rule is built" {
    printf "\n\nRULE 'a' SET POOL ''\n" > "$tmp/w.pol"
    run "$P" compile --line-offset 2 "$tmp/w.pol"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "Parsed 1 policy rules." ]
    [ "${lines[1]}" = "PCSQLERR: An empty string '' is not allowed in this context." ]
    [[ "${lines[2]}" == "PCSQLCTX: at line 3 of 3: "* ]]
    [ "${lines[-1]}" = "levels all=310 placement=310 deprecated=1 version=1" ]
}

# One row: the policy text, then (after a tab) the PCSQLERR text, then the
# PCSQLCTX text. "\n" in the policy column stands for a line break.
@test "every bad policy gets one PCSQLERR and one PCSQLCTX line" {
    cat > "$tmp/table" <<'TAB'
RULE 'r' RESTORE	This 'RESTORE' rule is missing a TO POOL or EXCLUDE required clause.	at line 1 of 1: RULE 'r' {{{RESTORE}}}
RULE 'r' RESTORE TO POOL 'a' EXCLUDE	Two or more clauses conflict: RESTORE and TO POOL and EXCLUDE - choose one or the other!	at line 1 of 1: RULE 'r' {{{RESTORE}}} TO POOL 'a' EXCLUDE
RULE 'm' MIGRATE TO POOL 'a' THRESHOLD(101)	The value '101' is not supported in a 'THRESHOLD' clause.	at line 1 of 1: RULE 'm' MIGRATE TO POOL 'a' THRESHOLD({{{101}}})
RULE 'm' MIGRATE TO POOL 'a' THRESHOLD(90,110)	The value '110' is not supported in a 'THRESHOLD' clause.	at line 1 of 1: RULE 'm' MIGRATE TO POOL 'a' THRESHOLD(90,{{{110}}})
RULE 'c' CHANGE ENCRYPTION KEYS EXCLUDE FROM 'k'	Two or more clauses conflict: FROM and EXCLUDE - choose one or the other!	at line 1 of 1: RULE 'c' CHANGE ENCRYPTION KEYS EXCLUDE {{{FROM}}} 'k'
RULE 'c' CHANGE ENCRYPTION KEYS FROM 'k'	This 'ENCRYPTION' rule is missing a TO key_name required clause.	at line 1 of 1: RULE 'c' CHANGE {{{ENCRYPTION}}} KEYS FROM 'k'
RULE 'c' CHANGE ENCRYPTION KEYS FROM 'k' TO 'a' TO 'b'	Keyword 'TO' begins a second TO key_name clause - only one is allowed.	at line 1 of 1: RULE 'c' CHANGE ENCRYPTION KEYS FROM 'k' TO 'a' {{{TO}}} 'b'
RULE EXTERNAL LIST 'x' THRESHOLD 'PIE'	The value 'PIE' is not supported in a 'THRESHOLD' clause.	at line 1 of 1: RULE EXTERNAL LIST 'x' THRESHOLD {{{'PIE'}}}
RULE 'a' DELETE\nRULE 'b' MIGRATE TO POOL	The SQL statement is incomplete; additional tokens are required.	at line 2 of 2: RULE 'b' MIGRATE TO POOL{{{}}}
RULE 'a' MIGRATE TO POOL\nRULE 'b' DELETE	The RULE key word appears unexpectedly. Some rule, clause or expression in a preceeding line is likely incomplete.	at line 2 of 2: {{{RULE}}} 'b' DELETE
RULE 'a' DELETE WHERE FILE_SIZE > 5DAYS	Invalid SQL numeric literal token - '5DAYS'.	at line 1 of 1: RULE 'a' DELETE WHERE FILE_SIZE > {{{5DAYS}}}
RULE 'a' DELETE WHERE NAME = 'abc	The SQL token beginning with ''abc' is missing an ending delimiter.	at line 1 of 1: RULE 'a' DELETE WHERE NAME = {{{'abc}}}
RULE 'a' DELETE /* not closed	The SQL token beginning with ' /* not closed' is missing an ending delimiter.	at line 1 of 1: RULE 'a' DELETE{{{ /* not closed}}}
RULE 'a' DELETE\nRULE 'b' DELETE WHERE NAME = 'x' AND NOCOL > 1	'NOCOL' is an unsupported or unknown attribute or variable name in this context.	at line 2 of 2: RULE 'b' DELETE WHERE NAME = 'x' AND {{{NOCOL}}} > 1
RULE 'a' DELETE WEIGHT(nofn(FILE_SIZE))	The reference 'NOFN' is an unknown SQL scalar function name.	at line 1 of 1: RULE 'a' DELETE WEIGHT({{{nofn}}}(FILE_SIZE))
RULE 'a' WHEN NOCOL = 1 DELETE	'NOCOL' is an unsupported or unknown attribute or variable name in this context.	at line 1 of 1: RULE 'a' WHEN {{{NOCOL}}} = 1 DELETE
RULE 'a' LIST 'l' SIZE(1 + nofn())	The reference 'NOFN' is an unknown SQL scalar function name.	at line 1 of 1: RULE 'a' LIST 'l' SIZE(1 + {{{nofn}}}())
RULE 'a' LIST 'l' SHOW('x' || NOCOL)	'NOCOL' is an unsupported or unknown attribute or variable name in this context.	at line 1 of 1: RULE 'a' LIST 'l' SHOW('x' || {{{NOCOL}}})
RULE 'a' DELETE ACTION(nofn(1))	The reference 'NOFN' is an unknown SQL scalar function name.	at line 1 of 1: RULE 'a' DELETE ACTION({{{nofn}}}(1))
RULE 'a' WHEN NAME = 'x' DELETE	'NAME' is an unsupported or unknown attribute or variable name in this context.	at line 1 of 1: RULE 'a' WHEN {{{NAME}}} = 'x' DELETE
RULE 'a' SET POOL 'p' WHERE FILE_SIZE > 1	'FILE_SIZE' is an unsupported or unknown attribute or variable name in this context.	at line 1 of 1: RULE 'a' SET POOL 'p' WHERE {{{FILE_SIZE}}} > 1
RULE 'a' EVENT 'OPEN' WHERE NAME = 'x'	'NAME' is an unsupported or unknown attribute or variable name in this context.	at line 1 of 1: RULE 'a' EVENT 'OPEN' WHERE {{{NAME}}} = 'x'
RULE 'a' DELETE WHERE a.b.c = 1	Unexpected SQL identifier token - 'A.B.C'.	at line 1 of 1: RULE 'a' DELETE WHERE {{{a.b.c}}} = 1
RULE 'a' DELETE\nt.*\nRULE 'b' DELETE	Unexpected SQL identifier token - 'T.*'.	at line 2 of 3: {{{t.*}}}
RULE 'a' DELETE WHERE a.b.* = 1	Unexpected SQL identifier token - 'A.B.*'.	at line 1 of 1: RULE 'a' DELETE WHERE {{{a.b.*}}} = 1
RULE 'a' DELETE WHERE COLOR::RED = 1	Unexpected SQL literal token - 'COLOR::RED'.	at line 1 of 1: RULE 'a' DELETE WHERE {{{COLOR::RED}}} = 1
VERSION 2	Policy set syntax version 2 not supported.	at line 1 of 1: VERSION {{{2}}}
RULE 'a' SET POOL 'p' REPLICATE(4)	The value '4' is not supported in a 'REPLICATE' clause.	at line 1 of 1: RULE 'a' SET POOL 'p' REPLICATE({{{4}}})
TAB
    n=0
    while IFS=$'\t' read -r policy err ctx; do
        n=$((n + 1))
        printf '%b' "$policy" > "$tmp/bad.pol"
        run "$P" compile "$tmp/bad.pol"
        echo "row $n: $policy -> status $status: $output"
        [ "$status" -eq 1 ]
        [ "$(printf '%s\n' "$output" | grep -c '^PCSQLERR: ')" -eq 1 ]
        [ "$(printf '%s\n' "$output" | grep -c '^PCSQLCTX: ')" -eq 1 ]
        printf '%s\n' "$output" | grep -qxF "PCSQLERR: $err"
        printf '%s\n' "$output" | grep -qxF "PCSQLCTX: $ctx"
    done < "$tmp/table"
    [ "$n" -eq 28 ]
}

@test "500 nested parentheses compile, 20,000 are a syntax error" {
    python3 -c "
import sys
n = int(sys.argv[1]); print('RULE DELETE WHERE ' + '(' * n + 'NAME = NAME' + ')' * n)" 500 > "$tmp/n500"
    python3 -c "
import sys
n = int(sys.argv[1]); print('RULE DELETE WHERE ' + '(' * n + 'NAME = NAME' + ')' * n)" 20000 > "$tmp/n20k"
    run "$P" compile "$tmp/n500"
    [ "$status" -eq 0 ]
    run "$P" compile "$tmp/n20k"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "PCSQLERR: Unexpected SQL punctuation token - '('." ]]
}

@test "a missing policy file is a read error" {
    run "$P" compile "$tmp/nosuch.pol"
    [ "$status" -eq 1 ]
    [ "$output" = "Error (2) reading policy text from: $tmp/nosuch.pol" ]
}

@test "usage errors exit 64" {
    for args in "" "nosuch" "tokens" "compile" "compile --line-offset x f" "m4" "popen" \
        "qzconfig a b" "tokens a b"; do
        run "$P" $args
        [ "$status" -eq 64 ]
        [[ "$output" == *"usage: policyprobe tokens FILE"* ]]
    done
}
