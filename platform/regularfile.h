// Opening and reading the stand-ins' own files (vorq.conf, state tables, manifests,
// cfgvalues, the device seam's trace0.mode and logs) without ever blocking: a FIFO,
// socket or device put in place of one must not hang every call, so files open with
// O_NONBLOCK and anything but a regular file is refused as a damaged stand-in file (EIO).
// Header-only, so that the stand-in library, its set-up tool (which sees only exported
// names of the library) and the device seam share the very same rule.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace standinfile {

// The errno for a stand-in file that is not a regular file.
constexpr int kNotRegular = EIO;

// open(2) of a stand-in file: the descriptor, or -1 with errno (kNotRegular when the path
// names a FIFO, socket, device or directory, else open's own errno).
inline int openRegular(const char* path, int flags, mode_t mode = 0) {
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        // Refusals for the type: ENXIO only comes from a FIFO without a reader, a socket or
        // a device without a driver, EISDIR from a directory opened for writing.
        if (errno == ENXIO || errno == EISDIR) errno = kNotRegular;
        return -1;
    }
    struct stat st {};
    int e = fstat(fd, &st) != 0 ? (errno ? errno : EIO) : S_ISREG(st.st_mode) ? 0 : kNotRegular;
    if (e) {
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The whole text of a stand-in file; 0 or the errno (ENOENT when it is absent).
inline int readRegular(const std::string& path, std::string& text) {
    text.clear();
    int fd = openRegular(path.c_str(), O_RDONLY);
    if (fd < 0) return errno ? errno : EIO;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno ? errno : EIO;
            close(fd);
            return e;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

// Whether openRegular or readRegular refused path with err for its type (and not for a
// read error that happens to share the errno).
inline bool refusedAsNotRegular(const std::string& path, int err) {
    struct stat st {};
    return err == kNotRegular && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// What to say about a path that openRegular or readRegular refused with err.
inline std::string describe(const std::string& path, int err) {
    return path + ": " + (refusedAsNotRegular(path, err) ? std::string("not a regular file") : strerror(err));
}

}  // namespace standinfile
