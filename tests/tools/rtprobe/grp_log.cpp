// rtprobe groups of the error-log hooks: flags, logtag, assert.
#include <cstdio>
#include <cstring>

#include "classes/basic/loghooks.h"
#include "classes/basic/zassert.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Runs three small commands that print the assertion switches and trace levels, fetch consecutive
// error-log tags, or trip an assertion on purpose; argc counts the command word itself, so a
// command without arguments sees 1.
int runFlags(int argc, char**) {
    if (argc != 1) return rtprobe::usage("flags");
    printf("assert=");
    for (int c = 0; c < 64; c++) printf("%d", AssertFlagsP[c]);
    printf("\ntrace=");
    for (int c = 0; c < 72; c++) printf("%d", TraceFlagsP[c]);
    printf("\n");
    return 0;
}

int runLogtag(int argc, char** argv) {
    int64_t n = 1;
    // N is optional and stays 1 when absent; zero and negative counts are refused, so at least one
    // tag is printed.
    if (argc > 2 || (argc == 2 && (!rtprobe::parseInt64(argv[1], &n) || n < 1)))
        return rtprobe::usage("logtag");
    for (int64_t i = 0; i < n; i++) printf("%u\n", logGetTag());
    return 0;
}

int runAssert(int argc, char**) {
    if (argc != 1) return rtprobe::usage("assert");
    // 41 makes the condition below false, so the assertion trips.
    int answer = 41;
    ZASSERT(1, answer == 42);
    return 0;
}

}  // namespace

RTPROBE_GROUP(flags, "flags", "flags                 print assertion switches and trace levels", runFlags);
RTPROBE_GROUP(logtag, "logtag", "logtag [N]            print N consecutive error-log tags", runLogtag);
RTPROBE_GROUP(assertg, "assert", "assert                trip a class-1 assertion (ends with SIGABRT)", runAssert);
