// Component-wise resolution of a candidate's path.
#include "util/run/exec/safepath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vorqpath.h"

namespace {
// An object that is not where the scan saw it counts as gone.
int goneIfMoved(int e) { return (e == ELOOP || e == ENOTDIR) ? ENOENT : e; }

bool matches(const FileIdentity* expect, UInt64 ino, UInt64 gen) {
    // An expected number of 0 means the scan recorded none, so whatever object is found passes.
    if (!expect || expect->ino == 0) return true;
    if (ino != expect->ino) return false;
    // Generations count only when both sides know one. Expected 12/5 against a found 12/6 fails,
    // which catches an inode number reused for a new file, while a found 12/0 passes on the number
    // alone.
    return expect->gen == 0 || gen == 0 || gen == expect->gen;
}
}  // namespace

SafePath::~SafePath() {
    if (parentFd >= 0) close(parentFd);
}

int SafePath::resolve(const char* path) {
    if (parentFd >= 0) close(parentFd);
    parentFd = -1;
    leafName = "";
    if (!path || !*path) return ENOENT;
    fcString rest(path);
    int end = rest.length();
    while (end > 1 && rest.c_str()[end - 1] == '/') end--;
    const char* p = rest.c_str();
    int lastSlash = -1;
    // Trailing slashes are already cut from end. For "/a/b//" end is 4 and lastSlash 2, which
    // makes the leaf "b"; without a slash lastSlash stays -1 and the whole text is the leaf.
    for (int i = 0; i < end; i++)
        if (p[i] == '/') lastSlash = i;
    leafName = fcString(p + lastSlash + 1, end - lastSlash - 1);
    if (leafName.length() == 0) return EBUSY;  // "/" itself

    int dir = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    int i = 0;
    while (i < lastSlash) {
        while (i < lastSlash && p[i] == '/') i++;
        int j = i;
        while (j < lastSlash && p[j] != '/') j++;
        // Only slashes were left before the leaf, as in "/a//b" once "a" is open.
        if (j == i) break;
        fcString comp(p + i, j - i);
        i = j;
        if (comp == ".") continue;
        int next = openat(dir, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may overwrite errno.
        int e = errno;
        close(dir);
        if (next < 0) return goneIfMoved(e);
        dir = next;
    }
    // Set only on success, so after a failed walk parentFd stays -1 and the destructor has nothing
    // to close.
    parentFd = dir;
    return 0;
}

int SafePath::checkLeaf(const FileIdentity* expect) const {
    uint64_t ino = 0, gen = 0;
    if (vorqpath_fileidat(parentFd, leafName.c_str(), AT_SYMLINK_NOFOLLOW, &ino, &gen) != 0)
        return goneIfMoved(errno ? errno : ENOENT);
    return matches(expect, ino, gen) ? 0 : ENOENT;
}

int SafePath::checkOpen(int fd, const FileIdentity* expect) {
    if (!expect || expect->ino == 0) return 0;
    uint64_t ino = 0, gen = 0;
    if (vorqpath_fileid(fd, &ino, &gen) != 0) return errno ? errno : EIO;
    return matches(expect, ino, gen) ? 0 : ENOENT;
}

int SafePath::openLeaf(const FileIdentity* expect, int& fd) const {
    // O_NONBLOCK keeps the open from hanging when a FIFO now stands at the name.
    fd = openat(parentFd, leafName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return goneIfMoved(errno);
    // The check asks the open descriptor, so a rename after the open cannot change which object
    // was compared.
    if (int e = checkOpen(fd, expect)) {
        close(fd);
        fd = -1;
        return e;
    }
    return 0;
}
