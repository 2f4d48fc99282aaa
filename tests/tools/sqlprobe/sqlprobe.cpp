// sqlprobe: drives the SQL engine from the command line the way the policy
// compiler does: expressions as "SELECT (" EXPR ") FROM " table, search
// conditions per row of a fixture table, the tokenizer and the messages.
// Its output and exit codes are a fixed contract that later checks rely on:
// 0 success, 1 tokenizing/parsing/preparation failed, 2 open or fetch
// failed, 3 the probe's own errors (usage, fixtures).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "classes/basic/catalog.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/fctime.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlxfun.h"
#include "tests/tools/probeargs.h"
#include "tests/tools/sqltesthost/memdatabase.h"
#include "tests/tools/sqltesthost/memxattrmap.h"
#include "tests/tools/sqltesthost/textstream.h"

namespace {

// The text repeats by hand what parseOptions, main and the run functions accept, so a new option,
// subcommand or exit code has to be changed here as well.
const char kUsage[] =
    "usage: sqlprobe [--now 'YYYY-MM-DD HH:MM:SS[.ffffff]'] [--zone MINUTES]\n"
    "                [--table NAME=FILE.tsv]... [--host full|policy]\n"
    "                [--xattr NAME=HEX]... [--snap [FILESET/]NAME=ID]... [-v] SUBCOMMAND\n"
    "  expr [-v] 'EXPR'        value of SELECT (EXPR) FROM the subject's first row\n"
    "  search 'CONDITION'      numbers of the subject's rows that satisfy a\n"
    "                          WHERE or WHEN condition (or an empty text)\n"
    "  tokens 'TEXT'           one token a line: index, parser token, class,\n"
    "                          offset, length, value [, precision, scale]\n"
    "  query 'TEXT'            rows of a whole query over all rows of the\n"
    "                          tables, columns separated by a tab\n"
    "  msg CODE [P1..P5]       the message of an SQL code (-v: its class)\n"
    "The first --table is the subject; without one it is ONE (one row, no\n"
    "columns). --host full: the host has temporary tables and the enumerated\n"
    "type COLOR. --xattr: every row of the subject has the extended attribute\n"
    "NAME with the bytes HEX (none without the option); --snap: an entry of the\n"
    "snapshot-id map. Exit 0 done, 1 preparation failed, 2 evaluation failed, 3 usage\n"
    "or fixture errors.\n";

// The probe's own failure: message on stderr, exit 3.
int probeError(const std::string& message) {
    std::fprintf(stderr, "sqlprobe: %s\n", message.c_str());
    return 3;
}

// An empty message prints the usage text alone, as main wants when no subcommand is given. Callers
// return the 3 straight on as the exit code.
int usageError(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "sqlprobe: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    return 3;
}

// Sets *out only when the whole text is one decimal number within lo..hi. strtol stops at the
// first byte it cannot use, so "5x" leaves end at the x and fails, as does a text without digits;
// leading blanks and a sign are accepted.
bool parseInt(const char* text, long lo, long hi, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// 'YYYY-MM-DD HH:MM:SS[.ffffff]' into a date and a time of day.
bool parseInstant(const char* text, fcDate* date, fcTime* time) {
    int y, mo, d, h, mi, s, used = 0;
    // %n stores how many bytes were read and does not count as a conversion, so a full match
    // returns 6, not 7. used then tells where an optional fraction starts.
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
        return false;
    int usec = 0;
    const char* rest = text + used;
    if (*rest == '.') {
        int digits = 0;
        // The digits are read as a number and then scaled to microseconds: ".25" gives usec 25
        // after two digits, and four more multiplications by ten make it 250000. The loop stops
        // after six digits, so a seventh stays in rest and is refused below.
        for (rest++; *rest >= '0' && *rest <= '9' && digits < 6; rest++, digits++)
            usec = usec * 10 + (*rest - '0');
        if (digits == 0) return false;
        for (; digits < 6; digits++) usec *= 10;
    }
    if (*rest) return false;
    // sscanf checks the shape but not the ranges, so month 13 gets this far and it is the objects'
    // error state that decides. The outputs are set after both tests, so a refused text leaves the
    // caller's values alone.
    fcDate dd(y, mo, d, 0);
    fcTime tt(h, mi, s, usec);
    if (dd.hasError() || tt.hasError()) return false;
    *date = dd;
    *time = tt;
    return true;
}

// The settings of one run: parseOptions fills them, main may still set verbose for "expr -v", and
// the later functions get them as const.
struct Options {
    fcDate date;
    fcTime time;
    int zone = 0;
    bool verbose = false;
    bool fullHost = false;  // --host full
    // Kept in command-line order, because loadTables makes the first entry the subject.
    std::vector<std::pair<std::string, std::string>> tables;  // name, file
    std::vector<std::pair<std::string, std::string>> xattrs;  // name, bytes
    std::map<std::pair<std::string, std::string>, long> snaps;  // (fileset, name), id
};

// NAME=HEX (split at the last '='): the name and the bytes.
bool parseXattr(const std::string& text, std::string* name, std::string* bytes) {
    // Hex digits contain no '=', so cutting at the last one lets the name hold others: "a=b=4142"
    // is the name "a=b" with the hex text 4142.
    size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) return false;
    bytes->clear();
    // The name is stored only after the bytes were accepted; on failure *bytes may already have
    // been changed, so callers must not use it.
    if (!probeargs::parseHexBytes(text.c_str() + eq + 1, bytes)) return false;
    *name = text.substr(0, eq);
    return true;
}

// [FILESET/]NAME=ID: the fileset ("" for none), the snapshot name and id.
bool parseSnap(const std::string& text, std::string* fileset, std::string* name, long* id) {
    size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) return false;
    // The id must fit a non-negative 32-bit integer. It is parsed before the name is looked at, so
    // *id may be set although the function then fails.
    if (!parseInt(text.substr(eq + 1).c_str(), 0, 2147483647L, id)) return false;
    std::string full = text.substr(0, eq);
    // The first slash ends the fileset, and later ones belong to the name: "fs1/a/b=7" gives
    // fileset "fs1", name "a/b" and id 7.
    size_t slash = full.find('/');
    *fileset = slash == std::string::npos ? "" : full.substr(0, slash);
    *name = slash == std::string::npos ? full : full.substr(slash + 1);
    // With a slash both sides must be there, so "/s=3" and "fs1/=3" are refused, while "s=3"
    // passes with an empty fileset.
    return !name->empty() && (slash == std::string::npos || !fileset->empty());
}

// What the probe prints after the result lines: warnings in the order
// first seen, then the failure with its context.
class Report {
public:
    // The area is held by reference and read at each call, so the report shows the status of that
    // moment. It must outlive the report and be the same area that the query writes to.
    explicit Report(const sqlStatusArea& status) : r_status(status) {}

    // Remembers a warning held in the status area.
    void noteWarning() {
        // Codes 1 to 3 count as warnings; success, negative codes and 100 pass without a trace. A
        // repeated code is dropped but the first order is kept: 2, 1, 2 is remembered as 2, 1.
        int code = r_status.getSQLRC();
        if (code < 1 || code > 3) return;
        for (int c : r_warnings)
            if (c == code) return;
        r_warnings.push_back(code);
    }
    void printWarnings() const {
        for (int c : r_warnings) std::printf("SQLRC %d\n", c);
    }
    // SQLERR and, when the status holds a position, SQLCTX over the text
    // the user gave (shift: bytes of the text the probe put in front).
    void printFailure(const std::string& userText, int shift) const {
        printWarnings();
        fcString message;
        pcSQLError::formatMessage(r_status, message);
        std::printf("SQLERR %d: %s\n", r_status.getSQLRC(), message.c_str());
        // Offset and length both zero stand for "no position", so an error at the very start of
        // the text gets a context line only if its length is not zero.
        if (r_status.getOffset() == 0 && r_status.getLength() == 0) return;
        // Positions count from the start of the prepared text. For expr the prefix "SELECT (" is 8
        // bytes, so offset 10 becomes 2 in the user's text. An error in the part added behind the
        // expression would lie past its end and is pulled back to the end.
        int offset = r_status.getOffset() - shift;
        int textLength = int(userText.size());
        if (offset < 0) offset = 0;
        if (offset > textLength) offset = textLength;
        // A second status area carries the moved position, since the original is const here and
        // has to keep what the engine reported.
        sqlStatusArea moved;
        moved.installError(r_status.getSQLRC(), offset, r_status.getLength(), fcString(""),
                           nullptr);
        pcSQLError context;
        std::printf("SQLCTX: %s\n", context.getTokenContext3(userText.data(), textLength, moved));
    }

private:
    const sqlStatusArea& r_status;
    std::vector<int> r_warnings;
};

// The database, its subject table and a query, as the policy engine has
// them for one rule clause.
// The attribute service is always there, as in the policy engine; each row
// is a new file for its cache.
struct Host {
    // The database stores plain pointers to xam and snaps. All three are members of one Host, so
    // the maps stay at hand as long as queries run against db.
    Host(MemDatabase::Mode mode, const Options& opt) : db(mode) {
        xam.attrs = opt.xattrs;
        xam.announcedBy(&db);
        snaps.ids = opt.snaps;
        db.setXattrMap(&xam);
        db.setSnapidMap(&snaps);
    }
    MemDatabase db;
    MemXattrMap xam;
    MemSnapidMap snaps;
    // Points into a table that db owns; loadTables sets it before any subcommand runs.
    MemTableData* subject = nullptr;
    std::string subjectName;
};

// Returns 0 or the probe's exit code 3, with the reason already printed. Giving the same table
// name twice ends here too, because addTable refuses a name that is taken.
int loadTables(const Options& opt, Host& host) {
    for (const auto& t : opt.tables) {
        std::string error;
        MemTableData* data =
            host.db.addTableFromTSV(MemDatabase::PolicySchema, t.first.c_str(), t.second.c_str(),
                                    &error);
        if (!data) return probeError(error);
        if (!host.subject) {
            host.subject = data;
            host.subjectName = t.first;
        }
    }
    if (!host.subject) {
        host.subject = host.db.addTable(MemDatabase::PolicySchema, "ONE");
        if (!host.subject) return probeError("table ONE cannot be added");
        // No columns means a row of no cells, which passes addRow's count check. The row itself is
        // needed: without it "SELECT (1+1) FROM ONE" would have nothing to deliver.
        host.subject->addRow(nullptr, 0);
        host.subjectName = "ONE";
    }
    // Never warning 3: the policy engine's table holds one file.
    host.subject->setEstimatedSize(1);
    return 0;
}

// Wraps the expression into a whole query, so "1+1" on the default table becomes "SELECT (1+1)
// FROM ONE". Every failure position then has to be shifted back by the prefix.
int runExpr(const Options& opt, Host& host, const std::string& expr) {
    static const char kPrefix[] = "SELECT (";
    std::string text = kPrefix + expr + ") FROM " + host.subjectName;
    sqlStatusArea status;
    Report report(status);
    sqlQuery* q = sqlQuery::create(&host.db, &status);
    int exitCode = 0;
    if (q->prepare(MemDatabase::PolicySchema, text.data(), int(text.size()), 1) != 0) {
        // sizeof counts the closing zero byte of the array, hence the minus 1 to get the 8 bytes
        // of the prefix.
        report.printFailure(expr, int(sizeof kPrefix) - 1);
        sqlQuery::destroy(q);
        return 1;
    }
    // getSQLRC yields one code at a time, so warnings are collected after each step, before the
    // next engine call can replace them.
    report.noteWarning();
    // Narrows the table to its first row before the query is opened. If the table is empty, no
    // value line is printed and the exit code stays 0.
    host.subject->selectRow(0);
    host.xam.newFile();
    if (q->open(opt.date, opt.time, opt.zone, "") != 0) {
        exitCode = 2;
    } else if (q->fetch() == 0) {
        report.noteWarning();
        sqlValueBase* v = q->getColumnValue(0);
        TextStream value, type;
        if (v && !v->isNullValue())
            v->toChar(value);
        else
            value.text = "NULL";
        std::printf("%s\n", value.text.c_str());
        // The type line depends on the value object and not on its content, so with -v a NULL
        // result shows its type as well.
        if (opt.verbose && v) {
            v->describeType(type);
            std::printf("%s\n", type.text.c_str());
        }
    } else if (status.getSQLRC() < 0) {
        // A fetch without a row is a failure only when the code is negative; the plain end of data
        // leaves the exit code at 0.
        exitCode = 2;
    }
    report.noteWarning();
    if (exitCode)
        report.printFailure(expr, int(sizeof kPrefix) - 1);
    else
        report.printWarnings();
    // The query is a bare pointer, so each way out of the function has to destroy it. That happens
    // after the report and while status, whose address the query was given, still exists.
    sqlQuery::destroy(q);
    return exitCode;
}

// The condition is prepared once and then opened and fetched for each row, so a preparation error
// shows up once and evaluation errors belong to the row at hand.
int runSearch(const Options& opt, Host& host, const std::string& condition) {
    sqlStatusArea status;
    Report report(status);
    sqlQuery* q = sqlQuery::create(&host.db, &status);
    if (q->prepareSearch(MemDatabase::PolicySchema, host.subjectName.c_str(), condition.data(),
                         int(condition.size()), 1) != 0) {
        // The engine was given the user's text itself, so positions need no shift.
        report.printFailure(condition, 0);
        sqlQuery::destroy(q);
        return 1;
    }
    report.noteWarning();
    int exitCode = 0;
    // As the policy engine does per file: the row alone in the table, then
    // open and fetch; the first failing row ends the search.
    for (int r = 0; r < host.subject->getRowCount() && exitCode == 0; r++) {
        host.subject->selectRow(r);
        host.xam.newFile();
        if (q->open(opt.date, opt.time, opt.zone, "") != 0) {
            exitCode = 2;
        } else if (q->fetch() == 0) {
            // Rows are numbered from 1 for the user. A row that fails the condition makes fetch
            // return non-zero without a negative code, and nothing is printed for it.
            std::printf("%d\n", r + 1);
        } else if (status.getSQLRC() < 0) {
            exitCode = 2;
        }
        report.noteWarning();
    }
    // Lifts the one-row window left by the loop, after a failure too, so the subject is whole
    // again.
    host.subject->selectAllRows();
    if (exitCode)
        report.printFailure(condition, 0);
    else
        report.printWarnings();
    sqlQuery::destroy(q);
    return exitCode;
}

// A whole query over every row of the tables; each row as its columns'
// texts separated by one tab. Failures and warnings as for expr.
int runQuery(const Options& opt, Host& host, const std::string& text) {
    // Unlike expr and search, this selects no row and does not call newFile between rows: the
    // query scans the tables by itself.
    sqlStatusArea status;
    Report report(status);
    sqlQuery* q = sqlQuery::create(&host.db, &status);
    if (q->prepare(MemDatabase::PolicySchema, text.data(), int(text.size()), 1) != 0) {
        report.printFailure(text, 0);
        sqlQuery::destroy(q);
        return 1;
    }
    report.noteWarning();
    int exitCode = 0;
    if (q->open(opt.date, opt.time, opt.zone, "") != 0) {
        exitCode = 2;
    } else {
        // Any non-zero result ends the loop; the sign of the code afterwards tells an error from
        // the end of the data. Rows printed before an error stay in the output.
        while (q->fetch() == 0) {
            report.noteWarning();
            std::string line;
            for (int i = 0; i < q->getDegree(); i++) {
                sqlValueBase* v = q->getColumnValue(i);
                TextStream value;
                if (v && !v->isNullValue())
                    v->toChar(value);
                else
                    value.text = "NULL";
                // The tab goes in front of each column but the first, so a row has no trailing
                // tab: the values 7 and NULL give "7", a tab and "NULL".
                line += (i ? "\t" : "") + value.text;
            }
            std::printf("%s\n", line.c_str());
        }
        if (status.getSQLRC() < 0) exitCode = 2;
    }
    report.noteWarning();
    if (exitCode)
        report.printFailure(text, 0);
    else
        report.printWarnings();
    sqlQuery::destroy(q);
    return exitCode;
}

int runTokens(Host& host, const std::string& text) {
    sqlLex lex(&host.db, nullptr);
    int rc = lex.tokenize(text.data(), int(text.size()));
    const sqlLexAdapter* adapter = sqlLex::s_adP;
    // getTag is compared with parser token numbers, so the lexer's own literal classes are first
    // translated by its adapter.
    int numeric[3] = {adapter->parserToken(sqlLex::INTEGER_LITERAL),
                      adapter->parserToken(sqlLex::DECIMAL_LITERAL),
                      adapter->parserToken(sqlLex::FLOAT_LITERAL)};
    // The tokens are printed before rc is examined, so a text that fails still shows what the
    // lexer holds, followed by the error.
    for (int i = 0; i < lex.getCount(); i++) {
        int tag = lex.getTag(i);
        std::printf("%d\t%d\t%d\t%d\t%d\t%s", i, tag, lex.getClass(i), lex.getOffset(i),
                    lex.getLength(i), lex.getValue(i));
        // Numeric literals get two more fields, so a line has eight fields for them and six for
        // other tokens.
        if (tag == numeric[0] || tag == numeric[1] || tag == numeric[2])
            std::printf("\t%d\t%d", lex.getPrecision(i), lex.getScale(i));
        std::printf("\n");
    }
    if (rc == 0) return 0;
    int offset = 0, length = 0;
    const char* bad = lex.getBadToken(&offset, &length);
    sqlStatusArea status;
    // The lexer has its own error codes; mapping them to SQL codes lets printFailure report them
    // in the same form as a failed preparation.
    status.installError(sqlQuery::lexerCodeToSQL(rc), offset, length, fcString(bad), nullptr);
    Report(status).printFailure(text, 0);
    return 1;
}

int runMsg(const Options& opt, const std::vector<std::string>& args) {
    long code = 0;
    // Six arguments are the code and P1 to P5. The bounds keep the code within int for the cast
    // below.
    if (args.empty() || args.size() > 6 || !parseInt(args[0].c_str(), -2147483647L, 2147483647L, &code))
        return usageError("msg needs a numeric CODE and at most five parameters");
    sqlStatusArea status;
    // P1 and P2 travel with installError, a missing P1 as an empty text and a missing P2 as null.
    // From P3 on the index in args equals the parameter number, so args[3] is set as parameter 3.
    status.installError(int(code), 0, 0, fcString(args.size() > 1 ? args[1].c_str() : ""),
                        args.size() > 2 ? args[2].c_str() : nullptr);
    for (size_t i = 3; i < args.size(); i++) status.setParm(int(i), args[i].c_str());
    fcString text;
    int cls = pcSQLError::formatMessage(status, text);
    std::printf("%s\n", text.c_str());
    if (opt.verbose) std::printf("%d\n", cls);
    return 0;
}

// Options up to the subcommand; *next is the subcommand's index.
int parseOptions(int argc, char** argv, Options& opt, int* next) {
    fcTimestamp now;
    // The current UTC time is the default. Results that must repeat from run to run need --now,
    // which replaces both date and time.
    now.set(fcDate::utcNow);
    opt.date = now.getDate();
    opt.time = now.getTime();
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-v") {
            opt.verbose = true;
            continue;
        }
        // The first argument without a leading "--" ends the options, so an unknown "-x" is taken
        // for the subcommand and refused by main.
        if (a.rfind("--", 0) != 0) break;
        std::string value;
        size_t eq = a.find('=');
        // The cut is at the first '=': "--table=T=f.tsv" is the option --table with the value
        // "T=f.tsv". Without an '=' the whole argument is the name.
        std::string name = a.substr(0, eq);
        // The name is checked before a value is fetched, so an unknown option at the end is
        // reported as unknown and not as lacking a value.
        if (name != "--now" && name != "--zone" && name != "--table" && name != "--host" &&
            name != "--xattr" && name != "--snap")
            return usageError("unknown option " + a);
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else {
            if (i + 1 >= argc) return usageError(name + " needs a value");
            // The next argument is taken whatever it looks like, so "--zone -60" works; the extra
            // step of i keeps it from being read as an option.
            value = argv[++i];
        }
        if (name == "--now") {
            if (!parseInstant(value.c_str(), &opt.date, &opt.time))
                return usageError("--now wants 'YYYY-MM-DD HH:MM:SS[.ffffff]': " + value);
        } else if (name == "--host") {
            if (value != "full" && value != "policy")
                return usageError("--host wants full or policy: " + value);
            opt.fullHost = value == "full";
        } else if (name == "--zone") {
            long z = 0;
            if (!parseInt(value.c_str(), -100000, 100000, &z))
                return usageError("--zone wants minutes: " + value);
            opt.zone = int(z);
        } else if (name == "--xattr") {
            std::string n, bytes;
            if (!parseXattr(value, &n, &bytes))
                return usageError("--xattr wants NAME=HEX (an even number of hex digits): " + value);
            opt.xattrs.emplace_back(n, bytes);
        } else if (name == "--snap") {
            std::string fileset, n;
            long id = 0;
            if (!parseSnap(value, &fileset, &n, &id))
                return usageError("--snap wants [FILESET/]NAME=ID: " + value);
            // A repeated snapshot key replaces the earlier id, whereas --xattr and --table add an
            // entry each time.
            opt.snaps[{fileset, n}] = id;
        } else {
            // Here the first '=' separates, so the file name may contain others: "T=a=b.tsv" is
            // table T from file "a=b.tsv".
            size_t at = value.find('=');
            if (at == std::string::npos || at == 0 || at + 1 == value.size())
                return usageError("--table wants NAME=FILE.tsv: " + value);
            opt.tables.emplace_back(value.substr(0, at), value.substr(at + 1));
        }
    }
    *next = i;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    InitPelvoNLS();
    sqlxfuns_use(nullptr);

    Options opt;
    int next = 0;
    if (int rc = parseOptions(argc, argv, opt, &next)) return rc;
    if (next >= argc) return usageError("");
    std::string command = argv[next++];
    std::vector<std::string> args(argv + next, argv + argc);

    // Served before the host is built, because a message needs no tables; files named by --table
    // are not opened for it.
    if (command == "msg") return runMsg(opt, args);
    if (command != "expr" && command != "search" && command != "tokens" && command != "query")
        return usageError("unknown subcommand " + command);
    // Only the first argument is tried as the option, so "expr -v" alone fails for lack of a text,
    // while in "expr -v -v" the second one is the expression.
    if (command == "expr" && !args.empty() && args[0] == "-v") {
        opt.verbose = true;
        args.erase(args.begin());
    }
    if (args.size() != 1) return usageError(command + " takes exactly one text");

    Host host(opt.fullHost ? MemDatabase::FullMode : MemDatabase::PolicyMode, opt);
    // The fixtures are loaded for every remaining subcommand, tokens included, so a bad file ends
    // with exit 3 before the text is looked at.
    if (int rc = loadTables(opt, host)) return rc;
    if (command == "tokens") return runTokens(host, args[0]);
    if (command == "expr") return runExpr(opt, host, args[0]);
    if (command == "query") return runQuery(opt, host, args[0]);
    return runSearch(opt, host, args[0]);
}
