// ctest-label: sql
// BOOLEAN: NULL exactly when unknown, the text form read with fixed ASCII
// case rules, comparison in the order unknown < FALSE < TRUE, assignment
// from BOOLEAN and text only, and the defaults for every numeric operation.
#include <gtest/gtest.h>

#include <string>

#include "tests/pc/sql/valuetest.h"

namespace {

using valuetest::hexOf;
using valuetest::textOf;
using valuetest::typeOf;

// Adds nothing to the shared fixture; it exists so that these tests form a suite of their own.
// Values come from the inherited make(type, text): with a text the value starts holding it,
// without one it starts NULL, and the tests below rely on both.
class BooleanValueTest : public valuetest::ValueTest {};

TEST_F(BooleanValueTest, TypeProperties) {
    auto b = make("BOOLEAN");
    EXPECT_EQ(b->getDataType(), SQL::DT_BOOLEAN);
    EXPECT_EQ(b->getType(), sqlValue::BooleanType);
    EXPECT_EQ(b->getCompClass(), sqlValueBase::BooleanClass);
    EXPECT_EQ(b->getPrecision(), 0);
    EXPECT_EQ(b->getScale(), 0);
    // Five is the length of FALSE, the longer of the two text forms.
    EXPECT_EQ(b->getCharWidth(), 5);
    EXPECT_EQ(b->getBinaryLength(), 1);
    EXPECT_EQ(typeOf(*b), "BOOLEAN");
    EXPECT_TRUE(b->isNullValue());
    EXPECT_EQ(b->getBoolean(), SQL::Unknown);
    // No numeric operation: the defaults answer.
    int i = 4;
    fcDecInt d(4);
    // A refused conversion must leave its output alone, so i is preset to 4 and looked at again
    // after the call.
    EXPECT_EQ(b->toInteger(&i), -1);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(b->toDecimal(&d, 0), -1);
    EXPECT_EQ(b->math(SQL::MathAdd, b.get(), b.get()), -1);
    EXPECT_EQ(b->negate(), -1);
    EXPECT_EQ(b->setInteger(1), -1);
}

TEST_F(BooleanValueTest, FromChar) {
    struct Case {
        const char* text;
        int rc;
        SQL::Boolean value;  // the value starts FALSE
    } cases[] = {
        {" true ", 0, SQL::True},
        {"1", 0, SQL::True},
        {"TrUe", 0, SQL::True},
        {"False", 0, SQL::False},
        {"  0  ", 0, SQL::False},
        {"yes", -1, SQL::False},
        {"", -1, SQL::False},
        {"   ", -1, SQL::False},
        {"TRUE!", -1, SQL::False},
        {"FALSEX", -1, SQL::False},  // longer than five
        {"\ttrue", -1, SQL::False},  // only blanks are trimmed
        {"t", -1, SQL::False},
        {"tru\xc3\xa9", -1, SQL::False},
        {"2", -1, SQL::False},
    };
    for (const Case& c : cases) {
        auto b = make("BOOLEAN");
        // Bring the value to a known, non-NULL FALSE first. A refused text must then show FALSE
        // and not NULL. In rows that expect FALSE anyway, the return code is what tells a store
        // from a refusal.
        ASSERT_EQ(b->setBoolean(SQL::True), 0);
        ASSERT_EQ(b->fromChar("0", 1), 0);
        EXPECT_EQ(b->fromChar(c.text, int(strlen(c.text))), c.rc) << "'" << c.text << "'";
        EXPECT_EQ(b->getBoolean(), c.value) << "'" << c.text << "'";
        EXPECT_FALSE(b->isNullValue()) << "'" << c.text << "'";
    }
    auto fresh = make("BOOLEAN");
    // The same refusal on a value that was never set: it has to stay NULL, not fall to FALSE.
    EXPECT_EQ(fresh->fromChar("yes", 3), -1);
    EXPECT_TRUE(fresh->isNullValue());
    EXPECT_EQ(fresh->fromChar(nullptr, 3), -1);
}

TEST_F(BooleanValueTest, SetBooleanAndTextForms) {
    struct Case {
        SQL::Boolean b;
        bool null;
        const char* text;
        const char* hex;
    } cases[] = {
        {SQL::True, false, "TRUE", "2"},
        {SQL::False, false, "FALSE", "1"},
        {SQL::Unknown, true, "", "0"},
    };
    for (const Case& c : cases) {
        // Starting from TRUE makes the FALSE and Unknown rows prove that the old state was
        // replaced. The hex digits 0, 1 and 2 follow the comparison order unknown, FALSE, TRUE.
        auto b = make("BOOLEAN", "TRUE");
        EXPECT_EQ(b->setBoolean(c.b), 0);
        EXPECT_EQ(b->isNullValue(), c.null) << c.b;
        EXPECT_EQ(b->getBoolean(), c.b);
        EXPECT_EQ(textOf(*b), c.text);
        EXPECT_EQ(hexOf(*b), c.hex);
    }
    auto b = make("BOOLEAN", "TRUE");
    // nullify must end in the same state as setBoolean(Unknown): flag and value have to agree.
    b->nullify();
    EXPECT_TRUE(b->isNullValue());
    EXPECT_EQ(b->getBoolean(), SQL::Unknown);
}

TEST_F(BooleanValueTest, CompareAndTestCompare) {
    auto t = make("BOOLEAN", "TRUE");
    auto f = make("BOOLEAN", "FALSE");
    auto u = make("BOOLEAN");
    auto i = make("INTEGER", "1");
    EXPECT_EQ(t->compare(f.get()), 1);
    EXPECT_EQ(f->compare(t.get()), -1);
    // compare gives a NULL a place, below FALSE, instead of answering that the result is unknown.
    EXPECT_EQ(u->compare(f.get()), -1);
    EXPECT_EQ(t->compare(t.get()), 0);
    // An INTEGER is another class, so compare answers -1 without looking at the values, even
    // though TRUE and 1 look alike. testCompare reports the mismatch as Unknown, whichever
    // operator is asked for.
    EXPECT_EQ(t->compare(i.get()), -1);
    EXPECT_EQ(t->testCompare(f.get(), SQL::OpLT), SQL::False);
    EXPECT_EQ(t->testCompare(f.get(), SQL::OpNE), SQL::True);
    for (int op = 0; op < SQL::CompareOpCount; op++)
        EXPECT_EQ(t->testCompare(i.get(), SQL::CompareOp(op)), SQL::Unknown) << op;
}

TEST_F(BooleanValueTest, AssignAndTypeAlgebra) {
    struct Case {
        const char* sourceType;
        const char* source;  // null: a NULL source
        int assignable, rc;
        SQL::Boolean value;  // the target starts FALSE
    } cases[] = {
        {"BOOLEAN", "TRUE", 1, 0, SQL::True},
        {"BOOLEAN", nullptr, 1, 0, SQL::Unknown},  // the target becomes NULL
        {"VARCHAR(9)", " false ", 1, 0, SQL::False},
        {"CHAR(5)", "1", 1, 0, SQL::True},
        {"VARCHAR(9)", "maybe", 1, -1, SQL::False},
        {"INTEGER", "1", 0, -1, SQL::False},
        {"COLOR", "RED", 0, -1, SQL::False},
    };
    for (const Case& c : cases) {
        auto target = make("BOOLEAN", "FALSE");
        auto source = make(c.sourceType, c.source);
        // isAssignableFrom judges the type alone. The text "maybe" comes from an assignable
        // VARCHAR, so this gives 1 while assign still returns -1 and the target keeps FALSE.
        EXPECT_EQ(target->isAssignableFrom(source.get()), c.assignable) << c.sourceType;
        EXPECT_EQ(target->assign(source.get()), c.rc) << c.sourceType;
        EXPECT_EQ(target->getBoolean(), c.value) << c.sourceType;
        EXPECT_EQ(target->isNullValue(), c.value == SQL::Unknown) << c.sourceType;
    }
    auto b = make("BOOLEAN", "TRUE");
    auto other = make("BOOLEAN");
    auto i = make("INTEGER");
    // unionType hands back a new value that the caller owns, hence the ValuePtr around it, or null
    // when the types have no common one. The last two checks ask in both directions.
    valuetest::ValuePtr u(b->unionType(other.get()));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(typeOf(*u), "BOOLEAN");
    EXPECT_TRUE(u->isNullValue());
    EXPECT_EQ(valuetest::ValuePtr(b->unionType(i.get())), nullptr);
    EXPECT_EQ(valuetest::ValuePtr(i->unionType(b.get())), nullptr);
    // cloneType copies the type only: b holds TRUE, yet its clone is NULL.
    valuetest::ValuePtr clone(b->cloneType());
    EXPECT_EQ(typeOf(*clone), "BOOLEAN");
    EXPECT_TRUE(clone->isNullValue());
}

}  // namespace
