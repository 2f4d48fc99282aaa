#!/usr/bin/env bats
# ctest-label: rt.cxi
# The system layer through the probe: results in internal errno values,
# out-parameters after failures, path helpers, and what an exec'd child
# inherits under each Inherit_t value. Name look-ups use a private hosts
# file in a mount namespace of their own; no name server is asked.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

setup() { TMP="$(mktemp -d)"; }
teardown() { rm -rf "$TMP"; }

@test "results and out-parameters" {
    run rtprobe cxi open /nonexistent
    [ "$output" = "rc=2 fd=-1" ]
    run rtprobe cxi basename a/b/
    [ "$output" = "b/" ]
    run rtprobe cxi basename /
    [ "$output" = "/" ]
    run rtprobe cxi basename ""
    [ "$output" = "." ]
    run rtprobe cxi mkdirp a/b
    [ "$output" = "rc=22" ]
    run rtprobe cxi mkdirp "$TMP/x/y/z"
    [ "$output" = "rc=0" ] && [ -d "$TMP/x/y/z" ]
    run rtprobe cxi platformpath abc 3
    [ "$output" = "rc=22 buf=" ]
    run rtprobe cxi platformpath abc 4
    [ "$output" = "rc=0 buf=abc" ]
}

@test "stream wrappers" {
    run sh -c 'printf "" | "$0" cxi fread -' "$ZELT_BIN_DIR/rtprobe"
    [ "$output" = "rc=139 items=0" ]
    run sh -c 'printf "abc" | "$0" cxi fread - 1 5' "$ZELT_BIN_DIR/rtprobe"
    [ "$output" = "rc=139 items=3" ]
    printf 'first\nsecond\n' > "$TMP/f"
    run rtprobe cxi fgets "$TMP/f"
    [ "$output" = "rc=0 line=first" ]
    run sh -c '"$0" cxi fgets - < /dev/null' "$ZELT_BIN_DIR/rtprobe"
    [ "$output" = "rc=139" ]
    run rtprobe cxi fputs "$TMP/out" "text"
    [ "$output" = "rc=0 flush=0" ] && [ "$(cat "$TMP/out")" = text ]
    run rtprobe cxi fputs "$TMP/f" "text" r
    [ "$output" = "rc=5 flush=0" ]
    run rtprobe cxi read "$TMP/f" 3 6
    [ "$output" = "rc=0 count=3 offset=9 pos=0 data=sec" ]
    run rtprobe cxi read "$TMP/f" 5
    [ "$output" = "rc=0 count=5 offset=0 pos=5 data=first" ]
    run rtprobe cxi read "$TMP/absent" 5
    [ "$output" = "rc=2" ]
}

@test "close-on-exec: the flag and what an exec'd child holds" {
    run rtprobe cxi cloexec 0
    [ "$output" = "FD_CLOEXEC=1" ]
    run rtprobe cxi cloexec 2
    [ "$output" = "FD_CLOEXEC=0" ]
    for kind in open socket socketpair pipe mkstemp dup dup2 fopen accept; do
        for pair in 0:0 1:0 2:1; do
            run rtprobe cxi cloexec "${pair%:*}" "$kind" --exec
            [ "$output" = "inherited=${pair#*:}" ] || { echo "$kind $pair: $output"; false; }
        done
    done
    run rtprobe cxi pipe
    [ "$output" = "rc=0 cloexec=1,1 data=x" ]
    run rtprobe cxi socketpair 2
    [ "$output" = "rc=0 cloexec=0,0 data=x" ]
}

@test "close-on-exec fallback: same flag, and nothing leaks when it fails" {
    for kind in open socketpair pipe accept; do
        run rtprobe cxi cloexec 0 "$kind" --fallback
        [ "$output" = "FD_CLOEXEC=1" ]
        run rtprobe cxi cloexec 0 "$kind" --fallback --fail-setfd
        [ "$output" = "rc=9 fds=-1,-1 leaked=0" ] || { echo "$kind: $output"; false; }
    done
}

@test "the stand-in trace device opens through the seam, close-on-exec" {
    export VORQ_STANDIN_DIR="$TMP"
    run rtprobe cxi cloexec 0 device
    [ "$output" = "rc=2 fds=-1,-1 leaked=0" ]
    : > "$TMP/trace0"
    run rtprobe cxi cloexec 0 device
    [ "$output" = "FD_CLOEXEC=1" ]
}

with_hosts() {
    printf 'hosts: files\n' > "$TMP/nsswitch.conf"
    cat > "$TMP/hosts"
    unshare -m sh -c 'mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf &&
                      mount --bind "$1/hosts" /etc/hosts && shift && exec "$@"' \
        sh "$TMP" "$ZELT_BIN_DIR/rtprobe" "$@"
}

@test "host look-ups" {
    [ "$(id -u)" -eq 0 ] || skip "needs the super-user for a mount namespace"
    run with_hosts cxi gethostbyname known.example <<< "192.0.2.7 known.example"
    [ "$output" = "rc=0 found=1" ]
    run with_hosts cxi gethostbyname unknown.example <<< "192.0.2.7 known.example"
    [ "$output" = "rc=171 found=0" ]
}

@test "bad usage exits 2" {
    for args in "" "open" "read f x" "fread - 1" "cloexec" "cloexec x" "cloexec 0 nope" \
                "cloexec 0 --nope" "platformpath a x" "pipe x" "nope"; do
        run rtprobe cxi $args
        [ "$status" -eq 2 ] || { echo "cxi $args: $status"; false; }
    done
}
