# Trace records: three hooks write to the stand-in trace device (kernel mode
# 4 in a private stand-in directory), and trace-dump decodes what it logged.
echo "== trace records =="
trace_dir=$(mktemp -d)
: > "$trace_dir/trace0"
echo 4 > "$trace_dir/trace0.mode"
run env VORQ_STANDIN_DIR="$trace_dir" "$bin/rtprobe" trace dtrace 2 812648618 1 2
run env VORQ_STANDIN_DIR="$trace_dir" "$bin/rtprobe" trace xtrace 812648624 "policy run started"
run env VORQ_STANDIN_DIR="$trace_dir" "$bin/rtprobe" trace strace 812648700 2 1 7 /vorq/fs1 8
run "$bin/rtprobe" trace-dump "$trace_dir/trace0.log"
rm -rf "$trace_dir"
