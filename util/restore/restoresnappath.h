// Path helpers shared by the comparison and the work units: a file's path
// in a snapshot's tree (and its number there), and the cut to the parent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/libvorq/include/vorq.h"

// The path in the tree of snap (the old snapshot's handle when null) of the
// active path (below rctx.fsetPath) into out (outSize bytes), and its
// number as scans give it: 0, or an error number (36 when out is too small).
int getSnapPath(const char* path, char* out, size_t outSize, uint64_t* ino,
                vorq_fssnap_handle* snap);
// Cuts path to its parent in place ("/a/b/c" and "/a/b/" become "/a/b";
// "/a", a name without a slash and an empty path stay); returns path.
char* trimPath(char* path);
