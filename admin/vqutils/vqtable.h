// Tables for people and for scripts: aligned columns with an underline row,
// and colon-separated "-Y" records with ':' and '%' percent-encoded. VqTable
// collects rows from name/value pairs or other tools' -Y output, filters,
// sorts and shows them as its owner's command line asks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Declares printing functions that take a complete set of rows, a comparison object, and a table
// that holds its rows in memory. VqTable keeps two separate row sets, tableRows and listRows, and
// its insert, append, replace, sort and filter methods are non-const, while getColumn, getSize and
// the two row getters leave it unchanged. VqComparatorFactory can be called with two rows or with
// one value, so one class offers both an ordering and a test.
class VqCli;

// Each row is a vector of its own, so nothing in the type keeps rows equal in length.
typedef std::vector<std::vector<std::string>> VqRows;

void formatedOutput(const VqRows& rows, char underline);
void machineReadableOutput(const std::string& program, const std::string& subject, const std::string& verb,
                           const VqRows& rows);
void extendedMachineReadableOutput(const std::string& program, const std::string& subject, const std::string& verb,
                                   const VqRows& rows, bool encodeNewlines);

// The constructor is private, so code outside the class gets its objects from the two static
// functions.
class VqComparatorFactory {
public:
    // Bit flags that can be combined: CASE_SENSITIVE | NEGATE is 3.
    enum Options : uint64_t { CASE_SENSITIVE = 1, NEGATE = 2 };

    static VqComparatorFactory* getVectorComparator(int column, uint64_t options);
    static VqComparatorFactory* getUnaryStrComp(const std::string& text, uint64_t options);

    bool operator()(const std::vector<std::string>& row1, const std::vector<std::string>& row2) const;
    bool operator()(const std::string& value) const;
    bool stringComperator(const std::string& a, const std::string& b) const;

private:
    VqComparatorFactory(const std::string& text, uint64_t options, int column);
    [[noreturn]] void misuse(const char* message) const;

    std::string text;
    uint64_t options;
    bool negate;
    bool affirm;
    int column;
};

class VqTable {
public:
    VqTable(VqCli* owner, char separator, bool caseSensitive);

    void insert(const std::vector<std::string>& names, const std::vector<std::string>& values);
    void append(const std::vector<const std::string*>& lines);
    void append(const std::vector<std::string>& lines);
    void append(const std::vector<std::string>* lines);
    void append(const std::string& text);
    void append(const std::map<std::string, std::string>& perNode);
    void append(const std::map<std::string, std::string>* perNode);
    std::vector<std::string> getColumn(const std::string& name) const;
    void replaceHeader(const std::string& oldName, const std::string& newName);
    void replaceValue(const std::string& column, const std::string& oldValue, const std::string& newValue);
    void replaceAllSubstrings(const std::string& oldText, const std::string& newText);
    int sortTable(const std::string& column, uint64_t options);
    void filterByRow(const std::string& column, const std::vector<std::string>& values, bool keep);
    void filterByHeader(const std::vector<std::string>& names);
    std::pair<size_t, size_t> getSize() const;
    void setCaseSensitive(bool on);
    void setSeparator(char c);
    void setListSeparator(const std::string& text);
    void setDisplayAsTable(bool on);
    void show();

    // Gives a view, not a snapshot: the reference follows later changes and must not outlive the
    // table.
    const VqRows& getTableRows() const { return tableRows; }
    const VqRows& getListRows() const { return listRows; }

private:
    bool sameName(const std::string& a, const std::string& b) const;
    int headerIndex(const std::string& name) const;
    // The iterator can become invalid when rows are added or removed.
    VqRows::iterator listRow(const std::string& name);

    // Not deleted with the table: no destructor is declared, and the implicit one leaves a raw
    // pointer alone.
    VqCli* owner;
    std::map<std::string, size_t> columnMap;
    VqRows tableRows;
    VqRows listRows;
    char separator;
    std::string listSeparator;
    std::string filler;
    bool caseSensitive;
};
