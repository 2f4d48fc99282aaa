// ctest-label: sql
// DATE, TIME and TIMESTAMP values: the text parsers and printers in every
// format, the conversions each class accepts, comparison, interval
// arithmetic across month ends and the calendar's limits, field
// extraction and the interval between two values.
#include "pc/sql/sqlvdate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdecimal.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlvinterval.h"
#include "tests/pc/sql/fakedb.h"
#include "tests/pc/sql/sqlvtext.h"

namespace {

using sqlvtext::described;
using sqlvtext::formatted;
using sqlvtext::fromText;
using sqlvtext::hexOf;
using sqlvtext::textOf;

// Formats the fields of the date itself, so the parser tests depend neither on the printers of
// sqlDateValue nor on the query's format. A date of ten characters and its terminator fit the 16
// bytes.
std::string isoDate(const fcDate& d) {
    char buf[16];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.getYear(), d.getMonth(), d.getDay());
    return buf;
}

// Prints the microseconds, which the text form of a TIME value leaves out: 10:30:05.25 prints
// there as 10:30:05. Tests that care about fractions have to go through this helper.
std::string isoTime(const fcTime& t) {
    char buf[24];
    snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.getHour(), t.getMinute(), t.getSecond(),
             t.getMicrosecond());
    return buf;
}

// The test framework builds a new fixture for each test, so changes to the query's format,
// rounding or current date in one test do not reach the next. Values made here are tied to q and
// must not outlive the fixture.
class DateTimeTest : public ::testing::Test {
protected:
    // Builds an interval of the given unit and fills it from text. Precision and scale belong to
    // the type, so the text has to fit them: "999999999999999" needs a precision of 15.
    std::unique_ptr<sqlIntervalValue> interval(SQL::IntervalUnit unit, int precision, int scale,
                                               const char* text) {
        return sqlvtext::holding<sqlIntervalValue>(text, &q, unit, precision, scale);
    }
    // The text goes through the same parser that TimestampFromText checks, so a fault there would
    // show in the tests using this helper too.
    std::unique_ptr<sqlTimestampValue> timestamp(const char* text) {
        return sqlvtext::holding<sqlTimestampValue>(text, &q);
    }

    // Has to stay above q, which is given its address: members are built in order of declaration
    // and destroyed in reverse, so the database outlives the query.
    FakeDatabase db;
    sqlQueryRep q{&db, nullptr};
};

// ---- parsers ----

TEST_F(DateTimeTest, DateFromText) {
    // The separator decides the order of the fields: '-' puts the year first, '/' the month, '.'
    // the day. A year has two or four digits; of the two-digit ones 00 to 50 mean 20xx and 51 to
    // 99 mean 19xx. So "5.1.51" is 5 January 1951. A day that does not exist is refused, never
    // moved to a near one.
    struct Case {
        const char* text;
        const char* date;  // null: refused
    } cases[] = {
        {"2024-02-29", "2024-02-29"},  // leap year
        {"2023-02-29", nullptr},       // the calendar would clamp it
        {" 1/5/24 ", "2024-01-05"},    // blanks trimmed, month/day/year
        {"5.1.51", "1951-01-05"},      // day.month.year, 51 is 19xx
        {"24-1-5", "2024-01-05"},
        {"50-1-1", "2050-01-01"},  // 50 and below are 20xx
        {"00-12-31", "2000-12-31"},
        {"99-12-31", "1999-12-31"},
        {"01/15/2024", "2024-01-15"},
        {"15.01.2024", "2024-01-15"},
        {"0001-01-01", "0001-01-01"},
        {"9999-12-31", "9999-12-31"},
        {"2024-01-15x", nullptr},  // text not consumed
        {"2024-01-155", nullptr},  // only ten characters are a date
        {"2024/01/15", nullptr},   // '/' puts the month first
        {"2024-01/15", nullptr},   // mixed separators
        {"2024_01_15", nullptr},   // no such separator
        {"202-01-01", nullptr},    // three-digit year
        {"2024-001-01", nullptr},  // three-digit month
        {"0000-01-01", nullptr},   // clamped year
        {"2024-13-01", nullptr},
        {"2024-00-10", nullptr},
        {"2024-01-", nullptr},
        {"20240115", nullptr},
        {"1/5/4", nullptr},  // too short
        {"", nullptr},
        {"      ", nullptr},
    };
    for (const Case& c : cases) {
        sqlDateValue v(&q);
        int rc = fromText(v, c.text);
        if (!c.date) {
            EXPECT_EQ(rc, -1) << c.text;
            // The value is new in each row, so a refusal has to leave it NULL.
            EXPECT_TRUE(v.isNullValue()) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text;
        EXPECT_FALSE(v.isNullValue());
        EXPECT_EQ(isoDate(v.getDate()), c.date) << c.text;
    }
}

TEST_F(DateTimeTest, DateParserReportsTheCharactersConsumed) {
    // char2Date reads a date at the start of a longer text and returns how many characters it
    // took, so that a caller can go on behind it. "2024-1-5 10:30" gives 8, the place of the
    // blank. 0 means failure.
    struct Case {
        const char* text;
        int consumed;
    } cases[] = {
        {"2024-01-15 10:30", 10}, {"2024-1-5 10:30", 8}, {"1/5/24@", 6},
        {"2024-01-15", 10},       {"2024-1", 0},
    };
    for (const Case& c : cases) {
        // A preset date makes a failed parse visible: "2024-1" returns 0 and must leave 2000-06-06
        // in place.
        fcDate d(2000, 6, 6, 0);
        EXPECT_EQ(sqlDateValue::char2Date(c.text, int(strlen(c.text)), &d), c.consumed) << c.text;
        if (c.consumed == 0) {
            EXPECT_EQ(isoDate(d), "2000-06-06") << "output written on failure";
        }
    }
}

TEST_F(DateTimeTest, TimeFromText) {
    // The first separator, ':', '.' or ',', has to be used again before the seconds. Hour 24
    // stands for midnight only when the rest is zero. Fraction digits count from the left: ".5" is
    // 500000 microseconds, and digits past the sixth are dropped without rounding. An hour alone
    // is accepted only with an AM or PM marker, as in "11 a".
    struct Case {
        const char* text;
        const char* time;  // null: refused
    } cases[] = {
        {"24:00", "00:00:00.000000"},
        {"24:00:00.000000", "00:00:00.000000"},
        {"24:00:01", nullptr},
        {"10.30", "10:30:00.000000"},
        {"10,30,15", "10:30:15.000000"},
        {"1:2:3", "01:02:03.000000"},
        {"10:30.15", nullptr},  // mixed separators
        {"10:30:00.1234567", "10:30:00.123456"},
        {"10:30:00.5", "10:30:00.500000"},
        {"10.30.00.25", "10:30:00.250000"},
        {"10:30:00+02", "10:30:00.000000"},  // the rest is ignored
        {"10:30:00.", nullptr},              // a point needs a digit
        {"10:60", nullptr},
        {"100:00", nullptr},
        {"10", nullptr},
        {"10:", nullptr},
        {"10:30:", nullptr},
        {"10:30:123", nullptr},
        {" 10:30 ", "10:30:00.000000"},
        {"", nullptr},
        {"   ", nullptr},
        // AM and PM
        {"12:00 AM", "00:00:00.000000"},
        {"12:00 PM", "12:00:00.000000"},
        {"0:30 PM", nullptr},
        {"0:30 AM", "00:30:00.000000"},
        {"1:30pm", "13:30:00.000000"},
        {"11 a", "11:00:00.000000"},
        {"9 pm", "21:00:00.000000"},
        {"11:30:15 pm", "23:30:15.000000"},
        {"13:00 PM", nullptr},
        {"11:30 AMX", nullptr},
        {"11:30 ax", nullptr},
        {"11:30  AM", nullptr},  // one blank only
        {"11:60 AM", nullptr},
        {"AM", nullptr},
        // Letters are ASCII letters only: a Latin-1 byte is no AM/PM
        // marker, whatever locale the program runs in.
        {"10:30:00\xE9", "10:30:00.000000"},
    };
    // With PM the hours 1 to 11 gain 12 and 12 stays, so "1:30pm" is 13:30. With AM 12 becomes 0.
    // Hour 0 is taken with AM but refused with PM, and 13 is refused with PM.
    for (const Case& c : cases) {
        sqlTimeValue v(&q);
        int rc = fromText(v, c.text);
        if (!c.time) {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_TRUE(v.isNullValue()) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text;
        // Compared with its microseconds, which the value's own text would hide.
        EXPECT_EQ(isoTime(v.getTime()), c.time) << c.text;
    }
}

TEST_F(DateTimeTest, TimestampFromText) {
    // A date alone means midnight. Between date and time stand a blank, '@' or '-', and no 'T'.
    // "24:00" gives 00:00 of the same day, not of the next one. An unusable part refuses the whole
    // text: "2024-02-30 08:00" fails for its date alone.
    struct Case {
        const char* text;
        const char* ts;  // null: refused
    } cases[] = {
        {"2024-01-15", "2024-01-15 00:00:00.000000"},
        {"2024-01-15@08:00", "2024-01-15 08:00:00.000000"},
        {"2024-01-15 08:00", "2024-01-15 08:00:00.000000"},
        {"2024-01-15-10.30.00.000000", "2024-01-15 10:30:00.000000"},
        {"01/15/2024 10:30 PM", "2024-01-15 22:30:00.000000"},
        {"2024-01-15 10:30:00.123456789", "2024-01-15 10:30:00.123456"},
        {" 2024-01-15 24:00 ", "2024-01-15 00:00:00.000000"},
        {"2024-01-15T08:00", nullptr},
        {"2024-01-15 x", nullptr},
        {"2024-01-15 08:00x", nullptr},
        {"2024-01-15-", nullptr},
        {"2024-02-30 08:00", nullptr},
        {"", nullptr},
        {"  ", nullptr},
    };
    for (const Case& c : cases) {
        sqlTimestampValue v(&q);
        int rc = fromText(v, c.text);
        if (!c.ts) {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_TRUE(v.isNullValue()) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text;
        // The text of a timestamp shows the date and six fraction digits, so comparing it covers
        // the whole value.
        EXPECT_EQ(textOf(v), c.ts) << c.text;
    }
}

// A refused text, an empty one included, keeps what the value held: the
// previous row's value must not survive as if the text had set it.
// Seconds given as they are read back exactly as the timestamp made from
// them: text, hex, fields, comparison, the day number and refusals, over
// the calendar's ends, times before 1970 and microseconds no time holds.
TEST_F(DateTimeTest, EpochSecondsReadAsTheTimestampOfThem) {
    // Day 1 is 0001-01-01 and 1970-01-01 is day 719163, so the calendar begins 719162 days before
    // 1970: 719162 * 86400 = 62135596800 seconds.
    const long first = -62135596800L;     // 0001-01-01 00:00:00
    // Day 3652059 is the last. It lies 2932896 days after 1970-01-01, and adding its 86399 seconds
    // gives 2932896 * 86400 + 86399 = 253402300799. Both limits need a long of 64 bits.
    const long last = 253402300799L;      // 9999-12-31 23:59:59
    const struct {
        long seconds;
        // The range is 0 to 999999, before 1970 too, where the fraction still counts forward from
        // the second: -86401 with 5 is 23:59:59.000005 on 1969-12-30. The rows with -1 and 1000000
        // must be refused.
        int usec;
    } cases[] = {
        {0, 0},           {1, 999999},     {-1, 0},          {-86400, 0},      {-86401, 5},
        {951782400, 0},   {951868799, 1},  {1780272000, 250}, {first, 0},      {last, 999999},
        {first - 1, 0},   {last + 1, 0},   {100, -1},        {100, 1000000},  {-12219292800L, 0},
    };
    for (const auto& k : cases) {
        // eager is given a finished fcTimestamp and serves as the expected result; lazy is given
        // the bare seconds. The two have to agree on acceptance as well as on content.
        sqlTimestampValue eager(&q), lazy(&q);
        const int rcEager = eager.setTimestamp(fcTimestamp(k.seconds, k.usec));
        const int rcLazy = lazy.setEpochSeconds(k.seconds, k.usec);
        const std::string at = std::to_string(k.seconds) + "." + std::to_string(k.usec);
        EXPECT_EQ(rcLazy, rcEager) << at;
        EXPECT_EQ(lazy.isNullValue(), eager.isNullValue()) << at;
        // Both refused the input and are NULL, so there is no content to compare.
        if (eager.isNullValue()) continue;
        // The day number first, before anything makes the calendar form.
        EXPECT_EQ(lazy.dayNumber(), ucDate::dayOfEpoch(eager.getTimestamp().getDate())) << at;
        EXPECT_EQ(lazy.dayNumber(), eager.dayNumber()) << at;
        // A new value, since lazy has been read by now. This one meets compare with its seconds
        // still untouched, first as the left operand and then as the right.
        sqlTimestampValue second(&q);
        ASSERT_EQ(second.setEpochSeconds(k.seconds, k.usec), rcEager);
        EXPECT_EQ(second.compare(&eager), 0) << at;
        EXPECT_EQ(eager.compare(&second), 0) << at;
        EXPECT_EQ(textOf(lazy), textOf(eager)) << at;
        EXPECT_EQ(hexOf(lazy), hexOf(eager)) << at;
        EXPECT_EQ(lazy.extractField(SQL::YearField).toInt32(),
                  eager.extractField(SQL::YearField).toInt32())
            << at;
        // The weekday is carried along with the date and appears in none of the texts or fields
        // compared above, so it needs a check of its own.
        EXPECT_EQ(lazy.getTimestamp().getDate().getWeekdayHint(),
                  eager.getTimestamp().getDate().getWeekdayHint())
            << at;
    }
    // A refused value keeps what it held; any later setter replaces the
    // pending seconds.
    sqlTimestampValue v(&q);
    ASSERT_EQ(v.setEpochSeconds(86400, 0), 0);
    // The microseconds are out of range. The refusal must not disturb the seconds already
    // accepted, so the text still shows 1970-01-02.
    EXPECT_EQ(v.setEpochSeconds(100, 1000000), -1);
    EXPECT_EQ(textOf(v), "1970-01-02 00:00:00.000000");
    ASSERT_EQ(v.setEpochSeconds(86400, 0), 0);
    // Seconds left over from the call before would print 1970-01-02 here; the later setter has to
    // win.
    ASSERT_EQ(v.setTimestamp(fcTimestamp(0L, 0)), 0);
    EXPECT_EQ(textOf(v), "1970-01-01 00:00:00.000000");
    ASSERT_EQ(v.setEpochSeconds(86400, 0), 0);
    // nullify must drop the pending seconds as well. Otherwise getTimestamp could bring the old
    // moment back in place of the default one.
    v.nullify();
    EXPECT_TRUE(v.isNullValue());
    EXPECT_EQ(v.getTimestamp().compare(fcTimestamp()), 0);
    ASSERT_EQ(v.setEpochSeconds(86400, 0), 0);
    sqlTimestampValue copy(&q);
    // The source has not been read since its seconds were set, so assign must carry them over in
    // whatever form they are held.
    ASSERT_EQ(copy.assign(&v), 0);
    EXPECT_EQ(textOf(copy), "1970-01-02 00:00:00.000000");
    // 1970-01-01 is day 719163, so the day after it is 719164.
    EXPECT_EQ(copy.dayNumber(), 719164);
}

TEST_F(DateTimeTest, RefusedTextKeepsValueAndNullFlag) {
    sqlDateValue d(&q);
    sqlTimeValue t(&q);
    sqlTimestampValue ts(&q);
    // Base pointers let one loop run over the three classes. The array set supplies a valid text
    // for the class at the same index, so the two must keep the same order.
    sqlValueBase* values[] = {&d, &t, &ts};
    const char* set[] = {"2024-01-15", "10:30", "2024-01-15 10:30"};
    const char* bad[] = {"", "   ", "garbage", "2024-01-15x"};
    for (int i = 0; i < 3; i++) {
        for (const char* text : bad) {
            // First on a NULL value, which must stay NULL; then, once a valid text is stored, the
            // same texts must leave the flag and the printed value as they were.
            EXPECT_EQ(fromText(*values[i], text), -1) << i << " '" << text << "' on NULL";
            EXPECT_TRUE(values[i]->isNullValue());
        }
        ASSERT_EQ(fromText(*values[i], set[i]), 0);
        std::string before = textOf(*values[i]);
        for (const char* text : bad) {
            EXPECT_EQ(fromText(*values[i], text), -1) << i << " '" << text << "'";
            EXPECT_FALSE(values[i]->isNullValue());
            EXPECT_EQ(textOf(*values[i]), before);
        }
        // A null pointer is refused whatever length comes with it.
        EXPECT_EQ(values[i]->fromChar(nullptr, 5), -1);
    }
}

// ---- printers ----

TEST_F(DateTimeTest, TextInEveryFormat) {
    sqlDateValue d(&q);
    sqlTimeValue t(&q);
    sqlTimestampValue ts(&q);
    ASSERT_EQ(fromText(d, "2024-01-05"), 0);
    ASSERT_EQ(fromText(t, "10:30:05.25"), 0);
    ASSERT_EQ(fromText(ts, "2024-01-15 10:30:00"), 0);
    // The expected times lack the .25 that was stored: a TIME prints whole seconds, a TIMESTAMP
    // six digits. The formats change the order, the separators and the AM or PM ending, not the
    // value.
    struct Case {
        SQL::DateTimeFormat format;
        const char* date;
        const char* time;
        const char* ts;
    } cases[] = {
        {SQL::IsoFormat, "2024-01-05", "10:30:05", "2024-01-15 10:30:00.000000"},
        {SQL::UsaFormat, "01/05/2024", "10:30:05 AM", "01/15/2024 10:30:00.000000 AM"},
        {SQL::EurFormat, "05.01.2024", "10.30.05", "15.01.2024 10.30.00.000000"},
        {SQL::JisFormat, "2024-01-05", "10:30:05", "2024-01-15 10:30:00.000000"},
        {SQL::LocalFormat, "2024-01-05", "10:30:05", "2024-01-15 10:30:00.000000"},
    };
    for (const Case& c : cases) {
        // The format is passed in here. From the second row on, q still holds the format of the
        // row before, so a printer that looked at q instead of its argument would fail whenever
        // the two differ.
        EXPECT_EQ(formatted(d, c.format), c.date) << c.format;
        EXPECT_EQ(formatted(t, c.format), c.time) << c.format;
        EXPECT_EQ(formatted(ts, c.format), c.ts) << c.format;
        // toChar follows the query's format.
        q.dateTimeFormat = c.format;
        EXPECT_EQ(textOf(d), c.date);
        EXPECT_EQ(textOf(t), c.time);
        EXPECT_EQ(textOf(ts), c.ts);
    }
}

TEST_F(DateTimeTest, UsaTimeKeepsHoursBeforeNoon) {
    // Hours 0 to 11 print as they are with AM, 12 stays 12 with PM, and from 13 on 12 is
    // subtracted: 13:05 prints as 01:05 PM. Midnight is therefore 00 and not 12. The parser reads
    // both "0:30 AM" and "12:00 AM".
    struct Case {
        int hour, minute;
        const char* text;
        const char* withMicros;
    } cases[] = {
        {0, 30, "00:30:00 AM", "00:30:00.000007 AM"},  // not 12:30
        {0, 0, "00:00:00 AM", "00:00:00.000007 AM"},  {11, 59, "11:59:00 AM", "11:59:00.000007 AM"},
        {12, 0, "12:00:00 PM", "12:00:00.000007 PM"}, {12, 45, "12:45:00 PM", "12:45:00.000007 PM"},
        {13, 5, "01:05:00 PM", "01:05:00.000007 PM"}, {23, 59, "11:59:00 PM", "11:59:00.000007 PM"},
    };
    for (const Case& c : cases) {
        // Seven microseconds show that the fraction is padded to six digits, as .000007.
        fcTime t(c.hour, c.minute, 0, 7);
        char buf[64];
        fcBufOutStream os(buf, sizeof buf);
        // The last argument switches the microseconds: 0 leaves them out, 1 prints them before the
        // AM or PM.
        sqlTimeValue::time2Char(t, os, SQL::UsaFormat, 0);
        // The length comes from the stream's position, so the check does not depend on a
        // terminator in the buffer.
        EXPECT_EQ(std::string(buf, size_t(os.position)), c.text);
        // A new stream starts again at position 0 of the same buffer and overwrites the first
        // text.
        fcBufOutStream os2(buf, sizeof buf);
        sqlTimeValue::time2Char(t, os2, SQL::UsaFormat, 1);
        EXPECT_EQ(std::string(buf, size_t(os2.position)), c.withMicros);
    }
}

TEST_F(DateTimeTest, DatesPadTheirFields) {
    // Year 7 needs three leading zeros, month and day one each.
    fcDate d(7, 3, 4, 0);
    char buf[32];
    fcBufOutStream os(buf, sizeof buf);
    sqlDateValue::date2Char(d, os, SQL::IsoFormat);
    EXPECT_EQ(std::string(buf, size_t(os.position)), "0007-03-04");
}

TEST_F(DateTimeTest, HexForms) {
    sqlDateValue d(&q);
    sqlTimeValue t(&q);
    ASSERT_EQ(fromText(d, "2024-01-15"), 0);
    ASSERT_EQ(fromText(t, "10:30:05.999"), 0);
    auto ts = timestamp("2024-01-15 10:30:05.123456");
    // One byte per pair of decimal digits, written in hexadecimal: 2024 splits into 20 and 24,
    // that is 14 and 18, then month 01 and day 0F. These are the four bytes that getBinaryLength
    // reports for a DATE.
    EXPECT_EQ(hexOf(d), "1418010F");
    EXPECT_EQ(hexOf(t), "0A1E05");  // no microseconds
    // The date's four bytes, the time's three, then three for the microseconds: 123456 splits into
    // 12, 34 and 56, that is 0C, 22 and 38. That makes the ten bytes of a TIMESTAMP.
    EXPECT_EQ(hexOf(*ts), "1418010F0A1E050C2238");
    // A NULL date still has a hex form, that of its starting value 0001-01-01.
    sqlDateValue fresh(&q);
    EXPECT_EQ(hexOf(fresh), "00010101");
}

// ---- properties, setters, nullify ----

TEST_F(DateTimeTest, TypeProperties) {
    sqlDateValue d(&q);
    sqlTimeValue t(&q);
    sqlTimestampValue ts(&q);
    struct Case {
        const sqlValueBase* v;
        const char* name;
        sqlValue::Type kind;
        sqlValueBase::CompClass cls;
        SQL::DataType type;
        // The widths leave room for the longest form. 29 is the length of "01/15/2024
        // 10:30:00.000000 AM". 18 is a time with microseconds and AM or PM, although the plain
        // text of a TIME is shorter.
        int scale, width, binary;
        SQL::DateTimeField high, low;
    } cases[] = {
        {&d, "DATE", sqlValue::DateType, sqlValueBase::DateClass, SQL::DT_DATE, 0, 10, 4,
         SQL::YearField, SQL::DayField},
        {&t, "TIME", sqlValue::TimeType, sqlValueBase::TimeClass, SQL::DT_TIME, 0, 18, 3,
         SQL::HourField, SQL::SecondField},
        {&ts, "TIMESTAMP", sqlValue::TimestampType, sqlValueBase::TimestampClass, SQL::DT_TIMESTAMP,
         6, 29, 10, SQL::YearField, SQL::SecondField},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(described(*c.v), c.name);
        EXPECT_EQ(c.v->getType(), c.kind) << c.name;
        EXPECT_EQ(c.v->getCompClass(), c.cls) << c.name;
        EXPECT_EQ(c.v->getDataType(), c.type) << c.name;
        EXPECT_EQ(c.v->getPrecision(), 0) << c.name;
        EXPECT_EQ(c.v->getScale(), c.scale) << c.name;
        EXPECT_EQ(c.v->getCharWidth(), c.width) << c.name;
        EXPECT_EQ(c.v->getBinaryLength(), c.binary) << c.name;
        EXPECT_EQ(c.v->getHighField(), c.high) << c.name;
        EXPECT_EQ(c.v->getLowField(), c.low) << c.name;
        EXPECT_TRUE(c.v->isNullValue()) << c.name;
        EXPECT_TRUE(c.v->isDateTime()) << c.name;
    }
    // NULL values still print: the dates start at the first day of the calendar and the times at
    // midnight. Whoever needs to tell NULL from that day has to ask isNullValue.
    EXPECT_EQ(textOf(d), "0001-01-01");
    EXPECT_EQ(textOf(t), "00:00:00");
    EXPECT_EQ(textOf(ts), "0001-01-01 00:00:00.000000");
}

TEST_F(DateTimeTest, SettersRefuseFlaggedValuesAndNullifyResets) {
    sqlDateValue d(&q);
    sqlTimeValue t(&q);
    sqlTimestampValue ts(&q);
    // The setters go by the flag on the object they receive. By then the calendar class has
    // already moved 29 February 2023 to a valid day, so the fields alone would look fine.
    EXPECT_EQ(d.setDate(fcDate(2023, 2, 29, 0)), -1);  // clamped, flagged
    // Hour 24 is refused here, although the text parser takes "24:00" for midnight.
    EXPECT_EQ(t.setTime(fcTime(24, 0, 0, 0)), -1);
    EXPECT_EQ(ts.setTimestamp(fcTimestamp(2024, 1, 1, 10, 61, 0, 0, 0)), -1);
    // None of the refused setters may have cleared the NULL flag.
    EXPECT_TRUE(d.isNullValue() && t.isNullValue() && ts.isNullValue());

    ASSERT_EQ(d.setDate(fcDate(2024, 2, 29, 0)), 0);
    ASSERT_EQ(t.setTime(fcTime(23, 59, 59, 999999)), 0);
    // The 4 is in microseconds, hence .000004 in the text below.
    ASSERT_EQ(ts.setTimestamp(fcTimestamp(2024, 2, 29, 1, 2, 3, 4, 0)), 0);
    EXPECT_FALSE(d.isNullValue() || t.isNullValue() || ts.isNullValue());
    EXPECT_EQ(isoDate(d.getDate()), "2024-02-29");
    EXPECT_EQ(isoTime(t.getTime()), "23:59:59.999999");
    EXPECT_EQ(textOf(ts), "2024-02-29 01:02:03.000004");

    // nullify has to reset the content as well as the flag. The texts after it must be those of
    // new values, not the ones just set.
    d.nullify();
    t.nullify();
    ts.nullify();
    EXPECT_TRUE(d.isNullValue() && t.isNullValue() && ts.isNullValue());
    EXPECT_EQ(textOf(d), "0001-01-01");
    EXPECT_EQ(textOf(t), "00:00:00");
    EXPECT_EQ(textOf(ts), "0001-01-01 00:00:00.000000");
}

// ---- comparison and type algebra ----

TEST_F(DateTimeTest, CompareWithinTheClassOnly) {
    sqlDateValue d1(&q), d2(&q);
    sqlTimeValue t1(&q), t2(&q);
    sqlTimestampValue s1(&q), s2(&q);
    ASSERT_EQ(fromText(d1, "2024-01-15"), 0);
    ASSERT_EQ(fromText(d2, "2024-01-16"), 0);
    // The two times differ only in their fractions. Their texts would both read 10:30:00, yet
    // compare has to see 500000 against 250000 microseconds.
    ASSERT_EQ(fromText(t1, "10:30:00.5"), 0);
    ASSERT_EQ(fromText(t2, "10:30:00.25"), 0);
    ASSERT_EQ(fromText(s1, "2024-01-15 10:30"), 0);
    ASSERT_EQ(fromText(s2, "2024-01-15 10:30:00.000001"), 0);
    // Across classes compare gives -1 in both directions, for d1 against s1 and for s1 against d1.
    // That answer only means "not equal" and cannot serve as an order; testCompare says Unknown
    // instead.
    struct Case {
        const sqlValueBase* a;
        const sqlValueBase* b;
        int cmp;
        SQL::Boolean lt;
    } cases[] = {
        {&d1, &d2, -1, SQL::True},
        {&d2, &d1, 1, SQL::False},
        {&d1, &d1, 0, SQL::False},
        {&t1, &t2, 1, SQL::False},
        {&t2, &t1, -1, SQL::True},
        {&s1, &s2, -1, SQL::True},
        {&s2, &s1, 1, SQL::False},
        {&s1, &s1, 0, SQL::False},
        // another class: compare says -1, testCompare does not compare
        {&d1, &s1, -1, SQL::Unknown},
        {&s1, &d1, -1, SQL::Unknown},
        {&t1, &s1, -1, SQL::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a->compare(c.b), c.cmp) << described(*c.a) << " vs " << described(*c.b);
        EXPECT_EQ(c.a->testCompare(c.b, SQL::OpLT), c.lt);
    }
    EXPECT_EQ(d1.testCompare(&d1, SQL::OpEQ), SQL::True);
    EXPECT_EQ(d1.testCompare(&d2, SQL::OpGE), SQL::False);
}

TEST_F(DateTimeTest, CloneAndUnionKeepTheKind) {
    sqlDateValue d(&q);
    sqlTimeValue t(&q);
    sqlTimestampValue ts(&q);
    sqlIntegerValue i(&q);
    const sqlValueBase* values[] = {&d, &t, &ts};
    for (const sqlValueBase* v : values) {
        // The clone is a new object that the caller owns. It takes over the class and the query
        // but starts NULL.
        std::unique_ptr<sqlValueBase> clone(v->cloneType());
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->getDataType(), v->getDataType());
        EXPECT_TRUE(clone->isNullValue());
        EXPECT_EQ(clone->getQuery(), &q);
        // A value may be joined with itself, and the result is again a new object of the same
        // class.
        std::unique_ptr<sqlValueBase> same(v->unionType(v));
        ASSERT_TRUE(same);
        EXPECT_EQ(same->getDataType(), v->getDataType());
        for (const sqlValueBase* other : values)
            if (other != v) {
                // No two of the three classes have a common type. In particular DATE and TIMESTAMP
                // do not unite, although a date can be assigned to a timestamp.
                EXPECT_EQ(v->unionType(other), nullptr);
            }
        EXPECT_EQ(v->unionType(&i), nullptr);
    }
}

// ---- conversions ----

TEST_F(DateTimeTest, DateConversions) {
    // Lets the decimal row tell rounding from truncation: 719162.5 rounds to 719163, which is
    // 1970-01-01, while cutting the fraction would give 1969-12-31.
    q.rounding = 1;
    sqlIntegerValue integer(&q);
    sqlDecimalValue decimal(&q, 10, 1, sqlDecimalValue::Decimal);
    sqlFloatValue dbl(&q, sqlFloatValue::Double);
    sqlCharValue chars(&q, 20, SQL::FormVarChar);
    sqlBooleanValue boolean(&q);
    sqlTimeValue time(&q);
    auto ts = timestamp("2024-01-15 23:59:59.999999");
    auto days = interval(SQL::Day, 5, 0, "3");
    // Numbers are taken as day numbers, with 1 for 0001-01-01 and 3652059 for 9999-12-31. 0,
    // negative numbers and 3652060 are refused rather than clipped.
    struct Case {
        const char* what;
        const sqlValueBase* source;
        const char* text;  // set into the source first, null: as is
        int assignable;
        const char* date;  // null: refused
    } cases[] = {
        {"day 1", &integer, "1", 1, "0001-01-01"},
        {"day of 1970", &integer, "719163", 1, "1970-01-01"},
        {"last day", &integer, "3652059", 1, "9999-12-31"},
        {"past 9999-12-31", &integer, "3652060", 1, nullptr},
        {"day 0", &integer, "0", 1, nullptr},
        {"negative day", &integer, "-5", 1, nullptr},
        {"decimal rounds", &decimal, "719162.5", 1, "1970-01-01"},
        {"double", &dbl, "719163", 1, "1970-01-01"},
        {"text", &chars, " 1/5/24 ", 1, "2024-01-05"},
        {"bad text", &chars, "1/5/24x", 1, nullptr},
        {"timestamp", ts.get(), nullptr, 1, "2024-01-15"},
        {"time", &time, nullptr, 0, nullptr},
        {"boolean", &boolean, nullptr, 0, nullptr},
        {"interval", days.get(), nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        if (c.text) {
            // The cast is valid because the sources that get a text are the non-const locals
            // above; only the pointer in the table is const. Setting the source here lets one
            // integer object serve several rows.
            ASSERT_EQ(fromText(*const_cast<sqlValueBase*>(c.source), c.text), 0) << c.what;
        }
        sqlDateValue target(&q);
        // A known date in the target proves that a refused assignment writes nothing.
        ASSERT_EQ(fromText(target, "2000-06-06"), 0);
        // The answer depends on the type alone: an integer is assignable even in the rows where
        // its value, such as 0, is then refused by assign.
        EXPECT_EQ(target.isAssignableFrom(c.source), c.assignable) << c.what;
        int rc = target.assign(c.source);
        if (!c.date) {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_EQ(isoDate(target.getDate()), "2000-06-06") << c.what;
            continue;
        }
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(isoDate(target.getDate()), c.date) << c.what;
    }
}

TEST_F(DateTimeTest, TimeConversions) {
    sqlTimeValue time(&q);
    ASSERT_EQ(fromText(time, "01:02:03.5"), 0);
    sqlDateValue date(&q);
    sqlIntegerValue integer(&q);
    ASSERT_EQ(integer.setInteger(5), 0);
    sqlCharValue chars(&q, 10, SQL::FormChar);
    // Seven blanks are stored behind... the four padding blanks of the CHAR reach the parser too,
    // which has to trim them before it looks for the marker "pm".
    ASSERT_EQ(fromText(chars, "1:30pm"), 0);  // blank-padded to 10
    auto ts = timestamp("2024-01-15 23:59:59.999999");
    struct Case {
        const char* what;
        const sqlValueBase* source;
        int assignable;
        const char* time;  // null: refused
    } cases[] = {
        {"time", &time, 1, "01:02:03.500000"},  {"timestamp", ts.get(), 1, "23:59:59.999999"},
        {"text", &chars, 1, "13:30:00.000000"}, {"date", &date, 0, nullptr},
        {"number", &integer, 0, nullptr},
    };
    for (const Case& c : cases) {
        sqlTimeValue target(&q);
        EXPECT_EQ(target.isAssignableFrom(c.source), c.assignable) << c.what;
        int rc = target.assign(c.source);
        // A TIMESTAMP gives up its time of day with the microseconds. A DATE and a number are
        // refused by type, so the new target stays NULL.
        EXPECT_EQ(rc, c.time ? 0 : -1) << c.what;
        EXPECT_EQ(target.isNullValue(), !c.time) << c.what;
        if (c.time) {
            EXPECT_EQ(isoTime(target.getTime()), c.time) << c.what;
        }
    }
}

TEST_F(DateTimeTest, TimestampConversions) {
    // A TIME has no date of its own, so its conversion to a timestamp takes the query's current
    // date. Fixing it makes 10:30:00.25 come out on 2024-07-04 whenever the test runs.
    q.currentDate = fcDate(2024, 7, 4, 0);
    // A LARGEINT counts seconds from 1970, unlike the numbers given to a DATE, which count days
    // from year 1.
    sqlLargeIntValue seconds(&q);
    sqlDateValue date(&q);
    ASSERT_EQ(fromText(date, "2024-02-29"), 0);
    sqlTimeValue time(&q);
    ASSERT_EQ(fromText(time, "10:30:00.25"), 0);
    sqlCharValue chars(&q, 40, SQL::FormVarChar);
    sqlBooleanValue boolean(&q);
    auto other = timestamp("2024-01-15 10:30");
    auto hours = interval(SQL::Hour, 2, 0, "5");
    struct Case {
        const char* what;
        sqlValueBase* source;
        // The limits are tried from both sides: 253402300799 is the last second accepted, one more
        // is refused. LONG_MAX and LONG_MIN have to be refused as well, without an overflow
        // turning them into a valid moment.
        long secs;  // stored into the LARGEINT source
        const char* text;
        int assignable;
        const char* ts;  // null: refused
    } cases[] = {
        {"a day after 1970", &seconds, 86400, nullptr, 1, "1970-01-02 00:00:00.000000"},
        {"epoch", &seconds, 0, nullptr, 1, "1970-01-01 00:00:00.000000"},
        {"before 1970", &seconds, -1, nullptr, 1, "1969-12-31 23:59:59.000000"},
        {"first second", &seconds, -62135596800L, nullptr, 1, "0001-01-01 00:00:00.000000"},
        {"last second", &seconds, 253402300799L, nullptr, 1, "9999-12-31 23:59:59.000000"},
        {"before year 1", &seconds, -62135596801L, nullptr, 1, nullptr},
        {"past year 9999", &seconds, 253402300800L, nullptr, 1, nullptr},
        {"largest", &seconds, LONG_MAX, nullptr, 1, nullptr},
        {"smallest", &seconds, LONG_MIN, nullptr, 1, nullptr},
        {"date", &date, 0, nullptr, 1, "2024-02-29 00:00:00.000000"},
        {"time on the query's date", &time, 0, nullptr, 1, "2024-07-04 10:30:00.250000"},
        {"timestamp", other.get(), 0, nullptr, 1, "2024-01-15 10:30:00.000000"},
        {"text", &chars, 0, "01/15/2024 10:30 PM", 1, "2024-01-15 22:30:00.000000"},
        {"bad text", &chars, 0, "2024-01-15T10:30", 1, nullptr},
        {"boolean", &boolean, 0, nullptr, 0, nullptr},
        {"interval", hours.get(), 0, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Only the rows with the LARGEINT source use secs; in the others the 0 is a filler and
        // must not be stored.
        if (c.source == &seconds) {
            ASSERT_EQ(seconds.setLargeInt(c.secs), 0);
        }
        if (c.text) {
            ASSERT_EQ(fromText(*c.source, c.text), 0);
        }
        sqlTimestampValue target(&q);
        sqlvtext::expectAssigned(target, c.source, c.assignable, c.ts, c.what);
    }
}

// ---- arithmetic with intervals ----

TEST_F(DateTimeTest, DatePlusAndMinusIntervals) {
    // Month intervals keep the day where they can and clip it to the month's end: 31 January plus
    // one month is 29 February 2024. "1-06" counts as 18 months. Of an interval with hours only
    // the whole days count, so 47 hours move a date by one day. Results outside the calendar give
    // -1.
    struct Case {
        const char* date;
        SQL::MathOp op;
        SQL::IntervalUnit unit;
        // Has to cover the digits of the interval text. The row with 15 makes a day count that
        // does not fit 32 bits, which must be refused and not wrapped into a small number.
        int precision;
        const char* interval;
        const char* result;  // null: -1
    } cases[] = {
        {"2024-01-31", SQL::MathAdd, SQL::Month, 2, "1", "2024-02-29"},  // clipped
        {"2024-03-31", SQL::MathSubtract, SQL::Month, 2, "1", "2024-02-29"},
        {"2024-01-15", SQL::MathAdd, SQL::YearToMonth, 2, "1-06", "2025-07-15"},
        {"2024-01-15", SQL::MathAdd, SQL::Year, 4, "-1", "2023-01-15"},
        {"2024-02-28", SQL::MathAdd, SQL::Day, 2, "2", "2024-03-01"},
        {"2024-03-01", SQL::MathSubtract, SQL::Day, 2, "1", "2024-02-29"},
        {"2024-02-28", SQL::MathAdd, SQL::DayToHour, 2, "1 23", "2024-02-29"},  // hours dropped
        {"2024-02-28", SQL::MathAdd, SQL::Hour, 3, "47", "2024-02-29"},
        {"9999-12-31", SQL::MathAdd, SQL::Day, 2, "1", nullptr},
        {"0001-01-01", SQL::MathSubtract, SQL::Day, 2, "1", nullptr},
        {"9999-12-01", SQL::MathAdd, SQL::Month, 2, "1", nullptr},
        {"2024-01-01", SQL::MathAdd, SQL::Day, 15, "999999999999999", nullptr},  // past 32 bits
        {"2024-01-01", SQL::MathMultiply, SQL::Day, 2, "1", nullptr},
    };
    for (const Case& c : cases) {
        sqlDateValue left(&q), result(&q);
        ASSERT_EQ(fromText(left, c.date), 0);
        auto iv = interval(c.unit, c.precision, 0, c.interval);
        // The result starts with a known date, so a refused operation can be seen to leave it
        // alone.
        ASSERT_EQ(fromText(result, "2000-06-06"), 0);
        // The outcome goes into the value math is called on; both operands are passed in.
        int rc = result.math(c.op, &left, iv.get());
        std::string what = std::string(c.date) + " op " + c.interval;
        if (!c.result) {
            EXPECT_EQ(rc, -1) << what;
            EXPECT_EQ(isoDate(result.getDate()), "2000-06-06") << what;
            continue;
        }
        EXPECT_EQ(rc, 0) << what;
        EXPECT_EQ(isoDate(result.getDate()), c.result) << what;
    }
}

TEST_F(DateTimeTest, MathRefusesOtherOperands) {
    sqlDateValue date(&q), result(&q);
    sqlTimeValue time(&q);
    sqlIntegerValue number(&q);
    auto days = interval(SQL::Day, 2, 0, "1");
    auto months = interval(SQL::Month, 2, 0, "1");
    // The three calls break one condition each: the left operand must be of the result's own
    // class, the right one an interval, and the operator an addition or a subtraction.
    EXPECT_EQ(result.math(SQL::MathAdd, &time, days.get()), -1);  // left of another kind
    EXPECT_EQ(result.math(SQL::MathAdd, &date, &number), -1);     // right no interval
    EXPECT_EQ(result.math(SQL::MathDivide, &date, days.get()), -1);
    sqlTimeValue timeResult(&q);
    EXPECT_EQ(timeResult.math(SQL::MathAdd, &time, months.get()), -1);  // a time has no months
    // After the refusals both results are still as NULL as they were created.
    EXPECT_TRUE(result.isNullValue() && timeResult.isNullValue());
}

TEST_F(DateTimeTest, TimeWrapsAroundMidnight) {
    // A time is kept within one day. 23:00 minus 25 hours is -2 hours, which becomes 22:00, and
    // whole days, even 10000 of them, change nothing. No row can fail, so there is no null result
    // as in the tables for dates and timestamps.
    struct Case {
        const char* time;
        SQL::MathOp op;
        SQL::IntervalUnit unit;
        int precision, scale, rounding;
        const char* interval;
        const char* result;
    } cases[] = {
        {"23:00:00", SQL::MathAdd, SQL::Hour, 2, 0, 0, "2", "01:00:00.000000"},
        {"23:00:00", SQL::MathSubtract, SQL::Hour, 2, 0, 0, "25", "22:00:00.000000"},
        {"00:00:10", SQL::MathSubtract, SQL::Second, 2, 0, 0, "20", "23:59:50.000000"},
        {"10:00:00", SQL::MathAdd, SQL::Day, 5, 0, 0, "10000", "10:00:00.000000"},
        {"10:00:00", SQL::MathAdd, SQL::DayToMinute, 2, 0, 0, "1 01:30", "11:30:00.000000"},
        {"10:00:00.5", SQL::MathAdd, SQL::Minute, 2, 0, 0, "1", "10:01:00.500000"},
        // fractions of seconds: rounded or truncated by the query's mode
        {"10:00:00", SQL::MathAdd, SQL::Second, 2, 1, 1, "1.5", "10:00:02.000000"},
        {"10:00:00", SQL::MathAdd, SQL::Second, 2, 1, 0, "1.5", "10:00:01.000000"},
    };
    for (const Case& c : cases) {
        // Has to be set before math runs. The interval counts in whole seconds for a TIME: 1.5
        // becomes 2 with rounding 1 and 1 with rounding 0. The fraction of the time itself is
        // kept, as the row with 10:00:00.5 shows.
        q.rounding = c.rounding;
        sqlTimeValue left(&q), result(&q);
        ASSERT_EQ(fromText(left, c.time), 0);
        auto iv = interval(c.unit, c.precision, c.scale, c.interval);
        EXPECT_EQ(result.math(c.op, &left, iv.get()), 0) << c.time << " " << c.interval;
        EXPECT_EQ(isoTime(result.getTime()), c.result) << c.time << " " << c.interval;
    }
}

TEST_F(DateTimeTest, TimestampPlusAndMinusIntervals) {
    // Unlike a TIME, a TIMESTAMP uses the fraction of the interval and carries into the date.
    // 18:00 plus "1 12:00:00" gives 30 hours, that is one day and 06:00, and with the interval's
    // own day 31 January moves on to 2 February. The limits also hold for a carry: one second
    // after 9999-12-31 23:59:59 is refused.
    struct Case {
        const char* ts;
        SQL::MathOp op;
        SQL::IntervalUnit unit;
        int precision, scale;
        const char* interval;
        const char* result;  // null: -1
    } cases[] = {
        {"2024-03-01 00:00:00", SQL::MathSubtract, SQL::Second, 2, 6, "0.000001",
         "2024-02-29 23:59:59.999999"},
        // whole days carried by the seconds and by the day field
        {"2024-01-31 18:00:00", SQL::MathAdd, SQL::DayToSecond, 2, 0, "1 12:00:00",
         "2024-02-02 06:00:00.000000"},
        {"2024-12-31 23:59:59.5", SQL::MathAdd, SQL::Second, 2, 1, "0.5",
         "2025-01-01 00:00:00.000000"},
        {"2024-03-01 10:00:00", SQL::MathSubtract, SQL::Day, 2, 0, "31",
         "2024-01-30 10:00:00.000000"},
        {"2024-03-01 01:00:00", SQL::MathSubtract, SQL::DayToHour, 2, 0, "1 02",
         "2024-02-28 23:00:00.000000"},
        {"2024-01-15 10:30:00", SQL::MathAdd, SQL::Hour, 5, 0, "-36", "2024-01-13 22:30:00.000000"},
        {"2024-01-31 10:30:00", SQL::MathAdd, SQL::Month, 2, 0, "1", "2024-02-29 10:30:00.000000"},
        {"2024-01-31 10:30:00", SQL::MathSubtract, SQL::YearToMonth, 2, 0, "1-01",
         "2022-12-31 10:30:00.000000"},
        {"9999-12-31 23:59:59", SQL::MathAdd, SQL::Second, 2, 0, "1", nullptr},
        {"9999-12-31 23:59:59", SQL::MathAdd, SQL::DayToSecond, 2, 0, "1 00:00:01", nullptr},
        {"9999-12-31 00:00:00", SQL::MathAdd, SQL::Day, 2, 0, "1", nullptr},
        {"0001-01-01 00:00:00", SQL::MathSubtract, SQL::Second, 2, 6, "0.000001", nullptr},
        {"2024-01-01 00:00:00", SQL::MathAdd, SQL::Day, 15, 0, "999999999999999", nullptr},
        {"9999-12-01 00:00:00", SQL::MathAdd, SQL::Month, 2, 0, "1", nullptr},
    };
    for (const Case& c : cases) {
        auto left = timestamp(c.ts);
        auto iv = interval(c.unit, c.precision, c.scale, c.interval);
        sqlTimestampValue result(&q);
        int rc = result.math(c.op, left.get(), iv.get());
        std::string what = std::string(c.ts) + " op " + c.interval;
        EXPECT_EQ(rc, c.result ? 0 : -1) << what;
        if (c.result) {
            EXPECT_EQ(textOf(result), c.result) << what;
        } else {
            // The result is new in each row, so NULL here means that the refused operation stored
            // nothing.
            EXPECT_TRUE(result.isNullValue()) << what;
        }
    }
}

// ---- fields and differences ----

TEST_F(DateTimeTest, ExtractFields) {
    sqlDateValue d(&q);
    sqlTimeValue t(&q);
    ASSERT_EQ(fromText(d, "2024-01-15"), 0);
    ASSERT_EQ(fromText(t, "10:30:05.25"), 0);
    auto ts = timestamp("2024-01-15 10:30:05.25");
    // A field that the class lacks gives 0 and no error: a DATE has no hours, a TIME no year. A
    // caller who has to tell that from a real 0 must look at the class.
    struct Case {
        SQL::DateTimeField field;
        long date, time, timestamp;
    } cases[] = {
        {SQL::SecondField, 0, 5, 5250000},  // six fraction digits
        {SQL::MinuteField, 0, 30, 30},     {SQL::HourField, 0, 10, 10},
        {SQL::DayField, 15, 0, 15},        {SQL::MonthField, 1, 0, 1},
        {SQL::YearField, 2024, 0, 2024},
    };
    for (const Case& c : cases) {
        // The result is a decimal number, so it is compared through the decimal's own compare. For
        // the seconds of a timestamp that number counts microseconds: 5.25 seconds are 5250000,
        // while the TIME gives a plain 5.
        EXPECT_EQ(d.extractField(c.field).compare(fcDecInt(c.date)), 0) << c.field;
        EXPECT_EQ(t.extractField(c.field).compare(fcDecInt(c.time)), 0) << c.field;
        EXPECT_EQ(ts->extractField(c.field).compare(fcDecInt(c.timestamp)), 0) << c.field;
    }
}

TEST_F(DateTimeTest, IntervalBetween) {
    sqlDateValue d1(&q), d2(&q);
    ASSERT_EQ(fromText(d1, "2024-03-01"), 0);
    ASSERT_EQ(fromText(d2, "2024-02-01"), 0);
    sqlTimeValue t1(&q), t2(&q);
    ASSERT_EQ(fromText(t1, "10:00:00.9"), 0);
    ASSERT_EQ(fromText(t2, "11:30:00"), 0);
    auto s1 = timestamp("2024-01-02 00:00:00.5");
    auto s2 = timestamp("2024-01-01 23:59:59.75");
    auto s3 = timestamp("2023-11-30 00:00:00");
    sqlDateValue first(&q), last(&q);
    ASSERT_EQ(fromText(first, "0001-01-01"), 0);
    ASSERT_EQ(fromText(last, "9999-12-31"), 0);
    // The difference is a minus b, so an earlier a gives a negative interval. The .9 of t1 is
    // dropped, which makes -5400 and not -5399.1. Months are counted by calendar month, without
    // the day: from 30 November to 2 January is 2, although two full months have not passed. In
    // days the same pair gives 33.
    struct Case {
        const char* what;
        const sqlValueBase* a;
        const sqlValueBase* b;
        SQL::IntervalUnit unit;
        int precision, scale;
        const char* result;  // null: -1
    } cases[] = {
        {"dates in months", &d1, &d2, SQL::Month, 2, 0, "1"},
        {"dates in days", &d1, &d2, SQL::Day, 2, 0, "29"},
        {"dates in hours", &d2, &d1, SQL::DayToHour, 2, 0, "-29 00"},
        {"times in seconds", &t1, &t2, SQL::Second, 5, 0, "-5400"},  // microseconds ignored
        {"times as hour to minute", &t2, &t1, SQL::HourToMinute, 2, 0, "1:30"},
        {"timestamps in microseconds", s1.get(), s2.get(), SQL::Second, 2, 6, "0.750000"},
        {"timestamps as day to second", s1.get(), s3.get(), SQL::DayToSecond, 3, 1,
         "33 00:00:00.5"},
        {"timestamps in months", s1.get(), s3.get(), SQL::Month, 2, 0, "2"},
        {"too many digits", &last, &first, SQL::Day, 2, 0, nullptr},
        {"times have no months", &t1, &t2, SQL::Month, 2, 0, nullptr},
        {"other kind", &d1, s1.get(), SQL::Day, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The unit of this value decides what is measured, so the same two dates give 1 in months
        // and 29 in days, February 2024 being a leap month.
        sqlIntervalValue result(&q, c.unit, c.precision, c.scale);
        int rc = c.a->intervalBetween(c.b, &result);
        EXPECT_EQ(rc, c.result ? 0 : -1) << c.what;
        if (c.result) {
            EXPECT_EQ(textOf(result), c.result) << c.what;
        }
    }
    // The output comes in as a base pointer, so its class has to be checked first: a DATE cannot
    // take the difference and the call answers -1.
    sqlDateValue notInterval(&q);
    EXPECT_EQ(d1.intervalBetween(&d2, &notInterval), -1);
}

}  // namespace
