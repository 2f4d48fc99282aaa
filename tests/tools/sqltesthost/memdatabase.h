// MemDatabase: a host database for the SQL engine's tests and probe. In
// policy mode it answers as the policy engine's database does: schema VASK
// (and an optional catalog schema) by exact name, identifier limit 250,
// VARCHAR results up to 16384 bytes, no temporary tables (-412), no
// enumerated types, the list of announced attribute names, the lookup map
// and the user-name and group-name caches (empty at start, living as long as
// the database) and no command-runner factory. Full mode
// adds temporary tables (MemTempTable) and one enumerated type, COLOR with
// RED, GREEN and BLUE. It owns its tables' data; each accessBaseTable hands
// out a new cursor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlxfenv.h"
#include "tests/tools/sqltesthost/memtable.h"

class MemDatabase : public sqlDatabase {
public:
    enum Mode { PolicyMode = 0, FullMode = 1 };
    static constexpr const char* PolicySchema = "VASK";

    explicit MemDatabase(Mode mode = PolicyMode);
    ~MemDatabase() override;

    // A new empty table in schema (VASK or the catalog schema); the database
    // keeps it. Null when the schema is neither or the name is taken.
    MemTableData* addTable(const char* schema, const char* name);
    // A table loaded from a fixture; null with the reason in error.
    MemTableData* addTableFromTSV(const char* schema, const char* name, const char* path,
                                  std::string* error);
    MemTableData* findTable(const char* schema, const char* name) const;
    // Null (the default) means the host has no catalog schema.
    void setCatalogSchema(const char* name);
    void setXattrMap(sqlXattrMap* map) { m_xattrMap = map; }
    void setSnapidMap(sqlSnapidMap* map) { m_snapidMap = map; }
    // Cursors handed out and deleted (the engine deletes them itself).
    int getTablesAccessed() const { return m_tablesAccessed; }
    // Temporary tables handed out and given back (full mode).
    int getTempTablesCreated() const { return m_tempCreated; }
    int getTempTablesDestroyed() const { return m_tempDestroyed; }
    // The sample enumerated type of full mode.
    static constexpr int SampleEnumType = 0;
    static constexpr const char* SampleEnumName = "COLOR";
    Mode getMode() const { return m_mode; }

    const char* getCatalogSchemaName() override;
    int getMaxIdentifierLength() override { return 250; }
    int getMaxCharLength(SQL::StringForm form) override {
        return form == SQL::FormVarChar ? 16384 : 255;
    }
    int getMaxAuthIdLength() override { return 64; }
    int accessBaseTable(const char* schema, const char* table, sqlBaseTable** out) override;
    void releaseBaseTable(sqlBaseTable* table) override;
    int createTempTable(int degree, const sqlValue** columnTypes, int keyCount,
                        const SQL::IndexColumn* keys, int unique, sqlTempTable** out) override;
    void destroyTempTable(sqlTempTable* table) override;
    int resolveEnumValueName(const char* text, int length, int* type, int* count) override;
    int getEnumTypeCode(const char* text, int length, int* count) override;
    const char* getEnumTypeName(int type) override;
    int getEnumOrdinal(int type, const char* text, int length) override;
    const char* getEnumValueName(int type, int ordinal) override;
    int getMaxEnumValueLength() override { return 250; }

    sqlXattrMap* getXAMptr() override { return m_xattrMap; }
    sqlSnapidMap* getSnapidMptr() override { return m_snapidMap; }
    // All attributes wanted: remembered, -1. A name: its index in the list
    // of announced names, appended when new (exact bytes).
    int registerXAMname(bool all) override;
    int registerXAMname(const char* name, int length) override;
    bool allXattrsWanted() const { return m_allXattrs; }
    sqlLookupMap* getLkMaP() override { return &m_lookup; }
    sqlIdNameMap* getuidMaP() override { return &m_users; }
    sqlIdNameMap* getgidMaP() override { return &m_groups; }
    const std::vector<std::string>& getXattrNames() const { return m_xattrNames; }

private:
    struct Entry {
        std::string schema;
        std::unique_ptr<MemTableData> data;
    };
    bool servesSchema(const char* schema) const;

    Mode m_mode;
    std::string m_catalogSchema;
    bool m_hasCatalog = false;
    std::vector<Entry> m_tables;
    sqlXattrMap* m_xattrMap = nullptr;
    sqlSnapidMap* m_snapidMap = nullptr;
    bool m_allXattrs = false;
    std::vector<std::string> m_xattrNames;
    sqlLookupMap m_lookup;
    sqlIdNameMap m_users, m_groups;
    int m_tablesAccessed = 0;
    int m_tempCreated = 0;
    int m_tempDestroyed = 0;
};
