// The policy-mode answers of the test database: exact schema and table
// names, -343 for anything else, -412 for temporary tables and no
// enumerated types at all. Full mode hands out temporary tables and knows
// the sample enumerated type.
#include "tests/tools/sqltesthost/memdatabase.h"

#include <cstring>

#include "tests/tools/sqltesthost/memtemptable.h"

namespace {
// A value's ordinal is its position here, so reordering changes the ordinals handed to the engine,
// and kSampleCount must follow any change in length.
const char* const kSampleValues[] = {"RED", "GREEN", "BLUE"};
constexpr int kSampleCount = 3;

// The engine's text comes with a length and need not end in a zero byte. Comparing the lengths
// first refuses "RE" and "REDS" for "RED"; case matters.
bool sameText(const char* text, int length, const char* name) {
    return text && length >= 0 && std::strlen(name) == size_t(length) &&
           std::memcmp(text, name, size_t(length)) == 0;
}

int sampleOrdinal(const char* text, int length) {
    for (int i = 0; i < kSampleCount; i++)
        if (sameText(text, length, kSampleValues[i])) return i;
    return -1;
}
}  // namespace

MemDatabase::MemDatabase(Mode mode) : m_mode(mode) {}

// Tables die before the database: their private queries read it.
MemDatabase::~MemDatabase() { m_tables.clear(); }

void MemDatabase::setCatalogSchema(const char* name) {
    // A flag of its own keeps "no catalog schema" apart from a schema with an empty name.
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
    // A name has to be unique within its schema only; the same name may exist in the other one.
    if (!servesSchema(schema) || !name || findTable(schema, name)) return nullptr;
    // The data sits behind a unique_ptr, so pointers returned earlier stay valid when the vector
    // grows and moves its entries.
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
    // addTable appended the entry, so the last one is the table that failed to load. Removing it
    // drops the partly filled data and frees the name again.
    m_tables.pop_back();
    return nullptr;
}

// Each call makes a new cursor on the shared data: two uses of a table in one query move
// independently but see the same rows, row window and counters.
int MemDatabase::accessBaseTable(const char* schema, const char* table, sqlBaseTable** out) {
    if (out) *out = nullptr;
    MemTableData* data = servesSchema(schema) ? findTable(schema, table) : nullptr;
    if (!data) return -343;
    m_tablesAccessed++;
    *out = new MemTable(data);
    return 0;
}

void MemDatabase::releaseBaseTable(sqlBaseTable* table) { delete table; }

int MemDatabase::createTempTable(int degree, const sqlValue** columnTypes, int keyCount,
                                 const SQL::IndexColumn* keys, int unique, sqlTempTable** out) {
    if (out) *out = nullptr;
    // The mode is tested before the arguments, so policy mode answers -412 whatever was asked for.
    if (m_mode != FullMode) return -412;
    if (!out || degree < 1 || keyCount < 0) return -411;
    MemTempTable* t = new MemTempTable(this, degree, columnTypes, keyCount, keys, unique);
    // A constructor cannot return a code, so its outcome is asked for afterwards. A table refused
    // here is not counted as created, which keeps the two counters comparable.
    if (!t->isUsable()) {
        delete t;
        return -411;
    }
    m_tempCreated++;
    *out = t;
    return 0;
}

void MemDatabase::destroyTempTable(sqlTempTable* table) {
    if (!table) return;
    m_tempDestroyed++;
    delete table;
}

int MemDatabase::resolveEnumValueName(const char* text, int length, int* type, int* count) {
    // In full mode "GREEN" gives type 0, count 3 and the result 1; an unknown text gives type -1,
    // count 0 and the result 0.
    if (m_mode == FullMode && sampleOrdinal(text, length) >= 0) {
        if (type) *type = SampleEnumType;
        if (count) *count = kSampleCount;
        return 1;
    }
    if (type) *type = -1;
    if (count) *count = 0;
    return 0;
}

int MemDatabase::getEnumTypeCode(const char* text, int length, int* count) {
    // On -1 count is left untouched, unlike in resolveEnumValueName.
    if (m_mode != FullMode || !sameText(text, length, SampleEnumName)) return -1;
    if (count) *count = kSampleCount;
    return SampleEnumType;
}

const char* MemDatabase::getEnumTypeName(int type) {
    return m_mode == FullMode && type == SampleEnumType ? SampleEnumName : nullptr;
}

int MemDatabase::getEnumOrdinal(int type, const char* text, int length) {
    if (m_mode != FullMode || type != SampleEnumType) return -1;
    return sampleOrdinal(text, length);
}

const char* MemDatabase::getEnumValueName(int type, int ordinal) {
    if (m_mode != FullMode || type != SampleEnumType || ordinal < 0 || ordinal >= kSampleCount)
        return nullptr;
    return kSampleValues[ordinal];
}

// Wanting all attributes has no single index, hence -1. The flag is not cleared by a later call
// with false.
int MemDatabase::registerXAMname(bool all) {
    if (all) m_allXattrs = true;
    return -1;
}

int MemDatabase::registerXAMname(const char* name, int length) {
    // Built from the length, so zero bytes in a name count; a null name or a length below 1
    // becomes the empty name.
    std::string n(name ? name : "", name && length > 0 ? size_t(length) : 0);
    // Names are appended and not removed, so an index stays valid: announcing A, B, A returns 0,
    // 1, 0.
    for (size_t i = 0; i < m_xattrNames.size(); i++)
        if (m_xattrNames[i] == n) return int(i);
    m_xattrNames.push_back(n);
    return int(m_xattrNames.size()) - 1;
}
