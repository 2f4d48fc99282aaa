// Namespace operations of the work units: re-create a regular file, special
// file, directory or symbolic link, move or hard-link a name, delete a file
// or a directory and cut a file to its size in the snapshot. A call that
// fails with EROFS is repeated once after the immutable and append-only
// flags of the objects concerned were cleared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/libvorq/include/vorq.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreops.h"
#include "util/restore/restorescans.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorewalk.h"

namespace {

constexpr int kDeleteRepeats = 20000;
constexpr useconds_t kBusySleepUs = 50;

// The parent directory of path into buf.
const char* parentOf(const char* path, char* buf, size_t size) {
    snprintf(buf, size, "%s", path);
    return trimPath(buf);
}

// Clears the flags of each path in turn: 0, or the first failure.
int clearAll(std::initializer_list<const char*> paths) {
    for (const char* p : paths)
        if (int rc = clearImuAndApdFlags(p)) return rc;
    return 0;
}

// The snapshot's attributes of ino: 0, or an error number (ENOENT when the
// snapshot has no such inode).
int snapAttrs(uint64_t ino, vorq_iattr64_t* out) {
    if (!iscanFromP) return EINVAL;
    return statInodeLocked(iscanFromP, ino, out);
}

// Opens ino in the snapshot and closes it again: 0, or the error number.
int snapInodeExists(uint64_t ino) {
    vorq_ifile_t* f = vorq_iopen64(rctx.oldFsP, ino, 0, nullptr, nullptr);
    if (!f) return errno ? errno : ENOENT;
    vorq_iclose(f);
    return 0;
}

// The number that scans give the object at path (links not followed).
bool activeNumber(const char* path, uint64_t* ino) {
    uint64_t gen = 0;
    return vorqpath_fileidat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, ino, &gen) == 0;
}

// Runs call; after EROFS (and EPERM when also) clears the flags of the named
// paths once and runs it again. A failed clear ends with the call's failure.
template <class F>
int withReadOnlyRetry(F call, std::initializer_list<const char*> clear, bool eperm = false) {
    int rc = call();
    if (rc == 0 || !(errno == EROFS || (eperm && errno == EPERM))) return rc;
    int saved = errno;
    if (clearAll(clear) != 0) {
        errno = saved;
        return rc;
    }
    return call();
}

// With -i the snapshot number would be kept by writing the directory entry
// through the file system; this build makes objects by name only.
int keepNumberUnsupported(uint32_t mode) {
    bool known = S_ISREG(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) ||
                 S_ISDIR(mode) || S_ISLNK(mode);
    errno = known ? ENOSYS : EINVAL;
    return -1;
}

}  // namespace

int createFile(const char* path, uint64_t ino) {
    if (int rc = snapInodeExists(ino)) return rc;
    vorq_iattr64_t ia{};
    if (int rc = snapAttrs(ino, &ia)) return rc;
    if (int rc = checkParent(path)) return rc;
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    mode_t mode = ia.ia_mode;
    if (rctx.restoreInoNum) return keepNumberUnsupported(mode);
    int rc;
    if (S_ISREG(mode)) {
        int fd = -1;
        // Never through a symbolic link at the name, and without blocking on
        // a FIFO that sits there: only a regular file of that name is taken.
        rc = withReadOnlyRetry(
            [&] {
                fd = vorqpath_open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode & 07777);
                return fd < 0 ? -1 : 0;
            },
            {parent});
        if (rc != 0) return -1;
        struct stat st {};
        bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        if (!regular) {
            logPrintf(rctx.logFileP, kLogError, "RESTORE: %s exists and is not a regular file.\n", path);
            errno = EEXIST;
            return -1;
        }
    } else {
        dev_t dev = static_cast<dev_t>(((ia.ia_rdev & 0xffff0000u) >> 8) + (ia.ia_rdev & 0xffffu));
        rc = withReadOnlyRetry([&] { return vorqpath_mknod(path, mode, dev); }, {parent});
        if (rc != 0 && errno == EEXIST) {
            // A repeated phase: the same kind of object with the same numbers counts as made.
            struct stat st {};
            if (vorqpath_lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == (mode & S_IFMT) &&
                (!(S_ISCHR(mode) || S_ISBLK(mode)) || st.st_rdev == dev))
                rc = 0;
            else
                errno = EEXIST;
        }
        if (rc != 0) return -1;
    }
    if (!rctx.noXAttr) return restoreXAttr(path, ino, 0);
    return 0;
}

int crDir(const char* path, uint64_t ino) {
    if (int rc = checkParent(path)) return rc;
    if (rctx.restoreInoNum) {
        vorq_iattr64_t ia{};
        if (snapAttrs(ino, &ia) != 0) return 2;
        return keepNumberUnsupported(ia.ia_mode);
    }
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    int rc = withReadOnlyRetry([&] { return vorqpath_mkdir(path, 0700); }, {parent});
    if (rc != 0 && errno == EEXIST) {
        struct stat st {};
        if (vorqpath_lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) rc = 0;
        else errno = EEXIST;
    }
    if (rc != 0) return -1;
    if (rctx.noXAttr) return 0;
    if (snapInodeExists(ino) != 0) return -1;
    return restoreXAttr(path, ino, 0);
}

int symLinkFile(const char* path, uint64_t ino, const char* linkText) {
    if (int rc = checkParent(path)) return rc;
    if (rctx.restoreInoNum) {
        vorq_iattr64_t ia{};
        if (snapAttrs(ino, &ia) != 0) return 2;
        return keepNumberUnsupported(S_IFLNK);
    }
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    int rc = withReadOnlyRetry([&] { return vorqpath_symlink(linkText, path); }, {parent});
    if (rc != 0 && errno == EEXIST) {
        // A repeated phase: the same link text counts as made.
        char text[kRestorePathMax];
        ssize_t n = readlink(path, text, sizeof text - 1);
        if (n >= 0 && static_cast<size_t>(n) == strlen(linkText) && memcmp(text, linkText, static_cast<size_t>(n)) == 0)
            rc = 0;
        else
            errno = EEXIST;
    }
    return rc == 0 ? 0 : -1;
}

namespace {

// moveFile and linkFile: both parents exist, the source exists and the
// target does not.
int checkMoveOrLink(const char* path, const char* newPath) {
    if (int rc = checkParent(path)) return rc;
    if (int rc = checkParent(newPath)) return rc;
    struct stat st {};
    if (vorqpath_lstat(path, &st) != 0) return -1;
    if (vorqpath_lstat(newPath, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return 0;
}

}  // namespace

int moveFile(const char* path, const char* newPath, uint64_t) {
    if (int rc = checkMoveOrLink(path, newPath)) return rc;
    char oldParent[kRestorePathMax], newParent[kRestorePathMax];
    parentOf(path, oldParent, sizeof oldParent);
    parentOf(newPath, newParent, sizeof newParent);
    int rc = withReadOnlyRetry([&] { return vorqpath_rename(path, newPath); }, {oldParent, newParent, path});
    return rc == 0 ? 0 : -1;
}

int linkFile(const char* path, const char* newPath, uint64_t) {
    if (int rc = checkMoveOrLink(path, newPath)) return rc;
    char oldParent[kRestorePathMax], newParent[kRestorePathMax];
    parentOf(path, oldParent, sizeof oldParent);
    parentOf(newPath, newParent, sizeof newParent);
    int rc = withReadOnlyRetry([&] { return vorqpath_link(path, newPath); }, {oldParent, newParent, path}, true);
    return rc == 0 ? 0 : -1;
}

int deleteFile(const char* path, uint64_t ino) {
    if (int rc = checkParent(path)) return rc;
    struct stat st {};
    if (vorqpath_lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    uint64_t now = 0;
    if (!activeNumber(path, &now)) return errno == ENOENT ? 0 : -1;
    if (now != ino) return 0;  // the name belongs to another file now
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    bool cleared = false;
    for (int repeat = 0;; ++repeat) {
        if (vorqpath_unlink(path) == 0) return 0;
        int e = errno;
        if (e == ENOENT) return 0;
        if (e == EROFS && !cleared) {
            cleared = true;
            if (clearAll({parent, path}) != 0) {
                errno = e;
                return -1;
            }
            continue;
        }
        if (!(e == EBUSY || e == EROFS) || repeat >= kDeleteRepeats) {
            errno = e;
            return -1;
        }
        usleep(kBusySleepUs);
    }
}

int delDir(const char* path, uint64_t ino) {
    if (int rc = checkParent(path)) return rc;
    struct stat st {};
    if (vorqpath_lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    uint64_t now = 0;
    if (!activeNumber(path, &now)) return errno == ENOENT ? 0 : -1;
    if (now != ino) return 0;
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    bool cleared = false;
    for (;;) {
        if (vorqpath_rmdir(path) == 0) return 0;
        int e = errno;
        if (e == EROFS && !cleared) {
            cleared = true;
            if (clearAll({parent, path}) != 0) {
                errno = e;
                return -1;
            }
            continue;
        }
        if (e == ENOENT) return 0;
        if (e == EPERM) {
            int kind = checkJunction(rctx.activeFsP, path, nullptr);
            if (kind < 0) return errno == ENOENT ? 0 : -1;
            if (kind > 0) {
                // A junction (of a dependent fileset or of an inode space), or
                // the name went away meanwhile.
                if (vorqpath_lstat(path, &st) != 0 && errno == ENOENT) return 0;
                return unlinkJunction(path) == 0 ? 0 : 1;
            }
            // A plain directory that refuses removal stays; later operations
            // would meet it, so the refusal is reported.
            logPrintf(rctx.logFileP, kLogWarning, "RESTORE: Directory %s cannot be removed: %s\n", path,
                      strerror(EPERM));
            errno = EPERM;
            return EPERM;
        }
        errno = e;
        return -1;
    }
}

int truncFile(const char* path, uint64_t ino) {
    if (snapInodeExists(ino) != 0) return -1;
    vorq_iattr64_t ia{};
    if (snapAttrs(ino, &ia) != 0) return -1;
    int rc = withReadOnlyRetry([&] { return vorqpath_truncate(path, static_cast<off_t>(ia.ia_size)); }, {path});
    return rc == 0 ? 0 : -1;
}
