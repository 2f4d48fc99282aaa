// The row iterators: the base-table scan with its key bounds, the
// selection and the nested-loop join, then grouping, DISTINCT and ORDER BY
// over host temporary tables. fetch runs per row (per file in a policy
// scan): it allocates nothing; everything it touches is sized at prepare.
#include "pc/sql/sqliterator.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvboolean.h"

namespace {
const char kPlace[] = "pc/sql/sqliterator";

// The three-valued truth of a node's BOOLEAN result.
SQL::Boolean truthOf(const sqlFunction* node) {
    const sqlValueBase* v = node->getResult();
    // A missing result, a NULL and a value that is not BOOLEAN all count as Unknown. The row
    // filters compare with True, so Unknown rejects a row just as False does.
    if (!v || v->isNullValue() || !v->isBoolean()) return SQL::Unknown;
    // The type tag is what permits the cast. The qualified call names the base implementation
    // directly and skips virtual dispatch, which matters because this runs for every filtered row.
    if (v->getType() == sqlValue::BooleanType)
        return static_cast<const sqlBooleanValue*>(v)->sqlBooleanValue::getBoolean();
    return v->getBoolean();
}

// Pushes a level or records -336 on the iterator's token.
int pushOrFail(sqlQueryRep* q, sqlScope* scope, int token, const sqlScopeInfo* columns,
               void* const* values, int count) {
    // After a 0 from here the caller owes one popLevel on each path out, failures included. After
    // -1 nothing was pushed and nothing may be popped.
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
    // The index from bindIterator is kept so that the destructor can unbind the same entry. The
    // query must therefore outlive its iterators.
    i_bindIndex = query->bindIterator(this);
}

// Frees the descriptor and key arrays but not the column values: several iterators publish value
// objects that belong to their source or to an expression node.
sqlIterator::~sqlIterator() {
    i_query->unbindIterator(i_bindIndex);
    delete[] i_columns;
    delete[] i_orderKeys;
}

sqlValueBase* sqlIterator::getColumnValue(int i) const {
    if (i < 0 || i >= i_degree) return nullptr;
    return static_cast<sqlValueBase*>(i_values[i]);
}

// Discards the old descriptors, so pointers obtained from getColumnInfo before this call dangle.
// Callers set the degree first and fill columns and values afterwards. A negative count is taken
// as 0.
void sqlIterator::setDegree(int n) {
    if (n < 0) n = 0;
    delete[] i_columns;
    i_columns = n > 0 ? new (kPlace, __LINE__, 0u) sqlScopeInfo[n] : nullptr;
    i_values.setSize(0);
    i_values.setSize(n);
    i_degree = n;
}

// New keys start with column -1, which names no column, until the caller fills them in. Whoever
// sets a key here also has to set orderPosition in the matching column descriptor, because the
// iterators above read both.
void sqlIterator::setIndexDegree(int n) {
    if (n < 0) n = 0;
    delete[] i_orderKeys;
    i_orderKeys = n > 0 ? new (kPlace, __LINE__, 0u) SQL::IndexColumn[n] : nullptr;
    for (int k = 0; k < n; k++) i_orderKeys[k] = SQL::IndexColumn{-1, SQL::Ascending};
    i_orderDegree = n;
}

// Loops that can reject many rows call this once per row, so that a cancelled query stops even
// when no row is ever delivered. The caller turns true into its own -1; the code -421 is already
// recorded here.
bool sqlIterator::cancelledNow() {
    if (!i_query->cancelled) return false;
    i_query->logRC(-421);
    return true;
}

// Replaces the stars in the caller's list in place and counts the resulting entries. With a source
// table T of two columns, the list a, T.*, b becomes a, first, second, b and the count is 4. The
// list head is passed by reference because a star may be its first entry. A later preparation
// finds nodes where the stars stood and leaves them as they are.
int sqlIterator::expandProjectionList(const sqlScopeInfo* sourceColumns, int sourceDegree,
                                      sqlProjectColumn*& list, int* count) {
    int n = 0;
    // Points at the pointer that leads to the current entry, not at the entry itself, so a star at
    // the head and one in the middle are replaced by the same assignment.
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
            // An empty or missing qualifier matches every column. A written one must match
            // exactly, and a source column that carries no schema name then does not match.
            if (entry->schema && *entry->schema &&
                !(c.schemaName && std::strcmp(entry->schema, c.schemaName) == 0))
                continue;
            if (entry->table && *entry->table &&
                !(c.tableName && std::strcmp(entry->table, c.tableName) == 0))
                continue;
            // The reference is made by position and not by name, so two joined tables with equally
            // named columns still give two distinct entries.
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
            // A star that matches nothing, such as X.* when no source column belongs to X, is an
            // error and does not silently vanish from the list. The list keeps the star in that
            // case and the count is not set.
            i_query->logIdError(-344, entry->starToken, i_query->lex_get_value(entry->starToken, "*"));
            return -1;
        }
        // The new chain is joined to the rest of the list before it replaces the star, and the
        // walk resumes behind its last entry, so the added references are not visited and counted
        // twice.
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
    // For "ab" against "ab" followed by a tab, the two common bytes are equal and the lengths 2
    // and 3 decide, giving -1. With no common bytes memcmp is skipped, so the text pointer of an
    // empty value is not used.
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
      b_selected(nullptr),
      b_selectedCount(0),
      b_keyColumns(nullptr),
      b_keys(nullptr),
      b_lowKeys(nullptr),
      b_lowKeyCount(0),
      b_lowInclusive(1),
      b_highKeyCount(0),
      b_boundsPresent(0),
      b_rangeEmpty(0),
      b_exhausted(0) {}

// Also closes a table that is still open, so an iterator destroyed without cleanup does not leave
// the host's table open.
sqlBaseTableIterator::~sqlBaseTableIterator() { releaseTable(); }

// An explicit schema is asked alone; otherwise the preparation's default
// schema, and on "unknown table" the host's catalog schema.
int sqlBaseTableIterator::accessTable() {
    sqlDatabase* db = i_query->database;
    const char* schema = b_schema.isEmpty() ? i_query->defaultSchema.c_str() : b_schema.c_str();
    int rc = db->accessBaseTable(schema, b_tableName.c_str(), &b_table);
    // Only "unknown table" leads to the second attempt. Another code from the default schema, or
    // any code for an explicit schema, is reported as it came.
    if (rc == -343 && b_schema.isEmpty()) {
        const char* catalog = db->getCatalogSchemaName();
        if (catalog) {
            schema = catalog;
            rc = db->accessBaseTable(schema, b_tableName.c_str(), &b_table);
        }
    }
    // A host that answers 0 without delivering a table is treated as a failure with code -411. The
    // pointer is cleared so that releaseTable does not try to delete it.
    if (rc != 0 || !b_table) {
        b_table = nullptr;
        i_query->logError(rc ? rc : -411, i_token, b_tableName.c_str());
        return -1;
    }
    // The column descriptors made in prepare point into this string, so it must not change while
    // anyone still uses them.
    b_usedSchema = schema;
    return 0;
}

// Brings the iterator back to the state before prepare, with bounds, selected columns and the
// empty-range mark forgotten. The table is closed before it is deleted. Each pointer is cleared
// because prepare may fail halfway and the destructor runs this again.
void sqlBaseTableIterator::releaseTable() {
    if (b_table) {
        if (b_table->isOpen()) b_table->close();
        delete b_table;
        b_table = nullptr;
    }
    delete[] b_columnNames;
    delete[] b_fetchRow;
    delete[] b_selected;
    delete[] b_keyColumns;
    delete[] b_keys;
    delete[] b_lowKeys;
    delete[] b_filledRow;
    b_filledRow = nullptr;
    b_fillOnRead = 0;
    b_columnNames = nullptr;
    b_fetchRow = nullptr;
    b_selected = nullptr;
    b_selectedCount = 0;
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
    b_selected = degree > 0 ? new (kPlace, __LINE__, 0u) Int32[degree] : nullptr;
    b_selectedCount = 0;
    // Delayed filling needs both the wish for it and a table that supports it. The row serial
    // starts at 1 and the stamps at 0, so no column counts as filled before the first row: a stamp
    // equal to the serial marks a column that holds the current row's value.
    if (b_fillOnReadWanted && degree > 0 && b_table->fillsOnDemand()) {
        b_fillOnRead = 1;
        b_rowSerial = 1;
        b_filledRow = new (kPlace, __LINE__, 0u) UInt64[degree];
        for (int i = 0; i < degree; i++) b_filledRow[i] = 0;
    }
    for (int i = 0; i < degree; i++) {
        // Type, precision and scale have defaults because the result of getColumnInfo is not
        // looked at. What the host leaves untouched is then a plain INTEGER and not an undefined
        // value.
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
        // A null entry tells the host not to deliver this column. Columns start unselected and are
        // switched on by selectColumn when something needs them.
        b_fetchRow[i] = nullptr;
        sqlScopeInfo& d = i_columns[i];
        d.schemaName = b_usedSchema.c_str();
        // Columns are qualified by the correlation name, so that is what a query must write before
        // the dot. The real table name serves for the host lookup and for error messages.
        d.tableName = b_correlation.c_str();
        d.columnName = b_columnNames[i].c_str();
        // Lets code far above the scan find the table column behind a result column, as
        // resolveGroupBy does to have a grouping column fetched.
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
        // A key whose column is out of range stays in the key list but marks no descriptor. It
        // cannot receive a bound either, since the bound functions give up when the key has no
        // column value, so checkBounds does not touch its missing value.
        if (key.column >= 0 && key.column < degree) {
            // Both start as the key's place in the index but part ways higher up: a join clears
            // orderPosition for its inner side, whose order is lost, while keyPosition keeps
            // naming the index key.
            i_columns[key.column].orderPosition = k;
            i_columns[key.column].keyPosition = k;
            i_columns[key.column].sortOrder = key.order;
        }
    }
    i_unique = keys > 0 && b_table->isUniqueIndex() ? 1 : 0;
    i_estimatedRows = b_table->getEstimatedSize();
    // A scan refers to no outer columns by itself, so its lowest correlation level is simply its
    // own level.
    i_level = i_lowestCorrLevel = scope->getCurrentLevel();
    return 0;
}

// Marks a column for fetching; repeated calls do no harm. The null pattern of b_fetchRow and the
// list b_selected describe the same set and must change together, because fetchSelected receives
// both.
void sqlBaseTableIterator::selectColumn(int i) {
    if (i < 0 || i >= i_degree || !b_fetchRow) return;
    if (!b_fetchRow[i]) {
        // Kept in ascending order, each column once.
        int at = b_selectedCount;
        // Shifts larger numbers up to make room: with 1 and 4 selected, adding 3 moves 4 one place
        // and gives 1, 3, 4.
        while (at > 0 && b_selected[at - 1] > i) {
            b_selected[at] = b_selected[at - 1];
            at--;
        }
        b_selected[at] = i;
        b_selectedCount++;
    }
    b_fetchRow[i] = getColumnValue(i);
}

int sqlBaseTableIterator::isSelected(int i) const {
    return i >= 0 && i < i_degree && b_fetchRow && b_fetchRow[i] ? 1 : 0;
}

// Null means that the key has no low bound, and then the inclusive flag is left untouched. The
// returned value still belongs to whoever supplied the bound.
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
    // The new low bound is checked against the high one first. With a high bound of <= 10, "> 10"
    // leaves nothing and empties the range, while ">= 10" leaves the single value 10. If either
    // side is a byte-order bound, the comparison is made in byte order.
    if (k.high.value) {
        int c = compareToBound(v, k.high.value, bytewise | k.high.bytewise);
        if (c > 0 || (c == 0 && !(inclusive && k.high.inclusive))) {
            b_rangeEmpty = 1;
            return;
        }
    }
    if (k.low.value) {
        // With ">= 5" in force, "> 5" is stricter and replaces it, while "> 3" and a second ">= 5"
        // are dropped.
        int c = compareToBound(v, k.low.value, bytewise | k.low.bytewise);
        if (c < 0 || (c == 0 && (inclusive || !k.low.inclusive))) return;
    }
    // The bound keeps the pointer and not a copy. The value must stay alive and unchanged for as
    // long as the scan compares rows with it.
    k.low = Bound{v, inclusive ? 1 : 0, bytewise};
    b_boundsPresent = 1;
}

void sqlBaseTableIterator::applyLess(KeyBounds& k, const sqlValueBase* v, bool inclusive,
                                     int bytewise) {
    // The mirror of applyGreater. With a low bound of >= 5, "< 5" empties the range and "<= 5"
    // leaves the value 5 alone. Once set, the empty mark stays until the table is released, so the
    // order in which conditions arrive does not matter.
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

// Tries to turn "key op value" into a bound of the scan. With *handled at 1 the scan enforces the
// condition by itself and the caller may drop it; with 0 the condition still has to be evaluated
// per row. The return value stays 0 in both cases.
int sqlBaseTableIterator::optApplyCompare(int keyPosition, SQL::CompareOp op,
                                          const sqlValueBase* value, int* handled) {
    *handled = 0;
    if (keyPosition < 0 || keyPosition >= i_orderDegree || !value || value->isNullValue())
        return 0;
    // The bounds assume ascending keys, so a descending key is left to the row filter. "Not equal"
    // describes two ranges and cannot be held as one low and one high bound.
    if (i_orderKeys[keyPosition].order == SQL::Descending || op == SQL::OpNE) return 0;
    int column = b_keyColumns[keyPosition];
    const sqlValueBase* columnValue = getColumnValue(column);
    // Values of another comparison class cannot bound this key.
    if (!columnValue || columnValue->getCompClass() != value->getCompClass()) return 0;
    *handled = 1;
    // No row will come out of an empty range, so a further condition is fulfilled trivially and
    // can be reported as handled without being recorded.
    if (b_rangeEmpty) return 0;
    // The scan reads the key column to check the bounds, wanted or not.
    selectColumn(column);
    KeyBounds& k = b_keys[keyPosition];
    switch (op) {
        case SQL::OpEQ:
            // Equality is a low and a high bound on the same value. For "= 7" after "> 9", the low
            // bound 9 is kept as the stricter one, and applyLess then finds 7 below it and empties
            // the range.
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

// Narrows the scan to texts that may begin with the given prefix. Nothing is reported as handled,
// so the caller must go on evaluating the LIKE itself. Prefixes that are empty or too long,
// descending keys and columns that are not character data simply get no bound.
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
    // The prefix "ab" gives the range from "ab" up to but not including "ac". With "a" followed by
    // 0xFF the carry gives "b" followed by 0x00, and the text "b" lies below that without having
    // the prefix. The range can thus be wider than the matches.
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
    // Collects the leading low bounds the host can start from. The host gets one inclusive flag
    // for the whole set, taken from the first key. After an exclusive first key, an inclusive one
    // ends the set.
    b_lowKeyCount = 0;
    b_lowInclusive = 1;
    for (int k = 0; k < i_orderDegree; k++) {
        const Bound& low = b_keys[k].low;
        if (!low.value || low.bytewise) break;
        if (k == 0)
            b_lowInclusive = low.inclusive;
        else if (!b_lowInclusive && low.inclusive)
            break;
        // For "a >= 5 and b > 3" the host gets 5 and 3 as inclusive, so it may deliver the row (5,
        // 3) and later (6, 1). checkBounds rejects both, which is why looser positioning costs
        // time but not correctness.
        b_lowKeys[k] = low.value;
        b_lowKeyCount++;
    }
    // Counts the leading keys whose high bound can end the scan early. Counting stops behind an
    // exclusive bound: a row that passes such a key lies strictly below it, so no later key can be
    // the one that ends the scan.
    b_highKeyCount = 0;
    for (int k = 0; k < i_orderDegree; k++) {
        const Bound& high = b_keys[k].high;
        if (!high.value) break;
        b_highKeyCount++;
        if (!high.inclusive) break;
    }
}

// The positioning keys are computed here because the bounds arrive while conditions are prepared,
// after this iterator's own prepare. An empty range does not open the table at all; reset and
// fetch test the same mark and leave the closed table alone.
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
    // Without usable low keys the host gets null and a count of 0, which positions it before its
    // first row. The keys stay as execute left them, so repeated resets start from the same place.
    int rc = b_table->reset(b_lowKeyCount > 0 ? b_lowKeys : nullptr, b_lowKeyCount,
                            b_lowInclusive);
    if (rc != 0) {
        i_query->logError(rc, i_token, b_tableName.c_str());
        return -1;
    }
    return 0;
}

// Answers 0 for a row inside the bounds, 1 for a row to skip and 2 when the scan can end. A NULL
// key column satisfies no bound, so such a row is skipped.
int sqlBaseTableIterator::checkBounds() {
    // Take "a <= 5 and b < 3". At row (5, 3) the first key sits on its bound and the second is
    // past its own, so the scan ends. At row (4, 3) the first key is still below 5 and rows such
    // as (5, 1) may follow, so just this row is skipped.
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

// Raising the serial makes the stamps of the previous row stale in one step, without a loop over
// the columns. For a row that arrived with its values, the selected columns are stamped as filled
// at once.
void sqlBaseTableIterator::nextRow(bool filled) {
    b_rowSerial++;
    if (filled)
        for (int k = 0; k < b_selectedCount; k++) b_filledRow[b_selected[k]] = b_rowSerial;
}

int sqlBaseTableIterator::fetch() {
    if (b_rangeEmpty || b_exhausted) return 1;
    for (;;) {
        // Bounds read the key columns here, so such rows come filled.
        const bool onRead = b_fillOnRead && !b_boundsPresent;
        // A count of 0 asks for the row without its values; they are then stored later, one column
        // at a time, while the row is still current.
        int rc = b_table->fetchSelected(b_fetchRow, b_selected, onRead ? 0 : b_selectedCount);
        if (rc == 100) return 1;
        if (rc != 0) {
            i_query->logError(rc, i_token, b_tableName.c_str());
            return -1;
        }
        // The serial must move on with each row taken from the table, skipped ones included.
        // Otherwise a column filled for an earlier row would pass for one of the current row.
        if (b_fillOnRead) nextRow(!onRead);
        if (!b_boundsPresent) return 0;
        // Polled here because rows outside the bounds are consumed in this loop without returning
        // to a caller that could notice the cancellation.
        if (cancelledNow()) return -1;
        switch (checkBounds()) {
            case 0: return 0;
            // Remembers the end, so that another fetch does not read on into rows behind the
            // bound. reset clears the mark.
            case 2: b_exhausted = 1; return 1;
            default: break;
        }
    }
}

// Closes the table but keeps the object and the bounds, so the iterator can be executed again
// without a new preparation.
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

// Frees the array of node pointers and not the nodes, which belong to the select list.
sqlSelectIterator::~sqlSelectIterator() { delete[] s_nodes; }

int sqlSelectIterator::prepareWhere(sqlScope* scope) {
    // Aggregates are refused before the condition is prepared, because WHERE is decided row by
    // row, before there are groups to aggregate over.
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
    // A constant condition has its result ready after prepare, so it can be judged here. False and
    // Unknown both mean that no row qualifies, and the source is then not even executed.
    if (s_where->isConstant() && truthOf(s_where) != SQL::True) s_alwaysEmpty = 1;
    // At this level the condition may move into the scan as key bounds. When they cover it
    // completely, s_where is cleared and fetch no longer evaluates it; s_condition still refers to
    // it for cleanup.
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
        // The delivered column is the node's own result object. Evaluating the node in fetch
        // therefore produces the output row without a copy, and the next fetch overwrites it.
        setColumnValue(i, node->getResult());
    }
    return 0;
}

// The rows keep the source's order as far as the select list carries its
// leading order keys.
void sqlSelectIterator::deriveOrderKeys() {
    // For a source ordered by a, b, c and the select list b, a the keys become column 1 and then
    // column 0, and the search stops at the missing c. A select list of b, c keeps no order at
    // all, because rows are sorted by b just within equal values of a.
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
    // Dropping a source key can make two rows equal, so uniqueness passes on only when every one
    // of them is still delivered.
    i_unique = n == sourceKeys && s_source->isUnique() ? 1 : 0;
}

int sqlSelectIterator::prepare(sqlScope* scope) {
    // The FROM list never sees the enclosing query's columns.
    if (pushOrFail(i_query, scope, i_token, nullptr, nullptr, 0) != 0) return -1;
    // The pushed level is empty and serves to carry the barrier. popLevel comes before the result
    // is tested, so the scope is balanced after a failure too.
    scope->setSearchBarrier();
    int rc = s_source->prepare(scope);
    scope->popLevel();
    if (rc != 0) return -1;

    i_estimatedRows = s_source->getEstimatedRows();
    int count = 0;
    // Stars must be expanded before the degree is set, since they decide how many result columns
    // there are.
    if (expandProjectionList(s_source->getColumnInfo(), s_source->getDegree(), s_selectList,
                             &count) != 0)
        return -1;
    setDegree(count);
    delete[] s_nodes;
    s_nodes = count > 0 ? new (kPlace, __LINE__, 0u) sqlFunction*[count] : nullptr;

    // The source's columns become a level of their own for WHERE and the select list. WHERE is
    // prepared without a barrier on this level, so it may refer to an enclosing query; the select
    // list gets one and may not.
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
        // Read while the level is still pushed and after both parts are prepared, so that outer
        // references from the WHERE condition are included.
        i_lowestCorrLevel = scope->getMinReportedCorrLevel();
    }
    scope->popLevel();
    return rc;
}

int sqlSelectIterator::execute() { return s_alwaysEmpty ? 0 : s_source->execute(); }

int sqlSelectIterator::reset() { return s_alwaysEmpty ? 0 : s_source->reset(); }

// Delivers the next source row that passes the condition: 0 for a row, 1 at the end, -1 on
// failure. The select list is evaluated after the condition, so an expression that would fail on a
// rejected row is not computed for it.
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

// The source of an always-empty selection was not executed, so there is nothing in it to clean up.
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

// Prepares both sides and makes the one with more estimated rows the outer loop; on a tie the left
// side stays outer. With estimates of 1 and 50 the right side drives the loop. The result columns
// keep the order left, then right in either case.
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
        // Descriptor and value both come from the side that owns the column. The values are
        // shared, so a fetch on either side updates the joined row without copying.
        i_columns[i] = side->getColumnInfo()[at];
        setColumnValue(i, side->getColumnValue(at));
        // Only the outer side's order survives the nested loop.
        if (side == j_inner) i_columns[i].orderPosition = -1;
    }
    // Key columns are numbered within their own side and must be shifted to the joined row. With
    // three left columns and the right side outer, its key column 1 becomes column 4.
    int offset = j_outer == j_left ? 0 : ld;
    setIndexDegree(j_outer->getOrderDegree());
    for (int k = 0; k < i_orderDegree; k++) {
        i_orderKeys[k] = j_outer->getOrderKeys()[k];
        i_orderKeys[k].column += offset;
    }
    // An outer row is repeated for each inner row, so the outer side's key no longer identifies a
    // row of the result.
    i_unique = 0;
    i_level = scope->getCurrentLevel();
    int ll = j_left->getLowestCorrLevel(), rl = j_right->getLowestCorrLevel();
    i_lowestCorrLevel = ll < rl ? ll : rl;
    return 0;
}

// Both sides are executed once. During the loop the inner side is merely reset for each new outer
// row.
int sqlJoinIterator::execute() {
    if (j_outer->execute() != 0) return -1;
    return j_inner->execute();
}

// Leaves the outer side already on its first row, because fetch begins by reading the inner side.
// An empty outer side ends the join here, before the inner side is read.
int sqlJoinIterator::reset() {
    j_done = 0;
    j_innerRow = 0;
    if (j_outer->reset() != 0 || j_inner->reset() != 0) return -1;
    int rc = j_outer->fetch();
    if (rc < 0) return -1;
    if (rc > 0) j_done = 1;
    return 0;
}

// With outer rows A and B and inner rows 1 and 2 the result is A1, A2, B1, B2. j_innerRow records
// whether the current pass over the inner side has delivered something, which tells a finished
// pass from an empty inner side.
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
    // Once the outer side has moved on, the inner side starts again from its first row. If that
    // pass is empty the join ends, by the same reasoning as for the first pass.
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

// ---- grouping, DISTINCT and ORDER BY ----

namespace {
// The SQL code of a host answer, recorded on the iterator's token.
int hostFailure(sqlQueryRep* q, int token, int rc) {
    // A host may answer 0 and still deliver no table; that case is recorded as -411. The result is
    // -1 in every case, so callers can return it directly.
    q->logError(rc ? rc : -411, token, "");
    return -1;
}

// Copies a value or its NULL.
int copyValue(sqlValueBase* to, const sqlValueBase* from) {
    if (!from || from->isNullValue()) {
        to->nullify();
        return 0;
    }
    // A negative result of assign is the failure; other results count as copied. The target keeps
    // its own type, and NULL is handled beforehand because it carries no value to convert.
    return to->assign(from) < 0 ? -1 : 0;
}

// Gives a temporary table back to the host.
void giveBack(sqlQueryRep* q, sqlTempTable*& t) {
    // Temporary tables are destroyed by the host that made them, not with delete. Clearing the
    // caller's pointer lets prepare and the destructor both call this without destroying a table
    // twice.
    if (t) q->database->destroyTempTable(t);
    t = nullptr;
}

// The source's current values as the host's insert takes them.
const sqlValue** loadRowOf(sqlIterator* source) {
    // The array holds pointers to the source's value objects, so one array built at prepare shows
    // every later row as the source fetches it. It must be rebuilt when the source is prepared
    // again. The caller frees the array but not the values.
    int n = source->getDegree();
    const sqlValue** row = new (kPlace, __LINE__, 0u) const sqlValue*[n > 0 ? n : 1];
    for (int i = 0; i < n; i++) row[i] = source->getColumnValue(i);
    return row;
}

// Prepares a source that must not see the enclosing query's columns.
int prepareFenced(sqlQueryRep* q, sqlScope* scope, int token, sqlIterator* source) {
    // The level is empty and there just to hold the barrier. It is popped whatever the source
    // answers.
    if (pushOrFail(q, scope, token, nullptr, nullptr, 0) != 0) return -1;
    scope->setSearchBarrier();
    int rc = source->prepare(scope);
    scope->popLevel();
    return rc;
}

// A WHERE or HAVING condition must yield a truth value.
int requireBoolean(sqlQueryRep* q, sqlFunction* node) {
    const sqlValueBase* result = node->getResult();
    if (result && result->isBoolean()) return 0;
    if (result)
        q->logExpectedType(-321, node->getToken(), result, "");
    else
        q->logError(-321, node->getToken(), "");
    return -1;
}

// The name parts of a column reference token, schema and table "" when
// not written.
void namePartsOf(const sqlQueryRep* q, int token, const char** schema, const char** table,
                 const char** column) {
    *schema = *table = "";
    *column = q->lex_get_value(token, "");
    // Without a lexer there are no separate parts, and the whole token text stands as the column
    // name.
    if (!q->lexer) return;
    *schema = q->lexer->getHighName(token);
    *table = q->lexer->getMiddleName(token);
    *column = q->lexer->getLowName(token);
}

// The SQL code of a failed name search (found is a sqlScope result).
int nameSearchCode(int found, int notFound) {
    // The code for "not found" comes from the caller, since GROUP BY reports -344 and ORDER BY
    // -351. It is also used when a name was found but its position is not a usable source column.
    if (found == sqlScope::Ambiguous) return -345;
    if (found == sqlScope::BeyondBarrier) return -346;
    return notFound;
}
}  // namespace

int sqlIterator::loadTempTable(sqlIterator* source, sqlTempTable* table, const sqlValue** row,
                               sqlFunction* filter) {
    // Fills the table with the rows of an executed source that pass the filter. The table is
    // emptied first, so a second execution does not add to old rows. The row array refers to the
    // source's values, which is why insert needs no copying step here.
    table->empty();
    if (source->reset() != 0) return -1;
    for (;;) {
        int rc = source->fetch();
        if (rc < 0) return -1;
        if (rc > 0) break;
        if (cancelledNow()) return -1;
        if (filter) {
            if (sqlFunction::evaluateArg(filter) != 0) return -1;
            if (truthOf(filter) != SQL::True) continue;
        }
        // The duplicate flag is not looked at: a table created as unique has then left the row
        // out, which is the wanted effect when a sort also removes duplicates.
        int duplicate = 0;
        rc = table->insert(row, &duplicate);
        if (rc != 0) return hostFailure(i_query, i_token, rc);
    }
    int rc = table->endLoad();
    if (rc != 0) return hostFailure(i_query, i_token, rc);
    // The rows are in the table now, so the source can be closed early. After a failure above it
    // is still open, and the owner's cleanup has to close it.
    source->cleanup();
    return 0;
}

// ---- sqlGroupIterator ----

sqlGroupIterator::sqlGroupIterator(sqlQueryRep* query, int token, sqlIterator* source,
                                   sqlFunction* where, sqlGroupByColumn* groupBy,
                                   sqlFunction* having, sqlProjectColumn* selectList)
    : sqlIterator(query, GroupType, token),
      g_source(source),
      g_where(where),
      g_condition(where),
      g_groupBy(groupBy),
      g_having(having),
      g_selectList(selectList),
      g_groupCount(0),
      g_groupPositions(nullptr),
      g_key(nullptr),
      g_temp(nullptr),
      g_tempRow(nullptr),
      g_loadRow(nullptr),
      g_input(nullptr),
      g_levelColumns(nullptr),
      g_levelValues(nullptr),
      g_sourceDegree(0),
      g_whereCorrLevel(0),
      g_nodes(nullptr),
      g_started(0),
      g_done(0) {}

sqlGroupIterator::~sqlGroupIterator() {
    giveBack(i_query, g_temp);
    releaseArrays();
}

// The pointers are cleared as well as freed, because prepare calls this before building new arrays
// and may fail in between. cleanup tests g_nodes for null for the same reason.
void sqlGroupIterator::releaseArrays() {
    delete[] g_groupPositions;
    delete[] g_key;
    delete[] g_tempRow;
    delete[] g_loadRow;
    delete[] g_input;
    delete[] g_levelColumns;
    delete[] g_levelValues;
    delete[] g_nodes;
    g_groupPositions = nullptr;
    g_key = nullptr;
    g_tempRow = nullptr;
    g_loadRow = nullptr;
    g_input = nullptr;
    g_levelColumns = nullptr;
    g_levelValues = nullptr;
    g_nodes = nullptr;
}

int sqlGroupIterator::prepareWhere(sqlScope* scope) {
    if (g_where->hasAggregate()) {
        i_query->logError(-337, g_where->getToken(), "");
        return -1;
    }
    if (g_where->prepare(scope, 0, 0) != 0 || requireBoolean(i_query, g_where) != 0) return -1;
    // There is no shortcut for a constant false condition as in a plain selection: without GROUP
    // BY, even an empty input gives one result row.
    if (i_query->optimisationLevel > 1) {
        int handled = 0;
        if (g_where->optimizeScan(&handled) != 0) return -1;
        if (handled) g_where = nullptr;
    }
    return 0;
}

// Each GROUP BY entry names one source column, at most once.
int sqlGroupIterator::resolveGroupBy(sqlScope* scope) {
    int k = 0;
    for (sqlGroupByColumn* e = g_groupBy; e; e = e->next, k++) {
        const char *schema, *table, *column;
        namePartsOf(i_query, e->token, &schema, &table, &column);
        sqlScopeInfo info;
        int position = -1;
        int found = scope->findName(schema, table, column, &info, nullptr, &position, nullptr);
        if (found != sqlScope::Found || position < 0 || position >= g_sourceDegree) {
            i_query->logIdError(nameSearchCode(found, -344), e->token,
                                i_query->lex_get_value(e->token, column));
            return -1;
        }
        // Positions are compared, not spellings, so GROUP BY a, T.a is refused too when both names
        // mean the same column.
        for (int j = 0; j < k; j++) {
            if (g_groupPositions[j] == position) {
                i_query->logIdError(-347, e->token, i_query->lex_get_value(e->token, column));
                return -1;
            }
        }
        g_groupPositions[k] = position;
        // Grouping reads this column from each row, so a base table must deliver it even if
        // neither the select list nor HAVING mentions it.
        if (info.baseTable) info.baseTable->selectColumn(info.baseColumn);
        // The key needs storage of its own, because the source's value changes as soon as the next
        // row is read.
        g_key[k] = g_source->getColumnValue(position)->cloneType();
        if (!g_key[k]) {
            i_query->logNoMemory(e->token, column);
            return -1;
        }
    }
    return 0;
}

// HAVING and the select list see the source's columns, the grouping ones
// read from the saved key.
int sqlGroupIterator::prepareGroupLevel(sqlScope* scope) {
    // By default a column is read from the input row, which is the source's row or the one read
    // back from the temporary table. prepare sets g_input to the right one before it calls this.
    for (int i = 0; i < g_sourceDegree; i++) {
        g_levelColumns[i] = g_source->getColumnInfo()[i];
        g_levelColumns[i].groupPosition = -1;
        g_levelValues[i] = g_input[i];
    }
    for (int k = 0; k < g_groupCount; k++) {
        g_levelColumns[g_groupPositions[k]].groupPosition = k;
        // A group ends when the first row of the next one has been read, so the input row then
        // already shows the new group. Reading grouping columns from the saved key gives HAVING
        // and the select list the finished group's values.
        g_levelValues[g_groupPositions[k]] = g_key[k];
    }
    if (pushOrFail(i_query, scope, i_token, g_levelColumns, g_levelValues, g_sourceDegree) != 0)
        return -1;
    scope->setSearchBarrier();
    int rc = 0;
    if (g_having &&
        (g_having->prepare(scope, 0, 1) != 0 || requireBoolean(i_query, g_having) != 0))
        rc = -1;
    int i = 0;
    for (sqlProjectColumn* e = g_selectList; rc == 0 && e; e = e->next, i++) {
        sqlFunction* node = e->node;
        if (node->prepare(scope, 0, 1) != 0) {
            rc = -1;
            break;
        }
        g_nodes[i] = node;
        sqlScopeInfo& d = i_columns[i];
        d.clear();
        if (e->nameToken >= 0) d.resultName = i_query->lex_get_value(e->nameToken, nullptr);
        const sqlScopeInfo& info = node->getColumnInfo();
        if (info.columnName) {
            d.schemaName = info.schemaName;
            d.tableName = info.tableName;
            d.columnName = info.columnName;
        }
        // The results are copied into separate values, because fetch starts the next group before
        // it returns and thereby changes the nodes' own results.
        sqlValueBase* delivered = node->getResult() ? node->getResult()->cloneType() : nullptr;
        if (!delivered) {
            i_query->logNoMemory(node->getToken(), node->name());
            rc = -1;
            break;
        }
        setColumnValue(i, delivered);
    }
    scope->resetSearchBarrier();
    if (rc == 0) {
        i_level = scope->getCurrentLevel();
        int own = scope->getMinReportedCorrLevel();
        // WHERE was prepared on a level that is gone by now, so its lowest outer reference was
        // kept aside and is combined with that of HAVING and the select list.
        i_lowestCorrLevel = own < g_whereCorrLevel ? own : g_whereCorrLevel;
    }
    scope->popLevel();
    return rc;
}

// Rows come out in group order: the leading grouping columns that the
// select list delivers are the order keys. The temporary table sorts
// ascending; a source read directly keeps its own direction per key (a
// descending index gives the groups in descending order, and an ORDER BY
// above must not take them for ascending).
void sqlGroupIterator::deriveOrderKeys() {
    int n = 0;
    SQL::IndexColumn found[64];
    // For GROUP BY a, b with the select list b, COUNT, a the keys are column 2 and then column 0.
    // Just plain column references count: an expression over a need not be in a's order. The first
    // grouping column that is not delivered ends the search.
    for (int k = 0; k < g_groupCount && k < 64; k++) {
        int at = -1;
        for (int i = 0; i < i_degree && at < 0; i++) {
            sqlFunction* node = g_nodes[i];
            if (node->isColVal() && node->getColumnInfo().groupPosition == k) at = i;
        }
        if (at < 0) break;
        int order = g_temp ? int(SQL::Ascending) : g_source->getOrderKeys()[k].order;
        found[n++] = SQL::IndexColumn{at, order};
    }
    setIndexDegree(n);
    for (int k = 0; k < n; k++) {
        i_orderKeys[k] = found[k];
        i_columns[found[k].column].orderPosition = k;
        i_columns[found[k].column].sortOrder = found[k].order;
    }
    // Groups differ in at least one grouping column, so rows are unique when all of these are
    // delivered. Without GROUP BY both counts are 0, and the single result row is unique.
    i_unique = n == g_groupCount ? 1 : 0;
}

// The order matters: the source comes first, then WHERE while its bounds can still reach the scan,
// then the grouping columns. Next comes the choice between direct reading and a temporary table,
// and last the group level, which needs to know where the input row is held.
int sqlGroupIterator::prepare(sqlScope* scope) {
    giveBack(i_query, g_temp);
    releaseArrays();
    if (prepareFenced(i_query, scope, i_token, g_source) != 0) return -1;
    i_estimatedRows = g_source->getEstimatedRows();
    g_sourceDegree = g_source->getDegree();
    int n = g_sourceDegree > 0 ? g_sourceDegree : 1;
    g_input = new (kPlace, __LINE__, 0u) void*[n];
    g_levelColumns = new (kPlace, __LINE__, 0u) sqlScopeInfo[n];
    g_levelValues = new (kPlace, __LINE__, 0u) void*[n];
    for (int i = 0; i < g_sourceDegree; i++) g_input[i] = g_source->getColumnValue(i);

    if (pushOrFail(i_query, scope, i_token, g_source->getColumnInfo(),
                   g_source->getColumnValues(), g_sourceDegree) != 0)
        return -1;
    int rc = g_where ? prepareWhere(scope) : 0;
    // The WHERE condition's outer references count for the whole iterator.
    g_whereCorrLevel = scope->getMinReportedCorrLevel();
    int count = 0;
    if (rc == 0)
        rc = expandProjectionList(g_source->getColumnInfo(), g_sourceDegree, g_selectList, &count);
    if (rc == 0) {
        setDegree(count);
        g_nodes = new (kPlace, __LINE__, 0u) sqlFunction*[count > 0 ? count : 1];
        for (int i = 0; i < count; i++) g_nodes[i] = nullptr;
        g_groupCount = 0;
        for (sqlGroupByColumn* e = g_groupBy; e; e = e->next) g_groupCount++;
        g_groupPositions = new (kPlace, __LINE__, 0u) Int32[g_groupCount > 0 ? g_groupCount : 1];
        g_key = new (kPlace, __LINE__, 0u) sqlValueBase*[g_groupCount > 0 ? g_groupCount : 1];
        for (int k = 0; k < g_groupCount; k++) g_key[k] = nullptr;
        // GROUP BY names must be columns of this query's own source, so the barrier keeps the
        // search from reaching an enclosing query.
        scope->setSearchBarrier();
        rc = resolveGroupBy(scope);
        scope->resetSearchBarrier();
    }
    scope->popLevel();
    if (rc != 0) return -1;

    // One group needs no order; otherwise the source's order keys must
    // begin with the grouping columns.
    bool ordered = g_groupCount == 0;
    // The grouping columns must match the leading order keys in the same sequence. A source
    // ordered by a, b serves GROUP BY a, b directly, but GROUP BY b, a goes through the temporary
    // table.
    if (!ordered && i_query->optimisationLevel > 0 && g_source->getOrderDegree() >= g_groupCount) {
        ordered = true;
        for (int k = 0; k < g_groupCount; k++)
            if (g_source->getOrderKeys()[k].column != g_groupPositions[k]) ordered = false;
    }
    if (!ordered) {
        SQL::IndexColumn keys[64];
        // A temporary table has at most 64 key columns.
        if (g_groupCount > 64) return hostFailure(i_query, i_token, -413);
        for (int k = 0; k < g_groupCount; k++)
            keys[k] = SQL::IndexColumn{g_groupPositions[k], SQL::Ascending};
        g_loadRow = loadRowOf(g_source);
        // The table is created as not unique, because rows with equal keys all have to reach the
        // aggregates.
        int hrc = i_query->database->createTempTable(g_sourceDegree, g_loadRow, g_groupCount, keys,
                                                     0, &g_temp);
        if (hrc != 0 || !g_temp) {
            g_temp = nullptr;
            return hostFailure(i_query, i_token, hrc);
        }
        g_tempRow = new (kPlace, __LINE__, 0u) sqlValue*[n];
        for (int i = 0; i < g_sourceDegree; i++) {
            // Rows read back need their own storage. g_input is redirected to it, so that key
            // comparison and column references see the sorted rows and not the source's last one.
            sqlValueBase* v = g_source->getColumnValue(i)->cloneType();
            if (!v) {
                i_query->logNoMemory(i_token, "");
                return -1;
            }
            g_tempRow[i] = v;
            g_input[i] = v;
        }
    }
    if (prepareGroupLevel(scope) != 0) return -1;
    deriveOrderKeys();
    return 0;
}

// Loading happens here and not in reset, so a repeated reset simply rewinds the sorted rows. WHERE
// is applied while loading, and rejected rows do not enter the table.
int sqlGroupIterator::execute() {
    if (g_source->execute() != 0) return -1;
    return g_temp ? loadTempTable(g_source, g_temp, g_loadRow, g_where) : 0;
}

int sqlGroupIterator::reset() {
    g_started = 0;
    g_done = 0;
    if (g_temp) {
        int rc = g_temp->rewind();
        return rc == 0 ? 0 : hostFailure(i_query, i_token, rc);
    }
    return g_source->reset();
}

int sqlGroupIterator::readInput() {
    // Rows from the temporary table have passed WHERE already and are not tested again. The host's
    // 100 for the end is translated to the 1 that iterators use.
    if (g_temp) {
        int rc = g_temp->fetch(g_tempRow);
        if (rc == 100) return 1;
        return rc == 0 ? 0 : hostFailure(i_query, i_token, rc);
    }
    for (;;) {
        int rc = g_source->fetch();
        if (rc != 0) return rc > 0 ? 1 : -1;
        if (!g_where) return 0;
        if (sqlFunction::evaluateArg(g_where) != 0) return -1;
        if (truthOf(g_where) == SQL::True) return 0;
        // Polled only after a rejected row; for accepted rows fetch does it after each call.
        if (cancelledNow()) return -1;
    }
}

void sqlGroupIterator::saveKey() {
    for (int k = 0; k < g_groupCount; k++)
        copyValue(g_key[k], static_cast<const sqlValueBase*>(g_input[g_groupPositions[k]]));
}

bool sqlGroupIterator::sameKey() const {
    for (int k = 0; k < g_groupCount; k++) {
        const sqlValueBase* a = g_key[k];
        const sqlValueBase* b = static_cast<const sqlValueBase*>(g_input[g_groupPositions[k]]);
        // Two NULLs belong to the same group, while a NULL and a value do not. This is settled
        // before compare, which then sees real values on both sides.
        if (a->isNullValue() || b->isNullValue()) {
            if (a->isNullValue() != b->isNullValue()) return false;
            continue;
        }
        if (a->compare(b) != 0) return false;
    }
    return true;
}

// Flag 1 makes the aggregates start afresh and flag 0, in addRow, makes them take in the current
// row. HAVING and the select list are both told, since each can hold aggregates of its own.
int sqlGroupIterator::startGroup() {
    if (sqlFunction::subEvalArg(g_having, 1) != 0) return -1;
    for (int i = 0; i < i_degree; i++)
        if (sqlFunction::subEvalArg(g_nodes[i], 1) != 0) return -1;
    return 0;
}

int sqlGroupIterator::addRow() {
    if (sqlFunction::subEvalArg(g_having, 0) != 0) return -1;
    for (int i = 0; i < i_degree; i++)
        if (sqlFunction::subEvalArg(g_nodes[i], 0) != 0) return -1;
    return 0;
}

// Answers 1 with the group's row delivered, 0 when HAVING did not yield True, and -1 on failure.
// HAVING is evaluated first, so the select list is not computed for a group that is dropped.
int sqlGroupIterator::finishGroup() {
    if (g_having) {
        if (sqlFunction::evaluateArg(g_having) != 0) return -1;
        if (truthOf(g_having) != SQL::True) return 0;
    }
    for (int i = 0; i < i_degree; i++) {
        sqlFunction* node = g_nodes[i];
        if (sqlFunction::evaluateArg(node) != 0) return -1;
        if (copyValue(getColumnValue(i), node->getResult()) != 0) {
            i_query->logAssignError(-402, node->getToken(), node->getResult(), getColumnValue(i));
            return -1;
        }
    }
    return 1;
}

// Works one row ahead. For the keys 1, 1, 2 the first call reads all three rows, delivers group 1
// and has group 2 started. The second call meets the end and delivers group 2, and the third finds
// g_done set and answers 1.
int sqlGroupIterator::fetch() {
    if (g_done) return 1;
    for (;;) {
        int rc = readInput();
        if (rc < 0) return -1;
        if (cancelledNow()) return -1;
        if (rc > 0) {
            g_done = 1;
            if (!g_started) {
                // No input at all: without GROUP BY the one group is empty.
                if (g_groupCount > 0) return 1;
                // The group is started but gets no row, so the aggregates show their values for an
                // empty input, and HAVING can still reject that one row.
                if (startGroup() != 0) return -1;
            }
            int pass = finishGroup();
            // At the end a group rejected by HAVING turns into "no more rows", as there is no
            // further group to try.
            return pass < 0 ? -1 : (pass ? 0 : 1);
        }
        if (!g_started) {
            g_started = 1;
            saveKey();
            if (startGroup() != 0 || addRow() != 0) return -1;
            continue;
        }
        if (sameKey()) {
            if (addRow() != 0) return -1;
            continue;
        }
        // The finished group must be evaluated before saveKey and startGroup overwrite its key and
        // aggregates. The new group is then begun whether or not the old one passed, because the
        // row just read would otherwise be lost.
        int pass = finishGroup();
        if (pass < 0) return -1;
        saveKey();
        if (startGroup() != 0 || addRow() != 0) return -1;
        if (pass) return 0;
    }
}

// The source is cleaned up even after loading: a failed load leaves it open.
void sqlGroupIterator::cleanup() {
    if (g_temp) g_temp->empty();
    g_source->cleanup();
    if (g_condition) g_condition->cleanup();
    if (g_having) g_having->cleanup();
    for (int i = 0; i < i_degree; i++)
        if (g_nodes && g_nodes[i]) g_nodes[i]->cleanup();
    g_started = 0;
    g_done = 0;
}

// ---- sqlUniqueIterator ----

sqlUniqueIterator::sqlUniqueIterator(sqlQueryRep* query, int token, sqlIterator* source)
    : sqlIterator(query, UniqueType, token),
      u_source(source),
      u_neutralized(0),
      u_temp(nullptr),
      u_loadRow(nullptr) {}

sqlUniqueIterator::~sqlUniqueIterator() {
    giveBack(i_query, u_temp);
    delete[] u_loadRow;
}

int sqlUniqueIterator::prepare(sqlScope* scope) {
    giveBack(i_query, u_temp);
    delete[] u_loadRow;
    u_loadRow = nullptr;
    // The source must be prepared first: its degree, order and uniqueness decide whether a
    // temporary table is needed at all.
    if (u_source->prepare(scope) != 0) return -1;
    int n = u_source->getDegree();
    setDegree(n);
    for (int i = 0; i < n; i++) {
        i_columns[i] = u_source->getColumnInfo()[i];
        // The values are the source's own, so a row that passes is delivered without copying.
        setColumnValue(i, u_source->getColumnValue(i));
    }
    i_estimatedRows = u_source->getEstimatedRows();
    i_level = u_source->getLevel();
    i_lowestCorrLevel = u_source->getLowestCorrLevel();
    // New rows are delivered as they arrive, so the source's order holds
    // either way.
    setIndexDegree(u_source->getOrderDegree());
    for (int k = 0; k < i_orderDegree; k++) i_orderKeys[k] = u_source->getOrderKeys()[k];
    // No table is needed when a sort above has taken over the removal or when the source is known
    // to give no duplicates. fetch then passes rows straight through, and i_unique repeats what
    // the source promises.
    if (u_neutralized || (i_query->optimisationLevel > 0 && u_source->isUnique())) {
        i_unique = u_source->isUnique();
        return 0;
    }
    SQL::IndexColumn keys[64];
    // The temporary table takes at most 64 columns.
    if (n > 64 || n < 1) return hostFailure(i_query, i_token, n > 64 ? -416 : -411);
    // All columns are key columns of a unique table, so two rows are duplicates only if they agree
    // in every column.
    for (int i = 0; i < n; i++) keys[i] = SQL::IndexColumn{i, SQL::Ascending};
    u_loadRow = loadRowOf(u_source);
    int rc = i_query->database->createTempTable(n, u_loadRow, n, keys, 1, &u_temp);
    if (rc != 0 || !u_temp) {
        u_temp = nullptr;
        return hostFailure(i_query, i_token, rc);
    }
    i_unique = 1;
    return 0;
}

int sqlUniqueIterator::execute() { return u_source->execute(); }

int sqlUniqueIterator::reset() {
    // The rows seen in the previous pass must be forgotten, or each row of the new pass would be
    // taken for a duplicate.
    if (u_temp) u_temp->empty();
    return u_source->reset();
}

// The table is used as a memory of rows already delivered and is not read back. The insert itself
// is the test: a new row is stored and returned at once, a known one is skipped, so the first
// occurrence is the one that comes out.
int sqlUniqueIterator::fetch() {
    if (!u_temp) return u_source->fetch();
    for (;;) {
        int rc = u_source->fetch();
        if (rc != 0) return rc;
        if (cancelledNow()) return -1;
        int duplicate = 0;
        rc = u_temp->insert(u_loadRow, &duplicate);
        if (rc != 0) return hostFailure(i_query, i_token, rc);
        if (!duplicate) return 0;
    }
}

void sqlUniqueIterator::cleanup() {
    if (u_temp) u_temp->empty();
    u_source->cleanup();
}

// ---- sqlSortIterator ----

sqlSortIterator::sqlSortIterator(sqlQueryRep* query, int token, sqlIterator* source,
                                 sqlOrderByColumn* orderBy)
    : sqlIterator(query, SortType, token),
      o_source(source),
      o_orderBy(orderBy),
      o_removeDuplicates(0),
      o_temp(nullptr),
      o_loadRow(nullptr),
      o_fetchRow(nullptr) {}

sqlSortIterator::~sqlSortIterator() {
    giveBack(i_query, o_temp);
    delete[] o_loadRow;
    delete[] o_fetchRow;
}

// A number is a result column (1-based); a qualified name is searched in
// the source's columns, a bare one among result names first.
int sqlSortIterator::resolveKeys(sqlScope* scope, SQL::IndexColumn* keys, int count) {
    int degree = o_source->getDegree();
    int k = 0;
    for (sqlOrderByColumn* e = o_orderBy; e && k < count; e = e->next, k++) {
        const char* text = i_query->lex_get_value(e->token, "");
        int position = -1;
        bool number = i_query->lexer &&
                      i_query->lexer->getClass(e->token) == sqlLex::LiteralClass;
        if (number) {
            long n = 0;
            // Reading stops once the number exceeds the degree, so a long digit string cannot
            // overflow. With three columns, "12" reaches 12 and is refused, while "2" selects
            // position 1. A character that is not a digit, as in "1.5", sets the number to 0,
            // which is refused too.
            for (const char* c = text; *c && n <= degree; c++) {
                if (*c < '0' || *c > '9') {
                    n = 0;
                    break;
                }
                n = n * 10 + (*c - '0');
            }
            if (n < 1 || n > degree) {
                i_query->logIdError(-344, e->token, text);
                return -1;
            }
            position = int(n - 1);
        } else {
            const char *schema, *table, *column;
            namePartsOf(i_query, e->token, &schema, &table, &column);
            int found = (*schema || *table)
                            ? scope->findName(schema, table, column, nullptr, nullptr, &position,
                                              nullptr)
                            : scope->fuzzySearch(column, &position);
            if (found != sqlScope::Found || position < 0 || position >= degree) {
                i_query->logIdError(nameSearchCode(found, -351), e->token, text);
                return -1;
            }
        }
        // Compared by position, so ORDER BY 1, a is refused when a is the first column.
        for (int j = 0; j < k; j++) {
            if (keys[j].column == position) {
                i_query->logIdError(-347, e->token, text);
                return -1;
            }
        }
        keys[k] = SQL::IndexColumn{position, e->order};
    }
    return 0;
}

int sqlSortIterator::prepare(sqlScope* scope) {
    giveBack(i_query, o_temp);
    delete[] o_loadRow;
    delete[] o_fetchRow;
    o_loadRow = nullptr;
    o_fetchRow = nullptr;
    // This has to come before the source is prepared, because a neutralized source does not create
    // a temporary table of its own. One table then does both the sorting and the removal of
    // duplicates.
    if (o_source->getType() == UniqueType) {
        o_source->neutralize();
        o_removeDuplicates = 1;
    }
    if (o_source->prepare(scope) != 0) return -1;
    i_estimatedRows = o_source->getEstimatedRows();
    int count = 0;
    for (sqlOrderByColumn* e = o_orderBy; e; e = e->next) count++;
    int degree = o_source->getDegree();
    // A temporary table has at most 64 key columns, and rows of at most 64.
    if (count > 64) return hostFailure(i_query, i_token, -413);
    if (degree > 64) return hostFailure(i_query, i_token, -416);
    SQL::IndexColumn keys[64];
    if (pushOrFail(i_query, scope, i_token, o_source->getColumnInfo(),
                   o_source->getColumnValues(), degree) != 0)
        return -1;
    scope->setSearchBarrier();
    int rc = resolveKeys(scope, keys, count);
    scope->resetSearchBarrier();
    scope->popLevel();
    if (rc != 0) return -1;

    setDegree(degree);
    i_level = o_source->getLevel();
    i_lowestCorrLevel = o_source->getLowestCorrLevel();
    // Sorting is skipped when the source's leading keys match in column and direction. A source
    // ordered by a, b satisfies ORDER BY a but not a descending a. With duplicates to remove the
    // table is needed regardless of the order.
    bool ordered = i_query->optimisationLevel >= 1 && !o_removeDuplicates &&
                   o_source->getOrderDegree() >= count;
    for (int k = 0; ordered && k < count; k++)
        ordered = o_source->getOrderKeys()[k].column == keys[k].column &&
                  o_source->getOrderKeys()[k].order == keys[k].order;
    for (int i = 0; i < degree; i++) {
        i_columns[i] = o_source->getColumnInfo()[i];
        i_columns[i].orderPosition = -1;
        sqlValueBase* v = o_source->getColumnValue(i);
        // An ordered source is passed through and its values are shared. Otherwise the rows come
        // back from the temporary table after the source has been closed, and they need storage of
        // their own.
        if (!ordered) v = v->cloneType();
        if (!v) {
            i_query->logNoMemory(i_token, "");
            return -1;
        }
        setColumnValue(i, v);
    }
    setIndexDegree(count);
    for (int k = 0; k < count; k++) {
        i_orderKeys[k] = keys[k];
        i_columns[keys[k].column].orderPosition = k;
        i_columns[keys[k].column].sortOrder = keys[k].order;
    }
    i_unique = o_removeDuplicates;
    if (ordered) return 0;

    // Duplicates are whole rows: the columns outside the ORDER BY list
    // follow its keys, so rows that agree only on the sort keys both stay.
    int keyCount = count;
    if (o_removeDuplicates) {
        for (int i = 0; i < degree; i++) {
            bool inKeys = false;
            for (int k = 0; k < count; k++) inKeys = inKeys || keys[k].column == i;
            // For DISTINCT over three columns with ORDER BY 2 the keys become columns 1, 0, 2. The
            // requested order comes first, and the remaining columns complete the comparison.
            if (!inKeys) keys[keyCount++] = SQL::IndexColumn{i, SQL::Ascending};
        }
    }
    o_loadRow = loadRowOf(o_source);
    o_fetchRow = new (kPlace, __LINE__, 0u) sqlValue*[degree > 0 ? degree : 1];
    // The table's fetch writes directly into this iterator's column values, so a fetched row is
    // delivered without a further copy.
    for (int i = 0; i < degree; i++) o_fetchRow[i] = getColumnValue(i);
    int hrc = i_query->database->createTempTable(degree, o_loadRow, keyCount, keys,
                                                 o_removeDuplicates, &o_temp);
    if (hrc != 0 || !o_temp) {
        o_temp = nullptr;
        return hostFailure(i_query, i_token, hrc);
    }
    return 0;
}

// When sorting is needed, the whole source is read here, so the first fetch finds the rows ready.
int sqlSortIterator::execute() {
    if (o_source->execute() != 0) return -1;
    return o_temp ? loadTempTable(o_source, o_temp, o_loadRow, nullptr) : 0;
}

// Rewinding gives the sorted rows again without evaluating the source a second time. Without a
// table the source itself is repositioned.
int sqlSortIterator::reset() {
    if (!o_temp) return o_source->reset();
    int rc = o_temp->rewind();
    return rc == 0 ? 0 : hostFailure(i_query, i_token, rc);
}

int sqlSortIterator::fetch() {
    if (!o_temp) return o_source->fetch();
    int rc = o_temp->fetch(o_fetchRow);
    if (rc == 100) return 1;
    return rc == 0 ? 0 : hostFailure(i_query, i_token, rc);
}

// The source is cleaned up even though a successful load has already done so, since loading may
// have failed or may not have been needed.
void sqlSortIterator::cleanup() {
    if (o_temp) o_temp->empty();
    o_source->cleanup();
}
