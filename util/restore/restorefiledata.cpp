// File data records. The tree reproduced is the old one in a restore and the
// new one in snapshot-difference mode. Ranges come from the file system's
// range queries without a buffer (no data is read); sizes and types from the
// full scans, whose one record buffer is read under the scans' lock.
#include "util/restore/restorefiledata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/restore/restorectx.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorewalk.h"

namespace {

// An inode opened by number in one tree, closed on every path.
class OpenInode {
public:
    OpenInode(vorq_fssnap_handle* tree, uint64_t ino)
        : file(tree ? vorq_iopen64(tree, ino, O_RDONLY, nullptr, nullptr) : nullptr) {}
    ~OpenInode() {
        if (file) vorq_iclose(file);
    }
    OpenInode(const OpenInode&) = delete;
    OpenInode& operator=(const OpenInode&) = delete;
    vorq_ifile_t* file;
};

vorq_fssnap_handle* reproducedTree() { return rctx.pCacheDiff ? rctx.newFsP : rctx.oldFsP; }
vorq_iscan_t* reproducedScan() { return rctx.pCacheDiff ? iscanToP : iscanFromP; }

int readError() { return errno ? errno : EIO; }

int metach(const char* path, uint64_t ino, int64_t first, uint64_t second) {
    return writeRecord(opListStream(attrList), 0, ino, path, OP_METACH, first, second, 0, 0, 0,
                       nullptr, 0, 0);
}

int plainRecord(int list, const char* path, uint64_t ino, int opCode, int64_t offset,
                const char* target) {
    return writeRecord(opListStream(list), 0, ino, path, opCode, offset, 0, 0, 0, 0, target, 0, 0);
}

unsigned cloneChildFlag(const diffItem* item) {
    uint8_t kind = rctx.pCacheDiff ? item->newCloneKind : item->oldCloneKind;
    return kind == 2 ? 1 : 0;
}

uint64_t frame() { return frameSize ? frameSize : 1; }

// Range queries of one open inode with one scan: the length of the next
// range at or after *offset (its start in *offset), 0 at the end, or an
// error number through rc.
int64_t nextRange(vorq_ifile_t* f, vorq_iscan_t* scan, bool againstParent, int64_t* offset,
                  int64_t end, int* hole) {
    *hole = 0;
    errno = 0;
    return againstParent ? vorq_ireadx_ext(f, scan, nullptr, 0, offset, end, hole)
                         : vorq_ireadx(f, scan, nullptr, 0, offset, end, hole);
}

// Writes every range of [0, end) by piecing rule A into the data list.
int listAllRanges(vorq_ifile_t* f, vorq_iscan_t* scan, bool againstParent, const char* path,
                  uint64_t ino, int64_t end, unsigned cloneFile) {
    int64_t offset = 0;
    for (;;) {
        int hole = 0;
        int64_t len = nextRange(f, scan, againstParent, &offset, end, &hole);
        if (len < 0) return readError();
        if (len == 0) return 0;
        int rc = writeRangeRecords(modList, path, ino, offset, static_cast<uint64_t>(len), hole,
                                   cloneFile, Piecing::A, frame());
        if (rc) return rc;
        offset += len;
    }
}

int createRecords(const char* path, uint64_t ino) {
    OpenInode in(reproducedTree(), ino);
    vorq_iattr64_t attr{};
    if (!in.file || statInodeLocked(reproducedScan(), ino, &attr) != 0) return 2;
    int rc;
    if (S_ISLNK(attr.ia_mode)) {
        char text[4096];
        int n = vorq_ireadlink64(reproducedTree(), ino, text, sizeof text - 1);
        if (n < 0) return n;
        text[std::min(n, static_cast<int>(sizeof text) - 1)] = '\0';
        rc = plainRecord(regPlusNewList, path, ino, OP_SYMLINK, 0, text);
    } else {
        rc = plainRecord(regPlusNewList, path, ino, OP_CREATE, 0, nullptr);
    }
    if (rc) return rc;
    if (attr.ia_size == 0 || !S_ISREG(attr.ia_mode)) return metach(path, ino, 0, 1);

    diffItem* item = getItem(ino);
    if (!item) return 0;
    unsigned cloneFile = cloneChildFlag(item);
    if (rctx.pCacheDiff) {
        // A file whose data the active file system cannot tell apart (its
        // extended flag 0x8) counts as one range of data.
        vorq_iattr64_t active{};
        if (iscanActiveP && statInodeLocked(iscanActiveP, ino, &active) == 0 &&
            (active.ia_winflags & 0x8)) {
            rc = writeRangeRecords(modList, path, ino, 0, static_cast<uint64_t>(attr.ia_size), 0,
                                   cloneFile, Piecing::A, frame());
            return rc ? rc : metach(path, ino, 0, 1);
        }
    }
    rc = listAllRanges(in.file, reproducedScan(), false, path, ino, attr.ia_size, cloneFile);
    return rc ? rc : metach(path, ino, 0, 1);
}

int modifyRecords(const char* path, uint64_t ino) {
    OpenInode oldIn(rctx.oldFsP, ino), newIn(rctx.newFsP, ino);
    vorq_iattr64_t oldAttr{}, newAttr{};
    if (!oldIn.file || !newIn.file || statInodeLocked(iscanFromP, ino, &oldAttr) != 0 ||
        statInodeLocked(iscanToP, ino, &newAttr) != 0)
        return 2;
    if (!S_ISREG(oldAttr.ia_mode)) return metach(path, ino, 0, 0);
    diffItem* item = getItem(ino);
    if (!item) return 0;
    unsigned cloneFile = cloneChildFlag(item);

    int64_t mine = rctx.pCacheDiff ? newAttr.ia_size : oldAttr.ia_size;
    int64_t other = rctx.pCacheDiff ? oldAttr.ia_size : newAttr.ia_size;
    int64_t compared = std::min(mine, other);
    int rc;
    if (mine != other && (rc = plainRecord(regPlusNewList, path, ino, OP_TRUNC, mine, nullptr)))
        return rc;
    if (mine == 0) return metach(path, ino, 0, 0);

    int64_t offset = 0;
    int hole = 0;
    int64_t len = nextRange(newIn.file, iscanP, false, &offset, compared, &hole);
    if (len < 0) return readError();
    if (len == 0 && mine == other) return metach(path, ino, 0, 0);   // attributes only
    while (compared != 0 && len >= 1) {
        rc = writeRangeRecords(modList, path, ino, offset, static_cast<uint64_t>(len), hole,
                               cloneFile, Piecing::B, frame());
        if (rc) return rc;
        offset += len;
        len = nextRange(newIn.file, iscanP, false, &offset, compared, &hole);
        if (len < 0) return readError();
    }
    if (mine > other) {
        rc = writeRangeRecords(modList, path, ino, other, static_cast<uint64_t>(mine - other), 0,
                               cloneFile, Piecing::A, frame());
        if (rc) return rc;
    }
    return metach(path, ino, 1, 1);
}

}  // namespace

int writeRangeRecords(int list, const char* path, uint64_t ino, int64_t start, uint64_t len,
                      int hole, unsigned cloneFile, Piecing rule, uint64_t frameLen) {
    FILE* stream = opListStream(list);
    if (hole && rule == Piecing::A)
        return writeRecord(stream, 0, ino, path, OP_MODIFY, start, len, 1, cloneFile, 0, nullptr,
                           0, 0);
    for (uint64_t done = 0; done < len;) {
        uint64_t piece = std::min<uint64_t>(frameLen, len - done);
        int rc = writeRecord(stream, 0, ino, path, OP_MODIFY, start + static_cast<int64_t>(done),
                             piece, hole, cloneFile, 0, nullptr, 0, 0);
        if (rc) return rc;
        done += piece;
    }
    return 0;
}

int ListRecord(const char* path, uint64_t ino, int opCode) {
    switch (opCode) {
    case OP_DELFILE: return plainRecord(regPlusDelList, path, ino, OP_DELFILE, 0, nullptr);
    case OP_CREATE: return createRecords(path, ino);
    case OP_MODIFY: return modifyRecords(path, ino);
    default: return EINVAL;
    }
}

int listCloneCreate(const char* path, uint64_t ino) {
    OpenInode in(reproducedTree(), ino);
    vorq_iattr64_t attr{};
    if (!in.file || statInodeLocked(reproducedScan(), ino, &attr) != 0) return -1;
    if (plainRecord(cloneNewCList, path, ino, OP_CLONE, 0, nullptr)) return -1;
    if (plainRecord(rctx.pCacheDiff ? cloneNewCList : modList, path, ino, OP_TRUNC, attr.ia_size,
                    nullptr))
        return -1;
    if (attr.ia_size > 0 && listAllRanges(in.file, iscanP, true, path, ino, attr.ia_size, 1))
        return -1;
    return metach(path, ino, 0, 1) ? -1 : 0;
}

namespace {

// One inner record of a moved file, under the lock of its record type.
struct InnerRecord {
    int type;   // 0 ListRecord, 2 listClone
    const char* path;
    uint64_t ino;
    int opCode;
    int oldDepth, newDepth;
};

int runInner(void* arg) {
    const InnerRecord& r = *static_cast<InnerRecord*>(arg);
    return r.type == 0 ? ListRecord(r.path, r.ino, r.opCode)
                       : listClone(r.path, r.ino, r.opCode, r.oldDepth, r.newDepth);
}

int inner(int type, const char* path, uint64_t ino, int opCode, int oldDepth, int newDepth) {
    InnerRecord r{type, path, ino, opCode, oldDepth, newDepth};
    return lockedRecordWriter(type, runInner, &r);
}

}  // namespace

int ListRegMoveBack(uint64_t ino, const char* srcPath, const char* newPath, uint8_t flags) {
    if (!srcPath || !newPath) return -1;
    diffItem* item = getItem(ino);
    if (!item) return -1;
    uint8_t oldKind = item->oldCloneKind, newKind = item->newCloneKind;
    bool changed = flags & 2;
    bool plainMove = (oldKind == 0 && newKind == 0) ||
                     (oldKind == 1 && newKind == 1 && item->oldDepth == 0 &&
                      item->newDepth == 0 && !changed);
    if (plainMove) {
        int rc = writeRecord(opListStream(regPlusRenameList), 0, ino, srcPath, OP_MOVE, 0, 0, 0, 0,
                             0, newPath, 0, 0);
        if (rc) return rc;
        if (!changed) return 0;
        return inner(0, rctx.pCacheDiff ? newPath : srcPath, ino, OP_MODIFY, 0, 0);
    }
    // The name of the tree not reproduced goes (as a clone parent through
    // the clone lists), then the reproduced name is made by its clone kind.
    // P carries the old side's clone depth, N the new side's.
    bool restore = !rctx.pCacheDiff;
    const char* gonePath = restore ? newPath : srcPath;
    uint8_t goneKind = restore ? newKind : oldKind;
    const char* madePath = restore ? srcPath : newPath;
    uint8_t madeKind = restore ? oldKind : newKind;
    int goneOld = restore ? 0 : item->oldDepth, goneNew = restore ? item->newDepth : 0;
    int madeOld = restore ? item->oldDepth : 0, madeNew = restore ? 0 : item->newDepth;
    int rc = goneKind == 1 ? inner(2, gonePath, ino, OP_DELFILE, goneOld, goneNew)
                           : inner(0, gonePath, ino, OP_DELFILE, 0, 0);
    if (rc) return rc;
    switch (madeKind) {
    case 1: return inner(2, madePath, ino, OP_SNAP, madeOld, madeNew);
    case 2: return inner(2, madePath, ino, OP_CLONE, 0, 0);
    default: return inner(0, madePath, ino, OP_CREATE, 0, 0);
    }
}
