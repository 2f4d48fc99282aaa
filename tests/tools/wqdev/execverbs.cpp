// wqdev execute: the execution phase over prepared chosen lists, as a run
// executes them: pdrExecuteListsVec with its messages and totals, the real
// file actions (or the display of test mode), N execution threads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tools/wqdev/verbcommon.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/runsettings.h"
#include "util/scan/migpolicy.h"

// Runs the execution phase on lists that already exist. The verb turns its own options into run
// setting globals, passes the remaining arguments to wqdevWithVisitor, and gets control back in
// runLists, which executes the lists and prints the totals. Totals carries the work file prefix
// through the untyped context pointer between the two. The settings must be in place before that
// call, because the execution happens inside it.
int wqdevWithVisitor(int argc, char** argv, int i,
                     int (*body)(MigPolicyMTDR& v, const char* root, const std::vector<const char*>& args, void* ctx),
                     void* ctx);

namespace {

using wqdevcommon::finish;
using wqdevcommon::inum;
using wqdevcommon::usage;

const char kUsage[] =
    "execute ROOT -P FILE [POLICY...] [--threads M] [--bunch N] [--equal-weight] [--prefix P] [--reeval] "
    "[--display] [--skip-fcntl] [--no-restripe] LIST...";

struct Totals {
    // Borrowed: it points into argv or at a local string of wqdevExecuteVerb, both of which
    // outlive the callback.
    const char* prefix = nullptr;
};

int runLists(MigPolicyMTDR& v, const char* root, const std::vector<const char*>& args, void* c) {
    if (args.empty()) usage(kUsage);
    Totals& t = *static_cast<Totals*>(c);
    std::vector<fcString> lists;
    for (const char* a : args) lists.emplace_back(a);
    ThreadThing self("wqdevExecute");
    UInt64 processed = 0, notDone = 0;
    int rc = pdrExecuteListsVec(lists, self, nullptr, root, t.prefix, &v, true, &processed, &notDone);
    // Flushed first so that the run's own messages come before the totals when both go to the same
    // place.
    fflush(sidout);
    fflush(siderr);
    printf("processed=%llu skipped-or-failed=%llu warn=%d\n", static_cast<unsigned long long>(processed),
           static_cast<unsigned long long>(notDone), get_warn_rc());
    // Impact classes count from 1, and those with a zero count are left out.
    for (unsigned k = 1; k <= IMPACT_MAX; k++)
        if (UInt64 n = impact_count(k)) printf("impact %u=%llu\n", k, static_cast<unsigned long long>(n));
    return rc;
}

}  // namespace

int wqdevExecuteVerb(int argc, char** argv, int i) {
    Totals t;
    std::vector<char*> rest;
    rest.push_back(argv[0]);
    // On unless --no-restripe follows; a moveImm given with --set is replaced.
    moveImm = true;
    for (int k = i; k < argc; k++) {
        std::string a = argv[k];
        auto val = [&]() -> char* {
            if (k + 1 >= argc) usage(kUsage);
            return argv[++k];
        };
        if (a == "--threads") {
            long long n = inum(val(), "--threads M");
            if (n < 1 || n > 64) usage("--threads M: 1 to 64");
            xThreads = static_cast<Int32>(n);
        } else if (a == "--bunch") {
            long long n = inum(val(), "--bunch N");
            if (n < 1) usage("--bunch N: at least 1");
            bunchNumbr = static_cast<Int32>(n);
        } else if (a == "--equal-weight") {
            bunchSplitWeight = 1;
        } else if (a == "--prefix") {
            t.prefix = val();
        } else if (a == "--reeval") {
            xReEval = true;
        } else if (a == "--display") {
            multiExecTest = true;
        } else if (a == "--skip-fcntl") {
            skipFcntl = true;
        } else if (a == "--no-restripe") {
            moveImm = false;
        } else {
            // Anything not known here, policy options included, goes on to the visitor and the
            // list operands.
            rest.push_back(argv[k]);
        }
    }
    std::string prefix;
    // The prefix comes from --prefix, then QZ_IX_FILE, then the temporary directory with the
    // process id, so process 812 gets a name ending in "/qzPolicy.ix.812" and parallel runs stay
    // apart. The string is declared outside the block because t.prefix points into it during the
    // call below.
    if (!t.prefix) {
        const char* env = getenv("QZ_IX_FILE");
        prefix = env ? env : wqdevcommon::tmpDir() + "/qzPolicy.ix." + std::to_string(getpid());
        t.prefix = prefix.c_str();
    }
    int rc = wqdevWithVisitor(static_cast<int>(rest.size()), rest.data(), 1, runLists, &t);
    return finish(rc);
}
