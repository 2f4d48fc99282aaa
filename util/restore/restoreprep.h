// The restore's preparation: the flush of the file system (or the restored
// fileset) before the comparison, and the list of helper nodes whose code is
// at least as new as the local node's.
#pragma once

// 0, -1 when no child could be made, or the status of the failing command.
int prepareRestore(const char* device, const char* fileset);

// Writes "nodeList" of the workspace and points rctx.nodeSpec at it: 0 or -1.
int updateNodeList();

// The number between the k-th and the (k+1)-th ':' of a line (k from 1):
// true with it in *version, false when the line has no such field.
bool versionField(const char* line, int k, long* version);
