#!/usr/bin/env bats
# ctest-label: sql rt.cli
# Numeric, string, date and pattern functions through the SQL probe, as a
# policy author sees them: values at a fixed instant, file names matched by
# pattern, errors of constants at preparation (exit 1) and of column values
# per row (exit 2).

sqlprobe() { "$ZELT_BIN_DIR/sqlprobe" "$@"; }

setup() {
    tmp=$(mktemp -d)
    printf 'NAME:VARCHAR(64)\tSTART:LARGEINT\n' > "$tmp/files.tsv"
    printf 'a.o\t1\n' >> "$tmp/files.tsv"
    printf 'b.c\t2\n' >> "$tmp/files.tsv"
    printf 'dir/c.o\t3000000000\n' >> "$tmp/files.tsv"
    printf 'd.O\t1\n' >> "$tmp/files.tsv"
}

teardown() { rm -rf "$tmp"; }

@test "the current date is the instant the query was opened with" {
    run sqlprobe --now '2024-03-04 10:00:00' expr "DAYNAME(CURRENT_DATE)"
    [ "$status" -eq 0 ]
    [ "$output" = "Monday" ]
    run sqlprobe --now '2024-03-04 10:00:00' --zone 330 -v expr "CURRENT_TIMEZONE"
    [ "$status" -eq 0 ]
    [ "$output" = $'5:30\nINTERVAL HOUR(2) TO MINUTE' ]
    run sqlprobe --now '2024-03-04 10:00:00' expr "WEEK(CURRENT_TIMESTAMP)"
    [ "$output" = "10" ]
}

@test "substrings and trimming" {
    run sqlprobe expr "SUBSTR('abcdef', 2, 3)"
    [ "$status" -eq 0 ]
    [ "$output" = "bcd" ]
    run sqlprobe expr "TRIM('  a  ')"
    [ "$status" -eq 0 ]
    [ "$output" = "a" ]
    run sqlprobe expr "SUBSTR('abcdef', 8)"
    [ "$output" = "NULL" ]
}

@test "regular expressions and wildcards" {
    run sqlprobe expr "Regex('a.c', '*.c', 'f')"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
    run sqlprobe expr "RegexReplace('abc', 'b', 'X')"
    [ "$status" -eq 0 ]
    [ "$output" = "X" ]
    run sqlprobe expr "REGEX('abc', 'B', 'ix')"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
    run sqlprobe expr "RegexReplace('a1b22c', '[0-9]+', '\\^<\\0>\\\$', 'xg')"
    [ "$output" = "a<1>b<22>c" ]
}

@test "a search matches file names by pattern" {
    run sqlprobe --table T="$tmp/files.tsv" search "WHERE Regex(NAME, '[.]o\$')"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n3' ]
    run sqlprobe --table T="$tmp/files.tsv" search "WHERE Regex(NAME, '[.]o\$', 'ix')"
    [ "$output" = $'1\n3\n4' ]
    run sqlprobe --table T="$tmp/files.tsv" search "WHERE CountSubstr(NAME, '/') = 1"
    [ "$output" = "3" ]
}

@test "bad flags or patterns fail at preparation" {
    run sqlprobe expr "Regex('abc', 'b', 'if')"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -404: The value 'if' (data type CHAR(2)) is not a valid argument for operator 'REGEX'." ]
    [[ "${lines[1]}" == "SQLCTX: "*"{{{'if'}}}"* ]]
    run sqlprobe expr "Regex('x', '(')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -404: The value '(' "* ]]
    run sqlprobe expr "Regex('x')"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -349: Too few arguments are specified for SQL scalar function Regex." ]
    run sqlprobe expr "UPPER(5)"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -324: "*"expecting a character string expression." ]]
}

@test "a start beyond 32 bits fails on its row" {
    run sqlprobe --table T="$tmp/files.tsv" search "WHERE SUBSTR(NAME, START) = 'x'"
    [ "$status" -eq 2 ]
    [ "${lines[0]}" = "SQLERR -404: The value '3000000000' (data type LARGEINT) is not a valid argument for operator 'SUBSTR'." ]
}
