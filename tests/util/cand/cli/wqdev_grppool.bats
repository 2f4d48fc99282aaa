#!/usr/bin/env bats
# ctest-label: cand cand.cli standin
# Group-pool spreading after the exact choice (wqdev policy choose): first
# fit under the members' LIMIT values, the member position as the record's
# class, files already in place, too little room, and the summary's table.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }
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
  pool slow id 2 block-size 1K size 1000K used 500K
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
}

# N records of KB kilobytes in pool NAME (id ID), rule 0, class 7001.
recs() {
    local n=$1 kb=$2 pool=$3 pid=$4
    for ((k = 0; k < n; k++)); do
        enc class=0x7001 kb=$kb rule=0 weight=$((100 - k)) ino=$((k + 1)) path=f$k pool=$pool poolid=$pid
    done
}

policy() {
    printf '%s\n' "RULE 'g' GROUP POOL 'gp' IS 'system' LIMIT($1) THEN 'data' LIMIT($2)" \
        "RULE 'm' MIGRATE FROM POOL '$3' TO POOL 'gp'" > "$T/p"
}

choose() { wqdev policy choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$@"; }

@test "grppool: first fit in THEN order, classes by member position, summary table" {
    policy 100 100 slow
    recs 4 30 slow 2 > "$T/in"
    run --separate-stderr choose --summary "$T/in" "$T/out"
    [ "$status" -eq 0 ] || { echo "$stderr"; false; }
    [ "$(grep -c '^0000:' "$T/out")" -eq 3 ]
    [ "$(grep -c '^0001:' "$T/out")" -eq 1 ]
    printf '%s\n' "${lines[@]}" | grep -E '^ +gp[[:space:]]+system[[:space:]]+0[[:space:]]+0[[:space:]]+3[[:space:]]+90$'
    printf '%s\n' "${lines[@]}" | grep -E '^ +gp[[:space:]]+data[[:space:]]+0[[:space:]]+0[[:space:]]+1[[:space:]]+30$'
    # no work files are left behind
    [ -z "$(ls "$T" | grep qzPolicy.grp)" ]
}

@test "grppool: too little room under the LIMIT values places what fits and warns" {
    policy 95 95 slow
    recs 4 30 slow 2 > "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [[ "$stderr" == *"Insufficient space in group pool gp"*"(100 KB < 120 KB)"* ]]
    [[ "$stderr" == *"Exhausted group pool gp"* ]]
    [ "$(wc -l < "$T/out")" -eq 2 ]
    [ "$status" -eq 0 ]
}

@test "grppool: files already in the member first fit picks, and a member with LIMIT 0" {
    policy 100 100 system
    recs 2 30 system 0 > "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ ! -s "$T/out" ]
    policy 0 100 slow
    recs 2 30 slow 2 > "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ "$(grep -c '^0001:' "$T/out")" -eq 2 ]
}

@test "grppool: no record for the group pool makes no files" {
    policy 100 100 slow
    : > "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ ! -s "$T/out" ]
    [ -z "$(ls "$T" | grep qzPolicy.grp)" ]
}

@test "grppool: files leaving a member make room in it for a file held back" {
    sed -i 's/pool system id 0 block-size 1K size 1000K used 900K/pool system id 0 block-size 1K size 1000K used 990K/' "$T/sd/vorq.conf"
    policy 100 100 slow
    { enc class=0x7001 kb=50 rule=0 weight=100 ino=1 path=s pool=slow poolid=2
      enc class=0x7001 kb=50 rule=0 weight=99 ino=2 path=y pool=system poolid=0; } > "$T/in"
    run --separate-stderr choose --summary "$T/in" "$T/out"
    [ "$status" -eq 0 ] || { echo "$stderr"; false; }
    grep -q '^0000:.*:1!s:' "$T/out"
    grep -q '^0001:.*:1!y:' "$T/out"
    printf '%s\n' "${lines[@]}" | grep -E '^ +gp[[:space:]]+system[[:space:]]+1[[:space:]]+50[[:space:]]+1[[:space:]]+50$'
}

@test "grppool: records that cannot move for lack of real room are deferred and then reported, not lost silently" {
    sed -i 's/used 900K/used 1000K/' "$T/sd/vorq.conf"
    printf '%s\n' "RULE 'g' GROUP POOL 'gp' IS 'system' LIMIT(100) THEN 'data' LIMIT(100)" \
        "RULE 'm' MIGRATE TO POOL 'gp'" > "$T/p"
    # first fit swaps the two files between two full members: neither can move
    { enc class=0x7001 kb=50 rule=0 weight=100 ino=1 path=a pool=data poolid=1
      enc class=0x7001 kb=50 rule=0 weight=99 ino=2 path=b pool=system poolid=0; } > "$T/in"
    run --separate-stderr choose "$T/in" "$T/out"
    [ "$status" -eq 0 ]
    [ ! -s "$T/out" ]
    [[ "$stderr" == *"Group pool gp: 2 files (100 KB) that could not be placed in its members are not migrated."* ]]
    [ -z "$(ls "$T" | grep qzPolicy.grp)" ]
}
