// evalbench: the per-file cost of rule evaluation, side by side with an
// embedded SQL library. One run generates synthetic file rows and, for each
// condition, counts the matching rows three ways:
//   engine  - the policy engine's own per-file path: the policy database and
//             its one-row FILE_ALL table over a pcFileAttr, the condition
//             prepared once with prepareSearch; per file the record is set
//             from the file's attributes, then open and fetch;
//   perrow  - SQLite, a prepared statement per row: bind the columns the
//             predicate reads, step, reset;
//   scan    - SQLite, SELECT count(*) ... WHERE over an in-memory table of
//             the rows.
// It prints rows per second per path and the ratios engine/perrow and
// engine/scan; the exit code is 1 when the three counts disagree, so the
// smoke test only checks agreement. Benchmark only: no program links SQLite.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
#include "pc/pcsqldb.h"
#include "pc/pctffile.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlxfun.h"

namespace {

// The evaluation instant: 2026-06-01 00:00:00 UTC.
constexpr long EvalSeconds = 1780272000L;

// The columns the SQLite forms may bind.
enum BindColumn { BName, BPath, BFileset, BSize, BAccess, BKb, BindCount };
const char* const BindNames[BindCount] = {"name", "path_name", "fileset_name", "file_size",
                                          "access_time", "kb_allocated"};

struct Condition {
    const char* key;
    const char* engine;  // the WHERE clause over FILE_ALL, as a rule holds it
    const char* sqlite;  // the same predicate over the table's columns
    const char* perRow;  // the same with ?N parameters (N = BindColumn + 1)
};

// Times are seconds since the epoch in the SQLite forms; a day number is the
// integer day of a UTC instant (the engine evaluates in UTC, zone 0).
const Condition Conditions[] = {
    {"blank", " ", "1", "1"},
    {"a", "WHERE FILE_SIZE > 1048576 AND NAME LIKE '%.tmp'",
     "file_size > 1048576 AND name LIKE '%.tmp'", "?4 > 1048576 AND ?1 LIKE '%.tmp'"},
    {"b",
     "WHERE (DAYS(CURRENT_TIMESTAMP) - DAYS(ACCESS_TIME)) > 30 AND KB_ALLOCATED > 1024 AND "
     "FILESET_NAME = 'home'",
     "(1780272000 / 86400 - access_time / 86400) > 30 AND kb_allocated > 1024 AND "
     "fileset_name = 'home'",
     "(1780272000 / 86400 - ?5 / 86400) > 30 AND ?6 > 1024 AND ?3 = 'home'"},
    {"c", "WHERE NAME LIKE '%.o' OR NAME LIKE '%.tmp' OR PATH_NAME LIKE '/vorq/fs1/scratch/%'",
     "name LIKE '%.o' OR name LIKE '%.tmp' OR path_name LIKE '/vorq/fs1/scratch/%'",
     "?1 LIKE '%.o' OR ?1 LIKE '%.tmp' OR ?2 LIKE '/vorq/fs1/scratch/%'"},
};

struct Row {
    std::string name, path, fileset;
    vorq_iattr64 attr;
};

// A small deterministic generator, so every run sees the same rows.
struct Random {
    unsigned long long s;
    unsigned next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return unsigned(s >> 33);
    }
    unsigned below(unsigned n) { return next() % n; }
};

std::vector<Row> makeRows(int count) {
    static const char* const Filesets[] = {"home", "scratch", "proj", "root"};
    static const char* const Suffixes[] = {".tmp", ".o", ".c", ".txt", ".dat", ".h", ".log",
                                           ".tmp.gz", ""};
    static const char* const Stems[] = {"core", "data", "résumé", "build", "x", "notes", "日本",
                                        "output_file_with_a_longer_name"};
    std::vector<Row> rows(static_cast<size_t>(count));
    Random r{12345};
    for (int i = 0; i < count; i++) {
        Row& row = rows[size_t(i)];
        const char* fileset = Filesets[r.below(4)];
        row.name = std::string(Stems[r.below(8)]) + std::to_string(r.below(1000)) +
                   Suffixes[r.below(9)];
        row.fileset = fileset;
        row.path = std::string("/vorq/fs1/") + fileset + "/u" + std::to_string(r.below(200)) +
                   "/d" + std::to_string(r.below(50)) + "/" + row.name;
        vorq_iattr64& a = row.attr;
        a = vorq_iattr64();
        a.ia_version = 3;
        a.ia_mode = 0100644;
        a.ia_uid = 1000 + r.below(50);
        a.ia_gid = 100 + r.below(5);
        a.ia_inode = 1000 + unsigned(i);
        a.ia_nlink = 1;
        // Sizes spread over 0 to 64 MiB on a log scale.
        const unsigned shift = r.below(27);
        a.ia_size = Int64((1ULL << shift) + r.below(1u << (shift > 1 ? shift - 1 : 1)));
        a.ia_blocks = (a.ia_size + 511) / 512;
        a.ia_atime.tv_sec = EvalSeconds - long(r.below(90u * 86400u));
        a.ia_atime.tv_nsec = long(r.below(1000000000u));
        a.ia_mtime = a.ia_atime;
        a.ia_ctime = a.ia_atime;
        a.ia_createtime = a.ia_atime;
        a.ia_blocksize = 1 << 20;
    }
    return rows;
}

long long kbAllocated(const vorq_iattr64& a) { return (a.ia_blocks + 1) / 2; }

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// ---- the engine ----

struct Engine {
    pcFileAttr attr;
    pcSQLFileTableFactory placement, all, events;
    pcSQLDatabase db;
    sqlStatusArea status;
    fcDate date;
    fcTime time;

    Engine()
        : placement(attr, pcFileIterator::tableDeclForPlacement),
          all(attr, pcFileIterator::tableDeclAll),
          events(attr, pcFileIterator::tableDeclLWEvents),
          db(placement, all, events) {
        sqlxfuns_use(nullptr);
        pcFileIterator::tableLWEvents_fixup();
        const fcTimestamp at(EvalSeconds, 0);
        date = at.getDate();
        time = at.getTime();
    }

    // -1 when the condition does not prepare. Kept out of line, so that a
    // profiler can collect this loop alone.
    [[gnu::noinline]] long long count(const char* condition, const std::vector<Row>& rows, double* elapsed) {
        sqlQuery* q = sqlQuery::create(&db, &status);
        if (q->prepareSearch(pcSQLDatabase::StandardSchemaName, "FILE_ALL", condition,
                             int(std::strlen(condition)), 1) != 0) {
            std::fprintf(stderr, "evalbench: engine prepare failed: %d\n", status.getSQLRC());
            sqlQuery::destroy(q);
            return -1;
        }
        long long hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Row& row : rows) {
            attr.set(row.attr, row.name.c_str(), row.path.c_str(), row.fileset.c_str(), "system",
                     false);
            if (q->open(date, time, 0, "") == 0 && q->fetch() == 0) hits++;
        }
        *elapsed = seconds(start);
        q->close();
        sqlQuery::destroy(q);
        return hits;
    }
};

// ---- SQLite ----

bool sqliteOk(sqlite3* db, int rc, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "evalbench: sqlite %s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

void bindColumn(sqlite3_stmt* st, int column, const Row& row) {
    switch (column) {
        case BName: sqlite3_bind_text(st, column + 1, row.name.data(), int(row.name.size()), SQLITE_STATIC); break;
        case BPath: sqlite3_bind_text(st, column + 1, row.path.data(), int(row.path.size()), SQLITE_STATIC); break;
        case BFileset:
            sqlite3_bind_text(st, column + 1, row.fileset.data(), int(row.fileset.size()), SQLITE_STATIC);
            break;
        case BSize: sqlite3_bind_int64(st, column + 1, row.attr.ia_size); break;
        case BAccess: sqlite3_bind_int64(st, column + 1, row.attr.ia_atime.tv_sec); break;
        case BKb: sqlite3_bind_int64(st, column + 1, kbAllocated(row.attr)); break;
        default: break;
    }
}

struct Lite {
    sqlite3* db = nullptr;
    bool ok = false;

    explicit Lite(const std::vector<Row>& rows) {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) return;
        if (!sqliteOk(db, sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr), "pragma"))
            return;
        std::string create = "CREATE TABLE files(";
        for (int c = 0; c < BindCount; c++) create += std::string(c ? ", " : "") + BindNames[c];
        create += ")";
        if (!sqliteOk(db, sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), "create")) return;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        if (!sqliteOk(db, sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?1,?2,?3,?4,?5,?6)", -1, &ins, nullptr), "insert"))
            return;
        for (const Row& row : rows) {
            for (int c = 0; c < BindCount; c++) bindColumn(ins, c, row);
            if (!sqliteOk(db, sqlite3_step(ins), "insert")) return;
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        ok = true;
    }
    ~Lite() { sqlite3_close(db); }

    long long perRow(const Condition& c, const std::vector<Row>& rows, double* elapsed) {
        const std::string text = std::string("SELECT 1 WHERE ") + c.perRow;
        sqlite3_stmt* st = nullptr;
        if (!sqliteOk(db, sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr), "prepare")) return -1;
        // Only the parameters the predicate uses are bound per row.
        std::vector<int> used;
        for (int col = 0; col < BindCount; col++) {
            std::string p("?");
            p += std::to_string(col + 1);
            if (std::strstr(c.perRow, p.c_str())) used.push_back(col);
        }
        long long hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Row& row : rows) {
            for (int col : used) bindColumn(st, col, row);
            if (sqlite3_step(st) == SQLITE_ROW) hits++;
            sqlite3_reset(st);
        }
        *elapsed = seconds(start);
        sqlite3_finalize(st);
        return hits;
    }

    long long scan(const Condition& c, double* elapsed) {
        const std::string text = std::string("SELECT count(*) FROM files WHERE ") + c.sqlite;
        sqlite3_stmt* st = nullptr;
        if (!sqliteOk(db, sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr), "prepare")) return -1;
        const auto start = std::chrono::steady_clock::now();
        long long hits = -1;
        if (sqlite3_step(st) == SQLITE_ROW) hits = sqlite3_column_int64(st, 0);
        *elapsed = seconds(start);
        sqlite3_finalize(st);
        return hits;
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: evalbench [--rows N] [--cond blank,a,b,c] [--repeat R]\n"
                 "  counts the rows matching each condition through the engine's per-file\n"
                 "  path and through SQLite (per row and table scan); prints rows/s and\n"
                 "  the ratios; exit 1 when the counts disagree\n");
    return 2;
}

double rate(int rows, double elapsed) { return elapsed > 0 ? rows / elapsed / 1e6 : 0; }

}  // namespace

int main(int argc, char** argv) {
    int rowCount = 1000000;
    int repeat = 1;
    std::string conds = "blank,a,b,c";
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            rowCount = std::atoi(argv[++i]);
        } else if (a == "--cond" && i + 1 < argc) {
            conds = argv[++i];
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (rowCount <= 0 || repeat <= 0) return usage();
    for (size_t from = 0; from <= conds.size();) {
        size_t to = conds.find(',', from);
        if (to == std::string::npos) to = conds.size();
        const std::string key = conds.substr(from, to - from);
        bool known = false;
        for (const Condition& c : Conditions) known = known || key == c.key;
        if (!known) {
            std::fprintf(stderr, "evalbench: unknown condition '%s'\n", key.c_str());
            return usage();
        }
        from = to + 1;
    }

    const std::vector<Row> rows = makeRows(rowCount);
    Engine engine;
    Lite lite(rows);
    if (!lite.ok) return 1;

    std::printf("rows %d, best of %d; M rows/s\n", rowCount, repeat);
    std::printf("%-6s %10s %10s %10s %10s %9s %9s\n", "cond", "matches", "engine", "perrow",
                "scan", "eng/row", "eng/scan");
    bool agree = true;
    for (const Condition& c : Conditions) {
        if (("," + conds + ",").find(std::string(",") + c.key + ",") == std::string::npos) continue;
        double bestEngine = 0, bestRow = 0, bestScan = 0;
        long long nEngine = -1, nRow = -1, nScan = -1;
        for (int r = 0; r < repeat; r++) {
            double t = 0;
            nEngine = engine.count(c.engine, rows, &t);
            if (r == 0 || t < bestEngine) bestEngine = t;
            nRow = lite.perRow(c, rows, &t);
            if (r == 0 || t < bestRow) bestRow = t;
            nScan = lite.scan(c, &t);
            if (r == 0 || t < bestScan) bestScan = t;
        }
        const double e = rate(rowCount, bestEngine), pr = rate(rowCount, bestRow),
                     sc = rate(rowCount, bestScan);
        std::printf("%-6s %10lld %10.2f %10.2f %10.2f %9.2f %9.2f\n", c.key, nEngine, e, pr, sc,
                    pr > 0 ? e / pr : 0, sc > 0 ? e / sc : 0);
        if (nEngine < 0 || nEngine != nRow || nEngine != nScan) {
            std::printf("%-6s counts disagree: engine %lld, perrow %lld, scan %lld\n", c.key,
                        nEngine, nRow, nScan);
            agree = false;
        }
    }
    return agree ? 0 : 1;
}
