// ctest-label: sql
// The environment, configuration and lookup functions through the query
// interface over the test host: results and NULL paths by table of cases,
// preparation errors, folding of constant calls, the lookup map shared with
// later calls, the name caches (negative answers kept) and Xtable's lookup
// object asked for once.
#include "pc/sql/sqlxfenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "tests/pc/sql/xfhost.h"

namespace {

struct Case {
    const char* why;
    const char* expr;
    const char* expected;
};

class XfEnvTest : public XfQuery {};

TEST_F(XfEnvTest, ResultsAndNullPaths) {
    setenv("XF_ENV_TEST", "here", 1);
    unsetenv("XF_NO_SUCH_VARIABLE");
    const Case cases[] = {
        {"set variable", "getenv('XF_ENV_TEST')", "here"},
        {"name ignores case", "GETENV('XF_ENV_TEST')", "here"},
        {"through XFUN", "XFUN('GetEnv', 'XF_ENV_TEST')", "here"},
        {"unset variable", "getenv('XF_NO_SUCH_VARIABLE')", "NULL"},
        {"NULL name", "getenv(NS)", "NULL"},
        {"getInfo default service", "getInfo('fsId')", "NULL"},
        {"getDetail default service", "getDetail('k')", "NULL"},
        {"getCredentials default service", "getCredentials('k')", "NULL"},
        {"getSys never set", "getSys('never set')", "NULL"},
        {"setSys NULL key", "setSys(NS, 'v')", "NULL"},
        {"IntToBase hex", "IntToBase(255, '0123456789ABCDEF')", "FF"},
        {"IntToBase negative", "IntToBase(-5, '01')", "-101"},
        {"IntToBase zero", "IntToBase(0, 'xyz')", "x"},
        {"IntToBase two letters", "IntToBase(5, 'ab')", "bab"},
        {"IntToBase one digit", "IntToBase(7, 'a')", "NULL"},
        {"IntToBase TRUE", "IntToBase(TRUE, '01')", "1"},
        {"IntToBase text", "IntToBase('abc', '01')", "0"},
        // The number is what a LARGEINT column would take from it.
        {"IntToBase numeric text", "IntToBase('5', '01')", "101"},
        {"IntToBase text with blanks", "IntToBase(' 12 ', '0123456789')", "12"},
        {"IntToBase negative text", "IntToBase('-6', '01')", "-110"},
        {"IntToBase column text", "IntToBase(X, '01')", "0"},
        {"IntToBase decimal", "IntToBase(2.0, '01')", "10"},
        {"IntToBase most negative", "IntToBase(-9223372036854775807 - 1, '01')",
         "-1000000000000000000000000000000000000000000000000000000000000000"},
        {"IntToBase NULL number", "IntToBase(NI, '01')", "NULL"},
        {"IntToBase through XFUN", "XFUN('IntToBase', 255, '0123456789ABCDEF')", "FF"},
        {"PercentEncode short set", "PercentEncode('a:b')", "a%3Ab"},
        {"PercentEncode keeps blank", "PercentEncode('a b')", "a b"},
        {"PercentEncode full set", "PercentEncode('a b', TRUE)", "a%20b"},
        {"PercentEncode FALSE", "PercentEncode('a b', FALSE)", "a b"},
        {"PercentEncode NULL", "PercentEncode(NS)", "NULL"},
        {"getUserName NULL", "getUserName(NI)", "NULL"},
        {"Xtable NULL key", "Xtable('t', 'c', NS)", "NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.why << ": " << c.expr;
    EXPECT_EQ(xam.xtableCalls + xam.curriesMade, 0) << "a NULL key asks nothing";
    EXPECT_EQ(eval("Xtable('t', 'c', 'k')"), "NULL") << "unknown table";
}

TEST_F(XfEnvTest, PreparationErrors) {
    const Case cases[] = {
        {"getenv of a number", "getenv(1)", "SQLERR -324"},
        {"getqzconfig of a number", "getqzconfig(1)", "SQLERR -324"},
        {"getSys of a number", "getSys(N)", "SQLERR -324"},
        {"setSys value a number", "setSys('k', 1)", "SQLERR -324"},
        {"getUserName of text", "getUserName('root')", "SQLERR -322"},
        {"getGroupName of text", "getGroupName(S)", "SQLERR -322"},
        {"Xtable column a number", "Xtable('t', 1, 'k')", "SQLERR -324"},
        {"PercentEncode of a number", "PercentEncode(1)", "SQLERR -324"},
        {"IntToBase digits a number", "IntToBase(1, 2)", "SQLERR -324"},
        {"IntToBase one argument", "IntToBase(5)", "SQLERR -349"},
        {"IntToBase three arguments", "IntToBase(5, 'ab', 1)", "SQLERR -350"},
        {"getenv no argument", "XFUN('getenv')", "SQLERR -349"},
        {"XFUN of a NULL name", "XFUN(CAST(NULL AS CHAR(3)))", "SQLERR -348"},
        {"XFUN of a column", "XFUN(S)", "SQLERR -353"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.why << ": " << c.expr;
}

TEST_F(XfEnvTest, FeatureLevels) {
    const struct {
        const char* expr;
        int level;
    } cases[] = {
        {"getenv('A')", 350},       {"getqzconfig(S)", 350},   {"getInfo('a')", 412},
        {"getDetail('a')", 412},    {"getCredentials('a')", 412}, {"getSys('a')", 412},
        {"setSys('a', 'b')", 412},  {"getUserName(N)", 412},   {"getGroupName(N)", 412},
        {"Xtable('a', 'b', 'c')", 0}, {"PercentEncode('a')", 422}, {"IntToBase(1, '01')", 422},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(prepareExpr(c.expr), 0) << c.expr;
        EXPECT_EQ(level(), c.level) << c.expr;
    }
}

TEST_F(XfEnvTest, ConstantGetenvFoldsAtPreparation) {
    setenv("XF_FOLD", "before", 1);
    ASSERT_EQ(prepareExpr("getenv('XF_FOLD')"), 0);
    setenv("XF_FOLD", "after", 1);
    int code = 0;
    EXPECT_EQ(sqltest::fetchAll(q, status, &code), sqltest::list({"before"}));
    // A column's text is read per row.
    ASSERT_EQ(prepareExpr("getenv(S)"), 0);
    setenv("abc", "per row", 1);
    EXPECT_EQ(sqltest::fetchAll(q, status, &code), sqltest::list({"per row"}));
}

TEST_F(XfEnvTest, LookupMapSharedByLaterCalls) {
    EXPECT_EQ(eval("setSys('k', 'v')"), "v");
    EXPECT_EQ(eval("getSys('k')"), "v");
    // A NULL value stores the empty text and yields NULL.
    EXPECT_EQ(eval("setSys('k', NS)"), "NULL");
    EXPECT_EQ(eval("getSys('k')"), "");
    EXPECT_EQ(db.lookup.size(), 1u);
    // A NULL key leaves the map unchanged.
    EXPECT_EQ(eval("setSys(NS, 'w')"), "NULL");
    EXPECT_EQ(db.lookup.size(), 1u);
    // Both in one search condition, which keeps the order written: the
    // store happens before the read.
    EXPECT_EQ(search("WHERE setSys('j', 'w') = 'w' AND getSys('j') = 'w'"), 1);
}

// A NULL text settles PercentEncode before its second argument is
// evaluated, so that argument's side effects do not happen.
TEST_F(XfEnvTest, PercentEncodeOfNullLeavesTheSecondArgumentAlone) {
    EXPECT_EQ(eval("PercentEncode(NS, setSys('k', 'v'))"), "NULL");
    EXPECT_TRUE(db.lookup.empty());
    // With a text it is evaluated; a character value picks the short set.
    EXPECT_EQ(eval("PercentEncode('a b', setSys('k', 'v'))"), "a b");
    EXPECT_EQ(db.lookup.size(), 1u);
}

TEST_F(XfEnvTest, ServiceAnswersAndRefusals) {
    xam.infoServed = xam.detailServed = xam.credentialsServed = true;
    xam.info["fsId"] = "fs9";
    xam.detail["d"] = "det";
    xam.credentials["c"] = "cred";
    EXPECT_EQ(eval("getInfo('fsId')"), "fs9");
    EXPECT_EQ(eval("GetInfo('other')"), "NULL");
    EXPECT_EQ(eval("getCredentials('c')"), "cred");
    EXPECT_EQ(eval("getDetail('d')"), "det");
    EXPECT_EQ(xam.detailPrepared, std::vector<std::string>({"d"}));
    // The host may refuse a constant key at preparation, without a code.
    xam.detailPrepareAnswer = 5;
    prepareExpr("getDetail('d')");
    int code = 0;
    EXPECT_TRUE(sqltest::fetchAll(q, status, &code).empty());
    // A key from a column is not offered at preparation.
    xam.detailPrepared.clear();
    xam.detailPrepareAnswer = 0;
    EXPECT_EQ(eval("getDetail(S)"), "NULL");
    EXPECT_TRUE(xam.detailPrepared.empty());
    // Without a service all three are NULL.
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("getInfo('fsId')"), "NULL");
}

TEST_F(XfEnvTest, NameCachesKeepEveryAnswer) {
    EXPECT_EQ(eval("getUserName(0)"), "root");
    ASSERT_EQ(db.users.count(0u), 1u);
    // The cache answers afterwards, even where the system would differ.
    db.users[0u] = fcString("cached");
    EXPECT_EQ(eval("getUserName(0)"), "cached");
    // No such user: NULL, and the empty name is kept and never retried.
    EXPECT_EQ(eval("getUserName(4294967295)"), "NULL");
    ASSERT_EQ(db.users.count(4294967295u), 1u);
    EXPECT_TRUE(db.users[4294967295u].isEmpty());
    // -1 asks for the low 32 bits, which the cache now answers.
    db.users[4294967295u] = fcString("low bits");
    EXPECT_EQ(eval("getUserName(-1)"), "low bits");
    EXPECT_EQ(eval("getGroupName(0)"), "root");
    EXPECT_EQ(db.groups.count(0u), 1u);
    EXPECT_EQ(db.users.size(), 2u) << "groups have their own cache";
}

// A lookup that wants a buffer of at least need bytes (ERANGE below), then
// answers "name"; need < 0 always answers ENOMEM.
struct Wanting {
    long need;
    std::vector<size_t> sizes;
};
int wantingLookup(void* context, char*, size_t size, const char** found) {
    Wanting* w = static_cast<Wanting*>(context);
    w->sizes.push_back(size);
    if (w->need < 0) return ENOMEM;
    if (long(size) < w->need) return ERANGE;
    *found = "name";
    return 0;
}

TEST(XfNameLookup, BufferGrowsUpToTheCap) {
    const struct {
        const char* why;
        long start, cap, need;
        bool found;
        std::vector<size_t> sizes;
        long remembered;
    } cases[] = {
        {"fits at once", 1024, 1 << 20, 10, true, {1024}, 1024},
        {"doubles until it fits", 1024, 1 << 20, 3000, true, {1024, 2048, 4096}, 4096},
        {"stops at the cap", 1024, 4096, 10000, false, {1024, 2048, 4096}, 0},
        {"persistent ENOMEM stops too", 1024, 4096, -1, false, {1024, 2048, 4096}, 0},
    };
    for (const auto& c : cases) {
        std::atomic<long> remembered{0};
        Wanting w{c.need, {}};
        fcString name;
        EXPECT_EQ(sqlxfLookUpName(remembered, c.start, c.cap, name, wantingLookup, &w), c.found)
            << c.why;
        EXPECT_EQ(w.sizes, c.sizes) << c.why;
        EXPECT_EQ(remembered.load(), c.remembered) << c.why;
        EXPECT_STREQ(name.c_str(), c.found ? "name" : "") << c.why;
    }
}

TEST_F(XfEnvTest, XtableMakesOneLookupObjectForConstantNames) {
    xam.tables["t"]["c"]["abc"] = "hit";
    ASSERT_EQ(prepareExpr("Xtable('t', 'c', S)"), 0);
    int code = 0;
    for (int i = 0; i < 3; i++) EXPECT_EQ(sqltest::fetchAll(q, status, &code), sqltest::list({"hit"}));
    EXPECT_EQ(xam.curriesMade, 1);
    // A table named by a column asks the service on each row.
    xam.curriesMade = 0;
    xam.tables["abc"]["c"]["x"] = "direct";
    EXPECT_EQ(eval("Xtable(S, 'c', X)"), "direct");
    EXPECT_EQ(xam.curriesMade, 0);
    EXPECT_EQ(eval("Xtable('t', 'c', 'nokey')"), "NULL");
    db.setXattrMap(nullptr);
    EXPECT_EQ(eval("Xtable('t', 'c', 'abc')"), "NULL");
}

}  // namespace
