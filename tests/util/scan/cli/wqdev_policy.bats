#!/usr/bin/env bats
# ctest-label: scan scan.cli standin
# The evaluation visitor end to end through wqdev over a small stand-in
# tree: the pool table, the binding of kinds and targets with its warnings
# and hash, the EXEC tests, the candidate lines and display lines of an
# evaluation (sorted-list scan and one pass), the summary, the test display
# and the re-evaluation of a candidate list, and a policy that does not load.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs/a/b" "$fs/c"
    head -c 3000 /dev/zero > "$fs/a/f1"
    head -c 5 /dev/zero > "$fs/a/b/f2"
    : > "$fs/top"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 256K size 10G used 5G
  pool meta id 2 block-size 256K size 1G used 0 nodata
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
    cat > "$T/p" <<'EOP'
RULE 'ext' EXTERNAL POOL 'hsm' EXEC ''
RULE 'g' GROUP POOL 'gp' IS 'system' THEN 'data'
RULE 'el' EXTERNAL LIST 'big' EXEC ''
RULE 'x' EXCLUDE WHERE NAME = 'top'
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%'
RULE 'r' MIGRATE FROM POOL 'hsm' TO POOL 'system'
RULE 'gm' MIGRATE TO POOL 'gp'
RULE 'l1' LIST 'big' SHOW('sz=' || VARCHAR(FILE_SIZE)) WHERE FILE_SIZE > 1000
RULE 'l2' LIST 'all'
EOP
}

@test "pools prints the stand-in's pools" {
    run --separate-stderr wqdev policy pools "$fs"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = $'Pool_Name          \t    KB_Occupied\t       KB_Total\t Percent_Occupied' ]
    [ "${lines[1]}" = $'data                \t        5242880\t       10485760\t    50.000000000%' ]
    [ "${lines[2]}" = $'meta                \t              0\t        1048576\t     0.000000000% (no user data)' ]
}

@test "bind shows kinds, targets, classes, signature and hash" {
    run --separate-stderr wqdev policy bind "$fs" -P "$T/p" --now 0 -L 0
    [ "$status" -eq 0 ]
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 0 type 5 kind 6 index 0 class 6000'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 2 type 3 kind 4 index 1 class 4001'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 3 type 3 kind 7 index 2 class 7002'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 4 type 9 kind 5 index 3 class 5003'
    printf '%s\n' "${lines[@]}" | grep -qx 'rule 5 type 9 kind 5 index 4 class 5004'
    printf '%s\n' "${lines[@]}" | grep -qx 'classes=4001,5003,5004,6000,7002'
    printf '%s\n' "${lines[@]}" | grep -qx 'signature= X:hsm G:gp system data L:big 0(5) 1(3) T:data 2(3) F:hsm T:system 3(3) T:gp 4(9) T:big 5(9) T:all'
    printf '%s\n' "${lines[@]}" | grep -qx 'xpool 4 0 all'
    [[ "$stderr" == *"LIST name 'all' appears but there is no corresponding"* ]]
    hash=$(printf '%s\n' "${lines[@]}" | sed -n 's/^hash=//p')
    [[ "$hash" =~ ^[0-9a-f]{6}$ ]]
    run --separate-stderr wqdev policy bind "$fs" -P "$T/p" --now 0 -L 0 --irule0
    printf '%s\n' "${lines[@]}" | grep -qx 'hash=000000'
}

@test "bind --test-execs runs TEST and reports a failing script" {
    printf '#!/bin/sh\necho "args: $*" >&2\nexit 4\n' > "$T/bad.sh"
    chmod +x "$T/bad.sh"
    printf "RULE 'e' EXTERNAL POOL 'h' EXEC '%s' OPTS '-x y'\nRULE 'k' EXTERNAL LIST 'l' EXEC '/bin/true'\nRULE 'm' MIGRATE TO POOL 'h'\n" "$T/bad.sh" > "$T/px"
    run --separate-stderr wqdev policy bind "$fs" -P "$T/px" -L 0 --test-execs
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=4" ]
    [[ "$stderr" == *"args: TEST $fs -x y"* ]]
    [[ "$stderr" == *"[W] EXEC '$T/bad.sh' of EXTERNAL POOL or LIST 'h' fails TEST with code 4 on this node."* ]]
}

@test "a policy that does not compile is reported and nothing is scanned" {
    printf "RULE 'a' MIGRATE TO\n" > "$T/bad"
    run --separate-stderr wqdev policy eval "$fs" -P "$T/bad" --no-m4
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=22" ]
    [[ "$stderr" == *"Error while loading policy rules."* ]]
}

@test "eval writes one line per matching list and groups the file's records" {
    for mode in "" "--one-pass -n 3"; do
        run --separate-stderr wqdev policy eval "$fs" -P "$T/p" --now 0 -L 0 --out "$T/cand" $mode
        [ "$status" -eq 0 ]
        sort "$T/cand" > "$T/sorted"
        [ "$(wc -l < "$T/cand")" -eq 6 ]
        [ "$(grep -c '^6000:.*!a/f1:6!system$' "$T/cand")" -eq 1 ]
        [ "$(grep -c '^5003:.*!a/f1:6!system;7!sz=3000$' "$T/cand")" -eq 1 ]
        [ "$(grep -c '^5004:' "$T/cand")" -eq 3 ]
        [ "$(grep -c '!top:' "$T/cand")" -eq 1 ]
        ! grep -q '^6000:.*!top:' "$T/cand"
    done
}

@test "a SHOW text over the limit is cut in the candidate line and reported once" {
    piece="'$(printf 's%.0s' $(seq 200))'"
    show="VARCHAR($piece)"
    for i in $(seq 89); do show="$show || $piece"; done
    printf "RULE 'el' EXTERNAL LIST 'long' EXEC ''\nRULE 'w' LIST 'long' SHOW(%s)\n" "$show" > "$T/long"
    run --separate-stderr wqdev --set nThreads=2 policy eval "$fs" -P "$T/long" --now 0 -L 0 --out "$T/cand" --one-pass -n 2
    [ "$status" -eq 0 ]
    [ "$(grep -c 'a SHOW text longer than 16383 bytes was cut' <<< "$stderr")" -eq 1 ]
    [ "$(grep -c ';16383!s*$' "$T/cand")" -eq "$(wc -l < "$T/cand")" ]
    [ "$(wc -l < "$T/cand")" -gt 1 ]
}

@test "display lines by level and the summary" {
    run --separate-stderr wqdev policy eval "$fs" -P "$T/p" --now 0 -L 6 --summary
    [ "$status" -eq 0 ]
    printf '%s\n' "${lines[@]}" | grep -qx "$fs/a/f1"$'\t'"\[.* 3000 system .*\] RULE 'm' MIGRATE TO POOL 'data' WEIGHT(inf)"
    printf '%s\n' "${lines[@]}" | grep -qx "$fs/top"$'\t'".* RULE 'x' EXCLUDE"
    printf '%s\n' "${lines[@]}" | grep -q "^$fs/c"$'\t'".* NO RULE APPLIES$"
    printf '%s\n' "${lines[@]}" | grep -qx "\[I\] Inodes scan: 3 files, 4 directories, 0 other objects, 0 'skipped' files and/or errors."
    printf '%s\n' "${lines[@]}" | grep -q "^ Chose to migrate 0KB: 0 of 2 candidates;"
    printf '%s\n' "${lines[@]}" | grep -q "^\[I\] Filesystem objects with no applicable rules: 4.$"
    printf '%s\n' "${lines[@]}" | grep -qx "Predicted Data Pool Utilization in KB and %:"
    run --separate-stderr wqdev policy eval "$fs" -P "$T/p" --now 0 -L 3
    ! printf '%s\n' "${lines[@]}" | grep -q "EXCLUDE\|NO RULE APPLIES"
    printf '%s\n' "${lines[@]}" | grep -q "RULE 'l2' LIST 'all' WEIGHT(inf)"
}

@test "display and reeval read the candidate list back" {
    wqdev policy eval "$fs" -P "$T/p" --now 0 -L 0 --out "$T/cand" > /dev/null 2>&1
    run --separate-stderr wqdev policy display "$fs" -P "$T/p" --now 0 -L 2 "$T/cand"
    [ "$status" -eq 0 ]
    printf '%s\n' "${lines[@]}" | grep -qx "WEIGHT(inf) MIGRATE $fs/a/f1 TO POOL data"
    run --separate-stderr wqdev policy reeval "$fs" -P "$T/p" --now 0 -L 0 "$T/cand"
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "${lines[@]}" | grep -c '^code=0 ')" -eq 6 ]
    # f1 shrinks: its LIST 'big' record no longer applies; top is replaced.
    : > "$fs/a/f1"
    rm "$fs/top" && : > "$fs/top2" && mv "$fs/top2" "$fs/top"
    run --separate-stderr wqdev policy reeval "$fs" -P "$T/p" --now 0 -L 2 "$T/cand"
    printf '%s\n' "${lines[@]}" | grep -qx "code=17 path=$fs/a/f1"
    printf '%s\n' "${lines[@]}" | grep -qx "code=2 path=$fs/top"
    printf '%s\n' "${lines[@]}" | grep -q "^\[W:17\] Rule 'l1'(4) no longer applies to $fs/a/f1\["
}

@test "reeval refuses a record of another policy" {
    wqdev policy eval "$fs" -P "$T/p" --now 0 -L 0 --out "$T/cand" > /dev/null 2>&1
    printf "RULE 'only' LIST 'z'\n" > "$T/p2"
    run --separate-stderr wqdev policy reeval "$fs" -P "$T/p2" --now 0 -L 0 "$T/cand"
    printf '%s\n' "${lines[@]}" | grep -q '^code=33 '
    [[ "$stderr" == *"[E] Prepared filelist record does not match policy rules: "* ]]
}

@test "the bucketed scan through the evaluation visitor writes the same candidates" {
    wqdev policy eval "$fs" -P "$T/p" --now 0 -L 0 --out "$T/cand" > /dev/null 2>&1
    wqdev scan walk "$fs" --inodelist "$T/il" > /dev/null
    LC_ALL=C sort -o "$T/il" "$T/il"
    run --separate-stderr wqdev scan bscan "$fs" --bucket 0 --stride 1 --list "$T/il" --visitor eval -P "$T/p" --now 0 -L 0 --out "$T/bcand"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "rc=0" ]
    cmp <(sort "$T/cand") <(sort "$T/bcand")
}

@test "a rule whose SQL fails shows a [W] display line at -L 1 and yields nothing" {
    printf "RULE 'bad' LIST 'x' WHERE 1/(FILE_SIZE-FILE_SIZE) > 0\n" > "$T/pbad"
    run --separate-stderr wqdev policy eval "$fs" -P "$T/pbad" --no-m4 -L 1 --out "$T/cand"
    [ "$status" -eq 0 ]
    printf '%s\n' "${lines[@]}" | grep -q "^\[W\] $fs/a/f1"$'\t'".*Division by zero"
    [ ! -s "$T/cand" ]
}
