// Dispatcher of vorq-standin and the helpers its subcommands share: usage and failure
// output, the stand-in directory's files, atomic writes and the configuration text.
#include "platform/libvorq/tools/standin_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/libvorq/src/confwords.h"
#include "platform/regularfile.h"

namespace standin {

namespace {
constexpr int kMaxSubcommands = 32;
// The table and its count are constant-initialized, so a Registrar constructed during static
// initialization in another source finds them ready, whatever order the constructors run in.
const Subcommand* subcommands[kMaxSubcommands];
int subcommandCount = 0;

// Splits the usage text at newlines and puts the program name before each piece, so a subcommand
// with two forms gets two complete lines.
void printUsageOf(FILE* out, const Subcommand* s) {
    const char* p = s->usage;
    while (*p) {
        const char* nl = strchr(p, '\n');
        // The last line has no newline and runs to the terminator. The precision of %.*s must be
        // an int, hence the casts.
        int len = nl ? static_cast<int>(nl - p) : static_cast<int>(strlen(p));
        fprintf(out, "  vorq-standin %.*s\n", len, p);
        p += len;
        if (*p == '\n') p++;
    }
}

// Only the first word counts and indentation is ignored. Blank and comment lines give false, so
// they do not end a block.
bool isTopLevel(const std::string& line) {
    std::istringstream in(line);
    std::string w;
    in >> w;
    return w == "fs" || w == "inject" || w == "log" || w == "snapshot-dir";
}

// Words of one line as the library reads them.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    vorqconf::splitWords(text, out);
    return out;
}

struct CheckErrors {
    std::string tmp;
    std::string first;
};

void collect(void* ctx, const char* file, int line, const char* message) {
    auto* ce = static_cast<CheckErrors*>(ctx);
    if (!ce->first.empty()) return;
    std::string f = file && ce->tmp == file ? confPath() : (file ? file : "");
    ce->first = f + ":" + std::to_string(line) + ": " + message;
}
}  // namespace

// The pointer is stored, not a copy, so the Subcommand must live as long as the table is used.
Registrar::Registrar(const Subcommand* s) {
    if (subcommandCount < kMaxSubcommands) subcommands[subcommandCount++] = s;
}

// A null sub prints the usage of all registered subcommands. The result 2 is the exit status for
// wrong usage, while failure gives 1.
int usage(const char* sub) {
    fprintf(stderr, "usage:\n");
    for (int i = 0; i < subcommandCount; i++)
        if (!sub || strcmp(subcommands[i]->name, sub) == 0) printUsageOf(stderr, subcommands[i]);
    return 2;
}

int usageError(const char* sub, const char* why) {
    fprintf(stderr, "vorq-standin: %s\n", why);
    return usage(sub);
}

int failure(const std::string& message) {
    fprintf(stderr, "vorq-standin: %s\n", message.c_str());
    return 1;
}

// Accepts a whole-string number and leaves *out unchanged on failure.
bool parseUInt64(const char* text, uint64_t* out) {
    // A digit first: strtoull would skip blanks and take a sign.
    if (!text || *text < '0' || *text > '9') return false;
    // strtoull reports overflow through errno but does not clear it on success, so an old value
    // would look like an error.
    errno = 0;
    char* end = nullptr;
    // Base 0 reads 0x10 as 16 and 010 as 8. For 12ab the scan stops at the a, so *end is not zero
    // and the text is refused.
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || *end || end == text) return false;
    *out = v;
    return true;
}

std::string standinDir() { return vorq_standin_dir(); }
std::string confPath() { return standinDir() + "/vorq.conf"; }
std::string cfgvaluesPath() { return standinDir() + "/cfgvalues"; }

// Makes missing parents first by calling itself on the path up to the last slash. If only /a
// exists, /a/b/c makes /a/b and then c. A false result leaves errno set for the caller's message.
bool makeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return true;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash), mode)) return false;
    // Another process may make the directory between the stat and the mkdir, so EEXIST is no
    // error.
    return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Readers of path see either the old text or the complete new one, because the text goes to a
// temporary file that is then renamed. That file lies in the same directory, so the rename stays
// on one file system, and the pid keeps two processes from sharing it.
bool writeFileAtomic(const std::string& path, const std::string& text, std::string* err) {
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = "cannot write " + tmp + ": " + strerror(errno);
        return false;
    }
    ssize_t w = write(fd, text.data(), text.size());
    bool ok = w == static_cast<ssize_t>(text.size());
    // A short write sets no errno, so EIO stands in for it. The code is kept in e because the
    // cleanup calls can change errno.
    int e = ok ? 0 : (w < 0 ? errno : EIO);
    // The data is flushed before the rename makes it visible under the final name. Testing ok
    // keeps the first error when a later step fails too.
    if (fsync(fd) != 0 && ok) ok = false, e = errno;
    if (close(fd) != 0 && ok) ok = false, e = errno;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false, e = errno;
    if (!ok) {
        unlink(tmp.c_str());
        *err = "cannot write " + path + ": " + strerror(e);
    }
    return ok;
}

std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string confWord(const std::string& w) { return vorqconf::quoteWord(w); }

// ---- ConfText

bool ConfText::load(std::string* err) {
    lines.clear();
    std::string text;
    if (int e = standinfile::readRegular(confPath(), text)) {
        // A missing configuration counts as an empty one, so the first save can create it.
        if (e == ENOENT) return true;
        *err = "cannot read " + standinfile::describe(confPath(), e);
        return false;
    }
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return true;
}

// Finds the first block of fs as the half-open range [begin, end), with its "fs" line at begin.
// For the lines "fs a", "pool x", a blank and "fs b", block a is 0 to 2: the scan stops at 3 and
// the blank is trimmed. Without a match the outputs stay unchanged.
bool ConfText::block(const std::string& fs, size_t& begin, size_t& end) const {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> w = words(lines[i]);
        if (w.size() == 2 && w[0] == "fs" && w[1] == fs) {
            begin = i;
            end = i + 1;
            while (end < lines.size() && !isTopLevel(lines[end])) ++end;
            // Trailing blank and comment lines stay outside the block.
            while (end > begin + 1 && words(lines[end - 1]).empty()) --end;
            return true;
        }
    }
    return false;
}

bool ConfText::hasBlock(const std::string& fs) const {
    size_t b = 0, e = 0;
    return block(fs, b, e);
}

// The "fs" line comes first. Lines without words are dropped, so callers may read w[0] of each
// result.
std::vector<std::vector<std::string>> ConfText::blockWords(const std::string& fs) const {
    std::vector<std::vector<std::string>> out;
    size_t b = 0, e = 0;
    if (!block(fs, b, e)) return out;
    for (size_t i = b; i < e; ++i) {
        std::vector<std::string> w = words(lines[i]);
        if (!w.empty()) out.push_back(std::move(w));
    }
    return out;
}

// The line goes after the last line of the block that has words. Without such a block nothing
// changes, so callers check hasBlock first.
void ConfText::appendToBlock(const std::string& fs, const std::string& line) {
    size_t b = 0, e = 0;
    if (!block(fs, b, e)) return;
    lines.insert(lines.begin() + static_cast<long>(e), "  " + line);
}

// The text must contain the "fs" line itself, since the old one is erased with its block. A
// replaced block keeps its position.
void ConfText::setBlock(const std::string& fs, const std::vector<std::string>& text) {
    size_t b = 0, e = 0;
    if (block(fs, b, e)) {
        lines.erase(lines.begin() + static_cast<long>(b), lines.begin() + static_cast<long>(e));
        lines.insert(lines.begin() + static_cast<long>(b), text.begin(), text.end());
        return;
    }
    // A new block goes before the first top-level line that is not a block, so that
    // inject and log lines stay at the end.
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> w = words(lines[i]);
        if (!w.empty() && (w[0] == "inject" || w[0] == "log" || w[0] == "snapshot-dir")) {
            at = i;
            break;
        }
    }
    lines.insert(lines.begin() + static_cast<long>(at), text.begin(), text.end());
}

bool ConfText::validate(std::string* err) const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // Checked from a private temporary file: the stand-in directory may not exist yet.
    const char* tmpdir = getenv("TMPDIR");
    std::string tmp = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/vorq-standin-check.XXXXXX";
    // mkostemp writes the chosen name into tmp, so the later uses of tmp refer to the real file.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot write " + tmp + ": " + strerror(errno);
        return false;
    }
    ssize_t w = write(fd, text.data(), text.size());
    close(fd);
    if (w != static_cast<ssize_t>(text.size())) {
        unlink(tmp.c_str());
        *err = "cannot write " + tmp;
        return false;
    }
    // The name is passed along so that collect can recognise it in messages.
    CheckErrors ce{tmp, ""};
    int n = vorq_standin_check(tmp.c_str(), collect, &ce);
    unlink(tmp.c_str());
    if (n < 0) {
        *err = "cannot check the configuration: " + std::string(strerror(errno));
        return false;
    }
    // Only 0 means a valid configuration; a negative result above means that the check itself
    // could not be done.
    if (n > 0) {
        *err = ce.first;
        return false;
    }
    return true;
}

// Checks again because lines may have changed since an earlier validate, so text that fails the
// check does not replace the file. The reload comes last, when the new file is in place.
bool ConfText::save(std::string* err) const {
    if (!validate(err)) return false;
    if (!makeDirs(standinDir())) {
        *err = "cannot make " + standinDir() + ": " + strerror(errno);
        return false;
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    if (!writeFileAtomic(confPath(), text, err)) return false;
    vorq_standin_reload();
    return true;
}

}  // namespace standin

// Searches the table by name and hands over argv from the subcommand's name on; its result becomes
// the exit status. Asking for help prints to stdout and gives 0, while a missing or unknown
// subcommand prints usage to stderr and gives 2.
int main(int argc, char** argv) {
    using namespace standin;
    if (argc < 2) return usage(nullptr);
    if (strcmp(argv[1], "help") == 0 || strcmp(argv[1], "--help") == 0) {
        printf("usage:\n");
        for (int i = 0; i < subcommandCount; i++) printUsageOf(stdout, subcommands[i]);
        return 0;
    }
    for (int i = 0; i < subcommandCount; i++)
        if (strcmp(subcommands[i]->name, argv[1]) == 0) return subcommands[i]->run(argc - 1, argv + 1);
    fprintf(stderr, "vorq-standin: unknown subcommand '%s'\n", argv[1]);
    return usage(nullptr);
}
