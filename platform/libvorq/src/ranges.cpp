// Reads by number for the restore's comparison: data ranges and holes of a file, the runs
// of blocks in which it differs from the older snapshot of an incremental scan or from
// its clone parent, and link texts. Blocks are compared byte by byte in the pool's
// block size; past a file's end and in its holes it reads as zeros.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/libvorq/src/scanview.h"
#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

// Whether offset `at` of fd lies in a hole, and where that hole or data run ends (at
// most `end`).
bool holeAt(int fd, int64_t at, int64_t end, int64_t* runEnd) {
    off_t d = lseek(fd, at, SEEK_DATA);
    if (d < 0 || d > at) {
        *runEnd = d < 0 ? end : std::min<int64_t>(d, end);
        return true;
    }
    off_t h = lseek(fd, at, SEEK_HOLE);
    *runEnd = h < 0 ? end : std::min<int64_t>(h, end);
    return false;
}

// Data ranges and the holes between them, from *off up to min(term, size).
int64_t dataRange(int fd, int64_t size, int64_t* off, int64_t term, int* hole) {
    int64_t end = std::min(term, size);
    if (*off >= end) return 0;
    int64_t runEnd = end;
    *hole = holeAt(fd, *off, end, &runEnd) ? 1 : 0;
    return runEnd - *off;
}

// Reads block [at, at+n) of fd into buf, zeros past its end.
bool readBlock(int fd, int64_t at, size_t n, std::string& buf) {
    buf.assign(n, '\0');
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, buf.data() + done, n - done, at + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return true;
}

// The next run of blocks of fd that differ from `other` (-1: zeros), from *off up to
// min(term, size of fd), split where fd's data and holes meet.
int64_t differingRange(int fd, int other, int64_t size, uint32_t bs, int64_t* off, int64_t term, int* hole) {
    int64_t end = std::min(term, size);
    if (*off >= end) return 0;
    if (bs == 0) bs = 256 * 1024;
    std::string a, b;
    int64_t start = -1, stop = end;
    for (int64_t p = (*off / bs) * bs; p < end; p += bs) {
        if (!readBlock(fd, p, bs, a)) return fail(lastErr());
        if (other >= 0) {
            if (!readBlock(other, p, bs, b)) return fail(lastErr());
        } else {
            b.assign(bs, '\0');
        }
        bool differs = a != b;
        if (differs && start < 0) start = std::max(p, *off);
        if (!differs && start >= 0) {
            stop = p;
            break;
        }
    }
    if (start < 0) return 0;
    int64_t runEnd = stop;
    *hole = holeAt(fd, start, stop, &runEnd) ? 1 : 0;
    *off = start;
    return runEnd - start;
}

// Opens the object `number` of tree t read-only (its first name); -1 with errno.
int openByNumber(const TreeRef& t, uint64_t number, uint64_t* gen) {
    TreeData* d = t.data();
    if (!d) return -1;
    int err = 0;
    const IndexView::Entry* e = nullptr;
    auto view = d->index.viewWith(number, &e, &err);
    if (!view) return fail(err);
    if (!e) return fail(ENOENT);
    std::string path = entryPath(t, *view, *e);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(lastErr());
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, statxMask(), &sx) != 0 || !S_ISREG(sx.stx_mode)) {
        close(fd);
        return fail(ENOENT);
    }
    if (gen) *gen = identify(t, sx).gen;
    return fd;
}

// The parent number of a clone's 16-byte big-endian attribute, 0 without one.
uint64_t cloneParentOf(int fd) {
    unsigned char v[64];
    ssize_t n = fgetxattr(fd, "user.vorq.CLONE", v, sizeof v);
    if (n < 16) return 0;
    uint64_t p = 0;
    for (int i = 0; i < 8; ++i) p = p << 8 | v[i];
    return p;
}

int64_t readx(const char* fn, vorq_ifile_t* ifile, vorq_iscan_t* scan, void* buffer, int bufferSize, int64_t* offset,
              int64_t term, int* hole, bool ext) {
    Call c(fn);
    if (!c.usable()) return c.fail(EINVAL);
    IFileInfo f;
    const IncrementalView* inc = nullptr;
    if (!ifileInfo(ifile, f) || !offset || *offset < 0 || scanKind(scan, &inc) != 0) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    if (f.isDir) return c.fail(EISDIR);
    if (buffer) {
        if (bufferSize < 0) return c.fail(EINVAL);
        // A hole at the offset reads as zeros up to the next data, with the hole flag.
        struct stat st {};
        if (fstat(f.fd, &st) != 0) return c.fail(lastErr());
        if (*offset < st.st_size && bufferSize > 0) {
            off_t data = lseek(f.fd, *offset, SEEK_DATA);
            if (data > *offset || (data < 0 && errno == ENXIO)) {
                int64_t end = data < 0 ? st.st_size : data;
                int64_t n = std::min<int64_t>(bufferSize, end - *offset);
                memset(buffer, 0, static_cast<size_t>(n));
                *offset += n;
                if (hole) *hole = 1;
                return c.ok(static_cast<int>(n));
            }
        }
        ssize_t n = pread(f.fd, buffer, static_cast<size_t>(bufferSize), *offset);
        if (n < 0) return c.fail(lastErr());
        *offset += n;
        if (hole) *hole = 0;
        return c.ok(static_cast<int>(n));
    }
    if (!hole) return c.fail(EINVAL);
    *hole = 0;
    struct statx sx {};
    if (statx(f.fd, "", AT_EMPTY_PATH, statxMask(), &sx) != 0) return c.fail(lastErr());
    int64_t size = static_cast<int64_t>(sx.stx_size);
    int64_t n = 0;
    if (!inc) {
        n = dataRange(f.fd, size, offset, term, hole);
    } else {
        vorq_iattr64_t ia{};
        fillIattr(f.tree, sx, identify(f.tree, sx), nullptr, &ia);
        int other = -1;
        if (ext) {
            // The clone parent in the same tree; none found compares against zeros.
            if (uint64_t parent = cloneParentOf(f.fd)) other = openByNumber(f.tree, parent, nullptr);
        } else {
            // The same object in the older snapshot; a reused number is another object.
            uint64_t gen = 0;
            other = openByNumber(inc->tree, f.number, &gen);
            if (other >= 0 && gen != f.gen) {
                close(other);
                other = -1;
            }
        }
        n = differingRange(f.fd, other, size, ia.ia_blocksize, offset, term, hole);
        int e = errno;
        if (other >= 0) close(other);
        errno = e;
    }
    if (n < 0) return c.fail(errno);
    c.arg("offset", static_cast<long long>(*offset));
    c.ok(static_cast<int>(std::min<int64_t>(n, INT32_MAX)));
    return n;
}

}  // namespace

VORQ_EXPORT int64_t vorq_ireadx(vorq_ifile_t* ifile, vorq_iscan_t* scan, void* buffer, int bufferSize,
                                int64_t* offset, int64_t termOffset, int* hole) {
    return readx("vorq_ireadx", ifile, scan, buffer, bufferSize, offset, termOffset, hole, false);
}

VORQ_EXPORT int64_t vorq_ireadx_ext(vorq_ifile_t* ifile, vorq_iscan_t* scan, void* buffer, int bufferSize,
                                    int64_t* offset, int64_t termOffset, int* hole) {
    return readx("vorq_ireadx_ext", ifile, scan, buffer, bufferSize, offset, termOffset, hole, true);
}

VORQ_EXPORT int vorq_ireadlink64(vorq_fssnap_handle* h, vorq_ino64_t ino, char* buf, int bufSize) {
    Call c("vorq_ireadlink64");
    if (!c.usable()) return c.fail(EINVAL);
    c.arg("ino", static_cast<long long>(ino));
    if (!isLive(h, Kind::Handle) || !h->tree.valid() || !buf || bufSize < 1) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    TreeData* d = h->tree.data();
    if (!d) return c.fail(lastErr());
    int err = 0;
    const IndexView::Entry* e = nullptr;
    auto view = d->index.viewWith(ino, &e, &err);
    if (!view) return c.fail(err);
    if (!e) return c.fail(ENOENT);
    std::string path = entryPath(h->tree, *view, *e);
    ssize_t n = readlink(path.c_str(), buf, static_cast<size_t>(bufSize));
    if (n < 0) return c.fail(lastErr());
    if (n < bufSize) buf[n] = '\0';
    return c.ok(static_cast<int>(n));
}
