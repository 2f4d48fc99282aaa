# Runtime library: a console line, an errno translation and message, option
# checks, and a few value-level conversions.
echo "== console, errors and options =="
run "$bin/rtprobe" consprintf stdout "[W] Pool 'data' is 91% full."
run "$bin/rtprobe" errno tosys 109
echo "(a sample: the message the programs print on standard error for error code 28; nothing ran out of space)"
run "$bin/rtprobe" errmsg 28
run "$bin/rtprobe" int64 -n 7E --suffix bin
run "$bin/rtprobe" getopt --short 'ab:' -- -a -b file
echo "== values =="
run "$bin/rtprobe" date add-days 2024-03-31 -31
run "$bin/rtprobe" dec round -12
run "$bin/rtprobe" like 'a%c' abbbc
echo "\$ printf abc | rtprobe sha256"
printf abc | "$bin/rtprobe" sha256
echo
