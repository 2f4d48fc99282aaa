// Device seam: maps "/dev/trace0" and "/dev/ss0" to files of the stand-in
// directory and routes requests on their descriptors to the emulations.
// The seam remembers the descriptors it opened together with the file's
// device and inode, so a descriptor number reused for another file after a
// close that bypassed the seam is never mistaken for a device.
#include "platform/kmod/kmodseam.h"

#include "platform/regularfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

struct DeviceFd {
    int fd;
    KmodDev dev;
    dev_t stDev;
    ino_t stIno;
};

// Few device descriptors are ever open at once; a short table will do.
constexpr int kMaxDeviceFds = 64;
std::mutex tableMutex;
DeviceFd table[kMaxDeviceFds];
int tableCount = 0;

const char* standinFileOf(KmodDev dev) {
    return dev == kmodTrace0 ? "trace0" : dev == kmodSs0 ? "ss0" : nullptr;
}

void forget(int fd) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (int i = 0; i < tableCount; i++)
        if (table[i].fd == fd) table[i] = table[--tableCount];
}

// Returns false when the table is full; the caller then gives the descriptor
// back, since a device descriptor the seam cannot recognise would be useless.
bool remember(int fd, KmodDev dev, const struct stat& st) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (int i = 0; i < tableCount; i++)
        if (table[i].fd == fd) {
            table[i] = {fd, dev, st.st_dev, st.st_ino};
            return true;
        }
    if (tableCount == kMaxDeviceFds) return false;
    table[tableCount++] = {fd, dev, st.st_dev, st.st_ino};
    return true;
}

}  // namespace

const char* kmodStandinDir() {
    const char* dir = getenv("VORQ_STANDIN_DIR");
    return dir && *dir ? dir : "/var/zelt/standin";
}

int kmodStandinPath(const char* name, char* buf, size_t bufLen) {
    int n = snprintf(buf, bufLen, "%s/%s", kmodStandinDir(), name);
    if (n < 0 || size_t(n) >= bufLen) {
        if (bufLen) buf[0] = '\0';
        return ENAMETOOLONG;
    }
    return 0;
}

KmodDev kmodPathDevice(const char* path) {
    if (!path) return kmodNoDev;
    if (strcmp(path, "/dev/trace0") == 0) return kmodTrace0;
    if (strcmp(path, "/dev/ss0") == 0) return kmodSs0;
    return kmodNoDev;
}

int kmodOpen(const char* path, int flags, mode_t mode) {
    KmodDev dev = kmodPathDevice(path);
    if (dev == kmodNoDev) return open(path, flags, mode);

    char file[4096];
    int rc = kmodStandinPath(standinFileOf(dev), file, sizeof file);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    // A device node is never created or emptied by opening it.
    int fd = open(file, flags & ~(O_CREAT | O_EXCL | O_TRUNC));
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !remember(fd, dev, st)) {
        int saved = errno ? errno : EMFILE;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

KmodDev kmodFdDevice(int fd) {
    if (fd < 0) return kmodNoDev;
    DeviceFd entry{};
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        int i = 0;
        while (i < tableCount && table[i].fd != fd) i++;
        if (i == tableCount) return kmodNoDev;
        entry = table[i];
    }
    struct stat st;
    int saved = errno;
    bool same = fstat(fd, &st) == 0 && st.st_dev == entry.stDev && st.st_ino == entry.stIno;
    errno = saved;
    if (!same) {
        forget(fd);
        return kmodNoDev;
    }
    return entry.dev;
}

int kmodIoctl(int fd, unsigned long code, void* arg) {
    switch (kmodFdDevice(fd)) {
    case kmodTrace0:
        return kmodTrace0Request(fd, code, arg);
    case kmodSs0:
        return kmodSs0Request(fd, code, arg);
    case kmodNoDev:
        break;
    }
    return ioctl(fd, code, arg);
}

void* kmodMmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (kmodFdDevice(fd) == kmodSs0) return kmodSs0Mmap(addr, len, prot, flags, fd, off);
    return mmap(addr, len, prot, flags, fd, off);
}

int kmodClose(int fd) {
    forget(fd);
    return close(fd);
}

int kmodOpenStandinFile(const char* path, int flags, mode_t mode) {
    return standinfile::openRegular(path, flags, mode);
}

int kmodAppendLog(const char* name, const void* data, size_t len) {
    char file[4096];
    int rc = kmodStandinPath(name, file, sizeof file);
    if (rc != 0) return rc;
    int fd = kmodOpenStandinFile(file, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return errno;
    // One write per entry: with O_APPEND the kernel places it whole at the end.
    ssize_t n = write(fd, data, len);
    rc = n < 0 ? errno : size_t(n) != len ? EIO : 0;
    close(fd);
    return rc;
}

ssize_t kmodReadStandinFile(const char* name, char* buf, size_t bufLen) {
    if (!buf || bufLen == 0) {
        errno = EINVAL;
        return -1;
    }
    buf[0] = '\0';
    char file[4096];
    int rc = kmodStandinPath(name, file, sizeof file);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int fd = kmodOpenStandinFile(file, O_RDONLY);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < bufLen - 1) {
        ssize_t n = read(fd, buf + got, bufLen - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            close(fd);
            buf[0] = '\0';
            errno = saved;
            return -1;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    buf[got] = '\0';
    close(fd);
    return ssize_t(got);
}
