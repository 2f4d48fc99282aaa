#!/usr/bin/env bats
# ctest-label: cmd
# cmdprobe's building blocks from the command line: argument lists, the two
# kinds of pipes with exit codes and signals, the error file copy, and the
# error-log records as the system log receives them (namespace runner).

probe() { "$ZELT_BIN_DIR/cmdprobe" "$@"; }

setup() { T="$(mktemp -d)"; }
teardown() { rm -rf "$T"; }

@test "arglist encode gives the layout's bytes; decode and format read them back" {
    run probe arglist encode 1 2 $'Command %s failed with return code %d.\n' abc 5
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "rc=0 len=76" ]
    fmt=$(printf 'Command %%s failed with return code %%d.\n' | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
    [ "${lines[1]}" = "hex=000000010000000200000028000000080000000400000000${fmt}00000000046162630000000005" ]
    hex=${lines[1]#hex=}
    run probe arglist decode "hex:$hex"
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "set=1 number=2 formatLength=40 argBytes=8 stringBytes=4 replyLimit=0" ]
    [ "${lines[3]}" = 'slot0=string:"abc"' ]
    [ "${lines[4]}" = "slot1=int:0x5" ]
    [ "${lines[5]}" = 'text="Command abc failed with return code 5.\n"' ]
    printf '%s' "$hex" | xxd -r -p > "$T/list" 2>/dev/null || python3 -c "import sys;open('$T/list','wb').write(bytes.fromhex('$hex'))"
    run probe arglist format "@$T/list"
    [ "$output" = "Command abc failed with return code 5." ]
    # Cut in the middle of an item.
    run probe arglist decode "hex:${hex:0:${#hex}-2}"
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "rc=120" ]
    run probe arglist encode --size 30 1 2 '%d %d' 1 2
    [ "$status" -eq 1 ]
    [ "${lines[0]}" = "rc=7 len=0" ]
}

@test "pipe: output, input, exit codes and signals" {
    run probe pipe r 'echo one; echo two; exit 3'
    [ "${lines[0]}" = 'out="one\n"' ]
    [ "${lines[1]}" = 'out="two\n"' ]
    [ "${lines[2]}" = "status=768 exit=3 signal=0" ]
    run probe pipe r 'kill -TERM $$'
    [ "$output" = "status=15 exit=-1 signal=15" ]
    run probe pipe w "cat > $T/got" <<< "typed"
    [ "$output" = "status=0 exit=0 signal=0" ]
    [ "$(cat "$T/got")" = "typed" ]
}

@test "pipe3: each stream, the exit code in internal numbering and the signal" {
    run probe pipe3 /bin/sh -c 'echo o; echo e >&2; exit 2'
    [ "$output" = $'stdin=0\nstdout="o\\n"\nstderr="e\\n"\nexit=2 signal=-1' ]
    run probe pipe3 /bin/sh -c 'kill -KILL $$'
    [ "${lines[3]}" = "exit=4 signal=9" ]
    run probe pipe3 /bin/sh -c 'exec 1>&-; sleep 0.1; echo late >&2'
    [ "${lines[1]}" = 'stdout=""' ]
    [ "${lines[2]}" = 'stderr="late\n"' ]
    run probe pipe3 --stdin $'abc\n' /usr/bin/tr a-z A-Z
    [ "$output" = $'stdin=1\nstdout="ABC\\n"\nstderr=""\nexit=0 signal=-1' ]
    run probe pipe3 "$T/none"
    [ "${lines[2]}" = "stderr=\"$T/none: No such file or directory\\n\"" ]
    [ "${lines[3]}" = "exit=1 signal=-1" ]
    # Exit status 28 is ENOSPC in both numberings; 100 maps to the internal value.
    run probe pipe3 /bin/sh -c 'exit 100'
    [ "${lines[3]}" = "exit=$("$ZELT_BIN_DIR/rtprobe" errno fromsys 100) signal=-1" ]
}

@test "showerrors copies each line as an error line" {
    printf 'first problem\nsecond problem\n' > "$T/errs"
    run probe showerrors "$T/errs"
    [[ "$output" == *"first problem"* ]]
    [[ "$output" == *"second problem"* ]]
    [[ "${lines[-1]}" == "rc=0" ]]
    run probe showerrors "$T/none"
    [ "$output" = "rc=2" ]
}

@test "errlog records reach the system log as zelt at LOG_ERR" {
    [ "$(id -u)" -eq 0 ] || skip "the namespace runner needs root"
    ns="$ZELT_SOURCE_DIR/tests/tools/in-standin-ns"
    run "$ns" --syslog "$T/log" -- "$ZELT_BIN_DIR/cmdprobe" errlog generic src/a.cpp 12 3 4 99
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ]
    [ "$output" = "rc=0 opened=1" ]
    run "$ns" --syslog "$T/log" -- "$ZELT_BIN_DIR/cmdprobe" errlog specific 0x9C6C05FA '' fs1 5 sdb
    [[ "$output" == "rc=0 label=ZELT_DISKFAIL number=5 opened=1" ]]
    run "$ns" --syslog "$T/log" -- "$ZELT_BIN_DIR/cmdprobe" errlog specific 0x94B1F045 '' 7 vol1 ABCDEFGH
    run "$ns" --syslog "$T/log" -- "$ZELT_BIN_DIR/cmdprobe" errlog specific 0x3EF71BF3 '' l f w r d p dev
    run "$ns" --syslog "$T/log" -- "$ZELT_BIN_DIR/cmdprobe" errlog specific 0x11 ''
    [ "$(sed -n 1p "$T/log")" = "pri=11 ident=zelt msg=$ZELT_BIN_DIR/cmdprobe: Error=ZELT_GENERIC, ID=0x30D9195E, Tag=99" ]
    [ "$(sed -n 2p "$T/log")" = "pri=11 ident=zelt msg=Generic error in src/a.cpp line 12  retCode 3, reasonCode 4" ]
    sed -n 3p "$T/log" | grep -Eq '^pri=11 ident=zelt msg=Error=ZELT_DISKFAIL, ID=0x9C6C05FA, Tag=-?[0-9]+:   Disk failure.  Volume fs1. rc = 5. Physical volume sdb$'
    # The structure record: the volume filled to 64, then the sense data dumped
    # from a new line, 8 bytes a line, 156 bytes rounded up to 156.
    grep -q "msg=Error=ZELT_FSSTRUCT, ID=0x94B1F045, Tag=-\?[0-9]*:   Invalid disk data structure.  Error code 7.   Volume vol1$(printf ' %.0s' $(seq 60)). Sense Data $" "$T/log"
    grep -q "ZELT_FSSTRUCT.*:    41 42 43 44 45 46 47 48 $" "$T/log"
    [ "$(grep -c 'ZELT_FSSTRUCT' "$T/log")" -eq 21 ]
    grep -q "msg=Error=ZELT_PDISK_PATH_FAILED, ID=0x3EF71BF3, .*Device=dev$" "$T/log"
    grep -q "msg=Error=ZELT_UNKNOWN, ID=0x11, Tag=-\?[0-9]*:   Error: Unknown error ID$" "$T/log"
}

@test "errlog tag: a counter above the process id's low 24 bits" {
    run probe errlog tag 3
    pid=${lines[3]#pid=0x}
    for i in 0 1 2; do [ "${lines[$i]:8:6}" = "$pid" ]; done
    a=$(( 16#${lines[0]:6:2} )) b=$(( 16#${lines[1]:6:2} ))
    [ "$b" -eq $(( (a + 1) % 256 )) ]
}
