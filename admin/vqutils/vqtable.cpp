// Tables and machine-readable output. Output is built in memory and written
// in one piece; VqTable keeps a header row with data rows, and one list row
// per column for the list display.
#include "admin/vqutils/vqtable.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "admin/vqutils/vqcli.h"
#include "admin/vqutils/vqerrorservice.h"
#include "admin/vqutils/vqprofile.h"
#include "admin/vqutils/vqtext.h"

// ---------------- free functions ----------------

void formatedOutput(const VqRows& rows, char underline) {
    // Prints rows as aligned columns in two passes: the first finds the widest cell of each
    // column, the second pads to it. No rows print nothing.
    if (rows.empty()) return;
    // The older build always underlines the first row with "-".
    if (vqLegacy()) underline = '-';
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length, so the longest one sets the number of columns. Widths are
        // counted in bytes.
        if (row.size() > widths.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        // The line goes between the first and second row, so a header alone gets none; an
        // underline of 0 turns it off.
        if (r == 1 && underline != 0) {
            // For a widest cell of 4 this gives 6 characters and a blank, 7 in all, the same as a
            // cell padded to 4 + 3.
            for (size_t w : widths) out += std::string(w + 2, underline) + " ";
            out += "\n";
        }
        for (size_t i = 0; i < rows[r].size(); ++i) {
            const std::string& cell = rows[r][i];
            out += cell;
            if (cell.size() < widths[i] + 3) out += std::string(widths[i] + 3 - cell.size(), ' ');
        }
        out += "\n";
    }
    std::cout << out;
    std::cout.flush();
}

// The older build's -Y form: at least a header and one row, cells as they
// are, framed by an empty line before and after.
static void plainMachineReadableOutput(const std::string& program, const std::string& subject,
                                       const std::string& verb, const VqRows& rows) {
    if (rows.size() < 2) return;
    std::string capVerb = verb;
    // The cast is needed because toupper is undefined for negative char values. Subject "node" and
    // verb "list" give "nodeList".
    if (!capVerb.empty()) capVerb[0] = char(toupper((unsigned char)capVerb[0]));
    const std::string prefix = program + ":" + subject + capVerb;
    std::string out = "\n";
    for (size_t r = 0; r < rows.size(); ++r) {
        // Both texts fill four fields after the prefix, so data cells stand under their header
        // names: "HEADER:version:reserved:reserved" against "0", "1" and two empty ones.
        out += prefix + (r == 0 ? ":HEADER:version:reserved:reserved:" : ":0:1:::");
        for (size_t c = 0; c < rows[r].size(); ++c) out += (c ? ":" : "") + rows[r][c];
        out += ":\n";
    }
    std::cout << out << "\n";
    std::cout.flush();
}

void machineReadableOutput(const std::string& program, const std::string& subject, const std::string& verb,
                           const VqRows& rows) {
    if (vqLegacy()) return plainMachineReadableOutput(program, subject, verb, rows);
    // With false, newlines are removed from the cells, so each row stays on one output line.
    extendedMachineReadableOutput(program, subject, verb, rows, false);
}

static std::string encodeCell(const std::string& cell, bool encodeNewlines) {
    std::string out;
    // The percent sign is encoded along with the colon; otherwise a cell that already holds a
    // percent sequence would be changed by decoding. With encodeNewlines off, "50%" and a newline
    // become "50%25".
    vqpct::percentEncode(out, cell, encodeNewlines ? ":%\n" : ":%");
    if (!encodeNewlines) out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    return out;
}

void extendedMachineReadableOutput(const std::string& program, const std::string& subject, const std::string& verb,
                                   const VqRows& rows, bool encodeNewlines) {
    // A header without data rows is printed here, while the plain form prints nothing for it.
    if (rows.empty()) return;
    std::string capVerb = verb;
    if (!capVerb.empty()) capVerb[0] = char(toupper((unsigned char)capVerb[0]));
    const std::string prefix = program + ":" + subject + capVerb;
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        out += prefix + (r == 0 ? ":HEADER:version:reserved:reserved:" : ":0:1:::");
        // A colon follows each cell, the last one too, so a row ends with ":".
        for (const std::string& cell : rows[r]) out += encodeCell(cell, encodeNewlines) + ":";
        out += "\n";
    }
    std::cout << out;
    std::cout.flush();
}

// ---------------- VqComparatorFactory ----------------

VqComparatorFactory::VqComparatorFactory(const std::string& t, uint64_t o, int c)
    : text(t), options(o), negate((o & NEGATE) != 0), affirm((o & NEGATE) == 0), column(c) {
    VQ_TRACE_FUNC();
}

// The caller owns the returned object. A column of 0 or more makes it a comparator for two rows.
VqComparatorFactory* VqComparatorFactory::getVectorComparator(int column, uint64_t options) {
    VQ_TRACE_FUNC();
    return new VqComparatorFactory("", options, column);
}

// The column -1 marks the form that compares one value with the stored text; the call operators
// check it to catch an object used the wrong way. The caller owns the object.
VqComparatorFactory* VqComparatorFactory::getUnaryStrComp(const std::string& text, uint64_t options) {
    VQ_TRACE_FUNC();
    return new VqComparatorFactory(text, options, -1);
}

// Does not return to its caller: if there is no VqCli, or terminateProgram comes back, exit
// follows. The row comparator relies on this, as it indexes with column right after its check.
void VqComparatorFactory::misuse(const char* message) const {
    VqErrorService::pushDebugMsg(message);
    if (VqCli* cli = VqCli::instance()) cli->terminateProgram(1);
    VqErrorService::fullLog();
    VqErrorService::writeTrace();
    exit(1);
}

bool VqComparatorFactory::operator()(const std::vector<std::string>& row1, const std::vector<std::string>& row2) const {
    VQ_TRACE_FUNC();
    // The negative test comes first, because -1 cast to size_t would be a huge number. Both rows
    // must reach the column.
    if (column < 0 || size_t(column) >= row1.size() || size_t(column) >= row2.size())
        misuse("vector comparator failed. Illeagal object.");
    return stringComperator(row1[size_t(column)], row2[size_t(column)]);
}

bool VqComparatorFactory::operator()(const std::string& value) const {
    VQ_TRACE_FUNC();
    if (column != -1) misuse("unary comparator failed. Illeagal object.");
    return stringComperator(text, value);
}

bool VqComparatorFactory::stringComperator(const std::string& a, const std::string& b) const {
    VQ_TRACE_FUNC();
    bool equal = (options & CASE_SENSITIVE) ? a == b : strcasecmp(a.c_str(), b.c_str()) == 0;
    // The answer is equality or its opposite, not an order, so it cannot serve as a sort
    // criterion. Without options "Up" and "up" give true, with CASE_SENSITIVE false, and with
    // NEGATE added true again.
    return negate ? !equal : equal;
}

// ---------------- VqTable ----------------

VqTable::VqTable(VqCli* o, char sep, bool cs) : owner(o), separator(sep), caseSensitive(cs) { VQ_TRACE_FUNC(); }

// The rule for comparing column names: case counts or not as the table is set.
bool VqTable::sameName(const std::string& a, const std::string& b) const {
    return caseSensitive ? a == b : strcasecmp(a.c_str(), b.c_str()) == 0;
}

int VqTable::headerIndex(const std::string& name) const {
    // Before the first insert there is no header row, so each name gives -1.
    if (tableRows.empty()) return -1;
    const auto& header = tableRows[0];
    for (size_t i = 0; i < header.size(); ++i)
        if (sameName(header[i], name)) return int(i);
    return -1;
}

// Finds the list row of a column by its first cell, which holds the column name; the values follow
// it.
VqRows::iterator VqTable::listRow(const std::string& name) {
    return std::find_if(listRows.begin(), listRows.end(),
                        [&](const std::vector<std::string>& row) { return !row.empty() && sameName(row[0], name); });
}

// Adds one data row and creates a column for each name not yet known. A column lives in three
// places, the header row, columnMap and listRows, and they have to grow together.
void VqTable::insert(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    VQ_TRACE_FUNC();
    VqErrorService::pushDebugMsg("VqTable::insert: names: " + toString(names, ",") + " values: " +
                                 toString(values, ","));
    if (names.empty() || values.empty()) return;
    if (tableRows.empty()) tableRows.emplace_back();
    // Starts with the filler in each known column, so columns that this call does not name are
    // still filled.
    std::vector<std::string> row(tableRows[0].size(), filler);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name;
        // Decoded before the search, so that an encoded name and its plain form meet in one
        // column.
        vqpct::percentDecode(name, names[i]);
        // Searched one by one, since the map's own lookup is exact and would miss a name that
        // differs in case.
        auto known = std::find_if(columnMap.begin(), columnMap.end(),
                                  [&](const std::pair<const std::string, size_t>& kv) { return sameName(kv.first, name); });
        size_t index;
        if (known == columnMap.end()) {
            // The number of known columns is the position the new name takes in the header: with
            // two columns present, the third gets index 2.
            index = columnMap.size();
            columnMap.emplace(name, index);
            tableRows[0].push_back(name);
            listRows.push_back({name});
        } else {
            index = known->second;
        }
        // With fewer values than names the column is still created and its cell keeps the filler;
        // surplus values are ignored.
        if (i < values.size()) {
            std::string value;
            vqpct::percentDecode(value, values[i]);
            if (row.size() <= index) row.resize(index + 1, filler);
            row[index] = value;
            auto lr = listRow(tableRows[0][index]);
            // In the list form each value carries the separator in front, except those of the name
            // given first.
            if (lr != listRows.end()) lr->push_back(i == 0 ? value : listSeparator + value);
        }
    }
    tableRows.push_back(row);
    // A new column makes the earlier rows too short; they are filled up here.
    for (size_t r = 1; r < tableRows.size(); ++r)
        if (tableRows[r].size() < tableRows[0].size()) tableRows[r].resize(tableRows[0].size(), filler);
}

// Reads machine-readable lines back into rows. A header line sets the names for the data lines
// after it, until another header line comes. Fewer than two lines are ignored, as that cannot be a
// header with data.
void VqTable::append(const std::vector<const std::string*>& lines) {
    VQ_TRACE_FUNC();
    if (lines.size() < 2) return;
    std::vector<std::string> names;
    size_t dropped = 0;
    for (const std::string* raw : lines) {
        if (!raw) continue;
        std::string line = *raw;
        // Works on a copy, as the input is const. The colon that closes each row goes too, so it
        // does not count as a further field.
        trim(line, " :\n");
        if (line.empty()) continue;
        std::vector<std::string> fields;
        stringToVector(&fields, line, ":");
        if (line.find("HEADER") != std::string::npos) {
            auto first = std::find(fields.begin(), fields.end(), "reserved");
            // The number of fields ahead of the first "reserved"; data lines drop as many, so
            // values stay in line with names. For
            // "p:nodeList:HEADER:version:reserved:reserved:name" it is 4. Without "reserved" no
            // names are left and insert ignores the rows.
            dropped = size_t(first - fields.begin());
            names.assign(first, fields.end());
        } else if (fields.size() > dropped) {
            insert(names, std::vector<std::string>(fields.begin() + long(dropped), fields.end()));
        }
    }
}

void VqTable::append(const std::vector<std::string>& lines) {
    VQ_TRACE_FUNC();
    std::vector<const std::string*> pointers;
    // The pointers refer to the caller's strings, which outlive the call.
    for (const std::string& l : lines) pointers.push_back(&l);
    append(pointers);
}

void VqTable::append(const std::vector<std::string>* lines) {
    VQ_TRACE_FUNC();
    if (lines) append(*lines);
}

void VqTable::append(const std::string& text) {
    VQ_TRACE_FUNC();
    std::vector<std::string> lines;
    stringToVector(&lines, text, "\n");
    append(lines);
}

void VqTable::append(const std::map<std::string, std::string>& perNode) {
    VQ_TRACE_FUNC();
    std::vector<std::string> singles;
    for (const auto& entry : perNode) {
        std::string output = entry.second;
        // Trimmed before splitting, so that a closing newline does not make one line look like
        // more.
        trim(output, " :\n");
        std::vector<std::string> lines;
        stringToVector(&lines, output, "\n");
        // Several lines are taken as a table with its own header. Single lines are collected and
        // read together, because append refuses a lone line; a header among them must come from a
        // node earlier in the map's order.
        if (lines.size() > 1) {
            append(lines);
        } else {
            singles.push_back(output);
        }
    }
    append(singles);
}

void VqTable::append(const std::map<std::string, std::string>* perNode) {
    VQ_TRACE_FUNC();
    if (perNode) append(*perNode);
}

// Reads the list rows, so values come in insert order with any list separator in front. sortTable
// and filterByRow change the table rows alone and do not show here. An unknown name gives an empty
// result.
std::vector<std::string> VqTable::getColumn(const std::string& name) const {
    VQ_TRACE_FUNC();
    for (const auto& row : listRows)
        if (!row.empty() && sameName(row[0], name)) return std::vector<std::string>(row.begin() + 1, row.end());
    return {};
}

// Renames the column in all three places; its index stays, so a later insert under the new name
// finds the same column.
void VqTable::replaceHeader(const std::string& oldName, const std::string& newName) {
    VQ_TRACE_FUNC();
    auto lr = listRow(oldName);
    if (lr != listRows.end()) (*lr)[0] = newName;
    if (!tableRows.empty())
        for (std::string& cell : tableRows[0])
            if (cell == oldName) cell = newName;
    auto known = columnMap.find(oldName);
    if (known != columnMap.end()) {
        // Copied first, as erase makes the iterator invalid.
        size_t index = known->second;
        columnMap.erase(known);
        columnMap.emplace(newName, index);
    }
}

// Replaces whole cells that match exactly. Both loops start at 1, past the header row and past the
// name in the list row.
void VqTable::replaceValue(const std::string& column, const std::string& oldValue, const std::string& newValue) {
    VQ_TRACE_FUNC();
    int index = headerIndex(column);
    if (index >= 0)
        for (size_t r = 1; r < tableRows.size(); ++r)
            if (size_t(index) < tableRows[r].size() && tableRows[r][size_t(index)] == oldValue)
                tableRows[r][size_t(index)] = newValue;
    auto lr = listRow(column);
    if (lr != listRows.end())
        for (size_t i = 1; i < lr->size(); ++i)
            if ((*lr)[i] == oldValue) (*lr)[i] = newValue;
}

void VqTable::replaceAllSubstrings(const std::string& oldText, const std::string& newText) {
    VQ_TRACE_FUNC();
    // Header names are cells like the others here and change as well.
    for (VqRows* rows : {&tableRows, &listRows})
        for (auto& row : *rows)
            for (std::string& cell : row) replaceAllSubstrg(cell, oldText, newText);
}

int VqTable::sortTable(const std::string& column, uint64_t options) {
    VQ_TRACE_FUNC();
    if (tableRows.empty()) {
        VqErrorService::pushDebugMsg("VqTable::sortTable: empty header");
        return 1;
    }
    int index = headerIndex(column);
    if (index < 0 || tableRows.size() < 2) {
        VqErrorService::pushDebugMsg("VqTable::sortTable: Empty table or invalid header element.");
        return 1;
    }
    size_t c = size_t(index);
    bool exact = (options & VqComparatorFactory::CASE_SENSITIVE) != 0;
    // Starts behind the header, which stays on top. The sort is stable: sorting by a second column
    // first and then by the main one keeps the second order within equal values.
    std::stable_sort(tableRows.begin() + 1, tableRows.end(),
                     [c, exact](const std::vector<std::string>& a, const std::vector<std::string>& b) {
                         // A row too short for the column sorts as if the cell were empty.
                         const std::string& x = c < a.size() ? a[c] : emptyStrg;
                         const std::string& y = c < b.size() ? b[c] : emptyStrg;
                         // Compares as text, so "10" comes before "9".
                         return exact ? x < y : strcasecmp(x.c_str(), y.c_str()) < 0;
                     });
    return 0;
}

void VqTable::filterByRow(const std::string& column, const std::vector<std::string>& values, bool keep) {
    VQ_TRACE_FUNC();
    int index = headerIndex(column);
    if (index < 0 || tableRows.size() < 2) return;
    size_t c = size_t(index);
    // Goes from the end to the front, so that erasing a row does not shift rows still to be
    // checked. It stops at 1 and leaves the header.
    for (size_t r = tableRows.size() - 1; r >= 1; --r) {
        const auto& row = tableRows[r];
        bool match = c < row.size() && std::find(values.begin(), values.end(), row[c]) != values.end();
        // With keep set, rows without a match go; without it, rows with a match go. A row too
        // short for the column counts as no match.
        if (match != keep) tableRows.erase(tableRows.begin() + long(r));
    }
}

void VqTable::filterByHeader(const std::vector<std::string>& names) {
    VQ_TRACE_FUNC();
    if (tableRows.size() < 2) {
        VqErrorService::pushNewMsg("VqTable::filterByHeader: data empty");
        return;
    }
    std::vector<size_t> keep;
    // Columns keep the table's order, not the order of names. The break prevents a name given
    // twice from adding its column twice.
    for (size_t i = 0; i < tableRows[0].size(); ++i)
        for (const std::string& n : names)
            if (sameName(tableRows[0][i], n)) {
                keep.push_back(i);
                break;
            }
    std::vector<std::string> kept;
    // Taken before the loop below, which rewrites the header row too.
    for (size_t i : keep) kept.push_back(tableRows[0][i]);
    for (auto& row : tableRows) {
        std::vector<std::string> cells;
        for (size_t i : keep) cells.push_back(i < row.size() ? row[i] : filler);
        row.swap(cells);
    }
    listRows.erase(std::remove_if(listRows.begin(), listRows.end(),
                                  [&](const std::vector<std::string>& row) {
                                      return row.empty() ||
                                             std::none_of(kept.begin(), kept.end(),
                                                          [&](const std::string& k) { return sameName(k, row[0]); });
                                  }),
                   listRows.end());
    // The remaining columns have moved up, so the indexes are made anew: keeping columns 0 and 2
    // gives 0 and 1.
    columnMap.clear();
    for (size_t i = 0; i < kept.size(); ++i) columnMap.emplace(kept[i], i);
}

std::pair<size_t, size_t> VqTable::getSize() const {
    VQ_TRACE_FUNC();
    // The first number includes the header row; the second is the number of columns in the list
    // form.
    return {tableRows.size(), listRows.size()};
}

void VqTable::setCaseSensitive(bool on) { VQ_TRACE_FUNC(); caseSensitive = on; }
void VqTable::setSeparator(char c) { VQ_TRACE_FUNC(); separator = c; }
void VqTable::setListSeparator(const std::string& text) { VQ_TRACE_FUNC(); listSeparator = text; }

// The switch is kept in the owner's parser result, where show looks for it, so both need a table
// with an owner.
void VqTable::setDisplayAsTable(bool on) {
    VQ_TRACE_FUNC();
    if (on) {
        owner->setParserResultBit(VqCli::BIT_DISPLAY_TABLE);
    } else {
        owner->unsetParserResultBit(VqCli::BIT_DISPLAY_TABLE);
    }
}

void VqTable::show() {
    VQ_TRACE_FUNC();
    if (!owner->hasAnyParserResultBits(VqCli::BIT_DISPLAY_TABLE)) {
        VqErrorService::pushDebugMsg("VqTable::show: displayTable is off: return.");
        return;
    }
    bool asList = owner->hasAnyParserResultBits(VqCli::BIT_DISPLAY_LIST);
    bool machine = owner->getMachineReadableOutput();
    bool headerFilled = !tableRows.empty() && !tableRows[0].empty();
    bool listFilled = !listRows.empty() && !listRows[0].empty();
    // Machine output needs a header and the list form needs a list row; if both are asked for,
    // both must be there.
    if ((!machine || headerFilled) && (!asList || listFilled)) {
        VqErrorService::pushDebugMsg("VqTable::show: table as list = " + toString<bool>(asList) +
                                     " machineReadable = " + toString<bool>(machine));
        // Machine output wins over the list form and takes the table rows.
        if (machine) {
            extendedMachineReadableOutput(owner->getProgramName(), owner->getSubject(), owner->getVerb(), tableRows,
                                          owner->getFullDecode());
        } else {
            // The separator is passed as the underline character; it does not stand between
            // columns.
            formatedOutput(asList ? listRows : tableRows, separator);
        }
        return;
    }
    VqErrorService::pushNewMsg("VqTable::show: no data");
    // Nothing is printed here; the message and the return code are left with the owner.
    owner->setUserResponse("No data available.");
    owner->setExecCmdRc(1);
}
