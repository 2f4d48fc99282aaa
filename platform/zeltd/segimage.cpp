// Writer of the daemon segment image and of the window file beside it. Both
// files are written under a temporary name and renamed into place, so that a
// reader never sees half an image. Fields beyond a short image are left out.
#include "platform/zeltd/segimage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tasking/mastslav.h"

namespace {

// Only a value for the kvaddr field of the self record; this program maps nothing at that address.
constexpr UInt64 kKernelStart = 0xFFFF880000000000ULL;

// Stores value in host byte order if it fits whole, and otherwise drops it. The health seconds at
// 0x41A18 (268824) are written in the default image of 524288 bytes but left out of one of 1024.
// The type of value sets the number of bytes stored, so callers must pass the exact field type.
// memcpy also allows offsets that are not aligned.
template <typename T>
void put(char* image, UInt64 size, size_t off, T value) {
    if (off + sizeof value <= size) memcpy(image + off, &value, sizeof value);
}

// Expects a buffer of s.size bytes.
void fillImage(char* image, const SegImageParams& s) {
    // The buffer arrives uninitialised, so this makes every byte that no put call covers read as
    // zero.
    memset(image, 0, s.size);
    put(image, s.size, ShSeg::kMagicOff, s.magic);
    put(image, s.size, ShSeg::kVersionOff, s.version);
    MemMapRec self = {};
    // The shift is one 4096-byte page, so the wrong address is still page-aligned and differs only
    // in its value.
    self.vaddr = s.badSelf ? s.userBase + 0x1000 : s.userBase;
    self.kvaddr = kKernelStart;
    // The default 524288 bytes give 512 here. The command line accepts only multiples of 1024, so
    // nothing is lost in the division.
    self.kBytes = Int32(s.size / 1024);
    put(image, s.size, ShSeg::kSelfOff, self);
    put(image, s.size, ShSeg::kIncarnationOff, s.incarnation);
    for (int c = 0; c < ShSeg::kTraceLevels; c++)
        put(image, s.size, ShSeg::kTraceLevelsOff + c, s.traceLevels[c]);
    put(image, s.size, ShSeg::kPidOff, s.pid);
    put(image, s.size, ShSeg::kMsgQueueOff, s.msgQueue);
    put(image, s.size, ShSeg::kMapCountOff, s.mapCount);
    put(image, s.size, ShSeg::kIpv6Off, Int32(s.ipv6 ? 1 : 0));
    for (int c = 0; c < ShSeg::kAssertSwitches; c++)
        put(image, s.size, ShSeg::kAssertSwitchesOff + c, s.assertSwitches[c]);
    put(image, s.size, SegStatus::kHealthSecOff, s.healthSec);
    put(image, s.size, SegStatus::kHealthNsecOff, s.healthNsec);
    put(image, s.size, SegStatus::kQuorumOff, s.quorum);
    put(image, s.size, SegStatus::kCheckIntervalOff, s.checkInterval);
    put(image, s.size, SegStatus::kAuditOff, s.audit);
}

// Writes data to dir/name through a temporary file in dir.
int replaceFile(const char* dir, const char* name, const char* data, size_t len, char* err,
                size_t errLen) {
    // Both names are built before anything is created. snprintf returns the length it needed, so a
    // result as large as the buffer means the name was cut.
    char path[4096], tmp[4096];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= int(sizeof path) ||
        snprintf(tmp, sizeof tmp, "%s/.%s.XXXXXX", dir, name) >= int(sizeof tmp)) {
        snprintf(err, errLen, "path too long: %s/%s", dir, name);
        return ENAMETOOLONG;
    }
    // Replaces the XXXXXX in tmp with the name it created, which rename and unlink then use. The
    // file starts with owner-only access, hence the fchmod further down.
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        snprintf(err, errLen, "cannot write %s: %s", path, strerror(e));
        return e;
    }
    size_t done = 0;
    int e = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in to keep the result nonzero.
            e = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    // The image is opened read-write by its clients.
    if (e == 0 && fchmod(fd, 0644) != 0) e = errno;
    if (close(fd) != 0 && e == 0) e = errno;
    // Renaming comes last, after all data is written and the descriptor closed. Any earlier
    // failure leaves the old file in place, and the temporary one is removed below.
    if (e == 0 && rename(tmp, path) != 0) e = errno;
    if (e != 0) {
        unlink(tmp);
        snprintf(err, errLen, "cannot write %s: %s", path, strerror(e));
    }
    return e;
}

}  // namespace

SegImageParams::SegImageParams()
    : userBase(ShSeg::kUserMinDefault), magic(ShSeg::kMagic), version(ShSeg::kVersion) {
    // memset fills bytes, which is right only because each switch is a UInt8.
    memset(assertSwitches, 1, sizeof assertSwitches);
}

int writeSegImage(const char* dir, const SegImageParams& params, char* err, size_t errLen) {
    std::unique_ptr<char[]> image(new (std::nothrow) char[params.size]);
    if (!image) {
        snprintf(err, errLen, "no memory for an image of %llu bytes",
                 (unsigned long long)params.size);
        return ENOMEM;
    }
    fillImage(image.get(), params);
    // The image goes first, then the window file. If the second write fails, the new image is
    // already in place.
    int rc = replaceFile(dir, "ss0", image.get(), params.size, err, errLen);
    if (rc != 0) return rc;
    char window[128];
    // userMax is the last address inside the window: a base of 0x10000000000 gives 0x13fffffffff.
    int n = snprintf(window, sizeof window, "userMin 0x%llx\nuserMax 0x%llx\n",
                     (unsigned long long)params.userBase,
                     (unsigned long long)(params.userBase + kSegWindowSpan - 1));
    return replaceFile(dir, "ss0.window", window, size_t(n), err, errLen);
}

// Needs an existing image, since the file is opened without O_CREAT and is neither truncated nor
// replaced. The value is stored in host byte order, as put does.
int writeSegField(const char* dir, size_t off, UInt32 value) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/ss0", dir) >= int(sizeof path)) return ENAMETOOLONG;
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = 0;
    if (pwrite(fd, &value, sizeof value, off_t(off)) != ssize_t(sizeof value)) e = errno ? errno : EIO;
    close(fd);
    return e;
}
