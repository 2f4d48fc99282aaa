// Operation-list records and the fifteen lists. A line is formatted into a
// per-thread buffer and written with one fwrite, whose stream lock keeps
// lines of concurrent writers whole; the buffers only grow, so a worker in
// its steady state allocates nothing.
#include "util/restore/restorerecord.h"

#include <pthread.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/fc/encoders.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorefiledata.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorelog.h"

namespace {

// Indexed by OpList, so the order here must match that enum exactly; a swapped pair would send
// records to the wrong file.
const char* const kOpListNames[kOpListCount] = {
    "opList.regPlus.new", "opList.regPlus.del",  "opList.regPlus.rename", "opList.dir.new",
    "opList.dir.del",     "opList.dir.rename",   "opList.link.new",       "opList.link.del",
    "opList.mod",         "opList.pending",      "opList.clone.split",    "opList.clone.newp",
    "opList.clone.newc",  "opList.clone.del",    "opList.attr",
};

// A null entry means the list is not open. Writing to it fails with -1 in writeRecord, and closing
// it does nothing.
FILE* opListStreams[kOpListCount] = {};

// Percent-encodes text (tab, newline, blank and all punctuation) into buf.
const char* encodeText(std::vector<char>& buf, const char* text) {
    // Worst case is three bytes for each input byte plus the terminator: a text of 3 bytes needs
    // 10. The returned pointer refers into buf and lasts only until buf is used again, which is
    // why path and target have separate buffers.
    size_t need = strlen(text) * 3 + 1;
    if (buf.size() < need) buf.resize(need);
    percentEncode(buf.data(), text, static_cast<int>(buf.size()), 1);
    return buf.data();
}

// Appends printf-formatted text to line.
void appendFormat(std::vector<char>& line, size_t& used, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void appendFormat(std::vector<char>& line, size_t& used, const char* format, ...) {
    for (;;) {
        // The argument list is restarted on each round because vsnprintf consumes it. A text that
        // does not fit reports its full length, the buffer grows and the second round succeeds:
        // 600 characters at offset 0 of a 512-byte line resize it to 856.
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(line.data() + used, line.size() - used, format, ap);
        va_end(ap);
        if (n < 0) return;
        // Strictly less, since vsnprintf also needs room for the terminator; used never counts
        // that byte.
        if (used + static_cast<size_t>(n) < line.size()) {
            used += static_cast<size_t>(n);
            return;
        }
        line.resize(used + static_cast<size_t>(n) + 256);
    }
}

bool isPendingCode(int opCode) { return opCode == OP_LINK || opCode == OP_PENDING; }

// A record of a list with no data range, no flags and no target.
int writePlain(int list, const char* path, uint64_t ino, int opCode, int oldDepth, int newDepth) {
    // A list that is not open passes a null stream, which writeRecord turns into -1.
    return writeRecord(opListStream(list), 0, ino, path, opCode, 0, 0, 0, 0, 0, nullptr, oldDepth,
                       newDepth);
}

}  // namespace

const char* opListName(int list) {
    return list >= 0 && list < kOpListCount ? kOpListNames[list] : "";
}

FILE* opListStream(int list) {
    return list >= 0 && list < kOpListCount ? opListStreams[list] : nullptr;
}

void setOpListStream(int list, FILE* stream) {
    if (list >= 0 && list < kOpListCount) opListStreams[list] = stream;
}

int openOpLists(const char* dir) {
    for (int i = 0; i < kOpListCount; i++) {
        char name[kRestorePathMax];
        int n = snprintf(name, sizeof name, "%s/%s", dir, kOpListNames[i]);
        FILE* f = n > 0 && static_cast<size_t>(n) < sizeof name ? fopen(name, "w+") : nullptr;
        if (!f) {
            // errno is read before logging, which could change it. A name that did not fit never
            // reached fopen, so it gets ENAMETOOLONG instead.
            int rc = n > 0 && static_cast<size_t>(n) < sizeof name ? errno : ENAMETOOLONG;
            logPrintf(rctx.logFileP, kLogError, "Failed to create %s, error %d\n", name, rc);
            for (int j = 0; j < i; j++) {
                fclose(opListStreams[j]);
                opListStreams[j] = nullptr;
            }
            // EIO stands in for an errno of 0, so a failed open can't be returned as success.
            return rc ? rc : EIO;
        }
        opListStreams[i] = f;
    }
    return 0;
}

void closeOpList(int list, int& rc) {
    // Closing a list that is not open does nothing, so a list closed earlier can be passed again
    // without harm.
    if (list < 0 || list >= kOpListCount || !opListStreams[list]) return;
    closeWrittenFile(opListStreams[list], kOpListNames[list], rc);
    opListStreams[list] = nullptr;
}

void closeOtherOpLists(int& rc) {
    for (int i = 0; i < kOpListCount; i++)
        if (i != pendingList) closeOpList(i, rc);
}

int writeRecord(FILE* stream, int64_t iAgg, uint64_t ino, const char* path, int opCode,
                int64_t ioOffset, uint64_t ioLen, int hole, unsigned cloneFile, uint64_t parentIno,
                const char* targetPath, int oldDepth, int newDepth) {
    (void)parentIno;
    if (!path || !stream) return -1;
    // The buffers belong to the thread and keep their size between calls, so workers holding
    // different type locks can format at the same time.
    thread_local std::vector<char> pathBuf, targetBuf, line(512);
    const char* encPath = encodeText(pathBuf, path);
    size_t encLen = strlen(encPath);
    // The engine cuts longer paths: refuse the record before any phase acts
    // on a list that names the wrong file.
    if (encLen > kRecordPathMax) {
        rctx.path2long = true;
        logPrintf(rctx.logFileP, kLogError, "Path too long for an operation list: %.256s...\n",
                  path);
        return 36;
    }
    const char* encTarget = targetPath ? encodeText(targetBuf, targetPath) : "";

    thread_local std::vector<char> show(256);
    size_t showLen = 0;
    // The SHOW text is built first because its length precedes it in the line. A plain OP_DELFILE
    // record gives "7,0,0,0,0,0,0,PATH:", which is 19 bytes, so the line ends in "19!" and that
    // text. The field order must match the reads in analyzeRecord.
    appendFormat(show, showLen, "%d,%" PRId64 ",%" PRIu64 ",%d,%d,%d,%d,PATH:%s", opCode, ioOffset,
                 ioLen, hole, static_cast<int>(cloneFile), oldDepth, newDepth, encTarget);
    size_t used = 0;
    // The inode number is written in hexadecimal, 26 as "1a", and readPrefix reads it back in base
    // 16. Both lengths count encoded bytes, and the second leaves out the newline.
    appendFormat(line, used, "%lld:0:%llx:0:0:0:0:0:%zu!%s:0!;%zu!%s\n",
                 static_cast<long long>(iAgg), static_cast<unsigned long long>(ino), encLen,
                 encPath, showLen, show.data());
    if (fwrite(line.data(), 1, used, stream) != used) return -1;
    // Counted only after a complete write, and only for a restore, not in snapshot-difference
    // mode.
    if (!rctx.pCacheDiff) incOpCount(false);
    return 0;
}

int DirListRecord(const char* path, uint64_t ino, int opCode, int oldDepth, int newDepth) {
    // A directory that changed depth is a move and belongs to ListDirMoveBack; the three codes
    // accepted here need equal depths.
    if ((opCode != OP_MODIFY && opCode != OP_CRDIR && opCode != OP_DELDIR) ||
        oldDepth != newDepth) {
        logPrintf(rctx.logFileP, kLogError, "DirListRecord: bad record %s depths %d %d for %s\n",
                  opCode2String(opCode), oldDepth, newDepth, path ? path : "");
        return -1;
    }
    switch (opCode) {
    case OP_DELDIR:
        return writePlain(dirDelList, path, ino, OP_DELDIR, oldDepth, newDepth) ? -1 : 0;
    case OP_CRDIR:
        if (writePlain(dirNewList, path, ino, OP_CRDIR, oldDepth, newDepth)) return -1;
        // A created directory also gets an attribute record. Its length field is 1, where the
        // record for a merely modified directory has 0. If this second write fails, the creation
        // record is already in its list.
        return writeRecord(opListStream(attrList), 0, ino, path, OP_METACH, 0, 1, 0, 0, 0, nullptr,
                           0, 0)
                   ? -1
                   : 0;
    default:
        // OP_MODIFY becomes OP_METACH in the attribute list, with both depths written as 0.
        return writePlain(attrList, path, ino, OP_METACH, 0, 0) ? -1 : 0;
    }
}

int listClone(const char* path, uint64_t ino, int opCode, int oldDepth, int newDepth) {
    int rc = 0;
    switch (opCode) {
    case OP_SPLIT: rc = writePlain(cloneSplitList, path, ino, OP_SPLIT, oldDepth, newDepth); break;
    // A redirect shares the split list but drops its depths and writes 0 for both.
    case OP_REDIRECT: rc = writePlain(cloneSplitList, path, ino, OP_REDIRECT, 0, 0); break;
    case OP_SNAP: rc = writePlain(cloneNewPList, path, ino, OP_SNAP, oldDepth, newDepth); break;
    case OP_DELFILE: rc = writePlain(cloneDelList, path, ino, OP_DELFILE, oldDepth, newDepth); break;
    case OP_CLONE: rc = listCloneCreate(path, ino); break;
    // Other codes write nothing and still count as success.
    default: return 0;
    }
    return rc ? -1 : 0;
}

int ListDirMoveBack(uint64_t ino, const char* srcPath, const char* destPath, uint8_t flags,
                    int oldDepth, int newDepth) {
    if (!srcPath || !destPath) return -1;
    // The source path is the record's own path and the destination becomes its target, after
    // "PATH:".
    if (writeRecord(opListStream(dirRenameList), 0, ino, srcPath, OP_MOVE, 0, 0, 0, 0, 0, destPath,
                    oldDepth, newDepth))
        return -1;
    // Bit 2 of flags asks for an attribute record as well. It names the directory by its path in
    // the tree being reproduced: the new tree's path in snapshot-difference mode, the old tree's
    // in a restore.
    if (!(flags & 2)) return 0;
    const char* attrPath = rctx.pCacheDiff ? destPath : srcPath;
    return writePlain(attrList, attrPath, ino, OP_METACH, 0, 0) ? -1 : 0;
}

int listLink(const char* path, uint64_t ino, int opCode, const char* newPath) {
    (void)newPath;
    if (!isPendingCode(opCode)) return -1;
    if (opCode == OP_LINK) return writePlain(newLinkList, path, ino, OP_LINK, 0, 0) ? -1 : 0;
    // OP_PENDING means here that the name has to go, so it is written as OP_DELFILE to the
    // deleted-links list.
    return writePlain(delLinkList, path, ino, OP_DELFILE, 0, 0) ? -1 : 0;
}

int ListRegPendingMove(const char* path, uint64_t ino, int opCode) {
    if (!isPendingCode(opCode)) return -1;
    // Unlike listLink, this keeps the code as given and passes on the writer's own result, 36 for
    // a path too long included.
    return writePlain(pendingList, path, ino, opCode, 0, 0);
}

int lockedRecordWriter(int recordType, int (*writer)(void*), void* arg) {
    if (recordType < 0 || recordType >= kRecordTypes) return EINVAL;
    if (pthread_mutex_lock(&recordMutex[recordType]) != 0) return -1;
    int rc = writer(arg);
    // A failed unlock turns a success into -1 but never replaces the writer's own error.
    if (pthread_mutex_unlock(&recordMutex[recordType]) != 0 && rc == 0) rc = -1;
    return rc;
}

namespace {

// Carries the arguments of thListRecord through the void pointer of lockedRecordWriter. It only
// borrows the path pointers, which is enough because the writer finishes before thListRecord
// returns.
struct RecordCall {
    int recordType;
    const char* path;
    uint64_t ino;
    int opCode;
    int oldDepth;
    int newDepth;
    const char* newPath;
    uint8_t flags;
};

int runRecordCall(void* arg) {
    const RecordCall& c = *static_cast<RecordCall*>(arg);
    // The case numbers are also the indexes of the locks, so a new type needs both a case here and
    // a lock.
    switch (c.recordType) {
    case 0: return ListRecord(c.path, c.ino, c.opCode);
    case 1: return DirListRecord(c.path, c.ino, c.opCode, c.oldDepth, c.newDepth);
    case 2: return listClone(c.path, c.ino, c.opCode, c.oldDepth, c.newDepth);
    case 3: return ListDirMoveBack(c.ino, c.path, c.newPath, c.flags, c.oldDepth, c.newDepth);
    case 4: return listLink(c.path, c.ino, c.opCode, c.newPath);
    case 6: return ListRegMoveBack(c.ino, c.path, c.newPath, c.flags);
    case 7: return ListRegPendingMove(c.path, c.ino, c.opCode);
    default: return EINVAL;
    }
}

}  // namespace

int thListRecord(int recordType, const char* path, uint64_t ino, int opCode, int oldDepth,
                 int newDepth, const char* newPath, uint8_t flags) {
    // Type 5 has no writer; refusing it here keeps its lock unused.
    if (recordType < 0 || recordType >= kRecordTypes || recordType == 5) return 1;
    RecordCall call{recordType, path, ino, opCode, oldDepth, newDepth, newPath, flags};
    // Every failure becomes 1, so a caller can't tell a path too long from a failed write by the
    // result; rctx.path2long keeps that difference.
    return lockedRecordWriter(recordType, runRecordCall, &call) == 0 ? 0 : 1;
}

// ---- Reading ----

namespace {

// A decimal number of type T at p (leading blanks and a sign allowed, as a
// scanf conversion takes them); false when there is none or it overflows.
template <typename T>
bool readNumber(const char*& p, T* out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    long long v = strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    // Refuses values that would be cut by the cast: 3000000000 fits long long but not an int
    // field. p moves only on success.
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        return false;
    *out = static_cast<T>(v);
    p = end;
    return true;
}

bool expect(const char*& p, char c) {
    if (*p != c) return false;
    p++;
    return true;
}

// The eleven leading fields up to the path's length and its "!": the inode
// number of the third field and that length.
bool readPrefix(const char*& p, uint64_t* ino, long long* pathLen) {
    long long skip;
    if (!readNumber(p, &skip) || !expect(p, ':') || !readNumber(p, &skip) || !expect(p, ':'))
        return false;
    while (*p == ' ' || *p == '\t') p++;
    // Blanks were skipped by hand so that the test for '-' sees the first character; strtoull
    // itself would accept a minus sign and wrap the value around.
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(p, &end, 16);
    if (end == p || errno == ERANGE || *p == '-') return false;
    *ino = v;
    p = end;
    // Five numbers follow the inode, each after a colon, and their values are ignored. The path's
    // length comes next and must end at "!".
    for (int i = 0; i < 5; i++)
        if (!expect(p, ':') || !readNumber(p, &skip)) return false;
    return expect(p, ':') && readNumber(p, pathLen) && *pathLen >= 0 && expect(p, '!');
}

// The first n bytes at p, when the rest of the line holds them.
bool takeBytes(const char*& p, long long n, std::string* out) {
    // The length is compared with what is left of the line before copying. Callers have already
    // refused negative lengths, which the cast would turn into huge ones.
    if (static_cast<unsigned long long>(n) > strlen(p)) return false;
    out->assign(p, static_cast<size_t>(n));
    p += n;
    return true;
}

void decodeInPlace(std::string* text) {
    percentDecode(text->data());
    // Decoding shortens the text in place, so the string is cut at the new terminator.
    text->resize(strlen(text->c_str()));
}

}  // namespace

int analyzeRecord(const char* record, OpRecord* out) {
    if (!record || !out) return EINVAL;
    const char* p = record;
    long long pathLen = 0;
    if (!readPrefix(p, &out->ino, &pathLen)) return EINVAL;
    // The declared length must stay inside the line.
    if (!takeBytes(p, pathLen, &out->path) || strlen(p) < 4) return EINVAL;
    p += 4;   // ":0!;", the empty pool name

    long long showLen = 0;
    if (!readNumber(p, &showLen) || showLen < 0 || !expect(p, '!')) return EINVAL;
    std::string show;
    if (!takeBytes(p, showLen, &show))
        return EINVAL;
    // The numbers are read from a copy cut at the declared length, so none can run on into bytes
    // after the SHOW text. That also keeps the line's newline out of the target.
    const char* s = show.c_str();
    if (!readNumber(s, &out->opCode) || !expect(s, ',') || !readNumber(s, &out->ioOffset) ||
        !expect(s, ',') || !readNumber(s, &out->ioLen) || !expect(s, ',') ||
        !readNumber(s, &out->hole) || !expect(s, ',') || !readNumber(s, &out->cloneFile) ||
        !expect(s, ',') || !readNumber(s, &out->oldDepth) || !expect(s, ',') ||
        !readNumber(s, &out->newDepth) || !expect(s, ','))
        return EINVAL;
    out->target.assign(s);
    // The prefix is checked before decoding because the writer puts it down unencoded; it stays in
    // target, so an operation without a target gives just "PATH:".
    if (out->target.compare(0, 5, "PATH:") != 0) return EINVAL;
    // Decoded last, since the declared lengths count encoded bytes.
    decodeInPlace(&out->path);
    decodeInPlace(&out->target);
    return 0;
}
