// Run utilities: generated file names, the move command, comma lists,
// directory expansion, pattern deletes and the effective date.
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/stringvctrseq.h"

// Moves, deletes and lists files, cuts comma lists and reads dates. mv_file goes through the shell
// and shares run_command_line's failure report, while delete_files calls glob and unlink itself.
// condDirExp rests on appExpDir, and both date readers feed parse_date_pieces, differing in whose
// strtok state they use. The arrays from vectorize_commas stay in one store shared by all threads,
// with commaLock held while it grows.
int mv_file(const char* from, const char* to, const char* cmd) {
    fcString line((cmd && *cmd) ? cmd : mvCmd.c_str());
    line += ' ';
    pcRulesExp::appendShellQuoted(line, from ? from : "");
    line += ' ';
    pcRulesExp::appendShellQuoted(line, to ? to : "");
    if (debugg) fprintf(sidbug, "~ mv_file: %s\n", line.c_str());
    return run_command_line(line.c_str(), nullptr, IMPACT_MANY_PDRS_LOST);
}

namespace {
// The pieces handed out by vectorize_commas; kept reachable for the run.
struct CommaPieces {
    std::unique_ptr<char[]> text;
    std::unique_ptr<char*[]> pieces;
};
std::mutex commaLock;
std::vector<CommaPieces>& commaStore() {
    static std::vector<CommaPieces> store;
    return store;
}
}  // namespace

// "a,,b" gives "a", "", "b" and the closing null: two commas make three pieces, so four pointers
// are allocated. The commas are overwritten in a private copy, and the caller's text stays as it
// was.
char** vectorize_commas(const char* s) {
    if (!s) s = "";
    size_t len = strlen(s);
    size_t n = 1;
    for (size_t i = 0; i < len; i++)
        if (s[i] == ',') n++;
    CommaPieces cp;
    cp.text.reset(new char[len + 1]);
    memcpy(cp.text.get(), s, len + 1);
    cp.pieces.reset(new char*[n + 1]);
    char* p = cp.text.get();
    size_t k = 0;
    cp.pieces[k++] = p;
    for (; *p; p++) {
        if (*p == ',') {
            *p = '\0';
            cp.pieces[k++] = p + 1;
        }
    }
    cp.pieces[k] = nullptr;
    // The pointer is taken before cp is moved into the store. Moving hands over ownership without
    // moving the arrays, so it stays valid as the store grows.
    char** out = cp.pieces.get();
    std::lock_guard<std::mutex> g(commaLock);
    commaStore().push_back(std::move(cp));
    return out;
}

int qCmpStr(const void* a, const void* b) {
    // qsort passes the addresses of the elements, which are pointers themselves, hence the extra
    // dereference.
    return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

int appExpDir(const char* path, StringVctrSeq& seq) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    DIR* d = opendir(path);
    if (!d) return errno;
    // The names are gathered first because readdir promises no order. seq is touched only after
    // the whole directory has been read and sorted.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(std::string(path) + "/" + e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return strcmp(x.c_str(), y.c_str()) < 0; });
    for (const std::string& n : names) seq.append(n.c_str());
    return 0;
}

int condDirExp(const char* path, StringVctrSeq& seq) {
    // Any failure, a missing path included, leads to the path itself being appended. An empty
    // directory counts as expanded and adds nothing.
    if (appExpDir(path, seq) == 0) return 1;
    seq.append(path);
    return 0;
}

int delete_files(const char* pattern) {
    glob_t g;
    // Zeroed so that globfree below has a defined structure to work on whatever glob answered.
    memset(&g, 0, sizeof g);
    int rc = 0;
    int grc = glob(pattern, GLOB_NOSORT, nullptr, &g);
    if (grc == 0) {
        // The loop goes on after a failure, so one stubborn file does not keep the others. A file
        // that has vanished since the match counts as deleted.
        for (size_t i = 0; i < g.gl_pathc; i++)
            if (unlink(g.gl_pathv[i]) != 0 && errno != ENOENT && rc == 0) rc = errno;
    } else if (grc == GLOB_NOSPACE) {
        rc = ENOMEM;
    } else if (grc == GLOB_ABORTED) {
        rc = EIO;
    } else if (grc != GLOB_NOMATCH) {
        rc = 33;
    }
    globfree(&g);
    if (rc) {
        fprintf(siderr, CATMSG(27, 301), pattern, rc == ENOMEM ? CATMSG(27, 506) : strerror(rc));
        impact(IMPACT_CLEANUP_FAILED, 1);
    }
    return rc;
}

namespace {
constexpr char kDateSeps[] = " @\t\n\r";
constexpr size_t kDateBuf = 52;

// "2024-03-05" with "10:30" becomes "2024-03-05@10:30:00". With "10:30:15" the text ends in
// "10:30:15:00"; strptime stops after the seconds and the extra ":00" is ignored.
int parse_date_pieces(const char* date, const char* time, long& when) {
    if (!date) return -1;
    std::string text(date);
    if (time) {
        text += '@';
        text += time;
        text += ":00";
    } else {
        text += "@00:00:00";
    }
    // The assembled text must fit the 52-byte buffer with its NUL.
    if (text.size() >= kDateBuf) return -1;
    char buf[kDateBuf];
    memcpy(buf, text.c_str(), text.size() + 1);
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    if (!strptime(buf, "%Y-%m-%d@%H:%M:%S", &tmv)) return -1;
    tmv.tm_isdst = 0;
    // The text is a UTC time.
    time_t t = timegm(&tmv);
    // -1 is also the second before the epoch, so 1969-12-31@23:59:59 is refused too.
    if (t == static_cast<time_t>(-1)) return -1;
    when = static_cast<long>(t);
    return 0;
}
}  // namespace

// The caller must already have begun the strtok scan on its text in this thread; this call
// consumes up to two more pieces of it.
int parse_date_time(long& when) {
    const char* date = strtok(nullptr, kDateSeps);
    const char* time = date ? strtok(nullptr, kDateSeps) : nullptr;
    return parse_date_pieces(date, time, when);
}

int parse_date_time_text(const char* text, long& when) {
    if (!text) return -1;
    // strtok_r writes NULs into what it scans, so it works on a copy.
    std::string copy(text);
    char* save = nullptr;
    const char* date = strtok_r(copy.data(), kDateSeps, &save);
    const char* time = date ? strtok_r(nullptr, kDateSeps, &save) : nullptr;
    return parse_date_pieces(date, time, when);
}
