// ctest-label: sql
// ChangePoolRepl: the pool name and four numbers handed over, NULL and
// absent numbers as 0, type errors of constants at preparation and of
// columns at evaluation, refusals and no service as NULL.
#include "pc/sql/sqlxfpoolrepl.h"

#include <gtest/gtest.h>

#include "tests/pc/sql/xfhost.h"

namespace {

class XfPoolReplTest : public XfQuery {};

TEST_F(XfPoolReplTest, WhatTheServiceIsGiven) {
    const struct {
        const char* expr;
        const char* pool;
        Int32 n[4];
    } cases[] = {
        {"ChangePoolRepl('data2')", "data2", {0, 0, 0, 0}},
        {"ChangePoolRepl('data2', NI, 2)", "data2", {0, 2, 0, 0}},
        {"ChangePoolRepl(NS)", "", {0, 0, 0, 0}},
        {"ChangePoolRepl(S, 1, 2, 3, N)", "abc", {1, 2, 3, 5}},
        // A typed NULL is a constant whose type is not checked.
        {"ChangePoolRepl('p', CAST(NULL AS VARCHAR(2)))", "p", {0, 0, 0, 0}},
        {"ChangePoolRepl('p', -2147483648, CAST(7 AS LARGEINT))", "p", {-2147483647 - 1, 7, 0, 0}},
    };
    for (const auto& c : cases) {
        xam.pools.clear();
        EXPECT_EQ(eval(c.expr), "TRUE") << c.expr;
        ASSERT_EQ(xam.pools.size(), 1u) << c.expr;
        EXPECT_EQ(xam.pools[0].pool, c.pool) << c.expr;
        for (int i = 0; i < 4; i++) EXPECT_EQ(xam.pools[0].n[i], c.n[i]) << c.expr << " " << i;
    }
}

TEST_F(XfPoolReplTest, ErrorsRefusalsAndLevel) {
    const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"ChangePoolRepl(3)", "SQLERR -324"},
        {"ChangePoolRepl('p', 1.5)", "SQLERR -317"},
        {"ChangePoolRepl('p', 'x')", "SQLERR -317"},
        {"ChangePoolRepl('p', X)", "SQLERR -404"},
        {"ChangePoolRepl('p', 0, 2147483648)", "SQLERR -404"},  // beyond 32 bits
        {"ChangePoolRepl(3, 1.5)", "SQLERR -324"},               // the pool is named first
        {"ChangePoolRepl('p', 1, 2, 3, 4, 5)", "SQLERR -350"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    xam.poolAnswer = sqlXattrMap::NoService;
    EXPECT_EQ(eval("ChangePoolRepl('p')"), "NULL");
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("ChangePoolRepl('p', X)"), "NULL") << "no service, nothing evaluated";
    ASSERT_EQ(prepareExpr("ChangePoolRepl('p')"), 0);
    EXPECT_EQ(level(), 354);
}

}  // namespace
