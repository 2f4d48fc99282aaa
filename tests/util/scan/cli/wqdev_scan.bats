#!/usr/bin/env bats
# ctest-label: scan scan.cli standin
# The walk, the listing and the inode scans end to end through wqdev over a
# small tree served by the stand-in: the simple listing, the inode-name list
# and the bucket files, the attribute listing against the stand-in's view,
# the bucketed scan's merge, start-path errors and bad options.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs/a/b" "$fs/c" "$T/other"
    printf 'hello' > "$fs/a/f1"
    head -c 5000 /dev/zero > "$fs/a/b/f2"
    : > "$fs/top"
    ln -s f1 "$fs/a/l1"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 256K size 10G used 1G
EOC
    export VORQ_STANDIN_DIR="$T/sd"
    export TMPDIR="$T"
}

@test "simple walk lists every entry once and ends with the Directories line" {
    run --separate-stderr wqdev --set nThreads=4 scan walk "$fs" --simple
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "rc=0" ]
    [ "${lines[-2]}" = "[I] Directories scan: 3 files, 4 directories, 1 other objects, 0 'skipped' files and/or errors." ]
    names=$(printf '%s\n' "${lines[@]}" | head -n -2 | cut -f1 | sort | tr '\n' ' ')
    [ "$names" = " a/ a/b/ a/b/f2 a/f1 a/l1 c/. top " ]
    printf '%s\n' "${lines[@]}" | grep -q $'^a/l1\t[0-9a-f]*\.[0-9a-f]* 10$'
}

@test "inode-name list and -K buckets: chunk k lies in bucket k mod A" {
    run --separate-stderr wqdev scan walk "$fs" -n 3 --inodelist "$T/il"
    [ "$status" -eq 0 ]
    [ "$(wc -l < "$T/il")" -eq 8 ]
    grep -q ':2!f1:1!a$' "$T/il"
    run --separate-stderr wqdev --set iscanLBits=4 scan walk "$fs" -n 2 --buckets "$T/pw." -A 3 -K --client 7
    [ "$status" -eq 0 ]
    total=0
    for b in 0 1 2; do
        [ -f "$T/pw.$b.7" ]
        while IFS=: read -r ino rest; do
            [ $(( (16#$ino >> 4) % 3 )) -eq "$b" ]
            total=$((total + 1))
        done < "$T/pw.$b.7"
    done
    [ "$total" -eq 8 ]
}

@test "hashed buckets: the same shared value places every inode in the same bucket" {
    for run in 1 2; do
        wqdev --set iscanLBits=2 scan walk "$fs" -n 2 --buckets "$T/r$run." -A 4 > /dev/null
    done
    for b in 0 1 2 3; do
        cmp <(sort "$T/r1.$b") <(sort "$T/r2.$b")
    done
}

@test "findls prints the stand-in's attributes of every file" {
    "$ZELT_BIN_DIR/vorq-standin" set "$fs/a/b/f2" pool=data
    run --separate-stderr wqdev scan findls "$fs" -n 2
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "rc=0" ]
    [ "${lines[-2]}" = "[I] Inodes scan: 3 files, 4 directories, 1 other objects, 0 'skipped' files and/or errors." ]
    line=$(printf '%s\n' "${lines[@]}" | grep "^$fs/a/b/f2"$'\t')
    mt=$(date -u -d "@$(stat -c %Y "$fs/a/b/f2")" +%Y-%m-%d@%H:%M:%S)
    kb=$(( ($(stat -c %b "$fs/a/b/f2") + 1) / 2 ))
    [[ "$line" =~ ^"$fs/a/b/f2"$'\t'"$mt $(id -u) $(id -g) 5000 data "[0-9-]+@[0-9:]+" $kb root"$ ]]
    printf '%s\n' "${lines[@]}" | grep -q "^$fs/a/f1"$'\t'".* 5 system "
    printf '%s\n' "${lines[@]}" | grep -q "^$fs"$'\t'
}

@test "the pause test setting pauses the sorted-list scan once after its third visit" {
    run --separate-stderr wqdev --set iPause=1 --set periSecs=0 scan findls "$fs"
    [ "$status" -eq 0 ]
    [ "${lines[-1]}" = "rc=0" ]
    [ "$(grep -c '^~ ?? inodeScan_visit ??$' <<< "$stderr")" -eq 1 ]
    run --separate-stderr wqdev scan findls "$fs"
    [ "$status" -eq 0 ]
    [[ "$stderr" != *"inodeScan_visit"* ]]
}

@test "bscan -V 7 visits every inode once and a name without an inode once" {
    wqdev scan walk "$fs" -n 1 --inodelist "$T/il" > /dev/null
    printf '00000000fffffff0:1:5!ghost:0!\n' >> "$T/il"
    LC_ALL=C sort -o "$T/il" "$T/il"
    run --separate-stderr wqdev scan bscan "$fs" --bucket 0 --stride 1 --list "$T/il" -V 7
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "${lines[@]}" | grep -c 'name=ghost .*attrs=zero')" -eq 1 ]
    inos=$(printf '%s\n' "${lines[@]}" | grep '^ino=' | grep -v ghost | grep -v 'name=(null)' | cut -d' ' -f1 | sort | uniq -d)
    [ -z "$inos" ]
    [ "$(printf '%s\n' "${lines[@]}" | grep '^ino=' | grep -vc ghost)" -ge 8 ]
    run --separate-stderr wqdev scan bscan "$fs" --bucket 0 --stride 1 -V 1
    [ "$status" -eq 0 ]
    [ "$(printf '%s\n' "${lines[@]}" | grep -c '^ino=')" -eq 0 ]
}

@test "start paths: a missing one is reported, one on another device ends with 20" {
    printf 'a\nnothere\n' > "$T/paths"
    run --separate-stderr wqdev scan walk "$fs" --simple -F "$T/paths"
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"[E] Error on vorq_stat($fs/nothere): No such file or directory"* ]]
    # A start-path error ends the walk before the readers start.
    ! printf '%s\n' "${lines[@]}" | grep -q $'^a/f1\t'
    printf '/proc\n' > "$T/paths"
    run --separate-stderr wqdev scan walk "$fs" --simple -F "$T/paths"
    [ "$status" -eq 20 ]
    [[ "$stderr" == *"[E] /proc is not in the same filesystem as $fs. Exiting."* ]]
}

@test "a path list line that does not unescape corrupts the list" {
    printf 'a\\\n' > "$T/paths"
    run --separate-stderr wqdev scan walk "$fs" --simple -F "$T/paths"
    [ "$status" -eq 71 ]
    [[ "$stderr" == *"Error parsing work file $T/paths. Service index: 9303"* ]]
}

@test "a name planted at the spill file is neither followed nor overwritten nor removed" {
    printf 'keep' > "$T/victim"
    ln -s "$T/victim" "$T/spill.link"
    printf 'mine' > "$T/spill.file"
    for spill in "$T/spill.link" "$T/spill.file"; do
        run --separate-stderr wqdev --set "useQSpillName=$spill" scan walk "$fs" --simple
        [ "$status" -ne 0 ]
        [[ "$stderr" == *"[E] Error opening work file $spill: File exists"* ]]
        # Nothing was visited.
        ! printf '%s\n' "${lines[@]}" | grep -q $'^a/f1\t'
    done
    [ -L "$T/spill.link" ]
    [ "$(cat "$T/victim")" = keep ]
    [ "$(cat "$T/spill.file")" = mine ]
    # A free name is created for the walk and removed after it.
    run --separate-stderr wqdev --set "useQSpillName=$T/spill.new" scan walk "$fs" --simple
    [ "$status" -eq 0 ]
    [ ! -e "$T/spill.new" ]
}

@test "usage errors" {
    run wqdev scan walk "$fs"
    [ "$status" -eq 2 ]
    run wqdev scan walk "$fs" --simple -J neither
    [ "$status" -eq 2 ]
    run wqdev scan walk "$fs" --buckets "$T/x."
    [ "$status" -eq 2 ]
    run wqdev scan bscan "$fs" --bucket 0
    [ "$status" -eq 2 ]
    run wqdev scan nosuchverb
    [ "$status" -eq 2 ]
}
