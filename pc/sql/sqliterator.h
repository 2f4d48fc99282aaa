// Row iterators: a prepared query is a tree of them, and every iterator
// drives its sources. sqlIterator is the contract and the shared fields;
// sqlBaseTableIterator scans one host table (fetching only the wanted
// columns, narrowed by key bounds at optimisation level 2), sqlSelectIterator
// applies a WHERE condition and a select list, sqlJoinIterator is a nested
// loop; sqlGroupIterator, sqlUniqueIterator and sqlSortIterator group,
// remove duplicates and sort, through host temporary tables where the
// input's order does not serve. Rows are delivered by updating the
// iterator's value objects in place; readers keep those pointers. Every
// iterator binds to its query, which deletes it; iterators never delete one
// another.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcstring.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqltypes.h"

class sqlQueryRep;
class sqlScope;
class sqlFunction;
class sqlValue;
class sqlValueBase;
class sqlBaseTable;
class sqlTempTable;
struct sqlProjectColumn;
struct sqlGroupByColumn;
struct sqlOrderByColumn;

class sqlIterator {
public:
    enum Type { BaseTableType = 0, JoinType = 1, SelectType = 2, GroupType = 3, UniqueType = 4,
                SortType = 5 };

    sqlIterator(sqlQueryRep* query, Type type, int token);
    virtual ~sqlIterator();
    sqlIterator(const sqlIterator&) = delete;
    sqlIterator& operator=(const sqlIterator&) = delete;

    // Used by ORDER BY over DISTINCT, which then removes duplicates itself.
    virtual void neutralize() {}
    // Prepares sources and expressions and fills degree, descriptions,
    // values, order keys, unique, estimated rows and the two levels.
    virtual int prepare(sqlScope* scope) = 0;
    // Called by the query's open before the first reset.
    virtual int execute() { return 0; }
    // Positions before the first row; 0 or -1.
    virtual int reset() = 0;
    // 0 when a row is delivered, a positive value at the end, -1 on error.
    virtual int fetch() = 0;
    // End of an evaluation; passes on to sources and expressions.
    virtual void cleanup() = 0;

    Type getType() const { return Type(i_type); }
    int getToken() const { return i_token; }
    int getDegree() const { return i_degree; }
    // Descriptions of the delivered columns (degree records).
    const sqlScopeInfo* getColumnInfo() const { return i_columns; }
    // The objects holding the current row (degree sqlValueBase pointers).
    void* const* getColumnValues() const { return i_values.slots(); }
    sqlValueBase* getColumnValue(int i) const;
    int getOrderDegree() const { return i_orderDegree; }
    const SQL::IndexColumn* getOrderKeys() const { return i_orderKeys; }
    int isUnique() const { return i_unique; }
    int getEstimatedRows() const { return i_estimatedRows; }
    int getLevel() const { return i_level; }
    int getLowestCorrLevel() const { return i_lowestCorrLevel; }
    sqlQueryRep* getQuery() const { return i_query; }

protected:
    // Sizes the descriptions (cleared) and the value vector for n columns.
    void setDegree(int n);
    void setIndexDegree(int n);
    void setColumnValue(int i, sqlValueBase* value) { i_values[i] = value; }
    // Replaces each star entry of list by column references by position to
    // the matching source columns, in source order, and counts the entries.
    // -1 with -344 on the entry's token when a star matches no column.
    int expandProjectionList(const sqlScopeInfo* sourceColumns, int sourceDegree,
                             sqlProjectColumn*& list, int* count);
    // The query was cancelled: records -421 and answers true.
    bool cancelledNow();
    // Empties table and loads every row of source that passes filter (when
    // there is one) through row, then ends the loading and cleans up the
    // source. Host codes are recorded on this iterator's token. 0 or -1.
    int loadTempTable(sqlIterator* source, sqlTempTable* table, const sqlValue** row,
                      sqlFunction* filter);

    sqlQueryRep* i_query;  // not owned
    Int32 i_bindIndex;
    Int32 i_type;
    Int32 i_token;
    Int32 i_degree;
    sqlScopeInfo* i_columns;  // owned array of i_degree records
    ccVectorPV i_values;      // sqlValueBase*, not owned
    Int32 i_orderDegree;
    SQL::IndexColumn* i_orderKeys;  // owned array
    Int32 i_unique;
    Int32 i_estimatedRows;
    Int32 i_level;
    Int32 i_lowestCorrLevel;
};

// One host table. The table object comes from the database at preparation
// and is deleted with the iterator. Per key position the scan keeps an
// optional low and high bound; rows come in key order, so the scan starts
// at the low bound and stops at the first row beyond the high one.
class sqlBaseTableIterator : public sqlIterator {
public:
    // schema null or "": the preparation's default schema, then the host's
    // catalog schema.
    sqlBaseTableIterator(sqlQueryRep* query, int token, const char* schema, const char* table,
                         const char* correlation);
    ~sqlBaseTableIterator() override;

    int prepare(sqlScope* scope) override;
    int execute() override;
    int reset() override;
    int fetch() override;
    void cleanup() override;

    // Marks column i as wanted: only wanted columns are fetched.
    void selectColumn(int i);
    int isSelected(int i) const;

    // Asked before preparation by a scan whose columns only column
    // references read: when the host table can, a fetch then delivers the
    // row alone and each column is filled when a reference first reads it.
    void requestFillOnRead() { b_fillOnReadWanted = 1; }
    int fillsOnRead() const { return b_fillOnRead; }
    // The current row's number and, per column, the row it was filled for
    // (valid while fillsOnRead and the scan stays prepared). A reader that
    // finds them apart has the table fill the column and notes the row.
    const UInt64* rowSerialPtr() const { return &b_rowSerial; }
    UInt64* filledRowPtr(int i) const { return b_filledRow + i; }

    // Key bounds offered by conditions on a key column (keyPosition is the
    // column description's key position) compared with a constant that is
    // not NULL. handled is 1 when the bounds alone decide the comparison;
    // a descending key takes none. 0, or -1 on failure.
    int optApplyCompare(int keyPosition, SQL::CompareOp op, const sqlValueBase* value,
                        int* handled);
    // The constant prefix of a LIKE pattern: the column is limited to
    // values beginning with these bytes. The bounds compare bytes only, so
    // padding or a CHAR column's blanks never decide against a match.
    int optApplyPrefix(int keyPosition, const char* text, int length);

    // What the bounds came to (for the tests and for diagnostics).
    int isRangeEmpty() const { return b_rangeEmpty; }
    int hasBounds() const { return b_boundsPresent; }
    // The bound's value or null; its inclusiveness through inclusive.
    const sqlValueBase* getLowKey(int keyPosition, int* inclusive) const;
    const sqlValueBase* getHighKey(int keyPosition, int* inclusive) const;
    sqlBaseTable* getTable() const { return b_table; }
    const char* getSchemaName() const { return b_schema.c_str(); }
    const char* getTableName() const { return b_tableName.c_str(); }
    const char* getCorrelationName() const { return b_correlation.c_str(); }

    // Longest LIKE prefix that still gives bounds.
    static constexpr int MaxPrefixLength = 250;

private:
    struct Bound {
        const sqlValueBase* value;  // null: no bound
        Int32 inclusive;
        Int32 bytewise;  // a LIKE prefix: compared byte by byte
    };
    struct KeyBounds {
        Bound low;
        Bound high;
    };

    int accessTable();
    // Closes and deletes the table object and the arrays sized for it.
    void releaseTable();
    // Applies ">" or ">=" (inclusive) v, and "<" or "<=" v; bytewise for a
    // LIKE prefix.
    void applyGreater(KeyBounds& k, const sqlValueBase* v, bool inclusive, int bytewise);
    void applyLess(KeyBounds& k, const sqlValueBase* v, bool inclusive, int bytewise);
    // Rejects (1), accepts (0) or ends the scan (2) for the current row.
    int checkBounds();
    void computePositioningKeys();

    fcString b_schema;       // as written ("" when not)
    fcString b_tableName;
    fcString b_correlation;
    fcString b_usedSchema;   // the schema the table was found in
    fcString* b_columnNames;  // owned copies of the host's names
    sqlBaseTable* b_table;   // owned
    sqlValue** b_fetchRow;   // wanted columns' values, null for the others
    Int32* b_selected;       // the wanted columns' numbers, ascending
    Int32 b_selectedCount;
    Int32* b_keyColumns;     // column number of each key position
    KeyBounds* b_keys;       // per key position
    const sqlValue** b_lowKeys;  // positioning keys for the host's reset
    Int32 b_lowKeyCount;
    Int32 b_lowInclusive;
    Int32 b_highKeyCount;
    Int32 b_boundsPresent;
    Int32 b_rangeEmpty;
    Int32 b_exhausted;
    Int32 b_fillOnReadWanted = 0;
    Int32 b_fillOnRead = 0;
    UInt64 b_rowSerial = 1;
    UInt64* b_filledRow = nullptr;  // owned; per column
    // Starts the next row: no column of it is filled, or (filled) every
    // wanted one is.
    void nextRow(bool filled);
};

// WHERE condition and select list over one source. Without a select list
// (a search condition) the rows carry no columns: only their existence
// matters.
class sqlSelectIterator : public sqlIterator {
public:
    sqlSelectIterator(sqlQueryRep* query, int token, sqlIterator* source, sqlFunction* where,
                      sqlProjectColumn* selectList);
    ~sqlSelectIterator() override;

    int prepare(sqlScope* scope) override;
    int execute() override;
    int reset() override;
    int fetch() override;
    void cleanup() override;

    sqlIterator* getSource() const { return s_source; }
    // The condition still evaluated per row (null after key bounds took it).
    sqlFunction* getWhere() const { return s_where; }
    int isAlwaysEmpty() const { return s_alwaysEmpty; }

private:
    int prepareWhere(sqlScope* scope);
    int prepareSelectList(sqlScope* scope);
    void deriveOrderKeys();

    sqlIterator* s_source;
    sqlFunction* s_where;      // evaluated per row
    sqlFunction* s_condition;  // as written, for cleanup
    sqlProjectColumn* s_selectList;
    sqlFunction** s_nodes;  // owned array, one node per delivered column
    Int32 s_alwaysEmpty;
};

// Every pair of rows; join conditions belong to the enclosing selection.
// The side estimated larger drives the outer loop (the left one on a tie).
class sqlJoinIterator : public sqlIterator {
public:
    sqlJoinIterator(sqlQueryRep* query, int token, sqlIterator* left, sqlIterator* right);

    int prepare(sqlScope* scope) override;
    int execute() override;
    int reset() override;
    int fetch() override;
    void cleanup() override;

    sqlIterator* getLeft() const { return j_left; }
    sqlIterator* getRight() const { return j_right; }

private:
    sqlIterator* j_left;
    sqlIterator* j_right;
    sqlIterator* j_outer;
    sqlIterator* j_inner;
    Int32 j_done;
    Int32 j_innerRow;  // the inner side gave a row in this pass
};

// GROUP BY and aggregate queries. The input must come ordered by the
// grouping columns: either the source already delivers them in that order
// or the rows go through a host temporary table keyed by them (a host
// without temporary tables then fails the preparation with its code,
// -412). HAVING and the select list read the grouping columns from the
// saved group key, so they see the finished group's key when it is
// evaluated, not the row that started the next group.
class sqlGroupIterator : public sqlIterator {
public:
    sqlGroupIterator(sqlQueryRep* query, int token, sqlIterator* source, sqlFunction* where,
                     sqlGroupByColumn* groupBy, sqlFunction* having,
                     sqlProjectColumn* selectList);
    ~sqlGroupIterator() override;
    int prepare(sqlScope* scope) override;
    int execute() override;
    int reset() override;
    int fetch() override;
    void cleanup() override;

    sqlIterator* getSource() const { return g_source; }
    // Non-null when the input goes through a temporary table.
    sqlTempTable* getTempTable() const { return g_temp; }

private:
    void releaseArrays();
    int prepareWhere(sqlScope* scope);
    int resolveGroupBy(sqlScope* scope);
    int prepareGroupLevel(sqlScope* scope);
    void deriveOrderKeys();
    // 0 a row, 1 the end of input, -1 an error.
    int readInput();
    void saveKey();
    bool sameKey() const;
    int startGroup();
    int addRow();
    // 1 when the finished group passes HAVING (its row is then delivered),
    // 0 when it does not, -1 on error.
    int finishGroup();

    sqlIterator* g_source;
    sqlFunction* g_where;      // evaluated per input row
    sqlFunction* g_condition;  // as written, for cleanup
    sqlGroupByColumn* g_groupBy;
    sqlFunction* g_having;
    sqlProjectColumn* g_selectList;
    Int32 g_groupCount;
    Int32* g_groupPositions;     // owned; source column of each entry
    sqlValueBase** g_key;        // owned array; values bound to the query
    sqlTempTable* g_temp;        // the host's; given back when destroyed
    sqlValue** g_tempRow;        // owned array; values bound to the query
    const sqlValue** g_loadRow;  // owned; the source's values, for insert
    void** g_input;              // owned; the current input row
    sqlScopeInfo* g_levelColumns;  // owned; what HAVING and the list see
    void** g_levelValues;          // owned
    Int32 g_sourceDegree;
    Int32 g_whereCorrLevel;      // lowest level the WHERE condition reached
    sqlFunction** g_nodes;       // owned array, one per delivered column
    Int32 g_started;
    Int32 g_done;
};

// SELECT DISTINCT. Over a unique source (or when an ORDER BY above removes
// duplicates itself) rows pass through; otherwise each row is offered to a
// unique temporary table and delivered only when it was new, so the rows
// keep the source's order.
class sqlUniqueIterator : public sqlIterator {
public:
    sqlUniqueIterator(sqlQueryRep* query, int token, sqlIterator* source);
    ~sqlUniqueIterator() override;
    void neutralize() override { u_neutralized = 1; }
    int prepare(sqlScope* scope) override;
    int execute() override;
    int reset() override;
    int fetch() override;
    void cleanup() override;

    sqlIterator* getSource() const { return u_source; }
    int isNeutralized() const { return u_neutralized; }
    sqlTempTable* getTempTable() const { return u_temp; }

private:
    sqlIterator* u_source;
    Int32 u_neutralized;
    sqlTempTable* u_temp;
    const sqlValue** u_loadRow;  // owned; the source's values
};

// ORDER BY. A source already in that order passes through; otherwise all
// rows are loaded into a temporary table keyed by the ORDER BY keys and
// read back sorted. Over DISTINCT the table also removes the duplicates.
class sqlSortIterator : public sqlIterator {
public:
    sqlSortIterator(sqlQueryRep* query, int token, sqlIterator* source,
                    sqlOrderByColumn* orderBy);
    ~sqlSortIterator() override;
    int prepare(sqlScope* scope) override;
    int execute() override;
    int reset() override;
    int fetch() override;
    void cleanup() override;

    sqlIterator* getSource() const { return o_source; }
    sqlTempTable* getTempTable() const { return o_temp; }

private:
    int resolveKeys(sqlScope* scope, SQL::IndexColumn* keys, int count);

    sqlIterator* o_source;
    sqlOrderByColumn* o_orderBy;
    Int32 o_removeDuplicates;
    sqlTempTable* o_temp;
    const sqlValue** o_loadRow;  // owned; the source's values
    sqlValue** o_fetchRow;       // owned; this iterator's values
};
