# Shared by the protocol shells' tests (loaded with bats' load): a stand-in
# directory whose stub/ holds the recorder's log and answers, the namespace run
# of a shell with the build's command image on /usr/qrv/zelt/bin, the record
# of the calls in one line each, and the message table's texts.
bats_require_minimum_version 1.5.0

proto_setup() {
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    T="$(mktemp -d)"
    chmod 755 "$T"
    S="$T/sd"
    mkdir -p "$S/stub"
}
proto_teardown() { [ -n "${T:-}" ] && rm -rf "$T"; }

# in_ns CMD...: CMD in the namespace, through bats' run (stdout and stderr merged).
in_ns() {
    run "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$S" -- "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}
# in_ns_out CMD...: the same with standard error apart ($stderr).
in_ns_out() {
    run --separate-stderr "$ZELT_SOURCE_DIR/tests/tools/in-standin-ns" --standin "$S" -- "$@"
    [ "$status" -ne 77 ] || skip "no private mount namespace here"
}
# shell PROGRAM WORDS...: the program run as the administrator runs it.
shell() { in_ns "/usr/qrv/zelt/bin/$@"; }
shell_out() { in_ns_out "/usr/qrv/zelt/bin/$@"; }
# shell_err PROGRAM WORDS...: standard output in $output, standard error kept whole
# (trailing blanks and newlines too) for errtext, which ends it with ".".
shell_err() { in_ns sh -c 'exec "$@" 2>"$0"' "$T/err" "/usr/qrv/zelt/bin/$1" "${@:2}"; }
errtext() { cat "$T/err"; echo .; }
# piped INPUT PROGRAM WORDS...: the program with INPUT (backslash escapes as printf %b) on its standard input.
piped() {
    local input=$1
    shift
    in_ns sh -c 'input=$1; shift; printf %b "$input" | "$@"' x "$input" "/usr/qrv/zelt/bin/$1" "${@:2}"
}

# piped_file INPUT PROGRAM WORDS...: as piped, standard output kept whole in $T/out.
piped_file() {
    local input=$1
    shift
    in_ns sh -c 'input=$1 out=$2; shift 2; printf %b "$input" | "$@" > "$out"' x "$input" "$T/out" \
        "/usr/qrv/zelt/bin/$1" "${@:2}"
}

# The calls recorded since the last reset, one line each: the script's name,
# then "|" and each argument (a blank shown as a blank).
calls() {
    [ -f "$S/stub/calls.log" ] || return 0
    awk '/^call /{l=substr($0,6)} /^arg /{l=l "|" substr($0,5)} /^end$/{print l}' "$S/stub/calls.log" |
        sed 's/\\s/ /g'
}
reset_calls() { rm -f "$S/stub/calls.log" "$S"/stub/*.rc "$S"/stub/*.out; }
# answer SCRIPT STATUS [OUTPUT]: the script's exit status (and output) from now on.
answer() {
    echo "$2" > "$S/stub/$1.rc"
    [ $# -lt 3 ] || printf '%s\n' "$3" > "$S/stub/$1.out"
}

# msgtext NUMBER [FILL]: message 66/NUMBER of the message table, each "%s" filled with FILL.
msgtext() {
    local t n args=()
    t=$(awk -F'\t' -v n="$1" '$1 == 66 && $2 == n { print $3; exit }' "$ZELT_SOURCE_DIR/classes/basic/zelt.msgtab")
    [ -n "$t" ] || { echo "no message 66/$1" >&2; return 1; }
    n=$(grep -o '%s' <<< "$t" | wc -l)
    while [ "${#args[@]}" -lt "$n" ]; do args+=("${2-}"); done
    # shellcheck disable=SC2059
    if [ "$n" -eq 0 ]; then printf -- "$t"; else printf -- "$t" "${args[@]}"; fi
}

# rows PROGRAM: each line of standard input is "WORDS => CALLS [=> STATUS]"; WORDS are split
# as the shell splits them, CALLS are the expected calls joined by " ; " (or "-" for none),
# STATUS the exit status (default 0). Every row runs in a fresh namespace.
rows() {
    local prog=$1 line words want status expect got
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        words=${line%% => *}
        want=${line#* => }
        expect=0
        case $want in *" => "*) expect=${want##* => }; want=${want% => *} ;; esac
        reset_calls
        eval "set -- $words"
        shell "$prog" "$@"
        got=$(calls | awk 'NR > 1 { printf " ; " } { printf "%s", $0 }')
        [ -n "$got" ] || got=-
        if [ "$got" != "$want" ] || [ "$status" != "$expect" ]; then
            printf 'row: %s %s\n  want: %s (status %s)\n  got:  %s (status %s)\n  output: %s\n' \
                "$prog" "$words" "$want" "$expect" "$got" "$status" "$output" >&2
            return 1
        fi
    done
}
