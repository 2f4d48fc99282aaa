// Name scopes of a query preparation: sqlScopeInfo describes one visible
// column (the same record serves as a node's result column information and
// as a row iterator's column description), and sqlScope is the stack of at
// most eight levels of visible columns with search barriers and the lowest
// correlation level a subquery reached. A scope lives for one preparation.
#pragma once

#include "classes/basic/zbasetypes.h"

class sqlBaseTableIterator;
class sqlValueBase;

// The names point into strings owned by the iterator or token list that
// made the record; the record owns nothing and is copied freely.
struct sqlScopeInfo {
    const char* schemaName = nullptr;
    const char* tableName = nullptr;  // table or correlation name
    const char* columnName = nullptr;
    const char* resultName = nullptr;  // AS name of a result column
    Int32 orderPosition = -1;          // among the order keys of its rows
    Int32 sortOrder = 0;               // SQL::SortOrder of that position
    sqlBaseTableIterator* baseTable = nullptr;  // the scan that fetches it
    Int32 baseColumn = -1;             // column number in that table
    Int32 keyPosition = -1;            // among that table's index key columns
    Int32 groupPosition = -1;          // among the GROUP BY columns

    void clear() { *this = sqlScopeInfo(); }
};
static_assert(sizeof(sqlScopeInfo) == 64, "column descriptions are 64-byte records");

class sqlScope {
public:
    static constexpr int MaxLevels = 8;

    // Results of findName and fuzzySearch.
    enum Result { NotFound = 9007, Found = 9008, Ambiguous = 9009, BeyondBarrier = 9010 };

    sqlScope() : s_current(-1) {}

    // values holds count value pointers (sqlValueBase*), parallel to
    // columns. -1 when all eight levels are in use (the caller records -336).
    int pushLevel(const sqlScopeInfo* columns, void* const* values, int count);
    void popLevel();
    int getCurrentLevel() const { return s_current; }
    void setSearchBarrier();
    void resetSearchBarrier();
    // Lowers the current level's lowest reported level; negatives count as 0.
    void reportCorrLevel(int level);
    // 0 when the scope is empty.
    int getMinReportedCorrLevel() const;
    // Whether the current level's rows are groups being checked (a HAVING
    // clause or the select list of a grouped query is preparing a subquery):
    // its columns then need grouping there too. The previous setting.
    int setGroupChecked(int on);
    // For a level number; 0 outside the scope.
    int isGroupChecked(int level) const;

    // The column at index of the current level, by position, with its value
    // and the level number. -1 (nothing stored) when there is no such column.
    int accessColumn(int index, sqlScopeInfo* info, sqlValueBase** value, int* level) const;
    // Empty schema or table arguments match anything; the column must match
    // exactly. Found, NotFound, Ambiguous or BeyondBarrier; on a find the
    // description, value, position in its level and level are stored
    // through the pointers that are not null.
    int findName(const char* schema, const char* table, const char* column, sqlScopeInfo* info,
                 sqlValueBase** value, int* position, int* level) const;
    // A bare name in the current level only, result names first. Found,
    // NotFound or Ambiguous.
    int fuzzySearch(const char* name, int* position) const;

private:
    struct Level {
        const sqlScopeInfo* columns;
        void* const* values;
        Int32 count;
        Int32 barrier;
        Int32 lowestReported;
        Int32 groupChecked;
    };

    Level s_levels[MaxLevels];
    Int32 s_current;
};
