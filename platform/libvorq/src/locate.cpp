// Which tree a path or descriptor lies in: a live mount, a snapshot copy, the snapshot
// store around the copies (refused with EPERM) or nothing (EINVAL). Paths resolve as
// realpath resolves them, so "//", "." and ".." follow the kernel's rules, but component
// by component from a directory descriptor: one pass over the path however deep it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

std::atomic<uint64_t> lookupSteps{0};

// Links followed in one resolution before it fails with ELOOP, as the kernel's limit.
constexpr int kMaxLinks = 40;

// A directory descriptor that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) close(fd);
        fd = f;
    }
};

// Where a resolution stopped: the canonical form of what resolved ("" for the root) and,
// when a component failed, its errno and where the unresolved tail of the path begins
// (at the slash before the component of the path that failed, links being part of the
// component that named them).
struct Resolution {
    std::string resolved;
    int err = 0;
    size_t tail = 0;
};

// Resolves the absolute path p from a directory descriptor, one component after the
// other, as realpath resolves it: a symbolic link is read where it is met and its target
// resolved in place, ".." goes to the parent of what resolved so far, "." and a final
// slash need a directory, and a result of PATH_MAX bytes or more is ENAMETOOLONG. One
// pass: every component costs one look-up and every link one read.
Resolution resolveFromRoot(const std::string& p) {
    Resolution r;
    Fd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        r.err = lastErr();
        return r;
    }
    bool isDir = true;
    std::vector<size_t> ends;       // where each component of r.resolved begins
    std::string pending = p;        // what is left to resolve: link targets, then p's rest
    size_t pOwn = p.size();         // the last pOwn bytes of pending are p's own text
    size_t at = 0;
    int links = 0;
    // While a link named in p is being resolved: what had resolved before its component,
    // and that component's slash in p.
    bool inLink = false;
    std::string beforeLink;
    size_t linkTail = 0;
    auto failAt = [&](int err, size_t slash) {
        if (inLink) {
            r.resolved = beforeLink;
            slash = linkTail;
        }
        r.err = err;
        r.tail = slash;
        return r;
    };
    while (at < pending.size()) {
        const size_t slash = at;
        const bool ownText = pending.size() - slash <= pOwn;
        // Back in p's own text: the link before it resolved.
        if (ownText) inLink = false;
        const size_t slashInP = ownText ? p.size() - (pending.size() - slash) : linkTail;
        while (at < pending.size() && pending[at] == '/') at++;
        if (at == pending.size()) {
            // A final slash: what it follows must be a directory.
            if (slash < at && !isDir) return failAt(ENOTDIR, slashInP);
            break;
        }
        size_t next = pending.find('/', at);
        if (next == std::string::npos) next = pending.size();
        const std::string name = pending.substr(at, next - at);
        at = next;
        if (name == ".") {
            if (!isDir) return failAt(ENOTDIR, slashInP);
            continue;
        }
        if (name == "..") {
            if (!isDir) return failAt(ENOTDIR, slashInP);
            if (ends.empty()) continue;  // the root's parent is the root
            ++lookupSteps;
            int up = openat(dir.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return failAt(lastErr(), slashInP);
            dir.reset(up);
            r.resolved.resize(ends.back());
            ends.pop_back();
            continue;
        }
        ++lookupSteps;
        int fd = openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            int e = lastErr();
            if (fd >= 0) close(fd);
            return failAt(e, slashInP);
        }
        if (S_ISLNK(st.st_mode)) {
            Fd link(fd);
            if (++links > kMaxLinks) return failAt(ELOOP, slashInP);
            ++lookupSteps;
            char target[PATH_MAX];
            ssize_t n = readlinkat(dir.fd, name.c_str(), target, sizeof target);
            if (n < 0) return failAt(lastErr(), slashInP);
            if (n == 0) return failAt(ENOENT, slashInP);
            if (n == static_cast<ssize_t>(sizeof target)) return failAt(ENAMETOOLONG, slashInP);
            if (ownText) {
                inLink = true;
                beforeLink = r.resolved;
                linkTail = slashInP;
            }
            pOwn = std::min(pOwn, pending.size() - at);
            pending = std::string(target, static_cast<size_t>(n)) + pending.substr(at);
            at = 0;
            if (target[0] == '/') {
                int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) return failAt(lastErr(), slashInP);
                dir.reset(root);
                r.resolved.clear();
                ends.clear();
            }
            isDir = true;
            continue;
        }
        if (r.resolved.size() + 1 + name.size() >= PATH_MAX) {
            close(fd);
            return failAt(ENAMETOOLONG, slashInP);
        }
        ends.push_back(r.resolved.size());
        r.resolved += "/" + name;
        dir.reset(fd);
        isDir = S_ISDIR(st.st_mode);
    }
    return r;
}

// p as an absolute path: relative ones from the current directory; "" when there is none.
std::string absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return "";
    return std::string(cwd) + "/" + p;
}

}  // namespace

uint64_t lookupStepsTaken() { return lookupSteps.load(); }

std::string canonicalPath(const std::string& p) {
    if (p.empty()) {
        errno = ENOENT;
        return "";
    }
    std::string abs = absolute(p);
    if (abs.empty()) return "";
    Resolution r = resolveFromRoot(abs);
    if (r.err) {
        errno = r.err;
        return "";
    }
    return r.resolved.empty() ? "/" : r.resolved;
}

std::string canonicalLoose(std::string p) {
    p = absolute(p);
    if (p.empty()) return "";
    // The deepest prefix that resolves, resolved, and the rest as it stands.
    Resolution r = resolveFromRoot(p);
    if (!r.err) return r.resolved.empty() ? "/" : r.resolved;
    return r.resolved + p.substr(r.tail);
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
