// The catalog tables' declarations, their shared cursor protocol and rows.
// TABLES and COLUMNS deliver their rows in registry order, which is not the
// order of their (schema, name) keys, so they declare no index: the engine
// would otherwise end a keyed scan at the first row past its bound.
#include "pc/pcsqlcat.h"

#include <cstring>

#include "pc/pcsqldb.h"
#include "pc/sql/sqlvalue.h"

namespace {

using SQL::DT_BOOLEAN;
using SQL::DT_CHAR;
using SQL::DT_INTEGER;
using SQL::DT_SMALLINT;
using SQL::DT_VARCHAR;

// The order is a contract with pcCatTablesTable::nextRow, which fills row[0] to row[4] by
// position. A column added or moved here needs the same change there; ColumnsColumns is tied to
// its own nextRow in the same way.
const pcSQL::ColumnDecl TablesColumns[] = {
    {"TABSCHEMA", DT_VARCHAR, 18, 0, 0},     {"TABNAME", DT_VARCHAR, 18, 0, 0},
    {"COLCOUNT", DT_SMALLINT, 0, 0, 0},      {"INDEX_COLCOUNT", DT_SMALLINT, 0, 0, 0},
    {"UNIQUE_INDEX", DT_BOOLEAN, 0, 0, 0},
};

// COLNAME is wide enough for the longest column name (MODIFICATION_SNAPID).
const pcSQL::ColumnDecl ColumnsColumns[] = {
    {"TABSCHEMA", DT_VARCHAR, 18, 0, 0},    {"TABNAME", DT_VARCHAR, 18, 0, 0},
    {"COLNAME", DT_VARCHAR, 32, 0, 0},      {"COLNO", DT_INTEGER, 0, 0, 0},
    {"INDEX_KEYSEQ", DT_INTEGER, 0, 0, 1},  {"INDEX_ORDER", DT_CHAR, 1, 0, 1},
    {"TYPENAME", DT_VARCHAR, 40, 0, 0},     {"PRECISION", DT_INTEGER, 0, 0, 0},
    {"SCALE", DT_INTEGER, 0, 0, 0},         {"NULLS", DT_BOOLEAN, 0, 0, 0},
};

const pcSQL::ColumnDecl EnumTypesColumns[] = {
    {"TYPEINDEX", DT_INTEGER, 0, 0, 0},
    {"TYPENAME", DT_VARCHAR, 18, 0, 0},
    {"VALUECOUNT", DT_INTEGER, 0, 0, 0},
    {"VALUES", DT_VARCHAR, 250, 0, 0},
};
// The key is column 0, TYPEINDEX, ascending. Declaring it promises rows in rising TYPEINDEX order,
// since a keyed scan ends at the first row past its bound.
const SQL::IndexColumn EnumTypesIndex[] = {{0, SQL::Ascending}};

// Taking the array by reference lets the compiler deduce its length, so a declaration's count
// follows its column list: 5 for TABLES, 10 for COLUMNS.
template <size_t N>
constexpr int countOf(const pcSQL::ColumnDecl (&)[N]) {
    return int(N);
}

void setText(sqlValue* value, const char* text) {
    if (value) value->setChar(text, int(std::strlen(text)));
}

void setTruth(sqlValue* value, bool truth) {
    if (value) value->setBoolean(truth ? SQL::True : SQL::False);
}

}  // namespace

const pcSQL::TableDecl pcCatTablesTable::tableDecl = {
    "TABLES", countOf(TablesColumns), TablesColumns, 0, nullptr, 0, 0};
const pcSQL::TableDecl pcCatColumnsTable::tableDecl = {
    "COLUMNS", countOf(ColumnsColumns), ColumnsColumns, 0, nullptr, 0, 0};
const pcSQL::TableDecl pcCatEnumTypesTable::tableDecl = {
    "ENUMTYPES", countOf(EnumTypesColumns), EnumTypesColumns, 1, EnumTypesIndex, 1, 0};

// This create function takes no argument, unlike those of the other two tables, which need the
// database because their rows describe its tables.
const pcSQLSimpleTableFactory enumTypesTableFactory(&pcCatEnumTypesTable::create);

// ---- the shared protocol ----

const char* pcCatTable::getColumnName(int i) const {
    if (i < 0 || i >= c_decl.columnCount) return "";
    return c_decl.columns[i].name;
}

int pcCatTable::getColumnInfo(int i, SQL::DataType* type, int* precision, int* scale,
                              int* nullable) const {
    if (i < 0 || i >= c_decl.columnCount) return -1;
    const pcSQL::ColumnDecl& c = c_decl.columns[i];
    if (type) *type = c.type;
    if (precision) *precision = c.precision;
    if (scale) *scale = c.scale;
    if (nullable) *nullable = c.nullable;
    return 0;
}

// k is a position within the key, not a column number. TABLES and COLUMNS have no key, so every k
// gives -1 for them.
int pcCatTable::getIndexColumnInfo(int k, SQL::IndexColumn* key) const {
    if (k < 0 || k >= c_decl.indexColumnCount) return -1;
    if (key) *key = c_decl.indexColumns[k];
    return 0;
}

int pcCatTable::open() {
    // A second open is refused before the rewind, so a scan in progress keeps its position.
    if (c_open) return pcFileIterator::WrongState;
    c_open = true;
    rewind();
    return 0;
}

// The key values and their counts are ignored: a reset restarts the full scan and does not narrow
// the rows to a bound.
int pcCatTable::reset(const sqlValue**, int, int) {
    if (!c_open) return pcFileIterator::WrongState;
    rewind();
    return 0;
}

int pcCatTable::fetch(sqlValue** row) {
    if (!c_open) return pcFileIterator::WrongState;
    return nextRow(row);
}

// Closing a cursor that is not open does no harm. A later open starts again from the first row.
void pcCatTable::close() {
    c_open = false;
    rewind();
}

// ---- rows ----

sqlBaseTable* pcCatTablesTable::create(const pcSQLDatabase& database) {
    return new pcCatTablesTable(database);
}

int pcCatTablesTable::nextRow(sqlValue** row) {
    // 100 is SQL's code for no more rows; fetch passes it on unchanged. The position does not
    // move, so further fetches give 100 again until a rewind.
    if (t_table >= t_db.vaskTableCount()) return 100;
    // The position advances before row is looked at, so a fetch with a null row skips one table
    // and still returns 0.
    const pcSQL::TableDecl& t = t_db.vaskTableDecl(t_table++);
    if (!row) return 0;
    setText(row[0], pcSQLDatabase::StandardSchemaName);
    setText(row[1], t.name);
    if (row[2]) row[2]->setSmallInt(short(t.columnCount));
    if (row[3]) row[3]->setSmallInt(short(t.indexColumnCount));
    setTruth(row[4], t.uniqueIndex != 0);
    return 0;
}

sqlBaseTable* pcCatColumnsTable::create(const pcSQLDatabase& database) {
    return new pcCatColumnsTable(database);
}

int pcCatColumnsTable::nextRow(sqlValue** row) {
    // Tables without columns (EMPTY) give no rows.
    while (t_table < t_db.vaskTableCount() &&
           t_column >= t_db.vaskTableDecl(t_table).columnCount) {
        // Moves on once a table's columns are used up: after the fifth column of TABLES, t_column
        // is 5 and the scan goes to column 0 of the next table. The loop also passes several empty
        // tables in a row.
        t_table++;
        t_column = 0;
    }
    if (t_table >= t_db.vaskTableCount()) return 100;
    const pcSQL::TableDecl& t = t_db.vaskTableDecl(t_table);
    int column = t_column++;
    if (!row) return 0;
    const pcSQL::ColumnDecl& c = t.columns[column];
    int keySeq = 0;
    SQL::SortOrder order = SQL::Ascending;
    // Finds the column's place in the table's key, counted from 1, with 0 for a column outside it.
    // For ENUMTYPES, TYPEINDEX matches at k = 0 and gives 1 and "A", while TYPENAME keeps 0, so
    // INDEX_KEYSEQ and INDEX_ORDER become null.
    for (int k = 0; k < t.indexColumnCount; k++) {
        if (t.indexColumns[k].column == column) {
            keySeq = k + 1;
            order = SQL::SortOrder(t.indexColumns[k].order);
            break;
        }
    }
    setText(row[0], pcSQLDatabase::StandardSchemaName);
    setText(row[1], t.name);
    setText(row[2], c.name);
    // COLNO counts from 1, while column and the key declarations count from 0.
    if (row[3]) row[3]->setInteger(column + 1);
    if (row[4]) {
        if (keySeq)
            row[4]->setInteger(keySeq);
        else
            row[4]->nullify();
    }
    if (row[5]) {
        if (keySeq)
            row[5]->setChar(order == SQL::Ascending ? "A" : "D", 1);
        else
            row[5]->nullify();
    }
    int type = int(c.type);
    // The range check keeps a type outside the name table from indexing past it; such a type shows
    // as empty text.
    setText(row[6], type >= 0 && type < SQL::DataTypeCount ? SQL::DataTypeName[type] : "");
    if (row[7]) row[7]->setInteger(c.precision);
    if (row[8]) row[8]->setInteger(c.scale);
    setTruth(row[9], c.nullable != 0);
    return 0;
}

sqlBaseTable* pcCatEnumTypesTable::create() { return new pcCatEnumTypesTable(); }
