// The directory-scan phase of one helper connection, on its serving thread:
// the helper's agent joins the master's walk, the thread reads the helper's
// lines until the walk ends, and a helper lost on the way has its work put
// back (or, when that fails, ends the run). The agent outlives the
// connection in the clean-up list; its reader and writer links do not.
#include <cerrno>
#include <cstdio>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/run/xservice.h"
#include "util/run/xsproto.h"
#include "util/run/xsserv.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {
// "D:\n" unless a line of the phase has already taken it along; 0 or the
// send error.
int write_begin_if_owed(DirScanProtoWriter& w) {
    static CodePlace cp("servDirScan.begin");
    w.lock.lock(cp, nullptr);
    int rc = 0;
    if (w.phaseOwed) {
        FILE* f = w.stream();
        errno = 0;
        if (!f || fputs("D:\n", f) == EOF || fflush(f) != 0)
            rc = f ? (errno ? errno : EIO) : EBADF;
        else
            w.recordsWritten++;
        w.phaseOwed = false;
    }
    w.lock.unlock(cp, nullptr);
    return rc;
}

// The connection's streams are about to go: the walk must not reach them
// through the agent any more.
void detach(ThreadThing& self, AgentState& a, bool lost) {
    static CodePlace cp("servDirScan.detach");
    a.lock(cp, &self);
    if (a.writer) a.writer->link(&a, a.scanner, nullptr);
    a.reader = nullptr;
    a.writer = nullptr;
    if (lost) a.lost = a.finished = true;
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
    DirScan& s = *m->scanner;

    // The agent: freed at exit only, since the master keeps its pointer.
    unsigned n = nThreads > 0 ? static_cast<unsigned>(nThreads) : 1;
    AgentState* a = new AgentState(pid, static_cast<unsigned>(c.servingNumber), 6 * n, 3 * n, n);
    laundry += a;
    DirScanMasterRecvr& reader = c.in.dirScanPart();
    DirScanProtoWriter& w = c.out->dirScanPart();
    a->init(&s, &reader, &w);

    // "D:" is owed before the agent is visible: the balancing may send the
    // first line, which then carries it along.
    static CodePlace wcp("servDirScan.owe");
    w.lock.lock(wcp, &self);
    w.phaseOwed = true;
    w.lock.unlock(wcp, &self);
    if (!m->addAgent(self, a)) {
        w.lock.lock(wcp, &self);
        w.phaseOwed = false;
        w.lock.unlock(wcp, &self);
        // Not in the master's list: nobody else knows it.
        w.link(nullptr, nullptr, nullptr);
        delete a;
        return xsPhaseSkipped;
    }
    if (write_begin_if_owed(w) != 0) {
        // Nothing went to the helper: nothing to recover either.
        detach(self, *a, true);
        return xsPhaseSkipped;
    }

    reader.read_loop();
    // 42 after the helper's end line, else the error that ended the loop.
    int rc = reader.status();
    // An end line before the master's own is a helper that gave up: its
    // directories are recovered like those of a lost one.
    bool early = false;
    if (rc == 42) {
        m->lock(cp, &self);
        early = !m->closed;
        m->unlock(cp, &self);
    }
    if ((rc != 0 && rc != 42) || early) {
        if (debugg)
            fprintf(sidbug, "~ DirScanMaster read_loop for client %d rc=%d: %s\n", static_cast<int>(a->clientId), rc,
                    reader.strerror(rc));
        int result = m->recover_lost_agent(self, *a, c.name.c_str(), c.servingNumber);
        detach(self, *a, true);
        if (result) xsig_exit(result);
        return XS_CONN_LOST;
    }
    detach(self, *a, false);
    return rc;
}
