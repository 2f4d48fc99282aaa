// Opening a file that a program writes whole under a name it was given (an image
// archive object): a symbolic link at the name is refused, never followed, and so is
// anything but a regular file; a file that has further names is replaced by a fresh
// one, so that its other names keep what they hold. Header-only over plain system
// calls, for programs that link nothing of the runtime library; the runtime's rule
// for a program's own files (openOwnFile) opens through openRegularNoFollow too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rewritefile {

// open(2) of path with flags (O_NOFOLLOW and O_NONBLOCK are added, so neither a link
// nor a FIFO at the name is followed or waited for); the descriptor, blocking again, or
// -1 with errno: EEXIST for an entry that is not a regular file, else open's own errno.
inline int openRegularNoFollow(const char* path, int flags, mode_t mode) {
    int fd;
    do fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO without a reader, a socket or a device without a driver.
        if (errno == ENXIO) errno = EEXIST;
        return -1;
    }
    struct stat st {};
    int err = fstat(fd, &st) != 0 ? (errno ? errno : EIO) : S_ISREG(st.st_mode) ? 0 : EEXIST;
    int fl = err ? -1 : fcntl(fd, F_GETFL);
    if (!err && (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) err = errno ? errno : EIO;
    if (err) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The descriptor (blocking, close-on-exec; O_RDWR with readToo, else O_WRONLY) of the
// file at path, created with mode or emptied, or -1 with errno: ELOOP for a symbolic
// link at the name, EISDIR for a directory, EEXIST for any other entry that is not a
// regular file (a FIFO, socket or device, which is never removed), else the system
// call's own errno.
inline int openRewrite(const char* path, mode_t mode, bool readToo = false) {
    int flags = (readToo ? O_RDWR : O_WRONLY) | O_CREAT;
    // Not truncated at the open: its links are looked at first.
    int fd = openRegularNoFollow(path, flags, mode);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink > 1) {
        // unlink takes this name only; the fresh file at it is ours alone.
        close(fd);
        if (unlink(path) != 0 && errno != ENOENT) return -1;
        fd = openRegularNoFollow(path, flags | O_EXCL, mode);
    }
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        int e = errno ? errno : EIO;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace rewritefile
