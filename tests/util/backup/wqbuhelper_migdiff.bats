#!/usr/bin/env bats
# ctest-label: cli backup
# Migration differences between two candidate lists, and the client-option
# check through the stand-in's option query.

load buhelper_common

T1=2026-01-01T10:00:00.000001
T2=2026-01-02T10:00:00.000001
rec() { echo "$1 $2 $3 $4 ${5:-$T1} ${6:-$T1} ${7:-100} root ${8:-resdnt}"; }

setup() { bu_begin; }
teardown() { bu_end; }

migdiff_case() {
    local name="$1"
    candidates "$T/old.lst" < "$T/old.tab"
    candidates "$T/new.lst" < "$T/new.tab"
    run "$B/wqbuhelper" clustermigdiff "$T/old.lst" "$T/new.lst" "$T/backup" "$T/expire"
    printf '%s\nexit %s\n' "$output" "$status" > "$T/status"
    golden "$T/status" "migdiff-$name/status"
    golden "$T/backup" "migdiff-$name/backup"
    golden "$T/expire" "migdiff-$name/expire"
    ! grep -v ' 0000000000000000 ' "$T/backup" "$T/expire"
}

@test "identical lists give empty lists and zero counts" {
    { rec 10 1 0 /f/a; rec 11 1 0 /f/b; } > "$T/old.tab"; cp "$T/old.tab" "$T/new.tab"
    migdiff_case same
}

@test "ctime only, size change and a moved file" {
    { rec 10 1 0 /f/a; rec 11 1 0 /f/b; rec 12 1 0 /f/c; } > "$T/old.tab"
    { rec 10 1 0 /f/a $T1 $T2; rec 11 1 0 /f/b $T2 $T2 200; rec 12 1 0 /f/moved; } > "$T/new.tab"
    migdiff_case changes
}

@test "the old list ends first, then the new list ends first" {
    rec 10 1 0 /f/a > "$T/old.tab"; { rec 10 1 0 /f/a; rec 11 1 0 /f/b; rec 12 1 0 /f/c; } > "$T/new.tab"
    migdiff_case old-ends
    { rec 10 1 0 /f/a; rec 11 1 0 /f/b; rec 12 1 0 /f/c; } > "$T/old.tab"; rec 10 1 0 /f/a > "$T/new.tab"
    migdiff_case new-ends
}

@test "an unopenable list prints the error status line with zero counts" {
    run "$B/wqbuhelper" clustermigdiff "$T/none" "$T/none2" "$T/backup" "$T/expire"
    [ "$status" -eq 255 ]
    [[ "$output" == *"wqbuhelper::CLUSTERMIGDIFFERR::1::could not open $T/none for read (error=2)"* ]]
    [[ "$output" == *"wqbuhelper::CLUSTERMIGDIFFERR::-1::0::0::0::"* ]]
}

@test "client options: a table of master and node files" {
    local all=$'QUOTESARELITERAL: YES\nSKIPACL: YES\nSKIPACLUPDATECHECK: YES\nWILDCARDSARELITERAL: YES\nUPDATECTIME: YES'
    local cases=(
        "0|$all|$all"
        "103|$all|${all/QUOTESARELITERAL: YES/QUOTESARELITERAL: NO}"
        "104|$all|${all/SKIPACL: YES/SKIPACL: NO}"
        "105|$all|${all/SKIPACLUPDATECHECK: YES/SKIPACLUPDATECHECK:   NO}"
        "106|$all|${all/WILDCARDSARELITERAL: YES/WILDCARDSARELITERAL: no}"
        "107|$all|${all/UPDATECTIME: YES/UPDATECTIME}"
        "108|$all|$all"$'\n'"Press 'Q' to quit"
        "0|$all|${all/WILDCARDSARELITERAL: YES/TESTFLAGS: WILDCARDSARELITERAL}"
    )
    for c in "${cases[@]}"; do
        code="${c%%|*}"; master="${c#*|}"; master="${master%%|*}"; node="${c##*|}"
        printf '%s\n' "$master" > "$T/master"
        printf '%s\n' "$node" > "$T/query"
        QZBACKUP_QOPT_CMD="$B/qbs-standin query-options $T/query" run "$B/wqbuhelper" validateqbsclient "$T/master" "$T/node" srv1
        [ "$status" -eq "$code" ]
    done
    printf '%s\n' "$all" > "$T/query"
    QZBACKUP_QOPT_CMD="$B/qbs-standin query-options $T/query" run "$B/wqbuhelper" validateqbsclient "$T/master" "$T/node" srv1
    [ "$(cat "$T/node")" = "$all" ]
    QZBACKUP_QOPT_CMD="$B/qbs-standin query-options $T/query --exit 4" run "$B/wqbuhelper" validateqbsclient "$T/master" "$T/node" srv1
    [ "$status" -eq 102 ]
    run "$B/wqbuhelper" validateqbsclient "$T/master" "$T/node" srv1
    [ "$status" -eq 101 ]
    QZBACKUP_QOPT_CMD=true run "$B/wqbuhelper" validateqbsclient "$T/none" "$T/node" srv1
    [ "$status" -eq 102 ]
}
