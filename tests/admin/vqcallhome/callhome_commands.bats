#!/usr/bin/env bats
# ctest-label: callhome
# ctest-parts: 2
# qzcallhome's settings, runs, ticket upload, connectivity test and query on
# a stand-in cluster: alpha is the call-home node of g1, beta a member, gamma
# outside every group.

load callhome_common

setup() { ch_setup; }
teardown() { ch_teardown; }

@test "schedule, capability and info changes go to the system monitor with quoted words" {
    echo "enabled = true" > "$CH"
    qch gamma schedule add --task Daily
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [ "$(calls qzsysmonc | grep changeConfig)" = "callhome|changeConfig|daily|enabled" ]
    [ "$out" = "Configuration changed." ]
    qch gamma schedule delete --task WEEKLY
    qch gamma capability disable
    qch gamma info change --customer-name "O'Brien" --email a@b.example
    [ "$status" -eq 0 ]
    [ "$(calls qzsysmonc | grep changeConfig | tail -3)" = $'callhome|changeConfig|weekly|disabled\ncallhome|changeConfig|enabled|false\ncallhome|changeConfig|customer-name|O\'Brien|email|a@b.example' ]
    grep -q "changeConfig 'customer-name' 'O'\\\\''Brien'" "$N/gamma.vorq.test/tmp/qzcallhome.log"
    qch gamma info change
    [ "$status" -eq 2 ]
    [ "$err" = "No parameters specified" ]
    echo 9 > "$S/callhome/changeConfig.rc"
    qch gamma capability enable
    [ "$status" -eq 9 ]
    [ "$err" = "changeConfig failed" ]
}

@test "list tables: the global row first, the schedule banner, the password never shown" {
    MASTER=5.1.0.0 group_config enabled=true daily=enabled proxy-username=u proxy-password=pw
    sed -i 's/        name = g1/        enabled = false\n        name = g1/' "$CH"
    qch alpha capability list
    [ "$status" -eq 0 ]
    [ "$(sed -n 3p "$T/out" | tr -s ' ')" = "global --- enabled " ]
    [ "$(sed -n 4p "$T/out" | tr -s ' ')" = "g1 alpha.vorq.test disabled " ]
    qch alpha schedule list
    [ "$(sed -n 1p "$T/out")" = "=== List of registered schedule tasks ===" ]
    [ "$(sed -n 5p "$T/out" | tr -s ' ')" = "global daily enabled daily.conf " ]
    qch alpha info list
    [ "$(sed -n 3p "$T/out" | tr -s ' ')" = "global " ]
    qch alpha proxy list -Y
    [ "$(sed -n 2p "$T/out")" = "qzcallhome:proxyList:0:1:::global:::::u:" ] || { cat "$T/out"; false; }
    ! grep -q pw "$T/out"
}

@test "proxy enable checks location, port, user and password, then sets both keys at once" {
    echo "enabled = true" > "$CH"
    qch gamma proxy enable
    [ "$status" -eq 1 ]
    [ "$err" = "Please define proxy-location prior to enabling proxy" ]
    echo "proxy-location = p" >> "$CH"
    qch gamma proxy enable
    [ "$err" = "Please define proxy-port prior to enabling proxy" ]
    echo "proxy-port = 80" >> "$CH"
    qch gamma proxy enable --with-proxy-auth
    [ "$err" = "Please define proxy-username prior to enabling authenticated proxy" ]
    echo "proxy-username = u" >> "$CH"
    qch gamma proxy enable --with-proxy-auth
    [ "$err" = "Please define proxy-password prior to enabling authenticated proxy" ]
    # An empty password is a defined one.
    echo "proxy-password =" >> "$CH"
    qch gamma proxy enable --with-proxy-auth
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [ "$(calls qzsysmonc | grep changeConfig)" = "callhome|changeConfig|proxy-auth-enabled|true|proxy-enabled|true" ]
    qch gamma proxy change --proxy-password 's3cr=t' --proxy-port 81
    [ "$status" -eq 0 ]
    [ "$(calls qzsysmonc | grep changeConfig | tail -1)" = "callhome|changeConfig|proxy-password|s3cr=t|proxy-port|81" ]
    # The value reached the file whole, and no trace holds it.
    grep -q "^proxy-password = s3cr=t$" "$CH"
    ! grep -rq "s3cr=t" "$N/gamma.vorq.test/tmp/"
}

@test "a group below 4.2.3.7 uses the helper script with its subject, verb and quoted words" {
    MASTER=4.2.3.6 group_config enabled=true
    qch beta proxy change --proxy-username "O'Brien"
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [ "$(calls callhomeutils.pl)" = "proxy|change|--proxy-username|O'Brien" ]
    qch beta schedule add --task DAILY
    qch beta capability list
    [ "$(calls callhomeutils.pl | tail -2)" = $'schedule|add|-F|daily\ncapability|list' ]
    ! calls qzsysmonc | grep -q changeConfig
}

@test "run GatherSend passes the pre-check and runs the helper script with the mapped words" {
    qch beta run GatherSend --task DAILY
    [ "$status" -eq 1 ]
    [ "$err" = $'Failed to obtain a valid call home node.\nA call home group for this node needs to be defined using group command.' ]
    group_config enabled=false
    qch beta run GatherSend --task DAILY
    [ "$status" -eq 1 ]
    [ "$err" = "Please enable capability prior to running data collection" ]
    group_config enabled=true
    qch beta run GatherSend --task DAILY
    [ "$status" -eq 0 ]
    [ "$(calls callhomeutils.pl)" = "run|gatherSend|-F|daily" ]
    qch beta run SendFile --file /etc/hostname --desc d
    [ "$(calls callhomeutils.pl | tail -1)" = "run|sendFile|-F|/etc/hostname|--desc|d" ]
}

@test "ticket upload on the call-home node: three chunks at 0, 4 and 8 that add up to the file" {
    group_config enabled=true
    printf '0123456789' > "$T/f10"
    echo 4 > "$S/callhome/chunksize"
    echo J1 > "$S/callhome/jobid"
    qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [ "$out" = $'Task initialized.\nChunk size: 4\nJob ID: J1' ]
    for i in $(seq 200); do [ "$(calls qzsysmonc | grep -c sendChunk)" -ge 3 ] && break; sleep 0.1; done
    D=/var/zelt/tmp/dump
    [ "$(calls qzsysmonc | grep sendChunk)" = "callhome|sendChunk|J1|$D/callhomeChunk_J1_0|0|--wait|86400
callhome|sendChunk|J1|$D/callhomeChunk_J1_1|4|--wait|86400
callhome|sendChunk|J1|$D/callhomeChunk_J1_2|8|--wait|86400" ] || { calls qzsysmonc; false; }
    [ "$(cat "$S/callhome/chunks/0" "$S/callhome/chunks/4" "$S/callhome/chunks/8")" = "0123456789" ]
    [ "$(calls qzsysmonc | grep computeChunkSize | cut -d'|' -f2,3,5-)" = "computeChunkSize|10|SendTKRData|$T/f10|12345.ABC.678|-Y" ] ||
        { calls qzsysmonc; false; }
    # On the call-home node no scp runs; the chunks stay, private to root.
    [ -z "$(calls scp)" ]
    [ "$(stat -c %a "$N/alpha.vorq.test/tmp/dump/callhomeChunk_J1_2")" = 600 ]
}

@test "ticket upload from a member: each chunk reaches the call-home node by scp, through the remote query" {
    group_config enabled=true
    printf '0123456789' > "$T/f10"
    echo 4 > "$S/callhome/chunksize"
    echo J2 > "$S/callhome/jobid"
    qch beta run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [ "$out" = $'Task initialized.\nChunk size: 4\nJob ID: J2' ]
    for i in $(seq 300); do [ "$(calls qzsysmonc | grep -c sendChunk)" -ge 3 ] && break; sleep 0.1; done
    [ "$(calls qzsysmonc | grep -c sendChunk)" -eq 3 ] || { calls qzsysmonc; false; }
    [ "$(calls scp | wc -l)" -eq 3 ]
    [ "$(calls scp | head -1)" = "/var/zelt/tmp/dump/callhomeChunk_J2_0|alpha.vorq.test:/var/zelt/tmp/dump" ]
    # Copied to alpha's dump directory, removed on beta; the system monitor ran on alpha.
    [ "$(cat "$N"/alpha.vorq.test/tmp/dump/callhomeChunk_J2_{0,1,2})" = "0123456789" ]
    [ -z "$(ls "$N/beta.vorq.test/tmp/dump")" ]
    [ "$(grep -A1 '^call qzsysmonc' "$CALLS" | grep -c 'node beta')" -eq 1 ]  # only ensureConfigInCCR
}

@test "upload failures: a failing scp stops the child with the chunk kept and the reason traced" {
    group_config enabled=true
    printf '0123456789' > "$T/f10"
    echo 4 > "$S/callhome/chunksize"
    echo 5 > "$S/callhome/scp.rc"
    qch beta run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$status" -eq 0 ]
    for i in $(seq 200); do grep -q "rc = 5" "$N/beta.vorq.test/tmp/qzcallhome.log" 2>/dev/null && break; sleep 0.1; done
    grep -q "runSendFile: chunk 0: /usr/bin/scp .* rc = 5" "$N/beta.vorq.test/tmp/qzcallhome.log"
    [ "$(calls scp | wc -l)" -eq 1 ]
    ! calls qzsysmonc | grep -q sendChunk
    [ -f "$N/beta.vorq.test/tmp/dump/callhomeChunk_J1_0" ]
}

@test "upload failures: a failing sendChunk or a chunk file that exists already stops the child" {
    group_config enabled=true
    printf '0123456789' > "$T/f10"
    echo 4 > "$S/callhome/chunksize"
    echo 3 > "$S/callhome/sendChunk.rc"
    qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$status" -eq 0 ]
    L="$N/alpha.vorq.test/tmp/qzcallhome.log"
    for i in $(seq 200); do grep -q "runSendFile: chunk 0: sendChunk" "$L" 2>/dev/null && break; sleep 0.1; done
    grep -q "runSendFile: chunk 0: sendChunk J1 /var/zelt/tmp/dump/callhomeChunk_J1_0 0 --wait 86400 rc = 3" "$L"
    [ "$(calls qzsysmonc | grep -c sendChunk)" -eq 1 ]
    rm "$S/callhome/sendChunk.rc"
    # The chunk of the failed run is still there: a new run of job J1 stops at it.
    : > "$CALLS"
    qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$status" -eq 0 ]
    for i in $(seq 200); do grep -q "cannot write" "$L" 2>/dev/null && break; sleep 0.1; done
    grep -q "runSendFile: chunk 0: cannot write /var/zelt/tmp/dump/callhomeChunk_J1_0: File exists" "$L"
    ! calls qzsysmonc | grep -q sendChunk
    [ "$(cat "$N/alpha.vorq.test/tmp/dump/callhomeChunk_J1_0")" = "0123" ]
}

@test "a fork that fails ends the upload with Failed and its reason" {
    group_config enabled=true
    printf '0123456789' > "$T/f10"
    on alpha env LD_PRELOAD="$ZELT_BUILD_DIR/lib/libfailfork.so" ASAN_OPTIONS="verify_asan_link_order=0:${ASAN_OPTIONS-}" \
        /usr/qrv/zelt/bin/qzcallhome run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$status" -eq 1 ]
    [[ "$err" == "Failed"*"Could not start the upload process: Resource temporarily unavailable"* ]] || { echo "$err"; false; }
    [ -z "$out" ]
    ! calls qzsysmonc | grep -q sendChunk
}

@test "upload refusals: file, qzdiag, dump directory, query, job identifier, release" {
    group_config enabled=true
    printf '0123456789' > "$T/f10"
    qch alpha run SendFile --file "$T/none" --tkr 12345.ABC.678
    [ "$status" -eq 1 ]
    [ "$err" = "Could not read the specified file" ]
    # A FIFO is refused at once (the bound only ends a run that would wait on it).
    mkfifo "$T/fifo"
    on alpha timeout -s KILL 60 /usr/qrv/zelt/bin/qzcallhome run SendFile --file "$T/fifo" --tkr 12345.ABC.678
    [ "$status" -eq 1 ]
    [ "$err" = $'Could not read the specified file\n\nAdditional messages:\n'"$T/fifo is not a regular file." ] ||
        { echo "$err"; false; }
    echo 2 > "$S/callhome/qzdiag.rc"
    qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$err" = "Could not read the cluster configuration" ]
    rm "$S/callhome/qzdiag.rc"
    local d
    for d in relative/dir /var/zelt/tmp/missing ""; do
        echo "$d" > "$S/callhome/dumpdir"
        qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
        [ "$status" -eq 1 ]
        [ "$err" = "Could not determine the value of dataStructureDump" ] || { echo "$d: $err"; false; }
    done
    rm "$S/callhome/dumpdir"
    echo 3 > "$S/callhome/chunk.rc"
    qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$err" = "Failed while executing a query to sysmonitor" ]
    rm "$S/callhome/chunk.rc"
    local job
    for job in "../x" "." "a/b" "J%20K" ""; do
        echo "$job" > "$S/callhome/jobid"
        qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
        [ "$status" -eq 1 ]
        [ "$err" = "Received wrong results from the sysmonitor when querying for a chunk size" ] || { echo "$job: $err"; false; }
    done
    echo J1 > "$S/callhome/jobid"
    echo 0 > "$S/callhome/chunksize"
    qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$err" = "Received wrong results from the sysmonitor when querying for a chunk size" ]
    ! calls qzsysmonc | grep -q sendChunk
    MASTER=4.2.3.6 group_config enabled=true
    qch alpha run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$err" = "The release level of the callhome node alpha.vorq.test is too low for this operation (required 4.2.3.7+)" ]
}

@test "an empty file gives a job without chunks" {
    group_config enabled=true
    : > "$T/empty"
    qch alpha run SendFile --file "$T/empty" --tkr 12345.ABC.678
    [ "$status" -eq 0 ]
    sleep 1
    ! calls qzsysmonc | grep -q sendChunk
}

@test "test connection: the report around the Java run; NOT OK, a failing or dying run give exit 1" {
    group_config enabled=true
    qch alpha test connection
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [[ "$out" == "## Starting connectivity test between the call home node and NQX"*"Call home node: alpha.vorq.test"* ]]
    [[ "$out" == *"Connection to the support service ... OK"*"End time: "* ]]
    printf 'ok Proxy\nnotok Support service\n' > "$S/callhome/javatest"
    qch alpha test connection
    [ "$status" -eq 1 ]
    [[ "$err" == *"Support service ... NOT OK"* ]]
    for c in "exit 3" "die"; do
        echo "$c" > "$S/callhome/javatest"
        qch alpha test connection
        [ "$status" -eq 1 ] || { echo "$c: $out"; false; }
        [[ "$err" == *"## Starting connectivity test"*"End time: "* ]]
    done
    # A member forwards the test to its call-home node; outside a group it is refused.
    rm "$S/callhome/javatest"
    qch beta test connection
    [ "$status" -eq 0 ]
    grep -q "remote cmd: .*execqzcallhome_2 '\"test connection\"'" "$N/beta.vorq.test/tmp/qzcallhome.log"
    qch gamma test connection
    [ "$status" -eq 1 ]
    [[ "$err" == "Failed to obtain a valid call home node."* ]]
}

@test "qzsysmon query prints the monitor's output unchanged and exits with its status" {
    printf 'line one\n  two  \n' > "$S/callhome/query.out"
    echo 4 > "$S/callhome/query.rc"
    qch gamma qzsysmon query "status of it's"
    [ "$status" -eq 4 ]
    [ "$(cat "$T/out")" = $'line one\n  two  ' ]
    [ "$(calls qzsysmonc | tail -1)" = "callhome|status|of|it's" ]
}

@test "ticket upload with the real scp against a private sshd in the call-home node's network namespace" {
    ssh_node alpha.vorq.test
    group_config enabled=true
    printf '0123456789' > "$T/f10"
    echo 4 > "$S/callhome/chunksize"
    echo J3 > "$S/callhome/jobid"
    qch beta run SendFile --file "$T/f10" --tkr 12345.ABC.678
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [ "$out" = $'Task initialized.\nChunk size: 4\nJob ID: J3' ]
    local end=$((SECONDS + 60))
    while [ "$(calls qzsysmonc | grep -c sendChunk)" -lt 3 ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
    [ "$(calls qzsysmonc | grep -c sendChunk)" -eq 3 ] ||
        { calls qzsysmonc; cat "$N/beta.vorq.test/tmp/qzcallhome.log" "$T/ssh/sshd.log"; false; }
    # Each chunk went over its own connection to the private sshd, as root
    # with the test's key, into alpha's dump directory; none is left on beta.
    [ "$(grep -c '^Accepted publickey for root from ' "$T/ssh/sshd.log")" -eq 3 ] || { cat "$T/ssh/sshd.log"; false; }
    [ "$(cat "$N"/alpha.vorq.test/tmp/dump/callhomeChunk_J3_{0,1,2})" = "0123456789" ]
    [ -z "$(ls "$N/beta.vorq.test/tmp/dump")" ]
    [ -z "$(calls scp)" ]
}
