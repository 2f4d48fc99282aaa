// The snapshot-difference report: file, header, count line, encoding and
// the line writers of single operations.
#include "util/restore/restoresnapdiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "classes/basic/catmsg.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorepending.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorews.h"

FILE* snapDiffFileP = nullptr;

namespace {

// Punctuation the report keeps as it is.
constexpr const char kKeptPunct[] = "!\"#$&()*+,-/;<=>?@[]\\^_{}|~";

// The path of a line: encoded with -e, else as it stands. False when the
// encoded path does not fit.
bool linePath(const char* in, std::string& out) {
    if (!rctx.snapdiffEncode) {
        out = in;
        return true;
    }
    size_t need = strlen(in) * 3 + 1;
    out.assign(need, '\0');
    if (snapDiffPercentEncode(out.data(), in, need) != 0) return false;
    out.resize(strlen(out.c_str()));
    return true;
}

int putLine(FILE* file, const std::string& line) {
    if (file == nullptr) return -1;
    if (fputs(line.c_str(), file) == EOF) return errno != 0 ? errno : EIO;
    return 0;
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(s.data(), s.size() + 1, format, ap2);
    va_end(ap2);
    return s;
}

}  // namespace

int snapDiffPercentEncode(char* output, const char* input, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(input); *p; ++p) {
        bool keep = isalnum(*p) || strchr(kKeptPunct, *p) != nullptr;
        size_t need = keep ? 1 : 3;
        if (o + need + 1 > size) return -1;
        if (keep) {
            output[o++] = static_cast<char>(*p);
        } else {
            output[o++] = '%';
            output[o++] = digits[*p >> 4];
            output[o++] = digits[*p & 0xF];
        }
    }
    if (o + 1 > size) return -1;
    output[o] = '\0';
    return 0;
}

int makeSnapDiffName(char* out, size_t outSize, const char* root, time_t when) {
    struct tm tmv;
    localtime_r(&when, &tmv);
    const char* fset = rctx.filesetP[0] ? rctx.filesetP : "global";
    const char* snapNew = rctx.snapNewP[0] ? rctx.snapNewP : "activefs";
    int n = snprintf(out, outSize, "%s/snapdiff.%s.%s.%s.%s.%.4d%.2d%.2d.%.2d.%.2d.%.2d", root,
                     rctx.plainDevice, fset, rctx.snapOldP, snapNew, tmv.tm_year + 1900,
                     tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return n < 0 || static_cast<size_t>(n) >= outSize ? 36 : 0;
}

int openSnapDiffFile(time_t when) {
    char name[kSnapDiffNameMax];
    int fd = -1;
    if (rctx.snapDiffFileName[0] != '\0') {
        snprintf(name, sizeof name, "%s", rctx.snapDiffFileName);
        fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else if (!keptRootUsable()) {
        snprintf(name, sizeof name, "%s", keptWorkspaceRoot);
        errno = EACCES;
    } else if (makeSnapDiffName(name, sizeof name, keptWorkspaceRoot, when) != 0) {
        errno = ENAMETOOLONG;
    } else {
        fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd >= 0) {
        snapDiffFileP = fdopen(fd, "w+");
        if (snapDiffFileP == nullptr) close(fd);
    }
    if (snapDiffFileP == nullptr) {
        int err = errno;
        fprintf(stderr, "%s: %s\n", name, CATMSG(27, 207));
        if (err != 0) fprintf(stderr, "%s\n", strerror(err));
        return 15;
    }
    snprintf(rctx.snapDiffFileName, sizeof rctx.snapDiffFileName, "%s", name);
    return 0;
}

int printSnapDiffHeader(const char* olderSnapshot, const char* newerSnapshot) {
    std::string h = "#Comment has to be start with '#'\n";
    h += fmt("#OPCOUNT %08d %020llu %08d\n", 0, 0ULL, 0);
    h += fmt("#SNAPDIFF %s %s\n", olderSnapshot ? olderSnapshot : "",
             newerSnapshot ? newerSnapshot : "");
    h += "# Operation line format. Each coloumn is seperated by ':' and end by new line '\\n'\n";
    h += "# Operation line format:#iAgg:opCode:inode:path:targetDirIno:targetPath:offset:length:hole:clone\n";
    h += "#iAgg:CREATE:parent-inode:parent-gennum:inode:gennum:path:mode:nlink:size:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag\n";
    h += "#iAgg:MKDIR:parent-inode:parent-gennum:inode:gennum:path:mode:nlink:size:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag\n";
    h += "#iAgg:LINK:path:newpath\n";
    h += "#iAgg:SYMLINK:parent-inode:parent-gennum:inode:gennum:path:tpath:mode:nlink:size:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag\n";
    h += "#iAgg:MOVE:tparent-inode:tparent-gennum:inode:gennum:path:tpath\n";
    h += "#iAgg:MODIFY/WRITE:inode:path:offset:length:hole:clone\n";
    h += "#iAgg:DELFILE/REMOVE:inode:path\n";
    h += "#iAgg:DELDIR/RMDIR:inode:path\n";
    h += "#iAgg:TRUNC:inode:path:size\n";
    h += "#iAgg:METACH:inode:path:mode:nlink:GID:UID:IMU:APD:ATIME:MTIME:CTIME:CRTIME:ACLEAFlag\n";
    for (int k = 0; k < 4; ++k) h += fmt("#iAgg:CLONE:%d:path:cpath\n", k);
    return putLine(snapDiffFileP, h);
}

int finishSnapDiffFile(int result) {
    if (snapDiffFileP == nullptr) return 0;
    int rc = 0;
    char first[513];
    if (fflush(snapDiffFileP) != 0 || fseek(snapDiffFileP, 0, SEEK_SET) != 0 ||
        fgets(first, sizeof first, snapDiffFileP) == nullptr ||
        fseek(snapDiffFileP, 0, SEEK_CUR) != 0) {
        rc = errno != 0 ? errno : EIO;
    } else {
        rc = putLine(snapDiffFileP,
                     fmt("#OPCOUNT %08d %020llu %08d\n", 1,
                         static_cast<unsigned long long>(rctx.opCount.load()), result));
    }
    closeWrittenFile(snapDiffFileP, rctx.snapDiffFileName, rc);
    snapDiffFileP = nullptr;
    return rc;
}

int sdDel(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:%s:%llu:%s\n", iAgg, opCode == OP_DELDIR ? "DELDIR" : "DELFILE",
                             static_cast<unsigned long long>(inode), p.c_str()));
}

int sdLink(FILE* file, int iAgg, const char* path, const char* newPath) {
    std::string p, q;
    if (!linePath(path, p) || !linePath(newPath, q)) return -1;
    return putLine(file, fmt("%d:LINK:%s:%s\n", iAgg, p.c_str(), q.c_str()));
}

int sdClone(FILE* file, int iAgg, const char* parentPath, const char* clonePath) {
    std::string p, q;
    if (!linePath(parentPath, p) || !linePath(clonePath, q)) return -1;
    return putLine(file, fmt("%d:CLONE:1:%s:%s\n", iAgg, p.c_str(), q.c_str()));
}

int sdSplit(FILE* file, int iAgg, const char* path) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:CLONE:%d:%s\n", iAgg, 2, p.c_str()));
}

int sdSnap(FILE* file, int iAgg, const char* path) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:CLONE:0:%s\n", iAgg, p.c_str()));
}

int sdTrunc(FILE* file, int iAgg, uint64_t inode, const char* path, int64_t size) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:TRUNC:%llu:%s:%lld\n", iAgg, static_cast<unsigned long long>(inode),
                             p.c_str(), static_cast<long long>(size)));
}

int sdMetaCh(FILE* file, int iAgg, uint64_t inode, const char* path) {
    char attr[512] = "";
    int rc = getFileAttr(path, attr, sizeof attr);
    if (rc != 0) return rc;
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:METACH:%llu:%s:%s\n", iAgg, static_cast<unsigned long long>(inode),
                             p.c_str(), attr));
}

int sdWrite(FILE* file, int iAgg, uint64_t inode, const char* path, int64_t offset,
            int64_t length, int hole, int clone) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:WRITE:%llu:%s:%lld:%lld:%u:%u\n", iAgg,
                             static_cast<unsigned long long>(inode), p.c_str(),
                             static_cast<long long>(offset), static_cast<long long>(length),
                             static_cast<unsigned>(hole), static_cast<unsigned>(clone)));
}

int writeSnapDiffRecord(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode,
                        int64_t offset, int64_t length, int hole, int clone, const char* target) {
    if (path == nullptr) return -1;
    int rc = -1;
    switch (opCode) {
    case OP_CREATE:
    case OP_MODIFY:
        if (length != 0) rc = sdWrite(file, iAgg, inode, path, offset, length, hole, clone);
        else if (opCode == OP_MODIFY) return 0;
        break;
    case OP_DELDIR:
    case OP_DELFILE: rc = sdDel(file, iAgg, inode, path, opCode); break;
    case OP_LINK: rc = target ? sdLink(file, iAgg, path, target) : -1; break;
    case OP_CLONE: rc = target ? sdClone(file, iAgg, path, target) : -1; break;
    case OP_TRUNC: rc = sdTrunc(file, iAgg, inode, path, offset); break;
    case OP_METACH: rc = sdMetaCh(file, iAgg, inode, path); break;
    case OP_SPLIT: rc = sdSplit(file, iAgg, path); break;
    case OP_SNAP: rc = sdSnap(file, iAgg, path); break;
    default: return -1;
    }
    if (rc == 0) incOpCount(false);
    return rc;
}
