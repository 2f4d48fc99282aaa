#!/usr/bin/env bats
# ctest-label: run run.cli standin
# The execution's file actions on single files of a stand-in file system
# through runprobe act: what migrate, delete and key change do to the file
# (as vorq-standin show sees it), their result codes, messages and impact
# classes, the refusals the file system reports hint by hint, and paths
# swapped for symbolic links after the scan.

bats_require_minimum_version 1.5.0

rp() { "$ZELT_BIN_DIR/runprobe" act "$@"; }
show() { "$ZELT_BIN_DIR/vorq-standin" show "$1"; }
field() { show "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
ino() { field "$1" ino; }
inject() { echo "inject $*" >> "$VORQ_STANDIN_DIR/vorq.conf"; }

# Flags word: wanted metadata and data copies, current ones, current maxima,
# compression wanted and present.
flags() { echo $(( ($1 << 28) | ($2 << 31) | ($3 << 34) | ($4 << 37) | ($5 << 40) | ($6 << 43) | (${7:-0} << 46) | (${8:-0} << 47) )); }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$fs/d" "$fs/full" "$fs/empty" "$T/outside"
    echo one > "$fs/d/f"
    echo two > "$fs/full/g"
    echo keep > "$T/outside/victim"
    mkfifo "$fs/fifo"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  compression yes
  max-replicas 3
  keys k1 k2
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 256K size 10G used 5G
EOC
    export VORQ_STANDIN_DIR="$T/sd"
}

@test "migrate changes pool, replication, compression and moves at once as the flags ask" {
    # Each case: pool, flags, restripe word, then the fields show must give.
    same=$(flags 1 1 1 1 2 2)
    while IFS='|' read -r why pool fl restripe want; do
        rm -f "$fs/m"; echo data > "$fs/m"
        run --separate-stderr rp --verb 2 migrate "$fs/m" "$pool" "$fl" $restripe
        [ "${lines[0]}" = "[I] MIGRATED $fs/m${want%%|*}" ] || { echo "$why: ${lines[0]}"; false; }
        [ "${lines[1]}" = "rc=0" ] || { echo "$why: ${lines[1]}"; false; }
        [ -z "$stderr" ]
        got=$(show "$fs/m" | sed 's/^ino=[0-9]* gen=[0-9]* //; s/ aflags.*//')
        [ "$got" = "${want#*|}" ] || { echo "$why: got '$got'"; false; }
    done <<EOC
nothing to change: the header alone is accepted||$same|||fileset=root pool=system repl=1,1 maxrepl=2,2 compressed=0 key= moves=0
a pool|data|$same|| TO POOL data|fileset=root pool=data repl=1,1 maxrepl=2,2 compressed=0 key= moves=0
two data copies||$(flags 1 2 1 1 2 2)|| REPLICATE(2)|fileset=root pool=system repl=2,1 maxrepl=2,2 compressed=0 key= moves=0
three copies of both raise the maxima||$(flags 3 3 1 1 2 2)|| REPLICATE(3,3)|fileset=root pool=system repl=3,3 maxrepl=3,3 compressed=0 key= moves=0
compression||$(flags 1 1 1 1 2 2 1 0)|| COMPRESS(1)|fileset=root pool=system repl=1,1 maxrepl=2,2 compressed=1 key= moves=0
pool and move at once|data|$same|restripe| TO POOL data|fileset=root pool=data repl=1,1 maxrepl=2,2 compressed=0 key= moves=1
EOC
}

@test "migrate with the change calls skipped reports success and changes nothing" {
    before=$(show "$fs/d/f")
    run --separate-stderr rp --skip-fcntl --verb 2 migrate "$fs/d/f" data "$(flags 1 2 1 1 2 2 1 0)" restripe
    [ "${lines[0]}" = "[I] MIGRATED $fs/d/f TO POOL data REPLICATE(2) COMPRESS(1)" ]
    [ "${lines[1]}" = "rc=0" ]
    [ "$(show "$fs/d/f")" = "$before" ]
}

@test "a refused hint: the header line once, the hint's reason, the errno, class 6" {
    run --separate-stderr rp migrate "$fs/d/f" nosuch 0
    [ "${lines[0]}" = "rc=22" ]
    [ "${lines[1]}" = "warn=22 fatal=0" ]
    [ "${lines[2]}" = "impact 6=1" ]
    [ "$(grep -c 'Error on vorq_fcntl' <<< "$stderr")" -eq 1 ]
    [[ "$stderr" == *"[E] Error on vorq_fcntl($fs/d/f): Invalid argument (offset=16)"* ]]
    [[ "$stderr" == *"[E] Error on  TO POOL nosuch change for $fs/d/f. "*"'nosuch'"* ]]
    [ "$(field "$fs/d/f" pool)" = system ]
}

@test "injected refusals: forgiven reasons, reason 35, and plain failures" {
    # Each case: call, errno, reason, pool, flags, restripe word, rc, impact lines.
    c=$(flags 1 1 1 1 2 2 1 0)
    while IFS='|' read -r why call err reason pool fl restripe rc impacts; do
        cp "$T/sd/vorq.conf" "$T/conf.keep"
        inject "$call errno=$err reason=$reason"
        run --separate-stderr rp migrate "$fs/d/f" "$pool" "$fl" $restripe
        cp "$T/conf.keep" "$T/sd/vorq.conf"
        [ "${lines[0]}" = "rc=$rc" ] || { echo "$why: ${lines[0]} $stderr"; false; }
        got=$(printf '%s\n' "${lines[@]}" | grep '^impact' | tr '\n' ' ')
        [ "$got" = "$impacts" ] || { echo "$why: impacts '$got'"; false; }
        if [ "$rc" = 0 ]; then [ -z "$stderr" ] || { echo "$why: quiet at level 0: $stderr"; false; }; fi
    done <<EOC
restripe not permitted for reason 36|vorq_restripe_file|1|36|data|0|restripe|0|impact 1=1 
restripe not permitted for reason 38|vorq_restripe_file|1|38|data|0|restripe|0|impact 1=1 
restripe reason 37 with another errno fails|vorq_restripe_file|5|37|data|0|restripe|5|impact 6=1 
compression unsupported for reason 32|vorq_fcntl|38|32||$c||0|impact 1=1 
compression unsupported for reason 34 counts class 8|vorq_fcntl|38|34||$c||0|impact 8=1 
compression reason 35 fails as 33 in class 9|vorq_fcntl|38|35||$c||33|impact 9=1 
compression reason 32 with another errno|vorq_fcntl|5|32||$c||5|impact 6=1 
replication reason 2|vorq_fcntl|22|2||$(flags 1 3 1 1 2 2)||22|impact 6=1 
pool reason 8|vorq_fcntl|22|8|data|0||22|impact 6=1 
EOC
}

@test "a forgiven refusal is reported at the per-file level" {
    inject "vorq_fcntl errno=38 reason=32"
    run --separate-stderr rp --verb 2 migrate "$fs/d/f" "" "$(flags 1 1 1 1 2 2 1 0)"
    [ "${lines[0]}" = "[I] MIGRATED $fs/d/f COMPRESS(1)" ]
    [ "${lines[1]}" = "rc=0" ]
    [[ "$stderr" == "[E] Error on  COMPRESS(1) change for $fs/d/f. "* ]]
    [[ "$stderr" != *"Error on vorq_fcntl"* ]]
}

@test "delete: a file, an empty directory, a non-empty one" {
    run --separate-stderr rp --verb 2 delete "$fs/d/f" 0
    [ "${lines[0]}" = "[I] DELETED $fs/d/f" ]
    [ "${lines[1]}" = "rc=0" ]
    [ ! -e "$fs/d/f" ]
    run --separate-stderr rp --verb 2 delete "$fs/empty" 0x4000000
    [ "${lines[1]}" = "rc=0" ]
    [ ! -e "$fs/empty" ]
    run --separate-stderr rp delete "$fs/full" 0x4000000
    [ "${lines[0]}" = "rc=39" ]
    [ "${lines[2]}" = "impact 6=1" ]
    [ "$stderr" = "[E] Error deleting $fs/full: Directory not empty" ]
    [ -e "$fs/full/g" ]
    # Without the directory bit a directory is not unlinked.
    run --separate-stderr rp delete "$fs/full" 0
    [ "${lines[0]}" = "rc=21" ]
    [ -d "$fs/full" ]
}

@test "a file gone before its turn: result 2, class 7, reported only with bit 0x40" {
    for act in "delete $fs/nope 0" "migrate $fs/nope data 0" "encrypt $fs/nope k1 k2"; do
        run --separate-stderr rp --verb 2 $act
        [ "${lines[0]}" = "rc=2" ] || { echo "$act: ${lines[0]}"; false; }
        [ "${lines[1]}" = "warn=2 fatal=0" ]
        [ "${lines[2]}" = "impact 7=1" ]
        [ -z "$stderr" ] || { echo "$act: $stderr"; false; }
        run --separate-stderr rp --verb 0x40 $act
        [ "${lines[0]}" = "rc=2" ]
        [[ "$stderr" == "[E] Error "*"$fs/nope: No such file or directory" ]] || { echo "$act: $stderr"; false; }
    done
}

@test "special files are never acted on" {
    for bits in 0x2 0x4 0x40; do
        run --separate-stderr rp --verb 2 migrate "$fs/fifo" data $bits
        [ "${lines[0]}" = "[I] Skipped special file $fs/fifo" ]
        [ "${lines[1]}" = "rc=2" ]
        run --separate-stderr rp delete "$fs/fifo" $bits
        [ "${lines[0]}" = "rc=2" ]
        [ -p "$fs/fifo" ]
    done
}

@test "key change: known keys, an unknown key, a wrong current key" {
    "$ZELT_BIN_DIR/vorq-standin" set "$fs/d/f" key=k1
    run --separate-stderr rp --verb 2 encrypt "$fs/d/f" k1 k2
    [ "${lines[0]}" = "[I] CHANGE ENCRYPTION KEYS $fs/d/f FROM k1 TO k2" ]
    [ "${lines[1]}" = "rc=0" ]
    [ "$(field "$fs/d/f" key)" = k2 ]
    run --separate-stderr rp encrypt "$fs/d/f" k2 k9
    [ "${lines[0]}" = "rc=2" ]
    [ "${lines[2]}" = "impact 6=1" ]
    [ "$stderr" = "[E] Error on vorq_enc_file_rewrap_key($fs/d/f,k2,k9) No such file or directory(2)" ]
    run --separate-stderr rp encrypt "$fs/d/f" k1 k2
    [ "${lines[0]}" = "rc=22" ]
    [ "$(field "$fs/d/f" key)" = k2 ]
    run --separate-stderr rp --skip-fcntl encrypt "$fs/d/f" k2 k1
    [ "${lines[0]}" = "rc=0" ]
    [ "$(field "$fs/d/f" key)" = k2 ]
}

@test "a directory swapped for a symbolic link after the scan leads nowhere" {
    n=$(ino "$fs/d/f")
    mv "$fs/d" "$fs/d.moved"
    ln -s "$T/outside" "$fs/d"
    ln "$T/outside/victim" "$T/outside/f" 2>/dev/null || cp "$T/outside/victim" "$T/outside/f"
    for act in "delete $fs/d/f 0" "migrate $fs/d/f data 0" "encrypt $fs/d/f k1 k2"; do
        run --separate-stderr rp $act
        [ "${lines[0]}" = "rc=2" ] || { echo "$act: ${lines[0]}"; false; }
        [ "${lines[2]}" = "impact 7=1" ]
        run --separate-stderr rp --ino "$n" $act
        [ "${lines[0]}" = "rc=2" ]
    done
    [ -e "$T/outside/f" ]
    [ "$(cat "$T/outside/victim")" = keep ]
}

@test "a file replaced by a symbolic link or another file is not the scanned one" {
    # The scan's number and generation: a number the file system hands out
    # again is told apart by its generation.
    seen="--ino $(ino "$fs/d/f") --gen $(field "$fs/d/f" gen)"
    rm "$fs/d/f"
    ln -s "$T/outside/victim" "$fs/d/f"
    for act in "delete $fs/d/f 0" "migrate $fs/d/f data 0"; do
        run --separate-stderr rp $seen $act
        [ "${lines[0]}" = "rc=2" ] || { echo "$act: ${lines[0]}"; false; }
    done
    [ -L "$fs/d/f" ]
    [ "$(cat "$T/outside/victim")" = keep ]
    rm "$fs/d/f"
    echo other > "$fs/d/f"
    run --separate-stderr rp $seen delete "$fs/d/f" 0
    [ "${lines[0]}" = "rc=2" ]
    [ "$(cat "$fs/d/f")" = other ]
    # The object the scan saw is acted on.
    run --separate-stderr rp --ino "$(ino "$fs/d/f")" --gen "$(field "$fs/d/f" gen)" delete "$fs/d/f" 0
    [ "${lines[0]}" = "rc=0" ]
    [ ! -e "$fs/d/f" ]
}

@test "retest: a path of the file system, one outside it, a look-up failing without errno" {
    run --separate-stderr rp retest "$fs/d/f"
    [ "${lines[0]}" = "snapid=0" ]
    [ "${lines[1]}" = "rc=0" ]
    run --separate-stderr rp retest "$T/outside/victim"
    [ "${lines[0]}" != "rc=0" ]
    [ "${lines[2]}" = "impact 17=1" ]
    [[ "$stderr" == "[E] Error on vorq_get_fssnaphandle($T/outside/victim): "* ]]
    inject "vorq_get_fssnaphandle_by_path errno=0"
    run --separate-stderr rp retest "$fs/d/f"
    [ "${lines[0]}" = "rc=5" ]
    [ "${lines[2]}" = "impact 17=1" ]
}

@test "bad usage of the probe" {
    for args in "" "migrate $fs/d/f" "delete $fs/d/f zz" "migrate $fs/d/f p 0 now" "--bogus delete x 0" "fly x"; do
        run rp $args
        [ "$status" -eq 2 ] || { echo "'$args': $status"; false; }
    done
}
