// The restore run driver: the order of the steps of one process, the
// messages that frame them, the diagnostic codes and the exit status. The
// work of each step lives in its own source; this file only sequences it.
#include "util/restore/restoredriver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "classes/basic/trace.h"
#include "util/restore/restorecompare.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorehold.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreopts.h"
#include "util/restore/restorepolicy.h"
#include "util/restore/restoreprep.h"
#include "util/restore/restorescan.h"
#include "util/restore/restoresetup.h"
#include "util/restore/restoresnapdiff.h"
#include "util/restore/restorework.h"
#include "util/restore/restorews.h"

namespace {

// A message of set 27: its number and default text.
#define M(n) n, CATDEF(27, n)

constexpr RestorePhase kPhases[] = {
    {3, "opList.regPlus.del", false, "RESTORE: Start files deletion.\n", "RESTORE: End files deletion.\n\n",
     M(603), M(604), 71},
    {4, "opList.link.del", false, "RESTORE: Start hard links deletion.\n",
     "RESTORE: End hard links deletion.\n\n", M(605), M(606), 72},
    {5, "opList.clone.split.sort", true, "RESTORE: Start clone files split.\n",
     "RESTORE: End clone files split.\n\n", M(607), M(608), 73},
    {6, "opList.clone.del.sort", true, "RESTORE: Start clone files deletion.\n",
     "RESTORE: End clone files deletion.\n\n", M(609), M(610), 74},
    {7, "opList.regPlus.rename.sort", false, "RESTORE: Start files removal.\n",
     "RESTORE: End files removal.\n\n", M(611), M(612), 75},
    {8, "opList.dir.sort", true, "RESTORE: Start directory tree reconstruction.\n",
     "RESTORE: End directory tree reconstruction.\n\n", M(613), M(614), 76},
    {9, "opList.regPlus.rename.sort2", false, "RESTORE: Start files removal(back).\n",
     "RESTORE: End files removal(back).\n\n", M(615), M(616), 77},
    {10, "opList.regPlus.new", false, "RESTORE: Start files recreation.\n",
     "RESTORE: End files recreation.\n\n", M(617), M(618), 78},
    {11, "opList.clone.new.sort", true, "RESTORE: Start clone parents recreation.\n",
     "RESTORE: End clone parents recreation.\n\n", M(619), M(620), 79},
    {12, "opList.clone.newc.sort", false, "RESTORE: Start clone children recreation.\n",
     "RESTORE: End clone children recreation.\n\n", M(621), M(622), 80},
    {13, "opList.link.new.sort", false, "RESTORE: Start hard links recreation.\n",
     "RESTORE: End hard links recreation.\n\n", M(623), M(624), 81},
    {140, "opList.attr", false, "RESTORE: Start EAs restore.\n", "RESTORE: End EAs restore.\n\n", 0, nullptr, M(628),
     811},
    {14, "opList.mod", false, "RESTORE: Start files delta restore.\n",
     "RESTORE: End files delta restore.\n\n", M(625), M(626), 82},
    {15, "opList.attr", false, "RESTORE: Start files attribution restore.\n",
     "RESTORE: End files attribution restore.\n", M(627), M(628), 83},
};
#undef M

// The driver's own state of one run.
struct RunState {
    int result = 0;
    int second = 0;
    int phase = 0;               // the phase running (or the work unit's)
    bool cleanupWanted = false;
};

int failAt(int code, int rc) {
    rctx.diagCode = code;
    return rc;
}

bool withFileset() { return rctx.filesetP[0] != '\0'; }

void printWithTime(FILE* to, int msg, const char* text) {
    char now[32];
    fprintf(to, CatGets(27, msg, text), getCurTime(now));
}

// The start log line and message of a phase (phase 14's come before 140's
// run, which has no message of its own).
void announcePhase(const RestorePhase& p) {
    logPrintf(rctx.logFileP, kLogNotice, "%s", p.startLog);
    if (p.startMsg) printWithTime(stdout, p.startMsg, p.startText);
    fflush(stdout);
}

// The result of a failed phase: the engine's status, or ENOSPC when a work
// unit recorded that it ran out of space, so that the run ends with that
// cause and its message as a comparison that runs out of space does (the
// engine's own status only says that a unit failed).
int phaseFailure(int rc) {
    return checkFatalError() == ENOSPC ? ENOSPC : rc;
}

// One engine run of a phase: 0, or its result after the failure message.
int runPhase(const RestorePhase& p, RunState& st) {
    st.phase = p.phase;
    char exeOpt[2048], pcCmd[16384], opFile[kRestorePathMax];
    int rc = buildPhaseTexts(p.phase, p.list, p.single, exeOpt, sizeof exeOpt, pcCmd, sizeof pcCmd, opFile,
                             sizeof opFile);
    if (rc == 0 && (rc = executePolicy(pcCmd, exeOpt, opFile)) != 0) rc = phaseFailure(rc);
    if (rc != 0) {
        printWithTime(stderr, p.failMsg, p.failText);
        return failAt(p.code, rc);
    }
    logPrintf(rctx.logFileP, kLogNotice, "%s", p.endLog);
    return 0;
}

// Step 9.6: the phase table. Phase 140 belongs to phase 14: 14's start line
// and message, then 140 whole, then 14's engine run and its end line.
int runPhaseTable(RunState& st) {
    int n = 0;
    const RestorePhase* t = restorePhaseTable(&n);
    for (int i = 0; i < n; ++i) {
        const RestorePhase& p = t[i];
        if (p.phase == 140) {
            if (i + 1 >= n || t[i + 1].phase != 14) return failAt(p.code, EINVAL);
            const RestorePhase& mod = t[i + 1];
            announcePhase(mod);
            if (!rctx.noXAttr) {
                announcePhase(p);
                if (int rc = runPhase(p, st)) return rc;
            }
            if (int rc = runPhase(mod, st)) return rc;
            ++i;
            continue;
        }
        announcePhase(p);
        if (int rc = runPhase(p, st)) return rc;
    }
    return 0;
}

// Steps 2 to 5: banner, preparation, helper nodes and the option texts.
int prepareRun(RunState& st) {
    char now[32];
    getCurTime(now);
    if (!withFileset())
        fprintf(stdout, CATMSG(27, 597), now, rctx.deviceP, rctx.snapOldP);
    else if (rctx.pCacheDiff)
        fprintf(stdout, CATMSG(27, 599), now, rctx.snapOldP, rctx.snapNewP[0] ? rctx.snapNewP : "activefs",
                rctx.filesetP, rctx.deviceP);
    else
        fprintf(stdout, CATMSG(27, 598), now, rctx.filesetP, rctx.snapOldP, rctx.deviceP);
    fflush(stdout);
    if (int rc = prepareRestore(rctx.fdeviceP, rctx.filesetP)) {
        if (withFileset()) fprintf(stderr, CATMSG(27, 673), rctx.filesetP);
        else fprintf(stderr, CATMSG(27, 674), rctx.deviceP);
        st.cleanupWanted = true;
        return failAt(20, rc);
    }
    if (updateNodeList() != 0 || buildOptionTexts() != 0) {
        fprintf(stderr, "%s", CATMSG(27, 583));
        st.cleanupWanted = true;
        return failAt(21, -1);
    }
    return 0;
}

// Step 9 after a comparison that found changes: the plan, the checkpoint
// directory and the restore phases.
int restorePhases(RunState& st) {
    if (int rc = runPlan()) return rc;
    // With -i the numbers of the objects to make again are held from here on
    // (restorehold.h); holding is best effort and never fails the run.
    if (rctx.restoreInoNum) holdFreeNumbers(numbersToMakeAgain());
    cleanDiffTable();
    cleanUpLinkItemList();
    char dir[kShareDirMax + 16];
    snprintf(dir, sizeof dir, "%s/checkpoint", rctx.shareDir);
    if (mkdir(dir, 0755) != 0) {
        int e = errno;
        fprintf(stderr, "%s", CATMSG(27, 516));
        return failAt(70, e);
    }
    if (int rc = reserveFatalErrorRoom()) return failAt(70, rc);
    return runPhaseTable(st);
}

// Snapshot-difference mode after phase 2: the report's lines, the forced
// operation count and where the report is. The count line is rewritten at
// the end.
int writeReport(const Phase1Counts& counts) {
    if (counts.itemCnt != 0) {
        if (int rc = processSnapDiff()) {
            fprintf(stderr, "%s", CATMSG(27, 489));
            return failAt(58, rc);
        }
    }
    incOpCount(true);
    char now[32];
    fprintf(stdout, "[%s] Copying snap diff output to %s\n", getCurTime(now), rctx.snapDiffFileName);
    return 0;
}

// The report's file and header, in the main run of snapshot-difference mode,
// once the scans are open.
int openReport() {
    if (int rc = openSnapDiffFile(time(nullptr))) return failAt(15, rc);
    if (int rc = printSnapDiffHeader(rctx.snapOldP, rctx.snapNewP)) return failAt(15, rc);
    return 0;
}

// Main-run steps 1 to 10.
int mainRun(RunState& st) {
    if (allocDiffTable() != 0) {
        fprintf(stderr, "%s", CATMSG(27, 484));
        return failAt(19, 12);
    }
    if (int rc = prepareRun(st)) return rc;
    Phase1Counts counts;
    if (int rc = runComparison(counts)) return rc;
    if (rctx.pCacheDiff) return writeReport(counts);
    if (counts.itemCnt != 0) {
        if (int rc = restorePhases(st)) return rc;
    } else {
        printWithTime(stdout, 641, CATDEF(27, 641));
    }
    if (int rc = restoreFilesetInfo(rctx.deviceP, rctx.filesetP)) {
        logPrintf(rctx.logFileP, kLogWarning, "RESTORE: Filesets info are not properly restored\n");
        printWithTime(stderr, 649, CATDEF(27, 649));
        return rc;
    }
    logPrintf(rctx.logFileP, kLogNotice, "RESTORE: Restore completed successfully.\n");
    printWithTime(stdout, 630, CATDEF(27, 630));
    return 0;
}

// The end steps, in every process.
int endRun(RunState& st, bool mainProcess) {
    if (rctx.logFileP) {
        logPrintf(rctx.logFileP, kLogNotice, "RESTORE: phase %d rc %d code %d errno %d err %d\n", st.phase,
                  st.result, rctx.diagCode, errno, st.second);
        fflush(rctx.logFileP);
        fclose(rctx.logFileP);
        rctx.logFileP = nullptr;
    }
    fflush(stdout);
    bool cleanupFailed = false;
    if (mainProcess && rctx.shareDir[0]) {
        st.second = finishWorkspace(st.result, st.cleanupWanted);
        cleanupFailed = st.second != 0;
    }
    if (!cleanupFailed) {
        freeDiffTable();
        cleanUpLinkItemList();
        if (snapDiffFileP) {
            int rc = finishSnapDiffFile(st.result != 0 ? st.result : st.second);
            if (rc != 0 && st.second == 0) st.second = rc;
        }
        restoreRelease();
        freeFsetList();
        freeSnapList();
    }
    if (mainProcess) {
        if (st.result < 0) st.result = 1;
        if (st.second < 0) st.second = 1;
    }
    if (TraceDevHandle >= 0) {
        close(TraceDevHandle);
        TraceDevHandle = -1;
    }
    return st.result != 0 ? st.result : st.second;
}

}  // namespace

const RestorePhase* restorePhaseTable(int* count) {
    *count = static_cast<int>(sizeof kPhases / sizeof kPhases[0]);
    return kPhases;
}

int runRestore() {
    // A work unit is the LIST form with a restore phase; the main run has none.
    if ((rctx.form == FormList) != (rctx.phase >= 3)) {
        printRestoreUsage(rctx.progName);
        return 255;
    }
    RunState st;
    st.phase = rctx.phase;
    bool mainProcess = rctx.phase < 3;
    st.result = restoreSetUp();
    if (st.result == 0 && mainProcess && rctx.pCacheDiff) st.result = openReport();
    if (st.result == 0) {
        if (mainProcess) st.result = mainRun(st);
        else st.result = doWorkUnit(rctx.workFileList, rctx.parentPid);
    }
    return endRun(st, mainProcess);
}
