// runprobe stat MSG N [tty|kept|quiet]: N progress lines of one counter.
#include <cstdio>
#include <cstring>

#include "tests/tools/runprobe/probe.h"
#include "util/run/runsettings.h"
#include "util/run/statcounter.h"

namespace {
// Takes one counter through its start line, N ticks and its final line, all on standard output.
// The mode reaches the stat functions through the global progress switches, which is why they are
// set before setul_stat; only quiet is passed as an argument.
const char kUsage[] =
    "stat MSG N [tty|kept|quiet]   on stdout: the start line (setul_stat; none with quiet), N monitor\n"
    "  ticks of a counter bumped once per tick (terminal form with tty), the final line (finul_stat)";

int run(int argc, char** argv) {
    int n = 0;
    if (argc < 3 || argc > 4 || !runprobe::parseInt32(argv[2], &n) || n < 0)
        return runprobe::usageError("stat", "MSG N [tty|kept|quiet]");
    const char* mode = argc == 4 ? argv[3] : "";
    if (*mode && strcmp(mode, "tty") && strcmp(mode, "kept") && strcmp(mode, "quiet"))
        return runprobe::usageError("stat", "tty, kept or quiet");
    progressStream = stdout;
    progressMsgs = true;
    prottyMsgs = strcmp(mode, "tty") == 0;
    prostartMsgs = strcmp(mode, "kept") == 0;
    StatCounter c(argv[1]);
    setul_stat(&c, strcmp(mode, "quiet") == 0);
    // Each tick bumps before it prints, so the first tick already shows a bumped counter. N of 0
    // skips the loop.
    for (int i = 0; i < n; i++) {
        c.stat_bump();
        stat_monitor_print();
    }
    finul_stat(false);
    fflush(stdout);
    return 0;
}
}  // namespace

RUNPROBE_CMD(stat, "stat", kUsage, run);
