// ctest-label: sql
// The node contract's shared parts: the stable complexity sort, literal
// morphing and conversion, argument evaluation, and the column reference's
// resolution (qualified names, ambiguity, search barriers, grouping) and
// per-row copy; the literal and the parse root.
#include "pc/sql/sqlfunction.h"

#include <gtest/gtest.h>

#include "pc/sql/sqlvenum.h"
#include "tests/pc/sql/nodefixture.h"

namespace {

// These tests build function nodes by hand over the fixture's query and check the contract the
// nodes share. A node is made, prepared against a scope and then evaluated, and its result is read
// back after each step. The fixture's query keeps registers of live nodes and values, which some
// tests count to follow ownership, and errors arrive in the shared status area. ColumnTest adds a
// small set of columns, so that column references can be resolved by name, by position and across
// scope levels.
class FunctionTest : public NodeTest {};

// Equal costs must keep their input order, which the order lists spell out. For costs 4, 1, 4, 2,
// 4, 1 the ones at positions 1 and 5 come first, then the 2 at position 3, then the fours at 0, 2
// and 4.
TEST_F(FunctionTest, ComplexitySortIsStable) {
    struct Case {
        std::vector<int> costs;
        std::vector<int> order;  // input positions in the sorted result
    } cases[] = {
        {{3, 1, 3, 1}, {1, 3, 0, 2}},
        {{1, 2, 3}, {0, 1, 2}},
        {{3, 2, 1}, {2, 1, 0}},
        {{5, 5, 5}, {0, 1, 2}},
        {{2, 1}, {1, 0}},
        {{7}, {0}},
        {{}, {}},
        {{4, 1, 4, 2, 4, 1}, {1, 5, 3, 0, 2, 4}},
    };
    for (const Case& k : cases) {
        std::vector<TruthNode*> made;
        std::vector<sqlFunction*> nodes;
        for (int c : k.costs) {
            made.push_back(new TruthNode(&q, SQL::True, c));
            nodes.push_back(made.back());
        }
        sqlFunction::complexitySort(nodes.data(), int(nodes.size()));
        // Node pointers are compared rather than costs, since a swap of two nodes of equal cost
        // would otherwise go unnoticed.
        for (size_t i = 0; i < k.order.size(); i++)
            EXPECT_EQ(nodes[i], made[size_t(k.order[i])]) << "position " << i;
    }
}

// The node's own counter shows whether evaluateArg really called it. It reaches 1 on the first
// call and stays there while either the evaluated or the constant flag is set, although each of
// those calls still returns 0.
TEST_F(FunctionTest, EvaluateArgSkipsAbsentConstantAndEvaluatedNodes) {
    EXPECT_EQ(sqlFunction::evaluateArg(nullptr), 0);
    TruthNode* node = new TruthNode(&q, SQL::True);
    ASSERT_EQ(prepare(node), 0);
    EXPECT_EQ(sqlFunction::evaluateArg(node), 0);
    EXPECT_EQ(node->evaluations, 1);
    node->evaluated = 1;
    EXPECT_EQ(sqlFunction::evaluateArg(node), 0);
    node->evaluated = 0;
    node->constant = 1;
    EXPECT_EQ(sqlFunction::evaluateArg(node), 0);
    EXPECT_EQ(node->evaluations, 1);
    // The constant flag must be cleared first, or evaluateArg would skip the node and the failure
    // would never reach the caller.
    node->constant = 0;
    node->fail = 1;
    EXPECT_EQ(sqlFunction::evaluateArg(node), -1);
}

// Counting overrides subEval to record its calls. A node without an aggregate is passed over,
// setting containsAggregate lets one call through, and adding the constant flag blocks the next,
// so the counter ends at 1.
TEST_F(FunctionTest, SubEvalArgReachesOnlyNonConstantAggregates) {
    struct Counting : TruthNode {
        using TruthNode::TruthNode;
        int subEval(int) override {
            calls++;
            return 0;
        }
        int calls = 0;
    };
    Counting* node = new Counting(&q, SQL::True);
    EXPECT_EQ(sqlFunction::subEvalArg(node, 1), 0);
    EXPECT_EQ(node->calls, 0);
    node->containsAggregate = 1;
    EXPECT_EQ(sqlFunction::subEvalArg(node, 1), 0);
    EXPECT_EQ(node->calls, 1);
    node->constant = 1;
    EXPECT_EQ(sqlFunction::subEvalArg(node, 0), 0);
    EXPECT_EQ(node->calls, 1);
    EXPECT_EQ(sqlFunction::subEvalArg(nullptr, 0), 0);
}

TEST_F(FunctionTest, MorphLiteral) {
    sqlFunction* text = lit("2024-02-29");
    sqlDateValue* date = new sqlDateValue(&q);
    // The count is taken after the new date value exists. A successful morph makes that value the
    // node's result and drops the old text, so the register shrinks by exactly one.
    const int valuesBefore = q.values.countNZ();
    ASSERT_EQ(text->morphLiteral(date), 0);
    EXPECT_EQ(text->getResult(), date);
    EXPECT_EQ(q.values.countNZ(), valuesBefore - 1);  // the old text is gone

    // A refused assignment leaves both values where they were.
    sqlFunction* bad = lit("no date");
    // The pointer is kept to prove that a failed morph does not swap the result: the node must
    // still hold the very same value object.
    const sqlValueBase* old = bad->getResult();
    sqlDateValue* other = new sqlDateValue(&q);
    EXPECT_EQ(bad->morphLiteral(other), -1);
    EXPECT_EQ(bad->getResult(), old);

    // Only constants morph; a constant NULL stays NULL in its new type.
    TruthNode* notConstant = new TruthNode(&q, SQL::True);
    ASSERT_EQ(prepare(notConstant), 0);
    EXPECT_EQ(notConstant->morphLiteral(new sqlIntegerValue(&q)), -1);
    sqlFunction* nullText = nullLit(new sqlCharValue(&q, 3, SQL::FormChar));
    sqlDateValue* nullDate = new sqlDateValue(&q);
    ASSERT_EQ(nullText->morphLiteral(nullDate), 0);
    EXPECT_TRUE(nullText->getResult()->isNullValue());
}

// Either operand may be the literal: the call converts whichever side is constant text to the type
// of the other, so callers need not order the two. Both orders are tried with the same date text.
TEST_F(FunctionTest, ConvertCharLiteralWorksFromEitherSide) {
    column("T", "D", new sqlDateValue(&q));
    column("T", "S", new sqlCharValue(&q, 10, SQL::FormVarChar));
    sqlFunction* dateCol = col("D");
    sqlFunction* textCol = col("S");
    ASSERT_EQ(prepare(dateCol), 0);
    ASSERT_EQ(prepare(textCol), 0);

    sqlFunction* left = lit("2024-01-31");
    EXPECT_EQ(left->convertCharLiteral(dateCol), 0);
    EXPECT_TRUE(left->getResult()->isDate());
    sqlFunction* right = lit("2024-01-31");
    EXPECT_EQ(dateCol->convertCharLiteral(right), 0);
    EXPECT_TRUE(right->getResult()->isDate());

    // A character column is never converted; a number is not a target.
    EXPECT_EQ(textCol->convertCharLiteral(dateCol), 0);
    EXPECT_TRUE(textCol->getResult()->isChar());
    sqlFunction* five = lit("5");
    EXPECT_EQ(five->convertCharLiteral(lit(5)), 0);
    EXPECT_TRUE(five->getResult()->isChar());

    // Text that does not fit the column's type fails with -401, giving the text as the first
    // parameter and the type name as the second.
    sqlFunction* bad = lit("x");
    EXPECT_EQ(bad->convertCharLiteral(dateCol), -1);
    EXPECT_EQ(status.getSQLRC(), -401);
    EXPECT_STREQ(status.getParm1(), "x");
    EXPECT_STREQ(status.getParm2(), "DATE");
}

// An enum type of -1 marks a value whose type is still open. The open side takes the type of the
// other, here the second operand from the first. When both are open there is nothing to take it
// from, and the call fails with -316.
TEST_F(FunctionTest, ResolveEnum) {
    sqlFunction* typed = nullLit(new sqlEnumValue(&q, FakeDatabase::ColorType, 3));
    sqlFunction* typeless = nullLit(new sqlEnumValue(&q, -1, 0));
    EXPECT_EQ(typed->resolveEnum(typeless), 0);
    EXPECT_EQ(typeless->getResult()->getEnumType(), FakeDatabase::ColorType);

    sqlFunction* a = nullLit(new sqlEnumValue(&q, -1, 0));
    sqlFunction* b = nullLit(new sqlEnumValue(&q, -1, 0));
    EXPECT_EQ(a->resolveEnum(b), -1);
    EXPECT_EQ(status.getSQLRC(), -316);

    // Anything but two enumerated values is left alone.
    status.clear();
    EXPECT_EQ(lit(1)->resolveEnum(typeless), 0);
    EXPECT_EQ(status.getSQLRC(), 0);
}

// The order of the column calls fixes the column numbers the tests rely on: T.C is 0, U.C is 1 and
// T.A is 2. C is therefore ambiguous without a table name, while A is not.
class ColumnTest : public NodeTest {
protected:
    ColumnTest() {
        // Two tables of one level share the column name C.
        tc = column("T", "C", new sqlIntegerValue(&q));
        uc = column("U", "C", new sqlIntegerValue(&q));
        ta = column("T", "A", new sqlCharValue(&q, 8, SQL::FormVarChar));
    }
    sqlIntegerValue* tc;
    sqlIntegerValue* uc;
    sqlCharValue* ta;
};

TEST_F(ColumnTest, QualifiedNamesResolveWhereOneTableMatches) {
    sqlColValFunction* ref = new sqlColValFunction(&q, -1, nullptr, "U", "C");
    ASSERT_EQ(prepare(ref), 0);
    EXPECT_EQ(ref->getBoundValue(), uc);
    EXPECT_EQ(ref->getColumnNumber(), 1);
    EXPECT_EQ(ref->getLevel(), 0);
    EXPECT_STREQ(ref->name(), "C");
    EXPECT_TRUE(ref->getResult()->isInteger());
    // The node has a result of its own, separate from the bound row value, so evaluation has to
    // copy between them.
    EXPECT_NE(ref->getResult(), static_cast<sqlValueBase*>(uc));
    EXPECT_EQ(ref->getComplexity(), 1);
    EXPECT_FALSE(ref->isConstant());
    EXPECT_EQ(ref->isColVal(), ref);
    EXPECT_EQ(ref->isAndOr(), nullptr);
    EXPECT_EQ(ref->isMath(), nullptr);
}

// A bare C matches both tables and gives -345, while a name that matches nothing gives -344. The
// first parameter joins only the parts that were written, so table V and column C are reported as
// V.C.
TEST_F(ColumnTest, NameErrorsQuoteTheNameAsWritten) {
    struct Case {
        const char* schema;
        const char* table;
        const char* column;
        int code;
        const char* written;
    } cases[] = {
        {nullptr, nullptr, "C", -345, "C"},
        {nullptr, nullptr, "NOSUCH", -344, "NOSUCH"},
        {nullptr, "V", "C", -344, "V.C"},
        {"S", "T", "C", -344, "S.T.C"},
        {nullptr, nullptr, "", -344, ""},  // a delimited "" names no column
    };
    for (const Case& k : cases) {
        status.clear();
        EXPECT_EQ(prepare(new sqlColValFunction(&q, -1, k.schema, k.table, k.column)), -1);
        EXPECT_EQ(status.getSQLRC(), k.code) << k.written;
        EXPECT_STREQ(status.getParm1(), k.written);
    }
}

TEST_F(ColumnTest, OuterColumnsBeyondABarrierAndCorrelation) {
    // Level 0 holds the columns; level 1 is empty with its barrier set.
    ASSERT_EQ(scope.pushLevel(columns.data(), values.data(), int(columns.size())), 0);
    ASSERT_EQ(scope.pushLevel(nullptr, nullptr, 0), 0);
    sqlColValFunction* outer = new sqlColValFunction(&q, -1, nullptr, "T", "A");
    ASSERT_EQ(outer->prepare(&scope, 0, 0), 0);
    EXPECT_EQ(outer->getLevel(), 0);
    // Resolving at level 0 from level 1 also records the lowest outer level used, by which a
    // correlated query is recognized.
    EXPECT_EQ(scope.getMinReportedCorrLevel(), 0);  // a correlated reference
    // With the barrier set on the inner level, the reference that just resolved is refused with
    // its own code, -346, not as an unknown name.
    scope.setSearchBarrier();
    EXPECT_EQ((new sqlColValFunction(&q, -1, nullptr, "T", "A"))->prepare(&scope, 0, 0), -1);
    EXPECT_EQ(status.getSQLRC(), -346);
    EXPECT_STREQ(status.getParm1(), "T.A");
    scope.popLevel();
    scope.popLevel();
}

// The last prepare argument turns the grouping check on, and the one before it says that the
// reference stands inside an aggregate. T.C passes as a grouping column and A passes inside an
// aggregate, but A outside one fails with -342.
TEST_F(ColumnTest, GroupCheckWantsGroupingColumnsOutsideAggregates) {
    columns[0].groupPosition = 0;  // T.C is a grouping column
    ASSERT_EQ(scope.pushLevel(columns.data(), values.data(), int(columns.size())), 0);
    EXPECT_EQ((new sqlColValFunction(&q, -1, nullptr, "T", "C"))->prepare(&scope, 0, 1), 0);
    EXPECT_EQ((new sqlColValFunction(&q, -1, nullptr, nullptr, "A"))->prepare(&scope, 1, 1), 0);
    EXPECT_EQ((new sqlColValFunction(&q, -1, nullptr, nullptr, "A"))->prepare(&scope, 0, 1), -1);
    EXPECT_EQ(status.getSQLRC(), -342);
    EXPECT_STREQ(status.getParm1(), "A");
    scope.popLevel();
}

// Position 2 counts from zero and selects T.A, after which the name and table are filled in from
// the column. Position 9 lies beyond the three columns and is reported like an unknown name.
TEST_F(ColumnTest, ByPositionTakesTheCurrentLevelsColumn) {
    sqlColValFunction* ref = new sqlColValFunction(&q, -1, 2);
    ASSERT_EQ(prepare(ref), 0);
    EXPECT_EQ(ref->getBoundValue(), ta);
    EXPECT_STREQ(ref->name(), "A");
    EXPECT_EQ(ref->getColumnNumber(), 2);
    EXPECT_STREQ(ref->getColumnInfo().tableName, "T");
    EXPECT_EQ(prepare(new sqlColValFunction(&q, -1, 9)), -1);
    EXPECT_EQ(status.getSQLRC(), -344);
}

// The row value is changed between evaluations without preparing again, so each evaluate call must
// copy afresh. The NULL state has to follow in both directions: NULL at first, then text, then
// NULL again.
TEST_F(ColumnTest, EvaluationCopiesTheRowValueOrNull) {
    sqlColValFunction* ref = new sqlColValFunction(&q, -1, nullptr, "T", "A");
    ASSERT_EQ(prepare(ref), 0);
    EXPECT_EQ(ref->evaluate(), 0);
    EXPECT_TRUE(ref->getResult()->isNullValue());
    ta->setChar("row one", 7);
    EXPECT_EQ(ref->evaluate(), 0);
    EXPECT_EQ(std::string(ref->getResult()->getCharPtr(), size_t(ref->getResult()->getCharLength())),
              "row one");
    ta->nullify();
    EXPECT_EQ(ref->evaluate(), 0);
    EXPECT_TRUE(ref->getResult()->isNullValue());
}

TEST_F(FunctionTest, LiteralAndParseRoot) {
    sqlIntegerValue* v = new sqlIntegerValue(&q);
    v->setInteger(7);
    sqlLitValFunction* literal = new sqlLitValFunction(&q, 3, v);
    EXPECT_EQ(literal->getResult(), v);
    EXPECT_TRUE(literal->isConstant());
    EXPECT_EQ(literal->getType(), sqlFunction::LitVal);
    EXPECT_EQ(literal->getToken(), 3);
    EXPECT_STREQ(literal->name(), "unknown literal value");
    EXPECT_EQ(prepare(literal), 0);

    sqlParseRoot search(sqlParseRoot::SearchCondition);
    EXPECT_EQ(search.getFunction(), nullptr);
    search.setFunction(literal);
    EXPECT_EQ(search.getFunction(), literal);
    sqlParseRoot query(sqlParseRoot::QueryExpression);
    query.setIterator(nullptr, 0);
    EXPECT_EQ(query.getOptLevel(), 0);
    EXPECT_EQ(query.getType(), sqlParseRoot::QueryExpression);
}

// Construction enters the node in the query's register at bindIndex, and deletion takes it out
// again, which brings the count back to where it started.
TEST_F(FunctionTest, NodesBindAndUnbind) {
    const int before = q.functions.countNZ();
    sqlFunction* node = lit(1);
    EXPECT_EQ(q.functions.countNZ(), before + 1);
    EXPECT_EQ(q.functions[node->bindIndex], node);
    delete node;
    EXPECT_EQ(q.functions.countNZ(), before);
}

}  // namespace
