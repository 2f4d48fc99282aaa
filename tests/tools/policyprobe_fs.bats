#!/usr/bin/env bats
# ctest-label: pc pc.cli xam standin
# The policy probe with the file system's services installed (--fs): XATTR,
# XATTR_INTEGER and XATTR_FLOAT of objects read by inode scan (object=),
# SetXattr applied, removed and held back by --test-mode, GetAcl, SNAP_ID
# with a literal and a row name, external tables from a file and from a
# command (--xtable), and the usage errors of the new options.

setup() {
    tmp=$(mktemp -d /tmp/policyfs.XXXXXX)
    P="$ZELT_BIN_DIR/policyprobe"
    sd="$tmp/sd"
    fs="$tmp/fs"
    mkdir -p "$sd/fs1/snapshots/s1" "$sd/fs1/snapshots/s2" "$fs/proj/ind"
    : > "$sd/fs1/snapshots/s1.map"
    : > "$sd/fs1/snapshots/s2.map"
    cat > "$sd/vorq.conf" <<EOF
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
  fileset ind id 1 junction proj/ind independent
  snapshot s1 id 7 created 1000.5
  snapshot s2 id 8 fileset ind
EOF
    export VORQ_STANDIN_DIR="$sd"
}

teardown() { rm -rf "$tmp"; }

# One rule list per expression: line K of the output shows expression K.
policy() {
    local k=0 expr
    : > "$tmp/policy"
    for expr in "$@"; do
        printf "RULE 'r%d' LIST 'l%d' SHOW(%s)\n" "$k" "$k" "$expr" >> "$tmp/policy"
        k=$((k + 1))
    done
}

# The show= values of the output, one a line.
shows() { sed -n 's/.* show=\(.*\) size=.*/\1/p'; }

@test "XATTR family reads the scanned object's attributes" {
    echo x > "$fs/f"
    echo y > "$fs/bare"
    setfattr -n user.vorq.a -v xy "$fs/f"
    setfattr -n user.num -v 0x2a00000000000000 "$fs/f"   # 42, little-endian
    setfattr -n user.flt -v 0x0000000000000440 "$fs/f"   # 2.5
    policy "XATTR('vorq.a')" "VARCHAR(XATTR_INTEGER('user.num'))" "VARCHAR(XATTR_FLOAT('user.flt'))" \
        "XATTR('user.none')" "XATTR('vorq.A')" "XATTR('vorq.a')"
    run "$P" match "$tmp/policy" --fs "$fs" --attr "object=$fs/f" --attr "object=$fs/bare" --attr "name=f"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep '^0 ' | shows | tr '\n' '|')" = "xy|42|+2.50000000000000E+000|NULL|NULL|xy|" ]
    # An object without the attribute, and a row without object=: NULL.
    [ "$(echo "$output" | grep '^1 ' | shows | sort -u)" = "NULL" ]
    [ "$(echo "$output" | grep '^2 ' | shows | sort -u)" = "NULL" ]
}

@test "object= fills the record from the scan; other keys override" {
    echo hello > "$fs/g"
    chmod 0640 "$fs/g"
    policy "VARCHAR(FILE_SIZE)" "MODE" "NAME" "PATH_NAME" "VARCHAR(USER_ID)"
    run "$P" match "$tmp/policy" --fs "$fs" --attr "object=$fs/g" --attr "object=$fs/g name=other uid=77"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep '^0 ' | shows | tr '\n' '|')" = "6|-rw-r-----|g|$fs/g|$(id -u)|" ]
    [ "$(echo "$output" | grep '^1 ' | shows | tr '\n' '|')" = "6|-rw-r-----|other|$fs/g|77|" ]
}

@test "SetXattr sets and removes; --test-mode leaves the file alone" {
    echo x > "$fs/s"
    printf "RULE 's' LIST 'x' ACTION(SetXattr('vorq.b','1'))\n" > "$tmp/set"
    run "$P" match "$tmp/set" --fs "$fs" --attr "object=$fs/s"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(getfattr --only-values -n user.vorq.b "$fs/s")" = "1" ]
    printf "RULE 's' LIST 'x' SHOW(VARCHAR(SetXattr('vorq.b', XATTR('user.none'))))\n" > "$tmp/remove"
    run "$P" match "$tmp/remove" --fs "$fs" --attr "object=$fs/s"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == *"show=TRUE"* ]]
    ! getfattr -n user.vorq.b "$fs/s"
    printf "RULE 's' LIST 'x' SHOW(VARCHAR(SetXattr('vorq.c','1')))\n" > "$tmp/held"
    run "$P" match "$tmp/held" --fs "$fs" --test-mode --attr "object=$fs/s"
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == *"show=TRUE"* ]]
    ! getfattr -n user.vorq.c "$fs/s"
}

@test "GetAcl shows the mode's entries, and errors as the function gives them" {
    echo x > "$fs/a"
    chmod 0640 "$fs/a"
    policy "GetAcl('')" "GetAcl('bogus')"
    run "$P" match "$tmp/policy" --fs "$fs" --attr "object=$fs/a" --attr "object=$fs/a path=$fs/missing"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep '^0 ' | shows | tr '\n' '|')" = "u::rw, g::r, o::, |NULL|" ]
    [ "$(echo "$output" | grep '^1 0 ' | shows)" = "(ENOENT)" ]
}

@test "SNAP_ID of the run's file system, by literal and by row" {
    echo x > "$fs/n"
    policy "VARCHAR(SNAP_ID('s1'))" "VARCHAR(SNAP_ID('ind', 's2'))" "VARCHAR(SNAP_ID(NAME))"
    run "$P" match "$tmp/policy" --fs "$fs" --attr "object=$fs/n name=s1" --attr "object=$fs/n name=nosuch"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep '^0 ' | shows | tr '\n' '|')" = "7|8|7|" ]
    [ "$(echo "$output" | grep '^1 2 ' | shows)" = "NULL" ]
    policy "VARCHAR(SNAP_ID('nosuch'))"
    run "$P" match "$tmp/policy" --fs "$fs" --attr "name=n"
    echo "$output"
    [ "$status" -eq 1 ]
    [[ "$output" == *"Expression 'SNAP_ID' is or yields a NULL value"* ]]
}

@test "--xtable: a file and the same file through a command give the same answers" {
    printf '::COLORS\nKEY:COLOR:SIZE\napple:red:3\npear:green:5\n' > "$tmp/t"
    policy "Xtable('COLORS', 'COLOR', NAME)" "Xtable('COLORS', 'SIZE', NAME)" "Xtable('COLORS', 'NONE', NAME)"
    run "$P" match "$tmp/policy" --xtable "$tmp/t" --attr name=apple --attr name=pear --attr name=fig
    echo "$output"
    [ "$status" -eq 0 ]
    fromFile=$(echo "$output" | shows | tr '\n' '|')
    [ "$fromFile" = "red|3|NULL|green|5|NULL|NULL|NULL|NULL|" ]
    run "$P" match "$tmp/policy" --xtable "|cat '$tmp/t'" --attr name=apple --attr name=pear --attr name=fig
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | shows | tr '\n' '|')" = "$fromFile" ]
}

@test "--xtable load failures end the run with the load's code" {
    policy "'x'"
    while IFS=$'\t' read -r source code; do
        run "$P" match "$tmp/policy" --xtable "$source" --attr name=a
        echo "$source -> $status: $output"
        [ "$status" -eq 1 ]
        [ "${lines[${#lines[@]}-1]}" = "xtable_load: $code" ]
    done <<EOF
$tmp/missing	2
$tmp	21
|/nonexistent/command/xyz	127
|exit 3	3
EOF
}

@test "usage errors of the file-system options" {
    policy "'x'"
    run "$P" match "$tmp/policy" --attr "object=$fs"
    [ "$status" -eq 64 ]
    [[ "$output" == *"bad item 'object' (needs --fs PATH)"* ]]
    run "$P" match "$tmp/policy" --test-mode --attr name=a
    [ "$status" -eq 64 ]
    [[ "$output" == *"--test-mode needs --fs PATH"* ]]
    run "$P" match "$tmp/policy" --fs "$tmp/elsewhere" --attr name=a
    [ "$status" -eq 1 ]
    [[ "$output" == *"--fs $tmp/elsewhere"* ]]
    run "$P" match "$tmp/policy" --fs "$fs" --attr "object=$fs/absent"
    [ "$status" -eq 1 ]
    [[ "$output" == *"$fs/absent"* ]]
}

@test "lweSend without a loadable librdkafka: NULL and the load message for every send" {
    lib=""
    for dir in /usr/lib/x86_64-linux-gnu /usr/lib/aarch64-linux-gnu /usr/lib64 /usr/lib; do
        [ -e "$dir/librdkafka.so" ] && { lib=$(realpath "$dir/librdkafka.so"); break; }
    done
    [ -n "$lib" ] || skip "librdkafka.so is not installed"
    : > "$tmp/empty.so"
    echo x > "$fs/e"
    printf "RULE 'e' LIST 'l' SHOW(VARCHAR(lweSend('127.0.0.1:1', 't1')))\n" > "$tmp/send"
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --bind "$tmp/empty.so:$lib" -- \
        env VORQ_STANDIN_DIR="$sd" "$P" match "$tmp/send" --fs "$fs" \
        --attr "object=$fs/e" --attr "object=$fs/e"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(echo "$output" | grep -c 'show=NULL')" -eq 2 ]
    [ "$(echo "$output" | grep -c 'Failed to load librdkafka library')" -eq 2 ]
}
