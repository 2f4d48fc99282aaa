// File data and attributes of existing files brought back to the snapshot:
// MODIFY copies one changed range (or hole) by inode number through the
// restore's scans, METACH copies extended attributes, the access ACL,
// owner, mode, times and the immutable and append-only flags.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/libvorq/include/vorq.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorelog.h"
#include "util/restore/restoreops.h"
#include "util/restore/restorescans.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorewalk.h"

namespace {

int errOr(int fallback) { return errno ? errno : fallback; }

// The ACL of the snapshot's file put on the active path (a missing one
// removes the active path's): 0 or an error number.
int copyAccessAcl(const char* snap, const char* path) {
    static const char kName[] = "system.posix_acl_access";
    std::vector<char> value(16384);
    ssize_t n = lgetxattr(snap, kName, value.data(), value.size());
    if (n < 0) {
        if (errno == ENOTSUP) return 0;
        if (errno != ENODATA) return errno;
        if (lremovexattr(path, kName) != 0 && errno != ENODATA && errno != ENOTSUP) return errno;
        return 0;
    }
    if (lsetxattr(path, kName, value.data(), static_cast<size_t>(n), 0) != 0) return errno;
    return 0;
}

// Writes count bytes of buf (a hole when buf is null) at off, going on after a
// short write: a file system running out of space writes what fits first and
// gives its ENOSPC only at the next write, which is the cause to report.
int writeRange(vorq_ifile_t* f, const char* buf, int64_t count, int64_t off, int hole) {
    while (count > 0) {
        errno = 0;
        int64_t n = vorq_iwritex(f, buf, count, off, hole);
        if (n <= 0) return errOr(EIO);
        if (n > count) n = count;
        if (buf) buf += n;
        off += n;
        count -= n;
    }
    return 0;
}

}  // namespace

int copyToActiveFile(vorq_ifile_t* snapFile, vorq_ifile_t* activeFile, int64_t offset, int64_t length, int* hole,
                     int clone) {
    if (length < 0) return EINVAL;
    if (length == 0) return 0;
    if (*hole && !clone) {
        // The range's hole flag comes from the side that changed; the restore
        // punches it only where the snapshot holds a hole too, else it copies
        // the snapshot's bytes (holes among them stay holes).
        int64_t at = offset;
        int h = 0;
        errno = 0;
        int64_t n = vorq_ireadx(snapFile, iscanFromP, nullptr, 0, &at, offset + length, &h);
        if (n < 0) return errOr(EIO);
        if (!(h && at == offset && n >= length)) *hole = 0;
    }
    if (*hole) return writeRange(activeFile, nullptr, length, offset, 1);
    uint64_t frame = frameSize ? frameSize : 262144 * 16;
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(frame, static_cast<uint64_t>(length))));
    int64_t done = 0, readOff = offset;
    while (done < length) {
        int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), length - done);
        int64_t at = readOff;
        int h = 0;
        errno = 0;
        int64_t n = clone ? vorq_ireadx_ext(snapFile, iscanP, buf.data(), static_cast<int>(want), &readOff, 0, &h)
                          : vorq_ireadx(snapFile, iscanFromP, buf.data(), static_cast<int>(want), &readOff, 0, &h);
        if (n < 1) return errOr(EIO);
        // Bytes past the asked range are not written.
        int64_t count = std::min(n, length - done);
        if (int rc = writeRange(activeFile, h ? nullptr : buf.data(), count, at, h)) return rc;
        readOff = at + count;
        done += count;
    }
    return 0;
}

int restoreDelta(const char* path, uint64_t ino, int64_t offset, int64_t length, int hole, int clone) {
    vorq_ifile_t* sf = vorq_iopen64(rctx.oldFsP, ino, 0, nullptr, nullptr);
    if (!sf) return errOr(ENOENT);
    struct stat st {};
    uint64_t now = 0, gen = 0;
    if (vorqpath_lstat(path, &st) != 0 || vorqpath_fileidat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &now, &gen) != 0) {
        vorq_iclose(sf);
        return -1;
    }
    if (now != ino) {
        char text[kRestorePathMax + 64];
        snprintf(text, sizeof text, "restoreDelta: %s is inode %llu, not %llu", path,
                 static_cast<unsigned long long>(now), static_cast<unsigned long long>(ino));
        trace(kLogDebug, text);
    }
    vorq_ifile_t* af = vorq_iopen64(rctx.activeFsP, now, VORQ_IOPEN_WRITE, nullptr, nullptr);
    if (!af) {
        vorq_iclose(sf);
        return -1;
    }
    int h = hole;
    int rc = copyToActiveFile(sf, af, offset, length, &h, clone);
    if (rc == EROFS) {
        if (clearImuAndApdFlags(path) != 0) rc = EROFS;
        else h = hole, rc = copyToActiveFile(sf, af, offset, length, &h, clone);
    }
    // Out of space: the blocks the copy took in the range are given back (the
    // range's active bytes were to be replaced anyway), so that the unit can
    // still record its failure; the range is not checkpointed and a later run
    // copies it again. A clone's range stays as it is: a hole there reads
    // through to its parent.
    if ((rc == ENOSPC || rc == EDQUOT) && !clone && writeRange(af, nullptr, length, offset, 1) != 0)
        trace(kLogDebug, "restoreDelta: the partial copy could not be given back");
    vorq_iclose(af);
    vorq_iclose(sf);
    return rc;
}

int restoreAttr(const char* path) {
    struct stat st {};
    if (int rc = vorqpath_lstat(path, &st)) return rc;
    char snap[kRestorePathMax];
    uint64_t snapIno = 0;
    if (int rc = getSnapPath(path, snap, sizeof snap, &snapIno, nullptr))
        return rc == ENOENT || rc == ENOTDIR ? 0 : rc;   // no counterpart in the snapshot
    bool link = S_ISLNK(st.st_mode);
    bool cleared = false;
    auto clearOnce = [&]() {
        if (cleared) return false;
        cleared = true;
        return clearImuAndApdFlags(path) == 0;
    };
    if (!link) {
        int rc = copyAccessAcl(snap, path);
        if (rc == EPERM && clearOnce()) rc = copyAccessAcl(snap, path);
        if (rc) return rc;
    }
    vorq_iattr64_t ia{};
    if (statInodeLocked(iscanFromP, snapIno, &ia) != 0) return 2;
    uid_t uid = static_cast<uid_t>(ia.ia_uid);
    gid_t gid = static_cast<gid_t>(ia.ia_gid);
    if (vorqpath_lchown(path, uid, gid) != 0) {
        if (errno != EPERM || !clearOnce() || vorqpath_lchown(path, uid, gid) != 0) return errOr(EPERM);
    }
    if (!link && vorqpath_chmod(path, ia.ia_mode & 07777) != 0) {
        if (errno != EROFS || !clearOnce() || vorqpath_chmod(path, ia.ia_mode & 07777) != 0) return errOr(EIO);
    }
    // All four times of the object itself (a link's own): the file system keeps
    // the change and creation times the restore sets.
    vorq_timestruc32_t times[4] = {
        {static_cast<uint32_t>(ia.ia_atime.tv_sec), ia.ia_atime.tv_nsec},
        {static_cast<uint32_t>(ia.ia_mtime.tv_sec), ia.ia_mtime.tv_nsec},
        {static_cast<uint32_t>(ia.ia_ctime.tv_sec), ia.ia_ctime.tv_nsec},
        {static_cast<uint32_t>(ia.ia_createtime.tv_sec), ia.ia_createtime.tv_nsec},
    };
    errno = 0;
    int trc = vorq_set_times_path(path, 31, times);
    if (trc != 0 && errno == EPERM && clearOnce()) trc = vorq_set_times_path(path, 31, times);
    if (trc != 0 && !(errno == ENOENT && !S_ISREG(st.st_mode))) return errOr(EIO);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return restoreImuAndApdFlags(path);
    return 0;
}

int restoreAttribute(const char* path, uint64_t ino, bool xattrIn140, bool xattrDone) {
    if (rctx.phase == 140 && !xattrIn140) return 0;
    vorq_ifile_t* sf = vorq_iopen64(rctx.oldFsP, ino, 0, nullptr, nullptr);
    if (!sf) return -1;
    int rc;
    if (!rctx.noXAttr && (rctx.phase == 140 || !xattrDone)) {
        rc = restoreXAttr(path, ino, 0);
        if (rc != 0 || rctx.phase == 140) {
            vorq_iclose(sf);
            return rc;
        }
    }
    rc = restoreAttr(path);
    vorq_iclose(sf);
    return rc;
}
