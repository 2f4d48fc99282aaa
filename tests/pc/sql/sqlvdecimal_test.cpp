// ctest-label: sql
// DECIMAL and NUMERIC: the shared helpers adjust, char2Decimal and
// decimal2Float, text in and out under the query's rounding flag,
// comparison across scales (also where rescaling passes 36 digits), the
// arithmetic with its long division and the exact wide product, and the
// type algebra, including a declared scale above the precision.
#include <gtest/gtest.h>

#include <string>

#include "tests/pc/sql/valuetest.h"

namespace {

using valuetest::decOf;
using valuetest::decText;
using valuetest::hexOf;
using valuetest::textOf;
using valuetest::typeOf;

// Fixture without members of its own: the tests get the make helper for building a value from a
// type name, and the query q whose rounding flag they set, from ValueTest.
class DecimalValueTest : public valuetest::ValueTest {};

// Failures must leave a value as it was: it starts as 1, or as 0 in a type
// without integer digits.
void startAsOne(sqlValueBase* v) {
    // A type such as DECIMAL(31,31) holds only values below 1, so fromChar refuses "1" there and
    // the value starts as 0 instead. The ASSERT inside leaves only this helper when it fails; the
    // calling test goes on.
    if (v->fromChar("1", 1)) {
        ASSERT_EQ(v->fromChar("0", 1), 0);
    }
}

// Precision is brought into 1 to 31 first and the scale then into 0 to that precision, so
// DECIMAL(40,35) becomes (31,31) and not (31,35). The description, the getters and a clone must
// all show the clamped pair, not the declared one.
TEST_F(DecimalValueTest, TypePropertiesAndClamping) {
    struct Case {
        const char* type;
        const char* description;
        SQL::DataType code;
        int precision, scale;
    } cases[] = {
        {"DECIMAL(5,2)", "DECIMAL(5,2)", SQL::DT_DECIMAL, 5, 2},
        {"NUMERIC(10,0)", "NUMERIC(10,0)", SQL::DT_NUMERIC, 10, 0},
        // A scale above the precision is clamped, so that the type and the
        // values it can hold agree.
        {"DECIMAL(2,5)", "DECIMAL(2,2)", SQL::DT_DECIMAL, 2, 2},
        {"DECIMAL(0,0)", "DECIMAL(1,0)", SQL::DT_DECIMAL, 1, 0},
        {"DECIMAL(40,35)", "DECIMAL(31,31)", SQL::DT_DECIMAL, 31, 31},
        {"NUMERIC(5,-3)", "NUMERIC(5,0)", SQL::DT_NUMERIC, 5, 0},
    };
    for (const Case& c : cases) {
        auto v = make(c.type);
        EXPECT_EQ(typeOf(*v), c.description) << c.type;
        EXPECT_EQ(v->getDataType(), c.code) << c.type;
        EXPECT_EQ(v->getPrecision(), c.precision) << c.type;
        EXPECT_EQ(v->getScale(), c.scale) << c.type;
        // The two extra characters are for a sign and a decimal point: DECIMAL(5,2) gives 7, just
        // enough for "-123.45".
        EXPECT_EQ(v->getCharWidth(), c.precision + 2) << c.type;
        // The packed length does not depend on the precision: 36 digit nibbles, a leading 0 nibble
        // and a sign nibble make 38 nibbles, or 19 bytes.
        EXPECT_EQ(v->getBinaryLength(), 19) << c.type;
        EXPECT_EQ(v->getType(), sqlValue::DecimalType);
        EXPECT_TRUE(v->isNullValue());
        // cloneType hands over a new object, so it goes straight into a ValuePtr that frees it.
        valuetest::ValuePtr clone(v->cloneType());
        EXPECT_EQ(typeOf(*clone), c.description) << c.type;
    }
    auto v = make("DECIMAL(5,2)");
    EXPECT_EQ(v->getForm(), SQL::FormVarChar) << "the default of the value model";
    EXPECT_STREQ(v->getCharPtr(), "");
}

// adjust moves digits from one scale to another and refuses a result with more digits than the
// precision. For example 12345 at scale 2 is 123.45; at scale 1 the last 5 is dropped, which gives
// 1235 with rounding and 1234 without. The size check comes after rounding: 999 at scale 1 gives
// 99 when cut and fits two digits, but rounds to 100 and fails.
TEST_F(DecimalValueTest, Adjust) {
    struct Case {
        std::string digits;
        // from is the scale the digits have now and to the one wanted; precision limits the digits
        // of the result, not of the input.
        int from, precision, to, round;
        int rc;
        const char* result;  // unchanged input on failure
    } cases[] = {
        {"12345", 2, 5, 1, 1, 0, "1235"},
        {"12345", 2, 5, 1, 0, 0, "1234"},
        {"-12345", 2, 5, 1, 1, 0, "-1235"},
        {"5", 1, 5, 0, 1, 0, "1"},
        {"-5", 1, 5, 0, 1, 0, "-1"},  // rounding away from zero keeps the sign
        {"5", 1, 5, 0, 0, 0, "0"},
        {"4", 1, 5, 0, 1, 0, "0"},
        {"-149", 2, 5, 0, 1, 0, "-1"},  // only the first dropped digit counts
        {"123", 0, 5, 2, 0, 0, "12300"},
        {"123", 0, 4, 2, 0, -1, "123"},
        {"999", 1, 2, 0, 1, -1, "999"},  // 99.9 rounds to 100
        {"999", 1, 2, 0, 0, 0, "99"},
        {"100000000000000000000000000000000000", 0, 36, 1, 0, -1,
         "100000000000000000000000000000000000"},
        // A precision of 36 means the 31-digit limit.
        {"10000000000000000000000000000000", 0, 36, 0, 0, -1, "10000000000000000000000000000000"},
        {"1000000000000000000000000000000", 0, 36, 0, 0, 0, "1000000000000000000000000000000"},
        {"1", 2, 3, 5, 0, 0, "10"},  // the target scale is at most the precision
        {"1", 0, 3, 5, 0, -1, "1"},
        {"1", 0, 0, 0, 0, 0, "1"},     // precision 0 counts as 1
        {"7", 0, 5, -2, 0, 0, "7"},    // a negative target scale counts as 0
        {"5" + std::string(35, '0'), 40, 5, 0, 1, 0, "1"},  // a from-scale above 36 counts as 36
        {"0", 5, 5, 0, 1, 0, "0"},
    };
    for (const Case& c : cases) {
        // adjust works in place, so each case needs its own copy of the digits.
        fcDecInt d = decOf(c.digits);
        std::string what = c.digits + " " + std::to_string(c.from) + "->" +
                           std::to_string(c.to) + " p" + std::to_string(c.precision) + " r" +
                           std::to_string(c.round);
        EXPECT_EQ(sqlDecimalValue::adjust(&d, c.from, c.precision, c.to, c.round), c.rc) << what;
        // Checked after failures too: a refused adjustment must not leave half-scaled digits
        // behind, because the caller still holds the same variable.
        EXPECT_EQ(decText(d), c.result) << what;
    }
}

// The scale comes from the fraction digits and the exponent. A positive exponent appends zeros and
// keeps the scale, so 1.5E3 is 15000 at scale 1. A negative one raises the scale, so 1.5E-35 is 15
// at scale 36, while 1.25E-35 would need scale 37 and loses its last digit. Integer digits are
// never dropped this way: 1E35 has 36 digits and passes, 1E36 has 37 and is refused.
TEST_F(DecimalValueTest, Char2Decimal) {
    const std::string fortyZeros(40, '0');
    struct Case {
        std::string text;
        int rc;
        const char* digits;
        int scale;
    } cases[] = {
        {"1E3", 0, "1000", 0},
        {"1.5E3", 0, "15000", 1},
        {"1.5E-40", 0, "0", 36},  // past scale 36 every digit is gone
        {"1.5E-35", 0, "15", 36},
        {"1.25E-35", 0, "12", 36},  // the digit beyond scale 36 is cut
        {"-0.05", 0, "-5", 2},
        {"+.5", 0, "5", 1},
        {"1.50", 0, "150", 2},
        {"0", 0, "0", 0},
        {"-0.000", 0, "0", 0},
        {"0e999", 0, "0", 0},
        {"1E35", 0, "100000000000000000000000000000000000", 0},
        {"1E36", -1, "", 0},  // 37 digits
        {"1.5E40", -1, "", 0},
        {"12345678901234567890123456789012345678", -1, "", 0},
        // Fraction digits beyond 36 significant ones are dropped.
        {"0.1234567890123456789012345678901234567890", 0, "123456789012345678901234567890123456",
         36},
        {"1234567890.12345678901234567890123456789", 0, "123456789012345678901234567890123456",
         26},
        // Leading zeros after the point count as fraction digits: beyond 36
        // they cost digits, they never make the number larger.
        {"0." + fortyZeros + "1", 0, "0", 36},
        {"0." + std::string(35, '0') + "12345", 0, "1", 36},
        {".", -1, "", 0},
        {"abc", -1, "", 0},
        {"1e", -1, "", 0},
        {"", -1, "", 0},
        {" 1", -1, "", 0},  // callers trim
        {"1E10000", -1, "", 0},
    };
    for (const Case& c : cases) {
        // No case expects 77 or -9, so finding them after a failure proves that neither output was
        // written.
        fcDecInt d(77);
        int scale = -9;
        EXPECT_EQ(sqlDecimalValue::char2Decimal(c.text.data(), int(c.text.size()), &d, &scale), c.rc)
            << c.text;
        // For refused text the digits and scale columns of the table mean nothing; the starting
        // values are checked instead.
        if (c.rc == 0) {
            EXPECT_EQ(decText(d), c.digits) << c.text;
            EXPECT_EQ(scale, c.scale) << c.text;
        } else {
            EXPECT_EQ(decText(d), "77") << c.text << ": outputs untouched";
            EXPECT_EQ(scale, -9) << c.text;
        }
    }
}

// The digits are an integer and the scale says where the point goes: 12345 at scale 2 is 123.45.
// Of the 19 digits of 1234567890123456789 the first 15 are kept and the other four count as zeros,
// which gives 1234567890123450000.
TEST_F(DecimalValueTest, Decimal2Float) {
    struct Case {
        const char* digits;
        int scale;
        double expected;
    } cases[] = {
        {"0", 5, 0.0},
        {"12345", 2, 123.45},
        {"-5", 1, -0.5},
        {"1", 36, 1e-36},
        // Only the 15 leading digits are read.
        {"1234567890123456789", 0, 1234567890123450000.0},
        {"-999999999999999999999999999999", 31, -0.0999999999999999},
    };
    // EXPECT_EQ allows no tolerance: the conversion has to return the very same double that the
    // compiler makes of the literal.
    for (const Case& c : cases)
        EXPECT_EQ(sqlDecimalValue::decimal2Float(decOf(c.digits), c.scale), c.expected)
            << c.digits << " at " << c.scale;
}

// The text is brought to the scale of the type and must then fit its precision. 999.995 in
// DECIMAL(5,2) is cut to 99999, five digits, without the flag, but rounds up to 100000, six
// digits, with it. So the same text can pass or fail depending on the query.
TEST_F(DecimalValueTest, FromCharUnderTheRoundingFlag) {
    struct Case {
        const char* type;
        const char* text;
        int round;
        int rc;
        const char* value;  // see startAsOne
    } cases[] = {
        {"DECIMAL(5,2)", "1.235", 1, 0, "1.24"},
        {"DECIMAL(5,2)", "1.235", 0, 0, "1.23"},
        {"DECIMAL(5,2)", "-1.235", 1, 0, "-1.24"},
        {"DECIMAL(5,2)", " 1.5 ", 0, 0, "1.50"},
        {"DECIMAL(5,2)", "1E2", 0, 0, "100.00"},
        {"DECIMAL(5,2)", "12345.6", 0, -1, "1.00"},
        {"DECIMAL(5,2)", "999.995", 1, -1, "1.00"},  // rounds to 1000.00: 6 digits
        {"DECIMAL(5,2)", "999.995", 0, 0, "999.99"},
        {"DECIMAL(5,2)", "abc", 0, -1, "1.00"},
        {"DECIMAL(5,2)", "", 0, -1, "1.00"},
        {"DECIMAL(5,2)", "1,5", 0, -1, "1.00"},
        {"DECIMAL(2,2)", ".05", 0, 0, ".05"},
        {"DECIMAL(31,31)", "1.5E-40", 0, 0, ".0000000000000000000000000000000"},  // 31 zeros
        {"NUMERIC(3,0)", "2.5", 1, 0, "3"},
        {"NUMERIC(3,0)", "2.5", 0, 0, "2"},
    };
    for (const Case& c : cases) {
        // The flag is read from the query during fromChar, so it has to be set before the text
        // goes in.
        q.rounding = c.round;
        auto v = make(c.type);
        // A known starting value makes a refused text visible: after "12345.6" the value must
        // still print as 1.00, not as 0.00 or as cut digits.
        startAsOne(v.get());
        EXPECT_EQ(v->fromChar(c.text, int(strlen(c.text))), c.rc) << c.type << " " << c.text;
        EXPECT_EQ(textOf(*v), c.value) << c.type << " " << c.text << " round " << c.round;
    }
    // The same rule for a value that was never set: a refused text must not clear the NULL state.
    auto fresh = make("DECIMAL(5,2)");
    EXPECT_EQ(fresh->fromChar("x", 1), -1);
    EXPECT_TRUE(fresh->isNullValue());
}

// The number of decimals printed is the scale, with zeros filled in, and a 0 stands before the
// point only if the type has integer digits. A fresh value is NULL, yet its text is that of zero.
TEST_F(DecimalValueTest, TextAndHexForms) {
    struct Case {
        const char* type;
        const char* text;  // null: a fresh value
        const char* printed;
    } cases[] = {
        {"DECIMAL(5,2)", "0.05", "0.05"},
        {"DECIMAL(2,2)", "0.05", ".05"},  // no room for a leading 0
        {"DECIMAL(5,0)", "0", "0"},
        {"DECIMAL(5,2)", "0", "0.00"},
        {"DECIMAL(2,2)", "0", ".00"},
        {"DECIMAL(5,2)", nullptr, "0.00"},
        {"DECIMAL(5,2)", "-0.05", "-0.05"},
        {"DECIMAL(3,0)", "100", "100"},
        {"DECIMAL(5,2)", "123.45", "123.45"},
        {"DECIMAL(5,2)", "-123.4", "-123.40"},
        {"DECIMAL(31,31)", "-.5", "-.5000000000000000000000000000000"},
        {"DECIMAL(31,0)", "9999999999999999999999999999999", "9999999999999999999999999999999"},
    };
    for (const Case& c : cases) {
        auto v = make(c.type, c.text);
        EXPECT_EQ(textOf(*v), c.printed) << c.type << " " << (c.text ? c.text : "fresh");
    }
    // The packed form: a 0 nibble, 36 digits and the sign nibble.
    auto plus = make("DECIMAL(5,2)", "1.23");
    auto minus = make("DECIMAL(5,2)", "-1.23");
    // The bytes hold only the scaled digits, 123 for 1.23; the scale is known from the type alone.
    // The last nibble is C for plus and D for minus.
    EXPECT_EQ(hexOf(*plus), "0" + std::string(33, '0') + "123C");
    EXPECT_EQ(hexOf(*minus), "0" + std::string(33, '0') + "123D");
}

TEST_F(DecimalValueTest, SetGetAndConversions) {
    auto v = make("DECIMAL(5,2)");
    // setDecimal takes the digits as they are stored and does not shift them: 12345 in a type of
    // scale 2 is 123.45.
    EXPECT_EQ(v->setDecimal(fcDecInt(12345)), 0);  // already scaled
    EXPECT_EQ(textOf(*v), "123.45");
    EXPECT_EQ(decText(v->getDecimal()), "12345");
    // Six digits exceed the precision of 5, so the call fails and the next line still finds the
    // earlier value.
    EXPECT_EQ(v->setDecimal(fcDecInt(123456)), -1);
    EXPECT_EQ(textOf(*v), "123.45");
    double d = 0;
    EXPECT_EQ(v->toFloat(&d), 0);
    EXPECT_DOUBLE_EQ(d, 123.45);

    // One source value is read out through four conversions that share the rounding flag but have
    // limits of their own. 40000 fits an int but not a short, and 3000000000 fits only a long of
    // 64 bits. 9223372036854775808 is one more than such a long can hold, and at scale 13 its 19
    // digits grow to 32, past the limit of 31, so toDecimal refuses it as well.
    struct Case {
        const char* type;
        const char* text;
        int round;
        int toLargeRc;
        long large;
        int toIntRc, toSmallRc;
        int toScale;
        const char* decimal;  // toDecimal at toScale; null: -1
    } cases[] = {
        {"DECIMAL(5,1)", "2.5", 1, 0, 3, 0, 0, 0, "3"},
        {"DECIMAL(5,1)", "2.5", 0, 0, 2, 0, 0, 0, "2"},
        {"DECIMAL(5,1)", "-2.5", 1, 0, -3, 0, 0, 3, "-2500"},
        {"DECIMAL(5,2)", "1.25", 1, 0, 1, 0, 0, 1, "13"},
        {"DECIMAL(5,2)", "1.25", 0, 0, 1, 0, 0, 1, "12"},
        {"DECIMAL(31,0)", "3000000000", 0, 0, 3000000000L, -1, -1, 0, "3000000000"},
        {"DECIMAL(31,0)", "40000", 0, 0, 40000, 0, -1, 2, "4000000"},
        {"DECIMAL(31,0)", "9223372036854775808", 0, -1, 0, -1, -1, 13, nullptr},
        {"DECIMAL(31,0)", "-9223372036854775808", 0, 0, LONG_MIN, -1, -1, 0,
         "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        // The conversions read the flag too: 2.5 becomes 3 or 2 as a long, and 1.25 becomes 13 or
        // 12 at scale 1.
        q.rounding = c.round;
        auto x = make(c.type, c.text);
        std::string what = std::string(c.type) + " " + c.text + " round " + std::to_string(c.round);
        long l = 0;
        int i = 0;
        short s = 0;
        EXPECT_EQ(x->toLargeInt(&l), c.toLargeRc) << what;
        // The expected number counts only if the conversion succeeds; for the int and the short
        // just the return codes are compared.
        if (c.toLargeRc == 0) {
            EXPECT_EQ(l, c.large) << what;
        }
        EXPECT_EQ(x->toInteger(&i), c.toIntRc) << what;
        EXPECT_EQ(x->toSmallInt(&s), c.toSmallRc) << what;
        // Starts at 77 so that a refused toDecimal can be seen to leave its output alone.
        fcDecInt out(77);
        EXPECT_EQ(x->toDecimal(&out, c.toScale), c.decimal ? 0 : -1) << what;
        EXPECT_EQ(decText(out), c.decimal ? c.decimal : "77") << what;
    }
}

TEST_F(DecimalValueTest, NegateAndSign) {
    auto v = make("DECIMAL(5,1)");
    EXPECT_EQ(v->negate(), 0);
    EXPECT_TRUE(v->isNullValue()) << "negating NULL changes nothing";
    // NULL has sign 0, the same as zero, so getSign alone cannot tell the two apart.
    EXPECT_EQ(v->getSign(), 0);
    ASSERT_EQ(v->fromChar("1.5", 3), 0);
    EXPECT_EQ(v->getSign(), 1);
    EXPECT_EQ(v->negate(), 0);
    EXPECT_EQ(textOf(*v), "-1.5");
    EXPECT_EQ(v->getSign(), -1);
    // Zero has no negative form: after negate it must print as "0.0", not "-0.0".
    ASSERT_EQ(v->fromChar("0", 1), 0);
    EXPECT_EQ(v->negate(), 0);
    EXPECT_EQ(textOf(*v), "0.0");
}

// Both sides are compared at the larger scale: 1.50 is 150, and 1.5 goes from 15 to 150, so they
// are equal. For .5 at scale 31 against 10^18 the integer would become 10^49, which 36 digits
// cannot hold. That side then has the larger magnitude and its sign decides: 10^18 is above .5,
// but -10^18 is below -.5.
TEST_F(DecimalValueTest, CompareAcrossScalesAndTypes) {
    // With 31 digits this is as wide as a DECIMAL gets, so any rescaling to scale 31 must
    // overflow.
    const std::string big30 = "1" + std::string(30, '0');  // 31 digits
    const std::string big18 = "1" + std::string(18, '0');
    struct Case {
        const char* aType;
        std::string a;
        const char* bType;
        std::string b;
        int expected;
    } cases[] = {
        {"DECIMAL(5,1)", "-5.0", "DECIMAL(5,1)", "-3.0", -1},
        {"DECIMAL(5,2)", "1.50", "DECIMAL(5,1)", "1.5", 0},
        {"DECIMAL(5,1)", "1.5", "DECIMAL(5,2)", "1.51", -1},
        {"DECIMAL(5,2)", "1.50", "INTEGER", "2", -1},
        {"DECIMAL(5,2)", "0", "INTEGER", "-1", 1},
        {"DECIMAL(5,2)", "0", "INTEGER", "1", -1},
        {"DECIMAL(5,2)", "-0.01", "SMALLINT", "0", -1},
        {"DECIMAL(5,2)", "2.50", "DOUBLE", "2.5", 0},
        {"DECIMAL(5,2)", "2.50", "DOUBLE", "2.6", -1},
        // Rescaling the scale-0 side by 10^31 passes 36 digits: that side
        // has the larger magnitude.
        {"DECIMAL(31,31)", ".5", "LARGEINT", big18, -1},
        {"LARGEINT", big18, "DECIMAL(31,31)", ".5", 1},
        {"DECIMAL(31,31)", "-.5", "LARGEINT", "-" + big18, 1},
        {"DECIMAL(31,0)", big30, "DECIMAL(31,31)", ".1", 1},
        {"DECIMAL(31,0)", "-" + big30, "DECIMAL(31,31)", "-.1", -1},
        {"DECIMAL(31,31)", ".1", "DECIMAL(31,0)", big30, -1},
        {"DECIMAL(31,0)", big30, "SMALLINT", "1", 1},
        {"DECIMAL(5,2)", "1", "VARCHAR(3)", "1", -1},
    };
    for (const Case& c : cases) {
        auto a = make(c.aType, c.a.c_str());
        auto b = make(c.bType, c.b.c_str());
        // The left operand's class does the work, so the cases with LARGEINT on the left check
        // that the other class gives the mirrored answer.
        EXPECT_EQ(a->compare(b.get()), c.expected)
            << c.aType << " " << c.a << " vs " << c.bType << " " << c.b;
    }
    auto m5 = make("DECIMAL(5,1)", "-5.0");
    auto m3 = make("DECIMAL(5,1)", "-3.0");
    auto text = make("VARCHAR(3)", "1");
    EXPECT_EQ(m5->testCompare(m3.get(), SQL::OpLT), SQL::True);
    EXPECT_EQ(m5->testCompare(m3.get(), SQL::OpGE), SQL::False);
    // compare returns -1 for a text operand, the same as for "less", so its result alone cannot
    // show that the types do not match. testCompare has to answer Unknown here; deriving "not
    // equal" from the -1 would wrongly give True.
    EXPECT_EQ(m5->testCompare(text.get(), SQL::OpNE), SQL::Unknown);
}

// One calculation, target = a op b. The operands are text read into types of their own, while the
// target type sets the scale and the digit limit of the result.
struct MathCase {
    const char* target;
    SQL::MathOp op;
    const char* aType;
    std::string a;
    const char* bType;
    std::string b;
    int round;
    int rc;
    std::string result;  // see startAsOne
};

// A plain function outside the fixture, so the query comes in as a pointer and values are built
// with the free valuetest::make.
void runMath(sqlQueryRep* q, const MathCase* cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const MathCase& c = cases[i];
        q->rounding = c.round;
        auto target = valuetest::make(q, c.target);
        // Gives a refused calculation something to preserve, which is why failing cases expect "1"
        // or "1.00" as their result.
        startAsOne(target.get());
        auto a = valuetest::make(q, c.aType, c.a.c_str());
        auto b = valuetest::make(q, c.bType, c.b.c_str());
        // The parentheses are needed: c.target and " = " are both plain character pointers and
        // cannot be added, so " = " is joined to the std::string c.a first.
        std::string what = c.target + (" = " + c.a) + " op" + std::to_string(c.op) + " " + c.b +
                           " round " + std::to_string(c.round);
        EXPECT_EQ(target->math(c.op, a.get(), b.get()), c.rc) << what;
        EXPECT_EQ(textOf(*target), c.result) << what;
        // Holds for failures as well: even a division by zero must not turn the target into NULL.
        EXPECT_FALSE(target->isNullValue()) << what;
    }
}

// Sums are formed at the larger operand scale and then brought to the target: 1.25 + 2 is 125 +
// 200 = 325, or 3.25. The result must fit the target, so 999 + 1 is refused by DECIMAL(3,0).
// Division by zero returns 1, apart from the -1 of other failures, and also keeps the old value.
TEST_F(DecimalValueTest, AddSubtractDivide) {
    // The smallest positive value of DECIMAL(31,30). Dividing 1 by it gives 10^30, whose 31 digits
    // just fit DECIMAL(31,0); dividing 10 by it gives 32 digits and is refused.
    const std::string ones30 = "." + std::string(29, '0') + "1";  // 10^-30
    const MathCase cases[] = {
        // The INTEGER enters at scale 0; the DECIMAL's scale 2 decides.
        {"DECIMAL(5,2)", SQL::MathAdd, "DECIMAL(5,2)", "1.25", "INTEGER", "2", 0, 0, "3.25"},
        {"DECIMAL(10,2)", SQL::MathSubtract, "DECIMAL(5,2)", "1.25", "DECIMAL(5,1)", "0.5", 0, 0,
         "0.75"},
        {"DECIMAL(3,0)", SQL::MathAdd, "DECIMAL(3,0)", "999", "INTEGER", "1", 0, -1, "1"},
        {"DECIMAL(5,1)", SQL::MathAdd, "DECIMAL(5,2)", "1.25", "INTEGER", "0", 1, 0, "1.3"},
        {"DECIMAL(5,1)", SQL::MathAdd, "DECIMAL(5,2)", "1.25", "INTEGER", "0", 0, 0, "1.2"},
        // Floating-point operands enter at scale 6.
        {"DECIMAL(10,2)", SQL::MathMultiply, "DOUBLE", "0.25", "DECIMAL(5,2)", "2", 0, 0, "0.50"},
        {"DECIMAL(10,7)", SQL::MathAdd, "DOUBLE", "0.1234567", "INTEGER", "0", 0, 0, "0.1234560"},
        {"DECIMAL(5,0)", SQL::MathDivide, "DECIMAL(5,0)", "6", "DECIMAL(5,1)", "0.5", 0, 0, "12"},
        {"DECIMAL(31,5)", SQL::MathDivide, "INTEGER", "1", "INTEGER", "3", 0, 0, "0.33333"},
        {"DECIMAL(31,5)", SQL::MathDivide, "INTEGER", "2", "INTEGER", "3", 1, 0, "0.66667"},
        {"DECIMAL(31,5)", SQL::MathDivide, "INTEGER", "2", "INTEGER", "3", 0, 0, "0.66666"},
        {"DECIMAL(31,2)", SQL::MathDivide, "DECIMAL(5,2)", "-7.00", "INTEGER", "2", 0, 0, "-3.50"},
        {"DECIMAL(31,2)", SQL::MathDivide, "INTEGER", "100", "INTEGER", "-1", 0, 0, "-100.00"},
        {"DECIMAL(31,2)", SQL::MathDivide, "INTEGER", "12", "INTEGER", "5", 0, 0, "2.40"},
        // Digits stop at scale 36: 31 threes remain at the target scale.
        {"DECIMAL(31,31)", SQL::MathDivide, "INTEGER", "1", "INTEGER", "3", 0, 0,
         "." + std::string(31, '3')},
        {"DECIMAL(31,31)", SQL::MathDivide, "INTEGER", "2", "INTEGER", "3", 1, 0,
         "." + std::string(30, '6') + "7"},
        // ... or at 36 quotient digits: 30 integer and 6 fraction digits.
        {"DECIMAL(31,1)", SQL::MathDivide, "DECIMAL(31,0)", "1" + std::string(30, '0'), "INTEGER",
         "3", 1, 0, std::string(30, '3') + ".3"},
        // A negative result scale is multiplied out.
        {"DECIMAL(31,0)", SQL::MathDivide, "INTEGER", "1", "DECIMAL(31,30)", ones30, 0, 0,
         "1" + std::string(30, '0')},
        {"DECIMAL(31,0)", SQL::MathDivide, "INTEGER", "10", "DECIMAL(31,30)", ones30, 0, -1, "1"},
        {"DECIMAL(5,2)", SQL::MathDivide, "INTEGER", "1", "DECIMAL(5,2)", "0", 0, 1, "1.00"},
        {"DECIMAL(5,2)", SQL::MathDivide, "INTEGER", "0", "DECIMAL(5,2)", "5", 0, 0, "0.00"},
        {"DECIMAL(5,2)", SQL::MathRemainder, "INTEGER", "7", "INTEGER", "2", 0, -1, "1.00"},
        {"DECIMAL(5,2)", SQL::MathAdd, "VARCHAR(3)", "1", "INTEGER", "2", 0, -1, "1.00"},
        {"DECIMAL(5,2)", SQL::MathAdd, "INTEGER", "1", "COLOR", "RED", 0, -1, "1.00"},
    };
    runMath(&q, cases, sizeof cases / sizeof cases[0]);
}

// The scales of the operands add up, and only the final result is brought to the target scale.
// 1.25 * 3 is 375 at scale 2, which becomes 3.8 or 3.7 at scale 1 depending on the flag.
TEST_F(DecimalValueTest, MultiplyIncludingScalesPast36) {
    // The square is 1 + 2 * 10^-20 + 10^-40. At scale 20 the last term is cut and the middle one
    // must survive as the final digit 2.
    const std::string tiny20 = "1." + std::string(19, '0') + "1";  // 1 + 10^-20
    // At scale 19 this is stored as 5 * 10^18, so the product is 25 * 10^36 at scale 38. That has
    // 38 digits, more than 36, although its value is just 0.25.
    const std::string half19 = "0.5";
    // The last two cases sit on either side of the limit. Squaring 12345678901.12... gives 21
    // integer digits, which with 20 decimals makes 41 and cannot fit. Squaring the row of nines
    // gives just under 10^24, and rounding at scale 0 carries through every digit to exactly
    // 10^24.
    const MathCase cases[] = {
        {"DECIMAL(10,4)", SQL::MathMultiply, "DECIMAL(5,1)", "1.5", "DECIMAL(5,1)", "1.5", 0, 0,
         "2.2500"},
        {"DECIMAL(5,1)", SQL::MathMultiply, "DECIMAL(5,2)", "1.25", "INTEGER", "3", 1, 0, "3.8"},
        {"DECIMAL(5,1)", SQL::MathMultiply, "DECIMAL(5,2)", "1.25", "INTEGER", "3", 0, 0, "3.7"},
        {"DECIMAL(5,0)", SQL::MathMultiply, "INTEGER", "1000", "INTEGER", "1000", 0, -1, "1"},
        // Scale 20 + 20 = 40: the exact product 1.00...0200...01 is cut to
        // the target, not refused and not truncated at 36 digits first.
        {"DECIMAL(31,20)", SQL::MathMultiply, "DECIMAL(31,20)", tiny20, "DECIMAL(31,20)", tiny20,
         0, 0, "1." + std::string(19, '0') + "2"},
        // Scale 19 + 19 = 38: 0.25 rounds by the flag at the target scale.
        {"DECIMAL(5,1)", SQL::MathMultiply, "DECIMAL(31,19)", half19, "DECIMAL(31,19)", half19, 1,
         0, "0.3"},
        {"DECIMAL(5,1)", SQL::MathMultiply, "DECIMAL(31,19)", half19, "DECIMAL(31,19)", half19, 0,
         0, "0.2"},
        {"DECIMAL(5,1)", SQL::MathMultiply, "DECIMAL(31,19)", "-" + half19, "DECIMAL(31,19)",
         half19, 1, 0, "-0.3"},
        {"DECIMAL(31,31)", SQL::MathMultiply, "DECIMAL(31,19)", "0.0000000000000000001",
         "DECIMAL(31,19)", "0.0000000000000000001", 1, 0, "." + std::string(31, '0')},
        // Too large for any target: refused, never cut.
        {"DECIMAL(31,20)", SQL::MathMultiply, "DECIMAL(31,20)", "12345678901.1234567890123456789",
         "DECIMAL(31,20)", "12345678901.1234567890123456789", 0, -1, "1.00000000000000000000"},
        {"DECIMAL(31,0)", SQL::MathMultiply, "DECIMAL(31,19)", "999999999999.9999999999999999999",
         "DECIMAL(31,19)", "999999999999.9999999999999999999", 1, 0,
         "1000000000000000000000000"},
    };
    runMath(&q, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(DecimalValueTest, CloneAndUnionTypes) {
    // DECIMAL(5,2) has 3 integer digits and DECIMAL(10,1) has 9, so the union needs 9 + 2 = 11
    // digits. If the sum passes 31 the scale gives way: 2 integer digits and scale 31 become
    // DECIMAL(31,29). NUMERIC next to DECIMAL yields DECIMAL. A null result means that there is no
    // common type.
    const valuetest::UnionCase cases[] = {
        // room for the integer digits of either and the larger scale
        {"DECIMAL(5,2)", "DECIMAL(10,1)", "DECIMAL(11,2)"},
        {"NUMERIC(5,2)", "DECIMAL(3,3)", "DECIMAL(6,3)"},
        {"NUMERIC(5,2)", "NUMERIC(7,0)", "NUMERIC(9,2)"},
        {"DECIMAL(1,0)", "DECIMAL(1,1)", "DECIMAL(2,1)"},
        {"DECIMAL(31,31)", "DECIMAL(2,0)", "DECIMAL(31,29)"},
        {"DECIMAL(5,2)", "INTEGER", "DECIMAL(10,2)"},
        {"DECIMAL(5,2)", "SMALLINT", "DECIMAL(5,2)"},
        {"NUMERIC(5,2)", "LARGEINT", "NUMERIC(19,2)"},
        {"DECIMAL(5,2)", "FLOAT", "FLOAT"},
        {"DECIMAL(5,2)", "VARCHAR(4)", nullptr},
        {"DECIMAL(5,2)", "COLOR", nullptr},
    };
    valuetest::checkUnions(&q, cases, sizeof cases / sizeof cases[0]);
}

// isAssignableFrom judges the types alone, so it says 1 for the text "x" and for the integer 1000,
// which assign then refuses because of their values. For BOOLEAN both say no. A COLOR is assigned
// as its number, 2 for BLUE.
TEST_F(DecimalValueTest, AssignAndIsAssignableFrom) {
    struct Case {
        const char* target;
        const char* sourceType;
        const char* source;
        int round;
        int assignable, rc;
        const char* result;  // the target starts as 1
    } cases[] = {
        {"DECIMAL(5,2)", "VARCHAR(8)", "1.235", 1, 1, 0, "1.24"},
        {"DECIMAL(5,2)", "VARCHAR(8)", "x", 1, 1, -1, "1.00"},
        {"DECIMAL(5,2)", "INTEGER", "12", 0, 1, 0, "12.00"},
        {"DECIMAL(5,2)", "INTEGER", "1000", 0, 1, -1, "1.00"},
        {"DECIMAL(5,2)", "DOUBLE", "0.1", 0, 1, 0, "0.10"},
        {"DECIMAL(5,2)", "DECIMAL(5,3)", "1.235", 1, 1, 0, "1.24"},
        {"DECIMAL(5,2)", "DECIMAL(5,3)", "1.235", 0, 1, 0, "1.23"},
        {"DECIMAL(5,2)", "COLOR", "BLUE", 0, 1, 0, "2.00"},
        {"DECIMAL(5,2)", "BOOLEAN", "TRUE", 0, 0, -1, "1.00"},
    };
    for (const Case& c : cases) {
        q.rounding = c.round;
        // Each target type here has room for 1, so the value can be given to make directly.
        auto target = make(c.target, "1");
        auto source = make(c.sourceType, c.source);
        std::string what = std::string(c.target) + " <- " + c.sourceType + " " + c.source;
        EXPECT_EQ(target->isAssignableFrom(source.get()), c.assignable) << what;
        EXPECT_EQ(target->assign(source.get()), c.rc) << what;
        EXPECT_EQ(textOf(*target), c.result) << what;
    }
    // A date is assigned as its day number counted from 1 January of year 1, which is day 1. The
    // tenth of that month is therefore 10, and the start of year 100 is 99 * 365 + 24 leap days +
    // 1 = 36160.
    valuetest::DateStandIn tenth(&q, fcDate(1, 1, 10, 0));
    valuetest::DateStandIn late(&q, fcDate(100, 1, 1, 0));
    valuetest::IntervalStandIn days(&q, 36);
    auto wide = make("DECIMAL(7,2)", "1");
    auto narrow = make("DECIMAL(2,0)", "1");
    EXPECT_EQ(wide->assign(&tenth), 0);
    EXPECT_EQ(textOf(*wide), "10.00");
    // Two digits cannot hold 36160, so the assignment fails and the 1 stays.
    EXPECT_EQ(narrow->assign(&late), -1) << "day 36160 has five digits";
    EXPECT_EQ(textOf(*narrow), "1");
    EXPECT_EQ(wide->assign(&days), 0);
    EXPECT_EQ(textOf(*wide), "36.00");
}

}  // namespace
