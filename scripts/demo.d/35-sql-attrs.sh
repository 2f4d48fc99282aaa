# Rule functions that reach outside the row: an extended attribute read as a
# big-endian integer, a snapshot id, and a command whose output a later test
# of the same condition reads from the run's lookup map.
echo "== SQL attribute, snapshot and command functions =="
run "$bin/sqlprobe" --xattr vorq.CLONE=00000000000004D2 expr "XATTR_INTEGER('vorq.CLONE', 1, 8, 'B')"
run "$bin/sqlprobe" --snap daily=42 expr "SNAP_ID('daily')"
run "$bin/sqlprobe" search "WHERE system('echo hello') = 0 AND getSys('RESULT') = 'hello'"
