// The main run's comparison: each step prints its own message and leaves
// its diagnostic code; the lists stay in the workspace for the plan.
#include "util/restore/restorecompare.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorepending.h"
#include "util/restore/restoreplan.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorerules.h"
#include "util/restore/restorewalk.h"

namespace {

int failAt(int code, int rc) {
    rctx.diagCode = code;
    return rc;
}

// Steps 7.2 to 7.6: the lists, the root directory queued and the workers.
int compareTrees() {
    char now[32];
    logPrintf(rctx.logFileP, kLogNotice, "DIR SCAN: Start dir tree scanning.\n");
    fprintf(stdout, CATMSG(27, 602), getCurTime(now));
    if (int rc = openOpLists(rctx.shareDir)) {
        fprintf(stderr, "%s: %s\n", rctx.shareDir, strerror(rc));
        fprintf(stderr, "%s", CATMSG(27, 638));
        return failAt(36, rc);
    }
    installComparisonRules();
    if (int rc = enqueueDirItem(rctx.fsetPath, "", 0, rctx.rootIno, COM_DIR, 0, 0)) return failAt(37, rc);
    if (rctx.threads > 0) {
        int n = rctx.threads > kMaxWalkThreads ? kMaxWalkThreads : rctx.threads;
        if (int rc = runDirWalk(n)) return failAt(rc == 489 ? 39 : 40, rc);
    }
    logPrintf(rctx.logFileP, kLogNotice, "DIR SCAN: End dir tree scanning.\n");
    return 0;
}

// Steps 7.7 and 7.8: the fileset list file, the pending pass and the closes.
int finishLists() {
    if (!rctx.filesetP[0] && updateFsetListFile(rctx.deviceP) != 0) {
        fprintf(stderr, "Failed to update fileset infomation.\n");
        return failAt(41, -1);
    }
    int rc = 0;
    closeOpList(pendingList, rc);
    if (rc) return failAt(42, rc);
    if ((rc = processPendingOps()) != 0) return failAt(43, rc);
    closeOtherOpLists(rc);
    if (rc) return failAt(44, rc);
    return 0;
}

}  // namespace

int runComparison(Phase1Counts& counts) {
    if (allocDiffTable() != 0) {
        fprintf(stderr, "%s", CATMSG(27, 484));
        return failAt(19, 12);
    }
    if (int rc = runChangedInodeScan(counts)) return rc;
    if (counts.itemCnt == 0) return 0;
    if (int rc = compareTrees()) {
        // Lists that cannot be written for lack of space are the cause of a
        // walk whose records failed: the run ends with it.
        int closeRc = 0;
        closeOtherOpLists(closeRc);
        closeOpList(pendingList, closeRc);
        return closeRc == ENOSPC ? ENOSPC : rc;
    }
    return finishLists();
}

int runPlan() {
    if (openSortedLists(rctx.shareDir) != 0) {
        fprintf(stderr, "%s", CATMSG(27, 489));
        return failAt(59, -1);
    }
    int rc = processRestoreDiff();
    if (rc) fprintf(stderr, "Failed to construct restore operation list.\n");
    int closeRc = 0, failed = 0;
    closeSortedLists(closeRc, &failed);
    if (rc) return failAt(60, closeRc == ENOSPC ? ENOSPC : rc);
    if (closeRc) return failAt(61 + failed, closeRc);
    incOpCount(true);
    return 0;
}
