// The slip service: the master's state and receivers, the helper's receiver
// and worker threads, and the test slips.
#include "util/run/vqbsmaster.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/runsettings.h"

namespace {

// The debug switches are set by the run control before any thread starts;
// tests switch them between phases.
bool dbg(const bool& flag) { return __atomic_load_n(&flag, __ATOMIC_RELAXED); }

// Function-local statics are built on first use, so these places are ready even for a lock taken
// during static initialisation elsewhere.
CodePlace& cpPost() {
    static CodePlace c("VQBSM_postbs");
    return c;
}
CodePlace& cpServ() {
    static CodePlace c("VQBSM_serv");
    return c;
}
CodePlace& cpRqrpt() {
    static CodePlace c("VQBSM_rqrpt");
    return c;
}
CodePlace& cpPasbs() {
    static CodePlace c("VQBSM_pasbs");
    return c;
}
CodePlace& cpRecover() {
    static CodePlace c("VQBSM_recover");
    return c;
}
CodePlace& cpRf() {
    static CodePlace c("VQBSM_rf");
    return c;
}
CodePlace& cpFini() {
    static CodePlace c("VQBSM_postfini");
    return c;
}
CodePlace& cpFo() {
    static CodePlace c("VQBSM_fo");
    return c;
}
CodePlace& cpStat() {
    static CodePlace c("VQBSM_stat");
    return c;
}
CodePlace& cpIdle() {
    static CodePlace c("vqbsIdle");
    return c;
}
CodePlace& cpSlaveRR() {
    static CodePlace c("VQBSlave_r_and_r");
    return c;
}
CodePlace& cpSlaveBuck() {
    static CodePlace c("VQBSlave_buck");
    return c;
}
CodePlace& cpSlaveFini() {
    static CodePlace c("VQBSlave_recv_fini");
    return c;
}
CodePlace& cpTester() {
    static CodePlace c("VqbsTester:wcp");
    return c;
}

void dumpAfter(const char* head, VQBSlip& slip) {
    FILE* f = sidbug;
    fputs(head, f);
    slip.dump(f, false);
}

// Also used on the receivers themselves, which carry their own VQBSStat part. st_id is left alone,
// so a caller may set it before or after.
void zeroStat(VQBSStat& s) {
    s.st_lock.lock(CodePlace::unknownCP, nullptr);
    s.st_bucks = 0;
    s.st_errors = 0;
    s.st_text = "";
    s.st_lock.unlock(CodePlace::unknownCP, nullptr);
}

// Reports a failed signal or broadcast and goes on; 0 stays silent.
void signalled(int rc) {
    if (rc) fprintf(siderr, CATMSG(27, 179), strerror(rc));
}

}  // namespace

VQBSDispatcher::~VQBSDispatcher() = default;

// ---- the master's state ----

VQBSMasterState::VQBSMasterState(bool served)
    : CondyThing("VQBSMasterState"),
      StatCounter("!+! %2$s buckets done=%1$llu\n"),
      ms_serial(0),
      ms_idleWaiter(false),
      ms_finiPosted(false),
      ms_totals(0xFFFFFFFFu),
      ms_served(served),
      ms_idle(0),
      ms_dispatcher(nullptr),
      ms_localResource(nullptr),
      ms_finiVisit(nullptr) {}

VQBSMasterState::~VQBSMasterState() {
    // Out of the clean-up list before anything goes: a clean-up walk on
    // another thread must not find a state half destroyed.
    Cleanable2::remove();
    // The state owns the entries made in serv() and the resource kept by locally run slips. The
    // receivers and the dispatcher are plain pointers to objects of others.
    for (VQBSStat* s : ms_stats) delete s;
    delete ms_localResource;
}

// No serv() may be running: this deletes the entries that receivers reach through mr_statEntry and
// forgets the receivers themselves. The dispatcher and the ms_idle count are kept. The next slip
// without a number becomes bucket 1 again.
void VQBSMasterState::reset() {
    lock(cpServ(), nullptr);
    ms_serial = 0;
    ms_finiPosted = false;
    ms_idleWaiter = false;
    for (VQBSStat* s : ms_stats) delete s;
    ms_stats.clear();
    ms_recvrs.clear();
    zeroStat(ms_totals);
    ms_slipQueue.clear();
    ms_idleQueue.clear();
    unlock(cpServ(), nullptr);
}

// Called with the state's lock held. On true the lock has been released and rc holds the result of
// the write; on false it is still held, so that post_bs() can queue the slip before another
// request slips in.
bool VQBSMasterState::send_to_idle(ThreadThing& thread, VQBSlip* slip, int& rc) {
    while (!ms_idleQueue.empty()) {
        VQBSMasterRecvr* r = ms_idleQueue.front();
        ms_idleQueue.pop_front();
        bool listed = false;
        // A request may come from a receiver that has left, so the pointer is compared with the
        // attached ones before it is used.
        for (VQBSMasterRecvr* x : ms_recvrs)
            if (x == r) listed = true;
        if (!listed) continue;
        r->lock(cpPost(), &thread);
        // pr_ended and mr_outstanding change under the receiver's lock. Either the slip is entered
        // before serv() sets pr_ended, and recover() finds it, or the flag is seen here and the
        // next idle request is tried.
        if (r->pr_ended) {
            r->unlock(cpPost(), &thread);
            continue;
        }
        // Entered before the line goes out, since the answer is matched by bucket number.
        // recv_rqrpt() needs this receiver's lock to take the slip out, so it cannot be freed
        // while it is being written. The state's lock is dropped first, so a slow connection does
        // not hold up other posters.
        r->mr_outstanding[slip->bs_bucket] = slip;
        unlock(cpPost(), &thread);
        if (dbg(debugx)) dumpAfter("~ vqbs_write_buck:", *slip);
        // The slip may be answered and freed once its line is out.
        rc = r->pr_writer ? r->pr_writer->write_buck(*slip) : EBADF;
        r->unlock(cpPost(), &thread);
        return true;
    }
    return false;
}

// A slip takes one of three ways: to the installed dispatcher, straight through execute() and
// callback() when the state is not served, or to an idle receiver with the queue as fallback.
int VQBSMasterState::post_bs(ThreadThing& thread, VQBSlip* slip) {
    lock(cpPost(), &thread);
    // Numbering starts at 1 because a report with bucket 0 means a plain request. A slip posted
    // again by recover() keeps its number.
    if (slip->bs_bucket == 0) slip->bs_bucket = ++ms_serial;
    if (dbg(debugv)) dumpAfter("~ post_bs:", *slip);
    VQBSDispatcher* d = ms_dispatcher;
    if (d) {
        // The pointer was copied under the lock; dispatch() runs without it, so a dispatcher may
        // call back into this state.
        unlock(cpPost(), &thread);
        return d->dispatch(thread, slip);
    }
    if (!ms_served) {
        // No helpers: the posting thread runs the slip itself. The resource
        // is kept for the next slip run here; only posting threads touch it,
        // one at a time under the state's lock.
        unlock(cpPost(), &thread);
        slip->bs_helperIndex = -1;
        slip->execute(thread, ms_localResource);
        // The slip may delete itself in the callback, so it is not touched afterwards. The
        // callback's own result is not passed on.
        slip->callback(thread);
        return 0;
    }
    int rc = 0;
    // A non-zero rc does not hand the slip back: it is still in the receiver's mr_outstanding and
    // returns through recover() when that connection ends. The caller must not free it or post it
    // again.
    if (send_to_idle(thread, slip, rc)) return rc;
    ms_slipQueue.push_back(slip);
    unlock(cpPost(), &thread);
    return 0;
}

// Serves one connection on the calling thread from attaching to detaching. The answer is 114 if
// the end was already posted, 0 when reading ended with status 42, else the error of the start
// line or the read status that ended the loop.
int VQBSMasterState::serv(ThreadThing& thread, VQBSMasterRecvr& r, VQBSProtoWriter& writer, unsigned index,
                          const char* nodeName, const char* threadName) {
    // 1. Attach, unless the end was posted.
    VQBSStat* stat = new VQBSStat(index);
    lock(cpServ(), &thread);
    // post_fini() sets this flag under the same lock, so a receiver is either listed before its
    // walk or turned away here. None can join unseen during the walk.
    if (ms_finiPosted) {
        unlock(cpServ(), &thread);
        delete stat;
        if (dbg(debugx)) fprintf(sidbug, "~ vqbs_serv.abort[%d]\n", static_cast<int>(index));
        return 114;
    }
    // The entry stays in ms_stats after the receiver has left, so totals still include ended
    // connections. The receiver remains the caller's object and is taken out of the list in step
    // 7.
    ms_stats.push_back(stat);
    ms_recvrs.push_back(&r);
    // 2. Prepare the receiver (nobody else reaches it before its "U:").
    r.lock(cpServ(), &thread);
    r.pr_writer = &writer;
    r.pr_helperIndex = static_cast<int>(index);
    r.st_id = index;
    r.pr_finiReceived = r.pr_finiSent = r.pr_begun = false;
    // A 42 left from an earlier run of this receiver would make step 5 skip reading. Other status
    // values are kept.
    if (r.pr_status == 42) r.pr_status = 0;
    r.mr_master = this;
    r.pr_ended = false;
    r.mr_outstanding.clear();
    r.mr_statEntry = stat;
    r.unlock(cpServ(), &thread);
    unlock(cpServ(), &thread);
    zeroStat(r);
    writer.pw_helperIndex = static_cast<int>(index);
    // 3. Test pause of chosen serving numbers.
    if (iPause && (index / 2) % 3 == 2) sleep(static_cast<unsigned>(periSecs / 5));
    // 4. The start line, then the connection counts as begun.
    if (dbg(debugx)) fprintf(sidbug, "~ vqbs_write_beg2()%d\n", static_cast<int>(index));
    int rc = writer.write_start();
    r.lock(cpServ(), &thread);
    // post_fini() waits for this flag before it writes, which keeps the end line behind the start
    // line. It is set even when write_start() failed, as post_fini() would otherwise wait without
    // end.
    r.pr_begun = true;
    r.broadcast(cpServ(), &thread);
    int status = r.pr_status;
    r.unlock(cpServ(), &thread);
    // 5. Read until the status is set.
    if (rc == 0 && status == 0) {
        for (;;) {
            // The loop goes by pr_status, not by what read() returns.
            r.read(thread);
            r.lock(cpServ(), &thread);
            status = r.pr_status;
            r.unlock(cpServ(), &thread);
            if (status != 0) break;
        }
        if (status != 42) rc = status;
    }
    // 6. Ended: take the outstanding slips back.
    r.lock(cpServ(), &thread);
    r.pr_ended = true;
    r.unlock(cpServ(), &thread);
    // Runs after pr_ended is set, so posters add no more slips here, and without the state's lock,
    // because recover() calls post_bs(), which takes it.
    unsigned recovered = r.recover(thread);
    // 7. Detach; post_fini may still be at this receiver.
    lock(cpServ(), &thread);
    while (ms_finiVisit == &r) wait(cpServ(), &thread, "fini visiting");
    r.lock(cpServ(), &thread);
    r.pr_finiReceived = true;
    // The entry is nulled and not erased: post_fini() walks this vector by index and drops the
    // lock between steps, so erasing would shift the receivers still to be visited.
    for (VQBSMasterRecvr*& x : ms_recvrs)
        if (x == &r) x = nullptr;
    // One receiver can stand in the idle queue several times, so the whole queue is searched. The
    // caller may dispose of the receiver once serv() has returned.
    for (auto it = ms_idleQueue.begin(); it != ms_idleQueue.end();)
        it = *it == &r ? ms_idleQueue.erase(it) : it + 1;
    r.unlock(cpServ(), &thread);
    unlock(cpServ(), &thread);
    // 8. Report a failed connection or recovered slips.
    if (recovered || rc)
        fprintf(siderr, CATMSG(27, 415), nodeName ? nodeName : "", threadName ? threadName : "",
                static_cast<int>(index), recovered);
    // 9.
    return rc;
}

// Ends the phase: no new receiver attaches, idle requests are no longer recorded, and attached
// receivers get the end line. The answer is the result of the last end line written, or 0 if there
// was none to write.
int VQBSMasterState::post_fini(ThreadThing& thread) {
    int rc = 0;
    lock(cpFini(), &thread);
    ms_finiPosted = true;
    // Idle requests get no slip any more; wake a poster that waits for one.
    broadcast(cpFini(), &thread);
    for (size_t i = 0; i < ms_recvrs.size(); i++) {
        VQBSMasterRecvr* r = ms_recvrs[i];
        if (!r) continue;
        // The receiver stays attached while this visit lasts (serv waits).
        ms_finiVisit = r;
        // The wait below can last until the receiver's start line is out; holding the state's lock
        // meanwhile would stop posting and the other connections.
        unlock(cpFini(), &thread);
        r->lock(cpFini(), &thread);
        while (!r->pr_begun) r->wait(cpFini(), &thread, "fini waiting for beginning!");
        // Tested and set under one hold of the receiver's lock, so two calls of post_fini() cannot
        // both write an end line to the same helper.
        bool before = r->pr_finiSent;
        r->pr_finiSent = true;
        r->unlock(cpFini(), &thread);
        if (!before) {
            if (dbg(debugx)) fprintf(sidbug, "~ vqbs_write_fini()%d\n", r->pr_helperIndex);
            rc = r->pr_writer ? r->pr_writer->write_fini() : 32;
        }
        lock(cpFini(), &thread);
        ms_finiVisit = nullptr;
        broadcast(cpFini(), &thread);
    }
    unlock(cpFini(), &thread);
    return rc;
}

// True when the slip queue is empty and the receivers still attached have no slip outstanding and
// have got their end line. Detached ones are null and skipped. The posted flag is not looked at,
// so a state without receivers and queued slips answers true.
bool VQBSMasterState::is_fini_okay(ThreadThing& thread) {
    lock(cpFo(), &thread);
    bool ok = true;
    for (VQBSMasterRecvr* r : ms_recvrs) {
        if (!r) continue;
        r->lock(cpFo(), &thread);
        if (!r->mr_outstanding.empty() || !r->pr_finiReceived) ok = false;
        r->unlock(cpFo(), &thread);
    }
    ok = ok && ms_slipQueue.empty();
    unlock(cpFo(), &thread);
    return ok;
}

bool VQBSMasterState::fini_posted() {
    lock(cpFo(), nullptr);
    bool f = ms_finiPosted;
    unlock(cpFo(), nullptr);
    return f;
}

// Adds up the entries afresh and overwrites the totals, so repeated calls do not count twice:
// entries with 5 and 7 buckets give 12 each time. Locks are taken in the order state, then entry
// or totals.
unsigned long VQBSMasterState::stat_totaling() {
    lock(cpStat(), nullptr);
    UInt64 bucks = 0, errors = 0;
    fcString text;
    for (VQBSStat* s : ms_stats) {
        s->st_lock.lock(cpStat(), nullptr);
        bucks += s->st_bucks;
        errors += s->st_errors;
        if (!s->st_text.isEmpty()) text += s->st_text.c_str();
        s->st_lock.unlock(cpStat(), nullptr);
    }
    ms_totals.st_lock.lock(cpStat(), nullptr);
    ms_totals.st_bucks = bucks;
    ms_totals.st_errors = errors;
    ms_totals.st_text = text;
    ms_totals.st_lock.unlock(cpStat(), nullptr);
    unlock(cpStat(), nullptr);
    return static_cast<unsigned long>(bucks);
}

unsigned long VQBSMasterState::stat_value() { return stat_totaling(); }

// Replaces what the vector held. The copies remain usable after reset() has deleted the entries.
void VQBSMasterState::stat_copies(std::vector<StatCopy>& out) {
    out.clear();
    lock(cpStat(), nullptr);
    for (VQBSStat* s : ms_stats) {
        s->st_lock.lock(cpStat(), nullptr);
        out.push_back(StatCopy{s->st_id, s->st_bucks, s->st_errors, s->st_text});
        s->st_lock.unlock(cpStat(), nullptr);
    }
    unlock(cpStat(), nullptr);
}

// The idle requests of receivers still attached; the caller holds the lock.
int VQBSMasterState::idleAttachedLocked() const {
    // Counts requests, not receivers: a helper with three waiting workers has its receiver in the
    // queue three times and adds 3.
    int n = 0;
    for (VQBSMasterRecvr* r : ms_idleQueue)
        for (VQBSMasterRecvr* x : ms_recvrs)
            if (x == r) {
                n++;
                break;
            }
    return n;
}

// Answers the number of idle requests, which is 0 if the deadline passed or the end was posted
// while none was there. A null deadline sets no time limit.
int VQBSMasterState::wait_idle(ThreadThing& thread, const timespec* deadline) {
    lock(cpIdle(), &thread);
    int n = 0;
    for (;;) {
        n = idleAttachedLocked();
        if (n > 0 || ms_finiPosted) break;
        // Set again on each pass, because pull_and_send_bs() clears it when it wakes the waiters.
        ms_idleWaiter = true;
        if (wait(cpIdle(), &thread, "COND_WAIT", deadline) == ETIMEDOUT) break;
    }
    unlock(cpIdle(), &thread);
    return n;
}

int VQBSMasterState::idle_receivers() {
    lock(cpIdle(), nullptr);
    int n = ms_idle;
    // A served state without a dispatcher counts its own queue. Otherwise the number kept through
    // set_idle_receivers() and add_idle_receivers() is given.
    if (ms_served && !ms_dispatcher) {
        n = idleAttachedLocked();
    }
    unlock(cpIdle(), nullptr);
    return n;
}

void VQBSMasterState::set_idle_receivers(int n) {
    lock(cpIdle(), nullptr);
    ms_idle = n;
    unlock(cpIdle(), nullptr);
}

void VQBSMasterState::add_idle_receivers(int delta) {
    lock(cpIdle(), nullptr);
    ms_idle += delta;
    unlock(cpIdle(), nullptr);
}

bool VQBSMasterState::has_dispatcher() {
    lock(cpPost(), nullptr);
    bool d = ms_dispatcher != nullptr;
    unlock(cpPost(), nullptr);
    return d;
}

void VQBSMasterState::set_dispatcher(VQBSDispatcher* d) {
    lock(cpPost(), nullptr);
    ms_dispatcher = d;
    unlock(cpPost(), nullptr);
}

// ---- the run's clean-up list ----

int VQBSMasterState::cleanup() {
    // Up to 50 tries with pauses of 10 ms give the holder about half a second. A plain lock could
    // block the clean-up for good if the holder does not run on.
    bool locked = false;
    for (int i = 0; i < 50 && !locked; i++) {
        locked = pthread_mutex_trylock(&mutex) == 0;
        if (!locked) usleep(10000);
    }
    if (!locked) {
        if (debugz) fprintf(sidbug, "~ VQBSMasterState.cleanup: state busy, left as it is\n");
        return 0;
    }
    size_t dropped = ms_slipQueue.size();
    // Lets go of queued work and idle requests, but sends no end lines as post_fini() does. The
    // broadcast makes wait_idle() look again and return on the posted flag.
    ms_finiPosted = true;
    ms_idleQueue.clear();
    ms_slipQueue.clear();
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
    if (debugz) fprintf(sidbug, "~ VQBSMasterState.cleanup: phase ended, %zu queued slips dropped\n", dropped);
    return 0;
}

// ---- the master's receiver ----

VQBSMasterRecvr::VQBSMasterRecvr() : mr_master(nullptr), mr_statEntry(nullptr) {}

VQBSMasterRecvr::VQBSMasterRecvr(WorkFile& shared)
    : WorkFile(shared), VQBSProtoReader(-1), mr_master(nullptr), mr_statEntry(nullptr) {}

VQBSMasterRecvr::~VQBSMasterRecvr() = default;

// Slips travel from master to helper, so a bucket line arriving here is refused.
int VQBSMasterRecvr::recv_buck(ThreadThing&, unsigned long, fcString&) { return 71; }

// One line does two jobs: it brings the answer of a finished slip, if the bucket is not 0, and
// asks for the next one. With bucket 0 the result text is still read, to get past it, and then
// dropped.
int VQBSMasterRecvr::recv_rqrpt(ThreadThing& thread, unsigned long bucket, int rc) {
    int result = 0;
    if (bucket != 0) {
        lock(cpRqrpt(), &thread);
        auto it = mr_outstanding.find(bucket);
        if (it == mr_outstanding.end()) {
            unlock(cpRqrpt(), &thread);
            if (dbg(debugg))
                fprintf(sidbug, "~ vqbs_recv_rqrpt: bucket %lu was not sent to %d\n", bucket, pr_helperIndex);
            return 71;
        }
        VQBSlip* slip = it->second;
        // Taken out under the lock so that the reading below can go on without it; a failed read
        // puts the slip back for recover(), which then replaces the bs_rc set here.
        mr_outstanding.erase(it);
        unlock(cpRqrpt(), &thread);
        slip->bs_rc = rc;
        slip->bs_helperIndex = pr_helperIndex;
        result = slip->read_result(*this);
        if (result == 0) result = readEOR(6892, -2);
        if (result) {
            // The answer did not arrive whole: the phase ends on this
            // connection, and the slip, still this connection's, goes back
            // into circulation then.
            lock(cpRqrpt(), &thread);
            mr_outstanding[bucket] = slip;
            unlock(cpRqrpt(), &thread);
            return failedRead(result);
        }
        if (dbg(debugx)) dumpAfter("~ vqbs_recv_rqrpt:", *slip);
        // No lock held: the callback may post slips again or free this one.
        result = slip->callback(thread);
    } else {
        VQBSlip plain;
        plain.bs_rc = rc;
        int count = 0;
        result = fread_str(count, plain.bs_result, '\0', 6832);
        if (result == 0) result = readEOR(6893, -2);
        if (dbg(debugx)) dumpAfter("~ vqbs_recv_rqrpt:", plain);
        if (result) return failedRead(result);
    }
    // Pulling comes after the callback, so slips posted by it can go out on this very request. A
    // non-zero callback result skips the pull. 42 means that nothing was queued, which is no error
    // for the reader.
    if (result == 0) {
        result = pull_and_send_bs(thread);
        if (result == 42) result = 0;
    }
    return result;
}

// Sends the next queued slip to this helper, or records the request as idle and answers 42. The
// queue test and the idle entry happen under one hold of the state's lock, as does the reverse
// test in post_bs(). Otherwise a slip could be queued while a request goes idle, and both would
// wait. Locks are taken in the same order as in send_to_idle(): state, then receiver.
int VQBSMasterRecvr::pull_and_send_bs(ThreadThing& thread) {
    VQBSMasterState& m = *mr_master;
    m.lock(cpPasbs(), &thread);
    lock(cpPasbs(), &thread);
    if (m.ms_slipQueue.empty()) {
        // After the end is posted the request is not recorded, since the helper gets an end line
        // instead of a slip.
        if (!m.ms_finiPosted) {
            m.ms_idleQueue.push_back(this);
            // The flag saves a broadcast per idle request while nobody is in wait_idle().
            if (m.ms_idleWaiter) {
                m.ms_idleWaiter = false;
                signalled(m.broadcast(cpPasbs(), &thread));
            }
        }
        unlock(cpPasbs(), &thread);
        m.unlock(cpPasbs(), &thread);
        return 42;
    }
    VQBSlip* slip = m.ms_slipQueue.front();
    m.ms_slipQueue.pop_front();
    mr_outstanding[slip->bs_bucket] = slip;
    if (dbg(debugx)) dumpAfter("~ vqbs_write_buck:", *slip);
    unlock(cpPasbs(), &thread);
    m.unlock(cpPasbs(), &thread);
    // Only this connection's serving thread answers or recovers the slips
    // it holds, and it is here: the slip stays valid while it is written.
    return pr_writer ? pr_writer->write_buck(*slip) : EBADF;
}

// Takes back the slips this helper did not answer and returns how many. pr_ended must be set
// before: post_bs() then passes over this receiver, where it could otherwise hand a slip straight
// back to it.
unsigned VQBSMasterRecvr::recover(ThreadThing& thread) {
    unsigned taken = 0;
    for (;;) {
        lock(cpRecover(), &thread);
        if (mr_outstanding.empty()) {
            unlock(cpRecover(), &thread);
            break;
        }
        auto it = mr_outstanding.begin();
        VQBSlip* slip = it->second;
        mr_outstanding.erase(it);
        // Released before the slip moves on, because post_bs() may lock another receiver and a
        // callback may post or free slips.
        unlock(cpRecover(), &thread);
        taken++;
        if (dbg(debugg)) dumpAfter("~ vqbs_recover:", *slip);
        // With re-post flag 1 the slip circulates again under its old number, marked -2 until an
        // answer replaces that. Otherwise its callback gets 32 as the final return code.
        if (slip->bs_repost == 1) {
            slip->bs_rc = -2;
            impact(IMPACT_JOBSTEP_RECOVERED, 1);
            if (mr_master) mr_master->post_bs(thread, slip);
        } else {
            slip->bs_rc = 32;
            slip->callback(thread);
        }
    }
    return taken;
}

int VQBSMasterRecvr::recv_fini(ThreadThing& thread) {
    lock(cpRf(), &thread);
    pr_finiReceived = true;
    broadcast(cpRf(), &thread);
    unlock(cpRf(), &thread);
    return 0;
}

// The helper sends totals, so the counts replace the old ones and are not added. They are stored
// in the receiver at once, and in the state's entry, which stat_totaling() reads, after the line
// has ended properly.
int VQBSMasterRecvr::recv_stat(ThreadThing&, unsigned long bucks, unsigned long errors) {
    st_lock.lock(cpStat(), nullptr);
    st_bucks = bucks;
    st_errors = errors;
    st_text = "";
    st_lock.unlock(cpStat(), nullptr);
    int rc = readEOR(6829, -2);
    if (rc) return failedRead(rc);
    if (mr_statEntry) {
        mr_statEntry->st_lock.lock(cpStat(), nullptr);
        mr_statEntry->st_bucks = bucks;
        mr_statEntry->st_errors = errors;
        mr_statEntry->st_text = "";
        mr_statEntry->st_lock.unlock(cpStat(), nullptr);
    }
    return rc;
}

// ---- the helper's receiver and workers ----

VQBSSlaveRecvr::VQBSSlaveRecvr() : sr_registrar(nullptr), sr_threads(0) {}

VQBSSlaveRecvr::VQBSSlaveRecvr(WorkFile& shared)
    : WorkFile(shared), VQBSProtoReader(-1), sr_registrar(nullptr), sr_threads(0) {}

VQBSSlaveRecvr::~VQBSSlaveRecvr() {
    for (VQBSlip* s : sr_inbound) delete s;
}

int VQBSSlaveRecvr::recv_rqrpt(ThreadThing&, unsigned long, int) { return 71; }
int VQBSSlaveRecvr::recv_stat(ThreadThing&, unsigned long, unsigned long) { return 71; }

// Makes a slip of the named type, fills in its request and queues it for the workers. Until it is
// queued this method owns the slip and deletes it on a read error; afterwards it belongs to the
// worker that takes it.
int VQBSSlaveRecvr::recv_buck(ThreadThing& thread, unsigned long bucket, fcString& type) {
    if (!sr_registrar) {
        if (dbg(debugg)) ::fputs("~ VQBS:recv_buck p_registrar==NULL...\n", sidbug);
        return 71;
    }
    VQBSlipFactory* factory = sr_registrar->lookup(type.c_str());
    VQBSlip* slip = factory ? factory->newVQBSlip() : nullptr;
    if (!slip) {
        if (dbg(debugg)) fprintf(sidbug, "~ VQBS:recv_buck cannot create VQBSlip(%s)\n", type.c_str());
        return 71;
    }
    slip->bs_bucket = bucket;
    slip->bs_helperIndex = pr_helperIndex;
    int rc = slip->read_req_parms(*this);
    if (rc == 0) rc = readEOR(6891, -2);
    if (dbg(debugx)) dumpAfter("~ vqbs_recv_buck:", *slip);
    if (rc) {
        if (dbg(debugg)) dumpAfter("~ VQBS:recv_buck malformed buckslip:\n", *slip);
        delete slip;
        return failedRead(rc);
    }
    lock(cpSlaveBuck(), &thread);
    sr_inbound.push_back(slip);
    // One slip needs one worker, so a signal is enough. The end in recv_fini() concerns all
    // workers and is broadcast.
    signalled(signal(cpSlaveBuck(), &thread));
    unlock(cpSlaveBuck(), &thread);
    return 0;
}

int VQBSSlaveRecvr::recv_fini(ThreadThing& thread) {
    lock(cpSlaveFini(), &thread);
    pr_finiReceived = true;
    broadcast(cpSlaveFini(), &thread);
    unlock(cpSlaveFini(), &thread);
    return 0;
}

// A round reports the last slip, waits for the next and runs it. The report doubles as the request
// for more work, so the loop starts with a dummy slip that has no answer to report. It ends on a
// failed write or on the end flag.
void VQBSSlaveRecvr::worker_loop(ThreadThing& thread) {
    VQBSthreadResource* resource = nullptr;
    VQBSlip* slip = new VQBSlip();
    slip->set_name("_dummy_");
    slip->bs_rc = -1;
    slip->bs_repost = 1;
    for (;;) {
        // Report the slip just run (the first time a plain request).
        if (dbg(debugx)) dumpAfter("~ vqbs_write_rqrpt:", *slip);
        // The dummy still has bucket 0 and goes out as a null slip, a plain request; a received
        // slip with bucket 5 is reported with its result.
        int wrc = pr_writer ? pr_writer->write_rqrpt(slip->bs_bucket ? slip : nullptr) : EBADF;
        if (wrc) {
            if (dbg(debugg)) {
                fprintf(sidbug, "~ VQBS:recv_r_and_r: write failure %d.\n", wrc);
                slip->dump(sidbug, false);
            }
            // Just the helper's copy goes. The master's slip stays in mr_outstanding until it is
            // answered or recovered.
            delete slip;
            break;
        }
        delete slip;
        slip = nullptr;
        lock(cpSlaveRR(), &thread);
        for (;;) {
            // The end is tested before the queue, so slips still waiting when it arrives are not
            // run; client() deletes them after joining the reader.
            if (pr_finiReceived) break;
            if (!sr_inbound.empty()) {
                slip = sr_inbound.front();
                sr_inbound.pop_front();
                break;
            }
            wait(cpSlaveRR(), &thread, "COND_WAIT");
        }
        unlock(cpSlaveRR(), &thread);
        if (!slip) break;
        slip->execute(thread, resource);
        // Counted before the slip is reported, so the statistics include it even if the report
        // then fails.
        count(slip->bs_rc);
    }
    // The resource passes from slip to slip on this thread and is freed when the worker ends.
    delete resource;
}

void* VQBSSlaveRecvr::reader_thread(void* p) {
    VQBSSlaveRecvr& r = *static_cast<VQBSSlaveRecvr*>(p);
    r.read_loop();
    // A reader that failed (a helper whose streams do not end the process
    // on an error) releases the workers as the end line does.
    static CodePlace cp("VQBSlave_rdr_end");
    r.lock(cp, nullptr);
    if (!r.pr_finiReceived) {
        r.pr_finiReceived = true;
        r.broadcast(cp, nullptr);
    }
    r.unlock(cp, nullptr);
    return nullptr;
}

// Runs the helper's side of a connection: a reader thread fills sr_inbound while the pool and the
// calling thread work it off. Returns once all of them have ended; status 0 and 42 both count as
// success.
int VQBSSlaveRecvr::client(ThreadThing& thread, unsigned index, VQBSSlaveRecvr& r, VQBSProtoWriter& writer,
                           VQBSFactoryRegistrar* registrar) {
    // 1. Prepare.
    r.lock(cpSlaveRR(), &thread);
    // All of this must be in place before the reader starts, as recv_buck() uses the registrar and
    // the helper index.
    r.pr_helperIndex = static_cast<int>(index);
    r.st_id = index;
    r.pr_writer = &writer;
    r.pr_finiReceived = r.pr_finiSent = r.pr_begun = false;
    if (r.pr_status == 42) r.pr_status = 0;
    r.sr_registrar = registrar;
    for (VQBSlip* s : r.sr_inbound) delete s;
    r.sr_inbound.clear();
    r.unlock(cpSlaveRR(), &thread);
    zeroStat(r);
    writer.pw_helperIndex = static_cast<int>(index);
    // 2. The reader.
    xsig_pthread_create(&r.pr_thread, nullptr, &VQBSSlaveRecvr::reader_thread, &r, "VQBSProtoReader_read_loop",
                        static_cast<int>(index));
    // 3. The extra workers.
    int threads = r.sr_threads > 0 ? r.sr_threads : iscanThreads;
    VQBSThreads* pool = nullptr;
    // The calling thread counts as one worker: with 4 threads the pool gets 3, with 1 there is no
    // pool. An sr_threads of 0 or less falls back to iscanThreads.
    if (threads > 1) {
        pool = new VQBSThreads(threads - 1, r);
        pool->run();
    }
    // 4. This thread is a worker too.
    r.worker_loop(thread);
    // 5. The end: statistics and end line once every worker is done.
    if (pool) {
        // The workers count into r and report through the same writer, so the pool has to be
        // finished before the statistics are read and the end line is written.
        pool->wait(thread);
        delete pool;
    }
    r.st_lock.lock(cpStat(), &thread);
    UInt64 bucks = r.st_bucks, errors = r.st_errors;
    r.st_lock.unlock(cpStat(), &thread);
    if (dbg(debugx)) {
        ::fputs("~ vqbs_write_stat:", sidbug);
        r.VQBSStat::dump(sidbug, false);
    }
    writer.write_stat(bucks, errors);
    if (dbg(debugx)) fprintf(sidbug, "~ vqbs_write_fini()%d\n", static_cast<int>(index));
    writer.write_fini();
    // The reader works on r until it returns. After the join nobody else touches sr_inbound, and
    // the status is final.
    xsig_pthread_join(thread, r.pr_thread, "VQBSProtoReader_read_loop");
    r.lock(cpSlaveRR(), &thread);
    int status = r.pr_status;
    for (VQBSlip* s : r.sr_inbound) delete s;
    r.sr_inbound.clear();
    r.unlock(cpSlaveRR(), &thread);
    return status == 42 || status == 0 ? 0 : status;
}

VQBSThreads::VQBSThreads(int count, VQBSSlaveRecvr& recvr) : Threads(count), vt_recvr(recvr) {
    ids = new pthread_t[static_cast<size_t>(count) + 1]();
}

VQBSThreads::~VQBSThreads() = default;

void* VQBSThreads::threadBody() {
    ThreadThing* tt = new ThreadThing("VQBSthread", static_cast<int>(static_cast<UInt32>(pthread_self())));
    vt_recvr.worker_loop(*tt);
    delete tt;
    return nullptr;
}

// ---- bucketed inode scan (BISMaster) ----

void VQBSMasterState::wait_idle_request(ThreadThing& thread) {
    // In the other two modes slips do not go through ms_idleQueue, so waiting for a request there
    // could last until the end is posted.
    if (ms_served && !has_dispatcher()) wait_idle(thread, nullptr);
}

// ---- end of the bucketed-scan block ----

// ---- test slips ----

VqbsTestSlip::VqbsTestSlip() : ts_tester(nullptr) {
    // The same name under which registr() enters the prototype, so that a lookup by a slip's name
    // finds this type. With re-post flag 1, recover() posts a lost test slip again.
    set_name("VqbsTester");
    bs_rc = -1;
    bs_repost = 1;
}

// The prototype is slip and factory in one. The new slip has no tester; post() sets it on the
// posting side.
VQBSlip* VqbsTestSlip::newVQBSlip() { return new VqbsTestSlip(); }

// Derives the code from the last character, so both sides can compute it from the text: '5' is 53
// and gives 2, '0' is 48 and gives 0. Empty text gives 0.
int VqbsTestSlip::code_of(const fcString& result) {
    int n = result.length();
    return n ? static_cast<unsigned char>(result.c_str()[n - 1]) % 3 : 0;
}

void VqbsTestSlip::execute(ThreadThing&, VQBSthreadResource*&) {
    if (dbg(debugv)) fprintf(sidbug, "~ %s:execute(%s)\n", bs_name.c_str(), bs_request.c_str());
    if (expcode && dbg(debugx)) sleep(10);
    time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    char buf[64];
    // UTC time in 19 characters. Its last digit sets the return code, which thus varies from
    // second to second.
    strftime(buf, sizeof buf, "%Y-%m-%d@%H:%M:%S", &tmv);
    bs_result = buf;
    bs_rc = code_of(bs_result);
}

int VqbsTestSlip::callback(ThreadThing& thread) {
    // From here the tester holds the slip, and a thread in take_back() may already delete it, so
    // nothing may use it after this call.
    if (ts_tester) ts_tester->give_back(thread, this);
    return 0;
}

VqbsTester::VqbsTester() : CondyThing("VqbsTester") {}

VqbsTester::~VqbsTester() {
    // Slips given back but not fetched still belong to the tester.
    for (VqbsTestSlip* s : t_back) delete s;
}

void VqbsTester::registr(VQBSFactoryRegistrar& reg) {
    // The registrar stores a bare pointer, so the prototype is made once and kept; further calls
    // register the same object.
    static VqbsTestSlip* proto = new VqbsTestSlip();
    reg.registr("VqbsTester", proto);
}

void VqbsTester::give_back(ThreadThing& thread, VqbsTestSlip* slip) {
    lock(cpTester(), &thread);
    t_back.push_back(slip);
    int rc = signal(cpTester(), &thread);
    unlock(cpTester(), &thread);
    signalled(rc);
}

// Requests run "parm: a", "parm: b" and so on. When the state runs slips locally, they are all
// back in t_back by the time this returns.
void VqbsTester::post(ThreadThing& thread, VQBSMasterState* master, unsigned n) {
    char letter = 'a';
    for (unsigned i = 0; i < n; i++) {
        VqbsTestSlip* s = new VqbsTestSlip();
        s->bs_request = "parm: ";
        s->bs_request += letter++;
        s->ts_tester = this;
        // A served state keeps a slip whose line failed and gives it back
        // when its connection ends; an installed dispatcher did not take it.
        if (master->post_bs(thread, s) && master->has_dispatcher()) {
            s->bs_rc = 32;
            give_back(thread, s);
        }
    }
}

// Blocks without a time limit until a slip is back, then passes its ownership to the caller.
VqbsTestSlip* VqbsTester::take_back(ThreadThing& thread) {
    lock(cpTester(), &thread);
    while (t_back.empty()) wait(cpTester(), &thread, "COND_WAIT");
    VqbsTestSlip* s = t_back.front();
    t_back.pop_front();
    unlock(cpTester(), &thread);
    return s;
}

// Relies on each posted slip coming back once, in whatever order; a slip that stays away would
// block it. The slips' own return codes show up in the debug output but do not change the answer
// 0.
int VqbsTester::testi(ThreadThing& thread, VQBSMasterState* master, unsigned n) {
    if (n == 0) return 0;
    post(thread, master, n);
    for (unsigned i = 0; i < n; i++) {
        VqbsTestSlip* s = take_back(thread);
        if (dbg(debugx))
            fprintf(sidbug, "~ vqbsTest got back #%llu(%d) with %s \n",
                    static_cast<unsigned long long>(s->bs_bucket), s->bs_rc, s->bs_result.c_str());
        delete s;
    }
    return 0;
}
