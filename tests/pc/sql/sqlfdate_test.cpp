// ctest-label: sql
// The date and time functions through SQL text: EXTRACT and its shorthands
// over dates, times, timestamps, intervals and texts, the calendar
// functions, the CURRENT_ values and CURRENT_USER of an open, the errors
// found at preparation (constants fold) and per row, and the weekday hint.
#include "pc/sql/sqlfdate.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlexprcases.h"

namespace {

using sqltest::ExprBench;
using sqltest::ExprOutcome;
using sqltest::expectExprCases;

// Columns are written as NAME:TYPE with tabs between them. ND and NT stand beside D and TXT so
// that NULL input can be checked for both a DATE and a text operand.
const char kHeader[] = "D:DATE\tT:TIME\tTS:TIMESTAMP\tTXT:VARCHAR(30)\tND:DATE\tNT:VARCHAR(30)";
// Values follow the column order of kHeader, and nullptr makes a NULL. TS has a fraction of 250
// microseconds so that a lost fraction would show. TXT is good neither as a time nor as a date,
// which the per-row failures rely on; the cases that must succeed never read it.
const std::vector<std::vector<const char*>> kRow = {
    {"2024-03-05", "10:20:30", "2024-03-05 10:20:30.000250", "25:00", nullptr, nullptr}};

// A case gives a label, the expression, the expected text and the expected result type. The type
// of SECOND follows its operand: a TIME or a text gives a whole INTEGER, a TIMESTAMP gives
// DECIMAL(8,6), two digits before the point and six after, and an interval takes its own digits,
// so MINUTE(2) TO SECOND(3) gives DECIMAL(5,3) and '1:02.5' reads as 2.500. A NULL operand gives
// NULL but keeps the type.
TEST(DateFunctions, ExtractFields) {
    const sqltest::ExprCase cases[] = {
        {"YEAR of a DATE", "YEAR(D)", "2024", "INTEGER"},
        {"MONTH of a DATE literal", "MONTH(DATE '2024-03-05')", "3", "INTEGER"},
        {"DAY", "DAY(D)", "5", "INTEGER"},
        {"EXTRACT of a TIMESTAMP", "EXTRACT(YEAR FROM TS)", "2024", "INTEGER"},
        {"HOUR of a TIME", "HOUR(T)", "10", "INTEGER"},
        {"MINUTE", "MINUTE(TIME '10:20:30')", "20", "INTEGER"},
        {"a TIME's seconds are whole", "SECOND(T)", "30", "INTEGER"},
        {"a TIMESTAMP's seconds keep microseconds", "SECOND(TS)", "30.000250", "DECIMAL(8,6)"},
        {"of a literal too", "SECOND(TIMESTAMP '2024-03-05 10:20:30.000250')", "30.000250",
         "DECIMAL(8,6)"},
        {"a text's seconds are whole", "SECOND('2024-03-05 10:20:30.000250')", "30", "INTEGER"},
        {"a date text is at midnight", "HOUR('2024-03-05')", "0", "INTEGER"},
        {"blanks around a text are ignored", "HOUR(' 10:30 ')", "10", "INTEGER"},
        {"the date of a timestamp text", "YEAR('2024-03-05 10:00')", "2024", "INTEGER"},
        {"a date text with blanks", "MONTH(' 2024-03-05 ')", "3", "INTEGER"},
        {"an interval's only field", "EXTRACT(MINUTE FROM INTERVAL '90' MINUTE)", "90", "DECIMAL(9,0)"},
        {"an interval's last field", "EXTRACT(HOUR FROM INTERVAL '1 12' DAY TO HOUR)", "12",
         "DECIMAL(9,0)"},
        {"an interval's first field", "EXTRACT(DAY FROM INTERVAL '1 12' DAY TO HOUR)", "1",
         "DECIMAL(9,0)"},
        {"an interval's seconds keep their fraction",
         "EXTRACT(SECOND FROM INTERVAL '1:02.5' MINUTE(2) TO SECOND(3))", "2.500", "DECIMAL(5,3)"},
        {"of a seconds interval too", "SECOND(INTERVAL '2.5' SECOND(2,3))", "2.500", "DECIMAL(5,3)"},
        {"a NULL date", "YEAR(ND)", "NULL", "INTEGER"},
        {"a NULL text", "SECOND(NT)", "NULL", "INTEGER"},
    };
    expectExprCases(cases, kHeader, kRow);
}

// WEEK counts blocks of seven days from January 1: January 7 is still in week 1, January 8 starts
// week 2, and day 366 of 2024 gives (366 - 1) / 7 + 1 = 53. DAYS drops the time of day, so noon on
// 0001-01-01 is still day 1 and TS minus D is 0. The 2100 cases guard the century rule, since a
// plain division by 4 would make it a leap year.
TEST(DateFunctions, CalendarFunctions) {
    const sqltest::ExprCase cases[] = {
        {"the day's name", "DAYNAME(DATE '2024-03-04')", "Monday", "VARCHAR(12)"},
        {"of a column", "DAYNAME(D)", "Tuesday", "VARCHAR(12)"},
        {"of a text", "DAYNAME('2024-03-10')", "Sunday", "VARCHAR(12)"},
        {"the month's name", "MONTHNAME(DATE '2024-01-15')", "January", "VARCHAR(12)"},
        {"of a TIMESTAMP", "MONTHNAME(TS)", "March", "VARCHAR(12)"},
        {"Sunday is day 1", "DAYOFWEEK(DATE '2024-03-03')", "1", "INTEGER"},
        {"Monday day 2", "DAYOFWEEK(DATE '2024-03-04')", "2", "INTEGER"},
        {"Saturday day 7", "DAYOFWEEK(DATE '2024-03-09')", "7", "INTEGER"},
        {"a leap year's last day", "DAYOFYEAR(DATE '2024-12-31')", "366", "INTEGER"},
        {"another year's last day", "DAYOFYEAR(DATE '2023-12-31')", "365", "INTEGER"},
        {"2100 is no leap year", "DAYSINMONTH(DATE '2100-02-01')", "28", "INTEGER"},
        {"2024 is", "DAYSINMONTH('2024-02-10')", "29", "INTEGER"},
        {"the days of 2100", "DAYSINYEAR(DATE '2100-06-01')", "365", "INTEGER"},
        {"the days of 2024", "DAYSINYEAR(TS)", "366", "INTEGER"},
        {"the last quarter", "QUARTER(DATE '2024-12-31')", "4", "INTEGER"},
        {"the first quarter", "QUARTER(DATE '2024-01-01')", "1", "INTEGER"},
        {"week 1 is January 1-7", "WEEK(DATE '2024-01-07')", "1", "INTEGER"},
        {"whatever their weekdays", "WEEK(DATE '2024-01-08')", "2", "INTEGER"},
        {"December 31 is in week 53", "WEEK(DATE '2024-12-31')", "53", "INTEGER"},
        {"day numbers count from 0001-01-01", "DAYS('1970-01-01')", "719163", "INTEGER"},
        {"which is day 1", "DAYS(TIMESTAMP '0001-01-01 12:00:00')", "1", "INTEGER"},
        {"blanks around a text", "DAYS(' 2024-01-01 ')", "738886", "INTEGER"},
        {"a date and its timestamp: one day", "DAYS(TS) - DAYS(D)", "0", "INTEGER"},
        {"a NULL date", "DAYS(ND)", "NULL", "INTEGER"},
        {"a NULL text", "DAYNAME(NT)", "NULL", "VARCHAR(12)"},
    };
    expectExprCases(cases, kHeader, kRow);
}

// The second member of a case is -1 for a failure at preparation, otherwise the index of the
// failing row; the SQL code and the quoted parameter follow. An operand of the wrong type fails at
// preparation even when it is a column, as HOUR(D) does, because the type is known before a row is
// read.
TEST(DateFunctions, Failures) {
    ExprBench bench(kHeader, kRow);
    // Code -339 means that the operand's type lacks the field, and the parameter names the field.
    // Operands that are no date-time at all give -325 for YEAR and DAY, -326 for HOUR and -330 for
    // the calendar functions. A text that cannot be read gives -408 where a time is wanted and
    // -407 where a date is, quoted whole even if its date part is good.
    const sqltest::FailureCase cases[] = {
        {"HOUR(DATE '2024-03-05')", -1, -339, "HOUR"},
        {"HOUR(D)", -1, -339, "HOUR"},
        {"YEAR(T)", -1, -339, "YEAR"},
        {"EXTRACT(DAY FROM INTERVAL '5' HOUR)", -1, -339, "DAY"},
        {"EXTRACT(SECOND FROM INTERVAL '5' HOUR)", -1, -339, "SECOND"},
        {"YEAR(5)", -1, -325, "5"},
        {"DAY(TRUE)", -1, -325, "TRUE"},
        {"HOUR(5)", -1, -326, "5"},
        {"DAYNAME(5)", -1, -330, "5"},
        {"DAYS(T)", -1, -330, "T"},
        {"WEEK(INTERVAL '1' DAY)", -1, -330, "1"},
        // constant texts fold, so a bad one fails the preparation
        {"HOUR('25:00')", -1, -408, "25:00"},
        {"YEAR('10:30')", -1, -407, "10:30"},
        {"DAYS('2024-01-01 25:00')", -1, -407, "2024-01-01 25:00"},
        {"DAYS('')", -1, -407, ""},
        // column texts fail on their row
        {"HOUR(TXT)", 0, -408, "25:00"},
        {"MONTH(TXT)", 0, -407, "25:00"},
        {"DAYNAME(TXT)", 0, -407, "25:00"},
    };
    sqltest::expectFailures(bench, cases, std::size(cases));
}

// ---- what an open gives: the instant, the zone and the user ----

// The prepared query's rows over one open, "|" between them.
std::string openRows(ExprBench& bench, const fcDate& date, const fcTime& time, int zone,
                     const char* user) {
    // The query must already be prepared through bench.run. This opens it again without preparing
    // it, which lets a caller compare several opens of one prepared expression.
    std::string rows;
    // A failed open returns a text that matches no expected rows, so the caller's comparison fails
    // and shows the reason.
    if (bench.query->open(date, time, zone, user) != 0) return "open failed";
    // A nonzero fetch ends the loop, be it the end of the rows or an error, so a row that fails
    // shows up as a missing value.
    for (int n = 0; bench.query->fetch() == 0; n++) {
        // The separator goes before the later rows and not after the last, so a single row has
        // none and two empty values give just "|".
        if (n) rows += '|';
        rows += sqltest::valueText(bench.query->getColumnValue(0));
    }
    return rows;
}

TEST(DateFunctions, CurrentValuesAreTheOpensInstant) {
    // The bench opens at 2024-01-02 03:04:05, a Tuesday.
    const sqltest::ExprCase cases[] = {
        {"the date of the open", "CURRENT_DATE", "2024-01-02", "DATE"},
        {"in two words", "CURRENT DATE", "2024-01-02", "DATE"},
        {"a Tuesday", "DAYNAME(CURRENT_DATE)", "Tuesday", "VARCHAR(12)"},
        {"the time of the open", "CURRENT_TIME", "03:04:05", "TIME"},
        {"in two words", "HOUR(CURRENT TIME)", "3", "INTEGER"},
        {"both together", "CURRENT_TIMESTAMP = TIMESTAMP '2024-01-02 03:04:05'", "TRUE", "BOOLEAN"},
        {"the zone of the open", "CURRENT_TIMEZONE", "0:00", "INTERVAL HOUR(2) TO MINUTE"},
    };
    expectExprCases(cases);
    ExprBench bench;
    // The zone as given, within -12:59 .. 13:00.
    ASSERT_EQ(bench.run("CURRENT TIMEZONE").prepared, 0);
    // The fourth argument of fcDate is the weekday hint; 0 gives none.
    const fcDate day(2024, 3, 4, 0);
    const fcTime ten(10, 0, 0, 0);
    // Zones are in minutes: 330 is 5 * 60 + 30, hence 5:30, and -779 is the lower limit -12:59
    // itself. Values beyond the limits are cut to the nearest one and do not fail the open, as
    // -5000 and 5000 show.
    const struct {
        int zone;
        const char* text;
    } zones[] = {{330, "5:30"}, {-300, "-5:00"}, {-779, "-12:59"}, {-5000, "-12:59"}, {5000, "13:00"}};
    for (const auto& z : zones) EXPECT_EQ(openRows(bench, day, ten, z.zone, ""), z.text) << z.zone;
}

// The bench has two rows so that a value which changed between fetches, or was set for the first
// row alone, would show.
TEST(DateFunctions, EveryRowOfAnOpenSeesOneInstantAndOneUser) {
    ExprBench bench("X:INTEGER", {{"1"}, {"2"}});
    ASSERT_EQ(bench.run("CURRENT_TIMESTAMP").prepared, 0);
    EXPECT_EQ(openRows(bench, fcDate(2024, 3, 4, 0), fcTime(10, 0, 0, 5), 0, ""),
              "2024-03-04 10:00:00.000005|2024-03-04 10:00:00.000005");
    // The next open reads its own instant.
    EXPECT_EQ(openRows(bench, fcDate(2025, 1, 1, 0), fcTime(0, 0, 0, 0), 0, ""),
              "2025-01-01 00:00:00.000000|2025-01-01 00:00:00.000000");
    ASSERT_EQ(bench.run("CURRENT_USER").prepared, 0);
    EXPECT_EQ(openRows(bench, fcDate(2024, 3, 4, 0), fcTime(), 0, "alice"), "alice|alice");
    EXPECT_EQ(openRows(bench, fcDate(2024, 3, 4, 0), fcTime(), 0, "bob"), "bob|bob");
    // A null user pointer reads as an empty text and not as NULL, which would print as
    // "NULL|NULL".
    EXPECT_EQ(openRows(bench, fcDate(2024, 3, 4, 0), fcTime(), 0, nullptr), "|");
}

// CURRENT_* and the calendar functions over them are computed once per
// instant: opens at the same instant keep the result, every other open
// (another day, time, weekday hint or zone) reads its own.
TEST(DateFunctions, InstantResultsFollowEachOpen) {
    ExprBench bench("X:INTEGER", {{"1"}, {"2"}});
    // The first two dates are the same calendar day and differ in the hint alone, so they tell
    // apart a result kept by day and one kept by the whole instant.
    const fcDate monday(2024, 3, 4, 0), mondayAsThursday(2024, 3, 4, 5), nextDay(2024, 3, 5, 0);
    const fcTime ten(10, 0, 0, 0), late(23, 59, 59, 999999);
    const char* exprs[] = {"DAYS(CURRENT_TIMESTAMP)", "DAYOFWEEK(CURRENT_DATE)", "CURRENT_TIMESTAMP",
                           "CURRENT_TIMEZONE"};
    // The order of the opens matters. The second repeats the first, so a kept result must still be
    // right; later ones change the day, the hint, the time or the zone, and the fourth and the
    // last return to the first instant, which must not yield the value of the open before. The
    // changed hint moves DAYOFWEEK from 2 to 5 but leaves DAYS at 738949.
    const struct Open {
        fcDate date;
        fcTime time;
        int zone;
        const char* want[4];  // one row's value of each expression
    } opens[] = {
        {monday, ten, 0, {"738949", "2", "2024-03-04 10:00:00.000000", "0:00"}},
        {monday, ten, 0, {"738949", "2", "2024-03-04 10:00:00.000000", "0:00"}},
        {nextDay, ten, 0, {"738950", "3", "2024-03-05 10:00:00.000000", "0:00"}},
        {monday, ten, 0, {"738949", "2", "2024-03-04 10:00:00.000000", "0:00"}},
        {mondayAsThursday, ten, 0, {"738949", "5", "2024-03-04 10:00:00.000000", "0:00"}},
        {monday, late, 0, {"738949", "2", "2024-03-04 23:59:59.999999", "0:00"}},
        {monday, late, 60, {"738949", "2", "2024-03-04 23:59:59.999999", "1:00"}},
        {monday, ten, 0, {"738949", "2", "2024-03-04 10:00:00.000000", "0:00"}},
    };
    for (int e = 0; e < 4; e++) {
        // Preparing once per expression, outside the loop over the opens, is what lets a result
        // survive from one open to the next.
        ASSERT_EQ(bench.run(exprs[e]).prepared, 0) << exprs[e];
        int n = 0;
        for (const Open& o : opens) {
            const std::string want = std::string(o.want[e]) + "|" + o.want[e];
            EXPECT_EQ(openRows(bench, o.date, o.time, o.zone, ""), want) << exprs[e] << ", open " << n++;
        }
    }
    // A row-dependent DAYS beside the instant one: only the instant is kept.
    ExprBench rows("TS:TIMESTAMP", {{"2024-03-01 00:00:00"}, {nullptr}, {"2024-02-04 12:00:00"}});
    ASSERT_EQ(rows.run("DAYS(CURRENT_TIMESTAMP) - DAYS(TS)").prepared, 0);
    // March 4 is 3 days after March 1 and 29 after February 4. The repeated open must give the
    // same rows, and the next day adds one to both differences while the NULL row stays NULL.
    EXPECT_EQ(openRows(rows, monday, ten, 0, ""), "3|NULL|29");
    EXPECT_EQ(openRows(rows, monday, ten, 0, ""), "3|NULL|29");
    EXPECT_EQ(openRows(rows, nextDay, ten, 0, ""), "4|NULL|30");
}

// ---- the nodes themselves ----

class DateNodes : public NodeTest {};

TEST_F(DateNodes, DayOfWeekTrustsTheWeekdayHint) {
    sqlDateValue* day = column("T", "D", new sqlDateValue(&q));
    sqlFunction* node = new sqlDateUtilFunction(&q, -1, sqlDateUtilFunction::DAYOFWEEK, col("D"));
    ASSERT_EQ(prepare(node), 0);
    // 2024-03-04 is a Monday (2); a date that says it is a Thursday (5) wins.
    const struct {
        int hint;
        int expected;
    } cases[] = {{0, 2}, {5, 5}, {2, 2}};
    for (const auto& c : cases) {
        // The node is prepared once and reads the column again on each evaluation, so changing the
        // value here is enough. With hint 0 the weekday is worked out from the date.
        day->setDate(fcDate(2024, 3, 4, c.hint));
        ASSERT_EQ(node->evaluate(), 0);
        EXPECT_EQ(node->getResult()->getInteger(), c.expected) << c.hint;
    }
}

// The last member is the constant flag, which follows the operand: a literal gives 1, a column 0.
// The CURRENT_ nodes have no operand but are still not constant, as their value belongs to an open
// and must not fold at preparation. Kinds out of range, 12 and 4, are named "unknown".
// Construction does not check operand types, so WEEK may stand over an INTEGER column here.
TEST_F(DateNodes, TypesNamesAndConstantFlags) {
    intColumn("X");
    const sqltest::NodeCase cases[] = {
        {new sqlExtractFunction(&q, -1, SQL::YearField, lit("2024-01-01")), sqlFunction::Extract, "EXTRACT", 1},
        {new sqlDateUtilFunction(&q, -1, sqlDateUtilFunction::WEEK, col("X")), sqlFunction::DateUtil, "WEEK()", 0},
        {new sqlDateUtilFunction(&q, -1, sqlDateUtilFunction::DAYNAME, lit("x")), sqlFunction::DateUtil, "DAYNAME()", 1},
        {new sqlDateUtilFunction(&q, -1, 12, col("X")), sqlFunction::DateUtil, "unknown", 0},
        {new sqlCurrentDateFunction(&q, -1, sqlCurrentDateFunction::CURRENT_TIMEZONE), sqlFunction::CurrentDate, "CURRENT_TIMEZONE", 0},
        {new sqlCurrentDateFunction(&q, -1, 4), sqlFunction::CurrentDate, "unknown", 0},
    };
    sqltest::expectNodes(cases, std::size(cases));
}

}  // namespace
