#!/usr/bin/env bats
# ctest-label: scan scan.cli standin
# The distributed walk end to end through wqdev: the master in the test's
# process and forked helpers over socketpairs. The union of the bucket files
# is the local walk's inode-name list, every node takes part, checkpoints A
# and B hold their records, a helper killed during the walk loses nothing,
# and the checkpoint verification refuses cut, damaged and foreign files.
# The walks run twice: over the harness's own line code and over the run
# control's directory-scan reader, writer and receivers (--real-proto).

bats_require_minimum_version 1.5.0

wqdev() { timeout 120 "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/sh"
    # 15 x 15 x 12 leaf directories, a file in each, a link and an empty
    # directory: a few thousand directories.
    mkdir -p "$fs"/d{0..14}/e{0..14}/f{0..11} "$fs/empty"
    touch "$fs"/d{0..14}/e{0..14}/f{0..11}/x
    ln -s x "$fs/d0/e0/f0/l"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
    qz="$T/sh/qz_tmp"
    proto=()
}

# The records of a list file without its padding.
records() { cat "$@" | grep -v '^#' | grep -v '^$' | sort; }

localList() {
    run --separate-stderr wqdev --set nThreads=2 scan walk "$fs" --inodelist "$T/local.list"
    [ "$status" -eq 0 ]
    localLine="${lines[-2]}"
    records "$T/local.list" > "$T/local.sorted"
}

threeHelpers() {
    localList
    run --separate-stderr wqdev dwalk "$fs" --shared "$T/sh" --helpers 3 -n 2 -z 1 "${proto[@]}"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "rc=0" ]
    printf '%s\n' "${lines[@]}" | grep -qxF "$localLine"
    records "$qz"/PIL.* > "$T/union"
    cmp "$T/union" "$T/local.sorted"
    [ -z "$(uniq -d "$T/union")" ]
    [ "$(printf '%s\n' "${lines[@]}" | grep -c '^agent [0-3] .*lost=0$')" -eq 4 ]
    ! printf '%s\n' "${lines[@]}" | grep -q '^agent .* dirs=0 '
    ! printf '%s\n' "${lines[@]}" | grep -q '^recovered'
}

@test "three helpers: every entry once, every node takes part, the local walk's totals" {
    threeHelpers
}

noRecovery() {
    localList
    run --separate-stderr wqdev dwalk "$fs" --shared "$T/sh" --helpers 2 -n 3 -A 7 -K --no-recovery "${proto[@]}"
    [ "$status" -eq 0 ]
    records "$qz"/PIL.* | cmp - "$T/local.sorted"
    [ "$(ls "$qz" | grep -c '^PIL\.')" -eq 21 ]
    [ -z "$(ls "$qz" | grep 'cp[AB]$')" ]
}

@test "without recovery and with buckets by inode number the union is the same" {
    noRecovery
}

@test "checkpoints A and B: one Q record, a W record per bucket file, the C record and the V record" {
    run --separate-stderr wqdev dwalk "$fs" --shared "$T/sh" --helpers 2 -n 2 -A 3 -z 1
    [ "$status" -eq 0 ]
    walkLines=("${lines[@]}")
    for c in 1 2; do
        for w in cpA cpB; do
            f="$qz/PRQ.$c.$w"
            [ "$(grep -c '^Q:' "$f")" -eq 1 ]
            [ "$(head -n 1 "$f" | cut -c1-2)" = "Q:" ]
            [ "$(grep -c '^W:0:' "$f")" -eq 3 ]
            # The counts, just before the verification record.
            [ "$(grep -c '^C:' "$f")" -eq 1 ]
            [ "$(tail -n 2 "$f" | head -n 1 | cut -c1-2)" = "C:" ]
            [ "$(tail -n 1 "$f" | cut -c1-2)" = "V:" ]
            [ "$(wc -l < "$f")" -eq 6 ]
            run wqdev ckpt verify "$qz/PRQ." "$c" "$w"
            [ "$status" -eq 0 ]
            [ "${lines[-1]}" = "rc=0" ]
        done
    done
    # The last checkpoint comes after the walk: nothing pending, and its
    # counts are everything the helper walked (nothing waits for an
    # acknowledgement).
    [ "$(grep -h '^Q:' "$qz/PRQ.1.cpA" "$qz/PRQ.1.cpB" | grep -c '^Q:ffffffffffffffff:')" -ge 1 ]
    for c in 1 2; do
        dirs=$(printf '%s\n' "${walkLines[@]}" | sed -n "s/^agent $c dirs=\([0-9]*\) .*/\1/p")
        # The later of the two counts more.
        most=0
        for w in cpA cpB; do
            rec=$(grep '^C:' "$qz/PRQ.$c.$w")
            n=$((16#$(echo "$rec" | cut -d'!' -f2 | cut -d: -f1)))
            if [ "$n" -gt "$most" ]; then
                most=$n
                acked=$(echo "$rec" | cut -d'!' -f2 | cut -d: -f5-8)
            fi
        done
        [ "$most" -eq "$dirs" ]
        [ "$acked" = "0:0:0:0" ]
    done
}

killedHelpers() {
    localList
    for kill in 1:200 2:100 3:50; do
        h="${kill%%:*}"
        # On a loaded machine the other helpers may walk the whole tree before
        # this one reaches its kill count: then the walk is run again.
        for attempt in 1 2 3 4 5; do
            rm -rf "$T/sh"/*
            run --separate-stderr wqdev dwalk "$fs" --shared "$T/sh" --helpers 3 -n 2 -z 1 --kill "$kill" "${proto[@]}"
            echo "kill $kill (attempt $attempt): $output"
            [ "$status" -eq 0 ]
            [ "${lines[-1]}" = "rc=0" ]
            printf '%s\n' "${lines[@]}" | grep -q "^agent $h .*lost=1$" && break
        done
        printf '%s\n' "${lines[@]}" | grep -q "^agent $h .*lost=1$"
        printf '%s\n' "${lines[@]}" | grep -q "^recovered $h unacked=[0-9]* logged=[0-9]* rc=0$"
        # The totals are the local walk's: what the lost helper walked counts
        # once, whether it is kept or walked again.
        printf '%s\n' "${lines[@]}" | grep -qxF "$localLine"
        # Every entry is there; one may appear twice.
        records "$qz"/PIL.* | sort -u > "$T/union"
        [ -z "$(comm -23 "$T/local.sorted" "$T/union")" ]
        [ -z "$(comm -13 "$T/local.sorted" "$T/union")" ]
        # Its bucket files are gone (all its work came back unacknowledged)
        # or cut to the lengths of one of its checkpoints.
        if ls "$qz"/PIL.*."$h" >/dev/null 2>&1; then
            match=0
            for w in cpA cpB; do
                ok=1
                while IFS=: read -r t pos len name; do
                    [ "$t" = W ] || continue
                    f="${name#*!}"
                    [ "$(stat -c %s "$f")" -eq "$((16#$len))" ] || ok=0
                done < "$qz/PRQ.$h.$w"
                [ "$ok" -eq 1 ] && match=1
            done
            [ "$match" -eq 1 ]
        fi
    done
}

@test "a helper killed during the walk: its work is recovered, nothing is missing" {
    killedHelpers
}

@test "real protocol classes: three helpers, every entry once, the local walk's totals" {
    proto=(--real-proto)
    threeHelpers
}

@test "real protocol classes: without recovery and with buckets by inode number" {
    proto=(--real-proto)
    noRecovery
}

@test "real protocol classes: a helper killed during the walk loses nothing" {
    proto=(--real-proto)
    killedHelpers
}

@test "real protocol classes: a walk that cannot start ends its helpers and fails" {
    run --separate-stderr wqdev dwalk "$T/missing" --shared "$T/sh" --helpers 2 -z 1 --real-proto
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=2" ]
    ! printf '%s\n' "${lines[@]}" | grep -q '^recovered'
}

@test "ckpt verify: cut, damaged, malformed and foreign checkpoints" {
    mkdir -p "$qz"
    p="$qz/PRQ."
    head -c 600 /dev/zero > "$qz/PIL.0.1"
    head -c 300 /dev/zero > "$qz/PRQ.1.elQ"
    head -c 50 /dev/zero > "$T/victim"
    wqdev wf cpwrite "${p}1.cpA" "Q:10:20:${p}1.elQ" "W:0:100:$qz/PIL.0.1" >/dev/null
    head -n 2 "${p}1.cpA" > "${p}1.cpB"
    run wqdev ckpt verify "$p" 1 cpB
    [ "${lines[-1]}" = "rc=42" ]
    [ "${lines[0]}" = "pos=10 end=20" ]
    awk '/^V:/ { c = substr($0, length($0)); $0 = substr($0, 1, length($0) - 1) (c == "0" ? "1" : "0") } 1' \
        "${p}1.cpA" > "${p}1.cpB"
    run wqdev ckpt verify "$p" 1 cpB
    [ "${lines[-1]}" = "rc=33" ]
    printf 'Q10:20\n' > "${p}1.cpB"
    run --separate-stderr wqdev ckpt verify "$p" 1 cpB
    [ "${lines[-1]}" = "rc=71" ]
    # A record naming a file that is not the helper's: nothing is cut.
    wqdev wf cpwrite "${p}1.cpB" "W:0:0:$T/victim" "W:0:0:$qz/PIL.0.1" >/dev/null
    run wqdev ckpt verify --trim "$p" 1 cpB
    [ "${lines[-1]}" = "rc=71" ]
    [ "$(stat -c %s "$T/victim")" -eq 50 ]
    [ "$(stat -c %s "$qz/PIL.0.1")" -eq 600 ]
    # The good one trims the helper's files to its lengths.
    run wqdev ckpt verify --trim "$p" 1 cpA
    [ "${lines[-1]}" = "rc=0" ]
    [ "$(stat -c %s "$qz/PIL.0.1")" -eq 256 ]
    [ "$(stat -c %s "$qz/PRQ.1.elQ")" -eq 32 ]
}

@test "ckpt verify: a FIFO or a device at the checkpoint's name is refused without waiting for a writer" {
    mkdir -p "$qz"
    p="$qz/PRQ."
    mkfifo "${p}1.cpA"
    ln -s /dev/zero "${p}1.cpB"
    for w in cpA cpB; do
        run --separate-stderr timeout 30 "$ZELT_BIN_DIR/wqdev" ckpt verify "$p" 1 "$w"
        [ "$status" -ne 124 ] || { echo "$w: waited"; false; }
        [ "${lines[-1]}" = "rc=22" ] || { echo "$w: ${lines[*]}"; false; }
    done
    [ -p "${p}1.cpA" ]
}

@test "a walk that cannot start ends its helpers and fails" {
    run --separate-stderr wqdev dwalk "$T/missing" --shared "$T/sh" --helpers 2 -z 1
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=2" ]
    ! printf '%s\n' "${lines[@]}" | grep -q '^recovered'
}

@test "dwalk and ckpt usage errors" {
    run wqdev dwalk "$fs" --helpers 2
    [ "$status" -eq 2 ]
    run wqdev dwalk "$fs" --shared "$T/sh" --helpers 2 --kill 3:10
    [ "$status" -eq 2 ]
    run wqdev dwalk "$fs" --shared "$T/sh" --helpers 2 --kill x
    [ "$status" -eq 2 ]
    run wqdev ckpt verify "$T/PRQ." 1 cpC
    [ "$status" -eq 2 ]
    run wqdev ckpt verify "$T/PRQ." 1 cpA
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=2" ]
}
