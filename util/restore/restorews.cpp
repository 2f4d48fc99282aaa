// Workspace of a restore run. The removal walk reads directories by inode
// through the file-system API, so names the walk meets are never resolved
// through links; what it leaves (FIFOs and the like) the final rm removes.
// The end of the run touches the workspace only while its name still holds
// the directory this process made (same device and inode, not through a
// link). A kept workspace goes under /tmp/zelt only when that directory is
// root's own, and never into or over an earlier one.
#include "util/restore/restorews.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "classes/basic/catmsg.h"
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

// rm -rf of what the walk left; 0 only when the tree is gone.
static int removeRest(const char* path) {
    const char* argv[] = {"rm", "-rf", path, nullptr};
    int forkErr = 0;
    int rc = runChild("/bin/rm", argv, nullptr, &forkErr);
    if (rc == -1) return forkErr ? forkErr : -1;
    struct stat st;
    if (rc == 0 && lstat(path, &st) == 0) rc = ENOTEMPTY;
    return rc;
}

int cleanupTempFiles(char* path, uint64_t ino, int type, bool forced) {
    if (type == 8) return unlink(path) == 0 ? 0 : errno;
    if (type != 4) return 0;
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
        } else if (de->d_type == 8 || de->d_type == 10) {
            if (unlink(path) != 0) rc = errno;
        } else if (de->d_type == 4) {
            rc = cleanupTempFiles(path, de->d_ino, 4, forced);
        }
        path[baseLen] = '\0';
        if (rc != 0) break;
    }
    vorq_iclose(dir);
    if (rc != 0) return rc;
    return removeRest(path);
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
