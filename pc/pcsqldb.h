// pcSQLDatabase: the policy engine's host database for the SQL engine. Schema
// VASK holds the file tables of one rule package and EMPTY; schema SYSCAT is
// a small catalog describing them. It answers the engine's limits, offers no
// temporary tables and no enumerated types, and carries the hooks of the
// extended SQL functions (attribute service and names, snapshot-id map, event
// context, command-runner factory, lookup and name maps). One database per
// rule package; it is used only under the package's serialisation.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/pctffile.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlxfenv.h"

class pcSQLDatabase : public sqlDatabase {
public:
    static constexpr const char* StandardSchemaName = "VASK";
    static constexpr const char* CatalogSchemaName = "SYSCAT";
    static constexpr int EnumTypeCount = 0;

    // One table of a schema: its declaration and the factory of its cursors.
    struct TableEntry {
        const pcSQL::TableDecl* decl;
        const pcSQLTableFactory* factory;
    };
    static constexpr int VaskTableCount = 4;
    static constexpr int SyscatTableCount = 3;

    // The rule package's placement, all-columns and event factories; they
    // must outlive the database.
    pcSQLDatabase(pcSQLFileTableFactory& placement, pcSQLFileTableFactory& all,
                  pcSQLFileTableFactory& events);
    ~pcSQLDatabase() override;
    pcSQLDatabase(const pcSQLDatabase&) = delete;
    pcSQLDatabase& operator=(const pcSQLDatabase&) = delete;

    const char* getCatalogSchemaName() override { return CatalogSchemaName; }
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

    sqlXattrMap* getXAMptr() override { return d_xattrMap; }
    int registerXAMname(bool all) override;
    int registerXAMname(const char* name, int length) override;
    sqlSnapidMap* getSnapidMptr() override { return d_snapidMap; }
    pcEvent* getEventPtr() override { return d_event; }
    pcEvent* setEventPtr(pcEvent* event) override { return d_event = event; }
    sqlVirtPosixFactory virtPosixFactory() override { return d_virtPosixFactory; }
    void setVirtPosixFactory(sqlVirtPosixFactory factory) override { d_virtPosixFactory = factory; }
    sqlLookupMap* getLkMaP() override { return &d_lookup; }
    sqlIdNameMap* getuidMaP() override { return &d_users; }
    sqlIdNameMap* getgidMaP() override { return &d_groups; }

    virtual sqlXattrMap* setXAMptr(sqlXattrMap* map) { return d_xattrMap = map; }
    // Forgets every registered attribute name.
    virtual void registerXAMclean();
    // Null restores the default map, which knows no snapshot.
    virtual sqlSnapidMap* setSnapidMptr(sqlSnapidMap* map);
    // The registered names (fcString*, owned by the database) and, through
    // all, whether the policy reads names known only per file.
    virtual const ccListVectorPV& getXAMnameList(bool& all);

    // The VASK registry, for the catalog.
    int vaskTableCount() const { return VaskTableCount; }
    const pcSQL::TableDecl& vaskTableDecl(int i) const { return *d_vask[i].decl; }

private:
    class DefaultSnapidMap : public sqlSnapidMap {};

    TableEntry d_vask[VaskTableCount];
    TableEntry d_syscat[SyscatTableCount];
    pcSQLDBRefTableFactory d_tablesFactory;
    pcSQLDBRefTableFactory d_columnsFactory;
    sqlXattrMap* d_xattrMap = nullptr;
    ccListVectorPV d_xattrNames;
    bool d_allXattrNames = false;
    sqlSnapidMap* d_snapidMap;
    DefaultSnapidMap d_defaultSnapidMap;
    pcEvent* d_event = nullptr;
    sqlVirtPosixFactory d_virtPosixFactory = nullptr;
    sqlLookupMap d_lookup;
    sqlIdNameMap d_users;
    sqlIdNameMap d_groups;
};
