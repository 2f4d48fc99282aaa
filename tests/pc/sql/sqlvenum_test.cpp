// ctest-label: sql
// ENUMERATED over the fake database's COLOR type (RED, GREEN, BLUE) and its
// unknown type 1: resolving an unresolved value from a name, refusals that
// leave the value alone, ordinal conversions, comparison only within one
// resolved type, assignment sources, and a query without a database.
#include <gtest/gtest.h>

#include <string>

#include "tests/pc/sql/valuetest.h"

namespace {

using valuetest::decText;
using valuetest::hexOf;
using valuetest::textOf;
using valuetest::typeOf;

// The three factories give the states these tests combine: a value of type COLOR, a value with no
// type yet (type -1, count 0), and a value of type 1 with count 2. All are built on the fixture's
// query q, the same one make() values are compared with.
class EnumValueTest : public valuetest::ValueTest {
protected:
    // Without a name the value keeps its type but stays null. With a name it is set through
    // fromChar; a refusal is reported as a non-fatal failure, so the caller still gets a non-null
    // pointer and the test carries on with a null value.
    std::unique_ptr<sqlEnumValue> color(const char* name = nullptr) {
        auto v = std::make_unique<sqlEnumValue>(&q, FakeDatabase::ColorType, FakeDatabase::ColorCount);
        if (name) {
            EXPECT_EQ(v->fromChar(name, int(strlen(name))), 0) << name;
        }
        return v;
    }
    std::unique_ptr<sqlEnumValue> unresolved() { return std::make_unique<sqlEnumValue>(&q, -1, 0); }
    // Type 1 has a number and a count but no name in the fake database, so it stands for a type
    // that is set and yet differs from COLOR.
    std::unique_ptr<sqlEnumValue> foreign() { return std::make_unique<sqlEnumValue>(&q, 1, 2); }
};

TEST_F(EnumValueTest, TypeProperties) {
    auto c = color();
    EXPECT_EQ(typeOf(*c), "ENUMERATED(COLOR)");
    EXPECT_EQ(c->getDataType(), SQL::DT_ENUMERATED);
    EXPECT_EQ(c->getType(), sqlValue::EnumType);
    EXPECT_EQ(c->getCompClass(), sqlValueBase::EnumClass);
    EXPECT_EQ(c->getPrecision(), FakeDatabase::ColorType);
    EXPECT_EQ(c->getScale(), FakeDatabase::ColorCount);
    EXPECT_EQ(c->getCharWidth(), 5);  // the database's longest name
    EXPECT_EQ(c->getBinaryLength(), 4);
    // A null value reports ordinal -1, and the hex form below shows the same number as 32 bits,
    // FFFFFFFF. Leading zeros are not printed: GREEN, ordinal 1, gives just "1" in
    // OrdinalConversions.
    EXPECT_EQ(c->getEnum(), -1);
    EXPECT_EQ(c->getEnumType(), FakeDatabase::ColorType);
    EXPECT_TRUE(c->isNullValue());
    EXPECT_EQ(textOf(*c), "");
    EXPECT_EQ(hexOf(*c), "FFFFFFFF");

    auto u = unresolved();
    EXPECT_EQ(typeOf(*u), "ENUMERATED(Unresolved)");
    EXPECT_EQ(u->getPrecision(), -1);
    EXPECT_EQ(u->getScale(), 0);
    EXPECT_EQ(typeOf(*foreign()), "ENUMERATED()") << "a type the database cannot name";
}

TEST_F(EnumValueTest, FromChar) {
    struct Case {
        const char* text;
        int rc;
        const char* name;  // the value starts as RED
        int ordinal;
    } cases[] = {
        {" GREEN ", 0, "GREEN", 1},
        {"BLUE", 0, "BLUE", 2},
        {"PURPLE", -1, "RED", 0},
        {"green", -1, "RED", 0},  // names are compared exactly
        {"", -1, "RED", 0},
        {"\tBLUE", -1, "RED", 0},
    };
    // Each case gets a new RED value, so a refused text must leave both name RED and ordinal 0
    // behind. Blanks around a name are skipped, but a tab counts as part of it: " GREEN " is taken
    // and "\tBLUE" is refused.
    for (const Case& c : cases) {
        auto v = color("RED");
        EXPECT_EQ(v->fromChar(c.text, int(strlen(c.text))), c.rc) << c.text;
        EXPECT_EQ(textOf(*v), c.name) << c.text;
        EXPECT_EQ(v->getEnum(), c.ordinal) << c.text;
        // A refusal must not turn the value null either, not even for the empty text.
        EXPECT_FALSE(v->isNullValue());
    }
}

// The steps run on one value and their order matters: the refusals come first, while the value has
// no type, because the accepted name fixes the type for good in the later checks.
TEST_F(EnumValueTest, UnresolvedValueLearnsItsTypeFromAName) {
    auto v = unresolved();
    EXPECT_EQ(v->fromChar("PURPLE", 6), -1);
    EXPECT_EQ(typeOf(*v), "ENUMERATED(Unresolved)") << "a refused name resolves nothing";
    EXPECT_TRUE(v->isNullValue());
    EXPECT_EQ(v->setEnum(0), -1) << "no ordinals before the type is known";
    // The length 5 counts the leading blank. One accepted name sets type, count and ordinal
    // together, which the checks below read back one by one.
    EXPECT_EQ(v->fromChar(" BLUE", 5), 0);
    EXPECT_EQ(typeOf(*v), "ENUMERATED(COLOR)");
    EXPECT_EQ(v->getEnumType(), FakeDatabase::ColorType);
    EXPECT_EQ(v->getScale(), FakeDatabase::ColorCount);
    EXPECT_EQ(v->getEnum(), 2);
    EXPECT_EQ(textOf(*v), "BLUE");
}

TEST_F(EnumValueTest, SetEnumAndNullify) {
    struct Case {
        int ordinal;
        int rc;
        const char* name;  // the value starts as GREEN
    } cases[] = {
        {0, 0, "RED"}, {2, 0, "BLUE"}, {-1, -1, "GREEN"}, {3, -1, "GREEN"},
    };
    // Valid ordinals run from 0 to count - 1, here 0 to 2, so 3 is the first one too high. Ordinal
    // -1 is what getEnum reports for null, but setting it is refused and keeps GREEN; nullify
    // below is the way to null.
    for (const Case& c : cases) {
        auto v = color("GREEN");
        EXPECT_EQ(v->setEnum(c.ordinal), c.rc) << c.ordinal;
        EXPECT_EQ(textOf(*v), c.name) << c.ordinal;
    }
    auto v = color("GREEN");
    v->nullify();
    EXPECT_TRUE(v->isNullValue());
    EXPECT_EQ(textOf(*v), "");
    EXPECT_EQ(v->getEnum(), -1);
    EXPECT_EQ(v->getEnumName().length(), 0);
}

TEST_F(EnumValueTest, OrdinalConversions) {
    auto v = color("GREEN");
    short s = 0;
    int i = 0;
    long l = 0;
    double d = 0;
    fcDecInt dec;
    EXPECT_EQ(v->toSmallInt(&s), 0);
    EXPECT_EQ(v->toInteger(&i), 0);
    EXPECT_EQ(v->toLargeInt(&l), 0);
    EXPECT_EQ(v->toFloat(&d), 0);
    // Scale 2 asks for two decimal places, so ordinal 1 becomes 1.00, held as the integer 100.
    EXPECT_EQ(v->toDecimal(&dec, 2), 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(decText(dec), "100");
    EXPECT_EQ(hexOf(*v), "1");
    // Ordinals convert to numbers but take no part in arithmetic, even when both operands and the
    // target are the same COLOR value.
    EXPECT_EQ(v->math(SQL::MathAdd, v.get(), v.get()), -1);
}

TEST_F(EnumValueTest, CompareOnlyWithinOneResolvedType) {
    auto red = color("RED");
    auto blue = color("BLUE");
    auto blue2 = color("BLUE");
    auto other = foreign();
    auto u1 = unresolved();
    auto u2 = unresolved();
    auto one = make("INTEGER", "1");
    // Order follows the ordinals, not the spelling: RED is 0 and BLUE is 2, though BLUE sorts
    // first as text.
    EXPECT_EQ(red->compare(blue.get()), -1);
    EXPECT_EQ(blue->compare(red.get()), 1);
    EXPECT_EQ(blue->compare(blue2.get()), 0);
    // compare returns -1 both for "less" and for "not comparable", so a single -1 proves little.
    // Here both directions give -1, which no ordering could do.
    EXPECT_EQ(red->compare(other.get()), -1);
    EXPECT_EQ(other->compare(red.get()), -1);
    EXPECT_EQ(u1->compare(u2.get()), -1);
    EXPECT_EQ(red->compare(one.get()), -1);
    EXPECT_EQ(red->testCompare(blue.get(), SQL::OpLT), SQL::True);
    EXPECT_EQ(blue->testCompare(blue2.get(), SQL::OpEQ), SQL::True);
    // testCompare tells the two meanings of -1 apart: a comparison with an INTEGER is Unknown, not
    // False.
    EXPECT_EQ(red->testCompare(one.get(), SQL::OpEQ), SQL::Unknown);
}

TEST_F(EnumValueTest, AssignAndIsAssignableFrom) {
    valuetest::IntervalStandIn one(&q, 1);
    auto green = color("GREEN");
    auto other = foreign();
    // The two return codes answer different questions. isAssignableFrom looks at the kind of
    // source, so INTEGER 5 gives 1; assign also needs a usable value, so the same source gives -1
    // because COLOR ends at 2.
    struct Case {
        const char* what;
        const sqlValueBase* source;
        int assignable, rc;
        const char* name;  // the target starts as RED
    } cases[] = {
        {"COLOR GREEN", green.get(), 1, 0, "GREEN"},
        {"another enumerated type", other.get(), 1, -1, "RED"},
        {"INTEGER 2", make("INTEGER", "2").release(), 1, 0, "BLUE"},
        {"INTEGER 5", make("INTEGER", "5").release(), 1, -1, "RED"},
        {"DOUBLE 1.9", make("DOUBLE", "1.9").release(), 1, 0, "GREEN"},
        {"LARGEINT 2^40", make("LARGEINT", "1099511627776").release(), 1, -1, "RED"},
        {"DECIMAL 2.00", make("DECIMAL(5,2)", "2").release(), 1, 0, "BLUE"},
        {"VARCHAR BLUE", make("VARCHAR(5)", "BLUE").release(), 1, 0, "BLUE"},
        {"VARCHAR PINK", make("VARCHAR(5)", "PINK").release(), 1, -1, "RED"},
        {"INTERVAL 1", &one, 1, 0, "GREEN"},
        {"BOOLEAN", make("BOOLEAN", "TRUE").release(), 0, -1, "RED"},
    };
    // DOUBLE 1.9 is truncated to ordinal 1, GREEN. For LARGEINT 2^40 the return code is what
    // counts: cutting it to 32 bits would give 0, which is RED, the name the target already has.
    for (const Case& c : cases) {
        auto target = color("RED");
        EXPECT_EQ(target->isAssignableFrom(c.source), c.assignable) << c.what;
        EXPECT_EQ(target->assign(c.source), c.rc) << c.what;
        EXPECT_EQ(textOf(*target), c.name) << c.what;
    }
    // The released sources belong to the query, which frees them.

    auto u = unresolved();
    EXPECT_EQ(u->assign(green.get()), 0) << "an unresolved target takes the name";
    EXPECT_EQ(typeOf(*u), "ENUMERATED(COLOR)");
    EXPECT_EQ(textOf(*u), "GREEN");
    auto target = color("RED");
    auto empty = unresolved();
    // The target already has a type here, so it needs a name from the source, and the failed
    // assignment must leave RED in place.
    EXPECT_EQ(target->assign(empty.get()), -1) << "an unresolved source has no name";
    EXPECT_EQ(textOf(*target), "RED");
}

TEST_F(EnumValueTest, CloneAndUnionTypes) {
    auto c = color("BLUE");
    auto c2 = color();
    auto other = foreign();
    auto i = make("INTEGER");
    // cloneType copies type and count but not the value: the clone of BLUE is null. It returns a
    // raw pointer that the caller owns, hence the ValuePtr.
    valuetest::ValuePtr clone(c->cloneType());
    EXPECT_EQ(typeOf(*clone), "ENUMERATED(COLOR)");
    EXPECT_TRUE(clone->isNullValue());
    EXPECT_EQ(clone->getScale(), FakeDatabase::ColorCount);
    valuetest::ValuePtr u(c->unionType(c2.get()));
    // This must be an ASSERT, since the next line dereferences the result.
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(typeOf(*u), "ENUMERATED(COLOR)");
    // Null means there is no common type. Wrapping the result in a ValuePtr frees it if a value is
    // returned after all and the check fails.
    EXPECT_EQ(valuetest::ValuePtr(c->unionType(other.get())), nullptr);
    EXPECT_EQ(valuetest::ValuePtr(c->unionType(i.get())), nullptr);
    EXPECT_EQ(valuetest::ValuePtr(i->unionType(c.get())), nullptr);
}

// Plain TEST is used instead of the fixture, because the query must be built here with null
// pointers. It is declared before the values that point to it, so it is destroyed after them.
TEST(EnumWithoutDatabase, RefusesEveryNameAndOrdinal) {
    sqlQueryRep q(nullptr, nullptr);
    sqlEnumValue v(&q, -1, 0);
    EXPECT_EQ(v.fromChar("RED", 3), -1);
    EXPECT_EQ(v.setEnum(0), -1);
    EXPECT_EQ(v.getCharWidth(), 0);
    EXPECT_EQ(typeOf(v), "ENUMERATED(Unresolved)");
    // A type number and a count of 3 are not enough: ordinal 0 is in range and is still refused,
    // and the type is described as unresolved.
    sqlEnumValue typed(&q, 0, 3);
    EXPECT_EQ(typed.setEnum(0), -1);
    EXPECT_EQ(typeOf(typed), "ENUMERATED(Unresolved)");
}

}  // namespace
