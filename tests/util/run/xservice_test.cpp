// ctest-label: run
// Work service phase state: engaging refused after the end or for a finished
// phase, waits that return only after every engaged thread left, execution
// rounds that a thread joins only after leaving the previous one, loss of
// every helper, connection counting and the liveness table.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tasking/lockthing.h"
#include "tests/util/run/sleepsinwait.h"
#include "util/cand/pdrbrx.h"
#include "util/cand/pdrstream.h"
#include "util/cand/simplelist.h"
#include "util/run/dirscanmaster.h"
#include "util/run/vqbsmaster.h"
#include "util/run/xservice.h"
#include "util/workfile.h"

namespace {

class EmptySource : public GXRGenerator {
public:
    EmptySource() : CondyThing(true) {}
    int read(GXR&) override { return 42; }
};

// An inode list still being read, until finished is set.
class OpenList : public Inode2NameDBReader {
public:
    OpenList() : CondyThing(true) {}
    const char* strerror() override { return ""; }
    fcRC final_rc() override { return 0; }
    fcRC final_rc_advice() override { return finished ? 42 : 0; }
    std::atomic<bool> finished{false};
};

// Records losses instead of ending the process.
class TestService : public XService {
public:
    void helpersLost(const char* place) override {
        static CodePlace cp("testLost");
        ThreadThing tt("lost");
        lock.lock(cp, &tt);
        lost.push_back(place);
        // As the real path never returns, a later check must not fire again.
        done = true;
        lock.unlock(cp, &tt);
    }
    void helpersNeverCame(const char* place) override { neverCame.push_back(place); }
    void cutOff(ThreadThing&, const Alive& entry) override { cut.push_back(entry.servingNumber); }
    std::vector<std::string> neverCame;
    std::vector<std::string> lost;
    std::vector<int> cut;
};

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST(XServicePhases, EngageWaitsThenRefusesAtTheEnd) {
    // Each engage blocks while nothing is posted; done refuses it.
    struct Case {
        const char* name;
        bool (*engage)(XService&, ThreadThing&);
    };
    const Case cases[] = {
        {"dirscan", [](XService& s, ThreadThing& t) { return s.engageDirScan(t); }},
        {"iscan", [](XService& s, ThreadThing& t) { return s.engageIscan(t); }},
        {"vqbs", [](XService& s, ThreadThing& t) { return s.engageVQBS(t); }},
        {"pdrx",
         [](XService& s, ThreadThing& t) {
             unsigned seen = 0;
             return s.engagePDRx(t, seen);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestService xs;
        std::atomic<int> result{-1};
        std::thread th([&] {
            ThreadThing tt("serving");
            result = c.engage(xs, tt) ? 1 : 0;
        });
        settle();
        EXPECT_EQ(result.load(), -1);
        ThreadThing me("driver");
        xs.post_done(me);
        th.join();
        EXPECT_EQ(result.load(), 0);
    }
}

// The inode scan is over once no serving thread is in it, unless its list
// is unfinished (a helper was lost in it) and a counted helper has still to
// reach the phase: that one may take the rest. It counts out when it engages
// or leaves without reaching the phase; a finished list ends the wait too.
TEST(XServicePhases, AnUnfinishedInodeScanWaitsForAHelperStillAheadOfIt) {
    enum class Then { Engages, Leaves, ListFinishes };
    for (Then then : {Then::Engages, Then::Leaves, Then::ListFinishes}) {
        SCOPED_TRACE(static_cast<int>(then));
        TestService xs;
        ThreadThing me("driver");
        OpenList list;
        bool first = false, second = false;
        xs.aheadOfIscan(me, first);
        xs.aheadOfIscan(me, second);
        xs.postIscan(me, &list, nullptr);
        // The first helper's thread serves and leaves, its helper lost.
        ASSERT_TRUE(xs.engageIscan(me, first));
        EXPECT_FALSE(first);
        xs.disengageIscan(me);
        std::atomic<ThreadThing*> waiting{nullptr};
        std::atomic<bool> back{false};
        std::thread waiter([&] {
            ThreadThing tt("waiter");
            waiting = &tt;
            xs.wait_until_Iscan_done(tt);
            back = true;
        });
        EXPECT_TRUE(sleepsInWait(waiting, back)) << "the wait ended with a helper still to come";
        static CodePlace cp("test.iscan");
        switch (then) {
        case Then::Engages:
            ASSERT_TRUE(xs.engageIscan(me, second));
            list.finished = true;
            xs.disengageIscan(me);
            break;
        case Then::Leaves: xs.leaveAheadOfIscan(me, second); break;
        case Then::ListFinishes:
            list.finished = true;
            xs.lock.lock(cp, &me);
            xs.lock.broadcast(cp, &me);
            xs.lock.unlock(cp, &me);
            break;
        }
        waiter.join();
        EXPECT_TRUE(back.load());
        xs.leaveAheadOfIscan(me, second);
        EXPECT_EQ(xs.awaitingIscan, 0);
    }
}

TEST(XServicePhases, DirScanClosedMasterIsPassedAndOpenOneEngaged) {
    ThreadThing me("driver");
    {
        TestService xs;
        DirScanMaster closed(true);
        xs.postDirScan(me, &closed);
        EXPECT_FALSE(xs.engageDirScan(me));
        EXPECT_FALSE(closed.addAgent(me, nullptr));
        EXPECT_TRUE(closed.agents.empty());
    }
    {
        TestService xs;
        DirScanMaster open(nullptr, nullptr);
        xs.postDirScan(me, &open);
        EXPECT_TRUE(xs.engageDirScan(me));
        EXPECT_EQ(xs.engagedDirScan, 1);
        EXPECT_TRUE(xs.dirScanOnce);
        xs.disengageDirScan(me);
        EXPECT_EQ(xs.engagedDirScan, 0);
        // Done refuses even with a master posted.
        xs.post_done(me);
        EXPECT_FALSE(xs.engageDirScan(me));
    }
}

TEST(XServicePhases, SlipWaitReturnsOnlyAfterTheLastThreadLeft) {
    TestService xs;
    ThreadThing me("driver");
    VQBSMasterState state;
    xs.postVQBS(me, &state);
    ASSERT_TRUE(xs.engageVQBS(me));
    ASSERT_TRUE(xs.engageVQBS(me));
    std::atomic<bool> back{false};
    std::thread waiter([&] {
        ThreadThing tt("waiter");
        xs.wait_until_VQBS_done(tt);
        back = true;
    });
    settle();
    xs.disengageVQBS(me);
    settle();
    EXPECT_FALSE(back.load());
    xs.disengageVQBS(me);
    waiter.join();
    EXPECT_TRUE(back.load());
}

TEST(XServicePhases, ExecutionRoundsAreJoinedOnceEach) {
    TestService xs;
    ThreadThing me("driver");
    EmptySource src1, src2;
    PDRReaderBRX round1(src1, true), round2(src2, true);
    unsigned seen = 0;
    xs.postPDRx(me, &round1);
    ASSERT_TRUE(xs.engagePDRx(me, seen));
    EXPECT_EQ(seen, 1u);
    // A second round posted while this thread is still in the first one:
    // the thread joins it only after leaving and asking again.
    xs.postPDRx(me, &round2);
    std::atomic<bool> roundDone{false};
    std::thread waiter([&] {
        ThreadThing tt("waiter");
        xs.wait_until_PDRx_done(tt);
        roundDone = true;
    });
    settle();
    EXPECT_FALSE(roundDone.load());
    xs.disengagePDRx(me);
    waiter.join();
    EXPECT_EQ(xs.roundsClosed, 2);
    EXPECT_EQ(xs.execSource, nullptr);
    // Nothing new is posted: the thread waits until done refuses it.
    std::atomic<int> again{-1};
    std::thread late([&] {
        ThreadThing tt("late");
        again = xs.engagePDRx(tt, seen) ? 1 : 0;
    });
    settle();
    EXPECT_EQ(again.load(), -1);
    xs.post_done(me);
    late.join();
    EXPECT_EQ(again.load(), 0);
}

TEST(XServiceLoss, EveryHelperGoneEndsTheWaitNamingIt) {
    struct Case {
        bool hadHelper;
        bool doneFirst;
        size_t losses;
    };
    const Case cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hadHelper << c.doneFirst);
        TestService xs;
        ThreadThing me("driver");
        if (c.hadHelper) {
            xs.st_connecting(me, false);
            xs.st_disconnecting(me, false);
        }
        if (c.doneFirst) xs.post_done(me);
        xs.bump_periTime(me);
        ASSERT_EQ(xs.lost.size(), c.losses);
        if (c.losses) {
            EXPECT_EQ(xs.lost[0], "bump_periTime");
        }
        EXPECT_EQ(xs.tick, 1u);
    }
    // The round wait names itself.
    TestService xs;
    ThreadThing me("driver");
    EmptySource src;
    PDRReaderBRX round(src, true);
    xs.st_connecting(me, false);
    xs.postPDRx(me, &round);
    std::thread waiter([&] {
        ThreadThing tt("waiter");
        xs.wait_until_PDRx_done(tt);
    });
    settle();
    xs.st_disconnecting(me, false);
    // The loss ends the run; here done is set and the round is closed by hand.
    settle();
    {
        static CodePlace cp("test");
        xs.lock.lock(cp, &me);
        xs.roundsClosed = xs.roundsPosted;
        xs.lock.broadcast(cp, &me);
        xs.lock.unlock(cp, &me);
    }
    waiter.join();
    ASSERT_EQ(xs.lost.size(), 1u);
    EXPECT_EQ(xs.lost[0], "wait_until_PDRx_done");
}

// A run whose helpers never take part gives its phase wait up after the
// helper wait, counted from the launch's end or from the end of the last
// exchange in admission; a helper that took part, one still in admission or
// a wait of 0 keep the wait unbounded.
TEST(XServiceFirstHelper, PhaseWaitGivesUpOnlyWhileNoHelperTookPart) {
    struct Case {
        const char* what;
        int waitSecs;
        bool helperCame;
        bool admitting;
        bool fires;
    };
    const Case cases[] = {
        {"nobody came", 1, false, false, true},
        {"no limit", 0, false, false, false},
        {"a helper took part", 1, true, false, false},
        {"one is in admission", 1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestService xs;
        ThreadThing me("driver");
        xs.helperWaitSecs = c.waitSecs;
        if (c.helperCame) {
            xs.st_connecting(me, false);
            // Gone again would be a loss; it stays, as a working helper does.
        }
        if (c.admitting) xs.st_admitting(me, true);
        xs.done_cmd(me);
        EmptySource src;
        PDRReaderBRX round(src, true);
        xs.postPDRx(me, &round);
        auto start = std::chrono::steady_clock::now();
        std::atomic<bool> back{false};
        std::thread waiter([&] {
            ThreadThing tt("waiter");
            xs.wait_until_PDRx_done(tt);
            back = true;
        });
        // Past the limit, with a margin for a loaded machine.
        for (int i = 0; i < 100 && !back; i++) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(back.load(), c.fires);
        if (!c.fires) {
            static CodePlace cp("test");
            xs.lock.lock(cp, &me);
            xs.roundsClosed = xs.roundsPosted;
            xs.lock.broadcast(cp, &me);
            xs.lock.unlock(cp, &me);
        }
        waiter.join();
        ASSERT_EQ(xs.neverCame.size(), c.fires ? 1u : 0u);
        if (c.fires) {
            EXPECT_EQ(xs.neverCame[0], "wait_until_PDRx_done");
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        }
        EXPECT_TRUE(xs.lost.empty());
    }
}

// The end of an exchange in admission starts the helper wait again.
TEST(XServiceFirstHelper, AHelperThatGaveUpInAdmissionRestartsTheWait) {
    TestService xs;
    ThreadThing me("driver");
    xs.helperWaitSecs = 1;
    xs.done_cmd(me);
    xs.st_admitting(me, true);
    std::atomic<bool> back{false};
    std::thread waiter([&] {
        ThreadThing tt("waiter");
        EXPECT_FALSE(xs.wait_until_Iscan_done(tt));
        back = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(back.load());
    auto ended = std::chrono::steady_clock::now();
    xs.st_admitting(me, false);
    waiter.join();
    EXPECT_GE(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(900));
    ASSERT_EQ(xs.neverCame.size(), 1u);
    EXPECT_EQ(xs.neverCame[0], "wait_until_Iscan_done");
}

// A failed launch ends a wait for the first helper soon after, whatever
// the limit, also a wait already under way; a helper that took part keeps
// the wait as it is.
TEST(XServiceFirstHelper, AFailedLaunchEndsTheWaitSoon) {
    struct Case {
        const char* what;
        int waitSecs;
        bool helperCame;
        bool fires;
    };
    const Case cases[] = {
        {"the default limit", 60, false, true},
        {"no limit", 0, false, true},
        {"a helper took part", 60, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestService xs;
        ThreadThing me("driver");
        xs.helperWaitSecs = c.waitSecs;
        if (c.helperCame) xs.st_connecting(me, false);
        xs.done_cmd(me);
        EXPECT_EQ(xs.firstHelperWaitSecs(), c.waitSecs);
        EmptySource src;
        PDRReaderBRX round(src, true);
        xs.postPDRx(me, &round);
        std::atomic<bool> back{false};
        std::thread waiter([&] {
            ThreadThing tt("waiter");
            xs.wait_until_PDRx_done(tt);
            back = true;
        });
        settle();
        auto failed = std::chrono::steady_clock::now();
        // Worth reporting before the end is posted.
        EXPECT_TRUE(xs.launchFailed(me, true));
        EXPECT_EQ(xs.firstHelperWaitSecs(), c.helperCame ? c.waitSecs : XService::kLaunchFailedSecs);
        for (int i = 0; i < 200 && !back; i++) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(back.load(), c.fires);
        if (c.fires) {
            EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(1500));
        } else {
            static CodePlace cp("test");
            xs.lock.lock(cp, &me);
            xs.roundsClosed = xs.roundsPosted;
            xs.lock.broadcast(cp, &me);
            xs.lock.unlock(cp, &me);
        }
        waiter.join();
        ASSERT_EQ(xs.neverCame.size(), c.fires ? 1u : 0u);
        if (c.fires) {
            EXPECT_EQ(xs.neverCame[0], "wait_until_PDRx_done");
        }
    }
    // After the end was posted a failure is not worth reporting, and it
    // changes nothing; a helper of this process on its way keeps the wait.
    TestService xs;
    ThreadThing me("driver");
    xs.done_cmd(me);
    EXPECT_TRUE(xs.launchFailed(me, false));
    EXPECT_EQ(xs.firstHelperWaitSecs(), 60);
    xs.post_done(me);
    EXPECT_FALSE(xs.launchFailed(me, true));
    EXPECT_EQ(xs.firstHelperWaitSecs(), 60);
}

TEST(XServiceEnd, SlavesDoneNeedsLaunchEndAndNoCommandConnections) {
    TestService xs;
    ThreadThing me("driver");
    xs.st_connecting(me, false);
    xs.st_connecting(me, true);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        ThreadThing tt("waiter");
        result = xs.wait_until_slaves_done(tt) ? 1 : 0;
    });
    xs.post_done(me);
    xs.done_cmd(me);
    settle();
    EXPECT_EQ(result.load(), -1);
    xs.st_disconnecting(me, false);
    settle();
    // A message connection is left: the wait goes on until its traffic has
    // been quiet for more than three ticks.
    EXPECT_EQ(result.load(), -1);
    for (int i = 0; i < 3; i++) xs.bump_periTime(me);
    settle();
    EXPECT_EQ(result.load(), -1);
    xs.bump_periTime(me);
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    TestService quiet;
    quiet.done_cmd(me);
    EXPECT_TRUE(quiet.wait_until_slaves_done(me));
}

TEST(XServiceLiveness, SilentEntriesAreCutOffAndLinksKeepCommandsAlive) {
    TestService xs;
    ThreadThing me("driver");
    xs.post_done(me);  // keep the loss check quiet
    int cmd = -1, msg = -1, other = -1;
    xs.regAlive(1, cmd, nullptr, "node1:1");
    xs.regAlive(2, msg, nullptr, "node1:2");
    xs.regAlive(3, other, nullptr, "node2:1");
    EXPECT_EQ(cmd, 0);
    EXPECT_EQ(msg, 1);
    EXPECT_EQ(other, 2);
    xs.linkAlive(msg, cmd);
    UInt64 last = 0;
    for (int i = 0; i < 4; i++) {
        xs.bump_periTime(me);
        xs.showLife(msg, last);
    }
    // Only the silent connection is cut off; the message traffic keeps the
    // helper's command connection alive.
    ASSERT_EQ(xs.cut.size(), 1u);
    EXPECT_EQ(xs.cut[0], 3);

    // A stale index (another serving number) changes nothing.
    int stale = cmd;
    xs.decAlive(9, stale);
    EXPECT_EQ(stale, cmd);
    ASSERT_NE(xs.aliveTable[cmd], nullptr);
    xs.decAlive(1, stale);
    EXPECT_EQ(stale, -1);
    EXPECT_EQ(xs.aliveTable[cmd], nullptr);
    // A freed entry is skipped by the link and the watch.
    xs.showLife(msg, last);
    xs.decAlive(9, other);
    EXPECT_EQ(other, 2);
    int bad = 99;
    xs.decAlive(1, bad);
    EXPECT_EQ(bad, 99);
}

TEST(XServiceLiveness, ABrokenMessageConnectionCutsItsCommandConnectionOffAtOnce) {
    TestService xs;
    ThreadThing me("driver");
    xs.post_done(me);
    int cmd = -1, msg = -1, other = -1;
    xs.regAlive(1, cmd, nullptr, "node1:1");
    xs.regAlive(2, msg, nullptr, "node1:2");
    xs.regAlive(3, other, nullptr, "node2:1");
    xs.linkAlive(msg, cmd);
    xs.cutOffLinked(me, msg);
    ASSERT_EQ(xs.cut.size(), 1u);
    EXPECT_EQ(xs.cut[0], 1);
    // An entry without a link, or gone, cuts nothing.
    xs.cutOffLinked(me, other);
    xs.cutOffLinked(me, 42);
    EXPECT_EQ(xs.cut.size(), 1u);
}

// A connection cut off for being silent closes without lingering: with the
// 600 seconds a command connection sets, the close would wait that long for
// a peer that acknowledges nothing.
TEST(XServiceLiveness, ACutOffConnectionDoesNotLingerOnClose) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    ASSERT_EQ(Mtconx::setsock_linger(served, 600), 0);
    {
        WorkFile reader;
        reader.reopen(dup(served), "peer", "r", false);
        XService xs;
        ThreadThing me("watch");
        XService::Alive entry{0, 1, &reader, -1, "node1", nullptr};
        xs.cutOff(me, entry);
        linger l{};
        socklen_t ll = sizeof l;
        ASSERT_EQ(getsockopt(served, SOL_SOCKET, SO_LINGER, &l, &ll), 0);
        EXPECT_EQ(l.l_onoff, 1);
        EXPECT_EQ(l.l_linger, 0);
        reader.close(nullptr);
    }
    close(served);
    close(client);
    close(listener);
}

}  // namespace
