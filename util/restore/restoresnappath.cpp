// Snapshot paths and parent cuts. The number of a snapshot path comes from
// the path-number seam: a plain lstat of a snapshot copy gives the copy's
// own number, not the one the scans and the changed-inode table use.
#include "util/restore/restoresnappath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"

int getSnapPath(const char* path, char* out, size_t outSize, uint64_t* ino,
                vorq_fssnap_handle* snap) {
    if (!path || !out || !ino) return EINVAL;
    vorq_fssnap_handle* h = snap ? snap : rctx.oldFsP;
    const char* snapRoot = h ? vorq_get_pathname_from_fssnaphandle(h) : nullptr;
    if (!snapRoot) return errno ? errno : ENOENT;
    size_t fsetLen = strlen(rctx.fsetPath);
    const char* rest = strlen(path) >= fsetLen ? path + fsetLen : "";
    int n = snprintf(out, outSize, "%s%s", snapRoot, rest);
    if (n < 0 || static_cast<size_t>(n) >= outSize) return ENAMETOOLONG;
    uint64_t gen = 0;
    if (vorqpath_fileidat(AT_FDCWD, out, AT_SYMLINK_NOFOLLOW, ino, &gen) != 0)
        return errno ? errno : ENOENT;
    return 0;
}

char* trimPath(char* path) {
    if (!path || !*path) return path;
    size_t len = strlen(path);
    char* slash = path[len - 1] == '/' ? path + len - 1 : strrchr(path, '/');
    if (!slash || slash == path) return path;
    *slash = '\0';
    return path;
}
