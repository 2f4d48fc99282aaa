// The master's side of a run with helpers: building and starting the work
// service, and the two phase servers the serving threads run for it.
#include "util/run/driver/runservice.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/cand/pdrfilelist.h"
#include "util/run/driver/rundriver.h"
#include "util/run/laundry.h"
#include "util/run/runenv.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/runutil.h"
#include "util/run/vqbsmaster.h"
#include "util/run/xslaunch.h"
#include "util/run/xsserv.h"
#include "util/scan/iscanmulti.h"
#include "util/workfile.h"

namespace {

// The service of this process's run; set once before any helper connects.
RunXService* activeService = nullptr;

// Diagnostic commands of the master ("k 15" at an interrupt, "d" lines)
// go to every helper over its message connection.
void sendToHelpers(const char* command) {
    if (!activeService) return;
    fcString line(command);
    if (line.isEmpty() || line.c_str()[line.length() - 1] != '\n') line += "\n";
    activeService->diagBcastAlive(line.c_str());
}

// The monitor's tick moves the service's clock and cuts silent connections.
class ServiceTick : public PeriHook {
public:
    void hook() override {
        // Never destroyed: the detached monitor may tick while the process
        // runs its exit handlers.
        static ThreadThing& tt = *new ThreadThing("periService");
        if (activeService) activeService->bump_periTime(tt);
    }
};
ServiceTick serviceTick;

// Seconds the run waits for its first helper: QZ_HELPER_WAIT_SECONDS, 60
// when unset, 0 for no limit. -1 for a value that is no such number.
long helperWaitSetting() {
    const char* v = envValue("QZ_HELPER_WAIT_SECONDS");
    if (!v) return 60;
    char* end = nullptr;
    errno = 0;
    long secs = strtol(v, &end, 10);
    if (errno || end == v || *end || secs < 0 || secs > 0x7fffffffL) {
        fprintf(siderr, CATMSG(27, 732), v, "QZ_HELPER_WAIT_SECONDS");
        return -1;
    }
    return secs;
}

}  // namespace

RunXService::RunXService(int firstPort, int lastPort, bool v6)
    : XService(firstPort, lastPort, v6), candidateLock("candW") {}

int RunXService::servIscanPhase(ThreadThing& self, XsServConn& c) {
    static CodePlace cp("servIscanPhase");
    lock.lock(cp, &self);
    Inode2NameDBReader* list = iscanList;
    PDRWriter* writer = iscanWriter;
    MigPolicyMTDR* visitor = policy;
    VQBSMasterState* buckets = biscan;
    lock.unlock(cp, &self);
    if (!list && buckets) {
        // The bucketed scan: its bucket slips through the slip parts of the
        // connection's reader and writer, begun with "U:" (114: the end was
        // posted already).
        int rc = buckets->serv(self, c.in.slipPart(), c.out->slipPart(), static_cast<unsigned>(c.servingNumber),
                               c.name.c_str(), self.lt_name);
        if (debugg)
            fprintf(sidbug, "~ serv[%u]: bucketed inode scan served, rc=%d\n", static_cast<unsigned>(c.servingNumber),
                    rc);
        return rc;
    }
    if (!list) return 114;
    if (c.out->fputs("I:\n", true) != 0) return c.out->sticky_error ? c.out->sticky_error : EIO;
    // The candidate records come back in list framing, read by the record
    // part of the connection's reader; the connection's own framing returns
    // for the readiness line.
    setsock_nodelay(c.fd, false);
    c.in.setSpecAndEOR(escbadsubList);
    c.in.setEOR(escbadsubList[1], '\r');
    int rc;
    {
        IscanMulti server(&c.in, writer, &candidateLock, visitor, &self, c.servingNumber);
        rc = server.serv2(*c.out, *list);
    }
    c.in.setSpec(escbadsubNone);
    c.in.setEOR('\n', '\r');
    setsock_nodelay(c.fd, true);
    if (rc != 0 && rc != 42 && rc != 114) {
        lock.lock(cp, &self);
        iscanRecordsLost = true;
        lock.unlock(cp, &self);
    }
    if (debugg)
        fprintf(sidbug, "~ serv[%u]: inode scan served, rc=%d\n", static_cast<unsigned>(c.servingNumber), rc);
    return rc == 114 ? 0 : rc;
}

bool RunXService::biscanFinished(VQBSMasterState* s) { return s && s->fini_posted(); }

bool RunXService::inodeScanLost(ThreadThing& self) {
    static CodePlace cp("inodeScanLost");
    lock.lock(cp, &self);
    bool lost = iscanRecordsLost;
    lock.unlock(cp, &self);
    return lost;
}

int RunXService::servBunches(ThreadThing& self, XsServConn& c) {
    return servPDRs(self, c.in, *c.out, path.c_str());
}

int startWorkService(RunSetup& run) {
    ThreadThing& self = *run.mainThread;
    long waitSecs = helperWaitSetting();
    if (waitSecs < 0) return 22;
    // The listener over the port range; 0 lets the system choose.
    int low = portLow > 0 ? portLow : 0;
    int high = portHigh > low ? portHigh : low;
    RunXService* s = new RunXService(low, high, enableIPv6);
    s->pathInode = run.rootInode;
    s->path = run.path;
    s->fsName = run.fsName;
    s->snapName = run.snapName;
    s->execPrefix = ixPrefix;
    s->immediate = moveImm;
    s->act = act;
    s->secret = runSecret;
    s->revision = XService::commandRevision;
    s->masterPid = static_cast<Int32>(getpid());
    s->execOnly = !execFilelists.empty();
    s->slipPhase = fastChoice != 0 || parallelPdrSort;
    s->setRobustProtocols(!sharedTmpDir.isEmpty());
    s->helperWaitSecs = static_cast<Int32>(waitSecs);
    if (int e = s->setup_listenSock()) return e;
    // The service outlives every serving thread: it is never deleted.
    activeService = s;
    run.service = s;
    runSendToHelpers = sendToHelpers;
    peri2Hook = &serviceTick;

    // The local helper, before any other thread of the service runs.
    if (!servOnly) {
        if (clientInProcess) {
            pthread_t tid;
            if (xsig_pthread_create(&tid, nullptr, XService::local_client, s, "XService_launch_local_client", 0) ==
                0) {
                s->localHelper = tid;
                s->localHelperStarted = true;
            }
        } else {
            s->fork_local_client(self);
        }
    }

    // The acceptor, then the remote helpers.
    if (int e = s->spawn_acceptor()) return e;
    s->wait_until_server_listening(self);
    if (phasePause)
        dbgPause("Launch slaves");
    else
        ThreadThing::checkhdr("Launch slaves");
    launchHelpers(self, s);
    return 0;
}

// The order of the end: done is posted; each serving thread (detached)
// ends with its connection, and the wait returns once no command
// connection is left; the helper thread of this process is joined. The
// acceptor, the monitor and the signal thread stay in their waits until the
// exit handler, having stopped and waited for the forked helper, ends the
// process with them.
void endWorkService(RunSetup& run) {
    if (!run.service) return;
    XService& s = *run.service;
    s.post_done(*run.mainThread);
    s.wait_until_slaves_done(*run.mainThread);
    // The helper in this process has lost its one connection by now (the
    // wait ends once no command connection is left): it ends, and is joined
    // before the process goes on to its exit.
    if (s.localHelperStarted) {
        s.localHelperStarted = false;
        xsig_pthread_join(*run.mainThread, s.localHelper, "XService_launch_local_client");
    }
}
