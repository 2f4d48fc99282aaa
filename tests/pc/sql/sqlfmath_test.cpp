// ctest-label: sql
// The arithmetic operators through SQL text: the result type of every
// operand combination and the DECIMAL precision and scale rules (checked
// with describeType), operand exchange, date-time differences, duration
// labels, exponentiation and unary minus, every failure code at prepare
// (constants fold) or per row, NULL operands, and that the file-age test
// allocates nothing per row.
#include "pc/sql/sqlfmath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pc/sql/sqlpredicate.h"
#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlexprbench.h"

// ---- allocation counting for the per-row test ----

namespace {
// The count covers the whole program, so a reading means something only as the difference between
// two moments. It is a plain long without locking, which suits a measurement on one thread.
long g_allocations = 0;  // operator new calls
}  // namespace

// Out of line, so that the compiler never pairs the malloc it would inline
// with a delete elsewhere in this file.
[[gnu::noinline]] void* operator new(size_t n) {
    g_allocations++;
    // malloc may return null for a size of 0, while operator new has to return a usable pointer,
    // so one byte is requested instead.
    void* p = std::malloc(n ? n : 1);
    // Running out of memory ends the program here; no bad_alloc is thrown.
    if (!p) std::abort();
    return p;
}
// The array form forwards to the single one, so an array counts as one allocation.
void* operator new[](size_t n) { return operator new(n); }
// Memory from the replaced operator new comes from malloc, so it has to go back through free. The
// array and sized forms below forward here to keep that pairing whichever form a delete expression
// picks.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using sqltest::evalExpr;
using sqltest::CountingInt;
using sqltest::ExprCase;
using sqltest::ExprOutcome;
using sqltest::expectExprCases;

// One case per row of the result-type table, in its order.
TEST(MathResultType, EveryRowOfTheTable) {
    // The operands are constants, so values and types are settled at preparation. A month step
    // that lands on a missing day takes the last day of the month: March 31 less one month is
    // February 29. Adding intervals widens the leading field by one digit, DAY(9) to DAY(10),
    // while scaling sets it to 15 digits. '1 12' DAY TO HOUR is 36 hours, and half of that prints
    // as "0 18". A text on the left is subtracted the other way round and the sign is turned,
    // giving -29.
    const ExprCase cases[] = {
        {"number and number", "CAST(2 AS SMALLINT) + CAST(3 AS SMALLINT)", "5", "SMALLINT"},
        {"DATE + day interval", "DATE '2024-01-31' + INTERVAL '1' DAY", "2024-02-01", "DATE"},
        {"DATE - year-month interval", "DATE '2024-03-31' - INTERVAL '1' MONTH", "2024-02-29", "DATE"},
        {"TIME + interval wraps at midnight", "TIME '23:00:00' + INTERVAL '2' HOUR", "01:00:00",
         "TIME"},
        {"TIMESTAMP + interval", "TIMESTAMP '2024-02-28 12:00:00' + INTERVAL '1 12' DAY TO HOUR",
         "2024-03-01 00:00:00.000000", "TIMESTAMP"},
        {"interval + TIMESTAMP exchanges",
         "INTERVAL '1' DAY + TIMESTAMP '2024-01-01 00:00:00'", "2024-01-02 00:00:00.000000",
         "TIMESTAMP"},
        {"interval + DATE exchanges", "INTERVAL '2' MONTH + DATE '2024-01-31'", "2024-03-31",
         "DATE"},
        {"day-time intervals widen", "INTERVAL '1' DAY + INTERVAL '3' HOUR", "1 03",
         "INTERVAL DAY(10) TO HOUR"},
        {"year-month intervals widen", "INTERVAL '1' YEAR - INTERVAL '2' MONTH", "0-10",
         "INTERVAL YEAR(10) TO MONTH"},
        {"the larger fraction digits", "INTERVAL '1.5' SECOND(2,1) + INTERVAL '0.25' SECOND(2,2)",
         "1.75", "INTERVAL SECOND(3,2)"},
        {"interval * number", "INTERVAL '2' DAY * 3", "6", "INTERVAL DAY(15)"},
        {"interval / number truncates", "INTERVAL '1 12' DAY TO HOUR / 2", "0 18",
         "INTERVAL DAY(15) TO HOUR"},
        {"number * interval exchanges", "3 * INTERVAL '2' DAY", "6", "INTERVAL DAY(15)"},
        {"DATE - DATE", "DATE '2024-03-01' - DATE '2024-02-01'", "29", "INTERVAL DAY(7)"},
        {"TIME - TIME", "TIME '10:00:00' - TIME '08:29:30'", "1:30:30",
         "INTERVAL HOUR(2) TO SECOND(0)"},
        {"TIMESTAMP - TIMESTAMP",
         "TIMESTAMP '2024-03-01 00:00:00' - TIMESTAMP '2024-02-28 12:00:00.5'",
         "1 11:59:59.500000", "INTERVAL DAY(7) TO SECOND(6)"},
        {"date-time - text", "DATE '2024-03-01' - '2024-02-01'", "29", "INTERVAL DAY(7)"},
        {"text - date-time is negated", "'2024-02-01' - DATE '2024-03-01'", "-29",
         "INTERVAL DAY(7)"},
        {"text - TIMESTAMP is negated", "'2024-01-01 00:00:00' - TIMESTAMP '2024-01-01 06:00:00'",
         "-0 06:00:00.000000", "INTERVAL DAY(7) TO SECOND(6)"},
    };
    expectExprCases(cases);
}

// Operands are exchanged for interval + date-time and number * interval, but not for - or /, where
// the order matters. A text is taken beside a date-time under - but not under +, on whichever side
// it stands.
TEST(MathResultType, CombinationsTheTableRefuses) {
    const struct {
        const char* expr;
        const char* parm1;
        const char* parm3;
    } cases[] = {
        {"DATE '2024-01-01' - TIMESTAMP '2024-01-01 00:00:00'", "DATE", "-"},
        {"INTERVAL '1' DAY - TIMESTAMP '2024-01-01 00:00:00'", "INTERVAL DAY(9)", "-"},
        {"3 / INTERVAL '2' DAY", "INTEGER", "/"},
        {"INTERVAL '1' DAY + INTERVAL '1' MONTH", "INTERVAL DAY(9)", "+"},
        {"DATE '2024-01-01' + 'x'", "DATE", "+"},
        {"'2024-01-01' + DATE '2024-01-01'", "CHAR(10)", "+"},
        {"DATE '2024-01-01' * 2", "DATE", "*"},
        {"'a' + 1", "CHAR(1)", "+"},
        {"TRUE + 1", "BOOLEAN", "+"},
        {"INTERVAL '1' DAY % 2", "INTERVAL DAY(9)", "%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const ExprOutcome out = evalExpr(c.expr);
        // The refusal comes from the operand types alone, so it is found at preparation. Parameter
        // 1 is the type of the left operand as written, and parameter 3 the operator.
        EXPECT_EQ(out.prepared, -1);
        EXPECT_EQ(out.code, -315);
        EXPECT_EQ(out.parm1, c.parm1);
        EXPECT_EQ(out.parm3, c.parm3);
    }
}

// The number that scales an interval counts whole units.
TEST(MathResultType, IntervalScalingTakesWholeNumbers) {
    // The error quotes the number and its type, not the interval, and does so on either side of
    // the operator. The type decides and not the value: 2e0 is refused although it equals 2.
    const struct {
        const char* expr;
        const char* parm1;
        const char* parm2;
    } cases[] = {
        {"INTERVAL '2' DAY * 1.5", "1.5", "DECIMAL(2,1)"},
        {"1.5 * INTERVAL '2' DAY", "1.5", "DECIMAL(2,1)"},
        {"INTERVAL '2' DAY / 2e0", "2e0", "DOUBLE_PRECISION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const ExprOutcome out = evalExpr(c.expr);
        EXPECT_EQ(out.code, -317);
        EXPECT_EQ(out.parm1, c.parm1);
        EXPECT_EQ(out.parm2, c.parm2);
    }
    // An exact number of scale 0 counts as whole whatever its type, so these two pass where
    // DECIMAL(2,1) does not.
    const ExprCase whole[] = {
        {"a DECIMAL of scale 0", "INTERVAL '2' DAY * CAST(3 AS DECIMAL(5,0))", "6", "INTERVAL DAY(15)"},
        {"a LARGEINT", "CAST(3 AS LARGEINT) * INTERVAL '2' HOUR", "6", "INTERVAL HOUR(15)"},
    };
    expectExprCases(whole);
}

// The numeric rules: the wider operand's type, DECIMAL precision and scale
// by the operator, and % of a DECIMAL in floating point.
TEST(MathResultType, NumbersAndDecimalPrecisionAndScale) {
    // INTEGER counts as 10 digits of scale 0. Adding DECIMAL(5,2) gives scale 2 and precision 2 +
    // max(10 - 0, 5 - 2) + 1 = 13. Dividing DECIMAL(5,2) by INTEGER gives scale 31 - 5 + 2 - 0 =
    // 28, and INTEGER by DECIMAL(5,2) gives 31 - 10 + 0 - 2 = 19. For DECIMAL(31,0) by
    // DECIMAL(5,5) the formula yields -5, which is raised to 0. A product of scales 20 and 15
    // would need 35 digits and is cut to 31.
    const ExprCase cases[] = {
        {"SMALLINT stays SMALLINT", "CAST(2 AS SMALLINT) * CAST(3 AS SMALLINT)", "6", "SMALLINT"},
        {"the wider integer", "CAST(2 AS SMALLINT) + 3", "5", "INTEGER"},
        {"LARGEINT over INTEGER", "2 * CAST(3 AS LARGEINT)", "6", "LARGEINT"},
        {"7 % 2 is INTEGER", "7 % 2", "1", "INTEGER"},
        {"INTEGER / INTEGER truncates", "7 / 2", "3", "INTEGER"},
        {"the float decides", "1 + 2.5e0", "+3.50000000000000E+000", "DOUBLE_PRECISION"},
        {"two floats: the left one's", "CAST(1 AS REAL) + CAST(1 AS DOUBLE)",
         "+2.00000000000000E+000", "REAL"},
        {"float over DECIMAL", "CAST(1 AS DECIMAL(5,2)) * 2e0", "+2.00000000000000E+000",
         "DOUBLE_PRECISION"},
        // + and -: scale max(s1, s2), precision s + max(p1 - s1, p2 - s2) + 1.
        {"INTEGER + DECIMAL(5,2)", "CAST(1 AS INTEGER) + CAST(1 AS DECIMAL(5,2))", "2.00",
         "DECIMAL(13,2)"},
        {"DECIMAL(5,2) - DECIMAL(7,4)", "CAST(1 AS DECIMAL(5,2)) - CAST(0.5 AS DECIMAL(7,4))",
         "0.5000", "DECIMAL(8,4)"},
        {"SMALLINT counts 5 digits", "CAST(1 AS SMALLINT) + CAST(1 AS DECIMAL(3,1))", "2.0",
         "DECIMAL(7,1)"},
        {"LARGEINT counts 19 digits", "CAST(1 AS LARGEINT) + CAST(1 AS DECIMAL(5,2))", "2.00",
         "DECIMAL(22,2)"},
        {"sum precision stops at 31", "CAST(1 AS DECIMAL(31,0)) + 1", "2", "DECIMAL(31,0)"},
        // *: scale s1 + s2, precision p1 + p2, both at most 31.
        {"INTEGER * DECIMAL(5,2)", "2 * CAST(1.5 AS DECIMAL(5,2))", "3.00", "DECIMAL(15,2)"},
        {"product scale and precision stop at 31",
         "CAST(0.5 AS DECIMAL(20,20)) * CAST(0.5 AS DECIMAL(15,15))",
         ".2500000000000000000000000000000", "DECIMAL(31,31)"},
        // /: scale 31 - p1 + s1 - s2 (at least 0), precision 31.
        {"DECIMAL(5,2) / INTEGER", "CAST(1 AS DECIMAL(5,2)) / 4",
         "0.2500000000000000000000000000", "DECIMAL(31,28)"},
        {"INTEGER / DECIMAL(5,2)", "1 / CAST(4 AS DECIMAL(5,2))", "0.2500000000000000000",
         "DECIMAL(31,19)"},
        {"DECIMAL(20,10) / DECIMAL(20,10)", "CAST(1 AS DECIMAL(20,10)) / CAST(3 AS DECIMAL(20,10))",
         "0.33333333333", "DECIMAL(31,11)"},
        {"quotient scale never below 0", "CAST(6 AS DECIMAL(31,0)) / CAST(0.5 AS DECIMAL(5,5))",
         "12", "DECIMAL(31,0)"},
        {"% with a DECIMAL operand", "CAST(7 AS DECIMAL(5,2)) % 2", "+1.00000000000000E+000",
         "DOUBLE_PRECISION"},
        {"% with a DECIMAL on the right", "7 % CAST(2 AS DECIMAL(5,2))", "+1.00000000000000E+000",
         "DOUBLE_PRECISION"},
    };
    expectExprCases(cases);
}

// An interval only moves a date-time value by fields that value has; the
// leading field is checked first.
TEST(MathDateTime, IntervalFieldsMustBeFieldsOfTheValue) {
    // The same interval '1 02' DAY TO HOUR reports HOUR against a DATE, which has a day, but DAY
    // against a TIME, where the leading field already fails. After an exchange of operands the
    // type quoted is still that of the date-time value and not of the left operand.
    const struct {
        const char* expr;
        const char* field;
        const char* type;
    } cases[] = {
        {"DATE '2024-01-01' + INTERVAL '1' HOUR", "HOUR", "DATE"},
        {"DATE '2024-01-01' - INTERVAL '1 02' DAY TO HOUR", "HOUR", "DATE"},
        {"TIME '10:00:00' + INTERVAL '1' DAY", "DAY", "TIME"},
        {"TIME '10:00:00' - INTERVAL '1' YEAR", "YEAR", "TIME"},
        {"TIME '10:00:00' + INTERVAL '1 02' DAY TO HOUR", "DAY", "TIME"},
        {"INTERVAL '1' HOUR + DATE '2024-01-01'", "HOUR", "DATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const ExprOutcome out = evalExpr(c.expr);
        EXPECT_EQ(out.code, -339);
        EXPECT_EQ(out.parm1, c.field);
        EXPECT_EQ(out.parm3, c.type);
    }
    // A TIMESTAMP has both the date and the time fields, so the day interval that a TIME refuses
    // is accepted here.
    const ExprOutcome ok = evalExpr("TIMESTAMP '2024-01-01 10:00:00' + INTERVAL '1' DAY");
    EXPECT_EQ(ok.summary(), "2024-01-02 10:00:00.000000");
}

// Character operands of a date-time difference are read on every row, so
// a bad text fails only on its own row.
TEST(MathDateTime, TextOperandsConvertPerRow) {
    // The rows hold a good text, a bad one and a NULL, in that order.
    sqltest::ExprBench bench("D:DATE\tS:VARCHAR(20)", {{"2024-01-05", "2024-01-01"},
                                                       {"2024-01-05", "x"},
                                                       {"2024-01-05", nullptr}});
    ExprOutcome out = bench.run("D - S");
    EXPECT_EQ(out.type, "INTERVAL DAY(7)");
    // The first row gives 4 days before the second one fails. The run stops at the failure, so the
    // NULL row adds nothing to the summary.
    EXPECT_EQ(out.summary(), "4|SQLERR -401");
    EXPECT_EQ(out.parm1, "x");

    sqltest::ExprBench reversed("D:DATE", {{"2024-01-05"}, {"2024-01-10"}});
    // This time the constant text is on the left and the column on the right, so the difference is
    // taken as column minus text, 4 and 9 days, and then negated.
    EXPECT_EQ(reversed.run("'2024-01-01' - D").summary(), "-4|-9");
    // A constant text that is no date fails at preparation.
    EXPECT_EQ(evalExpr("DATE '2024-01-01' - 'x'").summary(), "SQLERR -401");
}

// A label on a date-time difference is its unit; elsewhere it converts the
// operator's own result.
TEST(MathLabels, DurationLabels) {
    const char* header = "T1:TIMESTAMP\tT2:TIMESTAMP\tA:INTEGER\tB:INTEGER";
    // T2 is 1 day and 23 hours after T1, that is 47 hours, so whole days and rounded days would
    // differ.
    const std::vector<std::vector<const char*>> rows = {
        {"2024-01-01 00:00:00", "2024-01-02 23:00:00", "10", "3"}};
    // In the double label the inner one has already cut the difference to 1 day, so the outer one
    // gives 24 hours and not 47. Without parentheses B DAYS becomes an interval first, and
    // subtracting that from an INTEGER is refused with -315.
    const ExprCase cases[] = {
        {"difference in days, not rounded", "(T2 - T1) DAYS", "1", "INTERVAL DAY(9)"},
        {"difference in hours", "(T2 - T1) HOURS", "47", "INTERVAL HOUR(9)"},
        {"a number cast", "5 DAYS", "5", "INTERVAL DAY(9)"},
        {"numeric arithmetic labelled", "(A - B) DAYS", "7", "INTERVAL DAY(9)"},
        {"a second label casts the first result", "((T2 - T1) DAYS) HOURS", "24",
         "INTERVAL HOUR(9)"},
        {"months of two dates", "(DATE '2024-03-31' - DATE '2024-01-01') MONTHS", "2",
         "INTERVAL MONTH(9)"},
        {"the label binds to the right operand only", "A - B DAYS", "SQLERR -315", ""},
    };
    expectExprCases(cases, header, rows);
    // The label's leading field must lie within the date-time value's.
    ExprOutcome out = evalExpr("(DATE '2024-03-01' - DATE '2024-01-01') HOURS");
    // The label acts as the unit of the difference, so it obeys the same field rule as an interval
    // added to the value: two dates have no hours, and two times have no days.
    EXPECT_EQ(out.code, -339);
    EXPECT_EQ(out.parm1, "HOUR");
    out = evalExpr("(TIME '10:00:00' - TIME '09:00:00') DAYS");
    EXPECT_EQ(out.code, -339);
    EXPECT_EQ(out.parm1, "DAY");
    // A labelled result that the label's type does not take.
    out = evalExpr("(3 - 1) DAY TO HOUR");
    // The subtraction itself succeeds with 2; it is the cast of that number to a two-field
    // interval that fails, so the value quoted is 2 and not an operand.
    EXPECT_EQ(out.code, -401);
    EXPECT_EQ(out.parm1, "2");
}

// Failures: constants fail at preparation, columns on the row that fails.
TEST(MathFailures, CodesAtPrepareAndPerRow) {
    const char* header = "A:INTEGER\tB:INTEGER\tS:SMALLINT\tD:DATE";
    // The first row has the zero divisor, a SMALLINT too large to square and the last DATE. The
    // second has NULLs, and the third has the smallest INTEGER, so A - 1, -A and A * 2 succeed on
    // row one, give NULL on row two and overflow on row three.
    const std::vector<std::vector<const char*>> rows = {
        {"1", "0", "30000", "9999-12-31"}, {nullptr, "0", nullptr, nullptr},
        {"-2147483648", "2", "2", "2024-01-01"}};
    // Overflow is judged by the result type: 30000 * 2 = 60000 fits INTEGER but not SMALLINT,
    // which two SMALLINT operands keep. B / A never fails, since 2 / -2147483648 truncates to 0
    // and the NULL divisor gives NULL. Unary minus reports overflow as -402, the binary operators
    // as -403.
    const struct {
        const char* expr;
        const char* outcome;
        const char* parm1;
    } cases[] = {
        {"1/0", "SQLERR -400", "/"},
        {"5 % 0", "SQLERR -400", "%"},
        {"INTERVAL '2' DAY / 0", "SQLERR -400", "/"},
        {"A / B", "SQLERR -400", "/"},
        {"A % B", "SQLERR -400", "%"},
        {"B / A", "0|NULL|0", ""},
        {"S * S", "SQLERR -403", "*"},
        {"CAST(30000 AS SMALLINT) * CAST(2 AS SMALLINT)", "SQLERR -403", "*"},
        {"DATE '9999-12-31' + INTERVAL '1' DAY", "SQLERR -403", "+"},
        {"D + INTERVAL '1' DAY", "SQLERR -403", "+"},
        {"A - 1", "0|NULL|SQLERR -403", "-"},
        {"-A", "-1|NULL|SQLERR -402", "-"},
        {"A * 2", "2|NULL|SQLERR -403", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        const ExprOutcome out = evalExpr(c.expr, header, rows);
        EXPECT_EQ(out.summary(), c.outcome);
        // An empty parm1 marks an expression that must succeed, so there is no error parameter to
        // compare.
        if (*c.parm1) {
            EXPECT_EQ(out.parm1, c.parm1);
        }
    }
    // -403 quotes both values and types.
    const ExprOutcome out = evalExpr("S * S", header, rows);
    // For -403 parameter 3 holds a type, unlike -315, where the operator stands there.
    EXPECT_EQ(out.parm3, "SMALLINT");
    EXPECT_EQ(std::string(evalExpr("1/0").parm1), "/");
}

// Whatever the numeric operand types, the result is a double, so even 2 ** 10 prints in floating
// form. A NULL exponent gives a NULL of that same type.
TEST(MathPower, DoublesDomainAndRange) {
    const ExprCase cases[] = {
        {"a double", "2 ** 0.5", "+1.41421356237309E+000", "DOUBLE_PRECISION"},
        {"integers too", "2 ** 10", "+1.02400000000000E+003", "DOUBLE_PRECISION"},
        {"a NULL exponent", "2 ** CAST(NULL AS INTEGER)", "NULL", "DOUBLE_PRECISION"},
    };
    expectExprCases(cases);
    // The exponent is written 1/3e0 because 1/3 in integers truncates to 0, and any base to the
    // power 0 is valid. A negative base with a fractional exponent has no real result, hence -404.
    ExprOutcome out = evalExpr("(-8) ** (1/3e0)");
    EXPECT_EQ(out.code, -404);
    EXPECT_EQ(out.parm1, "-8");
    EXPECT_EQ(out.parm3, "**");
    EXPECT_EQ(evalExpr("10 ** 400").code, -402);
    // A result too small for a double fails with the same code as one too large; it does not
    // become 0.
    EXPECT_EQ(evalExpr("10 ** -400").code, -402);
    // The operand check covers both sides: here the base is a text, and in the last line the
    // exponent is a DATE.
    out = evalExpr("'a' ** 2");
    EXPECT_EQ(out.code, -322);
    EXPECT_EQ(out.parm1, "a");
    EXPECT_EQ(evalExpr("2 ** DATE '2024-01-01'").code, -322);
}

// Negating -32768 gives 32768, one more than SMALLINT holds, so the result is widened to INTEGER.
// INTEGER is not widened in turn, which is why its smallest value fails below with -402. DECIMAL
// and intervals keep their type, as changing the sign needs no further digit.
TEST(MathNegate, TypesAndFailures) {
    const ExprCase cases[] = {
        {"SMALLINT becomes INTEGER", "-CAST(-32768 AS SMALLINT)", "32768", "INTEGER"},
        {"DECIMAL keeps its type", "-CAST(1.5 AS DECIMAL(5,2))", "-1.50", "DECIMAL(5,2)"},
        {"an interval", "-INTERVAL '2' HOUR", "-2", "INTERVAL HOUR(9)"},
        {"NULL stays NULL", "-CAST(NULL AS INTEGER)", "NULL", "INTEGER"},
    };
    expectExprCases(cases);
    ExprOutcome out = evalExpr("-'a'");
    EXPECT_EQ(out.code, -323);
    EXPECT_EQ(out.parm1, "a");
    EXPECT_EQ(evalExpr("-DATE '2024-01-01'").code, -323);
    out = evalExpr("-A", "A:INTEGER", {{"-2147483648"}});
    EXPECT_EQ(out.summary(), "SQLERR -402");
    EXPECT_EQ(out.parm1, "-");
}

// ---- node level: evaluation order, folding and the per-row cost ----

class MathNodes : public NodeTest {};

TEST_F(MathNodes, ANullLeftOperandSkipsTheRight) {
    // This operand is the NULL one. CountingInt counts the calls made to it, so the skipped
    // evaluation of b can be observed directly.
    CountingInt* a = new CountingInt(&q, 0, true);
    CountingInt* b = new CountingInt(&q, 2);
    sqlFunction* nodes[] = {new sqlMathFunction(&q, -1, SQL::MathDivide, a, b),
                            new sqlPowerFunction(&q, -1, a, b)};
    for (sqlFunction* node : nodes) {
        ASSERT_EQ(prepare(node), 0);
        // Preparation may evaluate operands, so the count starts again here and covers the row
        // evaluation alone.
        b->evaluations = 0;
        ASSERT_EQ(node->evaluate(), 0);
        EXPECT_TRUE(node->getResult()->isNullValue()) << node->name();
        // A NULL on the left already settles the result, so b must not be read at all. A divisor
        // that would fail therefore causes no error beside a NULL dividend.
        EXPECT_EQ(b->evaluations, 0) << node->name();
    }
}

TEST_F(MathNodes, TypesAndNames) {
    // Operator number 9 is out of range and has to give a name, not a failure. The nodes are not
    // prepared in this loop, so their constant flag comes from the literal operands alone.
    const struct {
        sqlFunction* node;
        sqlFunction::Type type;
        const char* name;
    } cases[] = {
        {new sqlMathFunction(&q, -1, SQL::MathAdd, lit(1), lit(2)), sqlFunction::Math, "+"},
        {new sqlMathFunction(&q, -1, SQL::MathRemainder, lit(1), lit(2)), sqlFunction::Math, "%"},
        {new sqlMathFunction(&q, -1, 9, lit(1), lit(2)), sqlFunction::Math, "unknown"},
        {new sqlPowerFunction(&q, -1, lit(2), lit(3)), sqlFunction::Power, "**"},
        {new sqlNegateFunction(&q, -1, lit(2)), sqlFunction::Negate, "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.node->getType(), c.type) << c.name;
        EXPECT_STREQ(c.node->name(), c.name);
        EXPECT_TRUE(c.node->isConstant()) << c.name;
        // isMath gives a pointer for the arithmetic node and null for power and negation, although
        // those also compute numbers.
        EXPECT_EQ(c.node->isMath() != nullptr, c.type == sqlFunction::Math) << c.name;
    }
}

// Folding stores the sum as the result but leaves the node in place: its type and isMath answer as
// before, so code that inspects the tree after preparation still sees an addition.
TEST_F(MathNodes, ConstantsFoldAtPrepare) {
    sqlFunction* node = new sqlMathFunction(&q, -1, SQL::MathAdd, lit(2), lit(3));
    ASSERT_EQ(prepare(node), 0);
    EXPECT_TRUE(node->isConstant());
    EXPECT_EQ(node->getResult()->getInteger(), 5);
    EXPECT_EQ(node->getComplexity(), 4);
    EXPECT_EQ(node->getType(), sqlFunction::Math);
    EXPECT_EQ(node->isMath(), node);
}

// The aggregate protocol and the end of an evaluation reach the operands.
TEST_F(MathNodes, SubEvalAndCleanupReachTheOperands) {
    for (int kind = 0; kind < 3; kind++) {
        CountingInt* a = new CountingInt(&q, 1);
        CountingInt* b = new CountingInt(&q, 2);
        // The flag on the operands is what makes hasAggregate true for the node built over them.
        a->containsAggregate = b->containsAggregate = 1;
        sqlFunction* node = nullptr;
        if (kind == 0) node = new sqlMathFunction(&q, -1, SQL::MathAdd, a, b);
        if (kind == 1) node = new sqlPowerFunction(&q, -1, a, b);
        if (kind == 2) node = new sqlNegateFunction(&q, -1, a);
        // Also the number of calls expected on b: 1 for the two binary nodes and 0 for negation,
        // which never receives b. That case shows that the counters start at 0.
        const int binary = kind < 2;
        EXPECT_TRUE(node->hasAggregate());
        EXPECT_EQ(node->subEval(1), 0);
        node->cleanup();
        EXPECT_EQ(a->subEvals, 1) << node->name();
        EXPECT_EQ(a->cleanups, 1) << node->name();
        EXPECT_EQ(b->subEvals, binary) << node->name();
        EXPECT_EQ(b->cleanups, binary) << node->name();
    }
}

TEST(MathCost, FileAgeTestAllocatesNothingPerRow) {
    std::vector<std::vector<const char*>> rows;
    // Odd rows are about 89 days older than the constant in the condition and match, while even
    // rows are 14 hours older and do not, so 100 of the 200 rows pass. Mixing them makes fetch
    // skip rows between matches, and the cost of a rejected row is measured too.
    for (int i = 0; i < 200; i++)
        rows.push_back({i % 2 ? "2024-01-02 03:04:05" : "2024-03-30 10:00:00"});
    sqltest::ExprBench bench("MODIFICATION_TIME:TIMESTAMP", rows);
    const std::string condition =
        "WHERE TIMESTAMP '2024-03-31 00:00:00' - MODIFICATION_TIME > INTERVAL '30' DAY";
    // The column is the right operand of the difference, so the subtraction and the comparison
    // cannot fold and run for each row.
    ASSERT_EQ(bench.query->prepareSearch("VASK", "T", condition.data(), int(condition.size()), 1),
              0);
    ASSERT_EQ(bench.query->open(fcDate(2024, 3, 31, 0), fcTime(0, 0, 0, 0), 0, ""), 0);
    ASSERT_EQ(bench.query->fetch(), 0);  // the first row may set up buffers
    // Read after the first successful fetch, so buffers set up by open or by the first rows are
    // left out. From here to the check below nothing may allocate, the fetch that finds the end
    // included.
    const long before = g_allocations;
    // Starts at 1 because the fetch above has already returned the first match.
    int matched = 1;
    while (bench.query->fetch() == 0) matched++;
    EXPECT_EQ(g_allocations, before);
    EXPECT_EQ(matched, 100);
    // Code 100 is the SQL end of data, which shows that the loop ended for lack of rows and not
    // through an error.
    EXPECT_EQ(bench.status.getSQLRC(), 100);
}

}  // namespace

// + - * and the comparisons of exact integers take a 64-bit path; every
// type pair, boundary value and NULL answers as the values' own arithmetic
// and comparison do, overflow codes included.
class ExactIntNodes : public NodeTest {
protected:
    // The first index is the side of the operator and the second the type: 0 SMALLINT, 1 INTEGER,
    // 2 LARGEINT. name, valuesOf and set use the same numbering, so a new type has to be added in
    // all of them. Two columns per type let both operands have the same type and still hold
    // different values.
    ExactIntNodes() {
        for (int side = 0; side < 2; side++) {
            cols[side][0] = column("T", side ? "S2" : "S1", new sqlSmallIntValue(&q));
            cols[side][1] = column("T", side ? "I2" : "I1", new sqlIntegerValue(&q));
            cols[side][2] = column("T", side ? "L2" : "L1", new sqlLargeIntValue(&q));
        }
    }
    // The marker is 32429 and lies within the SMALLINT range, so it must not be listed as a real
    // number in valuesOf; set would turn it into NULL.
    static constexpr long NullValue = 0x7ead;  // marks NULL in the value lists
    static const char* name(int side, int type) {
        static const char* const names[2][3] = {{"S1", "I1", "L1"}, {"S2", "I2", "L2"}};
        return names[side][type];
    }
    // The lists hold the limits of each type and the points where products start to overflow. 181
    // squared is 32761 and just fits SMALLINT, 46341 is the smallest number whose square exceeds
    // INTEGER, and 3037000500 the smallest whose square exceeds 64 bits. The LARGEINT list also
    // has the neighbours just outside INTEGER. A long must have 64 bits for these values.
    static std::vector<long> valuesOf(int type) {
        switch (type) {
            case 0: return {-32768, -1, 0, 1, 181, 32767, NullValue};
            case 1: return {INT32_MIN, -46341, -2, 0, 3, 46341, INT32_MAX, NullValue};
            default:
                return {INT64_MIN, long(INT32_MIN) - 1, -1, 0, 2, long(INT32_MAX) + 1,
                        3037000500L, INT64_MAX, NullValue};
        }
    }
    // The casts lose nothing as long as v comes from valuesOf for the same type.
    void set(int side, int type, long v) {
        sqlValueBase* c = cols[side][type];
        if (v == NullValue) c->nullify();
        else if (type == 0) c->setSmallInt(short(v));
        else if (type == 1) c->setInteger(int(v));
        else c->setLargeInt(v);
    }
    // rc, code and result of one evaluation, as text.
    std::string outcome(sqlFunction* node) {
        // Clearing first keeps the code of an earlier failure out of this outcome, since nodes
        // evaluated in turn share one status.
        status.clear();
        const int rc = node->evaluate();
        std::string s = std::to_string(rc) + " " + std::to_string(status.getSQLRC()) + " ";
        const sqlValueBase* v = node->getResult();
        // After a failure the text ends with the code, because the result value has no meaning
        // then. Two failures are therefore equal when both rc and code agree.
        if (rc != 0) return s;
        if (v->isNullValue()) return s + "NULL";
        // Comparisons give a BOOLEAN, written as 0 or 1; the arithmetic results go through
        // toLargeInt, which is wide enough for the three integer types.
        if (v->isBoolean()) return s + std::to_string(v->getBoolean());
        long out = 0;
        EXPECT_EQ(0, v->toLargeInt(&out));
        return s + std::to_string(out);
    }
    sqlValueBase* cols[2][3];
};

TEST_F(ExactIntNodes, FastPathsAnswerAsTheGeneralOnes) {
    // Division and remainder are left out, as the 64-bit path covers these three operators alone.
    const int mathOps[] = {SQL::MathAdd, SQL::MathSubtract, SQL::MathMultiply};
    for (int lt = 0; lt < 3; lt++) {
        for (int rt = 0; rt < 3; rt++) {
            // Nodes are built once for a pair of types and evaluated again for each pair of
            // values, so a result or NULL left over from earlier values would show as a
            // difference.
            std::vector<std::pair<sqlFunction*, sqlFunction*>> pairs;  // fast, general
            for (int op : mathOps) {
                sqlMathFunction* fast = new sqlMathFunction(&q, -1, op, col(name(0, lt)), col(name(1, rt)));
                sqlMathFunction* general = new sqlMathFunction(&q, -1, op, col(name(0, lt)), col(name(1, rt)));
                ASSERT_EQ(prepare(fast), 0);
                ASSERT_EQ(prepare(general), 0);
                // Both nodes are built and prepared alike, and then this one is switched over, so
                // the path taken is the one thing in which they differ.
                general->useGeneralMath();
                pairs.push_back({fast, general});
            }
            // Walks the comparison operators by number up to the count, so an operator added to
            // the enumeration is covered without a change here.
            for (int op = 0; op < SQL::CompareOpCount; op++) {
                sqlCompareFunction* fast = new sqlCompareFunction(&q, -1, op, col(name(0, lt)), col(name(1, rt)));
                sqlCompareFunction* general = new sqlCompareFunction(&q, -1, op, col(name(0, lt)), col(name(1, rt)));
                ASSERT_EQ(prepare(fast), 0);
                ASSERT_EQ(prepare(general), 0);
                general->useGeneralCompare();
                pairs.push_back({fast, general});
            }
            for (long a : valuesOf(lt)) {
                for (long b : valuesOf(rt)) {
                    set(0, lt, a);
                    set(1, rt, b);
                    for (auto& p : pairs) {
                        // The general outcome is copied into a string before the fast node runs,
                        // because both write their code to the same status.
                        const std::string want = outcome(p.second);
                        EXPECT_EQ(outcome(p.first), want)
                            << p.first->name() << " " << name(0, lt) << "=" << a << " "
                            << name(1, rt) << "=" << b;
                    }
                }
            }
        }
    }
    // A spot check that the general side is right: INTEGER overflow.
    sqlMathFunction* sum = new sqlMathFunction(&q, -1, SQL::MathAdd, col("I1"), col("I2"));
    // Equal answers alone would not reveal an error common to both paths. This node is not
    // switched to the general path, but the loops above tie the two together, so a known overflow
    // checked here speaks for both.
    ASSERT_EQ(prepare(sum), 0);
    set(0, 1, INT32_MAX);
    set(1, 1, 1);
    // The first three characters are the return code and a blank. INT32_MAX + 1 fits easily in 64
    // bits, so this fails only if the sum is checked against the INTEGER result type.
    EXPECT_EQ(outcome(sum).substr(0, 3), "-1 ");
    EXPECT_LT(status.getSQLRC(), 0);
}
