// ctest-label: sql
// Grouping, DISTINCT and ORDER BY through whole queries: results over the
// full-mode host, the preparation errors of each clause, and which queries
// a host without temporary tables still runs (input already in order or
// unique) and which it refuses with -412.
#include <gtest/gtest.h>

#include "pc/sql/sqliterator.h"
#include "tests/pc/sql/fullquery.h"

using sqltest::FullQueryTest;
using sqltest::list;
using sqltest::runQuery;

namespace {

struct RowsCase {
    const char* text;
    std::vector<std::string> rows;
};

class GroupTest : public FullQueryTest {
protected:
    GroupTest() {
        // Duplicates for DISTINCT, in an order no key gives.
        sqltest::addTable(full, "U", "A:INTEGER\tC:VARCHAR(5)",
                          {{"2", "b"}, {"1", "a"}, {"2", "b"}, {"1", "c"}, {"1", "a"}});
    }
    void expectRows(MemDatabase& db, const RowsCase& k) {
        sqltest::QueryRun r = runQuery(db, k.text);
        EXPECT_EQ(r.prepared, 0) << k.text << " code " << r.code;
        EXPECT_EQ(r.code, 100) << k.text;
        EXPECT_EQ(r.rows, k.rows) << k.text;
    }
};

TEST_F(GroupTest, RowsOverTemporaryTables) {
    const RowsCase cases[] = {
        {"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1 ORDER BY 2 DESC",
         list({"2|3", "1|2"})},
        {"SELECT A, COUNT(*) FROM T GROUP BY A", list({"1|2", "2|3", "3|1"})},
        {"SELECT COUNT(*) FROM T", list({"6"})},
        {"SELECT COUNT(B), SUM(B), MIN(B), MAX(B) FROM T", list({"5|43|1|20"})},
        // The grouping column read from the group's key, not from the row
        // that started the next group.
        {"SELECT A, SUM(B) FROM T GROUP BY A", list({"1|30", "2|12", "3|1"})},
        // A rejected group hides neither its neighbours nor the last one.
        {"SELECT A FROM T GROUP BY A HAVING COUNT(*) <> 2", list({"2", "3"})},
        {"SELECT A FROM T GROUP BY A HAVING A <> 2", list({"1", "3"})},
        {"SELECT A FROM T GROUP BY A HAVING A < 3", list({"1", "2"})},
        {"SELECT A, COUNT(*) FROM T WHERE B > 6 GROUP BY A", list({"1|2", "2|1"})},
        // NULL is a group of its own, first in key order.
        {"SELECT C, COUNT(*) FROM T GROUP BY C", list({"NULL|1", "x|3", "y|1", "z|1"})},
        {"SELECT A, C, COUNT(*) FROM T WHERE C = 'x' GROUP BY C, A",
         list({"1|x|1", "2|x|1", "3|x|1"})},
        {"SELECT COUNT(*) FROM T HAVING COUNT(*) > 6", {}},
        {"SELECT COUNT(*) FROM E", list({"0"})},
        {"SELECT COUNT(*) FROM E GROUP BY A", {}},
        {"SELECT COUNT(A), SUM(A), MIN(A) FROM E", list({"0|NULL|NULL"})},
        // DISTINCT keeps the first of each row, in the source's order.
        {"SELECT DISTINCT A, C FROM U", list({"2|b", "1|a", "1|c"})},
        {"SELECT DISTINCT A FROM T", list({"1", "2", "3"})},
        // Over DISTINCT the sort removes duplicates of whole rows: rows that
        // agree only on the sort key both stay.
        {"SELECT DISTINCT A, C FROM U ORDER BY A", list({"1|a", "1|c", "2|b"})},
        {"SELECT DISTINCT A FROM U ORDER BY A DESC", list({"2", "1"})},
        {"SELECT DISTINCT C FROM T ORDER BY C DESC", list({"z", "y", "x", "NULL"})},
        {"SELECT A AS K, B FROM T ORDER BY K DESC, B", list({"3|1", "2|NULL", "2|5", "2|7",
                                                             "1|10", "1|20"})},
        {"SELECT A, B FROM T WHERE B > 6 ORDER BY B DESC", list({"1|20", "1|10", "2|7"})},
        {"SELECT B FROM T WHERE A = 2 ORDER BY 1", list({"NULL", "5", "7"})},
        {"SELECT A, COUNT(*) AS N FROM T GROUP BY A ORDER BY N, A DESC",
         list({"3|1", "1|2", "2|3"})},
        // Subqueries over groups may name the grouping columns, and before
        // grouping (WHERE) any column.
        {"SELECT A FROM T GROUP BY A HAVING EXISTS (SELECT X FROM ONE WHERE X = A)",
         list({"1"})},
        {"SELECT A, (SELECT COUNT(*) FROM ONE WHERE X < A) FROM T GROUP BY A",
         list({"1|0", "2|1", "3|1"})},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM ONE WHERE X < B) GROUP BY A",
         list({"1", "2"})},
    };
    for (const RowsCase& k : cases) expectRows(full, k);
}

TEST_F(GroupTest, PreparationErrors) {
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"SELECT B FROM T GROUP BY A", -342},
        {"SELECT A, C FROM T GROUP BY A HAVING COUNT(*) > 1", -342},
        {"SELECT A FROM T GROUP BY A HAVING B > 1", -342},
        {"SELECT A FROM T WHERE COUNT(*) > 1 GROUP BY A", -337},
        {"SELECT A FROM T WHERE SUM(B) > 1", -337},
        {"SELECT A FROM T GROUP BY A, A", -347},
        {"SELECT A FROM T GROUP BY Z", -344},
        {"SELECT COUNT(*) FROM T P, T Q GROUP BY A", -345},
        {"SELECT COUNT(*) FROM T P, T Q GROUP BY P.A, R.A", -344},
        {"SELECT A FROM T ORDER BY 0", -344},
        {"SELECT A FROM T ORDER BY 2", -344},
        {"SELECT A, B FROM T ORDER BY A, 1", -347},
        {"SELECT A, B FROM T ORDER BY B DESC, B", -347},
        {"SELECT A FROM T ORDER BY Z", -351},
        {"SELECT A AS X, B AS X FROM T ORDER BY X", -345},
        // A GROUP BY name of the enclosing query lies beyond the barrier.
        {"SELECT X FROM ONE WHERE EXISTS (SELECT COUNT(*) FROM T GROUP BY X)", -346},
        {"SELECT X FROM ONE WHERE EXISTS (SELECT COUNT(*) FROM T GROUP BY ONE.X)", -346},
        // Where the rows are groups, a subquery's reference to them names a
        // grouping column too: an ungrouped one would read whichever row
        // happens to be current.
        {"SELECT A FROM T GROUP BY A HAVING EXISTS (SELECT X FROM ONE WHERE X = B)", -342},
        {"SELECT A, (SELECT MAX(X) FROM ONE WHERE X < B) FROM T GROUP BY A", -342},
        {"SELECT A FROM T GROUP BY A HAVING 1 IN (SELECT X FROM ONE WHERE X = T.B)", -342},
        {"SELECT A FROM T GROUP BY A HAVING 1 = ANY (SELECT X FROM ONE WHERE X <> B)", -342},
        {"SELECT COUNT(*) FROM T HAVING EXISTS (SELECT X FROM ONE WHERE X = B)", -342},
        {"SELECT A FROM T GROUP BY A HAVING EXISTS "
         "(SELECT X FROM ONE WHERE EXISTS (SELECT N FROM ONE WHERE N = B))", -342},
    };
    for (const auto& k : cases) {
        sqltest::QueryRun r = runQuery(full, k.text);
        EXPECT_EQ(r.prepared, -1) << k.text;
        EXPECT_EQ(r.code, k.code) << k.text;
    }
}

// Temporary tables take at most 64 key columns and rows of 64 columns; past
// that the query fails at preparation with the temporary-table codes.
TEST_F(GroupTest, TemporaryTableLimits) {
    auto repeated = [](const char* item, int n) {
        std::string s = item;
        for (int i = 1; i < n; i++) s += std::string(", ") + item;
        return s;
    };
    const struct {
        std::string text;
        int code;
    } cases[] = {
        {"SELECT A FROM T ORDER BY " + repeated("1", 65), -413},
        {"SELECT DISTINCT " + repeated("A", 65) + " FROM T", -416},
        {"SELECT " + repeated("A", 65) + " FROM T ORDER BY 1", -416},
    };
    for (const auto& k : cases) {
        sqltest::QueryRun r = runQuery(full, k.text.c_str());
        EXPECT_EQ(r.prepared, -1) << k.text;
        EXPECT_EQ(r.code, k.code) << k.text;
    }
    std::string row = "3";
    for (int i = 1; i < 64; i++) row += "|3";
    const std::string widest = "SELECT DISTINCT " + repeated("A", 64) + " FROM T WHERE A = 3";
    expectRows(full, {widest.c_str(), {row}});
}

TEST_F(GroupTest, HostWithoutTemporaryTables) {
    // Ordered or unique input needs no table; everything else is -412.
    std::string error;
    ASSERT_EQ(table(policy, "T")->declareIndex({{0, SQL::Ascending}}, false, &error), 0) << error;
    sqltest::addTable(policy, "K", "A:INTEGER\tB:INTEGER", {{"2", "1"}, {"1", "5"}, {"3", "5"}});
    ASSERT_EQ(table(policy, "K")->declareIndex({{0, SQL::Ascending}}, true, &error), 0) << error;

    const RowsCase runs[] = {
        {"SELECT COUNT(*) FROM T", list({"6"})},
        {"SELECT COUNT(*) FROM E", list({"0"})},
        {"SELECT A, COUNT(*) FROM T GROUP BY A", list({"1|2", "2|3", "3|1"})},
        {"SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY A", list({"1|2", "2|3", "3|1"})},
        {"SELECT DISTINCT A, B FROM K", list({"1|5", "2|1", "3|5"})},
        {"SELECT A FROM T WHERE A > 2 ORDER BY A", list({"3"})},
    };
    for (const RowsCase& k : runs) expectRows(policy, k);
    EXPECT_EQ(policy.getTempTablesCreated(), 0);

    const char* refused[] = {
        "SELECT C, COUNT(*) FROM T GROUP BY C",
        "SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY 2",
        "SELECT A FROM T ORDER BY A DESC",
        "SELECT DISTINCT A FROM T",
        "SELECT DISTINCT B FROM K",
        "SELECT A FROM T ORDER BY A NOOPT",
    };
    for (const char* text : refused) {
        sqltest::QueryRun r = runQuery(policy, text);
        EXPECT_EQ(r.prepared, -1) << text;
        EXPECT_EQ(r.code, -412) << text;
    }
}

TEST_F(GroupTest, IndexedInputSkipsTheTableInFullModeToo) {
    std::string error;
    ASSERT_EQ(table(full, "T")->declareIndex({{0, SQL::Ascending}, {1, SQL::Ascending}}, false,
                                             &error),
              0);
    expectRows(full, {"SELECT A, MAX(B) FROM T GROUP BY A", list({"1|20", "2|7", "3|1"})});
    expectRows(full, {"SELECT A, B FROM T WHERE A = 1 ORDER BY A, B", list({"1|10", "1|20"})});
    EXPECT_EQ(full.getTempTablesCreated(), 0);
    // Without optimisation the order is not trusted.
    expectRows(full, {"SELECT A, MAX(B) FROM T GROUP BY A NOOPT", list({"1|20", "2|7", "3|1"})});
    EXPECT_EQ(full.getTempTablesCreated(), 1);
    EXPECT_EQ(full.getTempTablesDestroyed(), 1);
}

// Groups read straight from a descending index come out descending: an
// ORDER BY above must sort them (or refuse on a host without tables) for
// ascending, and may pass them through for descending.
TEST_F(GroupTest, GroupsKeepTheDirectionOfTheIndexTheyComeFrom) {
    const struct {
        const char* text;
        std::vector<std::string> rows;
        int tables;  // temporary tables the full host creates; -412 without
    } cases[] = {
        {"SELECT A, COUNT(*) FROM T GROUP BY A", list({"3|1", "2|3", "1|2"}), 0},
        {"SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY A", list({"1|2", "2|3", "3|1"}), 1},
        {"SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY A DESC", list({"3|1", "2|3", "1|2"}),
         0},
        {"SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY 1 ASC", list({"1|2", "2|3", "3|1"}), 1},
    };
    std::string error;
    for (MemDatabase* db : {&full, &policy})
        ASSERT_EQ(table(*db, "T")->declareIndex({{0, SQL::Descending}}, false, &error), 0)
            << error;
    for (const auto& k : cases) {
        int before = full.getTempTablesCreated();
        expectRows(full, {k.text, k.rows});
        EXPECT_EQ(full.getTempTablesCreated() - before, k.tables) << k.text;
        sqltest::QueryRun r = runQuery(policy, k.text);
        if (k.tables) {
            EXPECT_EQ(r.prepared, -1) << k.text;
            EXPECT_EQ(r.code, -412) << k.text;
        } else {
            EXPECT_EQ(r.rows, k.rows) << k.text;
        }
    }
}

TEST_F(GroupTest, ReopenedQueryStartsOver) {
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&full, &status);
    const char* text = "SELECT C, COUNT(*) FROM T GROUP BY C ORDER BY 2 DESC, C";
    ASSERT_EQ(q->prepare("VASK", text, int(std::strlen(text)), 1), 0);
    int code = 0;
    const auto expected = list({"x|3", "NULL|1", "y|1", "z|1"});
    EXPECT_EQ(sqltest::fetchAll(q, status, &code), expected);
    EXPECT_EQ(sqltest::fetchAll(q, status, &code), expected);
    // A reset rereads the sorted rows without loading them again.
    EXPECT_EQ(q->reset(), 0);
    EXPECT_EQ(q->fetch(), 0);
    EXPECT_EQ(sqltest::valueText(q->getColumnValue(0)), "x");
    q->close();
    sqlQuery::destroy(q);
    EXPECT_EQ(full.getTempTablesCreated(), full.getTempTablesDestroyed());
}

TEST_F(GroupTest, CancelStopsLoading) {
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&full, &status);
    const char* text = "SELECT A FROM T ORDER BY A DESC";
    ASSERT_EQ(q->prepare("VASK", text, int(std::strlen(text)), 1), 0);
    q->cancel();
    fcDate date(2024, 1, 2, 0);
    fcTime time(3, 4, 5, 0);
    // open clears the cancellation; cancelling during the load is -421.
    EXPECT_EQ(q->open(date, time, 0, ""), 0);
    q->cancel();
    EXPECT_EQ(q->fetch(), -1);
    EXPECT_EQ(status.getSQLRC(), -421);
    sqlQuery::destroy(q);
}

}  // namespace
