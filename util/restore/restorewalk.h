// The parallel directory comparison's frame: directory work items on one
// last-in first-out stack shared by up to 200 workers, the workers and their
// end, the steps every traversal shares (open by number, read, extend and
// cut the path, log the failing entry) and the junction test of entries.
// The stack's lock and condition are made with the process and never freed.
#pragma once

#include <cstdint>

#include "platform/libvorq/include/vorq.h"
#include "util/restore/restorectx.h"

// Kinds of directory on the stack.
constexpr uint8_t NEW_DIR = 1, COM_DIR = 2, DEL_DIR = 4;
// Entry types (Linux DT_ values); 16 added: removed since the snapshot.
constexpr uint8_t DE_OTHER = 0, DE_DIR = 4, DE_REG = 8, DE_LNK = 10, DE_DEL = 16;

struct dirWorkItem {
    dirWorkItem* next = nullptr;
    uint64_t rootIno = 0;   // topmost directory found only in the old tree; traces only
    uint64_t ino = 0;
    int32_t depth = 0;
    uint8_t type = 0;       // NEW_DIR, COM_DIR or DEL_DIR
    uint8_t moved = 0;      // 0, 1 old side of a moved directory, 2 new side
    char path[kRestorePathMax] = "";
};

// A traversal of one kind of directory: 0 or the error that stopped it.
using DirTraversal = int (*)(dirWorkItem* item);
// The traversal of each kind (the comparison's rules install theirs; tests
// put their own in).
void setDirTraversal(uint8_t type, DirTraversal traversal);

// Pushes a new item for path "/" name (either may be empty): 0, 12 without
// memory, 36 for a path that does not fit, or the lock's error.
int enqueueDirItem(const char* path, const char* name, uint64_t rootIno, uint64_t ino,
                   uint8_t type, int depth, uint8_t moved);
// The stack and its counters are guarded by dirWorkListMutex and
// dirWorkListCond (restorelocks.h).
// The next item for a worker, or null when the walk is over; a lock or wait
// error lands in rc when rc is still 0.
dirWorkItem* dequeueDirItem(int& rc);
// The worker of index (its start argument); exits with 0 or the first error.
void* dirWorkThreadBody(void* index);

// Exit values of the workers of the last walk.
constexpr int kMaxWalkThreads = kRestoreThreadsMax;
extern int threadErr[kMaxWalkThreads];

// Runs nThreads workers (1 to 200) until the stack is empty and joins them
// in index order: 0; 489 after a failed start or join (message 27/489);
// otherwise the first worker's error, after "Failed to scan directories.".
int runDirWalk(int nThreads);

// Reads one entry of dir: 1 with *entry set, 0 at the end, else an error
// number. The comparison's first pass reads changed names through it too.
using DirReader = int (*)(vorq_ifile_t* dir, void* ctx, const vorq_direntx64_t** entry);
// Handles one entry whose full path is in path: 0 or an error number.
using EntryRule = int (*)(dirWorkItem* item, char* path, const vorq_direntx64_t* entry,
                          void* ctx);

// The steps every traversal shares, over an opened directory: each entry
// but "." and ".." is appended to path (36 when too long), handed to rule
// and cut off again. *step is where it stopped (for the log line).
int walkEntries(dirWorkItem* item, vorq_ifile_t* dir, char* path, DirReader reader,
                void* readerCtx, EntryRule rule, void* ruleCtx, int* step);
// The plain directory read.
int readPlainEntry(vorq_ifile_t* dir, void* ctx, const vorq_direntx64_t** entry);
// The failure line of a traversal ("COM", "NEW" or "DEL").
void logTraversalFailure(const char* kind, const char* path, int step, int rc);

// The attributes of ino in a full scan copied to out: 0, ENOENT when the
// scan has no such inode, or the error number. The caller holds entry 4.
int statInScan(vorq_iscan_t* scan, uint64_t ino, vorq_iattr64_t* out);
// The same taking entry 4 itself (the scan keeps one record buffer).
int statInodeLocked(vorq_iscan_t* scan, uint64_t ino, vorq_iattr64_t* out);

// Junction kind of an entry (1 a fileset junction, 2 one of an inode space,
// 0 none), or of the path's entry in its parent directory in tree (2 when
// the name is missing there; -1 when the parent cannot be read).
int checkJunction(vorq_fssnap_handle* tree, const char* path, const vorq_direntx64_t* entry);
