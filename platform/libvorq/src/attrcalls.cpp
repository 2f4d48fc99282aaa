// Attributes of objects in a tree: the extended-attribute set of an object opened by
// number (get, and put on a live object), and the four times of a path. Linux keeps the
// change and creation times to itself, so those two are kept in the state table and
// reported in their place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "platform/libvorq/src/scanview.h"
#include "platform/libvorq/src/standin_internal.h"
#include "platform/libvorq/src/xattrbuf.h"

using namespace vorqsi;

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Whether a stored attribute name belongs to the set the two calls move.
bool inSet(std::string_view stored, bool encryption) {
    if (!startsWith(stored, "user.")) return false;
    if (stored == "user.vorq.CLONE" || stored == "user.vorq.CLONESNAP") return false;
    if (startsWith(stored, "user.vorq.encryption.")) return encryption;
    return true;
}

// The object's descriptor can carry attributes (a regular file or a directory opened
// for reading; links and devices are opened as paths only).
bool holdsAttrs(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && !(fl & O_PATH);
}

// The set of fd as stored name -> value; 0 or errno.
int readSet(int fd, bool encryption, std::map<std::string, std::string>& out) {
    out.clear();
    if (!holdsAttrs(fd)) return 0;
    std::string list;
    for (;;) {
        ssize_t n = flistxattr(fd, nullptr, 0);
        if (n < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : lastErr();
        list.resize(static_cast<size_t>(n));
        ssize_t m = flistxattr(fd, list.data(), list.size());
        if (m < 0 && errno == ERANGE) continue;
        if (m < 0) return lastErr();
        list.resize(static_cast<size_t>(m));
        break;
    }
    for (size_t off = 0; off < list.size();) {
        std::string name(list.data() + off);
        off += name.size() + 1;
        if (!inSet(name, encryption)) continue;
        std::string value;
        for (;;) {
            ssize_t n = fgetxattr(fd, name.c_str(), nullptr, 0);
            if (n < 0) break;  // removed since the list
            value.resize(static_cast<size_t>(n));
            ssize_t m = fgetxattr(fd, name.c_str(), value.data(), value.size());
            if (m < 0 && errno == ERANGE) continue;
            if (m >= 0) {
                value.resize(static_cast<size_t>(m));
                out[name] = value;
            }
            break;
        }
    }
    return 0;
}

// The records of a put buffer by stored name; EINVAL for a name that is not valid.
int parsePut(const void* buffer, std::map<std::string, std::string>& out) {
    std::map<std::string, std::string> product;
    if (int e = parseXattrPutBuffer(buffer, product)) return e;
    for (auto& [name, value] : product) {
        std::string stored;
        if (!storedXattrName(name, stored)) return EINVAL;
        out[stored] = std::move(value);
    }
    return 0;
}

}  // namespace

VORQ_EXPORT int vorq_igetattrsx(vorq_ifile_t* file, int flags, void* buffer, int bufferSize, int* neededSize) {
    Call c("vorq_igetattrsx");
    if (!c.usable()) return c.fail(EINVAL);
    c.arg("flags", flags);
    IFileInfo f;
    if (!ifileInfo(file, f) || bufferSize < 0 || (!buffer && bufferSize > 0)) return c.fail(EINVAL);
    if (c.injected(nullptr)) return c.failInjected();
    std::map<std::string, std::string> set;
    if (int e = readSet(f.fd, (flags & VORQ_ATTRS_ENCRYPTION) != 0, set)) return c.fail(e);
    std::string out, product;
    for (const auto& [stored, value] : set)
        if (productXattrName(stored, product)) appendXattrRecord(out, product, value);
    // The end record: a name length of 0 in a padded header.
    if (!out.empty()) out.append(VORQ_XATTR_REC_HDR, '\0');
    if (neededSize) *neededSize = static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(bufferSize)) return c.fail(ENOSPC);
    if (!out.empty()) memcpy(buffer, out.data(), out.size());
    return c.ok();
}

namespace vorqsi {

int putLiveAttrs(Call& c, vorq_ifile_t* file, int flags, const void* buffer) {
    IFileInfo f;
    if (!ifileInfo(file, f)) return c.fail(EINVAL);
    if (f.tree.snap) return c.fail(EROFS);
    if (c.injected(nullptr)) return c.failInjected();
    std::map<std::string, std::string> want, have;
    if (buffer)
        if (int e = parsePut(buffer, want)) return c.fail(e);
    bool encryption = (flags & VORQ_ATTRS_ENCRYPTION) != 0;
    for (auto it = want.begin(); it != want.end();)
        it = inSet(it->first, encryption) ? std::next(it) : want.erase(it);
    if (int e = readSet(f.fd, encryption, have)) return c.fail(e);
    if (want == have) return c.ok();
    if (!holdsAttrs(f.fd)) return c.fail(EPERM);
    TreeData* d = f.tree.data();
    if (d) {
        d->state.refresh();
        struct statx sx {};
        FileState s;
        if (statx(f.fd, "", AT_EMPTY_PATH, statxMask(), &sx) == 0) {
            Identity id = identify(f.tree, sx);
            if (d->state.lookup(id.key, id.naturalGen, s) && (s.flags[0] & kLockedAflags)) return c.fail(EPERM);
        }
    }
    for (const auto& [name, value] : have)
        if (!want.count(name) && fremovexattr(f.fd, name.c_str()) != 0 && errno != ENODATA) return c.fail(lastErr());
    for (const auto& [name, value] : want) {
        auto h = have.find(name);
        if (h != have.end() && h->second == value) continue;
        if (fsetxattr(f.fd, name.c_str(), value.data(), value.size(), 0) != 0) return c.fail(lastErr());
    }
    return c.ok();
}

}  // namespace vorqsi

VORQ_EXPORT int vorq_set_times_path(const char* path, int flags, const vorq_timestruc32_t* times) {
    Call c("vorq_set_times_path");
    if (!c.usable()) return c.fail(EINVAL);
    if (path) c.arg("path", path);
    c.arg("flags", flags);
    if (!path || !times || (flags & ~0x1f)) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    bool follow = !(flags & VORQ_SETTIME_NOFOLLOW);
    Location loc;
    if (int rc = locatePath(path, follow, loc)) return c.fail(rc);
    if (loc.tree.snap) return c.fail(EROFS);
    if (objectAflags(loc.abs) & kLockedAflags) return c.fail(EPERM);
    for (int i = 0; i < 4; ++i)
        if (times[i].tv_nsec > 999999999u) return c.fail(EINVAL);
    struct timespec ts[2];
    for (int i = 0; i < 2; ++i) {
        bool set = flags & (i == 0 ? VORQ_SETTIME_ATIME : VORQ_SETTIME_MTIME);
        ts[i].tv_sec = times[i].tv_sec;
        ts[i].tv_nsec = set ? static_cast<long>(times[i].tv_nsec) : UTIME_OMIT;
    }
    if (flags & (VORQ_SETTIME_ATIME | VORQ_SETTIME_MTIME))
        if (utimensat(AT_FDCWD, loc.abs.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) return c.fail(lastErr());
    StateChanges changes;
    auto text = [](const vorq_timestruc32_t& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); };
    if (flags & VORQ_SETTIME_CTIME) changes.emplace_back("ctime", text(times[2]));
    if (flags & VORQ_SETTIME_CRTIME) changes.emplace_back("crtime", text(times[3]));
    if (changes.empty()) return c.ok();
    TreeData* d = loc.tree.data();
    if (!d) return c.fail(lastErr());
    // The record's key needs the object as it is after the time change.
    struct statx sx {};
    if (statx(AT_FDCWD, loc.abs.c_str(), AT_SYMLINK_NOFOLLOW, statxMask(), &sx) != 0) return c.fail(lastErr());
    Identity id = identify(loc.tree, sx);
    std::string why;
    if (d->state.change(loc.tree.cfg(), id.key, id.naturalGen, changes, &why) != 0) return c.fail(errno);
    return c.ok();
}
