// runprobe xsserv: a master's work service serving helper connections, with
// a small run driver that posts the policy, the closed directory-scan master,
// execution rounds and the end, so that shell tests can drive the serving
// threads with the fake peer xspeer. The secret is the first line of
// standard input (an empty line: no secret). Relayed lines go to standard
// output as the master prints them; the driver's own lines start "xsserv:".
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tools/runprobe/probe.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrstream.h"
#include "util/run/dirscanmaster.h"
#include "util/run/runsettings.h"
#include "util/run/xservice.h"
#include "util/run/xsserv.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {

const char* kUsage =
    "xsserv master PORTFILE [--debug] [--tick-ms MS] [--timeout S] [--cap N] [--robust]\n"
    "       [--exec-only] [--helpers N] [--rounds N] [--hold-ms MS] [--linger-ms MS]\n"
    "       [--stop-file PATH] [--path P] [--fs NAME] [--inode N]\n"
    "       [--policy TEXT] [--dirscan]\n"
    "   serves helpers on a port the system chooses (written to PORTFILE);\n"
    "   posts the policy (default \"RULE 'r' LIST 'l'\"), the location (default /vorq/fs1,\n"
    "   fs1, inode 3) and a closed directory scan, waits\n"
    "   for N command connections, posts N execution rounds one after the\n"
    "   other (printing \"xsserv: round K closed\"), waits MS, posts the end,\n"
    "   waits for the helpers (\"xsserv: helpers done ok=B\") and serves late\n"
    "   helpers for the linger time (with a stop file: until it exists, 30 s\n"
    "   at most); a round's bunch serving answers at once\n"
    "   (\"xsserv: bunches serving=N\"); with --dirscan the directory scan is\n"
    "   open instead (a master that walks nothing): each helper gets \"D:\" and\n"
    "   its lines are read; after the helpers, one \"xsserv: agent ...\" line per\n"
    "   helper agent and \"xsserv: shared queue=N\"";

class EmptySource : public GXRGenerator {
public:
    EmptySource() : CondyThing(true) {}
    int read(GXR&) override { return 42; }
};

class ProbeService : public XService {
public:
    ProbeService() : XService(0, 0, false) {}
    int servBunches(ThreadThing& self, XsServConn& conn) override {
        printf("xsserv: bunches serving=%d\n", conn.servingNumber);
        fflush(stdout);
        return XService::servBunches(self, conn);
    }
};

void sleepMs(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

struct Options {
    int tickMs = 0;
    int timeout = 60;
    int cap = -1;
    bool robust = false;
    bool execOnly = false;
    int helpers = 0;
    int rounds = 0;
    int holdMs = 0;
    int lingerMs = 0;
    std::string stopFile;
    std::string path = "/vorq/fs1";
    std::string fsName = "fs1";
    int64_t inode = 3;
    std::string policy = "RULE 'r' LIST 'l'";
    bool dirScan = false;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        int* target = nullptr;
        if (a == "--debug")
            debugg = true;
        else if (a == "--robust")
            o.robust = true;
        else if (a == "--exec-only")
            o.execOnly = true;
        else if (a == "--dirscan")
            o.dirScan = true;
        else if (a == "--tick-ms")
            target = &o.tickMs;
        else if (a == "--timeout")
            target = &o.timeout;
        else if (a == "--cap")
            target = &o.cap;
        else if (a == "--helpers")
            target = &o.helpers;
        else if (a == "--rounds")
            target = &o.rounds;
        else if (a == "--hold-ms")
            target = &o.holdMs;
        else if (a == "--linger-ms")
            target = &o.lingerMs;
        else if (a == "--stop-file" && i + 1 < argc)
            o.stopFile = argv[++i];
        else if (a == "--path" && i + 1 < argc)
            o.path = argv[++i];
        else if (a == "--policy" && i + 1 < argc)
            o.policy = argv[++i];
        else if (a == "--fs" && i + 1 < argc)
            o.fsName = argv[++i];
        else if (a == "--inode" && i + 1 < argc) {
            if (!runprobe::parseInt64(argv[++i], &o.inode) || o.inode < 0) return false;
        }
        else
            return false;
        if (target) {
            if (i + 1 >= argc || !runprobe::parseInt32(argv[i + 1], target) || *target < 0) return false;
            i++;
        }
    }
    return true;
}

ProbeService* service;
int tickMs;

void printAgents(DirScanMaster& m, ThreadThing& tt) {
    static CodePlace cp("xsserv_agents");
    m.lock(cp, &tt);
    for (AgentState* a : m.agents) {
        a->lock(cp, &tt);
        printf("xsserv: agent %u dirs=%llu files=%llu other=%llu errors=%llu back=%llu empty=%llu infos=%llu "
               "busy=%d queued=%u received=%llu lost=%d finished=%d\n",
               a->clientId, a->directories, a->files, a->others, a->errors, a->received, a->emptyAnswers, a->infos,
               a->busyReaders, a->queued, a->reportedReceived, a->lost ? 1 : 0, a->finished ? 1 : 0);
        a->unlock(cp, &tt);
    }
    m.unlock(cp, &tt);
    m.scanner->queueLock.lock(cp, &tt);
    unsigned long long q = m.scanner->queued;
    m.scanner->queueLock.unlock(cp, &tt);
    printf("xsserv: shared queue=%llu\n", q);
    fflush(stdout);
}

void* ticker(void*) {
    ThreadThing tt("monitor");
    for (;;) {
        sleepMs(tickMs);
        service->bump_periTime(tt);
    }
    return nullptr;
}

int master(int argc, char** argv) {
    Options o;
    if (argc < 3 || !parse(argc, argv, o)) return runprobe::usageError("xsserv", "bad arguments");
    char buf[4096];
    std::string secret;
    if (fgets(buf, sizeof buf, stdin)) {
        secret = buf;
        if (!secret.empty() && secret.back() == '\n') secret.pop_back();
    }
    // As in the program: a peer that went away is a write error, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // The service lives until the process ends: detached threads use it.
    service = new ProbeService;
    ProbeService& xs = *service;
    xs.secret = secret.c_str();
    xs.path = o.path.c_str();
    xs.fsName = o.fsName.c_str();
    xs.pathInode = static_cast<UInt64>(o.inode);
    xs.peerReadTimeoutSecs = o.timeout;
    if (o.cap >= 0) xs.unauthenticatedCap = o.cap;
    xs.execOnly = o.execOnly;
    xs.setRobustProtocols(o.robust);
    xs.setup_listenSock();
    xs.spawn_acceptor();
    ThreadThing tt("driver");
    xs.wait_until_server_listening(tt);
    if (o.tickMs > 0) {
        tickMs = o.tickMs;
        pthread_t id;
        pthread_create(&id, nullptr, ticker, nullptr);
        pthread_detach(id);
    }
    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) return runprobe::usageError("xsserv", "cannot write the port file");
    fprintf(f, "%d\n", xs.port());
    fclose(f);
    rename(tmp.c_str(), argv[2]);

    // The policy as the run driver posts it: only its text and time travel.
    static CodePlace cp("xsserv_driver");
    xs.lock.lock(cp, &tt);
    xs.policyText = o.policy.c_str();
    xs.evalTime = 1798329600;
    xs.policy = reinterpret_cast<MigPolicyMTDR*>(&xs);  // any non-null: posted
    xs.lock.broadcast(cp, &tt);
    xs.lock.unlock(cp, &tt);
    static DirScanMaster closedScan(true);
    // An open scan that walks nothing: its shared queue only takes what
    // helpers give back. Both live until the process ends.
    DirScan* scan = o.dirScan ? new DirScan : nullptr;
    DirScanMaster* openScan = o.dirScan ? new DirScanMaster(scan, nullptr) : nullptr;
    if (scan) scan->master = openScan;
    xs.postDirScan(tt, openScan ? openScan : &closedScan);

    for (;;) {
        xs.lock.lock(cp, &tt);
        int n = xs.cmdConnections;
        xs.lock.unlock(cp, &tt);
        if (n >= o.helpers) break;
        sleepMs(20);
    }
    if (openScan) {
        // The walk is "over" once every helper's agent has joined: a
        // helper's end line is then the regular one, not an early one.
        for (int waited = 0; waited < 10000; waited += 20) {
            openScan->lock(cp, &tt);
            bool all = openScan->agents.size() >= static_cast<size_t>(o.helpers);
            if (all) openScan->closed = true;
            openScan->unlock(cp, &tt);
            if (all) break;
            sleepMs(20);
        }
    }
    // Each round's source is kept to the end (a late thread may still look at
    // it), reachable from here, as a run that ends through exit leaves it.
    static std::vector<void*>* kept = new std::vector<void*>;  // never freed
    for (int r = 1; r <= o.rounds; r++) {
        EmptySource* src = new EmptySource;
        PDRReaderBRX* brx = new PDRReaderBRX(*src, true);
        kept->push_back(src);
        kept->push_back(brx);
        xs.postPDRx(tt, brx);
        xs.wait_until_PDRx_done(tt);
        printf("xsserv: round %d closed\n", r);
        fflush(stdout);
    }
    sleepMs(o.holdMs);
    xs.post_done(tt);
    xs.done_cmd(tt);
    bool ok = xs.wait_until_slaves_done(tt);
    printf("xsserv: helpers done ok=%d\n", ok ? 1 : 0);
    if (openScan) printAgents(*openScan, tt);
    fflush(stdout);
    if (o.stopFile.empty()) {
        sleepMs(o.lingerMs);
    } else {
        for (int waited = 0; waited < 30000 && access(o.stopFile.c_str(), F_OK) != 0; waited += 20) sleepMs(20);
    }
    xs.lock.lock(cp, &tt);
    unsigned long long refused = xs.refusedOverCap;
    xs.lock.unlock(cp, &tt);
    printf("xsserv: refused-over-cap=%llu rc=%d warn2=%d\n", refused, get_final_rc(true), get_warn2_rc());
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

int run(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "master") == 0) return master(argc, argv);
    return runprobe::usage("xsserv");
}

}  // namespace

RUNPROBE_CMD(xsserv, "xsserv", kUsage, run);
