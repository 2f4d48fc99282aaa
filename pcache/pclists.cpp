// The inputs every step shares: whole-line reading with hand parsing (every field has a
// limit; a longer one makes the line unparsable), the cache-state letters, the name
// escapes, a list path's parent inode and name, and the remote inode of a changed
// directory ("dirtyDirs" is loaded once and searched, not rescanned per call).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "classes/basic/catmsg.h"
#include "classes/basic/console.h"
#include "pcache/pcscan.h"
#include "platform/regularfile.h"

namespace pcscan {

// ---------------------------------------------------------------- lines and fields
LineReader::~LineReader() {
    close();
    free(buf_);
}

bool LineReader::open(const std::string& path, const char* mode) {
    close();
    // Opened without blocking: a FIFO or device at a list's name is refused, not
    // waited on, and it is no missing (empty) list: the run fails (doRecoveryOps).
    int fd = standinfile::openRegular(path.c_str(), O_RDONLY);
    if (fd < 0) {
        int err = errno;
        if (standinfile::refusedAsNotRegular(path, err)) {
            consprintf(stderr, CATMSG(61, 25), path.c_str());
            if (!R.refusedInput) R.refusedInput = err;
        }
        errno = err;
        return false;
    }
    f_ = fdopen(fd, mode);
    if (!f_) {
        int err = errno ? errno : ENOMEM;
        ::close(fd);
        errno = err;
    }
    return f_ != nullptr;
}

bool LineReader::openForWriting(const std::string& path, OwnFile how) {
    close();
    f_ = fopenOwnFile(path.c_str(), how, 0666);
    return f_ != nullptr;
}

bool LineReader::next(std::string& line) {
    if (!f_) return false;
    errno = 0;
    ssize_t n = getline(&buf_, &cap_, f_);
    // A line that does not fit in memory must not read as the end of the list.
    if (n < 0 && errno == ENOMEM) outOfMemory();
    if (n < 0) return false;
    if (n > 0 && buf_[n - 1] == '\n') --n;
    line.assign(buf_, static_cast<size_t>(n));
    return true;
}

long LineReader::tell() const { return f_ ? ftell(f_) : -1; }
bool LineReader::seek(long pos) { return f_ && fseek(f_, pos, SEEK_SET) == 0; }

void LineReader::close() {
    if (f_) fclose(f_);
    f_ = nullptr;
}

void Fields::blanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
}

bool Fields::num(long long& v) {
    blanks();
    size_t start = p_;
    bool neg = p_ < s_.size() && (s_[p_] == '-' || s_[p_] == '+');
    if (neg) neg = s_[p_++] == '-';
    unsigned long long u = 0;
    size_t digits = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') {
        unsigned d = static_cast<unsigned>(s_[p_++] - '0');
        if (u > (~0ull - d) / 10) return false;
        u = u * 10 + d;
        ++digits;
    }
    if (!digits) {
        p_ = start;
        return false;
    }
    // As the list's numbers are read as signed 64-bit: large unsigned values wrap.
    v = neg ? -static_cast<long long>(u) : static_cast<long long>(u);
    return true;
}

bool Fields::unum(unsigned long long& v) {
    long long s = 0;
    if (!num(s)) return false;
    v = static_cast<unsigned long long>(s);
    return true;
}

bool Fields::word(std::string& w, size_t max) {
    blanks();
    size_t start = p_;
    while (p_ < s_.size() && s_[p_] != ' ' && s_[p_] != '\t') ++p_;
    if (p_ == start) return false;
    if (p_ - start >= max) {
        tooLong_ = true;
        return false;
    }
    w.assign(s_, start, p_ - start);
    return true;
}

bool Fields::sep() {
    blanks();
    if (s_.compare(p_, 2, "--") != 0) return false;
    p_ += 2;
    return true;
}

bool Fields::rest(std::string& r, size_t max) {
    blanks();
    if (p_ >= s_.size()) return false;
    if (s_.size() - p_ >= max) {
        tooLong_ = true;
        return false;
    }
    r.assign(s_, p_, std::string::npos);
    return true;
}

bool Fields::restAfterBlank(std::string& r, size_t max) {
    if (p_ >= s_.size() || s_[p_] != ' ') return false;
    ++p_;
    if (s_.size() - p_ >= max) {
        tooLong_ = true;
        return false;
    }
    r.assign(s_, p_, std::string::npos);
    return true;
}

void reportLongField(const char* list) { consprintf(stderr, CATMSG(61, 17), list); }

bool parseHomeLine(const std::string& line, HomeEntry& e) {
    Fields f(line);
    long long dir, ino, type, local;
    if (!f.num(dir) || !f.num(ino) || !f.num(type) || !f.num(local)) return false;
    if (!f.restAfterBlank(e.name, kNameMax)) {
        if (f.tooLong()) reportLongField("homelist");
        return false;
    }
    e.dirRemoteIno = static_cast<uint64_t>(dir);
    e.ino = static_cast<uint64_t>(ino);
    e.listingType = static_cast<int>(type);
    e.dirLocalIno = static_cast<uint64_t>(local);
    e.matched = false;
    return true;
}

// ---------------------------------------------------------------- state letters
void getPcacheFlags(const char* text, unsigned& mode, unsigned& state) {
    mode = 0;
    state = 0;
    for (const char* p = text; p && *p; ++p) {
        switch (*p) {
        case 'D': mode = 040000; break;
        case 'F': mode = 0100000; break;
        case 'L': mode = 0120000; break;
        case 'u': state |= 0x01; break;
        case 'v': state |= 0x02; break;
        case 'w': state |= 0x04; break;
        case 'x': state |= 0x08; break;
        case 'y': state |= 0x10; break;
        case 'z': state |= 0x20; break;
        case 'j': state |= 0x40; break;
        case 'k': state |= 0x80; break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------- escapes
size_t escapeIfReq(const char** out, std::string& buffer, const char* text, bool escapeEscapes) {
    const char* first = nullptr;
    for (const char* p = text; *p; ++p)
        if (*p == '\n' || (escapeEscapes && *p == '\\')) {
            first = p;
            break;
        }
    if (!first) {
        *out = text;
        return 0;
    }
    buffer.assign(text, static_cast<size_t>(first - text));
    for (const char* p = first; *p; ++p) {
        if (*p == '\n') buffer += "\\n";
        else if (*p == '\\' && escapeEscapes) buffer += "\\\\";
        else buffer += *p;
    }
    *out = buffer.c_str();
    return buffer.size();
}

std::string escapeName(const std::string& raw) {
    std::string buf;
    const char* out = nullptr;
    return escapeIfReq(&out, buf, raw.c_str(), true) ? buf : raw;
}

size_t escapeUndo(char* text, size_t length) {
    text[length] = '\0';
    size_t w = 0;
    for (size_t r = 0; r < length; ++r) {
        if (text[r] != '\\') {
            text[w++] = text[r];
            continue;
        }
        if (r + 1 >= length) break;  // a trailing escape is dropped
        char c = text[++r];
        text[w++] = c == 'n' ? '\n' : c;
    }
    text[w] = '\0';
    return w;
}

// ---------------------------------------------------------------- parent and name
namespace {
std::string lastParent;
int64_t lastParentInode = -1;
int64_t filesetRootInode = -1;
}  // namespace

void resetFileAttrsCache() {
    lastParent.clear();
    lastParentInode = -1;
    filesetRootInode = -1;
}

void getFileAttrs(const char* stateText, char* path, unsigned& mode, unsigned& state, int64_t& parentIno,
                  const char*& name) {
    getPcacheFlags(stateText, mode, state);
    name = nullptr;
    parentIno = -1;
    char* slash = strrchr(path, '/');
    if (!slash) return;
    name = slash + 1;
    size_t plen = escapeUndo(path, static_cast<size_t>(slash - path));
    if (plen == 0) return;
    // Only the snapshot itself and what lies under it.
    const std::string& fs = R.fsPath;
    bool under = plen >= fs.size() && memcmp(path, fs.data(), fs.size()) == 0 &&
                 (plen == fs.size() || path[fs.size()] == '/');
    if (!under || fs.empty()) return;
    // The snapshot does not change during the run: a repeated parent needs no query.
    if (!lastParent.empty() && lastParent == path) {
        parentIno = lastParentInode;
        return;
    }
    struct stat st {};
    if (plen == fs.size()) {
        // In the fileset's root: the root's inode in the active file system.
        if (filesetRootInode < 0) {
            size_t cut = fs.find(R.snapPath);
            std::string root = cut == std::string::npos ? fs : fs.substr(0, cut);
            if (stat(root.c_str(), &st) != 0) return;
            filesetRootInode = static_cast<int64_t>(st.st_ino);
        }
        parentIno = filesetRootInode;
    } else {
        if (stat(path, &st) != 0) return;
        parentIno = static_cast<int64_t>(st.st_ino);
    }
    lastParent = path;
    lastParentInode = parentIno;
}

// ---------------------------------------------------------------- dirtyDirs index
namespace {
bool dirtyLoaded = false;
std::vector<std::pair<uint64_t, uint64_t>> dirtyDirs;  // (inode, remote inode), ascending

void loadDirtyDirs() {
    dirtyLoaded = true;
    dirtyDirs.clear();
    LineReader in;
    if (!in.open(inputList("dirtyDirs"))) return;
    std::string line;
    while (in.next(line)) {
        Fields f(line);
        long long ino, remote;
        // As a rescan would: the first line that does not parse ends the list.
        if (!f.num(ino) || !f.skipNum() || !f.skipNum() || !f.num(remote)) break;
        dirtyDirs.emplace_back(static_cast<uint64_t>(ino), static_cast<uint64_t>(remote));
    }
    // A rescan stops at the first larger inode, so only the ascending prefix counts.
    for (size_t i = 1; i < dirtyDirs.size(); ++i)
        if (dirtyDirs[i].first < dirtyDirs[i - 1].first) {
            dirtyDirs.resize(i);
            break;
        }
}
}  // namespace

void resetDirtyDirsIndex() {
    dirtyLoaded = false;
    dirtyDirs.clear();
}

int getParentRemoteInode(uint64_t parentIno, uint64_t& remoteIno) {
    if (!dirtyLoaded) loadDirtyDirs();
    auto it = std::lower_bound(dirtyDirs.begin(), dirtyDirs.end(), parentIno,
                               [](const std::pair<uint64_t, uint64_t>& e, uint64_t v) { return e.first < v; });
    if (it == dirtyDirs.end() || it->first != parentIno) return 2;
    remoteIno = it->second;
    return 0;
}

}  // namespace pcscan
