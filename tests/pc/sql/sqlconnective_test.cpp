// ctest-label: sql
// AND, OR and NOT: the three-valued tables, evaluation that stops at the
// deciding operand (so a failing operand after it never runs), flattening
// of chains of one connective (never through NOT, and without recursion
// for long chains), operand order by optimisation level, and -321.
#include "pc/sql/sqlconnective.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "pc/sql/sqlpredicate.h"
#include "pc/sql/sqlquery.h"
#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlrows.h"

namespace {

class ConnectiveTest : public NodeTest {
protected:
    ConnectiveTest() { c = intColumn("C"); }
    sqlAndOrFunction* andOf(sqlFunction* a, sqlFunction* b) {
        return new sqlAndOrFunction(&q, -1, sqlAndOrFunction::And, a, b);
    }
    sqlAndOrFunction* orOf(sqlFunction* a, sqlFunction* b) {
        return new sqlAndOrFunction(&q, -1, sqlAndOrFunction::Or, a, b);
    }
    TruthNode* t(SQL::Boolean v, const char* label = "", int cost = 1) {
        return new TruthNode(&q, v, cost, label, &log);
    }
    int liveNodes() const { return q.functions.countNZ(); }

    sqlIntegerValue* c;
    std::string log;
};

const SQL::Boolean Values[3] = {SQL::True, SQL::False, SQL::Unknown};

TEST_F(ConnectiveTest, ThreeValuedTables) {
    // Rows and columns in the order TRUE, FALSE, unknown.
    const SQL::Boolean andTable[3][3] = {{SQL::True, SQL::False, SQL::Unknown},
                                         {SQL::False, SQL::False, SQL::False},
                                         {SQL::Unknown, SQL::False, SQL::Unknown}};
    const SQL::Boolean orTable[3][3] = {{SQL::True, SQL::True, SQL::True},
                                        {SQL::True, SQL::False, SQL::Unknown},
                                        {SQL::True, SQL::Unknown, SQL::Unknown}};
    const SQL::Boolean notTable[3] = {SQL::False, SQL::True, SQL::Unknown};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(prepareAndTruth(andOf(t(Values[i]), t(Values[j]))), andTable[i][j])
                << truthName(Values[i]) << " AND " << truthName(Values[j]);
            EXPECT_EQ(prepareAndTruth(orOf(t(Values[i]), t(Values[j]))), orTable[i][j])
                << truthName(Values[i]) << " OR " << truthName(Values[j]);
        }
        EXPECT_EQ(prepareAndTruth(new sqlNotFunction(&q, -1, t(Values[i]))), notTable[i])
            << "NOT " << truthName(Values[i]);
    }
}

TEST_F(ConnectiveTest, UnknownComparisonInConditions) {
    // u: a comparison with the NULL-valued column C.
    auto u = [&] { return new sqlCompareFunction(&q, -1, SQL::OpEQ, col("C"), lit(1)); };
    EXPECT_EQ(prepareAndTruth(andOf(u(), lit(SQL::False))), SQL::False);
    EXPECT_EQ(prepareAndTruth(andOf(u(), lit(SQL::True))), SQL::Unknown);
    EXPECT_EQ(prepareAndTruth(orOf(u(), lit(SQL::True))), SQL::True);
    EXPECT_EQ(prepareAndTruth(orOf(u(), lit(SQL::False))), SQL::Unknown);
    EXPECT_EQ(prepareAndTruth(new sqlNotFunction(&q, -1, u())), SQL::Unknown);
}

TEST_F(ConnectiveTest, EvaluationStopsAtTheDecidingOperand) {
    // FALSE AND c / 0 > 1, with c zero: the division is never reached.
    c->setInteger(0);
    FailingIntNode* division = new FailingIntNode(&q);
    sqlFunction* falseFirst = andOf(
        lit(SQL::False), new sqlCompareFunction(&q, -1, SQL::OpGT, division, lit(1)));
    EXPECT_EQ(prepareAndTruth(falseFirst), SQL::False);
    EXPECT_EQ(division->evaluations, 0);
    EXPECT_EQ(status.getSQLRC(), 0);

    // The same division after TRUE fails the evaluation.
    FailingIntNode* reached = new FailingIntNode(&q);
    sqlFunction* trueFirst =
        andOf(lit(SQL::True), new sqlCompareFunction(&q, -1, SQL::OpGT, reached, lit(1)));
    ASSERT_EQ(prepare(trueFirst), 0);
    EXPECT_EQ(trueFirst->evaluate(), -1);
    EXPECT_EQ(status.getSQLRC(), -400);

    // TRUE OR x never evaluates x.
    status.clear();
    TruthNode* never = t(SQL::False);
    never->fail = 1;
    EXPECT_EQ(prepareAndTruth(orOf(t(SQL::True), never)), SQL::True);
    EXPECT_EQ(never->evaluations, 0);
    EXPECT_EQ(status.getSQLRC(), 0);
}

TEST_F(ConnectiveTest, ChainsFlattenInSourceOrder) {
    // (a AND b) AND (c AND d): one AND over four operands.
    TruthNode* a = t(SQL::True, "a");
    TruthNode* b = t(SQL::True, "b");
    TruthNode* cc = t(SQL::True, "c");
    TruthNode* d = t(SQL::True, "d");
    const int before = liveNodes();
    sqlAndOrFunction* top = andOf(andOf(a, b), andOf(cc, d));
    EXPECT_EQ(prepareAndTruth(top), SQL::True);
    ASSERT_EQ(top->getOperandCount(), 4);
    EXPECT_EQ(top->getOperand(0), a);
    EXPECT_EQ(top->getOperand(1), b);
    EXPECT_EQ(top->getOperand(2), cc);
    EXPECT_EQ(top->getOperand(3), d);
    EXPECT_EQ(log, "abcd");
    // The two nested nodes are gone from the query.
    EXPECT_EQ(liveNodes(), before + 1);

    // a OR (b AND c) OR d: an OR over a, the AND, d.
    sqlAndOrFunction* inner = andOf(t(SQL::False), t(SQL::False));
    sqlAndOrFunction* ors = orOf(orOf(t(SQL::False), inner), t(SQL::False));
    ASSERT_EQ(prepare(ors), 0);
    ASSERT_EQ(ors->getOperandCount(), 3);
    EXPECT_EQ(ors->getOperand(1), inner);
    EXPECT_EQ(inner->getOperandCount(), 2);
}

TEST_F(ConnectiveTest, OperandsUnderNotAreNeverFlattened) {
    sqlAndOrFunction* under = andOf(t(SQL::True), t(SQL::False));
    sqlNotFunction* negation = new sqlNotFunction(&q, -1, under);
    sqlAndOrFunction* top = andOf(negation, t(SQL::True));
    EXPECT_EQ(prepareAndTruth(top), SQL::True);
    ASSERT_EQ(top->getOperandCount(), 2);
    EXPECT_EQ(top->getOperand(0), negation);
    EXPECT_EQ(negation->getOperand(), under);
    EXPECT_EQ(under->getOperandCount(), 2);
}

TEST_F(ConnectiveTest, LongLeftDeepChainFlattens) {
    // a1 AND a2 AND ... as the parser builds it: each AND the left operand
    // of the next, as deep as the chain is long.
    const int length = 10000;
    const int before = liveNodes();
    sqlFunction* chain = t(SQL::True);
    for (int i = 1; i < length; i++) chain = andOf(chain, t(SQL::True));
    sqlAndOrFunction* top = chain->isAndOr();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(prepareAndTruth(top), SQL::True);
    EXPECT_EQ(top->getOperandCount(), length);
    EXPECT_EQ(liveNodes(), before + length + 1);
}

TEST_F(ConnectiveTest, OrderWrittenAtLevelZeroCheapestFirstAbove) {
    // An expensive first conjunct and a cheap second one.
    for (int level : {0, 1, 2}) {
        log.clear();
        q.optimisationLevel = level;
        sqlFunction* node = andOf(t(SQL::True, "expensive ", 50), t(SQL::True, "cheap ", 1));
        EXPECT_EQ(prepareAndTruth(node), SQL::True);
        EXPECT_EQ(log, level == 0 ? "expensive cheap " : "cheap expensive ") << "level " << level;
    }
    // Equal costs keep the order written at every level.
    q.optimisationLevel = 2;
    log.clear();
    EXPECT_EQ(prepareAndTruth(andOf(andOf(t(SQL::True, "a", 3), t(SQL::True, "b", 1)),
                                    andOf(t(SQL::True, "c", 3), t(SQL::True, "d", 1)))),
              SQL::True);
    EXPECT_EQ(log, "bdac");
}

TEST_F(ConnectiveTest, ComplexitySums) {
    sqlAndOrFunction* node = andOf(andOf(t(SQL::True, "", 3), t(SQL::True, "", 4)), t(SQL::True));
    ASSERT_EQ(prepare(node), 0);
    EXPECT_EQ(node->getComplexity(), 2 + 3 + 4 + 1);
    sqlNotFunction* negation = new sqlNotFunction(&q, -1, t(SQL::True, "", 5));
    ASSERT_EQ(prepare(negation), 0);
    EXPECT_EQ(negation->getComplexity(), 7);
}

TEST_F(ConnectiveTest, ConstantConditionsFoldAtPrepare) {
    sqlFunction* node = orOf(lit(SQL::False), new sqlNotFunction(&q, -1, lit(SQL::False)));
    EXPECT_TRUE(node->isConstant());
    ASSERT_EQ(prepare(node), 0);
    EXPECT_EQ(node->getResult()->getBoolean(), SQL::True);
    EXPECT_FALSE(andOf(lit(SQL::True), t(SQL::True))->isConstant());
}

TEST_F(ConnectiveTest, OperandsMustBeBoolean) {
    struct Case {
        const char* what;
        sqlFunction* node;
        const char* type;
    } cases[] = {
        {"NOT 5", new sqlNotFunction(&q, -1, lit(5)), "INTEGER"},
        {"'abc' AND TRUE", andOf(lit("abc"), lit(SQL::True)), nullptr},
        {"TRUE OR 5", orOf(lit(SQL::True), lit(5)), "INTEGER"},
    };
    for (const Case& k : cases) {
        status.clear();
        EXPECT_EQ(prepare(k.node), -1) << k.what;
        EXPECT_EQ(status.getSQLRC(), -321) << k.what;
        if (k.type) {
            EXPECT_STREQ(status.getParm2(), k.type) << k.what;
        }
    }
}

TEST_F(ConnectiveTest, AggregateMarkAndSubEvalFollowTheOperands) {
    TruthNode* plain = t(SQL::True);
    TruthNode* aggregate = t(SQL::True);
    aggregate->containsAggregate = 1;
    sqlAndOrFunction* node = andOf(plain, aggregate);
    EXPECT_TRUE(node->hasAggregate());
    EXPECT_FALSE(andOf(t(SQL::True), t(SQL::True))->hasAggregate());
    EXPECT_TRUE((new sqlNotFunction(&q, -1, aggregate))->hasAggregate());
}

// NOT (NOT (...)) recurses in prepare, evaluate and cleanup as deep as
// it is nested; only the parser's stack limit bounds that. At 10,000
// levels (more than the parser accepts) the recursion must stay far from
// the main thread's 8 MB; the bytes it takes are printed for the record.
class StackDepthNode : public TruthNode {
public:
    using TruthNode::TruthNode;
    int prepare(sqlScope* scope, int a, int b) override {
        prepareFrame = reinterpret_cast<char*>(__builtin_frame_address(0));
        return TruthNode::prepare(scope, a, b);
    }
    int evaluate() override {
        evaluateFrame = reinterpret_cast<char*>(__builtin_frame_address(0));
        return TruthNode::evaluate();
    }
    char* prepareFrame = nullptr;
    char* evaluateFrame = nullptr;
};

TEST_F(ConnectiveTest, DeepNotNestingStaysWithinTheStack) {
    const int depth = 10000;
    StackDepthNode* bottom = new StackDepthNode(&q, SQL::True);
    sqlFunction* node = bottom;
    for (int i = 0; i < depth; i++) node = new sqlNotFunction(&q, -1, node);
    char* top = reinterpret_cast<char*>(__builtin_frame_address(0));
    EXPECT_EQ(prepareAndTruth(node), SQL::True);  // an even number of NOTs
    node->cleanup();
    const long prepareBytes = long(top - bottom->prepareFrame);
    const long evaluateBytes = long(top - bottom->evaluateFrame);
    std::printf("stack for %d nested NOT: prepare %ld bytes, evaluate %ld bytes\n", depth,
                prepareBytes, evaluateBytes);
    RecordProperty("prepareStackBytes", std::to_string(prepareBytes));
    RecordProperty("evaluateStackBytes", std::to_string(evaluateBytes));
    EXPECT_LT(prepareBytes, 4L << 20);
    EXPECT_LT(evaluateBytes, 4L << 20);
}

// The deepest NOT nesting the parser takes, through the query interface:
// prepared, evaluated for a row, and freed with the query.
TEST(ConnectiveQuery, DeepestParsedNotNestingRuns) {
    MemDatabase db;
    ASSERT_NE(sqltest::addTable(db, "T", "A:INTEGER", {{"1"}}), nullptr);
    sqlStatusArea status;
    sqlQuery* q = sqlQuery::create(&db, &status);
    auto text = [](int depth) {
        std::string t = "WHERE ";
        for (int i = 0; i < depth; i++) t += "NOT (";
        t += "A = 1";
        return t + std::string(size_t(depth), ')');
    };
    auto prepare = [&](int depth) {
        const std::string t = text(depth);
        return q->prepareSearch("VASK", "T", t.data(), int(t.size()), 1);
    };
    int lo = 1, hi = 10000;  // lo parses; hi is past the parser's limit
    ASSERT_EQ(prepare(lo), 0);
    ASSERT_EQ(prepare(hi), -1);
    ASSERT_EQ(status.getSQLRC(), -300);
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (prepare(mid) == 0 ? lo : hi) = mid;
    }
    std::printf("deepest NOT nesting parsed: %d\n", lo);
    ASSERT_EQ(prepare(lo), 0) << status.getSQLRC();
    int code = 0;
    // An even depth keeps A = 1, an odd one negates it.
    EXPECT_EQ(sqltest::fetchAll(q, status, &code).size(), lo % 2 ? 0u : 1u);
    EXPECT_EQ(code, 100);
    sqlQuery::destroy(q);
}

}  // namespace
