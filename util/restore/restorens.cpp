// Namespace operations of the work units: re-create a regular file, special
// file, directory or symbolic link, move or hard-link a name, delete a file
// or a directory and cut a file to its size in the snapshot. A call that
// fails with EROFS is repeated once after the immutable and append-only
// flags of the objects concerned were cleared.
#include <dirent.h>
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
#include "util/restore/restorehold.h"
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

// The directory-entry type of a snapshot mode, 0 for one that cannot be made.
unsigned entryType(uint32_t mode) {
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISCHR(mode)) return DT_CHR;
    if (S_ISBLK(mode)) return DT_BLK;
    if (S_ISFIFO(mode)) return DT_FIFO;
    if (S_ISSOCK(mode)) return DT_SOCK;
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISLNK(mode)) return DT_LNK;
    return 0;
}

}  // namespace

// With -i: the object of path made under the snapshot's number and generation by
// writing its directory entry into the parent directory, opened by number. EROFS once
// clears the parent's flags; a name already carrying that number counts as made (a
// repeated phase). A device gets rdev (major << 16 | minor) with its entry. 0, or -1
// with errno.
int createKeepingNumber(const char* path, const char* parent, unsigned type, uint64_t ino, uint64_t gen,
                        const char* linkText, const vorq_iattr64_t* cloneParent, uint32_t rdev) {
    // The number comes free from its holder just before it is taken.
    releaseHeldNumber(ino);
    return createNumberedIn(rctx.activeFsP, path, parent, type, ino, gen, linkText, cloneParent, rdev);
}

int createNumberedIn(vorq_fssnap_handle* tree, const char* path, const char* parent, unsigned type, uint64_t ino,
                     uint64_t gen, const char* linkText, const vorq_iattr64_t* cloneParent, uint32_t rdev) {
    uint64_t dirNumber = 0, dirGen = 0;
    if (vorqpath_fileidat(AT_FDCWD, parent, 0, &dirNumber, &dirGen) != 0) return -1;
    vorq_ifile_t* dir = vorq_iopen64(tree, dirNumber, 0, nullptr, nullptr);
    if (!dir) return -1;
    vorq_direntx64_t entry{};
    entry.d_version = VORQ_DIRENT_VERSION;
    entry.d_reclen = VORQ_DIRENTX64_RECLEN;
    entry.d_type = static_cast<uint16_t>(type);
    entry.d_ino = ino;
    entry.d_gen = gen;
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (strlen(base) > 255) {
        vorq_iclose(dir);
        errno = ENAMETOOLONG;
        return -1;
    }
    snprintf(entry.d_name, sizeof entry.d_name, "%s", base);
    auto make = [&] {
        return cloneParent ? vorq_icreate64(dir, &entry, nullptr, cloneParent->ia_inode, cloneParent->ia_gen, 0,
                                            cloneParent->ia_filesetid, 0)
                           : vorq_icreate64(dir, &entry, linkText, 0, 0, static_cast<int>(rdev), 0, 0);
    };
    int rc = withReadOnlyRetry(make, {parent});
    int e = errno;
    vorq_iclose(dir);
    if (rc != 0 && e == EEXIST) {
        uint64_t now = 0;
        if (activeNumber(path, &now) && now == ino) return 0;
    }
    errno = e;
    return rc == 0 ? 0 : -1;
}

int createFile(const char* path, uint64_t ino) {
    if (int rc = snapInodeExists(ino)) return rc;
    vorq_iattr64_t ia{};
    if (int rc = snapAttrs(ino, &ia)) return rc;
    if (int rc = checkParent(path)) return rc;
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    mode_t mode = ia.ia_mode;
    int rc;
    if (rctx.restoreInoNum) {
        unsigned type = entryType(mode);
        if (!type || type == DT_DIR || type == DT_LNK) {
            errno = EINVAL;
            return -1;
        }
        uint32_t rdev = type == DT_CHR || type == DT_BLK ? ia.ia_rdev : 0;
        if (createKeepingNumber(path, parent, type, ino, ia.ia_gen, nullptr, nullptr, rdev) != 0) return -1;
    } else if (S_ISREG(mode)) {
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
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    int rc;
    if (rctx.restoreInoNum) {
        vorq_iattr64_t ia{};
        if (snapAttrs(ino, &ia) != 0) return 2;
        if (createKeepingNumber(path, parent, DT_DIR, ino, ia.ia_gen, nullptr, nullptr) != 0) return -1;
        rc = 0;
    } else {
        rc = withReadOnlyRetry([&] { return vorqpath_mkdir(path, 0700); }, {parent});
    }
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
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    if (rctx.restoreInoNum) {
        vorq_iattr64_t ia{};
        if (snapAttrs(ino, &ia) != 0) return 2;
        return createKeepingNumber(path, parent, DT_LNK, ino, ia.ia_gen, linkText, nullptr);
    }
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
// target does not: 0, or -1 with errno. A unit that ended between an
// operation and its checkpoint line gives the same line again; `done` tells
// whether its effect is there already (done(source, target) is called when
// the target exists), and such a line gives 1.
template <class Done>
int checkMoveOrLink(const char* path, const char* newPath, Done done) {
    if (int rc = checkParent(path)) return rc;
    if (int rc = checkParent(newPath)) return rc;
    struct stat src {}, dst {};
    bool haveSrc = vorqpath_lstat(path, &src) == 0;
    int srcErr = errno;
    bool haveDst = vorqpath_lstat(newPath, &dst) == 0;
    if (haveDst && (haveSrc || srcErr == ENOENT) && done(haveSrc ? &src : nullptr, dst)) return 1;
    if (!haveSrc) {
        errno = srcErr;
        return -1;
    }
    if (haveDst) {
        errno = EEXIST;
        return -1;
    }
    return 0;
}

}  // namespace

int moveFile(const char* path, const char* newPath, uint64_t ino) {
    // Moved already: the source is gone and the target is the file moved.
    auto moved = [&](const struct stat* src, const struct stat&) {
        uint64_t now = 0;
        return !src && activeNumber(newPath, &now) && now == ino;
    };
    int rc = checkMoveOrLink(path, newPath, moved);
    if (rc != 0) return rc > 0 ? 0 : rc;
    char oldParent[kRestorePathMax], newParent[kRestorePathMax];
    parentOf(path, oldParent, sizeof oldParent);
    parentOf(newPath, newParent, sizeof newParent);
    rc = withReadOnlyRetry([&] { return vorqpath_rename(path, newPath); }, {oldParent, newParent, path});
    return rc == 0 ? 0 : -1;
}

int linkFile(const char* path, const char* newPath, uint64_t) {
    // Linked already: both names hold the same file.
    auto linked = [](const struct stat* src, const struct stat& dst) {
        return src && src->st_dev == dst.st_dev && src->st_ino == dst.st_ino;
    };
    int rc = checkMoveOrLink(path, newPath, linked);
    if (rc != 0) return rc > 0 ? 0 : rc;
    char oldParent[kRestorePathMax], newParent[kRestorePathMax];
    parentOf(path, oldParent, sizeof oldParent);
    parentOf(newPath, newParent, sizeof newParent);
    rc = withReadOnlyRetry([&] { return vorqpath_link(path, newPath); }, {oldParent, newParent, path}, true);
    return rc == 0 ? 0 : -1;
}

int deleteFile(const char* path, uint64_t ino) {
    if (int rc = checkParent(path)) return rc;
    struct stat st {};
    if (vorqpath_lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    uint64_t now = 0;
    if (!activeNumber(path, &now)) return errno == ENOENT ? 0 : -1;
    if (now != ino) return 0;  // the name belongs to another file now
    // With -i the last name of an object whose number the snapshot has keeps
    // that number taken until the object under it is made again.
    if (moveIntoHold(path, ino, st)) return 0;
    bool holdAfter = rctx.restoreInoNum && st.st_nlink == 1;
    char parent[kRestorePathMax];
    parentOf(path, parent, sizeof parent);
    bool cleared = false;
    for (int repeat = 0;; ++repeat) {
        if (vorqpath_unlink(path) == 0) {
            if (holdAfter) holdRemovedNumber(ino);
            return 0;
        }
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
        if (vorqpath_rmdir(path) == 0) {
            holdRemovedNumber(ino);
            return 0;
        }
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
