// ctest-label: sql
// The value classes seen together through the factory: create over every
// type code (kind, class, type properties), the answers of the classes for
// operations they do not support, cloneType and unionType across classes,
// isAssignableFrom over the whole source matrix, and testCompare across
// classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvchar.h"
#include "tests/pc/sql/fakedb.h"

namespace {

// Turns a value's type description into text. A null pointer becomes "(null)", so a unionType
// result without a common type can be compared with a table entry like the other results, and
// failure messages can print it too.
std::string described(const sqlValueBase* v) {
    if (!v) return "(null)";
    char buf[128];
    // The string is built from buf up to its terminating zero, so this call has to leave a
    // terminated text within the size it is given.
    v->describeTypeInto(buf, sizeof buf);
    return buf;
}

// Google Test builds a new fixture for each test, so every test starts with its own query and no
// values left over from another one. Tests may therefore check how many values the query still
// holds.
class ValueTypesTest : public ::testing::Test {
protected:
    // Values are owned by the query, which frees what a test leaves behind.
    sqlValueBase* make(SQL::DataType type, int precision = 0, int scale = 0) {
        // A null result is reported by EXPECT_NE, which records the failure and goes on, so null
        // still reaches the caller. Callers that use the pointer further check it themselves, by
        // skipping the table row or with ASSERT_TRUE. The type name is looked up only when the
        // check fails.
        sqlValueBase* v = sqlValueBase::create(&q, type, precision, scale);
        EXPECT_NE(v, nullptr) << SQL::DataTypeName[type];
        return v;
    }
    // Declared before q because q is constructed with its address. Members are destroyed in
    // reverse order, so the database still exists while the query is destroyed and frees the
    // remaining values.
    FakeDatabase db;
    sqlQueryRep q{&db, nullptr};
};

// Runs create over a table of type codes and compares the properties of each fresh value with
// literals. Arguments that a type has no use for must not show in the result: SMALLINT is asked
// for with 7,7 and still reports precision 5 and scale 0.
TEST_F(ValueTypesTest, CreateMakesEveryTypeWithItsProperties) {
    using V = sqlValue;
    using B = sqlValueBase;
    // The first three members are the arguments of create, the others the expected answers. They
    // are filled by position, so a new member in the middle shifts the meaning of every row.
    struct Case {
        SQL::DataType type;
        // For DT_ENUMERATED the precision argument selects the enumerated type, and -1 gives one
        // described as Unresolved. For the other types it is a length or a number of digits, or it
        // is ignored.
        int precision = 0, scale = 0;
        const char* describe;
        SQL::DataType dataType;
        // The widths count the longest text. DECIMAL(5,2) needs 5 digits, a sign and a point,
        // which is 7. INTERVAL DAY(7) TO SECOND(6) needs a sign, 7 day digits, 9 characters for
        // hours, minutes and seconds with their separators, and 7 for the point and fraction,
        // which is 24. The interval binary lengths fit two digits to a byte plus a half byte,
        // rounded up: the same interval has 7+6+6 = 19 digits, hence 10 bytes.
        int kind, compClass, wantPrecision, wantScale, charWidth, binaryLength;
    } cases[] = {
        {SQL::DT_BOOLEAN, 7, 7, "BOOLEAN", SQL::DT_BOOLEAN, V::BooleanType, B::BooleanClass, 0, 0, 5, 1},
        {SQL::DT_SMALLINT, 7, 7, "SMALLINT", SQL::DT_SMALLINT, V::SmallIntType, B::NumericClass, 5, 0, 6, 2},
        {SQL::DT_INTEGER, 0, 0, "INTEGER", SQL::DT_INTEGER, V::IntegerType, B::NumericClass, 10, 0, 11, 4},
        {SQL::DT_LARGEINT, 0, 0, "LARGEINT", SQL::DT_LARGEINT, V::LargeIntType, B::NumericClass, 19, 0, 20, 8},
        {SQL::DT_DECIMAL, 5, 2, "DECIMAL(5,2)", SQL::DT_DECIMAL, V::DecimalType, B::NumericClass, 5, 2, 7, 19},
        {SQL::DT_NUMERIC, 10, 0, "NUMERIC(10,0)", SQL::DT_NUMERIC, V::DecimalType, B::NumericClass, 10, 0, 12, 19},
        // A scale above the precision is clamped so that type and value agree.
        {SQL::DT_DECIMAL, 2, 5, "DECIMAL(2,2)", SQL::DT_DECIMAL, V::DecimalType, B::NumericClass, 2, 2, 4, 19},
        {SQL::DT_DECIMAL, 0, 0, "DECIMAL(1,0)", SQL::DT_DECIMAL, V::DecimalType, B::NumericClass, 1, 0, 3, 19},
        {SQL::DT_DECIMAL, 40, 3, "DECIMAL(31,3)", SQL::DT_DECIMAL, V::DecimalType, B::NumericClass, 31, 3, 33, 19},
        {SQL::DT_REAL, 9, 9, "REAL", SQL::DT_REAL, V::FloatType, B::NumericClass, 0, 0, 22, 8},
        {SQL::DT_FLOAT, 0, 0, "FLOAT", SQL::DT_FLOAT, V::FloatType, B::NumericClass, 0, 0, 22, 8},
        {SQL::DT_DOUBLE, 0, 0, "DOUBLE_PRECISION", SQL::DT_DOUBLE, V::FloatType, B::NumericClass, 0, 0, 22, 8},
        // A CHAR always holds its length; a fresh VARCHAR holds nothing.
        {SQL::DT_CHAR, 5, 0, "CHAR(5)", SQL::DT_CHAR, V::CharType, B::CharClass, 5, 0, 5, 5},
        {SQL::DT_VARCHAR, 20, 3, "VARCHAR(20)", SQL::DT_VARCHAR, V::CharType, B::CharClass, 20, 0, 20, 0},
        {SQL::DT_CHAR, -3, 0, "CHAR(0)", SQL::DT_CHAR, V::CharType, B::CharClass, 0, 0, 0, 0},
        {SQL::DT_DATE, 0, 0, "DATE", SQL::DT_DATE, V::DateType, B::DateClass, 0, 0, 10, 4},
        {SQL::DT_TIME, 0, 0, "TIME", SQL::DT_TIME, V::TimeType, B::TimeClass, 0, 0, 18, 3},
        {SQL::DT_TIMESTAMP, 0, 0, "TIMESTAMP", SQL::DT_TIMESTAMP, V::TimestampType, B::TimestampClass, 0, 6, 29, 10},
        {SQL::DT_INTERVAL_YEAR, 4, 0, "INTERVAL YEAR(4)", SQL::DT_INTERVAL_YEAR, V::IntervalType, B::YearMonthClass, 4, 0, 5, 3},
        {SQL::DT_INTERVAL_YEAR_TO_MONTH, 2, 0, "INTERVAL YEAR(2) TO MONTH", SQL::DT_INTERVAL_YEAR_TO_MONTH, V::IntervalType, B::YearMonthClass, 2, 0, 6, 3},
        {SQL::DT_INTERVAL_MONTH, 3, 0, "INTERVAL MONTH(3)", SQL::DT_INTERVAL_MONTH, V::IntervalType, B::YearMonthClass, 3, 0, 4, 2},
        // The scale reaches only the qualifiers that end in SECOND.
        {SQL::DT_INTERVAL_DAY, 2, 5, "INTERVAL DAY(2)", SQL::DT_INTERVAL_DAY, V::IntervalType, B::DayTimeClass, 2, 0, 3, 2},
        {SQL::DT_INTERVAL_DAY_TO_HOUR, 2, 0, "INTERVAL DAY(2) TO HOUR", SQL::DT_INTERVAL_DAY_TO_HOUR, V::IntervalType, B::DayTimeClass, 2, 0, 6, 3},
        {SQL::DT_INTERVAL_DAY_TO_MINUTE, 3, 4, "INTERVAL DAY(3) TO MINUTE", SQL::DT_INTERVAL_DAY_TO_MINUTE, V::IntervalType, B::DayTimeClass, 3, 0, 10, 4},
        {SQL::DT_INTERVAL_DAY_TO_SECOND, 7, 6, "INTERVAL DAY(7) TO SECOND(6)", SQL::DT_INTERVAL_DAY_TO_SECOND, V::IntervalType, B::DayTimeClass, 7, 6, 24, 10},
        {SQL::DT_INTERVAL_HOUR, 2, 0, "INTERVAL HOUR(2)", SQL::DT_INTERVAL_HOUR, V::IntervalType, B::DayTimeClass, 2, 0, 3, 2},
        {SQL::DT_INTERVAL_HOUR_TO_MINUTE, 2, 0, "INTERVAL HOUR(2) TO MINUTE", SQL::DT_INTERVAL_HOUR_TO_MINUTE, V::IntervalType, B::DayTimeClass, 2, 0, 6, 3},
        {SQL::DT_INTERVAL_HOUR_TO_SECOND, 2, 3, "INTERVAL HOUR(2) TO SECOND(3)", SQL::DT_INTERVAL_HOUR_TO_SECOND, V::IntervalType, B::DayTimeClass, 2, 3, 13, 5},
        {SQL::DT_INTERVAL_MINUTE, 5, 0, "INTERVAL MINUTE(5)", SQL::DT_INTERVAL_MINUTE, V::IntervalType, B::DayTimeClass, 5, 0, 6, 3},
        {SQL::DT_INTERVAL_MINUTE_TO_SECOND, 2, 0, "INTERVAL MINUTE(2) TO SECOND(0)", SQL::DT_INTERVAL_MINUTE_TO_SECOND, V::IntervalType, B::DayTimeClass, 2, 0, 6, 3},
        {SQL::DT_INTERVAL_SECOND, 2, 3, "INTERVAL SECOND(2,3)", SQL::DT_INTERVAL_SECOND, V::IntervalType, B::DayTimeClass, 2, 3, 7, 3},
        // Leading precision is kept within 2..15, fraction digits within 0..6.
        {SQL::DT_INTERVAL_SECOND, 1, 9, "INTERVAL SECOND(2,6)", SQL::DT_INTERVAL_SECOND, V::IntervalType, B::DayTimeClass, 2, 6, 10, 5},
        {SQL::DT_INTERVAL_DAY, 20, 0, "INTERVAL DAY(15)", SQL::DT_INTERVAL_DAY, V::IntervalType, B::DayTimeClass, 15, 0, 16, 8},
        {SQL::DT_ENUMERATED, FakeDatabase::ColorType, 3, "ENUMERATED(COLOR)", SQL::DT_ENUMERATED, V::EnumType, B::EnumClass, 0, 3, 5, 4},
        {SQL::DT_ENUMERATED, -1, 0, "ENUMERATED(Unresolved)", SQL::DT_ENUMERATED, V::EnumType, B::EnumClass, -1, 0, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.describe);
        sqlValueBase* v = make(c.type, c.precision, c.scale);
        // The failure is already recorded by make, so the row is skipped and the rest of the table
        // still runs.
        if (!v) continue;
        EXPECT_EQ(described(v), c.describe);
        EXPECT_EQ(v->getDataType(), c.dataType);
        // The kind is coarser than the type code: DECIMAL and NUMERIC share DecimalType, and REAL,
        // FLOAT and DOUBLE share FloatType. That is why getDataType is checked separately.
        EXPECT_EQ(v->getType(), c.kind);
        EXPECT_EQ(v->getCompClass(), c.compClass);
        EXPECT_EQ(v->getPrecision(), c.wantPrecision);
        EXPECT_EQ(v->getScale(), c.wantScale);
        EXPECT_EQ(v->getCharWidth(), c.charWidth);
        EXPECT_EQ(v->getBinaryLength(), c.binaryLength);
        EXPECT_EQ(v->isNull, 1) << "every value starts NULL";
        EXPECT_EQ(v->getQuery(), &q);
        // The query's table must hold this very value at the index the value reports for itself.
        EXPECT_EQ(q.values[v->getBindIndex()], static_cast<void*>(v));
        // Deleted here, although the query would free it, because the count after the loop checks
        // that a destroyed value gives up its slot. A slot still pointing at it would leave the
        // query with a dangling pointer.
        delete v;
    }
    EXPECT_EQ(q.values.countNZ(), 0) << "each value unbound itself";
}

// create is called directly because make would report the expected null as a failure.
TEST_F(ValueTypesTest, CreateOfAnUnknownTypeCodeGivesNull) {
    for (int code : {28, 29, -1, 1000}) {
        EXPECT_EQ(sqlValueBase::create(&q, SQL::DataType(code), 5, 2), nullptr) << code;
    }
    // A null result alone would not show a value that was bound to the query and then abandoned;
    // the empty table does.
    EXPECT_EQ(q.values.countNZ(), 0);
}

// Calls operations on classes that do not support them. Refusal is -1 for the setting, converting
// and calculating calls, while plain queries give a harmless default such as an empty text or
// length 0. A refused call must also leave its target as it was.
TEST_F(ValueTypesTest, UnsupportedOperationsAnswerAsTheBaseDoes) {
    sqlValueBase* text = make(SQL::DT_CHAR, 5);
    sqlValueBase* number = make(SQL::DT_INTEGER);
    sqlValueBase* decimal = make(SQL::DT_DECIMAL, 5, 2);
    // The pointers are dereferenced from here on, so a null has to end the test instead of only
    // being recorded.
    ASSERT_TRUE(text && number && decimal);
    double x = 1.5;
    EXPECT_EQ(text->setFloat(x), -1);
    // The refused setFloat must not have cleared the NULL indicator on its way out.
    EXPECT_EQ(text->isNull, 1);
    EXPECT_STREQ(number->getCharPtr(), "");
    EXPECT_EQ(number->getCharLength(), 0);
    // The form does not identify a text value, since a DECIMAL answers FormVarChar as well.
    EXPECT_EQ(decimal->getForm(), SQL::FormVarChar);
    // More of the table, one per family.
    int i = 9;
    EXPECT_EQ(text->toInteger(&i), -1);
    // The 9 set beforehand shows that a failed conversion does not write through the pointer it
    // was given.
    EXPECT_EQ(i, 9);
    EXPECT_EQ(make(SQL::DT_BOOLEAN)->math(SQL::MathAdd, number, number), -1);
    EXPECT_EQ(make(SQL::DT_DATE)->negate(), -1);
    EXPECT_EQ(number->fromHex("41", 2), -1);
    EXPECT_EQ(number->isNull, 1);
    EXPECT_EQ(make(SQL::DT_TIME)->getEnum(), -1);
    // A VARCHAR has no interval fields and still names YearField, so this answer does not tell
    // whether a value is an interval.
    EXPECT_EQ(make(SQL::DT_VARCHAR, 4)->getHighField(), SQL::YearField);
}

// A clone copies the type with its parameters, not the content, and is a separate value of the
// same query.
TEST_F(ValueTypesTest, CloneTypeKeepsTypeAndParametersAndStartsNull) {
    struct Case {
        SQL::DataType type;
        int precision = 0, scale = 0;
    } cases[] = {
        {SQL::DT_BOOLEAN, 0, 0},        {SQL::DT_SMALLINT, 0, 0},
        {SQL::DT_INTEGER, 0, 0},        {SQL::DT_LARGEINT, 0, 0},
        {SQL::DT_NUMERIC, 9, 4},        {SQL::DT_DECIMAL, 31, 31},
        {SQL::DT_REAL, 0, 0},           {SQL::DT_DOUBLE, 0, 0},
        {SQL::DT_CHAR, 12, 0},          {SQL::DT_VARCHAR, 5000, 0},
        {SQL::DT_DATE, 0, 0},           {SQL::DT_TIME, 0, 0},
        {SQL::DT_TIMESTAMP, 0, 0},      {SQL::DT_INTERVAL_YEAR_TO_MONTH, 3, 0},
        {SQL::DT_INTERVAL_SECOND, 4, 2}, {SQL::DT_INTERVAL_DAY_TO_SECOND, 5, 6},
        {SQL::DT_ENUMERATED, 0, 3},     {SQL::DT_ENUMERATED, -1, 0},
    };
    for (const Case& c : cases) {
        sqlValueBase* v = make(c.type, c.precision, c.scale);
        if (!v) continue;
        SCOPED_TRACE(described(v));
        sqlValueBase* clone = v->cloneType();
        // The checks below dereference the clone, so a null ends the whole test here and not just
        // this row.
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(described(clone), described(v));
        EXPECT_EQ(clone->getDataType(), v->getDataType());
        EXPECT_EQ(clone->getPrecision(), v->getPrecision());
        EXPECT_EQ(clone->getScale(), v->getScale());
        EXPECT_EQ(clone->getForm(), v->getForm());
        // Includes the row with type -1: an unresolved enumerated type has to stay unresolved in
        // its clone.
        EXPECT_EQ(clone->getEnumType(), v->getEnumType());
        EXPECT_EQ(clone->isNull, 1);
        EXPECT_EQ(clone->getQuery(), &q);
        // Both values are alive in the same query, so a shared index would mean that one had
        // displaced the other.
        EXPECT_NE(clone->getBindIndex(), v->getBindIndex());
    }
    // A clone of a long VARCHAR starts with the default buffer again.
    sqlCharValue* longText = static_cast<sqlCharValue*>(make(SQL::DT_VARCHAR, 5000));
    // 4000 characters fit the declared length of 5000 but not a buffer of 1024, so the original
    // has to grow its buffer before it is cloned.
    std::string text(4000, 'x');
    ASSERT_EQ(longText->fromChar(text.data(), int(text.size())), 0);
    // The capacity belongs to the content, not to the type. The clone may still hold 5000
    // characters by declaration, but begins with 1024 and not with the grown size of the original.
    EXPECT_EQ(static_cast<sqlCharValue*>(longText->cloneType())->getCapacity(), 1024);
}

// Checks unionType in both directions against one expected description, so the result must not
// depend on which operand is asked.
TEST_F(ValueTypesTest, UnionTypeFindsTheCommonType) {
    struct Operand {
        SQL::DataType type;
        int precision = 0, scale = 0;
    };
    // Two decimals keep the larger count of integer digits and the larger scale: (5,2) with (10,1)
    // gives 9+2, so (11,2). If the sum passes 31, the scale shrinks: (30,10) with (25,2) needs
    // 23+10 = 33, so the result is (31,8). With an integer type the larger precision wins and the
    // scale stays, so DECIMAL(5,2) with INTEGER's 10 gives (10,2).
    struct Case {
        const char* why;
        Operand a, b;
        const char* both;  // a ∪ b and b ∪ a; "(null)" for no common type
    } cases[] = {
        {"the wider integer decides", {SQL::DT_SMALLINT}, {SQL::DT_INTEGER}, "INTEGER"},
        {"equal kinds clone", {SQL::DT_INTEGER}, {SQL::DT_INTEGER}, "INTEGER"},
        {"largeint over smallint", {SQL::DT_LARGEINT}, {SQL::DT_SMALLINT}, "LARGEINT"},
        {"decimal widens to hold an integer", {SQL::DT_DECIMAL, 5, 2}, {SQL::DT_INTEGER}, "DECIMAL(10,2)"},
        {"decimal widens to hold a largeint", {SQL::DT_NUMERIC, 5, 2}, {SQL::DT_LARGEINT}, "NUMERIC(19,2)"},
        {"decimal keeps a larger precision", {SQL::DT_DECIMAL, 12, 0}, {SQL::DT_SMALLINT}, "DECIMAL(12,0)"},
        {"room for both integer parts and the larger scale, DECIMAL over NUMERIC", {SQL::DT_DECIMAL, 5, 2}, {SQL::DT_NUMERIC, 10, 1}, "DECIMAL(11,2)"},
        {"an integer digit and a fraction digit", {SQL::DT_DECIMAL, 1, 0}, {SQL::DT_DECIMAL, 1, 1}, "DECIMAL(2,1)"},
        {"one holds the other", {SQL::DT_DECIMAL, 7, 2}, {SQL::DT_DECIMAL, 4, 1}, "DECIMAL(7,2)"},
        {"digits on both sides below the cap", {SQL::DT_DECIMAL, 20, 10}, {SQL::DT_DECIMAL, 25, 5}, "DECIMAL(30,10)"},
        {"at the cap the scale gives way", {SQL::DT_DECIMAL, 30, 10}, {SQL::DT_DECIMAL, 25, 2}, "DECIMAL(31,8)"},
        {"at the cap integer digits keep all", {SQL::DT_DECIMAL, 31, 0}, {SQL::DT_NUMERIC, 31, 31}, "DECIMAL(31,0)"},
        {"two numerics", {SQL::DT_NUMERIC, 3, 0}, {SQL::DT_NUMERIC, 4, 1}, "NUMERIC(4,1)"},
        {"floating point over decimal", {SQL::DT_FLOAT}, {SQL::DT_DECIMAL, 5, 2}, "FLOAT"},
        {"floating point over integer", {SQL::DT_REAL}, {SQL::DT_INTEGER}, "REAL"},
        {"DOUBLE over REAL", {SQL::DT_REAL}, {SQL::DT_DOUBLE}, "DOUBLE_PRECISION"},
        {"DOUBLE over FLOAT", {SQL::DT_FLOAT}, {SQL::DT_DOUBLE}, "DOUBLE_PRECISION"},
        {"longer length and VARCHAR over CHAR", {SQL::DT_CHAR, 5}, {SQL::DT_VARCHAR, 3}, "VARCHAR(5)"},
        {"two CHARs", {SQL::DT_CHAR, 5}, {SQL::DT_CHAR, 8}, "CHAR(8)"},
        {"boolean with boolean", {SQL::DT_BOOLEAN}, {SQL::DT_BOOLEAN}, "BOOLEAN"},
        {"same enumerated type", {SQL::DT_ENUMERATED, 0, 3}, {SQL::DT_ENUMERATED, 0, 3}, "ENUMERATED(COLOR)"},
        {"dates", {SQL::DT_DATE}, {SQL::DT_DATE}, "DATE"},
        {"timestamps", {SQL::DT_TIMESTAMP}, {SQL::DT_TIMESTAMP}, "TIMESTAMP"},
        {"day-time intervals widen both ways", {SQL::DT_INTERVAL_DAY, 2}, {SQL::DT_INTERVAL_HOUR, 4}, "INTERVAL DAY(4) TO HOUR"},
        {"seconds keep the larger scale", {SQL::DT_INTERVAL_SECOND, 2, 1}, {SQL::DT_INTERVAL_MINUTE_TO_SECOND, 3, 3}, "INTERVAL MINUTE(3) TO SECOND(3)"},
        {"year-month intervals", {SQL::DT_INTERVAL_YEAR, 2}, {SQL::DT_INTERVAL_MONTH, 3}, "INTERVAL YEAR(3) TO MONTH"},
        {"boolean and integer", {SQL::DT_BOOLEAN}, {SQL::DT_INTEGER}, "(null)"},
        {"integer and text", {SQL::DT_INTEGER}, {SQL::DT_VARCHAR, 10}, "(null)"},
        {"decimal and text", {SQL::DT_DECIMAL, 5, 2}, {SQL::DT_CHAR, 10}, "(null)"},
        {"float and date", {SQL::DT_DOUBLE}, {SQL::DT_DATE}, "(null)"},
        {"text and boolean", {SQL::DT_CHAR, 3}, {SQL::DT_BOOLEAN}, "(null)"},
        {"known and unresolved enumerated", {SQL::DT_ENUMERATED, 0, 3}, {SQL::DT_ENUMERATED, -1, 0}, "(null)"},
        {"date and timestamp", {SQL::DT_DATE}, {SQL::DT_TIMESTAMP}, "(null)"},
        {"time and timestamp", {SQL::DT_TIME}, {SQL::DT_TIMESTAMP}, "(null)"},
        {"year-month and day-time", {SQL::DT_INTERVAL_YEAR, 2}, {SQL::DT_INTERVAL_DAY, 2}, "(null)"},
        {"interval and integer", {SQL::DT_INTERVAL_DAY, 2}, {SQL::DT_INTEGER}, "(null)"},
    };
    // Intervals of one class span from the higher leading field to the lower trailing field with
    // the larger leading precision, so DAY(2) with HOUR(4) becomes DAY(4) TO HOUR. Year-month and
    // day-time intervals have no common type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        sqlValueBase* a = make(c.a.type, c.a.precision, c.a.scale);
        sqlValueBase* b = make(c.b.type, c.b.precision, c.b.scale);
        if (!a || !b) continue;
        sqlValueBase* ab = a->unionType(b);
        sqlValueBase* ba = b->unionType(a);
        EXPECT_EQ(described(ab), c.both);
        EXPECT_EQ(described(ba), c.both);
        for (sqlValueBase* u : {ab, ba}) {
            // Null is the right answer for the "(null)" rows, and an unexpected null has already
            // been reported by the description checks.
            if (!u) continue;
            EXPECT_EQ(u->isNull, 1);
            EXPECT_EQ(u->getQuery(), &q);
        }
    }
}

// Compares isAssignableFrom with a matrix of targets and sources. It asks only about types: the
// sources are fresh and nothing is assigned, so one set of sources serves all targets.
TEST_F(ValueTypesTest, IsAssignableFromFollowsTheConversionTable) {
    // Sources, in this column order.
    struct Source {
        SQL::DataType type;
        int precision = 0, scale = 0;
    } sources[] = {
        {SQL::DT_BOOLEAN},       {SQL::DT_SMALLINT},       {SQL::DT_INTEGER},
        {SQL::DT_LARGEINT},      {SQL::DT_DECIMAL, 5, 2},  {SQL::DT_DOUBLE},
        {SQL::DT_VARCHAR, 10},   {SQL::DT_DATE},           {SQL::DT_TIME},
        {SQL::DT_TIMESTAMP},     {SQL::DT_INTERVAL_DAY, 2}, {SQL::DT_INTERVAL_YEAR, 2},
        {SQL::DT_ENUMERATED, 0, 3},
    };
    //                                  B  S  I  L  D  F  C  Dt T  Ts Id Iy E
    struct Case {
        const char* target;
        Source t;
        // The digit at position k belongs to sources[k]. For TIME, "0000001011000" has ones at 6,
        // 8 and 9, which are VARCHAR, TIME and TIMESTAMP. A source added to the list needs a digit
        // at the same position in every row, or the loop reads past the end of the text.
        const char* accepts;  // one digit per source
    } cases[] = {
        {"BOOLEAN", {SQL::DT_BOOLEAN}, "1000001000000"},
        {"SMALLINT", {SQL::DT_SMALLINT}, "0111111100111"},
        {"INTEGER", {SQL::DT_INTEGER}, "0111111100111"},
        {"LARGEINT", {SQL::DT_LARGEINT}, "0111111100111"},
        {"DECIMAL", {SQL::DT_DECIMAL, 9, 2}, "0111111100111"},
        {"DOUBLE", {SQL::DT_DOUBLE}, "0111111100111"},
        {"VARCHAR", {SQL::DT_VARCHAR, 10}, "1111111111111"},
        {"CHAR", {SQL::DT_CHAR, 10}, "1111111111111"},
        {"ENUMERATED", {SQL::DT_ENUMERATED, 0, 3}, "0111111000111"},
        {"DATE", {SQL::DT_DATE}, "0111111101000"},
        {"TIME", {SQL::DT_TIME}, "0000001011000"},
        {"TIMESTAMP", {SQL::DT_TIMESTAMP}, "0111111111000"},
        // Numbers only into single-field intervals.
        {"INTERVAL DAY", {SQL::DT_INTERVAL_DAY, 2}, "0111111000101"},
        {"INTERVAL DAY TO HOUR", {SQL::DT_INTERVAL_DAY_TO_HOUR, 2}, "0000001000100"},
        {"INTERVAL MONTH", {SQL::DT_INTERVAL_MONTH, 2}, "0111111000011"},
    };
    // Has to be a compile-time constant because it is the size of the array below.
    const int n = int(sizeof sources / sizeof sources[0]);
    sqlValueBase* from[n];
    for (int i = 0; i < n; i++) from[i] = make(sources[i].type, sources[i].precision, sources[i].scale);
    for (const Case& c : cases) {
        sqlValueBase* target = make(c.t.type, c.t.precision, c.t.scale);
        if (!target) continue;
        for (int i = 0; i < n; i++) {
            if (!from[i]) continue;
            // Subtracting '0' turns the digit into 0 or 1, so an accepting class must answer
            // exactly 1; another nonzero value fails.
            EXPECT_EQ(target->isAssignableFrom(from[i]), c.accepts[i] - '0')
                << c.target << " from " << described(from[i]);
        }
    }
}

// Values of different classes give Unknown unless both are numeric, and no text is converted for
// the comparison.
TEST_F(ValueTypesTest, TestCompareAcrossClasses) {
    sqlValueBase* i = make(SQL::DT_INTEGER);
    sqlValueBase* d = make(SQL::DT_DOUBLE);
    sqlValueBase* t = make(SQL::DT_VARCHAR, 10);
    sqlValueBase* b = make(SQL::DT_BOOLEAN);
    ASSERT_TRUE(i && d && t && b);
    // Fresh values still compare their stored values.
    sqlValueBase* j = make(SQL::DT_INTEGER);
    // Both integers are still NULL, yet the answer is True where SQL's own rule would give
    // Unknown. testCompare does not take the NULL indicator into account, so that has to be
    // handled apart from it.
    EXPECT_EQ(i->testCompare(j, SQL::OpEQ), SQL::True);

    ASSERT_EQ(t->fromChar("3", 1), 0);
    // The text "3" and the integer 3 would be equal after a conversion, so Unknown for every
    // operator shows that none takes place.
    ASSERT_EQ(i->setInteger(3), 0);
    for (int op = 0; op < SQL::CompareOpCount; op++) {
        EXPECT_EQ(i->testCompare(t, SQL::CompareOp(op)), SQL::Unknown) << "INTEGER with VARCHAR";
        EXPECT_EQ(t->testCompare(i, SQL::CompareOp(op)), SQL::Unknown) << "VARCHAR with INTEGER";
        EXPECT_EQ(b->testCompare(i, SQL::CompareOp(op)), SQL::Unknown) << "BOOLEAN with INTEGER";
    }
    // INTEGER with DOUBLE compares numerically, whichever side asks.
    double x = 3.5;
    // 3.5 is chosen against 3 because cutting it to an integer would make the two equal. Then OpLT
    // would fail and OpEQ would be True, so the three checks show that the fraction counts.
    ASSERT_EQ(d->setFloat(x), 0);
    EXPECT_EQ(i->testCompare(d, SQL::OpLT), SQL::True);
    EXPECT_EQ(d->testCompare(i, SQL::OpGT), SQL::True);
    EXPECT_EQ(i->testCompare(d, SQL::OpEQ), SQL::False);
    // The same operands gave definite answers above, so here it is the operator code that is not
    // recognized, and the answer is Unknown, not False.
    EXPECT_EQ(i->testCompare(d, SQL::CompareOp(6)), SQL::Unknown);
}

}  // namespace
