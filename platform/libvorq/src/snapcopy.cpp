// Snapshot copies: the live tree (or a fileset's subtree) copied object by object into
// the snapshot store, keeping what a snapshot keeps (modes, owners, times, hard and
// symbolic links, special files, extended attributes with the ACLs, holes), with a
// manifest that maps each copied inode to its original's number and generations. All
// of it is written under temporary names and renamed into place at the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/libvorq/include/vorq_standin.h"
#include "platform/regularfile.h"
#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

// Removes name below dirfd with everything in it. Relative to descriptors, so a tree
// deeper than the longest path the system takes is removed as well.
int removeAt(int dirfd, const char* name) {
    // The lstat form matters here: a symbolic link is unlinked itself and never followed into its
    // target. A name that is already gone gives 0, here and at both unlink calls, so something
    // else removing entries at the same time does not fail the walk.
    struct stat st {};
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : lastErr();
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT ? 0 : lastErr();
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return lastErr();
    }
    // The first error is kept, but the walk goes on, so as much as possible is removed. One
    // descriptor stays open for each level of the recursion.
    int rc = 0;
    while (struct dirent* de = readdir(dir)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        if (int e = removeAt(fd, n)) rc = rc ? rc : e;
    }
    // closedir also closes fd, which the stream took over from fdopendir. The directory itself
    // goes last, because it must be empty by then; if an entry stayed behind, this fails too, but
    // rc still holds the earlier error.
    closedir(dir);
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) rc = rc ? rc : lastErr();
    return rc;
}

// rm -r; a path that does not exist counts as removed.
int removeTree(const std::string& path) { return removeAt(AT_FDCWD, path.c_str()); }

// Uses lstat, so a dangling symbolic link counts as existing. A failed lstat of whatever kind
// counts as not existing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A name becomes one component below the store, so '/' is refused. The ban on a leading dot
// excludes "." and ".." and also keeps snapshot names apart from the temporary names of a running
// copy, which start with a dot.
bool validSnapName(const char* n) {
    return n && *n && *n != '.' && !strchr(n, '/') && strlen(n) <= 255;
}

// One use copies one tree: copyRoot fills manifest on the way and, on failure, error. Each object
// goes through copyEntry, which makes it, then finish, which sets its metadata, then note, which
// adds its manifest line. The first failure ends the whole copy. What was made so far is left for
// the caller to remove.
class Copier {
public:
    // dev is the device of the live mount, and entries on other devices are left out. The
    // effective user is read once: only for a caller that is not root are EPERM answers to owner
    // and attribute changes tolerated.
    Copier(const TreeRef& live, uint64_t dev) : live_(live), dev_(dev), root_(geteuid() == 0) {}

    // Copies the directory src into the new directory dst (made here); 0 or errno.
    int copyRoot(const std::string& src, const std::string& dst) {
        // s and d are working buffers: copyDir appends each entry's name to them and cuts it off
        // again, so they equal src and dst once more when finish uses them.
        std::string s = src, d = dst;
        int sfd = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sfd < 0) return failAt(src);
        struct statx sx {};
        int rc = 0;
        // The attributes are taken before any entry is copied. mkdir refuses a dst that exists,
        // and mode 0700 keeps others out and the copier able to write until finish sets the real
        // mode.
        if (statx(sfd, "", AT_EMPTY_PATH, statxMask(), &sx) != 0) rc = failAt(src);
        else if (mkdir(dst.c_str(), 0700) != 0) rc = failAt(dst);
        int dfd = rc ? -1 : open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!rc && dfd < 0) rc = failAt(dst);
        if (!rc) rc = copyDir(sfd, dfd, s, d);
        // Runs after the children are in place, since making entries changes the directory's
        // modification time and the real mode might forbid writing.
        if (!rc) rc = finish(AT_FDCWD, dst.c_str(), s, d, sx);
        if (!rc) rc = note(AT_FDCWD, dst.c_str(), sx);
        if (dfd >= 0) close(dfd);
        close(sfd);
        return rc;
    }

    // One line per copied inode, not per name: further hard links add none. It is complete only
    // when copyRoot returned 0.
    std::string manifest;
    std::string error;

private:
    // With err left at 0 the code comes from errno, so call it right after the failing system
    // call. Returning the code lets callers set the message and return in one statement.
    int failAt(const std::string& path, int err = 0) {
        int e = err ? err : lastErr();
        error = path + ": " + strerror(e);
        return e;
    }

    // The manifest line of the copied object dfd/name made from an original with sx.
    int note(int dfd, const char* name, const struct statx& sx) {
        // The copy is looked up again for its inode number, the key under which the manifest is
        // read later. A rename keeps that number, so lines noted under the temporary name stay
        // valid after the tree is moved into place.
        struct stat st {};
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failAt(name);
        // The identity comes from the original's statx and the live tree, so the line ties the
        // copy's inode to the number and generations the original is known by, not to those of the
        // copy.
        Identity id = identify(live_, sx);
        char line[512];
        ObjectFacts f = factsOf(sx);
        using ull = unsigned long long;
        // The form with the birth time is used only when statx really delivered one. The other
        // form leaves it out rather than writing a zero that would read as a real time.
        if (sx.stx_mask & STATX_BTIME)
            snprintf(line, sizeof line, VORQ_STANDIN_MANIFEST_FORMAT_BIRTH, static_cast<ull>(st.st_ino),
                     static_cast<ull>(id.number), static_cast<ull>(id.gen), static_cast<ull>(id.naturalGen),
                     static_cast<long long>(f.ctimeSec), static_cast<ull>(f.ctimeNsec), static_cast<long long>(f.size),
                     static_cast<ull>(f.nlink), static_cast<ull>(f.mode), static_cast<ull>(f.uid),
                     static_cast<ull>(f.gid), static_cast<long long>(sx.stx_btime.tv_sec),
                     static_cast<ull>(sx.stx_btime.tv_nsec));
        else
            snprintf(line, sizeof line, VORQ_STANDIN_MANIFEST_FORMAT_LONG, static_cast<ull>(st.st_ino),
                     static_cast<ull>(id.number), static_cast<ull>(id.gen), static_cast<ull>(id.naturalGen),
                     static_cast<long long>(f.ctimeSec), static_cast<ull>(f.ctimeNsec), static_cast<long long>(f.size),
                     static_cast<ull>(f.nlink), static_cast<ull>(f.mode), static_cast<ull>(f.uid),
                     static_cast<ull>(f.gid));
        manifest += line;
        return 0;
    }

    // sfd and dfd stay the caller's. spath and dpath name the same directories and are needed
    // beside the descriptors for messages, for the attribute calls and as link sources.
    int copyDir(int sfd, int dfd, std::string& spath, std::string& dpath) {
        // fdopendir takes over its descriptor and closedir closes it, so the stream gets a
        // duplicate and sfd stays usable for copyEntry and the caller.
        int rfd = dup(sfd);
        DIR* dir = rfd >= 0 ? fdopendir(rfd) : nullptr;
        if (!dir) {
            if (rfd >= 0) close(rfd);
            return failAt(spath);
        }
        int rc = 0;
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared here and again after each copied entry, whose system calls may have set
        // it.
        errno = 0;
        while (struct dirent* de = readdir(dir)) {
            const char* n = de->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            // The snapshot directory holds the ways into earlier copies, not content.
            if (!live_.cfg().snapdir.empty() && live_.cfg().snapdir == n) continue;
            // Remembering the lengths and cutting back to them lets one buffer serve the whole
            // recursion. For "/m/a" and entry "b", length 4 is kept, the path grows to "/m/a/b"
            // and is then cut to "/m/a".
            size_t sl = spath.size(), dl = dpath.size();
            spath.append("/").append(n);
            dpath.append("/").append(n);
            rc = copyEntry(sfd, dfd, n, spath, dpath);
            spath.resize(sl);
            dpath.resize(dl);
            if (rc) break;
            errno = 0;
        }
        // Reached with errno set only when readdir itself failed. Without this check a directory
        // read halfway would pass as fully copied.
        if (!rc && errno) rc = failAt(spath);
        closedir(dir);
        return rc;
    }

    // Makes the copy of one entry and then its metadata and manifest line. Entries that vanished
    // or lie on another file system return 0 and leave nothing behind, and a further link to a
    // copied inode returns as soon as it is linked.
    int copyEntry(int sfd, int dfd, const char* name, std::string& spath, std::string& dpath) {
        struct statx sx {};
        if (statx(sfd, name, AT_SYMLINK_NOFOLLOW, statxMask(), &sx) != 0) {
            if (errno == ENOENT) return 0;  // removed while we copied: not in the snapshot
            return failAt(spath);
        }
        // Covers mount points inside the tree: the mounted directory is skipped whole, without an
        // empty directory in its place. It also keeps inode numbers unique, which links_ relies
        // on.
        if (makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev_) return 0;  // another file system
        mode_t type = sx.stx_mode & S_IFMT;
        // Directories are excluded because their link count commonly exceeds 1 through their
        // subdirectories. For anything else, the first name met is copied and remembered, and
        // later names become links to that copy. If inode 50 is met as "a" and then as "d/b",
        // "d/b" is linked to the copy of "a".
        if (type != S_IFDIR && sx.stx_nlink > 1) {
            auto it = links_.find(sx.stx_ino);
            if (it != links_.end()) {
                if (linkat(AT_FDCWD, it->second.c_str(), dfd, name, 0) != 0) return failAt(dpath);
                return 0;
            }
            links_.emplace(sx.stx_ino, dpath);
        }
        int rc = 0;
        switch (type) {
        case S_IFDIR: {
            // Made with 0700 whatever the original's mode, so that entries can be made in it even
            // if the original is read-only. finish sets the true mode after copyDir has returned.
            if (mkdirat(dfd, name, 0700) != 0) return failAt(dpath);
            int csfd = openat(sfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (csfd < 0) return failAt(spath);
            // A failure here goes through rc instead of returning, because csfd is open and has to
            // be closed below.
            int cdfd = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (cdfd < 0) rc = failAt(dpath);
            else rc = copyDir(csfd, cdfd, spath, dpath);
            if (cdfd >= 0) close(cdfd);
            close(csfd);
            break;
        }
        case S_IFREG:
            rc = copyFile(sfd, dfd, name, sx, spath, dpath);
            break;
        case S_IFLNK: {
            // readlinkat adds no NUL and returns the count of bytes, so the buffer is cut to it
            // afterwards. A target "a/b" has size 3, the buffer takes 4 and n is 3.
            std::string target(sx.stx_size + 1, '\0');
            ssize_t n = readlinkat(sfd, name, target.data(), target.size());
            if (n < 0) return failAt(spath);
            target.resize(static_cast<size_t>(n));
            if (symlinkat(target.c_str(), dfd, name) != 0) return failAt(dpath);
            break;
        }
        // FIFOs, sockets and device nodes: the node is made anew with the same type and device
        // number and is never opened. A caller who may not make device nodes fails the whole copy
        // at the first one.
        default:
            if (mknodat(dfd, name, type | 0600, makedev(sx.stx_rdev_major, sx.stx_rdev_minor)) != 0)
                return failAt(dpath);
            break;
        }
        // The metadata comes first and the manifest line last, so an object whose owner, mode,
        // attributes or times could not be set gets no line.
        if (!rc) rc = finish(dfd, name, spath, dpath, sx);
        if (!rc) rc = note(dfd, name, sx);
        return rc;
    }

    // Data extents only, so holes stay holes; the size is set at the end.
    int copyFile(int sfd, int dfd, const char* name, const struct statx& sx, const std::string& spath,
                 const std::string& dpath) {
        // Non-blocking: a FIFO put in the file's place since the statx must not hang the copy.
        int in = openat(sfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) return failAt(spath);
        // O_EXCL: the destination must be new. Mode 0600 keeps the content private until finish
        // sets the owner and the mode.
        int out = openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            close(in);
            return failAt(dpath);
        }
        int rc = 0;
        static constexpr size_t kChunk = 1 << 20;
        std::string buf(kChunk, '\0');
        // The size from the earlier statx is what the copy ends up with, so it agrees with the
        // size noted in the manifest even if the file changes during the copy.
        off_t size = static_cast<off_t>(sx.stx_size);
        // Each round finds the next data extent and copies it to the same offset. With data at
        // 0-4096 and 1M-1M+4096 in a 2M file, the first round copies 4096 bytes, the second starts
        // at 1M, and the third gets ENXIO and stops.
        for (off_t pos = 0; !rc && pos < size;) {
            off_t data = lseek(in, pos, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) break;  // only a hole is left
                rc = failAt(spath);
                break;
            }
            off_t hole = lseek(in, data, SEEK_HOLE);
            // Without an answer about the next hole, everything up to the recorded size is taken
            // as data.
            if (hole < 0) hole = size;
            for (off_t at = data; !rc && at < hole;) {
                size_t want = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(kChunk)));
                ssize_t n = pread(in, buf.data(), want, at);
                if (n < 0) rc = failAt(spath);
                // 0 means the file became shorter than the extent promised. The rest of the extent
                // is skipped, and the final ftruncate fills the copy with zeros up to the recorded
                // size.
                if (n <= 0) break;
                // pwrite may take less than asked, so the rest is written again from where it
                // stopped. A write of 0 bytes sets no errno, hence the explicit EIO, which also
                // keeps the loop from spinning.
                for (ssize_t done = 0; !rc && done < n;) {
                    ssize_t w = pwrite(out, buf.data() + done, static_cast<size_t>(n - done), at + done);
                    if (w <= 0) rc = failAt(dpath, w < 0 ? 0 : EIO);
                    else done += w;
                }
                at += n;
            }
            pos = hole;
        }
        // Does two jobs: extends the copy over a hole at the end, which was never written, and
        // cuts off bytes copied past size when the original grew meanwhile.
        if (!rc && ftruncate(out, size) != 0) rc = failAt(dpath);
        // Some file systems report a failed write only at close, so the result counts unless an
        // earlier error is already held.
        if (close(out) != 0 && !rc) rc = failAt(dpath);
        close(in);
        return rc;
    }

    // Owner, mode, attributes (with the ACLs), then the times, which the others change.
    int finish(int dfd, const char* name, const std::string& spath, const std::string& dpath,
               const struct statx& sx) {
        bool link = S_ISLNK(sx.stx_mode);
        // The owner goes before the mode because a change of owner can clear the set-user-ID and
        // set-group-ID bits. A caller that is not root may get EPERM here, and the copy then keeps
        // the caller as owner.
        if (fchownat(dfd, name, sx.stx_uid, sx.stx_gid, AT_SYMLINK_NOFOLLOW) != 0 && (root_ || errno != EPERM))
            return failAt(dpath);
        // Skipped for symbolic links: fchmodat would follow the link and change its target.
        if (!link && fchmodat(dfd, name, sx.stx_mode & 07777, 0) != 0) return failAt(dpath);
        // After the mode, because a chmod rewrites the mask of an access ACL that is already in
        // place.
        if (int rc = copyXattrs(spath, dpath)) return rc;
        struct timespec times[2] = {{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec},
                                    {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec}};
        if (utimensat(dfd, name, times, AT_SYMLINK_NOFOLLOW) != 0) return failAt(dpath);
        return 0;
    }

    // Works by path with the calls that do not follow links, so a symbolic link's own attributes
    // are read. A source file system without attributes gives 0, as there is nothing to copy.
    int copyXattrs(const std::string& spath, const std::string& dpath) {
        ssize_t n = llistxattr(spath.c_str(), nullptr, 0);
        if (n < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : failAt(spath);
        if (n == 0) return 0;
        std::string names(static_cast<size_t>(n), '\0');
        n = llistxattr(spath.c_str(), names.data(), names.size());
        if (n < 0) return failAt(spath);
        std::string value;
        // The list is a run of NUL-terminated names, so each step moves by the name's length plus
        // one: "user.a" occupies 7 bytes.
        for (size_t off = 0; off < static_cast<size_t>(n);) {
            const char* attr = names.data() + off;
            off += strlen(attr) + 1;
            ssize_t vn = lgetxattr(spath.c_str(), attr, nullptr, 0);
            if (vn < 0) {
                // The attribute was removed after the list was read, so it is left out like a file
                // that vanished.
                if (errno == ENODATA) continue;
                return failAt(spath);
            }
            value.resize(static_cast<size_t>(vn));
            vn = lgetxattr(spath.c_str(), attr, value.data(), value.size());
            if (vn < 0) return failAt(spath);
            if (lsetxattr(dpath.c_str(), attr, value.data(), static_cast<size_t>(vn), 0) != 0) {
                // Attributes this file system or this user cannot carry are not copied.
                if (errno == ENOTSUP || errno == EOPNOTSUPP || (!root_ && errno == EPERM)) continue;
                return failAt(dpath);
            }
        }
        return 0;
    }

    // Gives note the live numbering and copyDir the name of the snapshot directory to skip.
    TreeRef live_;
    uint64_t dev_;
    bool root_;
    std::unordered_map<uint64_t, std::string> links_;  // original inode -> first copy's path
};

// Copies the whole state table file, up to its last complete record.
int copyStateTable(const std::string& from, const std::string& to, std::string& error) {
    // A live table without a file yet (ENOENT) leaves text empty and gives an empty copy, so the
    // snapshot still gets its state file.
    std::string text;
    if (int e = standinfile::readRegular(from, text); e && e != ENOENT) {
        error = standinfile::describe(from, e);
        return e;
    }
    // Records end with a newline, so what follows the last one may be a record still being
    // appended. "a\nb\nc" has its last newline at 3 and is cut to 4 bytes, "a\nb\n". Without a
    // newline nothing is kept.
    size_t nl = text.find_last_of('\n');
    text.resize(nl == std::string::npos ? 0 : nl + 1);
    FILE* o = fopen(to.c_str(), "wxe");
    if (!o) {
        error = to + ": " + strerror(errno);
        return lastErr();
    }
    bool ok = fwrite(text.data(), 1, text.size(), o) == text.size();
    // stdio may hold bytes back until fclose, so a full fwrite alone does not prove that the text
    // was written.
    if (fclose(o) != 0) ok = false;
    if (!ok) {
        error = to + ": " + strerror(errno ? errno : EIO);
        return lastErr();
    }
    return 0;
}

// path must be new. A write shorter than the text is not continued but reported as EIO, and fsync
// comes before close, so success means the text has been handed to the disk.
int writeText(const std::string& path, const std::string& text, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + strerror(errno);
        return lastErr();
    }
    ssize_t w = write(fd, text.data(), text.size());
    int e = w == static_cast<ssize_t>(text.size()) ? 0 : (w < 0 ? lastErr() : EIO);
    if (!e && fsync(fd) != 0) e = lastErr();
    if (close(fd) != 0 && !e) e = lastErr();
    if (e) error = path + ": " + strerror(e);
    return e;
}

// The store directory of one file system and the three places of one snapshot in it: the copied
// tree, its manifest and its state table copy.
struct StorePaths {
    std::string store, copy, map, attrs;
};

// EINVAL stands for a missing or refused name and ENOENT for an unknown file system, so after
// ENOENT fsName is not null. Nothing on disk is looked at here.
int storePaths(const char* fsName, const char* snapName, std::shared_ptr<FsRuntime>& fs, StorePaths& p) {
    if (!fsName || !validSnapName(snapName)) return EINVAL;
    fs = fsRuntime(fsName);
    if (!fs) return ENOENT;
    p.store = snapshotStore(*fs->config, fs->cfg);
    p.copy = p.store + "/" + snapName;
    p.map = p.copy + ".map";
    p.attrs = p.copy + ".attrs";
    return 0;
}

}  // namespace

VORQ_EXPORT int vorq_standin_snapshot_copy(const char* fsName, const char* snapName, const char* fileset,
                                           char* err, size_t errSize) {
    Call c("vorq_standin_snapshot_copy");
    std::string error;
    // Every way out passes here, so err is always filled when given: with the message, cut to
    // errSize, or with an empty text on success.
    auto done = [&](int e) {
        if (err && errSize) snprintf(err, errSize, "%s", error.c_str());
        return e ? c.fail(e) : c.ok();
    };
    if (!c.usable()) return done(EINVAL);
    std::shared_ptr<FsRuntime> fs;
    StorePaths p;
    if (int e = storePaths(fsName, snapName, fs, p)) {
        error = e == ENOENT ? std::string("unknown file system ") + fsName : "bad file system or snapshot name";
        return done(e);
    }
    const FsCfg& cfg = fs->cfg;
    std::string src = cfg.mount;
    // Null, empty and "root" all mean the whole mount, since the root fileset has no entry in the
    // configuration's list.
    if (fileset && *fileset && strcmp(fileset, "root") != 0) {
        const FilesetCfg* f = cfg.fileset(fileset);
        if (!f) {
            error = std::string("unknown fileset ") + fileset;
            return done(ENOENT);
        }
        src += "/" + f->junction;
    }
    // Leftovers count too: a lone manifest or state file already blocks the name until the
    // snapshot is discarded.
    if (exists(p.copy) || exists(p.map) || exists(p.attrs)) {
        error = "snapshot " + std::string(snapName) + " exists in " + p.store;
        return done(EEXIST);
    }
    struct stat storeSt {};
    if (stat(p.store.c_str(), &storeSt) != 0 || !S_ISDIR(storeSt.st_mode)) {
        error = "no snapshot store " + p.store;
        return done(ENOENT);
    }
    TreeRef live = fs->liveRef(fs);
    // Takes in records appended by other processes, so that the aliases and generation overrides
    // in them can reach the manifest.
    if (TreeData* d = live.data()) d->state.refresh();
    struct stat rootSt {};
    if (stat(cfg.mount.c_str(), &rootSt) != 0) {
        error = cfg.mount + ": " + strerror(errno);
        return done(lastErr());
    }

    // Snapshot "s1" copied by process 4711 is built as ".s1.tmp.4711". The process number keeps
    // two processes apart, and building inside the store keeps the renames within one directory.
    std::string tag = "." + std::string(snapName) + ".tmp." + std::to_string(getpid());
    std::string tmpCopy = p.store + "/" + tag, tmpMap = tmpCopy + ".map", tmpAttrs = tmpCopy + ".attrs";
    Copier copier(live, rootSt.st_dev);
    int e = copier.copyRoot(src, tmpCopy);
    if (e) error = copier.error;
    if (!e) e = writeText(tmpMap, copier.manifest, error);
    if (!e) e = copyStateTable(stateTablePath(*fs->config, cfg), tmpAttrs, error);
    // Into place: the state copy and the manifest before the copy, which marks it whole.
    if (!e && rename(tmpAttrs.c_str(), p.attrs.c_str()) != 0) e = lastErr(), error = p.attrs + ": " + strerror(e);
    if (!e && rename(tmpMap.c_str(), p.map.c_str()) != 0) e = lastErr(), error = p.map + ": " + strerror(e);
    // The last step: once it succeeds nothing can fail any more. The comma makes the error text
    // part of the condition's one statement.
    if (!e && rename(tmpCopy.c_str(), p.copy.c_str()) != 0) e = lastErr(), error = p.copy + ": " + strerror(e);
    // Manifest and state copy may already have their final names, so these are removed as well.
    // p.copy is not listed, because on failure its rename did not take place. Missing paths count
    // as removed, and errors of the clean-up do not replace e.
    if (e) {
        for (const std::string& path : {tmpCopy, tmpMap, tmpAttrs, p.map, p.attrs}) removeTree(path);
        return done(e);
    }
    return done(0);
}

VORQ_EXPORT int vorq_standin_snapshot_discard(const char* fsName, const char* snapName) {
    Call c("vorq_standin_snapshot_discard");
    if (!c.usable()) return c.fail(EINVAL);
    std::shared_ptr<FsRuntime> fs;
    StorePaths p;
    if (int e = storePaths(fsName, snapName, fs, p)) return c.fail(e);
    int e = 0;
    // All three are tried even if one fails, and the first error is returned. Missing parts count
    // as removed, so a discard can be repeated and succeeds for a snapshot that does not exist.
    for (const std::string& path : {p.copy, p.map, p.attrs})
        if (int r = removeTree(path)) e = e ? e : r;
    return e ? c.fail(e) : c.ok();
}
