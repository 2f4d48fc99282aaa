// The restore's workspace: its path in the root directory of the file
// system, its creation, the removal walk by inode and what the main run does
// with it at its end (remove it, or keep it and the log for examination).
#pragma once

#include <cstdint>

// "%s/.RestoreTemp%d" (whole file system) or "%s/.RestoreTemp%d.%d" (a
// fileset, with its id) into rctx.shareDir: 0, or 36 when it does not fit.
int makeWorkspacePath(const char* rootPath, int pid, bool withFileset, int filesetId);

// mkdir of rctx.shareDir (0755): 0, or the error number after message 27/485
// (and, when the name is taken, a line that says the entry is left alone).
// The directory made is recorded; the end of the run handles nothing else.
int createWorkspace();

// Records the directory now at rctx.shareDir as the one this process made
// (createWorkspace does this itself): 0, or the error number (ENOTDIR for
// anything but a directory, a symbolic link included).
int recordWorkspace();

// Removes the tree at path (a 4096-byte buffer the walk extends and cuts
// back), whose inode number and entry type (4 directory, 8 regular file) the
// caller gives; reads directories by inode through rctx.activeFsP and
// removes each entry relative to its directory's descriptor. 0 or an error
// number (36 for a path that no longer fits, ESTALE when a name on the way
// no longer holds the object walked: nothing is removed under it).
int cleanupTempFiles(char* path, uint64_t ino, int type, bool forced);

// The end of the main run for its result: the explanatory messages, then the
// workspace removed or kept, only when its name still holds the directory
// recorded as made (-1 when none was made; ESTALE, after a message, when the
// name now holds something else). Returns the second result code.
int finishWorkspace(int result, bool cleanupWanted);

// /tmp/zelt when it is a directory owned by root that nobody else may write
// (else treated as absent); the root of kept workspaces. Tests may move it.
extern const char* keptWorkspaceRoot;
// True when keptWorkspaceRoot is such a directory.
bool keptRootUsable();
// Where kept logs go ("/var/adm/ras").
extern const char* keptLogDir;
