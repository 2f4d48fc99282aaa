// ctest-label: run
// The directory-scan master without connections: agents in a table of states
// with writers that record the lines sent to them. Covers the two balancing
// passes (end of the walk, the in-flight limit, give-back requests, a failed
// send), agents added while a step balances, the monitor's end, the end wait,
// the totals and their lines, the choice of a lost helper's checkpoint and
// the recovery of its directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/util/run/sleepsinwait.h"
#include "util/run/dirscanmaster.h"
#include "util/run/dirscanprotowriter.h"
#include "util/run/runsettings.h"
#include "util/scan/agentstate.h"
#include "util/scan/dirscan.h"
#include "util/workfile.h"

namespace {

// Records every line written to it; a failing one has no stream.
class RecordingWriter : public DirScanProtoWriter {
public:
    // A failing writer never gets a stream through adopt, so a line written through it cannot go
    // out. The member initialisers below have already run when this body starts, so they don't
    // overwrite what open_memstream stores in buf and size.
    explicit RecordingWriter(bool fails = false) {
        if (!fails) {
            out = open_memstream(&buf, &size);
            adopt(out, "recorded");
        }
    }
    // Closes the stream before freeing the buffer, because fclose still writes to the buffer and
    // may move it. The memory that open_memstream allocates belongs to the caller, hence the free;
    // on a failing writer buf is null and free does nothing.
    ~RecordingWriter() override {
        if (out) fclose(out);
        free(buf);
    }
    // Returns the lines recorded so far, without their newlines, and may be called repeatedly
    // while more are being written. A failing writer yields an empty list.
    std::vector<std::string> lines() {
        std::vector<std::string> v;
        if (!out) return v;
        // buf and size are valid only after a flush or close of the memory stream. Without this, a
        // line still held by stdio would be missing from the result.
        fflush(out);
        std::stringstream s(std::string(buf, size));
        for (std::string l; std::getline(s, l);) v.push_back(l);
        return v;
    }
    // Counts lines that begin with prefix: "e:" and "r:" are directories sent to the agent, "g:"
    // is a request to give directories back.
    size_t count(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0) n++;
        return n;
    }
    FILE* out = nullptr;
    char* buf = nullptr;
    size_t size = 0;
};

// One agent's state before a step.
struct AgentRow {
    unsigned over, target;
    unsigned queued;
    unsigned long long sent, reportedReceived;
    // Requests still pending are requests less emptyAnswers less givenBack, since an answer is
    // either an empty element or a directory.
    long long requests;
    unsigned long long emptyAnswers, givenBack;
    int busy;
    bool local;
    bool lost;
    bool writerFails;
};

// An idle agent with the given thresholds: nothing queued, in flight or requested, not local, not
// lost, and with a working writer. The initialiser is positional, so a field added to AgentRow
// must be placed here in the same order.
AgentRow helper(unsigned over, unsigned target) { return {over, target, 0, 0, 0, 0, 0, 0, 0, false, false, false}; }

// A master over a scanner whose shared queue holds queued directories, and
// agents made from rows. n = 3: the own agent's thresholds are 4 and 2, a
// helper's 18 and 9.
class Balancing : public ::testing::Test {
protected:
    void SetUp() override {
        ds.over = 4;
        ds.low = 1;
        ds.target = 2;
    }
    // Queue elements are plain heap objects. Those left in the shared queue and those waiting for
    // acknowledgement in an agent's queue are deleted here, after the test body has joined its
    // threads.
    void TearDown() override {
        while (QueueElement* e = ds.work.removeFirst()) delete e;
        for (auto& a : agents)
            while (QueueElement* e = a->agentQueue.removeFirst()) delete e;
    }
    // Queues n directories named d0, d1 and so on, with inode 0x100 + k and generation 7, so a
    // sent line can be predicted. For k = 4 the name is d4 and the inode prints as 104. A type of
    // 0 makes an e line, any other type used here an r line.
    void fill(int n, char type = 0) {
        for (int k = 0; k < n; k++) {
            std::string name("d");
            name += std::to_string(k);
            ASSERT_EQ(0, ds.EnqueueWork(self, "", name.c_str(), 0x100 + k, 7, 0, type));
        }
    }
    // Builds an agent and its writer from a row and registers it with m. The id is the index in
    // agents, so writers[k] records what agent k was sent. The state is filled in before addAgent,
    // while no other thread can see the agent. The returned pointer stays valid when the vector
    // grows, because the vector holds unique_ptrs.
    AgentState* add(const AgentRow& r) {
        unsigned cid = static_cast<unsigned>(agents.size());
        agents.emplace_back(new AgentState(1, cid, r.over, r.target, 1));
        writers.emplace_back(new RecordingWriter(r.writerFails));
        AgentState* a = agents.back().get();
        a->init(&ds, nullptr, writers.back().get());
        a->queued = r.queued;
        a->sent = r.sent;
        a->reportedReceived = r.reportedReceived;
        a->requests = r.requests;
        a->emptyAnswers = r.emptyAnswers;
        // A directory given back counts as received from the agent, which is how the row's
        // givenBack settles a request.
        a->received = r.givenBack;
        a->busyReaders = r.busy;
        a->local = r.local;
        a->lost = r.lost;
        EXPECT_TRUE(m.addAgent(self, a));
        return a;
    }
    ThreadThing self{"balance", 0};
    DirScan ds;
    // Declared after ds, whose address it takes, so it is also destroyed before ds.
    DirScanMaster m{&ds, nullptr};
    std::vector<std::unique_ptr<AgentState>> agents;
    std::vector<std::unique_ptr<RecordingWriter>> writers;
};

// A true result from rebalanceAgents means the walk is over. The idle agents are all short of
// their targets, yet no give-back request goes out, because no agent holds a directory.
TEST_F(Balancing, EmptyQueueWithEveryAgentIdleEndsTheWalk) {
    AgentRow own = helper(4, 2);
    own.local = true;
    add(own);
    add(helper(18, 9));
    add(helper(18, 9));
    EXPECT_TRUE(m.rebalanceAgents(self));
    for (auto& w : writers) EXPECT_TRUE(w->lines().empty());
}

// Runs one reason for not being idle at a time, each with a master that knows just that agent, so
// a false result can come from nothing else. In the third case 5 sent less 4 reported received
// leaves 1 on the way.
TEST_F(Balancing, ABusyOrUnfinishedAgentKeepsTheWalkGoing) {
    struct Case {
        const char* why;
        void (*change)(AgentRow&);
        size_t giveBacks;
    };
    const Case cases[] = {
        {"reader threads busy", [](AgentRow& r) { r.busy = 1; }, 0},
        {"directories queued at or below its threshold", [](AgentRow& r) { r.queued = 3; }, 0},
        {"directories on the way", [](AgentRow& r) { r.sent = 5, r.reportedReceived = 4; }, 0},
        // Its excess (queued less pending, unsigned) wraps: it is asked again.
        {"a give-back request unanswered", [](AgentRow& r) { r.requests = 2, r.emptyAnswers = 1; }, 1},
        {"lost, its directories not yet back", [](AgentRow& r) { r.lost = true; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new master per case keeps the agents of earlier cases, which die at the end of their
        // loop pass, out of this one's list.
        DirScanMaster master(&ds, nullptr);
        AgentRow r = helper(18, 2);
        c.change(r);
        AgentState a(1, 9, r.over, r.target, 1);
        RecordingWriter w;
        a.init(&ds, nullptr, &w);
        a.busyReaders = r.busy, a.queued = r.queued, a.sent = r.sent, a.reportedReceived = r.reportedReceived;
        a.requests = r.requests, a.emptyAnswers = r.emptyAnswers, a.lost = r.lost;
        ASSERT_TRUE(master.addAgent(self, &a));
        EXPECT_FALSE(master.rebalanceAgents(self));
        EXPECT_EQ(c.giveBacks, w.count("g:"));
    }
    // Lost and recovered: out of the balancing; the idle own agent ends it.
    DirScanMaster master(&ds, nullptr);
    // The lost agent's 40 queued directories exceed its threshold of 18. If it still took part, it
    // would be asked for some and would keep the walk going, so a true result shows that lost and
    // finished together take it out.
    AgentState own(1, 0, 4, 2, 1), a(1, 9, 18, 2, 1);
    own.local = true;
    a.lost = a.finished = true;
    a.queued = 40;
    ASSERT_TRUE(master.addAgent(self, &own));
    ASSERT_TRUE(master.addAgent(self, &a));
    EXPECT_TRUE(master.rebalanceAgents(self));
}

// With a target of 2, an agent that already has exactly 2 on the way still counts as short by one.
// That is why the fifth directory goes out instead of staying in the shared queue.
TEST_F(Balancing, DirectoriesGoOutOneAPassToAgentsShortOfTheirTarget) {
    fill(5);
    AgentState* a = add(helper(18, 2));
    AgentState* b = add(helper(18, 2));
    EXPECT_FALSE(m.rebalanceAgents(self)) << "directories are on their way";
    // Two rounds fill both to their target, the third takes the last one
    // to whichever comes first.
    std::vector<unsigned long long> sent = {a->sent, b->sent};
    // Which agent gets the odd directory is not part of the contract, so the counts are compared
    // in sorted order.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ((std::vector<unsigned long long>{2, 3}), sent);
    EXPECT_EQ(0u, ds.queued);
    EXPECT_EQ(a->sent, writers[0]->count("e:"));
    EXPECT_EQ(b->sent, writers[1]->count("e:"));
    // Numbered in the order dequeued; each one waits in its agent's queue.
    EXPECT_EQ(a->sent, static_cast<unsigned long long>(a->agentQueue.count()));
    // Sorting the text puts the lines in sending order here because the sequence numbers 1 to 5
    // have a single digit. The fields are number, inode, generation, path length and path, with
    // the inode in hex.
    std::vector<std::string> all = writers[0]->lines();
    for (const std::string& l : writers[1]->lines()) all.push_back(l);
    std::sort(all.begin(), all.end());
    EXPECT_EQ("e:1:100:7:2!d0", all[0]);
    EXPECT_EQ("e:5:104:7:2!d4", all[4]);
}

// The type travels as an extra hex field before the path length: 'L' is 0x4c, so the line reads
// 7:4c:2 where an e line would read 7:2.
TEST_F(Balancing, ADirectoryWithATypeGoesAsAnRLine) {
    fill(1, 'L');
    add(helper(18, 2));
    m.rebalanceAgents(self);
    EXPECT_EQ((std::vector<std::string>{"r:1:100:7:4c:2!d0"}), writers[0]->lines());
}

// The local agent takes its work from the shared queue itself, so the master writes nothing to it
// and the three directories stay queued.
TEST_F(Balancing, TheOwnAgentGetsNothingButCountsItsDeficit) {
    fill(3);
    AgentRow own = helper(4, 2);
    own.local = true;
    AgentState* o = add(own);
    AgentRow full = helper(18, 9);
    // 19 is the smallest count above the helper's threshold of 18, so this agent may be asked, and
    // it is above its target of 9, so it is sent nothing.
    full.queued = 19;
    add(full);
    // The own agent's deficit (2 + 1) is the shortfall: the full helper is asked.
    EXPECT_FALSE(m.rebalanceAgents(self));
    EXPECT_EQ(0u, o->sent);
    EXPECT_TRUE(writers[0]->lines().empty());
    EXPECT_EQ((std::vector<std::string>{"g:"}), writers[1]->lines());
    EXPECT_EQ(3u, ds.queued);
}

// The shared queue is empty in both cases, so neither can send a directory; what tells them apart
// is whether the full agent is asked. With 48 in flight the short agent is at the limit and is
// passed over, while with 47 it is still below its target of 60 and adds a shortfall.
TEST_F(Balancing, TheInFlightLimitStopsSendingAndAddsNoShortfall) {
    // A short agent with a target above the limit; a full one that pass B
    // would ask for directories if any shortfall arose.
    struct Case {
        const char* why;
        unsigned long long inFlight;
        size_t sentLines;
        size_t giveBacks;
    };
    const Case cases[] = {
        {"48 in flight: nothing, no shortfall", 48, 0, 0},
        {"47 in flight and an empty queue: a shortfall", 47, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DirScanMaster master(&ds, nullptr);
        AgentState shortOne(1, 1, 120, 60, 1), full(1, 2, 18, 9, 1);
        RecordingWriter ws, wf;
        shortOne.init(&ds, nullptr, &ws);
        full.init(&ds, nullptr, &wf);
        // reportedReceived stays 0, so sent alone is the number in flight.
        shortOne.sent = c.inFlight;
        full.queued = 19;
        master.addAgent(self, &shortOne);
        master.addAgent(self, &full);
        EXPECT_FALSE(master.rebalanceAgents(self));
        EXPECT_EQ(c.sentLines, ws.lines().size());
        EXPECT_EQ(c.giveBacks, wf.count("g:"));
    }
}

// The quantity tested is queued less pending requests, and it must exceed 18. Row one has 2 - (1 +
// 1) = 0 pending and 19 left, so it is asked. Row three has 3 - 2 = 1 pending and 18 left, so it
// is not. Row four would have 100 - 48 = 52 left, but 48 pending requests reach the limit.
TEST_F(Balancing, AnAgentThatAnsweredEveryRequestIsAskedAgainWhenOverItsThreshold) {
    struct Case {
        const char* why;
        unsigned queued;
        long long requests;
        unsigned long long emptyAnswers, givenBack;
        bool shortfall;
        size_t giveBacks;
    };
    const Case cases[] = {
        {"6n + 1 queued, every request answered", 19, 2, 1, 1, true, 1},
        {"6n queued is not over", 18, 2, 1, 1, true, 0},
        {"one pending request counts against the queue", 19, 3, 1, 1, true, 0},
        {"48 requests pending", 100, 48, 0, 0, true, 0},
        {"no shortfall: nobody is asked", 19, 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DirScanMaster master(&ds, nullptr);
        AgentState idle(1, 1, 18, 9, 1), full(1, 2, 18, 9, 1);
        RecordingWriter wi, wf;
        idle.init(&ds, nullptr, &wi);
        full.init(&ds, nullptr, &wf);
        // 10 queued is above this agent's target of 9, so it needs nothing and there is no
        // shortfall to cover.
        if (!c.shortfall) idle.queued = 10;
        full.queued = c.queued;
        full.requests = c.requests;
        full.emptyAnswers = c.emptyAnswers;
        full.received = c.givenBack;
        master.addAgent(self, &idle);
        master.addAgent(self, &full);
        EXPECT_FALSE(master.rebalanceAgents(self));
        EXPECT_EQ(c.giveBacks, wf.count("g:"));
        // A request must be counted as soon as it is sent; otherwise the next step would take it
        // as not pending and ask again.
        EXPECT_EQ(c.requests + static_cast<long long>(c.giveBacks), full.requests);
    }
}

TEST_F(Balancing, OneRequestPerAgentUntilTheShortfallIsCovered) {
    // One idle helper with a deficit of 0 (shortfall 1), three full ones:
    // exactly one of them is asked.
    AgentState* idle = add(helper(18, 0));
    for (int k = 0; k < 3; k++) {
        AgentRow r = helper(18, 9);
        r.queued = 30;
        add(r);
    }
    EXPECT_FALSE(m.rebalanceAgents(self));
    size_t asked = 0;
    // Any of the three full agents may be the one asked, so their counts are added up. Index 0 is
    // the idle agent's writer and is left out.
    for (size_t k = 1; k < writers.size(); k++) asked += writers[k]->count("g:");
    EXPECT_EQ(1u, asked);
    EXPECT_EQ(0u, idle->sent);
}

// A directory is taken from the shared queue before it is written. When the write fails, the step
// has to undo that: the directory leaves the agent's queue, sent stays 0, and it returns to the
// head of the shared queue, so d0 is again ahead of d1.
TEST_F(Balancing, AFailedSendPutsTheDirectoryBackInFront) {
    fill(2);
    AgentRow r = helper(18, 2);
    r.writerFails = true;
    AgentState* a = add(r);
    AgentRow own = helper(4, 2);
    own.local = true;
    // These two keep the own agent from looking idle and leave it as a second reason for the walk
    // to continue besides the returned directories.
    own.queued = 2;
    add(own);
    EXPECT_FALSE(m.rebalanceAgents(self)) << "the own agent still holds the queue";
    EXPECT_EQ(0u, a->sent);
    EXPECT_TRUE(a->agentQueue.isEmpty());
    ASSERT_EQ(2u, ds.queued);
    EXPECT_STREQ("d0", static_cast<DirQElement*>(ds.work.first())->path.c_str());
}

// Checks conservation rather than a fixed distribution, since how many agents a step sees depends
// on timing. Each of the 200 directories must end up either in one agent's queue or still in the
// shared one.
TEST_F(Balancing, AgentsAddedWhileBalancingDoNotDisturbTheStep) {
    // A serving thread keeps appending agents (the list grows and moves)
    // while the monitor thread balances; run under the thread checker.
    fill(200);
    for (int k = 0; k < 4; k++) add(helper(18, 9));
    std::vector<std::unique_ptr<AgentState>> late;
    late.reserve(400);
    FILE* sink = fopen("/dev/null", "w");
    ASSERT_NE(nullptr, sink);
    std::vector<std::unique_ptr<DirScanProtoWriter>> lateWriters;
    for (int k = 0; k < 400; k++) {
        late.emplace_back(new AgentState(1, 100 + k, 18, 9, 1));
        lateWriters.emplace_back(new DirScanProtoWriter);
        lateWriters.back()->adopt(sink, "null");
        late.back()->init(&ds, nullptr, lateWriters.back().get());
    }
    // Holds the adder back until the main thread is about to balance, so that the appends and the
    // steps overlap instead of running one after the other.
    std::atomic<bool> go{false};
    std::thread adder([&] {
        ThreadThing tt("adder", 1);
        while (!go.load()) std::this_thread::yield();
        for (auto& a : late) m.addAgent(tt, a.get());
    });
    go = true;
    for (int k = 0; k < 300; k++) m.rebalanceAgents(self);
    adder.join();
    // 4 agents from the fixture plus 400 late ones. Reading the list and the counters without
    // locks is fine from here on, because the adder has been joined and balancing has stopped.
    EXPECT_EQ(404u, m.agents.size());
    // Every directory handed out is in exactly one agent's queue.
    unsigned long long sent = 0, held = 0;
    for (auto& a : agents) sent += a->sent, held += a->agentQueue.count();
    for (auto& a : late) sent += a->sent, held += a->agentQueue.count();
    EXPECT_EQ(sent, held);
    EXPECT_EQ(200u, sent + ds.queued);
    // The fixture's TearDown knows just its own agents, so the elements held by the late ones are
    // deleted here.
    for (auto& a : late)
        while (QueueElement* e = a->agentQueue.removeFirst()) delete e;
    // The writers go before the stream they share is closed, so that none of them outlives it.
    lateWriters.clear();
    fclose(sink);
}

// The monitor ----------------------------------------------------------------

TEST_F(Balancing, TheMonitorEndsOnceEveryAgentIsIdle) {
    AgentRow own = helper(4, 2);
    own.local = true;
    add(own);
    AgentRow busy = helper(18, 9);
    busy.busy = 2;
    AgentState* h = add(busy);
    // The monitor needs its own agent at construction, which the fixture's m does not have, so a
    // second master over the same scan takes both agents. m itself is not balanced in this test.
    DirScanMaster withOwn(&ds, agents[0].get());
    withOwn.addAgent(self, agents[0].get());
    withOwn.addAgent(self, h);
    std::atomic<bool> ended{false};
    std::thread mon([&] {
        ThreadThing tt("monitor", 2);
        withOwn.monitor_local_state(tt, nullptr);
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ended.load()) << "a helper is still busy";
    // The helper's information line: idle now.
    static CodePlace cp("test.inf");
    // Follows the order a state change needs: the agent's fields under its own lock, then the
    // rebalance flag under agentLock, then the post. Posting before the flag is set could wake the
    // monitor with nothing to do and leave it asleep again.
    h->lock(cp, &self);
    h->busyReaders = 0;
    h->unlock(cp, &self);
    ds.agentLock.lock(cp, &self);
    ds.rebalance = true;
    ds.agentLock.unlock(cp, &self);
    ds.agentPost(cp, &self, "agent");
    for (int k = 0; k < 500 && !ended.load(); k++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended.load());
    // Gives the monitor a way out after the five-second wait has failed: a lost and finished agent
    // no longer counts, so the own agent's idleness can end the walk and the join below need not
    // hang.
    if (!ended.load()) {
        h->lost = h->finished = true;
        ds.agentPost(cp, &self, "agent");
    }
    mon.join();
    // One step found the helper busy and at least one more found it idle, hence two or more.
    EXPECT_GE(agents[0]->infos, 2u) << "one per balancing step";
}

// End and statistics -----------------------------------------------------------

// The end wait holds for a live agent that has not ended and for a lost one
// whose recovery is under way (its counts come with the recovery's end), and
// skips one whose recovery is done; the totals after it hold every count.
TEST(DirScanMasterEnd, TheEndWaitHoldsUntilEveryAgentEndedOrWasRecovered) {
    static CodePlace cp("test.fini");
    for (bool holderLost : {false, true}) {
        SCOPED_TRACE(holderLost ? "a lost agent in recovery" : "a live agent");
        ThreadThing self("balance", 0);
        DirScan ds;
        DirScanMaster m(&ds, nullptr);
        AgentState holder(1, 1, 18, 9, 1), ended(1, 2, 18, 9, 1), recovered(1, 3, 18, 9, 1);
        // Of the three agents, just holder lacks finished, so it alone can keep the waiter asleep.
        // The lost but unfinished variant must hold the wait in the same way as the live one.
        for (AgentState* a : {&holder, &ended, &recovered}) {
            a->init(&ds, nullptr, nullptr);
            ASSERT_TRUE(m.addAgent(self, a));
        }
        holder.lost = holderLost;
        ended.finished = true;
        ended.directories = 100;
        recovered.lost = recovered.finished = true;
        recovered.directories = 5;
        // Published by the waiter before it starts to wait, so the main thread knows which thread
        // to watch. It points to an object on the waiter's stack and must not be used after the
        // join.
        std::atomic<ThreadThing*> waiting{nullptr};
        std::atomic<bool> back{false};
        unsigned long long total = 0;
        std::thread waiter([&] {
            ThreadThing tt("waiter", 3);
            waiting = &tt;
            EXPECT_EQ(0, m.wait_all_fini(tt));
            total = m.stats_totaling();
            back = true;
        });
        EXPECT_TRUE(sleepsInWait(waiting, back)) << "the wait returned before the agent was done";
        // Its end, or its recovery's: the counts, then the flag.
        m.lock(cp, &self);
        holder.lock(cp, &self);
        holder.directories = 20;
        holder.finished = true;
        holder.unlock(cp, &self);
        m.broadcast(cp, &self);
        m.unlock(cp, &self);
        waiter.join();
        EXPECT_TRUE(back.load());
        // 20 from the holder, 100 from the ended agent and 5 from the recovered one.
        EXPECT_EQ(125u, total) << "every agent's counts are in the totals";
    }
}

TEST_F(Balancing, TotalsSumEveryAgentAndPrintOneLineEach) {
    struct Stats {
        unsigned long long d, f, o, e;
    };
    const Stats rows[] = {{10, 100, 1, 2}, {5, 50, 0, 1}, {0, 0, 0, 0}};
    for (const Stats& s : rows) {
        AgentState* a = add(helper(18, 9));
        a->directories = s.d, a->files = s.f, a->others = s.o, a->errors = s.e;
    }
    agents[1]->lost = true;  // a lost helper's counts still count
    agents[0]->sent = 12, agents[0]->infos = 3, agents[0]->requests = 2, agents[0]->emptyAnswers = 1;
    m.agents.push_back(nullptr);  // an empty entry is skipped
    // Errors are summed separately and are not part of the returned total: 15 directories + 150
    // files + 1 other = 166, with the 3 errors left out.
    EXPECT_EQ(166u, m.stats_totaling());
    EXPECT_EQ(15u, m.directories);
    EXPECT_EQ(150u, m.files);
    EXPECT_EQ(1u, m.others);
    EXPECT_EQ(3u, m.errors);

    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    // Prints the master's totals as computed by the stats_totaling call above, after one line for
    // each agent present. The prefix is put in front of every line.
    m.stats_g_printf(f, "~ ");
    fclose(f);
    std::string out(text, len);
    free(text);
    EXPECT_EQ(
        "~  id:0 dirs:10 files:100 other:1 errors:2 sentels:12 infs:3 rq:2 neg:1\n"
        "~  id:1 dirs:5 files:50 other:0 errors:1 sentels:0 infs:0 rq:0 neg:0\n"
        "~  id:2 dirs:0 files:0 other:0 errors:0 sentels:0 infs:0 rq:0 neg:0\n"
        "~  Dirwalk total:166 entries, with dirs:15 files:150 other:1 errors:3\n",
        out);
}

// addAgent reports a refusal by returning false and leaves the list as it was, so a caller must
// check the result before it relies on the agent being balanced.
TEST(DirScanMasterAgents, ThePlaceholderAndAClosedMasterRefuseAgents) {
    ThreadThing self("add", 0);
    AgentState a(1, 3, 18, 9, 1);
    DirScanMaster placeholder(true);
    EXPECT_FALSE(placeholder.addAgent(self, &a));
    EXPECT_STREQ("DirScanMaster_DUMMY", placeholder.lt_name);
    EXPECT_TRUE(placeholder.closed);
    EXPECT_EQ(0u, placeholder.inFlightLimit);
    DirScan ds;
    DirScanMaster walking(&ds, nullptr);
    EXPECT_EQ(48u, walking.inFlightLimit);
    EXPECT_TRUE(walking.addAgent(self, &a));
    walking.closed = true;
    EXPECT_FALSE(walking.addAgent(self, &a));
    EXPECT_EQ(1u, walking.agents.size());
}

// Checkpoints and recovery -------------------------------------------------------

void writeCheckpoint(const std::string& path, const std::vector<std::tuple<char, long, long, std::string>>& recs,
                     bool complete, bool badSum = false) {
    // Writes a checkpoint as recovery expects it: one record per tuple of type, position, length
    // and file name, then a 'V' record with the running sum. write_cpr updates sum by reference,
    // so the records must be written before the 'V'. Leaving out the 'V' gives a cut checkpoint, a
    // sum off by one a damaged one.
    WorkFile f(path.c_str(), "w", false, true);
    unsigned long sum = 0;
    for (const auto& r : recs) {
        fcString t(std::get<3>(r).c_str());
        f.write_cpr(std::get<0>(r), std::get<1>(r), std::get<2>(r), t, sum);
    }
    if (complete) f.write_cpv('V', badSum ? sum + 1 : sum);
    f.close();
}

void writeBytes(const std::string& path, size_t n) {
    std::ofstream f(path);
    f << std::string(n, 'x');
}

// Returns -1 for a missing file, which lets a test tell a deleted file from an empty one.
long fileSize(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A shared work directory whose name holds a blank, a quote and a bracket.
class LostHelper : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dsmastXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        base = tmpl;
        qz = base + "/sh it's [x]";
        ASSERT_EQ(0, mkdir(qz.c_str(), 0700));
        qz += "/qz_tmp";
        ASSERT_EQ(0, mkdir(qz.c_str(), 0700));
        prq = qz + "/PRQ.";
        pil = qz + "/PIL.";
        oldPRQ = usePRQname;
        oldPIL = usePILname;
        // The globals point into the fixture's strings, so prq and pil must not be changed while a
        // test runs, and TearDown has to restore the old pointers before the strings are
        // destroyed.
        usePRQname = prq.c_str();
        usePILname = pil.c_str();
        oldDebug = debugg;
        // The fatal code and the impact counts are process-wide; clearing them before and after
        // keeps one test's failure out of the next.
        runcodes_reset_for_test();
    }
    void TearDown() override {
        usePRQname = oldPRQ;
        usePILname = oldPIL;
        debugg = oldDebug;
        sidbug = nullptr;
        siderr = nullptr;
        runcodes_reset_for_test();
        // Removes base and not qz: the quote in qz's name would end the quoted shell argument
        // early.
        std::string cmd = "rm -rf '" + base + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    std::string base, qz, prq, pil;
    const char* oldPRQ = nullptr;
    const char* oldPIL = nullptr;
    bool oldDebug = false;
};

// When both verify, the longer logged length wins. On equal lengths a position of -1, nothing
// pending, beats a real one, then the larger position wins, and a full tie goes to A. When neither
// verifies, 42 means that both were cut, and 33 that at least one was damaged.
TEST_F(LostHelper, TheCheckpointChoice) {
    enum Kind { complete, cut, damaged };
    struct Case {
        const char* why;
        Kind a, b;
        long aLen, bLen;
        int rc;
        long end;  // the chosen checkpoint's logged length, -1: none chosen
        const char* debugLine;
        long aPos = 10, bPos = 10;  // their pending positions
        long pos = 10;              // the chosen one's
    };
    const Case cases[] = {
        {"both verify, B logged more", complete, complete, 100, 200, 0, 200, "Checkpoint B for client 5 chosen over A."},
        {"both verify, equal: A", complete, complete, 150, 150, 0, 150, "Checkpoint A for client 5 chosen over B."},
        {"both verify, A logged more", complete, complete, 250, 200, 0, 250, "Checkpoint A for client 5 chosen over B."},
        {"only A verifies", complete, cut, 100, 300, 0, 100, "Checkpoint A for client 5 chosen because B did not"},
        {"only B verifies", damaged, complete, 300, 120, 0, 120, "Checkpoint B for client 5 chosen because A did not"},
        {"neither complete", cut, cut, 100, 200, 42, -1, "Checkpoints A and B for client 5: neither complete."},
        {"A damaged, B cut: A's code", damaged, cut, 100, 200, 33, -1, "neither verified!! Cannot recover!!"},
        {"A cut, B damaged: B's code", cut, damaged, 100, 200, 33, -1, "neither verified!! Cannot recover!!"},
        {"A later with nothing pending", complete, complete, 200, 100, 0, 200, "Checkpoint A for client 5 chosen over B.",
         -1, 10, -1},
        {"B later with nothing pending", complete, complete, 100, 200, 0, 200, "Checkpoint B for client 5 chosen over A.",
         10, -1, -1},
        {"equal logs: B has nothing pending", complete, complete, 150, 150, 0, 150,
         "Checkpoint B for client 5 chosen over A.", 10, -1, -1},
        {"equal logs: A further on", complete, complete, 150, 150, 0, 150, "Checkpoint A for client 5 chosen over B.", 40,
         10, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Client 5's lists end in ".5". The name ending in ".15" shares the last digit, so it
        // catches a match that leaves out the dot.
        std::string log = prq + "5.elQ", mine0 = pil + "0.5", mine1 = pil + "3.5", other = pil + "0.15";
        // Written anew for each case, since the previous one may have cut the log or deleted the
        // lists.
        writeBytes(log, 400);
        writeBytes(mine0, 10);
        writeBytes(mine1, 10);
        writeBytes(other, 10);
        writeCheckpoint(prq + "5.cpA", {{'Q', c.aPos, c.aLen, log}}, c.a != cut, c.a == damaged);
        writeCheckpoint(prq + "5.cpB", {{'Q', c.bPos, c.bLen, log}}, c.b != cut, c.b == damaged);
        AgentState agent(1, 5, 18, 9, 1);
        DirScanMaster m(true);
        long pos = -1, end = -1;
        // With the choice flag false the call must have no effect on the files, whatever state the
        // checkpoints are in; the same checkpoints are then used for the real choice.
        EXPECT_EQ(0, m.verify_checkpoint(agent, false, &pos, &end)) << "without a choice: 0";
        EXPECT_EQ(400, fileSize(log)) << "and nothing cut";

        debugg = true;
        char* text = nullptr;
        size_t len = 0;
        FILE* dbg = open_memstream(&text, &len);
        sidbug = dbg;
        EXPECT_EQ(c.rc, m.verify_checkpoint(agent, true, &pos, &end));
        sidbug = nullptr;
        fclose(dbg);
        debugg = false;
        std::string out(text, len);
        free(text);
        EXPECT_NE(std::string::npos, out.find(c.debugLine)) << out;
        if (c.end >= 0) {
            EXPECT_EQ(c.pos, pos);
            EXPECT_EQ(c.end, end);
            EXPECT_EQ(c.end, fileSize(log)) << "the log cut back to the checkpoint";
        } else {
            EXPECT_EQ(400, fileSize(log));
        }
        // With 42 no checkpoint was ever completed, so the helper's lists are dropped. After a
        // choice, or with 33, they are kept.
        bool listsGone = c.rc == 42;
        EXPECT_EQ(listsGone ? -1 : 10, fileSize(mine0));
        EXPECT_EQ(listsGone ? -1 : 10, fileSize(mine1));
        EXPECT_EQ(10, fileSize(other)) << "another helper's list stays";
    }
}

class RecoveryRun : public LostHelper {
protected:
    // Runs the recovery with the error stream redirected to memory and returns the text, with the
    // result code in rc. siderr is reset before the stream is closed so that nothing can write to
    // a closed stream. The thread's name and number, serv and 7, appear in the message.
    std::string recover(DirScanMaster& m, AgentState& a, int& rc) {
        char* text = nullptr;
        size_t len = 0;
        FILE* err = open_memstream(&text, &len);
        siderr = err;
        ThreadThing self("serv", 7);
        rc = m.recover_lost_agent(self, a, "node2:4711", 7);
        siderr = nullptr;
        fclose(err);
        std::string out(text, len);
        free(text);
        return out;
    }
};

TEST_F(RecoveryRun, UnacknowledgedDirectoriesComeBackAndTheWalkIsTold) {
    ThreadThing self("serv", 7);
    DirScan ds;
    DirScanMaster m(&ds, nullptr);
    AgentState a(1, 5, 18, 9, 1);
    a.init(&ds, nullptr, nullptr);
    ASSERT_TRUE(m.addAgent(self, &a));
    for (int k = 0; k < 3; k++) ds.EnqueueWork(self, "", ("x" + std::to_string(k)).c_str(), 10 + k, 1, 0, 0);
    // simpleDequeue moves the directory into the agent's queue of unacknowledged ones but does not
    // raise sent, so the test sets sent itself. With 3 sent and 3 waiting, none was acknowledged,
    // and recovery succeeds although no checkpoint files exist.
    for (int k = 0; k < 3; k++) ASSERT_NE(nullptr, ds.simpleDequeue(self, a));
    a.sent = 3;
    int rc = -1;
    std::string err = recover(m, a, rc);
    EXPECT_EQ(0, rc);
    EXPECT_NE(std::string::npos,
              err.find("on node node2:4711 (serv[7]), but all work items were recovered.")) << err;
    EXPECT_EQ(3u, ds.queued);
    EXPECT_TRUE(a.lost);
    EXPECT_TRUE(a.finished);
    EXPECT_TRUE(ds.rebalance) << "the monitor is asked to balance";
    EXPECT_EQ(0, get_fatal_rc());
    while (QueueElement* e = ds.work.removeFirst()) delete e;
}

TEST_F(RecoveryRun, LoggedDirectoriesAfterTheCheckpointComeBackToo) {
    ThreadThing self("serv", 7);
    DirScan ds;
    DirScanMaster m(&ds, nullptr);
    AgentState a(1, 5, 18, 9, 1);
    a.init(&ds, nullptr, nullptr);
    // The helper's queue log: three directories it found itself; its
    // checkpoint B made the first safe.
    std::string log = prq + "5.elQ";
    {
        WorkFile f(log.c_str(), "w", false, true);
        f.setEOR('\n', '\n');
        fprintf(f.stream(), "%x:%x:%x:%d!%s\n", 0x21, 1, 'D', 4, "h/d0");
        f.flush();
        fprintf(f.stream(), "%x:%x:%x:%d!%s\n", 0x22, 1, 'D', 4, "h/d1");
        fprintf(f.stream(), "%x:%x:%x:%d!%s\n", 0x23, 1, 'D', 4, "h/d2");
        f.close();
    }
    // One record is 15 bytes long, so the log has 45. Checkpoint B says that 45 were logged and
    // that pending work starts at 15, which leaves d1 and d2 to be read back. B is chosen over A
    // because 45 is more than A's 0.
    long first = static_cast<long>(std::string("21:1:44:4!h/d0\n").size());
    writeCheckpoint(prq + "5.cpA", {{'Q', 0, 0, log}}, true);
    writeCheckpoint(prq + "5.cpB", {{'Q', first, fileSize(log), log}}, true);
    a.sent = 4;  // all acknowledged
    int rc = -1;
    std::string err = recover(m, a, rc);
    EXPECT_EQ(0, rc) << err;
    EXPECT_EQ(2u, ds.queued) << "the two logged after the checkpoint";
    EXPECT_STREQ("h/d1", static_cast<DirQElement*>(ds.work.first())->path.c_str());
    while (QueueElement* e = ds.work.removeFirst()) delete e;
}

TEST_F(RecoveryRun, CheckpointsThatCannotBeVerifiedAreFatal) {
    ThreadThing self("serv", 7);
    DirScan ds;
    DirScanMaster m(&ds, nullptr);
    AgentState a(1, 5, 18, 9, 1);
    a.init(&ds, nullptr, nullptr);
    std::string log = prq + "5.elQ";
    writeBytes(log, 100);
    writeCheckpoint(prq + "5.cpA", {{'Q', 0, 50, log}}, true, true);
    writeCheckpoint(prq + "5.cpB", {{'Q', 0, 60, log}}, false);
    // Two sent and none waiting means both were acknowledged, so what became of them is known from
    // the checkpoints alone. With A damaged and B cut there is nothing to recover from, and the 33
    // also becomes the process's fatal code.
    a.sent = 2;
    int rc = -1;
    std::string err = recover(m, a, rc);
    EXPECT_EQ(33, rc);
    EXPECT_NE(std::string::npos, err.find("on node node2:4711 (serv[7]) and recovery failed.")) << err;
    EXPECT_EQ(33, get_fatal_rc());
    EXPECT_EQ(1u, impact_count(IMPACT_DIRSCAN));
    EXPECT_EQ(100, fileSize(log)) << "nothing cut";
}

TEST_F(RecoveryRun, NothingEverCheckpointedDeletesTheListsAndRecoversTheRest) {
    ThreadThing self("serv", 7);
    DirScan ds;
    DirScanMaster m(&ds, nullptr);
    AgentState a(1, 5, 18, 9, 1);
    a.init(&ds, nullptr, nullptr);
    writeBytes(pil + "0.5", 10);
    // Both checkpoint files exist but hold no record and no 'V', which is the 42 case of the
    // choice. Recovery does not treat that as a failure: it returns 0, deletes the list and puts
    // the one unacknowledged directory back in the shared queue.
    writeCheckpoint(prq + "5.cpA", {}, false);
    writeCheckpoint(prq + "5.cpB", {}, false);
    ds.EnqueueWork(self, "", "x", 10, 1, 0, 0);
    ASSERT_NE(nullptr, ds.simpleDequeue(self, a));
    a.sent = 2;  // one acknowledged, one not
    int rc = -1;
    std::string err = recover(m, a, rc);
    EXPECT_EQ(0, rc) << err;
    EXPECT_EQ(1u, ds.queued);
    EXPECT_EQ(-1, fileSize(pil + "0.5"));
    while (QueueElement* e = ds.work.removeFirst()) delete e;
}

}  // namespace
