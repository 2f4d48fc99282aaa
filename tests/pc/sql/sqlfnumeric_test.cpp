// ctest-label: sql
// The numeric functions through SQL text: results and their types for
// constants (folded at preparation) and for column values (evaluated per
// row), the type errors found at preparation, the per-row failures, RAND's
// private generator and COUNTER's restart on the next open.
#include "pc/sql/sqlfnumeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlexprcases.h"

namespace {

using sqltest::ExprBench;
using sqltest::ExprOutcome;
using sqltest::expectExprCases;

// One row of negative numbers, the most negative INTEGER and NULLs.
const char kHeader[] =
    "I:INTEGER\tS:SMALLINT\tD:DECIMAL(5,2)\tN:INTEGER\tM:INTEGER\tF:DOUBLE\tC:VARCHAR(10)\t"
    "U:VARCHAR(10)\tNC:VARCHAR(10)\tL:DOUBLE";
// The values stand in the order of kHeader's columns, and nullptr is SQL NULL. U holds five bytes
// in three characters (2 + 1 + 2), which tells byte counts from character counts. L is -1000 so
// that EXP(L) underflows, and M is the INTEGER whose absolute value does not fit its own type.
const std::vector<std::vector<const char*>> kRow = {
    {"-5", "-3", "-2.50", nullptr, "-2147483648", "-1", "abc", "\xc3\xa9t\xc3\xa9", nullptr,
     "-1000"}};

// Each case gives a label, the expression, the expected text and the expected type. Lengths and
// positions are in bytes: in U the first character takes bytes 1 and 2, so 't' is found at 3.
// LENGTH(5) is 0 but OCTET_LENGTH(5) is 4, because only the second measures a number's binary
// form. ABS of a SMALLINT must answer as INTEGER, since 32768 is one more than a SMALLINT can
// hold.
TEST(NumericFunctions, ValuesAndTypes) {
    const sqltest::ExprCase cases[] = {
        {"a text's length in bytes", "LENGTH('abc')", "3", "INTEGER"},
        {"anything else has no characters", "LENGTH(5)", "0", "INTEGER"},
        {"CHAR_LENGTH of a column", "CHAR_LENGTH(C)", "3", "INTEGER"},
        {"CHARACTER_LENGTH is CHAR_LENGTH", "CHARACTER_LENGTH('ab')", "2", "INTEGER"},
        {"two-byte characters count twice", "CHAR_LENGTH(U)", "5", "INTEGER"},
        {"an INTEGER's binary length", "OCTET_LENGTH(5)", "4", "INTEGER"},
        {"of a column too", "OCTET_LENGTH(I)", "4", "INTEGER"},
        {"a DECIMAL's binary length", "OCTET_LENGTH(D)", "19", "INTEGER"},
        {"eight bits a byte", "BIT_LENGTH('ab')", "16", "INTEGER"},
        {"NULL has no length", "LENGTH(N)", "NULL", "INTEGER"},
        {"the empty text is found at once", "POSITION('' IN 'abc')", "1", "INTEGER"},
        {"positions count from 1", "POSITION('c' IN 'abc')", "3", "INTEGER"},
        {"longer than the source: none", "POSITION('abcd' IN 'abc')", "0", "INTEGER"},
        {"in a column", "POSITION('bc' IN C)", "2", "INTEGER"},
        {"POSSTR takes the source first", "POSSTR('abc', 'b')", "2", "INTEGER"},
        {"a byte position behind a two-byte character", "POSITION('t' IN U)", "3", "INTEGER"},
        {"a two-byte character found", "POSITION('\xc3\xa9' IN 'a\xc3\xa9')", "2", "INTEGER"},
        {"a NULL search", "POSITION(NC IN 'a')", "NULL", "INTEGER"},
        {"a NULL source", "POSITION('a' IN NC)", "NULL", "INTEGER"},
        {"a negative DECIMAL column", "SIGN(D)", "-1", "INTEGER"},
        {"a negative DECIMAL constant", "SIGN(-0.5)", "-1", "INTEGER"},
        {"zero", "SIGN(0)", "0", "INTEGER"},
        {"a DOUBLE", "SIGN(F)", "-1", "INTEGER"},
        {"an interval", "SIGN(INTERVAL '2' DAY)", "1", "INTEGER"},
        {"NULL has no sign", "SIGN(N)", "NULL", "INTEGER"},
        {"an INTEGER column", "ABS(I)", "5", "INTEGER"},
        {"a SMALLINT widens", "ABS(S)", "3", "INTEGER"},
        {"so the most negative SMALLINT fits", "ABS(CAST(-32768 AS SMALLINT))", "32768", "INTEGER"},
        {"a DECIMAL keeps its type", "ABS(D)", "2.50", "DECIMAL(5,2)"},
        {"ABSVAL is ABS", "ABSVAL(-7)", "7", "INTEGER"},
        {"NULL stays NULL", "ABS(N)", "NULL", "INTEGER"},
        {"an interval keeps its type", "ABS(INTERVAL '3' HOUR)", "3", "INTERVAL HOUR(9)"},
        {"SQRT", "SQRT(4)", "+2.00000000000000E+000", "DOUBLE_PRECISION"},
        {"SQRT takes 0", "SQRT(0)", "+0.00000000000000E+000", "DOUBLE_PRECISION"},
        {"EXP", "EXP(0)", "+1.00000000000000E+000", "DOUBLE_PRECISION"},
        {"LOG", "LOG(1)", "+0.00000000000000E+000", "DOUBLE_PRECISION"},
        {"LOG10", "LOG10(1000)", "+3.00000000000000E+000", "DOUBLE_PRECISION"},
        {"an underflow is 0, no error", "EXP(L)", "+0.00000000000000E+000", "DOUBLE_PRECISION"},
        {"a NULL operand", "SQRT(N)", "NULL", "DOUBLE_PRECISION"},
        {"a NULL seed", "RAND(N)", "NULL", "DOUBLE_PRECISION"},
    };
    // The type is checked for NULL results too: ABS(N) is NULL but still an INTEGER.
    expectExprCases(cases, kHeader, kRow);
}

// Each case gives the expression, the result of preparation, the error code and the text reported
// with it. With -1 the query is refused before a row is read; with 0 it prepares and the error
// comes from the row.
TEST(NumericFunctions, FailuresAtPreparationAndPerRow) {
    ExprBench bench(kHeader, kRow);
    // The reported text depends on the error: the column name or constant for a wrong type, the
    // offending value for a domain error, the function's name for an overflow. SQRT(-1) reports -1
    // while SQRT(F) reports the value in DOUBLE form. ABS(M) overflows because 2147483648 is one
    // above the INTEGER maximum. COUNTER needs a whole start known at preparation, so a column and
    // 1.5 are both refused.
    const sqltest::FailureCase cases[] = {
        {"CHAR_LENGTH(5)", -1, -324, "5"},
        {"CHAR_LENGTH(I)", -1, -324, "I"},
        {"POSITION(1 IN 'a')", -1, -324, "1"},
        {"POSITION('a' IN I)", -1, -324, "I"},
        {"SIGN('a')", -1, -323, "a"},
        {"ABS('a')", -1, -323, "a"},
        {"ABS(DATE '2024-01-01')", -1, -323, "2024-01-01"},
        {"SQRT('x')", -1, -322, "x"},
        {"RAND('x')", -1, -322, "x"},
        // constants fold, so their domain errors come at preparation
        {"SQRT(-1)", -1, -404, "-1"},
        {"LOG(0)", -1, -404, "0"},
        {"LOG10(-2)", -1, -404, "-2"},
        {"EXP(1000)", -1, -402, "EXP"},
        {"ABS(CAST(-2147483648 AS INTEGER))", -1, -402, "ABS"},
        // column values fail on the row that holds them
        {"SQRT(F)", 0, -404, "-1.00000000000000E+000"},
        {"LOG(F)", 0, -404, "-1.00000000000000E+000"},
        {"ABS(M)", 0, -402, "ABS"},
        {"COUNTER(I)", -1, -333, "I"},
        {"COUNTER(1.5)", -1, -333, "1.5"},
    };
    sqltest::expectFailures(bench, cases, std::size(cases));
}

// ---- RAND ----

// What the C library's own generator gives after srandom(seed).
double libraryRand(unsigned seed) {
    // Reseeding the process-wide generator makes the answer depend on the seed alone, whatever was
    // drawn before. It also changes that generator for later callers, so a test that relies on its
    // state must not call this helper in between.
    srandom(seed);
    // random() gives 0 to 2^31 - 1, so dividing by 2^31 lands in [0, 1): a draw of 1073741824
    // becomes 0.5. The 31 bits fit a double exactly, so nothing is rounded here.
    return std::ldexp(double(random()), -31);
}

// Three rows are enough to tell a repeated value from an advancing one. RAND(F) also takes its
// seeds from them; the COUNTER and unseeded tests need only the number of rows.
const std::vector<std::vector<const char*>> kThreeRows = {{"-1"}, {"4"}, {"0.5"}};

TEST(NumericFunctions, RandWithASeedRepeatsTheLibrarysFirstValue) {
    ExprBench bench("F:DOUBLE", kThreeRows);
    // The constant seed applies anew to each row, so all three rows show the generator's first
    // value rather than its first three.
    const ExprOutcome seeded = bench.run("RAND(7)");
    ASSERT_EQ(seeded.rows.size(), 3u);
    EXPECT_EQ(seeded.rows[0], seeded.rows[1]);
    EXPECT_EQ(seeded.rows[1], seeded.rows[2]);
    // The result arrives as text with 15 significant digits, so it is compared within 1e-14 and
    // not for equality.
    EXPECT_NEAR(std::atof(seeded.rows[0].c_str()), libraryRand(7), 1e-14);
    // The fraction is truncated towards zero; a large seed wraps modulo
    // 2^32 as the unsigned seed does, and so does a negative one.
    EXPECT_EQ(bench.run("RAND(7.9)").rows, seeded.rows);
    // 4294967303 is 2^32 + 7, which leaves seed 7.
    EXPECT_EQ(bench.run("RAND(4294967303)").rows, seeded.rows);
    // The seeds now come from the rows: -1 wraps to 4294967295, 4 stays 4 and 0.5 is truncated to
    // 0.
    const ExprOutcome perRow = bench.run("RAND(F)");
    ASSERT_EQ(perRow.rows.size(), 3u);
    EXPECT_NEAR(std::atof(perRow.rows[0].c_str()), libraryRand(4294967295u), 1e-14);
    EXPECT_NEAR(std::atof(perRow.rows[1].c_str()), libraryRand(4), 1e-14);
    EXPECT_NEAR(std::atof(perRow.rows[2].c_str()), libraryRand(0), 1e-14);
    // Seeds beyond every integer still give a value.
    EXPECT_EQ(bench.run("RAND(1e300)").code, 100);
    // Code 100 means the fetch reached the end of the rows without an error. Only that is checked,
    // as no particular value is expected for such a seed.
    EXPECT_EQ(bench.run("RAND(-1e300)").code, 100);
}

TEST(NumericFunctions, RandLeavesTheProcessGeneratorAlone) {
    ExprBench bench("F:DOUBLE", kThreeRows);
    // Two reference draws are taken, then the same seed is set again so that the sequence replays.
    // Both forms of RAND run between the first and second draw; had either drawn from the process
    // generator, the next random() would no longer be the second reference.
    srandom(3);
    const long first = random();
    const long second = random();
    srandom(3);
    EXPECT_EQ(random(), first);
    bench.run("RAND(7)");
    bench.run("RAND()");
    EXPECT_EQ(random(), second);
}

TEST(NumericFunctions, RandWithoutSeedMovesOnFromRowToRow) {
    ExprBench bench("F:DOUBLE", kThreeRows);
    const ExprOutcome out = bench.run("RAND()");
    ASSERT_EQ(out.rows.size(), 3u);
    // Without a seed the generator goes on from its last state, so neighbouring rows must differ.
    EXPECT_NE(out.rows[0], out.rows[1]);
    EXPECT_NE(out.rows[1], out.rows[2]);
    // Unseeded, it starts where random() starts before any srandom.
    EXPECT_NEAR(std::atof(out.rows[0].c_str()), libraryRand(1), 1e-14);
    // The upper bound is open: even the largest draw, 2^31 - 1, stays below 1 after division by
    // 2^31.
    for (const std::string& v : out.rows) {
        const double x = std::atof(v.c_str());
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
}

// ---- COUNTER ----

TEST(NumericFunctions, CounterCountsPerOpenAndRestarts) {
    ExprBench bench("F:DOUBLE", kThreeRows);
    // rows holds the expected values joined by '|', as summary() writes them. The start is the
    // first row's value and the step comes after it, so COUNTER(10 DESC) gives 10, 9, 8.
    const struct {
        const char* expr;
        const char* rows;
    } cases[] = {
        {"COUNTER", "0|1|2"},
        {"COUNTER(10)", "10|11|12"},
        {"COUNTER(10 ASC)", "10|11|12"},
        {"COUNTER(10 DESC)", "10|9|8"},
        {"COUNTER(-1 DESC)", "-1|-2|-3"},
        {"COUNTER(2147483647)", "2147483647|-2147483648|-2147483647"},  // wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const ExprOutcome first = bench.run(c.expr);
        EXPECT_EQ(first.summary(), c.rows);
        // The next open of the same query starts again from the start.
        int code = 0;
        // The query is still prepared from bench.run, and fetchAll opens it again. A count kept
        // from the first open would give 3, 4, 5 for COUNTER instead of 0, 1, 2.
        const std::vector<std::string> again = sqltest::fetchAll(bench.query, bench.status, &code);
        EXPECT_EQ(again, first.rows);
        EXPECT_EQ(code, 100);
    }
}

// ---- the nodes as the grammar and the function table build them ----

class NumericNodes : public NodeTest {};

TEST_F(NumericNodes, TypesNamesAndConstantFlags) {
    intColumn("X");
    // Each case gives the node, its type, its name and its constant flag. A column operand clears
    // the flag. RAND and COUNTER must have 0 even over constants, since folding at preparation
    // would give all rows the same value. Operation numbers 9 and 7 match no known operation: the
    // node keeps its type and is named "unknown".
    const sqltest::NodeCase cases[] = {
        {new sqlLengthFunction(&q, -1, sqlLengthFunction::OCTET_LENGTH, lit("a")), sqlFunction::Length, "OCTET_LENGTH", 1},
        {new sqlLengthFunction(&q, -1, 9, lit("a")), sqlFunction::Length, "unknown", 1},
        {new sqlPositionFunction(&q, -1, lit("c"), col("X")), sqlFunction::Position, "POSITION", 0},
        {new sqlSignFunction(&q, -1, lit(1)), sqlFunction::Sign, "SIGN", 1},
        {new sqlAbsFunction(&q, -1, col("X")), sqlFunction::Abs, "ABS", 0},
        {new sqlMathUtil1Function(&q, -1, sqlMathUtil1Function::LOG10, lit(1)), sqlFunction::MathUtil1, "LOG10", 1},
        {new sqlMathUtil1Function(&q, -1, 7, lit(1)), sqlFunction::MathUtil1, "unknown", 1},
        // RAND and COUNTER move on with every row, even over constants
        {new sqlMathUtil1Function(&q, -1, sqlMathUtil1Function::RAND, lit(7)), sqlFunction::MathUtil1, "RAND", 0},
        {new sqlMathUtil1Function(&q, -1, sqlMathUtil1Function::RAND, nullptr), sqlFunction::MathUtil1, "RAND", 0},
        {new sqlCounterFunction(&q, -1, nullptr, 0), sqlFunction::Counter, "COUNTER", 0},
        {new sqlCounterFunction(&q, -1, lit(10), 1), sqlFunction::Counter, "COUNTER", 0},
    };
    sqltest::expectNodes(cases, std::size(cases));
}

}  // namespace
