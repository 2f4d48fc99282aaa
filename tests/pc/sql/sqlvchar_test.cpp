// ctest-label: sql
// CHAR and VARCHAR: the buffer policy (inline up to 83 bytes, growth by half
// again up to the declared length, kept between stores), storing with cuts
// reported as 1, concatenation, case folding through UTF-16, hexadecimal
// literals, the blank-padding comparison rule, assignment from every type,
// and stores whose source lies in the value's own buffer.
#include <gtest/gtest.h>

#include <string>

#include "tests/pc/sql/valuetest.h"

namespace {

using valuetest::hexOf;
using valuetest::textOf;
using valuetest::typeOf;

// Besides make(), which takes a type as text, these tests need to choose the starting buffer size.
// makeChar therefore builds the value directly on the query q of the base fixture.
class CharValueTest : public valuetest::ValueTest {
protected:
    // An initial of -1 asks for no particular size: a VARCHAR then starts with its declared length
    // but at most 1024 bytes, and a CHAR with its full length.
    std::unique_ptr<sqlCharValue> makeChar(int length, SQL::StringForm form, int initial = -1) {
        return std::make_unique<sqlCharValue>(&q, length, form, initial);
    }
};

// Reads the stored bytes by pointer and length, so padding blanks and zero bytes inside the text
// count and no terminator is needed.
std::string held(const sqlValueBase& v) { return std::string(v.getCharPtr(), size_t(v.getCharLength())); }

TEST_F(CharValueTest, TypeProperties) {
    auto c = make("CHAR(5)");
    auto v = make("VARCHAR(10)", "ab");
    EXPECT_EQ(c->getDataType(), SQL::DT_CHAR);
    EXPECT_EQ(v->getDataType(), SQL::DT_VARCHAR);
    EXPECT_EQ(typeOf(*c), "CHAR(5)");
    EXPECT_EQ(typeOf(*v), "VARCHAR(10)");
    EXPECT_EQ(c->getForm(), SQL::FormChar);
    EXPECT_EQ(v->getForm(), SQL::FormVarChar);
    EXPECT_EQ(c->getPrecision(), 5);
    EXPECT_EQ(c->getCharWidth(), 5);
    EXPECT_EQ(c->getBinaryLength(), 5);
    EXPECT_EQ(v->getPrecision(), 10);
    EXPECT_EQ(v->getCharWidth(), 10);
    // For a VARCHAR the binary length follows the text held, here 2, while precision and width
    // stay at the declared 10. A CHAR is always padded, so its three figures agree.
    EXPECT_EQ(v->getBinaryLength(), 2);
    EXPECT_EQ(v->getCharLength(), 2);
    EXPECT_EQ(c->getScale(), 0);
    EXPECT_EQ(c->getCompClass(), sqlValueBase::CharClass);
    EXPECT_EQ(v->getType(), sqlValue::CharType);
    // A fresh CHAR holds its empty text: all blanks.
    EXPECT_TRUE(c->isNullValue());
    EXPECT_EQ(held(*c), "     ");
    // What character values do not support answers as the defaults say.
    double x = 1.5;
    EXPECT_EQ(c->setFloat(x), -1);
    EXPECT_TRUE(c->isNullValue());
    int i = 7;
    EXPECT_EQ(v->toInteger(&i), -1);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(v->math(SQL::MathAdd, v.get(), v.get()), -1);
    EXPECT_EQ(v->negate(), -1);
    // A negative declared length is taken as 0.
    auto negative = makeChar(-4, SQL::FormVarChar);
    EXPECT_EQ(negative->getPrecision(), 0);
}

TEST_F(CharValueTest, BufferPolicy) {
    // Three rules meet here. The declared length caps the buffer, so VARCHAR(50) reports 50
    // although the inline area has 83 bytes. A smaller request is raised to the inline size, 10 to
    // 83. A CHAR ignores the request, because its padding needs the whole length from the start.
    struct Case {
        int length;
        SQL::StringForm form;
        int initial;
        int capacity;
    } cases[] = {
        {5000, SQL::FormVarChar, -1, 1024},
        {200, SQL::FormVarChar, -1, 200},
        {50, SQL::FormVarChar, -1, 50},
        {5000, SQL::FormVarChar, 83, 83},
        {5000, SQL::FormVarChar, 10, 83},  // the inline area is always used whole
        {5000, SQL::FormVarChar, 84, 84},
        {100, SQL::FormChar, -1, 100},
        {100, SQL::FormChar, 10, 100},  // a CHAR always holds its length
        {0, SQL::FormVarChar, -1, 0},
    };
    for (const Case& c : cases) {
        auto v = makeChar(c.length, c.form, c.initial);
        EXPECT_EQ(v->getCapacity(), c.capacity) << c.length << " " << c.form << " " << c.initial;
    }
}

TEST_F(CharValueTest, VarCharGrowsByHalfAgainAndKeepsItsBuffer) {
    auto v = makeChar(5000, SQL::FormVarChar);
    const std::string a2000(2000, 'a'), b4000(4000, 'b'), c100(100, 'c');
    EXPECT_EQ(v->getCapacity(), 1024);
    EXPECT_EQ(v->fromChar(a2000.data(), 2000), 0);
    // Growth starts from the length needed, not from the old capacity: 2000 plus half of it is
    // 3000, where half again of 1024 would be only 1536. For 4000 bytes the rule gives 6000, which
    // the declared 5000 cuts back.
    EXPECT_EQ(v->getCapacity(), 3000);
    EXPECT_EQ(held(*v), a2000);
    EXPECT_EQ(v->fromChar(b4000.data(), 4000), 0);
    EXPECT_EQ(v->getCapacity(), 5000);  // the declared length caps the growth
    EXPECT_EQ(held(*v), b4000);
    // Shorter stores must reuse the array, so the pointer is remembered and compared after two of
    // them.
    const char* buffer = v->getCharPtr();
    EXPECT_EQ(v->fromChar(c100.data(), 100), 0);
    EXPECT_EQ(v->fromChar("x", 1), 0);
    EXPECT_EQ(v->getCharPtr(), buffer) << "no new buffer for shorter texts";
    EXPECT_EQ(v->getCapacity(), 5000);

    // 84 bytes is the first length that does not fit the inline area: 84 + 42 gives 126.
    auto small = makeChar(5000, SQL::FormVarChar, 83);
    const std::string d84(84, 'd');
    EXPECT_EQ(small->fromChar(d84.data(), 84), 0);
    EXPECT_EQ(small->getCapacity(), 126);
    EXPECT_EQ(held(*small), d84);
}

TEST_F(CharValueTest, FromChar) {
    struct Case {
        const char* type;
        const char* text;
        int rc;
        const char* stored;
    } cases[] = {
        {"CHAR(5)", "ab", 0, "ab   "},
        {"CHAR(5)", "abcdefg", 1, "abcde"},
        {"CHAR(5)", "abcde  ", 0, "abcde"},  // only blanks were cut
        {"CHAR(5)", "", 0, "     "},
        {"VARCHAR(5)", "ab", 0, "ab"},
        {"VARCHAR(5)", "abcdef", 1, "abcde"},
        {"VARCHAR(5)", "abcde ", 0, "abcde"},
        {"VARCHAR(5)", "abcde\t", 1, "abcde"},
        {"VARCHAR(5)", "", 0, ""},
        {"VARCHAR(5)", " a ", 0, " a "},  // no trimming
        {"CHAR(0)", "", 0, ""},
        {"CHAR(0)", "x", 1, ""},
    };
    for (const Case& c : cases) {
        auto v = make(c.type);
        // Leaves old bytes and a non-NULL flag behind. The rows then show that a shorter or empty
        // text replaces the old one completely, with the rest of a CHAR filled with blanks.
        v->fromChar("zz", 2);  // cut in CHAR(0)
        EXPECT_EQ(v->fromChar(c.text, int(strlen(c.text))), c.rc) << c.type << " '" << c.text << "'";
        EXPECT_EQ(held(*v), c.stored) << c.type << " '" << c.text << "'";
        EXPECT_FALSE(v->isNullValue());
    }
    auto v = make("VARCHAR(5)", "abc");
    EXPECT_EQ(v->setChar("xy", -3), 0) << "a negative length counts as 0";
    EXPECT_EQ(held(*v), "");
    // A null pointer is accepted with 0 even when the length says 3, and the value still takes a
    // normal text afterwards.
    EXPECT_EQ(v->setChar(nullptr, 3), 0);
    EXPECT_EQ(v->setChar("xyz", 3), 0);
    EXPECT_EQ(held(*v), "xyz");
}

TEST_F(CharValueTest, Nullify) {
    auto c = make("CHAR(3)", "abc");
    auto v = make("VARCHAR(3)", "abc");
    // Going NULL also resets the text: the CHAR keeps its length of 3 but turns to blanks, the
    // VARCHAR drops to length 0.
    c->nullify();
    v->nullify();
    EXPECT_TRUE(c->isNullValue());
    EXPECT_TRUE(v->isNullValue());
    EXPECT_EQ(held(*c), "   ");
    EXPECT_EQ(held(*v), "");
}

TEST_F(CharValueTest, FromConcat) {
    // The cut is judged on the joined text, not on either part. "abc " with " x" joins to "abc
    // x", and the part cut off holds an x, so the result is 1. "abc " with two blanks loses
    // nothing but blanks and gives 0.
    struct Case {
        const char* type;
        const char* a;
        const char* b;
        int rc;
        const char* stored;
    } cases[] = {
        {"VARCHAR(3)", "ab", "c  ", 0, "abc"},
        {"VARCHAR(3)", "ab", "cd", 1, "abc"},
        {"VARCHAR(3)", "abcd", "", 1, "abc"},
        {"VARCHAR(3)", "abc ", "  ", 0, "abc"},
        {"VARCHAR(3)", "abcd", "  ", 1, "abc"},
        {"VARCHAR(3)", "abc ", " x", 1, "abc"},
        {"CHAR(5)", "a", "b", 0, "ab   "},
        {"VARCHAR(10)", "", "", 0, ""},
        {"VARCHAR(10)", "", "xyz", 0, "xyz"},
    };
    for (const Case& c : cases) {
        auto v = make(c.type);
        EXPECT_EQ(v->fromConcat(c.a, int(strlen(c.a)), c.b, int(strlen(c.b))), c.rc)
            << c.type << " '" << c.a << "' || '" << c.b << "'";
        EXPECT_EQ(held(*v), c.stored) << c.type << " '" << c.a << "' || '" << c.b << "'";
        EXPECT_FALSE(v->isNullValue());
    }
    auto v = make("VARCHAR(3)");
    EXPECT_EQ(v->fromConcat("ab", -1, nullptr, 5), 0) << "negative lengths and null count as 0";
    EXPECT_EQ(held(*v), "");

    // Each half alone would fit the first 1024 bytes. The buffer has to be sized for the sum: 2000
    // bytes grow it to 3000.
    auto big = makeChar(5000, SQL::FormVarChar);
    const std::string a(1000, 'a'), b(1000, 'b');
    EXPECT_EQ(big->fromConcat(a.data(), 1000, b.data(), 1000), 0);
    EXPECT_EQ(big->getCapacity(), 3000);
    EXPECT_EQ(held(*big), a + b);
}

TEST_F(CharValueTest, StoresFromTheValuesOwnText) {
    auto v = make("VARCHAR(10)", "abc");
    // Both sources are the value's own three bytes, which must still be intact when the second
    // copy is made.
    EXPECT_EQ(v->fromConcat(v->getCharPtr(), 3, v->getCharPtr(), 3), 0);
    EXPECT_EQ(held(*v), "abcabc");
    // The second source starts where "xy" is to be written. Writing "xy" first would turn the
    // source into "xyca" and the result into "xyxyca", so the second part has to be moved or saved
    // before the first is stored.
    EXPECT_EQ(v->fromConcat("xy", 2, v->getCharPtr(), 4), 0);
    EXPECT_EQ(held(*v), "xyabca");
    // Here the opposite order matters. The first source is "abc" at offset 2, and the "!" goes to
    // offset 3, inside it. Writing the "!" first would give "a!c!".
    EXPECT_EQ(v->fromConcat(v->getCharPtr() + 2, 3, "!", 1), 0);
    EXPECT_EQ(held(*v), "abc!");
    // Source and target overlap with a shift of one byte to the left, which needs a copy that
    // allows overlap.
    EXPECT_EQ(v->fromChar(v->getCharPtr() + 1, 3), 0);
    EXPECT_EQ(held(*v), "bc!");
    EXPECT_EQ(v->fromFold(v->getCharPtr(), 3, SQL::FoldUpper), 0);
    EXPECT_EQ(held(*v), "BC!");

    // Growing while the source is the old buffer: the outgrown array
    // stays until the new text is written (the sanitizer build checks it).
    auto big = makeChar(5000, SQL::FormVarChar, 83);
    // 80 bytes still fit the inline area. The first doubling to 160 therefore leaves that area,
    // with 240 bytes as the new capacity, and the second to 320 outgrows an array allocated
    // before. Both kinds of old buffer serve as a source.
    const std::string a80(80, 'a');
    ASSERT_EQ(big->fromChar(a80.data(), 80), 0);
    EXPECT_EQ(big->fromConcat(big->getCharPtr(), 80, big->getCharPtr(), 80), 0);
    EXPECT_EQ(held(*big), a80 + a80);
    EXPECT_EQ(big->getCapacity(), 240);
    EXPECT_EQ(big->fromConcat(big->getCharPtr(), 160, big->getCharPtr(), 160), 0);
    EXPECT_EQ(held(*big), std::string(320, 'a'));

    auto hex = make("VARCHAR(10)", "414243");
    // Byte i of the result comes from digits 2i and 2i+1, so the three bytes land on digits of
    // their own source.
    EXPECT_EQ(hex->fromHex(hex->getCharPtr(), 6), 0);
    EXPECT_EQ(held(*hex), "ABC");
}

TEST_F(CharValueTest, FromFold) {
    // The byte \xff is not valid UTF-8 and becomes U+FFFD, three bytes long. One input byte can
    // thus overflow a VARCHAR(2), which gives 1 and a cut in the middle of the character. The last
    // row has 300 characters but 301 bytes.
    struct Case {
        const char* type;
        std::string text;
        SQL::FoldOp op;
        int rc;
        std::string stored;
    } cases[] = {
        // No single upper-case character exists for sharp s.
        {"VARCHAR(20)", "straße", SQL::FoldUpper, 0, "STRAßE"},
        {"VARCHAR(20)", "ÀÉ", SQL::FoldLower, 0, "àé"},
        {"VARCHAR(20)", "abc", SQL::FoldUpper, 0, "ABC"},
        {"VARCHAR(20)", "ABC", SQL::FoldLower, 0, "abc"},
        {"VARCHAR(20)", "\xff", SQL::FoldUpper, 0, "\xEF\xBF\xBD"},  // U+FFFD
        {"VARCHAR(20)", "", SQL::FoldUpper, 0, ""},
        {"CHAR(2)", "abc", SQL::FoldUpper, 1, "AB"},
        {"CHAR(4)", "ab", SQL::FoldUpper, 0, "AB  "},
        {"VARCHAR(2)", "\xff", SQL::FoldLower, 1, "\xEF\xBF"},  // the longer result is cut
        {"VARCHAR(400)", std::string(300, 'a'), SQL::FoldUpper, 0, std::string(300, 'A')},
        {"VARCHAR(400)", std::string(299, 'x') + "ß", SQL::FoldUpper, 0,
         std::string(299, 'X') + "ß"},
    };
    for (const Case& c : cases) {
        auto v = make(c.type);
        // The length passed is in bytes: "straße" counts as 7, since ß takes two.
        EXPECT_EQ(v->fromFold(c.text.data(), int(c.text.size()), c.op), c.rc) << c.text;
        EXPECT_EQ(held(*v), c.stored) << c.text;
        EXPECT_FALSE(v->isNullValue());
    }
}

TEST_F(CharValueTest, FromHex) {
    struct Case {
        const char* type;
        const char* digits;
        int rc;
        // A std::string, because one expected value begins with a zero byte, where a plain C
        // string would end.
        std::string stored;  // the value starts as zz
    } cases[] = {
        {"VARCHAR(10)", "4G", -1, "zz"},
        {"VARCHAR(10)", "41 42", -1, "zz"},
        {"VARCHAR(10)", "", 0, ""},
        {"CHAR(3)", "", 0, "   "},
        {"VARCHAR(10)", "414243", 0, "ABC"},
        {"VARCHAR(10)", "ABC", 0, "\xAB\xC0"},  // an odd digit is a high half
        {"VARCHAR(10)", "6a6B", 0, "jk"},
        {"VARCHAR(10)", "00ff", 0, std::string("\0\xff", 2)},
        {"CHAR(2)", "414243", 1, "AB"},
        {"CHAR(4)", "41", 0, "A   "},
        {"VARCHAR(2)", "4142", 0, "AB"},
    };
    for (const Case& c : cases) {
        // The old "zz" shows that digits are checked before anything is stored: "4G" begins with a
        // valid digit but must not leave a changed value.
        auto v = make(c.type, "zz");
        EXPECT_EQ(v->fromHex(c.digits, int(strlen(c.digits))), c.rc) << c.type << " " << c.digits;
        EXPECT_EQ(held(*v), c.stored) << c.type << " " << c.digits;
    }
    auto fresh = make("VARCHAR(4)");
    EXPECT_EQ(fresh->fromHex("xy", 2), -1);
    EXPECT_TRUE(fresh->isNullValue());

    auto big = makeChar(5000, SQL::FormVarChar);
    std::string digits;
    // 4000 digits make 2000 bytes. The capacity of 3000 shows growth by the bytes produced;
    // counted by digits it would have reached the declared 5000.
    for (int i = 0; i < 2000; i++) digits += "61";
    EXPECT_EQ(big->fromHex(digits.data(), int(digits.size())), 0);
    EXPECT_EQ(big->getCapacity(), 3000);
    EXPECT_EQ(held(*big), std::string(2000, 'a'));
}

TEST_F(CharValueTest, TextAndHexForms) {
    auto v = make("VARCHAR(5)", "ab");
    auto c = make("CHAR(3)", "a");
    auto e = make("VARCHAR(5)", "");
    EXPECT_EQ(textOf(*v), "ab");
    // The hex form covers the bytes held. The VARCHAR shows just its two, while the CHAR shows its
    // padding as 20. Digits come out in upper case whatever case they were read in.
    EXPECT_EQ(hexOf(*v), "6162");
    EXPECT_EQ(textOf(*c), "a  ");
    EXPECT_EQ(hexOf(*c), "612020");
    EXPECT_EQ(textOf(*e), "");
    EXPECT_EQ(hexOf(*e), "");
    auto bytes = make("VARCHAR(5)");
    ASSERT_EQ(bytes->fromHex("00FFa0", 6), 0);
    EXPECT_EQ(hexOf(*bytes), "00FFA0");
}

TEST_F(CharValueTest, Compare) {
    // As soon as one side is a CHAR, the shorter text counts as padded with blanks. "a" against
    // "a\t" then compares a blank (0x20) with a tab (0x09), so the CHAR is greater. Against "ab!"
    // the blank is below 0x21, so the CHAR is less.
    struct Case {
        const char* aType;
        std::string a;
        const char* bType;
        std::string b;
        int expected;
    } cases[] = {
        // The tab (below a blank) makes the longer value less.
        {"CHAR(5)", "a", "VARCHAR(5)", "a\t", 1},
        {"VARCHAR(5)", "a\t", "CHAR(5)", "a", -1},
        {"CHAR(3)", "ab", "VARCHAR(4)", "ab!", -1},
        {"CHAR(4)", "ab", "VARCHAR(4)", "ab", 0},
        {"VARCHAR(4)", "ab", "CHAR(4)", "ab", 0},
        {"CHAR(2)", "ab", "CHAR(5)", "ab", 0},
        // Two VARCHARs: the shorter is less, blanks or not.
        {"VARCHAR(5)", "ab", "VARCHAR(5)", "ab ", -1},
        {"VARCHAR(5)", "ab ", "VARCHAR(5)", "ab", 1},
        {"VARCHAR(5)", "abc", "VARCHAR(5)", "abd", -1},
        {"VARCHAR(5)", "b", "VARCHAR(5)", "abc", 1},
        {"VARCHAR(5)", "\xff", "VARCHAR(5)", "a", 1},  // unsigned bytes
        {"VARCHAR(5)", "ab", "VARCHAR(5)", "ab", 0},
        {"VARCHAR(5)", "", "VARCHAR(5)", "", 0},
        {"VARCHAR(5)", "", "CHAR(2)", "", 0},
    };
    for (const Case& c : cases) {
        auto a = make(c.aType, c.a.c_str());
        auto b = make(c.bType, c.b.c_str());
        EXPECT_EQ(a->compare(b.get()), c.expected)
            << c.aType << " '" << c.a << "' vs " << c.bType << " '" << c.b << "'";
    }
    auto text = make("VARCHAR(5)", "1");
    auto one = make("INTEGER", "1");
    // Text and number both read 1, yet the classes differ: compare answers -1 and testCompare
    // Unknown, with no conversion tried.
    EXPECT_EQ(text->compare(one.get()), -1);
    for (int op = 0; op < SQL::CompareOpCount; op++)
        EXPECT_EQ(text->testCompare(one.get(), SQL::CompareOp(op)), SQL::Unknown) << op;
    auto padded = make("CHAR(4)", "1");
    // Equal only through padding: one side holds "1", the other "1   ".
    EXPECT_EQ(text->testCompare(padded.get(), SQL::OpEQ), SQL::True);
    EXPECT_EQ(text->testCompare(padded.get(), SQL::OpLT), SQL::False);
}

// A source whose text is wider than the inline area.
class WideSource : public valuetest::IntervalStandIn {
public:
    WideSource(sqlQueryRep* q) : IntervalStandIn(q, 0) {}
    // Has to match what toChar writes, since the assignment sizes its buffer from this width
    // before the text arrives. 100 is above the 83 inline bytes, so a buffer that starts at that
    // size must grow.
    int getCharWidth() const override { return 100; }
    void toChar(fcOutStream& os) const override {
        std::string t(100, 'w');
        os.write(t.data(), 100);
    }
};

TEST_F(CharValueTest, AssignFromEveryType) {
    struct Case {
        const char* target;
        const char* sourceType;
        const char* source;  // null: a NULL source
        int rc;
        std::string stored;
    } cases[] = {
        {"VARCHAR(10)", "INTEGER", "123456", 0, "123456"},
        {"CHAR(5)", "INTEGER", "123456", 1, "12345"},
        {"CHAR(8)", "INTEGER", "42", 0, "42      "},
        {"VARCHAR(10)", "DECIMAL(5,2)", "1.5", 0, "1.50"},
        {"VARCHAR(30)", "DOUBLE", "1", 0, "+1.00000000000000E+000"},
        {"VARCHAR(10)", "BOOLEAN", "TRUE", 0, "TRUE"},
        {"VARCHAR(10)", "BOOLEAN", nullptr, 0, ""},
        {"VARCHAR(10)", "COLOR", "GREEN", 0, "GREEN"},
        {"VARCHAR(3)", "VARCHAR(5)", "abcd", 1, "abc"},
        {"CHAR(3)", "VARCHAR(5)", "a", 0, "a  "},
        {"VARCHAR(0)", "INTEGER", "1", 1, ""},
    };
    for (const Case& c : cases) {
        auto target = make(c.target);
        auto source = make(c.sourceType, c.source);
        std::string what = std::string(c.target) + " <- " + c.sourceType;
        // No source type is refused here; what can go wrong is only a cut, reported as 1 by
        // assign.
        EXPECT_EQ(target->isAssignableFrom(source.get()), 1) << what;
        EXPECT_EQ(target->assign(source.get()), c.rc) << what;
        EXPECT_EQ(held(*target), c.stored) << what;
        // This also holds for the NULL BOOLEAN: its text is empty, and the target takes that text,
        // not the NULL.
        EXPECT_FALSE(target->isNullValue()) << what;
    }
    // The buffer grows to the source's width before its text is written.
    WideSource wide(&q);
    auto v = makeChar(5000, SQL::FormVarChar, 83);
    EXPECT_EQ(v->assign(&wide), 0);
    // The capacity is exactly the announced width. A text store of 100 bytes would have grown the
    // buffer to 150.
    EXPECT_EQ(v->getCapacity(), 100);
    EXPECT_EQ(held(*v), std::string(100, 'w'));
    // The declared length of 90 limits both buffer and text, so ten non-blank bytes are lost and
    // assign returns 1.
    auto narrow = makeChar(90, SQL::FormVarChar, 83);
    EXPECT_EQ(narrow->assign(&wide), 1);
    EXPECT_EQ(held(*narrow), std::string(90, 'w'));
}

TEST_F(CharValueTest, CloneAndUnionTypes) {
    // A union takes the longer length and stays CHAR only when both sides are CHAR. A null result
    // means no common type.
    const valuetest::UnionCase cases[] = {
        {"CHAR(5)", "VARCHAR(3)", "VARCHAR(5)"},
        {"CHAR(5)", "CHAR(8)", "CHAR(8)"},
        {"VARCHAR(3)", "CHAR(2)", "VARCHAR(3)"},
        {"CHAR(5)", "INTEGER", nullptr},
        {"VARCHAR(5)", "BOOLEAN", nullptr},
    };
    valuetest::checkUnions(&q, cases, sizeof cases / sizeof cases[0]);
    auto v = makeChar(5000, SQL::FormVarChar, 83);
    ASSERT_EQ(v->fromChar("abc", 3), 0);
    // cloneType returns a base pointer to a new object that the caller owns. The cast is valid
    // because the clone of a character value is a sqlCharValue again.
    std::unique_ptr<sqlCharValue> clone(static_cast<sqlCharValue*>(v->cloneType()));
    EXPECT_EQ(typeOf(*clone), "VARCHAR(5000)");
    EXPECT_EQ(clone->getCapacity(), 1024) << "a clone gets the default buffer";
    EXPECT_EQ(clone->getCharLength(), 0);
    EXPECT_TRUE(clone->isNullValue());
}

}  // namespace
