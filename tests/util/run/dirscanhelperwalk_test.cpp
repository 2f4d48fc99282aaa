// ctest-label: run standin
// The directory-scan lines end to end in one process: the helper's walk
// (dirWalkClient with the real receiver, monitor and writer) on a thread of
// its own, the master's receiver over a socketpair, and a test master that
// sends the root, asks for a directory back, sends back what it got and
// ends the walk once the helper is idle. The helper's statistics must be the
// tree's, every entry must be in its bucket lists, and nothing may stay
// unacknowledged.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "classes/basic/runctx.h"
#include "vorq.h"
#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotoreader.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {

class WalkOverSocketpair : public ::testing::TestWithParam<bool> {
protected:
    // One tree and one stand-in for the whole process: the file-system
    // library reads its configuration once.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dscanwalkXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        base = tmpl;
        root = base + "/fs";
        mkdir(root.c_str(), 0755);
        mkdir((base + "/sd").c_str(), 0755);
        // 1 + 4 + 12 directories, a file in every leaf and one at the top.
        for (int d = 0; d < 4; d++) {
            std::string dd = root + "/d" + std::to_string(d);
            mkdir(dd.c_str(), 0755);
            for (int e = 0; e < 3; e++) {
                std::string ee = dd + "/e" + std::to_string(e);
                mkdir(ee.c_str(), 0755);
                std::ofstream(ee + "/leaf" + std::to_string(d) + std::to_string(e)) << "x";
            }
        }
        std::ofstream(root + "/top") << "x";
        std::ofstream(base + "/sd/vorq.conf")
            << "fs fs1\n  mount " << root << "\n  pool system id 0 block-size 256K size 10G used 1G\n";
        setenv("VORQ_STANDIN_DIR", (base + "/sd").c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + base + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    void SetUp() override {
        std::string qz = base + (GetParam() ? "/qzA" : "/qzB");
        mkdir(qz.c_str(), 0755);
        pil = qz + "/PIL.";
        prq = qz + "/PRQ.";
        saved = {usePILname, usePRQname, nThreads, iscanMBuckets, periSecs, qRecovery};
        usePILname = pil.c_str();
        usePRQname = prq.c_str();
        nThreads = 2;
        iscanMBuckets = 2;
        periSecs = 1;
        qRecovery = GetParam();
    }
    void TearDown() override {
        usePILname = saved.pil;
        usePRQname = saved.prq;
        nThreads = saved.threads;
        iscanMBuckets = saved.buckets;
        periSecs = saved.period;
        qRecovery = saved.recovery;
    }
    // Every name the helper's bucket lists hold.
    std::set<std::string> listed() {
        std::set<std::string> names;
        for (int b = 0; b < 2; b++) {
            std::ifstream f(pil + std::to_string(b) + ".1");
            std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            for (const char* n : {"top", "leaf00", "leaf32", "e2", "d3"})
                if (all.find(n) != std::string::npos) names.insert(n);
        }
        return names;
    }
    struct Saved {
        const char* pil;
        const char* prq;
        Int32 threads, buckets, period;
        bool recovery;
    } saved{};
    static std::string base, root;
    std::string pil, prq;
};
std::string WalkOverSocketpair::base, WalkOverSocketpair::root;

// Sends the master's first queued directory to the agent.
bool sendOne(ThreadThing& self, DirScan& ms, AgentState& agent, DirScanProtoWriter& w) {
    static CodePlace cp("test.send");
    DirQElement* e = ms.simpleDequeue(self, agent);
    if (!e) return false;
    ms.queueLock.lock(cp, &self);
    DirQElement copy(e->ino, e->gen, e->type == 'D' ? 0 : e->type, "", e->path.c_str());
    copy.corr = e->corr;
    ms.queueLock.unlock(cp, &self);
    agent.lock(cp, &self);
    agent.sent++;
    agent.unlock(cp, &self);
    EXPECT_EQ(0, w.write_el(copy.ino, copy.gen, copy.path.c_str(), copy.corr, copy.type));
    return true;
}

TEST_P(WalkOverSocketpair, TheHelpersTotalsAreTheTreesAndEverythingIsAcknowledged) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // The helper.
    FILE* hin = fdopen(sv[1], "r");
    FILE* hout = fdopen(dup(sv[1]), "w");
    int helperRc = -1;
    std::thread helper([&] {
        ThreadThing self("helper", 1);
        DirScan hs;
        DirScanSlaveRecvr reader;
        DirScanProtoWriter writer;
        reader.adopt(hin, "helper.in");
        writer.adopt(hout, "helper.out");
        helperRc = hs.dirWalkClient(self, 77, 1, root.c_str(), reader, writer);
    });

    // The master: a scan that walks nothing, the helper's agent, its reader.
    ThreadThing self("master", 0);
    DirScan ms;
    auto* m = new DirScanMaster(&ms, nullptr);  // the scan deletes it
    ms.master = m;
    AgentState agent(77, 1, 12, 6, 2);
    DirScanMasterRecvr mr;
    DirScanProtoWriter mw;
    FILE* min = fdopen(sv[0], "r");
    FILE* mout = fdopen(dup(sv[0]), "w");
    mr.adopt(min, "master.in");
    mw.adopt(mout, "master.out");
    agent.init(&ms, &mr, &mw);
    m->agents.push_back(&agent);
    std::thread masterReader([&] { mr.read_loop(); });

    // The root as the file system numbers it.
    struct stat st;
    ASSERT_EQ(0, vorq_stat(root.c_str(), &st));
    ASSERT_EQ(0, ms.EnqueueWork(self, "", "", st.st_ino, 0, 0, 'D'));
    ASSERT_TRUE(sendOne(self, ms, agent, mw));
    static CodePlace cp("test.balance");
    // One directory back, please: the helper answers with one of its queue
    // or, when it has none queued yet, with the empty element.
    agent.lock(cp, &self);
    agent.requests++;
    agent.unlock(cp, &self);
    ASSERT_EQ(0, mw.write_rq());
    int idleRounds = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (idleRounds < 3 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (sendOne(self, ms, agent, mw)) {
        }
        agent.lock(cp, &self);
        bool idle = agent.busyReaders == 0 && agent.queued == 0 && agent.reportedReceived == agent.sent &&
                    agent.requests == static_cast<long long>(agent.received + agent.emptyAnswers);
        agent.unlock(cp, &self);
        ms.queueLock.lock(cp, &self);
        bool masterEmpty = ms.queued == 0;
        ms.queueLock.unlock(cp, &self);
        idleRounds = idle && masterEmpty ? idleRounds + 1 : 0;
    }
    ASSERT_EQ(3, idleRounds) << "the helper never became idle";
    ASSERT_EQ(0, mw.write_fini());
    masterReader.join();
    helper.join();

    EXPECT_EQ(0, helperRc);
    EXPECT_EQ(42, mr.status());
    EXPECT_TRUE(agent.finished);
    EXPECT_EQ(17u, agent.directories);
    EXPECT_EQ(13u, agent.files);
    EXPECT_EQ(0u, agent.errors);
    EXPECT_EQ(1u, agent.received + agent.emptyAnswers) << "the one give-back request was answered";
    EXPECT_TRUE(agent.agentQueue.isEmpty()) << "every directory sent was acknowledged";
    EXPECT_EQ(std::set<std::string>({"top", "leaf00", "leaf32", "e2", "d3"}), listed());
    fclose(min);
    fclose(mout);
    fclose(hin);
    fclose(hout);
    m->agents.clear();
}

INSTANTIATE_TEST_SUITE_P(Recovery, WalkOverSocketpair, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("Checkpointed") : std::string("AcknowledgedAtOnce");
                         });

}  // namespace
