// The restore plan's nine passes. Each reads one comparison list (the
// file-move list twice), keeps only the nodes that need ordering, sorts them
// by depth and writes records while walking the sorted array. A record code
// a list cannot hold is the run's own inconsistency: the program stops.
#include "util/restore/restoreplan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorefiledata.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorepending.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorewalk.h"

namespace {

// Reorders the comparison's operation lists so that a restore can follow each sorted list line by
// line. openSortedLists has to succeed first, because the passes write through the shared stream
// array; processRestoreDiff then runs them in a fixed order up to the first nonzero result, and
// closeSortedLists brings out late write errors. The records supply inodes and depths, while most
// paths come from the inode's diffItem: newPath is the name to act on now, oldPath the name to
// reach. Passes that sort share one global node list, held by a Nodes object for the length of the
// pass.
const char* const kSortedNames[kSortedListCount] = {
    "opList.clone.split.sort", "opList.clone.del.sort",     "opList.regPlus.rename.sort",
    "opList.dir.sort",         "opList.regPlus.rename.sort2", "opList.clone.new.sort",
    "opList.clone.newc.sort",  "opList.link.new.sort"};
const char* const kSortedLabels[kSortedListCount] = {
    "cloneSplitSortListP",    "cloneDelSortListP",   "regPlusRenameSortListP", "dirSortListP",
    "regPlusRenameSort2ListP", "cloneNewSortListP", "cloneNewCSortListP",     "linkNewSortListP"};
// Indexed by SortedList; an entry is null while its list is closed. put hands the entry on
// unchecked, so no pass may run before openSortedLists has returned 0.
FILE* sortedStreams[kSortedListCount] = {};
FILE* regPlusNewAppend = nullptr;

// Aborting runs no destructors and skips closeSortedLists, so buffered records may be lost and the
// sorted lists must not be used afterwards.
[[noreturn]] void internalError(const char* what, int code) {
    fprintf(stderr, "restore plan: %s (operation %d)\n", what, code);
    abort();
}

// Every record of list name in the run's shared directory (forEachOpRecord).
template <class Fn>
int forEachRecord(const char* name, Fn fn) {
    return forEachOpRecord(rctx.shareDir, name, fn);
}

// The path is what the operation acts on and target is the second name, if it has one. OP_TRUNC
// carries the file size in off, not in len.
int put(int list, uint64_t ino, const char* path, int op, int64_t off = 0, uint64_t len = 0, int hole = 0,
        unsigned clone = 0, const char* target = nullptr, int oldDepth = 0, int newDepth = 0) {
    return writeRecord(sortedStreams[list], 0, ino, path, op, off, len, hole, clone, 0, target, oldDepth,
                       newDepth);
}

// The nodes of one pass, sorted by depth and walked in that order.
class Nodes {
public:
    // Frees the one global list, also on an early return. Pointers handed out by sorted() die
    // here, and two Nodes alive at once would mix and free each other's entries.
    ~Nodes() { deleteWqFileOpsList(); }
    int add(uint64_t ino, int op, int depth) { return addWqFileOps(ino, op, depth) ? -1 : 0; }
    // The entries sorted; null when no memory is left.
    bool sorted(bool deepestFirst, std::vector<wqFileOps*>& out) {
        // Starts again from the whole global list, so a pass may add entries or change depths and
        // then sort a second time. qsort is not stable: entries of equal depth come out in no
        // promised order.
        out.clear();
        for (wqFileOps* e = wqFileOpsListHeadP; e; e = e->next) out.push_back(e);
        if (!out.empty())
            qsort(out.data(), out.size(), sizeof(wqFileOps*), deepestFirst ? cmp_wqFileOps : cmp_wqFileOps_rev);
        return true;
    }
};

diffItem* itemOf(uint64_t ino) { return getItem(ino); }

const fsetListEntry* filesetById(int id) {
    for (const fsetListEntry* f = fsetListP; f; f = f->next)
        if (f->filesetId == id) return f;
    return nullptr;
}

// "/fs/d/x" gives "x", a text without a slash is returned whole, and the result points into the
// argument.
const char* baseName(const char* path) {
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// The moved-aside path of an item into dst (4096 bytes): 0 or -1.
int movedAside(const diffItem* it, bool firstHalf, char* dst) {
    if (!it->newPath) return -1;
    // With a fileset named for the run, both halves of a move use this one directory. Otherwise
    // the directory follows from the fileset that owns the inode.
    const char* dir = rctx.fsetPath;
    if (!rctx.filesetP[0]) {
        vorq_iattr64_t ia{};
        if (statInodeLocked(iscanToP, it->ino, &ia) != 0) return -1;
        // The fileset is chosen from the inode and newPath alone, so both halves of a move arrive
        // at the same one. If the item is the root of a fileset joined at /fs/a and the parent is
        // joined at /fs, the name goes into /fs: a directory cannot be moved into itself.
        const fsetListEntry* f = filesetById(static_cast<int>(ia.ia_filesetid));
        if (!f) return -1;
        // A fileset's own root is moved aside within its parent fileset.
        if (strcmp(it->newPath, f->junction) == 0 && !(f = filesetById(f->parentId))) return -1;
        dir = firstHalf ? f->junction : f->snapJunction;
    }
    // Inode 42 at /fs/d/x becomes ".XYZNQX_42_x" in the chosen directory. The inode number keeps
    // equal base names apart, and building from newPath in both halves lets the second find what
    // the first left.
    return construct_file_path(dst, dir, baseName(it->newPath), it->ino) ? 0 : -1;
}

// Pass 1: REDIRECT records as read, then SPLIT deepest first by old depth.
int cloneSplits() {
    Nodes nodes;
    // A REDIRECT is written while the list is still being read and a SPLIT is only collected, so
    // the redirects stand ahead of the first split in the output.
    int rc = forEachRecord(opListName(cloneSplitList), [&](const OpRecord& r) {
        if (r.opCode == OP_REDIRECT) return put(cloneSplitSortList, r.ino, r.path.c_str(), OP_REDIRECT);
        if (r.opCode != OP_SPLIT) internalError("unexpected record in the clone-split list", r.opCode);
        return nodes.add(r.ino, OP_SPLIT, r.oldDepth);
    });
    std::vector<wqFileOps*> order;
    if (rc || !nodes.sorted(true, order)) return rc ? rc : -1;
    // A node holds just inode, code and depth, so the path is fetched from the item again; a
    // missing item or path ends the pass with -1.
    for (wqFileOps* n : order) {
        diffItem* it = itemOf(n->ino);
        if (!it || !it->newPath) return -1;
        if (int e = put(cloneSplitSortList, it->ino, it->newPath, OP_SPLIT)) return e;
    }
    return 0;
}

// Pass 2: clone deletions deepest first by new depth.
int cloneDeletions() {
    Nodes nodes;
    int rc = forEachRecord(opListName(cloneDelList), [&](const OpRecord& r) {
        if (r.opCode != OP_DELFILE) internalError("unexpected record in the clone-delete list", r.opCode);
        return nodes.add(r.ino, r.opCode, r.newDepth);
    });
    std::vector<wqFileOps*> order;
    if (rc || !nodes.sorted(true, order)) return rc ? rc : -1;
    for (wqFileOps* n : order) {
        diffItem* it = itemOf(n->ino);
        if (!it || !it->newPath) return -1;
        if (int e = put(cloneDelSortList, it->ino, it->newPath, n->opCode)) return e;
    }
    return 0;
}

// Passes 3 and 6: files moved aside, then back to their old names.
int fileMoves(bool back) {
    char name[kRestorePathMax];
    return forEachRecord(opListName(regPlusRenameList), [&](const OpRecord& r) {
        if (r.opCode != OP_MOVE) internalError("unexpected record in the file-move list", r.opCode);
        // The record's target is only tested for being there. The names written below come from
        // the item and from movedAside.
        if (r.target.size() <= 5) return -1;  // a move without a target
        diffItem* it = itemOf(r.ino);
        if (!it || movedAside(it, !back, name) != 0) return -1;
        // A file going from /fs/a to /fs/b is written in the first half as /fs/a to the
        // moved-aside name, and here as that name to /fs/b. The detour lets two files swap names
        // without one overwriting the other.
        if (back)
            return it->oldPath ? put(regPlusRenameSort2List, it->ino, name, OP_MOVE, 0, 0, 0, 0, it->oldPath) : -1;
        return put(regPlusRenameSortList, it->ino, it->newPath, OP_MOVE, 0, 0, 0, 0, name);
    });
}

// Passes 4 and 5: directory moves aside and deletions deepest first, then
// moves back and creations shallowest first.
int directories() {
    Nodes nodes;
    int rc = forEachRecord(opListName(dirRenameList), [&](const OpRecord& r) {
        if (r.opCode != OP_MOVE) internalError("unexpected record in the directory-move list", r.opCode);
        diffItem* it = itemOf(r.ino);
        // The first half acts on names as they are now, so it sorts by the new depth.
        return it ? nodes.add(r.ino, OP_MOVE, it->newDepth) : -1;
    });
    if (!rc)
        rc = forEachRecord(opListName(dirDelList), [&](const OpRecord& r) {
            if (r.opCode != OP_DELDIR) internalError("unexpected record in the directory-delete list", r.opCode);
            if (r.oldDepth != r.newDepth) internalError("unequal depths in the directory-delete list", r.opCode);
            return nodes.add(r.ino, OP_DELDIR, r.oldDepth);
        });
    std::vector<wqFileOps*> order;
    if (rc || !nodes.sorted(true, order)) return rc ? rc : -1;
    char name[kRestorePathMax];
    // Moves and deletions share one order. Deepest first keeps each newPath valid: /fs/a/b is
    // dealt with before /fs/a moves away and takes the path with it. It also empties a directory
    // of its listed subdirectories before its own turn.
    for (wqFileOps* n : order) {
        diffItem* it = itemOf(n->ino);
        if (!it || !it->newPath) return -1;
        if (n->opCode == OP_DELDIR) {
            if (int e = put(dirSortList, it->ino, it->newPath, OP_DELDIR)) return e;
            n->opCode = -OP_DELDIR;  // written; left out of the second half
            continue;
        }
        if (movedAside(it, true, name) != 0) return -1;
        if (int e = put(dirSortList, it->ino, it->newPath, OP_MOVE, 0, 0, 0, 0, name)) return e;
        // The second half places the directory at its old name, so its sort key changes. One with
        // new depth 5 and old depth 2 is then moved back before a directory of depth 3 is created.
        n->depth = it->oldDepth;
    }
    // Creations join the node list only after the first walk, which treats whatever is not a
    // deletion as a move aside.
    rc = forEachRecord(opListName(dirNewList), [&](const OpRecord& r) {
        if (r.opCode != OP_CRDIR) internalError("unexpected record in the directory-create list", r.opCode);
        if (r.oldDepth != r.newDepth) internalError("unequal depths in the directory-create list", r.opCode);
        return nodes.add(r.ino, OP_CRDIR, r.oldDepth);
    });
    if (rc || !nodes.sorted(false, order)) return rc ? rc : -1;
    // Shallowest first puts a parent back, or creates it, before anything that belongs below it in
    // the old tree.
    for (wqFileOps* n : order) {
        if (n->opCode == -OP_DELDIR) continue;
        diffItem* it = itemOf(n->ino);
        if (!it || !it->oldPath) return -1;
        if (n->opCode == OP_CRDIR) {
            if (int e = put(dirSortList, it->ino, it->oldPath, OP_CRDIR)) return e;
            continue;
        }
        if (movedAside(it, false, name) != 0) return -1;
        if (int e = put(dirSortList, it->ino, name, OP_MOVE, 0, 0, 0, 0, it->oldPath)) return e;
    }
    return 0;
}

// Pass 7: every LINK with its source: the old name of an inode that is gone,
// else the kept name chosen for it.
int hardLinks() {
    // Must succeed before the first link is planned; the orgPath read below serves as the source
    // name.
    if (extractOrgFilePath() != 0) return -1;
    return forEachRecord(opListName(newLinkList), [&](const OpRecord& r) {
        if (r.opCode != OP_LINK) internalError("unexpected record in the link list", r.opCode);
        diffItem* it = itemOf(r.ino);
        const char* source = nullptr;
        // An item marked deleted but without an old path falls through to the link item, so the
        // pass fails only when neither gives a name.
        if (it && (it->type & DEL_ITEM)) source = it->oldPath;
        if (!source)
            if (linkItem* l = getLinkItem(r.ino)) source = l->orgPath;
        if (!source) {
            logPrintf(rctx.logFileP, kLogError, "PLAN: no source name for the links of inode %llu\n",
                      static_cast<unsigned long long>(r.ino));
            return -1;
        }
        // The existing name goes into the path and the name to be made into the target, one record
        // for each LINK read.
        return put(linkNewSortList, r.ino, source, OP_LINK, 0, 0, 0, 0, r.path.c_str());
    });
}

// The path of a clone's parent: through the snapshot the attributes name,
// else the old name of the parent's item. 0 with path set, or -1.
int cloneParentPath(uint64_t ino, uint64_t parentFromItem, char* path) {
    CloneAttr attr;
    CloneSnapAttr snap;
    int isClone = 0;
    if (getiCloneXattr(ino, rctx.oldFsP, &attr, &snap, &isClone) != 0) return -1;
    // The clone attribute wins over the item: the parent inode then comes from the attribute and
    // parentFromItem is not used.
    if (isClone && attr.hasSnap()) {
        uint64_t id = 0;
        // The bytes are joined with the most significant first: zeros followed by 01 and 02 give 1
        // * 256 + 2 = 258.
        for (uint8_t b : snap.bytes) id = id << 8 | b;
        return getParentPath(attr.parentIno(), static_cast<unsigned>(id), path) == 0 ? 0 : -1;
    }
    diffItem* parent = itemOf(parentFromItem);
    if (!parent || !parent->oldPath) return -1;
    snprintf(path, kRestorePathMax, "%s", parent->oldPath);
    return 0;
}

// Points the record writers' MODIFY list at the clone-parent list while the
// ranges of one parent are written (the plan runs alone, the comparison's
// lists are closed).
int parentRanges(const char* path, uint64_t ino, vorq_ifile_t* f, int64_t size, bool clone) {
    // writeRangeRecords takes a list index, not a stream, hence the swap. The loop below leaves by
    // break and not by return, so the saved stream is put back on errors too.
    FILE* saved = opListStream(modList);
    setOpListStream(modList, sortedStreams[cloneNewSortList]);
    int rc = 0;
    for (int64_t off = 0; rc == 0 && off < size;) {
        int hole = 0;
        // The call gets the address of off and may move it, so the record uses off as it stands
        // afterwards. Pieces of 600 and 400 bytes in a file of 1000 take off from 0 to 600 to
        // 1000, which ends the loop; a result of 0 ends it early without an error.
        int64_t n = clone ? vorq_ireadx_ext(f, iscanP, nullptr, 0, &off, size, &hole)
                          : vorq_ireadx(f, iscanFromP, nullptr, 0, &off, size, &hole);
        if (n < 0) rc = errno ? errno : -1;
        if (n <= 0) break;
        rc = writeRangeRecords(modList, path, ino, off, static_cast<uint64_t>(n), hole, clone ? 1 : 0, Piecing::A,
                               frameSize);
        off += n;
    }
    setOpListStream(modList, saved);
    return rc;
}

// Pass 8: each clone parent made again, shallowest first.
int cloneParents() {
    Nodes nodes;
    int rc = forEachRecord(opListName(cloneNewPList), [&](const OpRecord& r) {
        if (r.opCode != OP_SNAP) internalError("unexpected record in the clone-parent list", r.opCode);
        return nodes.add(r.ino, OP_SNAP, r.oldDepth);
    });
    std::vector<wqFileOps*> order;
    if (rc || !nodes.sorted(false, order)) return rc ? rc : -1;
    char parent[kRestorePathMax];
    // Depth here counts clone generations. A parent of depth 0 is finished before one of depth 1
    // is cloned from it.
    for (wqFileOps* n : order) {
        diffItem* it = itemOf(n->ino);
        if (!it || !it->oldPath) return -1;
        const char* path = it->oldPath;
        vorq_ifile_t* f = vorq_iopen64(rctx.oldFsP, it->ino, 0, nullptr, nullptr);
        if (!f) return errno ? errno : -1;
        vorq_iattr64_t ia{};
        // Depth 0 means a plain file, made by a CREATE record in the appended list; any other
        // depth is made by cloning its own parent. The steps after that are the same for both.
        bool clone = it->oldDepth != 0;
        rc = statInodeLocked(iscanFromP, it->ino, &ia);
        if (!rc && !clone) rc = writeRecord(regPlusNewAppend, 0, it->ino, path, OP_CREATE, 0, 0, 0, 0, 0, nullptr, 0, 0);
        if (!rc && clone)
            rc = cloneParentPath(it->ino, it->cloneParentIno, parent) ? -1
                 : put(cloneNewSortList, it->ino, parent, OP_CLONE, 0, 0, 0, 0, path);
        // The records of one parent form a group: size, ranges, attributes, then SNAP. SNAP stays
        // last so that the content is complete before a deeper entry clones this file. An empty
        // file gets no range records.
        if (!rc) rc = put(cloneNewSortList, it->ino, path, OP_TRUNC, ia.ia_size);
        if (!rc && ia.ia_size > 0) rc = parentRanges(path, it->ino, f, ia.ia_size, clone);
        if (!rc) rc = put(cloneNewSortList, it->ino, path, OP_METACH, 0, 1);
        if (!rc) rc = put(cloneNewSortList, it->ino, path, OP_SNAP);
        // Closed before rc is looked at, so a failed step does not leak the handle.
        vorq_iclose(f);
        if (rc) return rc;
    }
    return 0;
}

// Pass 9: clone children with their parents' paths, TRUNC as read.
int cloneChildren() {
    char parent[kRestorePathMax];
    return forEachRecord(opListName(cloneNewCList), [&](const OpRecord& r) {
        if (r.opCode == OP_TRUNC) return put(cloneNewCSortList, r.ino, r.path.c_str(), OP_TRUNC, r.ioOffset);
        if (r.opCode != OP_CLONE) internalError("unexpected record in the clone-child list", r.opCode);
        diffItem* it = itemOf(r.ino);
        if (!it || cloneParentPath(r.ino, it->cloneParentIno, parent) != 0) return -1;
        // As with links, the path is the source, here the parent, and the target is the child that
        // is created.
        return put(cloneNewCSortList, r.ino, parent, OP_CLONE, 0, 0, 0, 0, r.path.c_str());
    });
}

}  // namespace

// The index of the appended list, kSortedListCount, is out of range here and gives an empty text,
// or null from sortedListStream.
const char* sortedListName(int list) { return list >= 0 && list < kSortedListCount ? kSortedNames[list] : ""; }
const char* sortedListLabel(int list) { return list >= 0 && list < kSortedListCount ? kSortedLabels[list] : ""; }
FILE* sortedListStream(int list) { return list >= 0 && list < kSortedListCount ? sortedStreams[list] : nullptr; }

int openSortedLists(const char* dir) {
    // The extra last turn opens the appended list. Its "a+" keeps the records the comparison
    // wrote, while "w+" empties a sorted list left by an earlier run.
    for (int i = 0; i <= kSortedListCount; ++i) {
        bool append = i == kSortedListCount;
        std::string path = std::string(dir) + "/" + (append ? opListName(regPlusNewList) : kSortedNames[i]);
        FILE* f = fopen(path.c_str(), append ? "a+e" : "w+e");
        if (!f) {
            // errno is saved before fprintf can change it. Errors from closing the lists already
            // open are dropped in favour of this one.
            int e = errno ? errno : EIO;
            fprintf(stderr, "%s: %s\n", path.c_str(), strerror(e));
            int ignored = 0;
            int failed = 0;
            closeSortedLists(ignored, &failed);
            return e;
        }
        (append ? regPlusNewAppend : sortedStreams[i]) = f;
    }
    return 0;
}

void closeSortedLists(int& rc, int* failed) {
    for (int i = 0; i <= kSortedListCount; ++i) {
        FILE*& f = i == kSortedListCount ? regPlusNewAppend : sortedStreams[i];
        if (!f) continue;
        // failed is set only when this close turns rc from 0 to nonzero; with an rc already set on
        // entry it stays untouched. The remaining lists are still closed, and a second call skips
        // them.
        int before = rc;
        closeWrittenFile(f, i == kSortedListCount ? "regPlusNewListP" : kSortedLabels[i], rc);
        f = nullptr;
        if (rc && !before && failed) *failed = i;
    }
}

int processRestoreDiff() {
    // The order carries meaning: files leave before directories move, while their paths still
    // hold, and return once the directories are back. Links follow the returned files they may
    // name as source, and clone parents precede their children.
    int (*const passes[])() = {cloneSplits, cloneDeletions, [] { return fileMoves(false); }, directories,
                               [] { return fileMoves(true); }, hardLinks, cloneParents, cloneChildren};
    for (auto pass : passes)
        if (int rc = pass()) return rc;
    return 0;
}
