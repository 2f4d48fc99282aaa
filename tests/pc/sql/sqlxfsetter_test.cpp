// ctest-label: sql
// The setters through the query interface: each call log (key, text,
// length, name index, flag, kind), name announcement, key conversion at
// preparation or per row, refusals as NULL, type errors, no service,
// setDataEvent's number conversions, and the service's two value conversions.
#include "pc/sql/sqlxfsetter.h"

#include <gtest/gtest.h>

#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/xfhost.h"

namespace {

// A kind other than the policy engine's 0, so that passing it on shows.
class XfSetterTest : public XfQuery {
protected:
    XfSetterTest() { xam.validateKind = 7; }
};

TEST_F(XfSetterTest, SetXattrCallLog) {
    const struct {
        const char* expr;
        bool hasValue;
        const char* value;
        int length, flag;
    } cases[] = {
        {"setXattr('user.a', 'x')", true, "x", 1, 1},
        {"setXattr('user.a', NS)", false, "", -1, 1},
        {"setXattr('user.a', 17)", true, "17", 2, 1},
        {"setXattr('user.a', S, FALSE)", true, "abc", 3, 0},
        {"setXattr('user.a', 'x', TRUE)", true, "x", 1, 1},
        {"setXattr('user.a', 'x', (NI = 1))", true, "x", 1, 1},  // unknown counts as TRUE
        {"SetXattr('user.a', X'0102')", true, "\x01\x02", 2, 1},
    };
    for (const auto& c : cases) {
        xam.sets.clear();
        EXPECT_EQ(eval(c.expr), "TRUE") << c.expr;
        ASSERT_EQ(xam.sets.size(), 1u) << c.expr;
        const XfXattrMap::SetCall& s = xam.sets[0];
        EXPECT_EQ(s.key, "user.a") << c.expr;
        EXPECT_EQ(s.hasValue, c.hasValue) << c.expr;
        EXPECT_EQ(s.value, c.value) << c.expr;
        EXPECT_EQ(s.length, c.length) << c.expr;
        EXPECT_EQ(s.flag, c.flag) << c.expr;
        EXPECT_EQ(s.kind, 7) << c.expr;
        EXPECT_EQ(s.nameIndex, 0) << c.expr;
    }
    EXPECT_EQ(db.getXattrNames(), std::vector<std::string>({"user.a"}));
    EXPECT_FALSE(db.allXattrsWanted());
}

TEST_F(XfSetterTest, SetXattrNamesRefusalsAndErrors) {
    // A name from a row asks for every attribute and is converted per row.
    xam.validateCalls = 0;
    EXPECT_EQ(eval("setXattr(S, 'v')"), "TRUE");
    EXPECT_TRUE(db.allXattrsWanted());
    EXPECT_EQ(xam.validateCalls, 1);
    EXPECT_EQ(xam.sets.back().nameIndex, -1);
    EXPECT_EQ(xam.sets.back().key, "abc");
    // A NULL name asks the service nothing.
    xam.sets.clear();
    EXPECT_EQ(eval("setXattr(NS, 'x')"), "NULL");
    EXPECT_TRUE(xam.sets.empty());
    // The service refuses the write: NULL, no error.
    xam.setAnswer = 5;
    EXPECT_EQ(eval("setXattr('user.a', 'x')"), "NULL");
    xam.setAnswer = 0;
    // A key the service rejects: at preparation for a constant name, per
    // row for a column.
    xam.validateAnswer = 1;
    EXPECT_EQ(eval("setXattr('bad', 'x')"), "SQLERR -404");
    EXPECT_EQ(eval("setXattr(S, 'x')"), "SQLERR -404");
    xam.validateAnswer = 0;
    const struct {
        const char* expr;
        const char* expected;
    } errors[] = {
        {"setXattr(1, 'x')", "SQLERR -324"},
        {"setXattr('a', 'x', 1)", "SQLERR -321"},
        {"setXattr('a')", "SQLERR -349"},
        {"setSpecial(1, 'b', 2)", "SQLERR -324"},
        {"setEventAttr('a', N, 2)", "SQLERR -324"},
        {"setDataEvent('a', 2, 3)", "SQLERR -322"},
        {"setDataEvent(1, 2, 3, 'x')", "SQLERR -322"},
        {"setDataEvent(1, 2)", "SQLERR -349"},
    };
    for (const auto& c : errors) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
}

TEST_F(XfSetterTest, RequestsHandedToTheService) {
    // The policy engine's service answers -3: NULL, but the request was made.
    EXPECT_EQ(eval("setSpecial('n1', 'n2', 5)"), "NULL");
    EXPECT_EQ(eval("setEventAttr('n1', S, 'v', N)"), "NULL");
    EXPECT_EQ(eval("setDataEvent(1, 2, 3)"), "NULL");
    xam.specialAnswer = xam.eventAttrAnswer = xam.dataEventAnswer = 0;
    EXPECT_EQ(eval("setSpecial('n1', 'n2', NI)"), "TRUE");
    EXPECT_EQ(eval("setDataEvent(-1, 2, 3, 4)"), "TRUE");
    ASSERT_EQ(xam.pairs.size(), 3u);
    const XfXattrMap::PairCall expected[] = {
        {"special", "n1", "n2", "5", "(absent)"},
        {"eventAttr", "n1", "abc", "v", "5"},
        {"special", "n1", "n2", "NULL", "(absent)"},
    };
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(xam.pairs[i].op, expected[i].op) << i;
        EXPECT_EQ(xam.pairs[i].first, expected[i].first) << i;
        EXPECT_EQ(xam.pairs[i].second, expected[i].second) << i;
        EXPECT_EQ(xam.pairs[i].v1, expected[i].v1) << i;
        EXPECT_EQ(xam.pairs[i].v2, expected[i].v2) << i;
    }
    ASSERT_EQ(xam.dataEvents.size(), 2u);
    EXPECT_EQ(xam.dataEvents[0], std::vector<long>({1, 2, 3, 9223372036854775807L}));
    EXPECT_EQ(xam.dataEvents[1], std::vector<long>({4294967295L, 2, 3, 4}));
    // NULL names or a NULL first number: NULL without a request.
    EXPECT_EQ(eval("setSpecial(NS, 'n2', 5)"), "NULL");
    EXPECT_EQ(eval("setEventAttr('n1', NS, 5)"), "NULL");
    EXPECT_EQ(eval("setDataEvent(NI, 2, 3)"), "NULL");
    EXPECT_EQ(xam.pairs.size(), 3u);
    EXPECT_EQ(xam.dataEvents.size(), 2u);
}

TEST_F(XfSetterTest, NoServiceAndLevels) {
    db.setXattrMap(nullptr);
    for (const char* e : {"setXattr('user.a', 'x')", "setSpecial('a', 'b', 1)",
                          "setEventAttr('a', 'b', 1)", "setDataEvent(1, 2, 3)"})
        EXPECT_EQ(eval(e), "NULL") << e;
    ASSERT_EQ(prepareExpr("setXattr('a', 'b')"), 0);
    EXPECT_EQ(level(), 350);
    for (const char* e : {"setSpecial('a', 'b', 1)", "setEventAttr('a', 'b', 1)",
                          "setDataEvent(1, 2, 3)"}) {
        ASSERT_EQ(prepareExpr(e), 0) << e;
        EXPECT_EQ(level(), 0) << e;
    }
}

TEST_F(XfSetterTest, ServiceConversions) {
    sqlQueryRep rep(&db, &status);
    sqlIntegerValue i(&rep);
    i.setInteger(42);
    sqlBooleanValue yes(&rep), no(&rep);
    yes.setBoolean(SQL::True);
    no.setBoolean(SQL::False);
    sqlFloatValue x(&rep, sqlFloatValue::Double);
    x.setFloat(-3.0);
    sqlCharValue c(&rep, 10, SQL::FormVarChar);
    c.setChar("hello", 5);
    sqlDateValue d(&rep);
    d.setDate(fcDate(2024, 1, 2, 0));
    sqlIntegerValue nothing(&rep);

    const struct {
        const char* why;
        const sqlValue* value;
        int rc;
        long number;  // -9 when left alone
    } numeric[] = {
        {"an integer", &i, 0, 42},
        {"TRUE", &yes, 0, 1},
        {"FALSE", &no, 0, 0},
        {"a double", &x, 0, -3},
        {"NULL", &nothing, -2, -9},
        {"text", &c, -3, -9},
        {"a date", &d, -1, -9},
    };
    for (const auto& k : numeric) {
        long n = -9;
        EXPECT_EQ(sqlXattrMap::cvtNumeric(k.value, &n), k.rc) << k.why;
        EXPECT_EQ(n, k.number) << k.why;
    }

    const struct {
        const char* why;
        const sqlValue* value;
        int room, rc;
        const char* text;
    } strings[] = {
        {"fits", &c, 8, 0, "hello"},
        {"fits with the one free byte", &c, 6, 0, "hello"},
        {"one byte short: cut", &c, 5, -4, "hell"},
        {"one byte stays free", &c, 4, -4, "hel"},
        {"a number as text", &i, 8, 0, "42"},
        {"a date as text", &d, 16, 0, "2024-01-02"},
        {"NULL", &nothing, 8, -2, ""},
    };
    for (const auto& k : strings) {
        char buf[16];
        int len = k.room;
        EXPECT_EQ(sqlXattrMap::cvtString(k.value, buf, &len), k.rc) << k.why;
        EXPECT_EQ(std::string(buf, size_t(len)), k.text) << k.why;
    }
}

// The numbers reach the service converted, or the call is not made.
TEST_F(XfSetterTest, SetDataEventConversions) {
    xam.dataEventAnswer = 0;
    const struct {
        const char* expr;
        const char* result;
        std::vector<long> numbers;  // empty: no request
    } cases[] = {
        {"setDataEvent(1, 2, -3, -4)", "TRUE", {1, 2, -3, -4}},
        {"setDataEvent(1, 2, 9223372036854775807)", "TRUE", {1, 2, 9223372036854775807L,
                                                             9223372036854775807L}},
        {"setDataEvent(1, -2, 3)", "TRUE", {1, 4294967294L, 3, 9223372036854775807L}},
        // Only the first number's NULL is looked at.
        {"setDataEvent(1, NI, 3)", "TRUE", {1, 0, 3, 9223372036854775807L}},
        {"setDataEvent(4294967296, 2, 3)", "NULL", {}},
        {"setDataEvent(1, 2147483648, 3)", "NULL", {}},
        {"setDataEvent(1, 2, 3, CAST(1E19 AS DOUBLE))", "NULL", {}},
    };
    for (const auto& c : cases) {
        xam.dataEvents.clear();
        EXPECT_EQ(eval(c.expr), c.result) << c.expr;
        if (c.numbers.empty())
            EXPECT_TRUE(xam.dataEvents.empty()) << c.expr;
        else
            EXPECT_EQ(xam.dataEvents, std::vector<std::vector<long>>({c.numbers})) << c.expr;
    }
}

}  // namespace
