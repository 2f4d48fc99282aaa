// The row iterators of the main road: the base-table scan with its key
// bounds, the selection and the nested-loop join, plus the placeholders of
// grouping, DISTINCT and ORDER BY. fetch runs per row (per file in a policy
// scan): it allocates nothing; everything it touches is sized at prepare.
#include "pc/sql/sqliterator.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"

namespace {
const char kPlace[] = "pc/sql/sqliterator";

// The three-valued truth of a node's BOOLEAN result.
SQL::Boolean truthOf(const sqlFunction* node) {
    const sqlValueBase* v = node->getResult();
    if (!v || v->isNullValue() || !v->isBoolean()) return SQL::Unknown;
    return v->getBoolean();
}

// Pushes a level or records -336 on the iterator's token.
int pushOrFail(sqlQueryRep* q, sqlScope* scope, int token, const sqlScopeInfo* columns,
               void* const* values, int count) {
    if (scope->pushLevel(columns, values, count) == 0) return 0;
    q->logError(-336, token, "");
    return -1;
}
}  // namespace

// ---- sqlIterator ----

sqlIterator::sqlIterator(sqlQueryRep* query, Type type, int token)
    : i_query(query),
      i_bindIndex(-1),
      i_type(type),
      i_token(token),
      i_degree(0),
      i_columns(nullptr),
      i_values(0, 0),
      i_orderDegree(0),
      i_orderKeys(nullptr),
      i_unique(0),
      i_estimatedRows(1),
      i_level(-1),
      i_lowestCorrLevel(-1) {
    i_bindIndex = query->bindIterator(this);
}

sqlIterator::~sqlIterator() {
    i_query->unbindIterator(i_bindIndex);
    delete[] i_columns;
    delete[] i_orderKeys;
}

sqlValueBase* sqlIterator::getColumnValue(int i) const {
    if (i < 0 || i >= i_degree) return nullptr;
    return static_cast<sqlValueBase*>(i_values[i]);
}

void sqlIterator::setDegree(int n) {
    if (n < 0) n = 0;
    delete[] i_columns;
    i_columns = n > 0 ? new (kPlace, __LINE__, 0u) sqlScopeInfo[n] : nullptr;
    i_values.setSize(0);
    i_values.setSize(n);
    i_degree = n;
}

void sqlIterator::setIndexDegree(int n) {
    if (n < 0) n = 0;
    delete[] i_orderKeys;
    i_orderKeys = n > 0 ? new (kPlace, __LINE__, 0u) SQL::IndexColumn[n] : nullptr;
    for (int k = 0; k < n; k++) i_orderKeys[k] = SQL::IndexColumn{-1, SQL::Ascending};
    i_orderDegree = n;
}

bool sqlIterator::cancelledNow() {
    if (!i_query->cancelled) return false;
    i_query->logRC(-421);
    return true;
}

int sqlIterator::expandProjectionList(const sqlScopeInfo* sourceColumns, int sourceDegree,
                                      sqlProjectColumn*& list, int* count) {
    int n = 0;
    sqlProjectColumn** link = &list;
    while (sqlProjectColumn* entry = *link) {
        if (entry->node || entry->starToken < 0) {
            n++;
            link = &entry->next;
            continue;
        }
        // A star: one reference by position per matching source column,
        // spliced in where the star stood.
        sqlProjectColumn* first = nullptr;
        sqlProjectColumn* last = nullptr;
        for (int i = 0; i < sourceDegree; i++) {
            const sqlScopeInfo& c = sourceColumns[i];
            if (entry->schema && *entry->schema &&
                !(c.schemaName && std::strcmp(entry->schema, c.schemaName) == 0))
                continue;
            if (entry->table && *entry->table &&
                !(c.tableName && std::strcmp(entry->table, c.tableName) == 0))
                continue;
            sqlFunction* ref = new (kPlace, __LINE__, 0u) sqlColValFunction(i_query, entry->starToken, i);
            sqlProjectColumn* added = i_query->buildProjectColumn(ref, -1, nullptr, nullptr, -1);
            if (last)
                last->next = added;
            else
                first = added;
            last = added;
            n++;
        }
        if (!first) {
            i_query->logIdError(-344, entry->starToken, i_query->lex_get_value(entry->starToken, "*"));
            return -1;
        }
        last->next = entry->next;
        *link = first;
        link = &last->next;
    }
    *count = n;
    return 0;
}

// ---- sqlBaseTableIterator ----

namespace {
// Byte order, the shorter text first: how LIKE prefixes bound a column.
int compareBytes(const sqlValueBase* a, const sqlValueBase* b) {
    int la = a->getCharLength(), lb = b->getCharLength();
    int common = la < lb ? la : lb;
    int c = common > 0 ? std::memcmp(a->getCharPtr(), b->getCharPtr(), size_t(common)) : 0;
    if (c) return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}
}  // namespace

sqlBaseTableIterator::sqlBaseTableIterator(sqlQueryRep* query, int token, const char* schema,
                                           const char* table, const char* correlation)
    : sqlIterator(query, BaseTableType, token),
      b_schema(schema ? schema : ""),
      b_tableName(table ? table : ""),
      b_correlation(correlation ? correlation : ""),
      b_columnNames(nullptr),
      b_table(nullptr),
      b_fetchRow(nullptr),
      b_keyColumns(nullptr),
      b_keys(nullptr),
      b_lowKeys(nullptr),
      b_lowKeyCount(0),
      b_lowInclusive(1),
      b_highKeyCount(0),
      b_boundsPresent(0),
      b_rangeEmpty(0),
      b_exhausted(0) {}

sqlBaseTableIterator::~sqlBaseTableIterator() { releaseTable(); }

// An explicit schema is asked alone; otherwise the preparation's default
// schema, and on "unknown table" the host's catalog schema.
int sqlBaseTableIterator::accessTable() {
    sqlDatabase* db = i_query->database;
    const char* schema = b_schema.isEmpty() ? i_query->defaultSchema.c_str() : b_schema.c_str();
    int rc = db->accessBaseTable(schema, b_tableName.c_str(), &b_table);
    if (rc == -343 && b_schema.isEmpty()) {
        const char* catalog = db->getCatalogSchemaName();
        if (catalog) {
            schema = catalog;
            rc = db->accessBaseTable(schema, b_tableName.c_str(), &b_table);
        }
    }
    if (rc != 0 || !b_table) {
        b_table = nullptr;
        i_query->logError(rc ? rc : -411, i_token, b_tableName.c_str());
        return -1;
    }
    b_usedSchema = schema;
    return 0;
}

void sqlBaseTableIterator::releaseTable() {
    if (b_table) {
        if (b_table->isOpen()) b_table->close();
        delete b_table;
        b_table = nullptr;
    }
    delete[] b_columnNames;
    delete[] b_fetchRow;
    delete[] b_keyColumns;
    delete[] b_keys;
    delete[] b_lowKeys;
    b_columnNames = nullptr;
    b_fetchRow = nullptr;
    b_keyColumns = nullptr;
    b_keys = nullptr;
    b_lowKeys = nullptr;
    b_lowKeyCount = b_highKeyCount = 0;
    b_lowInclusive = 1;
    b_boundsPresent = b_rangeEmpty = b_exhausted = 0;
}

int sqlBaseTableIterator::prepare(sqlScope* scope) {
    // A second preparation starts over with a fresh table object.
    releaseTable();
    if (accessTable() != 0) return -1;
    int degree = b_table->getDegree();
    setDegree(degree);
    b_columnNames = degree > 0 ? new (kPlace, __LINE__, 0u) fcString[degree] : nullptr;
    b_fetchRow = degree > 0 ? new (kPlace, __LINE__, 0u) sqlValue*[degree] : nullptr;
    for (int i = 0; i < degree; i++) {
        SQL::DataType type = SQL::DT_INTEGER;
        int precision = 0, scale = 0, third = 0;
        b_table->getColumnInfo(i, &type, &precision, &scale, &third);
        sqlValueBase* v = sqlValueBase::create(i_query, type, precision, scale);
        const char* name = b_table->getColumnName(i);
        b_columnNames[i] = name ? name : "";
        if (!v) {
            // A column type the engine does not know makes the table unusable.
            i_query->logError(-411, i_token, b_tableName.c_str());
            return -1;
        }
        setColumnValue(i, v);
        b_fetchRow[i] = nullptr;
        sqlScopeInfo& d = i_columns[i];
        d.schemaName = b_usedSchema.c_str();
        d.tableName = b_correlation.c_str();
        d.columnName = b_columnNames[i].c_str();
        d.baseTable = this;
        d.baseColumn = i;
    }

    int keys = b_table->getIndexDegree();
    if (keys < 0) keys = 0;
    setIndexDegree(keys);
    if (keys > 0) {
        b_keyColumns = new (kPlace, __LINE__, 0u) Int32[keys];
        b_keys = new (kPlace, __LINE__, 0u) KeyBounds[keys];
        b_lowKeys = new (kPlace, __LINE__, 0u) const sqlValue*[keys];
    }
    for (int k = 0; k < keys; k++) {
        SQL::IndexColumn key{-1, SQL::Ascending};
        b_table->getIndexColumnInfo(k, &key);
        b_keys[k] = KeyBounds{{nullptr, 0, 0}, {nullptr, 0, 0}};
        b_lowKeys[k] = nullptr;
        b_keyColumns[k] = key.column;
        i_orderKeys[k] = key;
        if (key.column >= 0 && key.column < degree) {
            i_columns[key.column].orderPosition = k;
            i_columns[key.column].keyPosition = k;
            i_columns[key.column].sortOrder = key.order;
        }
    }
    i_unique = keys > 0 && b_table->isUniqueIndex() ? 1 : 0;
    i_estimatedRows = b_table->getEstimatedSize();
    i_level = i_lowestCorrLevel = scope->getCurrentLevel();
    return 0;
}

void sqlBaseTableIterator::selectColumn(int i) {
    if (i >= 0 && i < i_degree && b_fetchRow) b_fetchRow[i] = getColumnValue(i);
}

int sqlBaseTableIterator::isSelected(int i) const {
    return i >= 0 && i < i_degree && b_fetchRow && b_fetchRow[i] ? 1 : 0;
}

const sqlValueBase* sqlBaseTableIterator::getLowKey(int k, int* inclusive) const {
    if (k < 0 || k >= i_orderDegree || !b_keys[k].low.value) return nullptr;
    if (inclusive) *inclusive = b_keys[k].low.inclusive;
    return b_keys[k].low.value;
}

const sqlValueBase* sqlBaseTableIterator::getHighKey(int k, int* inclusive) const {
    if (k < 0 || k >= i_orderDegree || !b_keys[k].high.value) return nullptr;
    if (inclusive) *inclusive = b_keys[k].high.inclusive;
    return b_keys[k].high.value;
}

namespace {
// A value against a bound, in the bound's own order.
int compareToBound(const sqlValueBase* v, const sqlValueBase* bound, int bytewise) {
    return bytewise ? compareBytes(v, bound) : v->compare(bound);
}
}  // namespace

// ">" (exclusive) or ">=" (inclusive) v; a bound is replaced only by a
// stricter one, and a low bound past the high one empties the range.
void sqlBaseTableIterator::applyGreater(KeyBounds& k, const sqlValueBase* v, bool inclusive,
                                        int bytewise) {
    if (k.high.value) {
        int c = compareToBound(v, k.high.value, bytewise | k.high.bytewise);
        if (c > 0 || (c == 0 && !(inclusive && k.high.inclusive))) {
            b_rangeEmpty = 1;
            return;
        }
    }
    if (k.low.value) {
        int c = compareToBound(v, k.low.value, bytewise | k.low.bytewise);
        if (c < 0 || (c == 0 && (inclusive || !k.low.inclusive))) return;
    }
    k.low = Bound{v, inclusive ? 1 : 0, bytewise};
    b_boundsPresent = 1;
}

void sqlBaseTableIterator::applyLess(KeyBounds& k, const sqlValueBase* v, bool inclusive,
                                     int bytewise) {
    if (k.low.value) {
        int c = compareToBound(v, k.low.value, bytewise | k.low.bytewise);
        if (c < 0 || (c == 0 && !(inclusive && k.low.inclusive))) {
            b_rangeEmpty = 1;
            return;
        }
    }
    if (k.high.value) {
        int c = compareToBound(v, k.high.value, bytewise | k.high.bytewise);
        if (c > 0 || (c == 0 && (inclusive || !k.high.inclusive))) return;
    }
    k.high = Bound{v, inclusive ? 1 : 0, bytewise};
    b_boundsPresent = 1;
}

int sqlBaseTableIterator::optApplyCompare(int keyPosition, SQL::CompareOp op,
                                          const sqlValueBase* value, int* handled) {
    *handled = 0;
    if (keyPosition < 0 || keyPosition >= i_orderDegree || !value || value->isNullValue())
        return 0;
    if (i_orderKeys[keyPosition].order == SQL::Descending || op == SQL::OpNE) return 0;
    int column = b_keyColumns[keyPosition];
    const sqlValueBase* columnValue = getColumnValue(column);
    // Values of another comparison class cannot bound this key.
    if (!columnValue || columnValue->getCompClass() != value->getCompClass()) return 0;
    *handled = 1;
    if (b_rangeEmpty) return 0;
    // The scan reads the key column to check the bounds, wanted or not.
    selectColumn(column);
    KeyBounds& k = b_keys[keyPosition];
    switch (op) {
        case SQL::OpEQ:
            applyGreater(k, value, true, 0);
            if (!b_rangeEmpty) applyLess(k, value, true, 0);
            break;
        case SQL::OpLT: applyLess(k, value, false, 0); break;
        case SQL::OpLE: applyLess(k, value, true, 0); break;
        case SQL::OpGT: applyGreater(k, value, false, 0); break;
        case SQL::OpGE: applyGreater(k, value, true, 0); break;
        default: *handled = 0; break;
    }
    return 0;
}

int sqlBaseTableIterator::optApplyPrefix(int keyPosition, const char* text, int length) {
    if (keyPosition < 0 || keyPosition >= i_orderDegree || b_rangeEmpty) return 0;
    if (!text || length < 1 || length > MaxPrefixLength) return 0;
    if (i_orderKeys[keyPosition].order == SQL::Descending) return 0;
    int column = b_keyColumns[keyPosition];
    const sqlValueBase* columnValue = getColumnValue(column);
    if (!columnValue || !columnValue->isChar()) return 0;

    // VARCHAR bounds compared byte by byte: a CHAR comparison would pad the
    // shorter side with blanks and rank "ab" followed by a tab below "ab",
    // losing rows that LIKE 'ab%' matches.
    sqlValueBase* low = sqlValueBase::create(i_query, SQL::DT_VARCHAR, length, 0);
    if (!low || low->setChar(text, length) < 0) return -1;
    selectColumn(column);
    KeyBounds& k = b_keys[keyPosition];
    applyGreater(k, low, true, 1);

    // The smallest text above every text with the prefix: the last byte
    // raised, 0xFF wrapping to 0x00 with the carry moving left.
    char raised[MaxPrefixLength];
    std::memcpy(raised, text, size_t(length));
    int i = length - 1;
    for (; i >= 0; i--) {
        unsigned char b = static_cast<unsigned char>(raised[i]);
        if (b != 0xFF) {
            raised[i] = static_cast<char>(b + 1);
            break;
        }
        raised[i] = 0;
    }
    if (i < 0 || b_rangeEmpty) return 0;  // all 0xFF: nothing is above them
    sqlValueBase* high = sqlValueBase::create(i_query, SQL::DT_VARCHAR, length, 0);
    if (!high || high->setChar(raised, length) < 0) return -1;
    applyLess(k, high, false, 1);
    return 0;
}

// Keys the host may position by. A byte-order bound is never handed over:
// the host orders by value comparison, which for CHAR data is not byte
// order, so it could skip rows the bound admits.
void sqlBaseTableIterator::computePositioningKeys() {
    b_lowKeyCount = 0;
    b_lowInclusive = 1;
    for (int k = 0; k < i_orderDegree; k++) {
        const Bound& low = b_keys[k].low;
        if (!low.value || low.bytewise) break;
        if (k == 0)
            b_lowInclusive = low.inclusive;
        else if (!b_lowInclusive && low.inclusive)
            break;
        b_lowKeys[k] = low.value;
        b_lowKeyCount++;
    }
    b_highKeyCount = 0;
    for (int k = 0; k < i_orderDegree; k++) {
        const Bound& high = b_keys[k].high;
        if (!high.value) break;
        b_highKeyCount++;
        if (!high.inclusive) break;
    }
}

int sqlBaseTableIterator::execute() {
    if (b_rangeEmpty) return 0;
    if (b_boundsPresent) computePositioningKeys();
    int rc = b_table->open();
    if (rc != 0) {
        i_query->logError(rc, i_token, b_tableName.c_str());
        return -1;
    }
    return 0;
}

int sqlBaseTableIterator::reset() {
    if (b_rangeEmpty) return 0;
    b_exhausted = 0;
    int rc = b_table->reset(b_lowKeyCount > 0 ? b_lowKeys : nullptr, b_lowKeyCount,
                            b_lowInclusive);
    if (rc != 0) {
        i_query->logError(rc, i_token, b_tableName.c_str());
        return -1;
    }
    return 0;
}

int sqlBaseTableIterator::checkBounds() {
    bool earlierAtHigh = true;
    for (int k = 0; k < i_orderDegree; k++) {
        const KeyBounds& kb = b_keys[k];
        const sqlValueBase* v = getColumnValue(b_keyColumns[k]);
        if (kb.high.value) {
            if (v->isNullValue()) return 1;
            int c = compareToBound(v, kb.high.value, kb.high.bytewise);
            if (c > 0 || (c == 0 && !kb.high.inclusive)) {
                // Rows come in key order: past the bound while every earlier
                // key sits on its own bound, no later row can qualify.
                return earlierAtHigh && k < b_highKeyCount ? 2 : 1;
            }
            if (c < 0) earlierAtHigh = false;
        } else {
            earlierAtHigh = false;
        }
        if (kb.low.value) {
            if (v->isNullValue()) return 1;
            int c = compareToBound(v, kb.low.value, kb.low.bytewise);
            if (c < 0 || (c == 0 && !kb.low.inclusive)) return 1;
        }
    }
    return 0;
}

int sqlBaseTableIterator::fetch() {
    if (b_rangeEmpty || b_exhausted) return 1;
    for (;;) {
        int rc = b_table->fetch(b_fetchRow);
        if (rc == 100) return 1;
        if (rc != 0) {
            i_query->logError(rc, i_token, b_tableName.c_str());
            return -1;
        }
        if (!b_boundsPresent) return 0;
        if (cancelledNow()) return -1;
        switch (checkBounds()) {
            case 0: return 0;
            case 2: b_exhausted = 1; return 1;
            default: break;
        }
    }
}

void sqlBaseTableIterator::cleanup() {
    if (b_table && b_table->isOpen()) b_table->close();
}

// ---- sqlSelectIterator ----

sqlSelectIterator::sqlSelectIterator(sqlQueryRep* query, int token, sqlIterator* source,
                                     sqlFunction* where, sqlProjectColumn* selectList)
    : sqlIterator(query, SelectType, token),
      s_source(source),
      s_where(where),
      s_condition(where),
      s_selectList(selectList),
      s_nodes(nullptr),
      s_alwaysEmpty(0) {}

sqlSelectIterator::~sqlSelectIterator() { delete[] s_nodes; }

int sqlSelectIterator::prepareWhere(sqlScope* scope) {
    if (s_where->hasAggregate()) {
        i_query->logError(-337, s_where->getToken(), "");
        return -1;
    }
    if (s_where->prepare(scope, 0, 0) != 0) return -1;
    const sqlValueBase* result = s_where->getResult();
    // A bare value stands for itself, so it must be a truth value.
    if (!result || !result->isBoolean()) {
        if (result)
            i_query->logExpectedType(-321, s_where->getToken(), result, "");
        else
            i_query->logError(-321, s_where->getToken(), "");
        return -1;
    }
    if (s_where->isConstant() && truthOf(s_where) != SQL::True) s_alwaysEmpty = 1;
    if (i_query->optimisationLevel > 1 && !s_alwaysEmpty) {
        int handled = 0;
        if (s_where->optimizeScan(&handled) != 0) return -1;
        // The scan's bounds alone decide the condition.
        if (handled) s_where = nullptr;
    }
    return 0;
}

int sqlSelectIterator::prepareSelectList(sqlScope* scope) {
    int i = 0;
    for (sqlProjectColumn* e = s_selectList; e; e = e->next, i++) {
        sqlFunction* node = e->node;
        if (node->prepare(scope, 0, 0) != 0) return -1;
        s_nodes[i] = node;
        sqlScopeInfo& d = i_columns[i];
        d.clear();
        if (e->nameToken >= 0) d.resultName = i_query->lex_get_value(e->nameToken, nullptr);
        const sqlScopeInfo& info = node->getColumnInfo();
        if (info.columnName) {
            d.schemaName = info.schemaName;
            d.tableName = info.tableName;
            d.columnName = info.columnName;
        }
        setColumnValue(i, node->getResult());
    }
    return 0;
}

// The rows keep the source's order as far as the select list carries its
// leading order keys.
void sqlSelectIterator::deriveOrderKeys() {
    int sourceKeys = s_source->getOrderDegree();
    SQL::IndexColumn found[64];
    int n = 0;
    for (int p = 0; p < sourceKeys && p < 64; p++) {
        int at = -1;
        for (int i = 0; i < i_degree && at < 0; i++)
            if (s_nodes[i]->getColumnInfo().orderPosition == p) at = i;
        if (at < 0) break;
        found[n++] = SQL::IndexColumn{at, s_nodes[at]->getColumnInfo().sortOrder};
    }
    setIndexDegree(n);
    for (int k = 0; k < n; k++) {
        i_orderKeys[k] = found[k];
        i_columns[found[k].column].orderPosition = k;
        i_columns[found[k].column].sortOrder = found[k].order;
    }
    i_unique = n == sourceKeys && s_source->isUnique() ? 1 : 0;
}

int sqlSelectIterator::prepare(sqlScope* scope) {
    // The FROM list never sees the enclosing query's columns.
    if (pushOrFail(i_query, scope, i_token, nullptr, nullptr, 0) != 0) return -1;
    scope->setSearchBarrier();
    int rc = s_source->prepare(scope);
    scope->popLevel();
    if (rc != 0) return -1;

    i_estimatedRows = s_source->getEstimatedRows();
    int count = 0;
    if (expandProjectionList(s_source->getColumnInfo(), s_source->getDegree(), s_selectList,
                             &count) != 0)
        return -1;
    setDegree(count);
    delete[] s_nodes;
    s_nodes = count > 0 ? new (kPlace, __LINE__, 0u) sqlFunction*[count] : nullptr;

    if (pushOrFail(i_query, scope, i_token, s_source->getColumnInfo(),
                   s_source->getColumnValues(), s_source->getDegree()) != 0)
        return -1;
    rc = s_where ? prepareWhere(scope) : 0;
    if (rc == 0) {
        scope->setSearchBarrier();
        rc = prepareSelectList(scope);
        scope->resetSearchBarrier();
    }
    if (rc == 0) {
        deriveOrderKeys();
        i_level = scope->getCurrentLevel();
        i_lowestCorrLevel = scope->getMinReportedCorrLevel();
    }
    scope->popLevel();
    return rc;
}

int sqlSelectIterator::execute() { return s_alwaysEmpty ? 0 : s_source->execute(); }

int sqlSelectIterator::reset() { return s_alwaysEmpty ? 0 : s_source->reset(); }

int sqlSelectIterator::fetch() {
    if (s_alwaysEmpty) return 1;
    for (;;) {
        int rc = s_source->fetch();
        if (rc != 0) return rc;
        if (cancelledNow()) return -1;
        if (s_where) {
            if (sqlFunction::evaluateArg(s_where) != 0) return -1;
            if (truthOf(s_where) != SQL::True) continue;
        }
        for (int i = 0; i < i_degree; i++)
            if (sqlFunction::evaluateArg(s_nodes[i]) != 0) return -1;
        return 0;
    }
}

void sqlSelectIterator::cleanup() {
    if (!s_alwaysEmpty) s_source->cleanup();
    // The condition as written: parts the scan's bounds took are cleaned too.
    if (s_condition) s_condition->cleanup();
    for (int i = 0; i < i_degree; i++)
        if (s_nodes && s_nodes[i]) s_nodes[i]->cleanup();
}

// ---- sqlJoinIterator ----

sqlJoinIterator::sqlJoinIterator(sqlQueryRep* query, int token, sqlIterator* left,
                                 sqlIterator* right)
    : sqlIterator(query, JoinType, token),
      j_left(left),
      j_right(right),
      j_outer(left),
      j_inner(right),
      j_done(1),
      j_innerRow(0) {}

int sqlJoinIterator::prepare(sqlScope* scope) {
    if (j_left->prepare(scope) != 0 || j_right->prepare(scope) != 0) return -1;
    int ld = j_left->getDegree(), rd = j_right->getDegree();
    setDegree(ld + rd);
    int le = j_left->getEstimatedRows(), re = j_right->getEstimatedRows();
    i_estimatedRows = le > re ? le : re;
    j_outer = re > le ? j_right : j_left;
    j_inner = j_outer == j_left ? j_right : j_left;
    for (int i = 0; i < ld + rd; i++) {
        sqlIterator* side = i < ld ? j_left : j_right;
        int at = i < ld ? i : i - ld;
        i_columns[i] = side->getColumnInfo()[at];
        setColumnValue(i, side->getColumnValue(at));
        // Only the outer side's order survives the nested loop.
        if (side == j_inner) i_columns[i].orderPosition = -1;
    }
    int offset = j_outer == j_left ? 0 : ld;
    setIndexDegree(j_outer->getOrderDegree());
    for (int k = 0; k < i_orderDegree; k++) {
        i_orderKeys[k] = j_outer->getOrderKeys()[k];
        i_orderKeys[k].column += offset;
    }
    i_unique = 0;
    i_level = scope->getCurrentLevel();
    int ll = j_left->getLowestCorrLevel(), rl = j_right->getLowestCorrLevel();
    i_lowestCorrLevel = ll < rl ? ll : rl;
    return 0;
}

int sqlJoinIterator::execute() {
    if (j_outer->execute() != 0) return -1;
    return j_inner->execute();
}

int sqlJoinIterator::reset() {
    j_done = 0;
    j_innerRow = 0;
    if (j_outer->reset() != 0 || j_inner->reset() != 0) return -1;
    int rc = j_outer->fetch();
    if (rc < 0) return -1;
    if (rc > 0) j_done = 1;
    return 0;
}

int sqlJoinIterator::fetch() {
    if (j_done) return 1;
    int rc = j_inner->fetch();
    if (rc < 0) return -1;
    if (rc == 0) {
        j_innerRow = 1;
        return 0;
    }
    // The inner side ran out: an empty pass means it is empty for every
    // outer row; otherwise move on to the next outer row.
    if (!j_innerRow) {
        j_done = 1;
        return 1;
    }
    j_innerRow = 0;
    rc = j_outer->fetch();
    if (rc < 0) return -1;
    if (rc > 0) {
        j_done = 1;
        return 1;
    }
    if (j_inner->reset() != 0) return -1;
    rc = j_inner->fetch();
    if (rc < 0) return -1;
    if (rc > 0) {
        j_done = 1;
        return 1;
    }
    j_innerRow = 1;
    return 0;
}

void sqlJoinIterator::cleanup() {
    j_left->cleanup();
    j_right->cleanup();
}

// ---- grouping, DISTINCT and ORDER BY placeholders ----

namespace {
// Records -348 naming the clause; the query is then refused at preparation.
int refuseClause(sqlQueryRep* q, int token, const char* clause) {
    q->logIdError(-348, token, clause);
    return -1;
}
}  // namespace

sqlGroupIterator::sqlGroupIterator(sqlQueryRep* query, int token, sqlIterator* source,
                                   sqlFunction* where, sqlGroupByColumn* groupBy,
                                   sqlFunction* having, sqlProjectColumn* selectList)
    : sqlIterator(query, GroupType, token),
      g_source(source),
      g_where(where),
      g_groupBy(groupBy),
      g_having(having),
      g_selectList(selectList) {}

int sqlGroupIterator::prepare(sqlScope*) { return refuseClause(i_query, i_token, "GROUP BY"); }
int sqlGroupIterator::reset() { return -1; }
int sqlGroupIterator::fetch() { return -1; }
void sqlGroupIterator::cleanup() { g_source->cleanup(); }

sqlUniqueIterator::sqlUniqueIterator(sqlQueryRep* query, int token, sqlIterator* source)
    : sqlIterator(query, UniqueType, token), u_source(source), u_neutralized(0) {}

int sqlUniqueIterator::prepare(sqlScope*) { return refuseClause(i_query, i_token, "DISTINCT"); }
int sqlUniqueIterator::reset() { return -1; }
int sqlUniqueIterator::fetch() { return -1; }
void sqlUniqueIterator::cleanup() { u_source->cleanup(); }

sqlSortIterator::sqlSortIterator(sqlQueryRep* query, int token, sqlIterator* source,
                                 sqlOrderByColumn* orderBy)
    : sqlIterator(query, SortType, token), o_source(source), o_orderBy(orderBy) {}

int sqlSortIterator::prepare(sqlScope*) { return refuseClause(i_query, i_token, "ORDER BY"); }
int sqlSortIterator::reset() { return -1; }
int sqlSortIterator::fetch() { return -1; }
void sqlSortIterator::cleanup() { o_source->cleanup(); }
