// Fixture of the grouping, aggregate and subquery tests: a database of the
// test host in full mode (temporary tables) and one in policy mode (none),
// the same small tables in both, and whole queries run through the query
// interface with their rows as text ("a|b", NULL for a null cell).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "tests/pc/sql/sqlrows.h"
#include "tests/tools/sqltesthost/memdatabase.h"

namespace sqltest {

struct QueryRun {
    int prepared = -1;  // prepare's result
    int code = 0;       // the status code after preparing or the last fetch
    std::vector<std::string> rows;
};

inline QueryRun runQuery(MemDatabase& db, const char* text) {
    sqlStatusArea status;
    QueryRun r;
    sqlQuery* q = sqlQuery::create(&db, &status);
    r.prepared = q->prepare("VASK", text, int(std::strlen(text)), 1);
    if (r.prepared != 0)
        r.code = status.getSQLRC();
    else
        r.rows = fetchAll(q, status, &r.code);
    sqlQuery::destroy(q);
    return r;
}

class FullQueryTest : public ::testing::Test {
protected:
    FullQueryTest() {
        for (MemDatabase* db : {&full, &policy}) {
            // A: 1, 1, 2, 2, 2, 3; B with a NULL; C with a NULL.
            addTable(*db, "T", "A:INTEGER\tB:INTEGER\tC:VARCHAR(5)",
                     {{"1", "10", "x"}, {"1", "20", "y"}, {"2", "5", nullptr},
                      {"2", nullptr, "x"}, {"2", "7", "z"}, {"3", "1", "x"}});
            addTable(*db, "E", "A:INTEGER", {});
            addTable(*db, "ONE", "X:INTEGER\tN:INTEGER", {{"1", nullptr}});
        }
    }
    MemTableData* table(MemDatabase& db, const char* name) { return db.findTable("VASK", name); }

    MemDatabase full{MemDatabase::FullMode};
    MemDatabase policy;
};

}  // namespace sqltest
