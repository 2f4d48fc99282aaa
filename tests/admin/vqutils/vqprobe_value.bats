#!/usr/bin/env bats
# ctest-label: vq.cli
# Every value-type rule through "vqprobe value TYPE": accepted values with the
# words as validation left them (node names resolved, tokens in their own
# spelling, mappings applied), rejected values with their response, the usage
# text and the required type, exit 1 on standard error. (A word that begins
# with one dash is an option cluster for the parser, so negative numbers are
# left to the unit tests of the number rules.)

load vqprobe_common

setup() { vq_setup; }
teardown() { vq_teardown; }

# TYPE | words joined by "~" | status | accepted: the word= values joined by
# "~"; rejected: the response line | message (rejected rows)
CASES='
INT|0|0|0|
INT|2147483647~--v~15|0|2147483647~--v~15|
INT|007|1|vqprobe value: Invalid value: '"'007'"'|Required argument type: INTEGER
INT|+7|1|vqprobe value: Invalid value: '"'+7'"'|Required argument type: INTEGER
INT| 7|1|vqprobe value: Invalid value: '"' 7'"'|Required argument type: INTEGER
INT|--v~2147483648|1|vqprobe value: Invalid value: '"'2147483648'"'|Required argument type: INTEGER
DECIMAL|1.5~--v~+1.5|0|1.5~--v~+1.5|
DECIMAL|.5|0|.5|
DECIMAL|15|0|15|
DECIMAL|1.|1|vqprobe value: Invalid value: '"'1.'"'|Required argument type: DECIMAL
DECIMAL|1.2.3|1|vqprobe value: Invalid value: '"'1.2.3'"'|Required argument type: DECIMAL
DECIMAL|x5|1|vqprobe value: Invalid value: '"'x5'"'|Required argument type: DECIMAL
DECIMAL|+|1|vqprobe value: Invalid value: '"'+'"'|Required argument type: DECIMAL
ALPHA|abcXYZ|0|abcXYZ|
ALPHA|ab1|1|vqprobe value: Invalid value: '"'ab1'"'|Required argument type: ALPHA = [a-z][A-Z]
IP|10.0.0.300|0|10.0.0.300|
IP|10.0.0|1|vqprobe value: Invalid value: '"'10.0.0'"'|Required argument type: IP number
EMAIL|admin@vorq.test|0|admin@vorq.test|
EMAIL|@vorq.test|1|vqprobe value: Invalid value: '"'@vorq.test'"'|Required argument type: EMAIL address
EMAIL|a@b@c|1|vqprobe value: Invalid value: '"'a@b@c'"'|Required argument type: EMAIL address
COUNTRY_CODE|DE|0|DE|
COUNTRY_CODE|de|1|vqprobe value: Invalid value: '"'de'"'|Required argument type: A valid ISO 3166-1 alpha-2 code (A-Z)
COUNTRY_CODE|DEU|1|vqprobe value: Invalid value: '"'DEU'"'|Required argument type: A valid ISO 3166-1 alpha-2 code (A-Z)
TOKEN_OPTION|ON|0|on|
TOKEN_OPTION|--v|0|--v|
TOKEN_OPTION|--v~--v~off|0|--v~--v~off|
TOKEN_OPTION|maybe|1|vqprobe value: Invalid value: '"'maybe'"'|Required argument type: member of {on | off}
TOKEN|Daily|0|DAILY|
TOKEN|daily|0|daily|
TOKEN|Weekly|0|W|
TOKEN|monthly|1|vqprobe value: Incorrect option: '"'monthly'"'|Required argument type: member of {DAILY | WEEKLY | daily | weekly}
TOKEN_AS_TYPE|12|0|12|
TOKEN_AS_TYPE|x|1|vqprobe value: Invalid value: '"'x'"'|Required argument type: INT
NODE|node2a,3|0|node2.vorq.test,node3.vorq.test|
NODE|--v~10.0.0.1|0|--v~node1.vorq.test|
NODE|node1,bogus|1|vqprobe value: Invalid nodes definition: Can not resolve '"'node1,bogus'"'|Required argument type: Node(s) as ID, short / long name, IP, node class or nodes file.
ZEX_NODE|node3|0|node3.vorq.test|
ZEX_NODE|node2|1|vqprobe value: Invalid nodes definition: Can not resolve '"'node2'"'|Required argument type: ZEX Node(s) as ID, short / long name, IP, node class or nodes file.
NO_OR_ANY|anything|0|anything|
EXCLUSIV_CHAR|abc|0|abc|
EXCLUSIV_CHAR|a@b|1|vqprobe value: Invalid value: '"'a@b'"'|Required argument type: string without any char out of {@#}
TICKET_NUMBER|12345.ABC.678|0|12345.ABC.678|
TICKET_NUMBER|12345.1A2.678|0|12345.1A2.678|
TICKET_NUMBER|QS123456789|0|QS123456789|
TICKET_NUMBER|12345.abc.678|1|vqprobe value: Invalid value: '"'12345.abc.678'"'|Required argument type: A TKR identifier, in the format xxxxx.yyy.zzz or a Case identifier, in the format QSxxxxxxxxx
TICKET_NUMBER|1234.ABC.678|1|vqprobe value: Invalid value: '"'1234.ABC.678'"'|Required argument type: A TKR identifier, in the format xxxxx.yyy.zzz or a Case identifier, in the format QSxxxxxxxxx
ANY|x|0|x|
ANY_INFINITE|a~b~c~d|0|a~b~c~d|
ANY|a~b|1|Invalid argument: '"'b'"'|
INT|--v|1|Missing value. Option --v needs a value of type: INTEGER|
'

@test "every value type accepts and rejects as its rule says" {
    failures=""
    while IFS='|' read -r type words want_status want msg; do
        [ -n "$type" ] || continue
        IFS='~' read -r -a args <<< "$words"
        vq value "$type" "${args[@]}"
        if [ "$want_status" -eq 0 ]; then
            got="$(grep '^word=' "$T/out" | sed 's/^word=//' | paste -sd '~')"
            if [ "$status" -ne 0 ] || [ "$got" != "$want" ] || [ -s "$T/err" ]; then
                failures+="$type [$words]: status $status words [$got] stderr [$err]"$'\n'
            fi
        else
            first="$(head -1 "$T/err")"
            second="$(sed -n 2p "$T/err")"
            if [ "$status" -ne 1 ] || [ "$first" != "$want" ] ||
                [ "$second" != "usage: vqprobe value TYPE [VALUE] [--v VALUE]" ] ||
                { [ -n "$msg" ] && ! grep -qxF -- "$msg" "$T/err"; } || [ -s "$T/out" ]; then
                failures+="$type [$words]: status $status stderr [$err] stdout [$out]"$'\n'
            fi
        fi
    done <<< "$CASES"
    [ -z "$failures" ] || { echo "$failures"; false; }
}
