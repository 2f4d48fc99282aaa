// The extended functions' fixture: XfDatabase, the test host's database
// with an optional runner factory, and XfQuery, which runs
// "SELECT (expr) FROM T" over a one-row table T with the test host's
// attribute service (MemXattrMap) and gives the cell. Each evaluation is a
// new file for the service's per-index cache.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlxfenv.h"
#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/sqlrows.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/memxattrmap.h"

// The extended functions' tests use the test host's attribute service.
using XfXattrMap = MemXattrMap;

class XfDatabase : public MemDatabase {
public:
    explicit XfDatabase(Mode mode = PolicyMode) : MemDatabase(mode) {}
    sqlVirtPosixFactory virtPosixFactory() override { return factory; }

    // The database's own lookup map and name caches.
    sqlLookupMap& lookup = *getLkMaP();
    sqlIdNameMap& users = *getuidMaP();
    sqlIdNameMap& groups = *getgidMaP();
    sqlVirtPosixFactory factory = nullptr;
};

// Every extended function registered once per test program.
inline void registerExtendedFunctions() {
    static bool done = false;
    if (!done) {
        done = true;
        sqlxfuns_use(nullptr);
    }
}

// The columns of T: S 'abc', N 5, NS and NI NULL, X 'x'.
class XfQuery : public ::testing::Test {
protected:
    XfQuery() {
        registerExtendedFunctions();
        t = sqltest::addTable(db, "T", "S:VARCHAR(40)\tN:INTEGER\tNS:VARCHAR(40)\tNI:INTEGER\tX:VARCHAR(40)",
                              {{"abc", "5", nullptr, nullptr, "x"}});
        db.setXattrMap(&xam);
        xam.announcedBy(&db);
    }
    ~XfQuery() override { sqlQuery::destroy(q); }

    // Prepares SELECT (expr) FROM T; 0 or the status code.
    int prepareExpr(const std::string& expr) {
        sqlQuery::destroy(q);
        q = sqlQuery::create(&db, &status);
        const std::string text = "SELECT (" + expr + ") FROM T";
        if (q->prepare("VASK", text.data(), int(text.size()), 1) != 0) return status.getSQLRC();
        return 0;
    }
    // The cell of the one row, "NULL", or "SQLERR n" for a failure.
    std::string eval(const std::string& expr) {
        xam.newFile();
        const int rc = prepareExpr(expr);
        if (rc != 0) return "SQLERR " + std::to_string(rc);
        int code = 0;
        std::vector<std::string> rows = sqltest::fetchAll(q, status, &code);
        if (code != 100 || rows.size() != 1) return "SQLERR " + std::to_string(code);
        return rows[0];
    }
    // Rows of T matching a WHERE condition (as a policy rule is prepared),
    // or the negative status code.
    int search(const std::string& condition) {
        sqlQuery::destroy(q);
        q = sqlQuery::create(&db, &status);
        xam.newFile();
        if (q->prepareSearch("VASK", "T", condition.data(), int(condition.size()), 1) != 0)
            return status.getSQLRC();
        int code = 0;
        const int rows = int(sqltest::fetchAll(q, status, &code).size());
        return code == 100 ? rows : code;
    }
    int level() const { return q ? q->getLangFeatureLevel() : -1; }

    XfDatabase db;
    XfXattrMap xam;
    sqlStatusArea status;
    sqlQuery* q = nullptr;
    MemTableData* t = nullptr;
};
