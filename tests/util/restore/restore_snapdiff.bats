#!/usr/bin/env bats
# ctest-label: restore
# The snapshot-difference report through the probe: the path encoding of -e,
# the header and its count line rewritten at the end, the lines of single
# operations with and without -e, operations without a report form, and the
# report file's opening (a -F link is not followed, the default name only
# under a root-owned directory nobody else may write, created new with 0600).

bats_require_minimum_version 1.5.0

setup() {
    T="$BATS_TEST_TMPDIR"
    P="$ZELT_BIN_DIR/restoreprobe"
}

# The header's lines after the count line, for an old s1 and a new s2.
header_tail() {
    cat <<'HDR'
#SNAPDIFF s1 s2
# Operation line format. Each coloumn is seperated by ':' and end by new line '\n'
# Operation line format:#iAgg:opCode:inode:path:targetDirIno:targetPath:offset:length:hole:clone
#iAgg:CREATE:parent-inode:parent-gennum:inode:gennum:path:mode:nlink:size:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag
#iAgg:MKDIR:parent-inode:parent-gennum:inode:gennum:path:mode:nlink:size:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag
#iAgg:LINK:path:newpath
#iAgg:SYMLINK:parent-inode:parent-gennum:inode:gennum:path:tpath:mode:nlink:size:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag
#iAgg:MOVE:tparent-inode:tparent-gennum:inode:gennum:path:tpath
#iAgg:MODIFY/WRITE:inode:path:offset:length:hole:clone
#iAgg:DELFILE/REMOVE:inode:path
#iAgg:DELDIR/RMDIR:inode:path
#iAgg:TRUNC:inode:path:size
#iAgg:METACH:inode:path:mode:nlink:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag
#iAgg:CLONE:0:path:cpath
#iAgg:CLONE:1:path:cpath
#iAgg:CLONE:2:path:cpath
#iAgg:CLONE:3:path:cpath
HDR
}

@test "sdencode keeps letters, digits and the listed punctuation and encodes the rest" {
    while IFS='|' read -r in want; do
        run "$P" sdencode "$in"
        [ "$status" -eq 0 ]
        [ "$output" = "0 $want" ] || { echo "in=[$in] got=[$output] want=[0 $want]"; false; }
    done <<'CASES'
abcXYZ019|abcXYZ019
a.b|a%2Eb
x:y|x%3Ay
50%|50%25
it's `q`|it%27s%20%60q%60
CASES
    run "$P" sdencode '!"#$&()*+,-/;<=>?@[]\^_{}|~'
    [ "$output" = '0 !"#$&()*+,-/;<=>?@[]\^_{}|~' ]
    run "$P" sdencode $'tab\there'
    [ "$output" = "0 tab%09here" ]
    run "$P" sdencode $'\xc3\xa9'
    [ "$output" = "0 %C3%A9" ]
}

@test "a report without operations is the header alone, completed with zero operations" {
    run "$P" snapdiff -F "$T/r" s1 s2 < /dev/null
    [ "$status" -eq 0 ]
    [ "$output" = $'open 0\nfinish 0' ]
    { echo "#Comment has to be start with '#'"
      echo "#OPCOUNT 00000001 00000000000000000000 00000000"
      header_tail; } > "$T/want"
    diff "$T/want" "$T/r"
    # The new tree may be the active file system: its name is then empty.
    "$P" snapdiff -F "$T/a" s1 '' < /dev/null > /dev/null
    [ "$(sed -n 3p "$T/a")" = "#SNAPDIFF s1 " ]
}

@test "operation lines with and without -e, counted, and the count line rewritten in place" {
    tab=$'\t'
    recs="0${tab}7${tab}12${tab}0${tab}0${tab}0${tab}0${tab}d/a:b.txt
0${tab}6${tab}13${tab}0${tab}0${tab}0${tab}0${tab}d/sub dir
1${tab}8${tab}14${tab}0${tab}0${tab}0${tab}0${tab}d/x.1${tab}d/y%2
0${tab}10${tab}15${tab}0${tab}0${tab}0${tab}0${tab}p.q${tab}c.q
1${tab}15${tab}16${tab}0${tab}0${tab}0${tab}0${tab}s.1
0${tab}17${tab}17${tab}0${tab}0${tab}0${tab}0${tab}n.1
1${tab}11${tab}18${tab}4096${tab}0${tab}0${tab}0${tab}t.1
0${tab}1${tab}19${tab}0${tab}8192${tab}0${tab}1${tab}/f/w.1
1${tab}2${tab}20${tab}8192${tab}4096${tab}1${tab}0${tab}/f/w.1
0${tab}2${tab}21${tab}0${tab}0${tab}0${tab}0${tab}/f/nothing.1"
    while IFS='|' read -r enc want; do
        opt=(); [ "$enc" = e ] && opt=(-e)
        rm -f "$T/r"
        # Data lines look up their parent: in the fileset root (/f) it is inode 3.
        run "$P" --fsetpath /f snapdiff "${opt[@]}" -F "$T/r" s1 s2 <<< "$recs"
        [ "$status" -eq 0 ]
        [ "$(grep -c '^record 0$' <<< "$output")" -eq 10 ]
        size_before=$(stat -c %s "$T/r")
        [ "$(sed -n 2p "$T/r")" = "#OPCOUNT 00000001 00000000000000000009 00000000" ]
        [ "$(sed -n 20,\$p "$T/r" | tr '\n' '|')" = "$want" ] || { sed -n '20,$p' "$T/r"; false; }
        [ "$(head -c 1 "$T/r")" = "#" ]
        [ "$size_before" -gt 0 ]
    done <<'CASES'
-|0:DELFILE:12:d/a:b.txt|0:DELDIR:13:d/sub dir|1:LINK:d/x.1:d/y%2|0:CLONE:1:p.q:c.q|1:CLONE:2:s.1|0:CLONE:0:n.1|1:TRUNC:18:t.1:4096|0:WRITE:19:/f/w.1:0:8192:0:1|1:WRITE:20:/f/w.1:8192:4096:1:0|
e|0:DELFILE:12:d/a%3Ab%2Etxt|0:DELDIR:13:d/sub%20dir|1:LINK:d/x%2E1:d/y%252|0:CLONE:1:p%2Eq:c%2Eq|1:CLONE:2:s%2E1|0:CLONE:0:n%2E1|1:TRUNC:18:t%2E1:4096|0:WRITE:19:/f/w%2E1:0:8192:0:1|1:WRITE:20:/f/w%2E1:8192:4096:1:0|
CASES
}

@test "operations without a report form give -1 and the count line carries the result" {
    tab=$'\t'
    for op in 5 9 14 16 99 0; do
        rm -f "$T/r"
        run "$P" snapdiff -F "$T/r" s1 s2 <<< "0${tab}${op}${tab}5${tab}0${tab}0${tab}0${tab}0${tab}f"
        [ "${lines[1]}" = "record -1" ] || { echo "op $op: $output"; false; }
        [ "$(sed -n 2p "$T/r")" = "#OPCOUNT 00000001 00000000000000000000 -0000001" ]
        [ "$(wc -l < "$T/r")" -eq 19 ]
    done
    # A link or clone line needs its second name.
    for op in 8 10; do
        run "$P" snapdiff -F "$T/r" s1 s2 <<< "0${tab}${op}${tab}5${tab}0${tab}0${tab}0${tab}0${tab}f"
        [ "${lines[1]}" = "record -1" ]
    done
    # The driver's own result replaces it when given.
    run "$P" snapdiff -F "$T/r" -r 489 s1 s2 < /dev/null
    [ "$(sed -n 2p "$T/r")" = "#OPCOUNT 00000001 00000000000000000000 00000489" ]
}

@test "creation and move lines need the new tree: without its attributes 2, without a parent there its error" {
    tab=$'\t'
    while IFS='|' read -r op path len target want; do
        rm -f "$T/r"
        rec="0${tab}${op}${tab}5${tab}0${tab}${len}${tab}0${tab}0${tab}${path}"
        [ -z "$target" ] || rec="${rec}${tab}${target}"
        run "$P" --fsetpath /f snapdiff -F "$T/r" s1 s2 <<< "$rec"
        [ "$status" -eq 0 ]
        if [ "$want" = nonzero ]; then
            [[ "${lines[1]}" =~ ^record\ [1-9-] ]] || { echo "$op $path: $output"; false; }
        else
            [ "${lines[1]}" = "record $want" ] || { echo "$op $path: $output"; false; }
        fi
        [ "$(wc -l < "$T/r")" -eq 19 ]
    done <<'CASES'
1|/f/x|0||2
3|/f/d|0||2
12|/f/l|0||2
4|/f/a|0|/f/b|2
4|/f/a|0||-1
1|/f/sub/x|10||nonzero
2|/f/sub/x|10||nonzero
CASES
}

@test "a -F name that is a symbolic link is not followed" {
    echo keep > "$T/victim"
    ln -s "$T/victim" "$T/link"
    run "$P" snapdiff -F "$T/link" s1 s2 < /dev/null
    [ "${lines[-1]}" = "open 15" ]
    [[ "$output" == *"$T/link: Open failed"* ]]
    [ "$(cat "$T/victim")" = keep ]
    # An existing plain file is replaced by the report.
    echo old > "$T/plain"
    run "$P" snapdiff -F "$T/plain" s1 s2 < /dev/null
    [ "${lines[0]}" = "open 0" ]
    [ "$(head -1 "$T/plain")" = "#Comment has to be start with '#'" ]
}

@test "the default report name is used only under a root-owned directory nobody else writes" {
    [ "$(id -u)" -eq 0 ] || skip "needs root to own the kept root"
    mkdir -m 0755 "$T/kept"
    run "$P" --dev /dev/fs1 --fset f1 snapdiff -k "$T/kept" s1 s2 < /dev/null
    [ "${lines[0]}" = "open 0" ]
    f=$(ls "$T/kept")
    [[ "$f" =~ ^snapdiff\.fs1\.f1\.s1\.s2\.[0-9]{8}\.[0-9]{2}\.[0-9]{2}\.[0-9]{2}$ ]]
    [ "$(stat -c %a "$T/kept/$f")" = 600 ]
    # Without a new snapshot or a fileset the names say so.
    run "$P" --dev /dev/fs1 snapdiff -k "$T/kept" s1 '' < /dev/null
    ls "$T/kept" | grep -q '^snapdiff\.fs1\.global\.s1\.activefs\.'
    # A directory others may write, one owned by another user, or a link to a
    # good directory is refused, and nothing is made there.
    while read -r how; do
        rm -rf "$T/bad" "$T/good"; mkdir -m 0755 "$T/good"
        case "$how" in
        group) mkdir -m 0775 "$T/bad" ;;
        other) mkdir -m 1777 "$T/bad" ;;
        owner) mkdir -m 0755 "$T/bad"; chown 65534 "$T/bad" ;;
        link) ln -s "$T/good" "$T/bad" ;;
        missing) ;;
        esac
        run "$P" --dev /dev/fs1 --fset f1 snapdiff -k "$T/bad" s1 s2 < /dev/null
        [ "${lines[-1]}" = "open 15" ] || { echo "$how: $output"; false; }
        [ -z "$(ls -A "$T/good")" ]
    done <<'CASES'
group
other
owner
link
missing
CASES
}

@test "snapdiff-replay applies a report's lines in order over a copy of the old tree" {
    R="$ZELT_BIN_DIR/snapdiff-replay"
    mkdir -p "$T/old/d/sub" "$T/old/gone"
    echo one > "$T/old/d/a.txt"; echo bye > "$T/old/gone/f"; echo keep > "$T/old/k"
    mkdir -p "$T/new/e/n" "$T/new/d/sub"
    printf 'new data here\n' > "$T/new/e/n/b:c"; echo keep > "$T/new/k"
    ln "$T/new/k" "$T/new/k2"; ln -s ../k "$T/new/e/l"
    mv "$T/new/d" "$T/new/e/d2"
    truncate -s 0 "$T/new/k" 2>/dev/null || true
    echo keep > "$T/new/k"
    echo one > "$T/new/e/d2/a.txt"
    m=$(stat -c %Y "$T/new/k")
    # The lines a report of these two trees holds, in its step order, with
    # the fileset root /vorq/fs1 in front of every path and -e encoding.
    cat > "$T/r" <<REP
#Comment has to be start with '#'
#OPCOUNT 00000001 00000000000000000009 00000000
#SNAPDIFF s1 s2
0:DELFILE:20:/vorq/fs1/gone/f
1:DELDIR:19:/vorq/fs1/gone
0:MOVE:3:1:17:1:/vorq/fs1/d:/vorq/fs1/%2EXYZNQX_17_d
1:MKDIR:3:1:30:1:/vorq/fs1/e:16877:2:4096:0:0:0:0:0.0:0.0:0.0:0.0:0
0:MOVE:30:1:17:1:/vorq/fs1/%2EXYZNQX_17_d:/vorq/fs1/e/d2
1:MKDIR:30:1:31:1:/vorq/fs1/e/n:16877:2:4096:0:0:0:0:0.0:0.0:0.0:0.0:0
0:CREATE:31:1:32:1:/vorq/fs1/e/n/b%3Ac:33188:1:0:0:0:0:0:0.0:0.0:0.0:0.0:0
0:SYMLINK:30:1:33:1:/vorq/fs1/e/l:%2E%2E/k:41471:1:4:0:0:0:0:0.0:0.0:0.0:0.0:0
1:WRITE:32:/vorq/fs1/e/n/b%3Ac:0:14:0:0
0:LINK:/vorq/fs1/k:/vorq/fs1/k2
1:METACH:21:/vorq/fs1/k:33188:2:0:0:0:0:$m.0:$m.0:0.0:0.0:0
REP
    run "$R" -e --root /vorq/fs1 "$T/r" "$T/old" "$T/new" "$T/out"
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    diff -r --no-dereference "$T/new" "$T/out"
    [ "$(stat -c %Y "$T/out/k")" = "$m" ]
    [ "$(stat -c %i "$T/out/k")" = "$(stat -c %i "$T/out/k2")" ]
    # A line that cannot be applied stops the replay with its line number.
    printf '0:DELFILE:5:/vorq/fs1/none\n' > "$T/bad"
    sed -i '1i #c' "$T/bad"
    run "$R" -e --root /vorq/fs1 "$T/bad" "$T/old" "$T/new" "$T/out2"
    [ "$status" -eq 2 ]
    [[ "$output" == *"line 2"* ]]
}
