// "compare": the comparison half of a restore run over a real (stand-in)
// fileset, so that tests can read the lists the run would plan from.
#include "tests/tools/restoreprobe/compareverbs.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "tests/tools/probeargs.h"
#include "util/restore/restorecompare.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreopts.h"
#include "util/restore/restoreplan.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restoresetup.h"
#include "util/restore/restoresnapdiff.h"
#include "util/restore/restorews.h"

namespace {

// Turns the words after "compare" into fields of the shared rctx, runs the restore's set-up and
// comparison in this process, and prints counters, codes and list paths as key=value lines.
// parseCompareArgs has to fill rctx before deriveRestoreSettings and restoreSetUp run, since
// neither is given any arguments. A single rc is carried through the steps, so a failure skips
// later work while the closing prints and releases still happen.
int compareUsage() {
    fprintf(stderr, "usage: restoreprobe compare DEV -o SNAP [-j FSET] [-n [SNAP2] [-F FILE] [-e]] [-m N] [-v N]\n"
                    "         [--kept-root DIR]\n");
    return 2;
}

void copyArg(char* dst, size_t size, const char* v) { snprintf(dst, size, "%s", v); }

// Writes into rctx as it goes, so a refused command line leaves the fields read so far changed. An
// option that needs a value but stands last matches no branch and ends in the final refusal.
bool parseCompareArgs(const std::vector<char*>& a) {
    if (a.empty() || a[0][0] == '-') return false;
    copyArg(rctx.deviceP, sizeof rctx.deviceP, a[0]);
    for (size_t i = 1; i < a.size(); ++i) {
        std::string o = a[i];
        bool more = i + 1 < a.size();
        if (o == "-o" && more) copyArg(rctx.snapOldP, sizeof rctx.snapOldP, a[++i]);
        else if (o == "-j" && more) copyArg(rctx.filesetP, sizeof rctx.filesetP, a[++i]);
        else if (o == "-m" && more) { if (!probeargs::parseInt32(a[++i], &rctx.threads)) return false; }
        else if (o == "-v" && more) { if (!probeargs::parseInt32(a[++i], &rctx.Verb)) return false; }
        else if (o == "--kept-root" && more) keptWorkspaceRoot = a[++i];
        else if (o == "-F" && more) copyArg(rctx.snapDiffFileName, sizeof rctx.snapDiffFileName, a[++i]);
        else if (o == "-e") rctx.snapdiffEncode = true;
        else if (o == "-n") {
            rctx.pCacheDiff = true;
            // SNAP2 is optional, so the next word is taken only if it does not begin with '-'. In
            // "-n -e" snapNewP is left alone and -e is read on the next turn.
            if (more && a[i + 1][0] != '-') copyArg(rctx.snapNewP, sizeof rctx.snapNewP, a[++i]);
        } else return false;
    }
    // The old snapshot may also come from the probe's --snap, which fills the same field. "-e" or
    // "-F FILE" without "-n" is refused.
    return rctx.snapOldP[0] != '\0' && (rctx.pCacheDiff || (!rctx.snapDiffFileName[0] && !rctx.snapdiffEncode));
}

}  // namespace

int compareVerb(const std::vector<char*>& a) {
    if (!parseCompareArgs(a)) return compareUsage();
    rctx.form = FormMain;
    rctx.phase = 0;
    // main() already derived settings before these words were parsed, so this is repeated for the
    // device and options given here.
    deriveRestoreSettings();
    Phase1Counts counts;
    // With -F the report is made as the run makes it: opened and headed
    // before the comparison, its lines after, the count line at the end.
    bool report = rctx.pCacheDiff && rctx.snapDiffFileName[0];
    int rc = restoreSetUp();
    if (rc == 0 && report && (rc = openSnapDiffFile(time(nullptr))) == 0)
        rc = printSnapDiffHeader(rctx.snapOldP, rctx.snapNewP);
    if (rc == 0) rc = runComparison(counts);
    // Tests the open file rather than rc, so that a report whose header or comparison failed is
    // still finished.
    if (report && snapDiffFileP) {
        int sd = rc == 0 && counts.itemCnt != 0 ? processSnapDiff() : 0;
        if (sd != 0) fputs(CATMSG(27, 489), stderr);
        printf("snapdiff=%d\n", sd);
        // An earlier failure keeps priority over a report failure. The merge comes first so that
        // finishSnapDiffFile receives the combined result; its own result is only printed.
        if (rc == 0) rc = sd;
        printf("finish=%d\n", finishSnapDiffFile(rc));
    }
    if (rc == 0 && counts.itemCnt != 0 && !rctx.pCacheDiff) rc = runPlan();
    if (rc == 0 && counts.itemCnt == 0 && !rctx.pCacheDiff) {
        char now[32];
        fprintf(stdout, CATMSG(27, 641), getCurTime(now));
    }
    printf("newItemNum=%llu diffItemNum=%llu delItemNum=%llu reuseItemNum=%llu\n",
           static_cast<unsigned long long>(newItemNum), static_cast<unsigned long long>(diffItemNum),
           static_cast<unsigned long long>(delItemNum), static_cast<unsigned long long>(reuseItemNum));
    printf("itemCnt=%llu excluded=%llu scanned=%llu\n", static_cast<unsigned long long>(counts.itemCnt),
           static_cast<unsigned long long>(counts.excluded), static_cast<unsigned long long>(counts.scanned));
    printf("code=%d\nrc=%d\nworkspace=%s\nopenInst=%d\n", rctx.diagCode, rc, rctx.shareDir, rctx.openInst.load() ? 1 : 0);
    if (counts.dumpPath[0]) printf("dump=%s\n", counts.dumpPath);
    if (rc == 0 && counts.itemCnt != 0)
        for (int i = 0; i < kOpListCount; ++i) printf("list %s %s/%s\n", opListName(i), rctx.shareDir, opListName(i));
    // The sorted lists are named only on the path where runPlan() ran and succeeded.
    if (rc == 0 && counts.itemCnt != 0 && !rctx.pCacheDiff)
        for (int i = 0; i < kSortedListCount; ++i)
            printf("list %s %s/%s\n", sortedListName(i), rctx.shareDir, sortedListName(i));
    if (rctx.logFileP) {
        fclose(rctx.logFileP);
        rctx.logFileP = nullptr;
    }
    freeDiffTable();
    cleanUpLinkItemList();
    restoreRelease();
    // Fits the result into an exit status: negative becomes 1, otherwise the low eight bits
    // remain, so 300 gives 44.
    return rc < 0 ? 1 : rc & 0xff;
}
