#!/usr/bin/env bats
# ctest-label: rt.cli
# rtprobe catgets, consprintf, sev and langinfo: catalog texts through
# NLSPATH, console lines with their stamps and thresholds, severities and
# the locale's yes/no texts.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

ISO='[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{4}'
CTIME='[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [0-9]{4}'

setup() {
    T=$(mktemp -d)
}

teardown() {
    rm -rf "$T"
}

@test "catgets: default without a catalog, the catalog's text with one" {
    NLSPATH="$T/%N" run rtprobe catgets 1 298 "Error code %d"
    [ "$status" -eq 0 ]
    [ "$output" = "Error code %d" ]

    printf '$set 1\n298 Fehlercode %%d\n299 Falsch %%s\n' > "$T/t.msg"
    gencat "$T/zelt.cat" "$T/t.msg"
    NLSPATH="$T/%N" run rtprobe catgets 1 298 "Error code %d"
    [ "$status" -eq 0 ]
    [ "$output" = "Fehlercode %d" ]
    NLSPATH="$T/%N" run rtprobe catgets 1 300 "No such %s"
    [ "$output" = "No such %s" ]
}

@test "catgets refuses a catalog text with other conversions" {
    printf '$set 1\n298 Fehlercode %%s\n' > "$T/t.msg"
    gencat "$T/zelt.cat" "$T/t.msg"
    NLSPATH="$T/%N" run rtprobe catgets 1 298 "Error code %d"
    [ "$status" -eq 0 ]
    [ "$output" = "Error code %d" ]
}

@test "catgets finds the generated catalog of the build" {
    NLSPATH="$ZELT_SHARE_DIR/%N" run rtprobe catgets 1 288 "default"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "[E] File system is read-only." ]
}

@test "consprintf: stamp, text without trailing newlines, returned length" {
    run rtprobe consprintf stdout $'[W] careful\n\n'
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" =~ ^${ISO}': [W] careful'$ ]]
    [ "${lines[1]}" = "len=11" ]
    [ "${#lines[@]}" -eq 2 ]
}

@test "consprintf: the console level decides what is printed" {
    run rtprobe consprintf stdout "[W] careful" --level 6
    [ "${#lines[@]}" -eq 2 ]
    run rtprobe consprintf stdout "[W] careful" --level 5
    [ "$output" = "len=11" ]
    run rtprobe consprintf stdout "untagged" --level 8
    [ "$output" = "len=8" ]
    run rtprobe consprintf stdout "untagged" --level 9
    [ "${#lines[@]}" -eq 2 ]
    # Untagged on stderr is an error: printed down to level 5.
    err=$(rtprobe consprintf stderr "untagged" --level 5 2>&1 >/dev/null)
    [[ "$err" =~ ^${ISO}': untagged'$ ]]
    err=$(rtprobe consprintf stderr "untagged" --level 4 2>&1 >/dev/null)
    [ -z "$err" ]
    run rtprobe consprintf stdout "[E] x" --sysloglevel 0
    [ "$status" -eq 0 ]
}

@test "consprintf: both stamp forms under POSIX zones" {
    TZ=IST-5:30 run rtprobe consprintf stdout "hi"
    [[ "${lines[0]}" =~ ^${ISO}': hi'$ ]]
    [[ "${lines[0]}" == *"+0530: hi" ]]
    TZ=PST8 run rtprobe consprintf stdout "hi"
    [[ "${lines[0]}" == *"-0800: hi" ]]
    TZ=NST3:30 run rtprobe consprintf stdout "hi" --noniso
    [[ "${lines[0]}" =~ ^${CTIME}': hi'$ ]]
}

@test "consprintf: bad usage exits 2" {
    run rtprobe consprintf stdin "x"
    [ "$status" -eq 2 ]
    run rtprobe consprintf stdout "x" --level
    [ "$status" -eq 2 ]
    run rtprobe consprintf stdout "x" --level high
    [ "$status" -eq 2 ]
    run rtprobe consprintf stdout
    [ "$status" -eq 2 ]
}

@test "sev: names, prefixes and tags" {
    while IFS='|' read -r args want; do
        run rtprobe sev $args
        [ "$status" -eq 0 ]
        [ "$output" = "$want" ] || { echo "sev $args: '$output' not '$want'"; return 1; }
    done <<'EOF'
name 6|warning
name 12|<invalid>
name -1|<invalid>
parse warn|6
parse DEBUG|11
parse de|0
parse n|0
parse e|0
parse x|0
tag stderr untagged|severity=5 priority=3
tag stdout untagged|severity=9 priority=6
tag stdout [A]alert|severity=3 priority=1
EOF
    run rtprobe sev tag stdout "zeltd: 6027-1 [E: 5] failed"
    [ "$output" = "severity=5 priority=3" ]
    run rtprobe sev name x
    [ "$status" -eq 2 ]
}

@test "langinfo: yes and no fall back in the C locale" {
    LC_ALL=C run rtprobe langinfo yes
    [ "$status" -eq 0 ]
    [ "$output" = "yes" ]
    LC_ALL=C run rtprobe langinfo no
    [ "$output" = "no" ]
    run rtprobe langinfo maybe
    [ "$status" -eq 2 ]
}
