#!/usr/bin/env bats
# ctest-label: smb
# qzsmb's commands on a node with a healthy SMB database: the helper-script
# command lines, the usage texts, the checks of the command line and of the
# export options, the net test and the registry settings through the real
# "net conf" on the node's private Samba registry.

load qzsmb_common

setup() {
    smb_setup
    ctdb alpha.vorq.test on
}
teardown() { smb_teardown; }

TOP=$'Usage:\n\tqzsmb export\t\tAdminister SMB exports.\n\tqzsmb exportacl\t\tAdminister SMB export ACLs.\n\tqzsmb config\t\tAdminister SMB global configuration.\n'
CONFIG=$'Usage:\n\tqzsmb config change\tChange SMB configuration.\n\tqzsmb config list\tList SMB configuration.\n'
EXPORT=$'Usage:\n\tqzsmb export list\tList SMB exports.\n\tqzsmb export add\tAdd SMB exports.\n\tqzsmb export change\tChange SMB exports.\n\tqzsmb export remove\tRemove SMB exports.\n'
H=/usr/qrv/zelt/bin

@test "helper command lines: script, its path, qzsmb, subject, verb, then the words" {
    while IFS='|' read -r words expected; do
        rm -f "$SD/stub/calls.log"
        smb alpha.vorq.test $words
        [ "$status" -eq 0 ] || { echo "$words: $status $output"; false; }
        [ "$(calls)" = "$expected" ] || { echo "$words: $(calls)"; false; }
    done <<EOT
exportacl replace share1 --user x|qzzexsmbexportacl@alpha.vorq.test $H/qzzexsmbexportacl qzsmb exportacl replace share1 --user x
exportacl getid --whatever|qzzexsmbexportacl@alpha.vorq.test $H/qzzexsmbexportacl qzsmb exportacl getid --whatever
export list --unchecked 1 2|qzzexsmblsexport@alpha.vorq.test $H/qzzexsmblsexport qzsmb export list --unchecked 1 2
export list a\\b|qzzexsmblsexport@alpha.vorq.test $H/qzzexsmblsexport qzsmb export list a\\\\b
export list -Y|qzzexsmblsexport@alpha.vorq.test $H/qzzexsmblsexport qzsmb export list -Y
export add my.share|qzzexsmbcrexport@alpha.vorq.test $H/qzzexsmbcrexport qzsmb export add my.share
export change share1 --option x --force|qzzexsmbchexport@alpha.vorq.test $H/qzzexsmbchexport qzsmb export change share1 --option x --force
export remove share1 -Y|qzzexsmbdelexport@alpha.vorq.test $H/qzzexsmbdelexport qzsmb export remove share1 -Y
config change --x y|qzzexsmbchconfig@alpha.vorq.test $H/qzzexsmbchconfig qzsmb config change --x y
config list|qzzexsmblsconfig@alpha.vorq.test $H/qzzexsmblsconfig qzsmb config list
EOT
}

@test "usage texts: the subject alone, an unknown subject or verb, help words" {
    while IFS='|' read -r words which; do
        smb alpha.vorq.test $words
        [ "$status" -eq 1 ] || { echo "$words: $status"; false; }
        case $which in
        top) want=$TOP ;;
        config) want=$CONFIG ;;
        export) want=$EXPORT ;;
        esac
        [ "$output" = "${want%$'\n'}" ] || { echo "$words: [$output]"; false; }
    done <<EOT
config|config
config remove|top
export|export
export --help|export
nosuch list|top
smbNet|top
netconf|top
--help|top
|top
EOT
    [ "$(calls)" = "" ]
}

@test "bad export options: the response, then the export usage; no script runs" {
    while IFS='|' read -r words response; do
        smb alpha.vorq.test $words
        [ "$status" -eq 1 ] || { echo "$words: $status"; false; }
        [ "$(printf '%s\n' "$output" | head -1)" = "$response" ] || { echo "$words: [$output]"; false; }
        printf '%s\n' "$output" | grep -qF "qzsmb export remove	Remove SMB exports." || { echo "$words: no usage"; false; }
        case $response in
        "Invalid value: "*) printf '%s\n' "$output" | tail -1 |
            grep -qxF 'Required argument type: string without any char out of {%<>*?|\+=;,"}' ;;
        esac
    done <<'EOT'
export add a,b|Invalid value: 'a,b'
export add a%b|Invalid value: 'a%b'
export add|Missing argument. 
export add share1 /p --bogus|Invalid argument: '--bogus'
export add share1 --option|Missing value. Option --option needs a value of type: ANY argument
export change share1 /p extra|Invalid argument: 'extra'
EOT
    [ "$(calls)" = "" ]
}

@test "illegal characters: * and ; are refused, a backslash passes" {
    for word in 'a;b' 'a*b'; do
        smb alpha.vorq.test export list "$word"
        [ "$status" -eq 1 ]
        [ "$output" = "Parameter $word contains illegal character."$'\n\nAdditional messages:\nIllegal characters: *;' ] ||
            { echo "[$output]"; false; }
    done
    [ "$(calls)" = "" ]
}

@test "bad command-line options: Failed with this build's report lines, on standard output" {
    smb alpha.vorq.test export list -q -z
    [ "$status" -eq 1 ]
    [ "$output" = $'Failed\n\nAdditional messages:\ninvalid option: q, z' ]
    [ ! -s "$T/err" ]
    grep -q "VqCallhome::main: bad args found: 1" "$N/alpha.vorq.test/tmp/qzsmb.log"
    [ "$(calls)" = "" ]
}

@test "--dryrun after the verb is refused and nothing runs, here or remotely" {
    smb alpha.vorq.test export list --dryrun
    [ "$status" -eq 1 ]
    [ "$output" = "The option --dryrun is not supported by this command. Nothing was run." ]
    ctdb alpha.vorq.test off
    ctdb beta.vorq.test on
    smb alpha.vorq.test export add share1 --dryrun
    [ "$status" -eq 1 ]
    [ "$(calls)" = "" ]
    ! grep -q "qzcommon on1" "$N/alpha.vorq.test/tmp/qzsmb.log"
}

@test "smbNet test runs where it is typed, also when the SMB net node is another node" {
    ctdb alpha.vorq.test off
    ctdb beta.vorq.test on
    smb alpha.vorq.test smbNet test
    [ "$status" -eq 0 ]
    [ "$output" = "The net command is available on node: alpha.vorq.test" ]
    grep -qx "net" "$N/alpha.vorq.test/samba/net.log"
    [ ! -e "$N/beta.vorq.test/samba/net.log" ]
    # Words are not allowed.
    smb alpha.vorq.test smbNet test extra
    [ "$status" -eq 1 ]
    [ "$(printf '%s\n' "$output" | head -1)" = "'qzsmb smbNet test' does not allow any arguments." ]
}

@test "smbNet test: no net command, or a broken one, is a failure" {
    mkdir "$T/bin2"
    cp -a "$T/bin/." "$T/bin2/"
    rm "$T/bin2/net"
    BIN="$T/bin2" smb alpha.vorq.test smbNet test
    [ "$status" -eq 1 ]
    [ "$output" = "Not a zex node or smb not enabled." ]
    printf '#!/bin/sh\nexit 1\n' > "$T/bin2/net"
    chmod 755 "$T/bin2/net"
    BIN="$T/bin2" smb alpha.vorq.test smbNet test
    [ "$status" -eq 1 ]
    [ "$output" = "Smb stopped or broken." ]
}

@test "netconf: setparm, getparm and delparm work on the node's own registry" {
    command -v /usr/bin/net >/dev/null || skip "samba-common-bin is not installed"
    smb alpha.vorq.test netconf setparm share1 comment "the first share" "read only" no
    [ "$status" -eq 0 ] || { echo "$output"; false; }
    smb alpha.vorq.test netconf getparm share1 comment "read only"
    [ "$status" -eq 0 ]
    [ "$output" = $'the first share\nno' ]
    [ "$(tail -2 "$N/alpha.vorq.test/samba/net.log")" = "net 'conf' 'getparm' 'share1' 'comment'
net 'conf' 'getparm' 'share1' 'read only'" ]
    smb alpha.vorq.test netconf delparm share1 comment
    [ "$status" -eq 0 ]
    # The value is gone: the failed command is named, and the status is 1.
    smb alpha.vorq.test netconf getparm share1 comment
    [ "$status" -eq 1 ]
    [ "$(printf '%s\n' "$output" | tail -1)" = "The net conf command failed: /usr/qrv/zelt/bin/net conf getparm 'share1' 'comment'" ]
    # The registry is alpha's own.
    [ ! -e "$N/beta.vorq.test/samba" ]
}

@test "netconf on another node changes that node's registry" {
    command -v /usr/bin/net >/dev/null || skip "samba-common-bin is not installed"
    ctdb alpha.vorq.test off
    ctdb beta.vorq.test on
    smb alpha.vorq.test netconf setparm share2 comment "on beta"
    [ "$status" -eq 0 ]
    [ -e "$N/beta.vorq.test/samba/net.log" ]
    [ ! -e "$N/alpha.vorq.test/samba/net.log" ]
    smb beta.vorq.test netconf getparm share2 comment
    [ "$output" = "on beta" ]
}

@test "netconf: word counts that cannot be right run no net at all" {
    for words in "setparm share1" "setparm share1 comment" "setparm share1 a 1 b" "getparm share1" "delparm share1"; do
        smb alpha.vorq.test netconf $words
        [ "$status" -eq 1 ] || { echo "$words: $status"; false; }
        [ "$output" = "invalid net conf command" ] || { echo "$words: $output"; false; }
    done
    [ ! -e "$N/alpha.vorq.test/samba/net.log" ]
}
