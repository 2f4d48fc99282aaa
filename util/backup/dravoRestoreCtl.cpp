// The image restorer's restore driver: the target's handle and snapshot ids, full or
// incremental restore, restore mode on (and off for a conclusion run), the stub-making
// module, the pump over the archive and the sync. Restore mode stays on after a restore
// run; a run with -c concludes it.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/backup/dravo.h"
#include "util/backup/dravorestore.h"

namespace dravo {

// init_stubCalls tries these in order and takes the first readable one. If that one then fails to
// load, the next is not tried.
const char* stubModulePaths[2] = {"/opt/talvor/qbs/client/hsm/bin/libMkStub64.so",
                                  "/opt/xelor/lib/libxelorvxi_restore.so"};

namespace {

// Set by dravoRestoreImage from the target's path and read by init_stubCalls, so it must be filled
// in before the stub module is set up.
std::string mountPath;
void* stubHandle = nullptr;
// Points into the loaded module and is invalid once the module is closed, which is why unloadStub
// clears it.
int (*stubExit)() = nullptr;
std::string stubPath;

// Passing a null pointer for %s is undefined, so names that may be missing go through here before
// printing.
const char* orNull(const char* s) { return s ? s : "NULL"; }

int errOr(int fallback) { return errno ? errno : fallback; }

// Resets stubs together with the handle, because stubs.makeStub points into the module and must
// not be called after dlclose. It does not call stubExit; a caller that needs the module's exit
// function has to run it first.
void unloadStub() {
    if (stubHandle) dlclose(stubHandle);
    stubHandle = nullptr;
    stubExit = nullptr;
    stubs = StubModule{};
}

}  // namespace

void printIds(const char* label, const vorq_fssnap_id* id) {
    printf("%s fssnapId ", label);
    const auto* b = reinterpret_cast<const uint8_t*>(id);
    for (size_t i = 0; i < sizeof *id; i++) printf("%02X ", b[i]);
    printf("\n");
}

// Switches restore mode on for toFsP, which must already be set, and opens a restore session under
// id. Returns 0, the errno of the failed step, or -1 if the step left errno at 0; errno is cleared
// before each call so that an old value is not taken for the cause. *restore is not written when
// the first step fails, so callers start it at null.
int dravoPrepareRestore(vorq_restore_t** restore, const vorq_fssnap_id* id) {
    if (Verbose) fprintf(stderr, "[I] Enabling restore\n");
    errno = 0;
    if (vorq_enable_restore(toFsP, 1) != 0) {
        int e = errno;
        // EALREADY is an expected answer: a restore run leaves the mode on, so the next restore or
        // the conclusion run finds it enabled.
        if (e == EALREADY) {
            if (Verbose) fprintf(stderr, "[I] vorq_enable_restore error EALREADY, continuing...\n");
        } else if (e == VORQ_E_NOT_CLEAN) {
            fprintf(stderr, "[E] File system is not clean so cannot restore an image to it\n");
            fprintf(stderr, "[E] Image restore is only permitted to run on file systems that have never been mounted for write\n");
            return e;
        } else {
            fprintf(stderr, "[E] vorq_enable_restore fatal error %d errno %d\n", e, e);
            return e ? e : -1;
        }
    }
    errno = 0;
    *restore = vorq_start_restore(toFsP, 1, nullptr, id);
    if (!*restore) {
        int e = errno;
        if (Verbose) fprintf(stderr, "[I] vorq_start_restore failed. errno = %d\n", e);
        fprintf(stderr, "[E] vorq_start_restore fatal error %d\n", e);
        return e ? e : -1;
    }
    return 0;
}

// Ends the session first and only then switches restore mode off. If ending the session fails, it
// returns at once and does not try to switch the mode off.
int dravoConcludeRestore(vorq_restore_t* restore) {
    errno = 0;
    if (int rc = vorq_end_restore(restore)) {
        int e = errno;
        fprintf(stderr, "[W] vorq_end_restore error %d errno %d\n", rc, e);
        return e ? e : -1;
    }
    errno = 0;
    if (int rc = vorq_enable_restore(toFsP, 0)) {
        int e = errno;
        // EALREADY and 199 are accepted here and count as success.
        if (e != EALREADY && e != 199) {
            fprintf(stderr, "[W] vorq_disable_restore error %d errno %d\n", rc, e);
            return e ? e : -1;
        }
    }
    return 0;
}

// Works without an archive: it opens a session under the target's current snapshot id so that
// dravoConcludeRestore has one to end. Returns 0 or the error of the step that failed.
int dravoCleanUpRestore(const char* targetName) {
    errno = 0;
    toFsP = vorq_get_fssnaphandle_by_name(targetName, nullptr);
    if (!toFsP) {
        int e = errOr(-1);
        if (Verbose) fprintf(stderr, "[E] vorq_get_fssnaphandle_by_name(%s,NULL) error %d\n", targetName, e);
        fprintf(stderr, "[E] Conclude restore program failed for %s\n", targetName);
        return e;
    }
    int result = 0;
    vorq_fssnap_id id{};
    vorq_restore_t* restore = nullptr;
    errno = 0;
    if (int rc = vorq_get_fssnapid_from_fssnaphandle(toFsP, &id)) {
        if (Verbose)
            fprintf(stderr, "[E] vorq_get_fssnapid_from_fssnaphandle(%s) rc %d err %d\n",
                    orNull(vorq_get_fsname_from_fssnaphandle(toFsP)), rc, errno);
        result = rc;
    } else if ((result = dravoPrepareRestore(&restore, &id)) != 0) {
        // dravoPrepareRestore has already explained the not-clean case to the user, so a second
        // message is left out.
        if (result != VORQ_E_NOT_CLEAN) fprintf(stderr, "[E] Unable to access file system %s for restore.\n", targetName);
    } else {
        errno = 0;
        // A failed sync is reported only in verbose runs and does not stop the conclusion; the
        // result comes from dravoConcludeRestore.
        if (int rc = vorq_sync_fs(toFsP))
            if (Verbose) fprintf(stderr, "[I] vorq_sync_fs error %d errno %d\n", rc, errno);
        result = dravoConcludeRestore(restore);
    }
    vorq_free_fssnaphandle(toFsP);
    toFsP = nullptr;
    if (Verbose) fprintf(stderr, "[I] CleanUpRestore: exiting with rc = %d\n", result);
    else if (result) fprintf(stderr, "[E] Conclude restore program failed for %s\n", targetName);
    return result;
}

// Returns 0 with stubs filled in, or -1 with stubs reset. Failures are warnings only, since the
// restore can go on without stubs. The fields of stubs are set after the last check, so ready does
// not become true for a module that is only partly set up.
int init_stubCalls() {
    unloadStub();
    // Stays empty when no path is readable, which dravoRestoreImage relies on when it words its
    // warning.
    stubPath.clear();
    for (const char* p : stubModulePaths) {
        if (Verbose) fprintf(stderr, "Looking for possible stub module:%s\n", p);
        if (access(p, R_OK) == 0) {
            stubPath = p;
            break;
        }
    }
    if (stubPath.empty()) {
        fprintf(stderr, "[W] Cannot access a stub-making module %s, continuing without stubs.\n", "");
        return -1;
    }
    if (Debug) fprintf(stderr, "init_stubCalls: Selected module path %s\n", stubPath.c_str());
    stubHandle = dlopen(stubPath.c_str(), RTLD_LAZY);
    if (!stubHandle) {
        fprintf(stderr, "[W] Cannot dlopen stub-making module %s, continuing without stubs.\n", stubPath.c_str());
        return -1;
    }
    const char* names[] = {"initStubRecreation", "dmMakeStubFile", "exitStubRecreation"};
    void* fns[3];
    // The positions matter: entry 0 is called as init, entry 1 becomes stubs.makeStub and entry 2
    // becomes stubExit. One missing function rejects the whole module.
    for (int i = 0; i < 3; i++) {
        fns[i] = dlsym(stubHandle, names[i]);
        if (!fns[i]) {
            fprintf(stderr, "[W] Error locating function %s in stub module %s, continuing without stubs.\n", names[i],
                    stubPath.c_str());
            unloadStub();
            return -1;
        }
    }
    auto init = reinterpret_cast<int (*)(int)>(fns[0]);
    stubExit = reinterpret_cast<int (*)()>(fns[2]);
    if (init(0) != 0) {
        fprintf(stderr, "[W] Error initializing stub functions in stub module %s, continuing without stubs.\n",
                stubPath.c_str());
        unloadStub();
        return -1;
    }
    // dm_path_to_handle allocates the handle, so the exits from here on have to release it with
    // dm_handle_free.
    void* hanp = nullptr;
    size_t hlen = 0;
    // A handle of length 0 is as unusable as none.
    if (dm_path_to_handle(const_cast<char*>(mountPath.c_str()), &hanp, &hlen) != 0 || !hanp || hlen == 0) {
        fprintf(stderr, "[W] Error getting dm handle for restore fs: %s, continuing without stubs.\n", mountPath.c_str());
        if (hanp) dm_handle_free(hanp, hlen);
        unloadStub();
        return -1;
    }
    dm_fsid_t fsid = 0;
    if (dm_handle_to_fsid(hanp, hlen, &fsid) != 0) {
        fprintf(stderr, "[W] Error finding dm fsid for restore fs %s, continuing without stubs.\n", mountPath.c_str());
        dm_handle_free(hanp, hlen);
        unloadStub();
        return -1;
    }
    // The fsid is a separate value by now, so the handle can go before the fsid is stored in
    // stubs.
    dm_handle_free(hanp, hlen);
    stubs.ready = true;
    stubs.makeStub = reinterpret_cast<int (*)(void*, size_t, int)>(fns[1]);
    stubs.fsid = fsid;
    if (Verbose) fprintf(stderr, "DM session created and fsid recorded\n");
    return 0;
}

// The steps sit in a block that runs once: a failing step sets result and breaks out to the
// cleanup below, which is shared with the successful path and so must cope with a session or stub
// module that was not set up.
int dravoRestoreImage(PullFn pull, ReleaseFn release, const char* targetName, const uint8_t* header) {
    errno = 0;
    toFsP = vorq_get_fssnaphandle_by_name(targetName, nullptr);
    if (!toFsP) {
        int e = errOr(-1);
        fprintf(stderr, "[E] vorq_get_fssnaphandle_by_name(%s,NULL) error %d\n", targetName, e);
        return e;
    }
    int result = 0;
    vorq_restore_t* restore = nullptr;
    bool stubsInitialised = false;
    do {
        const char* fsName = vorq_get_fsname_from_fssnaphandle(toFsP);
        const char* snapName = vorq_get_snapname_from_fssnaphandle(toFsP);
        const char* path = vorq_get_pathname_from_fssnaphandle(toFsP);
        mountPath = path ? path : "";
        if (Verbose)
            printf("Restore Target: fs \"%s\" snap \"%s\" path \"%s\"\n", orNull(fsName), orNull(snapName), orNull(path));
        // current is the target's own id, last is the restore id recorded for the target, and
        // archive is the id from the archive header.
        vorq_fssnap_id current{}, last{}, archive{};
        errno = 0;
        if (int rc = vorq_get_fssnapid_from_fssnaphandle(toFsP, &current)) {
            fprintf(stderr, "[E] vorq_get_fssnapid_from_fssnaphandle(%s) rc %d err %d\n", orNull(fsName), rc, errno);
            result = rc;
            break;
        }
        if (Verbose) fprintf(stderr, "[I] Getting last restore snapids from target\n");
        errno = 0;
        if (int rc = vorq_get_restore_fssnapid_from_fssnaphandle(toFsP, &last)) {
            if (errno == VORQ_E_NOT_CLEAN) {
                if (fsName) fprintf(stderr, "[E] File system %s is not clean so cannot restore an image to it\n", fsName);
                else fprintf(stderr, "[E] File system is not clean so cannot restore an image to it\n");
                fprintf(stderr, "[E] Image restore is only permitted to run on file systems that have never been mounted for write\n");
            } else {
                fprintf(stderr, "[E] vorq_get_restore_fssnapid_from_fssnaphandle(%s) returned %d with error %d\n",
                        orNull(fsName), rc, errno);
            }
            result = rc;
            break;
        }
        // Copied as bytes because the header is a plain byte array, which need not be aligned for
        // a vorq_fssnap_id.
        memcpy(&archive, header + kHdrFsSnapId, sizeof archive);
        int cmp = 0;
        bool incremental = false;
        errno = 0;
        // Whether the two ids can be compared decides between incremental and full restore; cmp
        // only selects the wording. A cmp of 1 prints GREATER THAN and the restore is still
        // incremental. A failed comparison is not fatal and leads to a full restore.
        if (vorq_cmp_fssnapid(&last, &archive, &cmp) == 0) {
            incremental = true;
            if (Verbose || cmp != 0)
                printf("prev fsSnapId is %s the last restored fsSnapId\n",
                       cmp < 0 ? "LESS THAN" : cmp == 0 ? "equal to" : "GREATER THAN");
        } else if (errno == VORQ_E_BAD_SNAPID) {
            fprintf(stderr, "[W] Restore image snapid not valid for this file system, assuming current snapid.\n");
        } else if (Verbose) {
            fprintf(stderr, "[W] vorq_cmp_fssnapid(lastRestore,archive) error %d errno %d\n", -1, errno);
            printIds("Last restored fsSnapId:", &last);
            printIds("This archive  fsSnapId:", &archive);
            fprintf(stderr, "[I] Disregarding compare error\n");
        }
        if (Verbose) fprintf(stderr, "[I] (re)Starting %s restore\n", incremental ? "incremental" : "full");
        // An incremental session is opened under the archive's id, a full one under the target's
        // current id.
        if ((result = dravoPrepareRestore(&restore, incremental ? &archive : &current)) != 0) {
            fprintf(stderr, "[E] Unable to prepare file system for restore.\n");
            break;
        }
        if (init_stubCalls() == -1) {
            fprintf(stderr, "[W] Problem initializing DMAPI stub-making module %s\n", stubPath.empty() ? " " : stubPath.c_str());
            fprintf(stderr, "[W] Will not adjust DMAPI attributes for restored files\n");
        } else {
            stubsInitialised = true;
        }
        // Reset before the pump, because the total is reported afterwards and an earlier call in
        // the same process may have left a value.
        records_processed = 0;
        walkReset();
        int perr = pumpArchive(pull, release);
        if (Verbose) fprintf(stderr, "[I] Done with restore stream.  Processed %lld records\n", records_processed);
        // Checked only after the pump succeeded, so that a count mismatch caused by an aborted
        // stream does not replace the original error.
        if (!perr) perr = checkRecordCount(header);
        if (perr) {
            if (Verbose) fprintf(stderr, "[E] restore stream failed %d\n", perr);
            result = perr;
            break;
        }
        // The last inode may still be open when the stream ends; it is closed first so that the
        // sync follows the final work on it.
        closeOpenInode();
        errno = 0;
        if (int rc = vorq_sync_fs(toFsP)) {
            fprintf(stderr, "[E] vorq_sync_fs error %d errno %d\n", rc, errno);
            result = errOr(rc);
            break;
        }
        fprintf(stderr, "[I] This task restored %lld inodes\n", restored_inode_cnt);
    } while (false);
    if (Verbose) fprintf(stderr, "[I] Preparing to exit restore, rc = %d\n", result);
    // Failures that broke out of the block skipped the close above, so it is repeated here. After
    // a successful run this is a second call.
    closeOpenInode();
    // restore is still null when the failure came before a session was opened, and then there is
    // nothing to end.
    if (result != 0 && restore) vorq_end_restore(restore);
    vorq_free_fssnaphandle(toFsP);
    toFsP = nullptr;
    // stubExit is code inside the module, so it has to run before unloadStub closes it. The flag
    // keeps it from running when the stub setup did not complete.
    if (stubsInitialised && stubExit) stubExit();
    unloadStub();
    return result;
}

}  // namespace dravo
