// vorq_icreate64: an object made under a number and generation of the caller's choice.
// Linux picks inode numbers itself, so the object is made by name in the directory
// opened by number and the chosen pair is kept as an alias in the tree's state table;
// numbering (scans, directory reads, vorq_stat, the vorqpath seam) reports the alias.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/libvorq/src/scanview.h"
#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

// The file type bits of a DT_ entry type the call makes; 0 for any other.
mode_t typeBits(unsigned dtype) {
    switch (dtype) {
    case DT_REG: return S_IFREG;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    default: return 0;
    }
}

std::string fdPath(int fd) {
    char link[64], buf[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

// The clone form: the parent found by number in the live view, checked against the
// generation and fileset the caller gives; its path in *parentPath. 0 or errno.
int findCloneParent(const TreeRef& t, const IndexView& view, uint64_t number, uint64_t gen, uint32_t fileset,
                    std::string* parentPath) {
    const IndexView::Entry* e = view.find(number);
    if (!e) return ENOENT;
    std::string p = entryPath(t, view, *e);
    struct statx sx {};
    if (statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, statxMask(), &sx) != 0) return lastErr();
    if (!S_ISREG(sx.stx_mode)) return EINVAL;
    if (identify(t, sx).gen != gen) return ESTALE;
    const FilesetCfg* fs = view.fileset(*e);
    if ((fs ? fs->id : 0) != fileset) return EINVAL;
    *parentPath = std::move(p);
    return 0;
}

// Makes the object by name in dirfd; 0 or errno.
int makeObject(int dirfd, const char* name, mode_t type, const char* symlinkText, uint32_t rdev,
               const std::string& dirPath, const std::string& cloneParent) {
    if (!cloneParent.empty()) return cloneCopy(cloneParent.c_str(), (dirPath + "/" + name).c_str());
    int rc = 0;
    switch (type) {
    case S_IFDIR: rc = mkdirat(dirfd, name, 0700); break;
    case S_IFLNK: rc = symlinkat(symlinkText, dirfd, name); break;
    case S_IFREG: {
        int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return lastErr();
        close(fd);
        return 0;
    }
    case S_IFCHR:
    case S_IFBLK: rc = mknodat(dirfd, name, type | 0600, makedev(rdev >> 16, rdev & 0xffffu)); break;
    default: rc = mknodat(dirfd, name, type | 0600, 0); break;
    }
    return rc == 0 ? 0 : lastErr();
}

}  // namespace

VORQ_EXPORT int vorq_icreate64(vorq_ifile_t* dir, const vorq_direntx64_t* entry, const char* symlink,
                               vorq_ino64_t cloneParent, uint64_t cloneParentGen, int rdev, uint32_t cloneParentFileset,
                               int) {
    Call c("vorq_icreate64");
    if (!c.usable()) return c.fail(EINVAL);
    IFileInfo f;
    if (!ifileInfo(dir, f) || !entry || entry->d_version != VORQ_DIRENT_VERSION) return c.fail(EINVAL);
    size_t nlen = strnlen(entry->d_name, 256);
    const char* name = entry->d_name;
    if (nlen == 0 || nlen > 255 || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return c.fail(EINVAL);
    c.arg("name", std::string_view(name, nlen));
    c.arg("ino", static_cast<long long>(entry->d_ino));
    mode_t type = typeBits(entry->d_type);
    if (!type || entry->d_ino == 0 || (type == S_IFLNK && !symlink) || (cloneParent && type != S_IFREG))
        return c.fail(EINVAL);
    if (!f.isDir) return c.fail(ENOTDIR);
    if (f.tree.snap) return c.fail(EROFS);
    std::string dirPath = fdPath(f.fd);
    if (dirPath.empty()) return c.fail(EBADF);
    std::string path = dirPath + "/" + name;
    if (c.injected(path.c_str())) return c.failInjected();
    if (objectAflags(dirPath) & kLockedAflags) return c.fail(EROFS);

    TreeData* d = f.tree.data();
    if (!d) return c.fail(lastErr());
    int err = 0;
    auto view = d->index.view(&err);
    if (!view) return c.fail(err);
    if (view->find(entry->d_ino)) return c.fail(EEXIST);
    std::string parentPath;
    if (cloneParent)
        if (int e = findCloneParent(f.tree, *view, cloneParent, cloneParentGen, cloneParentFileset, &parentPath))
            return c.fail(e);

    if (int e = makeObject(f.fd, name, type, symlink, static_cast<uint32_t>(rdev), dirPath, parentPath))
        return c.fail(e);
    struct statx sx {};
    if (statx(f.fd, name, AT_SYMLINK_NOFOLLOW, statxMask(), &sx) != 0) return c.fail(lastErr());
    Identity id = identify(f.tree, sx);
    StateChanges changes{{"ino", std::to_string(entry->d_ino)}};
    if (entry->d_gen) changes.emplace_back("gen", std::to_string(entry->d_gen));
    std::string why;
    if (d->state.change(f.tree.cfg(), id.key, id.naturalGen, changes, &why) != 0) {
        int e = errno;
        // Nothing is left made under its own number.
        if (type == S_IFDIR) unlinkat(f.fd, name, AT_REMOVEDIR);
        else unlinkat(f.fd, name, 0);
        return c.fail(e);
    }
    return c.ok();
}
