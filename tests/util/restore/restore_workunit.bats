#!/usr/bin/env bats
# ctest-label: restore
# The work unit as the engine calls it: wqrestorefileset LIST FILELIST with
# the phase's options over a stand-in fileset and its snapshot, inside the
# namespace runner with the daemon serving; the handlers one at a time
# through restoreprobe op, with injected refusals of the path calls.

load scenario_fixture

setup() {
    fx_setup
    mkdir -p "$T/ws/checkpoint"
}
teardown() { cmd_teardown; }

# Every byte but letters and digits as %HH, as the record writer encodes.
enc() {
    local s=$1 i c out=
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        case $c in [a-zA-Z0-9]) out+=$c ;; *) out+=$(printf '%%%02X' "'$c") ;; esac
    done
    printf '%s' "$out"
}

# line INO CODE REL [TARGETREL|=TEXT]: one file-list line of the engine.
line() {
    local t=
    case ${4-} in '') ;; =*) t=$(enc "${4#=}") ;; *) t=$(enc "$F/$4") ;; esac
    printf '%s 0 0 %s,0,0,0,0,0,0,PATH:%s -- %s/%s\n' "$1" "$2" "$t" "$FS" "$(enc "$F/$3")"
}

# unit LIST TAG: the work unit over the list file.
unit() {
    [ -n "$DAEMON" ] || start_daemon
    status=0
    (cd / && "$NS" --standin "$T" -- "$ZELT_BIN_DIR/wqrestorefileset" LIST "$1" -d fs1 -j f1 -o s1 \
        -t "$T/ws" -B 100 -v 1 -p 10 -c "$2") > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}

# killed_unit LIST TAG: the work unit over the list file, killed (SIGKILL)
# once it has carried out the first line's operation: its checkpoint file is
# a FIFO, and the killer reads the first checkpoint line from it and ends the
# unit. The line is lost with the FIFO, as after a kill before the append.
killed_unit() {
    [ -n "$DAEMON" ] || start_daemon
    status=0
    (cd / && "$NS" --standin "$T" -- /bin/bash -c '
        ck=$1/checkpoint/checkpoint.$2.$(hostname).$$
        mkfifo "$ck" || exit 1
        (timeout 60 bash -c "read -r _ < \"\$0\"" "$ck"; kill -KILL $$) &
        shift 2
        exec "$@"' unit "$T/ws" "$2" "$ZELT_BIN_DIR/wqrestorefileset" LIST "$1" -d fs1 -j f1 -o s1 -t "$T/ws" \
        -B 100 -v 1 -p 10 -c "$2") > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    rm -f "$T"/ws/checkpoint/checkpoint."$2".*
}

# op ARG...: restoreprobe op with the work unit's set-up.
op() {
    [ -n "$DAEMON" ] || start_daemon
    status=0
    (cd / && "$NS" --standin "$T" -- "$ZELT_BIN_DIR/restoreprobe" --dev fs1 --fset f1 --snap s1 \
        --ws "$T/ws" --phase 10 op "$@") > "$T/out" 2> "$T/err" || status=$?
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    output=$(cat "$T/out")
}

ino() { stat -c %i "$F/$1"; }

@test "a list over the namespace operations: each success checkpointed, the same list again succeeds" {
    fx_apply <<'T'
dir d
file d/f 10 1
file a 20 2
file big 5000 3
symlink t1 l
file m 5000 5
T
    chmod 0604 "$F/m"
    a=$(ino a); d=$(ino d); f=$(ino d/f); big=$(ino big); m=$(ino m)
    cp -p "$F/m" "$T/m.snap"
    fx_snap s1
    fx_bytes 100 6 | dd of="$F/m" bs=1 seek=200 conv=notrunc status=none
    chmod 0777 "$F/m"
    mv "$F/a" "$F/moved"
    rm -r "$F/d" "$F/l"
    fx_bytes 9000 4 > "$F/big"
    echo new > "$F/extra"
    extra=$(ino extra)
    {
        line "$extra" 7 extra
        line "$d" 3 d
        line "$f" 1 d/f
        line "$big" 11 big
        line 1 12 l =t1
        line "$a" 4 moved a
        printf '%s 0 0 2,200,100,0,0,0,0,PATH: -- %s/%s\n' "$m" "$FS" "$(enc "$F/m")"
        line "$m" 13 m
    } > "$T/list"
    unit "$T/list" 4242
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    ck=$(ls "$T"/ws/checkpoint/checkpoint.4242.*)
    [ "$(wc -l < "$ck")" -eq 8 ]
    cmp "$F/m" "$T/m.snap"
    [ "$(stat -c %a "$F/m")" = 604 ]
    [ "$(head -1 "$ck")" = "$(printf '%x' "$extra") 7,0,0,0,0,0,0,PATH:" ]
    [ ! -e "$F/extra" ] && [ -f "$F/d/f" ] && [ -f "$F/a" ] && [ ! -e "$F/moved" ]
    [ "$(stat -c %s "$F/big")" -eq 5000 ]
    [ "$(readlink "$F/l")" = t1 ]
    [ ! -s "$T/ws/fatal.error" ]
    # Without the move, whose source is gone now, the same lines again.
    head -5 "$T/list" > "$T/list2"
    unit "$T/list2" 4243
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    [ "$(cat "$T"/ws/checkpoint/checkpoint.4243.* | wc -l)" -eq 5 ]
}

@test "a unit killed between an operation and its checkpoint line: the retry ends as one run does" {
    fx_apply <<'T'
dir d
file d/m 10 1
file d/l 10 2
file d/p 8192 3
T
    m=$(ino d/m); l=$(ino d/l); p=$(ino d/p)
    fx_snap s1
    mv "$F/d/m" "$F/d/m2"
    : > "$T/list"
    unit "$T/list" 1
    # The clone's parent made one first, in a unit of its own.
    line "$p" 17 d/p > "$T/list"
    unit "$T/list" 1
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    while IFS='|' read -r name code ino rel target check; do
        rm -f "$T/ws/fatal.error" "$T"/ws/checkpoint/*
        line "$ino" "$code" "$rel" "$target" > "$T/list"
        killed_unit "$T/list" 2
        eval "$check" || { echo "$name: not carried out by the killed unit"; cat "$T/out" "$T/err"; false; }
        unit "$T/list" 3
        [ "$status" -eq 0 ] || { echo "$name: retry"; cat "$T/out" "$T/err"; false; }
        [ "$(cat "$T"/ws/checkpoint/checkpoint.3.* | wc -l)" -eq 1 ] || { echo "$name: retry not checkpointed"; false; }
        [ ! -s "$T/ws/fatal.error" ] || { echo "$name: fatal $(cat "$T/ws/fatal.error")"; false; }
        eval "$check" || { echo "$name: not the state of one run"; false; }
    done <<L
MOVE|4|$m|d/m2|d/m|[ ! -e "\$F/d/m2" ] && [ "\$(ino d/m)" = $m ]
LINK|8|$l|d/l|d/l2|[ "\$(ino d/l2)" = $l ] && [ "\$(stat -c %h "\$F/d/l")" = 2 ]
CLONE|10|$p|d/p|d/c|cmp -s "\$F/d/p" "\$F/d/c" && "\$VS" show "\$F/d/c" | grep -q "clone=$(printf %016x "$p")"
L
}

@test "bad lines fail the unit at that line: status, fatal-error entry, log line, nothing after it" {
    fx_apply <<< "file a 10 1"
    fx_snap s1
    echo x > "$F/extra"
    extra=$(ino extra)
    ok=$(line "$extra" 7 extra)
    while IFS='|' read -r name bad; do
        rm -f "$T/ws/fatal.error" "$T"/ws/checkpoint/*
        echo x > "$F/extra"
        printf '%s\n%s\n' "$bad" "$ok" > "$T/list"
        unit "$T/list" 1
        [ "$status" -ne 0 ] || { echo "$name: status 0"; false; }
        [ "$(cat "$T/ws/fatal.error")" = "$status" ] || { echo "$name: fatal $(cat "$T/ws/fatal.error")"; false; }
        [ -e "$F/extra" ] || { echo "$name: later line carried out"; false; }
        [ ! -s "$T"/ws/checkpoint/checkpoint.1.* ] || { echo "$name: checkpointed"; false; }
        grep -q 'RESTORE: Failed to perform operation' "$T/ws/qzrestorefs.log" || { echo "$name: no log line"; false; }
    done <<L
three values|$extra 0 7,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
five shown values|$extra 0 0 7,0,0,0,0 -- $FS/$(enc "$F/extra")
no percent|$extra 0 0 7,0,0,0,0,0,0,PATH: -- $F/extra
move target PATH: alone|$extra 0 0 4,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
FETCH|$extra 0 0 5,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
code 0|$extra 0 0 0,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
code 9|$extra 0 0 9,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
code 14|$extra 0 0 14,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
REDIRECT|$extra 0 0 16,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
code 18|$extra 0 0 18,0,0,0,0,0,0,PATH: -- $FS/$(enc "$F/extra")
move onto an existing name|$extra 0 0 4,0,0,0,0,0,0,PATH:$(enc "$F/a") -- $FS/$(enc "$F/extra")
L
}

@test "an empty list gives an empty checkpoint file and status 0" {
    fx_snap s1
    : > "$T/list"
    unit "$T/list" 7
    [ "$status" -eq 0 ] || { cat "$T/out" "$T/err"; false; }
    ck=$(ls "$T"/ws/checkpoint/checkpoint.7.*)
    [ ! -s "$ck" ]
}

@test "op: an immutable directory is cleared once; an injected second EROFS fails" {
    fx_apply <<< "dir d
file d/f 10 1"
    f=$(ino d/f)
    fx_snap s1
    rm "$F/d/f"
    "$VS" set "$F/d" immutable=1
    op CREATE "$F/d/f" --ino "$f" --no-xattr
    [ "$output" = "rc=0 errno=0" ] || { cat "$T/err"; echo "$output"; false; }
    [ -f "$F/d/f" ]
    [[ "$("$VS" show "$F/d")" == *" immutable=0 appendonly=0" ]]
    echo "inject vorqpath_unlink errno=30" >> "$T/vorq.conf"
    op DELFILE "$F/d/f" --ino "$(ino d/f)"
    [ "$output" = "rc=-1 errno=30" ] || { cat "$T/err"; echo "$output"; false; }
    [ -f "$F/d/f" ]
}

@test "op: rmdir refused with EPERM on a fileset junction unlinks the fileset; on a plain directory it fails" {
    fx_apply <<< "dir sub
dir plain
fileset f3 sub/j"
    j=$(ino sub/j); p=$(ino plain)
    fx_snap s1
    echo "inject vorqpath_rmdir errno=1" >> "$T/vorq.conf"
    op DELDIR "$F/sub/j" --ino "$j"
    [ "$output" = "rc=0 errno=0" ] || { cat "$T/err"; echo "$output"; false; }
    grep -qx 'unlink f3' "$T/rec"
    op DELDIR "$F/plain" --ino "$p"
    [ "$output" = "rc=1 errno=1" ]
    [ -d "$F/plain" ]
}

@test "op: usage errors exit 2" {
    run "$ZELT_BIN_DIR/restoreprobe" op CREATE /x
    [ "$status" -eq 2 ]
    run "$ZELT_BIN_DIR/restoreprobe" op NOSUCH /x --ino 1
    [ "$status" -eq 2 ]
    run "$ZELT_BIN_DIR/restoreprobe" op CREATE /x --ino zz
    [ "$status" -eq 2 ]
}

# The number and generation the stand-in reports for a path.
idgen() { "$VS" show "$1" | tr ' ' '\n' | grep -E '^(ino|gen)=' | tr '\n' ' '; }

@test "op with -i: re-created objects carry their snapshot numbers and generations" {
    fx_apply <<'T'
dir d
dir d/sub
file d/f 10 1
symlink some/text d/l
T
    mkfifo "$F/d/p"
    mknod "$F/d/c" c 3 5
    declare -A want
    for n in sub f l p c; do want[$n]=$(idgen "$F/d/$n"); done
    fx_snap s1
    for n in sub f l p c; do fx_remove "d/$n"; done
    while IFS='|' read -r why name code target; do
        num=${want[$name]#ino=}; num=${num%% *}
        if [ -n "$target" ]; then
            op "$code" "$F/d/$name" "$target" --ino "$num" --keep-numbers --no-xattr
        else
            op "$code" "$F/d/$name" --ino "$num" --keep-numbers --no-xattr
        fi
        [ "$output" = "rc=0 errno=0" ] || { echo "$why: $output"; cat "$T/err"; false; }
        [ "$(idgen "$F/d/$name")" = "${want[$name]}" ] || { echo "$why: $(idgen "$F/d/$name") for ${want[$name]}"; false; }
        [[ "$("$VS" show "$F/d/$name")" == *" alias=$num" ]] || { echo "$why: no alias"; false; }
        # A repeated phase finds the object made and succeeds.
        [ "$code" = SYMLINK ] || op "$code" "$F/d/$name" --ino "$num" --keep-numbers --no-xattr
        [ "$output" = "rc=0 errno=0" ] || { echo "$why (again): $output"; false; }
    done <<L
directory|sub|CRDIR|
regular file|f|CREATE|
symbolic link|l|SYMLINK|some/text
FIFO|p|CREATE|
character device|c|CREATE|
L
    [ -d "$F/d/sub" ] && [ -f "$F/d/f" ] && [ -p "$F/d/p" ] && [ -c "$F/d/c" ]
    [ "$(readlink "$F/d/l")" = some/text ]
    # Objects inside a re-created directory find it under its number.
    : > "$F/d/sub/inner"
    [ -f "$F/d/sub/inner" ]
}

@test "op with -i: CREATE of a directory's number fails with 22; a taken number fails" {
    fx_apply <<'T'
dir d
dir d/sub
file d/f 10 1
T
    sub=$(idgen "$F/d/sub"); sub=${sub#ino=}; sub=${sub%% *}
    f=$(idgen "$F/d/f"); f=${f#ino=}; f=${f%% *}
    fx_snap s1
    fx_remove d/sub
    op CREATE "$F/d/sub" --ino "$sub" -i --no-xattr
    [ "$output" = "rc=-1 errno=22" ] || { echo "$output"; cat "$T/err"; false; }
    [ ! -e "$F/d/sub" ]
    # The snapshot's number still belongs to a live object under another name.
    mv "$F/d/f" "$F/d/g"
    op CREATE "$F/d/f" --ino "$f" --keep-numbers --no-xattr
    [ "$output" = "rc=-1 errno=17" ] || { echo "$output"; cat "$T/err"; false; }
    [ ! -e "$F/d/f" ]
}
