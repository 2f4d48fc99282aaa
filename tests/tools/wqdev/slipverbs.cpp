// wqdev verbs over the slip service with the in-process dispatcher:
//   sort [--merge] [--workers N] IN_PREFIX IN_SUFFIX IN_FIRST IN_COUNT IN_STEP
//        OUT_PREFIX OUT_SUFFIX OUT_FIRST
//   slip test [--workers N] COUNT
// Without --workers (or with 0) slips run on the calling thread.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tasking/lockthing.h"
#include "tests/tools/slipdisp/inprocslips.h"
#include "tests/tools/wqdev/slipmaster.h"
#include "util/cand/parmergesort.h"
#include "util/run/runsettings.h"

namespace {

// Parses the operands of two verbs, runs the work through the master state that withMaster hands
// out, and prints the outcome. Both verbs take the same path: slipOptions moves the index past the
// options, the remaining arguments must match an exact count, the registrar is filled before the
// master is used, and slipFinish turns the result into the exit status. Usage errors exit with 2
// before any slip work starts, which leaves 1 for a run that failed.
[[noreturn]] void slipUsage(const char* why) {
    fprintf(stderr, "wqdev: usage: %s\n", why);
    exit(2);
}

// The whole text must be one decimal number: "12k" and "0x10" are refused because strtol stops
// before the end. The bounds of plus or minus 0x7fffffff let callers cast the result to int
// without loss.
long slipNum(const char* t, const char* what) {
    if (!t || !*t) slipUsage(what);
    // strtol leaves errno alone on success, so an old value would look like an overflow.
    errno = 0;
    char* end = nullptr;
    long v = strtol(t, &end, 10);
    if (errno || !end || *end || v < -0x7fffffffL || v > 0x7fffffffL) slipUsage(what);
    return v;
}

// Folds every nonzero rc to 1, since an exit status keeps only eight bits and an rc of 256 would
// otherwise read as success.
int slipFinish(int rc) {
    printf("rc=%d\n", rc);
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}

// Options before operands: --merge, --workers N.
void slipOptions(int argc, char** argv, int& i, bool& merge, int& workers, bool allowMerge) {
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (allowMerge && strcmp(argv[i], "--merge") == 0) {
            merge = true;
        } else if (strcmp(argv[i], "--workers") == 0) {
            if (i + 1 >= argc) slipUsage("--workers N");
            // Steps onto N here, and the loop's own i++ then steps past it.
            long w = slipNum(argv[++i], "--workers N");
            if (w < 0 || w > 256) slipUsage("--workers N (0 to 256)");
            workers = static_cast<int>(w);
        } else {
            slipUsage("unknown option");
        }
    }
}

}  // namespace

int wqdevSortVerb(int argc, char** argv, int i) {
    bool merge = false;
    int workers = 0;
    slipOptions(argc, argv, i, merge, workers, true);
    if (argc - i != 8)
        slipUsage("sort [--merge] [--workers N] IN_PREFIX IN_SUFFIX IN_FIRST IN_COUNT IN_STEP "
                  "OUT_PREFIX OUT_SUFFIX OUT_FIRST");
    long count = slipNum(argv[i + 3], "IN_COUNT");
    if (count < 0) slipUsage("IN_COUNT");
    PathnameSeq in(argv[i], argv[i + 1], static_cast<int>(slipNum(argv[i + 2], "IN_FIRST")),
                   static_cast<int>(count), static_cast<int>(slipNum(argv[i + 4], "IN_STEP")));
    PathnameSeq out(argv[i + 5], argv[i + 6], static_cast<int>(slipNum(argv[i + 7], "OUT_FIRST")), 0, 1);
    globalVQBSRegistrar.registr("PMSJob", &PMSJob::m_bsProto);
    ThreadThing thread("wqdev.sort");
    UInt64 leaves = 0, merges = 0;
    // The counters are captured by reference. If withMaster cannot make its work directory, the
    // lambda never runs and both print as 0 with the errno as rc.
    int rc = wqdevcommon::withMaster(workers, [&](VQBSMasterState& master) {
        return par_merge_sort(thread, &master, in, out, max_merge_files, merge, &leaves, &merges);
    });
    printf("leaf=%llu merge=%llu\n", static_cast<unsigned long long>(leaves),
           static_cast<unsigned long long>(merges));
    if (rc == 0) {
        while (out.next() == 0) printf("%s\n", out.ptr());
    }
    return slipFinish(rc);
}

int wqdevSlipVerb(const std::string& verb, int argc, char** argv, int i) {
    if (verb != "test") slipUsage("unknown slip verb");
    bool merge = false;
    int workers = 0;
    slipOptions(argc, argv, i, merge, workers, false);
    if (argc - i != 1) slipUsage("slip test [--workers N] COUNT");
    long n = slipNum(argv[i], "COUNT");
    if (n < 0) slipUsage("COUNT");
    VqbsTester::registr(globalVQBSRegistrar);
    ThreadThing thread("wqdev.slip");
    int rc = wqdevcommon::withMaster(workers, [&](VQBSMasterState& master) {
        VqbsTester tester;
        return tester.testi(thread, &master, static_cast<unsigned>(n));
    });
    // This is the COUNT asked for, printed even when the test failed.
    printf("slips=%ld\n", n);
    return slipFinish(rc);
}
