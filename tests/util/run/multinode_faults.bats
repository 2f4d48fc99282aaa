#!/usr/bin/env bats
# ctest-label: run run.xs standin
# ctest-parts: 3
# wqapolicy with -N when helpers fail: helpers that never take part (a
# remote shell that starts nothing, helpers that all refuse) end the run
# after the helper wait instead of a wait for ever, a remote shell that
# fails (or cannot run) at once; a helper on
# a node without the file system or without the shared directory's marker
# ends with its "X:" line, its warning is relayed under its tag and the run
# goes on with the others; a helper with a bad option reaches the master's
# console; SIGQUIT on the master hands the diagnostic command to every
# helper and the run goes on. Helpers are started by fake-dsh over loopback
# through a per-node wrapper that spoils one node's view.
# As root without a remote shell set, the product's starter and helper
# wrapper (the build's image, in a private mount namespace) start the
# helpers, locally or in the nodes' network namespaces; losing every helper
# in the inode scan or the execution ends the run, nothing runs twice and
# nothing is left running.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
chosen() { out | sed -n 's/^\(<-\?[0-9]*> \)\?\(WEIGHT(.*\)$/\2/p' | sort; }
load helpers_common

teardown() {
    local p
    for p in $(leftovers); do kill -9 "$p" 2>/dev/null || true; done
    if [ -n "${netns:-}" ]; then "$ZELT_BIN_DIR/netns-nodes" down $netns 2>/dev/null || true; fi
}

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$T/sd" "$T/nosd" "$T/tmp" "$fs/a" "$fs/b"
    for i in $(seq 1 20); do echo "data $i" > "$fs/a/f$i.dat"; done
    for i in 1 2 3; do echo "old $i" > "$fs/b/t$i.tmp"; done
    standin_conf
    export FIXTURE_LOG="$T/log" FIXTURE_SLEEP=0
    export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w" QZ_MIGRATE_CMD="$T/node %h"
    unset QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_POLICY_DEVTEST QZ_HOSTNAME_CMD QZ_HELPER_WAIT_SECONDS
    unset FAKE_DSH_NORUN FAKE_DSH_STATUS FAKE_DSH_RECORD
    cat > "$T/p" <<EOP
RULE 'm' MIGRATE TO POOL 'data' WHERE NAME LIKE 'f%.dat'
RULE 'd' DELETE WHERE NAME LIKE '%.tmp'
EOP
    cat > "$T/x" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$T/list.sh'
RULE 'l' LIST 'x' WHERE NAME LIKE '%'
EOP
    cat > "$T/list.sh" <<'EOS'
#!/bin/sh
[ "$1" = TEST ] && exit 0
mkdir -p "$FIXTURE_LOG.d"
cp "$2" "$(mktemp "$FIXTURE_LOG.d/bunch.XXXXXX")"
sleep "$FIXTURE_SLEEP"
exit 0
EOS
    chmod +x "$T/list.sh"
    # The helper as one node starts it: "nofs" sees no file system, "gone"
    # no marker file in the shared directory, "other" a marker of another
    # run, "badopt" gets an option the engine does not know.
    cat > "$T/node" <<EOS
#!/bin/bash
node=\$1
shift
args=()
while [ \$# -gt 0 ]; do
    if [ "\$1" = -g ] && [ "\$node" = gone ]; then
        args+=(-g "$T/shared-gone"); shift 2; continue
    fi
    if [ "\$1" = -g ] && [ "\$node" = other ]; then
        args+=(-g "$T/shared-other"); shift 2; continue
    fi
    args+=("\$1")
    shift
done
case \$node in
nofs) export VORQ_STANDIN_DIR="$T/nosd" ;;
badopt) args+=(--no-such-option) ;;
esac
exec "$ZELT_BIN_DIR/wqapolicy" "\${args[@]}"
EOS
    chmod +x "$T/node"
}

# The files the bunches named, one line each.
bunch_files() { cat "$T"/log.d/bunch.* 2>/dev/null | sed 's/.* -- //' | sort; }

# The tag under which a node's lines arrive, from the master's announcement.
node_tags() { out | sed -n 's/^.*Messages tagged with <\([0-9-]*\)> are from node .*/\1/p' | sort -u; }

@test "a run whose helpers never take part ends after the helper wait, executing nothing" {
    export QZ_HELPER_WAIT_SECONDS=2 QZ_POLICY_DEVTEST=s
    # how | nodes | the end: the wait ran out, or the remote shell failed
    # (fake-dsh ends with its helpers' largest status)
    local cases=(
        "remote shell starts nothing|n1,n2|wait"
        "every helper lacks the file system|nofs,nofs|failed"
        "every helper has a bad option|badopt,badopt|failed"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r how nodes end <<<"$c"
        case $how in
        *nothing*) export FAKE_DSH_NORUN=1 ;;
        *) unset FAKE_DSH_NORUN ;;
        esac
        start=$SECONDS
        wqa -P "$T/x" -N "$nodes" -X 127.0.0.1 -I yes
        took=$((SECONDS - start))
        [ "$status" -eq 22 ] || { echo "$how: status $status"; err; false; }
        if [ "$end" = wait ]; then
            err | grep -q 'No helper process took part within 2 seconds of the launch. (wait_until_Iscan_done)' ||
                { echo "$how"; err; false; }
            ! err | grep -q 'Error on system(' || { echo "$how"; err; false; }
        else
            err | grep -q "^\[E:[1-9][0-9]*\] Error on system($ZELT_BIN_DIR/fake-dsh -w '$nodes' " ||
                { echo "$how"; err; false; }
            err | grep -q 'No helper process took part: the helper launch command failed. (wait_until_Iscan_done)' ||
                { echo "$how"; err; false; }
        fi
        [ "$took" -lt 30 ]
        case $how in
        *file*) out | grep -q '^<-\?[0-9]*> \[W\] This remote node does not have a matching filesystem' ;;
        *option*) [ "$(err | grep -c 'command client is an incompatible version: .* wqmig-clnt:1$')" -eq 2 ] ;;
        esac
        [ ! -e "$T/log.d" ]
        no_leftovers
    done
}

@test "a remote shell that fails is reported at once with its status and the run ends, executing nothing" {
    export QZ_POLICY_DEVTEST=s
    # The default helper wait (60 seconds) is not waited for.
    # how | status
    local cases=(
        "exits 3 at once|3"
        "is not found|127"
        "refuses its options|2"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r how rc <<<"$c"
        unset FAKE_DSH_NORUN FAKE_DSH_STATUS QZ_DSH_OPTS
        export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w"
        case $how in
        *exits*) export FAKE_DSH_NORUN=1 FAKE_DSH_STATUS=3 ;;
        *found*) export QZ_DSH_CMD="$T/no-such-shell -w" ;;
        *refuses*) export QZ_DSH_OPTS=--no-such-option ;;
        esac
        start=$SECONDS
        run --separate-stderr timeout 20 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/x" -N n1,n2 -X 127.0.0.1 -I yes
        took=$((SECONDS - start))
        [ "$status" -eq 22 ] || { echo "$how: status $status"; err; false; }
        err | grep -qF "[E:$rc] Error on system($QZ_DSH_CMD 'n1,n2' " || { echo "$how"; err; false; }
        err | grep -q 'No helper process took part: the helper launch command failed. (wait_until_Iscan_done)' ||
            { echo "$how"; err; false; }
        [ "$(err | grep -c 'Error on system(')" -eq 1 ] || { echo "$how"; err; false; }
        [ "$took" -lt 15 ]
        [ ! -e "$T/log.d" ]
        no_leftovers
    done
}

@test "with the local helper a failing remote shell is reported and the run goes on" {
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    # A remote shell that reads its input, then fails without starting any
    # helper, before the end of the run.
    export FAKE_DSH_NORUN=1 FAKE_DSH_STATUS=3
    wqa -P "$T/p" -N n1,n2 -X 127.0.0.1 -I test -L 2
    [ "$status" -eq 3 ] || { err; false; }
    err | grep -qF "[E:3] Error on system($ZELT_BIN_DIR/fake-dsh -w 'n1,n2' " || { err; false; }
    ! err | grep -q 'No helper process took part'
    chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    no_leftovers
}

@test "a wrong helper wait setting is refused before anything starts" {
    QZ_HELPER_WAIT_SECONDS=soon wqa -P "$T/p" -N n1 -X 127.0.0.1 -I test
    [ "$status" -eq 22 ]
    err | grep -q "Incorrect value 'soon' of the environment variable QZ_HELPER_WAIT_SECONDS"
    no_leftovers
}

@test "a helper without the file system ends with its warning relayed and the run goes on" {
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    wqa -P "$T/p" -N n1,nofs -X 127.0.0.1 -I test -L 2
    [ "$status" -eq 0 ] || { err; false; }
    chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    # Under the tag of its node, and only once.
    out | grep -E '^<-?[0-9]+> \[W\] This remote node does not have a matching filesystem mounted at '"$fs"'\.$' \
        > "$T/warn" || { out; false; }
    [ "$(wc -l < "$T/warn")" -eq 1 ]
    # Acting, the others execute every bunch, each once.
    wqa -P "$T/x" -N n1,nofs -X 127.0.0.1 -I yes -B 3
    [ "$status" -eq 0 ] || { err; false; }
    find "$fs" -type f | sort > "$T/all"
    bunch_files > "$T/done"
    diff "$T/all" "$T/done"
    no_leftovers
}

@test "helpers without the shared directory's marker end with their warning and the run goes on" {
    mkdir -p "$T/shared" "$T/shared-gone" "$T/shared-other/runA/qz_tmp"
    echo runB > "$T/shared-other/runA/qz_tmp/runA"
    # Helpers with a shared directory scan a given list: the run's own
    # inode list, kept, with each name joined to its directory.
    QZ_INODELIST_FILE="$T/il" wqa -P "$T/p" -I test -d 040
    [ "$status" -eq 0 ]
    sed -n 's/^\([0-9a-f]*:[0-9a-f]*\):[0-9]*!\([^:]*\):[0-9]*!\/\{0,1\}\(.*\)$/\1 \3\/\2/p' "$T/il" |
        while read -r ig p; do p=${p#/}; printf '%s:%d!%s\n' "$ig" "${#p}" "$p"; done > "$T/list"
    [ "$(wc -l < "$T/list")" -eq 26 ]
    wqa -P "$T/p" -I test -L 2 -i "$T/list"
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 23 ]
    wqa -P "$T/p" -N n1,gone,other -X 127.0.0.1 -I test -L 2 -i "$T/list" -g "$T/shared" -u runA
    [ "$status" -eq 0 ] || { err; false; }
    chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    # The master's marker went with the run's shared directories.
    [ -z "$(ls "$T/shared")" ]
    # One warning for each of the two nodes, each under a tag of its own.
    out | grep -E '^<-?[0-9]+> \[W\] This remote node cannot access the shared temporary directory at .*/runA\.$' \
        > "$T/warn" || { out; false; }
    [ "$(wc -l < "$T/warn")" -eq 2 ]
    [ "$(cut -d' ' -f1 "$T/warn" | sort -u | wc -l)" -eq 2 ]
    no_leftovers
}

@test "a helper started with a bad option is reported on the master, which does not wait for it" {
    start=$SECONDS
    wqa -P "$T/p" -N n1,badopt -X 127.0.0.1 -I test -L 2
    took=$((SECONDS - start))
    # The report is a warning of the second kind: the run's code stays 0.
    [ "$status" -eq 0 ] || { err; false; }
    err | grep -q 'Error - command client is an incompatible version: .* wqmig-clnt:1$' || { err; false; }
    [ "$took" -lt 60 ]
    [ "$(chosen | wc -l)" -eq 23 ]
    no_leftovers
}

@test "SIGQUIT on the master hands its diagnostic command to every helper and the run goes on" {
    export FIXTURE_SLEEP=1
    timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/x" -N n1,n2 -X 127.0.0.1 -I yes -B 2 -m 1 -z 1 \
        >"$T/out" 2>"$T/err" &
    bounded=$!
    # The signals go to the master itself: timeout would hand them on to
    # its whole process group.
    master=""
    for _ in $(seq 200); do
        master=$(pgrep -P "$bounded" -x wqapolicy || true)
        [ -n "$master" ] && break
        sleep 0.05
    done
    [ -n "$master" ]
    for _ in $(seq 400); do
        [ "$(ls "$T/log.d" 2>/dev/null | wc -l)" -ge 2 ] && break
        sleep 0.05
    done
    # Without a diagnostic file the command is "d 057", and the file is made
    # for the operator; the second signal sends what the operator wrote.
    kill -QUIT "$master"
    diag=""
    for _ in $(seq 100); do
        diag=$(ls "$T"/tmp/qzPolicy.diag.* 2>/dev/null | head -1)
        [ -n "$diag" ] && break
        sleep 0.05
    done
    [ -n "$diag" ]
    echo "d 041" > "$diag"
    kill -QUIT "$master"
    rc=0
    wait "$bounded" || rc=$?
    [ "$rc" -eq 0 ] || { cat "$T/err"; false; }
    # The master's own, then one from each helper under its tag: the forked
    # local helper and the two remote ones.
    for cmd in "d 057" "d 041"; do
        grep -q "^~ diag_parse: $cmd\$" "$T/err" || { echo "$cmd"; cat "$T/err"; false; }
        grep -E "^<-?[0-9]+>~ diag_parse: $cmd\$" "$T/err" | cut -d'>' -f1 | sort -u > "$T/tags"
        [ "$(wc -l < "$T/tags")" -eq 3 ] || { echo "$cmd"; cat "$T/err"; false; }
    done
    find "$fs" -type f | sort > "$T/all"
    bunch_files > "$T/done"
    diff "$T/all" "$T/done"
    no_leftovers
}

# Runs CMD in a private mount namespace with the build's image of the
# product commands on /usr/qrv/zelt/bin; exit 77 when that cannot be made.
in_ns() { "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- "$@"; }
# As root with QZ_DSH_CMD unset, the master starts its helpers through the
# product's starter and helper wrapper, as the image holds them.
root_starter() {
    [ "$(id -u)" -eq 0 ] || skip "the product's starter is the default as root only"
    [ -d "${ZELT_BUILD_DIR:-}/zeltbin" ] || skip "no image of the product commands in this build"
    unset QZ_DSH_CMD QZ_MIGRATE_CMD
}

@test "as root without a remote shell set, the product's starter starts the helpers" {
    root_starter
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    [ "$(wc -l < "$T/single")" -eq 23 ]
    run --separate-stderr timeout 90 "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- \
        "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -N n1,n2 -X 127.0.0.1 -I test -L 2 -d 01
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ] || { err; false; }
    err | grep -q '^~ xservice_popen: /usr/qrv/zelt/bin/wqstarthelper -w '\''n1,n2'\'' -A /usr/qrv/zelt/bin/qzhelp-apolicy na -W ' ||
        { err; false; }
    chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    # The forked local helper and both remote ones announce themselves, and
    # their lines carry their tags.
    out | sed -n 's/^.*Messages tagged with <\([0-9]*\)> are from node .*/\1/p' | sort -u > "$T/tags"
    [ "$(wc -l < "$T/tags")" -eq 3 ] || { out; false; }
    for t in $(cat "$T/tags"); do
        out | grep -q "^<$t> Parsed 2 policy rules" || { echo "tag $t"; out; false; }
    done
    no_leftovers
}

# The helpers of this test's run: the remote ones (started in helper mode)
# and the master's forked local helper (a child with the master's own
# command line).
all_helpers() {
    local p pp args
    for p in $(pgrep -f -- "$T/" || true); do
        args=$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null) || continue
        case $args in
        */wqapolicy\ na\ -W\ *) echo "$p" ;;
        "$ZELT_BIN_DIR/wqapolicy $fs "*)
            pp=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$p/status" 2>/dev/null)
            [ -n "$pp" ] && [ "$(cat "/proc/$pp/comm" 2>/dev/null)" = wqapolicy ] && echo "$p"
            ;;
        esac
    done
    return 0
}
# Whether a process has a socket open.
has_socket() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q 'socket:'; }

@test "losing every helper ends the run at once, executing nothing twice and leaving nothing running" {
    root_starter
    # phase | switches | bunch size | script's pause
    local cases=(
        "execution||-B 2|2"
        "execution without a local helper|s|-B 2|2"
        "inode scan|K|-c 1|0"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r phase sw opts pause <<<"$c"
        # In the thread-checking build the helpers hold their connections
        # long before the inode scan begins: the kill lands in the exchange
        # of parameters, and what tells that the scan has begun is not
        # waited for yet.
        if [ "$phase" = "inode scan" ] && ldd "$ZELT_BIN_DIR/wqapolicy" | grep -q libtsan; then
            echo "# $phase: not checked by the thread-checking build" >&3
            continue
        fi
        rm -rf "$T/log.d"
        # A tree whose scan lasts long enough to lose the helpers in it.
        if [ "$phase" = "inode scan" ]; then
            (cd "$fs/a" && seq -f 'g%g.dat' 1 30000 | xargs touch)
        fi
        export QZ_POLICY_DEVTEST=$sw FIXTURE_SLEEP=$pause
        want=3
        [ "$sw" = s ] && want=2
        timeout 90 "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- \
            "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/x" -N n1,n2 -X 127.0.0.1 -I yes $opts \
            >"$T/out" 2>"$T/err" &
        bounded=$!
        # Every helper has joined: it runs and holds its connections.
        helpers=""
        for _ in $(seq 1000); do
            kill -0 "$bounded" 2>/dev/null || break
            helpers=$(all_helpers)
            n=0
            for h in $helpers; do has_socket "$h" && n=$((n + 1)); done
            [ "$n" -ge "$want" ] && break
            sleep 0.01
        done
        [ "$n" -ge "$want" ] || { echo "$phase: $n helpers"; cat "$T/err"; false; }
        if [ "$phase" != "inode scan" ]; then
            # The first bunch runs (up to 30 s on a loaded machine).
            for _ in $(seq 1500); do
                [ "$(ls "$T/log.d" 2>/dev/null | wc -l)" -ge 1 ] && break
                sleep 0.02
            done
        fi
        # Each helper leads a process group of its own, with its scripts.
        for h in $helpers; do kill -KILL -- "-$h" 2>/dev/null || kill -KILL "$h"; done
        start=$SECONDS
        rc=0
        wait "$bounded" || rc=$?
        took=$((SECONDS - start))
        [ "$rc" -ne 77 ] || skip "no private mount namespace here"
        # The loss check ends the run with 22: a serving thread that left the
        # phase counts its lost helper out before the phase wait goes on.
        grep -Eq '^\[E\] All helper processes have terminated or disconnected prematurely\. \((bump_periTime|wait_until_Iscan_done|wait_until_PDRx_done)\)$' "$T/err" ||
            { echo "$phase: no loss message"; cat "$T/err"; false; }
        [ "$rc" -eq 22 ] || { echo "$phase: status $rc"; cat "$T/err"; false; }
        # Well before the liveness watch would cut the connections.
        [ "$took" -lt 30 ] || { echo "$phase: took $took s"; false; }
        if [ "$phase" = "inode scan" ]; then
            [ ! -e "$T/log.d" ] || { echo "$phase: executed"; ls "$T/log.d"; false; }
        else
            [ -n "$(ls "$T/log.d")" ]
            # No file went into two bunches.
            bunch_files | uniq -d > "$T/twice"
            [ ! -s "$T/twice" ] || { echo "$phase"; cat "$T/twice"; false; }
        fi
        no_leftovers || { echo "$phase"; false; }
    done
}

@test "the product's starter starts each helper in the network namespace named like its node" {
    root_starter
    "$ZELT_BIN_DIR/netns-nodes" check || skip "needs ip netns"
    wqa -P "$T/p" -I test -L 2
    [ "$status" -eq 0 ]
    chosen > "$T/single"
    pre=$("$ZELT_BIN_DIR/netns-nodes" unique ps)
    netns="${pre}n1 ${pre}n2"
    read -r _ _ addr1 < <("$ZELT_BIN_DIR/netns-nodes" up "${pre}n1")
    read -r _ _ addr2 < <("$ZELT_BIN_DIR/netns-nodes" up "${pre}n2")
    # Both helpers reach the master at the address of the first link.
    ip -n "${pre}n1" route add default via "$addr1"
    ip -n "${pre}n2" route add default via "$addr2"
    # The starter returns once the helpers run, not once they have joined:
    # on a loaded machine the forked local helper may finish this small run
    # before a helper in a namespace has started. Such a run is made again
    # (at most three times) until all three took part.
    for try in 1 2 3; do
        run --separate-stderr timeout 90 "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" -- \
            "$ZELT_BIN_DIR/wqapolicy" "$fs" -P "$T/p" -N "${pre}n1,${pre}n2" -X "$addr1" -I test -L 2
        [ "$status" -ne 77 ] || break
        out | sed -n 's/^.*Messages tagged with <\([0-9]*\)> are from node .*/\1/p' | sort -u > "$T/tags"
        [ "$status" -ne 0 ] || [ "$(wc -l < "$T/tags")" -ne 3 ] || break
        no_leftovers
    done
    "$ZELT_BIN_DIR/netns-nodes" down $netns
    netns=""
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
    [ "$status" -eq 0 ] || { err; false; }
    chosen > "$T/multi"
    diff "$T/single" "$T/multi"
    [ "$(wc -l < "$T/tags")" -eq 3 ] || { out; false; }
    for t in $(cat "$T/tags"); do
        out | grep -q "^<$t> Parsed 2 policy rules" || { echo "tag $t"; out; false; }
    done
    no_leftovers
}
