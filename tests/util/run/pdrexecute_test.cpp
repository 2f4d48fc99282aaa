// ctest-label: run
// Execution threads over a shared record source: how records and bunches are
// counted as done, failed and skipped for executors that collect counts and
// for ones that do not, the warnings and impact classes they raise, idle
// threads, read errors, which records run while the source lock is held, the
// group total, and the records a bunch checkout clears.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "util/cand/pdrbrx.h"
#include "util/run/exec/pdrexecute.h"
#include "util/run/runsettings.h"
#include "util/scan/inode2dir.h"

namespace {

// One scripted record: o done, f fails, s skipped; "+" marks a record that
// is not the last of its bunch; "E<n>" makes the read answer n there.
struct Step {
    char kind;
    bool more;
    int readError;
};

std::vector<Step> parseScript(const char* text) {
    std::vector<Step> steps;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        if (w[0] == 'E')
            steps.push_back({'E', false, std::stoi(w.substr(1))});
        else
            steps.push_back({w[0], w.size() > 1 && w[1] == '+', 0});
    }
    return steps;
}

class TestRecord : public GXR {
public:
    bool more_in_bunch() const override { return step.more; }
    Step step{'o', false, 0};
    int index = -1;
};

class ScriptSource : public GXRGenerator {
public:
    explicit ScriptSource(const char* text) : CondyThing(true), steps(parseScript(text)) {}
    int read(GXR& record) override {
        if (next >= steps.size()) return 42;
        if (steps[next].kind == 'E') return steps[next].readError;
        TestRecord& r = static_cast<TestRecord&>(record);
        r.step = steps[next];
        r.index = static_cast<int>(next++);
        stat_bump();
        return 0;
    }
    int getPos(long& p) override {
        p = static_cast<long>(next);
        return 0;
    }
    int setPos(long p) override {
        next = static_cast<size_t>(p);
        return 0;
    }
    std::vector<Step> steps;
    size_t next = 0;
};

// What the executors saw: per record index, whether the source lock was
// held (by any thread) while it was executed.
struct Seen {
    std::mutex lk;
    std::vector<std::pair<int, bool>> lockHeld;
};

class ScriptExecutor : public GXRExecutor {
public:
    ScriptExecutor(bool collects, CondyThing* sourceLock, Seen* seen)
        : collects(collects), sourceLock(sourceLock), seen(seen) {}
    int write(const GXR& g) override {
        const TestRecord& r = static_cast<const TestRecord&>(g);
        stat_bump();
        if (seen) {
            bool held = false;
            std::thread probe([&] {
                held = pthread_mutex_trylock(&sourceLock->mutex) == EBUSY;
                if (!held) pthread_mutex_unlock(&sourceLock->mutex);
            });
            probe.join();
            std::lock_guard<std::mutex> g2(seen->lk);
            seen->lockHeld.push_back({r.index, held});
        }
        switch (r.step.kind) {
        case 'f': failed++; return 5;
        case 's': skipped++; return 0;
        default: done++; return 0;
        }
    }
    int error_collection(int& d, int& f, int& s) override {
        return collects ? GXRExecutor::error_collection(d, f, s) : 0;
    }
    bool collects;
    CondyThing* sourceLock;
    Seen* seen;
};

class ScriptModule : public PdrRecordModule {
public:
    GXR* makeRecord() override { return new TestRecord; }
    GXRExecutor* makeExecutor(const char*, pdrExecuteMulti&) override {
        return new ScriptExecutor(collects, sourceLock, seen);
    }
    bool collects = false;
    CondyThing* sourceLock = nullptr;
    Seen* seen = nullptr;
};

class Execution : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        pdrRecordModule = &module;
    }
    void TearDown() override {
        pdrRecordModule = nullptr;
        runcodes_reset_for_test();
    }
    // Runs threads over the script; answers the source's error count.
    UInt64 run(ScriptSource& src, int threads, pdrExecuteMulti& group) {
        GXRGenShared shared(&src, &src);
        module.sourceLock = &src;
        ThreadThing self("executionTest");
        Inode2DirPathname paths;
        EXPECT_EQ(group.pdrExecute(self, nullptr, "/vorq/fs1", "ix", shared, paths, false, threads, nullptr, true),
                  0);
        return shared.get_count_errors();
    }
    // pdrExecute without a work service on threads local threads.
    void executeLocally(PDRReaderBRX& source, int threads) {
        ThreadThing self("executionTest");
        Inode2DirPathname paths;
        Int32 threadsBefore = xThreads;
        xThreads = threads;
        EXPECT_EQ(pdrExecute(self, source, nullptr, "/vorq/fs1", "ix", nullptr, paths), 0);
        xThreads = threadsBefore;
    }
    ScriptModule module;
};

TEST_F(Execution, CountingRules) {
    struct Case {
        const char* why;
        const char* script;
        bool collects;
        int threads;
        UInt64 errors;  // failed and skipped records added to the source
        UInt64 bunchImpacts, lostImpacts;
        int warn, warn2;
    } cases[] = {
        {"single records all done", "o o o", false, 1, 0, 0, 0, 0, 0},
        {"an empty list", "", false, 3, 0, 0, 0, 0, 0},
        {"without counts a failure in a bunch fails the whole bunch", "o+ f+ o", false, 1, 3, 1, 0, 9, 0},
        {"without counts a failing last record fails the bunch", "o+ o+ f", false, 1, 3, 1, 0, 9, 0},
        {"with counts only the failed record counts", "o+ f+ o", true, 1, 1, 1, 0, 9, 0},
        {"each failed bunch counts once", "f+ f f+ o f+ f", false, 1, 6, 3, 0, 9, 0},
        {"a failed bunch does not spill into the next", "f o+ o", false, 1, 1, 1, 0, 9, 0},
        {"skips count with the errors and give the second warning", "s+ o o", true, 1, 1, 0, 0, 0, 9},
        {"fewer bunches than threads: the idle threads end quietly", "o f", false, 4, 1, 1, 0, 9, 0},
        {"a read error ends the thread with it", "o E71", false, 1, 0, 0, 1, 71, 0},
        {"a read error in a bunch", "o+ f+ E71", false, 1, 2, 1, 1, 71, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        module.collects = c.collects;
        ScriptSource src(c.script);
        pdrExecuteMulti group;
        EXPECT_EQ(run(src, c.threads, group), c.errors) << c.why;
        EXPECT_EQ(impact_count(IMPACT_BUNCH_ERRORS), c.bunchImpacts) << c.why;
        EXPECT_EQ(impact_count(IMPACT_MANY_PDRS_LOST), c.lostImpacts) << c.why;
        EXPECT_EQ(get_warn_rc(), c.warn) << c.why;
        EXPECT_EQ(get_warn2_rc(), c.warn2) << c.why;
        EXPECT_EQ(get_fatal_rc(), 0) << c.why;
    }
}

TEST_F(Execution, OnlyTheLastRecordOfABunchRunsOutsideTheLock) {
    Seen seen;
    module.seen = &seen;
    ScriptSource src("o+ o+ o o o+ o");
    pdrExecuteMulti group;
    run(src, 1, group);
    std::vector<std::pair<int, bool>> want = {{0, true}, {1, true}, {2, false}, {3, false}, {4, true}, {5, false}};
    EXPECT_EQ(seen.lockHeld, want);
}

TEST_F(Execution, GroupTotalAddsEveryThreadsProgress) {
    std::string script;
    for (int i = 0; i < 50; i++) script += i % 5 == 4 ? "o " : "o+ ";
    ScriptSource src(script.c_str());
    pdrExecuteMulti group;
    EXPECT_EQ(run(src, 3, group), 0u);
    EXPECT_EQ(group.groupTotal(), 50u);
    EXPECT_EQ(src.get_count_reads(), 50u);
}

TEST_F(Execution, LocalExecutionClearsTheRecordsRead) {
    ScriptSource src("o+ o f o+ o");
    PDRReaderBRX brx(src, true);
    executeLocally(brx, 2);
    EXPECT_EQ(brx.get_count_cleared(), 5u);
    EXPECT_EQ(brx.get_count_errors(), 1u);
}

TEST_F(Execution, RoundRobinOverSeveralListsExecutesEveryRecordOnce) {
    Seen seen;
    module.seen = &seen;
    ScriptSource first("o+ o o o+ o+ o"), second("o o+ o");
    PDRReaderBRX a(first, true), b(second, true);
    PDRReaderMMX rr;
    rr.append(&a);
    rr.append(&b);
    // The executors probe the first list's lock; what counts here is that
    // every record is executed once.
    module.sourceLock = &first;
    executeLocally(rr, 3);
    EXPECT_EQ(rr.get_count_cleared(), 9u);
    EXPECT_EQ(rr.final_rc(), 42);
    EXPECT_EQ(seen.lockHeld.size(), 9u);
    EXPECT_EQ(first.get_count_reads() + second.get_count_reads(), 9u);
}

}  // namespace
