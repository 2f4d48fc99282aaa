// Workspace of a restore run. The removal walk reads directories by inode
// through the file-system API and removes every entry relative to a
// descriptor of its directory, opened without following links and checked
// to be the number walked: a rename while it runs cannot turn the removal
// onto another tree. What it leaves (FIFOs and the like) is swept through
// the same descriptor.
// The end of the run touches the workspace only while its name still holds
// the directory this process made (same device and inode, not through a
// link). A kept workspace goes under /tmp/zelt only when that directory is
// root's own, and never into or over an earlier one.
#include "util/restore/restorews.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "classes/basic/catmsg.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorechild.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"

const char* keptWorkspaceRoot = "/tmp/zelt";
const char* keptLogDir = "/var/adm/ras";

int makeWorkspacePath(const char* rootPath, int pid, bool withFileset, int filesetId) {
    int n = withFileset
                ? snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s/.RestoreTemp%d.%d", rootPath,
                           pid, filesetId)
                : snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s/.RestoreTemp%d", rootPath, pid);
    if (n < 0 || n >= static_cast<int>(sizeof rctx.shareDir)) {
        rctx.shareDir[0] = '\0';
        return ENAMETOOLONG;
    }
    return 0;
}

namespace {

// The directory this process made at rctx.shareDir; none until it is made.
struct MadeWorkspace {
    bool made = false;
    dev_t dev = 0;
    ino_t ino = 0;
} madeWs;

// Whether the name still holds the directory this process made.
bool stillOurs() {
    struct stat st;
    return madeWs.made && lstat(rctx.shareDir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == madeWs.dev &&
           st.st_ino == madeWs.ino;
}

}  // namespace

int recordWorkspace() {
    struct stat st;
    madeWs = MadeWorkspace();
    if (lstat(rctx.shareDir, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    madeWs = {true, st.st_dev, st.st_ino};
    return 0;
}

int createWorkspace() {
    madeWs = MadeWorkspace();
    int err = mkdir(rctx.shareDir, 0755) == 0 ? recordWorkspace() : errno;
    if (err == 0) return 0;
    fprintf(stderr, CATMSG(27, 485), rctx.shareDir);
    if (err == EEXIST)
        fprintf(stderr, "%s: an entry of that name exists already; the restore neither uses nor removes it.\n",
                rctx.shareDir);
    logPrintf(nullptr, kLogError, "mkdir %s failed, errno %d\n", rctx.shareDir, err);
    return err;
}

namespace {

// Whether the object open at fd is the number ino: the system's number, or
// the one the file-system API gives it.
bool isNumber(int fd, uint64_t ino) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_ino == ino) return true;
    uint64_t number = 0, gen = 0;
    return vorqpath_fileidat(fd, ".", 0, &number, &gen) == 0 && number == ino;
}

// Opens the directory entry name of dirFd (AT_FDCWD: a path) when it is a
// directory, not through a link, and still the number ino: the descriptor,
// or -1 with errno (ESTALE when the name now holds another object).
int openDirAt(int dirFd, const char* name, uint64_t ino) {
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!isNumber(fd, ino)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

int emptyDirAt(int fd, char* path, uint64_t ino, bool forced);

// Removes the directory entry name of dirFd of the given type (a
// directory emptied first, opened as the number ino): 0 or an error
// number. ENOENT counts as removed.
int removeEntryAt(int dirFd, const char* name, unsigned type, uint64_t ino, char* path, bool forced) {
    if (type == 4) {
        int fd = openDirAt(dirFd, name, ino);
        if (fd < 0) return errno == ENOENT ? 0 : errno;
        int rc = emptyDirAt(fd, path, ino, forced);
        // Only the emptied directory goes: the name must still hold it.
        struct stat held, now;
        if (rc == 0 && fstat(fd, &held) != 0) rc = errno;
        if (rc == 0 && fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) rc = errno == ENOENT ? -2 : errno;
        if (rc == 0 && (held.st_dev != now.st_dev || held.st_ino != now.st_ino)) rc = ESTALE;
        close(fd);
        if (rc == -2) return 0;  // gone already
        if (rc != 0) return rc;
    }
    if (unlinkat(dirFd, name, type == 4 ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) return errno;
    return 0;
}

// What the walk by number left in the directory at fd (FIFOs, sockets,
// devices, entries made meanwhile), read from the descriptor itself.
int sweepDirAt(int fd, char* path, bool forced) {
    int dupFd = dup(fd);
    DIR* d = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
    if (!d) {
        int e = errno ? errno : EIO;
        if (dupFd >= 0) close(dupFd);
        return e;
    }
    size_t baseLen = strlen(path);
    int rc = 0;
    for (bool removed = true; rc == 0 && removed;) {
        removed = false;
        rewinddir(d);
        while (struct dirent* de = readdir(d)) {
            if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
            struct stat st;
            if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            size_t nameLen = strlen(de->d_name);
            if (baseLen + 1 + nameLen >= kRestorePathMax) {
                rc = ENAMETOOLONG;
                break;
            }
            path[baseLen] = '/';
            memcpy(path + baseLen + 1, de->d_name, nameLen + 1);
            rc = removeEntryAt(fd, de->d_name, S_ISDIR(st.st_mode) ? 4 : 8, st.st_ino, path, forced);
            path[baseLen] = '\0';
            if (rc != 0) break;
            removed = true;
        }
    }
    closedir(d);
    return rc;
}

// Empties the directory open at fd, the number ino: its entries read by
// number through the file-system API, each removed relative to fd (never
// by a path that a rename could redirect), then the rest swept.
int emptyDirAt(int fd, char* path, uint64_t ino, bool forced) {
    vorq_ifile_t* dir = vorq_iopen64(rctx.activeFsP, ino, 0, nullptr, nullptr);
    if (!dir) return errno ? errno : -1;
    size_t baseLen = strlen(path);
    int rc = 0;
    for (;;) {
        const vorq_direntx64_t* de = nullptr;
        if (vorq_ireaddir64(dir, &de) != 0) {
            rc = errno ? errno : -1;
            break;
        }
        if (!de) break;
        const char* name = de->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        size_t nameLen = strlen(name);
        if (baseLen + 1 + nameLen >= kRestorePathMax) {
            rc = ENAMETOOLONG;
            break;
        }
        path[baseLen] = '/';
        memcpy(path + baseLen + 1, name, nameLen + 1);
        if (name[0] == '_' && de->d_type != 10 && strstr(path, "MOVE_") && !forced) {
            rc = EINVAL;
        } else if (de->d_type == 8 || de->d_type == 10 || de->d_type == 4) {
            rc = removeEntryAt(fd, name, de->d_type == 4 ? 4 : 8, de->d_ino, path, forced);
        }
        path[baseLen] = '\0';
        if (rc != 0) break;
    }
    vorq_iclose(dir);
    return rc != 0 ? rc : sweepDirAt(fd, path, forced);
}

}  // namespace

int cleanupTempFiles(char* path, uint64_t ino, int type, bool forced) {
    if (type != 4 && type != 8) return 0;
    // The parent is held by a descriptor and the entry checked through it.
    std::string parent(path);
    size_t slash = parent.find_last_of('/');
    std::string name = slash == std::string::npos ? parent : parent.substr(slash + 1);
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno;
    int rc = 0;
    struct stat st;
    if (type == 8) {
        if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) rc = errno;
        else if (st.st_ino != ino) rc = ESTALE;
        else if (unlinkat(parentFd, name.c_str(), 0) != 0) rc = errno;
    } else {
        rc = removeEntryAt(parentFd, name.c_str(), 4, ino, path, forced);
    }
    close(parentFd);
    return rc;
}

// "/tmp/zelt" is used only when it is root's directory and only root may
// write to it: anything else could be a planted link or another user's tree.
bool keptRootUsable() {
    struct stat st;
    if (lstat(keptWorkspaceRoot, &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// mv -f -T src dst: an argument vector, so that a move across file systems
// copies; 0 when it moved.
int moveAside(const char* src, const char* dst) {
    const char* argv[] = {"mv", "-f", "-T", src, dst, nullptr};
    int forkErr = 0;
    return runChild("/bin/mv", argv, nullptr, &forkErr);
}

// A name under the kept root that does not exist yet: the plain name, else
// the plain name and this process's id. False when both are taken.
bool freeKeptName(std::string& out, const char* fsetName) {
    struct stat st;
    out = std::string(keptWorkspaceRoot) + "/RestoreTemp." + rctx.plainDevice + "." + fsetName;
    if (lstat(out.c_str(), &st) != 0) return true;
    out += '.';
    out += std::to_string(getpid());
    return lstat(out.c_str(), &st) != 0;
}

// The walk starts from the number of the directory made, never from what
// the name resolves to now.
int removeWorkspace() {
    if (!stillOurs()) return ESTALE;
    char path[kRestorePathMax];
    snprintf(path, sizeof path, "%s", rctx.shareDir);
    return cleanupTempFiles(path, madeWs.ino, 4, true);
}

void keepWorkspace() {
    const char* fsetName = rctx.filesetP[0] ? rctx.filesetP : "global";
    std::string logPath = std::string(rctx.shareDir) + "/qzrestorefs.log";
    bool logMoved = false, wsMoved = false;
    if (rctx.Verb != 0) {
        std::string target = std::string(keptLogDir) + "/qzrestorefs." + rctx.plainDevice + "." +
                             fsetName + ".log";
        if (moveAside(logPath.c_str(), target.c_str()) == 0) {
            logPath = target;
            logMoved = true;
        }
    }
    std::string kept;
    if (keptRootUsable() && freeKeptName(kept, fsetName) &&
        moveAside(rctx.shareDir, kept.c_str()) == 0) {
        wsMoved = true;
        if (rctx.Verb != 0 && !logMoved) logPath = kept + "/qzrestorefs.log";
    }
    if (rctx.Verb != 0 && (logMoved || wsMoved)) {
        char now[32];
        fprintf(stdout, CATMSG(27, 645), getCurTime(now), logPath.c_str());
    }
    if (!wsMoved) removeWorkspace();
}

}  // namespace

int finishWorkspace(int result, bool cleanupWanted) {
    bool wanted = result == 0 || cleanupWanted;
    if (rctx.path2long) {
        fprintf(stderr, CATMSG(27, 505), kRestorePathMax);
        wanted = true;
    }
    if (rctx.openInst) wanted = true;
    if (result == 28 || checkFatalError() == 28) {
        fprintf(stderr, "%s", CATMSG(27, 517));
        wanted = true;
    }
    if (result == 197) {
        fprintf(stderr, "%s", CATMSG(27, 642));
        wanted = true;
    }
    if (result == 88) {
        fprintf(stderr, "%s", CATMSG(27, 644));
        wanted = true;
    }
    // Nothing made (the run failed before, or found the name taken): nothing
    // here is the run's to remove or keep.
    if (!madeWs.made) return -1;
    if (!stillOurs()) {
        fprintf(stderr, "%s: no longer the workspace this restore made; it is neither removed nor kept.\n",
                rctx.shareDir);
        return ESTALE;
    }
    if (wanted && !rctx.keepTemp) {
        char now[32];
        fprintf(stdout, CATMSG(27, 496), getCurTime(now));
        int rc = removeWorkspace();
        if (rc != 0) fprintf(stderr, "%s", CATMSG(27, 504));
        return rc;
    }
    keepWorkspace();
    return 0;
}
