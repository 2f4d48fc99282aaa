// The operation lines of the snapshot-difference report: the comparison's
// lists read in an order in which the lines can be replayed over the old
// tree (removals deepest first, files moved aside, directories moved and
// made, files moved back, new files, clone parents and children, links,
// data, attributes). The group number flips where a line may depend on the
// lines before it. Main thread only, after the comparison.
#include "util/restore/restoresnapdiff.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorepending.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorewalk.h"

namespace {

constexpr size_t kTargetTag = 5;   // "PATH:"

// The state of one report: the stream and the current group number.
struct Report {
    FILE* file;
    int group = 0;
    void flip() { group ^= 1; }
    int line(uint64_t ino, const char* path, int op, int64_t off = 0, int64_t len = 0, int hole = 0,
             int clone = 0, const char* target = nullptr) {
        return writeSnapDiffRecord(file, group, ino, path, op, off, len, hole, clone, target);
    }
};

// A record a list must not hold: the run's own lists are inconsistent. The
// report stops (its count line still gets the result).
int badRecord(const char* list, const OpRecord& r) {
    logPrintf(rctx.logFileP, kLogError, "SNAPDIFF: unexpected operation %d for inode %llu in %s\n",
              r.opCode, static_cast<unsigned long long>(r.ino), list);
    return -1;
}

// An inode the lists name without an item in the changed-inode table.
diffItem* itemFor(uint64_t ino, const char* list) {
    diffItem* it = getItem(ino);
    if (!it)
        logPrintf(rctx.logFileP, kLogError, "SNAPDIFF: inode %llu of %s has no changed-inode item\n",
                  static_cast<unsigned long long>(ino), list);
    return it;
}

template <class Fn>
int eachRecord(int list, Fn fn) {
    return forEachOpRecord(rctx.shareDir, opListName(list), fn);
}

const char* targetOf(const OpRecord& r) {
    return r.target.size() > kTargetTag ? r.target.c_str() + kTargetTag : nullptr;
}

const char* baseName(const char* path) {
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// The moved-aside name of ino for a file or directory named path.
bool asideName(char* dst, const char* path, uint64_t ino) {
    return construct_file_path(dst, rctx.fsetPath, baseName(path), ino) != nullptr;
}

// The collected entries of one step, in depth order; the list is emptied
// when the step ends.
class Collected {
public:
    ~Collected() { deleteWqFileOpsList(); }
    int add(uint64_t ino, int op, int depth) { return addWqFileOps(ino, op, depth) ? -1 : 0; }
    bool empty() const { return wqFileOpsListHeadP == nullptr; }
    std::vector<wqFileOps*> sorted(bool deepestFirst) const {
        std::vector<wqFileOps*> out;
        for (wqFileOps* e = wqFileOpsListHeadP; e; e = e->next) out.push_back(e);
        if (!out.empty())
            qsort(out.data(), out.size(), sizeof(wqFileOps*), deepestFirst ? cmp_wqFileOps : cmp_wqFileOps_rev);
        return out;
    }
};

// Flips the group whenever the depth differs from the previous entry's.
struct DepthGroups {
    bool first = true;
    int depth = 0;
    void next(Report& rep, int d) {
        if (!first && d != depth) rep.flip();
        first = false;
        depth = d;
    }
};

// Steps 1 and 2: removed files and removed further names.
int removedFiles(Report& rep) {
    int rc = eachRecord(regPlusDelList, [&](const OpRecord& r) {
        if (r.opCode != OP_DELFILE || targetOf(r)) return badRecord("opList.regPlus.del", r);
        return rep.line(r.ino, r.path.c_str(), OP_DELFILE);
    });
    if (rc) return rc;
    return eachRecord(delLinkList, [&](const OpRecord& r) {
        if (r.opCode != OP_DELFILE) return badRecord("opList.link.del", r);
        return rep.line(r.ino, r.path.c_str(), OP_DELFILE);
    });
}

// Writes each collected entry deepest first with the item's old path.
int oldPathLines(Report& rep, const Collected& c, int op, const char* list) {
    DepthGroups g;
    for (wqFileOps* e : c.sorted(true)) {
        diffItem* it = itemFor(e->ino, list);
        if (!it || !it->oldPath) return -1;
        g.next(rep, e->depth);
        if (int rc = rep.line(it->ino, it->oldPath, op)) return rc;
    }
    return 0;
}

// Step 3: clones split from their parents.
int clonesSplit(Report& rep) {
    Collected c;
    int rc = eachRecord(cloneSplitList, [&](const OpRecord& r) {
        if (r.opCode == OP_REDIRECT) return rep.line(r.ino, r.path.c_str(), r.opCode);
        if (r.opCode != OP_SPLIT) return badRecord("opList.clone.split", r);
        return c.add(r.ino, r.opCode, r.oldDepth);
    });
    if (rc) return rc;
    rep.group = c.empty() ? 0 : 1;
    return oldPathLines(rep, c, OP_SPLIT, "opList.clone.split");
}

// Step 4: removed clones.
int clonesRemoved(Report& rep) {
    Collected c;
    int rc = eachRecord(cloneDelList, [&](const OpRecord& r) {
        if (r.opCode != OP_DELFILE) return badRecord("opList.clone.del", r);
        return c.add(r.ino, r.opCode, r.oldDepth);
    });
    if (rc || c.empty()) return rc;
    rep.flip();
    return oldPathLines(rep, c, OP_DELFILE, "opList.clone.del");
}

// Steps 5 and 8: moved files go aside, then from there to their new names.
int filesMoved(Report& rep, bool back) {
    bool first = true;
    char aside[kRestorePathMax];
    return eachRecord(regPlusRenameList, [&](const OpRecord& r) {
        if (r.opCode != OP_MOVE) return badRecord("opList.regPlus.rename", r);
        if (first) rep.flip();
        first = false;
        if (!targetOf(r) || !asideName(aside, r.path.c_str(), r.ino)) return -1;
        if (!back) return rep.line(r.ino, r.path.c_str(), OP_MOVE, 0, 0, 0, 0, aside);
        diffItem* it = itemFor(r.ino, "opList.regPlus.rename");
        if (!it || !it->newPath) return -1;
        return rep.line(r.ino, aside, OP_MOVE, 0, 0, 0, 0, it->newPath);
    });
}

// Steps 6 and 7: directories moved aside and removed deepest first, then
// moved into their new places and made shallowest first.
int directories(Report& rep) {
    Collected c;
    int rc = eachRecord(dirRenameList, [&](const OpRecord& r) {
        if (r.opCode != OP_MOVE) return badRecord("opList.dir.rename", r);
        return c.add(r.ino, r.opCode, r.oldDepth);
    });
    if (!rc)
        rc = eachRecord(dirDelList, [&](const OpRecord& r) {
            if (r.opCode != OP_DELDIR || r.oldDepth != r.newDepth) return badRecord("opList.dir.del", r);
            return c.add(r.ino, r.opCode, r.oldDepth);
        });
    if (rc) return rc;
    char aside[kRestorePathMax];
    if (!c.empty()) {
        rep.flip();
        DepthGroups g;
        for (wqFileOps* e : c.sorted(true)) {
            diffItem* it = itemFor(e->ino, "opList.dir.rename");
            if (!it || !it->oldPath) return -1;
            g.next(rep, e->depth);
            if (e->opCode == OP_DELDIR) {
                if ((rc = rep.line(it->ino, it->oldPath, OP_DELDIR))) return rc;
                e->opCode = -OP_DELDIR;   // written: not part of the second half
                continue;
            }
            if (!asideName(aside, it->oldPath, it->ino)) return -1;
            if ((rc = rep.line(it->ino, it->oldPath, OP_MOVE, 0, 0, 0, 0, aside))) return rc;
            e->depth = it->newDepth;
        }
    }
    bool any = false;
    for (wqFileOps* e = wqFileOpsListHeadP; e && !any; e = e->next) any = e->opCode == OP_MOVE;
    rc = eachRecord(dirNewList, [&](const OpRecord& r) {
        if (r.opCode != OP_CRDIR || r.oldDepth != r.newDepth) return badRecord("opList.dir.new", r);
        any = true;
        return c.add(r.ino, r.opCode, r.oldDepth);
    });
    if (rc || !any) return rc;
    rep.flip();
    DepthGroups g;
    for (wqFileOps* e : c.sorted(false)) {
        if (e->opCode == -OP_DELDIR) continue;
        diffItem* it = itemFor(e->ino, "opList.dir.new");
        if (!it || !it->newPath) return -1;
        g.next(rep, e->depth);
        if (e->opCode == OP_CRDIR) {
            if ((rc = rep.line(it->ino, it->newPath, OP_CRDIR))) return rc;
            continue;
        }
        if (!it->oldPath || !asideName(aside, it->oldPath, it->ino)) return -1;
        if ((rc = rep.line(it->ino, aside, OP_MOVE, 0, 0, 0, 0, it->newPath))) return rc;
    }
    return 0;
}

// Step 9: new files, links and size changes. A new file with several names
// keeps the first one as the source of its further names.
int newFiles(Report& rep) {
    bool first = true;
    return eachRecord(regPlusNewList, [&](const OpRecord& r) {
        if (r.opCode != OP_CREATE && r.opCode != OP_SYMLINK && r.opCode != OP_TRUNC)
            return badRecord("opList.regPlus.new", r);
        if (first) rep.flip();
        first = false;
        int rc = rep.line(r.ino, r.path.c_str(), r.opCode, r.ioOffset, r.ioLen, r.hole, r.cloneFile);
        if (rc || r.opCode != OP_CREATE) return rc;
        vorq_iattr64_t ia{};
        diffItem* it = getItem(r.ino);
        if (it && !it->newPath && statInodeLocked(iscanToP, r.ino, &ia) == 0 && ia.ia_nlink >= 2) {
            it->newPath = strdup(r.path.c_str());
            if (!it->newPath) return -1;
        }
        return 0;
    });
}

// The path of a clone's parent in the new tree: through the snapshot its
// attributes name, else the new name of its parent's item.
int cloneParentPath(const diffItem* it, char* path) {
    CloneAttr attr;
    CloneSnapAttr snap;
    int isClone = 0;
    if (int rc = getiCloneXattr(it->ino, rctx.newFsP, &attr, &snap, &isClone)) return rc;
    if (isClone && attr.hasSnap()) {
        unsigned id = 0;
        for (int i = 4; i < 8; ++i) id = id << 8 | snap.bytes[i];
        return getParentPath(attr.parentIno(), id, path);
    }
    diffItem* parent = getItem(it->cloneParentIno);
    if (!parent || !parent->newPath) return -1;
    snprintf(path, kRestorePathMax, "%s", parent->newPath);
    return 0;
}

// The data lines of a new clone parent from offset 0 up to size.
int parentData(Report& rep, vorq_ifile_t* f, const diffItem* it, int64_t size, int cloneData) {
    vorq_iattr64_t active{};
    bool whole = it->newDepth == 0 && iscanActiveP && statInodeLocked(iscanActiveP, it->ino, &active) == 0 &&
                 (active.ia_winflags & 0x8);
    uint64_t frame = frameSize ? frameSize : 1;
    for (int64_t off = 0; off < size;) {
        int hole = 0;
        int64_t n = size - off;
        if (!whole) {
            errno = 0;
            n = it->newDepth != 0 ? vorq_ireadx_ext(f, iscanP, nullptr, 0, &off, size, &hole)
                                  : vorq_ireadx(f, iscanToP, nullptr, 0, &off, size, &hole);
            if (n < 0) return -1;
            if (n == 0) break;
        }
        int64_t piece = hole ? n : std::min<int64_t>(n, static_cast<int64_t>(frame));
        for (int64_t done = 0; done < n; done += piece) {
            int64_t len = std::min(piece, n - done);
            if (int rc = rep.line(it->ino, it->newPath, OP_MODIFY, off + done, len, hole, cloneData))
                return rc;
        }
        off += n;
    }
    return 0;
}

// One file that becomes a clone parent: its creation (or its clone from
// its own parent), size, data, attributes and the parent mark, each kind of
// line in the other group than the one before.
int oneCloneParent(Report& rep, const diffItem* it) {
    vorq_ifile_t* f = vorq_iopen64(rctx.newFsP, it->ino, 0, nullptr, nullptr);
    if (!f) return -1;
    int rc = 0;
    int cloneData = 0;
    vorq_iattr64_t ia{};
    if (statInodeLocked(iscanToP, it->ino, &ia) != 0) rc = -1;
    if (!rc && it->newDepth != 0) {
        char parent[kRestorePathMax];
        rc = cloneParentPath(it, parent);
        if (!rc) rc = rep.line(it->ino, parent, OP_CLONE, 0, 0, 0, 0, it->newPath);
        cloneData = 1;
    } else if (!rc) {
        rc = rep.line(it->ino, it->newPath, OP_CREATE);
    }
    if (!rc) {
        rep.flip();
        rc = rep.line(it->ino, it->newPath, OP_TRUNC, ia.ia_size);
    }
    if (!rc && ia.ia_size > 0) {
        rep.flip();
        rc = parentData(rep, f, it, ia.ia_size, cloneData);
    }
    if (!rc) {
        rep.flip();
        rc = rep.line(it->ino, it->newPath, OP_METACH);
    }
    if (!rc) {
        rep.flip();
        rc = rep.line(it->ino, it->newPath, OP_SNAP);
    }
    vorq_iclose(f);
    return rc;
}

// Step 10: files that become clone parents, shallowest first.
int cloneParents(Report& rep) {
    Collected c;
    int rc = eachRecord(cloneNewPList, [&](const OpRecord& r) {
        if (r.opCode != OP_SNAP) return badRecord("opList.clone.newp", r);
        return c.add(r.ino, r.opCode, r.newDepth);
    });
    if (rc || c.empty()) return rc;
    rep.flip();
    DepthGroups g;
    for (wqFileOps* e : c.sorted(false)) {
        diffItem* it = itemFor(e->ino, "opList.clone.newp");
        if (!it || !it->newPath) return -1;
        g.next(rep, e->depth);
        if ((rc = oneCloneParent(rep, it))) return rc;
    }
    return 0;
}

// Step 11: new clones and their sizes.
int cloneChildren(Report& rep) {
    bool first = true;
    char parent[kRestorePathMax];
    return eachRecord(cloneNewCList, [&](const OpRecord& r) {
        if (r.opCode != OP_CLONE && r.opCode != OP_TRUNC) return badRecord("opList.clone.newc", r);
        if (first) rep.flip();
        first = false;
        if (r.opCode == OP_TRUNC) {
            rep.flip();
            return rep.line(r.ino, r.path.c_str(), OP_TRUNC, r.ioOffset);
        }
        diffItem* it = itemFor(r.ino, "opList.clone.newc");
        if (!it) return -1;
        int rc = cloneParentPath(it, parent);
        return rc ? rc : rep.line(r.ino, parent, OP_CLONE, 0, 0, 0, 0, r.path.c_str());
    });
}

// Step 12: further names, linked from a name that exists by now.
int newLinks(Report& rep) {
    if (extractOrgFilePath() != 0) return -1;
    bool first = true;
    return eachRecord(newLinkList, [&](const OpRecord& r) {
        if (r.opCode != OP_LINK) return badRecord("opList.link.new", r);
        if (first) rep.flip();
        first = false;
        diffItem* it = getItem(r.ino);
        const char* source = nullptr;
        if (it && (it->type & NEW_ITEM)) {
            source = it->newPath;
        } else if (linkItem* l = getLinkItem(r.ino)) {
            source = l->orgPath;
        }
        if (!source) {
            logPrintf(rctx.logFileP, kLogError, "SNAPDIFF: no source name for the links of inode %llu\n",
                      static_cast<unsigned long long>(r.ino));
            return -1;
        }
        return rep.line(r.ino, source, OP_LINK, 0, 0, 0, 0, r.path.c_str());
    });
}

// Steps 13 and 14: data ranges, then attributes.
int plainStep(Report& rep, int list, int op) {
    bool first = true;
    return eachRecord(list, [&](const OpRecord& r) {
        if (r.opCode != op) return badRecord(opListName(list), r);
        if (first) rep.flip();
        first = false;
        return rep.line(r.ino, r.path.c_str(), op, r.ioOffset, r.ioLen, r.hole, r.cloneFile);
    });
}

}  // namespace

int processSnapDiff() {
    Report rep{snapDiffFileP};
    if (!rep.file) return -1;
    int rc = removedFiles(rep);
    if (!rc) rc = clonesSplit(rep);
    if (!rc) rc = clonesRemoved(rep);
    if (!rc) rc = filesMoved(rep, false);
    if (!rc) rc = directories(rep);
    if (!rc) rc = filesMoved(rep, true);
    if (!rc) rc = newFiles(rep);
    if (!rc) rc = cloneParents(rep);
    if (!rc) rc = cloneChildren(rep);
    if (!rc) rc = newLinks(rep);
    if (!rc) rc = plainStep(rep, modList, OP_MODIFY);
    if (!rc) rc = plainStep(rep, attrList, OP_METACH);
    return rc;
}
