#!/usr/bin/env bats
# ctest-label: sql rt.cli
# The SQL probe end to end: search conditions over fixture tables, literal
# and predicate values through expr, the tokenizer, messages, and every
# failure's SQLERR/SQLCTX lines and exit code.

sqlprobe() { "$ZELT_BIN_DIR/sqlprobe" "$@"; }

setup() {
    tmp=$(mktemp -d)
    # Rows 1 and 4 are larger than 1024 bytes and end in .tmp; row 5 is
    # exactly 1024, row 3 small, row 2 another suffix.
    printf 'NAME:VARCHAR(256)\tFILE_SIZE:BIGINT\tMODIFICATION_TIME:TIMESTAMP\n' > "$tmp/files.tsv"
    printf 'a.tmp\t2048\t2024-01-02 03:04:05\n' >> "$tmp/files.tsv"
    printf 'b.txt\t4096\t2024-01-03 03:04:05\n' >> "$tmp/files.tsv"
    printf 'c.tmp\t100\t2024-01-04 03:04:05\n' >> "$tmp/files.tsv"
    printf 'd.tmp\t1025\t\\N\n' >> "$tmp/files.tsv"
    printf 'e.tmp\t1024\t2024-01-06 03:04:05\n' >> "$tmp/files.tsv"
}

teardown() { rm -rf "$tmp"; }

# Reads rows of pattern # exit code # the first line of the failure, or the
# numbers of the matching rows, and runs each as an extended REGEX over the
# NAME column of $tmp/names.tsv. The timeout keeps a regression from hanging
# the suite; it measures nothing.
search_rows_each() {
    local pattern code want
    while IFS='#' read -r pattern code want; do
        run timeout 60 "$ZELT_BIN_DIR/sqlprobe" --table T="$tmp/names.tsv" search "WHERE REGEX(NAME, '$pattern', 'x')"
        [ "$status" -eq "$code" ] || { echo "$pattern: exit $status: ${output:0:300}"; return 1; }
        if [ "$code" -eq 0 ]; then
            [ "${lines[*]}" = "$want" ] || { echo "$pattern: ${lines[*]}"; return 1; }
        else
            [[ "${lines[0]}" == "$want"* ]] || { echo "$pattern: ${lines[0]:0:300}"; return 1; }
        fi
    done
}

@test "search prints the numbers of the matching rows" {
    run sqlprobe --table T="$tmp/files.tsv" search "WHERE FILE_SIZE > 1024 AND NAME LIKE '%.tmp'"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n4' ]
}

@test "search: WHEN, NULL cells and the evaluation instant" {
    run sqlprobe --table T="$tmp/files.tsv" search "WHEN MODIFICATION_TIME IS NULL"
    [ "$status" -eq 0 ]
    [ "$output" = "4" ]
    run sqlprobe --now '2024-01-04 00:00:00.5' --zone 60 --table T="$tmp/files.tsv" \
        search "WHERE MODIFICATION_TIME < TIMESTAMP '2024-01-04 00:00:00'"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n2' ]
}

@test "blank and empty search texts" {
    run sqlprobe --table T="$tmp/files.tsv" search " "
    [ "$status" -eq 0 ]
    [ "$output" = $'1\n2\n3\n4\n5' ]
    run sqlprobe --table T="$tmp/files.tsv" search "/* nothing */"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 5 ]
    run sqlprobe search ""
    [ "$status" -eq 2 ]
    [[ "$output" == "SQLERR -201: Unexpected SQL result code - -201." ]]
}

@test "expr: literal and predicate values with their types" {
    run sqlprobe -v expr "1 = 1"
    [ "$status" -eq 0 ]
    [ "$output" = $'TRUE\nBOOLEAN' ]
    run sqlprobe expr -v "1 = 1"
    [ "$output" = $'TRUE\nBOOLEAN' ]
    run sqlprobe expr "X'4142'"
    [ "$status" -eq 0 ]
    [ "$output" = "AB" ]
    run sqlprobe expr "DATE '2024-02-29'"
    [ "$status" -eq 0 ]
    [ "$output" = "2024-02-29" ]
    run sqlprobe --table T="$tmp/files.tsv" expr "FILE_SIZE"
    [ "$status" -eq 0 ]
    [ "$output" = "2048" ]
}

@test "expr over a table without rows prints no value" {
    printf 'A:INTEGER\n' > "$tmp/empty.tsv"
    run sqlprobe --table E="$tmp/empty.tsv" expr "A = 1"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "a literal its type refuses fails at preparation with its context" {
    run sqlprobe expr "DATE 'x'"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -401: The value 'x' can not be assigned or converted to SQL data type DATE." ]
    [[ "${lines[1]}" == "SQLCTX: "*"{{{'x'}}}"* ]]
    [ "${#lines[@]}" -eq 2 ]
}

@test "a syntax error names the token where the parse stopped" {
    run sqlprobe search "WHERE a = 1 )"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -306: Unexpected SQL punctuation token - ')'." ]
    [ "${lines[1]}" = "SQLCTX: WHERE a = 1 {{{)}}}" ]
}

@test "an incomplete expression points at the end of the text the user gave" {
    # The probe's own ") FROM ONE" is where the parse stops; the context
    # stays within the user's text.
    run sqlprobe expr "1 +"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -306: Unexpected SQL punctuation token - ')'." ]
    [ "${lines[1]}" = "SQLCTX: 1 +{{{}}}" ]
}

@test "XFUN of an unknown name" {
    run sqlprobe expr "XFUN('nosuch')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -348: "*"nosuch"* ]]
}

@test "an unknown column fails the search before any row" {
    run sqlprobe --table T="$tmp/files.tsv" search "WHERE NOSUCH = 1"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -344: 'NOSUCH' is an unsupported or unknown attribute or variable name in this context." ]
    [ "${lines[1]}" = "SQLCTX: WHERE {{{NOSUCH}}} = 1" ]
}

@test "tokens prints one token a line with tab-separated fields" {
    run sqlprobe tokens "a==b AND x'4142'"
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 5 ]
    [ "${lines[0]}" = $'0\t360\t1\t0\t1\tA' ]
    [ "${lines[1]}" = $'1\t375\t4\t1\t2\t==' ]
    [ "${lines[2]}" = $'2\t360\t1\t3\t1\tB' ]
    [ "${lines[3]}" = $'3\t259\t0\t5\t3\tAND' ]
    [ "${lines[4]}" = $'4\t371\t3\t10\t6\t4142' ]
}

@test "tokens: numbers add precision and scale; a scan failure ends with exit 1" {
    run sqlprobe tokens "1.25"
    [ "$status" -eq 0 ]
    [ "$output" = $'0\t367\t3\t0\t4\t1.25\t3\t2' ]
    run sqlprobe tokens "a ?b"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = $'0\t360\t1\t0\t1\tA' ]
    [ "${lines[1]}" = "SQLERR -308: Invalid SQL token - '?b'." ]
    [ "${lines[2]}" = "SQLCTX: a {{{?b}}}" ]
}

@test "texts that end in white space or a comment are scanned to their end only" {
    run sqlprobe tokens ' '
    [ "$status" -eq 0 ]
    [ "$output" = "" ]
    run sqlprobe tokens 'WHERE '
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 1 ]
    [[ "${lines[0]}" == *$'\tWHERE' ]]
    run sqlprobe tokens '1 /* c */'
    [ "$status" -eq 0 ]
    [ "$output" = $'0\t366\t3\t0\t1\t1\t1\t0' ]
    run sqlprobe expr '1 '
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
}

@test "expr: CASE and COALESCE over decimals have room for both" {
    run sqlprobe -v expr "COALESCE(1., .5)"
    [ "$status" -eq 0 ]
    [ "$output" = $'1.0\nDECIMAL(2,1)' ]
    run sqlprobe -v expr "CASE WHEN 1 = 1 THEN 99.5 ELSE .125 END"
    [ "$status" -eq 0 ]
    [ "$output" = $'99.500\nDECIMAL(5,3)' ]
    run sqlprobe -v expr "COALESCE(CAST(NULL AS DECIMAL(31,0)), 1.25)"
    [ "$status" -eq 0 ]
    [ "$output" = $'1\nDECIMAL(31,0)' ]
}

@test "expr: a regular expression that would compile too large is refused" {
    run sqlprobe expr "REGEX('a', 'a++++++++++++++++++++')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -404: "* ]]
    run sqlprobe expr "RegexReplace('a', '(a)++++++++++++++++++++', 'x')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -404: "* ]]
    run sqlprobe expr "REGEX('a', '((((((((((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+')"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -404: "* ]]
    # Copies of what can match empty: regcomp would take seconds and
    # gigabytes.
    for pattern in '(b)++*++++++++++++' '(b*){10000}' '(|b){5000}' '(a|||||||||||||||||||)+++++'; do
        run sqlprobe expr "REGEX('a', '$pattern')"
        [ "$status" -eq 1 ] || { echo "$pattern: exit $status"; false; }
        [[ "${lines[0]}" == "SQLERR -404: "* ]]
    done
    run sqlprobe expr "REGEX('aaa', '^a++++\$')"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
    run sqlprobe expr "REGEX('a', '^(b*){600}a\$')"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
}

@test "search: a back-reference whose matching would explode on a long name is refused" {
    long=$(head -c 150 /dev/zero | tr '\0' a)
    printf 'NAME:VARCHAR(256)\n%s\nab.ab\nabba\n' "$long" > "$tmp/names.tsv"
    search_rows_each <<'EOR'
(a*)*\1b#1#SQLERR -404: 
(a*)(a*)\1\2b#1#SQLERR -404: 
(a|aa)+\1b#1#SQLERR -404: 
^(.*)[.]\1$#0#2
(.)\1#0#1 3
^a*$#0#1
(a|b)+a#0#1 3
EOR
}

@test "search: a back-reference costs a bounded number of steps on the longest names and paths" {
    # A name of 255 bytes, a path of 4,095, a path of 4,095 with slashes:
    # each starts with the 'c' the patterns need, where it helps no match.
    name=c$(head -c 254 /dev/zero | tr '\0' a)
    path=c$(head -c 4094 /dev/zero | tr '\0' a)
    slashes=c$(head -c 2047 /dev/zero | tr '\0' a | sed 's|a|/a|g')
    [ "${#name}" -eq 255 ] && [ "${#path}" -eq 4095 ] && [ "${#slashes}" -eq 4095 ]
    printf 'NAME:VARCHAR(4095)\n%s\n%s\n%s\nab.ab\n' "$name" "$path" "$slashes" > "$tmp/names.tsv"
    # A pattern either answers for every row or fails the row whose matching
    # would take longer than its steps allow (-417).
    search_rows_each <<'EOR'
(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)a*\1\2\3\4\5\6\7\8\9b#0#4
(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)a*\1\2\3\4\5\6\7\8\9c#0#1 2 3
(a+)\1c#2#SQLERR -417: The value 'caaaa
(a|aa)(a|aa)(a|aa)(a|aa)\1\2\3\4c#0#
(/a+)\1c#0#
^(.*)[.]\1$#0#4
(.)\1#0#1 2
EOR
    # The same through RegexReplace, and in a basic expression.
    run timeout 60 "$ZELT_BIN_DIR/sqlprobe" --table T="$tmp/names.tsv" search "WHERE RegexReplace(NAME, '(a+)\\1c', 'x') IS NULL"
    [ "$status" -eq 2 ]
    [ "${lines[0]}" = 1 ]
    [[ "${lines[1]}" == "SQLERR -417: The value 'caaaa"*"for operator 'REGEXREPLACE'." ]]
    run timeout 60 "$ZELT_BIN_DIR/sqlprobe" --table T="$tmp/names.tsv" search "WHERE REGEX(NAME, '\\(a\\+\\)\\1c', 'b')"
    [ "$status" -eq 2 ]
    [[ "${lines[0]}" == "SQLERR -417: "* ]]
}

@test "msg formats a code with its parameters" {
    run sqlprobe msg -315 INTEGER VARCHAR '='
    [ "$status" -eq 0 ]
    [ "$output" = "The SQL data types INTEGER and VARCHAR are incompatible for operator '='." ]
    run sqlprobe -v msg -343 FILES
    [ "$output" = $'The reference \'FILES\' is an unknown SQL table name.\n50004' ]
    run sqlprobe msg 100
    [ "$status" -eq 0 ]
    [ "$output" = "" ]
}

@test "the probe's own errors exit 3 with a message on stderr" {
    run sqlprobe
    [ "$status" -eq 3 ]
    [[ "$output" == *"usage: sqlprobe"* ]]
    run sqlprobe frobnicate x
    [ "$status" -eq 3 ]
    run sqlprobe --bogus expr 1
    [ "$status" -eq 3 ]
    run sqlprobe --zone x expr 1
    [ "$status" -eq 3 ]
    run sqlprobe --now yesterday expr 1
    [ "$status" -eq 3 ]
    run sqlprobe msg notanumber
    [ "$status" -eq 3 ]
    run sqlprobe --table T="$tmp/missing.tsv" search "WHERE 1 = 1"
    [ "$status" -eq 3 ]
    [[ "$output" == *"missing.tsv"* ]]
    printf 'A:NOTATYPE\n1\n' > "$tmp/bad.tsv"
    run sqlprobe --table T="$tmp/bad.tsv" search ""
    [ "$status" -eq 3 ]
    printf 'A:INTEGER\nxyz\n' > "$tmp/bad.tsv"
    run sqlprobe --table T="$tmp/bad.tsv" search ""
    [ "$status" -eq 3 ]
    [[ "$output" == *"line 2"* ]]
    printf 'A:INTEGER\tB:INTEGER\n1\n' > "$tmp/bad.tsv"
    run sqlprobe --table T="$tmp/bad.tsv" search ""
    [ "$status" -eq 3 ]
}

@test "stdout holds only the contract's lines" {
    run bash -c "'$ZELT_BIN_DIR/sqlprobe' frobnicate 2>/dev/null"
    [ "$status" -eq 3 ]
    [ -z "$output" ]
    run bash -c "'$ZELT_BIN_DIR/sqlprobe' search 'WHERE a = 1 )' 2>/dev/null"
    [ "${#lines[@]}" -eq 2 ]
}
