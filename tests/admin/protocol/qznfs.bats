#!/usr/bin/env bats
# ctest-label: protoshell
# qznfs end to end: every row of its tables runs its script with the identity
# and the words after the verb; helps, usages, quoting, the prompt.

load protoshell_helpers

setup() { proto_setup; }
teardown() { proto_teardown; }

@test "every verb runs its script once with its identity and the words after the verb" {
    rows qznfs <<'ROWS'
export list => qzzexnfslsexport|--command|qznfs/export/list
exp list => qzzexnfslsexport|--command|qznfs/export/list
EXPORT List => qzzexnfslsexport|--command|qznfs/export/list
export add /vorq/fs1/x --client 'h(rw)' => qzzexnfscrexport|--command|qznfs/export/add|/vorq/fs1/x|--client|h(rw)
export remove /vorq/fs1/x --force => qzzexnfsdelexport|--command|qznfs/export/remove|/vorq/fs1/x|--force
export change /vorq/fs1/x --nfsadd h => qzzexnfschexport|--command|qznfs/export/change|/vorq/fs1/x|--nfsadd|h
export load /tmp/exports => qzzexnfsloadexport|--command|qznfs/export/load|/tmp/exports
config list => qzzexnfslscfg|--command|qznfs/configuration/list
configuration list => qzzexnfslscfg|--command|qznfs/configuration/list
conf list -Y => qzzexnfslscfg|--command|qznfs/configuration/list|-Y
config change MINOR_VERSIONS=1 => qzzexnfschcfg|--command|qznfs/configuration/change|MINOR_VERSIONS=1
config ch X=1 => qzzexnfschcfg|--command|qznfs/configuration/change|X=1
ROWS
}

@test "the script's status is the exit status; its output reaches the user" {
    answer qzzexnfslsexport 2 "/vorq/fs1 *(rw)"
    shell qznfs export list
    [ "$status" -eq 2 ]
    [ "$output" = "/vorq/fs1 *(rw)" ]
}

@test "quoting: a single quote reaches the script unchanged, two blanks become one, a word stays one word" {
    rows qznfs <<'ROWS'
export add "it's" => qzzexnfscrexport|--command|qznfs/export/add|it's
export add 'a  b' => qzzexnfscrexport|--command|qznfs/export/add|a b
export add '$(id)' ';' '>x' => qzzexnfscrexport|--command|qznfs/export/add|$(id)|;|>x
export add '' x => qzzexnfscrexport|--command|qznfs/export/add||x
ROWS
}

@test "a subject or verb word that holds blanks or quotes runs nothing: message 66/6 and 38" {
    shell qznfs export 'list $(touch X)'
    [ "$status" -eq 38 ]
    [ "$output" = 'Invalid command: list $(touch X)' ]
    [ -z "$(calls)" ]
    [ ! -e X ] && [ ! -e "$S/X" ] && [ ! -e /X ]
    rows qznfs <<'ROWS'
'export list' => - => 38
export "list'" => - => 38
export nosuch => - => 38
nosuch list => - => 38
ROWS
}

@test "one-shot texts: usage with no argument (1), helps (22) on standard output" {
    shell_out qznfs
    [ "$status" -eq 1 ]
    [ "$output" = "$(msgtext 7 qznfs)" ]
    for w in help '?' --help -h; do
        shell_out qznfs "$w"
        [ "$status" -eq 22 ]
        [ "$output" = "$(msgtext 7 qznfs)" ]
        shell_out qznfs export "$w"
        [ "$status" -eq 22 ]
        [ "$output" = "$(msgtext 3 qznfs)" ]
        shell_out qznfs config "$w"
        [ "$status" -eq 22 ]
        [ "$output" = "$(msgtext 1 qznfs)" ]
    done
    shell_out qznfs export
    [ "$status" -eq 22 ]
    [ "$output" = "$(msgtext 3 qznfs)" ]
    shell_out qznfs configuration
    [ "$status" -eq 22 ]
    [ "$output" = "$(msgtext 1 qznfs)" ]
    [ -z "$(calls)" ]
}

@test "more than 64 words after the subject: the subject's help and 22; 64 words (the verb and 63) run" {
    many=$(seq 1 64)
    # shellcheck disable=SC2086
    shell_out qznfs export list $many
    [ "$status" -eq 22 ]
    [ "$output" = "$(msgtext 3 qznfs)" ]
    [ -z "$(calls)" ]
    # shellcheck disable=SC2086
    shell qznfs export list $(seq 1 63)
    [ "$status" -eq 0 ]
    [ "$(calls | tr '|' '\n' | wc -l)" -eq 66 ]
}

@test "a line past the dispatcher's limit runs nothing and exits 255" {
    long=$(head -c 9000 /dev/zero | tr '\0' a)
    shell qznfs export list "$long"
    [ "$status" -eq 255 ]
    [ -z "$(calls)" ]
}

@test "the prompt: echoed piped lines, scripts run, the texts without the program name, quit and end of input end with 0" {
    piped 'export list\nexport add /p\nhelp\nexport help\nbogus\nexport quit\nexport list\nquit\nexport list\n' qznfs -I
    [ "$status" -eq 0 ]
    [[ "$output" == *$'qznfs -I> export list\n'* ]]
    [[ "$output" == *"$(msgtext 8)"* ]]
    [[ "$output" == *"$(msgtext 4)"* ]]
    [[ "$output" == *"Invalid command: bogus"* ]]
    [ "$(calls)" = $'qzzexnfslsexport|--command|qznfs/export/list\nqzzexnfscrexport|--command|qznfs/export/add|/p\nqzzexnfslsexport|--command|qznfs/export/list' ]
    reset_calls
    piped 'export list\n' qznfs -I
    [ "$status" -eq 0 ]
    [ "$(calls | wc -l)" -eq 1 ]
}

@test "the prompt: an over-long piped line is refused with its length and only its start echoed" {
    # Two million characters: the shell's output stays small.
    head -c 2000000 /dev/zero | tr '\0' x > "$T/long"
    in_ns sh -c '{ printf "export list "; cat "$1"; printf "\nexport list\n"; } | /usr/qrv/zelt/bin/qznfs -I > "$2" 2>&1' \
        x "$T/long" "$T/out"
    [ "$status" -eq 0 ]
    [ "$(wc -c < "$T/out")" -lt 5000 ] || { head -c 300 "$T/out"; false; }
    grep -qx "qznfs -I> export list $(head -c 68 "$T/long")..." "$T/out"
    grep -qx "Input line of 2000012 characters longer than 8195 characters ignored." "$T/out"
    # The next line runs as usual.
    [ "$(calls)" = "qzzexnfslsexport|--command|qznfs/export/list" ]
}

@test "-I anywhere: both removed, the other words run once; a bare subject at the prompt is its help" {
    shell qznfs -I export -I list x
    [ "$status" -eq 0 ]
    [ "$(calls)" = "qzzexnfslsexport|--command|qznfs/export/list|x" ]
    shell_out qznfs export -Ifoo
    [ "$status" -eq 22 ]
    [ "$output" = "$(msgtext 4)" ]
}

@test "the program name: a plain link name is used, anything else gives the own name" {
    mkdir "$T/b"
    ln -s "$ZELT_BIN_DIR/qznfs" "$T/b/nfs-admin_2.x"
    ln -s "$ZELT_BIN_DIR/qznfs" "$T/b/nfs;id"
    ln -s "$ZELT_BIN_DIR/qznfs" "$T/b/$(head -c 65 /dev/zero | tr '\0' n)"
    in_ns "$T/b/nfs-admin_2.x" export list
    [ "$(calls)" = "qzzexnfslsexport|--command|nfs-admin_2.x/export/list" ]
    reset_calls
    in_ns "$T/b/nfs;id" export list
    [ "$(calls)" = "qzzexnfslsexport|--command|qznfs/export/list" ]
    reset_calls
    in_ns "$T/b/$(head -c 65 /dev/zero | tr '\0' n)" export list
    [ "$(calls)" = "qzzexnfslsexport|--command|qznfs/export/list" ]
}

@test "texts at the prompt, exactly" {
    while IFS='|' read -r line pre msg fill; do
        [ -n "$line" ] || continue
        piped_file "$line\n" qznfs -I
        { printf '\nqznfs -I> %s\n%b' "$line" "$pre"; msgtext "$msg" "$fill"; printf '\nqznfs -I> '; } > "$T/want"
        if [ "$status" -ne 0 ] || ! cmp -s "$T/want" "$T/out"; then
            echo "qznfs -I: $line" >&2
            diff "$T/want" "$T/out" >&2 || true
            return 1
        fi
    done <<'CASES'
help||8|
?||8|
export help||4|
export||4|
config --help||2|
configuration||2|
CASES
    [ -z "$(calls)" ]
}
