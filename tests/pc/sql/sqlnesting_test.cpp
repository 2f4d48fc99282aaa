// ctest-label: sql
// The deepest nesting the parser accepts, carried through the whole road:
// preparation, evaluation, clean-up and destruction recurse over the tree,
// and only the parser's stack bounds it. Each chain is run on a thread whose
// stack is painted first, so the test reports how much stack the road
// needs, and then once more on the main thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "tests/sanitizer_build.h"
#include "tests/tools/sqltesthost/memdatabase.h"

namespace {

// A chain nested n deep around the comparison A = 1.
struct Chain {
    const char* name;
    std::string (*text)(int depth);
    // Whether the one row qualifies at that depth.
    bool (*matches)(int depth);
};

std::string repeat(const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += piece;
    return s;
}

const Chain chains[] = {
    {"NOT (NOT (...))",
     [](int n) { return "WHERE " + repeat("NOT (", n) + "A = 1" + repeat(")", n); },
     [](int n) { return n % 2 == 0; }},
    {"A = 1 AND (A = 1 AND (...))",
     [](int n) { return "WHERE " + repeat("A = 1 AND (", n) + "A = 1" + repeat(")", n); },
     [](int) { return true; }},
    {"(A = 1) = ((A = 1) = (...))",
     [](int n) { return "WHERE " + repeat("(A = 1) = (", n) + "A = 1" + repeat(")", n); },
     [](int) { return true; }},
    // Operator chains nest to the left without growing the parser's stack;
    // the query bounds them itself.
    {"A + 0 + 0 ... = 1", [](int n) { return "WHERE A" + repeat(" + 0", n) + " = 1"; },
     [](int) { return true; }},
    {"'a' || 'a' ... <> ''", [](int n) { return "WHERE 'a'" + repeat(" || 'a'", n) + " <> ''"; },
     [](int) { return true; }},
    {"A ** 1 ** 1 ... = 1", [](int n) { return "WHERE A" + repeat(" ** 1", n) + " = 1"; },
     [](int) { return true; }},
};

struct Road {
    int prepared = -2;
    int opened = -2;
    int fetched = -2;
    int code = 0;
};

// Prepare, open, fetch, close and destroy one query over the table.
Road runRoad(MemDatabase* db, const std::string& text) {
    Road r;
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(db, &status);
    r.prepared = q->prepareSearch("VASK", "T", text.c_str(), int(text.size()), 1);
    if (r.prepared == 0) {
        r.opened = q->open(fcDate(2024, 2, 29, 4), fcTime(12, 0, 0, 0), 0, "");
        if (r.opened == 0) r.fetched = q->fetch();
        q->close();
    }
    r.code = status.getSQLRC();
    sqlQuery::destroy(q);
    return r;
}

bool parses(MemDatabase* db, const Chain& chain, int depth) {
    std::string text = chain.text(depth);
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(db, &status);
    q->prepareSearch("VASK", "T", text.c_str(), int(text.size()), 1);
    const bool ok = status.getSQLRC() != -300;
    sqlQuery::destroy(q);
    return ok;
}

// The largest depth the parser takes, by bisection.
int deepestAccepted(MemDatabase* db, const Chain& chain) {
    int good = 1, bad = 10000;
    EXPECT_TRUE(parses(db, chain, good));
    EXPECT_FALSE(parses(db, chain, bad));
    while (bad - good > 1) {
        const int mid = (good + bad) / 2;
        (parses(db, chain, mid) ? good : bad) = mid;
    }
    return good;
}

// ---- running on a painted stack ----

constexpr size_t PaintedStackSize = 256u << 20;
constexpr unsigned char Paint = 0xA5;

struct Job {
    MemDatabase* db;
    std::string text;
    Road road;
};

void* runJob(void* arg) {
    Job* job = static_cast<Job*>(arg);
    job->road = runRoad(job->db, job->text);
    return nullptr;
}

// The bytes of stack the job touched (the stack grows downwards).
size_t stackUsed(Job* job) {
    void* stack = mmap(nullptr, PaintedStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return 0;
    memset(stack, Paint, PaintedStackSize);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, PaintedStackSize);
    pthread_t thread;
    size_t used = 0;
    if (pthread_create(&thread, &attr, runJob, job) == 0) {
        pthread_join(thread, nullptr);
        const unsigned char* p = static_cast<const unsigned char*>(stack);
        size_t untouched = 0;
        while (untouched < PaintedStackSize && p[untouched] == Paint) untouched++;
        used = PaintedStackSize - untouched;
    }
    pthread_attr_destroy(&attr);
    munmap(stack, PaintedStackSize);
    return used;
}

class SqlNesting : public ::testing::Test {
protected:
    void SetUp() override {
        MemTableData* t = db.addTable("VASK", "T");
        ASSERT_NE(nullptr, t);
        ASSERT_EQ(0, t->addColumn("A", SQL::DT_INTEGER, 0, 0));
        const char* row[] = {"1"};
        ASSERT_EQ(0, t->addRow(row, 1));
    }
    MemDatabase db;
};

TEST_F(SqlNesting, TheDeepestAcceptedChainsRunAndAreFreed) {
#ifdef ZELT_TEST_TSAN
    GTEST_SKIP() << "single-threaded depth search, many times too slow under ThreadSanitizer";
#endif
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_STACK, &limit));
    const size_t mainStack = limit.rlim_cur == RLIM_INFINITY ? size_t(8u << 20) : limit.rlim_cur;

    for (const Chain& chain : chains) {
        const int depth = deepestAccepted(&db, chain);
        // Every level costs the parser at most three entries.
        EXPECT_GT(depth, 3000) << chain.name;

        Job job{&db, chain.text(depth), {}};
        const size_t used = stackUsed(&job);
        EXPECT_EQ(0, job.road.prepared) << chain.name << ": " << job.road.code;
        EXPECT_EQ(0, job.road.opened) << chain.name;
        EXPECT_EQ(chain.matches(depth) ? 0 : -1, job.road.fetched) << chain.name;
        if (!chain.matches(depth)) {
            EXPECT_EQ(100, job.road.code) << chain.name;
        }
        printf("[ stack    ] %s at depth %d: %zu KiB (main thread has %zu KiB)\n", chain.name,
               depth, used >> 10, mainStack >> 10);
        RecordProperty(std::string("stack_kib_") + std::to_string(&chain - chains),
                       int(used >> 10));
        EXPECT_GT(used, 0u) << chain.name;
        EXPECT_LT(used, mainStack) << chain.name;

        // And on the main thread itself.
        const Road road = runRoad(&db, chain.text(depth));
        EXPECT_EQ(0, road.prepared) << chain.name;
        EXPECT_EQ(chain.matches(depth) ? 0 : -1, road.fetched) << chain.name;
    }
}

// One level past the parser's limit is refused with -300 and nothing built
// stays behind (the sanitizer build checks the freeing).
TEST_F(SqlNesting, PastTheLimitIsRefused) {
#ifdef ZELT_TEST_TSAN
    GTEST_SKIP() << "single-threaded depth search, many times too slow under ThreadSanitizer";
#endif
    for (const Chain& chain : chains) {
        const int depth = deepestAccepted(&db, chain);
        const Road road = runRoad(&db, chain.text(depth + 1));
        EXPECT_EQ(-1, road.prepared) << chain.name;
        EXPECT_EQ(-300, road.code) << chain.name;
    }
    // Operator nodes count along the whole path, across parentheses: two
    // chains of 3,000 and 2,001 nested in each other are one too many.
    const std::string nested =
        "WHERE ((A" + repeat(" + 0", 3000) + ") * 1" + repeat(" * 1", 2000) + ") = 1";
    EXPECT_EQ(-300, runRoad(&db, nested).code);
    const std::string fits =
        "WHERE ((A" + repeat(" + 0", 2999) + ") * 1" + repeat(" * 1", 2000) + ") = 1";
    EXPECT_EQ(0, runRoad(&db, fits).fetched);
    // Side by side they do not add up.
    const std::string sideBySide =
        "WHERE A" + repeat(" + 0", 4000) + " = 1" + " AND A" + repeat(" * 1", 4000) + " = 1";
    EXPECT_EQ(0, runRoad(&db, sideBySide).fetched);
}

}  // namespace
