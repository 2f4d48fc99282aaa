#!/usr/bin/env bats
# ctest-label: vq.cli
# The parser, the report of response and messages, faulty definitions, dry
# runs and the rejections of validation, through vqprobe.

load vqprobe_common

setup() { vq_setup; }
teardown() { vq_teardown; }

@test "the program name alone: empty subject and verb, no bad arguments" {
    vq
    [ "$status" -eq 0 ]
    [[ "$out" == *$'subject=\nverb=\n'* ]]
    [[ "$out" == *"bits=0x0"* ]]
}

@test "parser results: words, node list, interactive, -Y, lower-cased long options" {
    vq parse show -N node2,10.0.0.3,bogus -I -Y --MiXed Value -v
    [ "$status" -eq 0 ]
    [[ "$out" == *$'option=--mixed\noption=Value\noption=--verbose'* ]]
    [[ "$out" == *"nodes=node2,10.0.0.3,bogus"* ]]
    [[ "$out" == *"good=node2.vorq.test,node3.vorq.test"* ]]
    [[ "$out" == *"interactive=1"* ]]
    [[ "$out" == *"bits=0x34"* ]]
    [[ "$out" == *"bogus is not a valid node definition"* ]]
}

@test "help words: first word makes subject and verb --help; -? is also an invalid option" {
    vq help anything
    [[ "$out" == *$'subject=--help\nverb=--help'* ]] || [ "$status" -eq 1 ]
    vq parse -h
    [[ "$out" == *"verb=--help"* ]]
    vq parse show -?
    [ "$status" -eq 1 ]
    [[ "$out" == *"bits=0x41"* ]]
    [[ "$err" == *"  invalid option: -?"* ]]
}

@test "scanner faults are reported one line per kind and end with 1" {
    vq opts list -q -z
    [ "$status" -eq 1 ]
    [ -z "$out" ]
    [ "$err" = $'Failed\n\nAdditional messages:\n  invalid option: -q, -z' ]
    vq parse show -N
    [ "$status" -eq 1 ]
    [[ "$out" == *"bits=0x44"* ]]
    [[ "$err" == *"  missing value for: -N"* ]]
}

@test "--fullDecode decodes every word first; without it percent signs stay" {
    vq parse show %2D%2DName v%41 --fullDecode
    [[ "$out" == *$'option=--name\noption=vA\n'* ]]
    vq parse show %2D%2DName
    [[ "$out" == *"option=%2D%2DName"* ]]
}

@test "illegal characters end at once on standard error" {
    for bad in 'a*b' 'a;b' 'a\b'; do
        vq opts list --name "$bad"
        [ "$status" -eq 1 ]
        [ -z "$out" ]
        [ "$err" = "Parameter $bad contains illegal character."$'\n\nAdditional messages:\nIllegal characters: *;\\' ]
    done
}

@test "dry run: refused when not honoured, the command line as response when honoured" {
    vq opts list --name x --dryrun
    [ "$status" -eq 1 ]
    [[ "$err" == *"--dryrun is not supported"* ]]
    [ ! -e "$T/helper.log" ]
    export VQPROBE_DRYRUN=1 VQPROBE_HELPER="$T/helper"
    vq parse --dryrun word
    [[ "$out" == *$'verb=\noption=word'* ]]
    [[ "$out" == *"bits=0x180"* ]]
    vq opts list --name x --dryrun
    [ "$status" -eq 0 ]
    [[ "$out" == *"$T/helper listing --name x"* ]]
    [ ! -e "$T/helper.log" ]
}

@test "options: mappings, verb rewrites, handler option, helper command and its status" {
    export VQPROBE_HELPER="$T/helper" VQPROBE_HELPER_RC=3
    vq opts ls --name n1 --flag --mode FAST --run job --secret s3cr3t
    [ "$status" -eq 3 ]
    [[ "$out" == *$'verb=list\nhelper='"$T"$'/helper listing\noption=--name\noption=n1\noption=--flagged\noption=--mode\noption=fast'* ]]
    [[ "$out" == *"functions=1"* ]]
    [ "$(head -3 "$T/helper.log" | paste -sd ' ')" = "listing --name n1" ]
    [[ "$err" == "Failed" ]]
}

@test "rejections: missing arguments, invalid argument, help without --help" {
    vq opts list
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/err")" = "Missing arguments. " ] || [ "$(head -1 "$T/err")" = "Missing arguments." ]
    vq opts list --name x stray
    [ "$(head -1 "$T/err")" = "Invalid argument: 'stray'" ]
    vq trace push -h
    [ "$(head -1 "$T/err")" = "'vqprobe trace push | sleep | end | crash | twice | empty' does not has any argument that ask for help." ]
    vq usage fn extra
    [ "$(head -2 "$T/err")" = $'\'vqprobe usage fn\' does not allow any arguments.\nusage: vqprobe usage fn' ]
    [[ "$err" == *"Invalid argument: 'extra'"* ]]
    vq opts -h
    [ "$status" -eq 1 ]
    [ "$(head -1 "$T/err")" = "usage: vqprobe opts list|ls --name NAME [--count N] [--mode fast|slow] [...]" ]
}

@test "usage: a helper-only definition lets the helper print its help; none prints nothing" {
    export VQPROBE_HELPER="$T/helper"
    vq usage helper extra
    [ "$status" -eq 1 ]
    [[ "$out" == "helper output usage-help" ]]
    [[ "$err" == "'vqprobe usage helper' does not allow any arguments."* ]]
    vq usage none -h
    [ "$status" -eq 1 ]
    [ -z "$out" ]
}

@test "faulty definitions end with their program error and status 1" {
    while IFS='|' read -r fault response msg; do
        [ -n "$fault" ] || continue
        vq def "$fault"
        [ "$status" -eq 1 ] || { echo "$fault: $status"; false; }
        [ "$(head -1 "$T/err")" = "$response" ] || { echo "$fault: $err"; false; }
        [ -z "$msg" ] || grep -qxF -- "$msg" "$T/err" || { echo "$fault: $err"; false; }
    done <<'EOF2'
both|helper script and function command is specified or non of them is specified.|invalid code
novalidation|Program error at  VqCmd::operator()|Adding options is not allowed if validation is disabled.
postoken|Program error at  VqCmd::operator()|possitional parameter >NAME< cannot have token >a | b<
notype|Program error at  VqCmd::operator() check type of token|A token must not have type VqCMD::NO
duplicate|Program error at  VqCmd::addMapping|Verb --x already replaced!
mapping|Program error at  VqCmd::addMapping|--a already replaced
verbmapping|Program error at  VqCmd::addVerbMapping|ls already replaced
cmdmapping|Program error at  VqCmd::addVerbToCmdMapping|list already mapped
cleanup|Command detection error.|
EOF2
}

@test "response rules: trimming, a blank prints nothing, silent, stream by status" {
    vq respond $'done\n\n' 0
    [ "$out" = "done" ]
    [ -z "$err" ]
    vq respond " " 0
    [ -z "$out" ]
    vq respond silent 1
    [ "$status" -eq 1 ]
    [ -z "$out$err" ]
    vq respond oops 4 --message m1 --message m2
    [ "$status" -eq 4 ]
    [ "$err" = $'oops\n\nAdditional messages:\nm1\nm2' ]
    vq trace end 0
    [ "$out" = "Success" ]
    vq trace end 5
    [ "$status" -eq 5 ]
    [ "$err" = "Failed" ]
}

@test "destroying the object after a status-0 run prints the messages without a response" {
    vq respond "" 0 --message queued --delete
    [ "$status" -eq 0 ]
    [ "$out" = $'\nAdditional messages:\nqueued' ]
    [ -z "$err" ]
}

@test "an unreadable cluster definition ends with 1, silently, logged to vqCliLog.log" {
    rm "$GEN/qzsdrfs"
    vq parse show
    [ "$status" -eq 1 ]
    [ -z "$out$err" ]
    grep -q "Cannot read /var/zelt/gen/qzsdrfs. Terminate!" "$TMPD/vqCliLog.log"
}

@test "a missing daemon configuration prints message 66/92 and ends with 1" {
    rm "$GEN/zelt.cfg"
    vq parse show
    [ "$status" -eq 1 ]
    [ "$err" = "Error: See trace file form more information." ]
}
