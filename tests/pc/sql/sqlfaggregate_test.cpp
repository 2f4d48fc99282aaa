// ctest-label: sql
// Aggregate functions through whole queries over the full-mode host: each
// function's result and type over groups with NULLs, DISTINCT, empty and
// constant cases, the preparation errors (nested aggregates, argument
// types) and the evaluation overflows; the nodes' names and flags.
#include <gtest/gtest.h>

#include <cmath>

#include "pc/sql/sqlfaggregate.h"
#include "tests/pc/sql/fullquery.h"
#include "tests/pc/sql/nodefixture.h"

using sqltest::FullQueryTest;
using sqltest::list;
using sqltest::runQuery;

namespace {

class AggregateTest : public FullQueryTest {
protected:
    AggregateTest() {
        // Expectations further down depend on these figures. X sums to 40 over 8 rows, so its mean
        // is 5, and the squared deviations 9+1+1+1+0+0+4+16 = 32 give a variance of 4. S adds up
        // to 60000, past the SMALLINT limit of 32767, and M to 5.00 over three non-NULL rows. An
        // added row can shift several results at once.
        sqltest::addTable(full, "V", "X:INTEGER\tD:DOUBLE\tS:SMALLINT\tM:DECIMAL(5,2)",
                          {{"2", "0.1", "30000", "1.00"},
                           {"4", "0.1", "30000", "2.00"},
                           {"4", "0.1", nullptr, "2.00"},
                           {"4", nullptr, nullptr, nullptr},
                           {"5", nullptr, nullptr, nullptr},
                           {"5", nullptr, nullptr, nullptr},
                           {"7", nullptr, nullptr, nullptr},
                           {"9", nullptr, nullptr, nullptr}});
        sqltest::addTable(full, "NULLS", "P:INTEGER\tQ:VARCHAR(3)",
                          {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}});
        // X totals 2147483648, one past the INTEGER limit, while the LARGEINT values in L add up
        // without trouble.
        sqltest::addTable(full, "BIG", "X:INTEGER\tL:LARGEINT",
                          {{"2147483647", "1"}, {"1", "2"}});
        // D averages 3.5 days. H has two fields, days and hours, which is what VARIANCE refuses.
        sqltest::addTable(full, "I", "D:INTERVAL_DAY(3)\tH:INTERVAL_DAY_TO_HOUR(3)",
                          {{"3", "3 01"}, {"4", nullptr}});
    }
    // The single value a one-row, one-column query gives.
    double floatOf(const char* text) {
        sqlStatusArea status;
        sqlQuery* q = sqlQuery::create(&full, &status);
        // NAN stays in place when a step fails or the value is NULL. It equals no number, so an
        // EXPECT_DOUBLE_EQ on the result cannot pass for a query that delivered nothing.
        double x = NAN;
        // The && chain fixes the order: open runs only after prepare returned 0, fetch only after
        // open did, and the column is read only once fetch has returned 0.
        if (q->prepare("VASK", text, int(std::strlen(text)), 1) == 0 &&
            q->open(fcDate(2024, 1, 2, 0), fcTime(0, 0, 0, 0), 0, "") == 0 && q->fetch() == 0 &&
            !q->getColumnValue(0)->isNullValue())
            x = q->getColumnValue(0)->getFloat();
        // Runs whatever the outcome above. The number is already copied into x, so nothing is read
        // from the query after this.
        sqlQuery::destroy(q);
        return x;
    }
};

// Rows are compared as text, with columns joined by '|'. Integer averages drop the fraction: X < 5
// keeps 2, 4, 4, 4, and 14 / 4 = 3.5 gives 3. DISTINCT keeps 2, 4, 5, 7, 9, so the count is 5, the
// sum 27 and the average 5. Over E, COUNT(*) is 0 and yet MIN(5) is 5, because a constant argument
// does not depend on the rows.
TEST_F(AggregateTest, Results) {
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT COUNT(*), COUNT(P), COUNT(Q) FROM NULLS", list({"3|0|0"})},
        {"SELECT SUM(P), AVG(P), MIN(Q), MAX(Q), VARIANCE(P) FROM NULLS",
         list({"NULL|NULL|NULL|NULL|NULL"})},
        {"SELECT MIN(X), MAX(X), SUM(X), COUNT(X) FROM V", list({"2|9|40|8"})},
        // The average of INTEGER values is an INTEGER.
        {"SELECT AVG(X) FROM V", list({"5"})},
        {"SELECT AVG(X) FROM V WHERE X < 5", list({"3"})},
        {"SELECT AVG(X) FROM V WHERE X = 7", list({"7"})},
        // SMALLINT sums widen to INTEGER instead of overflowing.
        {"SELECT SUM(S), AVG(S) FROM V", list({"60000|30000"})},
        {"SELECT MIN(C), MAX(C) FROM T", list({"x|z"})},
        {"SELECT COUNT(DISTINCT X), SUM(DISTINCT X), AVG(DISTINCT X) FROM V",
         list({"5|27|5"})},
        {"SELECT COUNT(DISTINCT C), MAX(DISTINCT B) FROM T", list({"3|20"})},
        {"SELECT A, COUNT(DISTINCT C), SUM(DISTINCT B) FROM T GROUP BY A",
         list({"1|2|30", "2|2|12", "3|1|1"})},
        // Constant arguments.
        {"SELECT MIN(5), MAX('k'), AVG(3), COUNT(1) FROM T", list({"5|k|3|6"})},
        {"SELECT MIN(5), COUNT(*) FROM E", list({"5|0"})},
        // Intervals sum and average in their own fields (days: no fraction).
        {"SELECT SUM(D), AVG(D), MIN(D), MAX(D) FROM I", list({"7|3|3|4"})},
    };
    for (const auto& k : cases) {
        sqltest::QueryRun r = runQuery(full, k.text);
        EXPECT_EQ(r.prepared, 0) << k.text << " code " << r.code;
        EXPECT_EQ(r.rows, k.rows) << k.text;
    }
}

// The divisor is the number of values, not one less: X gives 32 / 8 = 4 with the root 2, and the
// single value 9 gives 0 where a divisor of n - 1 would be zero.
TEST_F(AggregateTest, PopulationVarianceAndDeviation) {
    EXPECT_DOUBLE_EQ(floatOf("SELECT VARIANCE(X) FROM V"), 4.0);
    EXPECT_DOUBLE_EQ(floatOf("SELECT STDDEV(X) FROM V"), 2.0);
    EXPECT_DOUBLE_EQ(floatOf("SELECT VARIANCE(X) FROM V WHERE X = 9"), 0.0);
    // The variance of no values is NULL, which floatOf hands back as NaN.
    EXPECT_TRUE(std::isnan(floatOf("SELECT VARIANCE(X) FROM E")));
    // The distinct values are 2, 4 and 5. The mean of their squares, 45 / 3, less the squared
    // mean, 121 / 9, leaves 14 / 9.
    EXPECT_NEAR(floatOf("SELECT VARIANCE(DISTINCT X) FROM V WHERE X < 6"), 14.0 / 9.0, 1e-12);
    EXPECT_DOUBLE_EQ(floatOf("SELECT VARIANCE(7) FROM V"), 0.0);
    // The mean keeps its fraction here: 3 and 4 lie 0.5 from 3.5, giving 0.25, although AVG(D)
    // over the same rows gives 3.
    EXPECT_DOUBLE_EQ(floatOf("SELECT VARIANCE(D) FROM I"), 0.25);
    // Equal values whose squares round below the squared mean: still 0.
    EXPECT_DOUBLE_EQ(floatOf("SELECT VARIANCE(D) FROM V"), 0.0);
    // The root of a variance even slightly below 0 would be NaN, so this also shows that no
    // negative value reaches the square root.
    EXPECT_DOUBLE_EQ(floatOf("SELECT STDDEV(D) FROM V"), 0.0);
}

TEST_F(AggregateTest, DecimalAverageKeepsDigits) {
    sqltest::QueryRun r = runQuery(full, "SELECT SUM(M), AVG(M) FROM V");
    // Has to be an ASSERT, since the next line indexes the first row.
    ASSERT_EQ(r.rows.size(), 1u) << r.code;
    // 5.00 / 3 is compared over 15 characters only, which covers eight fraction digits and leaves
    // the full scale and the last digit's rounding open.
    EXPECT_EQ(r.rows[0].substr(0, 15), "5.00|1.66666666");
}

// The prepared column tells the two kinds of failure apart: -1 means preparation refused the
// query, 0 with a negative code means it failed while running. AVG over BIG fails although the
// average, 1073741824, would fit, because the sum behind it does not.
TEST_F(AggregateTest, Errors) {
    const struct {
        const char* text;
        int prepared;
        int code;
    } cases[] = {
        {"SELECT MAX(SUM(X)) FROM V", -1, -340},
        {"SELECT COUNT(MIN(X)) FROM V", -1, -340},
        {"SELECT AVG(COUNT(X)) FROM V", -1, -340},
        {"SELECT SUM(C) FROM T", -1, -323},
        {"SELECT AVG(C) FROM T", -1, -323},
        {"SELECT STDDEV(C) FROM T", -1, -323},
        {"SELECT VARIANCE(H) FROM I", -1, -331},
        // Sums overflow in the argument's type.
        {"SELECT SUM(X) FROM BIG", 0, -402},
        {"SELECT AVG(X) FROM BIG", 0, -402},
    };
    for (const auto& k : cases) {
        sqltest::QueryRun r = runQuery(full, k.text);
        EXPECT_EQ(r.prepared, k.prepared) << k.text;
        EXPECT_EQ(r.code, k.code) << k.text;
        EXPECT_TRUE(r.rows.empty()) << k.text;
    }
    // COUNT(*) is no aggregate work inside MAX: it passes preparation.
    EXPECT_EQ(runQuery(full, "SELECT MAX(COUNT(*)) FROM V").prepared, 0);
    EXPECT_EQ(runQuery(full, "SELECT SUM(L) FROM BIG").rows, list({"3"}));
}

TEST_F(AggregateTest, DistinctNeedsTemporaryTables) {
    // A constant argument needs no table for its value, but DISTINCT asks
    // for one all the same.
    const char* refused[] = {"SELECT SUM(DISTINCT A) FROM T", "SELECT COUNT(DISTINCT A) FROM T",
                             "SELECT AVG(DISTINCT A) FROM T",
                             "SELECT STDDEV(DISTINCT A) FROM T",
                             "SELECT AVG(DISTINCT 3) FROM T",
                             "SELECT VARIANCE(DISTINCT 3) FROM T",
                             "SELECT COUNT(DISTINCT 3) FROM T"};
    // The same statements need a temporary table on the policy host too, and there preparation
    // ends with -412 before any row is read.
    for (const char* text : refused) {
        sqltest::QueryRun r = runQuery(policy, text);
        EXPECT_EQ(r.prepared, -1) << text;
        EXPECT_EQ(r.code, -412) << text;
    }
    // DISTINCT changes nothing for MIN and MAX, so they need no table.
    EXPECT_EQ(runQuery(policy, "SELECT MAX(DISTINCT A), SUM(A) FROM T").rows, list({"3|11"}));
    // On the full host DISTINCT reduces the six equal constants to a single one, hence a count of
    // 1 where COUNT(1) over T gives 6.
    EXPECT_EQ(runQuery(full, "SELECT AVG(DISTINCT 3), COUNT(DISTINCT 3) FROM T").rows,
              list({"3|1"}));
    EXPECT_DOUBLE_EQ(floatOf("SELECT VARIANCE(DISTINCT 3) FROM T"), 0.0);
}

class AggregateNodeTest : public NodeTest {
protected:
    AggregateNodeTest() { intColumn("X"); }
};

// The flags are read without preparing the nodes. MAX, AVG and VARIANCE of a literal are constant,
// but COUNT and SUM of one are not, even with DISTINCT set on SUM. A constant aggregate still
// reports hasAggregate. The average node is named MEAN, and the last argument of the variance node
// selects STDDEV or VARIANCE under one shared type.
TEST_F(AggregateNodeTest, TypesNamesAndFlags) {
    const struct {
        sqlFunction* node;
        sqlFunction::Type type;
        const char* name;
        int constant;
    } cases[] = {
        {new sqlCountFunction(&q, -1, nullptr, 0), sqlFunction::Count, "COUNT", 0},
        {new sqlCountFunction(&q, -1, lit(1), 0), sqlFunction::Count, "COUNT", 0},
        {new sqlMinMaxFunction(&q, -1, sqlMinMaxFunction::MAX, lit(1), 0), sqlFunction::MinMax, "MAX", 1},
        {new sqlMinMaxFunction(&q, -1, sqlMinMaxFunction::MIN, col("X"), 0), sqlFunction::MinMax, "MIN", 0},
        {new sqlSumFunction(&q, -1, lit(1), 1), sqlFunction::Sum, "SUM", 0},
        {new sqlAvgFunction(&q, -1, lit(1), 0), sqlFunction::Avg, "MEAN", 1},
        {new sqlVarianceFunction(&q, -1, col("X"), 0, 1), sqlFunction::Variance, "STDDEV", 0},
        {new sqlVarianceFunction(&q, -1, lit(1), 0, 0), sqlFunction::Variance, "VARIANCE", 1},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.node->getType(), k.type) << k.name;
        EXPECT_STREQ(k.node->name(), k.name);
        EXPECT_EQ(k.node->isConstant(), k.constant) << k.name;
        EXPECT_EQ(k.node->hasAggregate(), 1) << k.name;
    }
}

}  // namespace
