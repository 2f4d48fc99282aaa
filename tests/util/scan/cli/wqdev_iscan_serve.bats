#!/usr/bin/env bats
# ctest-label: scan scan.cli standin
# The inode-scan bunch server end to end through wqdev: the master serves
# the sorted inode-name list to forked helpers that evaluate the policy and
# send their candidate records back. The collected list equals a single-node
# evaluation for any bunch shape; a helper that dies is reported with its
# counts; a list that cannot be read and bad options fail cleanly.

bats_require_minimum_version 1.5.0

wqdev() { timeout 120 "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs"/d{0..9}/e{0..9}
    touch "$fs"/d{0..9}/e{0..9}/{a,b,c}
    head -c 5000 /dev/zero > "$fs/d1/e1/big"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
    cat > "$T/p" <<'EOP'
RULE 'el' EXTERNAL LIST 'all' EXEC ''
RULE 'x' EXCLUDE WHERE NAME = 'a' AND PATH_NAME LIKE '%/d1/%'
RULE 'l1' LIST 'all' WHERE NAME IN ('a', 'b', 'big')
RULE 'l2' LIST 'all' SHOW(VARCHAR(FILE_SIZE)) WHERE NAME = 'big' OR NAME = 'c'
RULE 'lx' LIST 'all' EXCLUDE WHERE NAME = 'b' AND PATH_NAME LIKE '%/d2/%'
EOP
    run --separate-stderr wqdev --set nThreads=2 scan walk "$fs" --inodelist "$T/list"
    [ "$status" -eq 0 ]
    LC_ALL=C sort -o "$T/list" "$T/list"
    run --separate-stderr wqdev policy eval "$fs" -P "$T/p" --out "$T/single"
    [ "$status" -eq 0 ]
    LC_ALL=C sort -o "$T/single" "$T/single"
    records=$(grep -c . "$T/list")
}

@test "two helpers: the candidate list is the single-node one, FLRs equal PDRs" {
    for shape in "" "--chunk 7 --ipb 16" "--chunk 5 --no-align" "--chunk 1 --ipb 3"; do
        run --separate-stderr wqdev --debug 4 iscan-serve "$fs" -P "$T/p" --helpers 2 $shape "$T/list" "$T/out"
        echo "$shape: $output $stderr"
        [ "$status" -eq 0 ]
        [ "${lines[-1]}" = "rc=0" ]
        LC_ALL=C sort "$T/out" | cmp - "$T/single"
        total=0
        for h in 1 2; do
            line=$(printf '%s\n' "${lines[@]}" | grep "^helper $h ")
            s=$(echo "$line" | sed 's/.*FLRs=\([0-9]*\) .*/\1/')
            d=$(echo "$line" | sed 's/.*PDRs=\([0-9]*\) .*/\1/')
            [ "$s" -eq "$d" ]
            total=$((total + s))
            printf '%s\n' "$stderr" | grep -q "^~ FLR/PDR serving for client helper$h: FLRs=$s PDRs=$s pdrs="
        done
        [ "$total" -eq "$records" ]
    done
}

@test "a helper that dies: the server stops and reports its counts" {
    # Helper 1 dies on its 30th record. Under load the other helper may take
    # every record before helper 1 starts; such a run shows nothing, so it is
    # run again (helper 1 then served fewer than 30 records and lived).
    for _ in 1 2 3 4 5; do
        run --separate-stderr wqdev iscan-serve "$fs" -P "$T/p" --helpers 2 --chunk 20 --kill 1:30 "$T/list" "$T/out"
        echo "$output $stderr"
        served=$(printf '%s\n' "${lines[@]}" | sed -n 's/^helper 1 FLRs=\([0-9]*\) .*/\1/p')
        [ "$status" -eq 0 ] && [ "${served:-0}" -lt 30 ] || break
    done
    [ "$status" -eq 1 ]
    # The lost connection's code, whether the loss showed while sending or after.
    [ "${lines[-1]}" = "rc=71" ]
    line=$(printf '%s\n' "${lines[@]}" | grep '^helper 1 ')
    s=$(echo "$line" | sed 's/.*FLRs=\([0-9]*\) .*/\1/')
    d=$(echo "$line" | sed 's/.*PDRs=\([0-9]*\) .*/\1/')
    [ "$s" -gt "$d" ]
    printf '%s\n' "$stderr" | grep -q "^\[E\] Error in FLR/PDR serving for client helper1: FLRs=$s PDRs=$d pdrs="
    printf '%s\n' "${lines[@]}" | grep -q '^helper 2 FLRs=\([0-9]*\) PDRs=\1 '
}

@test "an unreadable list, a policy that does not load and bad options" {
    run --separate-stderr wqdev iscan-serve "$fs" -P "$T/p" --helpers 2 "$T/nolist" "$T/out"
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=2" ]
    echo "RULE 'bad' LIST" > "$T/bad"
    run --separate-stderr wqdev iscan-serve "$fs" -P "$T/bad" --helpers 2 "$T/list" "$T/out"
    [ "$status" -eq 1 ]
    run wqdev iscan-serve "$fs" -P "$T/p" "$T/list" "$T/out"
    [ "$status" -eq 2 ]
    run wqdev iscan-serve "$fs" -P "$T/p" --helpers 2 "$T/list"
    [ "$status" -eq 2 ]
    run wqdev iscan-serve "$fs" -P "$T/p" --helpers 2 --kill 5:1 "$T/list" "$T/out"
    [ "$status" -eq 2 ]
}
