// MemTempTable: the temporary table of the test database's full mode. Rows
// are copies of the engine's values, held in values of a private query so
// they outlive nothing of the engine's; insertion keeps arrival order, end
// of loading sorts stably by the key columns (NULLs first in an ascending
// key), and a unique table refuses a row whose key is already present.
#pragma once

#include <memory>
#include <vector>

#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"

class sqlValueBase;

class MemTempTable : public sqlTempTable {
public:
    // What the engine did with the table; read by tests.
    struct Counters {
        int inserts = 0;     // calls
        int duplicates = 0;  // refused as duplicates
        int endLoads = 0;
        int rewinds = 0;
        int empties = 0;
    };

    MemTempTable(sqlDatabase* database, int degree, const sqlValue** columnTypes, int keyCount,
                 const SQL::IndexColumn* keys, int unique);
    ~MemTempTable() override;
    MemTempTable(const MemTempTable&) = delete;
    MemTempTable& operator=(const MemTempTable&) = delete;

    // 0 when every column type and key could be taken.
    int isUsable() const { return t_usable; }

    void empty() override;
    int insert(const sqlValue* const* row, int* duplicate) override;
    int endLoad() override;
    int isLoaded() const override { return t_loaded; }
    int rewind() override;
    int fetch(sqlValue** row) override;

    int getRowCount() const { return int(t_rows.size()); }
    int getDegree() const { return int(t_types.size()); }
    Counters counters;

    // The code a table in the wrong state answers.
    static constexpr int WrongState = -411;
    // A row whose values cannot be copied into the table's columns.
    static constexpr int InsertFailed = -414;

private:
    struct ValueDeleter {
        void operator()(sqlValueBase* v) const;
    };
    using Value = std::unique_ptr<sqlValueBase, ValueDeleter>;
    using Row = std::vector<Value>;

    // Compares two stored rows, or a candidate with a stored row, by key.
    int compareKeys(const std::vector<const sqlValueBase*>& a, const Row& b) const;

    int t_usable = 1;
    int t_unique = 0;
    int t_loaded = 0;
    size_t t_next = 0;
    std::vector<SQL::IndexColumn> t_keys;
    // The private query dies after the values bound to it.
    sqlStatusArea t_status;
    sqlQueryRep t_query;
    std::vector<Value> t_types;  // one NULL value per column: the column types
    std::vector<Row> t_rows;
};
