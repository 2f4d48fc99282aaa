// The directory comparison's stack and workers. NWorkersRunning counts the
// workers that hold an item (or are starting); the walk ends only when it
// is 0 and the stack is empty, so no push is lost. A failing worker wakes
// the others, which go on with what the stack still holds.
#include "util/restore/restorewalk.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "classes/basic/catmsg.h"
#include "platform/vorqpath/vorqpath.h"
#include "tasking/threads.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorelog.h"

// Compares directory trees in parallel: directories wait as work items on a shared stack, and
// worker threads take them off and run the traversal installed for their kind. Traversals go in
// through setDirTraversal and the first items through enqueueDirItem; runDirWalk then starts the
// workers, joins them and turns their exit values into one result. A traversal can read its
// directory with walkEntries, whose rule may push further directories while the walk runs. The
// stack and both worker counters change only under dirWorkListMutex. Inode lookups in a scan and
// the junction test stand beside the walk and do not touch the stack.
int threadErr[kMaxWalkThreads];

int statInScan(vorq_iscan_t* scan, uint64_t ino, vorq_iattr64_t* out) {
    const vorq_iattr64_t* attr = nullptr;
    errno = 0;
    if (vorq_stat_inode64(scan, ino, ino + 1, &attr) != 0) return errno ? errno : EIO;
    // A record of another number counts as not found, so a neighbour's attributes are never taken
    // for those of ino.
    if (!attr || attr->ia_inode != ino) return ENOENT;
    *out = *attr;
    return 0;
}

int statInodeLocked(vorq_iscan_t* scan, uint64_t ino, vorq_iattr64_t* out) {
    int rc = pthread_mutex_lock(&dirScanMutex[4]);
    if (rc) return rc;
    // The record is copied to out before the mutex is released, since the next lookup may reuse
    // the scan's buffer.
    rc = statInScan(scan, ino, out);
    pthread_mutex_unlock(&dirScanMutex[4]);
    return rc;
}

namespace {

dirWorkItem* dirWorkListHead = nullptr;
int NWorkersRunning = 0;
int NWorkersWaiting = 0;

DirTraversal traversals[3] = {};   // NEW_DIR, COM_DIR, DEL_DIR

int traversalSlot(uint8_t type) {
    // The kinds are 1, 2 and 4, not consecutive, so they are mapped to array slots instead of used
    // as indexes.
    switch (type) {
    case NEW_DIR: return 0;
    case COM_DIR: return 1;
    case DEL_DIR: return 2;
    default: return -1;
    }
}

int runTraversal(dirWorkItem* item) {
    int slot = traversalSlot(item->type);
    // An unknown kind or one without a traversal gives EINVAL, which stops the worker as any
    // traversal error does.
    if (slot < 0 || !traversals[slot]) return EINVAL;
    return traversals[slot](item);
}

}  // namespace

// An unknown type is ignored. The table has no lock, so traversals must be installed before
// runDirWalk starts workers.
void setDirTraversal(uint8_t type, DirTraversal traversal) {
    int slot = traversalSlot(type);
    if (slot >= 0) traversals[slot] = traversal;
}

int enqueueDirItem(const char* path, const char* name, uint64_t rootIno, uint64_t ino,
                   uint8_t type, int depth, uint8_t moved) {
    dirWorkItem* item = new (std::nothrow) dirWorkItem;
    if (!item) return ENOMEM;
    const char* p = path ? path : "";
    const char* n = name ? name : "";
    // The slash is written only between two non-empty parts: "/fs/a" and "b" give "/fs/a/b", while
    // "/fs/a" and an empty name give "/fs/a".
    int len = *p && *n ? snprintf(item->path, sizeof item->path, "%s/%s", p, n)
                       : snprintf(item->path, sizeof item->path, "%s", *p ? p : n);
    // snprintf returns the length the full path needs without its NUL, so a length equal to the
    // buffer size is already too long.
    if (len < 0 || static_cast<size_t>(len) >= sizeof item->path) {
        delete item;
        // finishWorkspace reads this flag and reports the long path at the end of the run.
        rctx.path2long = true;
        return ENAMETOOLONG;
    }
    item->rootIno = rootIno;
    item->ino = ino;
    item->type = type;
    item->depth = depth;
    item->moved = moved;
    int rc = pthread_mutex_lock(&dirWorkListMutex);
    if (rc) {
        delete item;
        return rc;
    }
    item->next = dirWorkListHead;
    dirWorkListHead = item;
    if (NWorkersWaiting > 0) {
        // The pusher takes the woken worker off the waiting count, so the waiter does not do so
        // itself after a normal wake-up.
        NWorkersWaiting--;
        pthread_cond_signal(&dirWorkListCond);
    }
    return pthread_mutex_unlock(&dirWorkListMutex);
}

dirWorkItem* dequeueDirItem(int& rc) {
    int lrc = pthread_mutex_lock(&dirWorkListMutex);
    if (lrc) {
        if (!rc) rc = lrc;
        return nullptr;
    }
    // The caller was counted while it started or held its last item, and gives that up here. With
    // two workers and one still busy, the count goes from 2 to 1, so this one waits: the busy one
    // may still push.
    NWorkersRunning--;
    for (;;) {
        if (dirWorkListHead) {
            dirWorkItem* item = dirWorkListHead;
            dirWorkListHead = item->next;
            item->next = nullptr;
            // Counted again under the same lock that took the item, so no other worker can see an
            // empty stack and a zero count while this item is in hand. The caller now owns the
            // item and deletes it.
            NWorkersRunning++;
            pthread_mutex_unlock(&dirWorkListMutex);
            return item;
        }
        // Only a worker with an item can push during the walk, so an empty stack with nobody
        // running stays empty. The broadcast lets the waiting workers reach the same conclusion.
        if (NWorkersRunning < 1) {
            if (NWorkersWaiting > 0) {
                NWorkersWaiting = 0;
                pthread_cond_broadcast(&dirWorkListCond);
            }
            pthread_mutex_unlock(&dirWorkListMutex);
            return nullptr;
        }
        NWorkersWaiting++;
        // The wait releases the mutex and takes it again before returning; the loop then checks
        // the stack anew, as another worker may have taken the item first.
        int wrc = pthread_cond_wait(&dirWorkListCond, &dirWorkListMutex);
        if (wrc) {
            NWorkersWaiting--;
            pthread_mutex_unlock(&dirWorkListMutex);
            if (!rc) rc = wrc;
            return nullptr;
        }
    }
}

void* dirWorkThreadBody(void* index) {
    (void)index;
    pthread_mutex_lock(&dirWorkListMutex);
    // Balances the decrement at the start of the first dequeueDirItem call.
    NWorkersRunning++;
    pthread_mutex_unlock(&dirWorkListMutex);
    int rc = 0;
    for (;;) {
        dirWorkItem* item = dequeueDirItem(rc);
        if (!item) break;
        rc = runTraversal(item);
        delete item;
        if (rc) break;
    }
    pthread_mutex_lock(&dirWorkListMutex);
    // After a failed traversal this gives back the count held for its item. At a normal end
    // dequeueDirItem has already done so, and the count drops below 0; the test for less than 1
    // allows that, and runDirWalk resets it.
    NWorkersRunning--;
    if (rc) {
        // Waiting workers look at the stack again; with it empty and nobody
        // running they end the walk.
        NWorkersWaiting = 0;
        pthread_cond_broadcast(&dirWorkListCond);
    }
    pthread_mutex_unlock(&dirWorkListMutex);
    return reinterpret_cast<void*>(static_cast<intptr_t>(rc));
}

int runDirWalk(int nThreads) {
    if (nThreads < 1) nThreads = 1;
    if (nThreads > kMaxWalkThreads) nThreads = kMaxWalkThreads;
    pthread_t ids[kMaxWalkThreads];
    int started = 0, rc = 0;
    pthread_mutex_lock(&dirWorkListMutex);
    NWorkersRunning = 0;
    NWorkersWaiting = 0;
    pthread_mutex_unlock(&dirWorkListMutex);
    logPrintf(rctx.logFileP, kLogInfo, "DIR SCAN: Start dir tree scanning.\n");
    for (; started < nThreads; started++) {
        threadErr[started] = 0;
        if (xsig_pthread_create(&ids[started], nullptr, dirWorkThreadBody,
                                reinterpret_cast<void*>(static_cast<intptr_t>(started)),
                                "dirWorkThreadBody", started) != 0) {
            rc = 489;
            break;
        }
    }
    int firstErr = 0;
    // Only threads that did start are joined, also after a failed start, because they still work
    // on the shared stack.
    for (int i = 0; i < started; i++) {
        void* exitValue = nullptr;
        if (pthread_join(ids[i], &exitValue) != 0) {
            rc = 489;
            continue;
        }
        threadErr[i] = static_cast<int>(reinterpret_cast<intptr_t>(exitValue));
        // First means lowest worker index, not earliest in time; the other errors stay in
        // threadErr.
        if (threadErr[i] && !firstErr) firstErr = threadErr[i];
    }
    // Items can be left only when no worker was left to take them (none
    // started, or the last one failed): they are dropped, so that the next
    // walk starts from an empty stack.
    pthread_mutex_lock(&dirWorkListMutex);
    for (dirWorkItem* item; (item = dirWorkListHead) != nullptr;) {
        dirWorkListHead = item->next;
        delete item;
    }
    pthread_mutex_unlock(&dirWorkListMutex);
    // A failed start or join outranks any error a worker returned.
    if (rc == 489) {
        fputs(CATMSG(27, 489), stderr);
        return 489;
    }
    if (firstErr) {
        fprintf(stderr, "Failed to scan directories.\n");
        return firstErr;
    }
    logPrintf(rctx.logFileP, kLogInfo, "DIR SCAN: End dir tree scanning.\n");
    return 0;
}

int readPlainEntry(vorq_ifile_t* dir, void* ctx, const vorq_direntx64_t** entry) {
    (void)ctx;
    if (vorq_ireaddir64(dir, entry) != 0) return errno ? errno : EIO;
    return *entry ? 1 : 0;
}

int walkEntries(dirWorkItem* item, vorq_ifile_t* dir, char* path, DirReader reader,
                void* readerCtx, EntryRule rule, void* ruleCtx, int* step) {
    // The step is 3 while reading, 4 while extending the path and 5 while the rule runs.
    for (;;) {
        const vorq_direntx64_t* entry = nullptr;
        *step = 3;
        int rc = reader(dir, readerCtx, &entry);
        if (rc == 0) return 0;
        // EPERM is 1, the same value as for an entry read, so the missing entry is what marks it
        // as an error. A negative result becomes EIO.
        if (rc < 0 || !entry) return rc < 0 ? EIO : rc;
        if (rc != 1) return rc;
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        *step = 4;
        size_t dirLen = strlen(path);
        if (appendPath(path, entry->d_name)) return ENAMETOOLONG;
        *step = 5;
        rc = rule(item, path, entry, ruleCtx);
        // On failure the path is not cut back, so the caller can still log the entry that failed.
        if (rc) return rc;
        path[dirLen] = '\0';   // back to the directory's own path
    }
}

void logTraversalFailure(const char* kind, const char* path, int step, int rc) {
    logPrintf(rctx.logFileP, kLogError, "%s DIR SCAN: Failed on entry: %s with code: %d error: %d\n",
              kind, path, step, rc);
}

namespace {

int entryJunctionKind(const vorq_direntx64_t* entry) {
    // An entry with both flags counts as a fileset junction, since that flag is tested first.
    if (entry->d_flags & VORQ_DE_FSET_JUNCTION) return 1;
    if (entry->d_flags & VORQ_DE_ISPACE_JUNCTION) return 2;
    return 0;
}

}  // namespace

int checkJunction(vorq_fssnap_handle* tree, const char* path, const vorq_direntx64_t* entry) {
    // With an entry given, its flags alone decide; tree and path are not used.
    if (entry) return entryJunctionKind(entry);
    if (!path) return -1;
    std::string parent(path);
    size_t slash = parent.find_last_of('/');
    if (slash == std::string::npos) return -1;
    std::string name = parent.substr(slash + 1);
    // "/a/b" leaves "/a"; for "/a" the slash is at 0 and one character is kept, so the parent is
    // "/".
    parent.resize(slash ? slash : 1);
    // The parent's number as scans give it, not a snapshot copy's own.
    struct stat st;
    uint64_t parentIno = 0, gen = 0;
    if (lstat(parent.c_str(), &st) != 0) return -1;
    // lstat does not follow links, so a parent that is itself a symbolic link is refused here too.
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (vorqpath_fileidat(AT_FDCWD, parent.c_str(), AT_SYMLINK_NOFOLLOW, &parentIno, &gen) != 0)
        return -1;
    // The number comes from the path but is opened in tree, so the entries read are those of that
    // snapshot or file system.
    vorq_ifile_t* dir = vorq_iopen64(tree, parentIno, O_RDONLY, nullptr, nullptr);
    if (!dir) return -1;
    // Stays 2 when the directory ends without the name; a match or a read error replaces it.
    int kind = 2;
    for (;;) {
        const vorq_direntx64_t* e = nullptr;
        if (vorq_ireaddir64(dir, &e) != 0) {
            kind = -1;
            break;
        }
        if (!e) break;
        if (name == e->d_name) {
            kind = entryJunctionKind(e);
            break;
        }
    }
    vorq_iclose(dir);
    return kind;
}
