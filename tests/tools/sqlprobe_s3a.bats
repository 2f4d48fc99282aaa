#!/usr/bin/env bats
# ctest-label: sql rt.cli
# Arithmetic, conversions and conditional expressions through the SQL
# probe, as a policy author sees them: values with their types, file ages
# at a fixed instant, errors of constants at preparation (exit 1) and of
# columns per row (exit 2), and the truncation warning that lets a query
# succeed.

sqlprobe() { "$ZELT_BIN_DIR/sqlprobe" "$@"; }

setup() {
    tmp=$(mktemp -d)
    # At 2024-03-31 00:00:00, rows 1 and 3 are older than 30 days, row 2 is
    # exactly 30 days old, row 4 has no time and row 5 is recent.
    printf 'NAME:VARCHAR(32)\tMODIFICATION_TIME:TIMESTAMP\n' > "$tmp/files.tsv"
    printf 'old.log\t2024-01-15 08:00:00\n' >> "$tmp/files.tsv"
    printf 'edge.log\t2024-03-01 00:00:00\n' >> "$tmp/files.tsv"
    printf 'older.log\t2023-12-31 23:59:59\n' >> "$tmp/files.tsv"
    printf 'unknown.log\t\\N\n' >> "$tmp/files.tsv"
    printf 'new.log\t2024-03-30 12:00:00\n' >> "$tmp/files.tsv"
    printf 'A:INTEGER\tB:INTEGER\n1\t0\n' > "$tmp/z.tsv"
    printf 'A:INTEGER\tB:INTEGER\n\\N\t0\n' > "$tmp/n.tsv"
}

teardown() { rm -rf "$tmp"; }

@test "arithmetic prints the value and the result type" {
    run sqlprobe -v expr "CAST(1 AS INTEGER) + CAST(1 AS DECIMAL(5,2))"
    [ "$status" -eq 0 ]
    [ "$output" = $'2.00\nDECIMAL(13,2)' ]
    run sqlprobe -v expr "DATE '2024-03-01' - DATE '2024-02-01'"
    [ "$status" -eq 0 ]
    [ "$output" = $'29\nINTERVAL DAY(7)' ]
    run sqlprobe -v expr "(DATE '2024-03-01' - DATE '2024-02-01') HOURS"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -339: The date-time field HOUR is not present in the expression '2024-03-01' (data type DATE)." ]
}

@test "COALESCE and CASE" {
    run sqlprobe expr "COALESCE(CAST(NULL AS INTEGER), 7)"
    [ "$status" -eq 0 ]
    [ "$output" = "7" ]
    run sqlprobe expr "CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END"
    [ "$status" -eq 0 ]
    [ "$output" = "b" ]
    run sqlprobe --table T="$tmp/n.tsv" expr "COALESCE(A, -1)"
    [ "$status" -eq 0 ]
    [ "$output" = "-1" ]
}

@test "file ages against the evaluation instant" {
    run sqlprobe --now '2024-03-31 00:00:00' --table T="$tmp/files.tsv" \
        search "WHERE CURRENT_TIMESTAMP - MODIFICATION_TIME > INTERVAL '30' DAY"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n3' ]
    run sqlprobe --now '2024-03-31 00:00:00' --table T="$tmp/files.tsv" \
        search "WHERE (CURRENT_TIMESTAMP - MODIFICATION_TIME) DAYS >= INTERVAL '30' DAY"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n2\n3' ]
}

@test "a constant division by zero fails at preparation" {
    run sqlprobe expr "1/0"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -400: Division by zero was detected for operator '/'." ]
    [ "${lines[1]}" = "SQLCTX: 1{{{/}}}0" ]
    [ "${#lines[@]}" -eq 2 ]
}

@test "a division by a zero column fails on its row; a NULL stays NULL" {
    run sqlprobe --table T="$tmp/z.tsv" expr "A / B"
    [ "$status" -eq 2 ]
    [ "${lines[0]}" = "SQLERR -400: Division by zero was detected for operator '/'." ]
    run sqlprobe --table T="$tmp/n.tsv" expr "A / B"
    [ "$status" -eq 0 ]
    [ "$output" = "NULL" ]
}

@test "a cut character string warns and the query succeeds" {
    run sqlprobe expr "VARCHAR('abcdef', 3)"
    [ "$status" -eq 0 ]
    [ "$output" = $'abc\nSQLRC 1' ]
}

@test "type errors of the conversions name their operands" {
    run sqlprobe expr "CAST(INTERVAL '1-2' YEAR TO MONTH AS INTEGER)"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -331: "*"'1-2'"*"INTERVAL YEAR(9) TO MONTH"* ]]
    run sqlprobe expr "FORMATDATETIME('2024-01-01', 'I')"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -329: Unexpected SQL result code - -329." ]
    run sqlprobe expr "CASE 1 WHEN 'a' THEN 1 END"
    [ "$status" -eq 1 ]
    [ "${lines[1]}" = "SQLCTX: CASE 1 {{{WHEN}}} 'a' THEN 1 END" ]
}
