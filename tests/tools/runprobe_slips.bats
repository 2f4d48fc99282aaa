#!/usr/bin/env bats
# ctest-label: run run.xs
# The slip dispatch driven from the probe: a master state and helper slip
# services over socketpairs in one process. Every posted test slip comes back
# with the code its result gives, the helpers' statistics add up, and a helper
# that leaves with slips has them run elsewhere.

bats_require_minimum_version 1.5.0

slips() { run --separate-stderr timeout 60 "$ZELT_BIN_DIR/runprobe" slips "$@"; }

# Every "slip" line: its code is its result's last character modulo 3.
check_codes() {
    local line rc result digit
    while read -r line; do
        rc=${line#*rc=}; rc=${rc%% *}
        result=${line#*result=}; result=${result%% *}
        [[ "$result" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}@[0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || return 1
        digit=${result: -1}
        [ "$rc" -eq $(( ($(printf '%d' "'$digit")) % 3 )) ] || return 1
    done < <(grep '^slip ' <<<"$output")
}

@test "every slip posted to several helpers comes back once, numbered from 1, and the statistics add up" {
    slips --helpers 3 --threads 2 --test 25
    [ "$status" -eq 0 ]
    [ "$(grep -c '^slip ' <<<"$output")" -eq 25 ]
    [ "$(grep '^slip ' <<<"$output" | sed 's/^slip bucket=\([0-9]*\) .*/\1/' | tr '\n' ' ')" = "$(seq -s ' ' 1 25) " ]
    check_codes
    # Each slip ran on one of the helpers, and their counts add up.
    ! grep '^slip ' <<<"$output" | grep -qv 'helper=[123]$'
    [ "$(grep -c '^helper id=' <<<"$output")" -eq 3 ]
    sum=$(awk -F'bucks=' '/^helper id=/ { split($2, f, " "); s += f[1] } END { print s }' <<<"$output")
    [ "$sum" -eq 25 ]
    grep -qx 'total bucks=25 errors=[0-9]*' <<<"$output"
    grep -qx 'impact5=0' <<<"$output"
    grep -qx 'fini rc=0 okay=1' <<<"$output"
    [ -z "$stderr" ]
}

@test "no slips: the helpers only ask, and the end finishes them" {
    slips --helpers 2 --threads 4 --test 0
    [ "$status" -eq 0 ]
    [ "$(grep -c '^slip ' <<<"$output")" -eq 0 ]
    grep -qx 'helper id=1 bucks=0 errors=0' <<<"$output"
    grep -qx 'helper id=2 bucks=0 errors=0' <<<"$output"
    grep -qx 'fini rc=0 okay=1' <<<"$output"
}

@test "a helper lost with slips: they run on the others, one impact each, and 27/415 reports them" {
    slips --helpers 3 --threads 2 --test 8 --lose-first
    [ "$status" -eq 0 ]
    [ "$(grep -c '^slip ' <<<"$output")" -eq 8 ]
    check_codes
    ! grep '^slip ' <<<"$output" | grep -q 'helper=1$'
    grep -qx 'helper id=1 bucks=0 errors=0' <<<"$output"
    grep -qx 'impact5=2' <<<"$output"
    grep -qx 'fini rc=0 okay=1' <<<"$output"
    [[ "$stderr" == *"error occurred during buckslipping on node localhost (serv[1]); 2 slips recovered"* ]]
}

@test "bad arguments are refused with the usage" {
    for args in "--helpers 0 --threads 1 --test 1" "--helpers 1 --threads x --test 1" "--what" \
        "--helpers 1 --threads 1 --test 1 --lose-first"; do
        # shellcheck disable=SC2086
        slips $args
        [ "$status" -eq 2 ]
    done
}
