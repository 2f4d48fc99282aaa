// The master's receiver of a helper's directory-scan lines: it feeds the
// directory-scan master (given-back directories into the shared queue, the
// helper's end) and the helper's agent (its reported state and statistics),
// and wakes the master's monitor when the agent needs balancing.
// Lock order: the master's mutex before the agent's; the agent's is never
// held while the queue or agent mutex of the scan is taken.
#include <cstdio>

#include "classes/basic/runctx.h"
#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

int DirScanMasterRecvr::recv_el(ThreadThing& self, unsigned long long inode, unsigned long long generation,
                                const char* dirName, int seq, char type) {
    static CodePlace cp("DirScanMrecv_el");
    agent->lock(cp, &self, "recv_el");
    if (inode == 0) {
        agent->emptyAnswers++;
        agent->unlock(cp, &self);
        return 0;
    }
    agent->received++;
    agent->unlock(cp, &self);
    scanner->mark_given_back(self, *agent, inode, dirName);
    scanner->EnqueueWork(self, "", dirName, inode, generation, 0, type);
    // The directory is in the master's hands now: the helper may forget it.
    if (writer) writer->write_inf4(seq, 0, 0, 0);
    return 0;
}

int DirScanMasterRecvr::recv_rq(ThreadThing&) {
    if (debugg) fprintf(sidbug, "~ DirScanMasterRecvr: unexpected g: from %u\n", agent->clientId);
    return 71;
}

int DirScanMasterRecvr::recv_inf(ThreadThing& self, unsigned busy, unsigned queued, unsigned long received, int seq) {
    static CodePlace cp("DirScanMrecv_inf");
    int rc = seq > 0 ? scanner->simpleAck(self, *agent, seq) : 0;
    agent->lock(cp, &self);
    agent->busyReaders = static_cast<Int32>(busy);
    agent->queued = queued;
    agent->reportedReceived = received;
    agent->infos++;
    // Too little in the agent's queue and on the way to it, or more than its
    // upper threshold once what is already asked back is taken off. The
    // sums are unsigned on purpose: a negative difference counts as large.
    unsigned long long q = queued, sent = agent->sent, got = received, empty = agent->emptyAnswers,
                       back = agent->received, asked = static_cast<unsigned long long>(agent->requests);
    bool balance = q + sent <= agent->target + got || q + empty + back - asked > agent->over;
    agent->unlock(cp, &self);
    if (balance) {
        scanner->agentLock.lock(cp, &self, "agent");
        scanner->rebalance = true;
        if (!scanner->agentPosted) {
            scanner->agentPosted = true;
            scanner->agentLock.signal(cp, &self);
        }
        scanner->agentLock.unlock(cp, &self);
    }
    return rc;
}

int DirScanMasterRecvr::recv_stat(ThreadThing& self, unsigned long directories, unsigned long files,
                                  unsigned long other, unsigned long errors) {
    static CodePlace cp("DirScanMrecv_stat");
    agent->lock(cp, &self);
    // A lost helper's statistics are what its recovery left it.
    if (agent->lost) {
        agent->unlock(cp, &self);
        return 0;
    }
    agent->directories = directories;
    agent->files = files;
    agent->others = other;
    agent->errors = errors;
    agent->unlock(cp, &self);
    return 0;
}

int DirScanMasterRecvr::recv_fini(ThreadThing& self) {
    static CodePlace cp("DirScanMrecv_fini");
    DirScanMaster* m = scanner ? scanner->master : nullptr;
    if (m) m->lock(cp, &self);
    agent->lock(cp, &self);
    agent->finished = true;
    agent->unlock(cp, &self);
    if (m) {
        m->broadcast(cp, &self);
        m->unlock(cp, &self);
    }
    return 0;
}
