#!/usr/bin/env bats
# ctest-label: cli backup
# The keyword table of wqbuhelper: version, usage texts and exit statuses.

load buhelper_common

setup() { bu_begin; }
teardown() { bu_end; }

@test "version prints 3 whatever follows" {
    run "$B/wqbuhelper" version a b c
    [ "$status" -eq 0 ]
    [ "$output" = "wqbuhelper version:3" ]
}

@test "missing and unknown keywords exit 22; keywords are case-sensitive" {
    run "$B/wqbuhelper"
    [ "$status" -eq 22 ]
    [ "$output" = "wqbuhelper: Missing keyword." ]
    run "$B/wqbuhelper" UPDATESHADOW a b
    [ "$status" -eq 22 ]
    [ "$output" = "wqbuhelper: Invalid Keyword: UPDATESHADOW" ]
}

@test "wrong argument counts print the usage texts and exit 22" {
    local u1="Usage: updateShadow <old shadow file> <new shadow file> <list file> <changed file> <expired file> <unsupp file> [hsm mig file] [subDir] [filesets]"
    local u2="Usage: updateShadow <old shadow file> <new shadow file> <list file> <chaged file> <expired file> <unsupp file> [hsm mig file] [subDir] [filesets] ..."
    local eb="Usage: execBunch <inFile> <outChangeFile> <outExpireFile> <outStateCh> <shadowDB> <bunchSize> [<pathToRemove>]"
    local cases=(
        "$u1|updateshadow a"
        "$u1|updateshadow 1 2 3 4 5 6 7 8 9"
        "$u2|updateshadow 1 2 3"
        "$u2|updateshadow 1 2 3 4 5 6 7 8"
        "Usage: clusterMigDiff <old list file> <new list file>  <changed file> <expired file>|clustermigdiff 1 2 3"
        "Usage: rebuildShadow <qbs file> <fs list file> <out shadow>|rebuildshadow 1 2"
        "$eb|execbunch 1 2 3 4 5"
        "Usage: validateqbsclient <QBSClientOptionFileForMaster> <QBSClientOptionFileForNode> <QBSServerName>|validateqbsclient 1 2"
        "Usage: verifyshadow <shadowFile> <prepListFile> [<outputFile> <qbsQueryFile> <sortDirectory>]|verifyshadow 1"
        "Usage: verifyshadow <shadowFile> <prepListFile> [<outputFile> <qbsQueryFile> <sortDirectory>]|verifyshadow 1 2 3 4 5 6"
    )
    for c in "${cases[@]}"; do
        run "$B/wqbuhelper" ${c#*|}
        [ "$status" -eq 22 ]
        [ "$output" = "${c%%|*}" ]
    done
    run "$B/wqbuhelper" execbunch 1 2 3 4 5 6 ""
    [ "$status" -eq 22 ]
    [ "$output" = "$eb" ]
}

@test "a bunch size of 0 reaches the job: its usage on standard output and 255" {
    run "$B/wqbuhelper" execbunch 1 2 3 4 5 0
    [ "$status" -eq 255 ]
    [[ "$output" == "Usage: wqbuhelper execBunch "* ]]
}

@test "seven updateshadow arguments take the HSM list" {
    : | shadow "$T/old.shd"
    echo "10 1 0 /f/a 2026-01-01T10:00:00.000001 2026-01-02T10:00:00.000001 100 root migrat" | candidates "$T/new.lst"
    run "$B/wqbuhelper" updateshadow "$T/old.shd" "$T/new.shd" "$T/new.lst" "$T/b" "$T/e" "$T/u" "$T/hsm"
    [ "$status" -eq 0 ]
    [ -s "$T/hsm" ]
    [ ! -s "$T/b" ]
}

@test "the debug line above level 4 has nine fields and reads nothing past the arguments" {
    DEBUGwqbuhelper=5 run "$B/wqbuhelper" version x
    [[ "$output" == *"wqbuhelper: version(argc=3)"* ]]
    [[ "$output" == *"       (version . x .  .  .  .  .  .  . )"* ]]
}
