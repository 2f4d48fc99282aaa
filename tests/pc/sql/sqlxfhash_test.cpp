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

TEST_F(XfHashTest, NullPathsFoldingAndLevel) {
    EXPECT_EQ(eval("HashToFloat(NS)"), "NULL");
    EXPECT_EQ(eval("HashToFloat('x', NS)"), "NULL");
    EXPECT_EQ(eval("HashToFloat()"), "SQLERR -349");
    EXPECT_EQ(eval("HashToFloat('a', 'b', 'c')"), "SQLERR -350");
    ASSERT_EQ(prepareExpr("HashToFloat('abc')"), 0);
    EXPECT_EQ(level(), 353);
    EXPECT_TRUE(q->getColumnValue(0) != nullptr);
}

}  // namespace
