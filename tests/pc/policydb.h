// Fixture of the file-table and database tests: one attribute record, the
// three file-table factories over it and a policy database, as a rule
// package holds them; whole queries run at a fixed instant with their rows
// as text ("a|b", NULL for a null cell).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
#include "pc/pcsqldb.h"
#include "pc/pctffile.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/sqlrows.h"

namespace pctest {

struct QueryRun {
    int prepared = -1;  // prepare's result
    int code = 0;       // the status code after preparing, opening or the last fetch
    std::vector<std::string> rows;
};

using sqltest::valueText;

// Opens at 2024-01-02 03:04:05 and fetches every row.
inline void fetchRows(sqlQuery* q, const sqlStatusArea& status, QueryRun& r) {
    r.rows = sqltest::fetchAll(q, status, &r.code);
}

class PolicyDb {
public:
    PolicyDb()
        : placement(attr, pcFileIterator::tableDeclForPlacement),
          all(attr, pcFileIterator::tableDeclAll),
          events(attr, pcFileIterator::tableDeclLWEvents),
          db(placement, all, events) {
        // The extended functions, as the run control registers them at start.
        sqlxfuns_use(nullptr);
        pcFileIterator::tableLWEvents_fixup();
    }

    // A complete query with VASK as the default schema.
    QueryRun query(const std::string& text) {
        return run([&](sqlQuery* q) {
            return q->prepare(pcSQLDatabase::StandardSchemaName, text.data(), int(text.size()), 1);
        });
    }
    // A search condition over one VASK table; rows are empty strings.
    QueryRun search(const char* table, const std::string& condition) {
        return run([&](sqlQuery* q) {
            return q->prepareSearch(pcSQLDatabase::StandardSchemaName, table, condition.data(),
                                    int(condition.size()), 1);
        });
    }
    // The one value of SELECT expr FROM table.
    std::string value(const std::string& expr, const char* table = "FILE_ALL") {
        QueryRun r = query("SELECT " + expr + " FROM " + table);
        if (r.prepared != 0) return "prepare " + std::to_string(r.code);
        if (r.rows.size() != 1) return std::to_string(r.rows.size()) + " rows, code " + std::to_string(r.code);
        return r.rows[0];
    }

    pcFileAttr attr;
    pcSQLFileTableFactory placement, all, events;
    pcSQLDatabase db;

private:
    template <typename Prepare>
    QueryRun run(Prepare prepare) {
        sqlStatusArea status;
        QueryRun r;
        sqlQuery* q = sqlQuery::create(&db, &status);
        r.prepared = prepare(q);
        if (r.prepared != 0)
            r.code = status.getSQLRC();
        else
            fetchRows(q, status, r);
        sqlQuery::destroy(q);
        return r;
    }
};

}  // namespace pctest
