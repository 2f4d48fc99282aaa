// ctest-label: sql
// HashToFloat and MUHash64: the byte image by kind, the two keys, stable
// results in [0, 1], seeds, NULL paths and folding.
#include "pc/sql/sqlxfhash.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/xfhost.h"

namespace {

class XfHashTest : public XfQuery {};

TEST(MUHash64Test, KeysFromTheirDefaultsAndTheData) {
    MUHash64 h;
    h.set_mix(nullptr, 0, false);
    for (unsigned i = 0; i < MUHash::kKeyWords; i++) {
        EXPECT_EQ(h.key()[i], MUHash::c_mix[i]) << i;
        EXPECT_EQ(h.hi.key()[i], MUHash::c_mix[i] ^ MUHash64::hi_mix[i]) << i;
    }
    // Data changes both halves; one byte goes into both.
    MUHash64 one;
    one.set_mix("k", 1, false);
    bool lowChanged = false, highChanged = false;
    for (unsigned i = 0; i < MUHash::kKeyWords; i++) {
        lowChanged |= one.key()[i] != h.key()[i];
        highChanged |= one.hi.key()[i] != h.hi.key()[i];
    }
    EXPECT_TRUE(lowChanged);
    EXPECT_TRUE(highChanged);
}

TEST_F(XfHashTest, ByteImageByKind) {
    sqlQueryRep rep(&db, &status);
    sqlxfHashToFloat node;
    sqlSmallIntValue s(&rep);
    s.setSmallInt(1);
    sqlIntegerValue i(&rep);
    i.setInteger(1);
    sqlLargeIntValue l(&rep);
    l.setLargeInt(-2);
    sqlFloatValue f(&rep, sqlFloatValue::Double);
    f.setFloat(1.5);
    const struct {
        const char* why;
        const sqlValueBase* v;
        std::string image;
    } cases[] = {
        {"SMALLINT 2 bytes", &s, std::string("\0\1", 2)},
        {"INTEGER 4 bytes", &i, std::string("\0\0\0\1", 4)},
        {"LARGEINT 8 bytes", &l, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8)},
        {"FLOAT the double", &f, std::string("\x3F\xF8\0\0\0\0\0\0", 8)},
    };
    for (const auto& c : cases) {
        unsigned n = 0;
        const char* p = node.byteImage(c.v, &n);
        EXPECT_EQ(std::string(p, n), c.image) << c.why;
    }
}

TEST_F(XfHashTest, StableInRangeAndSeeded) {
    const std::string plain = eval("HashToFloat('abc')");
    EXPECT_EQ(eval("HashToFloat('abc')"), plain);
    const std::string seeded = eval("HashToFloat('abc', 'k')");
    EXPECT_NE(seeded, plain);
    EXPECT_EQ(eval("HashToFloat('abc', 'k')"), seeded);
    // A seed from a row gives what the same constant seed gives.
    EXPECT_EQ(eval("HashToFloat('abc', X)"), eval("HashToFloat('abc', 'x')"));
    for (const char* e : {"HashToFloat('abc')", "HashToFloat('')", "HashToFloat(N)",
                          "HashToFloat(1.5E0)", "HashToFloat(S, N)"}) {
        const std::string text = eval(e);
        ASSERT_NE(text.rfind("SQLERR", 0), 0u) << e << " " << text;
        const double v = std::stod(text);
        EXPECT_GE(v, 0.0) << e;
        EXPECT_LE(v, 1.0) << e;
    }
    EXPECT_NE(eval("HashToFloat(1.5E0)"), eval("HashToFloat(1.7E0)"));
    EXPECT_NE(eval("HashToFloat(1)"), eval("HashToFloat(2)"));
}

// Worked out by hand from the algorithm (both keys, the half split of the
// seed, the byte image, the top bit cleared, 2^-63): a change to any step
// moves these values, which rules use to pick stable samples.
TEST_F(XfHashTest, KnownValues) {
    const struct {
        const char* expr;
        double expected;
    } cases[] = {
        {"HashToFloat('abc')", 0.6036386399925406},
        {"HashToFloat('')", 0.4521882900431321},
        {"HashToFloat('a')", 0.5742819608583973},
        {"HashToFloat('abcdefghijklmnopqrstuvwxyz0123456789')", 0.6519245492066178},
        {"HashToFloat('abc', 'k')", 0.7098474942104016},     // one byte into both keys
        {"HashToFloat('abc', 'seed')", 0.7998521993718205},  // 'se' low, 'ed' high
        {"HashToFloat('abc', '')", 0.6036386399925406},      // an empty seed keeps the keys
        {"HashToFloat('x', 7)", 0.6175355801413848},         // an INTEGER seed, 4 bytes
        {"HashToFloat(1)", 0.046291278908200964},
        {"HashToFloat(CAST(1 AS SMALLINT))", 0.5856903073709505},
        {"HashToFloat(1.5E0)", 0.6812236462023658},
        {"HashToFloat(1.25)", 0.24830667788536304},  // DECIMAL: its text
        {"HashToFloat('1.25')", 0.24830667788536304},
        {"HashToFloat(INTERVAL '2' DAY)", 0.27800976993394444},  // INTERVAL: its text "2"
    };
    for (const auto& c : cases) {
        ASSERT_EQ(prepareExpr(c.expr), 0) << c.expr;
        int code = 0;
        ASSERT_EQ(sqltest::fetchAll(q, status, &code).size(), 1u) << c.expr;
        const sqlValueBase* v = q->getColumnValue(0);
        ASSERT_FALSE(v->isNullValue()) << c.expr;
        EXPECT_EQ(v->getFloat(), c.expected) << c.expr;
    }
}

TEST_F(XfHashTest, NullPathsFoldingAndLevel) {
    EXPECT_EQ(eval("HashToFloat(NS)"), "NULL");
    EXPECT_EQ(eval("HashToFloat('x', NS)"), "NULL");
    // A constant NULL seed gives no key either.
    EXPECT_EQ(eval("HashToFloat('x', CAST(NULL AS VARCHAR(3)))"), "NULL");
    EXPECT_EQ(eval("HashToFloat()"), "SQLERR -349");
    EXPECT_EQ(eval("HashToFloat('a', 'b', 'c')"), "SQLERR -350");
    ASSERT_EQ(prepareExpr("HashToFloat('abc')"), 0);
    EXPECT_EQ(level(), 353);
    EXPECT_TRUE(q->getColumnValue(0) != nullptr);
}

}  // namespace
