// The restore's common set-up, step by step in the order a run needs them:
// each step either fills its part of rctx or prints its message, records its
// diagnostic code and returns the error number that becomes the result.
#include "util/restore/restoresetup.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/tracesetup.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorelog.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorepolicy.h"
#include "util/restore/restorews.h"

namespace {

// Stores the diagnostic code in rctx and hands rc back unchanged, so a step can record the code
// and return its error in one statement.
int failAt(int code, int rc) {
    rctx.diagCode = code;
    return rc;
}

// An empty fileset name means the run covers the whole file system; the name pointer itself must
// not be null, since its first character is read.
bool withFileset() { return rctx.filesetP[0] != '\0'; }
const char* orNone(const char* s) { return s && *s ? s : "none"; }

// Step 3: old, new, active and root handles.
int takeHandles() {
    const char* dev = rctx.deviceP;
    // Null asks for the active file system, as the activeFsP call below does; a snapshot name is
    // used only in snapshot-difference mode.
    const char* newSnap = rctx.pCacheDiff && rctx.snapNewP[0] ? rctx.snapNewP : nullptr;
    if (withFileset()) {
        rctx.oldFsP = vorq_get_fset_snaphandle_by_name(dev, rctx.filesetP, rctx.snapOldP);
        int e = errno;
        rctx.activeFsP = rctx.oldFsP ? vorq_get_fset_snaphandle_by_name(dev, rctx.filesetP, nullptr) : nullptr;
        rctx.rootFsP = rctx.activeFsP ? vorq_get_fssnaphandle_by_name(dev, nullptr) : nullptr;
        // Only snapshot-difference mode takes a separate handle for the new side. Otherwise newFsP
        // and activeFsP are the same pointer, which restoreRelease has to allow for.
        if (rctx.rootFsP && rctx.pCacheDiff) rctx.newFsP = vorq_get_fset_snaphandle_by_name(dev, rctx.filesetP, newSnap);
        else rctx.newFsP = rctx.activeFsP;
        if (!rctx.oldFsP) errno = e;
    } else {
        rctx.oldFsP = vorq_get_fssnaphandle_by_name(dev, rctx.snapOldP);
        int e = errno;
        // Without a fileset, one handle serves as new, active and root.
        if (rctx.oldFsP) rctx.newFsP = rctx.activeFsP = rctx.rootFsP = vorq_get_fssnaphandle_by_name(dev, nullptr);
        if (!rctx.oldFsP) errno = e;
    }
    // On failure the handles already taken stay in rctx, where restoreRelease can find them.
    if (rctx.oldFsP && rctx.newFsP && rctx.rootFsP && rctx.activeFsP) return 0;
    int e = errno ? errno : ENOENT;
    fprintf(stderr, CATMSG(27, 478), orNone(rctx.filesetP), rctx.snapOldP, dev, strerror(e));
    return failAt(1, e);
}

// Step 4: the fileset's path and the whole file system's.
int takePaths() {
    const char* p = vorq_get_pathname_from_fssnaphandle(rctx.activeFsP);
    // A null path becomes an empty string, which the check at the end turns into error 2 (ENOENT).
    snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "%s", p ? p : "");
    if (withFileset()) {
        const char* r = vorq_get_pathname_from_fssnaphandle(rctx.rootFsP);
        snprintf(rctx.rootPath, sizeof rctx.rootPath, "%s", r ? r : "");
        rctx.rootPathP = rctx.rootPath;
    } else {
        rctx.rootPathP = rctx.fsetPath;
    }
    if (rctx.fsetPath[0] && rctx.rootPathP[0]) return 0;
    fprintf(stderr, "%s", CATMSG(27, 531));
    return failAt(3, 2);
}

// Step 5: the main run's own preparation (phase 0).
int prepareMainRun() {
    char cwd[kRestorePathMax];
    size_t n = strlen(rctx.fsetPath);
    // A working directory that can't be determined or read is refused just like one whose path
    // begins with the restored path.
    bool inside = !getcwd(cwd, sizeof cwd) || access(cwd, R_OK) != 0 || strncmp(cwd, rctx.fsetPath, n) == 0;
    if (inside) {
        fprintf(stderr, "%s", CATMSG(27, 532));
        return failAt(5, 22);
    }
    // The id has to be known before makeWorkspacePath, which takes it as an argument.
    if (withFileset() && vorq_getfilesetid(rctx.fsetPath, rctx.filesetP, &rctx.filesetId) != 0) {
        int e = errno ? errno : ENOENT;
        fprintf(stderr, CATMSG(27, 593), rctx.filesetP, rctx.deviceP);
        return failAt(5, e);
    }
    if (int rc = makeWorkspacePath(rctx.rootPathP, static_cast<int>(getpid()), withFileset(), rctx.filesetId))
        return failAt(6, rc);
    if (int rc = createWorkspace()) return failAt(6, rc);
    if (int rc = buildOptionTexts()) return failAt(6, rc);
    return 0;
}

// Steps 6 to 8: the restore log, the root inode and the block size.
int logRootAndBlockSize() {
    // A log that is already open is kept. If fopen fails, logFileP stays null and the set-up goes
    // on without reporting an error.
    if (rctx.Verb != 0 && !rctx.logFileP) {
        char path[kRestorePathMax + 32];
        snprintf(path, sizeof path, "%s/qzrestorefs.log", rctx.shareDir);
        rctx.logFileP = fopen(path, "ae");
    }
    uint64_t gen = 0;
    // The first inode scan compares each record with this number to leave the root directory out
    // of the items.
    if (vorqpath_fileidat(AT_FDCWD, rctx.fsetPath, 0, &rctx.rootIno, &gen) != 0) {
        fprintf(stderr, CATMSG(27, 486), orNone(rctx.filesetP));
        return failAt(7, errno ? errno : ENOENT);
    }
    struct statfs64 sfs {};
    const char* oldPath = vorq_get_pathname_from_fssnaphandle(rctx.oldFsP);
    if (!oldPath || vorq_statfs64(oldPath, &sfs) != 0) {
        int e = errno ? errno : EINVAL;
        fprintf(stderr, CATMSG(27, 534), e);
        return failAt(8, e);
    }
    rctx.fsBlockSize = static_cast<uint32_t>(sfs.f_bsize);
    // With 4096-byte blocks this gives 65536 bytes, or 16 MiB in snapshot-difference mode. The
    // cast comes before the multiplication because 1 MiB blocks times 4096 make 4 GiB, which would
    // wrap to 0 in 32 bits.
    frameSize = static_cast<uint64_t>(rctx.fsBlockSize) * (rctx.pCacheDiff ? 4096 : 16);
    return 0;
}

// Step 9: the snapshot list and the fileset state.
int filesetInformation() {
    listAllSnap(rctx.deviceP, rctx.filesetP);
    if (withFileset()) {
        if (int rc = updateFilesetInfo(rctx.deviceP, rctx.filesetP, rctx.snapOldP)) {
            fprintf(stderr, "%s", CATMSG(27, 648));
            return failAt(9, rc);
        }
    } else if (int rc = checkFilesetInGlobalSnap(rctx.deviceP, rctx.snapOldP)) {
        fprintf(stderr, "%s", CATMSG(27, 643));
        return failAt(9, rc);
    }
    return 0;
}

// Steps 10, 11 and 13: the old snapshot's id and the inode scans.
int openScans() {
    // The id comes first because the incremental scan below is opened against it.
    if (vorq_get_fssnapid_from_fssnaphandle(rctx.oldFsP, &rctx.oldSnapId) != 0) {
        int e = errno ? errno : EINVAL;
        fprintf(stderr, CATMSG(27, 479), rctx.snapOldP, strerror(e));
        return failAt(10, e);
    }
    // Opening this scan also fills oldMaxIno, the bound of the second scan and the limit above
    // which the first scan ignores other filesets' inodes.
    if (!(iscanFromP = vorq_open_inodescan64(rctx.oldFsP, nullptr, &rctx.oldMaxIno))) {
        int e = errno ? errno : EIO;
        fprintf(stderr, CATMSG(27, 481), strerror(e));
        return failAt(13, e);
    }
    if (!(iscanToP = vorq_open_inodescan64(rctx.newFsP, nullptr, nullptr))) {
        int e = errno ? errno : EIO;
        fprintf(stderr, CATMSG(27, 481), strerror(e));
        return failAt(14, e);
    }
    // Outside snapshot-difference mode iscanActiveP is not opened here.
    if (rctx.pCacheDiff && !(iscanActiveP = vorq_open_inodescan64(rctx.activeFsP, nullptr, nullptr)))
        return failAt(140, errno ? errno : EIO);
    // Passing the old snapshot's id makes this scan incremental, unlike the two full ones above;
    // maxIno becomes the first scan's bound and the base of its percentages.
    if (!(iscanP = vorq_open_inodescan64(rctx.newFsP, &rctx.oldSnapId, &rctx.maxIno))) {
        int e = errno ? errno : EIO;
        fprintf(stderr, CATMSG(27, 482), strerror(e));
        return failAt(16, e);
    }
    return 0;
}

}  // namespace

// Runs the steps in dependency order: paths come from the handles, the workspace and log from the
// paths, and the scans from the handles again. The first failure ends the run of steps with its
// error number, and nothing is undone here; what was opened stays in the globals for
// restoreRelease.
int restoreSetUp() {
    setupTraceMode();
    setupKernelTrace(kRestoreTraceClass);
    rctx.diagCode = 0;
    if (int rc = takeHandles()) return rc;
    if (int rc = takePaths()) return rc;
    // From phase 3 on, the working-directory check and the workspace creation are skipped.
    if (rctx.phase < 3)
        if (int rc = prepareMainRun()) return rc;
    if (int rc = logRootAndBlockSize()) return rc;
    if (int rc = filesetInformation()) return rc;
    if (int rc = openScans()) return rc;
    if (int rc = initRestoreLocks()) return failAt(17, rc);
    return 0;
}

void restoreRelease() {
    // Scans are closed before the handles they were opened from. Each pointer is cleared, so a
    // repeated call finds nothing left to close, and a set-up that stopped halfway can be released
    // too.
    for (vorq_iscan_t** s : {&iscanFromP, &iscanToP, &iscanActiveP, &iscanP}) {
        if (*s) vorq_close_inodescan(*s);
        *s = nullptr;
    }
    vorq_fssnap_handle* old = rctx.oldFsP;
    vorq_fssnap_handle* fresh = rctx.newFsP;
    vorq_fssnap_handle* active = rctx.activeFsP;
    vorq_fssnap_handle* root = rctx.rootFsP;
    if (old) vorq_free_fssnaphandle(old);
    if (fresh) vorq_free_fssnaphandle(fresh);
    // Shared handles must be freed once only. A whole-file-system run frees two (old and new), a
    // fileset run three, and a fileset run in snapshot-difference mode four.
    if (active && active != fresh) vorq_free_fssnaphandle(active);
    if (root && root != fresh && root != active) vorq_free_fssnaphandle(root);
    rctx.oldFsP = rctx.newFsP = rctx.activeFsP = rctx.rootFsP = nullptr;
}
