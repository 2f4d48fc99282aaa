// The policy database: table lookup by exact schema and table name, the
// engine's limits, the refusals (temporary tables, enumerated types) and the
// hooks of the extended functions. The engine deletes the tables it gets
// itself; releaseBaseTable deletes too when a caller gives one back.
#include "pc/pcsqldb.h"

#include <cstring>

#include "pc/pcEmptyTable.h"
#include "pc/pcsqlcat.h"

// Each VASK entry keeps addresses inside the factory passed in, so the factory must stay at one
// place in memory. The order here is the order in which vaskTableDecl numbers the tables for the
// catalog.
pcSQLDatabase::pcSQLDatabase(pcSQLFileTableFactory& placement, pcSQLFileTableFactory& all,
                             pcSQLFileTableFactory& events)
    : d_vask{{&placement.tableDecl(), &placement},
             {&all.tableDecl(), &all},
             {&events.tableDecl(), &events},
             {&pcEmptyTable::tableDecl, &pcEmptyTableFactory::instance}},
      d_syscat{},
      d_tablesFactory(&pcCatTablesTable::create, *this),
      d_columnsFactory(&pcCatColumnsTable::create, *this),
      d_snapidMap(&d_defaultSnapidMap) {
    d_syscat[0] = {&pcCatTablesTable::tableDecl, &d_tablesFactory};
    d_syscat[1] = {&pcCatColumnsTable::tableDecl, &d_columnsFactory};
    d_syscat[2] = {&pcCatEnumTypesTable::tableDecl, &enumTypesTableFactory};
}

// Virtual dispatch in a destructor stops at this class, so a derived override of registerXAMclean
// is not run from here.
pcSQLDatabase::~pcSQLDatabase() { registerXAMclean(); }

namespace {

// Writes *out only on a match, with a new cursor that the caller then owns.
int findTable(const pcSQLDatabase::TableEntry* entries, int count, const char* table,
              sqlBaseTable** out) {
    for (int i = 0; i < count; i++) {
        if (std::strcmp(entries[i].decl->name, table) == 0) {
            *out = entries[i].factory->create();
            return 0;
        }
    }
    return -343;
}

}  // namespace

int pcSQLDatabase::accessBaseTable(const char* schema, const char* table, sqlBaseTable** out) {
    // A null argument gets the same code as an unknown schema or table.
    if (!schema || !table || !out) return -343;
    // Exact bytes: the tokenizer has already folded unquoted names.
    if (std::strcmp(schema, StandardSchemaName) == 0)
        return findTable(d_vask, VaskTableCount, table, out);
    if (std::strcmp(schema, CatalogSchemaName) == 0)
        return findTable(d_syscat, SyscatTableCount, table, out);
    return -343;
}

void pcSQLDatabase::releaseBaseTable(sqlBaseTable* table) { delete table; }

int pcSQLDatabase::createTempTable(int, const sqlValue**, int, const SQL::IndexColumn*, int,
                                   sqlTempTable** out) {
    // Clears the result first, so a caller that ignores the code holds no stale pointer.
    if (out) *out = nullptr;
    return -412;
}

void pcSQLDatabase::destroyTempTable(sqlTempTable*) {}

int pcSQLDatabase::resolveEnumValueName(const char*, int, int* type, int* count) {
    if (type) *type = -1;
    if (count) *count = 0;
    return 0;
}

int pcSQLDatabase::getEnumTypeCode(const char*, int, int*) { return -1; }
const char* pcSQLDatabase::getEnumTypeName(int) { return nullptr; }
int pcSQLDatabase::getEnumOrdinal(int, const char*, int) { return -1; }
const char* pcSQLDatabase::getEnumValueName(int, int) { return nullptr; }

int pcSQLDatabase::registerXAMname(bool all) {
    d_allXattrNames = all;
    return -1;
}

// Returns the name's index in d_xattrNames, adding it when it is new: registering "a", "b", "a"
// gives 0, 1, 0.
int pcSQLDatabase::registerXAMname(const char* name, int length) {
    if (!name || length < 0) return -1;
    int n = d_xattrNames.count();
    for (int i = 0; i < n; i++) {
        const fcString* s = static_cast<const fcString*>(d_xattrNames[i]);
        // Comparing lengths first keeps memcmp within the stored string; name itself needs no
        // terminator.
        if (s->length() == length && std::memcmp(s->c_str(), name, size_t(length)) == 0) return i;
    }
    // The list holds bare pointers, so this string lives until registerXAMclean deletes it. The
    // count was taken before the append and is therefore the new index.
    d_xattrNames.append(new fcString(name, length));
    return n;
}

// Indexes handed out earlier become invalid, since numbering starts again at 0. The all-names flag
// is left as it is.
void pcSQLDatabase::registerXAMclean() {
    for (int i = 0; i < d_xattrNames.count(); i++) delete static_cast<fcString*>(d_xattrNames[i]);
    d_xattrNames.clear();
}

sqlSnapidMap* pcSQLDatabase::setSnapidMptr(sqlSnapidMap* map) {
    d_snapidMap = map ? map : &d_defaultSnapidMap;
    return map;
}

const ccListVectorPV& pcSQLDatabase::getXAMnameList(bool& all) {
    all = d_allXattrNames;
    return d_xattrNames;
}
