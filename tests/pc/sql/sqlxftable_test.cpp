// ctest-label: sql
// The extended functions and the attribute, snapshot and XFUN nodes as one
// table: argument range (one fewer and one more than allowed refused with
// the function's name), language feature level, when a call is constant
// (flagged at construction and folded at preparation) and the result type,
// each row checked at its smallest and largest argument count. Calls are
// only prepared, never fetched, so nothing outside the process runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/pcrulesexp.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlvalue.h"
#include "tests/pc/sql/xattrhost.h"
#include "tests/tools/sqltesthost/textstream.h"

namespace {

// Answers every configuration reading with "k v", whatever the command.
class CannedConfig : public VirtPosix {
public:
    FILE* open(const char*, const char*, void**) override {
        return fmemopen(text, sizeof text - 1, "r");
    }
    int lastError() override { return 5; }
    int close(FILE* f, void*) override {
        fclose(f);
        return 0;
    }
    void release() override {}

private:
    char text[5] = "k v\n";
};
CannedConfig cannedConfig;
VirtPosix* makeCannedConfig() { return &cannedConfig; }

enum Constancy { Never, WhenArgsAre };

// One argument: a literal valid for the function, and a column of T that
// may stand in its place (S 'abc', N 5, X 'x').
struct Arg {
    const char* literal;
    const char* column;
};

struct Row {
    const char* name;
    int minArgs, maxArgs;
    int level;  // 0: the call leaves the level alone
    Constancy constant;
    const char* type;
    std::vector<Arg> args;  // maxArgs of them; the first minArgs make the smallest call
};

const char* const Text = "VARCHAR(16384)";

// The registered functions, in registration order.
const std::vector<Row>& registered() {
    static const std::vector<Row> rows = {
        {"lweSend", 2, 4, 350, Never, "BOOLEAN",
         {{"'b'", "S"}, {"'t'", "S"}, {"0", "N"}, {"'m'", "S"}}},
        {"getenv", 1, 1, 350, WhenArgsAre, Text, {{"'XF_TABLE_VAR'", "S"}}},
        {"setXattr", 2, 3, 350, Never, "BOOLEAN",
         {{"'user.a'", "S"}, {"'x'", "S"}, {"TRUE", "N"}}},
        {"GetXattrs", 0, 2, 411, Never, Text, {{"'*'", "S"}, {"'key^n=hexvalue,'", "S"}}},
        {"GetAcl", 0, 1, 411, Never, Text, {{"''", "S"}}},
        {"setSpecial", 3, 4, 0, Never, "BOOLEAN",
         {{"'a'", "S"}, {"'b'", "S"}, {"1", "N"}, {"2", "N"}}},
        {"setEventAttr", 3, 4, 0, Never, "BOOLEAN",
         {{"'a'", "S"}, {"'b'", "S"}, {"1", "N"}, {"2", "N"}}},
        {"setDataEvent", 3, 4, 0, Never, "BOOLEAN",
         {{"1", "N"}, {"2", "N"}, {"3", "N"}, {"4", "N"}}},
        {"getqzconfig", 1, 1, 350, WhenArgsAre, Text, {{"'k'", "S"}}},
        {"computeFileHeat", 3, 3, 350, Never, "DOUBLE_PRECISION",
         {{"0", "N"}, {"'abcdefgh'", "S"}, {"1", "N"}}},
        {"Regex", 2, 3, 350, WhenArgsAre, "BOOLEAN",
         {{"'abc'", "S"}, {"'b'", "S"}, {"'x'", "X"}}},
        {"RegexReplace", 3, 4, 411, WhenArgsAre, Text,
         {{"'abc'", "S"}, {"'b'", "S"}, {"'y'", "S"}, {"'x'", "X"}}},
        {"CountSubstr", 2, 2, 353, WhenArgsAre, "INTEGER", {{"'abc'", "S"}, {"'b'", "S"}}},
        {"HashToFloat", 1, 2, 353, WhenArgsAre, "DOUBLE_PRECISION",
         {{"'abc'", "S"}, {"'k'", "S"}}},
        {"ChangePoolRepl", 1, 5, 354, Never, "BOOLEAN",
         {{"'p'", "S"}, {"1", "N"}, {"2", "N"}, {"3", "N"}, {"4", "N"}}},
        {"system", 1, 2, 412, Never, "INTEGER", {{"'true'", "S"}, {"1", "N"}}},
        {"system_lw", 1, 2, 412, Never, "INTEGER", {{"'/bin/true'", "S"}, {"1", "N"}}},
        {"setSys", 2, 2, 412, Never, Text, {{"'k'", "S"}, {"'v'", "S"}}},
        {"getSys", 1, 1, 412, Never, Text, {{"'k'", "S"}}},
        {"getInfo", 1, 1, 412, Never, Text, {{"'fsId'", "S"}}},
        {"getDetail", 1, 1, 412, Never, Text, {{"'d'", "S"}}},
        {"getCredentials", 1, 1, 412, Never, Text, {{"'c'", "S"}}},
        {"Xtable", 3, 3, 0, Never, Text, {{"'t'", "S"}, {"'c'", "S"}, {"'k'", "S"}}},
        {"getUserName", 1, 1, 412, WhenArgsAre, Text, {{"0", "N"}}},
        {"getGroupName", 1, 1, 412, WhenArgsAre, Text, {{"0", "N"}}},
        {"PercentEncode", 1, 2, 422, WhenArgsAre, Text, {{"'a b'", "S"}, {"TRUE", "N"}}},
        {"IntToBase", 2, 2, 422, WhenArgsAre, "VARCHAR(65)", {{"5", "N"}, {"'01'", "S"}}},
    };
    return rows;
}

// The built-in nodes that raise the level the same way.
const std::vector<Row>& builtins() {
    static const std::vector<Row> rows = {
        {"XATTR", 1, 3, 322, Never, Text, {{"'a'", "S"}, {"1", "N"}, {"2", "N"}}},
        {"XATTR_INTEGER", 1, 4, 322, Never, "LARGEINT",
         {{"'a'", "S"}, {"1", "N"}, {"2", "N"}, {"'B'", "S"}}},
        {"XATTR_FLOAT", 1, 4, 322, Never, "DOUBLE_PRECISION",
         {{"'a'", "S"}, {"1", "N"}, {"4", "N"}, {"'BS'", "S"}}},
        {"SNAP_ID", 1, 2, 345, WhenArgsAre, "LARGEINT", {{"'fs1'", "S"}, {"'s1'", "S"}}},
    };
    return rows;
}

// name(a1, ..., an) from the row's first n literals, the one at index
// replaced (if any) by its column; counts beyond the row's list are padded
// with 1, which only the count check sees.
std::string call(const Row& row, int n, int replaced = -1) {
    std::string text = std::string(row.name) + "(";
    for (int i = 0; i < n; i++) {
        if (i) text += ", ";
        if (i < int(row.args.size()))
            text += i == replaced ? row.args[size_t(i)].column : row.args[size_t(i)].literal;
        else
            text += "1";
    }
    return text + ")";
}

class XfTableTest : public XattrQuery {
protected:
    XfTableTest() {
        setenv("XF_TABLE_VAR", "v", 1);
        db.factory = makeCannedConfig;
        // SNAP_ID with literals is looked up at preparation.
        snaps.ids[{"", "fs1"}] = 3;
        snaps.ids[{"fs1", "s1"}] = 4;
    }

    // The result's type after a successful preparation, else the failure.
    std::string typeOf(const std::string& expr) {
        const int rc = prepareExpr(expr);
        if (rc != 0) return "SQLERR " + std::to_string(rc);
        sqlValueBase* v = q->getColumnValue(0);
        if (!v) return "(no column)";
        TextStream s;
        v->describeType(s);
        return s.text;
    }
    // Whether the call's node was flagged constant when the tree was built:
    // an IS NULL over it takes the flag from its operand.
    int constantFlag(const std::string& expr) {
        sqlQuery::destroy(q);
        q = sqlQuery::create(&db, &status);
        const std::string condition = "WHERE (" + expr + ") IS NULL";
        if (q->prepareSearch("VASK", "T", condition.data(), int(condition.size()), 1) != 0)
            return -status.getSQLRC();
        return q->getRootFunction()->isConstant() ? 1 : 0;
    }
    // Whether preparing the call already computed its value: a constant
    // call is evaluated once then, anything else waits for the row.
    int foldedAtPreparation(const std::string& expr) {
        const int rc = prepareExpr(expr);
        if (rc != 0) return -rc;
        return q->getColumnValue(0)->isNullValue() ? 0 : 1;
    }
    // The code and first message parameter of a refused call.
    std::string refusal(const std::string& expr) {
        const int rc = prepareExpr(expr);
        if (rc == 0) return "prepared";
        return std::to_string(rc) + " " + status.getParm1();
    }

    void checkRow(const Row& row, int baseline, bool registry) {
        const int wantLevel = row.level ? row.level : baseline;
        for (int n : {row.minArgs, row.maxArgs}) {
            const std::string text = call(row, n);
            SCOPED_TRACE(text);
            EXPECT_EQ(typeOf(text), row.type);
            EXPECT_EQ(level(), wantLevel);
            const int wantConstant = row.constant == WhenArgsAre ? 1 : 0;
            EXPECT_EQ(constantFlag(text), wantConstant);
            EXPECT_EQ(foldedAtPreparation(text), wantConstant);
            if (row.constant == WhenArgsAre) {
                // A column anywhere makes the call depend on the row.
                for (int i = 0; i < n; i++) {
                    const std::string perRow = call(row, n, i);
                    EXPECT_EQ(constantFlag(perRow), 0) << perRow;
                    EXPECT_EQ(foldedAtPreparation(perRow), 0) << perRow;
                    EXPECT_EQ(typeOf(perRow), row.type) << perRow;
                }
            }
        }
        // The function's own name (as registered) goes with the refusal.
        const std::string named = registry ? row.name : "";
        if (row.minArgs > 0) {
            const std::string fewer = call(row, row.minArgs - 1);
            const std::string got = refusal(fewer);
            EXPECT_EQ(got.substr(0, 4), "-349") << fewer << ": " << got;
            if (registry) {
                EXPECT_EQ(got, "-349 " + named) << fewer;
            }
        }
        const std::string more = call(row, row.maxArgs + 1);
        const std::string got = refusal(more);
        EXPECT_EQ(got.substr(0, 4), "-350") << more << ": " << got;
        if (registry) {
            EXPECT_EQ(got, "-350 " + named) << more;
        }
    }

    int baselineLevel() {
        EXPECT_EQ(prepareExpr("1"), 0);
        return level();
    }
};

TEST_F(XfTableTest, PlainQueryLevelIsTheBaseline) {
    const int baseline = baselineLevel();
    // Columns, arithmetic and built-in string functions ask for nothing.
    ASSERT_EQ(prepareExpr("Substr(S, 1, N) || 'x'"), 0);
    EXPECT_EQ(level(), baseline);
}

TEST_F(XfTableTest, EveryRegisteredFunctionAsTabled) {
    const int baseline = baselineLevel();
    ASSERT_EQ(registered().size(), 27u);
    for (const Row& row : registered()) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(int(row.args.size()), row.maxArgs);
        checkRow(row, baseline, true);
    }
}

TEST_F(XfTableTest, AttributeAndSnapshotNodesAsTabled) {
    const int baseline = baselineLevel();
    for (const Row& row : builtins()) {
        SCOPED_TRACE(row.name);
        checkRow(row, baseline, false);
    }
    // With one argument SNAP_ID takes it as the snapshot.
    ASSERT_EQ(prepareExpr("SNAP_ID('fs1')"), 0);
    EXPECT_EQ(sqltest::valueText(q->getColumnValue(0)), "3");
}

TEST_F(XfTableTest, RegisteredFunctionsThroughXfun) {
    // The same ranges hold when the name is resolved at preparation, and
    // XFUN asks for every feature whatever it calls.
    for (const Row& row : registered()) {
        SCOPED_TRACE(row.name);
        auto viaXfun = [&](int n) {
            const std::string text = call(row, n);
            return "XFUN('" + std::string(row.name) + "'" + (n ? ", " : "") +
                   text.substr(text.find('(') + 1);
        };
        for (int n : {row.minArgs, row.maxArgs}) {
            const std::string text = viaXfun(n);
            EXPECT_EQ(typeOf(text), row.type) << text;
            EXPECT_EQ(level(), sqlXfunFunction::FeatureLevel) << text;
            EXPECT_EQ(foldedAtPreparation(text), row.constant == WhenArgsAre ? 1 : 0) << text;
        }
        if (row.minArgs > 0) {
            EXPECT_EQ(refusal(viaXfun(row.minArgs - 1)), "-349 " + std::string(row.name));
        }
        EXPECT_EQ(refusal(viaXfun(row.maxArgs + 1)), "-350 " + std::string(row.name));
    }
}

TEST_F(XfTableTest, XfunRow) {
    // 1 to 50 arguments, the name expression counted; level 999999999;
    // constant and typed as the function it binds.
    EXPECT_EQ(typeOf("XFUN('IntToBase', 5, '01')"), "VARCHAR(65)");
    EXPECT_EQ(level(), 999999999);
    EXPECT_EQ(foldedAtPreparation("XFUN('IntToBase', 5, '01')"), 1);
    EXPECT_EQ(sqltest::valueText(q->getColumnValue(0)), "101");
    EXPECT_EQ(foldedAtPreparation("XFUN('IntToBase', N, '01')"), 0);
    EXPECT_EQ(typeOf("XFUN('Xtable', 't', 'c', 'k')"), Text);
    EXPECT_EQ(level(), 999999999) << "even over a function without a level";

    EXPECT_EQ(prepareExpr("XFUN()"), -349);
    // Fifty arguments pass the call's own check and reach the function's.
    std::string fifty = "XFUN('IntToBase'";
    for (int i = 1; i < 50; i++) fifty += ", 1";
    EXPECT_EQ(refusal(fifty + ")"), "-350 IntToBase");
    EXPECT_EQ(refusal(fifty + ", 1)").substr(0, 4), "-350");
    EXPECT_NE(refusal(fifty + ", 1)"), "-350 IntToBase") << "refused before the function is asked";
}

TEST_F(XfTableTest, FiftyOneArgumentsRefusedByNameToo) {
    std::string text = "CountSubstr('a'";
    for (int i = 1; i < 51; i++) text += ", 'a'";
    EXPECT_EQ(prepareExpr(text + ")"), -350);
}

}  // namespace
