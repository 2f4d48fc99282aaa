#!/usr/bin/env bats
# ctest-label: sql rt.cli
# Extended attributes, snapshot ids, the lookup map and the encoders through
# the SQL probe: --xattr gives every row of the subject the same attributes,
# --snap fills the snapshot-id map, setSys and getSys share the database's
# lookup map for the run, and malformed option values are the probe's own
# errors (exit 3, a message on standard error, nothing on standard output).

bats_require_minimum_version 1.5.0

# Standard error carries the configuration commands' complaints on hosts
# without them; results and failures are on standard output.
sqlprobe() { "$ZELT_BIN_DIR/sqlprobe" "$@" 2>/dev/null; }

setup() {
    tmp=$(mktemp -d)
    printf 'K:VARCHAR(8)\na\nb\nc\n' > "$tmp/keys.tsv"
    printf 'S:VARCHAR(8)\ns1\nnosuch\n' > "$tmp/snaps.tsv"
}

teardown() { rm -rf "$tmp"; }

@test "XATTR: a window of the attribute's bytes; no attribute without --xattr" {
    run sqlprobe --xattr n=616263646566 expr "XATTR('n', 2, 3)"
    [ "$status" -eq 0 ]
    [ "$output" = "bcd" ]
    run sqlprobe expr "XATTR('n')"
    [ "$status" -eq 0 ]
    [ "$output" = "NULL" ]
    # Another name than the one given is absent too.
    run sqlprobe --xattr n=616263646566 expr "XATTR('m')"
    [ "$status" -eq 0 ]
    [ "$output" = "NULL" ]
}

@test "XATTR windows over abcdef, also where start + length passes 2^31" {
    local -a cases=(
        "XATTR('n', 7)|"
        "XATTR('n', 8)|NULL"
        "XATTR('n', -7)|NULL"
        "XATTR('n', -6)|abcdef"
        "XATTR('n', 5, 10)|ef"
        "XATTR('n', 2, 2147483647)|bcdef"
        "XATTR_INTEGER('n', -1, 4, 'B')|24930"
        "XATTR_INTEGER('n', 7)|NULL"
        "XATTR_INTEGER('n', 6, 2147483647, 'B')|102"
    )
    for c in "${cases[@]}"; do
        run sqlprobe --xattr n=616263646566 expr "${c%%|*}"
        [ "$status" -eq 0 ] && [ "$output" = "${c#*|}" ] || {
            echo "case ${c%%|*}: status $status, output '$output'"
            false
        }
    done
    # An unknown form fails the evaluation.
    run sqlprobe --xattr n=616263646566 expr "XATTR_INTEGER('n', 1, 2, 'BIGENDIAN')"
    [ "$status" -eq 2 ]
    [[ "${lines[0]}" == "SQLERR -404: "* ]]
}

@test "several --xattr options, a name holding '=' and an empty value" {
    run sqlprobe --xattr a=61 --xattr b=62 expr "XATTR('a') || XATTR('b')"
    [ "$status" -eq 0 ]
    [ "$output" = "ab" ]
    # All attributes in the order given, in the default format.
    run sqlprobe --xattr a=61 --xattr b=62 expr "GetXattrs()"
    [ "$status" -eq 0 ]
    [ "$output" = "a=61,b=62," ]
    # The value starts after the last '='.
    run sqlprobe --xattr 'user.a=b=6869' expr "XATTR('user.a=b')"
    [ "$status" -eq 0 ]
    [ "$output" = "hi" ]
    # No digits: the attribute exists with an empty value, which is not NULL.
    run sqlprobe --xattr e= expr "Length(XATTR('e'))"
    [ "$status" -eq 0 ]
    [ "$output" = "0" ]
}

@test "XATTR_INTEGER and XATTR_FLOAT read binary and decimal forms" {
    run sqlprobe --xattr b=FFFE expr "XATTR_INTEGER('b', 1, 2, 'B')"
    [ "$status" -eq 0 ]
    [ "$output" = "-2" ]
    run sqlprobe --xattr b=FFFE expr "XATTR_INTEGER('b', 1, 2)"
    [ "$status" -eq 0 ]
    [ "$output" = "-257" ]
    # A big-endian single 1.0, and the text "2.5 " as decimal.
    run sqlprobe --xattr f=3F800000 expr "XATTR_FLOAT('f', 1, 4, 'BS') = 1.0"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
    run sqlprobe --xattr f=3F800000 -v expr "XATTR_FLOAT('f', 1, 4, 'BS')"
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "DOUBLE_PRECISION" ]
    run sqlprobe --xattr d=322E3520 expr "XATTR_FLOAT('d', 1, 4, 'D') = 2.5"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
    run sqlprobe expr "XATTR_FLOAT('d', 1, 4, 'D')"
    [ "$status" -eq 0 ]
    [ "$output" = "NULL" ]
}

@test "search: every row of a multi-row subject carries the attributes" {
    run sqlprobe --xattr a=31 --xattr b=32 --table "T=$tmp/keys.tsv" search "WHERE XATTR('a') = '1'"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n2\n3' ]
    # A column as the name: rows a and b find their attribute, row c none.
    run sqlprobe --xattr a=31 --xattr b=32 --table "T=$tmp/keys.tsv" search "WHERE XATTR(K) IS NOT NULL"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n2' ]
    run sqlprobe --xattr a=31 --xattr b=32 --table "T=$tmp/keys.tsv" query "SELECT K, XATTR(K), XATTR('b') FROM T"
    [ "$status" -eq 0 ]
    [ "$output" = $'a\t1\t2\nb\t2\t2\nc\tNULL\t2' ]
    run sqlprobe --table "T=$tmp/keys.tsv" search "WHERE XATTR('a') IS NULL"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n2\n3' ]
}

@test "SNAP_ID: by name, by fileset and name, and an unknown constant name" {
    run sqlprobe --snap s1=42 expr "SNAP_ID('s1')"
    [ "$status" -eq 0 ]
    [ "$output" = "42" ]
    run sqlprobe --snap fs/s1=7 --snap s1=42 expr "SNAP_ID('fs', 's1')"
    [ "$status" -eq 0 ]
    [ "$output" = "7" ]
    run sqlprobe --snap fs/s1=7 --snap s1=42 expr "SNAP_ID('s1')"
    [ "$status" -eq 0 ]
    [ "$output" = "42" ]
    run sqlprobe --snap s1=2147483647 expr "SNAP_ID('s1')"
    [ "$status" -eq 0 ]
    [ "$output" = "2147483647" ]
    # A constant name the map does not know fails at preparation.
    run sqlprobe --snap s1=42 expr "SNAP_ID('nosuch')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -352: "* ]]
    # The entry with a fileset is not found without it, nor the other way.
    run sqlprobe --snap fs/s1=7 expr "SNAP_ID('s1')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -352: "* ]]
    run sqlprobe --snap s1=42 expr "SNAP_ID('fs', 's1')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -352: "* ]]
}

@test "SNAP_ID of a column: an unknown name is NULL at evaluation" {
    run sqlprobe --snap s1=42 --table "T=$tmp/snaps.tsv" query "SELECT S, SNAP_ID(S) FROM T"
    [ "$status" -eq 0 ]
    [ "$output" = $'s1\t42\nnosuch\tNULL' ]
    run sqlprobe --snap s1=42 --table "T=$tmp/snaps.tsv" search "WHERE SNAP_ID(S) IS NULL"
    [ "$status" -eq 0 ]
    [ "$output" = "2" ]
}

@test "setSys and getSys share the lookup map within a condition and across rows" {
    run sqlprobe search "WHERE setSys('k', 'v') = 'v' AND getSys('k') = 'v'"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    run sqlprobe expr "getSys('k')"
    [ "$status" -eq 0 ]
    [ "$output" = "NULL" ]
    # Row 1 finds the key unset and sets it; later rows see it.
    run sqlprobe --table "T=$tmp/keys.tsv" search "WHERE getSys('k') IS NULL AND setSys('k', K) = K"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    # A later setSys replaces the value.
    run sqlprobe --table "T=$tmp/keys.tsv" search "WHERE setSys('k', K) = K AND getSys('k') = K"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n2\n3' ]
}

@test "IntToBase and PercentEncode" {
    local -a cases=(
        "IntToBase(5, 'ab')|bab"
        "IntToBase(255, '0123456789ABCDEF')|FF"
        "IntToBase(-5, '01')|-101"
        "IntToBase(7, 'a')|NULL"
        "PercentEncode('a b', TRUE)|a%20b"
        "PercentEncode('a b')|a b"
        "PercentEncode('a:b')|a%3Ab"
    )
    for c in "${cases[@]}"; do
        run sqlprobe expr "${c%%|*}"
        [ "$status" -eq 0 ] && [ "$output" = "${c#*|}" ] || {
            echo "case ${c%%|*}: status $status, output '$output'"
            false
        }
    done
}

@test "HashToFloat is the same in every run and depends on the seed" {
    run sqlprobe expr "HashToFloat('abc')"
    [ "$status" -eq 0 ]
    local plain=$output
    [ "$plain" != "NULL" ]
    run sqlprobe expr "HashToFloat('abc')"
    [ "$output" = "$plain" ]
    run sqlprobe expr "HashToFloat('abc', 'k')"
    [ "$status" -eq 0 ]
    local seeded=$output
    [ "$seeded" != "$plain" ]
    run sqlprobe expr "HashToFloat('abc', 'k')"
    [ "$output" = "$seeded" ]
    run sqlprobe expr "HashToFloat('abc') >= 0 AND HashToFloat('abc') <= 1"
    [ "$output" = "TRUE" ]
}

@test "malformed --xattr and --snap values are usage errors" {
    local -a cases=(
        "--xattr n=ABC"          # odd number of hex digits
        "--xattr n=GG"           # not hexadecimal
        "--xattr n=4G"
        "--xattr n"              # no '='
        "--xattr =41"            # empty name
        "--snap s1=x"            # ID not a number
        "--snap s1=4x"
        "--snap s1="
        "--snap s1=-1"           # ID out of range
        "--snap s1=2147483648"
        "--snap s1"              # no '='
        "--snap =4"              # empty name
        "--snap fs/=4"
        "--snap /s1=4"           # empty fileset
    )
    for c in "${cases[@]}"; do
        local opt=${c%% *} value=${c#* }
        run --separate-stderr "$ZELT_BIN_DIR/sqlprobe" "$opt" "$value" expr 1
        [ "$status" -eq 3 ] && [ -z "$output" ] && [[ "$stderr" == *"sqlprobe: $opt wants "*"$value"* ]] || {
            echo "case $c: status $status, stdout '$output', stderr '$stderr'"
            false
        }
    done
    # A missing value takes the subcommand as the value and fails as well.
    run --separate-stderr "$ZELT_BIN_DIR/sqlprobe" --snap expr 1
    [ "$status" -eq 3 ]
    [ -z "$output" ]
}
