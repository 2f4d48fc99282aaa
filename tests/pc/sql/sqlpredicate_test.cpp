// ctest-label: sql
// The comparison predicates over test columns: three-valued results with
// NULL operands, BETWEEN's conjunction table, IN with NULL items, IS NULL,
// the LIKE matching rule (wildcards, escapes, UTF-8, CHAR padding), the
// type checks of prepare and the literal conversions made there once.
#include "pc/sql/sqlpredicate.h"

#include <gtest/gtest.h>

#include "pc/sql/sqlconnective.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvenum.h"
#include "tests/pc/sql/nodefixture.h"

namespace {

// This number must not be used as a real value in a table, since setX and operand turn it into
// NULL before a node sees it.
constexpr int NullMark = -999;  // stands for the NULL-valued column n in the tables

// Holds columns of the types the predicates tell apart. A test builds a node over them, prepares
// it once, then changes the column values and evaluates it, so a prepared tree can be seen working
// on several rows. Within a test a column keeps its last value, which is why the table loops set X
// before evaluating; googletest builds a fresh fixture for the next test.
class PredicateTest : public NodeTest {
protected:
    PredicateTest() {
        x = intColumn("X");
        n = intColumn("N");  // never set: always NULL
        // B starts out NULL, and the test of the unevaluated right operand needs that for its
        // first evaluation.
        b = column("T", "B", new sqlBooleanValue(&q));
        s = charColumn("S", 32, SQL::FormVarChar);
        c = charColumn("C", 5, SQL::FormChar);
        // D is left NULL as well; the IS NULL test counts on it when it tries an operand that is
        // not a number.
        d = column("T", "D", new sqlDateValue(&q));
        ts = column("T", "TS", new sqlTimestampValue(&q));
        e = column("T", "E", new sqlEnumValue(&q, FakeDatabase::ColorType,
                                              FakeDatabase::ColorCount));
    }
    // An operand of a table row: the integer, or the NULL column.
    sqlFunction* operand(int v) { return v == NullMark ? col("N") : lit(v); }
    // Changes the column's value object in place, so a node prepared earlier sees the new value at
    // its next evaluation without being prepared again.
    void setX(int v) {
        if (v == NullMark) x->nullify();
        else x->setInteger(v);
    }

    sqlIntegerValue* x;
    sqlIntegerValue* n;
    sqlBooleanValue* b;
    sqlCharValue* s;
    sqlCharValue* c;
    sqlDateValue* d;
    sqlTimestampValue* ts;
    sqlEnumValue* e;
};

TEST_F(PredicateTest, ComparisonOperatorsAndNullOperands) {
    struct Case {
        int op;
        int left, right;  // left is the column X
        SQL::Boolean expected;
    } cases[] = {
        {SQL::OpEQ, 3, 3, SQL::True},     {SQL::OpEQ, 3, 4, SQL::False},
        {SQL::OpNE, 3, 4, SQL::True},     {SQL::OpNE, 3, 3, SQL::False},
        {SQL::OpLT, 3, 4, SQL::True},     {SQL::OpLT, 4, 4, SQL::False},
        {SQL::OpGT, 5, 4, SQL::True},     {SQL::OpGT, 4, 4, SQL::False},
        {SQL::OpLE, 4, 4, SQL::True},     {SQL::OpLE, 5, 4, SQL::False},
        {SQL::OpGE, 4, 4, SQL::True},     {SQL::OpGE, 3, 4, SQL::False},
        {SQL::OpEQ, NullMark, 5, SQL::Unknown},  // x = 5 with x NULL
        {SQL::OpLT, 5, NullMark, SQL::Unknown},  // 5 < n
        {SQL::OpNE, NullMark, NullMark, SQL::Unknown},
    };
    for (const Case& k : cases) {
        // With a column on the left the node is not constant and cannot fold at prepare, so the
        // comparison sees the value that setX stores afterwards. For the row 5 < n the right side
        // becomes column N, and X = 5 against NULL gives Unknown.
        sqlFunction* node = new sqlCompareFunction(&q, -1, k.op, col("X"), operand(k.right));
        ASSERT_EQ(prepare(node), 0);
        setX(k.left);
        EXPECT_EQ(truth(node), k.expected) << "op " << k.op << " " << k.left << " " << k.right;
    }
    // NOT of an unknown comparison stays unknown.
    sqlFunction* notEq = new sqlNotFunction(
        &q, -1, new sqlCompareFunction(&q, -1, SQL::OpEQ, col("X"), col("N")));
    ASSERT_EQ(prepare(notEq), 0);
    // X gets a real value here so that the unknown result can come from N alone.
    setX(1);
    EXPECT_EQ(truth(notEq), SQL::Unknown);
}

// The result cannot show whether the right side was skipped, because NULL on the left gives
// Unknown either way. TruthNode therefore counts its evaluations: 0 while B is NULL, then 1 once B
// holds a value.
TEST_F(PredicateTest, NullLeftOperandLeavesTheRightOneUnevaluated) {
    TruthNode* right = new TruthNode(&q, SQL::True);
    sqlFunction* node = new sqlCompareFunction(&q, -1, SQL::OpEQ, col("B"), right);
    EXPECT_EQ(prepareAndTruth(node), SQL::Unknown);
    EXPECT_EQ(right->evaluations, 0);
    b->setBoolean(SQL::True);
    EXPECT_EQ(truth(node), SQL::True);
    EXPECT_EQ(right->evaluations, 1);
}

TEST_F(PredicateTest, OperatorNames) {
    // Indexed by the operator's number, so the order of these strings has to follow the order of
    // the SQL::Op constants. Number 6 lies past the last operator and must still give a printable
    // name.
    const char* expected[] = {"==", "!=", "<", ">", "<=", ">=", "unknown"};
    for (int op = 0; op <= 6; op++)
        EXPECT_STREQ(sqlCompareFunction(&q, -1, op, nullptr, nullptr).name(), expected[op]);
    EXPECT_STREQ(sqlIsNullFunction(&q, -1, nullptr, 0).name(), "IS NULL");
    EXPECT_STREQ(sqlIsNullFunction(&q, -1, nullptr, 1).name(), "IS NOT NULL");
}

TEST_F(PredicateTest, ConstantsFoldAtPrepare) {
    sqlFunction* node = new sqlCompareFunction(&q, -1, SQL::OpLT, lit(2), lit(1));
    EXPECT_TRUE(node->isConstant());
    ASSERT_EQ(prepare(node), 0);
    // No evaluation has been asked for at this point: prepare alone has left 2 < 1 in the result
    // as a non-NULL False.
    ASSERT_NE(node->getResult(), nullptr);
    EXPECT_FALSE(node->getResult()->isNullValue());
    EXPECT_EQ(node->getResult()->getBoolean(), SQL::False);
    // The complexity is set for a folded node too, so a parent that orders its parts by cost can
    // still read it.
    EXPECT_EQ(node->getComplexity(), 4);
    // A column anywhere makes it per row.
    EXPECT_FALSE(sqlCompareFunction(&q, -1, SQL::OpLT, lit(2), col("X")).isConstant());
}

// The negation is applied to the finished conjunction, not to the bounds. For 5 BETWEEN 7 AND n
// the lower bound is False and the upper Unknown, which together give False, so NOT BETWEEN gives
// True. With X NULL both bounds are Unknown, and negating Unknown leaves it Unknown.
TEST_F(PredicateTest, BetweenIsTheConjunctionOfBothBounds) {
    struct Case {
        int x, lo, hi, negated;
        SQL::Boolean expected;
    } cases[] = {
        {3, 1, 5, 0, SQL::True},
        {0, 1, 5, 0, SQL::False},
        {6, 1, 5, 0, SQL::False},
        {5, 1, NullMark, 0, SQL::Unknown},  // x >= 1 holds, x <= n unknown
        {5, 7, NullMark, 0, SQL::False},    // x >= 7 already fails
        {5, 7, NullMark, 1, SQL::True},
        {5, NullMark, 3, 0, SQL::False},
        {NullMark, 1, 2, 0, SQL::Unknown},
        {NullMark, 1, 2, 1, SQL::Unknown},
        {3, 1, 5, 1, SQL::False},
    };
    for (const Case& k : cases) {
        sqlFunction* node =
            new sqlBetweenFunction(&q, -1, col("X"), operand(k.lo), operand(k.hi), k.negated);
        ASSERT_EQ(prepare(node), 0);
        setX(k.x);
        EXPECT_EQ(truth(node), k.expected) << k.x << (k.negated ? " NOT" : "") << " BETWEEN "
                                           << k.lo << " AND " << k.hi;
    }
    // The table itself, indexed by the two bound results.
    EXPECT_EQ(sqlBetweenFunction::AndTable[SQL::Unknown][SQL::True], SQL::Unknown);
    // Unknown with True is checked in both orders, since either bound can be the unknown one. The
    // indexes are the numeric values of SQL::Boolean, so a change to that enumeration has to be
    // carried into the table.
    EXPECT_EQ(sqlBetweenFunction::AndTable[SQL::True][SQL::Unknown], SQL::Unknown);
    EXPECT_EQ(sqlBetweenFunction::AndTable[SQL::Unknown][SQL::False], SQL::False);
}

// A match decides the result whatever else is in the list; without one, a NULL item leaves it
// Unknown. So 2 IN (1, n) compares False and Unknown and ends Unknown, while 1 IN (n, 1) is True
// although the NULL comes first. NOT swaps True and False and keeps Unknown.
TEST_F(PredicateTest, InListWithNullItems) {
    struct Case {
        int x;
        std::vector<int> items;
        int negated;
        SQL::Boolean expected;
    } cases[] = {
        {2, {1, NullMark}, 0, SQL::Unknown},
        {1, {NullMark, 1}, 0, SQL::True},
        {2, {1, 3}, 1, SQL::True},
        {2, {1, NullMark}, 1, SQL::Unknown},
        {NullMark, {1, 2}, 0, SQL::Unknown},
        {NullMark, {1, 2}, 1, SQL::Unknown},
        {3, {1, 2, 3}, 0, SQL::True},
        {3, {1, 2, 3}, 1, SQL::False},
        {3, {}, 0, SQL::False},  // x IN () is never satisfied
        {3, {}, 1, SQL::True},
    };
    for (const Case& k : cases) {
        sqlFunctionArg* list = nullptr;
        // Walking the items backwards and linking each in front leaves the list in written order.
        // With no items the list pointer stays null, which is how an empty IN () is passed.
        for (auto it = k.items.rbegin(); it != k.items.rend(); ++it) {
            sqlFunctionArg* a = q.buildFunctionArg(operand(*it));
            a->next = list;
            list = a;
        }
        sqlInListFunction* node = new sqlInListFunction(&q, -1, col("X"), list, k.negated);
        // The count is read before prepare, so the constructor must already have walked the list.
        ASSERT_EQ(node->getItemCount(), int(k.items.size()));
        ASSERT_EQ(prepare(node), 0);
        setX(k.x);
        EXPECT_EQ(truth(node), k.expected) << "x " << k.x << " items " << k.items.size();
    }
}

TEST_F(PredicateTest, InListTriesItemsCheapestFirstAndStopsAtAMatch) {
    std::string log;
    // The numbers 5, 1 and 3 are the costs the nodes report, and the letters are what they write
    // to the log when evaluated.
    TruthNode* costly = new TruthNode(&q, SQL::False, 5, "a", &log);
    TruthNode* cheap = new TruthNode(&q, SQL::True, 1, "b", &log);
    TruthNode* middle = new TruthNode(&q, SQL::False, 3, "c", &log);
    // The written order is costly, cheap, middle. Tried in that order the log would begin with
    // "a"; sorted by cost the first item tried is True, equals B, and ends the search with just
    // "b" logged.
    sqlFunctionArg* list = q.buildFunctionArg(costly);
    list->next = q.buildFunctionArg(cheap);
    list->next->next = q.buildFunctionArg(middle);
    sqlInListFunction* node = new sqlInListFunction(&q, -1, col("B"), list, 0);
    b->setBoolean(SQL::True);
    EXPECT_EQ(prepareAndTruth(node), SQL::True);
    EXPECT_EQ(log, "b");
    // getItem shows the order after prepare, which is no longer the written one: costs 1, 3, 5.
    EXPECT_EQ(node->getItem(0), cheap);
    EXPECT_EQ(node->getItem(1), middle);
    EXPECT_EQ(node->getItem(2), costly);
    // The 9 is the sum of the item costs 5 + 1 + 3. The items that were not evaluated count as
    // well, because the complexity is fixed at prepare, before a match can be known.
    EXPECT_EQ(node->getComplexity(), 1 + 2 + 9);
}

TEST_F(PredicateTest, IsNullIsNeverUnknown) {
    struct Case {
        int x, negated;
        SQL::Boolean expected;
    } cases[] = {
        {NullMark, 0, SQL::True},
        {NullMark, 1, SQL::False},
        {5, 0, SQL::False},
        {5, 1, SQL::True},
    };
    for (const Case& k : cases) {
        sqlFunction* node = new sqlIsNullFunction(&q, -1, col("X"), k.negated);
        ASSERT_EQ(prepare(node), 0);
        setX(k.x);
        EXPECT_EQ(truth(node), k.expected);
    }
    // Any operand type will do.
    EXPECT_EQ(prepareAndTruth(new sqlIsNullFunction(&q, -1, col("D"), 0)), SQL::True);
}

// The patterns are C++ literals, so each backslash is doubled: "a\\%b" reaches the node as a\%b,
// where the escaped '%' stands for itself. That is why 'a%b' matches and 'a%xb' does not. In the
// row with ESCAPE 'a  ' the pattern 'xa%' likewise means the two characters 'x%'.
TEST_F(PredicateTest, LikeMatchingRule) {
    struct Case {
        const char* text;  // value of the VARCHAR column S
        const char* pattern;
        const char* escape;  // null: no ESCAPE
        int negated;
        SQL::Boolean expected;
    } cases[] = {
        {"abc", "a%", nullptr, 0, SQL::True},
        {"abc", "_b_", nullptr, 0, SQL::True},
        {"abc", "A%", nullptr, 0, SQL::False},  // case counts
        {"", "%", nullptr, 0, SQL::True},
        {"", "_", nullptr, 0, SQL::False},
        {"abc", "abc", nullptr, 0, SQL::True},
        {"abcd", "abc", nullptr, 0, SQL::False},
        {"abcabc", "%%c", nullptr, 0, SQL::True},  // a run of '%' is one
        {"x.tmp", "%.tmp", nullptr, 0, SQL::True},
        {"x.tmp.gz", "%.tmp", nullptr, 0, SQL::False},
        {"abc", "a%", nullptr, 1, SQL::False},
        {"a%b", "a\\%b", "\\", 0, SQL::True},
        {"a%xb", "a\\%b", "\\", 0, SQL::False},
        {"a\\b", "a\\\\b", "\\", 0, SQL::True},
        {"a_b", "a\\_b", "\\", 0, SQL::True},
        {"axb", "a\\_b", "\\", 0, SQL::False},
        {"ab\\", "ab\\", "\\", 0, SQL::False},  // an escape at the end matches nothing
        {"ab", "ab\\", "\\", 0, SQL::False},
        {"ab%", "ab!%", "!", 0, SQL::True},
        {"x%", "xa%", "a  ", 0, SQL::True},  // ESCAPE 'a  ' is 'a'
        {"\xC3\xA9", "_", nullptr, 0, SQL::True},  // one two-byte character
        {"\xC3\xA9", "__", nullptr, 0, SQL::False},
        {"a\xC3\xA9z", "a_z", nullptr, 0, SQL::True},
        {"\xC3", "_", nullptr, 0, SQL::False},  // the character runs past the text
    };
    for (const Case& k : cases) {
        // A missing ESCAPE has to be a null pointer. An empty literal would be an escape of no
        // characters, which fails the evaluation with -410.
        sqlFunction* esc = k.escape ? lit(k.escape) : nullptr;
        sqlFunction* node = new sqlLikeFunction(&q, -1, col("S"), lit(k.pattern), esc, k.negated);
        ASSERT_EQ(prepare(node), 0) << k.pattern;
        // The length is given in bytes: the two-byte character is stored with length 2, though '_'
        // takes it as one character.
        s->setChar(k.text, int(std::string(k.text).size()));
        EXPECT_EQ(truth(node), k.expected) << "'" << k.text << "' LIKE '" << k.pattern << "'";
    }
}

TEST_F(PredicateTest, LikeSeesTheBlanksOfACharValue) {
    struct Case {
        const char* pattern;
        SQL::Boolean expected;
    } cases[] = {
        {"ab", SQL::False},  // CHAR(5) 'ab' holds 'ab   '
        {"ab   ", SQL::True},
        {"ab%", SQL::True},
        {"%b", SQL::False},
        {"ab___", SQL::True},
    };
    // The value is set once and serves every pattern, since evaluating LIKE reads the column and
    // leaves it alone. The three added blanks are why '%b' fails and why 'ab___' needs three
    // underscores.
    c->setChar("ab", 2);
    for (const Case& k : cases) {
        sqlFunction* node = new sqlLikeFunction(&q, -1, col("C"), lit(k.pattern), nullptr, 0);
        EXPECT_EQ(prepareAndTruth(node), k.expected) << k.pattern;
    }
}

TEST_F(PredicateTest, LikeWithNullOperandsIsUnknown) {
    sqlFunction* nullChar = nullLit(new sqlCharValue(&q, 1, SQL::FormChar));
    // Text and pattern match here, so the NULL escape alone must make the result Unknown.
    s->setChar("a", 1);
    EXPECT_EQ(prepareAndTruth(new sqlLikeFunction(&q, -1, col("S"), lit("a"), nullChar, 0)),
              SQL::Unknown);
    EXPECT_EQ(prepareAndTruth(new sqlLikeFunction(
                  &q, -1, col("S"), nullLit(new sqlCharValue(&q, 1, SQL::FormChar)), nullptr, 0)),
              SQL::Unknown);
    // The pattern '%' would match whatever non-NULL text stood here, and the node is a NOT LIKE. A
    // NULL text must still come out Unknown instead of being turned into True or False by the
    // negation.
    s->nullify();
    EXPECT_EQ(prepareAndTruth(new sqlLikeFunction(&q, -1, col("S"), lit("%"), nullptr, 1)),
              SQL::Unknown);
}

// A constant pattern that is one literal run between '%' groups is compiled
// into a byte comparison; every pattern and text answers as the wildcard
// matcher does, NULL and NOT included.
TEST_F(PredicateTest, CompiledPatternsAnswerAsTheMatcher) {
    struct Pattern {
        const char* pattern;
        const char* escape;
        // The form prepare is expected to choose. In these rows a '_', a second literal run, or
        // the mere presence of an ESCAPE leads to General, even for '%.tmp' where the escape
        // character does not occur.
        int form;
    } patterns[] = {
        {"", nullptr, sqlLikeFunction::Exact},
        {"abc", nullptr, sqlLikeFunction::Exact},
        {"%", nullptr, sqlLikeFunction::AnyText},
        {"%%%", nullptr, sqlLikeFunction::AnyText},
        {"%.tmp", nullptr, sqlLikeFunction::Suffix},
        {"%%.tmp", nullptr, sqlLikeFunction::Suffix},
        {"%.o", nullptr, sqlLikeFunction::Suffix},
        {"/vorq/fs1/scratch/%", nullptr, sqlLikeFunction::Prefix},
        {"ab%%", nullptr, sqlLikeFunction::Prefix},
        {"%.tmp%", nullptr, sqlLikeFunction::Contains},
        {"%%b%%", nullptr, sqlLikeFunction::Contains},
        {"%\xC3\xA9%", nullptr, sqlLikeFunction::Contains},
        {"\xE6\x97\xA5%", nullptr, sqlLikeFunction::Prefix},
        {"%\xA9", nullptr, sqlLikeFunction::Suffix},  // a byte inside a character
        {"a_b", nullptr, sqlLikeFunction::General},
        {"%_", nullptr, sqlLikeFunction::General},
        {"_%", nullptr, sqlLikeFunction::General},
        {"%a%b%", nullptr, sqlLikeFunction::General},
        {"a%b", nullptr, sqlLikeFunction::General},
        {"%.tmp", "\\", sqlLikeFunction::General},
        {"a\\%b", "\\", sqlLikeFunction::General},
        {"%\\%", "\\", sqlLikeFunction::General},
    };
    // The texts sit on the edges of the byte comparisons: '.tmp' is exactly as long as the suffix,
    // 'tmp' is shorter than it, and '/vorq/fs1/scratchy' differs from the prefix in its last byte.
    // The longest text has 24 bytes and fits the 32 of column S.
    const char* texts[] = {
        "", "a", "ab", "abc", "abcd", "x.tmp", ".tmp", "tmp", "x.tmp.gz", "x.o", ".o", "o",
        "a%b", "a_b", "axb", "%", "/vorq/fs1/scratch/", "/vorq/fs1/scratch/u1/x.o",
        "/vorq/fs1/scratchy", "\xC3\xA9.tmp", "r\xC3\xA9sum\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC.o",
        "\xC3", "ab  ", nullptr,  // null: the NULL column
    };
    for (const Pattern& k : patterns) {
        for (int negated = 0; negated < 2; negated++) {
            // Two separate nodes are needed because useGeneralMatcher changes the node it is
            // called on. Both read column S, so setting the text once serves the pair.
            auto make = [&]() {
                return new sqlLikeFunction(&q, -1, col("S"), lit(k.pattern),
                                           k.escape ? lit(k.escape) : nullptr, negated);
            };
            sqlLikeFunction* fast = make();
            sqlLikeFunction* general = make();
            ASSERT_EQ(prepare(fast), 0) << k.pattern;
            ASSERT_EQ(prepare(general), 0) << k.pattern;
            // Checked before the texts are tried; if a pattern silently fell back to General, the
            // comparison below would only set the matcher against itself.
            EXPECT_EQ(fast->getLikeForm(), k.form) << k.pattern;
            // This comes after prepare because prepare is what chooses the form.
            general->useGeneralMatcher();
            for (const char* text : texts) {
                if (text)
                    s->setChar(text, int(std::string(text).size()));
                else
                    s->nullify();
                // The general matcher's answer is the yardstick, so the texts need no expected
                // results of their own. Only the NULL text has a fixed one, Unknown with and
                // without NOT.
                const SQL::Boolean want = truth(general);
                EXPECT_EQ(truth(fast), want)
                    << "'" << (text ? text : "NULL") << "' " << (negated ? "NOT " : "")
                    << "LIKE '" << k.pattern << "'";
                if (!text) {
                    EXPECT_EQ(want, SQL::Unknown);
                }
            }
        }
    }
    // A pattern that varies per row, or a NULL one, is never compiled.
    sqlLikeFunction* byColumn = new sqlLikeFunction(&q, -1, lit("abc"), col("S"), nullptr, 0);
    ASSERT_EQ(prepare(byColumn), 0);
    EXPECT_EQ(byColumn->getLikeForm(), sqlLikeFunction::General);
    // The pattern arrives after prepare, and 'abc' LIKE 'a%' must be answered from this value.
    s->setChar("a%", 2);
    EXPECT_EQ(truth(byColumn), SQL::True);
    sqlLikeFunction* nullPattern = new sqlLikeFunction(
        &q, -1, col("S"), nullLit(new sqlCharValue(&q, 1, SQL::FormChar)), nullptr, 0);
    ASSERT_EQ(prepare(nullPattern), 0);
    EXPECT_EQ(nullPattern->getLikeForm(), sqlLikeFunction::General);
    EXPECT_EQ(truth(nullPattern), SQL::Unknown);
}

TEST_F(PredicateTest, BadEscapeFailsTheEvaluation) {
    // The escape must be one single-byte character once trailing blanks are dropped. These break
    // that in turn: nothing at all, two characters, blanks that leave nothing, and one character
    // of two bytes.
    const char* escapes[] = {"", "ab", "  ", "\xC3\xA9"};
    for (const char* esc : escapes) {
        status.clear();
        sqlFunction* escNode = lit(esc);
        sqlFunction* node = new sqlLikeFunction(&q, -1, col("S"), lit("a"), escNode, 0);
        ASSERT_EQ(prepare(node), 0);
        s->setChar("a", 1);
        // evaluate is called directly because its return code is what matters. The text column
        // keeps the node from folding, so prepare succeeds and the error appears here.
        EXPECT_EQ(node->evaluate(), -1) << "'" << esc << "'";
        EXPECT_EQ(status.getSQLRC(), -410);
        EXPECT_STREQ(status.getParm1(), escNode->name());
    }
    // With every operand constant it is found at prepare.
    status.clear();
    EXPECT_EQ(prepare(new sqlLikeFunction(&q, -1, lit("a"), lit("a"), lit("ab"), 0)), -1);
    EXPECT_EQ(status.getSQLRC(), -410);
}

// A character operand is converted to a date only when it is a literal. So a DATE column against
// column S is a plain type mismatch, -315, while the literal 'x' is tried as a date and fails with
// -401. Two enumerated values without a type have no side to take one from, hence -316.
TEST_F(PredicateTest, TypeErrorsAtPrepare) {
    struct Case {
        const char* what;
        sqlFunction* node;
        int code;
        // A null parameter here means that the row does not check it, not that the status must
        // hold none.
        const char* parm1;
        const char* parm2;
    } cases[] = {
        {"number = string", new sqlCompareFunction(&q, -1, SQL::OpEQ, col("X"), lit("abc")), -315,
         "INTEGER", nullptr},
        {"date = non-constant string",
         new sqlCompareFunction(&q, -1, SQL::OpEQ, col("D"), col("S")), -315, "DATE", nullptr},
        {"string = date literal that is no date",
         new sqlCompareFunction(&q, -1, SQL::OpEQ, lit("x"), col("D")), -401, "x", "DATE"},
        {"BETWEEN a string bound", new sqlBetweenFunction(&q, -1, col("X"), lit(1), lit("z"), 0),
         -315, "INTEGER", nullptr},
        {"IN a string item",
         new sqlInListFunction(&q, -1, col("X"), q.buildFunctionArg(lit("z")), 0), -315,
         "INTEGER", nullptr},
        {"number LIKE", new sqlLikeFunction(&q, -1, col("X"), lit("1%"), nullptr, 0), -324, "X",
         "INTEGER"},
        {"LIKE a number", new sqlLikeFunction(&q, -1, col("S"), lit(1), nullptr, 0), -324, nullptr,
         "INTEGER"},
        {"ESCAPE a number", new sqlLikeFunction(&q, -1, col("S"), lit("a"), lit(1), 0), -324,
         nullptr, "INTEGER"},
        {"two typeless enumerated values",
         new sqlCompareFunction(&q, -1, SQL::OpEQ, nullLit(new sqlEnumValue(&q, -1, 0)),
                                nullLit(new sqlEnumValue(&q, -1, 0))),
         -316, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        // A status that holds an error records nothing more, so without this the first row's code
        // would be seen in the later ones.
        status.clear();
        EXPECT_EQ(prepare(k.node), -1) << k.what;
        EXPECT_EQ(status.getSQLRC(), k.code) << k.what;
        if (k.parm1) {
            EXPECT_STREQ(status.getParm1(), k.parm1) << k.what;
        }
        if (k.parm2) {
            EXPECT_STREQ(status.getParm2(), k.parm2) << k.what;
        }
    }
    // -315 names the operator last.
    status.clear();
    ASSERT_EQ(prepare(new sqlCompareFunction(&q, -1, SQL::OpLE, col("X"), lit("abc"))), -1);
    EXPECT_STREQ(status.getParm3(), "<=");
}

TEST_F(PredicateTest, CharacterLiteralsBecomeDatesOnceAtPrepare) {
    sqlFunction* literal = lit("2024-01-31 12:00:00");
    sqlFunction* node = new sqlCompareFunction(&q, -1, SQL::OpEQ, col("TS"), literal);
    ASSERT_EQ(prepare(node), 0);
    // The literal node's own result is now a timestamp, so the evaluations below compare two
    // timestamps and need not parse the text again for each row.
    EXPECT_TRUE(literal->getResult()->isTimestamp());
    ASSERT_EQ(ts->fromChar("2024-01-31 12:00:00", 19), 0);
    EXPECT_EQ(truth(node), SQL::True);
    ASSERT_EQ(ts->fromChar("2024-01-31 12:00:01", 19), 0);
    EXPECT_EQ(truth(node), SQL::False);

    // Either side, and against each BETWEEN bound.
    sqlFunction* lo = lit("2024-01-01");
    sqlFunction* between = new sqlBetweenFunction(&q, -1, col("D"), lo, lit("2024-12-31"), 0);
    ASSERT_EQ(prepare(between), 0);
    EXPECT_TRUE(lo->getResult()->isDate());
    ASSERT_EQ(d->fromChar("2024-06-01", 10), 0);
    EXPECT_EQ(truth(between), SQL::True);

    // Nothing is converted towards numbers.
    status.clear();
    EXPECT_EQ(prepare(new sqlCompareFunction(&q, -1, SQL::OpEQ, lit("5"), col("X"))), -1);
    EXPECT_EQ(status.getSQLRC(), -315);
}

TEST_F(PredicateTest, EnumeratedLiteralTakesTheColumnsType) {
    sqlFunction* typeless = nullLit(new sqlEnumValue(&q, -1, 0));
    sqlFunction* node = new sqlCompareFunction(&q, -1, SQL::OpEQ, typeless, col("E"));
    ASSERT_EQ(prepare(node), 0);
    EXPECT_EQ(typeless->getResult()->getEnumType(), FakeDatabase::ColorType);
    // Two typed sides are left alone.
    sqlFunction* typed = nullLit(new sqlEnumValue(&q, FakeDatabase::ColorType, 3));
    // Comparing the pointers before and after shows that prepare kept the very same value object
    // and did not build an equal one in its place.
    const sqlValueBase* before = typed->getResult();
    ASSERT_EQ(prepare(new sqlCompareFunction(&q, -1, SQL::OpEQ, col("E"), typed)), 0);
    EXPECT_EQ(typed->getResult(), before);
}

}  // namespace
