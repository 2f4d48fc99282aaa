// ctest-label: sql
// Row iterators through whole queries over the test host: key bounds at
// optimisation level 2 on indexed tables (comparisons, BETWEEN, LIKE
// prefixes in byte order), the selection's constant conditions and wanted
// columns, joins and star entries, name resolution across joined tables,
// and the clauses whose iterators are still placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/sql/sqliterator.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "tests/pc/sql/sqlrows.h"

using sqltest::fetchAll;
using sqltest::list;
using sqltest::valueText;

namespace {

class Iterators : public ::testing::Test {
protected:
    void SetUp() override {
        files = sqltest::addTable(db, "T", "NAME:VARCHAR(16)\tFILE_SIZE:BIGINT\tOWNER:INTEGER",
                                  {{"f7", "7", "1"},
                                   {"f2", "2", "2"},
                                   {"f9", "9", "1"},
                                   {"f1", "1", "3"},
                                   {"f5", "5", "1"},
                                   {"f3", "3", "2"},
                                   {"f8", "8", "1"},
                                   {"f4", "4", "3"},
                                   {"f6", "6", "1"}});
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->declareIndex({{1, SQL::Ascending}}, false), 0);
        q = static_cast<sqlQueryRep*>(sqlQuery::create(&db, &status));
    }
    void TearDown() override { sqlQuery::destroy(q); }

    int prepare(const std::string& text) {
        return q->prepare("VASK", text.data(), int(text.size()), 1);
    }
    // The scan under the select iterator at the root.
    sqlBaseTableIterator* scan() const {
        sqlSelectIterator* sel = static_cast<sqlSelectIterator*>(q->iteratorRoot);
        return static_cast<sqlBaseTableIterator*>(sel->getSource());
    }
    sqlSelectIterator* select() const { return static_cast<sqlSelectIterator*>(q->iteratorRoot); }
    std::vector<std::string> rows() {
        int code = 0;
        std::vector<std::string> r = fetchAll(q, status, &code);
        lastCode = code;
        return r;
    }

    MemDatabase db;
    sqlStatusArea status;
    sqlQueryRep* q = nullptr;
    MemTableData* files = nullptr;
    int lastCode = 0;
};

struct BoundCase {
    const char* why;
    const char* condition;
    bool empty;
    const char* low;  // "" for none
    int lowInclusive;
    const char* high;
    int highInclusive;
    bool conditionKept;  // still evaluated per row
    std::vector<std::string> rows;
};

TEST_F(Iterators, KeyBoundsFromComparisons) {
    const BoundCase cases[] = {
        {"above 5 and below 3 is empty", "FILE_SIZE > 5 AND FILE_SIZE < 3", true, "", 0, "", 0,
         false, {}},
        {"equality sets both bounds", "FILE_SIZE = 5", false, "5", 1, "5", 1, false, list({"f5"})},
        {"a constant on the left", "5 < FILE_SIZE", false, "5", 0, "", 0, false,
         list({"f6", "f7", "f8", "f9"})},
        {"a half-open range", "FILE_SIZE > 3 AND FILE_SIZE <= 6", false, "3", 0, "6", 1, false,
         list({"f4", "f5", "f6"})},
        {"BETWEEN", "FILE_SIZE BETWEEN 3 AND 4", false, "3", 1, "4", 1, false, list({"f3", "f4"})},
        {"the stricter low bound wins", "FILE_SIZE > 3 AND FILE_SIZE > 5 AND FILE_SIZE >= 5",
         false, "5", 0, "", 0, false, list({"f6", "f7", "f8", "f9"})},
        {"the stricter high bound wins", "FILE_SIZE <= 4 AND FILE_SIZE < 4 AND FILE_SIZE <= 9",
         false, "", 0, "4", 0, false, list({"f1", "f2", "f3"})},
        {"bounds that meet exclusively", "FILE_SIZE < 5 AND FILE_SIZE = 5", true, "", 0, "", 0,
         false, {}},
        {"bounds that meet inclusively", "FILE_SIZE <= 5 AND FILE_SIZE >= 5", false, "5", 1,
         "5", 1, false, list({"f5"})},
        {"a column compared with itself", "FILE_SIZE = FILE_SIZE", false, "", 0, "", 0, true,
         list({"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"})},
        {"not-equal offers nothing", "FILE_SIZE <> 5", false, "", 0, "", 0, true,
         list({"f1", "f2", "f3", "f4", "f6", "f7", "f8", "f9"})},
        {"OR offers nothing", "FILE_SIZE < 2 OR FILE_SIZE > 8", false, "", 0, "", 0, true,
         list({"f1", "f9"})},
        {"a column off the index", "OWNER = 3", false, "", 0, "", 0, true, list({"f1", "f4"})},
        {"the other operand stays", "FILE_SIZE > 4 AND OWNER = 1", false, "4", 0, "", 0, true,
         list({"f5", "f6", "f7", "f8", "f9"})},
        {"NOT BETWEEN offers nothing", "FILE_SIZE NOT BETWEEN 2 AND 8", false, "", 0, "", 0, true,
         list({"f1", "f9"})},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.why);
        files->counters = MemTableData::Counters();
        ASSERT_EQ(prepare(std::string("SELECT NAME FROM T WHERE ") + c.condition), 0)
            << status.getSQLRC() << " " << status.getParm1();
        sqlBaseTableIterator* s = scan();
        EXPECT_EQ(s->isRangeEmpty(), c.empty ? 1 : 0);
        int inclusive = -1;
        // An empty range keeps what was applied before it emptied.
        if (c.empty) {
            EXPECT_EQ(rows(), c.rows);
            EXPECT_EQ(files->counters.opens, 0);
            continue;
        }
        const sqlValueBase* low = s->getLowKey(0, &inclusive);
        EXPECT_EQ(low ? valueText(low) : "", c.low);
        if (low) {
            EXPECT_EQ(inclusive, c.lowInclusive);
        }
        const sqlValueBase* high = s->getHighKey(0, &inclusive);
        EXPECT_EQ(high ? valueText(high) : "", c.high);
        if (high) {
            EXPECT_EQ(inclusive, c.highInclusive);
        }
        if (!c.empty) {
            EXPECT_EQ(select()->getWhere() != nullptr, c.conditionKept);
        }
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(lastCode, 100);
        // An empty range never opens the table.
        EXPECT_EQ(files->counters.opens, c.empty ? 0 : 1);
    }
}

TEST_F(Iterators, BoundsPositionTheHostAndStopTheScan) {
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE >= 3 AND FILE_SIZE < 5"), 0);
    EXPECT_EQ(rows(), list({"f3", "f4"}));
    EXPECT_EQ(files->counters.lastResetKeyCount, 1);
    EXPECT_EQ(files->counters.lastResetInclusive, 1);
    // Positioned at 3, the scan reads 3, 4 and stops at 5.
    EXPECT_EQ(files->counters.rowsDelivered, 3);

    files->counters = MemTableData::Counters();
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE > 7"), 0);
    EXPECT_EQ(rows(), list({"f8", "f9"}));
    EXPECT_EQ(files->counters.lastResetInclusive, 0);

    // Without bounds the whole table is read and nothing positions it.
    files->counters = MemTableData::Counters();
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE OWNER = 2"), 0);
    EXPECT_EQ(rows(), list({"f2", "f3"}));
    EXPECT_EQ(files->counters.lastResetKeyCount, 0);
    EXPECT_EQ(files->counters.rowsDelivered, 9);
}

TEST_F(Iterators, NoOptimisationMeansNoBounds) {
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE = 5 NOOPT"), 0);
    EXPECT_EQ(q->optimisationLevel, 0);
    EXPECT_EQ(scan()->hasBounds(), 0);
    EXPECT_NE(select()->getWhere(), nullptr);
    EXPECT_EQ(rows(), list({"f5"}));
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE = 5 OPT(1)"), 0);
    EXPECT_EQ(scan()->hasBounds(), 0);
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE = 5 OPT"), 0);
    EXPECT_EQ(scan()->hasBounds(), 1);
}

TEST_F(Iterators, DescendingKeysTakeNoBounds) {
    ASSERT_EQ(files->declareIndex({{1, SQL::Descending}}, true), 0);
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE > 6"), 0);
    EXPECT_EQ(scan()->hasBounds(), 0);
    EXPECT_NE(select()->getWhere(), nullptr);
    EXPECT_EQ(rows(), list({"f9", "f8", "f7"}));
}

TEST_F(Iterators, TwoKeyColumns) {
    MemTableData* t = sqltest::addTable(db, "K", "A:INTEGER\tB:INTEGER",
                                        {{"1", "1"}, {"1", "5"}, {"2", "1"}, {"2", "2"},
                                         {"2", "3"}, {"2", "4"}, {"3", "1"}, {"3", "2"}});
    ASSERT_EQ(t->declareIndex({{0, SQL::Ascending}, {1, SQL::Ascending}}, true), 0);
    ASSERT_EQ(prepare("SELECT A, B FROM K WHERE A = 2 AND B < 3"), 0);
    EXPECT_EQ(rows(), list({"2|1", "2|2"}));
    // Positioned at A = 2 (B has no low bound); ends at (2, 3).
    EXPECT_EQ(t->counters.lastResetKeyCount, 1);
    EXPECT_EQ(t->counters.rowsDelivered, 3);
    // A later key past its bound only rejects while the earlier key is
    // below its own bound (1, 5), and ends the scan once the earlier key
    // sits on its bound (2, 2).
    t->counters = MemTableData::Counters();
    ASSERT_EQ(prepare("SELECT A, B FROM K WHERE A <= 2 AND B <= 1"), 0);
    EXPECT_EQ(rows(), list({"1|1", "2|1"}));
    EXPECT_EQ(t->counters.rowsDelivered, 4);
}

TEST_F(Iterators, ConstantConditions) {
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE 1 = 0"), 0);
    EXPECT_EQ(select()->isAlwaysEmpty(), 1);
    EXPECT_EQ(rows(), list({}));
    EXPECT_EQ(lastCode, 100);
    EXPECT_EQ(files->counters.opens, 0);
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE NOT 1 = 1"), 0);
    EXPECT_EQ(rows(), list({}));
    EXPECT_EQ(files->counters.opens, 0);
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE 1 = 1 AND FILE_SIZE < 2"), 0);
    EXPECT_EQ(rows(), list({"f1"}));
}

TEST_F(Iterators, ABareValueMustBeATruthValue) {
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE"), -1);
    EXPECT_EQ(status.getSQLRC(), -321);
    EXPECT_STREQ(status.getParm1(), "FILE_SIZE");
}

TEST_F(Iterators, OnlyReferencedColumnsAreFetched) {
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE OWNER = 1 NOOPT"), 0);
    EXPECT_EQ(scan()->isSelected(0), 1);
    EXPECT_EQ(scan()->isSelected(1), 0);
    EXPECT_EQ(scan()->isSelected(2), 1);
    // A key column that bounds the scan is read for the check, even when
    // the query names it nowhere else.
    ASSERT_EQ(prepare("SELECT NAME FROM T WHERE FILE_SIZE = 4"), 0);
    EXPECT_EQ(scan()->isSelected(1), 1);
    EXPECT_EQ(scan()->isSelected(2), 0);
    EXPECT_EQ(rows(), list({"f4"}));
}

TEST_F(Iterators, HostErrorsAreRecordedOnTheScansToken) {
    ASSERT_EQ(prepare("SELECT NAME FROM T"), 0);
    files->injectFetchError(-411);
    EXPECT_EQ(rows(), list({}));
    EXPECT_EQ(lastCode, -411);
    EXPECT_STREQ(status.getParm1(), "T");
    EXPECT_EQ(status.getOffset(), 17);
    EXPECT_EQ(status.getLength(), 1);
    files->injectOpenError(-411);
    EXPECT_EQ(rows(), list({}));
    EXPECT_EQ(lastCode, -411);
    EXPECT_EQ(rows().size(), 9u);  // the next open starts clean
}

TEST_F(Iterators, OrderKeysFollowTheSelectList) {
    ASSERT_EQ(prepare("SELECT OWNER, FILE_SIZE FROM T"), 0);
    ASSERT_EQ(q->iteratorRoot->getOrderDegree(), 1);
    EXPECT_EQ(q->iteratorRoot->getOrderKeys()[0].column, 1);
    EXPECT_EQ(q->iteratorRoot->isUnique(), 0);
    ASSERT_EQ(prepare("SELECT NAME FROM T"), 0);
    EXPECT_EQ(q->iteratorRoot->getOrderDegree(), 0);
    ASSERT_EQ(files->declareIndex({{1, SQL::Ascending}}, true), 0);
    ASSERT_EQ(prepare("SELECT FILE_SIZE FROM T"), 0);
    EXPECT_EQ(q->iteratorRoot->isUnique(), 1);
}

// ---- LIKE prefixes ----

struct PrefixCase {
    const char* why;
    std::string pattern;
    std::string low, high;  // bytes; "-" for none
};

TEST_F(Iterators, LikePrefixBounds) {
    std::string longPrefix(250, 'a'), tooLong(251, 'a');
    const PrefixCase cases[] = {
        {"a prefix", "ab%", "ab", "ac"},
        {"the whole pattern without wildcards", "ab", "ab", "ac"},
        {"up to the first underscore", "ab_c%", "ab", "ac"},
        {"a last byte of 0xFF carries", "a\xff%", "a\xff", std::string("b\0", 2)},
        {"only 0xFF bytes have no high key", "\xff\xff%", "\xff\xff", "-"},
        {"250 bytes still bound", longPrefix + "%", longPrefix, longPrefix.substr(0, 249) + "b"},
        {"251 bytes do not", tooLong + "%", "-", "-"},
        {"a leading wildcard", "%ab", "-", "-"},
        {"a leading underscore", "_b%", "-", "-"},
    };
    MemTableData* t = db.addTable("VASK", "L");
    ASSERT_EQ(t->addColumn("NAME", SQL::DT_VARCHAR, 300, 0), 0);
    ASSERT_EQ(t->declareIndex({{0, SQL::Ascending}}, false), 0);
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(prepare("SELECT NAME FROM L WHERE NAME LIKE '" + c.pattern + "'"), 0)
            << status.getSQLRC();
        sqlBaseTableIterator* s = scan();
        int inclusive = -1;
        const sqlValueBase* low = s->getLowKey(0, &inclusive);
        std::string lowBytes = low ? std::string(low->getCharPtr(), size_t(low->getCharLength())) : "-";
        EXPECT_EQ(lowBytes, c.low);
        if (low) {
            EXPECT_EQ(inclusive, 1);
        }
        const sqlValueBase* high = s->getHighKey(0, &inclusive);
        std::string highBytes =
            high ? std::string(high->getCharPtr(), size_t(high->getCharLength())) : "-";
        EXPECT_EQ(highBytes, c.high);
        if (high) {
            EXPECT_EQ(inclusive, 0);
        }
        // LIKE itself is still evaluated per row.
        EXPECT_NE(select()->getWhere(), nullptr);
    }
    for (const char* text : {"NAME NOT LIKE 'ab%'", "NAME LIKE 'ab%' ESCAPE '!'"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(prepare(std::string("SELECT NAME FROM L WHERE ") + text), 0);
        EXPECT_EQ(scan()->hasBounds(), 0);
    }
}

// The rows a LIKE prefix scan returns must be those LIKE matches, also for
// texts that a blank-padding comparison would rank below the prefix.
TEST_F(Iterators, LikePrefixKeepsEveryMatchingRow) {
    for (SQL::DataType type : {SQL::DT_VARCHAR, SQL::DT_CHAR}) {
        SCOPED_TRACE(type == SQL::DT_CHAR ? "CHAR column" : "VARCHAR column");
        MemDatabase local;
        MemTableData* t = local.addTable("VASK", "L");
        ASSERT_EQ(t->addColumn("NAME", type, 6, 0), 0);
        for (const char* name : {"aa", "ab", "ab\tx", "ab\001", "abc", "ac", "b"})
            ASSERT_EQ(t->addRow(&name, 1), 0);
        ASSERT_EQ(t->declareIndex({{0, SQL::Ascending}}, false), 0);
        sqlStatusArea st;
        sqlQuery* lq = sqlQuery::create(&local, &st);
        std::string text = "SELECT NAME FROM L WHERE NAME LIKE 'ab%'";
        ASSERT_EQ(lq->prepare("VASK", text.data(), int(text.size()), 1), 0);
        int code = 0;
        std::vector<std::string> got = fetchAll(lq, st, &code);
        for (std::string& g : got) g.erase(g.find_last_not_of(' ') + 1);  // CHAR padding
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, list({"ab", "ab\001", "ab\tx", "abc"}));
        EXPECT_EQ(code, 100);
        sqlQuery::destroy(lq);
    }
}

// ---- joins, star entries and qualified names ----

class Joins : public Iterators {
protected:
    void SetUp() override {
        Iterators::SetUp();
        pairs = sqltest::addTable(db, "P", "A:INTEGER\tB:VARCHAR(4)", {{"1", "x"}, {"2", "y"}});
        other = sqltest::addTable(db, "U", "A:INTEGER\tC:VARCHAR(4)", {{"10", "a"}, {"20", "b"}});
        one = sqltest::addTable(db, "O", "C:VARCHAR(4)", {{"one"}});
        empty = sqltest::addTable(db, "E", "Z:INTEGER", {});
        ASSERT_TRUE(pairs && other && one && empty);
    }
    MemTableData *pairs = nullptr, *other = nullptr, *one = nullptr, *empty = nullptr;
};

TEST_F(Joins, PairsOfRows) {
    ASSERT_EQ(prepare("SELECT * FROM P, E"), 0);
    EXPECT_EQ(q->getDegree(), 3);
    EXPECT_EQ(rows(), list({}));
    EXPECT_EQ(lastCode, 100);
    ASSERT_EQ(prepare("SELECT * FROM E, P"), 0);
    EXPECT_EQ(rows(), list({}));
    ASSERT_EQ(prepare("SELECT * FROM P, O"), 0);
    EXPECT_EQ(rows(), list({"1|x|one", "2|y|one"}));
    ASSERT_EQ(prepare("SELECT P.B, U.C FROM P, U"), 0);
    EXPECT_EQ(rows(), list({"x|a", "x|b", "y|a", "y|b"}));
    // Three tables join left to right.
    ASSERT_EQ(prepare("SELECT P.A, U.A, O.C FROM P, U, O"), 0);
    EXPECT_EQ(rows(), list({"1|10|one", "1|20|one", "2|10|one", "2|20|one"}));
}

TEST_F(Joins, TheLargerSideDrivesTheOuterLoop) {
    other->setEstimatedSize(5);
    ASSERT_EQ(prepare("SELECT P.B, U.C FROM P, U"), 0);
    EXPECT_EQ(status.getSQLRC(), 3);  // more than one row expected
    EXPECT_EQ(rows(), list({"x|a", "y|a", "x|b", "y|b"}));
    sqlJoinIterator* join = static_cast<sqlJoinIterator*>(select()->getSource());
    EXPECT_EQ(join->getEstimatedRows(), 5);
}

TEST_F(Joins, JoinOrderKeysComeFromTheOuterSide) {
    ASSERT_EQ(pairs->declareIndex({{1, SQL::Ascending}}, true), 0);
    pairs->setEstimatedSize(3);
    ASSERT_EQ(prepare("SELECT * FROM O, P"), 0);
    sqlJoinIterator* join = static_cast<sqlJoinIterator*>(select()->getSource());
    ASSERT_EQ(join->getOrderDegree(), 1);
    EXPECT_EQ(join->getOrderKeys()[0].column, 2);  // P.B after O's one column
    EXPECT_EQ(join->isUnique(), 0);
}

TEST_F(Joins, StarEntries) {
    ASSERT_EQ(prepare("SELECT U.*, P.B FROM P, U"), 0);
    ASSERT_EQ(q->getDegree(), 3);
    EXPECT_STREQ(q->getColumnName(0), "A");
    EXPECT_STREQ(q->getColumnName(1), "C");
    EXPECT_STREQ(q->getColumnName(2), "B");
    EXPECT_EQ(rows().front(), "10|a|x");
    ASSERT_EQ(prepare("SELECT VASK.O.* FROM O"), 0);
    EXPECT_EQ(rows(), list({"one"}));
    ASSERT_EQ(prepare("SELECT X.* FROM P"), -1);
    EXPECT_EQ(status.getSQLRC(), -344);
    EXPECT_STREQ(status.getParm1(), "X.*");
    ASSERT_EQ(prepare("SELECT OTHER.P.* FROM P"), -1);
    EXPECT_EQ(status.getSQLRC(), -344);
}

TEST_F(Joins, QualifiedNamesAcrossTables) {
    ASSERT_EQ(prepare("SELECT P.A FROM P, U WHERE U.A = 20"), 0);
    EXPECT_EQ(rows(), list({"1", "2"}));
    ASSERT_EQ(prepare("SELECT X.A FROM P X, U Y WHERE Y.C = 'a'"), 0);
    EXPECT_EQ(rows(), list({"1", "2"}));
    ASSERT_EQ(prepare("SELECT C FROM P, U"), 0);  // only U has C
    ASSERT_EQ(prepare("SELECT A FROM P, U"), -1);
    EXPECT_EQ(status.getSQLRC(), -345);
    EXPECT_STREQ(status.getParm1(), "A");
    ASSERT_EQ(prepare("SELECT P.Z FROM P, U"), -1);
    EXPECT_EQ(status.getSQLRC(), -344);
    EXPECT_STREQ(status.getParm1(), "P.Z");
    // The correlation name hides the table's own name.
    ASSERT_EQ(prepare("SELECT P.A FROM P X"), -1);
    EXPECT_EQ(status.getSQLRC(), -344);
}

// ---- placeholders of the later clauses ----

// The policy host has no temporary tables: clauses whose input is not
// already in order or unique are refused at preparation.
TEST_F(Iterators, ClausesNeedingTemporaryTablesAreRefused) {
    const char* cases[] = {
        "SELECT DISTINCT NAME FROM T",
        "SELECT NAME FROM T ORDER BY NAME",
        "SELECT OWNER FROM T GROUP BY OWNER",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(prepare(text), -1);
        EXPECT_EQ(status.getSQLRC(), -412);
        EXPECT_EQ(q->iteratorRoot, nullptr);
    }
}

TEST_F(Iterators, ANinthScopeLevelIsRefused) {
    sqlQueryRep local(&db, &status);
    local.defaultSchema = "VASK";
    sqlBaseTableIterator* t = new sqlBaseTableIterator(&local, 0, "VASK", "T", "T");
    sqlSelectIterator* s = new sqlSelectIterator(&local, 0, t, nullptr, nullptr);
    sqlScope scope;
    for (int i = 0; i < sqlScope::MaxLevels - 1; i++) scope.pushLevel(nullptr, nullptr, 0);
    EXPECT_EQ(s->prepare(&scope), 0);  // the eighth level is still there
    EXPECT_EQ(scope.getCurrentLevel(), 6);
    scope.pushLevel(nullptr, nullptr, 0);
    status.clear();
    EXPECT_EQ(s->prepare(&scope), -1);
    EXPECT_EQ(status.getSQLRC(), -336);
}

}  // namespace
