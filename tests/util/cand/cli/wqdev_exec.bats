#!/usr/bin/env bats
# ctest-label: cand cand.cli standin
# Executing a chosen candidate list through wqdev: the bunches the bunching
# reader forms, the execution writer's script calls, lists, counts and
# in-place actions over one list and round robin over several, and the
# class-split writer's files.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

# One candidate line (list spec) from KEY=VALUE fields.
enc() { wqdev pdr encode --spec list "$@" | sed '$d'; }

setup() {
    T="$BATS_TEST_TMPDIR"
    FX="$BATS_TEST_DIRNAME/../fixtures"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 256K size 10G used 5G
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
    export FIXTURE_LOG="$T/log"
    : > "$FIXTURE_LOG"
    # Rules: 0 MIGRATE to hsm (class 2001), 1 MIGRATE to data (internal),
    # 2 MIGRATE to group gp (7002), 3 DELETE (internal), 4 LIST big (5003),
    # 5 LIST dirl (5004, a script directory).
    cat > "$T/p" <<EOP
RULE 'ext' EXTERNAL POOL 'hsm' EXEC '$FX/logargs.sh' OPTS '-o  a;b \$(id)' SIZE 1000
RULE 'el' EXTERNAL LIST 'big' EXEC '$FX/logargs.sh'
RULE 'ed' EXTERNAL LIST 'dirl' EXEC '$FX/listdir/' OPTS 'x y'
RULE 'g' GROUP POOL 'gp' IS 'system' THEN 'data'
RULE 'm' MIGRATE TO POOL 'hsm'
RULE 'i' MIGRATE TO POOL 'data'
RULE 'l' LIST 'big'
RULE 'gm' MIGRATE TO POOL 'gp'
RULE 'd' DELETE
RULE 'ld' LIST 'dirl'
EOP
}

bunches() { wqdev policy bunch "$fs" -P "$T/p" --irule0 --no-m4 "$@" | grep -v '^\[I\]\|^Eval\|^Parsed'; }

@test "bind: the rule numbers the lists below use" {
    run --separate-stderr wqdev policy bind "$fs" -P "$T/p" --irule0 --no-m4 -L 0
    [ "$status" -eq 0 ]
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 0 type 3 kind 2 index 1 class 2001'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 1 type 3 kind 6 index 0 class 6000'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 2 type 3 kind 7 index 2 class 7002'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 3 type 4 kind 6 index 0 class 6000'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 4 type 9 kind 5 index 3 class 5003'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 5 type 9 kind 5 index 4 class 5004'
}

@test "bunch: pool SIZE, a record above it, equal weights, classes, internal and undecodable rules" {
    # Each case: options, then the records as class:kb:rule:weight.
    while IFS='|' read -r opts recs want; do
        : > "$T/l"
        for r in $recs; do
            IFS=: read -r c kb rule w <<< "$r"
            enc class=0x$c kb=$kb rule=$rule weight=$w path=f >> "$T/l"
        done
        got=$(bunches $opts "$T/l" | sed -n 's/^bunch=[0-9]* records=\([0-9]*\) kb=\([0-9]*\).*/\1:\2/p' | tr '\n' ' ')
        [ "$got" = "$want" ] || { echo "case '$recs' $opts: got '$got' want '$want'"; false; }
    done <<'EOC'
|2001:600:0:1 2001:300:0:1 2001:200:0:1|2:900 1:200 
|2001:5000:0:1 2001:100:0:1|1:5000 1:100 
|2001:100:0:1 2001:5000:0:1|1:100 1:5000 
--equal-weight|5003:1:4:5 5003:1:4:5 5003:1:4:4|2:2 1:1 
|5003:1:4:5 5003:1:4:5 5003:1:4:4|3:3 
|5003:1:4:1 5004:1:5:1 5003:1:4:1 5004:1:5:1|1:1 1:1 1:1 1:1 
|6000:1:1:1 6000:1:1:1|1:1 1:1 
|5003:1:9:1 5003:1:9:1 5003:1:4:1|1:1 1:1 1:1 
--bunch 2|5003:1:4:1 5003:1:4:1 5003:1:4:1 5003:1:4:1 5003:1:4:1|2:2 2:2 1:1 
EOC
}

@test "bunch: 250 records of a list without SIZE make bunches of 100, 100 and 50" {
    for i in $(seq 250); do enc class=0x5003 kb=1 rule=4 path=f$i; done > "$T/l"
    run bunches "$T/l"
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "${lines[@]}" | grep -c '^bunch=')" -eq 3 ]
    printf '%s\n' "${lines[@]}" | grep -qx 'bunch=3 records=50 kb=50 class=5003'
}

run_exec() { run --separate-stderr wqdev policy exec "$fs" -P "$T/p" --irule0 --no-m4 --prefix "$T/ix" "$@"; }
summary() { printf '%s\n' "${lines[@]}" | grep '^done='; }

@test "exec: one script per bunch with its list, word and option words unchanged; lists numbered and removed" {
    { enc class=0x2001 kb=600 rule=0 path=a; enc class=0x2001 kb=300 rule=0 path='b c$(id)'
      enc class=0x2001 kb=200 rule=0 path=d; enc class=0x5003 kb=1 rule=4 path=e; } > "$T/l"
    run_exec "$T/l"
    [ "$status" -eq 0 ]
    [ "$(summary)" = "done=4 failed=0 skipped=0 cleared=4 final=42" ]
    [[ "$stderr" == *"logargs called"* ]]
    grep -qx "args:MIGRATE|$T/ix.1|-o|a;b|\$(id)|" "$T/log"
    grep -qx "args:MIGRATE|$T/ix.2|-o|a;b|\$(id)|" "$T/log"
    grep -qx "args:LIST|$T/ix.3|" "$T/log"
    grep -qx "  0 0 0   -- $fs/b c\$(id)" "$T/log"
    [ "$(grep -c '^  ' "$T/log")" -eq 4 ]
    # The script starts with no signal blocked.
    [ "$(grep -c '^sigblk:0000000000000000$' "$T/log")" -eq 3 ]
    ! ls "$T"/ix.* 2>/dev/null
}

@test "exec: a script directory gets the word as program name; kept work files stay" {
    { enc class=0x5004 kb=1 rule=5 path=a; } > "$T/l"
    run --separate-stderr wqdev --debug 0x20 policy exec "$fs" -P "$T/p" --irule0 --no-m4 --prefix "$T/ix" "$T/l"
    [ "$status" -eq 0 ]
    grep -qx "LIST:$T/ix.1|x|y|" "$T/log"
    [ -f "$T/ix.1" ]
}

@test "exec: a failing or killed script fails its bunch with its code and message 318" {
    for c in "exitcode.sh:6" "killself.sh:9"; do
        sed "s|logargs.sh' OPTS|${c%%:*}' OPTS|" "$T/p" > "$T/p2"
        { enc class=0x2001 kb=1 rule=0 path=a; enc class=0x2001 kb=1 rule=0 path=b; enc class=0x5003 kb=1 rule=4 path=e; } > "$T/l"
        FIXTURE_EXIT=6 run --separate-stderr wqdev policy exec "$fs" -P "$T/p2" --irule0 --no-m4 --prefix "$T/ix$c" "$T/l"
        [ "$status" -eq 0 ]
        [ "$(summary)" = "done=1 failed=2 skipped=0 cleared=3 final=42" ]
        [[ "$stderr" == *"[E:${c##*:}] Error on system($FX/${c%%:*} MIGRATE '$T/ix$c.1' "* ]]
    done
}

@test "exec: internal kinds go to the executor, group members by the class position, in-place records also to the list" {
    { enc class=0x6000 kb=1 rule=1 path=m flags=0x5
      enc class=0x6000 kb=1 rule=3 path=/abs/del
      enc class=0x0001 kb=1 rule=2 path=g
      enc class=0x2001 kb=1 rule=0 path=ip flags=0x2000000; } > "$T/l"
    run_exec --exec-log "$T/x" "$T/l"
    [ "$status" -eq 0 ]
    [ "$(summary)" = "done=4 failed=0 skipped=0 cleared=4 final=42" ]
    [ "$(cat "$T/x")" = "migrate $fs/m data 5 1 1
delete /abs/del 0
migrate $fs/g data 0 1 2
migrate $fs/ip hsm 2000000 1 0" ]
    grep -qx "  0 0 0   -- $fs/ip" "$T/log"
}

@test "exec: executor answers count as skipped (2) or failed; a MIGRATE of a premigrate class says PREMIGRATE" {
    enc class=0x6000 kb=1 rule=1 path=m > "$T/l"
    enc class=0x6000 kb=1 rule=1 path=n >> "$T/l"
    run_exec --exec-log "$T/x" --exec-rc 2 "$T/l"
    [ "$(summary)" = "done=0 failed=0 skipped=2 cleared=2 final=42" ]
    for k in 1 2 3 4 5; do enc class=0x6000 kb=1 rule=1 path=m$k; done > "$T/l"
    run_exec --exec-log "$T/x" --exec-rc 5 "$T/l"
    [ "$(summary)" = "done=0 failed=5 skipped=0 cleared=5 final=42" ]
    enc class=0x3001 kb=1 rule=0 path=p > "$T/l"
    run_exec "$T/l"
    grep -q "^args:PREMIGRATE|$T/ix.1|" "$T/log"
}

@test "exec: a record of another policy gets message 639 with its line and fails" {
    { enc class=0x2001 kb=1 rule=77 path=x pool=system; enc class=0x5002 kb=1 rule=-1 path=y; } > "$T/l"
    run_exec "$T/l"
    [ "$status" -eq 0 ]
    [ "$(summary)" = "done=0 failed=2 skipped=0 cleared=2 final=42" ]
    [[ "$stderr" == *"[E] Prepared filelist record does not match policy rules: 2001:"*":4d:ffffffff:0:1!x:6!system"* ]]
    [ ! -s "$T/log" ]
}

@test "exec: an EXTERNAL POOL or LIST without EXEC skips its records with one warning each" {
    sed "s|EXEC '$FX/logargs.sh' OPTS|EXEC '' OPTS|; s|LIST 'big' EXEC '[^']*'|LIST 'big' EXEC ''|" "$T/p" > "$T/p2"
    { for k in 1 2 3; do enc class=0x2001 kb=600 rule=0 path=a$k; done; enc class=0x5003 kb=1 rule=4 path=e; } > "$T/l"
    run --separate-stderr wqdev policy exec "$fs" -P "$T/p2" --irule0 --no-m4 --prefix "$T/ix" "$T/l"
    [ "$status" -eq 0 ]
    [ "$(summary)" = "done=0 failed=0 skipped=4 cleared=4 final=42" ]
    [ "$(grep -c "EXTERNAL POOL 'hsm' has no EXEC: 1 chosen files were skipped" <<< "$stderr")" -eq 1 ]
    [ "$(grep -c "EXTERNAL LIST 'big' has no EXEC: 1 chosen files were skipped" <<< "$stderr")" -eq 1 ]
    ! ls "$T"/ix.* 2>/dev/null
}

@test "exec: a list name that exists or is a symbolic link is not written through" {
    ln -s "$T/victim" "$T/ix.1"
    enc class=0x5003 kb=1 rule=4 path=e > "$T/l"
    run --separate-stderr wqdev policy exec "$fs" -P "$T/p" --irule0 --no-m4 --prefix "$T/ix" "$T/l"
    [ "$status" -ne 0 ]
    [ ! -e "$T/victim" ]
    [ ! -s "$T/log" ]
}

@test "exec: several threads over one list and round robin over three lists run every record once" {
    for n in 1 2 3; do for i in $(seq 40); do enc class=0x5003 kb=1 rule=4 path=L$n.$i; done > "$T/r$n"; done
    run_exec --threads 4 --bunch 7 "$T/r1" "$T/r2" "$T/r3"
    [ "$status" -eq 0 ]
    [ "$(summary)" = "done=120 failed=0 skipped=0 cleared=120 final=42" ]
    [ "$(grep -c '^args:LIST' "$T/log")" -eq 18 ]
    [ "$(grep '^  ' "$T/log" | sort -u | wc -l)" -eq 120 ]
    : > "$T/log"
    run_exec --threads 3 --bunch 5 "$T/r1"
    [ "$(summary)" = "done=40 failed=0 skipped=0 cleared=40 final=42" ]
    [ "$(grep -c '^args:LIST' "$T/log")" -eq 8 ]
    [ "$(grep '^  ' "$T/log" | sort -u | wc -l)" -eq 40 ]
}

@test "exec --test: display lines instead of actions" {
    { enc class=0x2001 kb=1 rule=0 path=a; enc class=0x6000 kb=1 rule=4 path=d; } > "$T/l"
    run_exec --test -L 2 --exec-log "$T/x" "$T/l"
    [ "$status" -eq 0 ]
    printf '%s\n' "${lines[@]}" | grep -q "$fs/a.* TO POOL hsm"
    [ ! -s "$T/x" ]
    [ ! -s "$T/log" ]
}

@test "mgwrite: one list and statistics file per class, then the base file" {
    { enc class=0x2001 kb=4 rule=0 path=a; enc class=0x2001 kb=2 rule=0 path=b; enc class=0x5003 kb=1 rule=4 path=c; } > "$T/l"
    run --separate-stderr wqdev policy mgwrite "$fs" -P "$T/p" --irule0 --no-m4 --tag 3 "$T/out/b" "$T/l"
    [ "$status" -ne 0 ]
    mkdir "$T/out"
    run --separate-stderr wqdev policy mgwrite "$fs" -P "$T/p" --irule0 --no-m4 --tag 3 "$T/out/b" "$T/l"
    [ "$status" -eq 0 ]
    for c in 2001 5003 5004 6000 7002; do
        [ -f "$T/out/b.$c" ] && [ -f "$T/out/b.$c.stat" ]
    done
    [ -f "$T/out/b" ] && [ ! -s "$T/out/b" ]
    [ "$(wc -l < "$T/out/b.2001")" -eq 2 ]
    [ ! -s "$T/out/b.6000" ]
}

@test "exec --reeval: a record whose rule no longer applies is skipped and not listed" {
    head -c 3000 /dev/zero > "$fs/a"
    head -c 3000 /dev/zero > "$fs/b"
    printf "RULE 'el' EXTERNAL LIST 'big' EXEC '%s'\nRULE 'l' LIST 'big' WHERE FILE_SIZE > 1000\n" "$FX/logargs.sh" > "$T/pr"
    run --separate-stderr wqdev policy eval "$fs" -P "$T/pr" --no-m4 --out "$T/cl"
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/cl")" -eq 2 ]
    : > "$fs/b"
    run --separate-stderr wqdev policy exec "$fs" -P "$T/pr" --no-m4 --reeval --threads 2 --prefix "$T/ix" "$T/cl"
    [ "$status" -eq 0 ]
    [ "$(summary)" = "done=1 failed=0 skipped=1 cleared=2 final=42" ]
    grep -q -- "-- $fs/a\$" "$T/log"
    ! grep -q -- "-- $fs/b\$" "$T/log"
    : > "$T/log"
    run --separate-stderr wqdev policy exec "$fs" -P "$T/pr" --no-m4 --prefix "$T/ix" "$T/cl"
    [ "$(summary)" = "done=2 failed=0 skipped=0 cleared=2 final=42" ]
}
