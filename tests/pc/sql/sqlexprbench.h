// A bench for expressions written in SQL: "SELECT (EXPR) FROM T" prepared
// the way the policy compiler prepares an expression clause, over a table T
// made from a TSV header and rows (one dummy row when none is given), then
// fetched row by row. The outcome keeps what a user would see: the code
// and parameters of a failed preparation, each row's value as text, the
// result's described type, and the status code after the last fetch.
// Also a table-of-cases runner over it and a counting INTEGER leaf for
// node-level checks of which operands an evaluation touches.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/sqlrows.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/textstream.h"

namespace sqltest {

struct ExprOutcome {
    int prepared = -1;        // 0 or -1 from prepare
    int code = 0;             // status code after prepare, or after the last fetch
    int prepareCode = 0;      // status code right after prepare (a folded constant's warning)
    std::string parm1, parm2, parm3;  // message parameters of that code
    std::vector<std::string> rows;
    std::string type;         // describeType of the result column
    // Warning 1 or 2, from a constant folded at prepare or from the rows.
    int warning() const {
        if (prepareCode > 0 && prepareCode < 100) return prepareCode;
        return code > 0 && code < 100 ? code : 0;
    }
    // "v1|v2", or "SQLERR <code>" when preparation failed; a row that
    // fails ends the list with "SQLERR <code>".
    std::string summary() const {
        if (prepared != 0) return "SQLERR " + std::to_string(code);
        std::string s;
        for (size_t i = 0; i < rows.size(); i++) s += (i ? "|" : "") + rows[i];
        if (code < 0) s += std::string(rows.empty() ? "" : "|") + "SQLERR " + std::to_string(code);
        return s;
    }
};

class ExprBench {
public:
    // header: TSV column declarations, e.g. "A:INTEGER\tD:DATE"; a null cell
    // is NULL.
    explicit ExprBench(const char* header = "DUMMY:INTEGER",
                       const std::vector<std::vector<const char*>>& rows = {{"0"}}) {
        table = addTable(db, "T", header, rows);
        query = sqlQuery::create(&db, &status);
    }
    ~ExprBench() { sqlQuery::destroy(query); }
    ExprBench(const ExprBench&) = delete;
    ExprBench& operator=(const ExprBench&) = delete;

    // Prepares (decimal results rounded) and, when that succeeds, fetches
    // every row; opened at 2024-01-02 03:04:05 UTC.
    ExprOutcome run(const std::string& expr) {
        ExprOutcome out;
        const std::string text = "SELECT (" + expr + ") FROM T";
        out.prepared = table && query ? query->prepare("VASK", text.data(), int(text.size()), 1) : -9;
        out.prepareCode = status.getSQLRC();
        if (out.prepared == 0) {
            TextStream s;
            query->getColumnValue(0)->describeType(s);
            out.type = s.text;
            out.rows = fetchAll(query, status, &out.code);
        } else {
            out.code = status.getSQLRC();
        }
        out.parm1 = status.getParm1();
        out.parm2 = status.getParm2();
        out.parm3 = status.getParm3();
        return out;
    }

    MemDatabase db;
    sqlStatusArea status;
    MemTableData* table = nullptr;
    sqlQuery* query = nullptr;
};

// One expression over a fresh bench.
inline ExprOutcome evalExpr(const std::string& expr, const char* header = "DUMMY:INTEGER",
                            const std::vector<std::vector<const char*>>& rows = {{"0"}}) {
    ExprBench bench(header, rows);
    return bench.run(expr);
}

// One row of a table of cases: why it matters, the expression, the rows'
// summary (or "SQLERR <code>"), the described type (not looked at when
// preparation fails) and the warning expected.
struct ExprCase {
    const char* why;
    const char* expr;
    const char* value;
    const char* type;
    int warning = 0;
};

template <size_t N>
void expectExprCases(const ExprCase (&cases)[N], const char* header = "DUMMY:INTEGER",
                     const std::vector<std::vector<const char*>>& rows = {{"0"}}) {
    for (const ExprCase& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ": " + c.expr);
        const ExprOutcome out = evalExpr(c.expr, header, rows);
        EXPECT_EQ(out.summary(), c.value) << out.parm1;
        if (out.prepared != 0) continue;
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.warning(), c.warning);
    }
}

// An INTEGER leaf whose value (or NULL) the test sets; counts how often it
// is evaluated, offered the aggregate protocol and cleaned up.
class CountingInt : public sqlFunction {
public:
    CountingInt(sqlQueryRep* q, int v, bool isNull = false, int cost = 1)
        : sqlFunction(q, Math, -1), value(v), null(isNull) {
        complexity = cost;
    }
    int prepare(sqlScope*, int, int) override {
        resultValue = new sqlIntegerValue(query);
        return 0;
    }
    int evaluate() override {
        evaluations++;
        if (null)
            resultValue->nullify();
        else
            resultValue->setInteger(value);
        return 0;
    }
    int subEval(int) override {
        subEvals++;
        return 0;
    }
    void cleanup() override { cleanups++; }
    const char* name() const override { return "n"; }

    int value;
    bool null;
    int evaluations = 0, subEvals = 0, cleanups = 0;
};

}  // namespace sqltest
