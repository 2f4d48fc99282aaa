// The helper's receiver of its master's directory-scan lines and the
// helper's monitor. Directories received go into the helper's work queue
// (and its queue log); with recovery on, the checkpoint thread acknowledges
// them once a checkpoint has made them safe, so the receiver reports 0.
#include "util/run/dirscanslaverecvr.h"

#include <sched.h>

#include "classes/basic/runctx.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/scan/mtdr.h"

int DirScanSlaveRecvr::recv_el(ThreadThing& self, unsigned long long inode, unsigned long long generation,
                               const char* dirName, int seq, char type) {
    static CodePlace cp("DirScanSrecv_el");
    bool real = inode != 0;
    int rc = real ? scanner->EnqueueWork(self, "", dirName, inode, generation, seq, type) : 0;
    int ack = qRecovery ? 0 : seq;
    scanner->queueLock.lock(cp, &self, "queue");
    unsigned busy = 0, queued = 0;
    scanner->reported_load(busy, queued);
    scanner->postWhenOver = true;
    scanner->postWhenLow = true;
    scanner->queueLock.unlock(cp, &self);
    agent->lock(cp, &self);
    agent->busyReaders = static_cast<Int32>(busy);
    agent->queued = queued;
    if (real) agent->reportedReceived++;
    unsigned long long received = agent->reportedReceived;
    unsigned target = agent->target;
    agent->unlock(cp, &self);
    // A well-stocked helper need not answer a directory nobody waits to see acknowledged.
    if (real && ack == 0 && queued > target) return rc;
    if (writer) writer->write_inf4(ack, busy, queued, received);
    return rc;
}

int DirScanSlaveRecvr::recv_rq(ThreadThing& self) {
    static CodePlace cp("DirScanSrecv_el");
    int rc = 0;
    if (DirQElement* e = scanner->simpleDequeue(self, *agent)) {
        // Only this thread acknowledges the element, so it stays valid here.
        scanner->queueLock.lock(cp, &self, "queue");
        unsigned long long ino = e->ino, gen = e->gen;
        fcString path = e->path;
        int corr = e->corr;
        char type = e->type;
        scanner->queueLock.unlock(cp, &self);
        rc = writer->write_el(ino, gen, path.c_str(), corr, type);
    } else {
        rc = writer->write_el(0, 0, "", 0, 0);
    }
    if (rc) return rc;
    return recv_el(self, 0, 0, "", 0, 0);
}

int DirScanSlaveRecvr::recv_inf(ThreadThing& self, unsigned, unsigned, unsigned long, int seq) {
    // The master acknowledges a directory given back: it is the master's now.
    return seq > 0 ? scanner->simpleAck(self, *agent, seq) : 0;
}

int DirScanSlaveRecvr::recv_stat(ThreadThing&, unsigned long, unsigned long, unsigned long, unsigned long) {
    if (debugg) fprintf(sidbug, "~ DirScanSlaveRecvr: unexpected s: from the master\n");
    return 71;
}

void DirScanSlaveRecvr::end_local_walk(ThreadThing& self) {
    static CodePlace cp("postFini");
    scanner->queueLock.lock(cp, &self, "queue");
    scanner->done = true;
    scanner->queueLock.broadcast(cp, &self);
    scanner->queueLock.unlock(cp, &self);
    scanner->agentPost(cp, &self, "agent");
}

int DirScanSlaveRecvr::recv_fini(ThreadThing& self) {
    end_local_walk(self);
    return 0;
}

int DirScanSlaveRecvr::read_loop() {
    int rc = DirScanProtoReader::read_loop();
    if (status() != 42 && scanner) {
        ThreadThing self("DirScanProtoReader_loop", clientId());
        end_local_walk(self);
    }
    return rc;
}

void DirScanSlaveRecvr::monitor_round(ThreadThing&, MTDR*) {}

int DirScanSlaveRecvr::monitor_local_state(ThreadThing& self, MTDR* visitor) {
    static CodePlace cp("dirScanMonSlave");
    DirScan& s = *scanner;
    for (;;) {
        s.queueLock.lock(cp, &self, "queue");
        unsigned busy = 0, queued = 0;
        s.reported_load(busy, queued);
        bool finished = s.done;
        s.queueLock.unlock(cp, &self);
        if (finished) return 0;
        agent->lock(cp, &self);
        unsigned long long received = agent->reportedReceived;
        unsigned target = agent->target, over = agent->over;
        agent->unlock(cp, &self);
        s.agentLock.lock(cp, &self, "agent");
        bool tick = s.tick;
        s.tick = false;
        s.agentLock.unlock(cp, &self);

        if (queued <= target || queued > over) writer->write_inf4(0, busy, queued, received);
        if (tick && visitor)
            writer->write_stat(__atomic_load_n(&visitor->directories, __ATOMIC_RELAXED),
                               __atomic_load_n(&visitor->files, __ATOMIC_RELAXED),
                               __atomic_load_n(&visitor->others, __ATOMIC_RELAXED),
                               __atomic_load_n(&visitor->skipped, __ATOMIC_RELAXED));
        monitor_round(self, visitor);

        sched_yield();
        // Woken by the readers' marks, the receiver, the periodic tick or
        // the end; the flag keeps a post made before the wait.
        s.agentLock.lock(cp, &self, "agentWait.slave");
        while (!s.agentPosted) s.agentLock.wait(cp, &self, "agentWait.slave");
        s.agentPosted = false;
        s.agentLock.unlock(cp, &self);
    }
}
