// The policy-mode answers of the test database: exact schema and table
// names, -343 for anything else, -412 for temporary tables and no
// enumerated types at all.
#include "tests/tools/sqltesthost/memdatabase.h"

#include <cstring>

MemDatabase::MemDatabase(Mode mode) : m_mode(mode) {}

// Tables die before the database: their private queries read it.
MemDatabase::~MemDatabase() { m_tables.clear(); }

void MemDatabase::setCatalogSchema(const char* name) {
    m_hasCatalog = name != nullptr;
    m_catalogSchema = name ? name : "";
}

const char* MemDatabase::getCatalogSchemaName() {
    return m_hasCatalog ? m_catalogSchema.c_str() : nullptr;
}

bool MemDatabase::servesSchema(const char* schema) const {
    if (!schema) return false;
    if (std::strcmp(schema, PolicySchema) == 0) return true;
    return m_hasCatalog && m_catalogSchema == schema;
}

MemTableData* MemDatabase::findTable(const char* schema, const char* name) const {
    if (!schema || !name) return nullptr;
    for (const Entry& e : m_tables)
        if (e.schema == schema && std::strcmp(e.data->getName(), name) == 0) return e.data.get();
    return nullptr;
}

MemTableData* MemDatabase::addTable(const char* schema, const char* name) {
    if (!servesSchema(schema) || !name || findTable(schema, name)) return nullptr;
    m_tables.push_back(Entry{schema, std::make_unique<MemTableData>(name, this)});
    return m_tables.back().data.get();
}

MemTableData* MemDatabase::addTableFromTSV(const char* schema, const char* name,
                                           const char* path, std::string* error) {
    MemTableData* t = addTable(schema, name);
    if (!t) {
        if (error) *error = std::string("table ") + (name ? name : "") + " cannot be added";
        return nullptr;
    }
    if (t->loadTSV(path, error) == 0) return t;
    m_tables.pop_back();
    return nullptr;
}

int MemDatabase::accessBaseTable(const char* schema, const char* table, sqlBaseTable** out) {
    if (out) *out = nullptr;
    MemTableData* data = servesSchema(schema) ? findTable(schema, table) : nullptr;
    if (!data) return -343;
    m_tablesAccessed++;
    *out = new MemTable(data);
    return 0;
}

void MemDatabase::releaseBaseTable(sqlBaseTable* table) { delete table; }

int MemDatabase::createTempTable(int, const sqlValue**, int, const SQL::IndexColumn*, int,
                                 sqlTempTable** out) {
    if (out) *out = nullptr;
    return -412;
}

void MemDatabase::destroyTempTable(sqlTempTable*) {}

int MemDatabase::resolveEnumValueName(const char*, int, int* type, int* count) {
    if (type) *type = -1;
    if (count) *count = 0;
    return 0;
}

int MemDatabase::getEnumTypeCode(const char*, int, int*) { return -1; }
const char* MemDatabase::getEnumTypeName(int) { return nullptr; }
int MemDatabase::getEnumOrdinal(int, const char*, int) { return -1; }
const char* MemDatabase::getEnumValueName(int, int) { return nullptr; }

int MemDatabase::registerXAMname(bool all) {
    if (all) m_allXattrs = true;
    return -1;
}

int MemDatabase::registerXAMname(const char* name, int length) {
    std::string n(name ? name : "", name && length > 0 ? size_t(length) : 0);
    for (size_t i = 0; i < m_xattrNames.size(); i++)
        if (m_xattrNames[i] == n) return int(i);
    m_xattrNames.push_back(n);
    return int(m_xattrNames.size()) - 1;
}
