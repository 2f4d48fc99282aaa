#!/usr/bin/env bats
# ctest-label: pc pc.cli
# m4 expansion and the command helper through the policy probe: the
# built-in macros, the four QZ_M4_ settings, quoted temporary paths, the
# failures (missing program, m4 failing, a refused template, an m4 that
# stops reading) with both temporary files gone every time, and popen's
# collected output and converted status.

setup() {
    tmp=$(mktemp -d /tmp/policym4.XXXXXX)
    mkdir "$tmp/m4tmp"
    export QZ_M4_TMP_FILE="$tmp/m4tmp/M4XXXXXX"
    unset QZ_M4_CMD QZ_M4_OPTS QZ_M4_PREAMBLE
    P="$ZELT_BIN_DIR/policyprobe"
}

teardown() { rm -rf "$tmp"; }

no_temp_files_left() { [ -z "$(ls -A "$tmp/m4tmp")" ]; }

@test "the built-in macros expand" {
    printf 'RULE LIST l SHOW(USER_NAME) WHERE PARENT_DIRECTORY = GROUP_NAME AND X = SNAPID AND Y = SNAPID() AND Z = snapid(s1) AND W = SnapId(f, s)\n' > "$tmp/p"
    run "$P" m4 "$tmp/p"
    [ "$status" -eq 0 ]
    [ "$output" = "RULE LIST l SHOW(getUserName(USER_ID)) WHERE (Substr(PATH_NAME,1,Length(PATH_NAME)-Length(NAME))) = getGroupName(GROUP_ID) AND X = SNAPID AND Y = SNAPID() AND Z = SNAP_ID('s1') AND W = SNAP_ID('f','s')" ]
    no_temp_files_left
}

@test "comments pass through and the m4-level helpers work" {
    printf '/* USER_NAME */ setBGF(258) OP_WRITE FILE_HEIGHT\n' > "$tmp/p"
    run "$P" m4 "$tmp/p"
    [ "$status" -eq 0 ]
    [ "$output" = "/* USER_NAME */ SetXattr('vorq.BGF',X'00000102') 2 (CountSubstr(PATH_NAME,'/'))" ]
}

@test "QZ_M4_OPTS adds definitions; an empty value keeps the default" {
    printf 'FOO\n' > "$tmp/p"
    QZ_M4_OPTS='-DFOO=bar' run "$P" m4 "$tmp/p"
    [ "$status" -eq 0 ]
    [ "$output" = "bar" ]
    QZ_M4_OPTS='' run "$P" m4 "$tmp/p"
    [ "$status" -eq 0 ]
    [ "$output" = "FOO" ]
}

@test "QZ_M4_PREAMBLE replaces the built-in preamble" {
    printf 'USER_NAME MINE\n' > "$tmp/p"
    QZ_M4_PREAMBLE='define(MINE,yours)' run "$P" m4 "$tmp/p"
    [ "$status" -eq 0 ]
    [ "$output" = "USER_NAME yours" ]
}

@test "QZ_M4_CMD runs another command with quoted temporary paths" {
    mkdir "$tmp/it's a \$(dir)"
    printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]\\n" "$a"; done > %s/args\ncat\n' "$tmp" > "$tmp/fake-m4"
    chmod 755 "$tmp/fake-m4"
    printf 'text\n' > "$tmp/p"
    QZ_M4_CMD="$tmp/fake-m4" QZ_M4_PREAMBLE='pre;' QZ_M4_TMP_FILE="$tmp/it's a \$(dir)/M4XXXXXX" \
        run "$P" m4 "$tmp/p"
    [ "$status" -eq 0 ]
    [ "$output" = "pre;text" ]
    [ -z "$(cat "$tmp/args")" ]
    [ -z "$(ls -A "$tmp/it's a \$(dir)")" ]
    [ ! -e "$tmp/dir" ]
}

@test "a missing m4 program fails with the message and no files left" {
    printf 'x\n' > "$tmp/p"
    QZ_M4_CMD="$tmp/no-such-m4" run "$P" m4 "$tmp/p"
    [ "$status" -eq 1 ]
    [[ "$output" == *"Error on popen/pclose($tmp/no-such-m4  >'$tmp/m4tmp/M4"*"): rc=127."* ]]
    [ "${lines[-1]}" = "rc=127" ]
    no_temp_files_left
}

@test "m4 failing on its input gives its status" {
    printf 'm4exit(3)\n' > "$tmp/p"
    run "$P" m4 "$tmp/p"
    [ "$status" -eq 1 ]
    [[ "$output" == *"): rc=3."* ]]
    [ "${lines[-1]}" = "rc=3" ]
    no_temp_files_left
}

@test "a template mkstemp refuses is reported" {
    printf 'x\n' > "$tmp/p"
    QZ_M4_TMP_FILE="$tmp/m4tmp/no-template" run "$P" m4 "$tmp/p"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "Error opening temp file $tmp/m4tmp/no-template: Invalid argument" ]
    [ "${lines[-1]}" = "rc=22" ]
    QZ_M4_TMP_FILE="$tmp/no-dir/M4XXXXXX" run "$P" m4 "$tmp/p"
    [ "$status" -eq 1 ]
    [[ "${lines[0]}" == "Error opening temp file $tmp/no-dir/M4"*": No such file or directory" ]]
    no_temp_files_left
}

@test "an m4 that stops reading gives EPIPE without killing the caller" {
    python3 -c "print('RULE DELETE WHERE NAME = ' + repr('x' * 400000))" > "$tmp/big"
    QZ_M4_CMD=/bin/true run "$P" m4 "$tmp/big"
    [ "$status" -eq 1 ]
    [ "${lines[-1]}" = "rc=32" ]
    no_temp_files_left
}

@test "m4's output compiles" {
    printf "RULE 'l' LIST 'x' SHOW(USER_NAME) WHERE FILE_HEIGHT > 2\n" > "$tmp/p"
    run "$P" m4 "$tmp/p"
    [ "$status" -eq 0 ]
    printf '%s\n' "$output" > "$tmp/expanded"
    run "$P" compile "$tmp/expanded"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "Parsed 1 policy rules." ]
}

@test "popen collects the output and converts the status" {
    run "$P" popen "printf 'a b\\n'; echo more"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "a b" ]
    [ "${lines[1]}" = "more" ]
    [ "${lines[2]}" = "rc=0" ]
    run "$P" popen "echo" "'one word'"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "one word" ]
    run sh -c "'$P' popen 'echo partial; exit 3' 2>'$tmp/err'"
    [ "$status" -eq 1 ]
    [ "$output" = "partial" ]
    [ "$(cat "$tmp/err")" = "Error on popen/pclose(echo partial; exit 3): rc=3.
rc=3" ]
    run "$P" popen 'kill -9 $$'
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = 'Error on popen/pclose(kill -9 $$): rc=9.' ]
    [ "${lines[1]}" = "rc=9" ]
}
