// Name resolution over the scope levels: exact, case-sensitive matching of
// schema, table and column names from the current level outward, with
// search barriers turning outer finds into BeyondBarrier, and the bare-name
// search of ORDER BY entries over result names first.
#include "pc/sql/sqlscope.h"

#include <cstring>

namespace {
// An empty argument matches anything; a present one needs an equal name.
bool qualifierMatches(const char* wanted, const char* name) {
    // A null qualifier and an empty one are both wildcards. A qualifier that is present never
    // matches a column whose own name is null.
    if (!wanted || !*wanted) return true;
    return name && std::strcmp(wanted, name) == 0;
}

// The opposite rule to qualifierMatches: an empty or null name matches nothing, so a column
// without a name cannot be found by name.
bool nameEquals(const char* wanted, const char* name) {
    return wanted && *wanted && name && std::strcmp(wanted, name) == 0;
}

// Two descriptions of one table: both schema and table present and equal.
bool sameTable(const sqlScopeInfo& a, const sqlScopeInfo& b) {
    // A missing schema or table name makes the answer false, even if it is missing on both sides;
    // such duplicates therefore count as ambiguous.
    return a.schemaName && b.schemaName && a.tableName && b.tableName &&
           std::strcmp(a.schemaName, b.schemaName) == 0 &&
           std::strcmp(a.tableName, b.tableName) == 0;
}
}  // namespace

int sqlScope::pushLevel(const sqlScopeInfo* columns, void* const* values, int count) {
    // With s_current at 7 all eight levels are in use and nothing is changed, so a failed push
    // must not be paired with popLevel.
    if (s_current + 1 >= MaxLevels) return -1;
    s_current++;
    Level& l = s_levels[s_current];
    // Only the pointers are kept, so both arrays must stay valid until the level is popped.
    l.columns = columns;
    l.values = values;
    l.count = count < 0 ? 0 : count;
    l.barrier = 0;
    // Starting at the level's own number means that no outer level has been reached yet.
    l.lowestReported = s_current;
    l.groupChecked = 0;
    return 0;
}

int sqlScope::setGroupChecked(int on) {
    if (s_current < 0) return 0;
    const int was = s_levels[s_current].groupChecked;
    s_levels[s_current].groupChecked = on ? 1 : 0;
    // The previous setting is returned so that a caller can put it back after a nested
    // preparation.
    return was;
}

int sqlScope::isGroupChecked(int level) const {
    // Popped levels keep their old contents, so numbers above s_current are refused rather than
    // read.
    return level >= 0 && level <= s_current ? s_levels[level].groupChecked : 0;
}

void sqlScope::popLevel() {
    // Nothing is passed on to the level below; the lowest reported level has to be read before the
    // pop.
    if (s_current >= 0) s_current--;
}

void sqlScope::setSearchBarrier() {
    if (s_current >= 0) s_levels[s_current].barrier = 1;
}

void sqlScope::resetSearchBarrier() {
    if (s_current >= 0) s_levels[s_current].barrier = 0;
}

void sqlScope::reportCorrLevel(int level) {
    if (s_current < 0) return;
    if (level < 0) level = 0;
    Level& l = s_levels[s_current];
    // The value only ever falls: at level 2, reports of 1, 0 and 1 leave it at 1, 0 and 0.
    if (level < l.lowestReported) l.lowestReported = level;
}

int sqlScope::getMinReportedCorrLevel() const {
    return s_current < 0 ? 0 : s_levels[s_current].lowestReported;
}

int sqlScope::accessColumn(int index, sqlScopeInfo* info, sqlValueBase** value,
                           int* level) const {
    if (s_current < 0) return -1;
    const Level& l = s_levels[s_current];
    if (index < 0 || index >= l.count) return -1;
    if (info) *info = l.columns[index];
    // A level may be pushed without values; its columns are still found, with a null value.
    if (value) *value = l.values ? static_cast<sqlValueBase*>(l.values[index]) : nullptr;
    if (level) *level = s_current;
    return 0;
}

int sqlScope::findName(const char* schema, const char* table, const char* column,
                       sqlScopeInfo* info, sqlValueBase** value, int* position,
                       int* level) const {
    bool pastBarrier = false;
    for (int n = s_current; n >= 0; n--) {
        const Level& l = s_levels[n];
        int first = -1;
        for (int i = 0; i < l.count; i++) {
            const sqlScopeInfo& c = l.columns[i];
            if (!qualifierMatches(schema, c.schemaName) || !qualifierMatches(table, c.tableName) ||
                !nameEquals(column, c.columnName))
                continue;
            // Later matches are compared with the first only. A match from another table ends the
            // whole search as Ambiguous, without trying outer levels and with no output stored.
            if (first < 0) {
                first = i;
                continue;
            }
            // The same column seen twice through one table is no ambiguity.
            if (!sameTable(l.columns[first], c)) return Ambiguous;
        }
        // The innermost level with a match wins and hides equal names further out. The outputs are
        // filled for BeyondBarrier as well as for Found.
        if (first >= 0) {
            if (info) *info = l.columns[first];
            if (value) *value = l.values ? static_cast<sqlValueBase*>(l.values[first]) : nullptr;
            if (position) *position = first;
            if (level) *level = n;
            return pastBarrier ? BeyondBarrier : Found;
        }
        // Checked after the level's own columns, so a barrier affects only the levels outside it:
        // with one on level 2, a name in level 2 is Found, but one in level 1 is BeyondBarrier.
        if (l.barrier) pastBarrier = true;
    }
    return NotFound;
}

int sqlScope::fuzzySearch(const char* name, int* position) const {
    if (s_current < 0) return NotFound;
    const Level& l = s_levels[s_current];
    // Result names: a further match naming the very same column is ignored.
    int first = -1;
    for (int i = 0; i < l.count; i++) {
        const sqlScopeInfo& c = l.columns[i];
        if (!nameEquals(name, c.resultName)) continue;
        if (first < 0) {
            first = i;
            continue;
        }
        const sqlScopeInfo& f = l.columns[first];
        // One AS name can stand for different columns of a table, so the column names must agree
        // too. Two expressions without a column name that share a result name are ambiguous.
        bool sameColumn = sameTable(f, c) && f.columnName && c.columnName &&
                          std::strcmp(f.columnName, c.columnName) == 0;
        if (!sameColumn) return Ambiguous;
    }
    // Column names are tried only when no result name matched. If entry 0 is column A named B and
    // entry 1 is column B, searching for B gives position 0.
    if (first < 0) {
        for (int i = 0; i < l.count; i++) {
            const sqlScopeInfo& c = l.columns[i];
            if (!nameEquals(name, c.columnName)) continue;
            if (first < 0) {
                first = i;
                continue;
            }
            // Both column names already equal the name searched for, so comparing the tables is
            // enough here.
            if (!sameTable(l.columns[first], c)) return Ambiguous;
        }
    }
    if (first < 0) return NotFound;
    if (position) *position = first;
    return Found;
}
