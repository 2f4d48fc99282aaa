// The extended attributes of a snapshot file put on the active file through
// the object calls: the snapshot object's set (its user and product
// attributes, the clone attributes excepted, which the clone operations own)
// replaces the active object's set. The active object is opened by the
// number its name carries, so a symbolic link planted at the name is the
// object written, never what it points to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "classes/basic/cxiStd.h"
#include "platform/libvorq/include/vorq.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restoreops.h"
#include "util/restore/restorescans.h"
#include "util/restore/restorewalk.h"

namespace {

constexpr int kXattrBufSize = 16384;
constexpr int kGetFlags = 0xA0;
constexpr int kPutFlags = 0x300;
constexpr int kEnoentRepeats = 30;
constexpr useconds_t kRepeatSleepUs = 50;

int errOr(int fallback) { return errno ? errno : fallback; }

// Asks the file system to compress or uncompress the regular file at path as
// the snapshot's file is. A refusal with a reason of 32 to 36 (not a regular
// file, a copy, no compression here and the like) is no failure. 0 or an
// error number.
int sendCompression(const char* path, bool compressed) {
    int fd = -1;
    if (int rc = cxiOpenRc(path, O_RDONLY | O_NOFOLLOW | 0x800, &fd, cxiNoInherit)) return rc;
    struct {
        vorq_fcntl_header_t header;
        vorq_fcntl_compress_t entry;
    } req{};
    req.header.totalLength = static_cast<int32_t>(sizeof req);
    req.header.version = 1;
    req.entry.structLen = static_cast<int32_t>(sizeof req.entry);
    req.entry.structType = compressed ? VORQ_PT_COMPRESS : VORQ_PT_UNCOMPRESS;
    int rc = vorq_fcntl(fd, &req);
    int e = errOr(EIO);
    close(fd);
    if (rc == 0 || (req.entry.errReason >= 32 && req.entry.errReason <= 36)) return 0;
    errno = e;
    return e;
}

// The snapshot object's attribute set into buf (grown once when the first
// buffer is too small), its length in *size: 0, or -1 with errno.
int getSnapSet(uint64_t ino, int flags, std::vector<char>& buf, int* size) {
    vorq_ifile_t* sf = vorq_iopen64(rctx.oldFsP, ino, 0, nullptr, nullptr);
    if (!sf) return -1;
    buf.resize(kXattrBufSize);
    int needed = 0;
    int rc = vorq_igetattrsx(sf, flags, buf.data(), static_cast<int>(buf.size()), &needed);
    if (rc != 0 && errno == ENOSPC && needed > static_cast<int>(buf.size())) {
        buf.resize(static_cast<size_t>(needed));
        rc = vorq_igetattrsx(sf, flags, buf.data(), static_cast<int>(buf.size()), &needed);
    }
    int e = errno;
    vorq_iclose(sf);
    errno = e;
    *size = needed;
    return rc == 0 ? 0 : -1;
}

}  // namespace

int restoreXAttr(const char* path, uint64_t ino, int) {
    if (!path) return -1;
    vorq_iattr64_t ia{};
    if (!iscanFromP || statInodeLocked(iscanFromP, ino, &ia) != 0) return -1;
    if (S_ISREG(ia.ia_mode))
        if (int rc = sendCompression(path, (ia.ia_winflags & VORQ_WINFLAG_COMPRESSED) != 0)) return rc;

    struct stat st {};
    if (vorqpath_lstat(path, &st) != 0) return -1;
    uint64_t number = 0, gen = 0;
    if (vorqpath_fileidat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &number, &gen) != 0) return errOr(ENOENT);

    int flags = kGetFlags | (rctx.encryptEA ? VORQ_ATTRS_ENCRYPTION : 0);
    // The set is always asked for: the scans do not all report whether an
    // object has attributes. An empty set is put as no buffer, which removes
    // what the active object gained since the snapshot.
    std::vector<char> buf;
    int size = 0;
    if (getSnapSet(ino, flags, buf, &size) != 0) return errOr(EIO);
    const void* put = size > 0 ? buf.data() : nullptr;

    vorq_ifile_t* af = vorq_iopen64(rctx.activeFsP, number, 0, nullptr, nullptr);
    if (!af) return errOr(ENOENT);
    bool cleared = false;
    int rc = 0;
    for (int enoent = 0;;) {
        rc = vorq_iputattrsx(af, flags | kPutFlags, put, nullptr);
        if (rc == 0) break;
        int e = errno;
        if (e == ENOENT && enoent < kEnoentRepeats) {
            ++enoent;
            usleep(kRepeatSleepUs);
            continue;
        }
        if ((e == EPERM || e == EROFS) && !cleared) {
            cleared = true;
            if (clearImuAndApdFlags(path) == 0) continue;
        }
        rc = e ? e : EIO;
        break;
    }
    int e = errno;
    vorq_iclose(af);
    errno = e;
    return rc;
}
