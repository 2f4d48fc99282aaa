// ctest-label: sql
// CASE, NULLIF and COALESCE through SQL text (typed NULLs fold at prepare,
// NULL columns are evaluated per row), their result types and type
// conflicts with the token each is reported on, and at node level the
// folding of constants and which operands an evaluation touches.
#include "pc/sql/sqlfcase.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlexprbench.h"

namespace {

using sqltest::evalExpr;
using sqltest::CountingInt;
using sqltest::ExprCase;
using sqltest::ExprOutcome;
using sqltest::expectExprCases;

// X holds 1, 2 and NULL; D a date on the first row; P a truth; S a text.
const char* kHeader = "X:INTEGER\tD:DATE\tP:BOOLEAN\tS:VARCHAR(8)";
// An expected value such as "y|n|?" lists one result for each of these rows in order, so the third
// field shows what a NULL X or P leads to. Adding a row here means extending the expectations of
// the tests that use the table.
const std::vector<std::vector<const char*>> kRows = {
    {"1", "2024-01-05", "TRUE", "a"}, {"2", nullptr, "FALSE", nullptr}, {nullptr, nullptr, nullptr, "c"}};

// The two forms differ on a NULL X. In the searched form X = 1 is unknown, so the search goes on
// to ELSE and row three gives 2.5; in the simple form a NULL operand gives NULL and ELSE is
// skipped. Decimal results add the larger count of integer digits to the larger scale: 123.4 and
// .05 need 3 + 2 digits, so the type is DECIMAL(5,2) and 123.4 reads 123.40. Texts are padded when
// the common type is CHAR: 'one' beside 'other' becomes "one  ".
TEST(Case, SearchedAndSimpleForms) {
    const ExprCase cases[] = {
        {"the ELSE", "CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END", "b|b|b", "CHAR(1)"},
        {"an unknown condition does not match", "CASE WHEN CAST(NULL AS BOOLEAN) THEN 1 ELSE 2 END",
         "2|2|2", "INTEGER"},
        {"per row, unknown included", "CASE WHEN P THEN 'y' WHEN NOT P THEN 'n' ELSE '?' END",
         "y|n|?", "CHAR(1)"},
        {"the first match wins", "CASE WHEN X > 0 THEN 'pos' WHEN X = 1 THEN 'one' END",
         "pos|pos|NULL", "CHAR(3)"},
        {"no match and no ELSE", "CASE WHEN X = 5 THEN 1 END", "NULL|NULL|NULL", "INTEGER"},
        {"THEN NULL", "CASE WHEN X = 1 THEN NULL ELSE X END", "NULL|2|NULL", "INTEGER"},
        {"ELSE NULL", "CASE WHEN X = 1 THEN 10 ELSE NULL END", "10|NULL|NULL", "INTEGER"},
        {"simple form", "CASE X WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'other' END",
         "one  |two  |NULL", "CHAR(5)"},
        {"a NULL operand matches nothing, not even ELSE", "CASE X WHEN 1 THEN 1 ELSE 0 END",
         "1|0|NULL", "INTEGER"},
        {"a NULL WHEN value matches nothing", "CASE X WHEN CAST(NULL AS INTEGER) THEN 1 END",
         "NULL|NULL|NULL", "INTEGER"},
        {"not even an operand equal to what a NULL holds",
         "CASE X - X WHEN CAST(NULL AS INTEGER) THEN 1 ELSE 2 END", "2|2|NULL", "INTEGER"},
        {"results widen to their union", "CASE WHEN X = 1 THEN 1 ELSE 2.5 END", "1.0|2.5|2.5",
         "DECIMAL(10,1)"},
        {"texts widen to the longer VARCHAR", "CASE WHEN X = 1 THEN S ELSE 'longer text' END",
         "a|longer text|longer text", "VARCHAR(11)"},
        {"a text literal takes a sibling's date type",
         "CASE WHEN X = 1 THEN D ELSE '2024-02-01' END", "2024-01-05|2024-02-01|2024-02-01", "DATE"},
        {"a text WHEN takes the operand's date type",
         "CASE D WHEN '2024-01-05' THEN 'y' ELSE 'n' END", "y|NULL|NULL", "CHAR(1)"},
        {"two decimals keep room for the integer digits of either",
         "CASE WHEN X = 1 THEN 1. ELSE .5 END", "1.0|0.5|0.5", "DECIMAL(2,1)"},
        {"decimals, then an integer",
         "CASE WHEN X = 1 THEN 10.5 WHEN X = 2 THEN .25 ELSE 100 END", "10.50|0.25|100.00",
         "DECIMAL(10,2)"},
        {"the simple form over decimals", "CASE X WHEN 1 THEN 123.4 ELSE .05 END",
         "123.40|0.05|NULL", "DECIMAL(5,2)"},
    };
    expectExprCases(cases, kHeader, kRows);
}

// With -315, parm1 is the type on the left of the conflict and parm3 the keyword it was found at.
// -338 means that no branch gives the result a type; one typed branch is enough, as THEN NULL ELSE
// X shows above. The 'x' beside D fails with -401 because the text is first taken as a date, and
// -321 names a condition that is no truth value.
TEST(Case, TypeConflictsAndTheirTokens) {
    const struct {
        const char* expr;
        int code;
        const char* parm1;
        const char* parm3;
    } cases[] = {
        {"CASE 1 WHEN 'a' THEN 1 END", -315, "INTEGER", "WHEN"},
        {"CASE WHEN X = 1 THEN 1 ELSE 'a' END", -315, "INTEGER", "ELSE"},
        {"CASE WHEN X = 1 THEN 1 WHEN X = 2 THEN DATE '2024-01-01' END", -315, "INTEGER", "THEN"},
        {"CASE WHEN X = 1 THEN NULL END", -338, "CASE", ""},
        {"CASE WHEN X = 1 THEN NULL ELSE NULL END", -338, "CASE", ""},
        {"CASE WHEN X = 1 THEN D ELSE 'x' END", -401, "x", ""},
        {"CASE WHEN X THEN 1 END", -321, "X", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const ExprOutcome out = evalExpr(c.expr, kHeader, kRows);
        // These are all refused at preparation, so the contents of the rows play no part.
        EXPECT_EQ(out.prepared, -1);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.parm1, c.parm1);
        EXPECT_EQ(out.parm3, c.parm3);
    }
}

TEST(NullIf, ValuesAndConflicts) {
    const ExprCase cases[] = {
        {"equal", "NULLIF(5, 5)", "NULL|NULL|NULL", "INTEGER"},
        {"different", "NULLIF(5, 6)", "5|5|5", "INTEGER"},
        {"a typed NULL second argument", "NULLIF(5, CAST(NULL AS INTEGER))", "NULL|NULL|NULL",
         "INTEGER"},
        {"per row", "NULLIF(X, 2)", "1|NULL|NULL", "INTEGER"},
        {"a NULL column second argument", "NULLIF(7, X)", "7|7|NULL", "INTEGER"},
        {"the first argument's type", "NULLIF(CAST(1 AS SMALLINT), 1.5)", "1|1|1", "SMALLINT"},
        {"a text converted to a date", "NULLIF(D, '2024-01-05')", "NULL|NULL|NULL", "DATE"},
    };
    expectExprCases(cases, kHeader, kRows);
    // This conflict involves only literals, so no table is passed. The token reported is the
    // function's own name, there being no keyword between the arguments to point at.
    const ExprOutcome out = evalExpr("NULLIF(1, 'a')");
    EXPECT_EQ(out.code, -315);
    EXPECT_EQ(out.parm3, "NULLIF");
}

// The type is the union over the arguments, not the type of the one chosen: COALESCE(1., .5) picks
// 1. but shows 1.0. DECIMAL(3,0) with .75 needs 3 + 2 digits and gives DECIMAL(5,2). DECIMAL(31,0)
// has no digits left for a scale, so integer digits win and 1.25 comes out as 1 on the NULL row.
TEST(Coalesce, ValuesTypesAndConflicts) {
    const ExprCase cases[] = {
        {"the first non-NULL", "COALESCE(CAST(NULL AS INTEGER), 7)", "7|7|7", "INTEGER"},
        {"all NULL", "COALESCE(CAST(NULL AS INTEGER), CAST(NULL AS INTEGER))", "NULL|NULL|NULL",
         "INTEGER"},
        {"per row", "COALESCE(X, 0)", "1|2|0", "INTEGER"},
        {"one argument", "COALESCE(X)", "1|2|NULL", "INTEGER"},
        {"three arguments", "COALESCE(S, CAST(NULL AS VARCHAR(3)), 'none')", "a|none|c", "VARCHAR(8)"},
        {"the union of the types", "COALESCE(CAST(X AS SMALLINT), 10.25)", "1.00|2.00|10.25",
         "DECIMAL(5,2)"},
        {"two decimal literals", "COALESCE(1., .5)", "1.0|1.0|1.0", "DECIMAL(2,1)"},
        {"a decimal column and a decimal fraction", "COALESCE(CAST(X AS DECIMAL(3,0)), .75)",
         "1.00|2.00|0.75", "DECIMAL(5,2)"},
        {"at the largest precision the scale gives way",
         "COALESCE(CAST(X AS DECIMAL(31,0)), 1.25)", "1|2|1", "DECIMAL(31,0)"},
    };
    expectExprCases(cases, kHeader, kRows);
    const ExprOutcome out = evalExpr("COALESCE(X, 'a')", kHeader, kRows);
    EXPECT_EQ(out.code, -315);
    EXPECT_EQ(out.parm1, "INTEGER");
    EXPECT_EQ(out.parm3, "COALESCE");
}

// ---- node level ----

class ConditionalNodes : public NodeTest {};

// The nodes are asked before any preparation. COALESCE is not constant although its literal first
// argument would always decide, because a single operand that is not constant is enough to clear
// the flag.
TEST_F(ConditionalNodes, TypesNamesAndFlags) {
    sqlFunction* nullif = new sqlNullIfFunction(&q, -1, lit(5), lit(5));
    EXPECT_EQ(nullif->getType(), sqlFunction::NullIf);
    EXPECT_STREQ(nullif->name(), "NULLIF");
    EXPECT_TRUE(nullif->isConstant());
    sqlFunction* args[2] = {lit(1), new CountingInt(&q, 2)};
    sqlFunction* coalesce = new sqlCoalesceFunction(&q, -1, args, 2);
    EXPECT_EQ(coalesce->getType(), sqlFunction::Coalesce);
    EXPECT_FALSE(coalesce->isConstant());
}

TEST_F(ConditionalNodes, LiteralCasesFoldAtPrepare) {
    // Stands for CASE 2 WHEN 2 THEN 'two' ELSE 'else' END, in which each operand is a literal.
    sqlWhenClause* w = q.buildWhenClause(-1, lit(2), -1, lit("two"));
    sqlFunction* node = new sqlCaseFunction(&q, -1, lit(2), w, -1, lit("else"));
    ASSERT_TRUE(node->isConstant());
    ASSERT_EQ(prepare(node), 0);
    const sqlValueBase* v = node->getResult();
    ASSERT_FALSE(v->isNullValue());  // computed without any evaluate call
    // Comparing by pointer and length brings in the padding: the result type takes its width of 4
    // from 'else', so 'two' carries one blank.
    EXPECT_EQ(std::string(v->getCharPtr(), size_t(v->getCharLength())), "two ");
    // The node itself counts 2; operand, WHEN value, THEN value and ELSE add 1 each.
    EXPECT_EQ(node->getComplexity(), 2 + 1 + 1 + 1 + 1);
    // Parents skip a constant node from then on.
    EXPECT_EQ(sqlFunction::evaluateArg(node), 0);
}

TEST_F(ConditionalNodes, EvaluationStopsAtTheDecidingOperand) {
    // The arguments after the host are the value, the NULL flag and the complexity, so x costs 3
    // and fallback 5, as the sum checked below shows.
    CountingInt* x = new CountingInt(&q, 4, false, 3);
    CountingInt* fallback = new CountingInt(&q, 0, false, 5);
    sqlFunction* args[2] = {x, fallback};
    sqlFunction* coalesce = new sqlCoalesceFunction(&q, -1, args, 2);
    ASSERT_EQ(prepare(coalesce), 0);
    ASSERT_EQ(coalesce->evaluate(), 0);
    EXPECT_EQ(coalesce->getResult()->getInteger(), 4);
    // Both operands count towards the complexity, yet only the first one is evaluated while it is
    // not NULL.
    EXPECT_EQ(fallback->evaluations, 0);
    EXPECT_EQ(coalesce->getComplexity(), 2 + 3 + 5);
    // The change takes effect without a new preparation, since the node reads its operands again
    // on each evaluate call.
    x->null = true;
    ASSERT_EQ(coalesce->evaluate(), 0);
    EXPECT_EQ(fallback->evaluations, 1);
    // The fallback's value is 0, so this also tells a real zero apart from a NULL result.
    EXPECT_EQ(coalesce->getResult()->getInteger(), 0);

    // CASE: a match ends the search; later WHENs and THENs stay untouched.
    CountingInt* then1 = new CountingInt(&q, 1);
    CountingInt* when2 = new CountingInt(&q, 2);
    CountingInt* then2 = new CountingInt(&q, 2);
    CountingInt* otherwise = new CountingInt(&q, 9);
    CountingInt* operand = new CountingInt(&q, 1);
    sqlWhenClause* list = q.buildWhenClause(-1, lit(1), -1, then1);
    // WHEN clauses form a linked list that is searched in order. The first clause matches the
    // operand 1, so the second one is there only to be left alone.
    list->next = q.buildWhenClause(-1, when2, -1, then2);
    sqlFunction* simple = new sqlCaseFunction(&q, -1, operand, list, -1, otherwise);
    ASSERT_EQ(prepare(simple), 0);
    ASSERT_EQ(simple->evaluate(), 0);
    EXPECT_EQ(simple->getResult()->getInteger(), 1);
    // A sum of 0 means that none of the three ran, as the counters only go up.
    EXPECT_EQ(when2->evaluations + then2->evaluations + otherwise->evaluations, 0);
    operand->null = true;  // a NULL operand decides before any WHEN
    ASSERT_EQ(simple->evaluate(), 0);
    EXPECT_TRUE(simple->getResult()->isNullValue());
    // The counters are not reset between evaluations: the 1 is then1 from the first run, and the
    // second run added nothing.
    EXPECT_EQ(when2->evaluations + then1->evaluations, 1);

    // NULLIF: a NULL first argument leaves the second alone.
    CountingInt* a = new CountingInt(&q, 0, true);
    CountingInt* b = new CountingInt(&q, 0);
    sqlFunction* nullif = new sqlNullIfFunction(&q, -1, a, b);
    ASSERT_EQ(prepare(nullif), 0);
    ASSERT_EQ(nullif->evaluate(), 0);
    EXPECT_TRUE(nullif->getResult()->isNullValue());
    EXPECT_EQ(b->evaluations, 0);
}

// The aggregate protocol and the end of an evaluation reach every operand.
TEST_F(ConditionalNodes, SubEvalAndCleanupReachEveryOperand) {
    // The first four become operand, WHEN, THEN and ELSE of the CASE; the fifth is kept for the
    // COALESCE and NULLIF nodes below.
    CountingInt* parts[5];
    for (CountingInt*& p : parts) {
        p = new CountingInt(&q, 1);
        p->containsAggregate = 1;
    }
    sqlWhenClause* w = q.buildWhenClause(-1, parts[1], -1, parts[2]);
    sqlFunction* node = new sqlCaseFunction(&q, -1, parts[0], w, -1, parts[3]);
    // One operand with an aggregate is enough for a parent to need the subEval pass, and the flag
    // shows up here without preparation.
    EXPECT_TRUE(node->hasAggregate());
    ASSERT_EQ(node->subEval(1), 0);
    node->cleanup();
    // Unlike evaluate, subEval and cleanup do not stop at a deciding operand: an aggregate in a
    // branch not taken still has to see its rows. The bound is 4 because parts[4] is not in the
    // CASE.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(parts[i]->subEvals, 1) << i;
        EXPECT_EQ(parts[i]->cleanups, 1) << i;
    }
    sqlFunction* args[2] = {parts[4], parts[0]};
    sqlFunction* coalesce = new sqlCoalesceFunction(&q, -1, args, 2);
    sqlFunction* nullif = new sqlNullIfFunction(&q, -1, parts[4], parts[0]);
    // Both nodes share the same two operands, so parts[4] ends at 2 calls, while parts[0] ends at
    // 3 with the one from the CASE.
    for (sqlFunction* f : {coalesce, nullif}) {
        ASSERT_EQ(f->subEval(0), 0);
        f->cleanup();
    }
    EXPECT_EQ(parts[4]->subEvals, 2);
    EXPECT_EQ(parts[4]->cleanups, 2);
    EXPECT_EQ(parts[0]->subEvals, 3);
    EXPECT_EQ(parts[0]->cleanups, 3);
}

}  // namespace
