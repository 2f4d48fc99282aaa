// The cxi wrappers. Each is a few lines over three shared helpers: failed()
// turns errno into the internal result and writes the wrapper's trace record,
// checkPath() rejects a null path, and the Creation helper makes a new
// descriptor close-on-exec at birth (atomic flag) or, when the system refuses
// the atomic form, right after, closing it again if even that fails.
#include "classes/basic/cxiStd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <type_traits>

#include "classes/basic/trace.h"
#include "classes/basic/vorqerrno.h"
#include "classes/basic/zassert.h"
#include "pc/fc/fcstring.h"
#include "platform/kmod/kmodseam.h"

namespace {

void syncFuncNoop() {}

}  // namespace

// Creation calls both pointers without a null test, so a replacement must be a real function; the
// empty default stands for "no hook".
void (*PopenSyncAcquireP)() = syncFuncNoop;
void (*PopenSyncReleaseP)() = syncFuncNoop;
// The first field makes Creation start without the atomic flag. A non-zero second field makes
// setCloexec fail with that errno, so the clean-up paths can be exercised.
CxiCloexecTestHooks cxiCloexecTestHooks = {false, 0};

namespace {

constexpr UInt32 kHookPlatformPath = 812648548;
constexpr UInt32 kHookSetCloexec = 812648546;
constexpr Errno kEINVAL = 22;

// One traced value: a number word, or a text that takes the record's string slot.
struct TraceArg {
    // Only one member counts: a non-null text marks the value as a string, and word is then 0.
    UInt64 word;
    const char* text;
};

template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
TraceArg traceArg(T v) {
    // Signed values and enums are widened through Int64, so -1 is traced as all one bits; unsigned
    // values are filled with zeros.
    if constexpr (std::is_signed_v<T> || std::is_enum_v<T>)
        return {UInt64(Int64(v)), nullptr};
    else
        return {UInt64(v), nullptr};
}
// A null string becomes the text "NULL", so it still takes the string slot instead of being traced
// as a number.
TraceArg traceArg(const char* s) { return {0, s ? s : "NULL"}; }
// Only the address is recorded; nothing is read through the pointer.
TraceArg traceArg(const void* p) { return {UInt64(uintptr_t(p)), nullptr}; }

// Writes one record of the values in order; the first text (a path or a
// mode) goes into the string slot after the numbers before it.
template <typename... V>
void traceValues(UInt32 hook, const V&... values) {
    const TraceArg args[] = {traceArg(values)...};
    // One slot per value, so count cannot run past the array even when no value is a text.
    UInt64 numbers[sizeof...(V)] = {};
    int count = 0;
    int position = kTraceKindNumbers;
    const char* text = nullptr;
    for (const TraceArg& a : args) {
        // For the values path, flags, mode, error the path becomes the text at position 0 and
        // three numbers follow. For fd, mode, error the text sits at position 1. A second text
        // would be recorded by its address.
        if (a.text && !text) {
            text = a.text;
            position = count;
        } else {
            numbers[count++] = a.text ? UInt64(uintptr_t(a.text)) : a.word;
        }
    }
    _STraceArgs(hook, count, position, numbers, text);
}

// Failure with a known internal error: traced (values..., error) when class 2
// is above level 1. errno is left as the C library set it.
template <typename... V>
Errno failedWith(Errno err, UInt32 hook, const V&... values) {
    if (traceAbove(2, 1)) {
        // Writing the record may change errno, and callers may still read the C library's value
        // after the wrapper returns.
        int saved = errno;
        traceValues(hook, values..., err);
        errno = saved;
    }
    return err;
}

// Right after a C library call that failed: its errno in internal terms (-1
// when the call left errno at 0), traced as above.
template <typename... V>
Errno failed(UInt32 hook, const V&... values) {
    int saved = errno;
    // The translation runs between a save and a restore, so it cannot disturb the errno that
    // failedWith goes on to preserve.
    Errno err = cxiErrnoChecked();
    errno = saved;
    return failedWith(err, hook, values...);
}

// Paths of the wrappers that convert them for the platform: unchanged here,
// so only the null check of the conversion remains.
Errno checkPath(const char* path) {
    if (path) return 0;
    if (traceAbove(2, 1)) traceValues(kHookPlatformPath, "NULL", kEINVAL);
    return kEINVAL;
}

// Used after a failed flag setting: the errno of that failure must survive the close, whose own
// result is dropped.
void closeKeepErrno(int fd) {
    int saved = errno;
    kmodClose(fd);
    errno = saved;
}

// Descriptor creation under one Inherit_t value: brackets it with the
// popen-sync hooks for value 1 (on every exit path, by scope), says whether
// to ask for the atomic close-on-exec flag, and completes the policy for a
// descriptor made without it.
class Creation {
public:
    // The acquire hook runs before any descriptor exists, and the destructor releases it after
    // finish, so the gap between creating a descriptor and setting its flag lies inside the
    // bracket.
    explicit Creation(Inherit_t v) : helper(v), synced(v == cxiNoInheritSync) {
        if (synced) PopenSyncAcquireP();
        // False has two meanings: the policy wants no close-on-exec, or the flag has to be set
        // afterwards. finish calls setCloexec for both, and setCloexec itself does nothing for the
        // first.
        atomic = helper.wantsCloexec() && !cxiCloexecTestHooks.forceFallback;
    }
    ~Creation() {
        if (synced) PopenSyncReleaseP();
    }
    // A copy would run the release hook a second time for a single acquire.
    Creation(const Creation&) = delete;
    Creation& operator=(const Creation&) = delete;

    // Whether to pass O_CLOEXEC / SOCK_CLOEXEC / "e".
    bool atomicFlag() const { return atomic; }
    // The system refused the atomic form (an old kernel): create plainly and
    // set the flag afterwards.
    bool fallBackOn(int err) {
        // Other errors are genuine failures and are not retried. Once this has returned true,
        // atomic is false, so a second call returns false, the plain form is tried once, and
        // finish knows that the flag is still missing.
        if (!atomic || (err != EINVAL && err != ENOSYS)) return false;
        atomic = false;
        return true;
    }
    // Sets the flag on a descriptor made without the atomic form.
    Errno finish(int fd) const { return atomic ? 0 : helper.setCloexec(fd); }

private:
    InheritHelper helper;
    bool synced;
    bool atomic;
};

// Both ends of a pair, or neither: on a failure both are closed and -1.
Errno finishPair(const Creation& c, int fds[2], void (*closer)(int)) {
    // The second descriptor is tried only when the first succeeded, and rc keeps the first error.
    // The closer must preserve errno, since both closes run before the caller sees it.
    Errno rc = c.finish(fds[0]);
    if (rc == 0) rc = c.finish(fds[1]);
    if (rc != 0) {
        closer(fds[0]);
        closer(fds[1]);
        fds[0] = fds[1] = -1;
    }
    return rc;
}

// The socket counterpart of closeKeepErrno; a failing close leaves its own trace record through
// cxiClosesocket.
void closeSocketKeepErrno(int fd) {
    int saved = errno;
    cxiClosesocket(fd);
    errno = saved;
}

// The mode with glibc's close-on-exec letter, placed before any ",ccs=".
// False when it does not fit: the caller then uses the fallback.
bool cloexecMode(const char* mode, char* out, size_t outLen) {
    size_t len = strlen(mode);
    // Room is needed for the mode, the added letter and the terminator, so a 64-byte buffer takes
    // modes of up to 62 characters.
    if (len + 2 > outLen) return false;
    // Without a comma head is the whole length and the last copy moves only the terminator.
    // "r,ccs=UTF-8" becomes "re,ccs=UTF-8".
    size_t head = strcspn(mode, ",");
    memcpy(out, mode, head);
    out[head] = 'e';
    memcpy(out + head + 1, mode + head, len - head + 1);
    return true;
}

// Opens a stream (fopen, or freopen over an existing stream) by the policy.
template <typename OpenFn>
FILE* openStream(Creation& c, const char* mode, OpenFn openFn) {
    char modeE[64];
    // EINVAL is passed only because fallBackOn accepts it. The call switches to the plain mode,
    // and finishStream then sets the flag after the open.
    if (c.atomicFlag() && !cloexecMode(mode, modeE, sizeof modeE)) c.fallBackOn(EINVAL);
    // The open runs once, with no second try after a failure. modeE is local, so openFn must not
    // keep the pointer.
    return openFn(c.atomicFlag() ? modeE : mode);
}

}  // namespace

Errno InheritHelper::setCloexec(int fd) const {
    // Policies above cxiNoInheritSync leave the descriptor inheritable, and -1 stands for no
    // descriptor; both count as success. Creation::finish relies on this for callers that want no
    // flag.
    if (value > cxiNoInheritSync || fd == -1) return 0;
    int rc;
    if (cxiCloexecTestHooks.failSetfdErrno) {
        // errno is set as a failing fcntl would set it, so the common error path below translates
        // and traces it.
        errno = cxiCloexecTestHooks.failSetfdErrno;
        rc = -1;
    } else {
        rc = fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return rc == -1 ? failed(kHookSetCloexec, fd) : 0;
}

// ---------------------------------------------------------------- files

Errno cxiOpenx(const char* path, int flags, mode_t mode, int extension, int* fdP,
               Inherit_t inherit) {
    ZASSERT(1, extension == 0);
    *fdP = -1;
    // A null path is refused before Creation exists, so the sync hook is not taken for it. The
    // output already holds -1 and keeps it on every failure.
    if (Errno rc = checkPath(path)) return rc;
    Creation c(inherit);
    // A failed open is reported at once, without a plain retry; the flag is left out only when
    // Creation started without it.
    int fd = kmodOpen(path, flags | (c.atomicFlag() ? O_CLOEXEC : 0), mode);
    if (fd < 0) return failed(812648558, path, flags, mode, extension);
    if (Errno rc = c.finish(fd)) {
        // The file is open but its policy could not be met, so the descriptor is given up rather
        // than handed out inheritable.
        closeKeepErrno(fd);
        return rc;
    }
    *fdP = fd;
    return 0;
}

Errno cxiOpen(const char* path, int flags, mode_t mode, int* fdP, Inherit_t inherit) {
    return cxiOpenx(path, flags, mode, 0, fdP, inherit);
}

Errno cxiOpen(const char* path, int flags, int* fdP, Inherit_t inherit) {
    // The mode matters only when flags ask for the file to be created, and the process umask still
    // applies to it.
    return cxiOpenx(path, flags, 0666, 0, fdP, inherit);
}

Errno cxiMkstemp(char* templ, int* fdP, Inherit_t inherit) {
    *fdP = -1;
    if (!templ) return failedWith(kEINVAL, 812648561, templ);
    Creation c(inherit);
    errno = 0;
    int fd = c.atomicFlag() ? mkostemp(templ, O_CLOEXEC) : mkstemp(templ);
    // EINVAL may also mean a template that does not end in XXXXXX. The plain call then fails the
    // same way, and that error is reported.
    if (fd < 0 && c.fallBackOn(errno)) fd = mkstemp(templ);
    if (fd < 0) return failed(812648561, templ);
    if (Errno rc = c.finish(fd)) {
        // Only the descriptor is given up; the new file stays on disk under the name now held in
        // templ.
        closeKeepErrno(fd);
        return rc;
    }
    *fdP = fd;
    return 0;
}

Errno cxiClose(int fd) {
    return kmodClose(fd) == 0 ? 0 : failed(812648574, fd);
}

Errno cxiRead(int fd, void* buf, size_t size, Int64* offsetP, Int64* countP) {
    // With an offset the descriptor's own file position is neither used nor moved. The caller's
    // offset advances by the bytes read, so 4096 becomes 4196 after 100 bytes and repeated calls
    // walk through the file.
    ssize_t n = offsetP ? pread(fd, buf, size, off_t(*offsetP)) : read(fd, buf, size);
    // On failure neither the count nor the offset is touched. At the end of the file the result is
    // 0 with a count of 0.
    if (n < 0) return failed(812648640, fd, size);
    *countP = n;
    if (offsetP) *offsetP += n;
    return 0;
}

Errno cxiWrite(int fd, const void* data, size_t size, Int64* countP) {
    // A short write is a success, so callers must compare the count with the size and send the
    // rest themselves.
    ssize_t n = write(fd, data, size);
    if (n < 0) return failed(812648580, fd, size);
    *countP = n;
    return 0;
}

Errno cxiLseek(int fd, Int64 offset, int whence, Int64* positionP) {
    off_t pos = lseek(fd, off_t(offset), whence);
    // Stored before the failure test, so a failed seek leaves -1 in the caller's variable.
    if (positionP) *positionP = pos;
    return pos < 0 ? failed(812648632, fd, offset, whence) : 0;
}

Errno cxiFtruncate(int fd, Int64 length) {
    return ftruncate(fd, off_t(length)) == 0 ? 0 : failed(812648631, fd, length);
}

Errno cxiFsync(int fd) { return fsync(fd) == 0 ? 0 : failed(812648577, fd); }

Errno cxiFlock(int fd, int operation) {
    return flock(fd, operation) == 0 ? 0 : failed(812648555, fd, operation);
}

Errno cxiFcntlSetfl(int fd, int flags) {
    return fcntl(fd, F_SETFL, flags) != -1 ? 0 : failed(812648554, fd, flags);
}

Errno cxiFcntlSetfd(int fd, int flags) {
    return fcntl(fd, F_SETFD, flags) != -1 ? 0 : failed(812648553, fd, flags);
}

Errno cxiFcntlGetfl(int fd, int* flagsP) {
    *flagsP = 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return failed(812648552, fd);
    *flagsP = flags;
    return 0;
}

Errno cxiDup(int fd, int* newFdP, Inherit_t inherit) {
    *newFdP = -1;
    Creation c(inherit);
    // A minimum of 0 makes fcntl choose the lowest free number, as dup does.
    int nfd = c.atomicFlag() ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : dup(fd);
    // The plain call is repeated only when the system refused the flag itself; running out of
    // descriptors, for example, is reported straight away.
    if (nfd < 0 && c.fallBackOn(errno)) nfd = dup(fd);
    if (nfd < 0) return failed(812648575, fd, nfd);
    if (Errno rc = c.finish(nfd)) {
        closeKeepErrno(nfd);
        return rc;
    }
    *newFdP = nfd;
    return 0;
}

Errno cxiDup2(int fd, int target, Inherit_t inherit) {
    Creation c(inherit);
    int rc;
    if (fd == target) {
        // dup2 onto itself only checks the descriptor; dup3 would refuse it.
        // No descriptor is created, so setting the flag now races nothing.
        rc = fcntl(fd, F_GETFD) == -1 ? -1 : target;
        // Nothing was created with the flag in this branch, so the atomic form is switched off to
        // make finish set it with fcntl. EINVAL merely satisfies fallBackOn.
        if (rc >= 0 && c.atomicFlag()) c.fallBackOn(EINVAL);
    } else {
        rc = c.atomicFlag() ? dup3(fd, target, O_CLOEXEC) : dup2(fd, target);
        if (rc < 0 && c.fallBackOn(errno)) rc = dup2(fd, target);
    }
    if (rc < 0) return failed(812648576, fd, target);
    if (Errno err = c.finish(target)) {
        // When the two numbers differ, what target held before was already closed by the
        // duplication and cannot be restored.
        closeKeepErrno(target);
        return err;
    }
    return 0;
}

Errno cxiOpenHandle(int fd, int* newFdP, Inherit_t inherit) {
    Errno rc = cxiDup(fd, newFdP, inherit);
    // cxiDup has already traced its own failure; this second record shows which wrapper asked for
    // the duplicate.
    return rc ? failedWith(rc, 812648634, fd) : 0;
}

// The handle is the same descriptor and not a duplicate, so closing either one closes both.
Errno cxiGetHandle(int fd, int* handleP) {
    *handleP = fd;
    return 0;
}

Errno cxiPipe(int fds[2], Inherit_t inherit) {
    fds[0] = fds[1] = -1;
    Creation c(inherit);
    int rc = c.atomicFlag() ? pipe2(fds, O_CLOEXEC) : pipe(fds);
    if (rc != 0 && c.fallBackOn(errno)) rc = pipe(fds);
    if (rc != 0) {
        fds[0] = fds[1] = -1;
        return failed(812648578);
    }
    // Both ends get the same policy. If the second flag fails, the first end is closed too, so a
    // caller never holds half a pipe.
    return finishPair(c, fds, closeKeepErrno);
}

Errno cxiStat(const char* path, struct stat* st) {
    // A null path is answered without a system call, so errno keeps its earlier value and only the
    // returned result tells of the failure.
    if (!path) return failedWith(kEINVAL, 812648584, path);
    return stat(path, st) == 0 ? 0 : failed(812648584, path);
}

Errno cxiLstat(const char* path, struct stat* st) {
    if (!path) return failedWith(kEINVAL, 812648582, path);
    return lstat(path, st) == 0 ? 0 : failed(812648582, path);
}

Errno cxiFstat(int fd, struct stat* st) {
    return fstat(fd, st) == 0 ? 0 : failed(812648633, fd);
}

Errno cxiStatvfs(const char* path, struct statvfs* st) {
    if (!path) return failedWith(kEINVAL, 812648652, path);
    return statvfs(path, st) == 0 ? 0 : failed(812648652, path);
}

Errno cxiMkfifo(const char* path, mode_t mode) {
    if (!path) return failedWith(kEINVAL, 812648583, path, mode);
    return mkfifo(path, mode) == 0 ? 0 : failed(812648583, path, mode);
}

Errno cxiMkdir(const char* path, mode_t mode) {
    if (traceAtLeast(2, 2)) traceValues(812648646, path, mode);
    if (!path) return failedWith(kEINVAL, 812648607, path, mode);
    return mkdir(path, mode) == 0 ? 0 : failed(812648607, path, mode);
}

// The path is edited in place while its prefixes are made, so it must be writable memory that no
// other thread reads meanwhile. Each slash is put back before the next step. A relative path is
// refused.
Errno cxiMkdirDashP(char* path, mode_t mode) {
    if (!path || path[0] != '/') return kEINVAL;
    // This first try is enough when only the last directory is missing; the walk below is for
    // missing parents.
    if (cxiMkdir(path, mode) == 0) return 0;
    if (traceAbove(2, 1)) traceValues(812648647, path);
    // Starts after the leading slash so that no empty prefix is tried. For "/a/b/c" the loop makes
    // "/a" and "/a/b", and the call after it makes the full path.
    for (char* p = path + 1; *p; p++) {
        if (*p != '/') continue;
        *p = '\0';
        if (traceAbove(2, 1)) traceValues(812648648, path);
        // The result is ignored because a prefix that already exists fails here too. A parent that
        // really could not be made shows up in the final call.
        cxiMkdir(path, mode);
        *p = '/';
    }
    // If the full path exists already, this returns mkdir's "exists" error and not 0, so callers
    // must be ready to accept it.
    return cxiMkdir(path, mode);
}

Errno cxiChmod(const char* path, mode_t mode) {
    if (Errno rc = checkPath(path)) return rc;
    return chmod(path, mode) == 0 ? 0 : failed(812648581, path, mode);
}

Errno cxiChown(const char* path, uid_t user, gid_t group) {
    if (Errno rc = checkPath(path)) return rc;
    return chown(path, user, group) == 0 ? 0 : failed(812648573, path, user, group);
}

Errno cxiUnlink(const char* path) {
    if (Errno rc = checkPath(path)) return rc;
    return unlink(path) == 0 ? 0 : failed(812648579, path);
}

Errno cxiRmdir(const char* path) {
    if (Errno rc = checkPath(path)) return rc;
    return rmdir(path) == 0 ? 0 : failed(812648622, path);
}

Errno cxiAccess(const char* path, int mode) {
    if (Errno rc = checkPath(path)) return rc;
    return access(path, mode) == 0 ? 0 : failed(812648572, path, mode);
}

Errno cxiChdir(const char* path) {
    if (Errno rc = checkPath(path)) return rc;
    return chdir(path) == 0 ? 0 : failed(812648619, path);
}

namespace {

// Two-path wrappers trace a text record; the error goes last.
Errno failedTwoPaths(UInt32 hook, const char* format, const char* a, const char* b) {
    int saved = errno;
    Errno err = cxiErrnoChecked();
    // traceValues has a single string slot, so a record with two paths is written through a format
    // that takes both.
    if (traceAbove(2, 1)) _XTrace(hook, format, a, b, err);
    errno = saved;
    return err;
}

}  // namespace

Errno cxiLink(const char* oldName, const char* newName) {
    if (Errno rc = checkPath(oldName)) return rc;
    if (Errno rc = checkPath(newName)) return rc;
    if (link(oldName, newName) == 0) return 0;
    return failedTwoPaths(812648623, "cxiLink: oldname %s newname %s failed with err %d", oldName,
                          newName);
}

Errno cxiRename(const char* oldPath, const char* newPath) {
    if (Errno rc = checkPath(oldPath)) return rc;
    // Both names are checked before the system call; when both are null, only the first is traced.
    if (Errno rc = checkPath(newPath)) return rc;
    if (rename(oldPath, newPath) == 0) return 0;
    return failedTwoPaths(812648571, "cxiRename: oldpath %s newpath %s failed with err %d",
                          oldPath, newPath);
}

Errno cxiOpendir(const char* path, DIR** dirP) {
    *dirP = nullptr;
    if (!path) return failedWith(kEINVAL, 812648550, path);
    DIR* dir = opendir(path);  // the C library opens it close-on-exec
    if (!dir) return failed(812648550, path);
    *dirP = dir;
    return 0;
}

Errno cxiReaddir_r(DIR* dir, struct dirent* entry, struct dirent** resultP) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // At the end of the directory this returns 0 with a null *resultP, so callers must test that
    // pointer and not only the result.
    int rc = readdir_r(dir, entry, resultP);
#pragma GCC diagnostic pop
    // readdir_r returns its error number and leaves errno alone.
    return rc == 0 ? 0
                   : failedWith(VORQErrnoFull(rc), 812648551, static_cast<const void*>(dir),
                                static_cast<const void*>(entry),
                                static_cast<const void*>(resultP));
}

namespace {

// The number a closing call's trace shows for its handle, saved while the
// handle is still valid. The saved copy is volatile so that the compiler
// neither defers the conversion past the call (after which the pointer is
// gone) nor derives the traced number from the pointer afterwards.
class SavedHandle {
public:
    explicit SavedHandle(const void* handle) : number(UInt64(uintptr_t(handle))) {}
    UInt64 value() const { return number; }

private:
    volatile UInt64 number;
};

}  // namespace

// The handle is traced by its address only; it is gone after the call.
Errno cxiClosedir(DIR* dir) {
    const SavedHandle handle(dir);
    return closedir(dir) == 0 ? 0 : failed(812648549, handle.value());
}

namespace {

Errno failedStream(UInt32 hook, const char* what, const char* path, const char* mode,
                   Errno err) {
    // Path and mode are both texts, so this record also goes through a format; a null one is
    // replaced because %s needs a string.
    if (traceAbove(2, 1)) {
        int saved = errno;
        _XTrace(hook, "%s: path %s mode %s failed with err %d", what, path ? path : "NULL",
                mode ? mode : "NULL", err);
        errno = saved;
    }
    return err;
}

// Completes the policy on a stream's descriptor; a stream whose flag cannot
// be set is closed again.
Errno finishStream(const Creation& c, FILE* f) {
    Errno rc = c.finish(fileno(f));
    if (rc) {
        int saved = errno;
        // Closing the stream also closes its descriptor. Closing only the descriptor would leave
        // the FILE object allocated.
        cxiFclose(f);
        errno = saved;
    }
    return rc;
}

}  // namespace

Errno cxiFopen(const char* path, const char* mode, FILE** streamP, Inherit_t inherit) {
    *streamP = nullptr;
    if (Errno rc = checkPath(path)) return rc;
    // Tested before openStream, which measures the mode with strlen.
    if (!mode) return failedStream(812648566, "cxiFopen", path, mode, kEINVAL);
    Creation c(inherit);
    FILE* f = openStream(c, mode, [path](const char* m) { return fopen(path, m); });
    if (!f) {
        int saved = errno;
        Errno err = cxiErrnoChecked();
        errno = saved;
        return failedStream(812648566, "cxiFopen", path, mode, err);
    }
    if (Errno rc = finishStream(c, f)) return rc;
    *streamP = f;
    return 0;
}

Errno cxiFreopen(const char* path, const char* mode, FILE* stream, Inherit_t inherit) {
    // The C library takes a null path as a request to change the mode of the open stream; this
    // wrapper refuses it.
    if (Errno rc = checkPath(path)) return rc;
    Creation c(inherit);
    // A null mode never reaches freopen, so the caller's stream stays open. After a freopen that
    // was tried and failed, the old stream is closed and must not be used again.
    FILE* f = mode ? openStream(c, mode,
                                [path, stream](const char* m) { return freopen(path, m, stream); })
                   : nullptr;
    if (!f) {
        int saved = errno;
        Errno err = mode ? cxiErrnoChecked() : kEINVAL;
        if (traceAbove(2, 1))
            _XTrace(812648569, "cxiFreopen: path %s mode %s stream %lx failed with err %d", path,
                    mode ? mode : "NULL", (unsigned long)(uintptr_t(stream)), err);
        errno = saved;
        return err;
    }
    return finishStream(c, f);
}

Errno cxiFdopen(int fd, const char* mode, FILE** streamP) {
    *streamP = nullptr;
    if (!mode) return failedWith(kEINVAL, 812648563, fd, mode);
    // On success the stream owns fd and closes it with itself; on failure fd still belongs to the
    // caller. The descriptor's inherit flag is left as it was.
    FILE* f = fdopen(fd, mode);
    if (!f) return failed(812648563, fd, mode);
    *streamP = f;
    return 0;
}

Errno cxiFclose(FILE* stream) {
    const SavedHandle handle(stream);
    // The stream is finished whatever fclose returns, so callers must not retry with the same
    // pointer.
    return fclose(stream) == 0 ? 0 : failed(812648562, handle.value());
}

Errno cxiFflush(FILE* stream) {
    return fflush(stream) == 0 ? 0 : failed(812648564, static_cast<const void*>(stream));
}

Errno cxiFerror(FILE* stream) {
    // The end is tested first, so a stream carrying both flags reports VORQ_EOF. The flags stay
    // set until the stream is cleared or repositioned, so this may describe an earlier call.
    if (feof(stream)) return VORQ_EOF;
    // The stream keeps no error number of its own; EIO says "the stream failed".
    if (ferror(stream)) return 5;
    return 0;
}

namespace {

// A short stream transfer: the stream's state decides the result; the end of
// a stream is an expected outcome and is not traced.
Errno streamShort(UInt32 hook, FILE* stream, UInt64 bytes) {
    Errno rc = cxiFerror(stream);
    // A short transfer with neither flag set returns 0; a read with an item size of 0 does this.
    // The caller's item count then tells what happened.
    if (rc == 0 || rc == VORQ_EOF) return rc;
    return failedWith(rc, hook, static_cast<const void*>(stream), bytes);
}

}  // namespace

Errno cxiFread(void* buf, size_t size, size_t count, FILE* stream, size_t* itemsP) {
    size_t items = fread(buf, size, count, stream);
    *itemsP = items;
    // The item count is stored even when the result is an error or the end of the stream, so a
    // final partial block can still be used. The traced size is the amount requested.
    return items < count ? streamShort(812648568, stream, UInt64(size) * count) : 0;
}

Errno cxiFwrite(const void* data, size_t size, size_t count, FILE* stream, size_t* itemsP) {
    size_t items = fwrite(data, size, count, stream);
    *itemsP = items;
    if (items >= count) return 0;
    Errno rc = cxiFerror(stream);
    // Unlike the reading wrappers, this one traces every non-zero result, VORQ_EOF included.
    return rc ? failedWith(rc, 812648570, static_cast<const void*>(stream), UInt64(size) * count)
              : 0;
}

Errno cxiFgets(char* buf, int size, FILE* stream) {
    // A last line without a newline still succeeds; the end is reported by the next call, which
    // reads nothing.
    if (fgets(buf, size, stream)) return 0;
    return streamShort(812648565, stream, UInt64(Int64(size)));
}

Errno cxiFputs(const char* text, FILE* stream) {
    if (!text) return failedWith(kEINVAL, 812648567, static_cast<const void*>(stream), 0);
    // The C library reports success as a non-negative count, not only 0:
    // success is then told by the stream carrying no flag.
    if (fputs(text, stream) == 0) return 0;
    Errno rc = cxiFerror(stream);
    return rc ? failedWith(rc, 812648567, static_cast<const void*>(stream), strlen(text)) : 0;
}

Errno cxiPlatformPath(const char* path, fcString* platformPathP) {
    ZASSERT(1, platformPathP != __null);
    platformPathP->set(nullptr, 0);
    if (Errno rc = checkPath(path)) return rc;
    *platformPathP = path;
    return 0;
}

Errno cxiPlatformPath(const char* path, char* buf, size_t size) {
    if (!buf || size == 0) return kEINVAL;
    // The buffer is terminated before anything can fail, so it reads as an empty string after an
    // error.
    buf[0] = '\0';
    fcString converted;
    if (Errno rc = cxiPlatformPath(path, &converted)) return rc;
    size_t len = size_t(converted.length());
    // A path that does not fit is refused and never cut: a buffer of 8 bytes takes at most 7
    // characters.
    if (len >= size) return kEINVAL;
    memcpy(buf, converted.c_str(), len + 1);
    return 0;
}

const char* cxiBasename(const char* path) {
    if (!path || !*path) return ".";
    if (strcmp(path, "/") == 0) return path;
    auto isSep = [](char ch) { return ch == '/' || ch == '\\'; };
    ssize_t i = ssize_t(strlen(path)) - 1;
    // One trailing separator is stepped over but not removed, because the result points into the
    // caller's string: "/a/b/" gives "b/". Without any separator i ends at -1 and the whole path
    // is returned.
    if (isSep(path[i])) i--;
    while (i >= 0 && !isSep(path[i])) i--;
    return path + i + 1;
}

// -------------------------------------------------------------- sockets

Errno cxiSocket(int domain, int type, int protocol, int* fdP, Inherit_t inherit) {
    *fdP = -1;
    Creation c(inherit);
    int fd = socket(domain, type | (c.atomicFlag() ? SOCK_CLOEXEC : 0), protocol);
    // EINVAL may also come from a bad type or protocol. The plain call then fails as well, and its
    // error is the one reported.
    if (fd < 0 && c.fallBackOn(errno)) fd = socket(domain, type, protocol);
    if (fd < 0) return failed(812648596, domain, type, protocol);
    if (Errno rc = c.finish(fd)) {
        closeSocketKeepErrno(fd);
        return rc;
    }
    *fdP = fd;
    return 0;
}

Errno cxiSocketpair(int domain, int type, int protocol, int fds[2], Inherit_t inherit) {
    fds[0] = fds[1] = -1;
    Creation c(inherit);
    int rc = socketpair(domain, type | (c.atomicFlag() ? SOCK_CLOEXEC : 0), protocol, fds);
    if (rc != 0 && c.fallBackOn(errno)) rc = socketpair(domain, type, protocol, fds);
    if (rc != 0) {
        fds[0] = fds[1] = -1;
        return failed(812648597, domain, type, protocol);
    }
    // The closer for sockets is passed here, so a failed close is traced as a socket close.
    return finishPair(c, fds, closeSocketKeepErrno);
}

Errno cxiAccept(int sock, struct sockaddr* addr, socklen_t* addrLen, int* fdP,
                Inherit_t inherit) {
    *fdP = -1;
    Creation c(inherit);
    int fd = c.atomicFlag() ? accept4(sock, addr, addrLen, SOCK_CLOEXEC)
                            : accept(sock, addr, addrLen);
    // Narrower than fallBackOn, which would accept EINVAL too: for accept that error can mean a
    // socket that is not listening, and a second call would not help.
    if (fd < 0 && errno == ENOSYS && c.fallBackOn(errno)) fd = accept(sock, addr, addrLen);
    if (fd < 0) return failed(812648585, sock);
    if (Errno rc = c.finish(fd)) {
        closeSocketKeepErrno(fd);
        return rc;
    }
    *fdP = fd;
    return 0;
}

Errno cxiBind(int sock, const struct sockaddr* addr, socklen_t addrLen) {
    return bind(sock, addr, addrLen) == 0 ? 0 : failed(812648586, sock);
}

Errno cxiListen(int sock, int backlog) {
    return listen(sock, backlog) == 0 ? 0 : failed(812648592, sock, backlog);
}

Errno cxiConnect(int sock, const struct sockaddr* addr, socklen_t addrLen) {
    if (traceAtLeast(2, 4)) traceValues(812648626, sock);
    // A non-blocking connect that has only started also counts as a failure here, so callers must
    // recognise the "in progress" result and later ask cxiGetsockError for the outcome.
    return connect(sock, addr, addrLen) == 0 ? 0 : failed(812648587, sock);
}

Errno cxiShutdown(int sock, int how) {
    return shutdown(sock, how) == 0 ? 0 : failed(812648602, sock, how);
}

Errno cxiClosesocket(int sock) { return close(sock) == 0 ? 0 : failed(812648603, sock); }

Errno cxiSend(int sock, const void* data, size_t len, int flags, Int64* countP) {
    ssize_t n = send(sock, data, len, flags);
    *countP = n;
    // The count is stored before this test and is -1 after a failure, unlike cxiWrite, which
    // leaves it untouched. A short send is a success.
    return n < 0 ? failed(812648598, sock, data, len, flags) : 0;
}

Errno cxiSendto(int sock, const void* data, size_t len, int flags, const struct sockaddr* addr,
                socklen_t addrLen, Int64* countP) {
    ssize_t n = sendto(sock, data, len, flags, addr, addrLen);
    *countP = n;
    return n < 0 ? failed(812648599, sock, data, len, flags) : 0;
}

Errno cxiSendmsg(int sock, const struct msghdr* msg, int flags, Int64* countP) {
    ssize_t n = sendmsg(sock, msg, flags);
    *countP = n;
    return n < 0 ? failed(812648600, sock, flags) : 0;
}

Errno cxiRecv(int sock, void* buf, size_t len, int flags, Int64* countP) {
    ssize_t n = recv(sock, buf, len, flags);
    *countP = n;
    // On a stream socket a result of 0 with a count of 0 means that the peer has closed its
    // sending side.
    return n < 0 ? failed(812648593, sock, static_cast<const void*>(buf), len, flags) : 0;
}

Errno cxiRecvfrom(int sock, void* buf, size_t len, int flags, struct sockaddr* addr,
                  socklen_t* addrLen, Int64* countP) {
    ssize_t n = recvfrom(sock, buf, len, flags, addr, addrLen);
    *countP = n;
    return n < 0 ? failed(812648594, sock, static_cast<const void*>(buf), len, flags) : 0;
}

Errno cxiRecvmsg(int sock, struct msghdr* msg, int flags, Int64* countP) {
    ssize_t n = recvmsg(sock, msg, flags);
    *countP = n;
    return n < 0 ? failed(812648595, sock, flags) : 0;
}

Errno cxiGetsockname(int sock, struct sockaddr* addr, socklen_t* addrLen) {
    // The length goes in as the buffer's size and comes back as the address's real size, which is
    // larger when the address was cut.
    return getsockname(sock, addr, addrLen) == 0 ? 0 : failed(812648589, sock);
}

Errno cxiGetpeername(int sock, struct sockaddr* addr, socklen_t* addrLen) {
    return getpeername(sock, addr, addrLen) == 0 ? 0 : failed(812648588, sock);
}

Errno cxiSetsockopt(int sock, int level, int option, const void* value, socklen_t len) {
    return setsockopt(sock, level, option, value, len) == 0 ? 0
                                                            : failed(812648601, sock, level, option);
}

Errno cxiGetsockopt(int sock, int level, int option, void* value, socklen_t* len) {
    // The pending error needs translating: cxiGetsockError does that.
    bool pendingError = level == SOL_SOCKET && option == SO_ERROR;
    ZASSERT(1, !pendingError && "use cxiGetsockError for SO_ERROR");
    return getsockopt(sock, level, option, value, len) == 0
               ? 0
               : failed(812648591, sock, level, option);
}

Errno cxiGetsockError(int sock, Errno* errP) {
    *errP = 0;
    int pending = 0;
    socklen_t len = sizeof pending;
    // Reading SO_ERROR also clears it, so the caller has to keep *errP. The returned result covers
    // only this query, while *errP carries the socket's own error.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) return failed(812648590, sock);
    *errP = pending ? VORQErrnoFull(pending) : 0;
    return 0;
}

Errno cxiPollSock(struct pollfd* fds, nfds_t count, int timeout, int* readyP) {
    int n = poll(fds, count, timeout);
    *readyP = n;
    // A timeout is a success with a ready count of 0; on failure the count is -1.
    return n < 0 ? failed(812648651, count, static_cast<const void*>(readyP)) : 0;
}

Errno cxiSelectSock(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                    struct timeval* timeout, int* readyP) {
    // select overwrites the sets, and on Linux the timeout too, so callers must fill them again
    // before each call. Count is the highest descriptor plus one.
    int n = select(count, readSet, writeSet, errorSet, timeout);
    *readyP = n;
    return n < 0 ? failed(812648604, count, static_cast<const void*>(readyP)) : 0;
}

namespace {

// The resolver reports through h_errno, whose numbers overlap those of errno with other meanings,
// so they need this separate mapping.
Errno resolverResult(int herr) {
    switch (herr) {
    case 0: return 0;
    case HOST_NOT_FOUND: return 171;
    case TRY_AGAIN: return 172;
    case NO_RECOVERY: return 173;
    case NO_DATA: return 174;
    default: return 170;
    }
}

}  // namespace

Errno cxiGethostbyname(const char* name, struct hostent** entryP) {
    *entryP = nullptr;
    if (!name) return failedWith(kEINVAL, 812648560, name);
    // The entry lives in storage owned by the C library that later look-ups overwrite: copy what
    // is needed, do not free it, and do not share it between threads.
    struct hostent* h = gethostbyname(name);
    if (h) {
        *entryP = h;
        return 0;
    }
    Errno rc = resolverResult(h_errno);
    return rc ? failedWith(rc, 812648560, name) : 0;
}

Errno cxiGethostbyaddr(const void* addr, socklen_t len, int type, struct hostent** entryP) {
    *entryP = nullptr;
    struct hostent* h = gethostbyaddr(addr, len, type);
    if (h) {
        *entryP = h;
        return 0;
    }
    Errno rc = resolverResult(h_errno);
    return rc ? failedWith(rc, 812648559, type) : 0;
}

// ----------------------------------------------------------- Rc variants

int cxiFopenRc(const char* path, const char* mode, FILE** streamP, Inherit_t inherit) {
    // The Rc forms run the same wrappers, with the same outputs and traces, and only turn the
    // internal result back into a system error number; 22 from a null path takes this route too.
    return VORQToSystemErrnoFull(cxiFopen(path, mode, streamP, inherit));
}
int cxiStatvfsRc(const char* path, struct statvfs* st) {
    return VORQToSystemErrnoFull(cxiStatvfs(path, st));
}
int cxiStatRc(const char* path, struct stat* st) { return VORQToSystemErrnoFull(cxiStat(path, st)); }
int cxiLstatRc(const char* path, struct stat* st) {
    return VORQToSystemErrnoFull(cxiLstat(path, st));
}
int cxiDupRc(int fd, int* newFdP, Inherit_t inherit) {
    return VORQToSystemErrnoFull(cxiDup(fd, newFdP, inherit));
}
int cxiDup2Rc(int fd, int target, Inherit_t inherit) {
    return VORQToSystemErrnoFull(cxiDup2(fd, target, inherit));
}
int cxiOpenRc(const char* path, int flags, mode_t mode, int* fdP, Inherit_t inherit) {
    return VORQToSystemErrnoFull(cxiOpen(path, flags, mode, fdP, inherit));
}
int cxiOpenRc(const char* path, int flags, int* fdP, Inherit_t inherit) {
    return VORQToSystemErrnoFull(cxiOpen(path, flags, fdP, inherit));
}
