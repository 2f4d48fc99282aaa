// Helpers of the query and iterator tests: a table from a header and row
// lists, and a query's rows as text ("a|b" per row, NULL for a null cell),
// read with the same open and fetch calls the policy engine makes.
#pragma once

#include <string>
#include <vector>

#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/textstream.h"

namespace sqltest {

inline std::string valueText(const sqlValueBase* v) {
    if (!v) return "(none)";
    if (v->isNullValue()) return "NULL";
    TextStream s;
    v->toChar(s);
    return s.text;
}

// A table of schema VASK from a TSV header line and rows of cells (a null
// cell pointer is NULL); fails the test when a row is refused.
inline MemTableData* addTable(MemDatabase& db, const char* name, const char* header,
                              const std::vector<std::vector<const char*>>& rows) {
    MemTableData* t = db.addTable("VASK", name);
    std::string error;
    if (!t || t->loadTSVText(std::string(header) + "\n", &error) != 0) return nullptr;
    for (const auto& r : rows)
        if (t->addRow(r.data(), int(r.size()), &error) != 0) return nullptr;
    return t;
}

// Opens at a fixed instant and fetches until fetch fails; the rows as text.
// *code gets the status code after the last fetch (100 at a clean end).
inline std::vector<std::string> fetchAll(sqlQuery* q, const sqlStatusArea& status, int* code) {
    std::vector<std::string> rows;
    fcDate date(2024, 1, 2, 0);
    fcTime time(3, 4, 5, 0);
    if (q->open(date, time, 0, "") != 0) {
        *code = status.getSQLRC();
        return rows;
    }
    while (q->fetch() == 0) {
        std::string row;
        for (int i = 0; i < q->getDegree(); i++) {
            if (i) row += '|';
            row += valueText(q->getColumnValue(i));
        }
        rows.push_back(row);
        if (rows.size() > 1000) break;  // a runaway scan
    }
    *code = status.getSQLRC();
    return rows;
}

inline std::vector<std::string> list(std::initializer_list<const char*> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

}  // namespace sqltest
