// In-memory tables: fixture loading (tab-separated, typed header), key
// order for a declared index, and the cursor the engine scans. Cells are
// kept as text and converted into the engine's values at fetch, only for
// the columns the engine asked for.
#include "tests/tools/sqltesthost/memtable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/sql/sqlvalue.h"

// ---- column types ----

int MemTableData::parseType(const std::string& spec, SQL::DataType* type, int* precision,
                            int* scale) {
    std::string name = spec;
    int p = 0, s = 0;
    size_t paren = spec.find('(');
    if (paren != std::string::npos) {
        if (spec.back() != ')') return -1;
        name = spec.substr(0, paren);
        // Cuts out what lies between the parentheses: for "DECIMAL(10,2)" the size is 13 and paren
        // is 7, so 13 - 7 - 2 = 4 bytes, "10,2", remain.
        std::string args = spec.substr(paren + 1, spec.size() - paren - 2);
        char* end = nullptr;
        long v = std::strtol(args.c_str(), &end, 10);
        // end still at the start means that no digit was found, which refuses "()".
        if (end == args.c_str() || v < 0 || v > 100000) return -1;
        p = int(v);
        if (*end == ',') {
            // The start of the second number is kept because strtol overwrites end, and the two
            // are compared to refuse a missing scale as in "10,".
            const char* rest = end + 1;
            v = std::strtol(rest, &end, 10);
            if (end == rest || v < 0 || v > 100000) return -1;
            s = int(v);
        }
        // Anything left behind the numbers, such as a third argument, makes the type invalid.
        if (*end) return -1;
    }
    // Fixture spellings are turned into the engine's names before the search, after the arguments
    // were cut off.
    if (name == "INT") name = "INTEGER";
    if (name == "BIGINT") name = "LARGEINT";
    if (name == "DOUBLE_PRECISION") name = "DOUBLE";
    for (int t = 0; t < SQL::DataTypeCount; t++) {
        if (name == SQL::DataTypeName[t]) {
            *type = SQL::DataType(t);
            *precision = p;
            *scale = s;
            return 0;
        }
    }
    return -1;
}

// ---- the table's data ----

MemTableData::MemTableData(const char* name, sqlDatabase* database)
    : d_name(name ? name : ""), d_query(database, &d_status) {}

// The scratch values belong to the private query, which frees them.
MemTableData::~MemTableData() = default;

int MemTableData::findColumn(const char* name) const {
    for (size_t i = 0; i < d_columns.size(); i++)
        if (d_columns[i].name == name) return int(i);
    return -1;
}

int MemTableData::addColumn(const char* name, SQL::DataType type, int precision, int scale,
                            std::string* error) {
    // Each stored row has exactly one cell per column, and load indexes it by column without a
    // check, so a column added later would reach past the end of the older rows.
    if (!d_rows.empty()) {
        if (error) *error = "columns must come before rows";
        return -1;
    }
    // Two scratch values per column: a cell and the one it is compared with.
    sqlValueBase* a = sqlValueBase::create(&d_query, type, precision, scale);
    sqlValueBase* b = sqlValueBase::create(&d_query, type, precision, scale);
    if (!a || !b) {
        if (error) *error = std::string("column ") + name + ": the type is not usable";
        return -1;
    }
    // The column and its two scratch values are added together, and only after both exist, so
    // column i keeps its values at 2i and 2i + 1.
    d_columns.push_back(Column{name, type, precision, scale});
    d_scratch.push_back(a);
    d_scratch.push_back(b);
    return 0;
}

// Puts a cell into one of its column's two scratch values, for example column 3 and slot 1 into
// entry 7. The result holds until the next load of the same column and slot, so comparing two rows
// takes both slots.
sqlValueBase* MemTableData::load(size_t row, int column, int slot) {
    sqlValueBase* v = d_scratch[size_t(column) * 2 + size_t(slot)];
    const Cell& c = d_rows[row][size_t(column)];
    if (c.isNull)
        v->nullify();
    else
        v->fromChar(c.text.data(), int(c.text.size()));
    return v;
}

int MemTableData::addRow(const char* const* cells, int count, std::string* error) {
    if (count != getColumnCount()) {
        if (error)
            *error = "row has " + std::to_string(count) + " cells for " +
                     std::to_string(getColumnCount()) + " columns";
        return -1;
    }
    std::vector<Cell> row;
    for (int i = 0; i < count; i++) {
        // A null pointer stands for NULL, which keeps it distinct from an empty text. The text is
        // copied, so the caller's buffers may go away afterwards.
        row.push_back(cells[i] ? Cell{false, cells[i]} : Cell{true, ""});
        if (!cells[i]) continue;
        // A cell its column's type refuses would only fail later, per row.
        sqlValueBase* v = d_scratch[size_t(i) * 2];
        if (v->fromChar(cells[i], int(std::strlen(cells[i]))) < 0) {
            if (error)
                *error = std::string("column ") + d_columns[size_t(i)].name + ": '" + cells[i] +
                         "' is no " + SQL::DataTypeName[d_columns[size_t(i)].type];
            return -1;
        }
    }
    // The row is stored after all its cells have passed, so a refused row leaves the table as it
    // was.
    d_rows.push_back(std::move(row));
    return 0;
}

namespace {
// A line with n tabs gives n + 1 fields, empty ones included; an empty line gives one empty field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos
                                                                   : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}
}  // namespace

int MemTableData::loadTSVText(const std::string& text, std::string* error) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A line feed at the very end leaves start at the text's size and ends the loop, so it adds no
    // empty last line.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos
                                                                       : nl - start);
        // Lines ending in CR LF would otherwise carry the CR into the last column's type or cell.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (lines.empty() || lines[0].empty()) {
        if (error) *error = "line 1: no column header";
        return -1;
    }
    std::string why;
    for (const std::string& field : splitTabs(lines[0])) {
        size_t colon = field.find(':');
        SQL::DataType type;
        int p, s;
        if (colon == std::string::npos || colon == 0 ||
            parseType(field.substr(colon + 1), &type, &p, &s) != 0) {
            if (error) *error = "line 1: '" + field + "' is no NAME:TYPE column";
            return -1;
        }
        // Columns are added as they are read, so a failure further on leaves the earlier ones in
        // place; addTableFromTSV then discards the whole table.
        if (addColumn(field.substr(0, colon).c_str(), type, p, s, &why) != 0) {
            if (error) *error = "line 1: " + why;
            return -1;
        }
    }
    for (size_t n = 1; n < lines.size(); n++) {
        // A table without columns has empty rows; otherwise an empty line is
        // a stray one (such as a last line feed doubled).
        if (lines[n].empty() && getColumnCount() > 0) continue;
        std::vector<std::string> cells =
            getColumnCount() == 0 ? std::vector<std::string>() : splitTabs(lines[n]);
        std::vector<const char*> ptrs;
        // Exactly \N is NULL, while an empty field is an empty text. The pointers refer to the
        // strings in cells and are good for this one line.
        for (const std::string& c : cells) ptrs.push_back(c == "\\N" ? nullptr : c.c_str());
        if (addRow(ptrs.data(), int(ptrs.size()), &why) != 0) {
            // n counts from 0 with the header, so the number shown is n + 1 and matches the line
            // in an editor.
            if (error) *error = "line " + std::to_string(n + 1) + ": " + why;
            return -1;
        }
    }
    return 0;
}

int MemTableData::loadTSV(const char* path, std::string* error) {
    // Binary mode hands over the bytes unchanged; loadTSVText deals with the CRs itself.
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        if (error) *error = std::string(path) + ": " + std::strerror(errno);
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // The error flag must be read before fclose, after which the stream may no longer be used.
    // fread's 0 alone does not tell an error from the end of the file.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        if (error) *error = std::string(path) + ": read error";
        return -1;
    }
    std::string why;
    if (loadTSVText(text, &why) != 0) {
        if (error) *error = std::string(path) + ": " + why;
        return -1;
    }
    return 0;
}

// Goes through the key columns in order until one differs; 0 means equal in all of them.
// Descending turns the sign round, which also moves NULLs to the end.
int MemTableData::compareRows(size_t a, size_t b) {
    for (const SQL::IndexColumn& k : d_index) {
        sqlValueBase* va = load(a, k.column, 0);
        sqlValueBase* vb = load(b, k.column, 1);
        // NULLs sort first in an ascending key.
        int c = va->isNullValue() ? (vb->isNullValue() ? 0 : -1)
                                  : (vb->isNullValue() ? 1 : va->compare(vb));
        if (c) return k.order == SQL::Descending ? -c : c;
    }
    return 0;
}

int MemTableData::declareIndex(const std::vector<SQL::IndexColumn>& keys, bool unique,
                               std::string* error) {
    // All columns are checked before anything is changed, so a refused declaration keeps the old
    // index and row order.
    for (const SQL::IndexColumn& k : keys) {
        if (k.column < 0 || k.column >= getColumnCount()) {
            if (error) *error = "index column " + std::to_string(k.column) + " does not exist";
            return -1;
        }
    }
    // Has to be set before the sort, because compareRows takes its key columns from d_index.
    d_index = keys;
    // The flag is merely recorded for isUniqueIndex; rows with equal keys are not refused.
    d_unique = unique;
    // Row numbers are sorted instead of the rows, since compareRows looks rows up in d_rows by
    // number and they must not move meanwhile. Rows added later are appended unsorted, so the
    // index belongs after the last row.
    std::vector<size_t> order(d_rows.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    // A stable sort keeps rows with equal keys in their fixture order, so the output is the same
    // on each run.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return compareRows(a, b) < 0; });
    std::vector<std::vector<Cell>> sorted;
    for (size_t i : order) sorted.push_back(d_rows[i]);
    d_rows.swap(sorted);
    return 0;
}

// Tells where a row lies relative to the given keys in index order: negative before, 0 equal,
// positive behind. Fewer keys than index columns are allowed and compare just the leading ones.
int MemTableData::compareWithKeys(size_t row, const sqlValue** keys, int count) {
    for (int k = 0; k < count && k < int(d_index.size()); k++) {
        sqlValueBase* v = load(row, d_index[size_t(k)].column, 0);
        const sqlValueBase* key = static_cast<const sqlValueBase*>(keys[k]);
        // A NULL cell counts as lower than the key, which agrees with the order made by
        // compareRows.
        int c = v->isNullValue() ? -1 : v->compare(key);
        if (c) return d_index[size_t(k)].order == SQL::Descending ? -c : c;
    }
    return 0;
}

// Sets a window of one row without checking r; reset cuts it to the rows that exist. A cursor that
// was already reset keeps its old range.
void MemTableData::selectRow(int r) {
    d_firstRow = r;
    d_rowLimit = 1;
}

void MemTableData::selectAllRows() {
    d_firstRow = 0;
    // A negative limit means no limit, so reset takes the row count of that moment.
    d_rowLimit = -1;
}

// ---- the cursor ----

const char* MemTable::getTableName() const { return t_data->getName(); }
int MemTable::getDegree() const { return t_data->getColumnCount(); }

const char* MemTable::getColumnName(int i) const {
    if (i < 0 || i >= t_data->getColumnCount()) return nullptr;
    return t_data->getColumn(i).name.c_str();
}

int MemTable::getColumnInfo(int i, SQL::DataType* type, int* precision, int* scale,
                            int* third) const {
    if (i < 0 || i >= t_data->getColumnCount()) return -1;
    const MemTableData::Column& c = t_data->getColumn(i);
    if (type) *type = c.type;
    if (precision) *precision = c.precision;
    if (scale) *scale = c.scale;
    if (third) *third = 1;
    return 0;
}

int MemTable::getIndexDegree() const { return int(t_data->d_index.size()); }

int MemTable::getIndexColumnInfo(int k, SQL::IndexColumn* key) const {
    if (k < 0 || k >= getIndexDegree()) return -1;
    if (key) *key = t_data->d_index[size_t(k)];
    return 0;
}

int MemTable::isUniqueIndex() const { return t_data->d_unique ? 1 : 0; }
int MemTable::getEstimatedSize() const { return t_data->d_estimatedSize; }

int MemTable::open() {
    t_data->counters.opens++;
    if (t_open) return WrongState;
    // A planted error is given out once: it is cleared first, so the next open goes through, and
    // the cursor stays closed this time.
    if (int code = t_data->d_openError) {
        t_data->d_openError = 0;
        return code;
    }
    t_open = 1;
    // Nothing is delivered until the first reset, as in the file table.
    t_next = t_end = 0;
    return 0;
}

int MemTable::reset(const sqlValue** lowKey, int keyCount, int inclusive) {
    t_data->counters.resets++;
    t_data->counters.lastResetKeyCount = keyCount;
    t_data->counters.lastResetInclusive = inclusive;
    if (!t_open) return WrongState;
    int rows = t_data->getRowCount();
    int first = t_data->d_firstRow < 0 ? 0 : t_data->d_firstRow;
    // With 5 rows, a window on row 2 gives first 2 and end 3. A window on row 7 gives end 8, cut
    // to 5, and then first is cut to 5 as well, which is an empty range.
    int end = t_data->d_rowLimit < 0 ? rows : first + t_data->d_rowLimit;
    if (end > rows) end = rows;
    if (first > end) first = end;
    // Keys only position: the engine checks every row against its bounds.
    while (keyCount > 0 && lowKey && first < end) {
        // Skips rows before the low key, and equal ones too unless inclusive. With keys 10, 20,
        // 20, 30 and low key 20 it stops at index 1 when inclusive and at index 3 otherwise.
        // Stopping at the first match relies on the order made by declareIndex.
        int c = t_data->compareWithKeys(size_t(first), lowKey, keyCount);
        if (c > 0 || (c == 0 && inclusive)) break;
        first++;
    }
    t_next = first;
    t_end = end;
    return 0;
}

int MemTable::fetch(sqlValue** row) {
    t_data->counters.fetches++;
    if (!t_open) return WrongState;
    // The planted error is used up without moving the cursor, so the next fetch delivers the row
    // that this one withheld.
    if (int code = t_data->d_fetchError) {
        t_data->d_fetchError = 0;
        return code;
    }
    // 100 is SQL's code for no more data; it also comes before the first reset, as open leaves the
    // range empty.
    if (t_next >= t_end) return 100;
    int degree = t_data->getColumnCount();
    for (int i = 0; i < degree; i++) {
        // A null entry marks a column the engine does not want, and its cell is not converted.
        if (!row || !row[i]) continue;
        const MemTableData::Cell& c = t_data->getCell(t_next, i);
        if (c.isNull)
            row[i]->nullify();
        else
            row[i]->fromChar(c.text.data(), int(c.text.size()));
    }
    t_next++;
    t_data->counters.rowsDelivered++;
    return 0;
}

void MemTable::close() {
    // Counted even if the cursor was not open. Emptying the range makes a later open start without
    // rows until its own reset.
    t_data->counters.closes++;
    t_open = 0;
    t_next = t_end = 0;
}
