#!/usr/bin/env bats
# ctest-label: sql rt.cli
# Whole queries through the SQL probe: grouping with HAVING and ORDER BY
# over the host with temporary tables, the refusal (-412) of the same query
# on the policy host, and the single group that needs no table there.

# Standard error carries the configuration commands' complaints on hosts
# without them; results and failures are on standard output.
sqlprobe() { "$ZELT_BIN_DIR/sqlprobe" "$@" 2>/dev/null; }

setup() {
    tmp=$(mktemp -d)
    printf 'A:INTEGER\n1\n1\n2\n2\n2\n3\n' > "$tmp/t.tsv"
}

teardown() { rm -rf "$tmp"; }

query='SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1 ORDER BY 2 DESC'

@test "query: groups, HAVING and ORDER BY over the full host" {
    run sqlprobe --host full --table "T=$tmp/t.tsv" query "$query"
    [ "$status" -eq 0 ]
    [ "$output" = $'2\t3\n1\t2' ]
}

@test "query: the policy host refuses what needs a temporary table" {
    run sqlprobe --table "T=$tmp/t.tsv" query "$query"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "SQLERR -412: Query requires Temporary Tables, which are not supported." ]
}

@test "query: one group needs no temporary table" {
    run sqlprobe --table "T=$tmp/t.tsv" query 'SELECT COUNT(*) FROM T'
    [ "$status" -eq 0 ]
    [ "$output" = "6" ]
}

@test "query: NULL cells, DISTINCT and an evaluation failure" {
    printf 'A:INTEGER\tB:INTEGER\n1\t\\N\n1\t\\N\n2\t5\n' > "$tmp/n.tsv"
    run sqlprobe --host full --table "T=$tmp/n.tsv" query 'SELECT DISTINCT A, B FROM T'
    [ "$status" -eq 0 ]
    [ "$output" = $'1\tNULL\n2\t5' ]
    run sqlprobe --host full --table "T=$tmp/n.tsv" query 'SELECT (SELECT A FROM T) FROM T'
    [ "$status" -eq 2 ]
    [[ "${lines[0]}" == "SQLERR -409: "* ]]
}

@test "--host takes full or policy only" {
    run sqlprobe --host other query 'SELECT A FROM T'
    [ "$status" -eq 3 ]
}

@test "the full host knows the enumerated type COLOR; the policy host none" {
    run sqlprobe --host full expr -v 'COLOR::GREEN'
    [ "$status" -eq 0 ]
    [ "$output" = $'GREEN\nENUMERATED(COLOR)' ]
    run sqlprobe expr 'COLOR::GREEN'
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "SQLERR -312: "* ]]
    # Enumerated keys group and sort by ordinal in the temporary tables.
    printf 'K:ENUMERATED(0,3)\tV:INTEGER\nBLUE\t1\nRED\t2\nBLUE\t3\n' > "$tmp/e.tsv"
    run sqlprobe --host full --table "E=$tmp/e.tsv" query 'SELECT K, SUM(V) FROM E GROUP BY K ORDER BY K DESC'
    [ "$status" -eq 0 ]
    [ "$output" = $'BLUE\t4\nRED\t2' ]
}
