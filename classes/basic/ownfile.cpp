// Opening a program's own files without following a planted entry. The
// descriptor is opened non-blocking so that a FIFO at the name cannot hang
// the open, checked to be a regular file of one link, and made blocking
// again; Rewrite truncates only after the checks, so a refused file keeps
// its content.
#include "classes/basic/ownfile.h"

#include "platform/rewritefile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int refuse(int fd, int err) {
    close(fd);
    errno = err;
    return -1;
}

}  // namespace

int openOwnFile(const char* path, OwnFile how, mode_t mode, bool readToo) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int flags = (readToo ? O_RDWR : O_WRONLY) | O_CREAT;
    switch (how) {
    case OwnFile::Replace: {
        // unlink never follows a link: a planted one goes, its target stays.
        // A device at the name is refused, never removed: a name such as
        // /dev/null given for a list must not lose the machine its device.
        struct stat at {};
        if (lstat(path, &at) == 0 && (S_ISCHR(at.st_mode) || S_ISBLK(at.st_mode))) {
            errno = EEXIST;
            return -1;
        }
        if (unlink(path) != 0 && errno != ENOENT) return -1;
        flags |= O_EXCL;
        break;
    }
    case OwnFile::Fresh: flags |= O_EXCL; break;
    case OwnFile::Rewrite: break;
    case OwnFile::Append: flags |= O_APPEND; break;
    }
    int fd = rewritefile::openRegularNoFollow(path, flags, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) return refuse(fd, errno ? errno : EIO);
    // A second name of the file (a hard link planted at ours) would have us
    // write into, truncate or change the mode of a file that is not ours.
    // Fresh and Replace made the file here, so only an older file counts.
    const bool older = how == OwnFile::Rewrite || how == OwnFile::Append;
    if (older && st.st_nlink > 1) return refuse(fd, EMLINK);
    if (how == OwnFile::Rewrite && ftruncate(fd, 0) != 0) return refuse(fd, errno ? errno : EIO);
    return fd;
}

FILE* fopenOwnFile(const char* path, OwnFile how, mode_t mode, bool readToo) {
    int fd = openOwnFile(path, how, mode, readToo);
    if (fd < 0) return nullptr;
    const char* streamMode = how == OwnFile::Append ? (readToo ? "a+" : "a") : (readToo ? "w+" : "w");
    FILE* f = fdopen(fd, streamMode);
    if (!f) {
        int e = errno ? errno : ENOMEM;
        close(fd);
        errno = e;
    }
    return f;
}
