// Reaching a chosen file again at execution time without trusting its path:
// the parent directories are opened one component at a time with
// O_NOFOLLOW, so a directory swapped for a symbolic link after the scan
// leads nowhere, and the object found is compared with the number (and
// generation) the scan recorded, through the path-number seam.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"

// What the scan saw of a candidate; 0 fields are unknown and not compared.
struct FileIdentity {
    UInt64 ino = 0;
    UInt64 gen = 0;
};

class SafePath {
public:
    SafePath() = default;
    SafePath(const SafePath&) = delete;
    SafePath& operator=(const SafePath&) = delete;
    ~SafePath();

    // Opens the parent of path. 0, or an errno: a missing parent, one that
    // is a symbolic link or not a directory all answer ENOENT (gone).
    int resolve(const char* path);
    int dirFd() const { return parentFd; }
    const char* leaf() const { return leafName.c_str(); }

    // 0 when the last component (not followed) is the expected object or
    // nothing is expected; ENOENT when it is missing or another object.
    int checkLeaf(const FileIdentity* expect) const;
    // The same for an object already open on fd.
    static int checkOpen(int fd, const FileIdentity* expect);
    // Opens the last component read-only, non-blocking and not followed and
    // checks it: 0 with fd set, or an errno (ENOENT for gone or swapped).
    int openLeaf(const FileIdentity* expect, int& fd) const;

private:
    int parentFd = -1;
    fcString leafName;
};
