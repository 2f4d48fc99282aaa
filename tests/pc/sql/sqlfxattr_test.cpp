// ctest-label: sql
// XATTR, XATTR_INTEGER and XATTR_FLOAT through queries over the test host's
// attribute service: the byte windows of each function (huge lengths
// included), the byte orders and forms, bad form and bound values, the
// names announced at preparation, missing attributes and services, NULL
// arguments and type errors.
#include "pc/sql/sqlfxattr.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/sql/sqlfsnapid.h"
#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/xattrhost.h"

namespace {

struct Case {
    const char* expr;
    const char* want;
};

class XattrTest : public XattrQuery {
protected:
    XattrTest() {
        xam.attrs = {{"n", "abcdef"},
                     {"b", std::string("\xFF\xFE", 2)},
                     {"e", std::string("\0\0\0\0\0\0\x01\x00", 8)},
                     {"f", std::string("\x3F\x80\x00\x00", 4)},
                     {"d", "2.5 "},
                     {"i", " -17 "},
                     {"t", "12x"},
                     {"nine", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x80", 9)},
                     {"abc", "row"},
                     {"z", ""},
                     {"max", std::string("\x7F\xFF\xFF\xFF", 4)}};
    }
    void run(const Case* cases, size_t count) {
        for (size_t i = 0; i < count; i++)
            EXPECT_EQ(eval(cases[i].expr), cases[i].want) << cases[i].expr;
    }
};

TEST_F(XattrTest, TextWindows) {
    const Case cases[] = {
        {"XATTR('n')", "abcdef"},       {"XATTR('n', 2)", "bcdef"},
        {"XATTR('n', 2, 3)", "bcd"},    {"XATTR('n', 5, 10)", "ef"},
        {"XATTR('n', 0, 2)", "ab"},     {"XATTR('n', -2)", "ef"},
        {"XATTR('n', -6)", "abcdef"},   {"XATTR('n', 7)", ""},
        {"XATTR('n', 8)", "NULL"},      {"XATTR('n', -7)", "NULL"},
        {"XATTR('n', 1, -1)", "NULL"},  {"XATTR('n', 1, 0)", ""},
        // Lengths near the 32-bit limit stay inside the value.
        {"XATTR('n', 2, 2147483647)", "bcdef"},
        {"XATTR('n', 6, 2147483647)", "f"},
        {"XATTR('n', 2147483647, 2147483647)", "NULL"},
        {"XATTR('n', -2147483647, 3)", "NULL"},
        {"XATTR('n', N - 3, N - 3)", "bc"},  // bounds from columns
        // A length read from another attribute is as large as any literal.
        {"XATTR('n', 2, XATTR_INTEGER('max', 1, 4, 'B'))", "bcdef"},
        {"XATTR('n', XATTR_INTEGER('max', 1, 4, 'B'))", "NULL"},
        // An empty value: the empty text at its end, NULL beyond it.
        {"XATTR('z')", ""},
        {"XATTR('z', 1)", ""},
        {"XATTR('z', -1)", "NULL"},
        {"XATTR('z', 2)", "NULL"},
        {"XATTR('n', NI)", "NULL"},
        {"XATTR('n', 1, NI)", "NULL"},
        {"XATTR(S)", "row"},             // the name from the row
        {"XATTR(X)", "NULL"},            // no such attribute
        {"XATTR('x')", "NULL"},
        {"XATTR(NS)", "NULL"},
        {"XATTR(CAST(NULL AS CHAR(1)))", "NULL"},
    };
    run(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(XattrTest, IntegerWindowsAndOrders) {
    const Case cases[] = {
        {"XATTR_INTEGER('b', 1, 2, 'B')", "-2"},
        {"XATTR_INTEGER('b', 1, 2, 'L')", "-257"},
        {"XATTR_INTEGER('b', 1, 2)", "-257"},
        {"XATTR_INTEGER('b', 1, 2, '')", "-2"},
        {"XATTR_INTEGER('b', 1, 2, 'big')", "-2"},
        {"XATTR_INTEGER('b', 1, 2, 'little_e')", "-257"},
        {"XATTR_INTEGER('b', 2, 1)", "-2"},  // one byte, sign-extended
        {"XATTR_INTEGER('e', 1, 8, 'big_endian')", "256"},
        {"XATTR_INTEGER('e', 1, 8, 'LITTLE_ENDIAN')", "281474976710656"},
        {"XATTR_INTEGER('n', 0, 2)", "97"},       // byte 1 only
        {"XATTR_INTEGER('n', -1, 4, 'B')", "24930"},  // bytes 1 and 2
        {"XATTR_INTEGER('n', 7)", "NULL"},
        {"XATTR_INTEGER('n', 6, -1, 'B')", "102"},
        {"XATTR_INTEGER('n', 2, -1, 'B')", "422574318950"},  // bytes 2 to 6
        {"XATTR_INTEGER('n', 2, 2147483647, 'B')", "422574318950"},
        {"XATTR_INTEGER('n', 1, 0)", "NULL"},
        {"XATTR_INTEGER('n', 3, 2147483647, 'B')", "1667523942"},  // bytes 3 to 6
        {"XATTR_INTEGER('n', 3, XATTR_INTEGER('max', 1, 4, 'B'), 'B')", "1667523942"},
        {"XATTR_INTEGER('n', -5, 2147483647, 'B')", "107075202213222"},  // cut at byte 1
        {"XATTR_INTEGER('n', -2147483647, 2147483647, 'B')", "NULL"},
        {"XATTR_INTEGER('z')", "NULL"},  // no bytes to read
        {"XATTR_FLOAT('z')", "NULL"},
        // More than 8 bytes: big-endian keeps the last 8, little-endian
        // reads the first 8.
        {"XATTR_INTEGER('nine', 1, 9, 'B')", "144964032628459648"},
        {"XATTR_INTEGER('nine', 1, 9, 'L')", "578437695752307201"},
        {"XATTR_INTEGER('i', 1, 5, 'D')", "-17"},
        {"XATTR_INTEGER('i', 1, 5, 'decimal')", "-17"},
        {"XATTR_INTEGER('b', 1, 2, NS)", "NULL"},
        {"XATTR_INTEGER('b', NI)", "NULL"},
        {"XATTR_INTEGER('x')", "NULL"},
        {"XATTR_INTEGER(NS)", "NULL"},
    };
    run(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(XattrTest, FloatOrders) {
    const Case cases[] = {
        {"XATTR_FLOAT('f', 1, 4, 'BS') = 1.0", "TRUE"},
        {"XATTR_FLOAT('f', 1, 4, 'big_endian_single') = 1.0", "TRUE"},
        {"XATTR_FLOAT('f', 1, 4, 'LS') = 1.0", "FALSE"},
        // Four bytes read as a double are its most significant ones.
        {"XATTR_FLOAT('f', 1, 4, 'B') = 0.0078125", "TRUE"},
        {"XATTR_FLOAT('f', 1, 4, '') = 0.0078125", "TRUE"},
        {"XATTR_FLOAT('d', 1, 4, 'D') = 2.5", "TRUE"},
        {"XATTR_FLOAT('d', 1, 4, 'DEC') = 2.5", "TRUE"},
        {"XATTR_FLOAT('f', 1, 4, NS)", "NULL"},
        {"XATTR_FLOAT('x', 1, 4, 'BS')", "NULL"},
        {"XATTR_FLOAT('f', 5)", "NULL"},
    };
    run(cases, sizeof cases / sizeof cases[0]);
    // 1.0 as a little-endian double: 00 .. 00 F0 3F.
    xam.attrs = {{"l", std::string("\0\0\0\0\0\0\xF0\x3F", 8)}};
    EXPECT_EQ(eval("XATTR_FLOAT('l') = 1.0"), "TRUE");
    EXPECT_EQ(eval("XATTR_FLOAT('l', 1, 8, 'LD') = 1.0"), "TRUE");
    EXPECT_EQ(eval("XATTR_FLOAT('l', 1, 8, 'L') = 1.0"), "TRUE");
}

TEST_F(XattrTest, BadValuesFailTheEvaluation) {
    const Case cases[] = {
        {"XATTR_INTEGER('e', 1, 8, 'BIGENDIAN')", "SQLERR -404"},
        {"XATTR_INTEGER('e', 1, 8, 'LITTLE_ENDIANS')", "SQLERR -404"},
        {"XATTR_INTEGER('e', 1, 8, 'X')", "SQLERR -404"},
        {"XATTR_FLOAT('f', 1, 4, 'BX')", "SQLERR -404"},
        {"XATTR_FLOAT('f', 1, 4, 'LITTLE_ENDIAN_SINGLEX')", "SQLERR -404"},
        {"XATTR('n', 3000000000)", "SQLERR -404"},
        {"XATTR('n', 1, 3000000000)", "SQLERR -404"},
        {"XATTR_INTEGER('n', 3000000000)", "SQLERR -404"},
    };
    run(cases, sizeof cases / sizeof cases[0]);
    // Text that is no number is an error with a code, not a silent stop.
    EXPECT_EQ(eval("XATTR_INTEGER('t', 1, 3, 'D')"), "SQLERR -404");
    EXPECT_EQ(eval("XATTR_FLOAT('t', 1, 3, 'D')"), "SQLERR -404");
    EXPECT_EQ(eval("XATTR_INTEGER('n', 1, 6, 'D')"), "SQLERR -404");
}

TEST_F(XattrTest, WrongArgumentTypesFailThePreparation) {
    const Case cases[] = {
        {"XATTR(1)", "SQLERR -324"},
        {"XATTR(N)", "SQLERR -324"},
        {"XATTR('n', 1.5)", "SQLERR -317"},
        {"XATTR('n', 1, 1.5)", "SQLERR -317"},
        {"XATTR('n', 'a')", "SQLERR -317"},
        {"XATTR_INTEGER(1)", "SQLERR -324"},
        {"XATTR_INTEGER('n', 1.5)", "SQLERR -317"},
        {"XATTR_INTEGER('n', 1, 2, 3)", "SQLERR -324"},
        {"XATTR_FLOAT('n', 1, 2.5)", "SQLERR -317"},
        {"XATTR_FLOAT('n', 1, 2, N)", "SQLERR -324"},
    };
    run(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(XattrTest, NamesAnnouncedAtPreparation) {
    ASSERT_EQ(prepareExpr("XATTR('a')"), 0);
    ASSERT_EQ(db.getXattrNames().size(), 1u);
    EXPECT_EQ(db.getXattrNames()[0], "a");
    EXPECT_FALSE(db.allXattrsWanted());
    EXPECT_EQ(level(), 322);
    ASSERT_EQ(prepareExpr("XATTR_INTEGER('b') + XATTR_FLOAT('a')"), 0);
    EXPECT_EQ(db.getXattrNames().size(), 2u);
    EXPECT_FALSE(db.allXattrsWanted());
    ASSERT_EQ(prepareExpr("XATTR(S)"), 0);
    EXPECT_TRUE(db.allXattrsWanted());
    for (const char* e :
         {"XATTR_INTEGER('b')", "XATTR_FLOAT('a')", "XATTR_INTEGER(S, 1, 2, 'B')"}) {
        ASSERT_EQ(prepareExpr(e), 0) << e;
        EXPECT_EQ(level(), 322) << e;
    }
}

// Each announced name keeps its own index: reading several attributes in
// one condition gives each its own value, and one search per name.
TEST_F(XattrTest, AnnouncedNamesKeepTheirOwnIndexes) {
    EXPECT_EQ(search("WHERE XATTR_INTEGER('b', 1, 2, 'B') = -2"
                     " AND XATTR_FLOAT('f', 1, 4, 'BS') = 1.0"
                     " AND XATTR_INTEGER('b', 2, 1) = -2 AND XATTR('n', 1, 1) = 'a'"
                     " AND XATTR_FLOAT('f', 1, 4, 'B') = 0.0078125"),
              1);
    EXPECT_EQ(xam.searches, 3);
}

TEST_F(XattrTest, LongValueIsCutToTheLongestVarChar) {
    xam.attrs = {{"big", std::string(20000, 'z')}};
    const std::string v = eval("XATTR('big')");
    EXPECT_EQ(v.size(), 16384u);
    EXPECT_EQ(v.find_first_not_of('z'), std::string::npos);
    EXPECT_EQ(eval("XATTR('big', 19999)"), "zz");
}

TEST_F(XattrTest, MissingServiceGivesNull) {
    db.setXattrMap(nullptr);
    const Case cases[] = {
        {"XATTR('n')", "NULL"},
        {"XATTR_INTEGER('b', 1, 2, 'B')", "NULL"},
        {"XATTR_FLOAT('f', 1, 4, 'BS')", "NULL"},
        // The form is not looked at when there is nothing to read.
        {"XATTR_INTEGER('b', 1, 2, 'BIGENDIAN')", "NULL"},
    };
    run(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(XattrTest, EveryRowReadsItsOwnAttribute) {
    EXPECT_EQ(search("WHERE XATTR('n', 2, 3) = 'bcd'"), 1);
    EXPECT_EQ(search("WHERE XATTR_INTEGER('b', 1, 2, 'B') = -2"), 1);
    xam.attrs.clear();
    EXPECT_EQ(search("WHERE XATTR('n', 2, 3) = 'bcd'"), 0);
    EXPECT_EQ(search("WHERE XATTR('n') IS NULL"), 1);
}

class XattrNodeTest : public NodeTest {
protected:
    XattrNodeTest() { intColumn("X"); }
};

// Attribute nodes never fold; SNAP_ID does when its names are constant.
TEST_F(XattrNodeTest, TypesNamesAndFlags) {
    const struct {
        sqlFunction* node;
        sqlFunction::Type type;
        const char* name;
        int constant;
    } cases[] = {
        {new sqlXattrFunction(&q, -1, lit("a"), nullptr, nullptr), sqlFunction::Xattr, "XATTR", 0},
        {new sqlXattrIntFunction(&q, -1, lit("a"), lit(1), lit(8), lit("B")), sqlFunction::XattrInt,
         "XATTR_INTEGER", 0},
        {new sqlXattrDblFunction(&q, -1, lit("a"), nullptr, nullptr, nullptr), sqlFunction::XattrDbl,
         "XATTR_FLOAT", 0},
        {new sqlSnap_idFunction(&q, -1, nullptr, lit("s1")), sqlFunction::Snap_id, "SNAP_ID", 1},
        {new sqlSnap_idFunction(&q, -1, lit("fs1"), col("X")), sqlFunction::Snap_id, "SNAP_ID", 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.node->getType(), k.type) << k.name;
        EXPECT_STREQ(k.node->name(), k.name);
        EXPECT_EQ(k.node->isConstant(), k.constant) << k.name;
        EXPECT_EQ(k.node->hasAggregate(), 0) << k.name;
    }
}

}  // namespace
