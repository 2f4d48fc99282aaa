#!/usr/bin/env bats
# ctest-label: cand cand.cli
# Partition statistics end to end through wqdev: a new partition's line, a
# statistics text read and written again unchanged, the dump of one and of
# combined files, and malformed or missing files refused with their index.

bats_require_minimum_version 1.5.0

wqdev() { "$ZELT_BIN_DIR/wqdev" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
}

@test "a new single-file partition writes its statistics under the final name" {
    run --separate-stderr wqdev ptn new "$T/p.7" --sample 213 --tag 9
    [ "$output" = "rc=0" ]
    [ "$(cat "$T/p.7.stat")" = "PdrPartition[-4:$(printf %s "$T/p.7" | wc -c)!$T/p.7:.Sample[0:0:213:0:0:0:inf:-inf:0()1(-inf,)]0{}]" ]
    [ ! -e "$T/p.7.stat.tc9" ]
}

@test "a statistics text read and written again is byte-identical" {
    printf 'PdrPartition[3:4!/a/b:0[..64*1].4!3005:Sample[7:1:4:2:6:21.5:1:9:4(9,1,5.25,nan,)4(9,5.25,1,-inf,)]2{PdrSet[0:7:1:0:3:0:0:6:6:6:0:0]PdrSet[1:4294967295:4:8:4:1:2:9:8:7:6:5]}]\n' >"$T/in.stat"
    run --separate-stderr wqdev ptn copy --sample 4 "$T/in.stat" "$T/out.stat"
    [ "$output" = "rc=0" ]
    cmp "$T/in.stat" "$T/out.stat"
    run --separate-stderr wqdev ptn dump --sample 4 "$T/in.stat"
    [[ "${lines[0]}" == "PdrPartition: dc=3 /a/b"* ]]
    [ "${lines[1]}" = "Sample: ns=7 nv=4 nn=1 nu=3 nk=4 vcd=2 w_N=6 _sum=21.5 _min=1 _max=9 { 9 5.25 1 }" ]
    [ "${lines[2]}" = "PdrSet[iRule=0,rsrcId=7] dc=1 stubsz=0 npdrs=3 n_cmg=0 n_rmg=0 kb_allocated=6 _from=6 _to=6 _ill=0 _cmg=0" ]
    [ "${lines[3]}" = "PdrSet[iRule=1,rsrcId=4294967295] dc=4 stubsz=8 npdrs=4 n_cmg=1 n_rmg=2 kb_allocated=9 _from=8 _to=7 _ill=6 _cmg=5" ]
    [ "${lines[4]}" = "rc=0" ]
}

@test "the dump of several files shows their combined partition" {
    printf 'PdrPartition[-4:1!a:.Sample[2:0:4:0:2:3:1:2:2(1,2,)1(-inf,)]1{PdrSet[0:7:-4:0:2:0:0:10:10:10:0:0]}]\n' >"$T/a.stat"
    printf 'PdrPartition[-4:1!b:.Sample[3:0:4:0:3:12:3:5:3(3,4,5,)1(-inf,)]2{PdrSet[0:7:-4:0:3:0:0:30:30:30:0:0]PdrSet[1:2:-4:0:3:0:0:1:1:1:0:0]}]\n' >"$T/b.stat"
    run --separate-stderr wqdev ptn dump --sample 4 "$T/a.stat" "$T/b.stat"
    [ "$status" -eq 0 ]
    [[ "${lines[1]}" == "Sample: ns=5 "*"w_N=5 _sum=15 _min=1 _max=5 "* ]]
    [ "${lines[2]}" = "PdrSet[iRule=0,rsrcId=7] dc=-4 stubsz=0 npdrs=5 n_cmg=0 n_rmg=0 kb_allocated=40 _from=40 _to=40 _ill=0 _cmg=0" ]
    [[ "${lines[3]}" == "PdrSet[iRule=1,rsrcId=2] "* ]]
}

@test "malformed and missing statistics files are refused" {
    printf 'PdrPartition[0:1!x:.Sample[3:0:213:0:3:6:1:3:0()1(-inf,)]0{}]\n' >"$T/other.stat"
    run --separate-stderr wqdev ptn dump --sample 4 "$T/other.stat"
    [ "$status" -eq 1 ]
    [ "$output" = "rc=71" ]
    [[ "$stderr" == *"Service index: 6727"* ]]
    printf 'PdrPartition[0:1!x:.Sample[3:0:4:0:3:6:1:3:9(1,2,3,4,5,6,7,8,9,)' >"$T/long.stat"
    run --separate-stderr wqdev ptn copy --sample 4 "$T/long.stat" "$T/out"
    [ "$output" = "rc=71" ]
    [[ "$stderr" == *"Service index: 6727"* ]]
    run --separate-stderr wqdev ptn dump "$T/none.stat"
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"$T/none.stat"* ]]
}

@test "a statistics file's temporary name is never opened through a planted link" {
    echo keep > "$T/victim"
    ln -s "$T/victim" "$T/q.stat.tc9"
    run --separate-stderr wqdev ptn new "$T/q" --sample 213 --tag 9
    [ "$status" -ne 0 ]
    [ "$(cat "$T/victim")" = keep ]
    [ ! -e "$T/q.stat" ]
}
