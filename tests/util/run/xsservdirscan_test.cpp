// ctest-label: run
// The serving thread's directory-scan phase against a scripted helper over a
// socketpair: the phase line first, an agent refused by a closed master, the
// regular end, and a helper that breaks off (a malformed line, its end line
// before the master's, a closed connection), which is marked lost and has
// the directories sent to it put back with 27/371.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "util/run/combolist.h"
#include "util/run/dirscanmaster.h"
#include "util/run/runsettings.h"
#include "util/run/xservice.h"
#include "util/run/xsserv.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/workfile.h"

namespace {

class ServedHelper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        build_escape_specs(nullptr, nullptr, nullptr);
        qRecovery = true;
        nThreads = 2;
        runcodes_reset_for_test();
        errFile = open_memstream(&errText, &errLen);
        siderr = errFile;
        helperIn = fdopen(dup(sv[1]), "r");
        ds.master = &m;
    }
    void TearDown() override {
        siderr = nullptr;
        fclose(errFile);
        free(errText);
        fclose(helperIn);
        close(sv[1]);
        // The agents the phase made; a run frees them at its exit.
        for (AgentState* a : m.agents) delete a;
        m.agents.clear();
        ds.master = nullptr;  // not the scan's to delete
        while (QueueElement* e = ds.work.removeFirst()) delete e;
        ds.queued = 0;
        runcodes_reset_for_test();
    }
    // Runs the phase on its own thread, as the serving thread does.
    void serve() {
        server = std::thread([this] {
            XsServConn c(sv[0], 4);
            c.name = "node4:1234";
            c.in.reopen(sv[0], c.name.c_str(), "r", false);
            c.in.setSpec(escbadsubNone);
            c.in.setEOR('\n', '\r');
            c.in.setLock(&c.inLock);
            c.out = new ComboListWriter(sv[0], c.name.c_str(), escbadsubNone);
            c.out->setEOR('\n', '\r');
            c.out->setFlushEachRecord(true);
            result = service.servDirScanPhase(c.tt, c);
            owedAfter = c.out->phaseOwed;
            ::shutdown(sv[0], SHUT_RDWR);
            c.out->close();
            delete c.out;
            c.out = nullptr;
            c.in.close();
            close(sv[0]);
        });
    }
    void say(const std::string& lines) { ASSERT_EQ(lines.size(), size_t(write(sv[1], lines.data(), lines.size()))); }
    std::string heard() {
        char line[256];
        return fgets(line, sizeof line, helperIn) ? std::string(line) : std::string("<end>");
    }
    AgentState* helperAgent() {
        static CodePlace cp("test.agents");
        AgentState* found = nullptr;
        m.lock(cp, nullptr);
        for (AgentState* a : m.agents)
            if (a && a->clientId == 4) found = a;
        m.unlock(cp, nullptr);
        return found;
    }
    std::string err() {
        fflush(errFile);
        return std::string(errText, errLen);
    }

    int sv[2] = {-1, -1};
    DirScan ds;
    DirScanMaster m{&ds, nullptr};
    XService service;
    std::thread server;
    int result = -99;
    bool owedAfter = true;
    FILE* errFile = nullptr;
    char* errText = nullptr;
    size_t errLen = 0;
    FILE* helperIn = nullptr;
};

TEST_F(ServedHelper, AClosedMasterSkipsThePhaseAndOwesNoPhaseLine) {
    ThreadThing self("test", 0);
    m.closed = true;  // the walk ended before this helper came
    service.postDirScan(self, &m);
    serve();
    server.join();
    EXPECT_EQ(XService::xsPhaseSkipped, result);
    EXPECT_FALSE(owedAfter);
    EXPECT_EQ("<end>", heard()) << "nothing went to the helper";
    EXPECT_TRUE(m.agents.empty());
}

TEST_F(ServedHelper, TheRegularEndKeepsTheAgent) {
    ThreadThing self("test", 0);
    service.postDirScan(self, &m);
    serve();
    EXPECT_EQ("D:\n", heard());
    say("i:0:1:3:0\ns:5:40:1:0\n");
    // The walk is over: the master closes, then the helper ends.
    static CodePlace cp("test.close");
    for (int k = 0; k < 200 && !helperAgent(); k++) usleep(5000);
    m.lock(cp, &self);
    m.closed = true;
    m.unlock(cp, &self);
    say("f:\n");
    server.join();
    EXPECT_EQ(42, result);
    AgentState* a = helperAgent();
    ASSERT_NE(nullptr, a);
    EXPECT_FALSE(a->lost);
    EXPECT_TRUE(a->finished);
    EXPECT_EQ(40u, a->files);
    EXPECT_EQ(nullptr, a->writer) << "the connection's writer is gone with it";
    EXPECT_EQ(std::string::npos, err().find("directory traversal"));
}

TEST_F(ServedHelper, AHelperThatBreaksOffIsLostAndItsDirectoriesComeBack) {
    struct Case {
        const char* why;
        const char* lines;  // after the agent holds two directories
        bool shut;
    };
    const Case cases[] = {
        {"a malformed information line", "i:x\n", false},
        {"its end line before the master's", "f:\n", false},
        {"the connection closes", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        ThreadThing self("test", 0);
        service.postDirScan(self, &m);
        ds.EnqueueWork(self, "", "a", 0x10, 1, 0, 0);
        ds.EnqueueWork(self, "", "b", 0x11, 1, 0, 0);
        serve();
        EXPECT_EQ("D:\n", heard());
        AgentState* a = nullptr;
        for (int k = 0; k < 200 && !(a = helperAgent()); k++) usleep(5000);
        ASSERT_NE(nullptr, a);
        // Two directories handed to the helper and never acknowledged.
        static CodePlace cp("test.hand");
        a->lock(cp, &self);
        ASSERT_NE(nullptr, ds.simpleDequeue(self, *a));
        ASSERT_NE(nullptr, ds.simpleDequeue(self, *a));
        a->sent = 2;
        a->unlock(cp, &self);
        if (c.shut)
            ::shutdown(sv[1], SHUT_WR);
        else
            say(c.lines);
        server.join();
        EXPECT_NE(42, result);
        EXPECT_NE(XService::xsPhaseSkipped, result);
        EXPECT_TRUE(a->lost);
        EXPECT_TRUE(a->finished);
        EXPECT_EQ(2u, ds.queued) << "both back in the shared queue";
        EXPECT_TRUE(a->agentQueue.isEmpty());
        EXPECT_NE(std::string::npos,
                  err().find("[I] An error occurred during directory traversal on node node4:1234 (serv[4]), but all "
                             "work items were recovered.\n"))
            << err();
        EXPECT_EQ(0, get_fatal_rc());
    }
}

// A helper lost after some of its directories were acknowledged, whose
// checkpoints cannot be verified: the run ends with the verification's code.
TEST_F(ServedHelper, AFailedRecoveryEndsTheRun) {
    // The child runs only this test from the start: no threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/dsservXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string qz = std::string(tmpl) + "/qz_tmp";
    ASSERT_EQ(0, mkdir(qz.c_str(), 0700));
    std::string prq = qz + "/PRQ.", pil = qz + "/PIL.";
    {
        // Checkpoint A damaged (a checksum that does not match), B cut short.
        WorkFile a((prq + "4.cpA").c_str(), "w", false, true), b((prq + "4.cpB").c_str(), "w", false, true);
        unsigned long sumA = 0, sumB = 0;
        fcString log((prq + "4.elQ").c_str());
        a.write_cpr('Q', 0, 10, log, sumA);
        a.write_cpv('V', sumA + 1);
        b.write_cpr('Q', 0, 20, log, sumB);
    }
    const char* oldPRQ = usePRQname;
    const char* oldPIL = usePILname;
    usePRQname = prq.c_str();
    usePILname = pil.c_str();
    EXPECT_EXIT(
        {
            // The child's own copy of the directory goes when it ends.
            static std::string childDir;
            childDir = tmpl;
            atexit([] { (void)!system(("rm -rf '" + childDir + "'").c_str()); });
            siderr = nullptr;
            ThreadThing self("test", 0);
            service.postDirScan(self, &m);
            ds.EnqueueWork(self, "", "a", 0x10, 1, 0, 0);
            serve();
            AgentState* a = nullptr;
            for (int k = 0; k < 200 && !(a = helperAgent()); k++) usleep(5000);
            static CodePlace cp("test.hand");
            a->lock(cp, &self);
            ds.simpleDequeue(self, *a);
            a->sent = 3;  // two of them acknowledged already
            a->unlock(cp, &self);
            ::shutdown(sv[1], SHUT_WR);
            server.join();
        },
        ::testing::ExitedWithCode(33),
        "Errors occurred during directory traversal on node node4:1234 \\(serv\\[4\\]\\) and recovery failed");
    usePRQname = oldPRQ;
    usePILname = oldPIL;
    ASSERT_EQ(0, system(("rm -rf '" + std::string(tmpl) + "'").c_str()));
}

}  // namespace
