// Portable system layer: thin cxi wrappers over the C library that return an
// internal Errno (0 success), hand byte counts and new descriptors back through
// out-parameters, create descriptors close-on-exec by the Inherit_t policy,
// and trace their failures. No wrapper retries, prints or aborts on ordinary
// failures; none keeps state, so any thread may call them. Opens, closes and
// requests on the two device paths go through the device seam.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include "classes/basic/zbasetypes.h"

class fcString;

// Whether a new descriptor survives exec.
enum Inherit_t : Int32 {
    cxiNoInherit = 0,       // close-on-exec
    cxiNoInheritSync = 1,   // close-on-exec, created between the popen-sync hooks
    cxiInherit = 2,         // 2 and above: inheritable, the flag is not touched
};

// Sets FD_CLOEXEC after the fact. The wrappers create descriptors with the
// atomic flags (O_CLOEXEC, SOCK_CLOEXEC, pipe2, accept4, dup3, "e"), so that a
// fork in another thread cannot inherit them; this is their fallback when the
// system refuses an atomic form.
class InheritHelper {
public:
    explicit InheritHelper(Inherit_t v) : value(v) {}
    bool wantsCloexec() const { return value <= cxiNoInheritSync; }
    // 0 without doing anything for values above 1 or descriptor -1.
    Errno setCloexec(int fd) const;

    Inherit_t value;
};

// Brackets descriptor creation with Inherit_t 1. Both start as a no-op; a
// program that serialises its popen calls against descriptor creation
// installs its own before threads start.
extern void (*PopenSyncAcquireP)();
extern void (*PopenSyncReleaseP)();

// Files, streams and paths. A null path gives 22 (traced as "NULL").
Errno cxiOpenx(const char* path, int flags, mode_t mode, int extension, int* fdP,
               Inherit_t inherit);
Errno cxiOpen(const char* path, int flags, mode_t mode, int* fdP, Inherit_t inherit);
Errno cxiOpen(const char* path, int flags, int* fdP, Inherit_t inherit);  // mode 0666
Errno cxiMkstemp(char* templ, int* fdP, Inherit_t inherit);
Errno cxiClose(int fd);
// With offsetP: reads there (pread) and advances *offsetP by the count.
// *countP is stored only on success.
Errno cxiRead(int fd, void* buf, size_t size, Int64* offsetP, Int64* countP);
Errno cxiWrite(int fd, const void* data, size_t size, Int64* countP);
// Any negative result fails; *positionP (when given) gets the raw result.
Errno cxiLseek(int fd, Int64 offset, int whence, Int64* positionP);
Errno cxiFtruncate(int fd, Int64 length);
Errno cxiFsync(int fd);
Errno cxiFlock(int fd, int operation);
Errno cxiFcntlSetfl(int fd, int flags);
Errno cxiFcntlSetfd(int fd, int flags);
Errno cxiFcntlGetfl(int fd, int* flagsP);
Errno cxiDup(int fd, int* newFdP, Inherit_t inherit);
// The policy applies to target; when it cannot be applied target is closed.
Errno cxiDup2(int fd, int target, Inherit_t inherit);
Errno cxiOpenHandle(int fd, int* newFdP, Inherit_t inherit);
Errno cxiGetHandle(int fd, int* handleP);
// Both slots are -1 after any failure.
Errno cxiPipe(int fds[2], Inherit_t inherit);
Errno cxiStat(const char* path, struct stat* st);
Errno cxiLstat(const char* path, struct stat* st);
Errno cxiFstat(int fd, struct stat* st);
Errno cxiStatvfs(const char* path, struct statvfs* st);
Errno cxiMkfifo(const char* path, mode_t mode);
Errno cxiMkdir(const char* path, mode_t mode);
// Absolute paths only (22 otherwise); creates missing parents. path must be
// writable: it is cut at each '/' in turn while the call runs.
Errno cxiMkdirDashP(char* path, mode_t mode);
Errno cxiChmod(const char* path, mode_t mode);
Errno cxiChown(const char* path, uid_t user, gid_t group);
Errno cxiUnlink(const char* path);
Errno cxiRmdir(const char* path);
Errno cxiAccess(const char* path, int mode);
Errno cxiChdir(const char* path);
Errno cxiLink(const char* oldName, const char* newName);
Errno cxiRename(const char* oldPath, const char* newPath);
Errno cxiOpendir(const char* path, DIR** dirP);
Errno cxiReaddir_r(DIR* dir, struct dirent* entry, struct dirent** resultP);
Errno cxiClosedir(DIR* dir);
Errno cxiFopen(const char* path, const char* mode, FILE** streamP, Inherit_t inherit);
Errno cxiFreopen(const char* path, const char* mode, FILE* stream, Inherit_t inherit);
Errno cxiFdopen(int fd, const char* mode, FILE** streamP);
Errno cxiFclose(FILE* stream);
Errno cxiFflush(FILE* stream);
// 139 at end of file; 5 (EIO) when only the error flag is set; else 0.
Errno cxiFerror(FILE* stream);
// A short transfer returns cxiFerror; *itemsP always gets the item count.
Errno cxiFread(void* buf, size_t size, size_t count, FILE* stream, size_t* itemsP);
Errno cxiFwrite(const void* data, size_t size, size_t count, FILE* stream, size_t* itemsP);
Errno cxiFgets(char* buf, int size, FILE* stream);
Errno cxiFputs(const char* text, FILE* stream);
// The path in this platform's form: unchanged here. Null path: 22.
Errno cxiPlatformPath(const char* path, fcString* platformPathP);
// 22 and an empty buffer when the path does not fit with its NUL.
Errno cxiPlatformPath(const char* path, char* buf, size_t size);
// Points into path after the last separator ('/' or '\\'), one trailing
// separator kept: a/b/ gives b/, / gives /, null or empty gives ".".
const char* cxiBasename(const char* path);

// Sockets and name look-up.
Errno cxiSocket(int domain, int type, int protocol, int* fdP, Inherit_t inherit);
Errno cxiSocketpair(int domain, int type, int protocol, int fds[2], Inherit_t inherit);
Errno cxiAccept(int sock, struct sockaddr* addr, socklen_t* addrLen, int* fdP,
                Inherit_t inherit);
Errno cxiBind(int sock, const struct sockaddr* addr, socklen_t addrLen);
Errno cxiListen(int sock, int backlog);
Errno cxiConnect(int sock, const struct sockaddr* addr, socklen_t addrLen);
Errno cxiShutdown(int sock, int how);
Errno cxiClosesocket(int sock);
// Byte counts get the raw return value, -1 included.
Errno cxiSend(int sock, const void* data, size_t len, int flags, Int64* countP);
Errno cxiSendto(int sock, const void* data, size_t len, int flags, const struct sockaddr* addr,
                socklen_t addrLen, Int64* countP);
Errno cxiSendmsg(int sock, const struct msghdr* msg, int flags, Int64* countP);
Errno cxiRecv(int sock, void* buf, size_t len, int flags, Int64* countP);
Errno cxiRecvfrom(int sock, void* buf, size_t len, int flags, struct sockaddr* addr,
                  socklen_t* addrLen, Int64* countP);
Errno cxiRecvmsg(int sock, struct msghdr* msg, int flags, Int64* countP);
Errno cxiGetsockname(int sock, struct sockaddr* addr, socklen_t* addrLen);
Errno cxiGetpeername(int sock, struct sockaddr* addr, socklen_t* addrLen);
Errno cxiSetsockopt(int sock, int level, int option, const void* value, socklen_t len);
// SO_ERROR at SOL_SOCKET is refused by assertion: use cxiGetsockError.
Errno cxiGetsockopt(int sock, int level, int option, void* value, socklen_t* len);
// The pending socket error in internal terms (0 when none) goes to *errP.
Errno cxiGetsockError(int sock, Errno* errP);
Errno cxiPollSock(struct pollfd* fds, nfds_t count, int timeout, int* readyP);
Errno cxiSelectSock(int count, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                    struct timeval* timeout, int* readyP);
// Resolver failures: HOST_NOT_FOUND 171, TRY_AGAIN 172, NO_RECOVERY 173,
// NO_DATA 174, other 170; h_errno 0 gives 0 with a null entry. The entry
// lives in the resolver's static storage: main thread only.
Errno cxiGethostbyname(const char* name, struct hostent** entryP);
Errno cxiGethostbyaddr(const void* addr, socklen_t len, int type, struct hostent** entryP);

// The same calls with the result as a system errno value (0 stays 0).
int cxiFopenRc(const char* path, const char* mode, FILE** streamP, Inherit_t inherit);
int cxiStatvfsRc(const char* path, struct statvfs* st);
int cxiStatRc(const char* path, struct stat* st);
int cxiLstatRc(const char* path, struct stat* st);
int cxiDupRc(int fd, int* newFdP, Inherit_t inherit);
int cxiDup2Rc(int fd, int target, Inherit_t inherit);
int cxiOpenRc(const char* path, int flags, mode_t mode, int* fdP, Inherit_t inherit);
int cxiOpenRc(const char* path, int flags, int* fdP, Inherit_t inherit);

// Test hooks of the close-on-exec fallback. forceFallback makes every
// wrapper create without the atomic flag and set it afterwards;
// failSetfdErrno, when non-zero, makes that step fail with this errno.
struct CxiCloexecTestHooks {
    bool forceFallback;
    int failSetfdErrno;
};
extern CxiCloexecTestHooks cxiCloexecTestHooks;
