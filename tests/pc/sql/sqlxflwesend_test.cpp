// ctest-label: sql
// lweSend: what reaches the service (mode, length counting the NUL, text or
// none), NULL paths without a request, refusals and type errors.
#include "pc/sql/sqlxflwesend.h"

#include <gtest/gtest.h>

#include "tests/pc/sql/xfhost.h"

namespace {

class XfLweSendTest : public XfQuery {};

TEST_F(XfLweSendTest, WhatTheServiceIsGiven) {
    const struct {
        const char* expr;
        int mode, length;
        bool hasText;
        const char* text;
    } cases[] = {
        {"lweSend('b1:9092', 't1')", 0, 0, false, ""},
        {"lweSend('b', 't', TRUE)", 1, 0, false, ""},
        {"lweSend('b', 't', FALSE)", 0, 0, false, ""},
        {"lweSend('b', 't', 7)", 7, 0, false, ""},
        {"lweSend('b', 't', NI)", 0, 0, false, ""},
        {"lweSend('b', 't', (NI = 1))", 0, 0, false, ""},     // unknown keeps 0
        {"lweSend('b', 't', 3000000000)", 0, 0, false, ""},   // no INTEGER: 0
        {"lweSend('b', 't', -5)", -5, 0, false, ""},
        {"lweSend('b', 't', 0, 'hello')", 0, 6, true, "hello"},
        {"lweSend('b', 't', 0, 42)", 0, 3, true, "42"},
        {"lweSend('b', 't', 1, S)", 1, 4, true, "abc"},
        {"lweSend('b', 't', 0, '')", 0, 1, true, ""},  // an empty text is still a text
        {"lweSend('b', 't', 0, CAST('2024-05-06' AS DATE))", 0, 11, true, "2024-05-06"},
    };
    for (const auto& c : cases) {
        xam.sends.clear();
        EXPECT_EQ(eval(c.expr), "TRUE") << c.expr;
        ASSERT_EQ(xam.sends.size(), 1u) << c.expr;
        const XfXattrMap::SendCall& s = xam.sends[0];
        EXPECT_EQ(s.mode, c.mode) << c.expr;
        EXPECT_EQ(s.length, c.length) << c.expr;
        EXPECT_EQ(s.hasText, c.hasText) << c.expr;
        EXPECT_EQ(s.text, c.text) << c.expr;
    }
    EXPECT_EQ(xam.sends[0].broker, "b");
    EXPECT_EQ(xam.sends[0].topic, "t");
}

TEST_F(XfLweSendTest, NullRefusalAndErrors) {
    EXPECT_EQ(eval("lweSend(NS, 't')"), "NULL");
    EXPECT_EQ(eval("lweSend('b', NS)"), "NULL");
    EXPECT_TRUE(xam.sends.empty());
    xam.sendAnswer = 10;
    EXPECT_EQ(eval("lweSend('b', 't')"), "NULL");
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("lweSend('b', 't')"), "NULL");
    const struct {
        const char* expr;
        const char* expected;
    } errors[] = {
        {"lweSend(1, 't')", "SQLERR -324"},
        {"lweSend('b', N)", "SQLERR -324"},
        {"lweSend('b', 't', 'x')", "SQLERR -322"},
        {"lweSend('b')", "SQLERR -349"},
        {"lweSend('b', 't', 1, 'm', 5)", "SQLERR -350"},
    };
    for (const auto& c : errors) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    ASSERT_EQ(prepareExpr("lweSend('b', 't')"), 0);
    EXPECT_EQ(level(), 350);
}

}  // namespace
