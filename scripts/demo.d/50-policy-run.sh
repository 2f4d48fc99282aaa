# A real policy run on a sample tree: a stand-in file system with two pools
# made from a few hundred generated files, a policy with LIST, MIGRATE and
# DELETE rules, the engine first in test mode and then for real, and the
# stand-in's view of some files before and after.
echo "== policy run on a sample tree =="
demo_run=$(mktemp -d)
mkdir -p "$demo_run/standin" "$demo_run/tree" "$demo_run/tmp"
for d in docs logs scratch; do
    mkdir -p "$demo_run/tree/$d"
    for i in $(seq 1 100); do
        printf '%*s' $((i * 37 % 5000)) x > "$demo_run/tree/$d/file$i.$d"
    done
done
touch -d '2020-01-01' "$demo_run"/tree/logs/file1*.logs
(
    export VORQ_STANDIN_DIR="$demo_run/standin" TMPDIR="$demo_run/tmp" QZ_TMP_DIR="$demo_run/tmp"
    "$bin/vorq-standin" create fs1 "$demo_run/tree" --pool system:0:10G:1G --pool data:1:10G:2G >/dev/null
    cat > "$demo_run/sample.pol" <<POL
RULE EXTERNAL LIST 'big' EXEC ''
RULE 'old-logs' MIGRATE TO POOL 'data' WHERE NAME LIKE '%.logs' AND CURRENT_TIMESTAMP - MODIFICATION_TIME > INTERVAL '365' DAYS
RULE 'scratch' DELETE WHERE NAME LIKE '%.scratch' AND FILE_SIZE > 3000
RULE 'big-docs' LIST 'big' WHERE NAME LIKE '%.docs' AND FILE_SIZE > 3500
POL
    show() { "$bin/vorq-standin" show "$demo_run/tree/logs/file10.logs" "$demo_run/tree/logs/file2.logs"; }
    echo "\$ vorq-standin show logs/file10.logs logs/file2.logs"
    show
    echo
    run "$bin/wqapolicy" "$demo_run/tree" -P "$demo_run/sample.pol" -I test -L 2
    run "$bin/wqapolicy" "$demo_run/tree" -P "$demo_run/sample.pol" -L 2 -f "$demo_run/lists"
    echo "\$ vorq-standin show logs/file10.logs logs/file2.logs"
    show
    echo
    echo "scratch files left: $(ls "$demo_run/tree/scratch" | wc -l) of 100"
    # The LIST rule's result: with -I defer the run leaves the file of each
    # list (-f PREFIX gives PREFIX.list.NAME) instead of acting on it.
    echo
    run "$bin/wqapolicy" "$demo_run/tree" -P "$demo_run/sample.pol" -I defer -L 0 -f "$demo_run/lists"
    for f in "$demo_run"/lists*; do
        [ -e "$f" ] || continue
        echo
        echo "\$ cat ${f#"$demo_run"/}"
        cat "$f"
    done
) 2>&1 | grep -v '^\[I\] [0-9-]*@'
rm -rf "$demo_run"
