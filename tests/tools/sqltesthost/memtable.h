// In-memory base tables for the SQL engine's tests and probe. MemTableData
// holds a table's columns, rows (cell texts, converted with the column
// value's fromChar at fetch), optional index and counters; it belongs to the
// database. MemTable is the sqlBaseTable the engine gets from accessBaseTable
// and deletes: a cursor over the data that behaves as the policy engine's
// one-row file table (-411 for open twice, reset or fetch while closed).
#pragma once

#include <string>
#include <vector>

#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"

class sqlValueBase;

class MemTableData {
public:
    struct Column {
        std::string name;
        SQL::DataType type;
        int precision;
        int scale;
    };
    struct Cell {
        bool isNull;
        std::string text;
    };
    // What the engine did with the table; read by tests.
    struct Counters {
        int opens = 0;
        int resets = 0;
        int fetches = 0;  // calls, rows or not
        int closes = 0;
        int rowsDelivered = 0;
        int lastResetKeyCount = -1;
        int lastResetInclusive = -1;
    };

    // The database answers enumerated names for the cells' conversions; it
    // may be null.
    MemTableData(const char* name, sqlDatabase* database);
    ~MemTableData();
    MemTableData(const MemTableData&) = delete;
    MemTableData& operator=(const MemTableData&) = delete;

    const char* getName() const { return d_name.c_str(); }

    // 0, or -1 with the reason in error (when given).
    int addColumn(const char* name, SQL::DataType type, int precision, int scale,
                  std::string* error = nullptr);
    // One cell per column; a null entry is NULL. Each cell must convert to
    // its column's type.
    int addRow(const char* const* cells, int count, std::string* error = nullptr);

    // A fixture: a header line of NAME:TYPE[(p[,s])] fields and rows of
    // cells, all separated by tabs; \N is NULL. 0, or -1 with the reason.
    int loadTSV(const char* path, std::string* error);
    int loadTSVText(const std::string& text, std::string* error);
    // TYPE[(p[,s])] as sqlValueBase::create takes it, with the synonyms INT,
    // BIGINT and DOUBLE_PRECISION. 0, or -1 for an unknown type.
    static int parseType(const std::string& spec, SQL::DataType* type, int* precision,
                         int* scale);

    // Declares an index over the key columns and puts the rows in key order.
    int declareIndex(const std::vector<SQL::IndexColumn>& keys, bool unique,
                     std::string* error = nullptr);
    // The size the table reports (1 unless set), for warning 3 tests.
    void setEstimatedSize(int n) { d_estimatedSize = n; }
    // Restricts the rows the table delivers to row r alone (as the policy
    // engine's table holds one file), or lifts that.
    void selectRow(int r);
    void selectAllRows();
    // The next open or fetch returns code instead of working (0: none).
    void injectOpenError(int code) { d_openError = code; }
    void injectFetchError(int code) { d_fetchError = code; }

    int getColumnCount() const { return int(d_columns.size()); }
    int getRowCount() const { return int(d_rows.size()); }
    const Column& getColumn(int i) const { return d_columns[size_t(i)]; }
    int findColumn(const char* name) const;
    const Cell& getCell(int row, int column) const { return d_rows[size_t(row)][size_t(column)]; }

    Counters counters;

private:
    friend class MemTable;

    // Compares row a and row b over the index keys (declared orders).
    int compareRows(size_t a, size_t b);
    // Compares a row's key columns with the engine's low keys.
    int compareWithKeys(size_t row, const sqlValue** keys, int count);
    // The scratch value of a column holding the cell (NULL when it is).
    sqlValueBase* load(size_t row, int column, int slot);

    std::string d_name;
    std::vector<Column> d_columns;
    std::vector<std::vector<Cell>> d_rows;
    std::vector<SQL::IndexColumn> d_index;
    bool d_unique = false;
    int d_estimatedSize = 1;
    int d_firstRow = 0;
    int d_rowLimit = -1;  // -1: all rows
    int d_openError = 0;
    int d_fetchError = 0;
    // Conversions outside any engine query: a private query owns the
    // scratch values (two per column, for comparisons).
    sqlStatusArea d_status;
    sqlQueryRep d_query;
    std::vector<sqlValueBase*> d_scratch;
};

class MemTable : public sqlBaseTable {
public:
    explicit MemTable(MemTableData* data) : t_data(data) {}

    const char* getTableName() const override;
    int getDegree() const override;
    const char* getColumnName(int i) const override;
    int getColumnInfo(int i, SQL::DataType* type, int* precision, int* scale,
                      int* third) const override;
    int getIndexDegree() const override;
    int getIndexColumnInfo(int k, SQL::IndexColumn* key) const override;
    int isUniqueIndex() const override;
    int getEstimatedSize() const override;
    int isOpen() const override { return t_open; }
    int open() override;
    int reset(const sqlValue** lowKey, int keyCount, int inclusive) override;
    int fetch(sqlValue** row) override;
    void close() override;

    MemTableData* getData() const { return t_data; }

    // The code a table in the wrong state answers.
    static constexpr int WrongState = -411;

private:
    MemTableData* t_data;  // the database's
    int t_open = 0;
    int t_next = 0;  // index of the next row to deliver
    int t_end = 0;   // one past the last row of this pass
};
