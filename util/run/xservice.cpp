// The work service's phase state: posting, engaging, waiting, connection
// counting and the liveness watch.
#include "util/run/xservice.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "classes/basic/runcodes.h"
#include "classes/basic/catmsg.h"
#include "classes/basic/runctx.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrstream.h"
#include "util/run/runsettings.h"
#include "util/run/vqbsmaster.h"
#include "util/cand/simplelist.h"
#include "util/run/dirscanmaster.h"
#include "util/scan/migpolicy.h"
#include "util/run/xsproto.h"
#include "util/workfile.h"

// The reference lock is bound to this object's own condition base, so locking through lock and
// locking the service itself take the same mutex.
XService::XService() : Mtconx(0, 0, false), lock(*this), aliveLock("Alive") { init(); }

XService::XService(int firstPort, int lastPort, bool v6)
    : Mtconx(firstPort, lastPort, v6), lock(*this), aliveLock("Alive") {
    init();
    revision = commandRevision;
    // Has to follow init(), which resets masterPid to 0.
    masterPid = static_cast<Int32>(getpid());
}

XService::XService(int port, bool v6, bool doAct, const char* prefix, const char* runSecret, int rev)
    : Mtconx(port, port, v6), lock(*this), aliveLock("cAlive") {
    // Runs before the arguments are stored, because init() sets act to false and revision to
    // commandRevision and would otherwise overwrite them.
    init();
    act = doAct;
    if (prefix) execPrefix = prefix;
    if (runSecret) secret = runSecret;
    revision = rev;
}

// Sets the fields that have no initializer in the class; those that do, such as helperWaitSecs and
// roundSource, are not touched here. It takes no lock, so it belongs in the constructors, before
// other threads can see the object.
void XService::init() {
    execSource = nullptr;
    roundsPosted = roundsClosed = 0;
    pathInode = 0;
    evalTime = 0;
    tick = burstTick = 0;
    engagedExec = 0;
    settling = 0;
    done = false;
    cmdConnections = 0;
    hadCmdConnection = false;
    msgConnections = 0;
    immediate = false;
    act = false;
    launchFinished = false;
    dirScan = nullptr;
    biscan = vqbs = nullptr;
    engagedVQBS = engagedDirScan = engagedIscan = awaitingIscan = 0;
    vqbsOnce = dirScanOnce = iscanOnce = false;
    localHelper = pthread_t();
    iscanList = nullptr;
    iscanWriter = nullptr;
    policy = nullptr;
    provisionalTag = 0;
    challengeCounter = 0;
    revision = commandRevision;
    masterPid = 0;
    connectionCounter = 0;
    msgReader = nullptr;
}

// Frees the entries still registered; slots that decAlive cleared are null, which delete accepts.
// Readers, writers and node names are not freed with them. No lock is taken, so no thread may
// still use the table.
XService::~XService() {
    for (Alive* a : aliveTable) delete a;
}

DirScanMaster* XService::newDirScanMaster(DirScan* scanner, AgentState* ownAgent) {
    return new DirScanMaster(scanner, ownAgent);
}

// Posting ---------------------------------------------------------------

void XService::postPolicy(ThreadThing& self, MigPolicyMTDR* p) {
    static CodePlace cp("postPolicy");
    lock.lock(cp, &self);
    policy = p;
    // Text and time are set in the same locked step as the pointer, so a thread released by
    // waitforPolicy finds all three in agreement. A null policy clears both, and waitforPolicy
    // goes on waiting.
    policyText = p && p->policyText ? p->policyText : "";
    evalTime = p ? static_cast<UInt64>(p->evalTime) : 0;
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::postDirScan(ThreadThing& self, DirScanMaster* master) {
    static CodePlace cp("postDirScan");
    lock.lock(cp, &self);
    dirScan = master;
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::postBIScan(ThreadThing& self, VQBSMasterState* s) {
    static CodePlace cp("postBIScan");
    lock.lock(cp, &self);
    biscan = s;
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::postIscan(ThreadThing& self, Inode2NameDBReader* r, PDRWriter* w) {
    static CodePlace cp("postIscan");
    // Rewinding the reader and setting the writer to sharing come before the lock, because a
    // serving thread can engage and use both as soon as iscanList is published.
    if (r) r->setCursor(0, 0);
    if (w) w->set_sharing(true);
    lock.lock(cp, &self);
    iscanList = r;
    iscanWriter = w;
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::postVQBS(ThreadThing& self, VQBSMasterState* s) {
    static CodePlace cp("postBPBS");
    lock.lock(cp, &self);
    vqbs = s;
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::postPDRx(ThreadThing& self, PDRReaderBRX* b) {
    static CodePlace cp("postPDRx");
    lock.lock(cp, &self);
    // Opens a round: wait_until_PDRx_done blocks while roundsClosed differs from roundsPosted.
    // After the first post they are 0 and 1, and the last disengagePDRx brings roundsClosed to 1.
    ++roundsPosted;
    execSource = b;
    roundSource = b;
    roundEnded = false;
    roundCleared = 0;
    // Both counters are per round; without the reset, the losses of an earlier round would be
    // reported again for this one.
    __atomic_store_n(&recoveredRecords, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&reissuedRecords, 0, __ATOMIC_RELAXED);
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::post_done(ThreadThing& self) {
    static CodePlace cp("post_done");
    lock.lock(cp, &self);
    done = true;
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::done_cmd(ThreadThing& self) {
    static CodePlace cp("done_cmd");
    lock.lock(cp, &self);
    launchFinished = true;
    // Starts the time limit for the first helper. The clock must be the one phaseWait compares
    // against, since the deadline is this time plus a number of seconds.
    clock_gettime(CLOCK_REALTIME, &helperWaitFrom);
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

// Engaging ----------------------------------------------------------------

bool XService::engageDirScan(ThreadThing& self) {
    static CodePlace cp("engageDirScan");
    lock.lock(cp, &self);
    while (!dirScan && !done) lock.wait(cp, &self, "COND_WAIT");
    bool take = false;
    if (dirScan && !done) {
        static CodePlace mcp("engageDirScan_master");
        // The scan master's lock is taken inside the service mutex; code that needs both must keep
        // this order or risk a deadlock. A master already closed is not joined, and the caller
        // gets false.
        dirScan->lock(mcp, &self);
        take = !dirScan->closed;
        dirScan->unlock(mcp, &self);
    }
    if (take) {
        ++engagedDirScan;
        dirScanOnce = true;
    }
    lock.unlock(cp, &self);
    return take;
}

void XService::disengageDirScan(ThreadThing& self) {
    static CodePlace cp("disengageDirScan");
    lock.lock(cp, &self);
    if (--engagedDirScan == 0) lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

// A posted list takes precedence over a bucketed scan: it counts as finished once its
// final_rc_advice is nonzero. With neither posted the answer is false. The caller holds the
// service mutex.
bool XService::iscanFinished() {
    if (iscanList) return iscanList->final_rc_advice() != 0;
    return biscan && biscanFinished(biscan);
}

bool XService::engageIscan(ThreadThing& self) {
    // A mark that is not set makes dropAheadLocked return at once, so this form leaves
    // awaitingIscan alone.
    bool ahead = false;
    return engageIscan(self, ahead);
}

bool XService::engageIscan(ThreadThing& self, bool& ahead) {
    static CodePlace cp("engageIscan");
    lock.lock(cp, &self);
    while (!done && !iscanList && !biscan) lock.wait(cp, &self, "COND_WAIT");
    // When this is false the caller must not disengage, since nothing was counted; its ahead mark
    // is still dropped below.
    bool take = !done && !iscanFinished();
    if (take) {
        ++engagedIscan;
        iscanOnce = true;
    }
    // Engaged or past it, in one step: the end wait never sees neither.
    dropAheadLocked(self, cp, ahead);
    lock.unlock(cp, &self);
    return take;
}

// Needs the service mutex held by the caller. The broadcast goes out even if other threads are
// still ahead, and wait_until_Iscan_done then tests its whole condition again.
void XService::dropAheadLocked(ThreadThing& self, CodePlace& cp, bool& ahead) {
    if (!ahead) return;
    ahead = false;
    if (awaitingIscan > 0) --awaitingIscan;
    lock.broadcast(cp, &self);
}

void XService::aheadOfIscan(ThreadThing& self, bool& ahead) {
    static CodePlace cp("aheadOfIscan");
    lock.lock(cp, &self);
    // Calling twice with the mark still set counts the thread once, which matches the single
    // decrement in dropAheadLocked.
    if (!ahead) ++awaitingIscan;
    ahead = true;
    lock.unlock(cp, &self);
}

void XService::leaveAheadOfIscan(ThreadThing& self, bool& ahead) {
    if (!ahead) return;
    static CodePlace cp("leaveAheadOfIscan");
    lock.lock(cp, &self);
    dropAheadLocked(self, cp, ahead);
    lock.unlock(cp, &self);
}

void XService::disengageIscan(ThreadThing& self) {
    static CodePlace cp("disengageIscan");
    lock.lock(cp, &self);
    // Raised in the same locked step that lowers engagedIscan, so whoever sees the phase empty
    // also sees that this thread's helper is still to be checked. Each such increment needs a
    // later call of settled, or settleFailedPhase waits its full time.
    ++settling;
    if (--engagedIscan == 0) lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

bool XService::engageVQBS(ThreadThing& self) {
    static CodePlace cp("engageVQBS");
    lock.lock(cp, &self);
    while (!done && !vqbs) lock.wait(cp, &self, "COND_WAIT");
    // Leaving the loop without done means vqbs is set, so the null case never reaches
    // vqbsFinished.
    bool take = !done && !vqbsFinished(vqbs);
    if (take) {
        ++engagedVQBS;
        vqbsOnce = true;
    }
    lock.unlock(cp, &self);
    return take;
}

void XService::disengageVQBS(ThreadThing& self) {
    static CodePlace cp("disengageVQBS");
    lock.lock(cp, &self);
    if (--engagedVQBS == 0) lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

bool XService::engagePDRx(ThreadThing& self, unsigned& seenRound) {
    static CodePlace cp("engagePDRx");
    lock.lock(cp, &self);
    // Waits for a round this thread has not served yet whose source is still open. With seenRound
    // 1 and roundsPosted 2 it enters and seenRound becomes 2, so the next call sleeps until a
    // third post. Once the last thread has left, execSource is null and a latecomer waits for the
    // next round instead of joining the old one.
    while (!done && !(seenRound < static_cast<unsigned>(roundsPosted) && execSource &&
                      execSource->final_rc_advice() == 0))
        lock.wait(cp, &self, "COND_WAIT");
    bool take = !done;
    if (take) {
        ++engagedExec;
        seenRound = static_cast<unsigned>(roundsPosted);
    }
    lock.unlock(cp, &self);
    return take;
}

void XService::disengagePDRx(ThreadThing& self) {
    static CodePlace cp("disengagePDRx");
    lock.lock(cp, &self);
    ++settling;
    // The last thread out closes the round: clearing execSource keeps latecomers away, and equal
    // counters release wait_until_PDRx_done. roundSource stays, because the loss report still
    // needs it.
    if (--engagedExec == 0) {
        execSource = nullptr;
        roundsClosed = roundsPosted;
        lock.broadcast(cp, &self);
    }
    lock.unlock(cp, &self);
}

// Waiting -------------------------------------------------------------------

void XService::checkLoss(ThreadThing& self, CodePlace& cp, const char* place) {
    // No command connection is normal before the first helper has come and after the end of the
    // run is posted; only between the two is it a loss.
    if (cmdConnections == 0 && hadCmdConnection && !done) {
        // helpersLost takes the service mutex itself, so it must be free here. State read before a
        // call of checkLoss may be stale afterwards, as other threads can run in the gap.
        lock.unlock(cp, &self);
        helpersLost(place);
        lock.lock(cp, &self);
    }
}

void XService::helpersLost(const char* place) {
    fprintf(siderr, CATMSG(27, 405), place);
    static CodePlace cp("helpersLost");
    lock.lock(cp, nullptr);
    // Copies the round's state under the mutex; the reports are then written without holding it.
    PDRReaderBRX* round = roundSource;
    bool inRound = round || roundEnded;
    UInt64 cleared = roundCleared;
    lock.unlock(cp, nullptr);
    // During a round the count comes from the source itself; after it, from roundCleared, which
    // wait_until_PDRx_done saved.
    if (round) cleared = round->get_count_cleared();
    // In an execution round: what was done, and that the rest was not.
    if (inRound) {
        // Taken back minus handed out again is what stayed undone: 10 recovered and 7 reissued
        // give 3. The two are read one after the other while they may still change, so a negative
        // difference is shown as 0.
        UInt64 back = __atomic_load_n(&recoveredRecords, __ATOMIC_RELAXED);
        UInt64 again = __atomic_load_n(&reissuedRecords, __ATOMIC_RELAXED);
        fprintf(siderr,
                "[E] The execution ended with work not done: %llu work items were confirmed done; %llu taken "
                "back from lost helpers were not handed out again, and no further work item was handed out.\n",
                static_cast<unsigned long long>(cleared),
                static_cast<unsigned long long>(back > again ? back - again : 0));
    }
    impact(IMPACT_SERIOUS, 1);
    set_fatal(22);
    xsig_exit(22);
}

void XService::helpersNeverCame(const char* place) {
    // Must be entered with the service mutex free, as phaseWait does, because the launch flag is
    // read under it.
    static CodePlace cp("helpersNeverCame");
    lock.lock(cp, nullptr);
    bool launchFailure = launchFailedEarly;
    lock.unlock(cp, nullptr);
    if (launchFailure)
        fprintf(siderr, CATMSG(27, 976), place);
    else
        fprintf(siderr, CATMSG(27, 960), static_cast<int>(helperWaitSecs), place);
    impact(IMPACT_SERIOUS, 1);
    set_fatal(22);
    xsig_exit(22);
}

bool XService::waitingForFirstHelper() const {
    // Needs the service mutex. A limit of 0, a launch still running, a helper in admission, or any
    // helper ever counted makes the phase waits unbounded.
    return firstHelperWaitSecs() > 0 && launchFinished && !hadCmdConnection && cmdAdmitting == 0 && !done;
}

// The end of a background launch ------------------------------------------

bool XService::launchFailed(ThreadThing& self, bool endWaits) {
    static CodePlace cp("launchFailed");
    lock.lock(cp, &self);
    bool before = !done;
    if (before && endWaits && !hadCmdConnection) {
        launchFailedEarly = true;
        // The shorter limit counts from the failure, not from an earlier start, and the broadcast
        // makes sleeping phase waits work out their deadline again. The limit applies only once
        // done_cmd has set launchFinished as well.
        clock_gettime(CLOCK_REALTIME, &helperWaitFrom);
        lock.broadcast(cp, &self);
    }
    lock.unlock(cp, &self);
    return before;
}

int XService::firstHelperWaitSecs() const {
    if (!launchFailedEarly) return helperWaitSecs;
    // After a failed launch the limit is the smaller of the two, and no limit becomes the short
    // one: 60 gives 2, 1 gives 1, and 0 gives 2.
    return helperWaitSecs > 0 && helperWaitSecs < kLaunchFailedSecs ? helperWaitSecs : kLaunchFailedSecs;
}

// --------------------------------------------------------------------------

bool XService::phaseWait(ThreadThing& self, CodePlace& cp, const char* place) {
    // Without a first-helper limit this is a plain wait. False means only that the caller must
    // test its condition again, not that the phase is over.
    if (!waitingForFirstHelper()) {
        lock.wait(cp, &self, "COND_WAIT");
        return false;
    }
    // The deadline is an absolute time built from shared state, so it is computed while the mutex
    // is held.
    timespec deadline = helperWaitFrom;
    deadline.tv_sec += firstHelperWaitSecs();
    if (lock.wait(cp, &self, "COND_WAIT", &deadline) != ETIMEDOUT) return false;
    // The start of the wait may have moved while this thread slept.
    if (!waitingForFirstHelper()) return false;
    // If the wait began at second 100 with a limit of 60 and was restarted at 130, the old
    // deadline of 160 passes but the new one is 190. The function then returns false, and the next
    // call sleeps until 190.
    deadline = helperWaitFrom;
    deadline.tv_sec += firstHelperWaitSecs();
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec < deadline.tv_nsec))
        return false;
    // helpersNeverCame locks the mutex itself; it is taken again afterwards because callers expect
    // to hold it on return.
    lock.unlock(cp, &self);
    helpersNeverCame(place);
    lock.lock(cp, &self);
    return true;
}

// A phase that did not complete may have lost its last helper: its serving
// thread counts the connection out only once it tried the readiness line.
// Waits up to kSettleSecs for the threads between the two, checking for the
// loss on every change.
void XService::settleFailedPhase(ThreadThing& self, const char* place) {
    static CodePlace cp("settleFailedPhase");
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Fixed once before the loop, so repeated wake-ups cannot stretch the wait beyond kSettleSecs
    // in total.
    deadline.tv_sec += kSettleSecs;
    lock.lock(cp, &self);
    for (;;) {
        checkLoss(self, cp, place);
        // Every thread that left a phase has reported through settled, and the check just above
        // found no loss, so nothing more can come from that phase.
        if (settling <= 0) break;
        if (lock.wait(cp, &self, "COND_WAIT", &deadline) == ETIMEDOUT) {
            // A last look, since the final helper may have been counted out just as the time ran
            // out.
            checkLoss(self, cp, place);
            break;
        }
    }
    lock.unlock(cp, &self);
}

void XService::settled(ThreadThing& self, bool lost, bool& counted) {
    static CodePlace cp("settled");
    lock.lock(cp, &self);
    // The connection is counted out in the same locked step that lowers settling. Otherwise
    // settleFailedPhase could see settling at 0 while the lost helper still counted as connected,
    // and miss the loss.
    if (lost && counted) {
        if (cmdConnections > 0) --cmdConnections;
        counted = false;
    }
    if (settling > 0) --settling;
    // Wakes settleFailedPhase and also the phase waits, which run checkLoss on every pass.
    lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

bool XService::waitforPolicy(ThreadThing& self) {
    // Only a non-null policy ends this wait; post_done wakes the thread, but it goes back to
    // sleep.
    static CodePlace cp("waitforPolicy");
    lock.lock(cp, &self);
    while (!policy) lock.wait(cp, &self, "COND_WAIT");
    lock.unlock(cp, &self);
    return true;
}

bool XService::wait_until_Iscan_done(ThreadThing& self) {
    static CodePlace cp("wait_until_Iscan_done");
    lock.lock(cp, &self);
    for (;;) {
        // Comes before the test because it may release the mutex; the condition below is then
        // judged on current state. iscanOnce is part of that condition since engagedIscan is also
        // 0 before the first thread has arrived.
        checkLoss(self, cp, "wait_until_Iscan_done");
        // Over once no thread serves it, unless it is unfinished and a
        // helper that has still to reach it may take the rest.
        if ((iscanList || biscan) && iscanOnce && engagedIscan == 0 && (awaitingIscan == 0 || iscanFinished()))
            break;
        if (phaseWait(self, cp, "wait_until_Iscan_done")) {
            lock.unlock(cp, &self);
            return false;
        }
    }
    // The phase can end with no thread engaged and the scan unfinished; the result is then false
    // unless a bucketed scan ended well.
    bool ok = iscanList && iscanList->final_rc_advice() != 0;
    if (!ok) ok = biscan && vqbsFiniOkay(biscan);
    lock.unlock(cp, &self);
    return ok;
}

bool XService::wait_until_VQBS_done(ThreadThing& self) {
    static CodePlace cp("wait_until_VQBS_done");
    lock.lock(cp, &self);
    for (;;) {
        checkLoss(self, cp, "wait_until_VQBS_done");
        // vqbsOnce separates a phase everyone has left from one nobody has entered yet, as both
        // have a count of 0.
        if (vqbs && vqbsOnce && engagedVQBS == 0) break;
        if (phaseWait(self, cp, "wait_until_VQBS_done")) {
            lock.unlock(cp, &self);
            return false;
        }
    }
    bool ok = vqbsFiniOkay(vqbs);
    lock.unlock(cp, &self);
    return ok;
}

bool XService::wait_until_PDRx_done(ThreadThing& self) {
    static CodePlace cp("wait_until_PDRx_done");
    lock.lock(cp, &self);
    for (;;) {
        checkLoss(self, cp, "wait_until_PDRx_done");
        // With no round posted both counters are 0 and the wait ends at once.
        if (roundsClosed == roundsPosted) break;
        if (phaseWait(self, cp, "wait_until_PDRx_done")) break;
    }
    lock.unlock(cp, &self);
    // A lost helper may have executed what it held before it was lost, so
    // what went out again may have run twice: the run says so and does not
    // end as a plain success.
    // The round's source goes with the caller's return: what it did stays
    // for a loss of the last helper noticed after the round.
    lock.lock(cp, &self);
    PDRReaderBRX* round = roundSource;
    roundSource = nullptr;
    lock.unlock(cp, &self);
    // The count is fetched with the mutex free, as in helpersLost, and stored under it afterwards.
    UInt64 cleared = round ? round->get_count_cleared() : 0;
    lock.lock(cp, &self);
    roundCleared = cleared;
    roundEnded = round != nullptr;
    lock.unlock(cp, &self);
    UInt64 again = __atomic_load_n(&reissuedRecords, __ATOMIC_RELAXED);
    if (again) {
        fprintf(siderr,
                "[W] %llu work items of lost helpers were handed out again; they may have been executed twice.\n",
                static_cast<unsigned long long>(again));
        set_warn(XS_CONN_LOST);
    }
    return true;
}

bool XService::wait_until_slaves_done(ThreadThing& self) {
    static CodePlace cp("wait_until_slaves_done");
    lock.lock(cp, &self);
    bool ok = true;
    for (;;) {
        // checkLoss is not called here: at this point having no command connections left is the
        // expected end.
        if (launchFinished && cmdConnections == 0) {
            if (msgConnections == 0) break;
            // Message connections may outlast the command connections while they still deliver
            // lines. With the last burst at tick 10 and lifelessTicks 3, the wait gives up at tick
            // 14 and returns false.
            if (burstTick + lifelessTicks < tick) {
                ok = false;
                break;
            }
        }
        lock.wait(cp, &self, "COND_WAIT");
    }
    lock.unlock(cp, &self);
    return ok;
}

// Connection counting ------------------------------------------------------

bool XService::st_connecting(ThreadThing& self, bool message) {
    static CodePlace cp("st_connecting");
    lock.lock(cp, &self);
    if (message) {
        ++msgConnections;
    } else {
        ++cmdConnections;
        // Stays set after the helper leaves: it ends the first-helper limit for good and lets
        // checkLoss act. No broadcast is sent; a thread in a bounded phaseWait notices the flag
        // when its deadline passes.
        hadCmdConnection = true;
    }
    lock.unlock(cp, &self);
    return true;
}

void XService::st_disconnecting(ThreadThing& self, bool message) {
    static CodePlace cp("st_disconnecting");
    lock.lock(cp, &self);
    if (message) {
        if (msgConnections > 0) --msgConnections;
    } else if (cmdConnections > 0) {
        --cmdConnections;
    }
    // Either count at zero may matter to a waiter: no command connections is tested by checkLoss,
    // and both counts by wait_until_slaves_done.
    if (msgConnections == 0 || cmdConnections == 0) lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
}

void XService::st_admitting(ThreadThing& self, bool begin) {
    static CodePlace cp("st_admitting");
    lock.lock(cp, &self);
    if (begin) {
        ++cmdAdmitting;
    } else if (cmdAdmitting > 0 && --cmdAdmitting == 0) {
        // A helper that gave up in admission: the wait starts again.
        clock_gettime(CLOCK_REALTIME, &helperWaitFrom);
        // While an exchange was in admission the phase waits slept without a limit, so they must
        // be woken to start a bounded wait.
        lock.broadcast(cp, &self);
    }
    lock.unlock(cp, &self);
}

int XService::nextServingNumber(ThreadThing& self) {
    static CodePlace cp("nextServingNumber");
    lock.lock(cp, &self);
    // Starts from 0, so the first connection gets number 1.
    int n = ++connectionCounter;
    lock.unlock(cp, &self);
    return n;
}

// Liveness --------------------------------------------------------------------

void XService::regAlive(int servingNumber, int& index, WorkFile* reader, const char* nodeName) {
    static CodePlace cp("regAlive");
    aliveLock.lock(cp, nullptr);
    // Entries are only appended and their slots never removed or reused, so an index held by a
    // thread or stored in linked keeps its meaning. The tick is read atomically because it is
    // written under the other mutex.
    aliveTable.push_back(new Alive{__atomic_load_n(&tick, __ATOMIC_RELAXED), servingNumber, reader, -1, nodeName,
                                   nullptr});
    index = static_cast<int>(aliveTable.size()) - 1;
    aliveLock.unlock(cp, nullptr);
}

void XService::decAlive(int servingNumber, int& index) {
    static CodePlace cp("decAlive");
    aliveLock.lock(cp, nullptr);
    // The serving number has to match as well as the index, so a thread removes only its own
    // entry. The index then becomes -1, which makes a second call do nothing.
    if (index >= 0 && static_cast<size_t>(index) < aliveTable.size() && aliveTable[index] &&
        aliveTable[index]->servingNumber == servingNumber) {
        delete aliveTable[index];
        aliveTable[index] = nullptr;
        index = -1;
    }
    aliveLock.unlock(cp, nullptr);
}

void XService::setAliveWriter(int index, WorkFile* writer) {
    static CodePlace cp("setAliveWriter");
    aliveLock.lock(cp, nullptr);
    if (index >= 0 && static_cast<size_t>(index) < aliveTable.size() && aliveTable[index])
        aliveTable[index]->writer = writer;
    aliveLock.unlock(cp, nullptr);
}

void XService::linkAlive(int index, int commandIndex) {
    static CodePlace cp("linkAlive");
    aliveLock.lock(cp, nullptr);
    if (index >= 0 && static_cast<size_t>(index) < aliveTable.size() && aliveTable[index])
        aliveTable[index]->linked = commandIndex;
    aliveLock.unlock(cp, nullptr);
}

void XService::showLife(int index, UInt64& lastTick) {
    static CodePlace cp("showLife");
    UInt64 now = __atomic_load_n(&tick, __ATOMIC_RELAXED);
    // Lines can arrive far more often than ticks; this keeps each caller from taking aliveLock
    // more than once per tick.
    if (now == lastTick) return;
    lastTick = now;
    aliveLock.lock(cp, nullptr);
    if (index >= 0 && static_cast<size_t>(index) < aliveTable.size() && aliveTable[index]) {
        Alive* a = aliveTable[index];
        a->lastSeen = now;
        // Traffic on a message connection also keeps the helper's command connection from being
        // taken for silent. Only one step is followed, not the linked entry's own link.
        int l = a->linked;
        if (l >= 0 && static_cast<size_t>(l) < aliveTable.size() && aliveTable[l]) aliveTable[l]->lastSeen = now;
    }
    aliveLock.unlock(cp, nullptr);
}

void XService::noteBurst(ThreadThing& self) {
    static CodePlace cp("noteBurst");
    lock.lock(cp, &self);
    // Pushes back the moment at which wait_until_slaves_done gives up on the message connections.
    __atomic_store_n(&burstTick, tick, __ATOMIC_RELAXED);
    lock.unlock(cp, &self);
}

void XService::bump_periTime(ThreadThing& self) {
    static CodePlace cp("bump_periTime");
    lock.lock(cp, &self);
    checkLoss(self, cp, "bump_periTime");
    __atomic_store_n(&tick, tick + 1, __ATOMIC_RELAXED);
    // The same test as in wait_until_slaves_done, which would otherwise sleep on after the
    // messages have gone quiet.
    if (burstTick + lifelessTicks < tick) lock.broadcast(cp, &self);
    lock.unlock(cp, &self);
    // Called after the service mutex is released, so aliveLock is not nested inside it here.
    chkAlive(self);
}

void XService::chkAlive(ThreadThing& self) {
    static CodePlace cp("chkAlive");
    UInt64 now = __atomic_load_n(&tick, __ATOMIC_RELAXED);
    aliveLock.lock(cp, &self);
    for (Alive* a : aliveTable) {
        // An entry last seen at tick 5 survives through tick 8 and is cut off at tick 9. It stays
        // in the table until its own thread calls decAlive, so later ticks may cut it off again.
        if (!a || a->lastSeen + lifelessTicks >= now) continue;
        if (debugg)
            fprintf(sidbug, "~ Node %s (serv[%u]) appears to be lifeless!\n", a->nodeName ? a->nodeName : "",
                    static_cast<unsigned>(a->servingNumber));
        cutOff(self, *a);
    }
    aliveLock.unlock(cp, &self);
}

// For good: no lingering on the dead connection when its thread closes it.
void XService::cutOff(ThreadThing& self, const Alive& entry) {
    // Both callers hold aliveLock, so decAlive cannot delete the entry during the shutdown.
    if (entry.reader) entry.reader->shutdown(-1, &self);
}

void XService::cutOffLinked(ThreadThing& self, int index) {
    static CodePlace cp("cutOffLinked");
    aliveLock.lock(cp, &self);
    if (index >= 0 && static_cast<size_t>(index) < aliveTable.size() && aliveTable[index]) {
        // The link is -1 when there is no command connection, and its slot is null once that
        // connection has deregistered; both cases leave nothing to cut off.
        int l = aliveTable[index]->linked;
        if (l >= 0 && static_cast<size_t>(l) < aliveTable.size() && aliveTable[l]) {
            if (debugg)
                fprintf(sidbug, "~ Node %s (serv[%u]) lost its message connection\n",
                        aliveTable[l]->nodeName ? aliveTable[l]->nodeName : "",
                        static_cast<unsigned>(aliveTable[l]->servingNumber));
            cutOff(self, *aliveTable[l]);
        }
    }
    aliveLock.unlock(cp, &self);
}

// One tick more than lifelessTicks, in line with chkAlive, which acts on the fourth tick of
// silence. With no positive period set, 15 is used: 4 times 15 gives 60 seconds.
Int64 XService::livenessSeconds() {
    // In 64 bits: the period may be as large as INT_MAX.
    return static_cast<Int64>(lifelessTicks + 1) * (periSecs > 0 ? periSecs : 15);
}

void XService::noteRecovered(unsigned records) {
    // Atomic because no lock is taken here, while helpersLost reads the total from other threads.
    if (records) __atomic_add_fetch(&recoveredRecords, static_cast<UInt64>(records), __ATOMIC_RELAXED);
}

void XService::noteReissued(unsigned records) {
    // A nonzero total makes wait_until_PDRx_done print its warning and record XS_CONN_LOST.
    if (records) __atomic_add_fetch(&reissuedRecords, static_cast<UInt64>(records), __ATOMIC_RELAXED);
}

void XService::diagBcastAlive(const char* line) {
    static CodePlace cp("diagBcastAlive");
    // Held through the writes so that no entry is deleted under them. Entries without a writer are
    // skipped.
    aliveLock.lock(cp, nullptr);
    for (Alive* a : aliveTable)
        if (a && a->writer) a->writer->fputs(line, true);
    aliveLock.unlock(cp, nullptr);
}

// With these base answers a posted state never counts as finished beforehand, so threads may
// engage until done is set, and the end of the phase rests on the engaged counts.
bool XService::biscanFinished(VQBSMasterState*) { return false; }
bool XService::vqbsFinished(VQBSMasterState*) { return false; }
// Under the service mutex; the slip state's locks come after it.
bool XService::vqbsFiniOkay(VQBSMasterState* s) {
    if (!s) return false;
    // Neither the signature nor the callers hand over a thread object, so a local one is made for
    // the call.
    ThreadThing tt("vqbsFiniOkay");
    return s->is_fini_okay(tt);
}
