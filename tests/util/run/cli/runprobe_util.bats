#!/usr/bin/env bats
# ctest-label: run run.cli
# The run utilities through runprobe util: shell words, the move and sort
# commands on real files, a program run without a shell (also without
# waiting), comma lists, directory expansion and pattern deletes, and the
# effective date with its refusals.

bats_require_minimum_version 1.5.0

rp() { timeout 30 "$ZELT_BIN_DIR/runprobe" "$@"; }

setup() {
    T="$BATS_TEST_TMPDIR"
}

@test "shell words and names" {
    while IFS='|' read -r args want; do
        run rp util $args
        [ "$status" -eq 0 ]
        [ "${lines[0]}" = "$want" ]
        [ "${lines[1]}" = "fatal=0 warn=0 warn2=0" ]
    done <<'EOC'
sq it's|out='it'\''s'
pilname /s/qz_tmp/PIL. 0 -2 -2|out=/s/qz_tmp/PIL.*.*
pilname /s/qz_tmp/PIL. 0 5 3|out=/s/qz_tmp/PIL.5.3
pilname /s/qz_tmp/pwl-merr. 0 -1 -1|out=/s/qz_tmp/pwl-merr.
pilname base. 7 -1 -1 x|out=base.7.x
fabricate /tmp qzPolicy.qspill. 4711 3F9A0C1E|out=/tmp/qzPolicy.qspill.4711.3F9A0C1E
slashdot /nonexistent/p|out=/nonexistent/p.
EOC
}

@test "sortfile sorts in byte order in place and mvfile moves; failures report 318 with their impact class" {
    printf 'b\nB\na\n' > "$T/it's list"
    run rp util sortfile "$T/it's list" "LC_ALL=C /usr/bin/sort" - "$T"
    [ "${lines[0]}" = "rc=0" ]
    [ "$(cat "$T/it's list")" = "$(printf 'B\na\nb')" ]
    run rp util mvfile "$T/it's list" "$T/moved"
    [ "${lines[0]}" = "rc=0" ]
    [ -f "$T/moved" ]
    run --separate-stderr rp util sortfile "$T/missing" "LC_ALL=C /usr/bin/sort" - -
    [ "${lines[0]}" = "rc=2" ]
    [ "${lines[1]}" = "fatal=0 warn=2 warn2=0 impact13=1" ]
    [[ "$stderr" == *"[E:2] Error on system(LC_ALL=C /usr/bin/sort  -o '$T/missing' '$T/missing')"* ]]
    run --separate-stderr rp util mvfile "$T/missing" "$T/x"
    [ "${lines[0]}" = "rc=1" ]
    [ "${lines[1]}" = "fatal=0 warn=1 warn2=0 impact14=1" ]
    [[ "$stderr" == *"[E:1] Error on system(/bin/mv '$T/missing' '$T/x')"* ]]
}

@test "system runs a program without a shell; without waiting it answers 0 at once" {
    run rp util system /bin/sh -c 'exit 3'
    [ "${lines[0]}" = "status=768 exited=3" ]
    run rp util system --err "$T/err" /bin/sh -c 'echo oops >&2'
    [ "${lines[0]}" = "status=0 exited=-1" ]
    [ "$(cat "$T/err")" = oops ]
    [ "$(stat -c %a "$T/err")" = 600 ]
    # The child sleeps 3 seconds first; the caller does not wait for it.
    start=$(date +%s%N)
    rp util system --nowait /bin/true > "$T/out" 3>&-
    [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 2500 ]
    [ "$(head -1 "$T/out")" = "status=0 exited=-1" ]
}

@test "comma lists keep empty pieces; split drops a final separator" {
    run rp util commas 'a,,b'
    [ "${lines[*]:0:4}" = "n=3 [a] [] [b]" ]
    run rp util commas ''
    [ "${lines[*]:0:2}" = "n=1 []" ]
    run rp util split , 'a,b,'
    [ "${lines[*]:0:3}" = "n=2 [a] [b]" ]
}

@test "expdir expands a directory in byte order, other names stay as they are; delete removes matches" {
    mkdir "$T/d"
    touch "$T/d/b" "$T/d/B" "$T/d/a.10" "$T/d/a.2"
    run rp util expdir "$T/d"
    [ "${lines[*]:0:5}" = "expanded=1 n=4 [$T/d/B] [$T/d/a.10] [$T/d/a.2] [$T/d/b]" ]
    run rp util expdir "$T/d/b"
    [ "${lines[*]:0:2}" = "expanded=0 n=1 [$T/d/b]" ]
    run --separate-stderr rp util delete "$T/d/a.*"
    [ "${lines[0]}" = "rc=0" ]
    [ "$stderr" = "" ]
    [ "$(ls "$T/d" | tr '\n' ' ')" = "B b " ]
    run --separate-stderr rp util delete "$T/d/none*"
    [ "${lines[0]}" = "rc=0" ]
    [ "${lines[1]}" = "fatal=0 warn=0 warn2=0" ]
}

@test "effective dates: a date alone is midnight UTC, a time needs minutes, long texts are refused" {
    while IFS='|' read -r text want; do
        run rp util date "$text"
        [ "${lines[0]}" = "$want" ]
    done <<EOC
2026-12-27|rc=0 when=1798329600
2026-12-27@7:05|rc=0 when=1798355100
2026-12-27@7|rc=-1 when=0
@|rc=-1 when=0
2026-12-27@$(printf '1%.0s' $(seq 60))|rc=-1 when=0
EOC
}
