#!/usr/bin/env bats
# ctest-label: cand cand.cli standin
# The approximate choice through wqdev fastchoose over bucket files written by
# the class-split writer, compared with the exact choice over the sorted union
# of the same records; one partition's decision through wqdev ptn decide; and
# the refusals of missing or malformed statistics and undecodable rules.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs" "$T/b" "$T/ptn"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 1K size 100000K used 95000K
  pool data id 1 block-size 1K size 100000K used 90000K
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
    # Rules as numbered: 0 d (class 6000), 1 m (2001), 2 l (5002).
    cat > "$T/p" <<'EOP'
RULE 'd' DELETE FROM POOL 'data' THRESHOLD(90,80)
RULE 'm' MIGRATE FROM POOL 'system' THRESHOLD(90,85) TO POOL 'hsm'
RULE 'l' LIST 'x'
RULE 'el' EXTERNAL LIST 'x' EXEC '/bin/true'
RULE 'e' EXTERNAL POOL 'hsm' EXEC '/bin/true'
EOP
}

# gen N RULE CLASS POOLID POOL SEED: N candidate lines with distinct
# weights and sizes of 1 to 9 KB, in a seeded random order.
gen() {
    local n=$1 r=$2 c=$3 pid=$4 pool=$5 seed=$6
    awk -v n="$n" -v s="$seed" 'BEGIN{srand(s); for(k=0;k<n;k++) printf "%d.%03d\n", int(rand()*100000), k%1000}' > "$T/w"
    # shellcheck disable=SC2046
    wqdev pdr key $(cat "$T/w") | sed '$d' > "$T/k"
    awk -v r="$r" -v c="$c" -v pid="$pid" -v pool="$pool" -v s="$seed" 'BEGIN{srand(s+7)}
        {kb=1+int(rand()*9); path="d" s "/f" NR;
         printf "%s:%s:%016x:0:%d:%d:%d:0:%d!%s:%d!%s\n", c, $1, s*100000+NR, kb, r, pid, length(path), path, length(pool), pool}' "$T/k"
}

# buckets N FILE: the records of FILE dealt round robin into N buckets of
# class files under $T/b (base $T/b/PWL.).
buckets() {
    local n=$1 in=$2 k
    for ((k = 0; k < n; k++)); do
        awk -v k="$k" -v n="$n" 'NR % n == k' "$in" > "$T/in.$k"
        wqdev policy mgwrite "$fs" -P "$T/p" --irule0 --no-m4 -L 0 --tag 1 "$T/b/PWL.$k" "$T/in.$k" > /dev/null
    done
}

paths() { cut -d: -f9- "$@" | sort; }

# The split margin is SLOP (default 0.2).
fast() {
    wqdev --set split_COUNT=1000 --set split_DIVISOR=8 --set split_SLOP="${SLOP:-0.2}" fastchoose "$fs" -P "$T/p" \
        --irule0 --no-m4 -L 0 --base "$T/b/PWL." --buckets 4 --ptn-prefix "$T/ptn/P." "$@"
}

@test "fastchoose chooses the files the exact choice chooses, locally and over slip workers" {
    { gen 3000 0 6000 1 data 1; gen 3000 1 2001 0 system 2; gen 3000 2 5002 0 system 3; } > "$T/all"
    LC_ALL=C sort "$T/all" > "$T/sorted"
    buckets 4 "$T/all"
    cp -r "$T/b" "$T/b0"
    run --separate-stderr wqdev choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/sorted" "$T/exact"
    [ "$status" -eq 0 ]
    # Every rule chose some and left some: the thresholds fall inside partitions.
    [ "$(wc -l < "$T/exact")" -gt 3000 ] && [ "$(wc -l < "$T/exact")" -lt 9000 ]
    # No margin: no set is taken whole across a threshold.
    for workers in 0 3; do
        rm -rf "$T/b" && cp -r "$T/b0" "$T/b"
        SLOP=0 run --separate-stderr fast --out "$T/fast" --workers "$workers"
        [ "$status" -eq 0 ] || { echo "workers $workers: $stderr"; false; }
        diff <(paths "$T/exact") <(paths "$T/fast")
        # Work partitions and the bucket files are gone.
        [ -z "$(ls "$T/ptn")" ]
        [ -z "$(ls "$T/b" | grep -v '^PWL\.[0-9]$')" ]
    done
    # Without a chosen writer the files survive and their names come back.
    rm -rf "$T/b" && cp -r "$T/b0" "$T/b"
    SLOP=0 run --separate-stderr fast --workers 2
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "rc=0" ]
    printf '%s\n' "${lines[@]}" | sed '$d' > "$T/names"
    # shellcheck disable=SC2046
    diff <(paths "$T/exact") <(cat $(cat "$T/names") | cut -d: -f9- | sort)
    # The list class, chosen whole, comes back as its bucket files.
    grep -qx "$T/b/PWL.0.5002" "$T/names"
    grep -qx "$T/b/PWL.3.5002" "$T/names"
    # With the default margin a set just beyond a threshold is decided whole.
    # (Partition names are the prefix and a counter: a name left by an
    # earlier run is never written over, so each run gets a clean folder.)
    rm -rf "$T/b" "$T/ptn"/* && cp -r "$T/b0" "$T/b"
    run --separate-stderr fast --out "$T/fast"
    [ "$status" -eq 0 ]
    ! diff <(paths "$T/exact") <(paths "$T/fast") > /dev/null
}

@test "fastchoose: a list class is decided against the occupancy before the choice" {
    # A LIST rule by pool capacity lowers the predicted occupancy in the exact
    # choice; the approximate choice decides the other classes without it.
    { gen 500 0 6000 1 data 4; gen 3000 2 5002 1 data 5; } > "$T/all"
    LC_ALL=C sort "$T/all" > "$T/sorted"
    buckets 2 "$T/all"
    run --separate-stderr wqdev choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/sorted" "$T/exact"
    [ "$(cut -d: -f6 "$T/exact" | grep -c '^0$')" -eq 0 ]
    run --separate-stderr wqdev --set split_COUNT=1000 --set split_DIVISOR=8 --set split_SLOP=0 fastchoose "$fs" \
        -P "$T/p" --irule0 --no-m4 -L 0 --base "$T/b/PWL." --buckets 2 --ptn-prefix "$T/ptn/P." --out "$T/fast" --summary
    [ "$status" -eq 0 ]
    [ "$(cut -d: -f6 "$T/fast" | grep -c '^0$')" -eq 500 ]
    [ "$(cut -d: -f6 "$T/fast" | grep -c '^2$')" -eq 3000 ]
}

@test "fastchoose: kept work files, undecodable rules and a visitor without buckets" {
    { gen 200 0 6000 1 data 6; gen 20 9 6000 1 data 7; } > "$T/all"
    buckets 2 "$T/all"
    cp -r "$T/b" "$T/b0"
    # Records naming no rule drop their partition with a service message.
    run --separate-stderr wqdev --set split_COUNT=1000 fastchoose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 \
        --base "$T/b/PWL." --buckets 2 --ptn-prefix "$T/ptn/P." --out "$T/fast"
    [ "$status" -eq 0 ]
    [[ "$stderr" == *"acpdrscan/rule_err! Should not happen."* ]]
    [ ! -s "$T/fast" ]
    # With debug bit 0x20 no partition or statistics file is removed.
    grep -v ':9:1:0:' "$T/all" > "$T/good"
    rm -rf "$T/b" && mkdir "$T/b" && buckets 2 "$T/good"
    run --separate-stderr wqdev --debug 0x20 --set split_COUNT=50 --set split_SLOP=0 fastchoose "$fs" -P "$T/p" \
        --irule0 --no-m4 -L 0 --base "$T/b/PWL." --buckets 2 --ptn-prefix "$T/ptn/P." --out "$T/fast"
    [ "$status" -eq 0 ]
    [ -s "$T/fast" ]
    [ -f "$T/b/PWL.0.6000" ] && [ -f "$T/b/PWL.1.6000.stat" ]
    [ -n "$(ls "$T/ptn")" ]
    # Zero buckets: empty class partitions, nothing chosen.
    rm -rf "$T/ptn"/*
    run --separate-stderr fast --buckets 0 --out "$T/none"
    [ "$status" -eq 0 ]
    [ ! -s "$T/none" ]
    # An output error stops the output; the partitions after it keep their files.
    rm -rf "$T/ptn"/*
    run --separate-stderr fast --buckets 2 --out /dev/full
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=28" ]
    [ -n "$(ls "$T/ptn")" ]
}

@test "fastchoose: missing or malformed statistics end the run; bad options are usage errors" {
    gen 10 0 6000 1 data 8 > "$T/all"
    buckets 2 "$T/all"
    rm "$T/b/PWL.1.2001.stat"
    run --separate-stderr fast --out "$T/fast"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"Error opening work file $T/b/PWL.1.2001.stat"* ]]
    printf 'PdrPartition[-4:1!a:.Sample[0:0:999:0:0:0:inf:-inf:0()1(-inf,)]0{}]\n' > "$T/b/PWL.1.2001.stat"
    run --separate-stderr fast --out "$T/fast"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"Service index: 6727"* ]]
    # A link planted under a predictable partition name is not followed.
    rm -f "$T/b/PWL.1.2001.stat"
    wqdev policy mgwrite "$fs" -P "$T/p" --irule0 --no-m4 -L 0 --tag 1 "$T/b/PWL.1" "$T/in.1" > /dev/null
    echo keep > "$T/victim"
    for k in 1 2 3 4 5; do ln -s "$T/victim" "$T/ptn/P.$k"; done
    run --separate-stderr fast --out "$T/fast"
    [ "$status" -ne 0 ]
    [ "$(cat "$T/victim")" = keep ]
    while IFS='|' read -r args; do
        # shellcheck disable=SC2086
        run --separate-stderr wqdev fastchoose "$fs" -P "$T/p" --no-m4 $args
        [ "$status" -eq 2 ] || { echo "$args: $status"; false; }
    done <<EOC
--buckets 2 --ptn-prefix $T/ptn/P.
--base $T/b/PWL. --buckets -1 --ptn-prefix $T/ptn/P.
--base $T/b/PWL. --buckets x --ptn-prefix $T/ptn/P.
--base $T/b/PWL. --buckets 2 --ptn-prefix $T/ptn/P. --workers 999
--base $T/b/PWL. --buckets 2 --ptn-prefix $T/ptn/P. --mode later
--base $T/b/PWL. --buckets 2 --ptn-prefix $T/ptn/P. extra
EOC
}

@test "ptn decide: the partition's code, its sets' codes and the pool table after the decision" {
    # Each case: records rule:pool:KB:count | want dc line | want data occupancy
    # (the numbers of a candidate line are hexadecimal)
    while IFS='|' read -r spec want occ; do
        : > "$T/l"
        for part in $spec; do
            IFS=: read -r r pid kb n <<< "$part"
            for ((k = 0; k < n; k++)); do
                printf '6000:3ff0000000000000:%016x:0:%x:%x:%x:0:2!f%d:4!data\n' $((r * 100 + k)) "$kb" "$r" "$pid" $((k % 10))
            done >> "$T/l"
        done
        rm -f "$T/s."*
        wqdev policy mgwrite "$fs" -P "$T/p" --irule0 --no-m4 -L 0 --tag 1 "$T/s" "$T/l" > /dev/null
        run --separate-stderr wqdev ptn decide "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/s.6000.stat"
        [ "$status" -eq 0 ]
        [ "${lines[0]}" = "$want" ] || { echo "$spec: ${lines[0]} want $want"; false; }
        printf '%s\n' "${lines[@]}" | grep -Eq "^data[[:space:]]+$occ[[:space:]]" || { echo "$spec: ${lines[*]}"; false; }
    done <<'EOC'
0:1:100:20|dc=1 all|88000
0:1:100:200|dc=0 split|90000
0:1:100:20 9:1:1:2|dc=-2 err|90000
|dc=-1 skip|90000
EOC
    # The sets' lines follow the code.
    run --separate-stderr wqdev ptn decide "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/s.6000.stat"
    [ "${#lines[@]}" -ge 3 ]
    printf 'x\n' > "$T/bad.stat"
    run --separate-stderr wqdev ptn decide "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/bad.stat"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"Service index: 6710"* ]]
}

@test "fastchoose: records into a group pool are spread over its members as after the exact choice" {
    cat > "$T/p" <<'EOP'
RULE 'g' GROUP POOL 'gp' IS 'system' LIMIT(97) THEN 'data' LIMIT(95)
RULE 'm' MIGRATE FROM POOL 'data' THRESHOLD(90,85) TO POOL 'gp'
EOP
    gen 3000 0 7001 1 data 11 > "$T/all"
    LC_ALL=C sort "$T/all" > "$T/sorted"
    buckets 4 "$T/all"
    run --separate-stderr wqdev choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/sorted" "$T/exact"
    [ "$status" -eq 0 ]
    [ -s "$T/exact" ]
    SLOP=0 run --separate-stderr fast --out "$T/fast" --workers 2
    [ "$status" -eq 0 ]
    # The same records go to the same members.
    diff <(sort "$T/exact") <(sort "$T/fast")
    [ -z "$(ls "$T" | grep qzPolicy.grp)" ]
}

@test "refinement: which partitions are split, how, and which are chosen record by record" {
    printf '%s\n' "RULE 'd' DELETE FROM POOL 'data' THRESHOLD(90,85)" > "$T/p"
    # Each case: records | equal weights | what the debug lines show
    while IFS='|' read -r n equal want; do
        gen "$n" 0 6000 1 data 21 > "$T/all"
        [ "$equal" = yes ] && sed -i 's/^\(6000:\)[0-9a-f]*:/\13fe0000000000000:/' "$T/all"
        rm -rf "$T/b" "$T/ptn" && mkdir "$T/b" "$T/ptn"
        buckets 1 "$T/all"
        run wqdev --debug 1 --set split_SLOP=0 --set split_COUNT=1000 fastchoose "$fs" -P "$T/p" --irule0 --no-m4 \
            -L 0 --base "$T/b/PWL." --buckets 1 --ptn-prefix "$T/ptn/P." --out "$T/fast"
        [ "$status" -eq 0 ] || { echo "$n: $output"; false; }
        got=$(printf '%s\n' "${lines[@]}" | grep -o 'Ptn:split_by_[a-z]* [0-9]* / [0-9]*\|Ptn:filter_by_pdrscan [0-9]*' | head -1)
        [ "$got" = "$want" ] || { echo "$n $equal: got '$got' want '$want'"; false; }
        # Whatever the way, the exact choice over the same records agrees
        # (equal weights keep the file order, which is the inode order here).
        LC_ALL=C sort "$T/all" > "$T/sorted"
        wqdev choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/sorted" "$T/exact" > /dev/null
        diff <(sort "$T/exact") <(sort "$T/fast")
    done <<'EOC'
1500|no|Ptn:filter_by_pdrscan 1500
1501|no|Ptn:split_by_weights 1501 / 7
1501|yes|Ptn:split_by_counting 1501 / 2
EOC
}

@test "refinement: a LIST measured by quotas is chosen record by record at any size" {
    sed -i '/^fs fs1/a\  quota fileset 4 usage 15000K hard 20000K' "$T/sd/vorq.conf"
    printf '%s\n' "RULE 'el' EXTERNAL LIST 'x' EXEC '/bin/true' THRESHOLD 'FILESET_QUOTAS'" \
        "RULE 'l' LIST 'x' THRESHOLD(50,60)" > "$T/p"
    gen 3000 0 5001 4 data 31 > "$T/all"
    buckets 2 "$T/all"
    run wqdev --debug 1 --set split_SLOP=0 --set split_COUNT=1000 fastchoose "$fs" -P "$T/p" --irule0 --no-m4 \
        -L 0 --base "$T/b/PWL." --buckets 2 --ptn-prefix "$T/ptn/P." --out "$T/fast"
    [ "$status" -eq 0 ]
    printf '%s\n' "${lines[@]}" | grep -q 'Ptn:refine:rule_complex 3000'
    printf '%s\n' "${lines[@]}" | grep -q 'Ptn:filter_by_pdrscan 3000'
    ! printf '%s\n' "${lines[@]}" | grep -q 'Ptn:split_by'
    LC_ALL=C sort "$T/all" > "$T/sorted"
    wqdev choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 "$T/sorted" "$T/exact" > /dev/null
    [ -s "$T/exact" ]
    diff <(sort "$T/exact") <(sort "$T/fast")
}

@test "fastchoose: prepare and defer mode write the per-kind lists the exact choice writes" {
    { gen 3000 0 6000 1 data 1; gen 3000 1 2001 0 system 2; gen 300 2 5002 0 system 3; } > "$T/all"
    LC_ALL=C sort "$T/all" > "$T/sorted"
    buckets 4 "$T/all"
    cp -r "$T/b" "$T/b0"
    for mode in prepare defer; do
        rm -rf "$T/pe" "$T/pf" "$T/b" "$T/ptn"/* && mkdir "$T/pe" "$T/pf" && cp -r "$T/b0" "$T/b"
        run --separate-stderr wqdev choose "$fs" -P "$T/p" --irule0 --no-m4 -L 0 --mode "$mode" --prefix "$T/pe" \
            "$T/sorted" "$T/exact"
        [ "$status" -eq 0 ]
        SLOP=0 run --separate-stderr fast --mode "$mode" --prefix "$T/pf" --out "$T/fast"
        [ "$status" -eq 0 ]
        [ "$(ls "$T/pe")" = "$(ls "$T/pf")" ]
        [ -s "$T/pe/migrate.hsm" ]
        for f in "$T/pe"/*; do
            diff <(sort "$f") <(sort "$T/pf/${f##*/}")
        done
        # Defer mode passes records of internal targets on to the chosen list.
        diff <(sort "$T/exact") <(sort "$T/fast")
    done
}

@test "fastchoose: a failing sort of a partition chosen record by record ends the run, not a short choice" {
    printf '%s\n' "RULE 'd' DELETE FROM POOL 'data' THRESHOLD(90,89.5)" > "$T/p"
    gen 200 0 6000 1 data 21 > "$T/all"
    buckets 1 "$T/all"
    run --separate-stderr wqdev --set QZ_SORT_CMD=false --set split_SLOP=0 fastchoose "$fs" -P "$T/p" --irule0 \
        --no-m4 -L 0 --base "$T/b/PWL." --buckets 1 --ptn-prefix "$T/ptn/P." --out "$T/fast"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"Error closing work file false"* ]]
    [ ! -s "$T/fast" ]
}
