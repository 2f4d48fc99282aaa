// The pending-link pass that settles files with several names after the
// comparison, and the helpers of the plan and the report: depth-ordered
// operation entries and their comparators, the moved-aside name, the path
// of an inode by the find-inode command, a link's text and a file's
// attribute text. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/libvorq/include/vorq.h"

struct wqFileOps {
    wqFileOps* next;
    uint64_t ino;
    int opCode;
    int depth;
};
extern wqFileOps* wqFileOpsListHeadP;
extern int wqFileOpsListCount;

// qsort comparators over wqFileOps* elements: deepest first, shallowest first.
int cmp_wqFileOps(const void* a, const void* b);
int cmp_wqFileOps_rev(const void* a, const void* b);
// A new entry at the list's front: 0, or 12 without memory.
int addWqFileOps(uint64_t ino, int opCode, int depth);
void deleteWqFileOpsList();

// dst (4096 bytes) = baseDir "/" ".XYZNQX_<ino>_<name>", the name part cut to
// 255 bytes and the whole to 4095; null for a missing text or a baseDir
// longer than 3840 bytes.
char* construct_file_path(char* dst, const char* baseDir, const char* name, uint64_t ino);

// One output line of the find-inode command: "INO N 0xHEX PATH"; the path is
// the rest of the line after the third field (blanks kept), without its
// newline. 0 with ino and path (pathSize bytes) set, else 2.
int parseFindInodeLine(const char* line, size_t len, uint64_t* ino, char* path, size_t pathSize);
// A path of ino (4096-byte out) in the active fileset (snapId 0) or in the
// run's snapshot of that id: 0, 2 (no such snapshot, no usable line), -1
// (the snapshot has no path) or an error number.
int getParentPath(uint64_t ino, unsigned snapId, char* path);

// The text of link ino in tree (4096-byte out, terminated): 0, or the read's
// negative result with out unchanged.
int getSymPath(vorq_fssnap_handle* tree, uint64_t ino, char* out);

// The attribute text of path for the report (snapshot-difference mode
// only; otherwise 0 and nothing written): 0, 12 without out, the path
// look-up's error, or 2 when the new tree has no attributes for it.
int getFileAttr(const char* path, char* out, size_t outSize);

// The pending-link pass over "opList.pending" of the workspace: 0, -1 when
// the list cannot be opened or an inode has no item, 22 for a line that is
// no pending record, or the failing writer's result.
int processPendingOps();
