// A bench for expression nodes without the parser: a query over the fake
// database, one scope level of named columns whose values a test sets per
// "row", literal makers, and test nodes that count their evaluations, keep
// a shared log of their order, or fail the way a division by zero does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/fakedb.h"

// A non-constant truth whose value the test sets; counts its evaluations,
// appends its label to a shared log and fails with -400 when asked to.
class TruthNode : public sqlFunction {
public:
    TruthNode(sqlQueryRep* q, SQL::Boolean v, int cost = 1, const char* label = "",
              std::string* log = nullptr)
        : sqlFunction(q, Compare, -1), value(v), label(label), log(log) {
        complexity = cost;
    }
    int prepare(sqlScope*, int, int) override {
        resultValue = new sqlBooleanValue(query);
        return 0;
    }
    int evaluate() override {
        evaluations++;
        if (log) *log += label;
        if (fail) {
            query->logError(-400, tokenIndex, "/");
            return -1;
        }
        resultValue->setBoolean(value);
        return 0;
    }
    const char* name() const override { return label; }

    SQL::Boolean value;
    const char* label;
    std::string* log;
    int evaluations = 0;
    int fail = 0;
};

// An INTEGER node standing for an expression (c / 0) that fails whenever it
// is evaluated; the division itself is not at hand here.
class FailingIntNode : public sqlFunction {
public:
    explicit FailingIntNode(sqlQueryRep* q) : sqlFunction(q, Math, -1) { complexity = 3; }
    int prepare(sqlScope*, int, int) override {
        resultValue = new sqlIntegerValue(query);
        return 0;
    }
    int evaluate() override {
        evaluations++;
        query->logError(-400, tokenIndex, "/");
        return -1;
    }
    const char* name() const override { return "/"; }
    int evaluations = 0;
};

class NodeTest : public ::testing::Test {
protected:
    static constexpr int MaxColumns = 16;

    // Level 0, as for the search conditions of policy rules: operands keep
    // the order written.
    NodeTest() : q(&db, &status) {
        q.optimisationLevel = 0;
        columns.reserve(MaxColumns);
    }

    // Adds column table.name holding value (NULL until set); all columns
    // must be added before the first prepare.
    template <class V>
    V* column(const char* table, const char* name, V* value) {
        EXPECT_LT(int(columns.size()), MaxColumns);
        sqlScopeInfo info;
        info.schemaName = "VASK";
        info.tableName = table;
        info.columnName = name;
        columns.push_back(info);
        values.push_back(static_cast<sqlValueBase*>(value));
        return value;
    }
    sqlIntegerValue* intColumn(const char* name, const char* table = "T") {
        return column(table, name, new sqlIntegerValue(&q));
    }
    sqlCharValue* charColumn(const char* name, int length, SQL::StringForm form,
                             const char* table = "T") {
        return column(table, name, new sqlCharValue(&q, length, form));
    }

    sqlFunction* col(const char* name, const char* table = nullptr) {
        return new sqlColValFunction(&q, -1, nullptr, table, name);
    }
    sqlFunction* lit(int v) {
        sqlIntegerValue* value = new sqlIntegerValue(&q);
        value->setInteger(v);
        return new sqlLitValFunction(&q, -1, value);
    }
    sqlFunction* lit(const char* text) {
        const int n = int(std::string(text).size());
        sqlCharValue* value = new sqlCharValue(&q, n, SQL::FormChar);
        value->setChar(text, n);
        return new sqlLitValFunction(&q, -1, value);
    }
    sqlFunction* lit(SQL::Boolean b) {
        sqlBooleanValue* value = new sqlBooleanValue(&q);
        value->setBoolean(b);
        return new sqlLitValFunction(&q, -1, value);
    }
    // A constant NULL of a type: the result of CAST(NULL AS type).
    sqlFunction* nullLit(sqlValueBase* typed) { return new sqlLitValFunction(&q, -1, typed); }
    sqlFunction* nullInt() { return nullLit(new sqlIntegerValue(&q)); }

    // Prepares node over the columns as a search condition would be.
    int prepare(sqlFunction* node) {
        if (scope.pushLevel(columns.data(), values.data(), int(columns.size())) != 0) return -9;
        const int rc = node->prepare(&scope, 0, 0);
        scope.popLevel();
        return rc;
    }
    // Truth after one evaluation (a constant node is not evaluated again).
    SQL::Boolean truth(sqlFunction* node) {
        EXPECT_EQ(sqlFunction::evaluateArg(node), 0) << status.getSQLRC();
        const sqlValueBase* v = node->getResult();
        return v->isNullValue() ? SQL::Unknown : v->getBoolean();
    }
    SQL::Boolean prepareAndTruth(sqlFunction* node) {
        EXPECT_EQ(prepare(node), 0) << "code " << status.getSQLRC() << " " << status.getParm1();
        return truth(node);
    }

    FakeDatabase db;
    sqlStatusArea status;
    sqlQueryRep q;
    sqlScope scope;
    std::vector<sqlScopeInfo> columns;
    std::vector<void*> values;
};

inline const char* truthName(SQL::Boolean b) {
    return b == SQL::True ? "TRUE" : b == SQL::False ? "FALSE" : "unknown";
}
