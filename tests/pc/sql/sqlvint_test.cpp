// ctest-label: sql
// SMALLINT, INTEGER and LARGEINT: text in and out, comparison within the
// numeric class (the wider kind decides), overflow-checked arithmetic with
// the minimum divided by -1 refused instead of trapping, negation,
// conversions, assignment sources and the type algebra.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "tests/pc/sql/valuetest.h"

namespace {

using valuetest::hexOf;
using valuetest::textOf;
using valuetest::typeOf;

// The fixture adds nothing itself: make() and the query q that some tests hand to other helpers
// are inherited from valuetest::ValueTest. A class of its own gives these tests a separate gtest
// suite name.
class IntValueTest : public valuetest::ValueTest {};

// Precision is the digit count of the largest number and the character width adds one place for a
// minus sign. For SMALLINT, 32767 has 5 digits, so the width is 6; for LARGEINT,
// 9223372036854775807 has 19, so the width is 20.
TEST_F(IntValueTest, TypeProperties) {
    struct Case {
        const char* type;
        SQL::DataType code;
        int kind, precision, width, binary;
        const char* description;
    } cases[] = {
        {"SMALLINT", SQL::DT_SMALLINT, 1, 5, 6, 2, "SMALLINT"},
        {"INTEGER", SQL::DT_INTEGER, 2, 10, 11, 4, "INTEGER"},
        {"LARGEINT", SQL::DT_LARGEINT, 3, 19, 20, 8, "LARGEINT"},
    };
    for (const Case& c : cases) {
        // make() without a text leaves the value NULL, which the checks on isNullValue and on the
        // text below depend on.
        auto v = make(c.type);
        EXPECT_EQ(v->getDataType(), c.code) << c.type;
        EXPECT_EQ(v->getType(), c.kind) << c.type;
        EXPECT_EQ(v->getCompClass(), sqlValueBase::NumericClass) << c.type;
        EXPECT_EQ(v->getPrecision(), c.precision) << c.type;
        EXPECT_EQ(v->getScale(), 0) << c.type;
        EXPECT_EQ(v->getCharWidth(), c.width) << c.type;
        EXPECT_EQ(v->getBinaryLength(), c.binary) << c.type;
        EXPECT_EQ(typeOf(*v), c.description) << c.type;
        EXPECT_TRUE(v->isNullValue()) << c.type;
        // A NULL value still prints as 0, so the text cannot tell NULL from zero; code that cares
        // has to ask isNullValue.
        EXPECT_EQ(textOf(*v), "0") << c.type;
        EXPECT_TRUE(v->isExactNumber()) << c.type;
        // Not an integer operation: the defaults answer.
        EXPECT_STREQ(v->getCharPtr(), "") << c.type;
        EXPECT_EQ(v->getForm(), SQL::FormVarChar) << c.type;
        // A setter of another type is refused with -1 and must not clear the NULL flag on the way,
        // hence the second isNullValue check right after it.
        EXPECT_EQ(v->setFloat(1.0), -1) << c.type;
        EXPECT_TRUE(v->isNullValue()) << c.type;
    }
}

// SMALLINT and INTEGER read fractions and exponents and then cut toward zero, so -12.9 gives -12.
// The range check comes before the cut: 32767.5 is refused for SMALLINT although cutting it would
// give 32767. LARGEINT takes a sign and digits alone, so even 1.0 is refused there.
TEST_F(IntValueTest, FromChar) {
    struct Case {
        const char* type;
        const char* text;
        int rc;
        const char* value;  // after the call; the first content is 5
    } cases[] = {
        {"INTEGER", " 42 ", 0, "42"},
        {"INTEGER", "-12.9", 0, "-12"},
        {"INTEGER", "12.7", 0, "12"},
        {"INTEGER", "1E3", 0, "1000"},
        {"INTEGER", "-0.5", 0, "0"},
        {"INTEGER", "+7", 0, "7"},
        {"INTEGER", "-2147483648", 0, "-2147483648"},
        {"INTEGER", "2147483647", 0, "2147483647"},
        // The parsed number itself must lie in the range.
        {"INTEGER", "2147483647.9", -1, "5"},
        {"INTEGER", "2147483648", -1, "5"},
        {"INTEGER", "-2147483649", -1, "5"},
        {"INTEGER", "abc", -1, "5"},
        {"INTEGER", "", -1, "5"},
        {"INTEGER", "   ", -1, "5"},
        {"INTEGER", "-", -1, "5"},
        {"INTEGER", "1 2", -1, "5"},
        {"INTEGER", "\t3", -1, "5"},  // only blanks are trimmed
        {"SMALLINT", "32767", 0, "32767"},
        {"SMALLINT", "-32768", 0, "-32768"},
        {"SMALLINT", "32768", -1, "5"},
        {"SMALLINT", "32767.5", -1, "5"},
        {"SMALLINT", " -3.99 ", 0, "-3"},
        {"LARGEINT", " 12 ", 0, "12"},
        {"LARGEINT", "-9223372036854775808", 0, "-9223372036854775808"},
        {"LARGEINT", "9223372036854775807", 0, "9223372036854775807"},
        {"LARGEINT", "9223372036854775808", -1, "5"},
        {"LARGEINT", "1.0", -1, "5"},  // digits only
        {"LARGEINT", "1E3", -1, "5"},
        {"LARGEINT", "x1", -1, "5"},
    };
    for (const Case& c : cases) {
        // Starting from 5 makes a refused text visible as "nothing changed": the rows with -1
        // expect 5 again, and no accepted row produces 5.
        auto v = make(c.type, "5");
        // The length is passed apart from the text. For the empty row it is 0, which has to be
        // answered with -1 rather than read as zero.
        EXPECT_EQ(v->fromChar(c.text, int(strlen(c.text))), c.rc) << c.type << " '" << c.text << "'";
        EXPECT_EQ(textOf(*v), c.value) << c.type << " '" << c.text << "'";
        // This holds for refused rows too, because the value was not NULL before the call and a
        // failure must not make it so.
        EXPECT_FALSE(v->isNullValue()) << c.type << " '" << c.text << "'";
    }
}

// The counterpart of the refused rows in FromChar: there a number survives the failure, here the
// NULL state does.
TEST_F(IntValueTest, RefusedTextLeavesNullValueNull) {
    for (const char* type : {"SMALLINT", "INTEGER", "LARGEINT"}) {
        auto v = make(type);
        EXPECT_EQ(v->fromChar("abc", 3), -1) << type;
        EXPECT_TRUE(v->isNullValue()) << type;
        // A null pointer with a nonzero length has to be refused before any character is read.
        EXPECT_EQ(v->fromChar(nullptr, 4), -1) << type;
    }
}

// Hex is the two's complement pattern in capitals without leading zeros, so 255 is FF. A SMALLINT
// is widened with its sign to 32 bits first, which turns -32768 into FFFF8000. 4294967296 is 2 to
// the power 32 and shows that LARGEINT prints its upper half as well.
TEST_F(IntValueTest, TextAndHexForms) {
    struct Case {
        const char* type;
        const char* text;
        const char* hex;
    } cases[] = {
        {"SMALLINT", "-1", "FFFFFFFF"},  // as a 32-bit pattern
        {"SMALLINT", "255", "FF"},
        {"SMALLINT", "-32768", "FFFF8000"},
        {"INTEGER", "0", "0"},
        {"INTEGER", "-1", "FFFFFFFF"},
        {"INTEGER", "-2147483648", "80000000"},
        {"INTEGER", "305419896", "12345678"},
        {"LARGEINT", "-1", "FFFFFFFFFFFFFFFF"},
        {"LARGEINT", "4294967296", "100000000"},
        {"LARGEINT", "-9223372036854775808", "8000000000000000"},
    };
    for (const Case& c : cases) {
        // The value is built from the same text that is expected back, so the text check is a full
        // round trip through parsing and printing.
        auto v = make(c.type, c.text);
        EXPECT_EQ(textOf(*v), c.text) << c.type;
        EXPECT_EQ(hexOf(*v), c.hex) << c.type << " " << c.text;
    }
}

TEST_F(IntValueTest, SettersAndGetters) {
    auto s = make("SMALLINT");
    auto i = make("INTEGER");
    auto l = make("LARGEINT");
    EXPECT_EQ(s->setSmallInt(-7), 0);
    // The limits of the type are used on purpose: a setter or getter that passed the number
    // through a narrower type or a double would not return them intact.
    EXPECT_EQ(i->setInteger(INT_MIN), 0);
    EXPECT_EQ(l->setLargeInt(LONG_MAX), 0);
    EXPECT_EQ(s->getSmallInt(), -7);
    EXPECT_EQ(i->getInteger(), INT_MIN);
    EXPECT_EQ(l->getLargeInt(), LONG_MAX);
    // All three values were made NULL, so this shows that a successful setter clears the flag.
    EXPECT_FALSE(s->isNullValue() || i->isNullValue() || l->isNullValue());
    // Each class takes only its own setter.
    EXPECT_EQ(s->setInteger(1), -1);
    EXPECT_EQ(i->setLargeInt(1), -1);
    EXPECT_EQ(l->setSmallInt(1), -1);
    // Getters do not convert either: s still holds -7, yet asking it for an INTEGER gives 0.
    // Conversion between the integer types goes through toSmallInt, toInteger and toLargeInt.
    EXPECT_EQ(s->getInteger(), 0);
    EXPECT_EQ(l->getSmallInt(), 0);
    // nullify has to reset the number along with the flag. Without that, getSmallInt would still
    // give the -7 stored above.
    s->nullify();
    EXPECT_TRUE(s->isNullValue());
    EXPECT_EQ(s->getSmallInt(), 0);
}

// Narrowing is range-checked in both directions: 40000 and -32769 are refused as SMALLINT but
// accepted as INTEGER. -2147483648 still fits an INTEGER, while 2147483648 does not.
TEST_F(IntValueTest, Conversions) {
    struct Case {
        const char* type;
        const char* text;
        int smallRc, intRc;
        // The decimal is held as a whole number of hundredths, so 32767 at scale 2 becomes
        // 3276700.
        const char* decimalAt2;  // toDecimal at scale 2
    } cases[] = {
        {"SMALLINT", "-32768", 0, 0, "-3276800"},
        {"INTEGER", "32767", 0, 0, "3276700"},
        {"INTEGER", "40000", -1, 0, "4000000"},
        {"INTEGER", "-32769", -1, 0, "-3276900"},
        {"LARGEINT", "2147483647", -1, 0, "214748364700"},
        {"LARGEINT", "2147483648", -1, -1, "214748364800"},
        {"LARGEINT", "-2147483648", -1, 0, "-214748364800"},
        {"LARGEINT", "9223372036854775807", -1, -1, "922337203685477580700"},
    };
    for (const Case& c : cases) {
        auto v = make(c.type, c.text);
        // 11 is a marker that no row converts to, so finding it after a refused conversion proves
        // the output was not written.
        short sh = 11;
        int in = 11;
        EXPECT_EQ(v->toSmallInt(&sh), c.smallRc) << c.type << " " << c.text;
        if (c.smallRc) {
            EXPECT_EQ(sh, 11) << "untouched on failure";
        }
        EXPECT_EQ(v->toInteger(&in), c.intRc) << c.type << " " << c.text;
        if (c.intRc) {
            EXPECT_EQ(in, 11) << "untouched on failure";
        }
        // Conversion to long must succeed for all rows and be exact, which the text comparison
        // checks digit by digit. The last row needs a 64-bit long.
        long lg = 0;
        EXPECT_EQ(v->toLargeInt(&lg), 0);
        EXPECT_EQ(std::to_string(lg), c.text);
        double d = 0;
        EXPECT_EQ(v->toFloat(&d), 0);
        // The expectation is the cast and not the text, because 9223372036854775807 has no exact
        // double and is rounded by the conversion.
        EXPECT_EQ(d, double(lg));
        fcDecInt dec;
        ASSERT_EQ(v->toDecimal(&dec, 2), 0) << c.type << " " << c.text;
        EXPECT_EQ(valuetest::decText(dec), c.decimalAt2);
    }
    // 19 digits at scale 13 need 32: past what a decimal holds.
    auto big = make("LARGEINT", "1000000000000000000");
    fcDecInt dec;
    EXPECT_EQ(big->toDecimal(&dec, 12), 0);
    // The 19 digits of the number plus 12 zeros for the scale make 31, the longest result that is
    // accepted. The same dec is then reused, so its length also shows whether the refused call
    // touched it.
    EXPECT_EQ(dec.getLength(), 31);
    EXPECT_EQ(big->toDecimal(&dec, 13), -1);
    EXPECT_EQ(dec.getLength(), 31) << "untouched on failure";
}

// One calculation "a op b" stored into a target whose type may differ from both operands. The
// return code has three outcomes: 0 for success, -1 for a refusal such as overflow or an
// unsuitable operand, and 1 for a zero divisor.
struct MathCase {
    const char* target;
    SQL::MathOp op;
    const char* aType;
    const char* a;
    const char* bType;
    const char* b;
    int rc;
    const char* result;  // the target's text; it starts as 99
};

// The target's type sets the limits: 30000 + 30000 = 60000 would fit an int but is refused for a
// SMALLINT. Division cuts toward zero and the remainder takes the sign of the first operand, so 7
// by -2 gives -3 and 1, and -7 by 2 gives -3 and -1.
TEST_F(IntValueTest, Math) {
    const MathCase cases[] = {
        {"SMALLINT", SQL::MathAdd, "SMALLINT", "30000", "SMALLINT", "30000", -1, "99"},
        {"SMALLINT", SQL::MathMultiply, "SMALLINT", "100", "SMALLINT", "300", 0, "30000"},
        {"SMALLINT", SQL::MathSubtract, "SMALLINT", "-32768", "SMALLINT", "1", -1, "99"},
        {"SMALLINT", SQL::MathDivide, "SMALLINT", "-32768", "SMALLINT", "-1", -1, "99"},
        {"INTEGER", SQL::MathDivide, "INTEGER", "7", "INTEGER", "-2", 0, "-3"},
        {"INTEGER", SQL::MathRemainder, "INTEGER", "7", "INTEGER", "-2", 0, "1"},
        {"INTEGER", SQL::MathDivide, "INTEGER", "-7", "INTEGER", "2", 0, "-3"},
        {"INTEGER", SQL::MathRemainder, "INTEGER", "-7", "INTEGER", "2", 0, "-1"},
        {"INTEGER", SQL::MathDivide, "INTEGER", "1", "INTEGER", "0", 1, "99"},
        {"INTEGER", SQL::MathRemainder, "INTEGER", "1", "INTEGER", "0", 1, "99"},
        {"SMALLINT", SQL::MathDivide, "SMALLINT", "1", "SMALLINT", "0", 1, "99"},
        {"LARGEINT", SQL::MathRemainder, "LARGEINT", "1", "LARGEINT", "0", 1, "99"},
        // The minimum by -1 has no result; C's "/" and "%" would trap.
        {"INTEGER", SQL::MathDivide, "INTEGER", "-2147483648", "INTEGER", "-1", -1, "99"},
        {"INTEGER", SQL::MathRemainder, "INTEGER", "-2147483648", "INTEGER", "-1", -1, "99"},
        {"LARGEINT", SQL::MathDivide, "LARGEINT", "-9223372036854775808", "LARGEINT", "-1", -1,
         "99"},
        {"LARGEINT", SQL::MathRemainder, "LARGEINT", "-9223372036854775808", "LARGEINT", "-1", -1,
         "99"},
        {"INTEGER", SQL::MathDivide, "INTEGER", "-2147483648", "INTEGER", "1", 0, "-2147483648"},
        {"INTEGER", SQL::MathRemainder, "INTEGER", "-2147483647", "INTEGER", "-1", 0, "0"},
        {"INTEGER", SQL::MathAdd, "INTEGER", "2147483647", "INTEGER", "1", -1, "99"},
        {"INTEGER", SQL::MathSubtract, "INTEGER", "-2147483648", "INTEGER", "1", -1, "99"},
        {"INTEGER", SQL::MathMultiply, "INTEGER", "65536", "INTEGER", "65536", -1, "99"},
        {"LARGEINT", SQL::MathAdd, "LARGEINT", "9223372036854775807", "LARGEINT", "1", -1, "99"},
        {"LARGEINT", SQL::MathMultiply, "LARGEINT", "3000000000", "INTEGER", "3", 0, "9000000000"},
        {"LARGEINT", SQL::MathSubtract, "SMALLINT", "5", "LARGEINT", "9", 0, "-4"},
        // Operands enter through toInteger / toLargeInt.
        {"INTEGER", SQL::MathAdd, "DOUBLE", "2.9", "SMALLINT", "1", 0, "3"},
        {"INTEGER", SQL::MathAdd, "DECIMAL(5,1)", "2.5", "INTEGER", "0", 0, "2"},
        {"INTEGER", SQL::MathAdd, "LARGEINT", "3000000000", "INTEGER", "0", -1, "99"},
        {"INTEGER", SQL::MathAdd, "VARCHAR(5)", "1", "INTEGER", "1", -1, "99"},
        {"LARGEINT", SQL::MathAdd, "INTEGER", "1", "BOOLEAN", "TRUE", -1, "99"},
        {"INTEGER", SQL::MathOp(7), "INTEGER", "1", "INTEGER", "1", -1, "99"},
    };
    for (const MathCase& c : cases) {
        // No successful row yields 99, so a 99 afterwards means that the failed operation left the
        // target alone.
        auto target = make(c.target, "99");
        auto a = make(c.aType, c.a);
        auto b = make(c.bType, c.b);
        // The operator goes into the message as a number, which also works for the value 7 that is
        // no valid operator.
        std::string what = std::string(c.a) + " op" + std::to_string(c.op) + " " + c.b;
        EXPECT_EQ(target->math(c.op, a.get(), b.get()), c.rc) << what;
        EXPECT_EQ(textOf(*target), c.result) << what;
        EXPECT_FALSE(target->isNullValue()) << what;
    }
}

TEST_F(IntValueTest, MathClearsNullAndMayUseTheTargetAsOperand) {
    auto v = make("INTEGER");
    auto two = make("INTEGER", "2");
    // 2 + 2 is stored in a NULL target, which has to become a normal value.
    EXPECT_EQ(v->math(SQL::MathAdd, two.get(), two.get()), 0);
    EXPECT_FALSE(v->isNullValue());
    // The target is both operands here. They must be read before the result is written; 4 * 4 then
    // gives 16.
    EXPECT_EQ(v->math(SQL::MathMultiply, v.get(), v.get()), 0);
    EXPECT_EQ(textOf(*v), "16");
    auto failing = make("INTEGER");
    // The divisor is NULL and the number behind it is 0, so the call answers 1 as for any zero
    // divisor, and the NULL flag of the operand gets no code of its own.
    EXPECT_EQ(failing->math(SQL::MathDivide, two.get(), failing.get()), 1);
    EXPECT_TRUE(failing->isNullValue()) << "a zero divisor leaves the target as it was";
}

// The minimum has no positive counterpart: -32768 would become 32768, one past the SMALLINT range.
// It is refused with -1 and stays as it was. Negating NULL succeeds and leaves it NULL.
TEST_F(IntValueTest, Negate) {
    struct Case {
        const char* type;
        const char* text;  // null: a NULL value
        int rc;
        const char* after;
        int sign;  // getSign before
    } cases[] = {
        {"SMALLINT", "-32768", -1, "-32768", -1},
        {"SMALLINT", "32767", 0, "-32767", 1},
        {"INTEGER", "5", 0, "-5", 1},
        {"INTEGER", "0", 0, "0", 0},
        {"INTEGER", "-2147483648", -1, "-2147483648", -1},
        {"LARGEINT", "-9223372036854775808", -1, "-9223372036854775808", -1},
        {"LARGEINT", "-9", 0, "9", -1},
        {"INTEGER", nullptr, 0, "0", 0},
    };
    for (const Case& c : cases) {
        auto v = make(c.type, c.text);
        // The sign is read before negate runs, since the expected sign belongs to the original
        // value.
        EXPECT_EQ(v->getSign(), c.sign) << c.type << " " << (c.text ? c.text : "NULL");
        EXPECT_EQ(v->negate(), c.rc) << c.type << " " << (c.text ? c.text : "NULL");
        EXPECT_EQ(textOf(*v), c.after) << c.type;
        EXPECT_EQ(v->isNullValue(), c.text == nullptr);
    }
}

// Narrowing the wider side would give wrong orders: 100000 cut to 16 bits is -31072, and 1 would
// come out greater. Against DECIMAL(31,31), lining up the scales would need 19 + 31 = 50 digits,
// and the comparison still has to find the larger side.
TEST_F(IntValueTest, CompareAcrossTheNumericClass) {
    struct Case {
        const char* aType;
        const char* a;
        const char* bType;
        const char* b;
        // -1 has two meanings: "less", and "not comparable" for the VARCHAR and BOOLEAN rows.
        // testCompare, checked in the next test, keeps the two apart.
        int expected;
    } cases[] = {
        {"INTEGER", "5", "SMALLINT", "7", -1},
        {"SMALLINT", "7", "INTEGER", "5", 1},
        // The wider kind decides: 100000 does not fit a SMALLINT.
        {"SMALLINT", "1", "INTEGER", "100000", -1},
        {"SMALLINT", "1", "LARGEINT", "-5000000000", 1},
        {"INTEGER", "3", "LARGEINT", "3", 0},
        {"LARGEINT", "9223372036854775807", "INTEGER", "-1", 1},
        {"INTEGER", "3", "DECIMAL(5,2)", "3.00", 0},
        {"INTEGER", "3", "DECIMAL(5,2)", "3.01", -1},
        {"LARGEINT", "1000000000000000000", "DECIMAL(31,31)", ".5", 1},
        {"INTEGER", "2", "DOUBLE", "2.5", -1},
        {"SMALLINT", "-3", "REAL", "-3", 0},
        {"INTEGER", "1", "VARCHAR(3)", "1", -1},
        {"INTEGER", "1", "BOOLEAN", "TRUE", -1},
    };
    for (const Case& c : cases) {
        auto a = make(c.aType, c.a);
        auto b = make(c.bType, c.b);
        EXPECT_EQ(a->compare(b.get()), c.expected) << c.aType << " " << c.a << " vs " << c.bType
                                                   << " " << c.b;
    }
}

TEST_F(IntValueTest, TestCompare) {
    auto five = make("INTEGER", "5");
    auto seven = make("SMALLINT", "7");
    // The text reads 5 but belongs to another comparison class, so all operators must answer
    // Unknown, including the one for equality.
    auto text = make("VARCHAR(3)", "5");
    auto wide = make("DOUBLE", "5");
    // = <> < > <= >=
    const SQL::Boolean fiveSeven[] = {SQL::False, SQL::True, SQL::True,
                                      SQL::False, SQL::True, SQL::False};
    // 5 against the DOUBLE 5: equality and the two operators that include it are true, the rest
    // false.
    const SQL::Boolean fiveFive[] = {SQL::True,  SQL::False, SQL::False,
                                     SQL::False, SQL::True,  SQL::True};
    // The operator's number is the index into both tables, so they have to follow the order of
    // SQL::CompareOp. They hold six entries; a larger CompareOpCount would need more.
    for (int op = 0; op < SQL::CompareOpCount; op++) {
        EXPECT_EQ(five->testCompare(seven.get(), SQL::CompareOp(op)), fiveSeven[op]) << op;
        EXPECT_EQ(five->testCompare(wide.get(), SQL::CompareOp(op)), fiveFive[op]) << op;
        EXPECT_EQ(five->testCompare(text.get(), SQL::CompareOp(op)), SQL::Unknown) << op;
    }
    // The first number past the valid operators gives Unknown, not False.
    EXPECT_EQ(five->testCompare(seven.get(), SQL::CompareOp(6)), SQL::Unknown);
}

// isAssignableFrom judges the type and assign judges the value: CHAR "x" counts as assignable, yet
// the assignment fails with -1. Fractions are cut, so 3.9 becomes 3, and a COLOR source delivers
// its number, GREEN as 1 and BLUE as 2.
TEST_F(IntValueTest, AssignAndIsAssignableFrom) {
    struct Case {
        const char* target;
        const char* sourceType;
        const char* source;
        int assignable, rc;
        const char* result;  // the target starts as 99
    } cases[] = {
        {"INTEGER", "VARCHAR(10)", " 42 ", 1, 0, "42"},
        {"INTEGER", "CHAR(4)", "x", 1, -1, "99"},
        {"INTEGER", "DOUBLE", "3.9", 1, 0, "3"},
        {"INTEGER", "DOUBLE", "3e10", 1, -1, "99"},
        {"SMALLINT", "INTEGER", "40000", 1, -1, "99"},
        {"SMALLINT", "INTEGER", "-300", 1, 0, "-300"},
        {"INTEGER", "DECIMAL(5,2)", "1.50", 1, 0, "1"},
        {"LARGEINT", "DECIMAL(31,0)", "123456789012345678901", 1, -1, "99"},
        {"LARGEINT", "SMALLINT", "-2", 1, 0, "-2"},
        {"INTEGER", "COLOR", "GREEN", 1, 0, "1"},
        {"SMALLINT", "COLOR", "BLUE", 1, 0, "2"},
        {"INTEGER", "BOOLEAN", "TRUE", 0, -1, "99"},
    };
    for (const Case& c : cases) {
        auto target = make(c.target, "99");
        auto source = make(c.sourceType, c.source);
        std::string what = std::string(c.target) + " <- " + c.sourceType + " " + c.source;
        EXPECT_EQ(target->isAssignableFrom(source.get()), c.assignable) << what;
        // assign is called even where isAssignableFrom said 0, so it has to refuse a BOOLEAN by
        // itself.
        EXPECT_EQ(target->assign(source.get()), c.rc) << what;
        EXPECT_EQ(textOf(*target), c.result) << what;
    }
}

TEST_F(IntValueTest, AssignFromDateAndInterval) {
    // 0001-01-01 is day 1; 0100-01-01 is day 36160, past SMALLINT.
    valuetest::DateStandIn early(&q, fcDate(1, 1, 10, 0));
    // 36160 exceeds 32767 but fits the two wider types, which is why the expected code in the loop
    // depends on the type.
    valuetest::DateStandIn late(&q, fcDate(100, 1, 1, 0));
    valuetest::IntervalStandIn days(&q, 36);
    for (const char* type : {"SMALLINT", "INTEGER", "LARGEINT"}) {
        auto v = make(type, "99");
        EXPECT_EQ(v->isAssignableFrom(&early), 1) << type;
        EXPECT_EQ(v->isAssignableFrom(&days), 1) << type;
        EXPECT_EQ(v->assign(&early), 0) << type;
        EXPECT_EQ(textOf(*v), "10") << type;
        EXPECT_EQ(v->assign(&days), 0) << type;
        EXPECT_EQ(textOf(*v), "36") << type;
        EXPECT_EQ(v->assign(&late), std::string(type) == "SMALLINT" ? -1 : 0) << type;
    }
}

// Two integers give the wider type in either order. With a decimal type the larger precision and
// the decimal's scale are taken: INTEGER has 10 digits, so with DECIMAL(5,2) it gives
// DECIMAL(10,2). A null result means that there is no common type.
TEST_F(IntValueTest, CloneAndUnionTypes) {
    const valuetest::UnionCase cases[] = {
        {"INTEGER", "SMALLINT", "INTEGER"},
        {"SMALLINT", "INTEGER", "INTEGER"},
        {"SMALLINT", "SMALLINT", "SMALLINT"},
        {"LARGEINT", "INTEGER", "LARGEINT"},
        {"INTEGER", "LARGEINT", "LARGEINT"},
        {"INTEGER", "DECIMAL(5,2)", "DECIMAL(10,2)"},
        {"LARGEINT", "NUMERIC(31,3)", "NUMERIC(31,3)"},
        {"SMALLINT", "DOUBLE", "DOUBLE_PRECISION"},
        {"INTEGER", "VARCHAR(5)", nullptr},
        {"INTEGER", "BOOLEAN", nullptr},
    };
    valuetest::checkUnions(&q, cases, sizeof cases / sizeof cases[0]);
    for (const char* type : {"SMALLINT", "INTEGER", "LARGEINT"}) {
        auto v = make(type, "12");
        valuetest::ValuePtr c(v->cloneType());
        // ASSERT rather than EXPECT, because the lines below dereference the clone.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(typeOf(*c), type);
        EXPECT_TRUE(c->isNullValue()) << "a clone takes the type, not the value";
        EXPECT_EQ(textOf(*c), "0");
    }
}

}  // namespace
