// Objects opened by number and their directory entries. An entry carries the number and
// generation a scan reports for the object (one statx per entry; with "dirent-generation
// none" no statx and generation 0), the DT_ type and the junction flags of fileset
// junctions. "." and ".." come first; the root's ".." is the root itself. Objects open
// by name from a descriptor of their directory, never by a whole path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <sys/xattr.h>

#include "platform/libvorq/src/scanview.h"
#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

constexpr uint32_t kIFileMagic = 0x4C494651;

struct IFile : vorq_ifile {
    uint32_t magic = kIFileMagic;
    std::mutex mu;
    int fd = -1;
    DIR* dir = nullptr;     // over fd, made at the first read
    bool isDir = false;
    bool isRoot = false;
    bool writable = false;  // opened with flag 1 on a live tree
    uint64_t number = 0, gen = 0;
    uint64_t key = 0;       // the state table's number of the object
    std::string fsRel;      // the directory relative to the live mount, for junction flags
    int dotsGiven = 0;      // "." and ".." handed out so far
    vorq_direntx64_t entry{};
    bool changedRead = false;                // the changed names are listed
    std::vector<vorq_direntx64_t> changed;   // of vorq_ireaddirx64
    size_t changedGiven = 0;
    ~IFile() override {
        if (dir) closedir(dir);
        if (fd >= 0) close(fd);
    }
};

IFile* liveIFile(vorq_ifile_t* p) {
    if (!isLive(p, Kind::IFile)) return nullptr;
    // A restore target's open inode is a vorq_ifile of another kind.
    IFile* f = dynamic_cast<IFile*>(p);
    return f && f->magic == kIFileMagic ? f : nullptr;
}

std::string joinRel(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "/" + b;
}

// A descriptor (the caller's) of directory dir of view v of tree t, from a cache per tree
// shared by the threads: objects opened by number are looked up by name from their
// directory's descriptor, and a walk finds the parent of each directory it opens kept.
int openDirectory(const TreeRef& t, const IndexView& v, uint32_t dir) {
    static std::mutex mu;
    static auto* caches = new std::map<std::string, std::unique_ptr<DirFdCache>>;  // to the end
    const std::string root = indexRoot(t);
    std::lock_guard lock(mu);
    std::unique_ptr<DirFdCache>& cache = (*caches)[root];
    if (!cache) cache = std::make_unique<DirFdCache>(root);
    int fd = cache->fd(v, dir);
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Opens the object of entry e read-only; the descriptor, or -1 with errno. ENOENT when
// the name now leads to another object.
int openEntry(const TreeRef& t, const IndexView& v, const IndexView::Entry& e, bool* isDir, bool write = false) {
    // The root by its path; anything else by its name in its directory.
    int dirfd = AT_FDCWD;
    std::string rootPath;
    const char* name = nullptr;
    if (e.child == IndexView::kSelf) {
        rootPath = indexRoot(t);
        name = rootPath.c_str();
    } else {
        dirfd = openDirectory(t, v, e.dir);
        if (dirfd < 0) return -1;
        name = v.name(e);
    }
    struct DirFd {
        int fd;
        ~DirFd() {
            if (fd >= 0) close(fd);
        }
    } parent{dirfd == AT_FDCWD ? -1 : dirfd};
    if (write) {
        // Only regular files are written by number.
        int wfd = openat(dirfd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (wfd < 0) return fail(errno == ELOOP || errno == EISDIR ? EINVAL : lastErr());
        struct stat st {};
        if (fstat(wfd, &st) != 0 || st.st_ino != v.realIno(e) || !S_ISREG(st.st_mode)) {
            int err = S_ISREG(st.st_mode) ? ENOENT : EINVAL;
            close(wfd);
            return fail(err);
        }
        *isDir = false;
        return wfd;
    }
    int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && (errno == ELOOP || errno == ENXIO || errno == EWOULDBLOCK))
        fd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(lastErr());
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_ino != v.realIno(e)) {
        close(fd);
        return fail(ENOENT);
    }
    *isDir = S_ISDIR(st.st_mode);
    return fd;
}

void setEntry(vorq_direntx64_t& d, uint64_t number, uint64_t gen, unsigned type, uint32_t flags,
              const char* name) {
    d.d_version = VORQ_DIRENT_VERSION;
    d.d_reclen = VORQ_DIRENTX64_RECLEN;
    d.d_type = static_cast<uint16_t>(type);
    d.d_ino = number;
    d.d_gen = gen;
    d.d_flags = flags;
    size_t n = strnlen(name, sizeof d.d_name - 1);
    memcpy(d.d_name, name, n);
    d.d_name[n] = '\0';
}

// Number of an object of the tree from its real inode, without a stat.
uint64_t numberOf(const TreeRef& t, TreeData* d, uint64_t realIno) {
    if (!t.snap) {
        uint64_t key = liveNumber(t.cfg(), realIno);
        uint64_t alias = d ? d->state.aliasOfKey(key, nullptr) : 0;
        return alias ? alias : key;
    }
    Identity id;
    return d && d->manifest.lookup(realIno, id) ? id.number : realIno;
}

// The entry of name (d_ino, d_type from readdir) in the directory fd of tree t, whose
// path relative to the live mount is fsRel; false when the object is gone.
bool describeEntry(const TreeRef& t, TreeData* d, int fd, const std::string& fsRel, const char* name,
                   uint64_t dIno, unsigned type, vorq_direntx64_t& out) {
    bool exact = t.cfg().direntGenExact;
    uint64_t number = numberOf(t, d, dIno), gen = 0;
    if (exact) {
        struct statx sx {};
        if (statx(fd, name, AT_SYMLINK_NOFOLLOW, statxMask(), &sx) != 0) return false;
        Identity id = identify(t, sx);
        number = id.number;
        gen = id.gen;
        type = IFTODT(sx.stx_mode);
    } else if (type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        type = IFTODT(st.st_mode);
    }
    uint32_t flags = type == DT_DIR ? junctionFlags(t.cfg(), joinRel(fsRel, name)) : 0;
    setEntry(out, number, gen, type, flags, name);
    return true;
}

// Every entry of the directory fd (without "." and ".." and the snapshot directory).
int listEntries(const TreeRef& t, int fd, const std::string& fsRel, std::vector<vorq_direntx64_t>& out) {
    TreeData* d = t.data();
    int rfd = dup(fd);
    DIR* dir = rfd >= 0 ? fdopendir(rfd) : nullptr;
    if (!dir) {
        if (rfd >= 0) close(rfd);
        return lastErr();
    }
    rewinddir(dir);
    int rc = 0;
    for (;;) {
        errno = 0;
        struct dirent64* de = readdir64(dir);
        if (!de) {
            if (errno) rc = lastErr();
            break;
        }
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (!t.cfg().snapdir.empty() && t.cfg().snapdir == name) continue;
        vorq_direntx64_t e{};
        if (describeEntry(t, d, fd, fsRel, name, de->d_ino, de->d_type, e)) out.push_back(e);
    }
    closedir(dir);
    return rc;
}

// The changed names of directory f against the older side of an incremental scan.
int listChanged(IFile& f, const IncrementalView& old) {
    std::vector<vorq_direntx64_t> now, before;
    if (int e = listEntries(f.tree, f.fd, f.fsRel, now)) return e;
    auto it = old.view->dirByNumber.find(f.number);
    if (it != old.view->dirByNumber.end()) {
        const IndexView::Dir& od = old.view->dirs[it->second];
        int fd = openDirectory(old.tree, *old.view, it->second);
        if (fd < 0) return lastErr();
        int e = listEntries(old.tree, fd, joinRel(old.tree.base, od.rel), before);
        close(fd);
        if (e) return e;
    }
    // A name is the same entry when it leads to the same object: the same
    // number and, when both sides know it, the same generation (a reused
    // number under the old name is a new object).
    auto key = [](const vorq_direntx64_t& e) { return std::make_tuple(std::string(e.d_name), e.d_ino, e.d_gen); };
    std::set<std::tuple<std::string, uint64_t, uint64_t>> had, has;
    for (const auto& e : before) had.insert(key(e));
    for (const auto& e : now) has.insert(key(e));
    f.changed.clear();
    for (const auto& e : now)
        if (!had.count(key(e))) f.changed.push_back(e);
    for (auto e : before)
        if (!has.count(key(e))) {
            e.d_type = static_cast<uint16_t>(e.d_type + VORQ_DE_DELETED);
            f.changed.push_back(e);
        }
    f.changedRead = true;
    f.changedGiven = 0;
    return 0;
}

// Fills f.entry with the next entry of the directory; false at the end, -1 on error.
int nextEntry(IFile& f) {
    const TreeRef& t = f.tree;
    bool exact = t.cfg().direntGenExact;
    if (f.dotsGiven == 0) {
        ++f.dotsGiven;
        setEntry(f.entry, f.number, exact ? f.gen : 0, DT_DIR, 0, ".");
        return 1;
    }
    if (f.dotsGiven == 1) {
        ++f.dotsGiven;
        uint64_t number = f.number, gen = f.gen;
        if (!f.isRoot) {
            struct statx sx {};
            if (statx(f.fd, "..", 0, statxMask(), &sx) != 0) return fail(lastErr());
            Identity id = identify(t, sx);
            number = id.number;
            gen = id.gen;
        }
        setEntry(f.entry, number, exact ? gen : 0, DT_DIR, 0, "..");
        return 1;
    }
    TreeData* d = t.data();
    if (!f.dir) {
        // Reading goes through a duplicate, so the descriptor stays usable for statx.
        int rfd = dup(f.fd);
        if (rfd < 0 || !(f.dir = fdopendir(rfd))) {
            if (rfd >= 0) close(rfd);
            return fail(lastErr());
        }
    }
    for (;;) {
        errno = 0;
        struct dirent64* de = readdir64(f.dir);
        if (!de) {
            if (errno) return fail(lastErr());
            // The C library reads a removed directory as ended; it is gone.
            struct stat st {};
            if (fstat(f.fd, &st) == 0 && st.st_nlink == 0) return fail(ENOENT);
            return 0;
        }
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (!t.cfg().snapdir.empty() && t.cfg().snapdir == name) continue;  // the snapshot directory is hidden
        if (!describeEntry(t, d, f.fd, f.fsRel, name, de->d_ino, de->d_type, f.entry)) continue;  // gone
        return 1;
    }
}

}  // namespace

VORQ_EXPORT vorq_ifile_t* vorq_iopen64(vorq_fssnap_handle* h, vorq_ino64_t ino, int openFlags,
                                       const vorq_iattr64_t* iattr, const char* symlink) {
    Call c("vorq_iopen64");
    if (!c.usable()) return c.failNull<vorq_ifile_t>(EINVAL);
    c.arg("ino", static_cast<long long>(ino));
    if (!isLive(h, Kind::Handle) || !h->tree.valid()) return c.failNull<vorq_ifile_t>(EINVAL);
    // Writing and creating by number are the restore's, into a restore target's store.
    bool write = false;
    if (openFlags != 0) {
        c.arg("flags", openFlags);
        // Flag 1 on the live tree of a file system that is no restore target
        // opens an existing regular file for writing; a snapshot is read-only.
        if (openFlags != VORQ_IOPEN_WRITE || h->tree.cfg().restoreTarget)
            return restoreIopen64(c, h, ino, openFlags, iattr, symlink);
        if (h->tree.snap) return c.failNull<vorq_ifile_t>(EROFS);
        write = true;
    }
    if (c.injected(nullptr)) return c.failInjectedNull<vorq_ifile_t>();
    const TreeRef& t = h->tree;
    TreeData* d = t.data();
    if (!d) return c.failNull<vorq_ifile_t>(lastErr());
    int err = 0;
    const IndexView::Entry* e = nullptr;
    auto view = d->index.viewWith(ino, &e, &err);
    if (!view) return c.failNull<vorq_ifile_t>(err);
    bool isDir = false;
    int fd = e ? openEntry(t, *view, *e, &isDir, write) : fail(ENOENT);
    if (fd < 0 && e && errno == ENOENT) {
        // Replaced since the index saw it: look once more in a fresh view.
        view = d->index.view(&err);
        e = view ? view->find(ino) : nullptr;
        fd = e ? openEntry(t, *view, *e, &isDir, write) : fail(view ? ENOENT : err);
    }
    if (fd < 0) return c.failNull<vorq_ifile_t>(errno);
    auto f = std::make_unique<IFile>();
    f->tree = t;
    f->fd = fd;
    f->isDir = isDir;
    f->isRoot = e->child == IndexView::kSelf;
    f->writable = write;
    f->fsRel = joinRel(t.base, view->rel(*e));
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, statxMask(), &sx) != 0) return c.failNull<vorq_ifile_t>(lastErr());
    Identity id = identify(t, sx);
    f->number = id.number;
    f->key = id.key;
    f->gen = id.gen;
    IFile* p = f.release();
    registerLive(p, Kind::IFile);
    return c.ok<vorq_ifile_t>(p);
}

VORQ_EXPORT int vorq_ireaddir64(vorq_ifile_t* ifile, const vorq_direntx64_t** dirent) {
    Call c("vorq_ireaddir64");
    if (!c.usable()) return c.fail(EINVAL);
    IFile* f = liveIFile(ifile);
    if (!f || !dirent) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    std::lock_guard lock(f->mu);
    *dirent = nullptr;
    if (!f->isDir) return c.fail(ENOTDIR);
    int rc = nextEntry(*f);
    if (rc < 0) return c.fail(errno);
    if (rc > 0) *dirent = &f->entry;
    return c.ok();
}

VORQ_EXPORT int vorq_ireaddirx64(vorq_ifile_t* ifile, vorq_iscan_t* scan, const vorq_direntx64_t** dirent) {
    Call c("vorq_ireaddirx64");
    if (!c.usable()) return c.fail(EINVAL);
    IFile* f = liveIFile(ifile);
    const IncrementalView* inc = nullptr;
    if (!f || !dirent || scanKind(scan, &inc) != 0 || !inc) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    std::lock_guard lock(f->mu);
    *dirent = nullptr;
    if (!f->isDir) return c.fail(ENOTDIR);
    if (!f->changedRead)
        if (int e = listChanged(*f, *inc)) return c.fail(e);
    if (f->changedGiven < f->changed.size()) *dirent = &f->changed[f->changedGiven++];
    return c.ok();
}

VORQ_EXPORT int vorq_igetxattr(vorq_ifile_t* ifile, char* buffer, int bufferSize) {
    Call c("vorq_igetxattr");
    if (!c.usable()) return c.fail(EINVAL);
    IFile* f = liveIFile(ifile);
    if (!f || !buffer || bufferSize < 1) return c.fail(EINVAL);
    size_t n = strnlen(buffer, static_cast<size_t>(bufferSize));
    if (n == static_cast<size_t>(bufferSize)) return c.fail(EINVAL);
    std::string product(buffer, n), stored;
    c.arg("name", product);
    if (!storedXattrName(product, stored)) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    std::lock_guard lock(f->mu);
    // An object opened as a path only (a symbolic link, a device) carries no attributes.
    int fl = fcntl(f->fd, F_GETFL);
    if (fl >= 0 && (fl & O_PATH)) return c.fail(ENOENT);
    ssize_t got = fgetxattr(f->fd, stored.c_str(), buffer, static_cast<size_t>(bufferSize));
    if (got < 0) {
        int e = lastErr();
        return c.fail(e == ENODATA || e == ENOTSUP || e == EOPNOTSUPP ? ENOENT : e);
    }
    return c.ok(static_cast<int>(got));
}

namespace vorqsi {
bool isLiveReadFile(vorq_ifile_t* ifile) { return liveIFile(ifile) != nullptr; }

bool ifileInfo(vorq_ifile_t* ifile, IFileInfo& out) {
    IFile* f = liveIFile(ifile);
    if (!f) return false;
    out.tree = f->tree;
    out.fd = f->fd;
    out.number = f->number;
    out.gen = f->gen;
    out.isDir = f->isDir;
    return true;
}
}  // namespace vorqsi

VORQ_EXPORT int vorq_iclose(vorq_ifile_t* ifile) {
    Call c("vorq_iclose");
    if (!ifile) return c.ok();
    if (!c.usable()) return c.fail(EINVAL);
    if (!releaseLive(ifile, Kind::IFile)) return c.fail(EINVAL);
    delete ifile;  // an object read by number or a restore target's open inode
    return c.ok();
}

namespace {

// Immutable or append-only in the state table: no data change by number.
bool lockedForWrite(IFile* f) {
    TreeData* d = f->tree.data();
    if (!d) return false;
    d->state.refresh();
    FileState s;
    d->state.lookup(f->key, [&] {
        struct statx sx {};
        return statx(f->fd, "", AT_EMPTY_PATH, statxMask(), &sx) == 0 ? identify(f->tree, sx).naturalGen : 0;
    }(), s);
    return (s.flags[0] & (VORQ_AFLAG_IMMUTABLE | VORQ_AFLAG_APPENDONLY)) != 0;
}

}  // namespace

VORQ_EXPORT int64_t vorq_iwritex(vorq_ifile_t* ifile, const void* buffer, int64_t length, int64_t offset, int hole) {
    Call c("vorq_iwritex");
    if (!c.usable()) return c.fail(EINVAL);
    IFile* f = liveIFile(ifile);
    if (!f || length < 0 || offset < 0 || (!buffer && !hole)) return c.fail(EINVAL);
    c.arg("offset", static_cast<long long>(offset));
    c.arg("len", static_cast<long long>(length));
    if (c.injected(nullptr)) return c.failInjected();
    if (!f->writable) return c.fail(EBADF);
    std::lock_guard lock(f->mu);
    if (lockedForWrite(f)) return c.fail(EROFS);
    if (isCloneParent(f->fd, nullptr)) return c.fail(EPERM);
    if (!buffer) {
        // A hole: the range punched, the size kept unless the hole ends the file.
        struct stat st {};
        if (fstat(f->fd, &st) != 0) return c.fail(lastErr());
        if (length > 0 && offset < st.st_size &&
            fallocate(f->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, std::min(length, st.st_size - offset)) != 0)
            return c.fail(lastErr());
        if (offset + length > st.st_size && ftruncate(f->fd, offset + length) != 0) return c.fail(lastErr());
        c.ok(0);
        return length;
    }
    int64_t done = 0;
    while (done < length) {
        ssize_t n = pwrite(f->fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (done > 0) break;
            return c.fail(n < 0 ? lastErr() : EIO);
        }
        done += n;
    }
    c.ok(0);
    return done;
}
