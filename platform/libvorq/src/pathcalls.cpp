// The stand-in's rules for path-level changes made through the vorqpath seam: the
// injection rules of the seam's call names, and the refusal of a change to an immutable
// or append-only object or to a name in such a directory.
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace vorqsi {

uint32_t objectAflags(const std::string& path) {
    Location loc;
    if (locatePath(path.c_str(), false, loc) != 0) return 0;
    TreeData* d = loc.tree.data();
    if (!d) return 0;
    d->state.refresh();
    Identity id = identify(loc.tree, loc.sx);
    FileState s;
    d->state.lookup(id.key, id.naturalGen, s);
    return s.flags[0];
}

bool isCloneParent(int fd, const char* path) {
    unsigned char v[16];
    ssize_t n = path ? lgetxattr(path, "user.vorq.CLONE", v, sizeof v) : fgetxattr(fd, "user.vorq.CLONE", v, sizeof v);
    return n == 16 && (v[12] & 0x80);
}

}  // namespace vorqsi

namespace {

std::string parentOf(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

constexpr uint32_t kLocked = VORQ_AFLAG_IMMUTABLE | VORQ_AFLAG_APPENDONLY;

}  // namespace

VORQ_EXPORT int vorq_standin_path_check(const char* call, const char* path, int what) {
    Call c(call ? call : "vorqpath_");
    if (!path) return c.fail(EINVAL);
    c.arg("path", path);
    if (c.injected(path)) return c.failInjected();
    if (!c.usable()) return c.ok();  // a bad configuration refuses only the product calls
    int refusal = (what & VORQ_PATHCHECK_EPERM) ? EPERM : EROFS;
    std::string p(path);
    if ((what & VORQ_PATHCHECK_OBJECT) && (objectAflags(p) & kLocked)) return c.fail(refusal);
    if ((what & VORQ_PATHCHECK_PARENT) && (objectAflags(parentOf(p)) & kLocked)) return c.fail(refusal);
    if ((what & VORQ_PATHCHECK_DATA) && isCloneParent(AT_FDCWD, path)) return c.fail(EPERM);
    return c.ok();
}
