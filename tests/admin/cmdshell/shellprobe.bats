#!/usr/bin/env bats
# ctest-label: cmdshell
# The command-table shell end to end through shellprobe: one-shot dispatch,
# the prompt loop on piped input, over-long lines, the script run with words.

P="$ZELT_BIN_DIR/shellprobe"

setup() {
    T="$(mktemp -d)"
    printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]" "$a"; done; echo\nexit ${RC:-0}\n' > "$T/rec"
    chmod 755 "$T/rec"
    export SHELLPROBE_SCRIPT="$T/rec"
}
teardown() { rm -rf "$T"; }

@test "one line: two-level dispatch ignoring case and blanks; words reach the script as quoted" {
    run "$P" "  EX  Ls  a 'b c' ; \$(id) "
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "handler=export list rest=[a 'b c' ; \$(id)]" ]
    [ "${lines[1]}" = '[a][b c][;][$(id)]' ]
    RC=5 run "$P" export add x
    [ "$status" -eq 5 ]
    [ "${lines[2]}" = "rc=5" ]
}

@test "an unknown word: message 66/6 and 38; unbalanced quotes run nothing" {
    run "$P" nosuch
    [ "$status" -eq 38 ]
    [ "$output" = "Invalid command: nosuch" ]
    run "$P" ex ls "'open"
    [ "$status" -eq 2 ]
    [[ "$output" == *"unbalanced quotes"* ]]
    [[ "$output" != *"[open"* ]]
}

@test "prompt loop: echo of piped lines, help on a blank line, unknown goes on, quit ends with 0" {
    run sh -c "printf 'ex ls 1\n\nbogus\nq\nex ls never\n' | '$P'"
    [ "$status" -eq 0 ]
    [[ "$output" == *$'shellprobe> ex ls 1\nhandler=export list rest=[1]\n[1]\nrc=0'* ]]
    [[ "$output" == *$'shellprobe> \nhelp rest=[]'* ]]
    [[ "$output" == *"Invalid command: bogus"* ]]
    [[ "$output" != *never* ]]
    run sh -c "printf 'ex ls 2\n' | '$P'"
    [ "$status" -eq 0 ]
    [[ "$output" == *"rc=0"* ]]
}

@test "prompt loop: a line past 8195 characters is refused whole and the loop goes on" {
    long=$(head -c 9000 /dev/zero | tr '\0' a)
    run sh -c "printf 'ex ls %s\nex ls after\n' '$long' | '$P' 2>&1"
    [ "$status" -eq 0 ]
    [[ "$output" == *"Input line of 9006 characters longer than 8195 characters ignored."* ]]
    # The echo shows the start of the line only.
    [[ "$output" == *$'\nshellprobe> ex ls '"${long:0:74}"$'...\n'* ]] || { echo "$output" | cut -c1-200; false; }
    [ "$(printf '%s' "$output" | wc -c)" -lt 1000 ]
    [ "$(printf '%s\n' "$output" | grep -c '^handler=')" -eq 1 ]
    [[ "$output" == *"rest=[after]"* ]]
}

@test "collector: lines filed by node in ascending order, one header line" {
    printf '#!/bin/sh\necho "n2:  v2"\necho "n1:  v1"\necho "n1:  p:HEADER:version:reserved:reserved:a:"\necho "n2:  p:HEADER:version:reserved:reserved:a:"\necho "a: b"\n' > "$T/nodes"
    chmod 755 "$T/nodes"
    SHELLPROBE_SCRIPT="$T/nodes" run "$P" collect
    [ "$status" -eq 0 ]
    [ "$output" = $'key=[n1]\nkey=[n2]\nv1\np:HEADER:version:reserved:reserved:a:\nv2\nrc=0' ]
}

@test "addProgramName" {
    run "$P" addname a/b
    [ "$output" = "name=s --command qzobj/a/b" ]
    run "$P" addname
    [ "$output" = "name=s --command qzobj" ]
}
