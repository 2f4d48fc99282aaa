// The entry rules of the directory comparison: the three traversals and,
// per entry, the new-side, old-side, unchanged-inode, move, pending and
// second-pass rules, for a restore and mirrored for snapshot-difference
// mode. An inode named differently in the two trees is paired by the side
// that meets it second: the first side leaves its path in the item. Item
// fields are read and set under the directory-scan locks; record writers
// are called only after those locks are released.
#include "util/restore/restorerules.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorewalk.h"

namespace {

constexpr int kInconsistent = 197;

enum : int { kFirstNameLock = 0, kDirPathLock = 3, kScanLock = 4, kPathLock = 6 };

bool restoreMode() { return !rctx.pCacheDiff; }
bool filesetRestore() { return rctx.filesetP[0] != '\0'; }
bool isChanged(uint8_t type) { return (type & 6) == 2; }

// An item's type, read under the table's lock: other workers OR flags
// into it while this one looks.
uint8_t typeOf(const diffItem* it) {
    if (!it) return 0;
    pthread_mutex_lock(&diffTabMutex);
    uint8_t type = it->type;
    pthread_mutex_unlock(&diffTabMutex);
    return type;
}

class ScanLock {
public:
    explicit ScanLock(int entry) : m(&dirScanMutex[entry]), rc(pthread_mutex_lock(m)) {}
    ~ScanLock() {
        if (rc == 0) pthread_mutex_unlock(m);
    }
    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;
    pthread_mutex_t* m;
    int rc;
};

// Clone facts of a regular entry on one side.
struct CloneFacts {
    bool isClone = false;
    int kind = 0;
    int depth = 0;
    uint64_t parent = 0;
};

int readCloneFacts(vorq_fssnap_handle* tree, uint64_t ino, CloneFacts* out) {
    CloneAttr attr{};
    CloneSnapAttr snap{};
    int isClone = 0;
    int rc = getiCloneXattr(ino, tree, &attr, &snap, &isClone);
    if (rc) return rc;
    out->isClone = isClone != 0;
    if (out->isClone) {
        out->kind = attr.kind();
        out->depth = attr.depth();
        out->parent = attr.parentIno();
    }
    return 0;
}

// One side of the comparison: the new tree or the old one.
struct Side {
    bool isNew;
    vorq_fssnap_handle* tree() const { return isNew ? rctx.newFsP : rctx.oldFsP; }
    char*& path(diffItem* it) const { return isNew ? it->newPath : it->oldPath; }
    char*& otherPath(diffItem* it) const { return isNew ? it->oldPath : it->newPath; }
    int32_t& depth(diffItem* it) const { return isNew ? it->newDepth : it->oldDepth; }
    int64_t links(const diffItem* it) const { return isNew ? it->newLink : it->oldLink; }
    uint8_t& cloneKind(diffItem* it) const { return isNew ? it->newCloneKind : it->oldCloneKind; }
    // The side whose inodes the run reproduces keeps the clone parent.
    bool reproduced() const { return isNew == rctx.pCacheDiff; }
    // The type bit of an inode that lives only on this side.
    uint8_t onlyHereBit() const { return isNew ? NEW_ITEM : DEL_ITEM; }
    uint8_t mark() const { return isNew ? 2 : 1; }
};

void storeCloneFacts(const Side& side, diffItem* it, const CloneFacts& f) {
    side.cloneKind(it) = static_cast<uint8_t>(f.kind);
    side.depth(it) = f.depth;
    if (side.reproduced()) it->cloneParentIno = f.parent;
}

int recordResult(int rc) { return rc ? 1 : 0; }

// Records this side's path of an inode that lives only here: 197 when a
// path was recorded before (the table contradicts the tree).
int recordSidePath(const Side& side, diffItem* it, const char* path, bool dir) {
    char* copy = strdup(path);
    if (!copy) return ENOMEM;
    ScanLock lock(dir ? kDirPathLock : kPathLock);
    if (lock.rc) {
        free(copy);
        return lock.rc;
    }
    if (side.path(it)) {
        free(copy);
        return kInconsistent;
    }
    side.path(it) = copy;
    return 0;
}

// True for the first name of an inode met with link count links.
bool firstName(diffItem* it, int64_t links) {
    if (links == 1) return true;
    if (links <= 0) return false;
    ScanLock lock(kFirstNameLock);
    bool first = it->linkSeen == 0;
    it->linkSeen = 1;
    return first;
}

// CREATE or CLONE for the first name of a file made again, LINK for others.
int makeOrLink(const Side& side, diffItem* it, const char* path, uint64_t ino,
               const CloneFacts& facts) {
    int64_t links = side.links(it);
    if (!firstName(it, links)) return recordResult(thListRecord(4, path, ino, OP_LINK, 0, 0, nullptr, 0));
    int rc = facts.isClone ? thListRecord(2, path, ino, OP_CLONE, 0, 0, nullptr, 0)
                           : thListRecord(0, path, ino, OP_CREATE, 0, 0, nullptr, 0);
    if (rc) return 1;
    return links > 1 ? recordSidePath(side, it, path, false) : 0;
}

// Both full scans' link counts of an inode without an item, under the
// scans' lock: 0 or the error. An inode without an item did not change since
// the snapshot, so both trees hold it; one that lacks it contradicts the
// changed-inode table (phase 1 missed a creation or a deletion), and skipping
// the entry would leave it unrestored while the run reports success: the
// comparison stops with 197, the inconsistent state.
int statBothTrees(uint64_t ino, int64_t* oldLinks, int64_t* newLinks) {
    ScanLock lock(kScanLock);
    if (lock.rc) return lock.rc;
    vorq_iattr64_t oldAttr, newAttr;
    int rc = statInScan(iscanFromP, ino, &oldAttr);
    if (!rc) rc = statInScan(iscanToP, ino, &newAttr);
    if (rc == ENOENT) {
        char text[96];
        snprintf(text, sizeof text, "statBothTrees: inode %llu without an item is missing from a tree",
                 static_cast<unsigned long long>(ino));
        trace(kLogError, text);
        return kInconsistent;
    }
    if (rc) return rc;
    *oldLinks = static_cast<int64_t>(oldAttr.ia_nlink);
    *newLinks = static_cast<int64_t>(newAttr.ia_nlink);
    return 0;
}

int unchangedInodeRule(const Side& side, const vorq_direntx64_t* e, const CloneFacts& facts,
                       diffItem** out) {
    int64_t oldLinks = 0, newLinks = 0;
    int rc = statBothTrees(e->d_ino, &oldLinks, &newLinks);
    if (rc) return rc;
    rc = addItem(e->d_ino, e->d_gen, true, MOVED_ITEM_FLAG, oldLinks, newLinks);
    if (rc) return rc;
    diffItem* it = getItem(e->d_ino);
    if (!it) return kInconsistent;
    if (facts.isClone) storeCloneFacts(side, it, facts);
    *out = it;
    return 0;
}

// The inode's name on this side is paired with its name on the other.
int moveRule(const Side& side, dirWorkItem* wi, const char* path, const vorq_direntx64_t* e,
             diffItem* it, bool fromComFirstPass) {
    bool dir = e->d_type == DE_DIR;
    if (addItemFlag(e->d_ino, MOVED_ITEM_FLAG) != 0) return kInconsistent;
    char* copy = strdup(path);
    if (!copy) return ENOMEM;
    const char* oldPath;
    const char* newPath;
    {
        ScanLock lock(dir ? kDirPathLock : kPathLock);
        if (lock.rc) {
            free(copy);
            return lock.rc;
        }
        if (dir) side.depth(it) = wi->depth;
        char*& mine = side.path(it);
        if (mine && mine != side.otherPath(it)) free(mine);
        mine = copy;
        oldPath = it->oldPath;
        newPath = it->newPath;
    }
    if (oldPath && newPath) {
        int rc = dir ? thListRecord(3, oldPath, e->d_ino, OP_MOVE, it->oldDepth, it->newDepth,
                                    newPath, typeOf(it))
                     : thListRecord(6, oldPath, e->d_ino, OP_MOVE, it->oldDepth, it->newDepth,
                                    newPath, typeOf(it));
        if (rc) return 1;
    }
    if (!dir) return 0;
    if (side.isNew && fromComFirstPass && (typeOf(it) & DEL_ITEM)) return 0;
    return enqueueDirItem(path, "", 0, e->d_ino, COM_DIR, wi->depth + 1, side.mark());
}

// A name of a file with several links: the pending-link pass settles it.
int pendingRule(const Side& side, const char* path, uint64_t ino, diffItem* it) {
    {
        ScanLock lock(kPathLock);
        if (lock.rc) return lock.rc;
        if (!side.path(it)) {
            side.path(it) = strdup(path);
            if (!side.path(it)) return ENOMEM;
        }
    }
    int code = side.isNew == restoreMode() ? OP_PENDING : OP_LINK;
    return recordResult(thListRecord(7, path, ino, code, 0, 0, nullptr, 0));
}

int pairOrPend(const Side& side, dirWorkItem* wi, const char* path, const vorq_direntx64_t* e,
               diffItem* it, const CloneFacts& facts, bool fromComFirstPass) {
    bool cloneParent = facts.isClone && facts.kind == 1;
    if (cloneParent || (it->oldLink == 1 && it->newLink == 1) || e->d_type == DE_DIR)
        return moveRule(side, wi, path, e, it, fromComFirstPass);
    return pendingRule(side, path, e->d_ino, it);
}

// An inode that lives only on this side (new in a restore's active tree,
// or deleted from it).
int onlyHereRule(const Side& side, dirWorkItem* wi, const char* path, const vorq_direntx64_t* e,
                 diffItem* it, const CloneFacts& facts) {
    bool removeIt = side.isNew == restoreMode();   // the reproduced tree lacks it
    uint64_t ino = e->d_ino;
    if (e->d_type == DE_DIR) {
        if (thListRecord(1, path, ino, removeIt ? OP_DELDIR : OP_CRDIR, wi->depth, wi->depth,
                         nullptr, 0))
            return 1;
        int rc = side.isNew
                     ? enqueueDirItem(path, "", wi->rootIno, ino, NEW_DIR, wi->depth + 1,
                                      wi->type == COM_DIR ? 2 : wi->moved)
                     : enqueueDirItem(path, "", wi->type == COM_DIR ? ino : wi->rootIno, ino,
                                      DEL_DIR, wi->depth + 1, wi->type == COM_DIR ? 1 : wi->moved);
        if (rc) return rc;
        return recordSidePath(side, it, path, true);
    }
    if (facts.isClone && facts.kind == 1) {
        int oldDepth = side.isNew ? 0 : it->oldDepth, newDepth = side.isNew ? it->newDepth : 0;
        if (thListRecord(2, path, ino, removeIt ? OP_DELFILE : OP_SNAP, oldDepth, newDepth,
                         nullptr, 0))
            return 1;
        return recordSidePath(side, it, path, false);
    }
    if (removeIt) return recordResult(thListRecord(0, path, ino, OP_DELFILE, 0, 0, nullptr, 0));
    return makeOrLink(side, it, path, ino, facts);
}

// The new-side or old-side rule of one entry.
int sideRule(const Side& side, dirWorkItem* wi, const char* path, const vorq_direntx64_t* e,
             bool fromComFirstPass) {
    CloneFacts facts;
    if (e->d_type == DE_REG) {
        int rc = readCloneFacts(side.tree(), e->d_ino, &facts);
        if (rc) return rc;
    }
    diffItem* it = getItem(e->d_ino);
    if (it && facts.isClone) storeCloneFacts(side, it, facts);
    if (!it) {
        if (int rc = unchangedInodeRule(side, e, facts, &it)) return rc;
    } else if (typeOf(it) & side.onlyHereBit()) {
        return onlyHereRule(side, wi, path, e, it, facts);
    }
    return pairOrPend(side, wi, path, e, it, facts, fromComFirstPass);
}

// ---- Second pass of a directory present in both trees ----

// The record of one side's clone kind (see the comparison's table).
int cloneKindRecord(const Side& side, diffItem* it, const char* path, uint64_t ino) {
    int kind = side.cloneKind(it);
    if (kind == 1 && it->oldDepth == 0 && it->newDepth == 0 && !(typeOf(it) & DIFF_ITEM)) return 0;
    bool removeIt = side.isNew == restoreMode();
    int oldDepth = side.isNew ? 0 : it->oldDepth, newDepth = side.isNew ? it->newDepth : 0;
    int rc;
    if (kind == 1)
        rc = thListRecord(2, path, ino, removeIt ? OP_DELFILE : OP_SNAP, oldDepth, newDepth,
                          nullptr, 0);
    else if (kind == 2 && !removeIt)
        rc = thListRecord(2, path, ino, OP_CLONE, 0, 0, nullptr, 0);
    else
        rc = thListRecord(0, path, ino, removeIt ? OP_DELFILE : OP_CREATE, 0, 0, nullptr, 0);
    return recordResult(rc);
}

// Drops one side's path; a text shared with the other side stays there.
void releasePath(char*& mine, char* other) {
    if (mine && mine != other) free(mine);
    mine = nullptr;
}

// Sets the clone paths of the second pass by the directory's mark: the old
// path (1), the new path (2) or both to one text (0).
int setClonePaths(diffItem* it, const char* path, uint8_t mark) {
    char* copy = strdup(path);
    if (!copy) return ENOMEM;
    ScanLock lock(kPathLock);
    if (lock.rc) {
        free(copy);
        return lock.rc;
    }
    if (mark != 2) {
        releasePath(it->oldPath, it->newPath);
        it->oldPath = copy;
    }
    if (mark != 1) {
        releasePath(it->newPath, it->oldPath);
        it->newPath = copy;
    }
    if (mark == 0) it->oldPath = copy;
    return 0;
}

int cloneRecords(dirWorkItem* wi, const char* path, uint64_t ino, diffItem* it) {
    int rc = setClonePaths(it, path, wi->moved);
    if (rc) return rc;
    const Side newSide{true}, oldSide{false};
    switch (wi->moved) {
    case 1: return cloneKindRecord(oldSide, it, path, ino);
    case 2: return cloneKindRecord(newSide, it, path, ino);
    default:
        rc = cloneKindRecord(newSide, it, path, ino);
        return rc ? rc : cloneKindRecord(oldSide, it, path, ino);
    }
}

// A changed file at the same path in both trees.
int changedFileRecords(dirWorkItem* wi, const char* path, uint64_t ino, diffItem* it) {
    bool restore = restoreMode();
    if (wi->moved == (restore ? 2 : 1)) return 0;
    char snapPath[kRestorePathMax];
    uint64_t snapIno = 0;
    if (getSnapPath(path, snapPath, sizeof snapPath, &snapIno, restore ? rctx.oldFsP : rctx.newFsP))
        return 0;
    int64_t links = restore ? it->oldLink : it->newLink;
    if (links > 1) {
        int rc = addLinkItem(ino, path, nullptr);
        if (rc) return rc;
    }
    return recordResult(thListRecord(0, path, ino, OP_MODIFY, 0, 0, nullptr, 0));
}

int secondPassRule(dirWorkItem* wi, const char* path, const vorq_direntx64_t* e) {
    uint64_t ino = e->d_ino;
    diffItem* it = getItem(ino);
    uint8_t type = typeOf(it);
    if (it && (type & DEL_ITEM) && !(type & NEW_ITEM)) return kInconsistent;
    if (e->d_type == DE_DIR) {
        bool markSkips = wi->moved == (restoreMode() ? 2 : 1);
        if (it && isChanged(type) && !markSkips &&
            thListRecord(1, path, ino, OP_MODIFY, wi->depth, wi->depth, nullptr, 0))
            return 1;
        if (it && (type & (NEW_ITEM | MOVED_ITEM_FLAG))) return 0;
        return enqueueDirItem(path, "", 0, ino, COM_DIR, wi->depth + 1, wi->moved);
    }
    if (e->d_type == DE_REG && (!it || isChanged(type))) {
        CloneFacts oldFacts, newFacts;
        int rc = readCloneFacts(rctx.oldFsP, ino, &oldFacts);
        if (!rc) rc = readCloneFacts(rctx.newFsP, ino, &newFacts);
        if (rc) return rc;
        if (oldFacts.isClone || newFacts.isClone) {
            rc = it ? addItemFlag(ino, CLONE_ITEM_FLAG)
                    : addItem(ino, e->d_gen, true, CLONE_ITEM_FLAG, 0, 0);
            if (rc) return rc;
            if (!(it = getItem(ino))) return kInconsistent;
            type = typeOf(it);
            const Side oldSide{false}, newSide{true};
            if (oldFacts.isClone) storeCloneFacts(oldSide, it, oldFacts);
            if (newFacts.isClone) storeCloneFacts(newSide, it, newFacts);
            const CloneFacts& mine = rctx.pCacheDiff ? newFacts : oldFacts;
            it->cloneParentIno = mine.isClone ? mine.parent : 0;
        }
    }
    if (!it || (type & MOVED_ITEM_FLAG)) return 0;
    if (type & CLONE_ITEM_FLAG) return cloneRecords(wi, path, ino, it);
    if (!isChanged(type)) return 0;
    return changedFileRecords(wi, path, ino, it);
}

// ---- Skips and the traversals ----

bool reservedInRoot(const dirWorkItem* wi, const char* name) {
    return checkQuotaFile(wi->path, name) || checkShareDir(wi->path, name);
}

// A junction of another fileset in the new tree: unlinked first in a
// restore. 1 when the entry is to be skipped, 0 when not, or the error.
int newTreeJunction(const char* path, const vorq_direntx64_t* e) {
    if (!filesetRestore() || checkJunction(rctx.newFsP, nullptr, e) <= 0) return 0;
    if (restoreMode() && unlinkJunction(path) != 0) return EINVAL;
    return 1;
}

int comFirstPassEntry(dirWorkItem* wi, char* path, const vorq_direntx64_t* e, void*) {
    if (reservedInRoot(wi, e->d_name)) return 0;
    if (e->d_type & DE_DEL) {
        if (wi->moved == 2) return 0;
        vorq_direntx64_t gone = *e;
        gone.d_type = static_cast<uint16_t>(e->d_type - DE_DEL);
        if (gone.d_type == DE_DIR && isDeletedFileset(path)) return 0;
        if (filesetRestore() && checkJunction(rctx.oldFsP, nullptr, &gone) != 0) return 0;
        return sideRule(Side{false}, wi, path, &gone, true);
    }
    if (wi->moved == 1) return 0;
    if (filesetRestore() && checkJunction(rctx.newFsP, nullptr, e) > 0) return 0;
    return sideRule(Side{true}, wi, path, e, true);
}

int comSecondPassEntry(dirWorkItem* wi, char* path, const vorq_direntx64_t* e, void*) {
    if (reservedInRoot(wi, e->d_name)) return 0;
    int j = newTreeJunction(path, e);
    if (j) return j == 1 ? 0 : j;
    return secondPassRule(wi, path, e);
}

int newDirEntry(dirWorkItem* wi, char* path, const vorq_direntx64_t* e, void*) {
    int j = newTreeJunction(path, e);
    if (j) return j == 1 ? 0 : j;
    return sideRule(Side{true}, wi, path, e, false);
}

int delDirEntry(dirWorkItem* wi, char* path, const vorq_direntx64_t* e, void*) {
    if (isDeletedFileset(path)) return 0;
    if (filesetRestore() && checkJunction(rctx.oldFsP, nullptr, e) != 0) return 0;
    return sideRule(Side{false}, wi, path, e, false);
}

int readChangedEntry(vorq_ifile_t* dir, void*, const vorq_direntx64_t** entry) {
    errno = 0;
    if (vorq_ireaddirx64(dir, iscanP, entry) != 0) return errno ? errno : EIO;
    return *entry ? 1 : 0;
}

struct Pass {
    DirReader reader;
    EntryRule rule;
};

// Opens the directory by number, runs the passes (each from its first
// entry), closes it and logs a failure with the failing entry's path.
int traverse(dirWorkItem* wi, vorq_fssnap_handle* tree, const char* kind, const Pass* passes,
             int nPasses) {
    char path[kRestorePathMax];
    snprintf(path, sizeof path, "%s", wi->path);
    int rc = 0, step = 2;
    for (int i = 0; i < nPasses && rc == 0; i++) {
        // Reopened for each pass: the way back to the first entry.
        errno = 0;
        vorq_ifile_t* dir = vorq_iopen64(tree, wi->ino, O_RDONLY, nullptr, nullptr);
        if (!dir) {
            rc = errno ? errno : EIO;
            step = 2;
            break;
        }
        rc = walkEntries(wi, dir, path, passes[i].reader, nullptr, passes[i].rule, nullptr, &step);
        vorq_iclose(dir);
    }
    if (rc) logTraversalFailure(kind, path, step, rc);
    return rc;
}

}  // namespace

int thTraverseComDir(dirWorkItem* wi) {
    const Pass passes[] = {{readChangedEntry, comFirstPassEntry},
                           {readPlainEntry, comSecondPassEntry}};
    return traverse(wi, rctx.newFsP, "COM", passes, 2);
}

int thTraverseNewDir(dirWorkItem* wi) {
    const Pass passes[] = {{readPlainEntry, newDirEntry}};
    return traverse(wi, rctx.newFsP, "NEW", passes, 1);
}

int thTraverseDelDir(dirWorkItem* wi) {
    const Pass passes[] = {{readPlainEntry, delDirEntry}};
    return traverse(wi, rctx.oldFsP, "DEL", passes, 1);
}

void installComparisonRules() {
    setDirTraversal(COM_DIR, thTraverseComDir);
    setDirTraversal(NEW_DIR, thTraverseNewDir);
    setDirTraversal(DEL_DIR, thTraverseDelDir);
}
