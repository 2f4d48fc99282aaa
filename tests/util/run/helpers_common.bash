# Shared by the multi-node tests of the engine.

# The processes of this test still running: those whose command line names
# its folder $T (without a folder every process would match).
leftovers() {
    local p
    [ -n "${T:-}" ] && [ "$T" != / ] || return 0
    for p in /proc/[0-9]*; do
        [ "${p#/proc/}" = "$$" ] && continue
        { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -q -- "$T/" && echo "${p#/proc/}"
    done
    return 0
}
