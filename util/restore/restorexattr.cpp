// The extended attributes of a snapshot file put on the active file: the
// active file's user attributes (which hold the file system's own ones) are
// replaced by the snapshot file's, the clone attributes excepted, which the
// clone operations own.
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/vorqpath/vorqpath.h"
#include "util/restore/restorectx.h"
#include "util/restore/restoreops.h"
#include "util/restore/restoresnappath.h"

namespace {

bool copiedName(const std::string& n) {
    return n.compare(0, 5, "user.") == 0 && n != "user.vorq.CLONE" && n != "user.vorq.CLONESNAP";
}

// The copied names of path's attributes: 0 or an error number.
int listNames(const char* path, std::set<std::string>& out) {
    for (;;) {
        ssize_t n = llistxattr(path, nullptr, 0);
        if (n < 0) return errno == ENOTSUP ? 0 : errno;
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        ssize_t m = llistxattr(path, buf.data(), buf.size());
        if (m < 0 && errno == ERANGE) continue;
        if (m < 0) return errno;
        for (ssize_t i = 0; i < m;) {
            std::string name(buf.data() + i);
            i += static_cast<ssize_t>(name.size()) + 1;
            if (copiedName(name)) out.insert(name);
        }
        return 0;
    }
}

int readValue(const char* path, const std::string& name, std::vector<char>& value) {
    for (;;) {
        ssize_t n = lgetxattr(path, name.c_str(), nullptr, 0);
        if (n < 0) return errno;
        value.resize(static_cast<size_t>(n));
        ssize_t m = lgetxattr(path, name.c_str(), value.data(), value.size());
        if (m < 0 && errno == ERANGE) continue;
        if (m < 0) return errno;
        value.resize(static_cast<size_t>(m));
        return 0;
    }
}

}  // namespace

int restoreXAttr(const char* path, uint64_t, int) {
    char snap[kRestorePathMax];
    uint64_t snapIno = 0;
    if (int rc = getSnapPath(path, snap, sizeof snap, &snapIno, nullptr)) return rc;
    std::set<std::string> want, have;
    if (int rc = listNames(snap, want)) return rc;
    if (int rc = listNames(path, have)) return rc;
    for (const std::string& n : have)
        if (!want.count(n) && lremovexattr(path, n.c_str()) != 0 && errno != ENODATA) return errno;
    std::vector<char> value;
    for (const std::string& n : want) {
        if (int rc = readValue(snap, n, value)) {
            if (rc == ENODATA) continue;
            return rc;
        }
        if (lsetxattr(path, n.c_str(), value.data(), value.size(), 0) != 0) return errno;
    }
    return 0;
}
