// The two flavours of the path-number seam: the stand-in's numbering rule (default),
// or fstat's number with an unknown generation on the real platform.
#include "platform/vorqpath/vorqpath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifndef VORQPATH_REAL
#include "platform/libvorq/include/vorq_standin.h"
#endif

// Gives the number of an object and wraps the path calls that create, change, remove or look at
// one, in two flavours chosen at build time by VORQPATH_REAL. Both number lookups meet in
// vorqpath_fileidat, where a null name stands for the descriptor itself. The path wrappers share
// one pattern: they tell allowed() their own name, the path and a mask of what they touch, and
// make the system call only when it returns 0. A refusal returns -1 without the system call being
// tried.
int vorqpath_fileid(int fd, uint64_t* ino, uint64_t* gen) {
    return vorqpath_fileidat(fd, nullptr, 0, ino, gen);
}

int vorqpath_fileidat(int dirfd, const char* name, int flags, uint64_t* ino, uint64_t* gen) {
    // Bad arguments are refused before any lookup, in both flavours alike, and leave the outputs
    // untouched.
    if (!ino || !gen || (flags & ~AT_SYMLINK_NOFOLLOW) != 0) {
        errno = EINVAL;
        return -1;
    }
#ifdef VORQPATH_REAL
    struct stat st {};
    // A null or empty name means dirfd itself, and flags then has no effect.
    int rc = (name && *name) ? fstatat(dirfd, name, &st, flags) : fstat(dirfd, &st);
    if (rc != 0) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    *ino = st.st_ino;
    *gen = 0;
    return 0;
#else
    return vorq_standin_fileid(dirfd, name, flags, ino, gen);
#endif
}

#include <unistd.h>

#include <cstdio>

namespace {

#ifdef VORQPATH_REAL
// With a constant 0 here and empty masks below, the wrappers need no conditional code of their own
// and come down to the plain calls.
inline int allowed(const char*, const char*, int) { return 0; }
constexpr int kObject = 0, kParent = 0, kEperm = 0, kData = 0;
#else
inline int allowed(const char* call, const char* path, int what) {
    return vorq_standin_path_check(call, path, what);
}
constexpr int kObject = VORQ_PATHCHECK_OBJECT, kParent = VORQ_PATHCHECK_PARENT, kEperm = VORQ_PATHCHECK_EPERM,
              kData = VORQ_PATHCHECK_DATA;
#endif

}  // namespace

int vorqpath_open(const char* path, int flags, mode_t mode) {
    int what = 0;
    // O_TRUNC counts as a change even with O_RDONLY, since it empties the file. A plain O_RDONLY
    // open keeps the mask 0.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC)) what |= kObject | kData;
    if (flags & O_CREAT) {
        struct stat st {};
        // Assigned, not added: without an object there is only the directory to check.
        // O_WRONLY|O_CREAT on a missing name gives kParent alone, on an existing one
        // kObject|kData. lstat makes a dangling symbolic link count as existing.
        if (lstat(path, &st) != 0) what = kParent;  // only a new name is made
    }
    if (allowed("vorqpath_open", path, what) != 0) return -1;
    return open(path, flags | O_CLOEXEC, mode);
}

int vorqpath_mknod(const char* path, mode_t mode, dev_t dev) {
    if (allowed("vorqpath_mknod", path, kParent) != 0) return -1;
    return mknod(path, mode, dev);
}

int vorqpath_mkdir(const char* path, mode_t mode) {
    if (allowed("vorqpath_mkdir", path, kParent) != 0) return -1;
    return mkdir(path, mode);
}

int vorqpath_symlink(const char* target, const char* path) {
    if (allowed("vorqpath_symlink", path, kParent) != 0) return -1;
    return symlink(target, path);
}

int vorqpath_rename(const char* from, const char* to) {
    // The old name is checked as an object and for its directory, which loses an entry; the new
    // name only for its directory. A refusal of the first skips the second check.
    if (allowed("vorqpath_rename", from, kObject | kParent) != 0 || allowed("vorqpath_rename", to, kParent) != 0)
        return -1;
    return rename(from, to);
}

int vorqpath_link(const char* from, const char* to) {
    // A new link changes the object itself but not the directory of its old name, so that
    // directory is not checked.
    if (allowed("vorqpath_link", from, kObject) != 0 || allowed("vorqpath_link", to, kParent) != 0) return -1;
    return link(from, to);
}

int vorqpath_unlink(const char* path) {
    if (allowed("vorqpath_unlink", path, kObject | kParent) != 0) return -1;
    return unlink(path);
}

int vorqpath_rmdir(const char* path) {
    if (allowed("vorqpath_rmdir", path, kObject | kParent) != 0) return -1;
    return rmdir(path);
}

int vorqpath_truncate(const char* path, off_t size) {
    if (allowed("vorqpath_truncate", path, kObject | kData) != 0) return -1;
    return truncate(path, size);
}

int vorqpath_lchown(const char* path, uid_t uid, gid_t gid) {
    // kEperm is passed by this call alone; it marks the one change that is refused with EPERM.
    if (allowed("vorqpath_lchown", path, kObject | kEperm) != 0) return -1;
    return lchown(path, uid, gid);
}

int vorqpath_chmod(const char* path, mode_t mode) {
    if (allowed("vorqpath_chmod", path, kObject) != 0) return -1;
    return chmod(path, mode);
}

int vorqpath_stat(const char* path, struct stat* st) {
    // The mask is 0 because nothing is changed; the check is still made so that injection rules
    // can hit this call by its name.
    if (allowed("vorqpath_stat", path, 0) != 0) return -1;
    return stat(path, st);
}

int vorqpath_lstat(const char* path, struct stat* st) {
    if (allowed("vorqpath_lstat", path, 0) != 0) return -1;
    return lstat(path, st);
}
