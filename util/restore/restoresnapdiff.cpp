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
#include "util/restore/restorescans.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorewalk.h"
#include "util/restore/restorews.h"

// Turns single file operations into colon-separated text lines and looks after the file that holds
// them. A run opens the file, writes the header with a zeroed count line, passes its operations
// through writeSnapDiffRecord, and at the end overwrites the count line in place with the total
// and the result. The line writers take their stream as an argument, while opening, header and
// finish share snapDiffFileP. Lines that name a parent directory look it up in the new tree. Only
// writeSnapDiffRecord adds to the operation count, so a line from a writer called directly goes
// uncounted.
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
    // Worst case: three characters for each byte plus the terminator. "a b" reserves 10 and uses 5
    // ("a%20b").
    size_t need = strlen(in) * 3 + 1;
    out.assign(need, '\0');
    if (snapDiffPercentEncode(out.data(), in, need) != 0) return false;
    // The string is still filled with zeros to its worst-case size. It is cut at the terminator so
    // that its length matches its text.
    out.resize(strlen(out.c_str()));
    return true;
}

// Each line goes to the file at once, so that a line that cannot be written
// is the result of its own writer rather than a failure found at the end.
int putLine(FILE* file, const std::string& line) {
    if (file == nullptr) return -1;
    // Cleared so that a stale value is not taken for this write's error. EIO stands in when the
    // library sets none, because a failed write must not return 0.
    errno = 0;
    if (fputs(line.c_str(), file) == EOF || fflush(file) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is the terminator, which lands on the string's own closing zero.
    if (n > 0) vsnprintf(s.data(), s.size() + 1, format, ap2);
    va_end(ap2);
    return s;
}

// The fileset root stands as inode 3, generation 1, in the lines.
constexpr uint64_t kRootIno = 3;
constexpr uint32_t kRootGen = 1;

// Seconds are kept modulo 2^32 and printed unsigned: -1, one second before 1970, reads 4294967295.
uint32_t sec32(const vorq_timestruc64_t& t) { return static_cast<uint32_t>(t.tv_sec); }
unsigned nsec(const vorq_timestruc64_t& t) { return static_cast<unsigned>(t.tv_nsec); }

// The parent directory of path (cut at its last '/') in the new tree:
// inode 3 for the fileset root, else the number the path seam gives the
// parent's copy there. 0 with *ino set, or the look-up's error.
int newTreeParent(const char* path, uint64_t* ino) {
    // A copy, because trimPath cuts the text in place and the caller still needs the whole path.
    char parent[kRestorePathMax];
    snprintf(parent, sizeof parent, "%s", path);
    trimPath(parent);
    // With the fileset at /fs/a, the path /fs/a/x trims to the root and yields 3 without a
    // look-up, while /fs/a/d/x goes on to look up /fs/a/d.
    if (strcmp(parent, rctx.fsetPath) == 0) {
        *ino = kRootIno;
        return 0;
    }
    char snapPath[kRestorePathMax];
    // Only the inode number is wanted here; the snapshot path built on the way is dropped.
    return getSnapPath(parent, snapPath, sizeof snapPath, ino, rctx.newFsP);
}

// The generation of a parent found by newTreeParent: 0, or 2 when the new
// tree's scan has no attributes for it.
int parentGen(uint64_t ino, uint32_t* gen) {
    // Must agree with newTreeParent, which reports the root by this fixed number and not by one
    // found in the new tree.
    if (ino == kRootIno) {
        *gen = kRootGen;
        return 0;
    }
    vorq_iattr64_t ia{};
    if (statInodeLocked(iscanToP, ino, &ia) != 0) return 2;
    *gen = static_cast<uint32_t>(ia.ia_gen);
    return 0;
}

// The attribute fields of CREATE, MKDIR and SYMLINK lines after the size.
std::string attrTail(const vorq_iattr64_t& a) {
    // The order must match the header's fields from GID to ACLEAFlag. Nanoseconds have no leading
    // zeros, so 5 s and 7 ns print as 5.7: two integers around a dot, not a decimal fraction.
    return fmt("%u:%u:%u:%u:%u.%u:%u.%u:%u.%u:%u.%u:%u", static_cast<unsigned>(a.ia_gid),
               static_cast<unsigned>(a.ia_uid), a.ia_flags & 0x10000 ? 1U : 0U,
               a.ia_flags & 0x400000 ? 1U : 0U, sec32(a.ia_atime), nsec(a.ia_atime),
               sec32(a.ia_mtime), nsec(a.ia_mtime), sec32(a.ia_ctime), nsec(a.ia_ctime),
               sec32(a.ia_createtime), nsec(a.ia_createtime), a.ia_xperm);
}

}  // namespace

int snapDiffPercentEncode(char* output, const char* input, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(input); *p; ++p) {
        // ':' and '%' are not in the kept set, so an encoded path cannot split into two fields and
        // each '%' in it starts an escape. '.' is not kept either: "a.b" becomes "a%2Eb".
        bool keep = isalnum(*p) || strchr(kKeptPunct, *p) != nullptr;
        size_t need = keep ? 1 : 3;
        // One byte stays reserved for the terminator: a single space needs size 4, and size 3
        // fails. After a failure the output is partly filled and has no terminator.
        if (o + need + 1 > size) return -1;
        if (keep) {
            output[o++] = static_cast<char>(*p);
        } else {
            output[o++] = '%';
            output[o++] = digits[*p >> 4];
            output[o++] = digits[*p & 0xF];
        }
    }
    // Matters only for empty input with size 0, since the check in the loop has already kept room
    // for the terminator.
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
    // snprintf returns the length without the terminator, so a result equal to outSize already
    // means the name was cut.
    return n < 0 || static_cast<size_t>(n) >= outSize ? 36 : 0;
}

int openSnapDiffFile(time_t when) {
    char name[kSnapDiffNameMax];
    int fd = -1;
    if (rctx.snapDiffFileName[0] != '\0') {
        snprintf(name, sizeof name, "%s", rctx.snapDiffFileName);
        // A name given for the run may exist already and is emptied. The default name below is
        // opened with O_EXCL instead, so an existing file of that name is an error.
        fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else if (!keptRootUsable()) {
        // No open was tried, so the name and errno are set by hand for the message below.
        snprintf(name, sizeof name, "%s", keptWorkspaceRoot);
        errno = EACCES;
    } else if (makeSnapDiffName(name, sizeof name, keptWorkspaceRoot, when) != 0) {
        errno = ENAMETOOLONG;
    } else {
        fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd >= 0) {
        snapDiffFileP = fdopen(fd, "w+");
        // A stream that opens takes over the descriptor; otherwise it is still ours to close.
        if (snapDiffFileP == nullptr) close(fd);
    }
    if (snapDiffFileP == nullptr) {
        // Saved first, because printing the message may change errno.
        int err = errno;
        fprintf(stderr, "%s: %s\n", name, CATMSG(27, 207));
        if (err != 0) fprintf(stderr, "%s\n", strerror(err));
        return 15;
    }
    // Keeps a generated name too, since finishSnapDiffFile needs it when it closes the file.
    snprintf(rctx.snapDiffFileName, sizeof rctx.snapDiffFileName, "%s", name);
    return 0;
}

int printSnapDiffHeader(const char* olderSnapshot, const char* newerSnapshot) {
    std::string h = "#Comment has to be start with '#'\n";
    // The fixed widths let the final line replace this one byte for byte, both being 48 bytes
    // long. Twenty digits hold the largest 64-bit count, and a result of -1 still fills eight
    // places as -0000001. The leading 0 becomes 1 on completion.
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
    // No open report counts as success, so a run without one can call this too.
    if (snapDiffFileP == nullptr) return 0;
    // The count line is rewritten through the descriptor, past the first
    // line, so that it lands in place even when a line before could not be
    // written and the stream keeps its error.
    int rc = 0;
    // A failure here is remembered but does not stop the work: the count line is still tried and
    // the file still closed. The first error is the one returned.
    if (fflush(snapDiffFileP) != 0) rc = errno != 0 ? errno : EIO;
    int fd = fileno(snapDiffFileP);
    char first[512];
    // The count line's place is found from the file itself, so changing the first line's text
    // needs no change here as long as its newline lies within 512 bytes.
    ssize_t n = pread(fd, first, sizeof first, 0);
    const char* nl = n > 0 ? static_cast<const char*>(memchr(first, '\n', static_cast<size_t>(n))) : nullptr;
    if (nl == nullptr) {
        if (rc == 0) rc = n < 0 && errno != 0 ? errno : EIO;
    } else {
        std::string line = fmt("#OPCOUNT %08d %020llu %08d\n", 1,
                               static_cast<unsigned long long>(rctx.opCount.load()), result);
        errno = 0;
        // The first line is 34 bytes with its newline at offset 33, so the count line is written
        // at 34. A short write counts as a failure.
        if (pwrite(fd, line.data(), line.size(), nl - first + 1) != static_cast<ssize_t>(line.size()) && rc == 0)
            rc = errno != 0 ? errno : EIO;
    }
    closeWrittenFile(snapDiffFileP, rctx.snapDiffFileName, rc);
    // A second call then finds no report and returns 0.
    snapDiffFileP = nullptr;
    return rc;
}

// Any code other than OP_DELDIR is written as DELFILE.
int sdDel(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:%s:%llu:%s\n", iAgg, opCode == OP_DELDIR ? "DELDIR" : "DELFILE",
                             static_cast<unsigned long long>(inode), p.c_str()));
}

// path is the name that exists already and newPath the one added. Both are encoded before anything
// is written, so a path that does not fit leaves no partial line.
int sdLink(FILE* file, int iAgg, const char* path, const char* newPath) {
    std::string p, q;
    if (!linePath(path, p) || !linePath(newPath, q)) return -1;
    return putLine(file, fmt("%d:LINK:%s:%s\n", iAgg, p.c_str(), q.c_str()));
}

// Kind 1: the clone parent comes first, then the clone made from it.
int sdClone(FILE* file, int iAgg, const char* parentPath, const char* clonePath) {
    std::string p, q;
    if (!linePath(parentPath, p) || !linePath(clonePath, q)) return -1;
    return putLine(file, fmt("%d:CLONE:1:%s:%s\n", iAgg, p.c_str(), q.c_str()));
}

// Kind 2: one path only, the clone that is split from its parent.
int sdSplit(FILE* file, int iAgg, const char* path) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:CLONE:%d:%s\n", iAgg, 2, p.c_str()));
}

// Kind 0: marks the file at path as a clone parent.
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
    // The attributes are read before the line is built, so a failed read returns its own result
    // and writes nothing.
    int rc = getFileAttr(path, attr, sizeof attr);
    if (rc != 0) return rc;
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:METACH:%llu:%s:%s\n", iAgg, static_cast<unsigned long long>(inode),
                             p.c_str(), attr));
}

// For inode 42, offset 0 and length 4096 in group 0 the line is "0:WRITE:42:/fs/a/x:0:4096:0:0".
int sdWrite(FILE* file, int iAgg, uint64_t inode, const char* path, int64_t offset,
            int64_t length, int hole, int clone) {
    std::string p;
    if (!linePath(path, p)) return -1;
    return putLine(file, fmt("%d:WRITE:%llu:%s:%lld:%lld:%u:%u\n", iAgg,
                             static_cast<unsigned long long>(inode), p.c_str(),
                             static_cast<long long>(offset), static_cast<long long>(length),
                             static_cast<unsigned>(hole), static_cast<unsigned>(clone)));
}

int sdCreate(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode, int64_t offset,
             int64_t length, int hole, int clone) {
    if (path == nullptr) return -1;
    uint64_t parentIno = 0;
    if (int rc = newTreeParent(path, &parentIno)) return rc;
    if (opCode == OP_CREATE || opCode == OP_MODIFY) {
        // A CREATE with a length yields just this WRITE line and no CREATE line.
        if (length != 0) return sdWrite(file, iAgg, inode, path, offset, length, hole, clone);
        if (opCode == OP_MODIFY) return 0;
    }
    uint32_t pGen = 0;
    vorq_iattr64_t a{};
    // Both generations come from the new tree's scan, and either one missing gives 2 before any
    // text is built.
    if (parentGen(parentIno, &pGen) != 0 || statInodeLocked(iscanToP, inode, &a) != 0) return 2;
    std::string p;
    if (!linePath(path, p)) return -1;
    if (opCode == OP_SYMLINK) {
        char text[kRestorePathMax];
        // The link's text is read by inode from the new tree and then encoded like a path, so it
        // cannot add a field under -e either.
        if (int rc = getSymPath(rctx.newFsP, inode, text)) return rc;
        std::string t;
        if (!linePath(text, t)) return -1;
        return putLine(file, fmt("%d:SYMLINK:%llu:%u:%llu:%u:%s:%s:%u:%d:%llu:%s\n", iAgg,
                                 static_cast<unsigned long long>(parentIno), pGen,
                                 static_cast<unsigned long long>(inode),
                                 static_cast<uint32_t>(a.ia_gen), p.c_str(), t.c_str(), a.ia_mode,
                                 static_cast<int>(a.ia_nlink),
                                 static_cast<unsigned long long>(a.ia_size), attrTail(a).c_str()));
    }
    return putLine(file, fmt("%d:%s:%llu:%u:%llu:%u:%s:%u:%d:%lld:%s\n", iAgg,
                             opCode == OP_CRDIR ? "MKDIR" : "CREATE",
                             static_cast<unsigned long long>(parentIno), pGen,
                             static_cast<unsigned long long>(inode), static_cast<uint32_t>(a.ia_gen),
                             p.c_str(), a.ia_mode, static_cast<int>(a.ia_nlink),
                             static_cast<long long>(a.ia_size), attrTail(a).c_str()));
}

int sdMove(FILE* file, int iAgg, uint64_t inode, const char* path, const char* target) {
    if (path == nullptr || target == nullptr) return -1;
    char to[kRestorePathMax];
    snprintf(to, sizeof to, "%s", target);
    uint64_t parentIno = 0;
    // The parent is the target's, not the source's: moving /fs/a/d/x to /fs/a/x in the fileset
    // /fs/a prints 3 and 1 for it.
    if (int rc = newTreeParent(to, &parentIno)) return rc;
    uint32_t pGen = 0;
    vorq_iattr64_t a{};
    if (parentGen(parentIno, &pGen) != 0 || statInodeLocked(iscanToP, inode, &a) != 0) return 2;
    std::string p, q;
    if (!linePath(path, p) || !linePath(to, q)) return -1;
    return putLine(file, fmt("%d:MOVE:%llu:%u:%llu:%u:%s:%s\n", iAgg,
                             static_cast<unsigned long long>(parentIno), pGen,
                             static_cast<unsigned long long>(inode), static_cast<uint32_t>(a.ia_gen),
                             p.c_str(), q.c_str()));
}

int writeSnapDiffRecord(FILE* file, int iAgg, uint64_t inode, const char* path, int opCode,
                        int64_t offset, int64_t length, int hole, int clone, const char* target) {
    if (path == nullptr) return -1;
    int rc = -1;
    switch (opCode) {
    case OP_CREATE:
    case OP_MODIFY:
    case OP_CRDIR:
    case OP_SYMLINK:
        // Returns before the parent look-up and the count, so an empty MODIFY can neither fail nor
        // raise the total.
        if (opCode == OP_MODIFY && length == 0) return 0;
        rc = sdCreate(file, iAgg, inode, path, opCode, offset, length, hole, clone);
        break;
    case OP_MOVE: rc = sdMove(file, iAgg, inode, path, target); break;
    case OP_DELDIR:
    case OP_DELFILE: rc = sdDel(file, iAgg, inode, path, opCode); break;
    // LINK and CLONE need a second path and are refused here without one; sdMove makes the same
    // check itself.
    case OP_LINK: rc = target ? sdLink(file, iAgg, path, target) : -1; break;
    case OP_CLONE: rc = target ? sdClone(file, iAgg, path, target) : -1; break;
    // TRUNC carries its new size in the offset argument: offset 4096 ends the line with ":4096",
    // and the length is ignored.
    case OP_TRUNC: rc = sdTrunc(file, iAgg, inode, path, offset); break;
    case OP_METACH: rc = sdMetaCh(file, iAgg, inode, path); break;
    case OP_SPLIT: rc = sdSplit(file, iAgg, path); break;
    case OP_SNAP: rc = sdSnap(file, iAgg, path); break;
    default: return -1;
    }
    // Counted only after the line has been flushed to the file. Each call that gets here with 0
    // has written exactly one line, so the total in the count line equals the operation lines
    // written through this function.
    if (rc == 0) incOpCount(false);
    return rc;
}
