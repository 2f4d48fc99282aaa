// The full-mode temporary table: rows copied into private values, a linear
// duplicate check for unique tables (tests load a handful of rows), and a
// stable sort by key at the end of loading so equal keys keep their order.
#include "tests/tools/sqltesthost/memtemptable.h"

#include <algorithm>

#include "pc/sql/sqlvalue.h"

// Keeps the engine's rows as private copies that are loaded, sorted and then read back one at a
// time. The constructor makes one typed NULL value per column, and insert clones these to store a
// row. endLoad puts the rows in key order, and fetch copies the row at t_next into the caller's
// values; empty, endLoad and rewind set that position back to zero. compareKeys decides both what
// counts as a duplicate and how rows sort.
void MemTempTable::ValueDeleter::operator()(sqlValueBase* v) const { delete v; }

MemTempTable::MemTempTable(sqlDatabase* database, int degree, const sqlValue** columnTypes,
                           int keyCount, const SQL::IndexColumn* keys, int unique)
    : t_unique(unique ? 1 : 0), t_query(database, &t_status) {
    for (int i = 0; i < degree; i++) {
        const sqlValue* type = columnTypes ? columnTypes[i] : nullptr;
        sqlValueBase* v =
            type ? sqlValueBase::create(&t_query, type->getDataType(), type->getPrecision(),
                                        type->getScale())
                 : nullptr;
        // A column without a usable type still gets its null entry below, so indexes stay aligned
        // with the columns; the cleared t_usable makes insert stop before it would clone that
        // null.
        if (!v) t_usable = 0;
        t_types.push_back(Value(v));
    }
    for (int k = 0; k < keyCount; k++) {
        if (!keys || keys[k].column < 0 || keys[k].column >= degree) {
            t_usable = 0;
            continue;
        }
        t_keys.push_back(keys[k]);
    }
}

// Rows first: their values unbind from the private query.
MemTempTable::~MemTempTable() {
    t_rows.clear();
    t_types.clear();
}

void MemTempTable::empty() {
    counters.empties++;
    t_rows.clear();
    t_loaded = 0;
    t_next = 0;
}

// The first key column that differs decides. Ascending, NULL comes before 5; a descending key
// negates the result, so NULL comes last. With no keys every pair is equal, so a unique table then
// holds at most one row.
int MemTempTable::compareKeys(const std::vector<const sqlValueBase*>& a, const Row& b) const {
    for (const SQL::IndexColumn& k : t_keys) {
        const sqlValueBase* va = a[size_t(k.column)];
        const sqlValueBase* vb = b[size_t(k.column)].get();
        int c = va->isNullValue() ? (vb->isNullValue() ? 0 : -1)
                                  : (vb->isNullValue() ? 1 : va->compare(vb));
        if (c) return k.order == SQL::Descending ? -c : c;
    }
    return 0;
}

int MemTempTable::insert(const sqlValue* const* row, int* duplicate) {
    counters.inserts++;
    if (duplicate) *duplicate = 0;
    if (!t_usable || !row) return WrongState;
    std::vector<const sqlValueBase*> candidate;
    for (size_t i = 0; i < t_types.size(); i++) {
        const sqlValueBase* v = static_cast<const sqlValueBase*>(row[i]);
        if (!v) return WrongState;
        candidate.push_back(v);
    }
    // Two NULL keys compare as equal here, so the second is refused. A duplicate still returns 0,
    // and only the duplicate flag tells the caller that nothing was stored.
    if (t_unique) {
        for (const Row& r : t_rows) {
            if (compareKeys(candidate, r) == 0) {
                counters.duplicates++;
                if (duplicate) *duplicate = 1;
                return 0;
            }
        }
    }
    // The row is built aside and appended once complete, so a failed clone or assign leaves t_rows
    // unchanged.
    Row stored;
    for (size_t i = 0; i < t_types.size(); i++) {
        sqlValueBase* v = t_types[i]->cloneType();
        if (!v) return InsertFailed;
        stored.push_back(Value(v));
        if (!candidate[i]->isNullValue() && v->assign(candidate[i]) < 0) return InsertFailed;
    }
    t_rows.push_back(std::move(stored));
    return 0;
}

int MemTempTable::endLoad() {
    counters.endLoads++;
    std::stable_sort(t_rows.begin(), t_rows.end(), [this](const Row& a, const Row& b) {
        std::vector<const sqlValueBase*> left;
        for (const Value& v : a) left.push_back(v.get());
        return compareKeys(left, b) < 0;
    });
    t_loaded = 1;
    t_next = 0;
    return 0;
}

int MemTempTable::rewind() {
    counters.rewinds++;
    t_next = 0;
    return 0;
}

int MemTempTable::fetch(sqlValue** row) {
    if (t_next >= t_rows.size()) return 100;
    // The position moves before the copy, so a row is consumed even when row is null or an assign
    // fails.
    const Row& r = t_rows[t_next++];
    for (size_t i = 0; i < r.size(); i++) {
        sqlValueBase* out = row ? static_cast<sqlValueBase*>(row[i]) : nullptr;
        if (!out) continue;
        if (r[i]->isNullValue())
            out->nullify();
        else if (out->assign(r[i].get()) < 0)
            return WrongState;
    }
    return 0;
}
