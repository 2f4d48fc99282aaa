#!/usr/bin/env bats
# ctest-label: protoshell
# qzobj end to end: every verb runs its object script with its leading
# arguments; the one-shot subject rules, the verbs' help forms and usages, the
# paired file-access changes, quoting of non-lower-case words, the prompts.

load protoshell_helpers

setup() { proto_setup; }
teardown() { proto_teardown; }

SIX='-g /vorq/fs1 --cluster-hostname zex1 --admin-password secret'

@test "every verb runs its script with its leading arguments and the words" {
    rows qzobj <<ROWS
swift base $SIX => qzzexobjcrbase|--command|qzobj swift base|-g|/vorq/fs1|--cluster-hostname|zex1|--admin-password|secret
file-access enable => qzzexobjchcfg|--command|qzobj file-access enable|--ccrfile|orvane-objectizer.conf|--section|DEFAULT|--property|enable|--value|true ; qzzexobjchcfg|--command|qzobj file-access enable|--ccrfile|orvane-object.conf|--section|capabilities|--property|file-access-enabled|--value|true
file-access disable => qzzexobjchcfg|--command|qzobj file-access disable|--ccrfile|orvane-objectizer.conf|--section|DEFAULT|--property|enable|--value|false ; qzzexobjchcfg|--command|qzobj file-access disable|--ccrfile|orvane-object.conf|--section|capabilities|--property|file-access-enabled|--value|false
file-access disable --objectizer => qzzexobjchcfg|--command|qzobj file-access disable|--ccrfile|orvane-objectizer.conf|--section|DEFAULT|--property|enable|--value|false
file-access objectize --object-path /vorq/fs1/o => qzzexobjaccess|--command|qzobj file-access objectize|--object-path|/vorq/fs1/o
file-access link-fileset --sourcefset-path /vorq/fs1/f => qzzexobjaccesslinkfset|--command|qzobj file-access link-fileset|--sourcefset-path|/vorq/fs1/f
config list --ccrfile proxy-server.conf => qzzexobjlscfg|--ccrfile|proxy-server.conf
conf list --ccrfile object-server.conf --section DEFAULT => qzzexobjlscfg|--ccrfile|object-server.conf|--section|DEFAULT
config change --ccrfile a.conf --merge-file m => qzzexobjchcfg|--command|qzobj config change|--ccrfile|a.conf|--merge-file|m
multiregion enable => qzzexobjmr|--command|qzobj multiregion|enable
multiregion list => qzzexobjmr|--command|qzobj multiregion|list
multiregion list -Y => qzzexobjmr|--command|qzobj multiregion|list|-Y
multiregion export --region-file f => qzzexobjmr|--command|qzobj multiregion|export|--region-file|f
multiregion import --region-file f => qzzexobjmr|--command|qzobj multiregion|import|--region-file|f
multiregion update --region-file f => qzzexobjmr|--command|qzobj multiregion|import|--region-file|f
multiregion remove --region-number 2 --force => qzzexobjmr|--command|qzobj multiregion|remove|--region-number|2|--force
policy list => qzzexobjlsstoragepolicy|--command|qzobj policy list
policy list --policy-name p1 -v => qzzexobjlsstoragepolicy|--command|qzobj policy list|--policy-name|p1|-v
policy create p1 -f fset1 => qzzexobjcrstoragepolicy|--command|qzobj policy create|p1|-f|fset1
policy change p1 --default => qzzexobjchstoragepolicy|--command|qzobj policy change|p1|--default
policy deprecate p1 => qzzexobjdepstoragepolicy|--command|qzobj policy deprecate|p1
s3 enable => qzzexobjs3|--command|qzobj s3|enable
s3 disable => qzzexobjs3|--command|qzobj s3|disable
s3 list => qzzexobjs3|--command|qzobj s3|list
s3 list -Y => qzzexobjs3|--command|qzobj s3|list|-Y
ROWS
}

@test "quoting: lower-case words as they are, others quoted; a quote unchanged, two blanks one, a word one word" {
    rows qzobj <<'ROWS'
policy create "it's" => qzzexobjcrstoragepolicy|--command|qzobj policy create|it's
policy create 'a  b' => qzzexobjcrstoragepolicy|--command|qzobj policy create|a b
policy create '$(touch X)' => qzzexobjcrstoragepolicy|--command|qzobj policy create|$(touch X)
'policy create' x => - => 38
policy 'create x' => - => 38
ROWS
    [ ! -e X ] && [ ! -e "$S/X" ]
}

@test "the paired file-access changes stop at the first failure" {
    answer qzzexobjchcfg 4
    shell qzobj file-access enable
    [ "$status" -eq 1 ]
    [ "$(calls | wc -l)" -eq 1 ]
    [[ "$(calls)" == *"--value|true" ]]
    reset_calls
    answer qzzexobjchcfg 4
    shell qzobj file-access disable
    [ "$status" -eq 1 ]
    [ "$(calls | wc -l)" -eq 1 ]
}

@test "one-shot: a failing script ends with 1; its output reaches the user" {
    rows qzobj <<ROWS
policy list => qzzexobjlsstoragepolicy|--command|qzobj policy list
ROWS
    for row in "qzzexobjlsstoragepolicy policy list" "qzzexobjs3 s3 enable" "qzzexobjmr multiregion list" \
        "qzzexobjlscfg config list --ccrfile a.conf" "qzzexobjcrbase swift base $SIX"; do
        reset_calls
        set -- $row
        answer "$1" 7 "script output"
        shift
        shell qzobj "$@"
        [ "$status" -eq 1 ]
        [[ "$output" == *"script output"* ]]
    done
}

@test "one-shot subject rules: bare subjects, bare verbs that need words, help words" {
    # words => stdout message (fill) => status
    while IFS='|' read -r words msg fill want; do
        [ -n "$words" ] || continue
        reset_calls
        eval "set -- $words"
        shell_out qzobj "$@"
        expected=$(msgtext "$msg" "$fill")
        if [ "$status" != "$want" ] || [ "$output" != "$expected" ] || [ -n "$(calls)" ]; then
            printf 'qzobj %s: status %s (want %s)\n%s\n---want---\n%s\n' "$words" "$status" "$want" "$output" "$expected" >&2
            return 1
        fi
    done <<'CASES'
swift|39|qzobj swift |1
swift base|40|qzobj swift |1
swift help|39|qzobj swift |22
file-access|29|qzobj file-access |1
file-access objectize|32|qzobj file-access |1
file-access link-fileset|89|qzobj file-access |1
file-access --help|29|qzobj file-access |1
file-access enable x|30|qzobj file-access |1
file-access enable --objectizer|30|qzobj file-access |1
file-access disable x|31|qzobj file-access |1
config|18|qzobj config |22
config ?|18|qzobj config |22
config list|20|qzobj config |1
config change|21|qzobj config |1
config list --help|20|qzobj config |22
config change --ccrfile a|21|qzobj config |22
multiregion|63|qzobj multiregion |1
multiregion export|60|qzobj multiregion |1
multiregion import|61|qzobj multiregion |1
multiregion update|61|qzobj multiregion |1
multiregion remove|62|qzobj multiregion |1
multiregion -h|63|qzobj multiregion |1
policy|41|qzobj policy |1
policy create|35|qzobj policy |1
policy change|37|qzobj policy |1
policy deprecate|36|qzobj policy |1
policy help|41|qzobj policy |1
policy list --help|34|qzobj policy |1
policy list ?|34|qzobj policy |1
policy create help|35|qzobj policy |1
s3|83|qzobj s3 |1
s3 --help|83|qzobj s3 |1
CASES
}

@test "one-shot usages that begin with the empty 'Invalid command' line on standard error" {
    while IFS='|' read -r words msg want; do
        [ -n "$words" ] || continue
        reset_calls
        eval "set -- $words"
        shell_err qzobj "$@"
        if [ "$status" != "$want" ] || [ "$output" != "$(msgtext "$msg" "qzobj ${words%% *} ")" ] ||
            [ "$(errtext)" != $'Invalid command: \n\n.' ] || [ -n "$(calls)" ]; then
            printf 'qzobj %s: status %s\n%s\nstderr: %s\n' "$words" "$status" "$output" "$(errtext)" >&2
            return 1
        fi
    done <<'CASES'
swift base -g x|40|1
swift base 1 2 3 4 5|40|1
multiregion export --help|60|1
multiregion export --region-file|60|1
multiregion remove --region-number 2|62|1
multiregion enable --help|58|1
multiregion list -h|59|1
s3 enable ?|84|1
s3 disable --help|85|1
s3 list help|86|1
CASES
}

@test "unknown words: the dispatcher's message, then the subject's help where it says so" {
    shell_out qzobj bogus
    [ "$status" -eq 38 ]
    [ "$stderr" = "Invalid command: bogus" ]
    [ -z "$output" ]
    shell_err qzobj swift bogus
    [ "$status" -eq 1 ]
    [ "$(errtext)" = $'Invalid command: bogus\nInvalid command: \n\n.' ]
    [ "$output" = "$(msgtext 39 'qzobj swift ')" ]
    shell_out qzobj multiregion bogus
    [ "$status" -eq 1 ]
    [ "$output" = "$(msgtext 63 'qzobj multiregion ')" ]
    shell_out qzobj s3 bogus
    [ "$status" -eq 1 ]
    [ "$output" = "$(msgtext 83 'qzobj s3 ')" ]
    shell_out qzobj config bogus
    [ "$status" -eq 38 ]
    [ "$output" = "$(msgtext 18 'qzobj config ')" ]
    shell_out qzobj policy bogus
    [ "$status" -eq 38 ]
    [ -z "$output" ]
    shell_out qzobj file-access bogus
    [ "$status" -eq 38 ]
    [ -z "$output" ]
}

@test "top-level usage: no argument 1, help words 22, both modes" {
    usage() {
        local f=$1 n
        for n in 73 65 66 67 68 69 81; do msgtext "$n" "$f"; done
        [ -z "${2-}" ] || msgtext 70
    }
    shell_out qzobj
    [ "$status" -eq 1 ]
    [ "$output" = "$(usage qzobj)" ]
    for w in help '?' --help -h; do
        shell_out qzobj "$w"
        [ "$status" -eq 22 ]
        [ "$output" = "$(usage qzobj)" ]
    done
    shell_out qzobj help -I
    [ "$status" -eq 22 ]
    [ "$output" = "$(usage '' i)" ]
}

@test "the prompts: qzobj -I> at the top, a subject's own prompt, its quit returns to the level above" {
    piped 'policy\nlist\nhelp\ncreate\nquit\ns3 list\nhelp\nquit\n' qzobj -I
    [ "$status" -eq 0 ]
    [[ "$output" == *$'\nqzobj -I> policy\n\nqzobj -I policy> list\n'* ]]
    [[ "$output" == *"$(msgtext 42)"* ]]
    [[ "$output" == *"$(msgtext 35 '')"* ]]
    [[ "$output" == *$'qzobj -I policy> quit\n\nqzobj -I> s3 list\n'* ]]
    [[ "$output" == *"$(msgtext 70)"* ]]
    [ "$(calls)" = $'qzzexobjlsstoragepolicy|--command|qzobj policy list\nqzzexobjs3|--command|qzobj s3|list' ]
    reset_calls
    piped 'list\nquit\n' qzobj policy -I
    [ "$status" -eq 0 ]
    [[ "$output" == *$'qzobj -I policy> list\n'* ]]
    [ "$(calls)" = 'qzzexobjlsstoragepolicy|--command|qzobj policy list' ]
}

@test "at the prompt failing verbs and usages go back to the loop" {
    answer qzzexobjs3 5
    piped 's3\nenable\nlist\nquit\nswift\nbase -g x\nquit\nmultiregion export\nfile-access\nenable x\nquit\n' qzobj -I
    [ "$status" -eq 0 ]
    [ "$(calls | wc -l)" -eq 2 ]
    [[ "$output" == *$'qzobj -I swift> base -g x\nInvalid command: \n\n'"$(msgtext 40 '')"* ]]
    [[ "$output" == *"$(msgtext 60 '')"* ]]
    [[ "$output" == *"$(msgtext 30 '')"* ]]
}

@test "texts at the prompt: every subject help and verb usage, the usages without a program name" {
    while IFS='|' read -r line msg; do
        [ -n "$line" ] || continue
        piped_file "$line\n" qzobj -I
        { printf '\nqzobj -I> %s\n' "$line"; msgtext "$msg" ""; printf '\nqzobj -I> '; } > "$T/want"
        if [ "$status" -ne 0 ] || ! cmp -s "$T/want" "$T/out"; then
            echo "qzobj -I: $line" >&2
            diff "$T/want" "$T/out" >&2 || true
            return 1
        fi
    done <<'CASES'
swift help|38
swift ?|38
file-access help|90
config help|19
multiregion --help|64
policy -h|42
s3 help|82
swift base help|40
file-access enable x|30
file-access disable x|31
file-access objectize help|32
file-access link-fileset help|89
config list|20
config change a b|21
multiregion enable help|58
multiregion list help|59
multiregion export|60
multiregion import|61
multiregion update x|61
multiregion remove x|62
policy list help|34
policy create|35
policy change ?|37
policy deprecate|36
s3 enable help|84
s3 disable help|85
s3 list help|86
CASES
    [ -z "$(calls)" ]
}
