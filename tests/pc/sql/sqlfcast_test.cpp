// ctest-label: sql
// The conversion nodes through SQL text: CAST and its function forms, CHAR
// and VARCHAR lengths with the truncation warning, DECIMAL and NUMERIC
// defaults, TIMESTAMP(date, time) over literals (folded at prepare) and
// character columns (read per row), FORMATDATETIME's forms, and every code
// these nodes record; node-level checks of folding and the operand protocol.
#include "pc/sql/sqlfcast.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlexprbench.h"
#include "tests/pc/sql/sqlexprcases.h"

namespace {

using sqltest::evalExpr;
using sqltest::ExprCase;
using sqltest::ExprOutcome;
using sqltest::expectExprCases;

// The last field is the expected code: 0 for a plain result, 1 for the truncation warning, which
// still delivers a value. Cutting 123456 to CHAR(5) loses a digit and warns, whereas cutting 'ab
// ' to three characters loses only blanks and does not. INTERVAL DAY without a precision gets 9
// digits.
TEST(Cast, TargetsAndTheirFunctionForms) {
    const ExprCase cases[] = {
        {"CAST of NULL", "CAST(NULL AS INTEGER)", "NULL", "INTEGER", 0},
        {"text to INTEGER", "CAST(' 42 ' AS INTEGER)", "42", "INTEGER", 0},
        {"INTEGER() rounds, as expressions do", "INTEGER(12.7)", "13", "INTEGER", 0},
        {"SMALLINT()", "SMALLINT('7')", "7", "SMALLINT", 0},
        {"FLOAT() is the double type", "FLOAT(1)", "+1.00000000000000E+000", "DOUBLE_PRECISION", 0},
        {"REAL() is the double type", "REAL(1)", "+1.00000000000000E+000", "DOUBLE_PRECISION", 0},
        {"DOUBLE()", "DOUBLE(1)", "+1.00000000000000E+000", "DOUBLE_PRECISION", 0},
        {"DATE()", "DATE('2024-02-29')", "2024-02-29", "DATE", 0},
        {"TIME()", "TIME('10:30')", "10:30:00", "TIME", 0},
        {"TIMESTAMP() of one argument", "TIMESTAMP('2024-01-15@08:00')",
         "2024-01-15 08:00:00.000000", "TIMESTAMP", 0},
        {"a number to a single-field interval", "CAST(5 AS INTERVAL DAY)", "5", "INTERVAL DAY(9)", 0},
        {"BOOLEAN()", "BOOLEAN('TRUE')", "TRUE", "BOOLEAN", 0},
        {"a cut character result warns", "CAST('abcdef' AS CHAR(3))", "abc", "CHAR(3)", 1},
        {"a cut number text warns", "CAST(123456 AS CHAR(5))", "12345", "CHAR(5)", 1},
        {"cut blanks do not warn", "CAST('ab   ' AS VARCHAR(3))", "ab ", "VARCHAR(3)", 0},
    };
    expectExprCases(cases);
}

// The codes separate three reasons. -315 is a pair of types with no conversion, -331 an interval
// of more than one field that would have to become a number, and -401 a text that cannot be read
// as the target, such as February 29 in 2023, which is no leap year. For -315 parm1 is the source
// type, for the others the offending text.
TEST(Cast, RefusedConversions) {
    const sqltest::FailureCase cases[] = {
        {"CAST(5 AS INTERVAL DAY TO HOUR)", -1, -315, "INTEGER"},
        {"CAST(DATE '2024-01-01' AS TIME)", -1, -315, "DATE"},
        {"CAST(1 AS BOOLEAN)", -1, -315, "INTEGER"},
        {"CAST(INTERVAL '1-2' YEAR TO MONTH AS INTEGER)", -1, -331, "1-2"},
        {"CAST(INTERVAL '1 02' DAY TO HOUR AS DOUBLE)", -1, -331, "1 02"},
        {"CAST('x' AS INTEGER)", -1, -401, "x"},
        {"DATE('2023-02-29')", -1, -401, "2023-02-29"},
    };
    // One bench serves all the cases and the extra run below, so a failed expression must not
    // disturb the next one.
    sqltest::ExprBench bench;
    sqltest::expectFailures(bench, cases, std::size(cases));
    // -315 names the target and the operator too.
    const ExprOutcome out = bench.run("CAST(5 AS INTERVAL DAY TO HOUR)");
    EXPECT_EQ(out.parm2, "INTERVAL DAY(9) TO HOUR");
    EXPECT_EQ(out.parm3, "CAST");
}

// Columns convert per row: a NULL stays NULL, a bad text fails its row.
TEST(Cast, ColumnsConvertPerRow) {
    // The fourth row is good but must not show up, because the run ends at the row that fails.
    sqltest::ExprBench bench("S:VARCHAR(10)", {{"12"}, {nullptr}, {"x"}, {"13"}});
    ExprOutcome out = bench.run("INTEGER(S)");
    EXPECT_EQ(out.summary(), "12|NULL|SQLERR -401");
    EXPECT_EQ(out.parm1, "x");
    // A failure while reading a row names the text but no operator, unlike the -315 reported at
    // preparation.
    EXPECT_EQ(out.parm3, "");
    sqltest::ExprBench cut("S:VARCHAR(10)", {{"abcdef"}, {"ab"}});
    out = cut.run("VARCHAR(S, 3)");
    // VARCHAR cuts the six characters to three and leaves 'ab' at its own length, without padding.
    EXPECT_EQ(out.summary(), "abc|ab");
    EXPECT_EQ(out.code, 1);  // the warning outlives the end of the rows
}

// Without a length, CHAR takes the widest text its operand's type can have: 11 for an INTEGER, ten
// digits and a sign, so 12345 is followed by six blanks. VARCHAR('ab', -2) is treated as length 0,
// which cuts both letters and therefore warns.
TEST(Cast, CharAndVarcharLengths) {
    const ExprCase cases[] = {
        {"VARCHAR with a length cuts and warns", "VARCHAR('abcdef', 3)", "abc", "VARCHAR(3)", 1},
        {"CHAR pads to its length", "CHAR('ab', 5)", "ab   ", "CHAR(5)", 0},
        {"the operand's width without a length", "CHAR(12345)", "12345      ", "CHAR(11)", 0},
        {"a date's width", "VARCHAR(DATE '2024-01-05')", "2024-01-05", "VARCHAR(10)", 0},
        {"a negative length counts as 0", "VARCHAR('ab', -2)", "", "VARCHAR(0)", 1},
        {"NULL stays NULL", "CHAR(CAST(NULL AS INTEGER), 4)", "NULL", "CHAR(4)", 0},
    };
    expectExprCases(cases);
    const char* header = "S:VARCHAR(10)\tN:INTEGER";
    const std::vector<std::vector<const char*>> rows = {{"abc", "2"}};
    // The length is part of the result type and has to be known at preparation. A column, a
    // decimal literal, a NULL and even a constant CAST are refused alike; only a plain integer
    // literal passes.
    for (const char* expr : {"VARCHAR(S, N)", "CHAR(S, 2.0)", "CHAR(S, CAST(NULL AS INTEGER))",
                             "CHAR(S, CAST(2 AS SMALLINT))"}) {
        SCOPED_TRACE(expr);
        const ExprOutcome out = evalExpr(expr, header, rows);
        EXPECT_EQ(out.code, -333);
    }
    EXPECT_EQ(evalExpr("VARCHAR(S, N)", header, rows).parm1, "N");
    // Lengths past the longest character value are refused at preparation,
    // whatever the operand (INT_MAX once overflowed the output buffer size).
    for (const char* expr : {"CHAR(1, 2147483647)", "VARCHAR('a', 2147483646)", "CHAR(S, 16385)",
                             "VARCHAR(DATE '2024-01-01', 2147483647)"}) {
        SCOPED_TRACE(expr);
        EXPECT_EQ(evalExpr(expr, header, rows).code, -304);
    }
    // 16384 is the largest length accepted, right next to the refused 16385 above.
    EXPECT_EQ(evalExpr("VARCHAR(S, 16384)", header, rows).type, "VARCHAR(16384)");
}

// Left-out precision and scale come from the operand's type: INTEGER gives 10 digits, SMALLINT 5,
// and SECOND(4,2) gives 4 + 2 = 6 with scale 2. Types without digits of their own fall back to 31.
// A date converts to its day number counted from 0001-01-01 as day 1, which makes 1970-01-01 day
// 719163.
TEST(Cast, DecimalAndNumericDefaults) {
    const ExprCase cases[] = {
        {"a float: precision 31, scale 6", "DECIMAL(1.5e0)", "1.500000", "DECIMAL(31,6)", 0},
        {"an INTEGER keeps its precision", "DECIMAL(12)", "12", "DECIMAL(10,0)", 0},
        {"a SMALLINT", "DEC(CAST(12 AS SMALLINT))", "12", "DECIMAL(5,0)", 0},
        {"a DECIMAL keeps precision and scale", "DECIMAL(1.25)", "1.25", "DECIMAL(3,2)", 0},
        {"precision and scale given", "NUMERIC(3, 10, 2)", "3.00", "NUMERIC(10,2)", 0},
        {"precision only keeps the operand's scale", "DECIMAL(1.25, 8)", "1.25", "DECIMAL(8,2)", 0},
        {"an interval: leading precision plus fraction digits",
         "DECIMAL(INTERVAL '1.5' SECOND(4,2))", "1.50", "DECIMAL(6,2)", 0},
        {"text: precision 31, scale 0", "DECIMAL('7')", "7", "DECIMAL(31,0)", 0},
        {"a date's day number", "DECIMAL(DATE '1970-01-01')", "719163", "DECIMAL(31,0)", 0},
        {"NULL stays NULL", "DECIMAL(CAST(NULL AS INTEGER))", "NULL", "DECIMAL(10,0)", 0},
    };
    expectExprCases(cases);
    // Three kinds of refusal: operand types that cannot become a number, values that do not fit or
    // cannot be read (123456 needs six digits, not 3), and a precision or scale taken from a
    // column, which is not known at preparation.
    const struct {
        const char* expr;
        int code;
    } refused[] = {
        {"DECIMAL(INTERVAL '1-2' YEAR TO MONTH)", -331},
        {"DECIMAL(TRUE)", -315},
        {"DECIMAL(123456, 3)", -401},
        {"DECIMAL('x')", -401},
        {"DECIMAL(A, A)", -333},
        {"NUMERIC(A, 5, A)", -333},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(evalExpr(c.expr, "A:INTEGER", {{"1"}}).code, c.code);
    }
    EXPECT_EQ(evalExpr("DECIMAL(TRUE)").parm3, "DECIMAL");
}

// Literal texts are read once at prepare; column texts on every row, with
// the blanks around them dropped and nothing else left over.
TEST(Timestamp, DateAndTimeOperands) {
    // A NULL on either side makes the whole result NULL. A literal text that cannot be read fails
    // with -401, while an operand of the wrong type has its own code for each side, -327 for the
    // date and -328 for the time.
    const ExprCase literals[] = {
        {"two texts", "TIMESTAMP('2024-02-29', '23:59:59')", "2024-02-29 23:59:59.000000",
         "TIMESTAMP", 0},
        {"typed operands", "TIMESTAMP(DATE '2024-01-15', TIME '10:30:00')",
         "2024-01-15 10:30:00.000000", "TIMESTAMP", 0},
        {"a NULL date", "TIMESTAMP(CAST(NULL AS DATE), '10:00')", "NULL", "TIMESTAMP", 0},
        {"a NULL time", "TIMESTAMP('2024-01-01', CAST(NULL AS TIME))", "NULL", "TIMESTAMP", 0},
        {"a date text that is no date", "TIMESTAMP('2024-02-30', '10:00')", "SQLERR -401", "", 0},
        {"a time text that is no time", "TIMESTAMP('2024-02-01', '25:00')", "SQLERR -401", "", 0},
        {"a date that is a number", "TIMESTAMP(5, '10:00')", "SQLERR -327", "", 0},
        {"a time that is a number", "TIMESTAMP('2024-01-01', 5)", "SQLERR -328", "", 0},
        {"a time that is a date", "TIMESTAMP('2024-01-01', DATE '2024-01-01')", "SQLERR -328", "", 0},
    };
    expectExprCases(literals);

    // The first row carries blanks around both texts, the next two a NULL on either side. The
    // trailing x in the fourth row ends the run, so the good fifth row must not appear.
    sqltest::ExprBench bench("D:VARCHAR(20)\tT:VARCHAR(20)", {{" 2024-02-29 ", " 12:00:00 "},
                                                             {nullptr, "10:00"},
                                                             {"2024-02-29", nullptr},
                                                             {"2024-02-29", "12:00:00x"},
                                                             {"2024-01-01", "10:00"}});
    ExprOutcome out = bench.run("TIMESTAMP(D, T)");
    EXPECT_EQ(out.summary(), "2024-02-29 12:00:00.000000|NULL|NULL|SQLERR -406");
    // For a column the message names the column, T, and not the text found in it.
    EXPECT_EQ(out.parm1, "T");
    // Needs a table of its own, because a run stops at its first failing row and could not show
    // both the -405 of a date and the -406 of a time.
    sqltest::ExprBench strayDate("D:VARCHAR(20)\tT:VARCHAR(20)", {{"2024-02-29x", "12:00"}});
    out = strayDate.run("TIMESTAMP(D, T)");
    EXPECT_EQ(out.summary(), "SQLERR -405");
    EXPECT_EQ(out.parm1, "D");
    // Nothing is left of this text once its blanks are dropped. That counts as an unreadable date,
    // not as NULL.
    sqltest::ExprBench blank("D:VARCHAR(20)\tT:VARCHAR(20)", {{"   ", "12:00"}});
    EXPECT_EQ(blank.run("TIMESTAMP(D, T)").summary(), "SQLERR -405");
}

// The width depends on the value's type and not on the form: 29 for a timestamp, 18 for a time, 10
// for a date. The USA timestamp fills all 29 characters, while the ISO one has 26 and gets three
// blanks. Only the first letter of the format is looked at, in either case, and an empty format is
// an error where a NULL one gives NULL.
TEST(FormatDateTime, FormsWidthsAndFailures) {
    const ExprCase cases[] = {
        {"ISO of a timestamp", "FORMATDATETIME(TIMESTAMP '2024-01-15 22:30:00', 'I')",
         "2024-01-15 22:30:00.000000   ", "CHAR(29)", 0},
        {"only the first letter counts", "FORMATDATETIME(TIMESTAMP '2024-01-15 22:30:00', 'iso')",
         "2024-01-15 22:30:00.000000   ", "CHAR(29)", 0},
        {"USA of a timestamp", "FORMATDATETIME(TIMESTAMP '2024-01-15 22:30:00', 'usa')",
         "01/15/2024 10:30:00.000000 PM", "CHAR(29)", 0},
        {"EUR of a date", "FORMATDATETIME(DATE '2024-01-15', 'E')", "15.01.2024", "CHAR(10)", 0},
        {"JIS of a date", "FORMATDATETIME(DATE '2024-01-15', 'j')", "2024-01-15", "CHAR(10)", 0},
        {"LOCAL of a time", "FORMATDATETIME(TIME '08:05:00', 'L')", "08:05:00          ",
         "CHAR(18)", 0},
        {"USA of a time", "FORMATDATETIME(TIME '13:05:00', 'U')", "01:05:00 PM       ",
         "CHAR(18)", 0},
        {"a NULL value", "FORMATDATETIME(CAST(NULL AS DATE), 'I')", "NULL", "CHAR(10)", 0},
        {"a NULL format", "FORMATDATETIME(DATE '2024-01-15', CAST(NULL AS CHAR(1)))", "NULL",
         "CHAR(10)", 0},
        {"an empty format", "FORMATDATETIME(DATE '2024-01-15', '')", "SQLERR -404", "", 0},
        {"an unknown form", "FORMATDATETIME(DATE '2024-01-15', 'X')", "SQLERR -404", "", 0},
        {"a text value", "FORMATDATETIME('2024-01-01', 'I')", "SQLERR -329", "", 0},
        {"a format that is no text", "FORMATDATETIME(DATE '2024-01-15', 5)", "SQLERR -324", "", 0},
    };
    expectExprCases(cases);
    // Per row: the format of a column is looked at on every row.
    sqltest::ExprBench bench("V:TIMESTAMP\tF:VARCHAR(5)",
                             {{"2024-01-15 10:00:00", "iso"}, {"2024-01-15 10:00:00", "I"},
                              {"2024-01-15 10:00:00", "X"}});
    const ExprOutcome out = bench.run("FORMATDATETIME(V, F)");
    EXPECT_EQ(out.summary(),
              "2024-01-15 10:00:00.000000   |2024-01-15 10:00:00.000000   |SQLERR -404");
    EXPECT_EQ(out.parm1, "X");
    EXPECT_EQ(out.parm3, "FORMATDATETIME");
}

// ---- node level ----

class CastNodes : public NodeTest {
protected:
    // Keeps the value object behind column X, so that a test can change what the column holds
    // between two evaluations.
    CastNodes() { x = intColumn("X"); }
    sqlIntegerValue* x;
};

// Only constructor state is checked, since nothing is prepared: the FORMATDATETIME node has an
// INTEGER column as its value and the DECIMAL node a column as its scale, and both would be
// refused at preparation. That scale alone makes the DECIMAL node not constant. A null operand
// stands for CAST(NULL ...) and counts as constant, and the CHAR node keeps its name even when it
// builds a VARCHAR.
TEST_F(CastNodes, TypesNamesAndFlags) {
    const struct {
        sqlFunction* node;
        sqlFunction::Type type;
        const char* name;
        int constant;
    } cases[] = {
        {new sqlCastFunction(&q, -1, lit(1), new sqlIntegerValue(&q)), sqlFunction::Cast, "CAST", 1},
        {new sqlCastFunction(&q, -1, nullptr, new sqlIntegerValue(&q)), sqlFunction::Cast, "CAST", 1},
        {new sqlCastFunction(&q, -1, col("X"), new sqlIntegerValue(&q)), sqlFunction::Cast, "CAST", 0},
        {new sqlCharFunction(&q, -1, lit(1), nullptr, SQL::FormVarChar), sqlFunction::Char, "CHAR", 1},
        {new sqlDecimalFunction(&q, -1, lit(1), lit(5), col("X"), 1), sqlFunction::Decimal, "DECIMAL", 0},
        {new sqlTimestampFunction(&q, -1, lit("2024-01-01"), lit("12:00:00")), sqlFunction::Timestamp,
         "TIMESTAMP", 1},
        {new sqlFormatDateTimeFunction(&q, -1, col("X"), lit("I")), sqlFunction::FormatDateTime,
         "FORMATDATETIME", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.node->getType(), c.type) << c.name;
        EXPECT_STREQ(c.node->name(), c.name);
        EXPECT_EQ(c.node->isConstant(), c.constant) << c.name;
        EXPECT_EQ(c.node->hasAggregate(), 0) << c.name;
    }
}

TEST_F(CastNodes, ConstantsFoldAndTheTargetIsTheResult) {
    sqlIntegerValue* target = new sqlIntegerValue(&q);
    sqlFunction* nullCast = new sqlCastFunction(&q, -1, nullptr, target);
    // The target object passed in is itself the result, already before preparation, so it sets the
    // type and also receives the value.
    EXPECT_EQ(nullCast->getResult(), target);
    ASSERT_EQ(prepare(nullCast), 0);
    EXPECT_TRUE(nullCast->getResult()->isNullValue());
    // A cast counts 2 by itself. Without an operand nothing is added; the literal in the next cast
    // makes it 3.
    EXPECT_EQ(nullCast->getComplexity(), 2);

    sqlFunction* folded = new sqlCastFunction(&q, -1, lit("41"), new sqlIntegerValue(&q));
    ASSERT_EQ(prepare(folded), 0);
    EXPECT_EQ(folded->getResult()->getInteger(), 41);  // without evaluate
    EXPECT_EQ(folded->getComplexity(), 3);

    // The date and time texts of TIMESTAMP become DATE and TIME values once.
    sqlFunction* date = lit("2024-02-29");
    sqlFunction* time = lit("23:59:59");
    sqlFunction* ts = new sqlTimestampFunction(&q, -1, date, time);
    ASSERT_EQ(prepare(ts), 0);
    // Preparation changes the operands themselves: after it the literal nodes hold a DATE and a
    // TIME in place of their texts, so no text has to be parsed again later.
    EXPECT_TRUE(date->getResult()->isDate());
    EXPECT_TRUE(time->getResult()->isTime());
    EXPECT_TRUE(ts->getResult()->isTimestamp());
    EXPECT_FALSE(ts->getResult()->isNullValue());
}

// A column operand is evaluated on each evaluation and never at prepare.
TEST_F(CastNodes, ColumnsAreReadOnEveryEvaluation) {
    // The target is a VARCHAR of at most four characters, which fits 12 but not 123456.
    sqlFunction* cast = new sqlCastFunction(&q, -1, col("X"), new sqlCharValue(&q, 4, SQL::FormVarChar));
    ASSERT_EQ(prepare(cast), 0);
    // Still NULL after preparation, so nothing has been computed from the column yet.
    EXPECT_TRUE(cast->getResult()->isNullValue());
    x->setInteger(12);
    ASSERT_EQ(cast->evaluate(), 0);
    // Takes exactly two characters through the pointer, so the length itself is not checked here.
    EXPECT_EQ(std::string(cast->getResult()->getCharPtr(), 2), "12");
    x->setInteger(123456);
    ASSERT_EQ(cast->evaluate(), 0);
    // The cut is only a warning: evaluate still returns 0, the status carries 1, and the result
    // keeps the four characters that fit.
    EXPECT_EQ(status.getSQLRC(), 1);
    EXPECT_EQ(cast->getResult()->getCharLength(), 4);
    // The result object still holds the text of the previous evaluation, so a NULL operand has to
    // overwrite it with NULL.
    x->nullify();
    ASSERT_EQ(cast->evaluate(), 0);
    EXPECT_TRUE(cast->getResult()->isNullValue());
}

}  // namespace
