// The probe's lookup subcommands: match (every row of attributes against
// every rule list of a compiled policy, through findMLRule) and query (a
// whole SQL query over the file tables for one row), with the row syntax
// they share.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "pc/pcrules.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "tests/tools/policyprobe/policyprobe.h"
#include "tests/tools/sqltesthost/textstream.h"

namespace policyprobe {
namespace {

// One file of a row.
struct Row {
    vorq_iattr64 attr;
    std::string texts[4];  // name, path, fileset, pool
    // Tells a text that was given, even an empty one, from one that was not: name= sets has to
    // true with an empty text, while a row without name leaves it false and text() returns null.
    bool has[4] = {false, false, false, false};
    // Set once the row gives its own occupancy, so that an explicit 0 still overrides the value of
    // --occupancy.
    bool hasOccupancy = false;
    double occupancy = 0;
    // Reaches the lookup as the callback's flag in match and as the last argument of
    // attributes().set in query.
    bool dot = false;
    Row() {
        // Clears attr first, so any attribute the row leaves out reads as 0; the default mode must
        // be set after this.
        std::memset(&attr, 0, sizeof attr);
        // A regular file with permissions 0644, unless the row has a mode item.
        attr.ia_mode = 0100644;
    }
    // The pointer belongs to this row's string, so it holds only while the row lives and that text
    // is not changed.
    const char* text(int i) const { return has[i] ? texts[i].c_str() : nullptr; }
};

// A whole text in C notation (0x hex, leading 0 octal).
bool cNumber(const std::string& text, unsigned long long* out) {
    // strtoull itself would take a sign and turn -1 into a huge unsigned value, so signs are
    // refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // strtoull sets errno on overflow but never clears it, so an older error would otherwise look
    // like a failure here.
    errno = 0;
    char* end = nullptr;
    *out = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be used up: 0x1f gives 31 and 010 gives 8, but 12k stops at the k and
    // fails.
    return errno == 0 && end && *end == '\0';
}

// Reads SECONDS or SECONDS.FRACTION, with the seconds in C notation. The two parts are checked
// before out is touched, so a failure leaves the old time in place. 10.5 gives 10 seconds and
// 500000000 nanoseconds.
bool timeValue(const std::string& text, vorq_timestruc64_t* out) {
    const size_t dot = text.find('.');
    unsigned long long secs = 0, nsec = 0;
    // Without a dot the substr runs to the end of the text. With nothing before the dot, as in .5,
    // the seconds are empty and cNumber fails.
    if (!cNumber(text.substr(0, dot), &secs)) return false;
    if (dot != std::string::npos) {
        const std::string frac = text.substr(dot + 1);
        // One to nine digits, since a nanosecond is the ninth decimal place; 10. with nothing
        // after the dot fails too.
        if (frac.empty() || frac.size() > 9 || frac.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // Zeros on the right scale the fraction to nanoseconds: 05 becomes 050000000, which is
        // 50000000. Base 10 is forced because the leading zero would otherwise make it octal.
        nsec = std::strtoull((frac + std::string(9 - frac.size(), '0')).c_str(), nullptr, 10);
    }
    out->tv_sec = int64_t(secs);
    out->tv_nsec = uint32_t(nsec);
    return true;
}

// Takes any number strtod reads to the end of the text, fractions included. It applies no range,
// so 150 and -1 both pass.
bool percent(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *out = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0';
}

// Splits "k=v k='a b' k='it''s'" into pairs; false on a malformed item.
bool splitItems(const std::string& line, std::vector<std::pair<std::string, std::string>>& items,
                std::string& bad) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        // Trailing blanks end here, so they do not count as an item.
        if (i >= line.size()) break;
        // Both searches start at the item, and their order decides whether it has the form
        // key=value. In "uid=1 foo gid=2" the item foo meets a blank before the next equals sign,
        // so foo is reported as bad.
        const size_t eq = line.find('=', i);
        const size_t blank = line.find_first_of(" \t", i);
        if (eq == std::string::npos || (blank != std::string::npos && blank < eq)) {
            bad = line.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
            return false;
        }
        std::string key = line.substr(i, eq - i), value;
        i = eq + 1;
        // Quoting counts only right after the equals sign; in a=b'c the quote is an ordinary
        // character of the value.
        if (i < line.size() && line[i] == '\'') {
            i++;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\'') {
                    // A doubled quote inside a quoted value stands for one quote and does not end
                    // it, so 'it''s' yields it's.
                    if (i + 1 < line.size() && line[i + 1] == '\'') {
                        value += '\'';
                        i += 2;
                        continue;
                    }
                    // Steps past the closing quote. The next item may follow without a blank:
                    // a='x'b=1 gives two pairs.
                    i++;
                    closed = true;
                    break;
                }
                value += line[i++];
            }
            // The line ended inside the quotes. The key is reported, since the value has swallowed
            // the rest of the line.
            if (!closed) {
                bad = key;
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') value += line[i++];
        }
        // Empty values and repeated keys are kept in line order; parseRow decides what they mean.
        items.emplace_back(key, value);
    }
    return true;
}

// False with the offending key in bad.
bool parseRow(const std::string& line, Row& row, std::string& bad) {
    std::vector<std::pair<std::string, std::string>> items;
    if (!splitItems(line, items, bad)) return false;
    static const char* const textKeys[4] = {"name", "path", "fileset", "pool"};
    for (const auto& [key, value] : items) {
        // Set before the item is checked, so every failing return below already names its key.
        // After success it holds the last key and has no meaning.
        bad = key;
        bool done = false;
        for (int t = 0; t < 4; t++)
            if (key == textKeys[t]) {
                // A repeated key overwrites the earlier text, so the last one wins.
                row.texts[t] = value;
                row.has[t] = true;
                done = true;
            }
        // A continue inside the inner loop would only move to the next text key, so the flag
        // carries the result out to the item loop.
        if (done) continue;
        unsigned long long n = 0;
        vorq_iattr64& a = row.attr;
        // The mode is read as octal with or without a leading 0, and replaces the default whole.
        // mode=644 therefore has no file type bits, while mode=100644 is a regular file.
        if (key == "mode") {
            errno = 0;
            char* end = nullptr;
            n = std::strtoull(value.c_str(), &end, 8);
            if (value.empty() || errno || *end || value[0] == '-') return false;
            a.ia_mode = uint32_t(n);
            continue;
        }
        if (key == "atime" || key == "mtime" || key == "ctime" || key == "crtime") {
            vorq_timestruc64_t* t = key == "atime"   ? &a.ia_atime
                                    : key == "mtime" ? &a.ia_mtime
                                    : key == "ctime" ? &a.ia_ctime
                                                     : &a.ia_createtime;
            if (!timeValue(value, t)) return false;
            continue;
        }
        // Handled before the general number check below, which would refuse a fraction such as
        // 82.5.
        if (key == "occupancy") {
            if (!percent(value, &row.occupancy)) return false;
            row.hasOccupancy = true;
            continue;
        }
        // Each remaining key takes a whole number in C notation. An unknown key fails either here
        // or at the last else, and is reported the same way.
        if (!cNumber(value, &n)) return false;
        if (key == "dot") {
            if (n > 1) return false;
            row.dot = n == 1;
        } else if (key == "uid") a.ia_uid = n;
        else if (key == "gid") a.ia_gid = n;
        else if (key == "ino") a.ia_inode = n;
        else if (key == "gen") a.ia_gen = n;
        else if (key == "nlink") a.ia_nlink = n;
        else if (key == "size") a.ia_size = int64_t(n);
        else if (key == "blocks") a.ia_blocks = int64_t(n);
        else if (key == "blksize") a.ia_blocksize = uint32_t(n);
        else if (key == "dev") a.ia_dev = uint32_t(n);
        else if (key == "rdev") a.ia_rdev = uint32_t(n);
        else if (key == "snapid") a.ia_modsnapid = n;
        else if (key == "aflags") a.ia_flags = uint32_t(n);
        else if (key == "xflags") a.ia_winflags = uint32_t(n);
        else if (key == "flags3") a.ia_xperm = uint32_t(n);
        else if (key == "flags4") a.ia_pcacheflags = uint32_t(n);
        else return false;
    }
    return true;
}

// Returns the usage status, so a caller can print the message and leave in one statement.
int rowError(const char* where, int line, const std::string& key) {
    std::fprintf(stderr, "policyprobe: %s line %d: bad item '%s'\n", where, line, key.c_str());
    return 64;
}

// Keeps two cases apart: "-" when there is no value object at all, and "NULL" when there is one
// that holds the SQL null.
std::string valueText(const sqlValue* v) {
    if (!v) return "-";
    if (v->isNullValue()) return "NULL";
    TextStream s;
    v->toChar(s);
    return s.text;
}

// Answers findMLRule's occupancy question from the --quota options, ignoring the attributes and
// the value passed in. A type with no entry gets -1. One object serves all rows of a match, with
// its inherited flag set anew for each.
class QuotaCallback : public findMLRuleCallback {
public:
    double occupancy(const vorq_iattr64&, int type, double) override {
        auto it = quotas.find(type);
        return it == quotas.end() ? -1 : it->second;
    }
    std::map<int, double> quotas;
};

long currentTime() { return long(std::time(nullptr)); }

// Accepts 0 to 140737488355327 (2 to the 47th, less 1) in C notation; cNumber refuses negative
// times. On failure out keeps its value.
bool secondsArg(const char* text, long* out) {
    unsigned long long n = 0;
    if (!cNumber(text, &n) || n > 0x7fffffffffffULL) return false;
    *out = long(n);
    return true;
}

}  // namespace

// Reads all options and rows before it loads the policy, so a bad row ends with 64 and no result
// lines. Then it runs every row against every rule list. It returns 1 when the policy does not
// load and 2 when a lookup gave a nonzero rc.
int cmdMatch(int argc, char** argv) {
    if (argc < 1) return usage("match takes FILE and rows");
    const char* policy = argv[0];
    std::vector<std::string> rowTexts;
    // Runs parallel to rowTexts: the same index gives the place to name when that row does not
    // parse.
    std::vector<std::string> rowPlaces;
    // Taken once, so all rows and repeats are judged at the same moment.
    long now = currentTime();
    double occupancy = 0;
    QuotaCallback quota;
    bool anyQuota = false, micsHack = false, haveRows = false;
    long repeat = 1;
    for (int i = 1; i < argc; i++) {
        const std::string opt = argv[i];
        // An option that lacks its value matches no branch below and ends as an unknown option.
        const bool hasValue = i + 1 < argc;
        if (opt == "--attr" && hasValue) {
            rowTexts.push_back(argv[++i]);
            // Numbered by its place among all rows so far: after a fixture of three rows, the next
            // --attr is number 4.
            rowPlaces.push_back("--attr " + std::to_string(rowTexts.size()));
            haveRows = true;
        } else if (opt == "--attrs" && hasValue) {
            fcString text;
            if (!readText(argv[++i], text)) return 64;
            const std::string all(text.c_str(), size_t(text.length()));
            size_t start = 0;
            int lineNo = 0;
            // The <= lets an empty text, or the empty piece after a final newline, pass through
            // once; it is skipped as blank and the loop ends.
            while (start <= all.size()) {
                size_t end = all.find('\n', start);
                if (end == std::string::npos) end = all.size();
                std::string line = all.substr(start, end - start);
                lineNo++;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // A comment needs its # in the first column; after a blank, # is read as part of
                // an item.
                if (!line.empty() && line[0] != '#' && line.find_first_not_of(" \t") != std::string::npos) {
                    rowTexts.push_back(line);
                    rowPlaces.push_back(std::string(argv[i]) + ":" + std::to_string(lineNo));
                }
                if (end == all.size()) break;
                start = end + 1;
            }
            // Set even when the fixture holds no rows; the policy is then still loaded and
            // checked, and no result lines follow.
            haveRows = true;
        } else if (opt == "--now" && hasValue) {
            if (!secondsArg(argv[++i], &now)) return usage("--now takes seconds");
        } else if (opt == "--occupancy" && hasValue) {
            if (!percent(argv[++i], &occupancy)) return usage("--occupancy takes a percentage");
        } else if (opt == "--quota" && hasValue) {
            const std::string q = argv[++i];
            const size_t eq = q.find('=');
            unsigned long long type = 0;
            double pct = 0;
            if (eq == std::string::npos || !cNumber(q.substr(0, eq), &type) || type > 5 ||
                !percent(q.substr(eq + 1), &pct))
                return usage("--quota takes TYPE=PCT with TYPE 0 to 5");
            // A repeated TYPE replaces the earlier percentage.
            quota.quotas[int(type)] = pct;
            anyQuota = true;
        } else if (opt == "--mics-hack") {
            micsHack = true;
        } else if (opt == "--repeat" && hasValue) {
            unsigned long long n = 0;
            if (!cNumber(argv[++i], &n) || n < 1 || n > 1000000000ULL) return usage("--repeat takes a count");
            repeat = long(n);
        } else {
            return usage("unknown match option");
        }
    }
    if (!haveRows) return usage("match needs --attrs FIXTURE or --attr ROW");
    std::vector<Row> rows(rowTexts.size());
    for (size_t r = 0; r < rows.size(); r++) {
        std::string bad;
        if (!parseRow(rowTexts[r], rows[r], bad)) {
            std::fprintf(stderr, "policyprobe: %s: bad item '%s'\n", rowPlaces[r].c_str(), bad.c_str());
            return 64;
        }
    }

    // The switch is static, so it holds for the whole process; it is set before the policy is
    // loaded.
    if (micsHack) pcFileIterator::s_mics_hack = true;
    pcPolicyMig package;
    if (package.loadRulesFromFile(policy) != 0) {
        std::fputs(package.errMsgStr().c_str(), stderr);
        return 1;
    }
    const auto& lists = package.rules().ruleLists();
    bool failed = false;
    long evaluations = 0;
    // Started after the load, on a clock that does not jump with the system time. The measured
    // span also includes printing the result lines.
    const auto started = std::chrono::steady_clock::now();
    for (size_t r = 0; r < rows.size(); r++) {
        const Row& row = rows[r];
        quota.flag = row.dot;
        // No callback is passed unless quotas were given or the row has dot=1, since the flag can
        // reach the lookup only through the callback.
        findMLRuleCallback* callback = (anyQuota || row.dot) ? &quota : nullptr;
        const double occ = row.hasOccupancy ? row.occupancy : occupancy;
        for (int k = 0; k < lists.count(); k++) {
            // Reset for each list, so a result from the list before cannot show up in this line;
            // -1 prints as no rule, with an empty name.
            int ruleNumber = -1, rc = 0;
            const sqlValue *weight = nullptr, *show = nullptr, *size = nullptr;
            // Repeats only add to the timing: one line is printed per row and list, from the last
            // run. 3 rows, 2 lists and a repeat of 1000 make 6000 evaluations.
            for (long n = 0; n < repeat; n++) {
                rc = package.findMLRule(*lists.at(k), ruleNumber, now, row.text(0), row.text(1),
                                        row.text(2), row.text(3), row.attr, &weight, occ, &show,
                                        &size, callback);
                evaluations++;
            }
            // A failed lookup does not stop the run; the remaining rows are still printed and the
            // exit status becomes 2.
            if (rc != 0) failed = true;
            const char* name = ruleNumber >= 0 ? package.migRuleName(ruleNumber) : "";
            std::printf("%zu %d rule=%d name=%s rc=%d weight=%s show=%s size=%s\n", r, k,
                        ruleNumber, quoted(name).c_str(), rc, valueText(weight).c_str(),
                        valueText(show).c_str(), valueText(size).c_str());
        }
    }
    // Results are flushed before anything goes to standard error, which keeps the order when both
    // go to the same place.
    std::fflush(stdout);
    if (repeat > 1) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "evaluations=%ld seconds=%.6f rate=%.0f\n", evaluations, seconds,
                     seconds > 0 ? double(evaluations) / seconds : 0.0);
    }
    std::fputs(package.errMsgStr().c_str(), stderr);
    return failed ? 2 : 0;
}

int cmdQuery(int argc, char** argv) {
    Row row;
    long now = currentTime();
    bool micsHack = false;
    int i = 0;
    // Stops short of the last argument, which is kept for the SQL text. If an option takes that
    // argument as its value, i ends past it and the check below reports usage.
    for (; i < argc - 1; i++) {
        const std::string opt = argv[i];
        if (opt == "--attr") {
            std::string bad;
            // Several --attr options fill the same row, and a later item replaces an earlier one
            // with the same key.
            if (!parseRow(argv[++i], row, bad)) return rowError("--attr", 1, bad);
        } else if (opt == "--now") {
            if (!secondsArg(argv[++i], &now)) return usage("--now takes seconds");
        } else if (opt == "--mics-hack") {
            micsHack = true;
        } else {
            break;
        }
    }
    if (i != argc - 1) return usage("query takes [--attr ROW] [--now SECS] [--mics-hack] SQL");
    const char* sql = argv[i];

    if (micsHack) pcFileIterator::s_mics_hack = true;
    pcRulesPkg package;
    package.loadRulesFromString("", 0, 0);
    package.attributes().set(row.attr, row.text(0), row.text(1), row.text(2), row.text(3), row.dot);
    sqlStatusArea status;
    sqlQuery* query = sqlQuery::create(&package.database(), &status);
    // Shared ending for failures: it prints the status, destroys the query and hands back the exit
    // code. The query is gone afterwards, so each use must return at once.
    auto fail = [&](int exitCode) {
        fcString message;
        pcSQLError::formatMessage(status, message);
        std::printf("SQLERR %d: %s\n", status.getSQLRC(), message.c_str());
        // The context line needs a position in the SQL text, so it is left out when the status
        // carries neither an offset nor a length.
        if (status.getOffset() > 0 || status.getLength() > 0) {
            pcSQLError context;
            std::printf("SQLCTX: %s\n", context.getTokenContext3(sql, int(std::strlen(sql)), status));
        }
        sqlQuery::destroy(query);
        return exitCode;
    };
    if (query->prepare("VASK", sql, int(std::strlen(sql)), 1) != 0) return fail(1);
    // Date and time both come from this one value, so they cannot fall on different sides of
    // midnight.
    const fcTimestamp at(now, 0);
    if (query->open(at.getDate(), at.getTime(), 0, "") != 0) return fail(2);
    while (query->fetch() == 0) {
        std::string line;
        for (int c = 0; c < query->getDegree(); c++) {
            if (c) line += '\t';
            line += valueText(query->getColumnValue(c));
        }
        std::printf("%s\n", line.c_str());
    }
    // fetch ends the loop both at the end of the rows and on an error. Code 100 is SQL's end of
    // data and a negative code is an error, which gives exit 2 after the rows already printed.
    if (status.getSQLRC() != 100 && status.getSQLRC() < 0) return fail(2);
    sqlQuery::destroy(query);
    return 0;
}

}  // namespace policyprobe
