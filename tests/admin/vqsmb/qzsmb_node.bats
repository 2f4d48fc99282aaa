#!/usr/bin/env bats
# ctest-label: smb
# qzsmb's search for the SMB net node over a stand-in cluster: this node, the
# first member by name whose database is healthy, the export-services list
# on old clusters; the remote run through qzcommon on1 and its echo.

load qzsmb_common

setup() { smb_setup; }
teardown() { smb_teardown; }

@test "a healthy local database: the script runs here with its own path, qzsmb, subject, verb and words" {
    ctdb alpha.vorq.test on
    smb alpha.vorq.test export add share1 /fs1/x
    [ "$status" -eq 0 ]
    [ "$output" = "" ]
    [ "$(calls)" = "qzzexsmbcrexport@alpha.vorq.test /usr/qrv/zelt/bin/qzzexsmbcrexport qzsmb export add share1 /fs1/x" ]
    # No other node was asked, and the command did not go remote.
    ! grep -q "qzcommon on" "$N/alpha.vorq.test/tmp/qzsmb.log"
    grep -q "VqCallhome::main local execution" "$N/alpha.vorq.test/tmp/qzsmb.log"
}

@test "the script's status: 0 gives 0, any other gives 1" {
    ctdb alpha.vorq.test on
    mkdir -p "$SD/stub"
    for rc in 0 3 255; do
        echo "$rc" > "$SD/stub/qzzexsmbcrexport.rc"
        smb alpha.vorq.test export add share1
        [ "$status" -eq "$([ "$rc" -eq 0 ] && echo 0 || echo 1)" ] || { echo "rc $rc: $status"; false; }
    done
}

@test "a helper killed by a signal is a failure" {
    ctdb alpha.vorq.test on
    rm "$T/bin/qzzexsmblsexport"
    printf '#!/bin/sh\necho listing\nkill -KILL $$\n' > "$T/bin/qzzexsmblsexport"
    chmod 755 "$T/bin/qzzexsmblsexport"
    smb alpha.vorq.test export list
    [ "$status" -eq 1 ]
    [ "$output" = "listing" ]
}

@test "an unhealthy local database: the run goes to the healthy node beta and its output comes back" {
    ctdb beta.vorq.test on
    mkdir -p "$SD/stub/beta.vorq.test"
    echo "created on beta" > "$SD/stub/beta.vorq.test/qzzexsmbcrexport.out"
    smb alpha.vorq.test export add share1 /fs1/x
    [ "$status" -eq 0 ]
    [ "$output" = "created on beta" ]
    [ "$(calls)" = "qzzexsmbcrexport@beta.vorq.test /usr/qrv/zelt/bin/qzzexsmbcrexport qzsmb export add share1 /fs1/x" ]
    grep -qF "VqCallhome::main remote cmd: /usr/qrv/zelt/bin/qzcommon on1 beta.vorq.test execqzsmb '\"export add share1 %2Ffs1%2Fx\"' " \
        "$N/alpha.vorq.test/tmp/qzsmb.log"
    # The run on beta found its own database healthy and ran there.
    grep -q "VqCallhome::main local execution" "$N/beta.vorq.test/tmp/qzsmb.log"
}

@test "the remote run's failure is the local failure" {
    ctdb gamma.vorq.test on
    mkdir -p "$SD/stub/gamma.vorq.test"
    echo 4 > "$SD/stub/gamma.vorq.test/qzzexsmbdelexport.rc"
    smb alpha.vorq.test export remove share1
    [ "$status" -eq 1 ]
    [ "$(calls)" = "qzzexsmbdelexport@gamma.vorq.test /usr/qrv/zelt/bin/qzzexsmbdelexport qzsmb export remove share1" ]
}

@test "two healthy nodes: the first by name wins" {
    ctdb gamma.vorq.test on
    ctdb beta.vorq.test on
    smb alpha.vorq.test export list
    [ "$status" -eq 0 ]
    [ "$(calls)" = "qzzexsmblsexport@beta.vorq.test /usr/qrv/zelt/bin/qzzexsmblsexport qzsmb export list" ]
    # From level 1720 on the nodes get the encoded line.
    grep -qF "exechasctdb 2>/dev/null '\"" "$N/alpha.vorq.test/tmp/qzsmb.log"
}

@test "no healthy database: above 1699 the search ends, at 1699 the export-services list names the node" {
    echo "qzzex:service:0:1:::gamma:SMB:running:yes:gamma:" > "$SD/qzzex.out"
    level 1700
    smb alpha.vorq.test export list
    [ "$status" -eq 1 ]
    [ "$output" = "[E] No healthy CTDB available; Check if SMB is running." ]
    [ "$(calls)" = "" ]
    # Below 1720 the legacy encoder's word, apart from the verb's redirection.
    grep -qF 'exechasctdb 2>/dev/null $(/usr/qrv/zelt/bin/qzcmi fullEncode' "$N/alpha.vorq.test/tmp/qzsmb.log"
    level 1699
    smb alpha.vorq.test export list --anything 'a b'
    [ "$status" -eq 0 ]
    # Backward-compatible mode: the helper runs here, its words quoted, without -Y.
    [ "$(calls)" = "qzzexsmblsexport@alpha.vorq.test /usr/qrv/zelt/bin/qzzexsmblsexport qzsmb export list --anything a\\sb" ]
    grep -q "VqCallhome::main remote backward compatibility cmd: " "$N/alpha.vorq.test/tmp/qzsmb.log"
}

@test "the export-services list: lines without a usable last field give no node" {
    level 1699
    for line in "qzzex:service:0:1:::gamma:SMB:running:yes" "SMB:running:yes:" "qzzex:service:0:1:::x:SMB:running:yes:nosuchnode:" \
        "qzzex:service:0:1:::gamma:SMB:running:no:gamma:"; do
        printf '%s\n' "$line" > "$SD/qzzex.out"
        smb alpha.vorq.test export list
        [ "$status" -eq 1 ] || { echo "$line: $status"; false; }
        [ "$output" = "[E] No healthy CTDB available; Check if SMB is running." ] || { echo "$line: $output"; false; }
    done
    [ "$(calls)" = "" ]
}

@test "backward-compatible mode: the program's own commands are refused and nothing runs" {
    level 1699
    echo "qzzex:service:0:1:::beta:SMB:running:yes:beta:" > "$SD/qzzex.out"
    smb alpha.vorq.test netconf getparm share1 comment
    [ "$status" -eq 1 ]
    [ "$output" = "The command netconf getparm cannot run in backward compatibility mode: the SMB net node runs an older release." ]
    [ ! -e "$N/alpha.vorq.test/samba/net.log" ]
    [ ! -e "$N/beta.vorq.test/samba/net.log" ]
}

@test "no export-services node: the response, even for --version" {
    sed -i 's/:X:client:/::client:/' "$SD/cluster/qzsdrfs"
    ctdb alpha.vorq.test on
    for words in "export list" "--version"; do
        smb alpha.vorq.test $words
        [ "$status" -eq 1 ]
        [ "$output" = "No zex node available. Please verify if zex is enabled." ] || { echo "$output"; false; }
    done
    [ "$(calls)" = "" ]
}

@test "a missing daemon configuration file: Failed on standard output, the reason in the trace" {
    ctdb alpha.vorq.test on
    rm "$N/alpha.vorq.test/gen/zelt.cfg"
    smb alpha.vorq.test export list
    [ "$status" -eq 1 ]
    [ "$output" = "Failed" ]
    [ ! -s "$T/err" ]
    grep -q "/var/zelt/gen/zelt.cfg does not exist" "$N/alpha.vorq.test/tmp/qzsmb.log"
}

@test "the version and the traces of this build" {
    ctdb alpha.vorq.test on
    smb alpha.vorq.test --version
    [ "$status" -eq 0 ]
    [ "$output" = "Version: 4.2.3-6.001" ]
    log="$N/alpha.vorq.test/tmp/qzsmb.log"
    grep -qx "vqutils: 4.2.4-0.002" "$log"
    grep -qx "4.2.3-6.001" "$log"
    ! grep -q "^pid: " "$log"
    # Times as the older build writes them, and no function-trace section.
    grep -Eq "^Trace messages start at: [0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}$" "$log"
    ! grep -q "function trace" "$N/alpha.vorq.test/tmp/debugqzsmb.log"
}

@test "a hard link planted at the trace's name: the other file keeps its text and mode" {
    ctdb alpha.vorq.test on
    local tmp=$N/alpha.vorq.test/tmp
    # Larger than the trace keeps, so that trimming the old text would rewrite it too.
    head -c 150000 /dev/zero | tr '\0' 'v' > "$T/victim"
    chmod 644 "$T/victim"
    local sum
    sum=$(md5sum < "$T/victim")
    ln "$T/victim" "$tmp/qzsmb.log"
    smb alpha.vorq.test --version
    [ "$status" -eq 0 ]
    [ "$output" = "Version: 4.2.3-6.001" ]
    [ "$(md5sum < "$T/victim")" = "$sum" ]
    [ "$(stat -c %a "$T/victim")" = 644 ]
    [ "$(stat -c %h "$tmp/qzsmb.log")" = 2 ]
}

@test "the remote run carries every word the local one does, empty words too" {
    local words local_calls remote_calls
    for words in "share1|" "|/fs1/x" "|"; do
        IFS='|' read -r -a args <<< "$words|"
        rm -f "$SD/stub/calls.log"
        ctdb alpha.vorq.test on
        ctdb beta.vorq.test off
        smb alpha.vorq.test export add "${args[@]}"
        [ "$status" -eq 0 ] || { echo "$words: local $status $output"; cat "$T/err"; false; }
        local_calls=$(calls | sed 's/@alpha\.vorq\.test / /')
        rm -f "$SD/stub/calls.log"
        ctdb alpha.vorq.test off
        ctdb beta.vorq.test on
        smb alpha.vorq.test export add "${args[@]}"
        [ "$status" -eq 0 ] || { echo "$words: remote $status"; false; }
        grep -q "VqCallhome::main remote cmd: " "$N/alpha.vorq.test/tmp/qzsmb.log"
        remote_calls=$(calls | sed 's/@beta\.vorq\.test / /')
        [ "$remote_calls" = "$local_calls" ] || { echo "$words: local <$local_calls> remote <$remote_calls>"; false; }
        [ "$(grep -c '^arg $' "$SD/stub/calls.log")" -eq "$(printf '%s\n' "${args[@]}" | grep -c '^$')" ] ||
            { echo "$words"; cat "$SD/stub/calls.log"; false; }
    done
}
