// The rules every operation handler shares: the parent check, and the
// immutable and append-only flags cleared before a repeated call and set
// again from the snapshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "classes/basic/cxiStd.h"
#include "platform/libvorq/include/vorq.h"
#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restoreops.h"
#include "util/restore/restoresnappath.h"

namespace {

// The path with "." and empty components removed and ".." applied.
std::string normalisePath(const char* path) {
    // The result starts with a slash even for a relative path. For "a/./b/../c" the text grows to
    // "/a", then "/a/b", falls back to "/a" and ends as "/a/c". A ".." at the top leaves it empty,
    // which comes back as "/".
    std::string out;
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        const char* e = p;
        while (*e && *e != '/') ++e;
        std::string comp(p, static_cast<size_t>(e - p));
        p = e;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            size_t s = out.rfind('/');
            out.erase(s == std::string::npos ? 0 : s);
            continue;
        }
        out += '/';
        out += comp;
    }
    return out.empty() ? "/" : out;
}

// The layout gives the lengths that sendFlags writes: a header of 16 bytes, then up to two entries
// of 24 bytes.
struct FlagRequest {
    int32_t header[4];
    int32_t entries[2][6];
};

int sendFlags(int fd, int32_t t1, int32_t v1, int32_t t2, int32_t v2, int n, int32_t* answers) {
    FlagRequest r{};
    // The length covers just the entries in use: 40 bytes for one, 64 for two.
    r.header[0] = static_cast<int32_t>(16 + 24 * n);
    r.header[1] = 1;
    r.entries[0][0] = 24;
    r.entries[0][1] = t1;
    r.entries[0][2] = v1;
    r.entries[0][3] = v1 ? -1 : 0;
    if (n > 1) {
        r.entries[1][0] = 24;
        r.entries[1][1] = t2;
        r.entries[1][2] = v2;
    }
    int rc = vorq_fcntl(fd, &r);
    // A failed call that left errno at 0 still has to come back as a failure, hence EIO.
    if (rc != 0) return errno ? errno : EIO;
    if (answers) {
        // Answers come back in the word that carries the value on a set. A caller that wants both
        // passes n as 2; with n as 1 the second entry stays zero.
        answers[0] = r.entries[0][2];
        answers[1] = r.entries[1][2];
    }
    return 0;
}

}  // namespace

// Both paths are compared as text after normalising, so symbolic links are not resolved. Empty or
// null input counts as outside.
bool pathInFileset(const char* path, const char* fsetPath) {
    if (!path || !fsetPath || !*path || !*fsetPath) return false;
    std::string p = normalisePath(path), f = normalisePath(fsetPath);
    if (f == "/") return true;
    // The slash test keeps a sibling out: with fileset "/fs/a", the path "/fs/ab" shares the
    // prefix but has 'b' at index 5.
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

int checkParent(const char* path) {
    char parent[kRestorePathMax];
    // The parent is cut out of a copy, so the caller's path stays whole.
    snprintf(parent, sizeof parent, "%s", path);
    trimPath(parent);
    struct stat st {};
    if (int rc = vorqpath_stat(parent, &st)) return rc;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

int clearImuAndApdFlags(const char* path) {
    // The refusal comes before the open, so nothing outside the fileset loses its flags.
    if (!pathInFileset(path, rctx.fsetPath)) return -1;
    // The name itself, never what a symbolic link planted there points to.
    int fd = -1;
    int rc = cxiOpenRc(path, O_RDONLY | O_NOFOLLOW | 0x800, &fd, cxiNoInherit);
    if (rc != 0) return rc;
    rc = sendFlags(fd, VORQ_PT_SET_IMMUTABLE, 0, VORQ_PT_SET_APPENDONLY, 0, 2, nullptr);
    close(fd);
    return rc;
}

// Flags are read from the snapshot's copy and set on the active file. A flag that is off in the
// snapshot is left as it stands, not cleared.
int restoreImuAndApdFlags(const char* path) {
    char snap[kRestorePathMax];
    uint64_t ino = 0;
    if (int rc = getSnapPath(path, snap, sizeof snap, &ino, nullptr)) return rc;
    int sfd = -1, afd = -1;
    if (int rc = cxiOpenRc(snap, O_RDONLY | O_NOFOLLOW | 0x800, &sfd, cxiNoInherit)) return rc;
    if (int rc = cxiOpenRc(path, O_RDONLY | O_NOFOLLOW | 0x800, &afd, cxiNoInherit)) {
        close(sfd);
        return rc;
    }
    int32_t answers[2] = {0, 0};
    int rc = sendFlags(sfd, VORQ_PT_GET_IMMUTABLE, 0, VORQ_PT_GET_APPENDONLY, 0, 2, answers);
    // Each flag goes in its own request, and a failure of the first skips the second.
    if (rc == 0 && answers[0]) rc = sendFlags(afd, VORQ_PT_SET_IMMUTABLE, 1, 0, 0, 1, nullptr);
    if (rc == 0 && answers[1]) rc = sendFlags(afd, VORQ_PT_SET_APPENDONLY, 1, 0, 0, 1, nullptr);
    close(sfd);
    close(afd);
    return rc;
}
