// The directory-scan phase of the work service on both ends of a command
// connection. The master's serving thread adds the helper's agent to the
// directory-scan master, sends "D:" and reads the helper's lines until its
// end; a helper lost on the way has its directories recovered from what it
// had not acknowledged and from its checkpoints. The helper runs its part of
// the walk over its command streams.
#include <cerrno>
#include <cstring>
#include <memory>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/xservice.h"
#include "util/run/xsserv.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {

// The helper's reader over the command connection's stream, which stays the
// serving thread's.
class ServDirScanRecvr : public DirScanMasterRecvr {
public:
    ServDirScanRecvr(WorkFile& in, const char* name) {
        adopt(in.stream(), name);
        setEOR(in.eor(), in.altEor());
    }
};

}  // namespace

int XService::recoverLostAgent(ThreadThing& self, DirScanMaster& m, AgentState& agent) {
    DirScan& scan = *m.scanner;
    unsigned long acknowledged = 0;
    int r = scan.recover_queue_unacked_dirs(self, agent, acknowledged);
    if (r < 0) r = 0;
    static CodePlace cp("servDirScan.recover");
    agent.lock(cp, &self);
    unsigned long long sent = agent.sent;
    agent.unlock(cp, &self);
    if (sent <= acknowledged) return r;
    long from = -1, to = -1;
    int v = m.verify_checkpoint(agent, true, &from, &to);
    if (v > r && v != 42) return v;
    if (v == 0 && from >= 0 && from < to) {
        int l = scan.recover_queue_logged_dirs(self, agent, from);
        if (l > r) return l;
    }
    return r;
}

int XService::servDirScanPhase(ThreadThing& self, XsServConn& c) {
    static CodePlace cp("servDirScan");
    lock.lock(cp, &self);
    DirScanMaster* m = dirScan;
    lock.unlock(cp, &self);
    if (!m || !m->scanner || !c.out) return xsPhaseSkipped;
    DirScan& scan = *m->scanner;
    int n = nThreads > 0 ? nThreads : 1;
    auto* agent = new AgentState(static_cast<unsigned>(masterPid), static_cast<unsigned>(c.servingNumber),
                                 static_cast<unsigned>(6 * n), static_cast<unsigned>(3 * n),
                                 static_cast<unsigned>(n));
    laundry += agent;
    auto* reader = new ServDirScanRecvr(c.in, c.name.c_str());
    laundry += reader;
    DirScanProtoWriter& writer = *c.out;
    agent->init(&scan, reader, &writer);
    // "D:" is owed before the agent is added: the balancing may send the
    // first directory at once, and the begin line must precede it.
    writer.lock.lock(cp, &self);
    writer.phaseOwed = true;
    writer.lock.unlock(cp, &self);
    bool added = m->addAgent(self, agent);
    int begun = added ? writer.write_begin_owed() : EBADF;
    if (!added || begun != 0) {
        // Agent and reader stay on the clean-up list: a helper agent is freed at exit.
        writer.lock.lock(cp, &self);
        writer.phaseOwed = false;
        writer.lock.unlock(cp, &self);
        return xsPhaseSkipped;
    }
    reader->read_loop();
    // The status tells how the reading ended: 42 after the helper's "f:".
    int rc = reader->status();
    if (rc == 0 || rc == 42) return rc;
    if (debugg)
        fprintf(sidbug, "~ DirScanMaster read_loop for client %d rc=%d: %s\n", c.servingNumber, rc,
                ::strerror(rc > 0 ? rc : EIO));
    agent->lock(cp, &self);
    agent->lost = true;
    agent->unlock(cp, &self);
    if (qRecovery) {
        int result = recoverLostAgent(self, *m, *agent);
        if (result != 0) {
            fprintf(siderr, CATMSG(27, 687), c.name.c_str(), "serv", c.servingNumber);
            impact(IMPACT_DIRSCAN, 1);
            set_fatal(result);
            xsig_exit(result);
        }
        fprintf(siderr, CATMSG(27, 371), c.name.c_str(), "serv", c.servingNumber);
    }
    // Only now is the agent done: the master's wait must not end before its
    // directories are back in the shared queue.
    m->lock(cp, &self);
    agent->lock(cp, &self);
    agent->finished = true;
    agent->unlock(cp, &self);
    m->broadcast(cp, &self);
    m->unlock(cp, &self);
    scan.agentPost(cp, &self, "agent");
    return rc;
}

int XService::clientDirScan(ThreadThing& self) {
    if (!dsCommandIn || !dsCommandOut) {
        fprintf(siderr, CATMSG(27, 860), "directory scan");
        return EOPNOTSUPP;
    }
    DirScanSlaveRecvr reader;
    reader.adopt(dsCommandIn->stream(), dsCommandIn->get_filename());
    reader.setEOR(dsCommandIn->eor(), dsCommandIn->altEor());
    reader.setExitOnError(dsCommandIn->exitOnError());
    std::unique_ptr<DirScan> scan(new DirScan);
    int rc = scan->dirWalkClient(self, static_cast<unsigned>(masterPid), static_cast<unsigned>(servingNumber),
                                 path.c_str(), reader, *dsCommandOut);
    int status = reader.status();
    if (rc == 0 && status != 42 && status != 0) rc = status;
    return rc;
}
