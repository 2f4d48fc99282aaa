// ctest-label: sql
// The shared part of the value model over a stand-in class: the answers of
// sqlValueBase for every operation a class does not override, testCompare
// over every operator and class pairing, the constant tables, and the text
// helpers that fill fixed message buffers.
#include "pc/sql/sqlvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "tests/pc/sql/fakedb.h"

namespace {

// A stand-in of the given class whose type text wraps its value text.
class StubValue : public StandInValue {
public:
    // The kind is IntegerType whatever class is passed, so tests can vary the comparison class
    // alone.
    StubValue(sqlQueryRep* q, CompClass cls, const char* text = "stub")
        : StandInValue(q, IntegerType, cls, "", text) {}
    // The type text contains the value text but is longer, so the two are easy to tell apart and
    // are cut at different places in a short buffer.
    void describeType(fcOutStream& os) const override { os << "STUB(" << text << ")"; }
};

// Runs one of the stream-writing methods, chosen by member pointer, and returns what it wrote. A
// call through such a pointer is still virtual, so the stub's override is reached. The length
// comes from the stream position, not from a terminator.
std::string written(const sqlValueBase& v, void (sqlValueBase::*fn)(fcOutStream&) const) {
    char buf[128];
    fcBufOutStream os(buf, sizeof buf);
    (v.*fn)(os);
    return std::string(buf, size_t(os.position));
}

class ValueModelTest : public ::testing::Test {
protected:
    // Declared before q, which keeps its address, so it is constructed first and destroyed last.
    // The query gets no status area in these tests.
    FakeDatabase db;
    sqlQueryRep q{&db, nullptr};
};

TEST_F(ValueModelTest, FreshValueIsNullAndBound) {
    StubValue v(&q, sqlValueBase::NumericClass);
    EXPECT_EQ(v.isNull, 1);
    EXPECT_TRUE(v.isNullValue());
    EXPECT_EQ(v.getQuery(), &q);
    // Construction registers the value with its query: the bind index is its slot in q.values, and
    // that slot points back to the same object.
    EXPECT_EQ(q.values[v.getBindIndex()], static_cast<void*>(&v));
    EXPECT_EQ(v.getType(), sqlValue::IntegerType);
    EXPECT_EQ(v.getCompClass(), sqlValueBase::NumericClass);
}

TEST_F(ValueModelTest, SettersNotSupportedFailAndLeaveTheValueNull) {
    StubValue v(&q, sqlValueBase::NumericClass);
    fcDecInt d(5);
    double x = 1.5;
    // The operations run while this table is being filled, in the order listed; the loop below
    // only compares the stored return codes. The value itself serves as both operands of math,
    // since the base version fails whatever it is given.
    struct Case {
        const char* op;
        int rc;
    } cases[] = {
        {"setBoolean", v.setBoolean(SQL::True)},
        {"setSmallInt", v.setSmallInt(1)},
        {"setInteger", v.setInteger(1)},
        {"setLargeInt", v.setLargeInt(1)},
        {"setDecimal", v.setDecimal(d)},
        {"setFloat", v.setFloat(x)},
        {"setChar", v.setChar("ab", 2)},
        {"setDate", v.setDate(fcDate(2024, 1, 15, 0))},
        {"setTime", v.setTime(fcTime(10, 30, 0, 0))},
        {"setTimestamp", v.setTimestamp(fcTimestamp(86400L, 0))},
        {"setInterval", v.setInterval(d, SQL::Day, 0)},
        {"setEnum", v.setEnum(0)},
        {"math", v.math(SQL::MathAdd, &v, &v)},
        {"negate", v.negate()},
        {"fromConcat", v.fromConcat("a", 1, "b", 1)},
        {"fromFold", v.fromFold("a", 1, SQL::FoldUpper)},
        {"fromHex", v.fromHex("41", 2)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, -1) << c.op;
    }
    // Checked once after all the calls, so a single setter that cleared the null flag would be
    // noticed here.
    EXPECT_EQ(v.isNull, 1);
}

TEST_F(ValueModelTest, ConversionsNotSupportedFailAndLeaveTheOutputUntouched) {
    StubValue v(&q, sqlValueBase::NumericClass);
    // Each output starts at 7, which the base class would have no reason to write, so finding 7
    // afterwards shows that a failed conversion stores nothing.
    short s = 7;
    int i = 7;
    long l = 7;
    double f = 7.0;
    fcDecInt d(7);
    EXPECT_EQ(v.toSmallInt(&s), -1);
    EXPECT_EQ(v.toInteger(&i), -1);
    EXPECT_EQ(v.toLargeInt(&l), -1);
    EXPECT_EQ(v.toFloat(&f), -1);
    EXPECT_EQ(v.toDecimal(&d, 2), -1);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(l, 7);
    EXPECT_EQ(f, 7.0);
    EXPECT_EQ(d.compare(fcDecInt(7)), 0);
}

TEST_F(ValueModelTest, GettersNotSupportedAnswerTheNeutralValue) {
    StubValue v(&q, sqlValueBase::NumericClass);
    EXPECT_EQ(v.getPrecision(), 0);
    EXPECT_EQ(v.getScale(), 0);
    EXPECT_EQ(v.getBoolean(), SQL::Unknown);
    EXPECT_EQ(v.getSmallInt(), 0);
    EXPECT_EQ(v.getInteger(), 0);
    EXPECT_EQ(v.getLargeInt(), 0);
    EXPECT_EQ(v.getFloat(), 0.0);
    // The text pointer is an empty string, not null, so callers may read it without a check.
    EXPECT_STREQ(v.getCharPtr(), "");
    EXPECT_EQ(v.getCharLength(), 0);
    EXPECT_EQ(v.getDecimal().getSign(), 0);
    EXPECT_EQ(v.getInterval(SQL::Second, 6).getSign(), 0);
    EXPECT_EQ(v.extractField(SQL::DayField).getSign(), 0);
    // For enums and for the sign, -1 is the "no answer" value, because 0 would be a valid ordinal
    // or sign.
    EXPECT_EQ(v.getEnum(), -1);
    EXPECT_EQ(v.getEnumType(), -1);
    EXPECT_EQ(v.getSign(), -1);
    // The default field range is the widest one, from year down to second.
    EXPECT_EQ(v.getHighField(), SQL::YearField);
    EXPECT_EQ(v.getLowField(), SQL::SecondField);
    EXPECT_EQ(v.getForm(), SQL::FormVarChar);
    EXPECT_EQ(v.getIntervalUnit(), SQL::Year);
    StubValue result(&q, sqlValueBase::DayTimeClass);
    EXPECT_EQ(v.intervalBetween(&v, &result), -1);

    fcDate date = v.getDate();
    // Year, month and day are packed into one number: 1 * 10000 + 1 * 100 + 1 = 10101, which is 1
    // January of year 1.
    EXPECT_EQ(date.getYear() * 10000 + date.getMonth() * 100 + date.getDay(), 10101);
    fcTime time = v.getTime();
    // None of the parts can be negative, so a sum of zero means that each of them is zero.
    EXPECT_EQ(time.getHour() + time.getMinute() + time.getSecond() + time.getMicrosecond(), 0);
    fcTimestamp ts = v.getTimestamp();
    EXPECT_EQ(ts.getDate().compare(fcDate(fcDate::minimum)), 0);
    EXPECT_EQ(ts.getTime().compare(fcTime(fcDate::minimum)), 0);
}

TEST_F(ValueModelTest, FormatDateTimeDefaultsToTheTextFormAndIgnoresTheFormat) {
    StubValue v(&q, sqlValueBase::NumericClass, "42");
    for (SQL::DateTimeFormat f : {SQL::IsoFormat, SQL::UsaFormat, SQL::EurFormat}) {
        char buf[16];
        fcBufOutStream os(buf, sizeof buf);
        v.formatDateTime(os, f);
        // All three formats give the plain value text, so a class without a date or time form need
        // not override this method.
        EXPECT_EQ(std::string(buf, size_t(os.position)), "42");
    }
}

TEST_F(ValueModelTest, TestCompareMapsTheComparisonToATruthValue) {
    StubValue a(&q, sqlValueBase::NumericClass), b(&q, sqlValueBase::NumericClass);
    const SQL::Boolean T = SQL::True, F = SQL::False;
    struct Case {
        SQL::CompareOp op;
        SQL::Boolean less, equal, greater;
    } cases[] = {
        {SQL::OpEQ, F, T, F}, {SQL::OpNE, T, F, T}, {SQL::OpLT, T, F, F},
        {SQL::OpGT, F, F, T}, {SQL::OpLE, T, T, F}, {SQL::OpGE, F, T, T},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SQL::CompareOpName[c.op]);
        // compareAnswer fixes what the stub's compare returns, so only the mapping in testCompare
        // is under test and the values' contents play no part.
        a.compareAnswer = -1;
        EXPECT_EQ(a.testCompare(&b, c.op), c.less);
        a.compareAnswer = 0;
        EXPECT_EQ(a.testCompare(&b, c.op), c.equal);
        a.compareAnswer = 1;
        EXPECT_EQ(a.testCompare(&b, c.op), c.greater);
    }
    a.compareAnswer = 0;
    // The six operators are numbered 0 to 5, so 6 and -1 lie just outside on either side. They
    // must give Unknown and not index past a table.
    EXPECT_EQ(a.testCompare(&b, SQL::CompareOp(6)), SQL::Unknown) << "no such operator";
    EXPECT_EQ(a.testCompare(&b, SQL::CompareOp(-1)), SQL::Unknown);
}

TEST_F(ValueModelTest, TestCompareOfDifferentClassesIsUnknownBeforeComparing) {
    // compare would answer "equal"; the class check must win.
    StubValue number(&q, sqlValueBase::NumericClass), text(&q, sqlValueBase::CharClass);
    number.compareAnswer = 0;
    // Every operator is tried, because OpNE could easily be answered True for values that cannot
    // be compared at all.
    for (int op = 0; op < SQL::CompareOpCount; op++) {
        EXPECT_EQ(number.testCompare(&text, SQL::CompareOp(op)), SQL::Unknown) << op;
    }
}

TEST_F(ValueModelTest, PredicatesFollowKindAndClass) {
    StubValue ym(&q, sqlValueBase::YearMonthClass), dt(&q, sqlValueBase::DayTimeClass),
        num(&q, sqlValueBase::NumericClass);
    // All three stubs share the integer kind, yet the day-time one is not a number further down,
    // so isNumber must take the class into account and not the kind alone.
    EXPECT_EQ(num.isInteger(), 1);
    EXPECT_EQ(num.isExactNumber(), 1);
    EXPECT_EQ(num.isNumber(), 1);
    EXPECT_EQ(num.isDateTime(), 0);
    EXPECT_EQ(num.isChar(), 0);
    EXPECT_EQ(ym.isYearMonthInterval(), 1);
    EXPECT_EQ(ym.isDayTimeInterval(), 0);
    EXPECT_EQ(dt.isDayTimeInterval(), 1);
    EXPECT_EQ(dt.isNumber(), 0);
}

TEST(SqlTypes, ConstantTables) {
    // Negation in three-valued logic: Unknown stays Unknown, while True and False change places.
    EXPECT_EQ(SQL::NotTable[SQL::Unknown], SQL::Unknown);
    EXPECT_EQ(SQL::NotTable[SQL::False], SQL::True);
    EXPECT_EQ(SQL::NotTable[SQL::True], SQL::False);
    // Swapping the operands twice gives the operator back.
    const SQL::CompareOp inverse[] = {SQL::OpEQ, SQL::OpNE, SQL::OpGT,
                                      SQL::OpLT, SQL::OpGE, SQL::OpLE};
    for (int op = 0; op < SQL::CompareOpCount; op++) {
        // This is the operator after its operands are swapped, not its negation: a < b becomes b >
        // a, so OpLT maps to OpGT, while OpEQ and OpNE map to themselves.
        EXPECT_EQ(SQL::InverseCompareOp[op], inverse[op]);
        EXPECT_EQ(SQL::InverseCompareOp[SQL::InverseCompareOp[op]], op);
    }
    // Names are sampled from the start, middle and end of the table, so an entry missing or added
    // in between would shift a later one and be caught.
    EXPECT_STREQ(SQL::DataTypeName[SQL::DT_BOOLEAN], "BOOLEAN");
    EXPECT_STREQ(SQL::DataTypeName[SQL::DT_DOUBLE], "DOUBLE");
    EXPECT_STREQ(SQL::DataTypeName[SQL::DT_INTERVAL_YEAR], "INTERVAL_YEAR");
    EXPECT_STREQ(SQL::DataTypeName[SQL::DT_INTERVAL_DAY_TO_SECOND], "INTERVAL_DAY_TO_SECOND");
    EXPECT_STREQ(SQL::DataTypeName[SQL::DT_INTERVAL_SECOND], "INTERVAL_SECOND");
    EXPECT_STREQ(SQL::DataTypeName[SQL::DT_ENUMERATED], "ENUMERATED");
    // Interval type codes follow the qualifiers.
    EXPECT_EQ(SQL::intervalDataType(SQL::Second), SQL::DT_INTERVAL_SECOND);
    EXPECT_EQ(SQL::intervalDataType(SQL::DayToSecond), SQL::DT_INTERVAL_DAY_TO_SECOND);
    EXPECT_EQ(SQL::intervalUnitOf(SQL::DT_INTERVAL_YEAR_TO_MONTH), SQL::YearToMonth);
    // The first and last interval types are inside the range, while timestamp and enumerated types
    // are outside it.
    EXPECT_TRUE(SQL::isIntervalType(SQL::DT_INTERVAL_YEAR));
    EXPECT_TRUE(SQL::isIntervalType(SQL::DT_INTERVAL_SECOND));
    EXPECT_FALSE(SQL::isIntervalType(SQL::DT_TIMESTAMP));
    EXPECT_FALSE(SQL::isIntervalType(SQL::DT_ENUMERATED));
    EXPECT_STREQ(SQL::DateTimeFieldName[SQL::SecondField], "SECOND");
    EXPECT_STREQ(SQL::DateTimeFieldName[SQL::YearField], "YEAR");
    EXPECT_EQ(SQL::Any_Match_Char, '%');
    EXPECT_EQ(SQL::One_Match_Char, '_');
}

TEST_F(ValueModelTest, TextIntoFixedBuffersIsCutAndTerminated) {
    StubValue v(&q, sqlValueBase::NumericClass, "abcdefghij");
    // The size includes the terminator. Size 11 just holds the ten letters of the value text, but
    // cuts the type text to its first ten characters, "STUB(abcde". Size 5 leaves room for four
    // characters, and size 1 for the terminator alone.
    struct Case {
        int size;
        const char* wantText;
        const char* wantType;
    } cases[] = {
        {100, "abcdefghij", "STUB(abcdefghij)"},
        {11, "abcdefghij", "STUB(abcde"},
        {5, "abcd", "STUB"},
        {1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buf[128];
        // Filled with X so that a write beyond the given size can be seen: buf[c.size] is the
        // first byte the call must not touch, and even size 100 stays within the 128 bytes.
        std::memset(buf, 'X', sizeof buf);
        int n = v.toCharInto(buf, c.size);
        EXPECT_STREQ(buf, c.wantText);
        // The return value is the number of characters actually stored, without the terminator; it
        // is not the length the full text would have had.
        EXPECT_EQ(n, int(std::strlen(c.wantText)));
        EXPECT_EQ(buf[c.size], 'X') << "nothing past the buffer";
        std::memset(buf, 'X', sizeof buf);
        n = v.describeTypeInto(buf, c.size);
        EXPECT_STREQ(buf, c.wantType);
        EXPECT_EQ(n, int(std::strlen(c.wantType)));
        EXPECT_EQ(buf[c.size], 'X');
    }
    char untouched = 'X';
    // With size 0 there is no room even for a terminator, so nothing is written and the result is
    // 0.
    EXPECT_EQ(v.toCharInto(&untouched, 0), 0);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(written(v, &sqlValueBase::toChar), "abcdefghij");
}

}  // namespace
