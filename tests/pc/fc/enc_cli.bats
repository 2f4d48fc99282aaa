#!/usr/bin/env bats
# ctest-label: rt.cli rt.enc
# Encoders, percent coding, key/value directives and the appender through the
# probe. pctenc hands the encoder a buffer of exactly SIZE bytes, so a missing
# terminator or a write past it shows up (in the sanitizer build as a crash).

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

@test "percy: escape character and safe characters come from the first argument" {
    [ "$(rtprobe percy % 'a b/c.txt')" = "a%20b%2Fc.txt" ]
    [ "$(rtprobe percy %/ 'a b/c.txt')" = "a%20b/c.txt" ]
    [ "$(rtprobe percy '#' '100%')" = "100#25" ]
    [ "$(rtprobe percy % '100%')" = "100%25" ]
    [ "$(rtprobe percy %% '100%')" = "100%25" ]
    [ "$(rtprobe percy '' 'x~y')" = "x~y" ]
}

@test "pctenc: small and full sets, fit and overflow" {
    run rtprobe pctenc a:b 10
    [ "$output" = "$(printf 'rc=0\nout=a%%3Ab')" ]
    run rtprobe pctenc 'a b' 10
    [ "$output" = "$(printf 'rc=0\nout=a b')" ]
    run rtprobe pctenc 'a b' 10 --all
    [ "$output" = "$(printf 'rc=0\nout=a%%20b')" ]
    run rtprobe pctenc abc 4
    [ "$output" = "$(printf 'rc=0\nout=abc')" ]
    # Too small: -1, and the part that fits is still terminated.
    run rtprobe pctenc abc 3
    [ "$output" = "$(printf 'rc=-1\nout=ab')" ]
    run rtprobe pctenc 'ab:cd' 5
    [ "$output" = "$(printf 'rc=-1\nout=ab')" ]
    run rtprobe pctenc abc 0
    [ "$output" = "rc=-1" ]
    run rtprobe pctenc abc -3
    [ "$output" = "rc=-1" ]
}

@test "pctdec: valid escapes decode, incomplete ones stay" {
    [ "$(rtprobe pctdec '%41%4a%zz')" = "AJ%zz" ]
    [ "$(rtprobe pctdec '100%')" = "100%" ]
    [ "$(rtprobe pctdec '%4')" = "%4" ]
    [ "$(rtprobe pctdec 'a%20b%2fc')" = "a b/c" ]
}

@test "kv: directives in sequence" {
    run rtprobe kv 'key^n=hexvalue,'
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "rc=0 kind=k hex=0 separator== escape=^ newline=0x0a quote=0x00 special== rest=6" ]
    [ "${lines[1]}" = "rc=0 kind=v hex=1 separator=, escape=^ newline=0x0a quote=0x00 special=, rest=15" ]
    run rtprobe kv value
    [ "$output" = "rc=0 kind=v hex=0 separator=0x20 escape=^ newline=0x0a quote=0x00 special=0x20 rest=5" ]
    run rtprobe kv "'key~n',"
    [ "$output" = "rc=0 kind=k hex=0 separator=, escape=~ newline=0x0a quote=' special=' rest=8" ]
    run rtprobe kv hex
    [ "$output" = "rc=0 kind=0x00 hex=0 separator=0x20 escape=^ newline=0x0a quote=0x00 special=0x20 rest=3" ]
}

@test "kv: bad directives give -1 where reading stopped" {
    while read -r directive at; do
        run rtprobe kv "$directive"
        [ "$status" -eq 0 ] && [ "$output" = "rc=-1 at=$at" ] || { echo "$directive: $output"; return 1; }
    done <<'CASES'
hexvaluexy 10
'key 4
key^nq 5
CASES
    run rtprobe kv "   "
    [ "$output" = "rc=-1 at=3" ]
}

@test "append: text mode escapes, hex mode, quotes" {
    # The bytes a, blank, b, ^, c.
    run rtprobe append value 6120625e63
    [ "$status" -eq 0 ]
    [ "$output" = "a^ b^^c " ]
    run rtprobe append value 610a00
    [ "$output" = "a^n^0 " ]
    run rtprobe append 'hexvalue,' 01ab 00
    [ "$output" = "01AB,00," ]
    run rtprobe append "'key'|" 6927 7c
    [ "$output" = "'i^''|'|'|" ]
}

@test "encoder probes reject bad usage with exit 2" {
    for args in "percy" "percy %" "pctenc abc" "pctenc abc x" "pctenc abc 4 --bogus" "pctdec" \
                "kv" "append value" "append value 6" "append value zz" "append hexvaluexy 00"; do
        run rtprobe $args
        [ "$status" -eq 2 ] || { echo "$args gave $status"; return 1; }
    done
}
