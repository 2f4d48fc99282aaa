// The changed-inode scan: the incremental scan makes one item per changed
// inode (NEW or DEL), the full scan of the old snapshot then turns NEW items
// into DIFF or NEW_DEL and gives every item its old link count. Progress is
// an estimate from inode numbers: 0 to 50 % for the first scan, 50 to 100 %
// for the second.
#include "util/restore/restorescan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes/basic/catmsg.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorescans.h"

uint64_t newItemNum = 0;
uint64_t diffItemNum = 0;
uint64_t delItemNum = 0;
uint64_t reuseItemNum = 0;

namespace {

int failAt(int code, int rc) {
    rctx.diagCode = code;
    return rc;
}

bool otherFileset(const vorq_iattr64_t* ia) {
    return rctx.filesetP[0] && static_cast<int32_t>(ia->ia_filesetid) >= 0 &&
           static_cast<int32_t>(ia->ia_filesetid) != rctx.filesetId;
}

void progress(uint64_t shownIno, int percent) {
    char now[32];
    fprintf(stdout, CATMSG(27, 633), getCurTime(now), static_cast<long long>(shownIno), percent);
}

int unreadable(const vorq_iattr64_t* ia, int code) {
    fprintf(stderr, CATMSG(27, 546), static_cast<long long>(ia->ia_inode));
    rctx.openInst = true;
    return failAt(code, 22);
}

// A deleted inode counts in snapshot-difference mode only when the old
// snapshot has it: otherwise it was made and removed after the snapshot.
bool inOldSnapshot(uint64_t ino) {
    vorq_ifile_t* f = vorq_iopen64(rctx.oldFsP, ino, 0, nullptr, nullptr);
    if (!f) return false;
    vorq_iclose(f);
    return true;
}

// Numbers that the incremental scan reported for objects of other filesets,
// ascending. A fileset shares its inode space with others, so such a number
// may have named an object of ours in the old snapshot that was deleted since:
// the scan then reports the number's new owner, and only the old snapshot's
// scan can tell that our object is gone.
std::vector<uint64_t> otherFilesetChanges;

bool changedInOtherFileset(uint64_t ino) {
    auto it = std::lower_bound(otherFilesetChanges.begin(), otherFilesetChanges.end(), ino);
    return it != otherFilesetChanges.end() && *it == ino;
}

// Step 2: the new side's changes.
int firstScan(Phase1Counts& c) {
    const vorq_iattr64_t* ia = nullptr;
    otherFilesetChanges.clear();
    for (;;) {
        if (vorq_next_inode64(iscanP, rctx.maxIno, &ia) != 0) return failAt(23, errno ? errno : EIO);
        if (!ia) return 0;
        if (ia->ia_flags & VORQ_IA_UNREADABLE) return unreadable(ia, 25);
        if (++c.scanned % 1000 == 0) progress(ia->ia_inode, scanPercent(ia->ia_inode, rctx.maxIno, 50, 0));
        if (ia->ia_inode == rctx.rootIno) continue;
        if (otherFileset(ia)) {
            if (ia->ia_inode >= rctx.oldMaxIno) continue;  // beyond every old object
            if (otherFilesetChanges.empty() || otherFilesetChanges.back() < ia->ia_inode)
                otherFilesetChanges.push_back(ia->ia_inode);
            else
                otherFilesetChanges.insert(std::lower_bound(otherFilesetChanges.begin(), otherFilesetChanges.end(),
                                                            ia->ia_inode),
                                           ia->ia_inode);
            continue;
        }
        uint8_t kind;
        if (!(ia->ia_flags & VORQ_IA_DELETED) && ia->ia_nlink != 0) {
            kind = NEW_ITEM;
            ++newItemNum;
        } else {
            if (rctx.pCacheDiff && !inOldSnapshot(ia->ia_inode)) continue;
            kind = DEL_ITEM;
            ++delItemNum;
        }
        if (int rc = addItem(ia->ia_inode, ia->ia_gen, false, kind, 0, static_cast<int64_t>(ia->ia_nlink)))
            return failAt(26, rc);
        ++c.itemCnt;
    }
}

// Takes the inode and, for a directory, every entry of it read by number in
// tree h out of the count when `counts` says so; 0 or the read's error.
template <class Counts>
int excludeTree(vorq_fssnap_handle* h, uint64_t dirIno, Phase1Counts& c, Counts counts) {
    auto drop = [&](uint64_t ino) {
        if (c.itemCnt > 0 && counts(getItem(ino))) {
            --c.itemCnt;
            ++c.excluded;
        }
    };
    drop(dirIno);
    vorq_ifile_t* f = vorq_iopen64(h, dirIno, 0, nullptr, nullptr);
    if (!f) return 0;  // a directory that cannot be opened is passed over
    const vorq_direntx64_t* de = nullptr;
    int rc = 0;
    for (;;) {
        if (vorq_ireaddir64(f, &de) != 0) {
            rc = errno ? errno : EIO;
            break;
        }
        if (!de) break;
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        drop(de->d_ino);
    }
    vorq_iclose(f);
    return rc;
}

// Step 4: a cache fileset's control directory is left out of the count.
int excludeCacheControl(Phase1Counts& c) {
    struct Side {
        vorq_fssnap_handle* h;
        int noPath, readErr;
        bool deletedOnly;
    } sides[] = {{rctx.oldFsP, 27, 28, true}, {rctx.newFsP, 29, 30, false}};
    for (const Side& s : sides) {
        const char* p = vorq_get_pathname_from_fssnaphandle(s.h);
        if (!p) return failAt(s.noPath, -1);
        std::string rxm = std::string(p) + "/.rxm";
        uint64_t rxmIno = 0, gen = 0;
        // The number the scans use, not the copy's own (the path-number seam).
        if (vorqpath_fileidat(AT_FDCWD, rxm.c_str(), AT_SYMLINK_NOFOLLOW, &rxmIno, &gen) != 0) continue;
        bool deletedOnly = s.deletedOnly;
        int rc = excludeTree(s.h, rxmIno, c, [deletedOnly](const diffItem* it) {
            return it && (!deletedOnly || (it->type & DEL_ITEM));
        });
        if (rc) return failAt(s.readErr, rc);
    }
    return 0;
}

// Step 6: the old snapshot's inodes of the items found.
int secondScan(Phase1Counts& c) {
    const vorq_iattr64_t* ia = nullptr;
    for (;;) {
        if (vorq_next_inode64(iscanFromP, rctx.oldMaxIno, &ia) != 0) return failAt(31, errno ? errno : EIO);
        if (!ia) return 0;
        if (ia->ia_flags & VORQ_IA_UNREADABLE) return unreadable(ia, 33);
        if (++c.scanned % 1000 == 0)
            progress(ia->ia_inode + rctx.maxIno, scanPercent(ia->ia_inode, rctx.oldMaxIno, 50, 50));
        if (otherFileset(ia)) continue;
        diffItem* it = getItem(ia->ia_inode);
        int64_t oldLink = static_cast<int64_t>(ia->ia_nlink);
        if (!it) {
            // Our object's number now belongs to another fileset's object:
            // ours was deleted since the snapshot.
            if (!changedInOtherFileset(ia->ia_inode)) continue;
            if (int rc = addItem(ia->ia_inode, ia->ia_gen, false, DEL_ITEM, oldLink, 0)) return failAt(34, rc);
            ++delItemNum;
            ++c.itemCnt;
            continue;
        }
        if (it->type == DEL_ITEM) {
            if (updateItem(ia->ia_inode, DEL_ITEM, oldLink, 0) != 0) return failAt(34, -1);
            continue;
        }
        uint8_t kind;
        if (ia->ia_gen != it->gen) {
            kind = NEW_DEL_ITEM;
            ++delItemNum;
            ++reuseItemNum;
        } else {
            kind = DIFF_ITEM;
            --newItemNum;
            ++diffItemNum;
        }
        if (updateItem(ia->ia_inode, kind, oldLink, 0) != 0) return failAt(35, -1);
    }
}

}  // namespace

int scanPercent(uint64_t ino, uint64_t max, int span, int base) {
    if (max == 0) return base;
    return static_cast<int>(ino * static_cast<uint64_t>(span) / max) + base;
}

int runChangedInodeScan(Phase1Counts& c) {
    c = Phase1Counts{};
    char now[32];
    logPrintf(rctx.logFileP, kLogNotice, "INODE SCAN: start inodes scanning.\n");
    fprintf(stdout, CATMSG(27, 487), getCurTime(now));
    if (rctx.filesetP[0] && vorq_getfilesetid(rctx.fsetPath, rctx.filesetP, &rctx.filesetId) != 0) {
        fprintf(stderr, CATMSG(27, 593), rctx.filesetP, rctx.deviceP);
        return failAt(22, errno ? errno : ENOENT);
    }
    if (int rc = firstScan(c)) return rc;
    progress(rctx.maxIno, c.itemCnt == 0 ? 100 : 50);
    if (rctx.pCacheDiff)
        if (int rc = excludeCacheControl(c)) return rc;
    if (c.itemCnt != 0 || !otherFilesetChanges.empty()) {
        if (int rc = secondScan(c)) return rc;
        fprintf(stdout, CATMSG(27, 632), getCurTime(now), static_cast<long long>(rctx.oldMaxIno + rctx.maxIno));
    }
    if (rctx.Verb >= 2) dumpDiffTable(c.dumpPath, sizeof c.dumpPath);
    // The counts always balance; when they do not the table is not what the
    // scans made, and nothing built on it may run.
    if (c.itemCnt + c.excluded != newItemNum + diffItemNum + delItemNum - reuseItemNum) {
        fprintf(stderr, "changed-inode counts do not balance\n");
        abort();
    }
    logPrintf(rctx.logFileP, kLogNotice, "INODE SCAN: End inodes scanning.\n");
    return 0;
}
