#!/usr/bin/env bats
# ctest-label: cand cand.cli standin
# The exact choice through wqdev policy choose: low thresholds, LIMIT,
# migration then premigration to an external pool, unchanged moves inside
# the file system, prepare-mode list files, quota-measured LIST rules and
# undecodable records.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

# One candidate line (list spec) from KEY=VALUE fields.
enc() { wqdev pdr encode --spec list "$@" | sed '$d'; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 1K size 1000K used 900K
  pool data id 1 block-size 1K size 1000K used 900K
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
}

# N records of KB kilobytes each in pool 1 ("data"), rule R, class C,
# weights descending.
recs() {
    local n=$1 kb=$2 r=$3 c=$4 pool=${5:-data} pid=${6:-1}
    for ((k = 0; k < n; k++)); do
        enc class=0x$c kb=$kb rule=$r weight=$((100 - k)) ino=$((k + 1)) path=f$k pool=$pool poolid=$pid
    done
}

choose() { wqdev policy choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$@"; }

@test "choose: thresholds, LIMIT and unchanged moves decide how many records are chosen" {
    # Each case: policy rule | records n:kb:rule:class | chosen count
    while IFS='|' read -r rule spec want; do
        printf '%s\n' "RULE 'ext' EXTERNAL POOL 'hsm' EXEC '/bin/true'" "$rule" > "$T/p"
        IFS=: read -r n kb r c <<< "$spec"
        recs "$n" "$kb" "$r" "$c" > "$T/in"
        run --separate-stderr choose "$T/in" "$T/out"
        [ "$status" -eq 0 ] || { echo "$rule: status $status $stderr"; false; }
        got=$(wc -l < "$T/out")
        [ "$got" -eq "$want" ] || { echo "$rule: chose $got want $want"; false; }
    done <<'EOC'
RULE 'd' DELETE FROM POOL 'data' THRESHOLD(90,80)|5:50:0:6000|2
RULE 'd' DELETE FROM POOL 'data'|5:50:0:6000|5
RULE 'm' MIGRATE FROM POOL 'data' TO POOL 'system'|5:30:0:6000|3
RULE 'm' MIGRATE FROM POOL 'data' TO POOL 'system' LIMIT(95)|5:30:0:6000|1
RULE 'm' MIGRATE FROM POOL 'data' TO POOL 'data'|5:30:0:6000|0
RULE 'm' MIGRATE FROM POOL 'data' TO POOL 'system' THRESHOLD(90,85)|5:30:0:6000|2
EOC
}

@test "choose: THRESHOLD(90,80,70) to an external pool migrates down to 80 percent, then premigrates" {
    printf '%s\n' "RULE 'ext' EXTERNAL POOL 'hsm' EXEC '/bin/true'" \
        "RULE 'm' MIGRATE FROM POOL 'data' THRESHOLD(90,80,70) TO POOL 'hsm'" > "$T/p"
    recs 6 50 0 2001 > "$T/in"
    run --separate-stderr choose --pre "$T/pre" --summary "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/out")" -eq 2 ]
    [ "$(wc -l < "$T/pre")" -eq 2 ]
    # premigrations carry class 0x3000 | target index
    ! grep -qv '^3001:' "$T/pre"
    grep -q '^2001:' "$T/out"
    # without a premigrate writer they join the chosen list and rc is 42
    run --separate-stderr choose "$T/in" "$T/out2"
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=42" ]
    [ "$(wc -l < "$T/out2")" -eq 4 ]
}

@test "choose: an empty list, undecodable rules and a read error" {
    printf '%s\n' "RULE 'd' DELETE FROM POOL 'data'" > "$T/p"
    : > "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ ! -s "$T/out" ]
    recs 3 10 7 6000 > "$T/in"
    recs 2 10 0 6000 >> "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/out")" -eq 2 ]
    # a malformed line ends the choice with message 305
    recs 1 10 0 6000 > "$T/in"
    printf 'zz:garbage\n' >> "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"Error during policy decisions scan"* ]]
}

@test "choose: a LIST rule by fileset quotas on a file system without quotas" {
    sed -i '/^fs fs1/a\  quotas no' "$T/sd/vorq.conf"
    printf '%s\n' "RULE 'el' EXTERNAL LIST 'x' EXEC '/bin/true' THRESHOLD 'FILESET_QUOTAS'" \
        "RULE 'l' LIST 'x' THRESHOLD(50,10)" > "$T/p"
    recs 3 10 0 5001 data 4 > "$T/in"
    recs 2 10 0 5001 data 5 >> "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$(grep -c 'does not support quotas' <<< "$stderr")" -eq 2 ]
    [ ! -s "$T/out" ]
    # without a low threshold every record is chosen all the same
    sed -i 's/THRESHOLD(50,10)/THRESHOLD(50,0)/' "$T/p"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$(wc -l < "$T/out")" -eq 5 ]
}

@test "choose: a LIST rule by fileset quotas chooses down to the low threshold of each fileset" {
    cat >> "$T/sd/vorq.conf" <<EOC
  quota fileset 4 usage 100K hard 200K
  quota fileset 5 usage 190K hard 200K
EOC
    printf '%s\n' "RULE 'el' EXTERNAL LIST 'x' EXEC '/bin/true' THRESHOLD 'FILESET_QUOTAS'" \
        "RULE 'l' LIST 'x' THRESHOLD(50,60)" > "$T/p"
    # fileset 4 at 50 percent: none; fileset 5 at 95 percent: 95, 85, 75, 65 chosen
    { recs 3 20 0 5001 data 4; recs 6 20 0 5001 data 5; } > "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/out")" -eq 4 ]
}

@test "choose: prepare mode writes per-kind list files named by the prefix" {
    printf '%s\n' "RULE 'ext' EXTERNAL POOL 'hsm' EXEC '/bin/true'" \
        "RULE 'm' MIGRATE FROM POOL 'data' TO POOL 'hsm'" "RULE 'd' DELETE FROM POOL 'data'" > "$T/p"
    { recs 2 10 0 2001; recs 2 10 1 6000; } > "$T/in"
    mkdir "$T/lists"
    run --separate-stderr choose --mode prepare --prefix "$T/lists" "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/lists/migrate.hsm")" -eq 2 ]
    [ -s "$T/lists/intravorq" ] || [ -s "$T/lists/purge" ]
    [ ! -s "$T/out" ]
    run --separate-stderr choose --mode prepare --prefix "$T/pfx" "$T/in" "$T/out"
    [ -s "$T/pfx.migrate.hsm" ]
}

@test "choose: a RECALL into another pool gets the in-place bit, into its own pool unchanged it does not" {
    printf '%s\n' "RULE 'ext' EXTERNAL POOL 'hsm' EXEC '/bin/true'" \
        "RULE 'r' MIGRATE FROM POOL 'hsm' TO POOL 'data'" > "$T/p"
    while IFS='|' read -r pool pid want; do
        enc class=0x4001 kb=10 rule=0 weight=1 ino=1 path=f pool=$pool poolid=$pid > "$T/in"
        run --separate-stderr choose "$T/in" "$T/out"
        [ "$status" -eq 0 ]
        flags=$(cut -d: -f8 "$T/out")
        [ "$(( (0x$flags >> 25) & 1 ))" -eq "$want" ] || { echo "$pool: flags $flags"; false; }
    done <<'EOC'
system|0|1
data|1|0
EOC
}

@test "choose: defer mode writes file-list lines of external targets and keeps internal records in the chosen list" {
    printf '%s\n' "RULE 'ext' EXTERNAL POOL 'hsm' EXEC '/bin/true'" \
        "RULE 'm' MIGRATE FROM POOL 'data' TO POOL 'hsm'" "RULE 'd' DELETE FROM POOL 'data'" > "$T/p"
    { recs 2 10 0 2001; recs 3 10 1 6000; } > "$T/in"
    run --separate-stderr choose --mode defer --prefix "$T/pfx" "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/pfx.migrate.hsm")" -eq 2 ]
    grep -q "$fs/f0" "$T/pfx.migrate.hsm"
    [ "$(wc -l < "$T/out")" -eq 3 ]
    ! grep -q '^2001:' "$T/out"
}
