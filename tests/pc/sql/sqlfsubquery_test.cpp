// ctest-label: sql
// Subqueries through whole queries: scalar subqueries (NULL for no row,
// -409 for two), EXISTS, the quantified comparisons with their NULL rules
// and IN over a subquery; how often each runs (uncorrelated once per open,
// correlated per outer row) and the cache an uncorrelated comparison
// needs, which a host without temporary tables refuses.
#include <gtest/gtest.h>

#include "pc/sql/sqlfaggregate.h"
#include "pc/sql/sqlfsubquery.h"
#include "pc/sql/sqlqueryrep.h"
#include "tests/pc/sql/fullquery.h"

using sqltest::FullQueryTest;
using sqltest::list;
using sqltest::runQuery;

namespace {

class SubqueryTest : public FullQueryTest {
protected:
    SubqueryTest() {
        for (MemDatabase* db : {&full, &policy}) {
            sqltest::addTable(*db, "N1", "V:INTEGER", {{"1"}, {nullptr}});
            sqltest::addTable(*db, "N2", "V:INTEGER", {{nullptr}, {"1"}});
        }
    }
};

TEST_F(SubqueryTest, Results) {
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT X, (SELECT A FROM E) FROM ONE", list({"1|NULL"})},
        {"SELECT (SELECT MAX(A) FROM T) FROM ONE", list({"3"})},
        {"SELECT (SELECT N FROM ONE) FROM ONE", list({"NULL"})},
        {"SELECT A FROM T WHERE B = (SELECT MAX(B) FROM T)", list({"1"})},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM ONE WHERE X = A)", list({"1", "1"})},
        // Correlated through the WHERE condition of a grouping subquery.
        {"SELECT A, B FROM T P WHERE B = (SELECT MAX(B) FROM T Q WHERE Q.A = P.A)",
         list({"1|20", "2|7", "3|1"})},
        {"SELECT A FROM T P WHERE EXISTS (SELECT COUNT(*) FROM T Q WHERE Q.A = P.A "
         "HAVING COUNT(*) > 2)",
         list({"2", "2", "2"})},
        {"SELECT A FROM T WHERE NOT EXISTS (SELECT DISTINCT X FROM ONE WHERE X = A)",
         list({"2", "2", "2", "3"})},
        {"SELECT X FROM ONE WHERE EXISTS (SELECT A FROM E)", {}},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM ONE)", list({"1", "1"})},
        {"SELECT A FROM T WHERE A NOT IN (SELECT X FROM ONE)", list({"2", "2", "2", "3"})},
        {"SELECT A FROM T WHERE A IN (SELECT DISTINCT A FROM T WHERE C = 'z')",
         list({"2", "2", "2"})},
        {"SELECT A FROM T WHERE B >= ALL (SELECT B FROM T WHERE B IS NOT NULL)", list({"1"})},
        {"SELECT A FROM T WHERE A = SOME (SELECT X FROM ONE WHERE X = A)", list({"1", "1"})},
        // ALL over no rows holds, SOME over no rows does not.
        {"SELECT X FROM ONE WHERE 5 > ALL (SELECT A FROM E)", list({"1"})},
        {"SELECT X FROM ONE WHERE 5 > SOME (SELECT A FROM E)", {}},
        {"SELECT X FROM ONE WHERE 5 > ANY (SELECT A FROM E)", {}},
        // A NULL value fails ALL; SOME goes on past it.
        {"SELECT X FROM ONE WHERE 5 > ALL (SELECT V FROM N1)", {}},
        {"SELECT X FROM ONE WHERE NOT (5 > ALL (SELECT V FROM N1))", list({"1"})},
        {"SELECT X FROM ONE WHERE 5 > SOME (SELECT V FROM N2)", list({"1"})},
        // A NULL operand is unknown, so neither it nor its negation holds.
        {"SELECT X FROM ONE WHERE N > ALL (SELECT A FROM E)", {}},
        {"SELECT X FROM ONE WHERE NOT (N > ALL (SELECT A FROM E))", {}},
    };
    for (const auto& k : cases) {
        sqltest::QueryRun r = runQuery(full, k.text);
        EXPECT_EQ(r.prepared, 0) << k.text << " code " << r.code;
        EXPECT_EQ(r.code, 100) << k.text;
        EXPECT_EQ(r.rows, k.rows) << k.text;
    }
}

TEST_F(SubqueryTest, Errors) {
    const struct {
        const char* text;
        int prepared;
        int code;
    } cases[] = {
        {"SELECT (SELECT A, B FROM T) FROM ONE", -1, -334},
        {"SELECT X FROM ONE WHERE EXISTS (SELECT A FROM T) AND 1 = SOME (SELECT X, N FROM ONE)",
         -1, -334},
        {"SELECT X FROM ONE WHERE 'a' = SOME (SELECT X FROM ONE)", -1, -315},
        {"SELECT SUM((SELECT X FROM ONE)) FROM T", -1, -341},
        {"SELECT (SELECT A FROM T) FROM ONE", 0, -409},
        {"SELECT X FROM ONE WHERE X = (SELECT A FROM T WHERE A > 1)", 0, -409},
    };
    for (const auto& k : cases) {
        sqltest::QueryRun r = runQuery(full, k.text);
        EXPECT_EQ(r.prepared, k.prepared) << k.text;
        EXPECT_EQ(r.code, k.code) << k.text;
        EXPECT_TRUE(r.rows.empty()) << k.text;
    }
}

// Table opens count the runs: one per open for an uncorrelated subquery,
// one per outer row for a correlated one.
TEST_F(SubqueryTest, RunsPerOpenOrPerRow) {
    const struct {
        const char* text;
        size_t rows;
        int opensPerOpen;
    } cases[] = {
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM ONE)", 6, 1},
        {"SELECT A FROM T WHERE A > (SELECT X FROM ONE)", 4, 1},
        {"SELECT A FROM T WHERE A IN (SELECT X FROM ONE)", 2, 1},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM ONE WHERE X = A)", 2, 6},
        {"SELECT A FROM T WHERE A = ALL (SELECT X FROM ONE WHERE X < A)", 2, 6},
        {"SELECT A FROM T WHERE A = (SELECT MAX(X) FROM ONE WHERE X = A)", 2, 6},
        {"SELECT A FROM T WHERE A = (SELECT MAX(X) FROM ONE)", 2, 1},
    };
    for (const auto& k : cases) {
        MemTableData* one = table(full, "ONE");
        sqlStatusArea status;
        sqlQuery* q = sqlQuery::create(&full, &status);
        ASSERT_EQ(q->prepare("VASK", k.text, int(std::strlen(k.text)), 1), 0) << k.text;
        for (int run = 1; run <= 2; run++) {
            int before = one->counters.opens;
            int code = 0;
            EXPECT_EQ(sqltest::fetchAll(q, status, &code).size(), k.rows) << k.text;
            EXPECT_EQ(one->counters.opens - before, k.opensPerOpen) << k.text << " run " << run;
        }
        sqlQuery::destroy(q);
    }
}

TEST_F(SubqueryTest, HostWithoutTemporaryTables) {
    const char* refused[] = {
        "SELECT A FROM T WHERE A IN (SELECT X FROM ONE)",
        "SELECT A FROM T WHERE A NOT IN (SELECT X FROM ONE)",
        "SELECT X FROM ONE WHERE 5 > ALL (SELECT A FROM E)",
        "SELECT X FROM ONE WHERE 5 > SOME (SELECT A FROM E)",
    };
    for (const char* text : refused) {
        sqltest::QueryRun r = runQuery(policy, text);
        EXPECT_EQ(r.prepared, -1) << text;
        EXPECT_EQ(r.code, -412) << text;
    }
    // Correlated comparisons, EXISTS and scalar subqueries need no table.
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } runs[] = {
        {"SELECT A FROM T WHERE A IN (SELECT X FROM ONE WHERE X = A)", list({"1", "1"})},
        {"SELECT A FROM T WHERE EXISTS (SELECT X FROM ONE)", list({"1", "1", "2", "2", "2", "3"})},
        {"SELECT A FROM T WHERE A > (SELECT X FROM ONE)", list({"2", "2", "2", "3"})},
    };
    for (const auto& k : runs) {
        sqltest::QueryRun r = runQuery(policy, k.text);
        EXPECT_EQ(r.prepared, 0) << k.text << " code " << r.code;
        EXPECT_EQ(r.rows, k.rows) << k.text;
    }
}

TEST_F(SubqueryTest, NodeNames) {
    sqlStatusArea status;
    sqlQueryRep q(&full, &status);
    EXPECT_STREQ(sqlSubqueryFunction(&q, -1, nullptr).name(), "SUBQUERY");
    EXPECT_STREQ(sqlExistsFunction(&q, -1, nullptr).name(), "EXISTS");
    EXPECT_EQ(sqlExistsFunction(&q, -1, nullptr).getType(), sqlFunction::Exists);
    sqlQuantCompFunction* all =
        new sqlQuantCompFunction(&q, -1, SQL::OpNE, new sqlCountFunction(&q, -1, nullptr, 0),
                                 nullptr, 1);
    EXPECT_STREQ(all->name(), "ALL");
    EXPECT_EQ(all->getType(), sqlFunction::QuantComp);
    // The operand's aggregate makes the comparison part of the group's work.
    EXPECT_EQ(all->hasAggregate(), 1);
    EXPECT_EQ(all->isConstant(), 0);
}

}  // namespace
