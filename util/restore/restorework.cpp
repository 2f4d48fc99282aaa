// The work unit: the engine's file list of one bunch decoded line by line,
// each operation carried out by its handler, each success appended to the
// unit's checkpoint file. The first failure ends the unit: its status is
// never 0 (a handler's own -1 with errno 0 becomes EIO) and the same value
// goes to the fatal-error file, so the engine and the run driver both see it.
#include "util/restore/restorework.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/fc/encoders.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreops.h"

namespace {

constexpr int kBadLine = EINVAL;

// Decodes a percent-encoded field: false when it is too long for the
// handlers' path buffers or holds an encoded NUL byte.
bool decodeField(const char* text, std::string& out) {
    for (const char* p = text; (p = strchr(p, '%')); ++p)
        if (p[1] == '0' && p[2] == '0') return false;
    std::vector<char> buf(text, text + strlen(text) + 1);
    percentDecode(buf.data());
    out.assign(buf.data());
    return out.size() < static_cast<size_t>(kRestorePathMax);
}

// Operations that need a target: MOVE, LINK, CLONE, SYMLINK.
constexpr int kNeedsTarget[] = {4, 8, 10, 12};

}  // namespace

bool workOpNeedsTarget(int opCode) {
    for (int c : kNeedsTarget)
        if (c == opCode) return true;
    return false;
}

int parseWorkLine(const char* line, size_t len, bool snapdiffEncode, WorkOp& out) {
    out = WorkOp{};
    // The line up to its first newline or NUL byte, as its own NUL-terminated copy.
    std::string text(line, len);
    size_t cut = text.find_first_of(std::string("\n\0", 2));
    if (cut != std::string::npos) text.resize(cut);
    len = text.size();

    // Width-limited scans into buffers as long as the line itself.
    unsigned long long ino = 0, unused1 = 0, unused2 = 0;
    std::vector<char> shown(len + 1, '\0');
    int pathStart = -1;
    char format[96];
    snprintf(format, sizeof format, "%%llu %%llu %%llu %%%zus -- %%n", len);
    if (sscanf(text.c_str(), format, &ino, &unused1, &unused2, shown.data(), &pathStart) != 4 || pathStart < 0)
        return kBadLine;
    size_t shownLen = strlen(shown.data());
    std::vector<char> target(shownLen + 1, '\0');
    long long offset = 0;
    unsigned long long length = 0;
    snprintf(format, sizeof format, "%%d,%%lld,%%llu,%%d,%%d,%%*d,%%*d,%%%zus", shownLen);
    if (sscanf(shown.data(), format, &out.opCode, &offset, &length, &out.hole, &out.clone, target.data()) != 6)
        return kBadLine;
    if (strncmp(target.data(), "PATH:", 5) != 0) return kBadLine;

    const char* path = text.c_str() + pathStart;
    if (!snapdiffEncode && !(path = strchr(path, '%'))) return kBadLine;
    if (!decodeField(path, out.path) || !decodeField(target.data() + 5, out.target)) return kBadLine;
    out.ino = ino;
    out.shown.assign(shown.data());
    out.offset = offset;
    out.length = length;
    return 0;
}

int runWorkOp(const WorkOp& op) {
    const char* p = op.path.c_str();
    const char* t = op.target.c_str();
    if (workOpNeedsTarget(op.opCode) && op.target.empty()) {
        errno = EINVAL;
        return EINVAL;
    }
    switch (op.opCode) {
    case 1: return createFile(p, op.ino);
    case 3: return crDir(p, op.ino);
    case 4: return moveFile(p, t, op.ino);
    case 6: return delDir(p, op.ino);
    case 7: return deleteFile(p, op.ino);
    case 8: return linkFile(p, t, op.ino);
    case 11: return truncFile(p, op.ino);
    case 12: return symLinkFile(p, op.ino, t);
    case 2: return restoreDelta(p, op.ino, op.offset, static_cast<int64_t>(op.length), op.hole, op.clone);
    case 13: return restoreAttribute(p, op.ino, op.offset != 0, op.length != 0);
    case 10: return cloneCopyFile(p, t, op.ino);
    case 15: return cloneSplitFile(p, op.ino);
    case 17: return cloneSnapFile(p, op.ino);
    default:
        // FETCH, REDIRECT (no operation: failing keeps it from being skipped
        // silently) and codes without an operation.
        errno = EINVAL;
        return EINVAL;
    }
}

namespace {

// The host name as "hostname" prints it, without its last character.
int hostName(std::string& out) {
    FILE* p = popen("hostname", "r");
    if (!p) return errno ? errno : EIO;
    char buf[256] = "";
    bool got = fgets(buf, sizeof buf, p) != nullptr;
    int st = pclose(p);
    if (!got || st != 0) return EIO;
    size_t n = strlen(buf);
    if (n > 0) buf[n - 1] = '\0';
    out = buf;
    return 0;
}

// The status of a failure: the handler's positive error; for -1 errno when
// it is not 0; else EIO.
int failureStatus(int rc) {
    if (rc > 0) return rc;
    return errno ? errno : EIO;
}

}  // namespace

int doWorkUnit(const char* listPath, int checkpointTag) {
    std::string host;
    int status = hostName(host);
    FILE* list = nullptr;
    FILE* ckpt = nullptr;
    if (status == 0 && !(list = fopen(listPath, "re"))) status = failureStatus(-1);
    if (status == 0) {
        char ckptPath[kShareDirMax + 512];
        snprintf(ckptPath, sizeof ckptPath, "%s/checkpoint/checkpoint.%d.%s.%d", rctx.shareDir, checkpointTag,
                 host.c_str(), static_cast<int>(getpid()));
        if (!(ckpt = fopen(ckptPath, "ae"))) status = failureStatus(-1);
    }
    WorkOp op;
    char* line = nullptr;
    size_t cap = 0;
    while (status == 0) {
        errno = 0;
        ssize_t n = getline(&line, &cap, list);
        if (n < 0) {
            if (ferror(list)) status = failureStatus(-1);
            break;
        }
        if (int rc = parseWorkLine(line, static_cast<size_t>(n), rctx.snapdiffEncode, op)) {
            status = rc;
            break;
        }
        errno = 0;
        if (int rc = runWorkOp(op)) {
            status = failureStatus(rc);
            break;
        }
        if (fprintf(ckpt, "%llx %s\n", static_cast<unsigned long long>(op.ino), op.shown.c_str()) < 0 ||
            fflush(ckpt) != 0) {
            status = failureStatus(-1);
            break;
        }
        incOpCount(false);
    }
    free(line);
    if (list) fclose(list);
    if (ckpt && fclose(ckpt) != 0 && status == 0) status = failureStatus(-1);
    if (status != 0) {
        logFatalError(status);
        logPrintf(rctx.logFileP, kLogError,
                  "RESTORE: Failed to perform operation %s on file %s inode %lld offset %lld len %lld hole %d "
                  "clone %d new path %s\n",
                  opCode2String(op.opCode), op.path.c_str(), static_cast<long long>(op.ino),
                  static_cast<long long>(op.offset), static_cast<long long>(op.length), op.hole, op.clone,
                  op.target.c_str());
    }
    return status;
}

namespace {

// Keeps the slash: the snapshot-difference report's paths stay readable.
bool reportEncoded(unsigned char c) {
    return c == '\t' || c == '\n' || c == ' ' || (ispunct(c) && c != '/');
}

}  // namespace

char* allocAndEncode(const char* text, bool encode, bool snapdiff) {
    if (!text) return nullptr;
    size_t len = strlen(text);
    if (!encode) return strdup(text);
    char* out = static_cast<char*>(malloc(len * 3 + 1));
    if (!out) return nullptr;
    if (!snapdiff) {
        percentEncode(out, text, static_cast<int>(len * 3 + 1), 1);
        return out;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char* o = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (reportEncoded(*p)) {
            *o++ = '%';
            *o++ = kHex[*p >> 4];
            *o++ = kHex[*p & 15];
        } else {
            *o++ = static_cast<char>(*p);
        }
    }
    *o = '\0';
    return out;
}
