// The distributed directory walk: the master's and a helper's walk around
// the local walk engine, the agent queue of directories sent and not yet
// acknowledged, and the periodic tick. Balancing, connections and protocol
// lines belong to the run control behind the DirScanMaster and reader and
// writer seams.
#include <sched.h>

#include <cstring>
#include <memory>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/xservice.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"

namespace {
// Lets the periodic monitor's hook slot tick a scanner.
class ScanTickHook : public PeriHook {
public:
    explicit ScanTickHook(DirScan* s) : scanner(s) {}
    void hook() override { scanner->hookfun(); }
    DirScan* scanner;
};

// The queue log of a node: PRQ.<client id>.elQ, newline end of record.
WorkFile* open_queue_log(unsigned clientId) {
    fcString name;
    fab_pilname(name, usePRQname ? usePRQname : "", 0, 0xffffffffu, clientId, "elQ");
    WorkFile* f = new WorkFile(name.c_str(), "w", false, true);
    f->setEOR('\n', '\n');
    return f;
}

// Links e in front of the first element of q (or alone in it).
void link_front(QueueElementQueue& q, QueueElement* e) {
    e->remove();
    if (QueueElement* f = q.first())
        e->linkBefore(f);
    else
        q.addLast(e);
}
}  // namespace

void DirScan::hookfun() {
    static CodePlace cp("DirScan.hookfun");
    agentLock.lock(cp, nullptr);
    tick = true;
    agentPosted = true;
    agentLock.signal(cp, nullptr);
    agentLock.unlock(cp, nullptr);
    if (!statThreads || !master) return;
    master->stats_totaling();
    master->stats_g_printf(sidbug, "~ ");
}

DirQElement* DirScan::simpleDequeue(ThreadThing& self, AgentState& agent) {
    static CodePlace cp("smplDequeue");
    DirQElement* e = nullptr;
    queueLock.lock(cp, &self);
    if (!workQueue_isEmpty(self)) {
        // Directories on the way to one walked already stay with this node.
        for (QueueElement* q = work.first(); q && !e; q = work.after(q)) {
            DirQElement* d = static_cast<DirQElement*>(q);
            if (keepHere.empty() ||
                keepHere.find(std::string(d->path.c_str(), static_cast<size_t>(d->path.length()))) == keepHere.end())
                e = d;
        }
    }
    if (e) {
        e->remove();
        // 1 plus the earlier dequeues; the count stops at its limit, so the
        // number stays 1 from there on instead of wrapping.
        e->corr = dequeueSeq >= 2147483647u ? 1 : static_cast<Int32>(dequeueSeq) + 1;
        if (dequeueSeq < 2147483647u) dequeueSeq++;
        agent.agentQueue.addLast(e);
        queued--;
        // Sent back to a helper that gave it back: its again now.
        e->wasGivenBack =
            !agent.givenBackPaths.empty() &&
            agent.givenBackPaths.erase(std::string(e->path.c_str(), static_cast<size_t>(e->path.length()))) > 0;
    }
    queueLock.unlock(cp, &self);
    if (master) sched_yield();
    return e;
}

int DirScan::simpleAck(ThreadThing& self, AgentState& agent, int corr) {
    static CodePlace cp("smplAck");
    queueLock.lock(cp, &self);
    if (agent.agentQueue.isEmpty()) {
        queueLock.unlock(cp, &self);
        if (debugg) fprintf(sidbug, "~ simpleAck: isEmpty()! cid=%u.\n", agent.clientId);
        return 71;
    }
    // Search first: an acknowledgement that names no directory in flight
    // must not drop the others, which a later recovery still needs.
    QueueElement* found = nullptr;
    for (QueueElement* q = agent.agentQueue.first(); q; q = agent.agentQueue.after(q)) {
        if (static_cast<DirQElement*>(q)->corr == corr) {
            found = q;
            break;
        }
    }
    if (found) {
        for (;;) {
            QueueElement* q = agent.agentQueue.removeFirst();
            delete q;
            if (q == found) break;
        }
        if (corr > agent.ackedCorr) agent.ackedCorr = corr;
        // A helper's last given-back directory is the master's now: idle
        // readers take a checkpoint with nothing pending.
        if (ckptA && agent.agentQueue.isEmpty()) {
            idleNudged = false;
            queueLock.broadcast(cp, &self);
        }
    }
    queueLock.unlock(cp, &self);
    if (found) return 0;
    fprintf(siderr, CATMSG(27, 720), corr, agent.clientId);
    impact(IMPACT_DIRSCAN, 1);
    return 71;
}

void DirScan::ack_covered(ThreadThing& self, AgentState& agent, long covers) {
    static CodePlace cp("smplAckCovered");
    queueLock.lock(cp, &self);
    // Sent in the order of their numbers: those covered are in front.
    while (QueueElement* q = agent.agentQueue.first()) {
        Int32 corr = static_cast<DirQElement*>(q)->corr;
        if (corr <= 0 || corr > covers) break;
        q->remove();
        delete q;
        if (corr > agent.ackedCorr) agent.ackedCorr = corr;
    }
    queueLock.unlock(cp, &self);
}

void DirScan::mark_given_back(ThreadThing& self, AgentState& agent, unsigned long long ino, const char* path) {
    static CodePlace cp("smplGivenBack");
    queueLock.lock(cp, &self);
    for (QueueElement* q = agent.agentQueue.first(); q; q = agent.agentQueue.after(q)) {
        DirQElement* d = static_cast<DirQElement*>(q);
        if (!d->givenBack && d->ino == ino && strcmp(d->path.c_str(), path ? path : "") == 0) {
            d->givenBack = true;
            break;
        }
    }
    agent.givenBackPaths.emplace(path ? path : "");
    queueLock.unlock(cp, &self);
}

void DirScan::register_refound(AgentState& agent, const char* path, size_t len) {
    // A read that queues nothing, or junctions left out, find nothing again.
    if (useMaxdepth == -1 || stayinFileset || stayinInodeSpace) return;
    std::string top(path, len);
    // Those it gave back and those its recovery put back already are
    // walked from the queue.
    const std::set<std::string>* walkedSets[] = {&agent.givenBackPaths, &agent.requeuedUnacked};
    for (const std::set<std::string>* walked : walkedSets) {
        for (const std::string& y : *walked) {
            bool below = top.empty() ? !y.empty() : y.size() > top.size() + 1 && y.compare(0, top.size(), top) == 0 &&
                                                        y[top.size()] == '/';
            if (!below) continue;
            walkedElsewhere.insert(y);
            // top and every directory between it and y's parent.
            keepHere.insert(top);
            for (size_t at = top.empty() ? 0 : top.size() + 1; (at = y.find('/', at)) != std::string::npos; at++)
                keepHere.insert(y.substr(0, at));
            __atomic_store_n(&filtersOn, true, __ATOMIC_RELEASE);
        }
    }
}

bool DirScan::drop_walked_elsewhere(ThreadThing& self, const char* dir, const char* name) {
    static CodePlace cp("dropWalkedElsewhere");
    std::string p = dir && *dir ? std::string(dir) + "/" + name : std::string(name);
    queueLock.lock(cp, &self);
    bool drop = walkedElsewhere.erase(p) > 0;
    queueLock.unlock(cp, &self);
    if (drop && debugg) fprintf(sidbug, "~ Not queued again, walked already: %s\n", p.c_str());
    return drop;
}

void DirScan::simpleReQueue(ThreadThing& self, QueueElement* e, AgentState* from) {
    static CodePlace cp("smplRequeue");
    queueLock.lock(cp, &self);
    DirQElement* d = static_cast<DirQElement*>(e);
    if (from && d->wasGivenBack) from->givenBackPaths.emplace(d->path.c_str(), static_cast<size_t>(d->path.length()));
    d->wasGivenBack = false;
    link_front(work, e);
    queued++;
    if (waiting > 0) queueLock.signal(cp, &self);
    queueLock.unlock(cp, &self);
}

int DirScan::dirWalkMaster(ThreadThing& self, XService* service, unsigned runNumber, unsigned clientId,
                           MTDR* visitor, const char* inodeListPath) {
    static CodePlace cp("dirWalkMaster");
    time_stamp_t stamp;
    if (timeStamps) time_stamp_msg("dirWalkMaster: beginning", &stamp, "~ ");
    int n = nThreads > 0 ? nThreads : 1;
    over = static_cast<UInt32>(n + 1);
    low = 1;
    target = static_cast<UInt32>(n / 3 + 1);
    hOver = static_cast<UInt32>(6 * n);
    hLow = static_cast<UInt32>(n);
    hTarget = static_cast<UInt32>(3 * n);
    ckptPeriod = periSecs;

    AgentState* own = new AgentState(runNumber, clientId, over, target, low);
    laundry += own;
    own->local = true;
    own->init(this, nullptr, nullptr);
    ownAgent = own;

    DirScanMaster* m = service ? service->newDirScanMaster(this, own) : new DirScanMaster(this, own);
    master = m;
    m->lock(cp, &self);
    if (!m->closed) m->agents.push_back(own);
    m->unlock(cp, &self);
    if (service) service->postDirScan(self, m);

    MTDR* bw = SAMFactory(visitor->root(), usePILname, nThreads > 1, escbadsubSort,
                          static_cast<unsigned>(iscanMBuckets), static_cast<unsigned>(iscanLBits), runNumber, clientId);
    bw->rootDev = visitor->rootDev;
    bw->pathList = visitor->pathList;
    laundry += bw;
    ownedVisitor = bw;

    spill = open_queue_log(clientId);
    if (qRecovery) checkpointing = true;
    if (int rc = dirEnqueueRoot(self, bw)) {
        // No walk: helpers that joined end when their connections close.
        m->lock(cp, &self);
        m->closed = true;
        m->unlock(cp, &self);
        return rc;
    }
    dirWalkSetupThreads(bw, true);

    stat_set_msg(CATMSG(27, 380));
    PeriHook* oldHook = periHook;
    std::unique_ptr<ScanTickHook> tickHook(new ScanTickHook(this));
    periHook = tickHook.get();
    setul_stat(this, true);
    stat_set_value(0);

    m->monitor_local_state(self, visitor);

    m->lock(cp, &self);
    m->closed = true;
    std::vector<AgentState*> agents = m->agents;
    m->unlock(cp, &self);
    for (AgentState* a : agents) {
        // Under the agent's lock: a lost helper's serving thread unlinks its
        // writer under it before the connection goes.
        a->lock(cp, &self);
        if (!a->lost && !a->local && a->writer) a->writer->write_fini();
        a->unlock(cp, &self);
    }

    postFini(self);
    delete spillReader;
    spillReader = nullptr;
    WorkFile* log = spill;
    queueLock.lock(cp, &self);
    spill = nullptr;
    queueLock.unlock(cp, &self);
    dirWalkReapThreads(self);
    delete log;

    bw->close(0);
    own->lock(cp, &self);
    own->directories = bw->directories;
    own->files = bw->files;
    own->others = bw->others;
    own->errors = bw->skipped;
    own->unlock(cp, &self);
    stat_set_value(static_cast<unsigned long>(m->stats_totaling()));
    m->lock(cp, &self);
    own->finished = true;
    m->broadcast(cp, &self);
    m->unlock(cp, &self);
    int result = m->wait_all_fini(self);
    stat_set_value(static_cast<unsigned long>(m->stats_totaling()));
    finul_stat(true);
    if (statThreads) m->stats_g_printf(sidbug, "~ ");
    if (verbflags & 1)
        fprintf(sidout, CATMSG(27, 285), static_cast<unsigned long long>(m->files),
                static_cast<unsigned long long>(m->directories), static_cast<unsigned long long>(m->others),
                static_cast<unsigned long long>(m->errors), "Directories");

    if (qRecovery && debugg) {
        for (AgentState* a : agents) {
            if (a->local) continue;
            long pos = -1, end = -1;
            m->verify_checkpoint(*a, false, &pos, &end);
        }
    }
    if (!reuseInodeList && inodeListPath) laundry += new WorkFile(inodeListPath, nullptr, true, false);
    periHook = oldHook;
    if (timeStamps) time_stamp_msg("dirWalkMaster: done", &stamp, "~ ");
    return result;
}

int DirScan::dirWalkClient(ThreadThing& self, unsigned runNumber, unsigned clientId, const char* rootPath,
                           DirScanSlaveRecvr& reader, DirScanProtoWriter& writer) {
    static CodePlace cp("dirWalkClient");
    int n = nThreads > 0 ? nThreads : 1;
    over = hOver = static_cast<UInt32>(6 * n);
    target = hTarget = static_cast<UInt32>(3 * n);
    low = hLow = static_cast<UInt32>(n);
    ckptPeriod = periSecs;

    AgentState* own = new AgentState(runNumber, clientId, over, target, low);
    own->init(this, &reader, &writer);
    ownAgent = own;

    // With checkpoints the checkpoint thread shares the bucket files with
    // the readers, so they are locked even with one reader.
    bool shared = n > 1 || qRecovery;
    MTDR* bw = SAMFactory(rootPath, usePILname, shared, escbadsubSort, static_cast<unsigned>(iscanMBuckets),
                          static_cast<unsigned>(iscanLBits), runNumber, clientId);
    laundry += bw;
    ownedVisitor = bw;

    spill = open_queue_log(clientId);
    if (qRecovery) {
        checkpointing = true;
        fcString a, b;
        fab_pilname(a, usePRQname ? usePRQname : "", 0, 0xffffffffu, clientId, "cpA");
        fab_pilname(b, usePRQname ? usePRQname : "", 0, 0xffffffffu, clientId, "cpB");
        ckptA = new WorkFile(a.c_str(), "w", false, true);
        ckptB = new WorkFile(b.c_str(), "w", false, true);
        ckptCur = nullptr;
    }
    dirWalkSetupThreads(bw, false);

    pthread_t readerTid;
    xsig_pthread_create(&readerTid, nullptr, DirScanProtoReader::read_loop, &reader, "DirScanProtoReader_read_loop",
                        static_cast<int>(clientId));
    if (checkpointing) {
        own->spawn_checkpoint_thread();
        sched_yield();
    }
    PeriHook* oldHook = peri2Hook;
    std::unique_ptr<ScanTickHook> tickHook(new ScanTickHook(this));
    peri2Hook = tickHook.get();

    reader.monitor_local_state(self, bw);

    // The walk is over: the readers may leave once the last checkpoint has
    // recorded that nothing is pending.
    postFini(self);
    if (checkpointing) own->terminate_checkpoint_thread(self);
    delete spillReader;
    spillReader = nullptr;
    WorkFile* log = spill;
    queueLock.lock(cp, &self);
    spill = nullptr;
    queueLock.unlock(cp, &self);
    delete log;
    bw->close(0);
    peri2Hook = oldHook;
    writer.write_stat(bw->directories, bw->files, bw->others, bw->skipped);
    dirWalkReapThreads(self);
    // Once the readers have gone: they look at ckptA to keep their counts.
    delete ckptA;
    delete ckptB;
    ckptA = ckptB = ckptCur = nullptr;
    writer.write_fini();
    xsig_pthread_join(self, readerTid, "DirScanProtoReader_read_loop");
    ownAgent = nullptr;
    delete own;
    return 0;
}
