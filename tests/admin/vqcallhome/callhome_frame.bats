#!/usr/bin/env bats
# ctest-label: callhome
# qzcallhome on a stand-in cluster: usage and command line, the start-up
# checks, forwarding to the call-home node, and the group commands.

load callhome_common

setup() { ch_setup; }
teardown() { ch_teardown; }

@test "usage: group and grp print the group usage; an unknown verb and -N are refused" {
    group_config enabled=true
    for s in group grp; do
        qch alpha "$s"
        [ "$status" -eq 1 ]
        [[ "$err" == "Usage:"*"qzcallhome group add GroupName server"* ]] || { echo "$err"; false; }
        [ -z "$out" ]
    done
    qch alpha group add -h
    [ "$status" -eq 1 ]
    [[ "$err" == *"qzcallhome group list [--long]"* ]]
    qch alpha group frob
    [ "$status" -eq 1 ]
    [[ "$err" == *'"qzcallhome group [options]" does not support the specified options.'* ]] || { echo "$err"; false; }
    qch alpha group list -N beta
    [ "$status" -eq 1 ]
    [[ "$err" == *"qzcallhome group list: Incorrect option: -N"* ]] || { echo "$err"; false; }
    qch alpha --help
    [ "$status" -eq 1 ]
    [[ "$err" == "Usage:"*"qzcallhome test"*"Run a system check."* ]]
    qch alpha --version
    [ "$status" -eq 0 ]
    [ "$out" = "Version:4.2.3-7.000" ]
}

@test "start-up checks: missing helper script, repository off, ensureConfigInCCR failing" {
    rm "$T/bin/callhomeutils.pl"
    qch alpha group list
    [ "$status" -eq 1 ]
    [ -z "$out" ]
    [ "$err" = $'Missing component for software call home.\n    Please install software call home on this node or execute this command\n    from a node that has software call home installed.\nRPMS:\n    vorq.java, vorq.callhome-yrr-client, vorq.callhome.' ]
    cp "$ZELT_BUILD_DIR/zeltbin/callhomeutils.pl" "$T/bin/"
    "$ZELT_BIN_DIR/vorq-standin" cluster cfg alpha ccrEnabled no
    qch alpha group list
    [ "$status" -eq 1 ]
    [ "$err" = "CCR not enabled. Please enable ccr before you use callhome." ]
    "$ZELT_BIN_DIR/vorq-standin" cluster cfg alpha ccrEnabled yes
    touch "$S/callhome/ensure.down"
    qch alpha group list
    [ "$status" -eq 1 ]
    [[ "$err" == "Call Home requires the monitoring service to run, however it is down and does not respond."* ]]
    rm "$S/callhome/ensure.down"
    echo "broken monitor" > "$S/callhome/ensure.out"
    echo 7 > "$S/callhome/ensure.rc"
    qch alpha group list
    [ "$status" -eq 7 ]
    [ "$err" = "broken monitor" ]
    rm "$S/callhome/ensure.rc"
    # The stand-in made the file's two topology lines when it was missing.
    qch alpha group list
    [ "$status" -eq 1 ]
    [ "$err" = "No callhome group defined." ]
    [ "$(cat "$CH")" = $'<callhomeTopology>\n</callhomeTopology>' ]
}

@test "a broken or unreadable configuration file gives its response" {
    local bad
    for bad in $'<callhomeTopology>\n    <callhomeGroup>\n</callhomeTopology>\n    </callhomeGroup>' \
        $'<callhomeTopology>\nplain line\n</callhomeTopology>' $'<callhomeTopology>'; do
        printf '%s\n' "$bad" > "$CH"
        qch alpha group list
        [ "$status" -eq 1 ]
        [ "$err" = "Call home CCR configuration parser is broken" ] || { echo "$bad: $err"; false; }
    done
    echo 3 > "$S/cluster/ccr/fget.rc"
    qch alpha group list
    [ "$status" -eq 1 ]
    [ "$err" = "Could not read the call home configuration from the CCR" ]
    rm "$S/cluster/ccr/fget.rc"
    # The local copy, which may hold the password, never stays behind.
    group_config proxy-password=s3cret
    qch alpha proxy list
    [ ! -e "$N/alpha.vorq.test/tmp/_callhomeconfig" ]
}

@test "forwarding: status list on a member runs on the call-home node from 4.2.3.7, else locally" {
    group_config enabled=true
    echo "helper ran" > "$S/stub/callhomeutils.pl.out"
    echo 5 > "$S/stub/callhomeutils.pl.rc"
    qch beta status list --task Sendfile -v
    [ "$status" -eq 5 ]
    [ "$out" = "helper ran" ]
    [ "$(calls callhomeutils.pl)" = "status|list|--task|sendfile|-v" ]
    grep -q "^node alpha.vorq.test" "$CALLS"
    ! grep -A1 "call callhomeutils.pl" "$CALLS" | grep -q "node beta"
    grep -q "remote cmd: /usr/qrv/zelt/bin/qzcommon on1 'alpha.vorq.test' execqzcallhome_2 '\"status list %2D%2Dtask Sendfile %2D%2Dverbose\"'" \
        "$N/beta.vorq.test/tmp/qzcallhome.log" || { grep remote "$N/beta.vorq.test/tmp/qzcallhome.log"; false; }
    : > "$CALLS"
    MASTER=4.2.3.6 group_config enabled=true
    qch beta status list
    [ "$status" -eq 5 ]
    grep -A1 "call callhomeutils.pl" "$CALLS" | grep -q "node beta.vorq.test"
    # Outside every group a status command is refused.
    qch gamma status list
    [ "$status" -eq 1 ]
    [[ "$err" == "This node is not a member of a callhome group. Cannot execute this command."* ]]
    [[ "$err" == *"Execute this command on a node which is a member of a callhome group."* ]]
}

@test "a node in several groups belongs to the last one in section order" {
    group_config enabled=true
    sed -i 's|</callhomeTopology>|    <callhomeGroup>\n        callhomeChildNodes = gamma.vorq.test,beta.vorq.test\n        callhomeNode = gamma.vorq.test\n        masterReleaseVersion = 5.1.0.0\n        name = g2\n    </callhomeGroup>\n</callhomeTopology>|' "$CH"
    qch beta test connection
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [[ "$out" == *"Call home node: gamma.vorq.test"* ]]
    grep -q "remote cmd: /usr/qrv/zelt/bin/qzcommon on1 'gamma.vorq.test' execqzcallhome_2" "$N/beta.vorq.test/tmp/qzcallhome.log"
}

@test "forwarding needs a call-home node that is a cluster member" {
    group_config enabled=true
    sed -i 's/callhomeNode = alpha.vorq.test/callhomeNode = alpha;id/' "$CH"
    qch beta status list
    [ "$status" -eq 1 ]
    [ "$err" = $'Failed to obtain a valid call home node.\nA call home group for this node needs to be defined using group command.' ]
    ! grep -q "qzcommon on1" "$N/beta.vorq.test/tmp/qzcallhome.log"
}

@test "status list --current reads the progress files; --verbose and -Y add the columns" {
    group_config enabled=true
    P="$N/alpha.vorq.test/tmp/callhome/progress"
    mkdir -p "$P"
    {
        echo "x|daily|20261201100000|x|started|x|x|rc=0|/d/pkg1|id1|f1|x"
        echo "x|daily|20261201100000|x|running|x|x|rc=0|/d/pkg1|id1|f1|x"
        echo "too|few|fields"
        echo "x|daily|20261202100000|x|failed|x|x|rc=4|/d/12345678901234gat_x.tgz|id2|f2|x"
        echo "x|daily|20261201100000|x|done|x|x|rc=0|/d/pkg1|id1|f1|x"
    } > "$P/callhome-progress.daily"
    qch alpha status list --current --verbose
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    # One row per start time, from its last line, in the order of those lines.
    [ "$(sed -n 3p "$T/out" | tr -s ' ')" = "g1 daily 20261202100000 failed rc=4 id2 f2 12345678901234gat_x.tgz " ]
    [ "$(sed -n 4p "$T/out" | tr -s ' ')" = "g1 daily 20261201100000 done rc=0 id1 f1 pkg1 " ]
    [ "$(wc -l < "$T/out")" -eq 4 ]
    qch alpha status list --current
    [ "$(sed -n 3p "$T/out" | tr -s ' ')" = "g1 daily 20261202100000 failed ...8901234gat_x.tgz " ]
    qch alpha status list -Y
    [ "$(sed -n 2p "$T/out")" = "qzcallhome:statusList:0:1:::g1:daily:20261202100000:failed:4:id2:f2:12345678901234gat_x.tgz:" ] ||
        { cat "$T/out"; false; }
    grep -q "Skipping a progress line because of a wrong format: too|few|fields" "$N/alpha.vorq.test/tmp/qzcallhome.log"
    rm "$P/callhome-progress.daily"
    qch alpha status list --current
    [ "$status" -eq 1 ]
    [[ "$err" == *"No progress for task found."* ]]
}

@test "status list: a FIFO at a progress file is refused with a word, never waited on" {
    group_config enabled=true
    P="$N/alpha.vorq.test/tmp/callhome/progress"
    mkdir -p "$P"
    mkfifo "$P/callhome-progress.daily"
    echo "x|weekly|20261203100000|x|done|x|x|rc=0|/d/pkg3|id3|f3|x" > "$P/callhome-progress.weekly"
    # The bound only ends a run that hangs; the answer comes at once.
    on alpha timeout -s KILL 60 /usr/qrv/zelt/bin/qzcallhome status list -Y
    # The other tasks are listed; the incomplete list is a failure.
    [ "$status" -eq 1 ] || { echo "$status $err"; false; }
    [ "$(sed -n 2p "$T/out")" = "qzcallhome:statusList:0:1:::g1:weekly:20261203100000:done:0:id3:f3:pkg3:" ] ||
        { cat "$T/out"; false; }
    [[ "$err" == *"/var/zelt/tmp/callhome/progress/callhome-progress.daily is not a regular file; its task is skipped."* ]] ||
        { echo "$err"; false; }
    [ -p "$P/callhome-progress.daily" ]
}

@test "group add checks packages and connectivity, then adds the group and the node classes" {
    qch alpha group add g1 alpha --node beta,gamma
    [ "$status" -eq 0 ] || { echo "$out $err"; false; }
    [ "$(calls qzsysmonc | grep addGroup)" = "callhome|addGroup|g1|alpha.vorq.test|5.1.0.0|alpha.vorq.test,beta.vorq.test,gamma.vorq.test" ]
    [ "$(cat "$S/cluster/nodeFiles/usercallhome_servers.rel")" = "alpha.vorq.test" ]
    [ "$(sort "$S/cluster/nodeFiles/usercallhome_clients.rel" | paste -sd,)" = "alpha.vorq.test,beta.vorq.test,gamma.vorq.test" ]
    qch alpha group list --long
    [ "$(sed -n 3p "$T/out" | tr -s ' ')" = "g1 alpha.vorq.test alpha.vorq.test,beta.vorq.test,gamma.vorq.test " ]
    # A child list that holds the call-home node already does not get it twice.
    qch alpha group add g2 beta --node gamma,beta
    [ "$(calls qzsysmonc | grep 'addGroup|g2')" = "callhome|addGroup|g2|beta.vorq.test|5.1.0.0|beta.vorq.test,gamma.vorq.test" ]
    # A child unknown to the cluster shows as ------.
    sed -i 's/beta.vorq.test,gamma.vorq.test/beta.vorq.test,ghost/' "$CH"
    qch alpha group list
    [[ "$(sed -n 4p "$T/out")" == *"beta,------"* ]] || { cat "$T/out"; false; }
}

@test "group add names the nodes without packages, and a call-home node without connectivity" {
    "$ZELT_BIN_DIR/vorq-standin" cluster flag beta callhome off
    "$ZELT_BIN_DIR/vorq-standin" cluster flag gamma unreachable on
    qch alpha group add g1 alpha --node beta,gamma
    [ "$status" -eq 1 ]
    [ "$err" = "No call home packages installed on the following nodes: beta.vorq.test, gamma.vorq.test" ]
    "$ZELT_BIN_DIR/vorq-standin" cluster flag alpha sorvix off
    qch alpha group add g1 alpha
    [ "$status" -eq 1 ]
    [[ "$err" == "The call home node has no connectivity to "*$'\nPlease check the settings for it and proxy settings if used.' ]]
    "$ZELT_BIN_DIR/vorq-standin" cluster flag alpha sorvix on
    echo 6 > "$S/callhome/addGroup.rc"
    qch alpha group add g1 alpha
    [ "$status" -eq 6 ]
    [ "$err" = "addGroup failed" ]
}

@test "group delete cleans the nodes of the second line and updates the classes" {
    group_config enabled=true
    qch alpha group delete g1
    [ "$status" -eq 0 ]
    [ "$out" = "Successfully deleted" ]
    [ "$(calls chlocaldisable | sort -u)" = "/usr/qrv/zelt/data/callhome/etc/ENmain.properties" ]
    [ "$(grep -c 'call chlocaldisable' "$CALLS")" -eq 2 ]
    qch alpha group list
    [ "$err" = "No callhome group defined." ]
    qch alpha group delete g9
    [ "$status" -eq 1 ]
    [ "$err" = "Group g9 does not exist." ]
    # A second line of no more than its 36-character prefix names no node to clean.
    group_config enabled=true
    sed -i 's/callhomeChildNodes = .*/callhomeChildNodes =/' "$CH"
    : > "$CALLS"
    qch alpha group delete g1
    [ "$status" -eq 0 ]
    [ "$out" = "Successfully deleted" ]
    [ -z "$(calls chlocaldisable)" ]
}

@test "group auto --enable: the program's writer and the monitor's reader and writer agree" {
    group_config proxy-location=p
    printf 'alpha\n' > "$S/cluster/nodeFiles/zeltall.rel"
    qch alpha group auto --enable
    [ "$status" -eq 0 ] || { echo "$err"; false; }
    [ "$(calls qzcallhautoconfig)" = "" ]
    grep -q "^enabled = true$" "$CH"
    # The stand-in rewrites the file the program wrote; the program reads it back.
    qch alpha schedule add --task WEEKLY
    [ "$status" -eq 0 ]
    [ "$(sed -n 1,8p "$CH")" = $'<callhomeTopology>\n    <callhomeGroup>\n        callhomeChildNodes = alpha.vorq.test,beta.vorq.test\n        callhomeNode = alpha.vorq.test\n        masterReleaseVersion = 5.1.0.0\n        name = g1\n    </callhomeGroup>\n</callhomeTopology>' ]
    [ "$(sed -n '9,$p' "$CH")" = $'enabled = true\nproxy-location = p\nweekly = enabled' ]
    qch alpha capability list
    [ "$(sed -n 3p "$T/out" | tr -s ' ')" = "global --- enabled " ]
    [ ! -e "$N/alpha.vorq.test/tmp/_callhomeconfig" ]
}

@test "group auto --force copies each global setting to every server; node-h1 is no help word" {
    group_config enabled=true proxy-location=p daily=enabled "proxy-password=a=b=="
    echo "g2 beta.vorq.test 5.1.0.0 beta.vorq.test,gamma.vorq.test" > "$S/callhome/autoconfig.groups"
    printf 'alpha\nbeta\ngamma\n' > "$S/cluster/nodeFiles/zeltall.rel"
    qch alpha group auto --force --server node-h1
    [ "$status" -eq 1 ]
    [[ "$err" == *"Invalid nodes definition: Can not resolve 'node-h1'"* ]]
    qch alpha group auto --force
    [ "$status" -eq 0 ] || { echo "$out $err"; false; }
    [[ "$out" == "qzcallhome: [I] deploy configuration."* ]]
    [ "$(calls qzcallhautoconfig)" = "--force" ]
    # Both servers (alpha of g1, beta of the new g2) ran the settings handlers.
    want=$'callhome|changeConfig|daily|enabled\ncallhome|changeConfig|enabled|true\ncallhome|changeConfig|proxy-auth-enabled|false|proxy-enabled|false\ncallhome|changeConfig|proxy-location|p|proxy-password|a=b=='
    [ "$(calls qzsysmonc | grep changeConfig | sort -u)" = "$want" ] || { calls qzsysmonc; false; }
    [ "$(calls qzsysmonc | grep -c changeConfig)" -eq 8 ]
    ! grep -q "a=b==" "$N/alpha.vorq.test/tmp/qzcallhome.log" "$N/beta.vorq.test/tmp/qzcallhome.log"
    # No group, so no servers: the servers file is missing.
    rm "$S/callhome/autoconfig.groups"
    group_config() { echo "enabled = true" > "$CH"; }
    group_config
    qch alpha group auto --force
    [ "$status" -eq 1 ]
    [[ "$err" == "Failed"*"usercallhome_servers.rel is missing."* ]] || { echo "$err"; false; }
    rm "$S/cluster/nodeFiles/zeltall.rel"
    qch alpha group auto
    [ "$status" -eq 1 ]
    [[ "$err" == "Terminate execution."*"No nodes available with min release level 1600"* ]]
}

@test "links planted at the names qzcallhome writes in /var/zelt/tmp are never written through" {
    group_config proxy-location=p proxy-password=s3cret
    printf 'alpha\n' > "$S/cluster/nodeFiles/zeltall.rel"
    local tmp=$N/alpha.vorq.test/tmp n kind why
    # The program log and the node-list copy refuse the link; the debug log and
    # the repository copy are new files of the program's own in its place.
    local names="qzcallhome.log debugqzcallhome.log _callhomeconfig zeltall.rel"
    for kind in symbolic hard; do
        rm -rf "$T/victims" && mkdir "$T/victims"
        for n in $names; do
            rm -f "$tmp/$n"
            echo "not qzcallhome's $n" > "$T/victims/$n"
            chmod 644 "$T/victims/$n"
            if [ "$kind" = symbolic ]; then ln -s "$T/victims/$n" "$tmp/$n"; else ln "$T/victims/$n" "$tmp/$n"; fi
        done
        qch alpha group auto
        [ "$status" -eq 1 ] || { echo "$kind: status $status"; false; }
        why="Too many levels of symbolic links"
        [ "$kind" = symbolic ] || why="Too many links"
        [[ "$err" == "Terminate execution."*"Could not write /var/zelt/tmp/zeltall.rel: $why"* ]] ||
            { echo "$kind: $err"; false; }
        for n in $names; do
            [ "$(cat "$T/victims/$n")" = "not qzcallhome's $n" ] || { echo "$kind: $n written through"; false; }
            [ "$(stat -c %a "$T/victims/$n")" = 644 ] || { echo "$kind: $n: mode changed"; false; }
        done
        if [ "$kind" = symbolic ]; then
            [ -L "$tmp/qzcallhome.log" ] && [ -L "$tmp/zeltall.rel" ]
        else
            [ "$(stat -c %h "$tmp/qzcallhome.log")" = 2 ] && [ "$(stat -c %h "$tmp/zeltall.rel")" = 2 ]
        fi
        [ -f "$tmp/debugqzcallhome.log" ] && [ ! -L "$tmp/debugqzcallhome.log" ]
        [ "$(stat -c %h "$tmp/debugqzcallhome.log")" = 1 ]
        [ "$(stat -c %a "$tmp/debugqzcallhome.log")" = 600 ]
        # The repository copy was made, read and removed.
        [ ! -e "$tmp/_callhomeconfig" ] && [ ! -L "$tmp/_callhomeconfig" ]
        [ -z "$(calls qzcallhautoconfig)" ]
    done
}
