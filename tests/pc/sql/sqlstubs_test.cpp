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

// Fixture for the node tests. Its constructor declares one integer column, X, so col("X") can
// serve below as the argument whose value differs from row to row, against the literals made by
// lit().
class StubTest : public NodeTest {
protected:
    StubTest() { intColumn("X"); }
    // A COUNT node with no argument array, so it can be nested in another node to test the
    // aggregate mark without involving a column.
    sqlFunction* aggregate() {
        return new sqlCountFunction(&q, -1, nullptr, 0);
    }
};

TEST_F(StubTest, TypesNamesAndFlags) {
    struct Case {
        sqlFunction* node;
        sqlFunction::Type type;
        const char* name;
        // SNAP_ID takes this flag from its arguments: 1 with a literal and a null, 0 once column X
        // is one of them. The XATTR nodes expect 0 although their arguments here are all literals.
        int constant;
        int aggregate;
    } cases[] = {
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
        // Cleared before each call so that the -348 and the name checked afterwards can only come
        // from that call. Without it the code left by prepare would satisfy the evaluate check
        // too.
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
    // Condition, THEN and ELSE are all literals here, so the whole CASE counts as constant; a
    // single column in a THEN part is enough to undo that in the next case.
    EXPECT_TRUE(folded->isConstant());
    EXPECT_FALSE(folded->hasAggregate());
    sqlWhenClause* perRow = q.buildWhenClause(-1, lit(SQL::True), -1, col("X"));
    EXPECT_FALSE((new sqlCaseFunction(&q, -1, nullptr, perRow, -1, nullptr))->isConstant());
    // The aggregate sits inside a WHEN clause rather than directly under the CASE, so the node has
    // to look into its clauses to report it.
    sqlWhenClause* grouped = q.buildWhenClause(-1, lit(SQL::True), -1, aggregate());
    EXPECT_TRUE((new sqlCaseFunction(&q, -1, lit(1), grouped, -1, nullptr))->hasAggregate());
    // THEN NULL leaves a null node behind, which counts for nothing.
    sqlWhenClause* thenNull = q.buildWhenClause(-1, lit(1), -1, nullptr);
    EXPECT_TRUE((new sqlCaseFunction(&q, -1, lit(1), thenNull, -1, nullptr))->isConstant());
    EXPECT_STREQ(folded->name(), "CASE");
    EXPECT_EQ(folded->getType(), sqlFunction::Case);

    // The column stands in the middle, between two literals, so looking at just the first or the
    // last argument would wrongly give a constant.
    sqlFunction* args[3] = {lit(1), col("X"), lit(3)};
    sqlCoalesceFunction* coalesce = new sqlCoalesceFunction(&q, -1, args, 3);
    EXPECT_FALSE(coalesce->isConstant());
    EXPECT_EQ(coalesce->getType(), sqlFunction::Coalesce);
    sqlFunction* constants[2] = {lit(1), lit(2)};
    EXPECT_TRUE((new sqlCoalesceFunction(&q, -1, constants, 2))->isConstant());
}

TEST_F(StubTest, FeatureLevelsOfAttributeAndSnapshotNodes) {
    // The nodes are built only for what their constructors do to q.langFeatureLevel, so the order
    // matters: 322 first, then a rise to 345, then another attribute node that has to leave the
    // higher level in place.
    new sqlXattrIntFunction(&q, -1, lit("a"), nullptr, nullptr, nullptr);
    EXPECT_EQ(q.langFeatureLevel, 322);
    new sqlSnap_idFunction(&q, -1, nullptr, lit("s"));
    EXPECT_EQ(q.langFeatureLevel, 345);
    new sqlXattrFunction(&q, -1, lit("a"), nullptr, nullptr);
    EXPECT_EQ(q.langFeatureLevel, 345);  // it never falls
}

TEST_F(StubTest, ArithmeticTakesOneDurationLabel) {
    sqlFunction* node = new sqlMathFunction(&q, -1, SQL::MathSubtract, col("X"), lit(1));
    // isMath() works as a checked downcast: an arithmetic node returns itself, and other nodes,
    // such as the power node at the end of this test, return null.
    sqlMathFunction* math = node->isMath();
    ASSERT_EQ(math, node);
    EXPECT_EQ(math->hasInterval(), 0);
    EXPECT_EQ(math->applyInterval(new sqlIntervalValue(&q, SQL::Day, 9, 0)), 0);
    EXPECT_EQ(math->hasInterval(), 1);
    // A return of 1 tells the caller that the node already carries a label. The first call
    // returned 0 and set hasInterval, so a second label is turned down even with a different unit.
    EXPECT_EQ(math->applyInterval(new sqlIntervalValue(&q, SQL::Hour, 9, 0)), 1);
    EXPECT_EQ(math->getOperator(), SQL::MathSubtract);
    EXPECT_EQ((new sqlPowerFunction(&q, -1, lit(1), lit(2)))->isMath(), nullptr);
}

TEST_F(StubTest, CastTakesItsTargetAsResult) {
    sqlIntegerValue* target = new sqlIntegerValue(&q);
    sqlFunction* cast = new sqlCastFunction(&q, -1, nullptr, target);
    // The result is the very object passed in as the target, not a copy of it, and it is available
    // before the cast has been prepared.
    EXPECT_EQ(cast->getResult(), target);
}

}  // namespace
