// Loading and reading the external tables. The loader reads whole lines
// (getline), so a long line never turns its tail into a row of its own.
#include "util/xam/xtable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/xam/ixam.h"

// Parses colon-separated lines into named in-memory tables and answers cell lookups by table,
// column and key. Both load functions create the shared master on demand and feed a fresh Loader
// line by line, which stores into its current table. Lookups go from table name to column position
// to key, answering 2 when a step finds nothing. Nothing here locks, so loads must finish before
// lookups run in other threads.
MasterXtable* masterXtableP = nullptr;

// The reference stays valid as tables are added, since std::map does not move its elements; Loader
// keeps its address between lines.
Xtable& MasterXtable::locate(const fcString& name) { return tables[name]; }

const Xtable* MasterXtable::find(const char* name, int length) const {
    auto t = tables.find(fcString(name, length));
    return t == tables.end() ? nullptr : &t->second;
}

int Xtable::columnPosition(const char* name, int length) const {
    for (int i = int(columns.size()) - 1; i >= 0; i--) {
        const fcString& c = columns[size_t(i)];
        if (c.length() == length && std::memcmp(c.c_str(), name, size_t(length)) == 0) return i;
    }
    return -1;
}

int Xtable::cell(fcString& out, int position, const char* key, int keyLength) const {
    auto row = rows.find(fcString(key, keyLength));
    if (row == rows.end()) return 2;
    if (position == 0) {
        out = row->first;
        return 0;
    }
    // Stored values leave out the key, so position 1 is element 0. With columns K:A:B, a row "k:1"
    // has no element for B (position 2) and gives 2, not an empty cell.
    if (size_t(position - 1) >= row->second.size()) return 2;
    out = row->second[size_t(position - 1)];
    return 0;
}

namespace {

// One load's position: the current table and whether its next line names
// the columns.
class Loader {
public:
    void line(const char* text, size_t length) {
        std::vector<fcString> fields = split(text, length);
        if (fields.empty()) return;
        // "::T" splits into two empty fields and "T"; further fields are ignored. Naming an
        // existing table continues it: its column names are replaced and its rows merged.
        if (fields.size() >= 3 && fields[0].isEmpty() && fields[1].isEmpty() && !fields[2].isEmpty()) {
            current = &masterXtableP->locate(fields[2]);
            columnLine = true;
            return;
        }
        if (!current) current = &masterXtableP->locate(fcString());
        if (columnLine) {
            current->columns = std::move(fields);
            columnLine = false;
            return;
        }
        // The key is copied before the erase shifts the values down. A repeated key replaces the
        // whole earlier row.
        fcString key = fields[0];
        fields.erase(fields.begin());
        current->rows[key] = std::move(fields);
    }

private:
    // Fields at ":"; a separator at the end adds no field, an empty line has
    // none.
    static std::vector<fcString> split(const char* text, size_t length) {
        std::vector<fcString> fields;
        size_t start = 0;
        while (start < length) {
            const void* colon = std::memchr(text + start, ':', length - start);
            size_t end = colon ? size_t(static_cast<const char*>(colon) - text) : length;
            fields.emplace_back(text + start, int(end - start));
            if (!colon) break;
            start = end + 1;
        }
        return fields;
    }

    Xtable* current = nullptr;
    // Starts true, so without a "::NAME" line the first non-empty line names columns instead of
    // becoming a row.
    bool columnLine = true;
};

void ensureMaster() {
    if (!masterXtableP) masterXtableP = new MasterXtable();
}

// The exit of a command as a code: its exit byte when set, else the status.
int commandStatus(int status) {
    if (status == -1) return errno ? errno : -1;
    // Exit code 3 arrives as 0x0300 and becomes 3; a command killed by a signal has a zero exit
    // byte, so its raw nonzero status is returned.
    if (status & 0xFF00) return (status >> 8) & 0xFF;
    return status;
}

}  // namespace

void xtable_load_text(const char* text, size_t length) {
    ensureMaster();
    Loader loader;
    size_t start = 0;
    while (start < length) {
        const void* nl = std::memchr(text + start, '\n', length - start);
        size_t end = nl ? size_t(static_cast<const char*>(nl) - text) : length;
        loader.line(text + start, end - start);
        start = end + 1;
    }
}

int xtable_load(const char* source) {
    if (!source) return EINVAL;
    bool command = source[0] == '|';
    errno = 0;
    FILE* in = command ? popen(source + 1, "r") : std::fopen(source, "r");
    if (!in) return errno ? errno : EINVAL;
    ensureMaster();
    Loader loader;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    errno = 0;
    while ((n = getline(&line, &capacity, in)) >= 0) {
        size_t length = size_t(n);
        if (length > 0 && line[length - 1] == '\n') length--;
        loader.line(line, length);
        // Keeps a stale errno from being reported as the error of a later read.
        errno = 0;
    }
    // getline returns -1 both at end of input and on failure; ferror tells them apart.
    int rc = std::ferror(in) ? (errno ? errno : EIO) : 0;
    std::free(line);
    if (command) {
        // pclose must run even after a read error, to reap the command; the read error then takes
        // precedence.
        int status = pclose(in);
        if (rc == 0) rc = commandStatus(status);
    } else {
        std::fclose(in);
    }
    return rc;
}

// ---- lookups of the attribute service ----

int iXAM::xtable(fcString& out, const char* table, int tableLength, const char* column,
                 int columnLength, const char* key, int keyLength) {
    if (!masterXtableP) return 2;
    const Xtable* t = masterXtableP->find(table, tableLength);
    if (!t) return 2;
    int position = t->columnPosition(column, columnLength);
    if (position < 0) return 2;
    return t->cell(out, position, key, keyLength);
}

sqlXattrMap::XtableCurry* iXAM::makeXtableCurry(const char* table, int tableLength,
                                                const char* column, int columnLength) {
    const Xtable* t = masterXtableP ? masterXtableP->find(table, tableLength) : nullptr;
    int position = t ? t->columnPosition(column, columnLength) : -1;
    // An unknown table or column still yields an object, not null. A good one has both resolved
    // already, so each call only searches for the key.
    if (position < 0) return new XtableCurryBad();
    return new XtableCurryGood(*t, position);
}

int iXAM::XtableCurryGood::operator()(fcString& out, const char* key, int keyLength) {
    return g_table.cell(out, g_position, key, keyLength);
}
