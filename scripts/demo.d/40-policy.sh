# A small policy compiled into its rules, then matched against three files:
# a temporary file past its size limit, an old log and a directory.
echo "== policy compiler and rule lookup =="
demo_tmp=$(mktemp -d)
cat > "$demo_tmp/sample.pol" <<'POL'
RULE 'tmp' DELETE WHERE NAME LIKE '%.tmp' AND FILE_SIZE > 1024
RULE 'logs' LIST 'old-logs' SHOW(VARCHAR(FILE_SIZE)) WHERE NAME LIKE '%.log'
POL
run "$bin/policyprobe" compile "$demo_tmp/sample.pol"
run "$bin/policyprobe" match "$demo_tmp/sample.pol" --now 1800000000 \
    --attr "name=a.tmp path='/vorq/fs1/scratch/a.tmp' size=4096" \
    --attr "name=b.log path='/vorq/fs1/var/b.log' size=100" \
    --attr "name=dir path='/vorq/fs1/dir' mode=040755"
rm -rf "$demo_tmp"
