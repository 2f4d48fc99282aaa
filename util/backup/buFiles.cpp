// Files the backup helper makes under names of its own choosing: a temporary
// beside a final name that is renamed into place once complete, and the lock
// that keeps two updates of one shadow apart. Names are never resolved
// through a symbolic link at their last component.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "classes/basic/ownfile.h"
#include "classes/basic/vorqerrno.h"
#include "platform/regularfile.h"
#include "util/backup/buhelper.h"

namespace buhelper {

namespace {

// The mode a plain fopen would have given, for files made 0600 by mkstemp.
mode_t usualMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReplacedFile::~ReplacedFile() { abandon(); }

int ReplacedFile::create(const char* finalName, bool fixedTemp) {
    abandon();
    finalPath = finalName;
    // Only a file (or a link, which is replaced) may be replaced: never a
    // device such as /dev/null given as the output.
    struct stat st;
    if (lstat(finalName, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    int fd = -1;
    if (fixedTemp) {
        // The name is this run's own: what a killed run left there goes.
        std::string name = finalPath + ".tmp";
        fd = openOwnFile(name.c_str(), OwnFile::Replace, 0666, true);
        if (fd < 0) return errno;
        tempPath = name;
    } else {
        std::string templ = finalPath + ".XXXXXX";
        fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) return errno;
        tempPath = templ;
        if (fchmod(fd, usualMode()) != 0) {
            int err = errno;
            close(fd);
            unlink(tempPath.c_str());
            tempPath.clear();
            return err;
        }
    }
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        int err = errno;
        close(fd);
        unlink(tempPath.c_str());
        tempPath.clear();
        return err;
    }
    return 0;
}

int ReplacedFile::closeStream(bool sync) {
    if (!stream_) return 0;
    int err = 0;
    if (fflush(stream_) != 0) err = errno;
    if (err == 0 && sync && fsync(fileno(stream_)) != 0) err = errno;
    if (fclose(stream_) != 0 && err == 0) err = errno;
    stream_ = nullptr;
    return err;
}

int ReplacedFile::finish() {
    if (tempPath.empty()) return EINVAL;
    int err = closeStream(true);
    if (err != 0) abandon();
    return err;
}

int ReplacedFile::commit() {
    if (tempPath.empty()) return EINVAL;
    int err = closeStream(true);
    if (err == 0 && rename(tempPath.c_str(), finalPath.c_str()) != 0) err = errno;
    if (err != 0) {
        abandon();
        return err;
    }
    tempPath.clear();
    // The rename itself on disk: the directory's entry.
    int dfd = ::open(directoryOf(finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        if (fsync(dfd) != 0) err = errno;
        close(dfd);
    }
    return err;
}

void ReplacedFile::abandon() {
    closeStream(false);
    if (!tempPath.empty()) unlink(tempPath.c_str());
    tempPath.clear();
}

bool createListFile(ReplacedFile& file, const char* path, bool fixedTemp, const char* job, FILE** streamP) {
    *streamP = nullptr;
    if (int rc = file.create(path, fixedTemp)) {
        fprintf(stderr, "wqbuhelper::%s::1::could not open %s for writing (error=%d)\n", job, path,
                static_cast<int>(VORQErrnoFull(rc)));
        fprintf(stderr, "wqbuhelper: %s: %s\n", path, strerror(rc));
        return false;
    }
    *streamP = file.stream();
    return true;
}

int openInputFile(const char* path, bool update, bool streamToo, FILE** streamP) {
    *streamP = nullptr;
    struct stat st;
    int fd;
    if (streamToo && stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // A stream: its writer is awaited, as a reader of a pipe does.
        do {
            fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 && (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode)))) {
            close(fd);
            fd = -1;
            errno = standinfile::kNotRegular;
        }
    } else {
        fd = standinfile::openRegular(path, update ? O_RDWR : O_RDONLY);
    }
    if (fd < 0) {
        int err = errno ? errno : EIO;
        if (!standinfile::refusedAsNotRegular(path, err)) return err;
        fprintf(stderr, "wqbuhelper: %s is not a regular file, not read\n", path);
        return EINVAL;
    }
    *streamP = fdopen(fd, update ? "r+" : "r");
    if (*streamP) return 0;
    int err = errno ? errno : ENOMEM;
    close(fd);
    return err;
}

int createRunFile(const char* path, FILE** streamP) {
    // A refused open made nothing: what is at the name (a device, say) is
    // not this run's and stays. Only a file made here is removed.
    *streamP = nullptr;
    int fd = openOwnFile(path, OwnFile::Replace, 0600);
    if (fd < 0) return errno ? errno : EIO;
    *streamP = fdopen(fd, "w");
    if (*streamP) return 0;
    int err = errno ? errno : ENOMEM;
    close(fd);
    unlink(path);
    return err;
}

int removeListFile(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return EEXIST;
    return unlink(path) == 0 ? 0 : errno;
}

int lockForUpdate(const char* path, int* fdP) {
    *fdP = -1;
    std::string name = std::string(path) + ".lock";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (err == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) err = errno;
    if (err != 0) {
        close(fd);
        return err;
    }
    *fdP = fd;
    return 0;
}

}  // namespace buhelper
