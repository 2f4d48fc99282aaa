// rtprobe groups of the clean-up members: system-safe and cleanupcmd.
// Commands run without a shell; ARGV[0] is a path.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "classes/basic/runctx.h"
#include "classes/basic/systemsafe.h"
#include "tasking/cleanable.h"
#include "tests/tools/rtprobe/probe.h"

// Runs a command line taken from the trailing arguments and prints what came back. Both handlers
// consume leading words that start with two dashes, take the next word as the start of the
// command, and pass the rest of argv on untouched. Results go through printStatus, which decodes
// them as wait statuses. The handlers return 0 once the command has been tried, so callers must
// read the printed line rather than the exit code.
extern char** environ;

namespace {

long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Only a positive r is decoded as a wait status: 256 prints "exit=1" after the raw number, 9
// prints "signal=9". Zero and negative values are printed bare.
void printStatus(const char* label, int r) {
    printf("%s=%d", label, r);
    if (r > 0 && WIFEXITED(r)) printf(" exit=%d", WEXITSTATUS(r));
    if (r > 0 && WIFSIGNALED(r)) printf(" signal=%d", WTERMSIG(r));
}

// system-safe [--nowait] [--errfile F] ARGV...
int runSystemSafe(int argc, char** argv) {
    bool wait = true;
    const char* errFile = nullptr;
    int i = 1;
    // The loop ends at the first word without two dashes, so options that belong to the command
    // itself are not parsed here. An --errfile with no word after it falls through to usage.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (strcmp(argv[i], "--nowait") == 0)
            wait = false;
        else if (strcmp(argv[i], "--errfile") == 0 && i + 1 < argc)
            errFile = argv[++i];
        else
            return rtprobe::usage("system-safe");
    }
    if (i >= argc) return rtprobe::usage("system-safe");
    long t0 = nowMs();
    int r = system_safe(argv + i, environ, errFile, wait);
    printStatus("status", r);
    printf(" elapsed_ms=%ld\n", nowMs() - t0);
    return 0;
}

// cleanupcmd [--keep] [--quiet] [--twice] ARGV...
int runCleanupcmd(int argc, char** argv) {
    bool quiet = false, twice = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (strcmp(argv[i], "--keep") == 0)
            keepWorkFiles = true;
        else if (strcmp(argv[i], "--quiet") == 0)
            quiet = true;
        else if (strcmp(argv[i], "--twice") == 0)
            twice = true;
        else
            return rtprobe::usage("cleanupcmd");
    }
    if (i >= argc) return rtprobe::usage("cleanupcmd");
    CleanupCmds cmd(argv + i, quiet);
    printf("class=%s instance=%s\n", cmd.className(), cmd.instanceName());
    // Both passes use the same object, so the second line shows how cleanup() behaves after it has
    // already run once.
    for (int run = 0; run < (twice ? 2 : 1); run++) {
        int r = cmd.cleanup();
        printStatus("rc", r);
        printf(" done=%d\n", cmd.done ? 1 : 0);
    }
    return 0;
}

}  // namespace

RTPROBE_GROUP(systemsafe, "system-safe",
              "system-safe [--nowait] [--errfile F] ARGV...  run ARGV (no shell); prints status= [exit=] elapsed_ms=",
              runSystemSafe);
RTPROBE_GROUP(cleanupcmd, "cleanupcmd",
              "cleanupcmd [--keep] [--quiet] [--twice] ARGV...  run ARGV as a clean-up command; prints rc= done=",
              runCleanupcmd);
