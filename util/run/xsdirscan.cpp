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

namespace {
// The connection's reader and writer are about to go: the walk must not
// reach them through the agent any more.
void unlinkStreams(ThreadThing& self, AgentState& a) {
    static CodePlace cp("servDirScan.unlink");
    a.lock(cp, &self);
    if (a.writer) a.writer->link(&a, a.scanner, nullptr);
    a.writer = nullptr;
    a.reader = nullptr;
    a.unlock(cp, &self);
}
}  // namespace

int XService::servDirScanPhase(ThreadThing& self, XsServConn& c) {
    static CodePlace cp("servDirScan");
    lock.lock(cp, &self);
    DirScanMaster* m = dirScan;
    unsigned pid = static_cast<unsigned>(masterPid);
    lock.unlock(cp, &self);
    if (!m || !m->scanner || !c.out) return xsPhaseSkipped;
    DirScan& scan = *m->scanner;
    int n = nThreads > 0 ? nThreads : 1;
    // The agent is freed at exit only: the master keeps its pointer.
    auto* agent = new AgentState(pid, static_cast<unsigned>(c.servingNumber), static_cast<unsigned>(6 * n),
                                 static_cast<unsigned>(3 * n), static_cast<unsigned>(n));
    laundry += agent;
    ServDirScanRecvr reader(c.in, c.name.c_str());
    DirScanProtoWriter& writer = *c.out;
    agent->init(&scan, &reader, &writer);
    // "D:" is owed before the agent is added: the balancing may send the
    // first directory at once, and the begin line must precede it.
    writer.lock.lock(cp, &self);
    writer.phaseOwed = true;
    writer.lock.unlock(cp, &self);
    if (!m->addAgent(self, agent)) {
        // Not in the master's list: nobody else knows it.
        writer.lock.lock(cp, &self);
        writer.phaseOwed = false;
        writer.lock.unlock(cp, &self);
        writer.link(nullptr, nullptr, nullptr);
        delete agent;
        return xsPhaseSkipped;
    }
    if (writer.write_begin_owed() != 0) {
        // Nothing went to the helper, so there is nothing to recover.
        unlinkStreams(self, *agent);
        static CodePlace lcp("servDirScan.lost");
        m->lock(lcp, &self);
        agent->lock(lcp, &self);
        agent->lost = agent->finished = true;
        agent->unlock(lcp, &self);
        m->broadcast(lcp, &self);
        m->unlock(lcp, &self);
        return xsPhaseSkipped;
    }
    reader.read_loop();
    // The status tells how the reading ended: 42 after the helper's "f:".
    int rc = reader.status();
    if (rc == 0 || rc == 42) {
        unlinkStreams(self, *agent);
        return rc;
    }
    if (debugg)
        fprintf(sidbug, "~ DirScanMaster read_loop for client %d rc=%d: %s\n", c.servingNumber, rc,
                ::strerror(rc > 0 ? rc : EIO));
    int result = m->recover_lost_agent(self, *agent, c.name.c_str(), c.servingNumber);
    unlinkStreams(self, *agent);
    if (result != 0) xsig_exit(result);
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
