// The two flavours of the path-number seam: the stand-in's numbering rule (default),
// or fstat's number with an unknown generation on the real platform.
#include "platform/vorqpath/vorqpath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifndef VORQPATH_REAL
#include "platform/libvorq/include/vorq_standin.h"
#endif

int vorqpath_fileid(int fd, uint64_t* ino, uint64_t* gen) {
    return vorqpath_fileidat(fd, nullptr, 0, ino, gen);
}

int vorqpath_fileidat(int dirfd, const char* name, int flags, uint64_t* ino, uint64_t* gen) {
    if (!ino || !gen || (flags & ~AT_SYMLINK_NOFOLLOW) != 0) {
        errno = EINVAL;
        return -1;
    }
#ifdef VORQPATH_REAL
    struct stat st {};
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
