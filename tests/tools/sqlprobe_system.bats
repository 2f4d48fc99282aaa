#!/usr/bin/env bats
# ctest-label: sql rt.cli
# The command functions end to end through the SQL probe, on a temporary
# directory: system and system_lw leave their status and output in the
# lookup map for getSys in the same condition; system_lw's word splitting,
# its redirections (truncate, append, mode 0600, no symbolic link followed),
# its failed starts (NULL, nothing stored), a child killed by SIGKILL, a
# child that writes more than a pipe holds, and the child's empty
# environment.

bats_require_minimum_version 1.5.0

# Standard error carries the configuration commands' complaints on hosts
# without them; results and failures are on standard output.
sqlprobe() { "$ZELT_BIN_DIR/sqlprobe" "$@" 2>/dev/null; }

setup() {
    tmp=$(mktemp -d)
    # Prints each argument in brackets, on one line.
    printf '#!/bin/sh\nprintf "[%%s]" "$@"\n' > "$tmp/args"
    printf '#!/bin/sh\nexit 5\n' > "$tmp/exit5"
    printf '#!/bin/sh\nkill -9 $$\n' > "$tmp/killself"
    # 2048 lines of 100 bytes, far more than a pipe buffer, then a marker
    # file named by the first argument. Shell built-ins only: the child has
    # no PATH.
    cat > "$tmp/talk" <<'EOF'
#!/bin/sh
i=0
while [ $i -lt 2048 ]; do
    printf '%099d\n' $i
    i=$((i + 1))
done
printf done > "$1"
EOF
    chmod 755 "$tmp/args" "$tmp/exit5" "$tmp/killself" "$tmp/talk"
    printf 'C:VARCHAR(64)\n\\N\necho row2\n' > "$tmp/commands.tsv"
}

teardown() { rm -rf "$tmp"; }

@test "system stores RC and RESULT for getSys in the same condition" {
    run sqlprobe search "WHERE system('echo hi') = 0 AND getSys('RESULT') = 'hi' AND getSys('RC') = '0'"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    run sqlprobe expr "system('exit 3')"
    [ "$status" -eq 0 ]
    [ "$output" = "3" ]
    run sqlprobe search "WHERE system('exit 3') = 3 AND getSys('RC') = '3' AND getSys('RESULT') = ''"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    # Of two final newlines one is kept.
    run sqlprobe expr "system('printf ''a\n\n''') = 0 AND getSys('RESULT') = 'a' || X'0A'"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
    # The second argument is evaluated and not used.
    run sqlprobe search "WHERE system('echo a', 1) = 0 AND getSys('RESULT') = 'a'"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
}

@test "a NULL command gives NULL, runs nothing and leaves the map unchanged" {
    run sqlprobe --table "T=$tmp/commands.tsv" search \
        "WHERE setSys('RC', 'x') = 'x' AND system(C) IS NULL AND system_lw(C) IS NULL AND getSys('RC') = 'x' AND getSys('RESULT') IS NULL"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    run sqlprobe --table "T=$tmp/commands.tsv" query "SELECT system(C), getSys('RESULT') FROM T"
    [ "$status" -eq 0 ]
    [ "$output" = $'NULL\tNULL\n0\trow2' ]
}

@test "system_lw: >RESULT stores the output and no RC; no redirection inherits stdout" {
    run sqlprobe search "WHERE system_lw('/bin/echo hi >RESULT') = 0 AND getSys('RESULT') = 'hi' AND getSys('RC') IS NULL"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    run sqlprobe expr "system_lw('/bin/echo hi')"
    [ "$status" -eq 0 ]
    [ "$output" = $'hi\n0' ]
    run sqlprobe expr "system_lw('$tmp/exit5')"
    [ "$status" -eq 0 ]
    [ "$output" = "5" ]
}

@test "system_lw splits at blanks only; quotes stay in the words" {
    run sqlprobe expr "system_lw('$tmp/args  ''a b''   c\"d >RESULT') = 0 AND getSys('RESULT') = '[''a][b''][c\"d]'"
    [ "$status" -eq 0 ]
    [ "$output" = "TRUE" ]
    # Four words: sh runs "exit" with \$0 set to 3, so the status is 0.
    run sqlprobe expr "system_lw('/bin/sh -c exit 3')"
    [ "$status" -eq 0 ]
    [ "$output" = "0" ]
}

@test "system_lw takes the first word as a path, without a PATH search" {
    mkdir "$tmp/here"
    printf '#!/bin/sh\nprintf local\n' > "$tmp/here/echo"
    chmod 755 "$tmp/here/echo"
    cd "$tmp/here"
    run sqlprobe search "WHERE system_lw('echo hi >RESULT') = 0 AND getSys('RESULT') = 'local'"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    cd "$tmp"
    run sqlprobe expr "system_lw('echo hi')"
    [ "$status" -eq 0 ]
    [ "$output" = "NULL" ]
}

@test "system_lw: > truncates, >> appends, a new file gets mode 0600" {
    umask 022
    run sqlprobe expr "system_lw('/bin/echo one >$tmp/out')"
    [ "$status" -eq 0 ]
    [ "$output" = "0" ]
    [ "$(cat "$tmp/out")" = "one" ]
    [ "$(stat -c %a "$tmp/out")" = "600" ]
    run sqlprobe expr "system_lw('/bin/echo two >>$tmp/out')"
    [ "$output" = "0" ]
    [ "$(cat "$tmp/out")" = $'one\ntwo' ]
    run sqlprobe expr "system_lw('/bin/echo three >$tmp/out')"
    [ "$output" = "0" ]
    [ "$(cat "$tmp/out")" = "three" ]
    [ "$(stat -c %a "$tmp/out")" = "600" ]
    run sqlprobe expr "system_lw('/bin/echo new >>$tmp/appended')"
    [ "$output" = "0" ]
    [ "$(cat "$tmp/appended")" = "new" ]
    [ "$(stat -c %a "$tmp/appended")" = "600" ]
    # An existing file keeps its mode.
    printf 'old\n' > "$tmp/kept"
    chmod 644 "$tmp/kept"
    run sqlprobe expr "system_lw('/bin/echo x >$tmp/kept')"
    [ "$output" = "0" ]
    [ "$(cat "$tmp/kept")" = "x" ]
    [ "$(stat -c %a "$tmp/kept")" = "644" ]
}

@test "system_lw: the last target counts; >> once seen keeps appending" {
    printf 'x\n' > "$tmp/second"
    run sqlprobe expr "system_lw('/bin/echo a >>$tmp/first >$tmp/second')"
    [ "$status" -eq 0 ]
    [ "$output" = "0" ]
    [ ! -e "$tmp/first" ]
    [ "$(cat "$tmp/second")" = $'x\na' ]
}

@test "system_lw: a word that is only > names no file and fails the start" {
    # '> FILE': the word '>' has an empty target; FILE is never opened as a
    # target, the program does not run and nothing is stored.
    run sqlprobe search "WHERE setSys('RESULT', 'keep') = 'keep' AND system_lw('/bin/echo hi > $tmp/x') IS NULL AND getSys('RESULT') = 'keep'"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    [ ! -e "$tmp/x" ]
    run sqlprobe expr "system_lw('/bin/echo hi >>')"
    [ "$status" -eq 0 ]
    [ "$output" = "NULL" ]
}

@test "system_lw: failed starts give NULL and store nothing" {
    ln -s "$tmp/real" "$tmp/link"
    local -a cases=(
        "/nonexistent/program >RESULT"
        ""
        "   "
        ">RESULT"
        ">$tmp/only"
        "/bin/echo hi >"
        "/bin/echo hi >$tmp/link"
        "$tmp >RESULT"
    )
    for c in "${cases[@]}"; do
        run sqlprobe search "WHERE setSys('RESULT', 'keep') = 'keep' AND system_lw('$c') IS NULL AND getSys('RESULT') = 'keep' AND getSys('RC') IS NULL"
        [ "$status" -eq 0 ] && [ "$output" = "1" ] || {
            echo "case '$c': status $status, output '$output'"
            false
        }
    done
    # Neither a file named only by redirections nor a link's target is made.
    [ ! -e "$tmp/only" ]
    [ ! -e "$tmp/real" ]
}

@test "system_lw: a child killed by SIGKILL gives 9" {
    run sqlprobe expr "system_lw('$tmp/killself')"
    [ "$status" -eq 0 ]
    [ "$output" = "9" ]
}

@test "system_lw: a child writing more than a pipe buffer to RESULT does not block" {
    # 204800 bytes; getSys gives at most its result's declared length.
    run --separate-stderr timeout 20 "$ZELT_BIN_DIR/sqlprobe" search \
        "WHERE system_lw('$tmp/talk $tmp/marker >RESULT') = 0 AND Length(getSys('RESULT')) = 16384 AND Substr(getSys('RESULT'), 1, 6) = '000000'"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
    [ "$(cat "$tmp/marker")" = "done" ]
}

@test "system_lw: the child's environment is empty" {
    local env
    env=$(command -v env)
    run --separate-stderr env FOO=bar HOME=/nonexistent "$ZELT_BIN_DIR/sqlprobe" search \
        "WHERE system_lw('$env >RESULT') = 0 AND getSys('RESULT') = ''"
    [ "$status" -eq 0 ]
    [ "$output" = "1" ]
}
