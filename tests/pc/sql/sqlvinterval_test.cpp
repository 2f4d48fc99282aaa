// ctest-label: sql
// INTERVAL values: construction limits, the text forms of every qualifier,
// conversion between qualifiers and scales (with the query's rounding
// mode), comparison across qualifiers, arithmetic, numeric conversions,
// field extraction and the type algebra. The per-file comparison of a
// timestamp difference with an interval must not allocate; a counting
// operator new checks it.
#include "pc/sql/sqlvinterval.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvdecimal.h"
#include "pc/sql/sqlvenum.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/fakedb.h"
#include "tests/pc/sql/sqlvtext.h"

namespace {
// Counts calls of operator new in the whole program, so a test can use only the difference between
// two readings. The constant initial value is in place before any dynamic initialisation runs, so
// allocations made before main are counted correctly too.
long allocations = 0;
}

// Defining this replaces the global operator new for the complete test program, including the
// standard library and gtest. The default array form forwards here as well, so vectors, strings
// and new[] all reach the counter.
void* operator new(size_t n) {
    allocations++;
    // malloc(0) may return null, which would look like a failed allocation. Asking for one byte
    // avoids that and still gives a distinct address.
    void* p = std::malloc(n ? n : 1);
    // The plain operator new may not return null. This version ends the test program instead of
    // throwing.
    if (!p) std::abort();
    return p;
}
// Memory from malloc has to go back through free, so the matching delete must be replaced too. The
// sized form below is needed because a compiler may call it when the object's size is known.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using U = SQL::IntervalUnit;

using sqlvtext::described;
using sqlvtext::fromText;
using sqlvtext::textOf;

// The digits of a decimal integer as text, for messages and expectations.
std::string digitsOf(const fcDecInt& d) {
    // toBCDStr stores digit values from 0 to 9, not characters, so '0' is added to each one below.
    // kDigits is the full capacity of the number, so the buffer is large enough for any value.
    char digits[fcDecInt::kDigits];
    int n = d.toBCDStr(digits, fcDecInt::kDigits, 0);
    std::string s = d.getSign() < 0 ? "-" : "";
    for (int i = 0; i < n; i++) s += char('0' + digits[i]);
    // Zero yields no digits at all and has to be written out here.
    return n ? s : "0";
}

// Asks for the value in its own qualifier and scale, so no conversion takes place. The result is
// the packed form: the fields side by side, two digits for those after the first, then the
// fraction. "1 02:03:04.5" as DAY TO SECOND(3) is 1020304500.
std::string packedOf(const sqlValueBase& v) {
    return digitsOf(v.getInterval(v.getIntervalUnit(), v.getScale()));
}

// Turns an expected number from a table into an fcDecInt. The scale found while parsing is
// dropped, so callers pass whole numbers, with the fraction digits already part of the packed
// form.
fcDecInt decimal(const char* digits) {
    fcDecInt d;
    int scale;
    EXPECT_EQ(sqlDecimalValue::char2Decimal(digits, int(strlen(digits)), &d, &scale), 0);
    return d;
}

// Shared setup for the interval tests. gtest builds a new object for each test, so a rounding mode
// that one test sets in q does not reach the next.
class IntervalTest : public ::testing::Test {
protected:
    // Builds an interval of the given type that holds the text. The text is read under the
    // rounding mode in q at that moment, so a test that depends on rounding has to set it before
    // calling this.
    std::unique_ptr<sqlIntervalValue> make(U unit, int precision, int scale, const char* text) {
        return sqlvtext::holding<sqlIntervalValue>(text, &q, unit, precision, scale);
    }

    // db has to stay declared before q: members are constructed in this order, and q receives the
    // address of db.
    FakeDatabase db;
    sqlQueryRep q{&db, nullptr};
};

// ---- construction and properties ----

TEST_F(IntervalTest, ConstructionClampsAndDescribes) {
    // Limits out of range are adjusted, not refused. Precision is kept within 2 to 15 and scale
    // within 0 to 6, so SECOND(20,9) becomes SECOND(15,6) and MONTH with precision 0 becomes
    // MONTH(2). A qualifier that does not end in SECOND has scale 0 whatever was passed, as DAY
    // with scale 5 shows.
    struct Case {
        U unit;
        int precision, scale;
        const char* name;
        // Width counts the sign, the leading digits, the separators with two digits per further
        // field, and the point with the fraction: DAY(7) TO SECOND(6) needs 1 + 7 + 9 + 7 = 24.
        // The binary length is that of a packed decimal, half the digits plus one byte: 7 + 6 + 6
        // = 19 digits take 10 bytes.
        int wantPrecision, wantScale, width, binary;
        sqlValueBase::CompClass cls;
        // The leading field is printed without padding and later fields with two digits, so a zero
        // HOUR TO MINUTE is 0:00. The fraction is printed to the full scale.
        const char* zero;  // the text of a new value
    } cases[] = {
        {SQL::DayToSecond, 7, 6, "INTERVAL DAY(7) TO SECOND(6)", 7, 6, 24, 10,
         sqlValueBase::DayTimeClass, "0 00:00:00.000000"},
        {SQL::Second, 2, 3, "INTERVAL SECOND(2,3)", 2, 3, 7, 3, sqlValueBase::DayTimeClass,
         "0.000"},
        {SQL::HourToMinute, 2, 0, "INTERVAL HOUR(2) TO MINUTE", 2, 0, 6, 3,
         sqlValueBase::DayTimeClass, "0:00"},
        {SQL::Day, 1, 5, "INTERVAL DAY(2)", 2, 0, 3, 2, sqlValueBase::DayTimeClass, "0"},
        {SQL::Second, 20, 9, "INTERVAL SECOND(15,6)", 15, 6, 23, 11, sqlValueBase::DayTimeClass,
         "0.000000"},
        {SQL::MinuteToSecond, 3, -1, "INTERVAL MINUTE(3) TO SECOND(0)", 3, 0, 7, 3,
         sqlValueBase::DayTimeClass, "0:00"},
        {SQL::Year, 4, 0, "INTERVAL YEAR(4)", 4, 0, 5, 3, sqlValueBase::YearMonthClass, "0"},
        {SQL::YearToMonth, 2, 0, "INTERVAL YEAR(2) TO MONTH", 2, 0, 6, 3,
         sqlValueBase::YearMonthClass, "0-00"},
        {SQL::Month, 0, 0, "INTERVAL MONTH(2)", 2, 0, 3, 2, sqlValueBase::YearMonthClass, "0"},
        {SQL::DayToHour, 2, 0, "INTERVAL DAY(2) TO HOUR", 2, 0, 6, 3, sqlValueBase::DayTimeClass,
         "0 00"},
    };
    for (const Case& c : cases) {
        sqlIntervalValue v(&q, c.unit, c.precision, c.scale);
        EXPECT_EQ(described(v), c.name);
        EXPECT_EQ(v.getPrecision(), c.wantPrecision) << c.name;
        EXPECT_EQ(v.getScale(), c.wantScale) << c.name;
        EXPECT_EQ(v.getCharWidth(), c.width) << c.name;
        EXPECT_EQ(v.getBinaryLength(), c.binary) << c.name;
        EXPECT_EQ(v.getCompClass(), c.cls) << c.name;
        EXPECT_EQ(v.getDataType(), SQL::intervalDataType(c.unit)) << c.name;
        EXPECT_EQ(v.getIntervalUnit(), c.unit) << c.name;
        // MSF and LSF are tables indexed by the qualifier; they give its first and last field and
        // must agree with what the object reports.
        EXPECT_EQ(v.getHighField(), sqlIntervalValue::MSF[c.unit]) << c.name;
        EXPECT_EQ(v.getLowField(), sqlIntervalValue::LSF[c.unit]) << c.name;
        EXPECT_EQ(v.getType(), sqlValue::IntervalType);
        EXPECT_TRUE(v.isNullValue());
        // The new value is NULL and still prints as zero in its own layout.
        EXPECT_EQ(textOf(v), c.zero) << c.name;
    }
}

// The factory makes the date-time and interval classes from column types;
// only the qualifiers that end in SECOND keep the scale argument.
TEST_F(IntervalTest, CreateFromColumnTypes) {
    // The DATE, TIME and TIMESTAMP rows pass 5 and 5, yet their descriptions carry no numbers. For
    // HOUR TO SECOND the scale 1 is kept, while YEAR(4) drops the 3.
    struct Case {
        SQL::DataType type;
        int precision, scale;
        const char* name;
    } cases[] = {
        {SQL::DT_DATE, 5, 5, "DATE"},
        {SQL::DT_TIME, 5, 5, "TIME"},
        {SQL::DT_TIMESTAMP, 5, 5, "TIMESTAMP"},
        {SQL::DT_INTERVAL_YEAR, 4, 3, "INTERVAL YEAR(4)"},
        {SQL::DT_INTERVAL_YEAR_TO_MONTH, 3, 3, "INTERVAL YEAR(3) TO MONTH"},
        {SQL::DT_INTERVAL_MONTH, 2, 3, "INTERVAL MONTH(2)"},
        {SQL::DT_INTERVAL_DAY, 7, 3, "INTERVAL DAY(7)"},
        {SQL::DT_INTERVAL_DAY_TO_HOUR, 2, 3, "INTERVAL DAY(2) TO HOUR"},
        {SQL::DT_INTERVAL_DAY_TO_MINUTE, 2, 3, "INTERVAL DAY(2) TO MINUTE"},
        {SQL::DT_INTERVAL_DAY_TO_SECOND, 7, 3, "INTERVAL DAY(7) TO SECOND(3)"},
        {SQL::DT_INTERVAL_HOUR, 2, 3, "INTERVAL HOUR(2)"},
        {SQL::DT_INTERVAL_HOUR_TO_MINUTE, 2, 3, "INTERVAL HOUR(2) TO MINUTE"},
        {SQL::DT_INTERVAL_HOUR_TO_SECOND, 2, 1, "INTERVAL HOUR(2) TO SECOND(1)"},
        {SQL::DT_INTERVAL_MINUTE, 3, 3, "INTERVAL MINUTE(3)"},
        {SQL::DT_INTERVAL_MINUTE_TO_SECOND, 2, 6, "INTERVAL MINUTE(2) TO SECOND(6)"},
        {SQL::DT_INTERVAL_SECOND, 2, 3, "INTERVAL SECOND(2,3)"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<sqlValueBase> v(sqlValueBase::create(&q, c.type, c.precision, c.scale));
        // ASSERT, because the checks after it dereference the created object.
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(v->getDataType(), c.type) << c.name;
        EXPECT_EQ(described(*v), c.name);
        EXPECT_TRUE(v->isNullValue()) << c.name;
    }
}

TEST_F(IntervalTest, FormIntervalUnit) {
    using F = SQL::DateTimeField;
    // Builds a qualifier from its first and last field. A last field beyond the class of the first
    // is pulled back instead of refused: YEAR with SECOND gives YEAR TO MONTH, and MONTH with DAY
    // gives MONTH.
    struct Case {
        // No row has a first field finer than the last, so this test fixes no result for that
        // order.
        F high, low;
        U unit;
    } cases[] = {
        {SQL::YearField, SQL::YearField, SQL::Year},
        {SQL::YearField, SQL::MonthField, SQL::YearToMonth},
        {SQL::YearField, SQL::SecondField, SQL::YearToMonth},
        {SQL::MonthField, SQL::MonthField, SQL::Month},
        {SQL::MonthField, SQL::DayField, SQL::Month},
        {SQL::DayField, SQL::DayField, SQL::Day},
        {SQL::DayField, SQL::HourField, SQL::DayToHour},
        {SQL::DayField, SQL::MinuteField, SQL::DayToMinute},
        {SQL::DayField, SQL::SecondField, SQL::DayToSecond},
        {SQL::HourField, SQL::HourField, SQL::Hour},
        {SQL::HourField, SQL::MinuteField, SQL::HourToMinute},
        {SQL::HourField, SQL::SecondField, SQL::HourToSecond},
        {SQL::MinuteField, SQL::MinuteField, SQL::Minute},
        {SQL::MinuteField, SQL::SecondField, SQL::MinuteToSecond},
        {SQL::SecondField, SQL::SecondField, SQL::Second},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sqlIntervalValue::formIntervalUnit(c.high, c.low), c.unit) << c.high << c.low;
}

// ---- text ----

TEST_F(IntervalTest, FromTextAndBack) {
    // Precision limits the leading field and is counted without leading zeros, so 007 fits DAY(2).
    // Later fields are bounded by the calendar, which lets 24:00 pass as hours to minutes but
    // refuses 1:60. Blanks around the text are ignored, while the separator between two fields
    // must be a single character.
    struct Case {
        U unit;
        // 1 rounds halves away from zero and 0 cuts: 1.25 at scale 1 becomes 1.3 or 1.2, and -1.25
        // becomes -1.3 when rounding.
        int precision, scale, rounding;
        const char* text;
        // Rounding shows in the packed form as a carry. "1 23:59:59.9" at scale 0 turns 59.9
        // seconds into 60, which moves up through minutes and hours to 2 days, packed as 2000000.
        // The same carry from 99 days would need a third digit and is refused.
        const char* packed;  // null: refused
        const char* printed;
    } cases[] = {
        {SQL::Day, 2, 0, 0, "99", "99", "99"},
        {SQL::Day, 2, 0, 0, "100", nullptr, nullptr},  // three digits for precision 2
        {SQL::Day, 3, 0, 0, "100", "100", "100"},
        {SQL::Day, 2, 0, 0, "-5", "-5", "-5"},
        {SQL::Day, 2, 0, 0, "+5", "5", "5"},
        {SQL::Day, 2, 0, 0, " 5 ", "5", "5"},
        {SQL::Day, 2, 0, 0, "007", "7", "7"},
        {SQL::Day, 2, 0, 0, "-", nullptr, nullptr},  // a sign alone
        {SQL::Day, 2, 0, 0, "+", nullptr, nullptr},
        {SQL::Day, 2, 0, 0, "", nullptr, nullptr},
        {SQL::Day, 2, 0, 0, "   ", nullptr, nullptr},
        {SQL::Day, 2, 0, 0, "5 03", nullptr, nullptr},  // hours are no DAY
        {SQL::Day, 2, 0, 0, "5x", nullptr, nullptr},
        {SQL::Day, 2, 0, 0, "--5", nullptr, nullptr},
        {SQL::Day, 15, 0, 0, "999999999999999", "999999999999999", "999999999999999"},
        {SQL::Day, 15, 0, 0, "1000000000000000", nullptr, nullptr},  // 16 significant digits
        {SQL::DayToHour, 2, 0, 0, "5", nullptr, nullptr},            // no hours
        {SQL::DayToHour, 2, 0, 0, "1 12", "112", "1 12"},
        {SQL::DayToHour, 2, 0, 0, "1 5", "105", "1 05"},
        {SQL::DayToHour, 2, 0, 0, "1 24", nullptr, nullptr},
        {SQL::DayToHour, 2, 0, 0, "1  5", nullptr, nullptr},
        {SQL::DayToHour, 2, 0, 0, "1 005", nullptr, nullptr},
        {SQL::DayToHour, 2, 0, 0, "-0 05", "-5", "-0 05"},  // the sign covers every field
        {SQL::HourToMinute, 2, 0, 0, "1:30", "130", "1:30"},
        {SQL::HourToMinute, 2, 0, 0, "1:5", "105", "1:05"},
        {SQL::HourToMinute, 2, 0, 0, "1:60", nullptr, nullptr},
        {SQL::HourToMinute, 2, 0, 0, "24:00", "2400", "24:00"},  // no bound but the precision
        {SQL::HourToMinute, 2, 0, 0, "100:00", nullptr, nullptr},
        {SQL::HourToMinute, 2, 0, 0, "1:", nullptr, nullptr},
        {SQL::HourToMinute, 2, 0, 0, "1:30:00", nullptr, nullptr},
        {SQL::DayToSecond, 2, 3, 0, "1 02:03:04.5", "1020304500", "1 02:03:04.500"},
        {SQL::DayToSecond, 2, 3, 0, "1 2:3:4", "1020304000", "1 02:03:04.000"},
        {SQL::DayToSecond, 2, 3, 0, "1 02:03", nullptr, nullptr},
        {SQL::DayToSecond, 2, 3, 0, "1 02:03:60", nullptr, nullptr},
        {SQL::DayToSecond, 2, 3, 1, "1 02:03:04.1234567", "1020304123", "1 02:03:04.123"},
        {SQL::DayToSecond, 3, 2, 0, "12 3:04:05.25", "1203040525", "12 03:04:05.25"},
        {SQL::HourToSecond, 2, 2, 0, "1:30:05.25",
         "13005"
         "25",
         "1:30:05.25"},
        {SQL::MinuteToSecond, 2, 2, 0, "90:05.25", "900525", "90:05.25"},
        {SQL::Minute, 2, 0, 0, "90", "90", "90"},
        // Rounding the fraction away carries through the fields.
        {SQL::DayToSecond, 2, 0, 1, "1 23:59:59.9", "2000000", "2 00:00:00"},
        {SQL::DayToSecond, 2, 0, 1, "99 23:59:59.9", nullptr, nullptr},  // 100 days
        {SQL::DayToSecond, 2, 1, 1, "-1 23:59:59.96", "-20000000", "-2 00:00:00.0"},
        {SQL::DayToSecond, 2, 1, 1, "1 23:59:59.94", "12359599", "1 23:59:59.9"},
        {SQL::DayToSecond, 2, 0, 0, "1 23:59:59.9", "1235959", "1 23:59:59"},  // truncated
        {SQL::MinuteToSecond, 2, 0, 1, "1:59.9", "200", "2:00"},
        {SQL::HourToSecond, 2, 0, 1, "23:59:59.5", "240000", "24:00:00"},
        {SQL::Second, 2, 0, 1, "59.9", "60", "60"},
        {SQL::Second, 2, 1, 1, "1.25", "13", "1.3"},  // rounded
        {SQL::Second, 2, 1, 0, "1.25", "12", "1.2"},  // truncated
        {SQL::Second, 2, 1, 1, "-1.25", "-13", "-1.3"},
        {SQL::Second, 2, 1, 0, "1.", "10", "1.0"},
        {SQL::Second, 2, 1, 0, "1.2x", nullptr, nullptr},
        {SQL::Second, 2, 1, 0, ".5", nullptr, nullptr},
        {SQL::Second, 2, 0, 0, "0", "0", "0"},
        {SQL::Second, 2, 0, 1, "99.5", nullptr, nullptr},  // rounds past the precision
        {SQL::Second, 2, 6, 0, "0.000001", "1", "0.000001"},
        {SQL::YearToMonth, 2, 0, 0, "2-6", "206", "2-06"},
        {SQL::YearToMonth, 2, 0, 0, "-1-06", "-106", "-1-06"},
        {SQL::YearToMonth, 2, 0, 0, "2-06abc", "206", "2-06"},  // the rest is ignored
        {SQL::YearToMonth, 2, 0, 0, "2-12", nullptr, nullptr},
        {SQL::YearToMonth, 2, 0, 0, "2-", nullptr, nullptr},
        {SQL::YearToMonth, 2, 0, 0, "2-123", nullptr, nullptr},
        {SQL::YearToMonth, 2, 0, 0, "2", nullptr, nullptr},
        {SQL::Year, 2, 0, 0, "2", "2", "2"},
        {SQL::Year, 2, 0, 0, "2-6", nullptr, nullptr},
        {SQL::Year, 2, 0, 0, "2x", nullptr, nullptr},
        {SQL::Month, 2, 0, 0, "30", "30", "30"},
        {SQL::Month, 2, 0, 0, "30abc", "30", "30"},
    };
    for (const Case& c : cases) {
        // The rounding mode belongs to the query, not to the value, so it has to be set before the
        // text is read.
        q.rounding = c.rounding;
        sqlIntervalValue v(&q, c.unit, c.precision, c.scale);
        int rc = fromText(v, c.text);
        std::string what = described(v) + " '" + c.text + "'";
        // A refused text must leave a new value NULL. The rest of the loop is skipped, as these
        // rows have no packed or printed form.
        if (!c.packed) {
            EXPECT_EQ(rc, -1) << what;
            EXPECT_TRUE(v.isNullValue()) << what;
            continue;
        }
        ASSERT_EQ(rc, 0) << what;
        EXPECT_FALSE(v.isNullValue()) << what;
        EXPECT_EQ(packedOf(v), c.packed) << what;
        EXPECT_EQ(textOf(v), c.printed) << what;
        // The printed form reads back as the same value.
        sqlIntervalValue again(&q, c.unit, c.precision, c.scale);
        // The printed text already has the scale of the type, so reading it again loses nothing
        // under either rounding mode.
        EXPECT_EQ(fromText(again, textOf(v).c_str()), 0) << what;
        EXPECT_EQ(again.compare(&v), 0) << what;
    }
}

// A failure may come late in the text: in 1:60 the hour is good and the minute is not. The stored
// 1:30 must survive, so nothing may be written before the whole text has been accepted.
TEST_F(IntervalTest, RefusedTextKeepsTheValue) {
    auto v = make(SQL::HourToMinute, 2, 0, "1:30");
    for (const char* bad : {"1:60", "", "-", "100:00", "1"}) {
        EXPECT_EQ(fromText(*v, bad), -1) << bad;
        EXPECT_EQ(packedOf(*v), "130") << bad;
        EXPECT_FALSE(v->isNullValue());
    }
    // A null pointer with a nonzero length is refused rather than read.
    EXPECT_EQ(v->fromChar(nullptr, 3), -1);
}

// In packed decimal each digit takes half a byte and the last half byte is the sign, C for plus
// and D for minus. The 36 digits and the sign make 37 halves, so a 0 in front fills up 19 bytes,
// or 38 hex characters. For -1:30 the digits end in 130, followed by D.
TEST_F(IntervalTest, HexIsThePackedDecimalForm) {
    auto pos = make(SQL::Day, 2, 0, "5");
    auto neg = make(SQL::HourToMinute, 2, 0, "-1:30");
    char buf[64];
    // The length of the text comes from the stream's position, not from a terminator. Both streams
    // write from the start of the same buffer, so the first result must be checked before the
    // second is written.
    fcBufOutStream a(buf, sizeof buf);
    pos->toHex(a);
    EXPECT_EQ(std::string(buf, size_t(a.position)), "0" + std::string(35, '0') + "5C");
    fcBufOutStream b(buf, sizeof buf);
    neg->toHex(b);
    EXPECT_EQ(std::string(buf, size_t(b.position)), "0" + std::string(33, '0') + "130D");
}

// ---- conversion between qualifiers ----

TEST_F(IntervalTest, SetIntervalConvertsBetweenQualifiers) {
    // The source is a packed number together with its qualifier and scale. 36 hours are 1 * 24 +
    // 12, so DAY TO HOUR stores 112. The leading field must still fit its precision: 36 hours are
    // 2160 minutes, too many digits for MINUTE(2).
    struct Case {
        U from;
        int fromScale;
        const char* packed;
        U to;
        // Rounding concerns the fraction of a second and nothing coarser. With rounding on, 1
        // 12:30:59.999999 becomes 1 12:31:00 at scale 0, but as minutes it is 2190, which is 36 *
        // 60 + 30, because the seconds are cut off.
        int precision, scale, rounding;
        const char* want;  // null: refused
        const char* printed;
    } cases[] = {
        {SQL::Hour, 0, "36", SQL::DayToHour, 2, 0, 0, "112", "1 12"},
        {SQL::Hour, 0, "36", SQL::Day, 2, 0, 0, "1", "1"},  // truncated
        {SQL::Hour, 0, "-36", SQL::DayToHour, 2, 0, 0, "-112", "-1 12"},
        {SQL::Hour, 0, "36", SQL::Minute, 5, 0, 0, "2160", "2160"},
        {SQL::Hour, 0, "36", SQL::HourToMinute, 2, 0, 0, "3600", "36:00"},
        {SQL::Hour, 0, "36", SQL::DayToSecond, 2, 2, 0, "112000000", "1 12:00:00.00"},
        {SQL::Hour, 0, "36", SQL::Minute, 2, 0, 0, nullptr, nullptr},  // 2160 has four digits
        {SQL::HourToMinute, 0, "3630", SQL::Day, 2, 0, 0, "1", "1"},
        {SQL::DayToSecond, 6, "1123059999999", SQL::Minute, 4, 0, 1, "2190", "2190"},
        {SQL::DayToSecond, 6, "1123059999999", SQL::Hour, 2, 0, 1, "36", "36"},
        {SQL::DayToSecond, 6, "1123059999999", SQL::Day, 2, 0, 1, "1", "1"},
        {SQL::DayToSecond, 6, "1123059999999", SQL::DayToSecond, 2, 0, 1, "1123100", "1 12:31:00"},
        {SQL::DayToSecond, 6, "1123059999999", SQL::DayToSecond, 2, 0, 0, "1123059", "1 12:30:59"},
        {SQL::Second, 0, "90000", SQL::Day, 2, 0, 0, "1", "1"},
        {SQL::Second, 0, "90000", SQL::Hour, 2, 0, 0, "25", "25"},
        {SQL::Second, 3, "90500", SQL::MinuteToSecond, 2, 2, 0, "13050", "1:30.50"},
        {SQL::Second, 3, "1500", SQL::Second, 2, 1, 0, "15", "1.5"},
        {SQL::Second, 3, "1250", SQL::Second, 2, 1, 1, "13", "1.3"},
        {SQL::Second, 3, "1250", SQL::Second, 2, 1, 0, "12", "1.2"},
        {SQL::Second, 3, "-90500", SQL::MinuteToSecond, 2, 1, 1, "-1305", "-1:30.5"},
        {SQL::Day, 0, "1", SQL::Second, 5, 0, 0, "86400", "86400"},
        {SQL::Day, 0, "1", SQL::Second, 2, 0, 0, nullptr, nullptr},
        {SQL::Day, 0, "1", SQL::HourToSecond, 2, 3, 0, "240000000", "24:00:00.000"},
        {SQL::Minute, 0, "-30", SQL::HourToMinute, 2, 0, 0, "-30", "-0:30"},
        {SQL::YearToMonth, 0, "206", SQL::Month, 2, 0, 0, "30", "30"},
        {SQL::YearToMonth, 0, "206", SQL::Year, 2, 0, 0, "2", "2"},
        {SQL::Month, 0, "30", SQL::YearToMonth, 2, 0, 0, "206", "2-06"},
        {SQL::Month, 0, "30", SQL::Year, 2, 0, 0, "2", "2"},
        {SQL::Year, 0, "2", SQL::Month, 2, 0, 0, "24", "24"},
        {SQL::YearToMonth, 0, "206", SQL::Day, 2, 0, 0, nullptr, nullptr},  // other class
        {SQL::Day, 0, "1", SQL::Month, 2, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        q.rounding = c.rounding;
        sqlIntervalValue v(&q, c.to, c.precision, c.scale);
        // The packed digits mean nothing without the other two arguments: 90500 is 90.5 seconds
        // only because the scale passed with it is 3.
        int rc = v.setInterval(decimal(c.packed), c.from, c.fromScale);
        std::string what =
            std::string(c.packed) + " of " + std::to_string(c.from) + " into " + described(v);
        EXPECT_EQ(rc, c.want ? 0 : -1) << what;
        // The target starts as NULL, so a refused conversion has to leave it that way and a
        // successful one has to clear the flag.
        EXPECT_EQ(v.isNullValue(), !c.want) << what;
        if (c.want) {
            EXPECT_EQ(packedOf(v), c.want) << what;
            EXPECT_EQ(textOf(v), c.printed) << what;
        }
    }
}

// The routine tables, indexed by the target's least significant field
// (normalise, unitize) and by the leading field (text).
TEST_F(IntervalTest, RoutineTables) {
    // The tables split a conversion into two steps that are checked separately here: NormalizeTo
    // turns a packed number into a plain count of the target's last field, and UnitizeFrom spreads
    // such a count over the fields again.
    fcDecInt count, packed;
    ASSERT_EQ(sqlIntervalValue::NormalizeTo[SQL::SecondField](fcDecInt(112), SQL::DayToHour, 0, 0,
                                                              0, &count),
              0);
    // 112 is 1 day and 12 hours, which is 86400 + 43200 = 129600 seconds.
    EXPECT_EQ(digitsOf(count), "129600");
    // The two numbers after the qualifier are the source and the target scale, and the last one
    // before the output is the rounding mode: 1.250 seconds at scale 3 goes to scale 1 and rounds
    // up to 1.3.
    ASSERT_EQ(sqlIntervalValue::NormalizeTo[SQL::SecondField](fcDecInt(1250), SQL::Second, 3, 1, 1,
                                                              &count),
              0);
    EXPECT_EQ(digitsOf(count), "13");  // rounded
    ASSERT_EQ(
        sqlIntervalValue::NormalizeTo[SQL::YearField](fcDecInt(30), SQL::Month, 0, 0, 0, &count),
        0);
    // 30 months are two and a half years; the half is cut off.
    EXPECT_EQ(digitsOf(count), "2");
    EXPECT_EQ(
        sqlIntervalValue::NormalizeTo[SQL::DayField](fcDecInt(30), SQL::Month, 0, 0, 0, &count),
        -1);  // months are no days
    // The way back: a count of 36 hours becomes the fields 1 and 12.
    ASSERT_EQ(
        sqlIntervalValue::UnitizeFrom[SQL::HourField](fcDecInt(36), SQL::DayToHour, 0, &packed), 0);
    EXPECT_EQ(digitsOf(packed), "112");
    // The count is in tenths of a second: 540.5 seconds are 9 minutes and 0.5 seconds. The zero
    // hour and the leading zero of the minutes vanish from the number, and the sign applies to the
    // whole of it.
    ASSERT_EQ(sqlIntervalValue::UnitizeFrom[SQL::SecondField](fcDecInt(-5405), SQL::HourToSecond, 1,
                                                              &packed),
              0);
    EXPECT_EQ(digitsOf(packed), "-9005");  // -0:09:00.5
    // The table entry has to match the last field of the qualifier, otherwise the count would be
    // read in the wrong unit; a mismatch is refused.
    EXPECT_EQ(
        sqlIntervalValue::UnitizeFrom[SQL::HourField](fcDecInt(36), SQL::DayToMinute, 0, &packed),
        -1);  // a count of hours for a type ending in minutes

    // FromChar also reports how far the text went: the last field it contained and how many
    // fraction digits followed.
    SQL::DateTimeField finest;
    int fraction;
    ASSERT_EQ(
        sqlIntervalValue::FromChar[SQL::DayField]("1 12:30:05.5", 12, &packed, &finest, &fraction),
        0);
    // The fields 1, 12, 30 and 05 and one fraction digit stand side by side. The number can only
    // be read together with the finest field and the fraction length checked next.
    EXPECT_EQ(digitsOf(packed), "11230055");
    EXPECT_EQ(finest, SQL::SecondField);
    EXPECT_EQ(fraction, 1);
    // The table is indexed by the leading field. A text that starts with hours cannot continue
    // after a blank, so the entry for hours refuses what the entry for days would accept.
    EXPECT_EQ(sqlIntervalValue::FromChar[SQL::HourField]("1 12", 4, &packed, &finest, &fraction),
              -1);
}

TEST_F(IntervalTest, GetIntervalInAnyQualifier) {
    // The value is 36 hours and can be asked for in any qualifier of its class; coarser ones cut,
    // so DAY gives 1. At scale 6 the 129600 seconds gain six zeros.
    auto v = make(SQL::DayToHour, 2, 0, "1 12");
    struct Case {
        U unit;
        int scale;
        // The 0 for another class looks the same as a true zero, so a caller that has to know the
        // difference must compare the classes first.
        const char* packed;
    } cases[] = {
        {SQL::DayToHour, 0, "112"},
        {SQL::Hour, 0, "36"},
        {SQL::Day, 0, "1"},
        {SQL::Minute, 0, "2160"},
        {SQL::Second, 6, "129600000000"},
        {SQL::DayToSecond, 1, "11200000"},
        {SQL::Month, 0, "0"},  // another class reads as 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(digitsOf(v->getInterval(c.unit, c.scale)), c.packed) << c.unit;
}

TEST_F(IntervalTest, AssignAndIsAssignableFrom) {
    // Rounding is switched on for the decimal row: 1.25 assigned to SECOND with scale 1 has to
    // become 1.3.
    q.rounding = 1;
    sqlIntegerValue five(&q);
    ASSERT_EQ(five.setInteger(5), 0);
    sqlDecimalValue dec(&q, 5, 2, sqlDecimalValue::Decimal);
    ASSERT_EQ(fromText(dec, "1.25"), 0);
    sqlFloatValue dbl(&q, sqlFloatValue::Double);
    ASSERT_EQ(fromText(dbl, "3"), 0);
    // An enum source delivers its ordinal, here 2, which then counts as 2 months.
    sqlEnumValue color(&q, FakeDatabase::ColorType, FakeDatabase::ColorCount);
    ASSERT_EQ(color.setEnum(2), 0);
    sqlCharValue text(&q, 20, SQL::FormVarChar);
    ASSERT_EQ(fromText(text, " 1:30 "), 0);
    // The date is not given a value; its type alone already makes it unassignable.
    sqlDateValue date(&q);
    auto hours = make(SQL::Hour, 2, 0, "36");
    auto months = make(SQL::Month, 2, 0, "30");
    struct Case {
        const char* what;
        // A number can be assigned only where the qualifier has a single field. The integer 5
        // becomes 5 days, but for DAY TO HOUR it is refused, as isAssignableFrom already says.
        U unit;
        int scale;
        const sqlValueBase* source;
        // Answers for the type, not the content. Text counts as assignable to any of the
        // qualifiers tried here, yet " 1:30 " fails for DAY, so that row has 1 together with a
        // null result.
        int assignable;
        const char* printed;  // null: refused
    } cases[] = {
        {"hours to day to hour", SQL::DayToHour, 0, hours.get(), 1, "1 12"},
        {"hours to day", SQL::Day, 0, hours.get(), 1, "1"},
        {"months to year to month", SQL::YearToMonth, 0, months.get(), 1, "2-06"},
        {"months to days", SQL::Day, 0, months.get(), 0, nullptr},
        {"hours to months", SQL::Month, 0, hours.get(), 0, nullptr},
        {"integer to day", SQL::Day, 0, &five, 1, "5"},
        {"integer to day to hour", SQL::DayToHour, 0, &five, 0, nullptr},
        {"decimal to second", SQL::Second, 1, &dec, 1, "1.3"},
        {"double to minute", SQL::Minute, 0, &dbl, 1, "3"},
        {"enum ordinal to month", SQL::Month, 0, &color, 1, "2"},
        {"text to hour to minute", SQL::HourToMinute, 0, &text, 1, "1:30"},
        {"text to day", SQL::Day, 0, &text, 1, nullptr},
        {"date", SQL::Day, 0, &date, 0, nullptr},
    };
    for (const Case& c : cases) {
        sqlIntervalValue v(&q, c.unit, 2, c.scale);
        sqlvtext::expectAssigned(v, c.source, c.assignable, c.printed, c.what);
    }
}

// ---- comparison ----

TEST_F(IntervalTest, CompareAcrossQualifiersAndScales) {
    // Comparison loses nothing to the coarser side: 1 day against 25 hours gives -1, although 25
    // hours assigned to DAY would be cut to 1. Scales are lined up as well, so 1.5 equals 1.500
    // but is less than 1.501.
    struct Case {
        U ua;
        int pa, sa;
        const char* a;
        U ub;
        int pb, sb;
        const char* b;
        int cmp;
    } cases[] = {
        {SQL::Day, 2, 0, "1", SQL::Hour, 2, 0, "24", 0},
        {SQL::Day, 2, 0, "1", SQL::Hour, 2, 0, "25", -1},
        {SQL::Hour, 2, 0, "25", SQL::Day, 2, 0, "1", 1},
        {SQL::Second, 2, 1, "1.5", SQL::Second, 2, 3, "1.500", 0},
        {SQL::Second, 2, 1, "1.5", SQL::Second, 2, 3, "1.501", -1},
        {SQL::Second, 2, 3, "-1.5", SQL::Second, 2, 1, "-1.4", -1},
        {SQL::Year, 2, 0, "2", SQL::Month, 2, 0, "24", 0},
        {SQL::YearToMonth, 2, 0, "2-01", SQL::Month, 2, 0, "24", 1},
        {SQL::Day, 2, 0, "-5", SQL::Day, 2, 0, "3", -1},
        {SQL::Day, 2, 0, "3", SQL::Day, 2, 0, "3", 0},
        // the rule condition's case: an age in microseconds against days
        {SQL::Day, 2, 0, "30", SQL::DayToSecond, 2, 6, "30 00:00:00.000001", -1},
        {SQL::DayToSecond, 2, 6, "30 00:00:00", SQL::Day, 2, 0, "30", 0},
        {SQL::Second, 9, 6, "2592000.000001", SQL::Day, 2, 0, "30", 1},
        {SQL::HourToMinute, 2, 0, "1:30", SQL::MinuteToSecond, 2, 0, "90:00", 0},
    };
    for (const Case& c : cases) {
        auto a = make(c.ua, c.pa, c.sa, c.a);
        auto b = make(c.ub, c.pb, c.sb, c.b);
        EXPECT_EQ(a->compare(b.get()), c.cmp) << c.a << " vs " << c.b;
        // Swapping the sides has to reverse the result, which checks that neither the first nor
        // the second operand decides the unit of comparison.
        EXPECT_EQ(b->compare(a.get()), -c.cmp) << c.b << " vs " << c.a;
        EXPECT_EQ(a->testCompare(b.get(), SQL::OpEQ), c.cmp == 0 ? SQL::True : SQL::False);
    }
}

// Months have no fixed number of days, so the two interval classes cannot be ordered. compare
// answers -1 in both directions, which therefore does not mean "less"; testCompare reports Unknown
// for all operators.
TEST_F(IntervalTest, CompareRefusesOtherClasses) {
    auto days = make(SQL::Day, 2, 0, "1");
    auto months = make(SQL::Month, 2, 0, "1");
    sqlIntegerValue one(&q);
    ASSERT_EQ(one.setInteger(1), 0);
    EXPECT_EQ(days->compare(months.get()), -1);
    EXPECT_EQ(months->compare(days.get()), -1);
    EXPECT_EQ(days->compare(&one), -1);
    for (int op = 0; op < SQL::CompareOpCount; op++) {
        EXPECT_EQ(days->testCompare(months.get(), SQL::CompareOp(op)), SQL::Unknown);
        EXPECT_EQ(days->testCompare(&one, SQL::CompareOp(op)), SQL::Unknown);
    }
}

// ---- arithmetic ----

TEST_F(IntervalTest, Math) {
    // Addition and subtraction take two intervals of the result's class; multiplication and
    // division take an interval first and a number second. 1 day 12 hours times 2 is 72 hours,
    // printed as 3 00, and divided by 2 it is 18 hours, or 0 18.
    sqlIntegerValue two(&q), zero(&q);
    ASSERT_EQ(two.setInteger(2), 0);
    ASSERT_EQ(zero.setInteger(0), 0);
    // The multiplier is made whole before it is used: 1.5 counts as 2 when rounding and as 1 when
    // cutting, so 12 hours become 24 or 12, not 18.
    sqlDecimalValue oneAndHalf(&q, 3, 1, sqlDecimalValue::Decimal);
    ASSERT_EQ(fromText(oneAndHalf, "1.5"), 0);
    auto dayHour = make(SQL::DayToHour, 2, 0, "1 12");
    auto day = make(SQL::Day, 2, 0, "1");
    auto hours = make(SQL::Hour, 2, 0, "12");
    auto month = make(SQL::Month, 2, 0, "1");
    auto ninetyNine = make(SQL::Day, 2, 0, "99");
    // Different scales for the addition row: 0.1 and 0.015 have to be brought to the result's
    // scale 3 first, giving 100 + 15 = 115 thousandths.
    auto tenth = make(SQL::Second, 2, 1, "0.1");
    auto fine = make(SQL::Second, 2, 3, "0.015");
    struct Case {
        const char* what;
        SQL::MathOp op;
        U unit;
        int precision, scale, rounding;
        const sqlValueBase* a;
        const sqlValueBase* b;
        // A zero divisor is also answered with -1 here. In the row with the coarser type, 36 + 12
        // hours would make 2 days, but the expected result is 1 because the operands lose their
        // hours before the addition.
        const char* printed;  // null: -1
    } cases[] = {
        {"times 2", SQL::MathMultiply, SQL::DayToHour, 2, 0, 0, dayHour.get(), &two, "3 00"},
        {"divided by 2", SQL::MathDivide, SQL::DayToHour, 2, 0, 0, dayHour.get(), &two, "0 18"},
        {"divided by 0", SQL::MathDivide, SQL::DayToHour, 2, 0, 0, dayHour.get(), &zero, nullptr},
        {"times 1.5 rounds to 2", SQL::MathMultiply, SQL::Hour, 2, 0, 1, hours.get(), &oneAndHalf,
         "24"},
        {"times 1.5 truncates to 1", SQL::MathMultiply, SQL::Hour, 2, 0, 0, hours.get(),
         &oneAndHalf, "12"},
        {"day plus hours", SQL::MathAdd, SQL::DayToHour, 2, 0, 0, day.get(), hours.get(), "1 12"},
        {"day minus hours", SQL::MathSubtract, SQL::DayToHour, 2, 0, 0, day.get(), hours.get(),
         "0 12"},
        {"hours minus day", SQL::MathSubtract, SQL::Hour, 2, 0, 0, hours.get(), day.get(), "-12"},
        // each operand is truncated to whole days first: 1 + 0
        {"into a coarser type", SQL::MathAdd, SQL::Day, 2, 0, 0, dayHour.get(), hours.get(), "1"},
        {"scales line up", SQL::MathAdd, SQL::Second, 2, 3, 0, tenth.get(), fine.get(), "0.115"},
        {"precision overflow", SQL::MathAdd, SQL::Day, 2, 0, 0, ninetyNine.get(), day.get(),
         nullptr},
        {"classes differ", SQL::MathAdd, SQL::Day, 2, 0, 0, day.get(), month.get(), nullptr},
        {"result of another class", SQL::MathAdd, SQL::Month, 2, 0, 0, day.get(), hours.get(),
         nullptr},
        {"number added", SQL::MathAdd, SQL::Day, 2, 0, 0, day.get(), &two, nullptr},
        {"interval multiplier", SQL::MathMultiply, SQL::Day, 2, 0, 0, day.get(), day.get(),
         nullptr},
        {"number first", SQL::MathMultiply, SQL::Day, 2, 0, 0, &two, day.get(), nullptr},
        {"remainder", SQL::MathRemainder, SQL::Day, 2, 0, 0, day.get(), &two, nullptr},
    };
    for (const Case& c : cases) {
        q.rounding = c.rounding;
        // A new result is made for each row and starts as NULL, so the isNullValue check below
        // shows whether a refused operation stored anything.
        sqlIntervalValue result(&q, c.unit, c.precision, c.scale);
        int rc = result.math(c.op, c.a, c.b);
        EXPECT_EQ(rc, c.printed ? 0 : -1) << c.what;
        EXPECT_EQ(result.isNullValue(), !c.printed) << c.what;
        if (c.printed) {
            EXPECT_EQ(textOf(result), c.printed) << c.what;
        }
    }
}

// 99 + 99 = 198 days needs three digits and DAY(2) has two. The overflow has to be noticed before
// the result is stored, so the old 7 days remain.
TEST_F(IntervalTest, FailedMathLeavesTheTargetUnchanged) {
    auto target = make(SQL::Day, 2, 0, "7");
    auto ninetyNine = make(SQL::Day, 2, 0, "99");
    EXPECT_EQ(target->math(SQL::MathAdd, ninetyNine.get(), ninetyNine.get()), -1);
    EXPECT_EQ(textOf(*target), "7");
    EXPECT_FALSE(target->isNullValue());
}

// The sign covers the whole interval, so negating changes no field: 1:30 becomes -1:30.
TEST_F(IntervalTest, NegateAndSign) {
    auto v = make(SQL::HourToMinute, 2, 0, "1:30");
    EXPECT_EQ(v->getSign(), 1);
    EXPECT_EQ(v->negate(), 0);
    EXPECT_EQ(textOf(*v), "-1:30");
    EXPECT_EQ(v->getSign(), -1);
    sqlIntervalValue null(&q, SQL::Day, 2, 0);
    // Negating NULL counts as success but does not turn it into a value, and its sign reads as 0.
    EXPECT_EQ(null.negate(), 0);
    EXPECT_TRUE(null.isNullValue());
    EXPECT_EQ(null.getSign(), 0);
    v->nullify();
    EXPECT_TRUE(v->isNullValue());
    // The number is cleared together with the flag; otherwise the -1:30 from above would still be
    // printed.
    EXPECT_EQ(textOf(*v), "0:00");
}

// ---- numbers out of intervals ----

TEST_F(IntervalTest, NumericConversions) {
    // A number taken from an interval is its packed form and not a count of the last field: 1 day
    // 12 hours gives 112, not 36. The fraction of a second is rounded or cut for the integer types
    // by the query's mode, while toFloat keeps it.
    struct Case {
        U unit;
        int precision, scale, rounding;
        const char* text;
        int intRc;
        long asLong;
        int shortRc;
        double asFloat;
        // The mode applies here too when the scale shrinks: -2.555 at scale 2 becomes -256
        // hundredths with rounding on.
        const char* dec2;  // toDecimal at scale 2
    } cases[] = {
        {SQL::Second, 2, 1, 1, "2.5", 0, 3, 0, 2.5, "250"},
        {SQL::Second, 2, 1, 0, "2.5", 0, 2, 0, 2.5, "250"},
        {SQL::Second, 2, 3, 1, "-2.555", 0, -3, 0, -2.555, "-256"},
        {SQL::DayToHour, 2, 0, 0, "1 12", 0, 112, 0, 112.0, "11200"},  // the packed digits
        {SQL::Day, 15, 0, 0, "40000", 0, 40000, -1, 40000.0, "4000000"},
        {SQL::Day, 15, 0, 0, "999999999999999", -1, 999999999999999L, -1, 999999999999999.0,
         "99999999999999900"},
    };
    for (const Case& c : cases) {
        // Set before make() and kept for the conversions below, which read the same mode.
        q.rounding = c.rounding;
        auto v = make(c.unit, c.precision, c.scale, c.text);
        long l = 0;
        // 7 marks an output that was not written; no row converts to it.
        int i = 7;
        short s = 7;
        double x = 0;
        fcDecInt d;
        // Fifteen digits always fit a 64-bit long, so this conversion succeeds even in the rows
        // where the narrower ones are refused.
        EXPECT_EQ(v->toLargeInt(&l), 0) << c.text;
        EXPECT_EQ(l, c.asLong) << c.text;
        EXPECT_EQ(v->toInteger(&i), c.intRc) << c.text;
        if (c.intRc == 0) {
            EXPECT_EQ(i, c.asLong) << c.text;
        } else {
            EXPECT_EQ(i, 7) << "output written on failure";
        }
        // 40000 passes toInteger but lies above 32767, so this is the one of the two that refuses
        // it.
        EXPECT_EQ(v->toSmallInt(&s), c.shortRc) << c.text;
        if (c.shortRc == 0) {
            EXPECT_EQ(s, c.asLong) << c.text;
        } else {
            EXPECT_EQ(s, 7) << "output written on failure";
        }
        EXPECT_EQ(v->toFloat(&x), 0);
        // Compared with a small tolerance, as a value such as -2.555 has no exact binary form.
        EXPECT_DOUBLE_EQ(x, c.asFloat) << c.text;
        EXPECT_EQ(v->toDecimal(&d, 2), 0) << c.text;
        EXPECT_EQ(digitsOf(d), c.dec2) << c.text;
    }
}

TEST_F(IntervalTest, ExtractFields) {
    using F = SQL::DateTimeField;
    // Extraction reads a stored field and does not convert: 90 minutes have the minute field 90
    // and the hour field 0. A field that the qualifier lacks gives 0. The sign is passed on to the
    // fields, so -12 03:04:05.25 has the hour -3.
    struct Case {
        U unit;
        int precision, scale;
        const char* text;
        F field;
        // Seconds include the fraction at the value's own scale, so 5.25 is 525 at scale 2 and 1.5
        // is 1500 at scale 3. The caller needs getScale to place the point.
        const char* value;
    } cases[] = {
        {SQL::DayToSecond, 3, 2, "12 03:04:05.25", SQL::SecondField, "525"},
        {SQL::DayToSecond, 3, 2, "12 03:04:05.25", SQL::MinuteField, "4"},
        {SQL::DayToSecond, 3, 2, "12 03:04:05.25", SQL::HourField, "3"},
        {SQL::DayToSecond, 3, 2, "12 03:04:05.25", SQL::DayField, "12"},
        {SQL::DayToSecond, 3, 2, "12 03:04:05.25", SQL::MonthField, "0"},
        {SQL::DayToSecond, 3, 2, "-12 03:04:05.25", SQL::HourField, "-3"},
        {SQL::DayToSecond, 3, 2, "-12 03:04:05.25", SQL::DayField, "-12"},
        {SQL::Minute, 2, 0, "90", SQL::MinuteField, "90"},
        {SQL::Minute, 2, 0, "90", SQL::HourField, "0"},
        {SQL::Minute, 2, 0, "90", SQL::SecondField, "0"},
        {SQL::HourToMinute, 2, 0, "1:30", SQL::MinuteField, "30"},
        {SQL::HourToMinute, 2, 0, "1:30", SQL::HourField, "1"},
        {SQL::Second, 2, 3, "1.5", SQL::SecondField, "1500"},
        {SQL::MinuteToSecond, 2, 1, "90:05.5", SQL::SecondField, "55"},
        {SQL::YearToMonth, 2, 0, "2-6", SQL::MonthField, "6"},
        {SQL::YearToMonth, 2, 0, "2-6", SQL::YearField, "2"},
        {SQL::Month, 2, 0, "30", SQL::MonthField, "30"},
        {SQL::Month, 2, 0, "30", SQL::YearField, "0"},
        {SQL::Year, 2, 0, "3", SQL::YearField, "3"},
    };
    for (const Case& c : cases) {
        auto v = make(c.unit, c.precision, c.scale, c.text);
        EXPECT_EQ(digitsOf(v->extractField(c.field)), c.value) << c.text << " field " << c.field;
    }
}

// ---- type algebra ----

TEST_F(IntervalTest, CloneAndUnion) {
    // The common type runs from the coarser first field to the finer last field and takes the
    // larger precision and scale. DAY(2) and HOUR(5) TO MINUTE give DAY(5) TO MINUTE; the 5 is
    // taken over as it is, although it counted hours before.
    struct Case {
        U ua;
        int pa, sa;
        U ub;
        int pb, sb;
        const char* result;  // null: no common type
    } cases[] = {
        {SQL::Day, 2, 0, SQL::HourToMinute, 5, 0, "INTERVAL DAY(5) TO MINUTE"},
        {SQL::Second, 2, 3, SQL::Minute, 4, 0, "INTERVAL MINUTE(4) TO SECOND(3)"},
        {SQL::Year, 2, 0, SQL::Month, 3, 0, "INTERVAL YEAR(3) TO MONTH"},
        {SQL::Hour, 2, 0, SQL::Hour, 2, 0, "INTERVAL HOUR(2)"},
        {SQL::Day, 2, 0, SQL::Month, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        sqlIntervalValue a(&q, c.ua, c.pa, c.sa), b(&q, c.ub, c.pb, c.sb);
        // The caller owns the object that unionType creates, hence the smart pointer; a null
        // result means the classes differ.
        std::unique_ptr<sqlValueBase> u(a.unionType(&b));
        if (!c.result) {
            EXPECT_EQ(u, nullptr);
            continue;
        }
        ASSERT_TRUE(u);
        EXPECT_EQ(described(*u), c.result);
        EXPECT_TRUE(u->isNullValue());
        // The order of the two types must not matter, so the union is formed again the other way
        // round.
        std::unique_ptr<sqlValueBase> back(b.unionType(&a));
        EXPECT_EQ(described(*back), c.result);
    }
    sqlIntervalValue v(&q, SQL::DayToSecond, 7, 6);
    sqlIntegerValue i(&q);
    EXPECT_EQ(v.unionType(&i), nullptr);
    std::unique_ptr<sqlValueBase> clone(v.cloneType());
    ASSERT_TRUE(clone);
    EXPECT_EQ(described(*clone), "INTERVAL DAY(7) TO SECOND(6)");
    // The clone has to work for the same query, since the query supplies the rounding mode.
    EXPECT_EQ(clone->getQuery(), &q);
    EXPECT_TRUE(clone->isNullValue());
}

// Counts past 64 bits: the largest qualifiers in seconds, and the limit of
// 36 digits that conversions share with fcDecInt.
TEST_F(IntervalTest, ValuesPastSixtyFourBits) {
    // The largest DAY TO SECOND(6). Its packed form has 15 + 6 + 6 = 27 digits, far more than a
    // 64-bit integer holds, so the paths below must use fcDecInt throughout.
    auto big = make(SQL::DayToSecond, 15, 6, "999999999999999 23:59:59.999999");
    auto days = make(SQL::Day, 15, 0, "999999999999999");
    auto whole = make(SQL::DayToSecond, 15, 6, "999999999999999 00:00:00");
    auto micro = make(SQL::Second, 2, 6, "0.000001");
    EXPECT_EQ(packedOf(*big), "999999999999999235959999999");
    // The two differ by less than a day in fifteen digits of days, which a comparison through
    // double could not resolve down to the microsecond.
    EXPECT_EQ(big->compare(days.get()), 1);
    EXPECT_EQ(days->compare(big.get()), -1);
    EXPECT_EQ(whole->compare(days.get()), 0);
    // 999999999999999 days times 86400 seconds, followed by six zeros for the microseconds: 26
    // digits.
    EXPECT_EQ(digitsOf(days->getInterval(SQL::Second, 6)), "86399999999999913600000000");
    EXPECT_EQ(digitsOf(big->getInterval(SQL::Day, 0)), "999999999999999");
    // 999999999999999 * 24 + 23 hours; the minutes and seconds are cut off.
    EXPECT_EQ(digitsOf(big->getInterval(SQL::Hour, 0)), "23999999999999999");

    sqlIntervalValue into(&q, SQL::Day, 15, 0);
    // Only whole days are kept, so the result fits the 15 digits exactly.
    ASSERT_EQ(into.assign(big.get()), 0);
    EXPECT_EQ(textOf(into), "999999999999999");
    sqlIntervalValue hours(&q, SQL::Hour, 15, 0);
    EXPECT_EQ(hours.assign(big.get()), -1);  // 17 digits of hours

    sqlIntervalValue sum(&q, SQL::DayToSecond, 15, 6);
    EXPECT_EQ(sum.math(SQL::MathAdd, big.get(), micro.get()), -1);  // a 16th digit of days
    // The same target is used again after the refused addition and must now take the result
    // normally.
    ASSERT_EQ(sum.math(SQL::MathSubtract, big.get(), micro.get()), 0);
    EXPECT_EQ(textOf(sum), "999999999999999 23:59:59.999998");

    // 10^35 days in microseconds is far past 36 digits.
    sqlIntervalValue seconds(&q, SQL::Second, 15, 6);
    // 1 followed by 35 zeros has 36 digits, so the number itself still fits. It is the
    // multiplication to microseconds that overflows, and this has to end in a refusal, not in a
    // wrapped result.
    fcDecInt huge(1);
    ASSERT_EQ(huge.multPow10(35), 0);
    EXPECT_EQ(seconds.setInterval(huge, SQL::Day, 0), -1);
    // After the refusal the target still has the zero of a new value and is still NULL.
    EXPECT_EQ(digitsOf(seconds.getInterval(SQL::Day, 0)), "0");
    EXPECT_TRUE(seconds.isNullValue());
}

// ---- the per-file path ----

TEST_F(IntervalTest, RuleConditionPathDoesNotAllocate) {
    // Everything that may allocate is prepared before the counter is read: parsing the texts,
    // creating the objects with make() and building the targets on the stack.
    sqlTimestampValue now(&q), accessed(&q);
    ASSERT_EQ(fromText(now, "2024-03-01 12:00:00"), 0);
    ASSERT_EQ(fromText(accessed, "2024-01-15 08:30:00.25"), 0);
    sqlIntervalValue age(&q, SQL::DayToSecond, 9, 6);
    auto limit = make(SQL::Day, 2, 0, "30");
    auto same = make(SQL::DayToSecond, 9, 6, "1 00:00:00");
    sqlIntervalValue sum(&q, SQL::DayToSecond, 9, 6);

    // From here to the second reading nothing may call operator new. That includes the gtest
    // checks in between, which have to pass without allocating, since the counter covers the whole
    // program.
    long before = allocations;
    ASSERT_EQ(now.intervalBetween(&accessed, &age), 0);
    // The age is 46 days and some hours against a limit of 30 days, so both operands have to be
    // brought to one unit without using the heap.
    EXPECT_EQ(age.testCompare(limit.get(), SQL::OpGT), SQL::True);
    EXPECT_EQ(limit->testCompare(&age, SQL::OpGT), SQL::False);
    // Compares two values of the same qualifier and scale, next to the mixed case above.
    EXPECT_EQ(age.testCompare(same.get(), SQL::OpGT), SQL::True);
    EXPECT_EQ(sum.math(SQL::MathAdd, &age, limit.get()), 0);
    // Overwrites the sum with the limit converted from DAY to DAY TO SECOND, which puts
    // getInterval and setInterval under the same rule.
    EXPECT_EQ(sum.setInterval(limit->getInterval(SQL::Day, 0), SQL::Day, 0), 0);
    EXPECT_EQ(allocations, before);
    // Checked after the counter because textOf builds a string. From January 15 to March 1 in the
    // leap year 2024 are 46 days, and from 08:30:00.25 to 12:00:00 are 3:29:59.75.
    EXPECT_EQ(textOf(age), "46 03:29:59.750000");
}

}  // namespace
