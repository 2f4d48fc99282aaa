#!/usr/bin/env bats
# ctest-label: run run.xs standin
# wqapolicy -r with -N when a helper is lost in the execution: one kind of
# loss gives one code whatever way the connection went (the peer's end of
# input or a reset), the bunches it held go to the helper that is left and
# the master says how many work items it handed out again.
# The lost helper is the fake peer xspeer, started by fake-dsh through the
# wrapper of node "fake": it takes one bunch and is lost once the real
# helper of node "real" (started when the fake holds its bunch) has begun.

bats_require_minimum_version 1.5.0

wqa() { run --separate-stderr timeout 90 "$ZELT_BIN_DIR/wqapolicy" "$fs" "$@"; }
out() { printf '%s\n' "${lines[@]}"; }
err() { printf '%s\n' "${stderr_lines[@]}"; }
load helpers_common

teardown() { kill_leftovers; }

setup() {
    T="$BATS_TEST_TMPDIR"
    fs="$T/fs"
    mkdir -p "$fs/a" "$T/lists" "$T/shared"
    for i in $(seq 1 20); do echo "data $i" > "$fs/a/f$i.dat"; done
    standin_conf
    export FIXTURE_LOG="$T/log"
    fake_dsh_nodes
    export QZ_POLICY_DEVTEST=s
    cat > "$T/x" <<EOP
RULE 'el' EXTERNAL LIST 'x' EXEC '$T/list.sh'
RULE 'l' LIST 'x' WHERE NAME LIKE '%'
EOP
    cat > "$T/list.sh" <<'EOS'
#!/bin/sh
[ "$1" = TEST ] && exit 0
mkdir -p "$FIXTURE_LOG.d"
cp "$2" "$(mktemp "$FIXTURE_LOG.d/bunch.XXXXXX")"
exit 0
EOS
    chmod +x "$T/list.sh"
    # The fake takes the first bunch, tells the real node to start, waits
    # until the real helper has begun a bunch, then goes the way $LOSS says.
    cat > "$T/node" <<EOS
#!/bin/bash
node=\$1
shift
if [ "\$node" = fake ]; then
    port= addr= prev=
    for a in "\$@"; do
        [ "\$prev" = -x ] && port=\$a
        [ "\$prev" = -X ] && addr=\$a
        prev=\$a
    done
    read -r secret
    timeout 60 "$ZELT_BIN_DIR/xspeer" --connect "\$addr:\$port" greet-cmd auth params policy ready expect:P: \
        request:1:0:0:0:-1 line "wait-file:\${WAITFOR:-$T/log.d}" \$LOSS \
        <<<"\$secret" >"$T/fake.out" 2>&1 &
    for _ in \$(seq 600); do grep -q '^line=b.(' "$T/fake.out" 2>/dev/null && break; sleep 0.05; done
    touch "$T/fake.took"
    wait
    exit 0
fi
for _ in \$(seq 600); do [ -e "$T/fake.took" ] && break; sleep 0.05; done
exec "$ZELT_BIN_DIR/wqapolicy" "\$@"
EOS
    chmod +x "$T/node"
    wqa -P "$T/x" -I prepare -f "$T/lists/"
    [ "$status" -eq 0 ] || { err; false; }
}

# The files the bunches named, one line each.
bunch_files() { cat "$T"/log.d/bunch.* 2>/dev/null | sed 's/.* -- //' | sort; }

@test "a helper lost in execution gives one code, by a reset or its end of input alike" {
    find "$fs" -type f | sort > "$T/all"
    # how the run takes a lost helper | its options | the loss line
    local cases=(
        "a lost helper is the run's loss||[E:71] Error during policy execution"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r how opts line <<<"$c"
        for loss in "shutdown drain" reset; do
            rm -rf "$T/log.d" "$T/fake.took" "$T/fake.out" "$T/shared"/*
            # shellcheck disable=SC2086
            LOSS=$loss wqa -P "$T/x" -r "$T/lists" -N fake,real -X 127.0.0.1 -B 4 $opts
            cat "$T/fake.out"
            [ "$status" -eq 71 ] || { echo "$how, $loss: status $status"; err; false; }
            grep -q '^line=b.(0)' "$T/fake.out" || { echo "$how, $loss: the fake took no bunch"; false; }
            # Every file ran, each once: the fake executed nothing.
            bunch_files > "$T/done"
            diff "$T/all" "$T/done"
            # The fake's bunch of 4 went out again to the real helper.
            err | grep -qx '\[W\] 4 work items of lost helpers were handed out again; they may have been executed twice\.' ||
                { echo "$how, $loss"; err; false; }
            err | grep -qxF "$line" || { echo "$how, $loss"; err; false; }
            [ "$(err | grep -c 'Error during policy execution\|lost during policy execution')" -eq 1 ] || { err; false; }
            out | grep -q '4 work items were recovered for re-execution' || { echo "$how, $loss"; out; false; }
        done
    done
}

@test "a run that loses its last helper in execution says what was not done and hands nothing out again" {
    for loss in "shutdown drain" reset; do
        rm -rf "$T/log.d" "$T/fake.took" "$T/fake.out"
        LOSS=$loss WAITFOR="$T/fake.took" wqa -P "$T/x" -r "$T/lists" -N fake -X 127.0.0.1 -B 4
        cat "$T/fake.out"
        [ "$status" -eq 22 ] || { echo "$loss: status $status"; err; false; }
        [ ! -e "$T/log.d" ]
        ! err | grep -q 'of lost helpers were handed out again' || { echo "$loss"; err; false; }
        err | grep -qx '\[E\] The execution ended with work not done: 0 work items were confirmed done; 4 taken back from lost helpers were not handed out again, and no further work item was handed out\.' ||
            { echo "$loss"; err; false; }
    done
}

@test "a helper that answers with a line that is no request is quoted without its control bytes, cut, and lost" {
    find "$fs" -type f | sort > "$T/all"
    for loss in 'send:r:\x1b[31mred\x07\n' "send:r:$(printf '%070d' 0)\n"; do
        rm -rf "$T/log.d" "$T/fake.took" "$T/fake.out"
        LOSS="$loss drain" wqa -P "$T/x" -r "$T/lists" -N fake,real -X 127.0.0.1 -B 4
        [ "$status" -eq 71 ] || { echo "$loss: status $status"; err; false; }
        bunch_files > "$T/done"
        diff "$T/all" "$T/done"
        line=$(err | grep 'unrecognized client response from ') || { err; false; }
        ! printf '%s' "$line" | grep -q $'[\x01-\x1f]' || { echo "control bytes: $line" | od -c | head; false; }
        case $loss in
        *red*) [[ "$line" == *": r:?[31mred?" ]] || { echo "$line"; false; } ;;
        *) [[ "$line" == *"... (63 bytes or more)" ]] || { echo "$line"; false; } ;;
        esac
    done
}
