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

// Path-level calls of the restore's handlers. The real flavour is the plain system call;
// the stand-in flavour first applies the stand-in's injection rules for the call's name
// ("vorqpath_open", "vorqpath_unlink", ...) and refuses, like the product, a change of an
// immutable or append-only object or of a name in such a directory with EROFS (EPERM for
// lchown). Each returns what the system call returns, with errno.
#include <sys/stat.h>
#include <sys/types.h>

int vorqpath_open(const char* path, int flags, mode_t mode);
int vorqpath_mknod(const char* path, mode_t mode, dev_t dev);
int vorqpath_mkdir(const char* path, mode_t mode);
int vorqpath_symlink(const char* target, const char* path);
int vorqpath_rename(const char* from, const char* to);
int vorqpath_link(const char* from, const char* to);
int vorqpath_unlink(const char* path);
int vorqpath_rmdir(const char* path);
int vorqpath_truncate(const char* path, off_t size);
int vorqpath_lchown(const char* path, uid_t uid, gid_t gid);
int vorqpath_chmod(const char* path, mode_t mode);
int vorqpath_stat(const char* path, struct stat* st);
int vorqpath_lstat(const char* path, struct stat* st);
