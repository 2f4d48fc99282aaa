#!/usr/bin/env bats
# ctest-label: rt.cli rt.date
# The date, time and ts groups of rtprobe: clamping and carries as an
# administrator sees them, day numbers with and without the month-start
# cache, and intervals checked against python3's datetime on random dates.

rtprobe() { "$ZELT_BIN_DIR/rtprobe" "$@"; }

# N random dates of 0001..9999 (seeded), one per line.
random_dates() {
    python3 - "$1" "$2" <<'EOF'
import random, sys
from datetime import date
rng = random.Random(int(sys.argv[2]))
lo, hi = date(1, 1, 1).toordinal(), date(9999, 12, 31).toordinal()
for _ in range(int(sys.argv[1])):
    print(date.fromordinal(rng.randint(lo, hi)).isoformat())
EOF
}

@test "add-days and add-months clip, clamp and flag" {
    while read -r op from n want; do
        run rtprobe date "$op" "$from" "$n"
        [ "$status" -eq 0 ]
        [ "$output" = "${want//_/ }" ] || { echo "$op $from $n: $output"; false; }
    done <<'EOF'
add-days 2024-03-31 -31 2024-02-29
add-days 9999-12-31 1 9999-12-31_error=1
add-days 0001-01-01 -1 0001-01-01_error=1
add-days 2023-12-31 1 2024-01-01
add-days 2024-01-01 -2147483648 0001-01-01_error=1
add-months 2024-01-31 1 2024-02-29_clipped=1
add-months 2023-01-31 1 2023-02-28_clipped=1
add-months 0001-01-15 -1 0001-01-01_error=1_clipped=-1
add-months 9999-01-15 11 9999-12-15_clipped=0
add-months 9999-01-15 2147483647 9999-12-31_error=1_clipped=-1
EOF
}

@test "set clamps out-of-range fields and flags them" {
    run rtprobe date set 2023 2 29
    [ "$output" = "2023-02-28 error=1" ]
    run rtprobe date set 0 13 40
    [ "$output" = "0001-12-31 error=1" ]
    run rtprobe date set 2024 02 29 5
    [ "$output" = "2024-02-29 wday=5" ]
    run rtprobe time set -1 61 30 1000000
    [ "$status" -eq 0 ]
    [ "$output" = "00:59:30.999999 error=1" ]
    run rtprobe time set 24 0 0 0
    [ "$output" = "23:00:00.000000 error=1" ]
    run rtprobe time set 9 5 3 12
    [ "$output" = "09:05:03.000012" ]
    run rtprobe ts set 2023 2 29 24 0 0 0
    [ "$output" = "2023-02-28 23:00:00.000000 date-error=1 time-error=1" ]
}

@test "one second past the last timestamp keeps the date with its error flag" {
    run rtprobe ts add-seconds "9999-12-31 23:59:59" 1 0
    [ "$status" -eq 0 ]
    [ "$output" = "9999-12-31 00:00:00.000000 date-error=1" ]
    run rtprobe ts add-seconds "0001-01-01T00:00:00" -1 0
    [ "$output" = "0001-01-01 23:59:59.000000 date-error=1" ]
    run rtprobe ts add-seconds "2024-02-28 23:59:59.5" 0 600000
    [ "$output" = "2024-02-29 00:00:00.100000" ]
    run rtprobe time add 00:00:10 -20 0
    [ "$output" = "23:59:50.000000 days=-1" ]
    run rtprobe time add 10:00:00 5 -1
    [ "$output" = "10:00:05.000000 days=0" ]
}

@test "time and timestamp intervals borrow for negative microseconds" {
    run rtprobe time interval 10:00:00.25 09:59:59.75
    [ "$output" = "seconds=0 usec=500000 whole=1 compare=1" ]
    run rtprobe time interval 09:59:59.75 10:00:00.25
    [ "$output" = "seconds=-1 usec=500000 whole=-1 compare=-1" ]
    run rtprobe ts interval "9999-12-31 23:59:59.999999" 0001-01-01
    [ "$output" = "seconds=315537897599 usec=999999 days=3652058 months=119987 compare=1" ]
}

@test "day numbers are the same with and without the cache, and match python" {
    mapfile -t dates < <(random_dates 300 1150; printf '%s\n' 0001-01-01 1970-01-01 9999-12-31 2000-02-29)
    run rtprobe date epoch "${dates[@]}"
    [ "$status" -eq 0 ]
    plain="$output"
    run rtprobe date epoch --cache "${dates[@]}"
    [ "$status" -eq 0 ]
    [ "$output" = "$plain" ]
    want=$(python3 -c 'import sys; from datetime import date
for a in sys.argv[1:]: print(date.fromisoformat(a).toordinal())' "${dates[@]}")
    [ "$plain" = "$want" ]
    [ "${lines[-4]}" = 1 ] && [ "${lines[-3]}" = 719163 ]
}

@test "intervals agree with python's datetime for random pairs" {
    mapfile -t dates < <(random_dates 400 42)
    run rtprobe date interval "${dates[@]}"
    [ "$status" -eq 0 ]
    want=$(python3 -c 'import sys; from datetime import date
d = [date.fromisoformat(a) for a in sys.argv[1:]]
for a, b in zip(d[0::2], d[1::2]):
    days = (a - b).days
    months = (a.year * 12 + a.month) - (b.year * 12 + b.month)
    cmp = (a > b) - (a < b)
    print(f"days={days} hard={days} months={months} compare={cmp}")' "${dates[@]}")
    [ "$output" = "$want" ]
}

@test "December 31 is in week 53 and the calendar helpers match python" {
    years=$(python3 -c 'import random; r = random.Random(53); print(" ".join(str(r.randint(1, 9999)) for _ in range(60)), 1, 1900, 2000, 2023, 2024, 9999)')
    for y in $years; do
        run rtprobe date week "$(printf '%04d-12-31' "$y")"
        [ "$status" -eq 0 ]
        [[ "$output" == "week=53 "* ]] || { echo "$y: $output"; false; }
    done
    mapfile -t dates < <(random_dates 200 7)
    run rtprobe date week "${dates[@]}"
    want=$(python3 -c 'import sys, calendar; from datetime import date
for a in sys.argv[1:]:
    d = date.fromisoformat(a); doy = d.timetuple().tm_yday; leap = calendar.isleap(d.year)
    print(f"week={(doy + 6) // 7} dayofyear={doy} dayofweek={d.weekday()} quarter={(d.month + 2) // 3} "
          f"daysinyear={366 if leap else 365} daysinmonth={calendar.monthrange(d.year, d.month)[1]} leap={int(leap)}")' "${dates[@]}")
    [ "$output" = "$want" ]
}

@test "timestamps from seconds since 1970 match python's UTC calendar" {
    run rtprobe ts seconds 0
    [ "$output" = "1970-01-01 00:00:00.000000 wday=5" ]
    run rtprobe ts seconds -1
    [ "$output" = "1969-12-31 23:59:59.000000 wday=4" ]
    secs=$(python3 -c 'import random; r = random.Random(1970); print(" ".join(str(r.randint(-62135596800, 253402300799)) for _ in range(100)))')
    want=$(python3 -c 'import sys; from datetime import datetime, timedelta
for s in sys.argv[1:]:
    t = datetime(1970, 1, 1) + timedelta(seconds=int(s))
    print(t.isoformat(" ") + ".000123 wday=" + str((t.weekday() + 1) % 7 + 1))' $secs)
    got=$(for s in $secs; do rtprobe ts seconds "$s" 123; done)
    [ "$got" = "$want" ] || { diff <(echo "$got") <(echo "$want"); false; }
}

@test "selector 3 is today in UTC, unknown selectors the minimum" {
    for attempt in 1 2 3; do
        before=$(date -u +%F)
        run rtprobe date select 3
        [ "$(date -u +%F)" = "$before" ] && break
    done
    [ "$output" = "$before" ]
    run rtprobe date select 1
    [ "$output" = "9999-12-31" ]
    run rtprobe date select 17
    [ "$output" = "0001-01-01" ]
    run rtprobe ts select 1
    [ "$output" = "9999-12-31 23:59:59.999999" ]
}

@test "debugging texts are unpadded" {
    run rtprobe date debug 2024-01-05
    [ "$output" = "2024-1-5" ]
    run rtprobe ts debug "2024-01-05 09:05:03.000012"
    [ "$output" = "2024-1-5 9:5:3.12" ]
}

@test "bad dates, times and numbers are usage errors" {
    for d in 2023-02-29 2024-13-01 0000-01-01 2024-00-10 abc 2024-1-1x "" 12024-01-01 2024/01/01; do
        run rtprobe date add-days "$d" 1
        [ "$status" -eq 2 ] || { echo "date '$d': $output"; false; }
        [[ "$output" == *"usage:"* ]]
    done
    for t in 24:00:00 12:60:00 1:2 12:00:00. 12:00:00.1234567 x; do
        run rtprobe time interval "$t" 00:00:00
        [ "$status" -eq 2 ] || { echo "time '$t': $output"; false; }
    done
    for ts in "2024-01-01 25:00:00" "2024-01-01  10:00:00" "2024-02-30 00:00:00"; do
        run rtprobe ts add-days "$ts" 1
        [ "$status" -eq 2 ] || { echo "ts '$ts': $output"; false; }
    done
    for args in "date add-days 2024-01-01 1x" "date add-days 2024-01-01 99999999999" "date set 1 2" \
                "date epoch" "date epoch --cache" "date interval 2024-01-01" "time set 1 2 3" "ts seconds 1.5" \
                "date bogus" "date" "time" "ts"; do
        run rtprobe $args
        [ "$status" -eq 2 ] || { echo "$args: $output"; false; }
        [[ "$output" == *"usage:"* ]]
    done
}
