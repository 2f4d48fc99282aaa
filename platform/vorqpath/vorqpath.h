// vorqpath: the path-level number of an object, comparable with the numbers that
// inode scans and directory reads give. On the real platform that is fstat's number
// (generation 0, unknown); over the stand-in it follows the stand-in's numbering rule
// (the mount directory is 3, copies keep their original's number).
#pragma once

#include <cstdint>

// The object open on fd. 0, or -1 with errno.
int vorqpath_fileid(int fd, uint64_t* ino, uint64_t* gen);
// The object `name` relative to dirfd (AT_FDCWD allowed); flags: 0 or AT_SYMLINK_NOFOLLOW.
int vorqpath_fileidat(int dirfd, const char* name, int flags, uint64_t* ino, uint64_t* gen);
