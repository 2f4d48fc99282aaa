// The catalog schema SYSCAT: TABLES (one row per VASK table), COLUMNS (one
// row per column of every VASK table, tables in registry order) and
// ENUMTYPES (the database's enumerated types: none). Each table is a
// one-pass cursor made through a factory of the database that it describes.
#pragma once

#include "pc/pctffile.h"

class pcSQLDatabase;

// The protocol the catalog tables share: columns from a declaration, -411 in
// the wrong state, rows produced by the concrete table.
class pcCatTable : public sqlBaseTable {
public:
    explicit pcCatTable(const pcSQL::TableDecl& decl) : c_decl(decl) {}

    const char* getTableName() const override { return c_decl.name; }
    int getDegree() const override { return c_decl.columnCount; }
    const char* getColumnName(int i) const override;
    int getColumnInfo(int i, SQL::DataType* type, int* precision, int* scale,
                      int* nullable) const override;
    int getIndexDegree() const override { return c_decl.indexColumnCount; }
    int getIndexColumnInfo(int k, SQL::IndexColumn* key) const override;
    int isUniqueIndex() const override { return c_decl.uniqueIndex; }
    int getEstimatedSize() const override { return c_decl.estimatedSize; }
    int isOpen() const override { return c_open; }
    int open() override;
    int reset(const sqlValue** lowKey, int keyCount, int inclusive) override;
    int fetch(sqlValue** row) override;
    void close() override;

protected:
    // Back to the first row.
    virtual void rewind() = 0;
    // 0 with the current row's requested values stored and the position
    // advanced, or 100 after the last row.
    virtual int nextRow(sqlValue** row) = 0;

private:
    const pcSQL::TableDecl& c_decl;
    bool c_open = false;
};

class pcCatTablesTable : public pcCatTable {
public:
    static const pcSQL::TableDecl tableDecl;
    static sqlBaseTable* create(const pcSQLDatabase& database);
    explicit pcCatTablesTable(const pcSQLDatabase& database)
        : pcCatTable(tableDecl), t_db(database) {}

protected:
    void rewind() override { t_table = 0; }
    int nextRow(sqlValue** row) override;

private:
    const pcSQLDatabase& t_db;
    int t_table = 0;
};

class pcCatColumnsTable : public pcCatTable {
public:
    static const pcSQL::TableDecl tableDecl;
    static sqlBaseTable* create(const pcSQLDatabase& database);
    explicit pcCatColumnsTable(const pcSQLDatabase& database)
        : pcCatTable(tableDecl), t_db(database) {}

protected:
    void rewind() override { t_table = t_column = 0; }
    int nextRow(sqlValue** row) override;

private:
    const pcSQLDatabase& t_db;
    int t_table = 0;
    int t_column = 0;
};

class pcCatEnumTypesTable : public pcCatTable {
public:
    static const pcSQL::TableDecl tableDecl;
    static sqlBaseTable* create();
    pcCatEnumTypesTable() : pcCatTable(tableDecl) {}

protected:
    void rewind() override {}
    // The database defines no enumerated types.
    int nextRow(sqlValue**) override { return 100; }
};

// The factory of ENUMTYPES, shared by every database.
extern const pcSQLSimpleTableFactory enumTypesTableFactory;
