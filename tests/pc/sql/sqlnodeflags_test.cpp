// ctest-label: sql
// Flags the built-in nodes take at construction, which parents and the
// iterator choice rely on: constant and contains-an-aggregate from the
// arguments, the feature levels of the attribute and snapshot nodes, the
// duration label of an arithmetic node (taken once), the CAST target.
#include "pc/sql/sqlbuiltins.h"

#include <gtest/gtest.h>

#include "pc/sql/sqlvinterval.h"
#include "tests/pc/sql/nodefixture.h"

namespace {

class NodeFlagsTest : public NodeTest {
protected:
    NodeFlagsTest() { intColumn("X"); }
    sqlFunction* aggregate() {
        return new sqlCountFunction(&q, -1, nullptr, 0);
    }
};

TEST_F(NodeFlagsTest, ConditionalFlagsCoverEveryPart) {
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

TEST_F(NodeFlagsTest, FeatureLevelsOfAttributeAndSnapshotNodes) {
    new sqlXattrIntFunction(&q, -1, lit("a"), nullptr, nullptr, nullptr);
    EXPECT_EQ(q.langFeatureLevel, 322);
    new sqlSnap_idFunction(&q, -1, nullptr, lit("s"));
    EXPECT_EQ(q.langFeatureLevel, 345);
    new sqlXattrFunction(&q, -1, lit("a"), nullptr, nullptr);
    EXPECT_EQ(q.langFeatureLevel, 345);  // it never falls
}

TEST_F(NodeFlagsTest, ArithmeticTakesOneDurationLabel) {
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

TEST_F(NodeFlagsTest, CastTakesItsTargetAsResult) {
    sqlIntegerValue* target = new sqlIntegerValue(&q);
    sqlFunction* cast = new sqlCastFunction(&q, -1, nullptr, target);
    EXPECT_EQ(cast->getResult(), target);
}

}  // namespace
