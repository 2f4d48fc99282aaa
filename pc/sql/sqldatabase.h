// sqlDatabase: the host's side of the SQL engine. The engine has no storage
// of its own; the host implements catalog limits, base and temporary table
// access and enumerated types (the fourteen pure operations) and may offer
// per-file services (attributes, snapshots, events, command runner, lookup
// and name maps) by overriding the defaults. The host owns the database,
// which outlives every query built over it.
#pragma once

#include "pc/sql/sqltypes.h"

class sqlBaseTable;
class sqlTempTable;
class sqlValue;
class sqlXattrMap;
class sqlSnapidMap;
class pcEvent;
class VirtPosix;
// Defined by the host: text-to-text map of command results ("RC",
// "RESULT"), and the caches of user and group names by id.
class sqlLookupMap;
class sqlIdNameMap;

// Makes the host's replacement of popen/pclose for the command functions.
typedef VirtPosix* (*sqlVirtPosixFactory)();

class sqlDatabase {
public:
    virtual ~sqlDatabase() = default;

    // Second schema tried for an unqualified table; null means none.
    virtual const char* getCatalogSchemaName() = 0;
    virtual int getMaxIdentifierLength() = 0;
    virtual int getMaxCharLength(SQL::StringForm form) = 0;
    virtual int getMaxAuthIdLength() = 0;
    // 0 and a new table (owned by the caller), or an SQL code; -343 is an
    // unknown table.
    virtual int accessBaseTable(const char* schema, const char* table, sqlBaseTable** out) = 0;
    virtual void releaseBaseTable(sqlBaseTable* table) = 0;
    // 0 and a new table, or an SQL code (-412 when the host has none).
    virtual int createTempTable(int degree, const sqlValue** columnTypes, int keyCount,
                                const SQL::IndexColumn* keys, int unique, sqlTempTable** out) = 0;
    virtual void destroyTempTable(sqlTempTable* table) = 0;
    // Nonzero when some enumerated type has a value of that name; then the
    // type's code and value count go through the non-null pointers.
    virtual int resolveEnumValueName(const char* text, int length, int* type, int* count) = 0;
    // The code of the type of that name or -1; its value count through count.
    virtual int getEnumTypeCode(const char* text, int length, int* count) = 0;
    virtual const char* getEnumTypeName(int type) = 0;
    // Ordinal of a value name within a type, or -1.
    virtual int getEnumOrdinal(int type, const char* text, int length) = 0;
    virtual const char* getEnumValueName(int type, int ordinal) = 0;
    virtual int getMaxEnumValueLength() = 0;

    // Services a host may offer; the defaults offer none.
    virtual sqlXattrMap* getXAMptr() { return nullptr; }
    virtual int registerXAMname(bool all) {
        (void)all;
        return -1;
    }
    virtual int registerXAMname(const char* name, int length) {
        (void)name;
        (void)length;
        return -1;
    }
    virtual sqlSnapidMap* getSnapidMptr() { return nullptr; }
    virtual pcEvent* getEventPtr() { return nullptr; }
    virtual pcEvent* setEventPtr(pcEvent* event) {
        (void)event;
        return nullptr;
    }
    virtual sqlVirtPosixFactory virtPosixFactory() { return nullptr; }
    virtual void setVirtPosixFactory(sqlVirtPosixFactory factory) { (void)factory; }
    virtual sqlLookupMap* getLkMaP() { return nullptr; }
    virtual sqlIdNameMap* getuidMaP() { return nullptr; }
    virtual sqlIdNameMap* getgidMaP() { return nullptr; }
};
