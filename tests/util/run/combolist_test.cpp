// ctest-label: run
// The combined streams of one connection: the writer's bases write through
// one stream and one record count, the helper's reader takes bunch headers,
// candidate records with their bunch marks and inode-name records from it,
// and a stream that is neither a header nor the end marker is corrupt. One
// reader and one writer per end carry the slip phase and the directory-scan
// phase of one connection through their parts, one phase after the other.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/run/combolist.h"
#include "util/run/runsettings.h"
#include "util/run/xsclient.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"

namespace {

class ComboStreams : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    }
    void TearDown() override {
        ::close(sv[0]);
        ::close(sv[1]);
        runcodes_reset_for_test();
    }
    void sendRaw(const std::string& s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), ::write(sv[0], s.data(), s.size())); }
    static PDR record(UInt64 inode, const char* path, bool more) {
        PDR r;
        r.inode = inode;
        r.generation = 1;
        r.path = path;
        r.poolName = "system";
        r.inBunch = more;
        return r;
    }
    int sv[2] = {-1, -1};
};

TEST_F(ComboStreams, OneWriterServesEveryRecordKindThroughOneStream) {
    {
        ComboListWriter w("", sv[0], "helper1:4000", '\n', '\r', true, false);
        EXPECT_EQ(0, w.writeCorr(3));
        EXPECT_EQ(0, w.PDRFileListWriter::write(record(7, "/vorq/fs1/a b", true)));
        EXPECT_EQ(0, w.PDRFileListWriter::write(record(8, "/vorq/fs1/c", false)));
        EXPECT_EQ(0, w.writeEOS());
        EXPECT_EQ(0, w.SimpFileListWriter::write(0x21, 2, "name", "/vorq/fs1/dir"));
        EXPECT_EQ(3u, w.stat_value()) << "candidate and inode-name records share one count";
        EXPECT_STREQ("ComboListWriter", w.className());
        EXPECT_STREQ("helper1:4000", w.instanceName());
    }
    ComboListReaderClient r(sv[1], "master:4000");
    int slot = -1;
    ASSERT_EQ(0, r.readCorr(slot));
    EXPECT_EQ(3, slot);
    PDR a, b;
    ASSERT_EQ(0, r.read(static_cast<GXR&>(a)));
    EXPECT_EQ(7u, a.inode);
    EXPECT_STREQ("/vorq/fs1/a b", a.path.c_str());
    EXPECT_TRUE(a.more_in_bunch()) << "the alternate end of record marks more of the bunch";
    ASSERT_EQ(0, r.read(static_cast<GXR&>(b)));
    EXPECT_EQ(8u, b.inode);
    EXPECT_FALSE(b.more_in_bunch());
    EXPECT_EQ(42, r.readCorr(slot));
    EXPECT_EQ(-1, slot);
    unsigned long long ino = 0, gen = 0;
    fcString name, dir;
    ASSERT_EQ(0, r.readNext(ino, gen, &name, &dir, nullptr));
    EXPECT_EQ(0x21u, ino);
    EXPECT_STREQ("name", name.c_str());
    EXPECT_STREQ("/vorq/fs1/dir", dir.c_str());
}

TEST_F(ComboStreams, BunchHeadersAndTheirEnd) {
    struct Case {
        const char* why;
        const char* bytes;
        int rc;
        int slot;
        bool reported;
    } cases[] = {
        {"a header", "(12)", 0, 12, false},
        {"the end marker with a newline", "!\n", 42, -1, false},
        {"the end marker with a carriage return", "!\r", 42, -1, false},
        {"the end of input", "", 42, -1, false},
        {"a readiness line where a header belongs", "Y:\n", 71, -1, true},
        {"a header without its parenthesis", "(12", 71, -1, true},
        {"the end marker followed by text", "!x", 71, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int p[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, p));
        ASSERT_EQ(static_cast<ssize_t>(strlen(c.bytes)), ::write(p[0], c.bytes, strlen(c.bytes)));
        ::close(p[0]);
        RunStreamCapture err(siderr);
        int slot = -5;
        {
            ComboListReaderClient r(p[1], "master:4000");
            EXPECT_EQ(c.rc, r.readCorr(slot));
        }
        ::close(p[1]);
        EXPECT_EQ(c.slot, slot);
        std::string e = err.text();
        EXPECT_EQ(c.reported, e.find("Error parsing work file master:4000. Service index: 14") != std::string::npos)
            << e;
    }
}

TEST_F(ComboStreams, ReaderKindsNameThemselves) {
    ComboListReaderServ s(sv[0], "helper1:4000");
    ComboListReaderClient c(sv[1], "master:4000");
    EXPECT_STREQ("ComboListReaderServ", s.className());
    EXPECT_STREQ("ComboListReaderClient", c.className());
    EXPECT_STREQ("helper1:4000", s.instanceName());
    EXPECT_EQ(0, s.errors());
}

// Both ends of one helper connection as the work service makes them: the
// master's reader and writer with the serving thread's framing, the helper's
// command reader and writer with clienti's. Every phase below goes through
// these four objects and nothing else reads or writes the socket.
class OneConnection : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        mIn.reopen(sv[0], "helper2", "r", false);
        mIn.setSpec(escbadsubNone);
        mIn.setEOR('\n', '\r');
        mOut = new ComboListWriter(sv[0], "helper2", escbadsubNone);
        mOut->setEOR('\n', '\r');
        mOut->setFlushEachRecord(true);
        hIn = new XsCommandReader(sv[1], "master");
        hOut = new ComboListWriter(sv[1], "master", escbadsubList);
        hOut->setEOR(escbadsubList[1], '\r');
        hOut->setFlushEachRecord(true);
        VqbsTester::registr(registrar);
        oldRecovery = qRecovery;
        qRecovery = false;
    }
    void TearDown() override {
        qRecovery = oldRecovery;
        for (DirScan* ds : {&masterDs, &helperDs})
            while (QueueElement* e = ds->work.removeFirst()) delete e;
        for (AgentState* a : {&masterAgent, &helperAgent})
            while (QueueElement* e = a->agentQueue.removeFirst()) delete e;
        delete hOut;
        delete hIn;
        delete mOut;
        mIn.close();
        ::close(sv[0]);
        ::close(sv[1]);
        runcodes_reset_for_test();
    }
    // The helper's next command line, read as its command loop reads it.
    std::string command() {
        char line[64];
        return hIn->fgets(line, sizeof line) ? std::string(line) : std::string("<end>");
    }
    // One slip phase: the master serves it on a serving thread, the helper
    // runs its slip service after reading "U:", n test slips go round.
    void slipPhase(unsigned n) {
        SCOPED_TRACE("slip phase of " + std::to_string(n));
        VQBSMasterState state(true);
        int servRc = -1, clientRc = -1;
        std::string begun;
        std::thread serving([&] {
            ThreadThing tt("serv", 2);
            servRc = state.serv(tt, mIn.slipPart(), mOut->slipPart(), 2, "helper2", "serv");
        });
        std::thread helper([&] {
            ThreadThing tt("clienti", 2);
            begun = command();
            if (begun != "U:\n") return;
            hIn->slipPart().sr_threads = 2;
            clientRc = VQBSSlaveRecvr::client(tt, 2, hIn->slipPart(), hOut->slipPart(), &registrar);
        });
        ThreadThing self("poster", 0);
        VqbsTester tester;
        EXPECT_EQ(0, tester.testi(self, &state, n));
        EXPECT_EQ(0, state.post_fini(self));
        helper.join();
        serving.join();
        EXPECT_EQ("U:\n", begun);
        EXPECT_EQ(0, servRc);
        EXPECT_EQ(0, clientRc);
        EXPECT_TRUE(state.is_fini_okay(self));
        EXPECT_EQ(n, state.stat_totaling());
        // The helper's statistics line came back through the master's part.
        EXPECT_EQ(n, mIn.slipPart().st_bucks);
    }

    int sv[2] = {-1, -1};
    ComboListReaderServ mIn;
    ComboListWriter* mOut = nullptr;
    XsCommandReader* hIn = nullptr;
    ComboListWriter* hOut = nullptr;
    VQBSFactoryRegistrar registrar;
    DirScan masterDs, helperDs;
    AgentState masterAgent{1, 2, 12, 6, 2};
    AgentState helperAgent{1, 2, 6, 3, 1};
    bool oldRecovery = true;
    ThreadThing self{"test", 0};
};

TEST_F(OneConnection, SlipsThenADirectoryScanThenSlipsAgainThroughTheSameObjects) {
    slipPhase(5);

    // The directory scan on the same objects. The master hands the helper one
    // directory of its walk: the phase line goes out with it.
    masterAgent.init(&masterDs, &mIn.dirScanPart(), &mOut->dirScanPart());
    helperAgent.init(&helperDs, &hIn->dirScanPart(), &hOut->dirScanPart());
    ASSERT_EQ(0, masterDs.EnqueueWork(self, "", "top/sub", 0x2a, 3, 0, 'D'));
    DirQElement* sent = masterDs.simpleDequeue(self, masterAgent);
    ASSERT_NE(nullptr, sent);
    int seq = sent->corr;
    ASSERT_GT(seq, 0);
    mOut->dirScanPart().phaseOwed = true;
    ASSERT_EQ(0, mOut->dirScanPart().write_el(sent->ino, sent->gen, sent->path.c_str(), seq, sent->type));
    EXPECT_EQ("D:\n", command()) << "the phase line comes first, read as a command";
    DirScanSlaveRecvr& hScan = hIn->dirScanPart();
    DirScanMasterRecvr& mScan = mIn.dirScanPart();
    ASSERT_EQ(0, hScan.read(self));
    EXPECT_EQ(1u, helperDs.queued);
    auto* got = static_cast<DirQElement*>(helperDs.work.first());
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("top/sub", got->path.c_str());
    EXPECT_EQ(0x2aull, got->ino);
    // The helper acknowledges it; the master takes the acknowledgement, then
    // the walk ends on both sides with statistics and end lines.
    ASSERT_EQ(0, mScan.read(self));
    EXPECT_TRUE(masterAgent.agentQueue.isEmpty()) << "acknowledged";
    ASSERT_EQ(0, mOut->dirScanPart().write_fini());
    ASSERT_EQ(0, hScan.read(self));
    EXPECT_EQ(42, hScan.status());
    EXPECT_TRUE(helperDs.done);
    ASSERT_EQ(0, hOut->DirScanProtoWriter::write_stat(1, 7, 2, 0));
    ASSERT_EQ(0, hOut->DirScanProtoWriter::write_fini());
    ASSERT_EQ(0, mScan.read(self));
    ASSERT_EQ(0, mScan.read(self));
    EXPECT_EQ(42, mScan.status());
    EXPECT_EQ(7u, masterAgent.files);
    EXPECT_TRUE(masterAgent.finished);
    masterAgent.writer = helperAgent.writer = nullptr;
    masterAgent.reader = helperAgent.reader = nullptr;

    // A second slip phase: the parts start again where the first ended.
    slipPhase(3);
    // A second directory-scan phase does not end at once on the first's end.
    EXPECT_EQ(0, mIn.dirScanPart().status());
    EXPECT_EQ(0, hIn->dirScanPart().status());

    // Nothing was read ahead: the next command is exactly where it belongs.
    ASSERT_EQ(0, mOut->fputs("T:\n", true));
    EXPECT_EQ("T:\n", command());
}

}  // namespace
