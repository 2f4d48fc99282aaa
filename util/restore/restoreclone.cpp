// Clone operations of the work units: a clone made of its parent (CLONE),
// a file turned into a read-only clone parent (SNAP), and a clone separated
// from its parent (SPLIT).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/libvorq/include/vorq.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restoreops.h"
#include "util/restore/restorescans.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorewalk.h"

namespace {

constexpr int kCloneBusyRepeats = 20001;
constexpr useconds_t kBusySleepUs = 50;

const char* parentOf(const char* path, char* buf, size_t size) {
    snprintf(buf, size, "%s", path);
    return trimPath(buf);
}

// Runs call while it fails with EBUSY, up to kCloneBusyRepeats repeats.
template <class F>
int busyRetry(F call) {
    int rc = call();
    for (int i = 0; rc != 0 && errno == EBUSY && i < kCloneBusyRepeats; ++i) {
        usleep(kBusySleepUs);
        rc = call();
    }
    return rc;
}

// Whether the regular file at clonePath is a clone whose parent is the
// file at parentPath.
bool cloneOfParent(const char* clonePath, const char* parentPath) {
    struct stat st {};
    uint64_t cloneNumber = 0, parentNumber = 0, gen = 0;
    if (vorqpath_lstat(clonePath, &st) != 0 || !S_ISREG(st.st_mode) ||
        vorqpath_fileidat(AT_FDCWD, clonePath, AT_SYMLINK_NOFOLLOW, &cloneNumber, &gen) != 0 ||
        vorqpath_fileidat(AT_FDCWD, parentPath, AT_SYMLINK_NOFOLLOW, &parentNumber, &gen) != 0)
        return false;
    CloneAttr attr{};
    CloneSnapAttr snapAttr{};
    int isClone = 0;
    return getiCloneXattr(cloneNumber, rctx.activeFsP, &attr, &snapAttr, &isClone) == 0 && isClone &&
           attr.parentIno() == parentNumber;
}

}  // namespace

int cloneCopyFile(const char* parentPath, const char* clonePath, uint64_t ino) {
    if (int rc = checkParent(parentPath)) return rc;
    if (int rc = checkParent(clonePath)) return rc;
    struct stat st {};
    if (vorqpath_lstat(parentPath, &st) != 0) return -1;
    // A clone of this parent at the name is the copy of an earlier attempt
    // (a unit that ended before its checkpoint line): only its extended
    // attributes are set again.
    bool made = vorqpath_lstat(clonePath, &st) == 0;
    if (made && !cloneOfParent(clonePath, parentPath)) {
        errno = EEXIST;
        return -1;
    }
    vorq_iattr64_t cloneAttrs{}, parentAttrs{};
    if (rctx.restoreInoNum) {
        // The clone's number and generation from the snapshot, the parent's
        // from the active file system.
        uint64_t parentNumber = 0, parentGen = 0;
        if (!iscanFromP || !iscanToP || statInodeLocked(iscanFromP, ino, &cloneAttrs) != 0) return 2;
        if (vorqpath_fileidat(AT_FDCWD, parentPath, AT_SYMLINK_NOFOLLOW, &parentNumber, &parentGen) != 0 ||
            statInodeLocked(iscanToP, parentNumber, &parentAttrs) != 0)
            return 2;
    }
    auto make = [&] {
        if (!rctx.restoreInoNum) return busyRetry([&] { return vorq_clone_copy(parentPath, clonePath); });
        char cdir[kRestorePathMax];
        parentOf(clonePath, cdir, sizeof cdir);
        return createKeepingNumber(clonePath, cdir, DT_REG, ino, cloneAttrs.ia_gen, nullptr, &parentAttrs);
    };
    int rc = made ? 0 : make();
    if (rc != 0 && errno == EROFS) {
        char pdir[kRestorePathMax], cdir[kRestorePathMax];
        parentOf(parentPath, pdir, sizeof pdir);
        parentOf(clonePath, cdir, sizeof cdir);
        if (int crc = clearImuAndApdFlags(pdir)) return crc;
        if (int crc = clearImuAndApdFlags(cdir)) return crc;
        rc = make();
    }
    if (rc != 0) return -1;
    if (rctx.noXAttr) return 0;
    vorq_ifile_t* sf = vorq_iopen64(rctx.oldFsP, ino, 0, nullptr, nullptr);
    if (!sf) return errno ? errno : ENOENT;
    vorq_iclose(sf);
    return restoreXAttr(clonePath, ino, 0);
}

int cloneSnapFile(const char* path, uint64_t) {
    if (int rc = checkParent(path)) return rc;
    struct stat st {};
    if (vorqpath_lstat(path, &st) != 0) return -1;
    auto snap = [&] { return busyRetry([&] { return vorq_clone_snap(path, nullptr); }); };
    bool cleared = false;
    int rc = snap();
    if (rc != 0 && errno == EROFS) {
        if (clearImuAndApdFlags(path) != 0) return -1;
        cleared = true;
        rc = snap();
    }
    int e = errno;
    if (cleared) restoreImuAndApdFlags(path);
    errno = e;
    return rc == 0 ? 0 : -1;
}

int cloneSplitFile(const char* path, uint64_t) {
    struct stat st {};
    if (int rc = vorqpath_stat(path, &st)) return rc;
    if (!S_ISREG(st.st_mode)) return 0;
    uint64_t number = 0, gen = 0;
    if (vorqpath_fileidat(AT_FDCWD, path, 0, &number, &gen) != 0) return -1;
    CloneAttr attr{};
    CloneSnapAttr snapAttr{};
    int isClone = 0;
    if (int rc = getiCloneXattr(number, rctx.activeFsP, &attr, &snapAttr, &isClone)) return rc;
    int fd = vorqpath_open(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    int rc;
    if (isClone && attr.kind() == 1 && attr.parentIno() == ~0ull && st.st_nlink == 1) {
        rc = vorq_clone_unsnap(fd);
    } else {
        int64_t offset = 0;
        rc = 0;
        while (rc == 0 && offset != -1) rc = vorq_declone(fd, 0, 10, &offset);
        if (rc == 0) rc = vorq_clone_split(fd, 0);
    }
    int e = errno;
    close(fd);
    errno = e;
    return rc;
}
