#!/usr/bin/env bats
# ctest-label: run run.cli standin
# As root, a cluster whose minimum release level is 1319 or below makes the
# policy see every file time without its microseconds; 1320 and above (the
# stand-in's default is 1700) keep them. Run in a private mount namespace
# with the stand-in's configuration commands in place; skipped elsewhere.

bats_require_minimum_version 1.5.0

standin() { VORQ_STANDIN_DIR="$T/sd" "$ZELT_BIN_DIR/vorq-standin" "$@"; }
ns() { "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$T/sd" -- "$@"; }

setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/tmp" "$fs"
    echo a > "$fs/sub"
    echo b > "$fs/whole"
    # One file with a fraction of a second, one on the whole second.
    touch -d '2024-01-01 00:00:00.5 UTC' "$fs/sub"
    touch -d '2024-01-01 00:00:00 UTC' "$fs/whole"
    standin create fs1 "$fs" --pool system:0:10G:1G >/dev/null
    chmod -R a+rX "$T"
    export QZ_TMP_DIR="$T/tmp" TMPDIR="$T/tmp"
    # First match wins: a time with microseconds goes to 'later'.
    cat > "$T/p" <<EOP
RULE 'exact' LIST 'x' SHOW(VARCHAR(MODIFICATION_TIME)) WHERE MODIFICATION_TIME = TIMESTAMP '2024-01-01 00:00:00'
RULE 'later' LIST 'y' SHOW(VARCHAR(MODIFICATION_TIME)) WHERE MODIFICATION_TIME > TIMESTAMP '2024-01-01 00:00:00'
EOP
}

# The files of list $1 with the time each shows, as "name=time ...".
listed() {
    printf '%s\n' "${lines[@]}" | sed -n "s|^WEIGHT(.*) LIST '$1' $fs/\([a-z]*\) SHOW(2024-01-01 \(.*\))$|\1=\2|p" |
        sort | tr '\n' ' '
}

@test "release level 1319 or below drops the microseconds of file times" {
    # level (empty: the default the stand-in writes) | list x | list y
    while IFS='|' read -r level exact later; do
        [ -z "$level" ] || standin cfg minReleaseLevel "$level"
        [ "$(standin cfg minReleaseLevel)" = "${level:-1700}" ]
        run --separate-stderr ns "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -I test -L 2
        [ "$status" -ne 77 ] || skip "no private mount namespace here"
        [ "$status" -eq 0 ] || { echo "level $level: $status $stderr"; false; }
        [ "$(listed x)|$(listed y)" = "$exact|$later" ] ||
            { echo "level '$level'"; printf '%s\n' "${lines[@]}"; false; }
    done <<EOT
|whole=00:00:00.000000 |sub=00:00:00.500000 
1320|whole=00:00:00.000000 |sub=00:00:00.500000 
1319|sub=00:00:00.000000 whole=00:00:00.000000 |
800|sub=00:00:00.000000 whole=00:00:00.000000 |
EOT
}
