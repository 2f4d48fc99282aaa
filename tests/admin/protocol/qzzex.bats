#!/usr/bin/env bats
# ctest-label: protoshell
# qzzex end to end: the five subjects hand everything after the subject to
# their script, the address verbs the words after the verb, the policies set
# the distribution policy; helps, quoting in both modes, the prompt.

load protoshell_helpers

setup() { proto_setup; }
teardown() { proto_teardown; }

@test "every row runs its script once with its identity and words" {
    rows qzzex <<'ROWS'
service enable NFS => qzzexservice|--command|qzzex/service|enable|NFS
serv list -a -Y => qzzexservice|--command|qzzex/service|list|-a|-Y
node suspend -N n1 => qzzexnode|--command|qzzex/node|suspend|-N|n1
conf list => qzzexnode|--command|qzzex/node|list
log change --level 3 => qzzexlog|log|--command|qzzex/log|change|--level|3
state => qzzexlog|state|--command|qzzex/state
events list => qzzexlog|events|--command|qzzex/events|list
address list => qzzexnetlsaddress|--command|qzzex/address/list
add list -Y => qzzexnetlsaddress|--command|qzzex/address/list|-Y
address add 10.0.0.1 => qzzexnetaddaddress|--command|qzzex/address/add|10.0.0.1
add add 10.0.0.2 => qzzexnetaddaddress|--command|qzzex/address/add|10.0.0.2
address remove 10.0.0.1 => qzzexnetdeladdress|--command|qzzex/address/remove|10.0.0.1
address rm all => qzzexnetdeladdress|--command|qzzex/address/remove|all
address move 10.0.0.1 n2 => qzzexnetmvaddress|--command|qzzex/address/move|10.0.0.1|n2
address mv 10.0.0.1 n3 => qzzexnetmvaddress|--command|qzzex/address/move|10.0.0.1|n3
address change 10.0.0.1 --attribute a => qzzexnetchaddress|--command|qzzex/address/change|10.0.0.1|--attribute|a
address policy none => qzchconfig|zexAddressDistributionPolicy=none
address policy balanced-load => qzchconfig|zexAddressDistributionPolicy=balanced-load
address policy load -N all => qzchconfig|zexAddressDistributionPolicy=balanced-load|-N|all
address policy node-affinity => qzchconfig|zexAddressDistributionPolicy=node-affinity
address policy node => qzchconfig|zexAddressDistributionPolicy=node-affinity
address policy even-coverage => qzchconfig|zexAddressDistributionPolicy=even-coverage
address policy even => qzchconfig|zexAddressDistributionPolicy=even-coverage
address policy bogus => - => 38
address bogus => - => 38
bogus => - => 38
ROWS
}

@test "command-line words stay single words in both modes; table words with blanks or quotes run nothing" {
    rows qzzex <<'ROWS'
service enable 'a  b' "it's" => qzzexservice|--command|qzzex/service|enable|a b|it's
-I service enable 'a b' '$(id)' => qzzexservice|--command|qzzex/service|enable|a b|$(id)
address add '10.0.0.1 ; x' => qzzexnetaddaddress|--command|qzzex/address/add|10.0.0.1 ; x
address policy none "x'y" => qzchconfig|zexAddressDistributionPolicy=none|x'y
'service enable' => - => 38
address 'list x' => - => 38
address policy 'none x' => - => 38
ROWS
}

@test "the script's status is the exit status; the service list reaches a reader" {
    answer qzzexservice 0 "qzzex:service:0:1:::nodeA:SMB:running:yes:nodeA:"
    shell qzzex service list -a -Y
    [ "$status" -eq 0 ]
    [ "$output" = "qzzex:service:0:1:::nodeA:SMB:running:yes:nodeA:" ]
    answer qzzexnetlsaddress 2
    shell qzzex address list
    [ "$status" -eq 2 ]
}

@test "helps: usage 16 (one-shot) and 22, address help 15 and policy help 33 after a newline" {
    shell_out qzzex
    [ "$status" -eq 1 ]
    [ "$output" = "$(msgtext 16 qzzex)" ]
    for w in help '?' --help -h; do
        shell_out qzzex "$w"
        [ "$status" -eq 22 ]
        [ "$output" = "$(msgtext 16 qzzex)" ]
        shell_out qzzex address policy "$w"
        [ "$status" -eq 22 ]
        [ "$output" = $'\n'"$(msgtext 33 qzzex)" ]
    done
    for w in "" help '?' --help -h; do
        # shellcheck disable=SC2086
        shell_out qzzex address $w
        [ "$status" -eq 22 ]
        [ "$output" = $'\n'"$(msgtext 15 qzzex)" ]
    done
    shell_out qzzex address policy
    [ "$status" -eq 22 ]
    [ "$output" = $'\n'"$(msgtext 33 qzzex)" ]
    # shellcheck disable=SC2046
    shell_out qzzex state $(seq 1 65)
    [ "$status" -eq 22 ]
    [ "$output" = "$(msgtext 16 qzzex)" ]
    # shellcheck disable=SC2046
    shell_out qzzex address list $(seq 1 65)
    [ "$status" -eq 22 ]
    [ "$output" = $'\n'"$(msgtext 15 qzzex)" ]
    # shellcheck disable=SC2046
    shell_out qzzex address policy none $(seq 1 65)
    [ "$status" -eq 22 ]
    [ "$output" = $'\n'"$(msgtext 33 qzzex)" ]
    [ -z "$(calls)" ]
}

@test "the prompt: typed words go as typed, the interactive usage, address quit ends nothing above" {
    piped "help\nservice enable 'a b'\naddress quit\nstate\nq\n" qzzex -I
    [ "$status" -eq 0 ]
    [[ "$output" == *$'qzzex -I> help\n'"$(msgtext 17)"* ]]
    [ "$(calls)" = $'qzzexservice|--command|qzzex/service|enable|a b\nqzzexlog|state|--command|qzzex/state' ]
}

@test "texts at the prompt, exactly" {
    while IFS='|' read -r line pre msg fill; do
        [ -n "$line" ] || continue
        piped_file "$line\n" qzzex -I
        { printf '\nqzzex -I> %s\n%b' "$line" "$pre"; msgtext "$msg" "$fill"; printf '\nqzzex -I> '; } > "$T/want"
        if [ "$status" -ne 0 ] || ! cmp -s "$T/want" "$T/out"; then
            echo "qzzex -I: $line" >&2
            diff "$T/want" "$T/out" >&2 || true
            return 1
        fi
    done <<'CASES'
help||17|
-h||17|
address|\n|15|qzzex
address ?|\n|15|qzzex
address policy|\n|33|qzzex
address policy -h|\n|33|qzzex
CASES
    [ -z "$(calls)" ]
}
