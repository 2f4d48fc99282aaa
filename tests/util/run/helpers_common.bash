# Shared by the engine's command-line tests.

# The stand-in's description of the file system at $fs with the pools system
# and data, in $T/sd; the run's work files go to $T/tmp.
standin_conf() {
    mkdir -p "$T/sd" "$T/tmp"
    cat > "$T/sd/vorq.conf" <<EOC
fs fs1
  mount $fs
  pool system id 0 block-size 256K size 10G used 1G
  pool data id 1 block-size 256K size 10G used 5G
EOC
    export VORQ_STANDIN_DIR="$T/sd" TMPDIR="$T/tmp" QZ_TMP_DIR="$T/tmp"
}

# A stand-in file system in $T/fs with three small files in a/ (standin_conf).
standin_fs() {
    fs="$T/fs"
    mkdir -p "$fs/a"
    for i in 1 2 3; do echo "$i" > "$fs/a/f$i"; done
    standin_conf
}

# The processes of this test still running: those whose command line names
# its folder $T (without a folder every process would match).
# One grep reads every command line (a process per entry would take seconds
# on a busy machine); the grep itself, gone when it has answered, is left out.
leftovers() {
    local p
    [ -n "${T:-}" ] && [ "$T" != / ] || return 0
    for p in $(grep -alF -- "$T/" /proc/[0-9]*/cmdline 2>/dev/null); do
        p=${p#/proc/}
        p=${p%/cmdline}
        [ "$p" != "$$" ] && [ -e "/proc/$p" ] && echo "$p"
    done
    return 0
}

# Waits (10 s at most) until no process of this test runs any more: helpers
# end on their own after the master. Shows those left when some stay.
no_leftovers() {
    local end=$((SECONDS + 10))
    while [ -n "$(leftovers)" ]; do
        if [ "$SECONDS" -ge "$end" ]; then
            ps -o pid,ppid,pgid,args -p "$(leftovers | paste -sd,)"
            return 1
        fi
        sleep 0.1
    done
    return 0
}

# Kills the processes of this test still running (a multi-node teardown).
kill_leftovers() {
    local p
    for p in $(leftovers); do kill -9 "$p" 2>/dev/null || true; done
}

# Helpers started by fake-dsh over loopback through the wrapper "$T/node",
# which gets the node's name first; no other remote-shell setting applies.
fake_dsh_nodes() {
    export QZ_DSH_CMD="$ZELT_BIN_DIR/fake-dsh -w" QZ_MIGRATE_CMD="$T/node %h"
    unset QZ_DSH_OPTS QZ_SHR_DIR QZ_POLICY_DEBUG_BITS QZ_HOSTNAME_CMD QZ_HELPER_WAIT_SECONDS
    unset FAKE_DSH_NORUN FAKE_DSH_STATUS FAKE_DSH_RECORD
}

# The remote helpers of this test: wqapolicy processes (not fake-dsh's
# shell) whose arguments hold "-W" and this test's shared
# directory $T/shared.
remote_helpers() {
    local f
    for f in $(grep -lzx -- -W $(grep -lzx -- "$T/shared" /proc/[0-9]*/cmdline 2>/dev/null) 2>/dev/null); do
        [ "$(head -zn1 "$f" | tr -d '\0')" = "$ZELT_BIN_DIR/wqapolicy" ] || continue
        f=${f#/proc/}
        echo "${f%/cmdline}"
    done
    return 0
}
