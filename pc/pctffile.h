// The one file being evaluated as the SQL engine sees it: its attributes
// (pcFileAttr, filled by every rule lookup), the one-row base table over them
// (pcFileIterator, for FILE_ALL, FILE_PLACEMENT and FILE_LWEVENTS of schema
// VASK) and the table factories through which the policy database makes all
// of its tables. The record borrows its names; fetch is on the per-file hot
// path and fills only the columns a query reads, without heap allocation.
#pragma once

#include "pc/sql/sqlhost.h"
#include "pc/sql/sqltypes.h"
#include "platform/libvorq/include/vorq.h"

class pcSQLDatabase;

namespace pcSQL {

// One column of a policy table.
struct ColumnDecl {
    const char* name;
    SQL::DataType type;
    int precision;
    int scale;
    int nullable;
};

// The declaration of a policy table.
struct TableDecl {
    const char* name;
    int columnCount;
    const ColumnDecl* columns;
    int indexColumnCount;
    const SQL::IndexColumn* indexColumns;
    int uniqueIndex;
    int estimatedSize;
};

}  // namespace pcSQL

// The attributes of the file being evaluated.
class pcFileAttr {
public:
    pcFileAttr();

    // The file as a scan sees it: the record and four names (each may be
    // null); the snapshot name stays as it was.
    void set(const vorq_iattr64& attributes, const char* name, const char* path,
             const char* fileset, const char* pool, bool callerFlag);
    // A file about to be created (placement): times in seconds, allocation
    // in KB; every other attribute is 0 and the caller flag false.
    void set(const char* name, unsigned long long uid, unsigned long long gid, unsigned int mode,
             const char* path, long creation, long modification, long access, long change,
             unsigned long size, const char* pool, const char* fileset, unsigned long kbAllocated,
             const char* snapshot);

    // The MISC_ATTRIBUTES letters and the long-listing mode text, built into
    // the record's own buffers.
    const char* miscAttrString() const;
    const char* modeAttrString() const;

    const char* name;
    const char* pathName;
    const char* filesetName;
    const char* poolName;
    const char* snapName;
    vorq_iattr64 attr;
    bool callerFlag;

private:
    mutable char a_misc[39];
    mutable char a_mode[11];
};

// The one-row base table over a pcFileAttr.
class pcFileIterator : public sqlBaseTable {
public:
    // Column numbers of the file tables.
    enum Column {
        colName = 0,
        colUserId,
        colGroupId,
        colCreationTime,
        colFilesetName,
        colMode,
        colSnapName,
        colModificationTime,
        colAccessTime,
        colChangeTime,
        colFileSize,
        colPoolName,
        colPathName,
        colKbAllocated,
        colModificationSnapId,
        colMiscAttributes,
        colInode,
        colNlink,
        colRdeviceId,
        colDeviceId,
        colBlocksize,
        colGeneration,
        ColumnCount
    };
    static constexpr int PlacementColumnCount = 7;

    static const pcSQL::ColumnDecl Columns[ColumnCount];
    // Columns with the names of NAME and PATH_NAME empty.
    static pcSQL::ColumnDecl ColumnsLWEvents[ColumnCount];
    static const pcSQL::TableDecl tableDeclAll;
    static const pcSQL::TableDecl tableDeclForPlacement;
    static const pcSQL::TableDecl tableDeclLWEvents;
    // Rewrites ColumnsLWEvents from Columns; called while rule packages are
    // made, before any scan.
    static void tableLWEvents_fixup();
    // Microsecond parts of every time are 0 while this is set (clusters whose
    // minimum release level predates them); set before packages are made.
    static bool s_mics_hack;

    pcFileIterator(const pcFileAttr* attributes, const pcSQL::TableDecl* decl);
    ~pcFileIterator() override = default;

    const char* getTableName() const override;
    int getDegree() const override;
    const char* getColumnName(int i) const override;
    int getColumnInfo(int i, SQL::DataType* type, int* precision, int* scale,
                      int* nullable) const override;
    int getIndexDegree() const override;
    int getIndexColumnInfo(int k, SQL::IndexColumn* key) const override;
    int isUniqueIndex() const override;
    int getEstimatedSize() const override;
    int isOpen() const override { return i_open; }
    int open() override;
    int reset(const sqlValue** lowKey, int keyCount, int inclusive) override;
    int fetch(sqlValue** row) override;
    int fetchSelected(sqlValue** row, const Int32* columns, int count) override;
    void close() override;
    // Columns are made from the record when first read.
    int fillsOnDemand() const override { return 1; }
    // Open and close only mark the state; reset marks the row undelivered.
    int reopensByReset() const override { return 1; }
    void fillOnDemand(int column, sqlValue* value) const override;

    // The code of a table used in the wrong state.
    static constexpr int WrongState = -411;

private:
    void fillColumn(int column, sqlValue* value) const;

    bool i_open = false;
    bool i_delivered = false;
    const pcFileAttr* i_attr;
    const pcSQL::TableDecl* i_decl;
    int i_columnCount;
    const pcSQL::ColumnDecl* i_columns;
};

// Makes the base tables of one table name; create's result belongs to the
// caller.
class pcSQLTableFactory {
public:
    virtual ~pcSQLTableFactory() = default;
    virtual sqlBaseTable* create() const = 0;
};

class pcSQLFileTableFactory : public pcSQLTableFactory {
public:
    // The declaration is copied; the record must outlive the factory.
    pcSQLFileTableFactory(const pcFileAttr& attributes, const pcSQL::TableDecl& decl)
        : f_attr(attributes), f_decl(decl) {}
    sqlBaseTable* create() const override;
    const pcSQL::TableDecl& tableDecl() const { return f_decl; }

private:
    const pcFileAttr& f_attr;
    pcSQL::TableDecl f_decl;
};

class pcSQLDBRefTableFactory : public pcSQLTableFactory {
public:
    typedef sqlBaseTable* (*Maker)(const pcSQLDatabase&);
    pcSQLDBRefTableFactory(Maker maker, const pcSQLDatabase& database)
        : f_maker(maker), f_database(database) {}
    sqlBaseTable* create() const override { return f_maker(f_database); }

private:
    Maker f_maker;
    const pcSQLDatabase& f_database;
};

class pcSQLSimpleTableFactory : public pcSQLTableFactory {
public:
    typedef sqlBaseTable* (*Maker)();
    explicit pcSQLSimpleTableFactory(Maker maker) : f_maker(maker) {}
    sqlBaseTable* create() const override { return f_maker(); }

private:
    Maker f_maker;
};

class pcEmptyTableFactory : public pcSQLTableFactory {
public:
    sqlBaseTable* create() const override;
    static const pcEmptyTableFactory instance;
};
