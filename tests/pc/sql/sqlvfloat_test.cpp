// ctest-label: sql
// REAL, FLOAT and DOUBLE: only 0.0 and normal finite doubles are stored
// (texts, setters and arithmetic that would make an infinity or a subnormal
// fail), the fixed mantissa-exponent text, conversions with their range
// checks before truncation, negation without negative zero, comparison in
// which the double decides, and the type algebra.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "tests/pc/sql/valuetest.h"

namespace {

using valuetest::decText;
using valuetest::hexOf;
using valuetest::textOf;
using valuetest::typeOf;

// Nothing is added to the base fixture; the class only gives these tests their own suite name
// along with make() and the query q.
class FloatValueTest : public valuetest::ValueTest {};

TEST_F(FloatValueTest, TypeProperties) {
    struct Case {
        const char* type;
        SQL::DataType code;
        const char* description;
    } cases[] = {
        {"REAL", SQL::DT_REAL, "REAL"},
        {"FLOAT", SQL::DT_FLOAT, "FLOAT"},
        {"DOUBLE", SQL::DT_DOUBLE, "DOUBLE_PRECISION"},
    };
    // REAL, FLOAT and DOUBLE differ only in type code and description. All three store an 8-byte
    // double and print at the same width.
    for (const Case& c : cases) {
        auto v = make(c.type);
        EXPECT_EQ(v->getDataType(), c.code);
        EXPECT_EQ(typeOf(*v), c.description);
        EXPECT_EQ(v->getType(), sqlValue::FloatType);
        EXPECT_EQ(v->getCompClass(), sqlValueBase::NumericClass);
        EXPECT_EQ(v->getPrecision(), 0);
        EXPECT_EQ(v->getScale(), 0);
        // The width is that of the fixed text form: sign, one digit, point, 14 digits, E, exponent
        // sign and three exponent digits, 1 + 1 + 1 + 14 + 1 + 1 + 3 = 22.
        EXPECT_EQ(v->getCharWidth(), 22);
        EXPECT_EQ(v->getBinaryLength(), 8);
        EXPECT_TRUE(v->isNullValue());
        // A null value also reads as 0.0, so callers have to ask isNullValue to tell null from a
        // stored zero.
        EXPECT_EQ(v->getFloat(), 0.0);
        valuetest::ValuePtr clone(v->cloneType());
        EXPECT_EQ(typeOf(*clone), c.description);
    }
}

TEST_F(FloatValueTest, FromChar) {
    struct Case {
        const char* text;
        int rc;
        double value;  // the value starts as 7
    } cases[] = {
        {" 1e308 ", 0, 1e308},
        {"-2.5", 0, -2.5},
        {"0e999", 0, 0.0},
        {"1e00001", 0, 10.0},  // leading zeros of the exponent do not count
        {"2.2250738585072014e-308", 0, DBL_MIN},
        {"1.7976931348623157e308", 0, DBL_MAX},
        {"123456789012345678901234567890", 0, 123456789012345678901234567890.0},
        {"1e309", -1, 7},    // infinite
        {"1e-320", -1, 7},   // subnormal
        {"1e10000", -1, 7},  // five exponent digits
        {"1234567890123456789012345678901", -1, 7},  // 31 digits before the point
        {"abc", -1, 7},
        {"", -1, 7},
        {"1.5x", -1, 7},
        {"inf", -1, 7},
    };
    // Every case starts at 7 so that a refused text can be seen to change nothing. The limits
    // apply to the number, not only to its spelling: "0e999" is plain zero and accepted, while
    // "1e309" would be infinite. "inf" is refused although the C library's strtod would read it.
    for (const Case& c : cases) {
        auto v = make("DOUBLE", "7");
        EXPECT_EQ(v->fromChar(c.text, int(strlen(c.text))), c.rc) << c.text;
        // The comparison is exact on purpose: the parsed text must give the same double as the
        // compiler does for the literal, which matters most at DBL_MIN and DBL_MAX.
        EXPECT_EQ(v->getFloat(), c.value) << c.text;
    }
    // The same rule without an earlier value: a refused text leaves a null value null.
    auto fresh = make("REAL");
    EXPECT_EQ(fresh->fromChar("1e309", 5), -1);
    EXPECT_TRUE(fresh->isNullValue());
}

TEST_F(FloatValueTest, SetFloatKeepsOnlyNormalValues) {
    struct Case {
        double x;
        int rc;
    } cases[] = {
        {1.5, 0},
        {DBL_MIN, 0},
        {-DBL_MAX, 0},
        {0.0, 0},
        {std::numeric_limits<double>::infinity(), -1},
        {-std::numeric_limits<double>::infinity(), -1},
        {std::numeric_limits<double>::quiet_NaN(), -1},
        {DBL_MIN / 4, -1},
        {-DBL_MIN / 4, -1},
    };
    // DBL_MIN is the smallest normal magnitude, so DBL_MIN / 4 is nonzero but subnormal and
    // refused with either sign. Zero is the one accepted value below that limit.
    for (const Case& c : cases) {
        auto v = make("FLOAT");
        EXPECT_EQ(v->setFloat(c.x), c.rc) << c.x;
        // The values start out null, so a refused setFloat must leave them null and an accepted
        // one must not.
        EXPECT_EQ(v->isNullValue(), c.rc != 0) << c.x;
    }
    auto negativeZero = make("DOUBLE");
    EXPECT_EQ(negativeZero->setFloat(-0.0), 0);
    // -0.0 == 0.0 is true in C++, so only the bytes can show the difference. A kept sign bit would
    // appear in the last byte, as 0000000000000080.
    EXPECT_EQ(hexOf(*negativeZero), "0000000000000000") << "stored as +0.0";
}

TEST_F(FloatValueTest, TextAndHexForms) {
    // The hex form lists bytes from the least significant up: 1.0 is 3FF0000000000000 as a number
    // and therefore prints as 000000000000F03F. A null hex pointer skips that check.
    struct Case {
        double x;
        const char* text;
        const char* hex;  // memory order, least significant byte first
    } cases[] = {
        {1.0, "+1.00000000000000E+000", "000000000000F03F"},
        {-0.00125, "-1.25000000000000E-003", nullptr},
        {0.0, "+0.00000000000000E+000", "0000000000000000"},
        {-2.0, "-2.00000000000000E+000", "00000000000000C0"},
        {1e308, "+1.00000000000000E+308", nullptr},
        {123456.789, "+1.23456789000000E+005", nullptr},
        {-2.5e-300, "-2.50000000000000E-300", nullptr},
        // The mantissa rounds up to 10 at 15 digits: one leading digit, exponent carried.
        {9.9999999999999996, "+1.00000000000000E+001", nullptr},
        {-9.9999999999999996e-5, "-1.00000000000000E-004", nullptr},
        {1e23, "+1.00000000000000E+023", nullptr},
    };
    // 1e23 has no exact double; the nearest one is slightly below it, about
    // 9.9999999999999992E+022. Rounding to 15 digits has to carry into the exponent to print
    // +1.00000000000000E+023.
    for (const Case& c : cases) {
        auto v = make("DOUBLE");
        ASSERT_EQ(v->setFloat(c.x), 0);
        EXPECT_EQ(textOf(*v), c.text) << c.x;
        EXPECT_EQ(textOf(*v).size(), 22u);
        if (c.hex) {
            EXPECT_EQ(hexOf(*v), c.hex) << c.x;
        }
    }
}

// Each value goes through all three integer widths, so one row shows where the narrower types give
// up. 32767.5 would fit a short once truncated, but it is above 32767 and so is refused there,
// while toInteger truncates it to 32767.
TEST_F(FloatValueTest, Conversions) {
    struct Case {
        double x;
        int smallRc, intRc, largeRc;
        long truncated;  // when a conversion succeeds
    } cases[] = {
        {3.99, 0, 0, 0, 3},
        {-3.99, 0, 0, 0, -3},
        {-32768.0, 0, 0, 0, -32768},
        {32767.5, -1, 0, 0, 32767},  // bounds are checked before truncating
        {-32768.9, -1, 0, 0, -32768},
        {-2147483648.0, -1, 0, 0, -2147483648L},
        {-2147483648.5, -1, -1, 0, -2147483648L},
        {2147483647.5, -1, -1, 0, 2147483647L},
        {-9223372036854775808.0, -1, -1, 0, LONG_MIN},
        {9223372036854775808.0, -1, -1, -1, 0},  // 2^63
    };
    // The limits of the 64-bit type are not symmetric in a double: -2^63 is exact and accepted,
    // but 2^63 - 1 has no double of its own and rounds to 2^63, which must be refused.
    for (const Case& c : cases) {
        auto v = make("DOUBLE");
        ASSERT_EQ(v->setFloat(c.x), 0);
        // The outputs start at 9, a number no row expects, so a failed conversion that writes to
        // its output is noticed.
        short s = 9;
        int i = 9;
        long l = 9;
        EXPECT_EQ(v->toSmallInt(&s), c.smallRc) << c.x;
        EXPECT_EQ(s, c.smallRc ? 9 : short(c.truncated)) << c.x;
        EXPECT_EQ(v->toInteger(&i), c.intRc) << c.x;
        EXPECT_EQ(i, c.intRc ? 9 : int(c.truncated)) << c.x;
        EXPECT_EQ(v->toLargeInt(&l), c.largeRc) << c.x;
        // The expected value is used only where the return code is 0; the 0 in the 2^63 row is a
        // filler that is never compared.
        EXPECT_EQ(l, c.largeRc ? 9 : c.truncated) << c.x;
    }
}

// The result is the value times 10^scale as an integer, with at most 31 digits. 0.1 at scale 2
// gives 10; 1e31 needs 32 digits and fails; 123.456 at scale 31 would need 3 + 31 = 34 and fails
// too.
TEST_F(FloatValueTest, ToDecimal) {
    struct Case {
        double x;
        int scale, round;
        const char* digits;  // null: -1
    } cases[] = {
        {0.1, 2, 0, "10"},
        {2.5, 0, 1, "3"},
        {2.5, 0, 0, "2"},
        {-2.5, 1, 0, "-25"},
        {1e30, 0, 0, "1000000000000000000000000000000"},
        {1e31, 0, 0, nullptr},   // 32 digits
        {1e300, 0, 0, nullptr},  // not even a decimal integer
        {1e-40, 2, 1, "0"},
        {0.0, 3, 0, "0"},
        {123.456, 31, 0, nullptr},  // 34 digits at scale 31
    };
    for (const Case& c : cases) {
        // Rounding is a setting of the query, not an argument of toDecimal, so it has to be set
        // before the conversion. 2.5 at scale 0 gives 3 with rounding on and 2 with it off.
        q.rounding = c.round;
        auto v = make("DOUBLE");
        ASSERT_EQ(v->setFloat(c.x), 0);
        // The 77 must survive a failed conversion; the check below expects it whenever digits is
        // null.
        fcDecInt d(77);
        EXPECT_EQ(v->toDecimal(&d, c.scale), c.digits ? 0 : -1) << c.x;
        EXPECT_EQ(decText(d), c.digits ? c.digits : "77") << c.x;
    }
}

// math has three outcomes: 0 for success, 1 for a zero divisor in a division or remainder, and -1
// for any other refusal in the table. In both failing outcomes the target keeps its 7.
TEST_F(FloatValueTest, Math) {
    struct Case {
        SQL::MathOp op;
        const char* aType;
        const char* a;
        const char* bType;
        const char* b;
        int rc;
        double result;  // the target starts as 7
    } cases[] = {
        {SQL::MathMultiply, "DOUBLE", "1e308", "INTEGER", "10", -1, 7},
        {SQL::MathAdd, "DOUBLE", "1e308", "DOUBLE", "1e308", -1, 7},
        {SQL::MathMultiply, "DOUBLE", "1e-300", "DOUBLE", "1e-10", -1, 7},  // underflow
        {SQL::MathRemainder, "DOUBLE", "5.5", "INTEGER", "2", 0, 1.5},
        {SQL::MathRemainder, "DOUBLE", "-5.5", "INTEGER", "2", 0, -1.5},
        {SQL::MathDivide, "DOUBLE", "1", "DOUBLE", "0", 1, 7},
        {SQL::MathRemainder, "DOUBLE", "1", "DOUBLE", "0", 1, 7},
        {SQL::MathDivide, "INTEGER", "1", "INTEGER", "4", 0, 0.25},
        {SQL::MathAdd, "REAL", "1", "INTEGER", "2", 0, 3},
        {SQL::MathSubtract, "DECIMAL(5,2)", "1.25", "SMALLINT", "2", 0, -0.75},
        {SQL::MathMultiply, "LARGEINT", "3000000000", "DOUBLE", "2", 0, 6e9},
        {SQL::MathMultiply, "DOUBLE", "-1", "DOUBLE", "0", 0, 0.0},
        {SQL::MathAdd, "DOUBLE", "1", "VARCHAR(3)", "1", -1, 7},
        {SQL::MathAdd, "BOOLEAN", "TRUE", "DOUBLE", "1", -1, 7},
        {SQL::MathOp(7), "DOUBLE", "1", "DOUBLE", "1", -1, 7},  // no such operator
    };
    // The DOUBLE target decides how the operands are computed: INTEGER 1 divided by INTEGER 4
    // gives 0.25, not 0. A remainder takes the sign of the dividend, so -5.5 by 2 gives -1.5.
    // 1e-300 times 1e-10 would be 1e-310, which is subnormal and so fails.
    for (const Case& c : cases) {
        auto target = make("DOUBLE", "7");
        auto a = make(c.aType, c.a);
        auto b = make(c.bType, c.b);
        std::string what = std::string(c.a) + " op" + std::to_string(c.op) + " " + c.b;
        EXPECT_EQ(target->math(c.op, a.get(), b.get()), c.rc) << what;
        EXPECT_EQ(target->getFloat(), c.result) << what;
        // The equality check above cannot see a negative zero. In IEEE arithmetic -1 times 0 gives
        // -0.0, so the sign bit is tested separately to show that the stored result is +0.0.
        EXPECT_FALSE(std::signbit(target->getFloat()) && target->getFloat() == 0.0) << what;
    }
}

TEST_F(FloatValueTest, NegateAndSign) {
    auto v = make("DOUBLE");
    // Negating null succeeds and leaves it null; it is not an error.
    EXPECT_EQ(v->negate(), 0);
    EXPECT_TRUE(v->isNullValue());
    ASSERT_EQ(v->setFloat(0.0), 0);
    EXPECT_EQ(v->getSign(), 0);
    // Simply flipping the sign of 0.0 would set its sign bit and print a leading minus. The sign
    // bit and the text are both checked because 0.0 == -0.0 would hide the difference.
    EXPECT_EQ(v->negate(), 0);
    EXPECT_FALSE(std::signbit(v->getFloat())) << "no negative zero";
    EXPECT_EQ(textOf(*v), "+0.00000000000000E+000");
    ASSERT_EQ(v->setFloat(2.5), 0);
    EXPECT_EQ(v->getSign(), 1);
    EXPECT_EQ(v->negate(), 0);
    EXPECT_EQ(v->getFloat(), -2.5);
    EXPECT_EQ(v->getSign(), -1);
}

TEST_F(FloatValueTest, CompareAndTestCompare) {
    struct Case {
        const char* aType;
        const char* a;
        const char* bType;
        const char* b;
        int expected;
    } cases[] = {
        {"DOUBLE", "2.5", "INTEGER", "2", 1},
        {"DOUBLE", "2.5", "DECIMAL(5,2)", "2.50", 0},
        {"REAL", "-1", "LARGEINT", "-1", 0},
        {"FLOAT", "1e300", "DECIMAL(31,0)", "9999999999999999999999999999999", 1},
        {"INTEGER", "2", "DOUBLE", "2.5", -1},
        {"DECIMAL(5,2)", "2.51", "DOUBLE", "2.5", 1},
        {"DOUBLE", "1", "VARCHAR(3)", "1", -1},
        {"DOUBLE", "1", "BOOLEAN", "TRUE", -1},
    };
    // The rows put the floating value on either side, since INTEGER and DECIMAL values must also
    // give way to a DOUBLE on the right: 2 against 2.5 is -1, not the 0 that truncating 2.5 would
    // give. For VARCHAR and BOOLEAN, -1 means "not comparable".
    for (const Case& c : cases) {
        auto a = make(c.aType, c.a);
        auto b = make(c.bType, c.b);
        EXPECT_EQ(a->compare(b.get()), c.expected)
            << c.aType << " " << c.a << " vs " << c.bType << " " << c.b;
    }
    auto x = make("DOUBLE", "1");
    auto text = make("VARCHAR(3)", "1");
    auto one = make("INTEGER", "1");
    // Each operator is tried because -1 from compare would otherwise pass for "less" and make some
    // of them True. The result must be Unknown for all of them, even though the text reads "1".
    for (int op = 0; op < SQL::CompareOpCount; op++)
        EXPECT_EQ(x->testCompare(text.get(), SQL::CompareOp(op)), SQL::Unknown) << op;
    EXPECT_EQ(one->testCompare(x.get(), SQL::OpEQ), SQL::True);
}

TEST_F(FloatValueTest, UnionTypes) {
    // The floating type wins over INTEGER, SMALLINT and DECIMAL in either order, and REAL gives
    // way to FLOAT and DOUBLE. Null marks pairs with no common type.
    const valuetest::UnionCase cases[] = {
        {"REAL", "DOUBLE", "DOUBLE_PRECISION"},
        {"DOUBLE", "REAL", "DOUBLE_PRECISION"},
        {"REAL", "FLOAT", "FLOAT"},
        {"FLOAT", "DECIMAL(5,2)", "FLOAT"},
        {"DECIMAL(5,2)", "FLOAT", "FLOAT"},
        {"REAL", "INTEGER", "REAL"},
        {"SMALLINT", "REAL", "REAL"},
        {"FLOAT", "VARCHAR(4)", nullptr},
        {"FLOAT", "BOOLEAN", nullptr},
    };
    valuetest::checkUnions(&q, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(FloatValueTest, AssignAndIsAssignableFrom) {
    struct Case {
        const char* sourceType;
        const char* source;
        int assignable, rc;
        double result;  // the target starts as 7
    } cases[] = {
        {"VARCHAR(8)", " 1.5 ", 1, 0, 1.5},
        {"CHAR(8)", "1e309", 1, -1, 7},
        {"INTEGER", "3", 1, 0, 3},
        {"DECIMAL(5,2)", "1.25", 1, 0, 1.25},
        {"COLOR", "BLUE", 1, 0, 2},
        {"BOOLEAN", "TRUE", 0, -1, 7},
    };
    // A text source has to be a valid number within range, so "1e309" is assignable by type but
    // fails on its value. COLOR BLUE arrives as its ordinal 2. BOOLEAN is refused by both calls.
    for (const Case& c : cases) {
        auto target = make("DOUBLE", "7");
        auto source = make(c.sourceType, c.source);
        EXPECT_EQ(target->isAssignableFrom(source.get()), c.assignable) << c.sourceType;
        EXPECT_EQ(target->assign(source.get()), c.rc) << c.sourceType;
        EXPECT_EQ(target->getFloat(), c.result) << c.sourceType;
    }
    valuetest::DateStandIn tenth(&q, fcDate(1, 1, 10, 0));
    valuetest::IntervalStandIn days(&q, 36);
    auto target = make("REAL");
    EXPECT_EQ(target->assign(&tenth), 0);
    EXPECT_EQ(target->getFloat(), 10.0);
    EXPECT_EQ(target->assign(&days), 0);
    EXPECT_EQ(target->getFloat(), 36.0);
}

}  // namespace
