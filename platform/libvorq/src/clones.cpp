// File clones over real copies: a clone parent is a file with a clone
// attribute of kind parent (parent all ones and depth 0, or, for a clone made
// a parent, its own parent and depth); a clone is a copy of
// its parent (a reflink where the file system offers one) whose attribute
// names the parent's number and its depth. Ending the sharing removes the
// attribute.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

constexpr const char* kCloneAttr = "user.vorq.CLONE";

void putBig(unsigned char* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// The clone attribute of path: true with it in v.
bool readAttr(const char* path, unsigned char v[16]) {
    return lgetxattr(path, kCloneAttr, v, 16) == 16;
}

int copyData(int from, int to) {
    if (ioctl(to, FICLONE, from) == 0) return 0;
    char buf[65536];
    off_t off = 0;
    for (;;) {
        ssize_t n = pread(from, buf, sizeof buf, off);
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t w = 0; w < n;) {
            ssize_t m = pwrite(to, buf + w, static_cast<size_t>(n - w), off + w);
            if (m < 0) return errno;
            w += m;
        }
        off += n;
    }
}

int removeAttr(Call& c, int fd) {
    if (fremovexattr(fd, kCloneAttr) != 0 && errno != ENODATA) return c.fail(lastErr());
    fremovexattr(fd, "user.vorq.CLONESNAP");
    return c.ok();
}

}  // namespace

VORQ_EXPORT int vorq_clone_snap(const char* path, const char* snapPath) {
    Call c("vorq_clone_snap");
    if (!c.usable()) return c.fail(EINVAL);
    if (!path || snapPath) return c.fail(EINVAL);
    c.arg("path", path);
    if (c.injected(path)) return c.failInjected();
    struct stat st {};
    if (lstat(path, &st) != 0) return c.fail(lastErr());
    if (!S_ISREG(st.st_mode)) return c.fail(EINVAL);
    unsigned char attr[16] = {};
    if (readAttr(path, attr)) {
        if (attr[12] & 0x80) return c.ok();  // a clone parent already
        // A clone becomes a parent within its tree: its own parent and depth stay.
        attr[12] |= 0x80;
    } else {
        putBig(attr, ~0ull, 8);
        attr[12] = 0x80;
    }
    if (lsetxattr(path, kCloneAttr, attr, sizeof attr, 0) != 0) return c.fail(lastErr());
    return c.ok();
}

namespace vorqsi {

int cloneCopy(const char* parent, const char* clone) {
    unsigned char pv[16] = {};
    if (!readAttr(parent, pv) || !(pv[12] & 0x80)) return EINVAL;
    uint64_t number = 0, gen = 0;
    if (vorq_standin_fileid(AT_FDCWD, parent, AT_SYMLINK_NOFOLLOW, &number, &gen) != 0) return lastErr();
    int from = open(parent, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) return lastErr();
    struct stat st {};
    fstat(from, &st);
    int to = open(clone, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (to < 0) {
        int e = lastErr();
        close(from);
        return e;
    }
    int rc = copyData(from, to);
    close(from);
    unsigned char attr[16] = {};
    putBig(attr, number, 8);
    unsigned depth = (static_cast<unsigned>(pv[14]) << 8 | pv[15]) + 1;
    putBig(attr + 14, depth, 2);
    if (rc == 0 && fsetxattr(to, kCloneAttr, attr, sizeof attr, 0) != 0) rc = errno;
    close(to);
    if (rc != 0) unlink(clone);
    return rc;
}

}  // namespace vorqsi

VORQ_EXPORT int vorq_clone_copy(const char* parent, const char* clone) {
    Call c("vorq_clone_copy");
    if (!c.usable()) return c.fail(EINVAL);
    if (!parent || !clone) return c.fail(EINVAL);
    c.arg("path", clone);
    if (c.injected(clone)) return c.failInjected();
    if (int e = cloneCopy(parent, clone)) return c.fail(e);
    return c.ok();
}

VORQ_EXPORT int vorq_clone_unsnap(int fd) {
    Call c("vorq_clone_unsnap");
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    return removeAttr(c, fd);
}

VORQ_EXPORT int vorq_declone(int fd, int, int, int64_t* offset) {
    Call c("vorq_declone");
    if (!c.usable()) return c.fail(EINVAL);
    if (!offset) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    // The copy owns its blocks already: everything is decloned at once.
    struct stat st {};
    if (fstat(fd, &st) != 0) return c.fail(lastErr());
    *offset = -1;
    return c.ok();
}

VORQ_EXPORT int vorq_clone_split(int fd, int) {
    Call c("vorq_clone_split");
    if (!c.usable()) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    return removeAttr(c, fd);
}
