// ctest-label: sql
// The query interface: preparation of both kinds and their failures, the
// state rules of open, fetch, reset and cancel, the end of rows and the
// warnings that outlive it, the result accessors, and what a query costs:
// nothing allocated per row after the first, nothing left after it is
// unprepared or destroyed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/sqlrows.h"

// ---- allocation counting: every operator new and every fcAlloc ----

namespace {
// This counter only grows, so a test reads it before and after a stretch and uses the difference.
// Both counters are plain longs, so the measured stretches must run on one thread.
long g_allocations = 0;  // operator new and fcAlloc calls
long g_live = 0;         // operator new blocks not yet deleted

// Goes to malloc directly and not through operator new, so a request made through fcAlloc is
// counted once and g_live stays a count of operator new blocks.
void* countingMalloc(size_t n) {
    g_allocations++;
    return std::malloc(n);
}
}  // namespace

// Replaces the global operator for the whole test program. A request for 0 bytes takes 1, because
// new must return a usable, distinct pointer. When malloc fails the program aborts instead of
// throwing, so callers never see null.
void* operator new(size_t n) {
    g_allocations++;
    g_live++;
    void* p = std::malloc(n ? n : 1);
    if (!p) std::abort();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
// Deleting null is legal and must not be counted, or g_live would drop without a matching new.
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live--;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The compiler may choose the sized forms; sending them the same way keeps their releases in the
// count.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

using sqltest::fetchAll;
using sqltest::list;

namespace {

// A test-only function, reached by name through the extended-function
// registry: TRUE (or FALSE for WARNFALSE) with warning 1 recorded on every
// evaluation, as a truncated string would.
class WarnFunction : public sqlFunction {
public:
    // Builds the prototype that is handed to the registry. It belongs to no query and is not
    // evaluated itself; it serves as the source for fabricate.
    WarnFunction(const char* name, bool truth) : sqlFunction(), w_name(name), w_truth(truth) {}
    WarnFunction(sqlQueryRep* q, int token, const char* name, bool truth)
        : sqlFunction(q, Xfun, token), w_name(name), w_truth(truth) {}

    // Creates the value that evaluate writes into without a check, so prepare has to run first.
    // The value is made through the query.
    int prepare(sqlScope*, int, int) override {
        resultValue = sqlValueBase::create(query, SQL::DT_BOOLEAN, 0, 0);
        complexity = 1;
        return 0;
    }
    int evaluate() override {
        // A positive code is a warning: it is recorded in the status, yet evaluate still returns 0
        // and the row goes on to be judged by the Boolean.
        query->logRC(1);
        resultValue->setBoolean(w_truth ? SQL::True : SQL::False);
        return 0;
    }
    const char* name() const override { return w_name; }
    // Makes the node that goes into a query's tree, copying the prototype's name and truth value.
    // Arguments are ignored, so WARNTRUE() needs none.
    sqlFunction* fabricate(sqlQueryRep* q, int token, sqlFunction**, int) override {
        return new WarnFunction(q, token, w_name, w_truth);
    }

private:
    // The pointer is kept, not the text, and is passed on to the fabricated nodes. The names given
    // below are string literals, which live as long as the program.
    const char* w_name;
    bool w_truth;
};

// Objects with static lifetime, so the addresses given to registr remain valid for the whole run.
WarnFunction warnTrue("WARNTRUE", true);
WarnFunction warnFalse("WARNFALSE", false);

class Query : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sqlxfuns_use(nullptr);
        // The suite set-up can run more than once in a process, for instance with --gtest_repeat.
        // The static flag keeps the two functions from being registered a second time.
        static bool registered = false;
        if (!registered) {
            sqlXfunFunction::registr(&warnTrue);
            sqlXfunFunction::registr(&warnFalse);
            registered = true;
        }
    }
    // This is not done in the constructor because the ASSERT macros need a function returning
    // void. The five rows are chosen around size 1024: 1025 and 1024 stand on either side of ">
    // 1024", and the third row has a NULL time.
    void SetUp() override {
        files = sqltest::addTable(db, "FILES",
                                  "NAME:VARCHAR(256)\tFILE_SIZE:BIGINT\tMODIFICATION_TIME:TIMESTAMP",
                                  {{"a.tmp", "2048", "2024-01-02 03:04:05"},
                                   {"b.txt", "4096", "2024-01-03 03:04:05"},
                                   {"c.tmp", "100", nullptr},
                                   {"d.tmp", "1025", "2024-01-05 03:04:05"},
                                   {"e.tmp", "1024", "2024-01-06 03:04:05"}});
        ASSERT_NE(files, nullptr);
        q = sqlQuery::create(&db, &status);
        ASSERT_NE(q, nullptr);
    }
    // The query goes before db and status, whose addresses it was given. destroy accepts null, so
    // this also works when SetUp stopped before creating the query.
    void TearDown() override { sqlQuery::destroy(q); }

    // The text is passed with its length. The final 1 becomes the query's rounding setting.
    int search(const std::string& text, const char* table = "FILES") {
        return q->prepareSearch("VASK", table, text.data(), int(text.size()), 1);
    }
    int prepare(const std::string& text) {
        return q->prepare("VASK", text.data(), int(text.size()), 1);
    }
    // Date, time, zone and user are fixed so that results do not depend on the clock or on who
    // runs the tests.
    int open() { return q->open(fcDate(2024, 1, 2, 0), fcTime(3, 4, 5, 0), 0, ""); }
    // The row numbers (1-based) that satisfy the prepared search, each row
    // alone in the table, as the policy engine evaluates one file at a time.
    std::vector<int> matches() {
        // One prepared search is opened again for each row, without a close in between. A row that
        // does not qualify leaves status 100 or a warning, both positive, and the loop goes on; a
        // negative status is an error and ends it. The row selection is undone at the end, so
        // later statements in the same test see the whole table.
        std::vector<int> out;
        for (int r = 0; r < files->getRowCount(); r++) {
            files->selectRow(r);
            if (open() != 0) break;
            if (q->fetch() == 0) out.push_back(r + 1);
            if (status.getSQLRC() < 0) break;
        }
        files->selectAllRows();
        return out;
    }

    MemDatabase db;
    sqlStatusArea status;
    sqlQuery* q = nullptr;
    MemTableData* files = nullptr;
};

// Row 1 (2048) and row 4 (1025) pass both conditions; row 5 has exactly 1024 and row 2 is no
// '.tmp'. In the second search row 3 comes in through its NULL time and row 2 through its size.
// The second preparation replaces the first without an unprepare.
TEST_F(Query, SearchPerRow) {
    ASSERT_EQ(search("WHERE FILE_SIZE > 1024 AND NAME LIKE '%.tmp'"), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
    EXPECT_EQ(matches(), std::vector<int>({1, 4}));
    ASSERT_EQ(search("WHEN MODIFICATION_TIME IS NULL OR FILE_SIZE = 4096"), 0);
    EXPECT_EQ(matches(), std::vector<int>({2, 3}));
    EXPECT_NE(q->getRootFunction(), nullptr);
    EXPECT_EQ(q->getDegree(), 0);  // the rows carry no columns
}

TEST_F(Query, OneRowTableEndsWith100) {
    files->selectRow(0);
    ASSERT_EQ(search("WHERE FILE_SIZE = 2048"), 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(q->fetch(), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
    // fetch returns -1 at the end of rows just as it does for an error, so a caller has to look at
    // the status to tell them apart: 100 here, negative for an error.
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), 100);
    // A row that does not satisfy it ends at the first fetch.
    ASSERT_EQ(search("WHERE FILE_SIZE = 1"), 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), 100);
    // reset restarts the rows of the open query.
    ASSERT_EQ(search("WHERE FILE_SIZE = 2048"), 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(q->fetch(), 0);
    EXPECT_EQ(q->fetch(), -1);
    // reset must also clear the 100 left by the last fetch, and it needs no new open to start
    // over.
    EXPECT_EQ(q->reset(), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
    EXPECT_EQ(q->fetch(), 0);
}

TEST_F(Query, AWarningOutlivesTheEndOfRows) {
    files->selectRow(0);
    ASSERT_EQ(search("WHERE WARNTRUE()"), 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(q->fetch(), 0);
    EXPECT_EQ(status.getSQLRC(), 1);
    // The end of rows would normally record 100, but the warning from the first row is kept. A
    // caller that waits for exactly 100 would miss this end; -1 with a code that is not negative
    // is the sign to use.
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), 1);  // not 100
    ASSERT_EQ(search("WHERE WARNFALSE()"), 0);
    ASSERT_EQ(open(), 0);
    // The row was rejected, yet evaluating it recorded the warning, so that shows instead of 100.
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), 1);
    // The next open clears it.
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
}

TEST_F(Query, EmptyAndBlankSearchTexts) {
    // An empty text prepares successfully but gives nothing that can be opened, while a text of
    // blanks or a comment gives a search that accepts all five rows. Both have a null root
    // function, so that accessor cannot tell them apart.
    ASSERT_EQ(search(""), 0);
    EXPECT_EQ(q->getRootFunction(), nullptr);
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(status.getSQLRC(), -201);
    for (const char* blank : {" ", "\t\n", "/* no condition */"}) {
        SCOPED_TRACE(blank);
        ASSERT_EQ(search(blank), 0);
        EXPECT_EQ(q->getRootFunction(), nullptr);
        EXPECT_EQ(matches(), std::vector<int>({1, 2, 3, 4, 5}));
    }
}

TEST_F(Query, StatementsOfTheWrongKind) {
    // The same empty text that a search accepts is an incomplete statement here.
    EXPECT_EQ(prepare(""), -1);
    EXPECT_EQ(status.getSQLRC(), -307);
    EXPECT_EQ(prepare("WHERE FILE_SIZE = 1"), -1);
    EXPECT_EQ(status.getSQLRC(), -301);
    EXPECT_STREQ(status.getParm1(), "WHERE");
    EXPECT_EQ(search("SELECT NAME FROM FILES"), -1);
    EXPECT_EQ(status.getSQLRC(), -301);
    EXPECT_STREQ(status.getParm1(), "SELECT");
    EXPECT_EQ(status.getOffset(), 0);
    EXPECT_EQ(status.getLength(), 6);
    // Nothing half-prepared is left to open.
    status.clear();
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(status.getSQLRC(), -201);
}

struct FailCase {
    const char* why;
    bool isSearch;
    const char* text;
    int code;
    const char* parm1;
    // Position of the offending part, counted from 0 at the start of the text. In "WHERE FILE_SIZE
    // =" the text simply ends, so the offset is its full length, 17, and the length is 0. For
    // incompatible operands the position is that of the operator, offset 16, not of an operand.
    int offset, length;
};

TEST_F(Query, PreparationFailures) {
    const FailCase cases[] = {
        {"incomplete after an operator", true, "WHERE FILE_SIZE =", -307, "", 17, 0},
        {"stopped at an operator", true, "WHERE FILE_SIZE = = 1", -305, "=", 18, 1},
        {"stopped at an identifier", true, "WHERE FILE_SIZE = 1 b", -303, "B", 20, 1},
        {"an unknown character", true, "WHERE ?b = 1", -308, "?b", 6, 2},
        {"a bad number", true, "WHERE FILE_SIZE = 5DAYS", -309, "5DAYS", 18, 5},
        {"a bad hex literal", true, "WHERE NAME = X'4G'", -310, "'4G'", 14, 4},
        {"a bad name", true, "WHERE t.1x = 1", -311, "t.1x", 6, 4},
        {"an unclosed quote", true, "WHERE NAME = 'abc", -314, "'abc", 13, 4},
        {"an unknown column", true, "WHERE NOSUCH = 1", -344, "NOSUCH", 6, 6},
        {"a qualified unknown column", true, "WHERE FILES.NOSUCH = 1", -344, "FILES.NOSUCH", 6,
         12},
        {"an unknown function", true, "WHERE foo(1) = 1", -348, "FOO", 6, 3},
        {"incompatible operands", true, "WHERE FILE_SIZE = 'x'", -315, "LARGEINT", 16, 1},
        {"an unknown table", false, "SELECT NAME FROM NOSUCH", -343, "NOSUCH", 17, 6},
        {"an unknown column in a select list", false, "SELECT NOSUCH FROM FILES", -344, "NOSUCH",
         7, 6},
    };
    // One query object runs through all the cases and the status is not cleared between them, so
    // each preparation has to drop the error of the one before. The last two checks show that a
    // failure leaves neither a tree nor columns behind.
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.why);
        int rc = c.isSearch ? search(c.text) : prepare(c.text);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(status.getSQLRC(), c.code);
        EXPECT_STREQ(status.getParm1(), c.parm1);
        EXPECT_EQ(status.getOffset(), c.offset);
        EXPECT_EQ(status.getLength(), c.length);
        EXPECT_EQ(q->getRootFunction(), nullptr);
        EXPECT_EQ(q->getDegree(), 0);
    }
}

TEST_F(Query, UnknownTablesAndTheCatalogSchema) {
    // The search's table is asked in its schema only.
    EXPECT_EQ(search("WHERE 1 = 1", "NOSUCH"), -1);
    EXPECT_EQ(status.getSQLRC(), -343);
    // From here on the database names a catalog schema. It helps only names written without a
    // schema: COLUMNS is found there, whereas VASK.COLUMNS still fails although the same table
    // name exists in SYSCAT.
    db.setCatalogSchema("SYSCAT");
    MemTableData* cat = db.addTable("SYSCAT", "COLUMNS");
    ASSERT_EQ(cat->addColumn("COLNAME", SQL::DT_VARCHAR, 32, 0), 0);
    const char* cell = "NAME";
    ASSERT_EQ(cat->addRow(&cell, 1), 0);
    // An unqualified table missing from the default schema is tried there.
    ASSERT_EQ(prepare("SELECT COLNAME FROM COLUMNS"), 0);
    int code = 0;
    EXPECT_EQ(fetchAll(q, status, &code), list({"NAME"}));
    EXPECT_EQ(prepare("SELECT COLNAME FROM VASK.COLUMNS"), -1);
    EXPECT_EQ(status.getSQLRC(), -343);
    ASSERT_EQ(prepare("SELECT COLNAME FROM SYSCAT.COLUMNS"), 0);
}

TEST_F(Query, NamesBeyondABarrierAndTooManyLevels) {
    // A column reference that finds its name only beyond a barrier, and a
    // select iterator that finds no free scope level.
    sqlQueryRep local(&db, &status);
    // The outer level offers column T.A. An empty level is pushed above it and marked with the
    // barrier, so the lookup has to cross the barrier to reach the name. It then reports -346,
    // which differs from the -344 of a name found nowhere.
    sqlScopeInfo outer;
    outer.tableName = "T";
    outer.columnName = "A";
    sqlValueBase* value = sqlValueBase::create(&local, SQL::DT_INTEGER, 0, 0);
    void* values[1] = {value};
    sqlScope scope;
    scope.pushLevel(&outer, values, 1);
    scope.pushLevel(nullptr, nullptr, 0);
    scope.setSearchBarrier();
    sqlColValFunction* ref = new sqlColValFunction(&local, 0, "", "T", "A");
    EXPECT_EQ(ref->prepare(&scope, 0, 0), -1);
    EXPECT_EQ(status.getSQLRC(), -346);
    EXPECT_STREQ(status.getParm1(), "T.A");

    status.clear();
    while (scope.getCurrentLevel() < sqlScope::MaxLevels - 1) scope.pushLevel(nullptr, nullptr, 0);
    // The loop above has filled the scope up to its last level. FILES does exist, so the failure
    // comes from the level the select iterator itself needs, not from the table.
    sqlIterator* scan = new sqlBaseTableIterator(&local, 0, "VASK", "FILES", "FILES");
    sqlIterator* sel = new sqlSelectIterator(&local, 0, scan, nullptr, nullptr);
    EXPECT_EQ(sel->prepare(&scope), -1);
    EXPECT_EQ(status.getSQLRC(), -336);
}

TEST_F(Query, StateRules) {
    // Unprepared.
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(status.getSQLRC(), -201);
    // Without this the -201 would stay, as a held error keeps later ones from being recorded.
    status.clear();
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), -202);
    // Prepared, not open.
    ASSERT_EQ(search("WHERE FILE_SIZE > 0"), 0);
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), -202);
    status.clear();
    EXPECT_EQ(q->reset(), -1);
    EXPECT_EQ(status.getSQLRC(), -202);
    // While an error is held nothing more is recorded.
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), -202);
    // Open, then cancelled.
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(q->fetch(), 0);
    // cancel only sets a flag; the fetch that follows notices it and records -421. The flag stays
    // set, so the further fetch and the reset fail too.
    q->cancel();
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), -421);
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(q->reset(), -1);
    EXPECT_EQ(status.getSQLRC(), -421);
    // A new open clears the flag and the status.
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
    EXPECT_EQ(q->fetch(), 0);
    // close ends the evaluation: the table is closed, fetch is refused.
    q->close();
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), -202);
    // Equal counts prove that the table was closed, including the evaluation that was cancelled
    // and then replaced by a new open.
    EXPECT_EQ(files->counters.opens, files->counters.closes);
    // Cancelled before the first row is noticed at the first row step.
    ASSERT_EQ(open(), 0);
    // No row has been asked for yet, and reset is the call that reports the cancellation.
    q->cancel();
    EXPECT_EQ(q->reset(), -1);
    EXPECT_EQ(status.getSQLRC(), -421);
}

TEST_F(Query, EveryOpenClearsTheStatus) {
    ASSERT_EQ(search("WHERE FILE_SIZE > 0"), 0);
    files->selectRow(0);
    // The injected error strikes one fetch and is then used up. The open before it succeeds, and
    // the second open and fetch work again, so the old -411 must not linger in the status.
    files->injectFetchError(-411);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), -411);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(q->fetch(), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
}

TEST_F(Query, TimeZoneIsClamped) {
    ASSERT_EQ(search("WHERE 1 = 1"), 0);
    // The interface has no accessors for these settings, so the tests read them from the
    // implementing class.
    sqlQueryRep* rep = static_cast<sqlQueryRep*>(q);
    // The allowed range is -779 to 780 minutes and is not symmetric. The rows take values at the
    // limits and beyond them: -900 becomes -779, 1000 becomes 780, and 779 passes unchanged.
    const int cases[][2] = {{-900, -779}, {-779, -779}, {0, 0}, {779, 779}, {780, 780},
                            {1000, 780}};
    for (const auto& c : cases) {
        // A null user is accepted and stored as an empty string.
        ASSERT_EQ(q->open(fcDate(2024, 1, 2, 0), fcTime(), c[0], nullptr), 0);
        EXPECT_EQ(rep->timeZoneMinutes, c[1]) << c[0];
        EXPECT_STREQ(rep->currentUser.c_str(), "");
    }
    ASSERT_EQ(q->open(fcDate(2024, 1, 2, 0), fcTime(), 0, "root"), 0);
    EXPECT_STREQ(rep->currentUser.c_str(), "root");
    q->close();
    EXPECT_STREQ(rep->currentUser.c_str(), "");
}

TEST_F(Query, ResultColumns) {
    ASSERT_EQ(prepare("SELECT NAME, FILE_SIZE AS SZ, (1 = 1) FROM FILES"), 0);
    EXPECT_EQ(q->getDegree(), 3);
    EXPECT_STREQ(q->getColumnName(0), "NAME");
    EXPECT_STREQ(q->getColumnName(1), "SZ");
    // An expression without AS has no name and gives "", the same answer as an index out of range.
    // getDegree is the way to tell whether a column exists.
    EXPECT_STREQ(q->getColumnName(2), "");
    EXPECT_STREQ(q->getColumnName(3), "");
    EXPECT_STREQ(q->getColumnName(-1), "");
    EXPECT_EQ(q->getColumnValue(3), nullptr);
    EXPECT_EQ(q->getRootFunction(), nullptr);
    int code = 0;
    std::vector<std::string> rows = fetchAll(q, status, &code);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "a.tmp|2048|TRUE");
    q->unprepare();
    EXPECT_EQ(q->getDegree(), 0);
    EXPECT_EQ(q->getColumnValue(0), nullptr);
}

TEST_F(Query, EstimatedRowsAboveOneWarn) {
    ASSERT_EQ(search("WHERE FILE_SIZE > 0"), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
    files->setEstimatedSize(2);
    // The estimate is read at preparation, so the search has to be prepared again to see it. The
    // warning does not make the preparation fail.
    ASSERT_EQ(search("WHERE FILE_SIZE > 0"), 0);
    EXPECT_EQ(status.getSQLRC(), 3);
}

TEST_F(Query, SettingsAndLevels) {
    sqlQueryRep* rep = static_cast<sqlQueryRep*>(q);
    EXPECT_EQ(q->setLangFeatureLevel(345), 345);
    // A lower level is ignored, and the call returns the level in force, 345, not the one asked
    // for.
    EXPECT_EQ(q->setLangFeatureLevel(322), 345);
    EXPECT_EQ(q->getLangFeatureLevel(), 345);
    ASSERT_EQ(prepare("SELECT NAME FROM FILES"), 0);
    EXPECT_EQ(rep->optimisationLevel, 2);
    EXPECT_EQ(rep->rounding, 1);
    q->setDateTimeFormat(SQL::EurFormat);
    EXPECT_EQ(rep->dateTimeFormat, SQL::EurFormat);
    ASSERT_EQ(search("WHERE 1 = 1"), 0);
    // A search is prepared at level 0 and a statement at level 2. Preparing also sets the date
    // format back to ISO, so setDateTimeFormat has to be called after the preparation it is meant
    // for.
    EXPECT_EQ(rep->optimisationLevel, 0);
    EXPECT_EQ(rep->dateTimeFormat, SQL::IsoFormat);
    ASSERT_EQ(q->prepareSearch("VASK", "FILES", "WHERE 1 = 1", 11, 0), 0);
    EXPECT_EQ(rep->rounding, 0);
    q->unprepare();
    EXPECT_EQ(rep->optimisationLevel, 2);
    EXPECT_STREQ(rep->defaultSchema.c_str(), "");
    EXPECT_EQ(q->getLangFeatureLevel(), 345);  // unprepare keeps it
}

TEST_F(Query, QueriesAreRingMembers) {
    DoublyLinkedList<sqlQuery> owned;
    sqlQuery* a = sqlQuery::create(&db, &status);
    sqlQuery* b = sqlQuery::create(&db, &status);
    owned.addLast(a);
    owned.addLast(b);
    EXPECT_EQ(owned.count(), 2);
    // Destroying a query takes it out of the list it belongs to, so the owner need not remove it
    // first.
    sqlQuery::destroy(a);
    EXPECT_EQ(owned.count(), 1);
    EXPECT_EQ(owned.first(), b);
    sqlQuery::destroy(b);
    EXPECT_TRUE(owned.isEmpty());
    sqlQuery::destroy(nullptr);
}

// The per-file road: after the first row, open and fetch allocate nothing.
TEST_F(Query, NoAllocationPerRowAfterTheFirst) {
    // fcAlloc gets the counting function for this test, and the previous one is kept so that it
    // can be put back.
    fcMallocFn previous = fcAllocSetMalloc(countingMalloc);
    long start = g_allocations;
    ASSERT_EQ(search("WHERE FILE_SIZE > 1024 AND NAME LIKE '%.tmp' AND MODIFICATION_TIME IS "
                     "NOT NULL"),
              0);
    EXPECT_GT(g_allocations, start);  // the counting sees the preparation
    files->selectRow(0);
    ASSERT_EQ(open(), 0);
    // This first open and fetch is left out of the measurement, as buffers may still be allocated
    // here.
    q->fetch();
    long before = g_allocations;
    int matched = 0;
    for (int pass = 0; pass < 3; pass++) {
        for (int r = 0; r < files->getRowCount(); r++) {
            files->selectRow(r);
            ASSERT_EQ(open(), 0);
            if (q->fetch() == 0) matched++;
        }
    }
    long during = g_allocations - before;
    fcAllocSetMalloc(previous);
    EXPECT_EQ(during, 0);
    // Rows 1 and 4 match in each of the three passes, 2 * 3 = 6, so the measured loop did real
    // work.
    EXPECT_EQ(matched, 6);
}

// The deepest nesting the parser accepts is prepared, evaluated and freed
// by recursion over the tree; the main thread's stack holds it.
TEST_F(Query, DeepestNestingIsEvaluatedAndFreed) {
    const int depth = 4996;  // NOT ( costs the parser two stack entries
    std::string text = "WHERE ";
    for (int i = 0; i < depth; i++) text += "NOT (";
    text += "FILE_SIZE = 2048";
    for (int i = 0; i < depth; i++) text += ")";
    ASSERT_EQ(search(text), 0) << status.getSQLRC();
    EXPECT_EQ(matches(), std::vector<int>({1}));  // an even number of NOTs
    q->unprepare();
    // Offset 6 is just behind "WHERE ". The 4997th level is one too many, so the two searches pin
    // the limit from both sides.
    text.insert(6, "NOT (");
    text += ")";
    EXPECT_EQ(search(text), -1);
    EXPECT_EQ(status.getSQLRC(), -300);
}

// Preparing, evaluating and then unpreparing or destroying leaves nothing
// behind; the sanitizer build checks the same for every allocation.
TEST_F(Query, NothingOutlivesAQuery) {
    const struct {
        bool isSearch;
        const char* text;
    } cases[] = {
        {true, "WHERE FILE_SIZE > 1024 AND NAME LIKE '%.tmp'"},
        {true, "WHERE NOT (FILE_SIZE IN (1, 2, 3) OR NAME BETWEEN 'a' AND 'b')"},
        {true, "WHERE XFUN('nosuch')"},
        {true, "WHERE WARNTRUE()"},
        {true, "WHERE ?"},
        {true, "WHERE a = 1 )"},
        {true, ""},
        {false, "SELECT (FILE_SIZE = 1) FROM FILES"},
        {false, "SELECT * FROM FILES, FILES X WHERE FILES.NAME = X.NAME"},
        {false, "SELECT DISTINCT NAME FROM FILES"},
        {false, "SELECT X.* FROM FILES"},
        {false, "SELECT (DATE 'x') FROM FILES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool destroy : {false, true}) {
            // Taken before the status area and the query exist, so whatever they allocate has to
            // be gone again when the counts are compared.
            long live = g_live;
            sqlStatusArea st;
            sqlQuery* local = sqlQuery::create(&db, &st);
            int rc = c.isSearch ? local->prepareSearch("VASK", "FILES", c.text, int(strlen(c.text)), 1)
                                : local->prepare("VASK", c.text, int(strlen(c.text)), 1);
            // Several texts fail at preparation and the empty one fails at open; those queries
            // must be freed just as completely. The result of fetch does not matter here.
            if (rc == 0 && local->open(fcDate(2024, 1, 2, 0), fcTime(), 0, "") == 0) local->fetch();
            // Left open on purpose: destruction must close the table too.
            if (!destroy) {
                local->unprepare();
                // unprepare must empty the query's own lists at once, before destroy gets a chance
                // to do it.
                EXPECT_EQ(static_cast<sqlQueryRep*>(local)->values.countNZ(), 0);
                EXPECT_EQ(static_cast<sqlQueryRep*>(local)->functions.countNZ(), 0);
                EXPECT_EQ(static_cast<sqlQueryRep*>(local)->iterators.countNZ(), 0);
            }
            sqlQuery::destroy(local);
            // The status area is still alive at the comparison and may hold error parameters, so
            // it is cleared first.
            st.clear();
            EXPECT_EQ(g_live, live);
            EXPECT_EQ(files->counters.opens, files->counters.closes);
        }
    }
}

}  // namespace
