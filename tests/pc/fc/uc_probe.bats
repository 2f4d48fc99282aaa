#!/usr/bin/env bats
# ctest-label: rt.cli rt.uc
# rtprobe's Unicode groups: UTF-8 to units and back, case mapping, the case
# table counts and XML character references, and their usage errors.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

@test "utf16: cafe with an accent is 4 units and the same 5 bytes back" {
    run rtprobe utf16 636166C3A9
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "count=4" ]
    [ "${lines[1]}" = "units=0063,0061,0066,00E9" ]
    [ "${lines[2]}" = "utf8=636166C3A9" ]
}

@test "utf16: malformed input gives one U+FFFD each" {
    while read -r hex units; do
        run rtprobe utf16 "$hex"
        [ "$status" -eq 0 ]
        [ "${lines[1]}" = "units=$units" ] || { echo "$hex gave ${lines[1]}"; false; }
    done <<'CASES'
EDA080 FFFD
E282 FFFD
61E282 0061,FFFD
C080 FFFD
F4908080 FFFD
F4418080 FFFD
F09F9880 D83D,DE00
CASES
}

@test "utf8: strict stops at a lone low surrogate, lenient encodes it" {
    run rtprobe utf8 0061,DC00,0062
    [ "$status" -eq 0 ]
    [ "$output" = $'bytes=1\nutf8=61' ]
    run rtprobe utf8 0061,DC00,0062 --lenient
    [ "$output" = $'bytes=5\nutf8=61EDB08062' ]
    run rtprobe utf8 D83D,DE00
    [ "${lines[1]}" = "utf8=F09F9880" ]
}

@test "upper and lower follow the version-2 tables" {
    run rtprobe upper 0061,00E4,00FF,00DF,01C5,0131,03C2,2170,24D0,FF41
    [ "$status" -eq 0 ]
    [ "$output" = "units=0041,00C4,0178,00DF,01C5,0131,03A3,2160,24B6,FF21" ]
    run rtprobe lower 0041,00C4,0178,0130,2126,2160,24B6,FF21
    [ "$output" = "units=0061,00E4,00FF,0130,2126,2170,24D0,FF41" ]
}

@test "casecount gives the documented table counts" {
    run rtprobe casecount
    [ "$status" -eq 0 ]
    [ "$output" = "upper=636 lower=635" ]
}

@test "the committed case tables are what the generator writes" {
    command -v python3 || skip "python3 is not installed"
    run bash -c 'python3 "$ZELT_SOURCE_DIR/pc/fc/gen_uccasetables.py" | cmp - "$ZELT_SOURCE_DIR/pc/fc/uccasetables.cpp"'
    [ "$status" -eq 0 ]
}

@test "xml: references in and out" {
    run rtprobe xml 'a&lt;b&#233;'
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "units=0061,003C,0062,00E9" ]
    [ "${lines[1]}" = "xml=a&lt;b&#233;" ]
    run rtprobe xml '&#65536;'
    [ "${lines[0]}" = "units=0026,0023,0036,0035,0035,0033,0036,003B" ]
    [ "${lines[1]}" = "xml=&amp;#65536;" ]
    run rtprobe xml '&#x41;'
    [ "${lines[0]}" = "units=0026,0023,0078,0034,0031,003B" ]
    run rtprobe xml '&#65;&#' --keep-refs
    [ "${lines[1]}" = "xml=A&#" ]
}

@test "bad hexadecimal or unit lists are usage errors" {
    for args in "utf16 6" "utf16 zz" "utf8 12345" "utf8 00G1" "utf8 0061," "upper ,0061" "lower" "casecount x" "xml"; do
        run rtprobe $args
        [ "$status" -eq 2 ] || { echo "rtprobe $args gave $status"; false; }
        [[ "$output" == *"usage:"* ]]
    done
}
