# SQL engine: a rule condition evaluated per file of a small sample table,
# as the policy engine does, and one expression's value and type.
echo "== SQL search condition =="
sql_dir=$(mktemp -d)
printf 'NAME:VARCHAR(256)\tFILE_SIZE:BIGINT\tMODIFICATION_TIME:TIMESTAMP\n' > "$sql_dir/files.tsv"
printf 'report.tmp\t2048\t2024-01-02 03:04:05\n' >> "$sql_dir/files.tsv"
printf 'notes.txt\t4096\t2024-01-03 10:00:00\n' >> "$sql_dir/files.tsv"
printf 'small.tmp\t100\t2024-01-04 12:30:00\n' >> "$sql_dir/files.tsv"
printf 'build.tmp\t1025\t2024-01-05 08:15:00\n' >> "$sql_dir/files.tsv"
run cat "$sql_dir/files.tsv"
run "$bin/sqlprobe" --table FILES="$sql_dir/files.tsv" search "WHERE FILE_SIZE > 1024 AND NAME LIKE '%.tmp'"
run "$bin/sqlprobe" -v expr "DATE '2024-02-29'"
run "$bin/sqlprobe" search "WHERE a = 1 )"
rm -rf "$sql_dir"
