// ctest-label: run
// The slip master in the run's clean-up list: the exit's clean-up ends the
// phase where it stands (a late connection is refused, queued slips and
// idle requests are dropped so that no more work goes out, a waiting poster
// wakes) without writing to the helpers or blocking on a lock the ending
// thread holds; a state destroyed while registered leaves the list, so the
// exit's walk never reaches it; a second clean-up changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tools/slipdisp/slipnet.h"
#include "util/run/laundry.h"
#include "util/run/runsignals.h"
#include "util/run/vqbsmaster.h"

namespace {

bool eventually(const std::function<bool()>& cond, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond()) return true;
        usleep(5000);
    }
    return cond();
}

size_t queued(VQBSMasterState& s) {
    static CodePlace cp("test.queued");
    s.lock(cp, nullptr);
    size_t n = s.ms_slipQueue.size();
    s.unlock(cp, nullptr);
    return n;
}

// Each case runs the exit's walk itself; the list then counts as not
// entered again, so that the next case registers instead of cleaning.
class VQBSCleanup : public ::testing::Test {
protected:
    void TearDown() override { __atomic_store_n(&laundry.entered, 0, __ATOMIC_SEQ_CST); }
};

TEST_F(VQBSCleanup, TheExitsWalkEndsThePhaseWithoutWritingToTheHelpers) {
    VQBSMasterState state(true);
    state.reset();
    laundry += &state;
    // One helper connection played by hand, with one request standing idle.
    SlipLink link(1);
    link.startMaster(state);
    ASSERT_EQ(link.readRawLine(), "U:\n");
    ASSERT_TRUE(link.writeRaw("q:0:-1:0!\n"));
    ASSERT_TRUE(eventually([&] { return state.idle_receivers() == 1; }));

    EXPECT_EQ(laundry.cleanAll(), 1) << "the state is the one member";
    EXPECT_TRUE(state.fini_posted());
    EXPECT_EQ(state.idle_receivers(), 0) << "the idle request is dropped";
    EXPECT_EQ(link.readRawLine(300), "") << "no end line: the helper ends with the connection";

    // A slip posted now is not sent: it waits in the queue.
    ThreadThing self("test", 0);
    VqbsTester tester;
    tester.post(self, &state, 1);
    EXPECT_EQ(queued(state), 1u);
    EXPECT_EQ(link.readRawLine(300), "");

    // A later connection is refused with 114 and gets nothing.
    SlipLink late(2);
    late.startMaster(state);
    late.join();
    EXPECT_EQ(late.masterRc, 114);
    EXPECT_EQ(late.readRawLine(300), "");

    // The run's exit never gets further; here the helper goes, and a second
    // clean-up drops the queued slip, which stays its poster's.
    link.closeHelperEnd();
    link.join();
    EXPECT_NE(link.masterRc, 0);
    static CodePlace cp("test.front");
    state.lock(cp, nullptr);
    VQBSlip* waiting = state.ms_slipQueue.empty() ? nullptr : state.ms_slipQueue.front();
    state.unlock(cp, nullptr);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(state.cleanup(), 0);
    EXPECT_EQ(queued(state), 0u) << "queued slips are dropped, not freed";
    delete waiting;
}

TEST_F(VQBSCleanup, APosterWaitingForAnIdleRequestWakes) {
    VQBSMasterState state(true);
    state.reset();
    laundry += &state;
    ThreadThing self("poster", 0);
    std::atomic<bool> woke{false};
    std::thread poster([&] {
        state.wait_idle(self, nullptr);
        woke = true;
    });
    usleep(50000);
    EXPECT_FALSE(woke) << "no request, no end: the poster waits";
    EXPECT_EQ(laundry.cleanAll(), 1);
    EXPECT_TRUE(eventually([&] { return woke.load(); }, 5000));
    poster.join();
}

TEST_F(VQBSCleanup, AStateHeldByTheEndingThreadIsLeftAsItIs) {
    VQBSMasterState state(true);
    state.reset();
    laundry += &state;
    static CodePlace cp("test.hold");
    state.lock(cp, nullptr);
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(laundry.cleanAll(), 1);
    auto took = std::chrono::steady_clock::now() - begun;
    state.unlock(cp, nullptr);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the clean-up only tries the lock for a while";
    EXPECT_FALSE(state.fini_posted());
}

TEST_F(VQBSCleanup, AStateDestroyedWhileRegisteredLeavesTheList) {
    struct Case {
        bool first;  // destroy the older of two registered states
    } cases[] = {{true}, {false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first ? "older destroyed" : "newer destroyed");
        __atomic_store_n(&laundry.entered, 0, __ATOMIC_SEQ_CST);
        auto* a = new VQBSMasterState(true);
        auto* b = new VQBSMasterState(true);
        laundry += a;
        laundry += b;
        VQBSMasterState* kept = c.first ? b : a;
        delete (c.first ? a : b);
        EXPECT_EQ(laundry.cleanAll(), 1) << "only the state still alive is cleaned";
        EXPECT_TRUE(kept->fini_posted());
        EXPECT_EQ(laundry.cleanAll(), 0) << "the walk takes its members out: no second clean-up";
        delete kept;
    }
}

TEST_F(VQBSCleanup, AStateMadeDuringTheExitIsCleanedAtOnce) {
    __atomic_store_n(&laundry.entered, 1, __ATOMIC_SEQ_CST);
    VQBSMasterState state(true);
    laundry += &state;
    EXPECT_TRUE(state.fini_posted());
    EXPECT_EQ(laundry.cleanAll(), 0) << "and not registered";
}

// The run's exit handler: a fatal error on another thread during the phase
// ends the process through the clean-up list while the helpers still run
// their slips. Everything the phase uses lives to the end (the handler ends
// the process), and the handler is installed once the phase runs, so that
// it is the first thing the exit does.
TEST(VQBSCleanupExit, AFatalExitDuringThePhaseRunsTheCleanupOnTheLiveState) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            debugz = true;
            auto* reg = new VQBSFactoryRegistrar();
            VqbsTester::registr(*reg);
            auto* net = new SlipNet(2, 2, reg);
            laundry += &net->state;
            net->start();
            if (!net->waitAttached(2)) _exit(90);
            ThreadThing self("test", 0);
            auto* tester = new VqbsTester();
            tester->post(self, &net->state, 40);
            on_exit(launder, nullptr);
            std::thread fatal([] { xsig_exit(7); });
            fatal.join();
            _exit(91);
        },
        ::testing::ExitedWithCode(7), "VQBSMasterState.cleanup: phase ended");
}

}  // namespace
