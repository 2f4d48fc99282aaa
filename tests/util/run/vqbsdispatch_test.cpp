// ctest-label: run
// The slip dispatch over socketpairs: a served master state with real helper
// slip services, or with a helper end the test plays by hand. Every posted
// slip comes back; requests wait until a slip is posted; a slip posted first
// waits for a request; the end reaches each connection once and only after
// its start line; a late connection is refused; a lost helper's slips are
// posted again or failed; a report for a slip never sent, an unknown slip
// type and a broken master line end their connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"
#include "tests/tools/slipdisp/slipnet.h"
#include "util/run/runsettings.h"
#include "util/run/vqbsmaster.h"

namespace {

// The registrar is allocated once, on first use, and stays allocated, so helper threads can look
// types up in it for as long as the process runs. VqbsTester::registr is the only registration
// made here, which leaves other type names unknown to helpers built on it.
VQBSFactoryRegistrar& testTypes() {
    static VQBSFactoryRegistrar* reg = [] {
        auto* r = new VQBSFactoryRegistrar();
        VqbsTester::registr(*r);
        return r;
    }();
    return *reg;
}

bool eventually(const std::function<bool()>& cond, int ms = 10000) {
    // Only the sleeps are counted, not the time spent in cond: the default of 10000 allows 2000
    // polls 5 ms apart. The check after the loop covers a condition that came true during the last
    // sleep.
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond()) return true;
        usleep(5000);
    }
    return cond();
}

// Reads the length under the state's own lock, because serving threads change the queue at the
// same time. The number is a snapshot and holds only while nothing else posts or requests.
size_t queued(VQBSMasterState& s) {
    static CodePlace cp("test.queued");
    s.lock(cp, nullptr);
    size_t n = s.ms_slipQueue.size();
    s.unlock(cp, nullptr);
    return n;
}

// Counts connections the state has taken in, whether or not their start line has gone out. The
// test of the delayed start line relies on that difference.
size_t attached(VQBSMasterState& s) {
    static CodePlace cp("test.attached");
    s.lock(cp, nullptr);
    size_t n = s.ms_recvrs.size();
    s.unlock(cp, nullptr);
    return n;
}

// A slip that records how it came back; re-post flag and type by choice.
struct Completion {
    // Both fields are atomic because the completion can run on a thread other than the test's. The
    // -100 is a code no test here expects, so it shows a completion that never ran.
    std::atomic<int> calls{0};
    std::atomic<int> rc{-100};
};

// The callback records and does not delete, so these slips can live on the test's stack. Each must
// therefore outlive the connection that may still complete it.
class RecordedSlip : public VQBSlip {
public:
    RecordedSlip(const char* type, UInt8 repost, Completion& done) : c(done) {
        set_name(type);
        bs_rc = -1;
        bs_repost = repost;
    }
    int callback(ThreadThing&) override {
        // The code is stored before the count goes up, so a reader that sees the new count also
        // sees the code belonging to it.
        c.rc = bs_rc;
        c.calls++;
        return 0;
    }
    Completion& c;
};

TEST(VQBSDispatch, EveryPostedTestSlipComesBack) {
    // The last two rows are the edges. With {1, 4, 0} nothing is posted and the end meets only
    // idle requests; with {4, 2, 1} eight workers compete for one slip, so at least seven are
    // still without work at the end.
    struct Case {
        unsigned helpers;
        int threads;
        unsigned slips;
    } cases[] = {{1, 1, 5}, {2, 3, 20}, {3, 1, 7}, {1, 4, 0}, {4, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.helpers) + " helpers, " + std::to_string(c.threads) + " threads, " +
                     std::to_string(c.slips) + " slips");
        SlipNet net(c.helpers, c.threads, &testTypes());
        net.start();
        // All helpers must be attached before the end is posted. One arriving later would be
        // refused with 114, and the check for a masterRc of 0 would fail, most easily in the row
        // without slips.
        ASSERT_TRUE(net.waitAttached(c.helpers));
        ThreadThing self("test", 0);
        VqbsTester tester;
        EXPECT_EQ(tester.testi(self, &net.state, c.slips), 0);
        // The end comes before the checks on statistics and return codes, since a helper's totals
        // are complete only once it has finished its work.
        EXPECT_EQ(net.finish(self), 0);
        EXPECT_TRUE(net.state.is_fini_okay(self));
        EXPECT_EQ(net.state.stat_totaling(), c.slips) << "the helpers' statistics count every slip";
        for (auto& l : net.links) {
            EXPECT_EQ(l->masterRc, 0);
            EXPECT_EQ(l->helperRc, 0);
        }
    }
}

TEST(VQBSDispatch, ASlipPostedBeforeAnyRequestWaitsForTheFirstOne) {
    SlipNet net(1, 1, &testTypes());
    ThreadThing self("test", 0);
    VqbsTester tester;
    // The net is built but not started, so no request can exist yet and the slip has to stay in
    // the queue.
    tester.post(self, &net.state, 1);
    EXPECT_EQ(queued(net.state), 1u);
    net.start();
    VqbsTestSlip* s = tester.take_back(self);
    EXPECT_EQ(s->bs_bucket, 1u);
    EXPECT_EQ(s->bs_helperIndex, 1);
    EXPECT_STREQ(s->bs_request.c_str(), "parm: a");
    // The result is a time stamp and the code follows from it, so the expected code is computed
    // from the returned text and not written as a constant.
    EXPECT_EQ(s->bs_rc, VqbsTestSlip::code_of(s->bs_result));
    delete s;
    EXPECT_EQ(queued(net.state), 0u);
    EXPECT_EQ(net.finish(self), 0);
}

TEST(VQBSDispatch, AHelperWithFourThreadsHasFourRequestsIdle) {
    SlipNet net(1, 4, &testTypes());
    net.start();
    EXPECT_TRUE(eventually([&] { return net.state.idle_receivers() == 4; }));
    // Reaching 4 once is not enough: the pause gives a surplus fifth request time to arrive before
    // the count is checked again.
    usleep(50000);
    EXPECT_EQ(net.state.idle_receivers(), 4) << "one plain request per worker, no more";
    ThreadThing self("test", 0);
    EXPECT_EQ(net.finish(self), 0);
    EXPECT_EQ(net.state.idle_receivers(), 0) << "an ended connection has no idle request";
}

// The master's lines as a helper sees them, answered by hand.
TEST(VQBSDispatch, WireOrderOfOneConnection) {
    VQBSMasterState state(true);
    SlipLink link(1);
    link.startMaster(state);
    ASSERT_EQ(link.readRawLine(), "U:\n");
    // A plain request is a q line with bucket 0, code -1 and the empty counted text 0!. Two of
    // them let two slips go out without any report in between.
    ASSERT_TRUE(link.writeRaw("q:0:-1:0!\nq:0:-1:0!\n"));
    ASSERT_TRUE(eventually([&] { return state.idle_receivers() == 2; }));
    ThreadThing self("test", 0);
    VqbsTester tester;
    tester.post(self, &state, 2);
    // The fields are the bucket, the type name and the parameters, both texts preceded by their
    // length: VqbsTester has 10 characters and "parm: a" has 7.
    EXPECT_EQ(link.readRawLine(), "b:1:10!VqbsTester:7!parm: a\n");
    EXPECT_EQ(link.readRawLine(), "b:2:10!VqbsTester:7!parm: b\n");
    // Bucket 2 is answered first, with code 1 and the 3 characters abc. Reports are matched by
    // bucket number and need not follow the order of sending.
    ASSERT_TRUE(link.writeRaw("q:2:1:3!abc\n"));
    VqbsTestSlip* s = tester.take_back(self);
    EXPECT_EQ(s->bs_bucket, 2u);
    EXPECT_EQ(s->bs_rc, 1);
    EXPECT_STREQ(s->bs_result.c_str(), "abc");
    delete s;
    ASSERT_TRUE(link.writeRaw("q:1:0:0!\n"));
    s = tester.take_back(self);
    EXPECT_EQ(s->bs_bucket, 1u);
    EXPECT_EQ(s->bs_rc, 0);
    delete s;
    EXPECT_FALSE(state.is_fini_okay(self)) << "the helper has not ended yet";
    EXPECT_EQ(state.post_fini(self), 0);
    // Posting the end again also succeeds but must not write a second f line; the read with a 300
    // ms limit after the join checks that.
    EXPECT_EQ(state.post_fini(self), 0);
    EXPECT_EQ(link.readRawLine(), "f:\n");
    // The helper closes its side with statistics and its own f line. The 2 slips and 1 error agree
    // with the reports above, where bucket 2 had code 1 and bucket 1 had code 0.
    ASSERT_TRUE(link.writeRaw("s:2:1:\nf:\n"));
    link.join();
    EXPECT_EQ(link.masterRc, 0);
    EXPECT_EQ(link.readRawLine(300), "") << "exactly one end line";
    std::vector<VQBSMasterState::StatCopy> stats;
    state.stat_copies(stats);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].id, 1u);
    EXPECT_EQ(stats[0].bucks, 2u);
    EXPECT_EQ(stats[0].errors, 1u);
    EXPECT_TRUE(state.is_fini_okay(self));
}

TEST(VQBSDispatch, TheEndWaitsForTheStartLineOfAConnection) {
    // Serving number 4 pauses before its start line (test switch i).
    Int32 savedPause = iPause, savedPeri = periSecs;
    // These settings are global to the process, so the old values are kept and put back once the
    // connection has ended.
    iPause = 1;
    periSecs = 5;
    VQBSMasterState state(true);
    SlipLink link(4);
    link.startMaster(state);
    // The connection is already in the state's list while its start line is still held back, which
    // is the moment at which the end has to be posted.
    ASSERT_TRUE(eventually([&] { return attached(state) == 1; }));
    ThreadThing self("test", 0);
    // The end is posted from a second thread so that this one can read the stream even if the call
    // blocks until the start line is out.
    std::thread fini([&] { state.post_fini(self); });
    EXPECT_EQ(link.readRawLine(), "U:\n");
    EXPECT_EQ(link.readRawLine(), "f:\n");
    fini.join();
    ASSERT_TRUE(link.writeRaw("s:0:0:\nf:\n"));
    link.join();
    EXPECT_EQ(link.masterRc, 0);
    iPause = savedPause;
    periSecs = savedPeri;
}

TEST(VQBSDispatch, AConnectionAfterTheEndIsRefusedWith114) {
    VQBSMasterState state(true);
    ThreadThing self("test", 0);
    EXPECT_EQ(state.post_fini(self), 0);
    SlipLink link(1);
    link.startMaster(state);
    link.join();
    EXPECT_EQ(link.masterRc, 114);
    EXPECT_EQ(link.readRawLine(300), "") << "nothing is sent";
    // A refused connection leaves nothing to wait for, so the end still counts as complete.
    EXPECT_TRUE(state.is_fini_okay(self));
}

TEST(VQBSDispatch, ALostHelpersTestSlipsArePostedAgain) {
    VQBSMasterState state(true);
    SlipLink lost(1);
    lost.startMaster(state);
    ASSERT_EQ(lost.readRawLine(), "U:\n");
    ASSERT_TRUE(lost.writeRaw("q:0:-1:0!\nq:0:-1:0!\nq:0:-1:0!\n"));
    ASSERT_TRUE(eventually([&] { return state.idle_receivers() == 3; }));
    ThreadThing self("test", 0);
    VqbsTester tester;
    tester.post(self, &state, 3);
    // Reading all three lines proves that the slips were sent before the helper goes. One still in
    // the queue would not be lost, and the recovery count would fall short of 3.
    for (int i = 0; i < 3; i++) EXPECT_EQ(lost.readRawLine().substr(0, 2), "b:");
    // The counter belongs to the whole process and may already be raised by other tests, so only
    // the difference is compared.
    UInt64 before = impact_count(IMPACT_JOBSTEP_RECOVERED);
    std::string err;
    {
        RunStreamCapture cap(siderr);
        lost.closeHelperEnd();
        lost.join();
        err = cap.text();
    }
    EXPECT_NE(lost.masterRc, 0);
    EXPECT_EQ(impact_count(IMPACT_JOBSTEP_RECOVERED) - before, 3u);
    EXPECT_NE(err.find("during buckslipping on node localhost (serv[1]); 3 slips recovered"), std::string::npos)
        << err;
    {
        static CodePlace cp("test.reposted");
        state.lock(cp, nullptr);
        ASSERT_EQ(state.ms_slipQueue.size(), 3u) << "no other helper yet: they wait";
        // The -2 marks a slip that was sent, lost and posted again; it differs from the codes of 0
        // and above that a slip has once it has run.
        for (VQBSlip* s : state.ms_slipQueue) EXPECT_EQ(s->bs_rc, -2);
        state.unlock(cp, nullptr);
    }
    SlipLink other(2);
    other.startHelper(2, &testTypes());
    other.startMaster(state);
    // The slips left in the queue go to the second connection: helper index 2 is that link's
    // number, and a code of 0 or more shows that the slip really ran there.
    for (int i = 0; i < 3; i++) {
        VqbsTestSlip* s = tester.take_back(self);
        EXPECT_EQ(s->bs_helperIndex, 2);
        EXPECT_GE(s->bs_rc, 0);
        delete s;
    }
    EXPECT_EQ(state.post_fini(self), 0);
    other.join();
    EXPECT_EQ(other.masterRc, 0);
    EXPECT_TRUE(state.is_fini_okay(self));
}

TEST(VQBSDispatch, ALostSlipWithoutRepostFailsWith32ThroughItsCompletion) {
    VQBSMasterState state(true);
    SlipLink lost(1);
    lost.startMaster(state);
    ASSERT_EQ(lost.readRawLine(), "U:\n");
    ASSERT_TRUE(lost.writeRaw("q:0:-1:0!\n"));
    ASSERT_TRUE(eventually([&] { return state.idle_receivers() == 1; }));
    ThreadThing self("test", 0);
    Completion done;
    // With a re-post flag of 0 the loss must end in the completion with code 32 and not in the
    // queue. The recovery counter then stays as it was, although the message still names 1 slip.
    RecordedSlip job("PMSJob", 0, done);
    UInt64 before = impact_count(IMPACT_JOBSTEP_RECOVERED);
    EXPECT_EQ(state.post_bs(self, &job), 0);
    EXPECT_EQ(lost.readRawLine(), "b:1:6!PMSJob:0!\n");
    RunStreamCapture cap(siderr);
    lost.closeHelperEnd();
    lost.join();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.rc, 32);
    EXPECT_EQ(impact_count(IMPACT_JOBSTEP_RECOVERED), before);
    EXPECT_NE(cap.text().find("1 slips recovered"), std::string::npos);
}

TEST(VQBSDispatch, ALineTheMasterCannotTakeEndsTheConnection) {
    // The second row gets its one call from the valid first report; the repeated report must not
    // add another. In the row with calls 0 the request itself is malformed, so the queued slip is
    // never handed out.
    struct Case {
        const char* name;
        const char* lines;
        int calls;  // 1: the slip was sent and came back failed; 0: it stays queued
    } cases[] = {
        {"a report for a bucket that was never sent", "q:0:-1:0!\nq:99:0:0!\n", 1},
        {"a report for a bucket already answered", "q:0:-1:0!\nq:1:0:0!\nq:1:0:0!\n", 1},
        {"a slip line from the helper", "q:0:-1:0!\nb:1:10!VqbsTester:0!\n", 1},
        {"a report whose code is not a number", "q:0:-1:0!\nq:1:x:0!\n", 1},
        {"a report without the end of its line", "q:0:-1:0!\nq:1:0:0!q:0:-1:0!\n", 1},
        {"a report whose result is not a counted text", "q:0:-1:0!\nq:1:0:x!\n", 1},
        {"a plain request without the end of its line", "q:0:-1:0!q:0:-1:0!\n", 0},
        {"statistics without the end of their line", "q:0:-1:0!\ns:1:0:x\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VQBSMasterState state(true);
        SlipLink link(1);
        link.startMaster(state);
        ASSERT_EQ(link.readRawLine(), "U:\n");
        ThreadThing self("test", 0);
        Completion done;
        RecordedSlip slip("VqbsTester", 0, done);
        // The slip is queued before any request, so the first valid request takes it as bucket 1.
        // Its re-post flag is 0, which turns a loss into a completion that can be counted instead
        // of a return to the queue.
        state.post_bs(self, &slip);
        RunStreamCapture cap(siderr);
        ASSERT_TRUE(link.writeRaw(c.lines));
        link.join();
        EXPECT_EQ(link.masterRc, 71);
        std::string err = cap.text();
        EXPECT_NE(err.find("Error parsing work file"), std::string::npos) << err;
        EXPECT_EQ(done.calls, c.calls);
    }
}

TEST(VQBSDispatch, ASlipOfATypeTheHelperDoesNotKnowEndsItsService) {
    // An empty type name is legal in the registry, but this one does not hold it, so it has to
    // fail exactly like a wrong name.
    for (const char* type : {"Nope", ""}) {
        SCOPED_TRACE(std::string("type [") + type + "]");
        VQBSMasterState state(true);
        SlipLink link(1);
        link.startHelper(3, &testTypes());
        link.startMaster(state);
        // All three workers are waiting before the bad slip goes out, so the join below also shows
        // that the workers without a slip are let go.
        ASSERT_TRUE(eventually([&] { return state.idle_receivers() == 3; }));
        ThreadThing self("test", 0);
        Completion done;
        RecordedSlip slip(type, 0, done);
        RunStreamCapture cap(siderr);
        EXPECT_EQ(state.post_bs(self, &slip), 0);
        // The helper's reader fails on the rest of the line; its workers are
        // released, and its service ends with the reader's error.
        link.join();
        EXPECT_EQ(link.helperRc, 71);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.rc, 32) << "never run: failed through its completion";
        EXPECT_NE(cap.text().find("Service index: 6825"), std::string::npos);
    }
}

TEST(VQBSDispatch, ABrokenMasterLineReleasesTheHelpersWorkers) {
    // In the row with 2!abc the count takes ab, and the c then stands where the newline must be.
    // The empty line stands for closing the stream.
    struct Case {
        const char* name;
        const char* line;
        int rc;
    } cases[] = {
        {"an unknown line", "Z:\n", 71},
        {"f not followed by a colon", "fx\n", 71},
        {"a slip whose bucket is not a number", "b:x:10!VqbsTester:0!\n", 71},
        {"a slip whose parameters are not counted", "b:1:10!VqbsTester:x\n", 71},
        {"a slip without the end of its line", "b:1:10!VqbsTester:2!abc\n", 71},
        {"the end of the stream: a lost master, as a reset", "", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlipLink link(1);
        // Plays the master: the test writes on the master's stream.
        link.startHelper(3, &testTypes());
        ASSERT_EQ(link.masterWriter.write_start(), 0);
        // Each worker sends one plain request after the start line. Reading three shows that all
        // workers wait for a slip before the broken line arrives.
        for (int i = 0; i < 3; i++) {
            char buf[64] = {};
            ASSERT_NE(link.masterRecvr.fgets(buf, sizeof buf), nullptr);
            EXPECT_STREQ(buf, "q:0:-1:0!\n");
        }
        RunStreamCapture cap(siderr);
        // Writing an empty string would send nothing, so the end of the stream needs its own
        // branch. The shutdown ends the sending direction of the socket even if another descriptor
        // for it is still open.
        if (*c.line) {
            fputs(c.line, link.masterWriter.stream());
            fflush(link.masterWriter.stream());
        } else {
            link.masterWriter.close(nullptr);
            link.masterRecvr.shutdown(SHUT_WR, nullptr);
        }
        // This returns only when the helper's service has ended, so a worker left waiting would
        // show up as a hang here.
        link.join();
        EXPECT_EQ(link.helperRc, c.rc);
    }
}

}  // namespace
