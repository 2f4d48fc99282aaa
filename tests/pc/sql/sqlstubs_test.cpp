// ctest-label: sql
// The node classes whose behaviour comes later: each is built with its real
// constructor and gets its node type, name and flags (constant and
// contains-an-aggregate from the arguments, the aggregates' own mark, the
// feature levels); preparing or evaluating one refuses the statement with
// -348 naming it. Labels on arithmetic nodes are taken once.
#include "pc/sql/sqlstubs.h"

#include <gtest/gtest.h>

#include "pc/sql/sqlvinterval.h"
#include "tests/pc/sql/nodefixture.h"

namespace {

class StubTest : public NodeTest {
protected:
    StubTest() { intColumn("X"); }
    sqlFunction* aggregate() {
        return new sqlCountFunction(&q, -1, nullptr, 0);
    }
};

TEST_F(StubTest, TypesNamesAndFlags) {
    struct Case {
        sqlFunction* node;
        sqlFunction::Type type;
        const char* name;
        int constant;
        int aggregate;
    } cases[] = {
        {new sqlCastFunction(&q, -1, lit(1), new sqlIntegerValue(&q)), sqlFunction::Cast, "CAST", 1, 0},
        {new sqlCastFunction(&q, -1, nullptr, new sqlIntegerValue(&q)), sqlFunction::Cast, "CAST", 1, 0},
        {new sqlCastFunction(&q, -1, col("X"), new sqlIntegerValue(&q)), sqlFunction::Cast, "CAST", 0, 0},
        {new sqlCharFunction(&q, -1, lit(1), nullptr, SQL::FormVarChar), sqlFunction::Char, "CHAR", 1, 0},
        {new sqlDecimalFunction(&q, -1, lit(1), lit(5), col("X"), 1), sqlFunction::Decimal, "DECIMAL", 0, 0},
        {new sqlTimestampFunction(&q, -1, lit("2024-01-01"), lit("12:00:00")), sqlFunction::Timestamp, "TIMESTAMP", 1, 0},
        {new sqlFormatDateTimeFunction(&q, -1, col("X"), lit("I")), sqlFunction::FormatDateTime, "FORMATDATETIME", 0, 0},
        {new sqlMathFunction(&q, -1, SQL::MathDivide, lit(1), lit(2)), sqlFunction::Math, "/", 1, 0},
        {new sqlMathFunction(&q, -1, 9, lit(1), lit(2)), sqlFunction::Math, "unknown", 1, 0},
        {new sqlMathFunction(&q, -1, SQL::MathAdd, aggregate(), lit(2)), sqlFunction::Math, "+", 0, 1},
        {new sqlPowerFunction(&q, -1, lit(2), lit(3)), sqlFunction::Power, "**", 1, 0},
        {new sqlNegateFunction(&q, -1, col("X")), sqlFunction::Negate, "-", 0, 0},
        {new sqlLengthFunction(&q, -1, sqlLengthFunction::OCTET_LENGTH, lit("a")), sqlFunction::Length, "OCTET_LENGTH", 1, 0},
        {new sqlPositionFunction(&q, -1, lit("c"), lit("abc")), sqlFunction::Position, "POSITION", 1, 0},
        {new sqlSignFunction(&q, -1, lit(1)), sqlFunction::Sign, "SIGN", 1, 0},
        {new sqlAbsFunction(&q, -1, lit(1)), sqlFunction::Abs, "ABS", 1, 0},
        {new sqlMathUtil1Function(&q, -1, sqlMathUtil1Function::LOG10, lit(1)), sqlFunction::MathUtil1, "LOG10", 1, 0},
        {new sqlMathUtil1Function(&q, -1, sqlMathUtil1Function::RAND, lit(7)), sqlFunction::MathUtil1, "RAND", 0, 0},
        {new sqlMathUtil1Function(&q, -1, sqlMathUtil1Function::RAND, nullptr), sqlFunction::MathUtil1, "RAND", 0, 0},
        {new sqlCounterFunction(&q, -1, nullptr, 0), sqlFunction::Counter, "COUNTER", 0, 0},
        {new sqlCounterFunction(&q, -1, lit(10), 1), sqlFunction::Counter, "COUNTER", 0, 0},
        {new sqlConcatFunction(&q, -1, lit("a"), lit("b")), sqlFunction::Concat, "CONCAT", 1, 0},
        {new sqlFoldFunction(&q, -1, SQL::FoldUpper, lit("a")), sqlFunction::Fold, "UPPER", 1, 0},
        {new sqlFoldFunction(&q, -1, SQL::FoldLower, lit("a")), sqlFunction::Fold, "LOWER", 1, 0},
        {new sqlSubstrFunction(&q, -1, lit("abc"), lit(2), nullptr), sqlFunction::Substr, "SUBSTR", 1, 0},
        {new sqlCurrentUserFunction(&q, -1), sqlFunction::CurrentUser, "CURRENT_USER", 0, 0},
        {new sqlTrimFunction(&q, -1, 7, lit(" a "), nullptr), sqlFunction::Trim, "TRIM", 1, 0},
        {new sqlHexFunction(&q, -1, lit("AB")), sqlFunction::Hex, "HEX", 1, 0},
        {new sqlJustifyFunction(&q, -1, lit("ab"), lit(4), lit("*"), 1), sqlFunction::Justify, "RIGHT", 1, 0},
        {new sqlJustifyFunction(&q, -1, lit("ab"), col("X"), nullptr, 0), sqlFunction::Justify, "LEFT", 0, 0},
        {new sqlNullIfFunction(&q, -1, lit(5), lit(5)), sqlFunction::NullIf, "NULLIF", 1, 0},
        {new sqlCountFunction(&q, -1, lit(1), 0), sqlFunction::Count, "COUNT", 0, 1},
        {new sqlMinMaxFunction(&q, -1, sqlMinMaxFunction::MAX, lit(1), 0), sqlFunction::MinMax, "MAX", 1, 1},
        {new sqlMinMaxFunction(&q, -1, sqlMinMaxFunction::MIN, col("X"), 0), sqlFunction::MinMax, "MIN", 0, 1},
        {new sqlSumFunction(&q, -1, lit(1), 1), sqlFunction::Sum, "SUM", 0, 1},
        {new sqlAvgFunction(&q, -1, lit(1), 0), sqlFunction::Avg, "MEAN", 1, 1},
        {new sqlVarianceFunction(&q, -1, col("X"), 0, 1), sqlFunction::Variance, "STDDEV", 0, 1},
        {new sqlVarianceFunction(&q, -1, col("X"), 0, 0), sqlFunction::Variance, "VARIANCE", 0, 1},
        {new sqlSubqueryFunction(&q, -1, nullptr), sqlFunction::Subquery, "SUBQUERY", 0, 0},
        {new sqlExistsFunction(&q, -1, nullptr), sqlFunction::Exists, "EXISTS", 0, 0},
        {new sqlQuantCompFunction(&q, -1, SQL::OpNE, lit(1), nullptr, 1), sqlFunction::QuantComp, "ALL", 0, 0},
        {new sqlQuantCompFunction(&q, -1, SQL::OpEQ, aggregate(), nullptr, 0), sqlFunction::QuantComp, "SOME", 0, 1},
        {new sqlExtractFunction(&q, -1, SQL::YearField, lit("2024-01-01")), sqlFunction::Extract, "EXTRACT", 1, 0},
        {new sqlDateUtilFunction(&q, -1, sqlDateUtilFunction::WEEK, col("X")), sqlFunction::DateUtil, "WEEK()", 0, 0},
        {new sqlDateUtilFunction(&q, -1, 12, col("X")), sqlFunction::DateUtil, "unknown", 0, 0},
        {new sqlCurrentDateFunction(&q, -1, sqlCurrentDateFunction::CURRENT_TIMEZONE), sqlFunction::CurrentDate, "CURRENT_TIMEZONE", 0, 0},
        {new sqlXattrFunction(&q, -1, lit("a"), nullptr, nullptr), sqlFunction::Xattr, "XATTR", 0, 0},
        {new sqlXattrIntFunction(&q, -1, lit("a"), lit(1), lit(8), lit("B")), sqlFunction::XattrInt, "XATTR_INTEGER", 0, 0},
        {new sqlXattrDblFunction(&q, -1, lit("a"), nullptr, nullptr, nullptr), sqlFunction::XattrDbl, "XATTR_FLOAT", 0, 0},
        {new sqlSnap_idFunction(&q, -1, nullptr, lit("s1")), sqlFunction::Snap_id, "SNAP_ID", 1, 0},
        {new sqlSnap_idFunction(&q, -1, lit("fs1"), col("X")), sqlFunction::Snap_id, "SNAP_ID", 0, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.node->getType(), k.type) << k.name;
        EXPECT_STREQ(k.node->name(), k.name);
        EXPECT_EQ(k.node->isConstant(), k.constant) << k.name;
        EXPECT_EQ(k.node->hasAggregate(), k.aggregate) << k.name;
        status.clear();
        EXPECT_EQ(prepare(k.node), -1) << k.name;
        EXPECT_EQ(status.getSQLRC(), -348) << k.name;
        EXPECT_STREQ(status.getParm1(), k.name);
        status.clear();
        EXPECT_EQ(k.node->evaluate(), -1) << k.name;
        EXPECT_EQ(status.getSQLRC(), -348) << k.name;
    }
}

TEST_F(StubTest, ConditionalFlagsCoverEveryPart) {
    sqlWhenClause* when = q.buildWhenClause(-1, lit(SQL::True), -1, lit(1));
    sqlCaseFunction* folded = new sqlCaseFunction(&q, -1, nullptr, when, -1, lit(2));
    EXPECT_TRUE(folded->isConstant());
    EXPECT_FALSE(folded->hasAggregate());
    sqlWhenClause* perRow = q.buildWhenClause(-1, lit(SQL::True), -1, col("X"));
    EXPECT_FALSE((new sqlCaseFunction(&q, -1, nullptr, perRow, -1, nullptr))->isConstant());
    sqlWhenClause* grouped = q.buildWhenClause(-1, lit(SQL::True), -1, aggregate());
    EXPECT_TRUE((new sqlCaseFunction(&q, -1, lit(1), grouped, -1, nullptr))->hasAggregate());
    // THEN NULL leaves a null node behind, which counts for nothing.
    sqlWhenClause* thenNull = q.buildWhenClause(-1, lit(1), -1, nullptr);
    EXPECT_TRUE((new sqlCaseFunction(&q, -1, lit(1), thenNull, -1, nullptr))->isConstant());
    EXPECT_STREQ(folded->name(), "CASE");
    EXPECT_EQ(folded->getType(), sqlFunction::Case);

    sqlFunction* args[3] = {lit(1), col("X"), lit(3)};
    sqlCoalesceFunction* coalesce = new sqlCoalesceFunction(&q, -1, args, 3);
    EXPECT_FALSE(coalesce->isConstant());
    EXPECT_EQ(coalesce->getType(), sqlFunction::Coalesce);
    sqlFunction* constants[2] = {lit(1), lit(2)};
    EXPECT_TRUE((new sqlCoalesceFunction(&q, -1, constants, 2))->isConstant());
}

TEST_F(StubTest, FeatureLevelsOfAttributeAndSnapshotNodes) {
    new sqlXattrIntFunction(&q, -1, lit("a"), nullptr, nullptr, nullptr);
    EXPECT_EQ(q.langFeatureLevel, 322);
    new sqlSnap_idFunction(&q, -1, nullptr, lit("s"));
    EXPECT_EQ(q.langFeatureLevel, 345);
    new sqlXattrFunction(&q, -1, lit("a"), nullptr, nullptr);
    EXPECT_EQ(q.langFeatureLevel, 345);  // it never falls
}

TEST_F(StubTest, ArithmeticTakesOneDurationLabel) {
    sqlFunction* node = new sqlMathFunction(&q, -1, SQL::MathSubtract, col("X"), lit(1));
    sqlMathFunction* math = node->isMath();
    ASSERT_EQ(math, node);
    EXPECT_EQ(math->hasInterval(), 0);
    EXPECT_EQ(math->applyInterval(new sqlIntervalValue(&q, SQL::Day, 9, 0)), 0);
    EXPECT_EQ(math->hasInterval(), 1);
    EXPECT_EQ(math->applyInterval(new sqlIntervalValue(&q, SQL::Hour, 9, 0)), 1);
    EXPECT_EQ(math->getOperator(), SQL::MathSubtract);
    EXPECT_EQ((new sqlPowerFunction(&q, -1, lit(1), lit(2)))->isMath(), nullptr);
}

TEST_F(StubTest, CastTakesItsTargetAsResult) {
    sqlIntegerValue* target = new sqlIntegerValue(&q);
    sqlFunction* cast = new sqlCastFunction(&q, -1, nullptr, target);
    EXPECT_EQ(cast->getResult(), target);
}

}  // namespace
