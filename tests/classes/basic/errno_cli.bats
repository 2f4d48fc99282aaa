#!/usr/bin/env bats
# ctest-label: rt.cli
# rtprobe errno and errmsg: translations, texts and the error-code messages
# as a user sees them on standard error.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

# The default text of a catalog row, as printed: C escapes expanded and the
# leading severity tag removed.
table_text() {
    local text
    text=$(awk -F'\t' -v s="$1" -v n="$2" '$1 == s && $2 == n { print $3; exit }' \
        "$ZELT_SOURCE_DIR/classes/basic/zelt.msgtab")
    [ -n "$text" ] || return 1
    printf '%b' "${text#\[?\] }"
}

@test "translations give the values of the tables and rules" {
    while read -r sub code want why; do
        run rtprobe errno "$sub" "$code"
        [ "$status" -eq 0 ] || { echo "$sub $code: status $status"; return 1; }
        [ "$output" = "$want" ] || { echo "$sub $code ($why): got '$output', want $want"; return 1; }
    done <<'EOF'
tosys 46 16 device-not-ready
tosys 1124 124 unmapped-system-value
tosys 749 529 special-value
tosys 246 0 folds-to-success
tosys 202 22 folds-to-EINVAL
tosys 500 500 unfolded
tosys 86 36 ENAMETOOLONG
tosys -5 -5 negative
fromsys 0 0 zero
fromsys -5 -5 negative
fromsys 41 1041 no-counterpart
fromsys 130 1130 past-the-table
fromsys 36 86 ENAMETOOLONG
fold 679 46 device-not-ready
fold 201 201 below-the-table
fold 841 841 above-the-table
fold 840 1 last-code
qz 202 22 folded
qz 300 255 capped
qz 1041 255 capped
qz -3 -3 negative
EOF
}

@test "round trip of every system value 1..129 and a sample above" {
    for e in $(seq 1 129) 130 200 529 4095; do
        internal=$(rtprobe errno fromsys "$e")
        back=$(rtprobe errno tosys "$internal")
        [ "$back" = "$e" ] || { echo "$e -> $internal -> $back"; return 1; }
    done
}

@test "strerror gives the system text or the error-code text" {
    run rtprobe errno strerror 2
    [ "$status" -eq 0 ]
    [ "$output" = "No such file or directory" ]
    run rtprobe errno strerror 5000
    [ "$output" = "Error code 5000" ]
}

@test "bad usage exits 2" {
    run rtprobe errno tosys x
    [ "$status" -eq 2 ]
    run rtprobe errno bogus 1
    [ "$status" -eq 2 ]
    run rtprobe errno tosys
    [ "$status" -eq 2 ]
    run rtprobe errmsg 2 q
    [ "$status" -eq 2 ]
    run rtprobe errmsg
    [ "$status" -eq 2 ]
}

@test "errmsg prints each fixed message without its tag" {
    # code set number
    while read -r code set number; do
        want=$(table_text "$set" "$number") || { echo "no row $set/$number"; return 1; }
        [ "$code" = 247 ] && want=${want//%d/16384}
        got=$(rtprobe errmsg "$code" 2>&1 >/dev/null; echo x)
        got=${got%x}
        [ "$got" = "$want"$'\n' ] || [ "$got" = "$want" ] ||
            { echo "code $code: got '$got', want '$want'"; return 1; }
        [[ "$got" != "["* ]] || { echo "code $code kept its tag"; return 1; }
    done <<'EOF'
2 1 304
7 1 402
12 1 291
30 1 288
46 1 375
50 1 376
112 1 714
120 1 305
124 1 548
202 1 313
203 1 312
207 1 242
208 1 239
212 1 238
214 1 292
234 1 292
215 1 349
217 1 289
218 1 289
224 1 290
226 1 309
228 1 244
230 1 310
231 1 492
236 1 317
241 1 319
245 1 319
679 1 319
247 1 340
253 1 245
309 1 243
323 1 205
332 8 439
668 1 249
671 1 240
685 1 560
693 1 377
695 1 353
720 1 378
721 1 379
725 1 206
753 1 530
756 1 531
771 1 536
773 1 547
225 1 293
229 1 293
666 1 296
EOF
}

@test "errmsg of other codes prints the system text, quiet prints nothing" {
    run rtprobe errmsg 5
    [ "$status" -eq 0 ]
    [ "$output" = "Input/output error" ]
    run rtprobe errmsg 52
    [ "$output" = "Stale file handle" ]
    run rtprobe errmsg 749
    [ "$output" = "Error code 529" ]
    for quiet in "2 -1" "5 -1" "0" "-666" "-215"; do
        run rtprobe errmsg $quiet
        [ "$status" -eq 0 ]
        [ -z "$output" ] || { echo "errmsg $quiet printed '$output'"; return 1; }
    done
}
