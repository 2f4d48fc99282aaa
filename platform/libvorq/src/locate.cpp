// Which tree a path or descriptor lies in: a live mount, a snapshot copy, the snapshot
// store around the copies (refused with EPERM) or nothing (EINVAL). Paths resolve as
// stat resolves them (realpath), so "//", "." and ".." follow the kernel's rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/libvorq/src/standin_internal.h"

namespace vorqsi {

namespace {

std::string relOf(const std::string& abs, const std::string& dir) {
    if (abs.size() <= dir.size()) return "";
    return abs.substr(dir == "/" ? 1 : dir.size() + 1);
}

bool under(const std::string& path, const std::string& dir) { return pathUnder(path, dir); }
std::string canonical(const std::string& p) { return canonicalPath(p); }

// Fills the tree part of out from a canonical path; 0, EINVAL or EPERM.
int findTree(const std::string& abs, Location& out) {
    for (const auto& fs : allFs()) {
        const FsCfg& f = fs->cfg;
        if (under(abs, f.mount)) {
            out.tree = fs->liveRef(fs);
            out.abs = abs;
            out.rel = relOf(abs, f.mount);
            out.fsRel = out.rel;
            out.fileset = filesetOf(f, out.fsRel);
            return 0;
        }
    }
    for (const auto& fs : allFs()) {
        const FsCfg& f = fs->cfg;
        std::string store = canonical(snapshotStore(*fs->config, f));
        if (store.empty() || !under(abs, store)) continue;
        for (const SnapshotCfg& s : f.snapshots) {
            std::string copy = store + "/" + s.name;
            if (!under(abs, copy)) continue;
            out.tree = fs->copyRef(fs, &s);
            out.tree.root = copy;
            out.abs = abs;
            out.rel = relOf(abs, copy);
            const std::string& base = out.tree.base;
            out.fsRel = base.empty() ? out.rel : (out.rel.empty() ? base : base + "/" + out.rel);
            out.fileset = filesetOf(f, out.fsRel);
            return 0;
        }
        return EPERM;
    }
    return EINVAL;
}

}  // namespace

bool pathUnder(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

std::string canonicalPath(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string canonicalLoose(std::string p) {
    if (p.empty() || p[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return "";
        p = std::string(cwd) + "/" + p;
    }
    std::string c = canonicalPath(p);
    if (!c.empty()) return c;
    // The longest prefix ending before a slash that resolves, resolved, and
    // the rest as it stands. A prefix resolves only when every shorter one
    // does, so the prefixes are taken from the front, each resolved from
    // the one before: a resolved path is short, and the whole costs one
    // pass over p however long it is.
    std::string resolved;
    size_t kept = 0;
    for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
        std::string next = canonicalPath((kept ? resolved : std::string()) + p.substr(kept, slash - kept));
        if (next.empty()) break;
        resolved = std::move(next);
        kept = slash;
    }
    return kept ? resolved + p.substr(kept) : p;
}

int locatePath(const char* path, bool follow, Location& out) {
    if (!path || !*path) return path ? ENOENT : EINVAL;
    // The kernel takes no path of PATH_MAX bytes or more, whatever it names.
    const bool tooLong = strlen(path) >= PATH_MAX;
    std::string p(path);
    std::string abs;
    bool lastIsName = !follow && p.back() != '/';
    if (lastIsName) {
        size_t slash = p.find_last_of('/');
        std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
        std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
        if (base == "." || base == "..") {
            lastIsName = false;
        } else {
            std::string d = canonical(dir);
            if (d.empty()) {
                int e = tooLong ? ENAMETOOLONG : lastErr();
                Location probe;
                return findTree(canonicalLoose(p), probe) == EINVAL ? EINVAL : e;
            }
            abs = d == "/" ? "/" + base : d + "/" + base;
        }
    }
    if (!lastIsName) {
        abs = canonical(p);
        if (abs.empty()) {
            int e = tooLong ? ENAMETOOLONG : lastErr();
            Location probe;
            return findTree(canonicalLoose(p), probe) == EINVAL ? EINVAL : e;
        }
    }
    int rc = findTree(abs, out);
    if (rc) return rc;
    if (statx(AT_FDCWD, abs.c_str(), AT_SYMLINK_NOFOLLOW, statxMask(), &out.sx) != 0) return lastErr();
    return 0;
}

int locateFd(int fd, Location& out) {
    struct statx sx {};
    if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, statxMask(), &sx) != 0) return EBADF;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return EINVAL;
    buf[n] = '\0';
    if (buf[0] != '/') return EINVAL;  // sockets, pipes, anonymous objects
    std::string abs(buf);
    const char kDeleted[] = " (deleted)";
    if (abs.size() > sizeof kDeleted - 1 && abs.compare(abs.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0 &&
        sx.stx_nlink == 0)
        return ENOENT;
    int rc = findTree(abs, out);
    if (rc) return rc;
    out.sx = sx;
    return 0;
}

}  // namespace vorqsi
