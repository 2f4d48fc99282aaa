#!/usr/bin/env bats
# ctest-label: protoshell
# qzuserauth end to end: the service verbs and their aliases, the service help
# in both modes, the service prompt.

load protoshell_helpers

setup() { proto_setup; }
teardown() { proto_teardown; }

@test "every verb and alias runs its script once with its identity and the words after the verb" {
    rows qzuserauth <<'ROWS'
service create --data-access-method file --type ad => qzzexuserauthcrservice|--command|qzuserauth/service/create|--data-access-method|file|--type|ad
serv cr x => qzzexuserauthcrservice|--command|qzuserauth/service/create|x
service check --server-reachability => qzzexuserauthckservice|--command|qzuserauth/service/check|--server-reachability
service ck => qzzexuserauthckservice|--command|qzuserauth/service/check
service list => qzzexuserauthlsservice|--command|qzuserauth/service/list
service ls -Y => qzzexuserauthlsservice|--command|qzuserauth/service/list|-Y
service remove --data-access-method object => qzzexuserauthrmservice|--command|qzuserauth/service/remove|--data-access-method|object
service rm => qzzexuserauthrmservice|--command|qzuserauth/service/remove
service nosuch => - => 38
'service ls' => - => 38
service 'ls"' => - => 38
ROWS
}

@test "a failing script gives its own status" {
    answer qzzexuserauthckservice 3 "not configured"
    shell qzuserauth service check
    [ "$status" -eq 3 ]
    [ "$output" = "not configured" ]
}

@test "one-shot helps: usage 9 and 22, service help 11 and 22, no argument 1" {
    shell_out qzuserauth
    [ "$status" -eq 1 ]
    [ "$output" = "$(msgtext 9 qzuserauth)" ]
    for w in help '?' --help -h; do
        shell_out qzuserauth "$w"
        [ "$status" -eq 22 ]
        [ "$output" = "$(msgtext 9 qzuserauth)" ]
        shell_out qzuserauth service "$w"
        [ "$status" -eq 22 ]
        [ "$output" = "$(msgtext 11 qzuserauth)" ]
    done
    shell_out qzuserauth service
    [ "$status" -eq 22 ]
    [ "$output" = "$(msgtext 11 qzuserauth)" ]
    # shellcheck disable=SC2046
    shell_out qzuserauth service list $(seq 1 65)
    [ "$status" -eq 22 ]
    [ "$output" = "$(msgtext 11 qzuserauth)" ]
    [ -z "$(calls)" ]
}

@test "the prompt: a bare service opens the service prompt, its quit returns to the top" {
    piped 'help\nservice\nls\nhelp\nquit\nservice list x\nquit\n' qzuserauth -I
    [ "$status" -eq 0 ]
    [[ "$output" == *$'qzuserauth -I> help\n'"$(msgtext 10)"* ]]
    [[ "$output" == *$'qzuserauth -I service> ls\n'* ]]
    [[ "$output" == *"$(msgtext 12)"* ]]
    [ "$(calls)" = $'qzzexuserauthlsservice|--command|qzuserauth/service/list\nqzzexuserauthlsservice|--command|qzuserauth/service/list|x' ]
    reset_calls
    piped 'create a\n' qzuserauth service -I
    [ "$status" -eq 0 ]
    [[ "$output" == *$'qzuserauth -I service> create a\n'* ]]
    [ "$(calls)" = "qzzexuserauthcrservice|--command|qzuserauth/service/create|a" ]
}

@test "texts at the prompt, exactly" {
    while IFS='|' read -r line pre msg fill; do
        [ -n "$line" ] || continue
        piped_file "$line\n" qzuserauth -I
        { printf '\nqzuserauth -I> %s\n%b' "$line" "$pre"; msgtext "$msg" "$fill"; printf '\nqzuserauth -I> '; } > "$T/want"
        if [ "$status" -ne 0 ] || ! cmp -s "$T/want" "$T/out"; then
            echo "qzuserauth -I: $line" >&2
            diff "$T/want" "$T/out" >&2 || true
            return 1
        fi
    done <<'CASES'
help||10|
service help||12|
service -h||12|
CASES
    [ -z "$(calls)" ]
}
