// vorq_getacl: the object's ACL in the product buffer of vorq.h. A POSIX ACL comes from
// the backing file's system.posix_acl_* attribute, or three entries from the mode; an
// NFSv4 ACL only from the per-file state, when the caller asks for nfs4 or native. The
// answer is built aside and copied only when it fits; a small buffer gets ENOSPC with
// the needed size in word 0, which is always larger than the size given.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/libvorq/src/standin_internal.h"

using namespace vorqsi;

namespace {

constexpr size_t kAclHeader = 24;   // entries start here

struct AclAnswer {
    uint16_t version = VORQ_ACL_VERSION_POSIX;
    uint32_t count = 0;
    std::vector<unsigned char> entries;
};

void addPosix(AclAnswer& a, uint8_t tag, uint8_t perm, uint32_t id) {
    vorq_acl_posix_entry_t e{};
    e.ace_len = sizeof e;
    e.ace_perm = perm & 7;
    e.ace_tag = tag;
    e.ace_id = (tag == 5 || tag == 6) ? id : 0;
    const auto* p = reinterpret_cast<const unsigned char*>(&e);
    a.entries.insert(a.entries.end(), p, p + sizeof e);
    ++a.count;
}

// Product tag of a kernel ACL tag; 0 for tags that have none.
uint8_t productTag(uint16_t kernelTag) {
    switch (kernelTag) {
    case ACL_USER_OBJ: return 1;
    case ACL_GROUP_OBJ: return 2;
    case ACL_OTHER: return 3;
    case ACL_MASK: return 4;
    case ACL_USER: return 5;
    case ACL_GROUP: return 6;
    default: return 0;
    }
}

// Reads the kernel's form of a POSIX ACL; 1 found, 0 none, -1 with errno.
int readPosix(const std::string& path, const char* attr, AclAnswer& a) {
    std::vector<unsigned char> raw(256);
    ssize_t n;
    for (;;) {
        n = getxattr(path.c_str(), attr, raw.data(), raw.size());
        if (n >= 0) break;
        if (errno == ERANGE) {
            ssize_t need = getxattr(path.c_str(), attr, nullptr, 0);
            if (need < 0) return errno == ENODATA ? 0 : fail(lastErr());
            raw.resize(static_cast<size_t>(need) + 64);
            continue;
        }
        if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return 0;
        return fail(lastErr());
    }
    size_t hdr = sizeof(posix_acl_xattr_header), ent = sizeof(posix_acl_xattr_entry);
    if (static_cast<size_t>(n) < hdr) return 0;
    for (size_t off = hdr; off + ent <= static_cast<size_t>(n); off += ent) {
        posix_acl_xattr_entry e;
        memcpy(&e, raw.data() + off, ent);
        uint8_t tag = productTag(e.e_tag);
        if (tag) addPosix(a, tag, static_cast<uint8_t>(e.e_perm), e.e_id);
    }
    return 1;
}

void fromMode(AclAnswer& a, uint32_t mode) {
    addPosix(a, 1, (mode >> 6) & 7, 0);
    addPosix(a, 2, (mode >> 3) & 7, 0);
    addPosix(a, 3, mode & 7, 0);
}

// The NFSv4 ACL a test stored in the per-file state; false when there is none.
bool storedNfs4(const Location& loc, AclAnswer& a) {
    TreeData* d = loc.tree.data();
    if (!d || d->state.empty()) return false;
    Identity id = identify(loc.tree, loc.sx);
    FileState s;
    std::vector<vorq_acl_nfs4_ace_t> aces;
    if (!d->state.lookup(id.key, id.naturalGen, s) || s.nfs4acl.empty() || !parseNfs4Acl(s.nfs4acl, aces))
        return false;
    a.version = VORQ_ACL_VERSION_NFS4;
    for (const auto& ace : aces) {
        const auto* p = reinterpret_cast<const unsigned char*>(&ace);
        a.entries.insert(a.entries.end(), p, p + sizeof ace);
        ++a.count;
    }
    return true;
}

}  // namespace

VORQ_EXPORT int vorq_getacl(const char* path, int flags, void* aclP) {
    Call c("vorq_getacl");
    if (!c.usable()) return c.fail(EINVAL);
    if (path) c.arg("path", path);
    c.arg("flags", flags);
    if (!path || !aclP) return c.fail(EINVAL);
    vorq_acl_t hdr;
    memcpy(&hdr, aclP, 8);  // size, version and type: the part every caller fills in
    size_t given = hdr.acl_len;
    if (given < 8 || hdr.acl_version != 1) return c.fail(EINVAL);
    if (hdr.acl_type != VORQ_ACL_TYPE_ACCESS && hdr.acl_type != VORQ_ACL_TYPE_DEFAULT) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.fail(rc);

    bool isDir = S_ISDIR(loc.sx.stx_mode);
    AclAnswer a;
    if (hdr.acl_type == VORQ_ACL_TYPE_DEFAULT) {
        if (!isDir) return c.fail(ENOTDIR);
        if (readPosix(loc.abs, "system.posix_acl_default", a) < 0) return c.fail(errno);
    } else {
        bool nfs4Asked = (flags & (VORQ_ACL_FLAG_NFS4 | VORQ_ACL_FLAG_NATIVE)) != 0;
        if (!nfs4Asked || !storedNfs4(loc, a)) {
            int rc = readPosix(loc.abs, "system.posix_acl_access", a);
            if (rc < 0) return c.fail(errno);
            if (rc == 0) fromMode(a, loc.sx.stx_mode);
        }
    }

    size_t needed = kAclHeader + a.entries.size();
    if (needed > given) {
        failNoSpace(aclP, given, needed);
        return c.fail(ENOSPC);
    }
    auto* out = static_cast<unsigned char*>(aclP);
    vorq_acl_t h{};
    h.acl_len = static_cast<uint32_t>(needed);
    h.acl_version = a.version;
    h.acl_type = hdr.acl_type;
    h.acl_nace = a.count;
    memset(out, 0, kAclHeader);
    memcpy(out, &h, sizeof h);
    if (!a.entries.empty()) memcpy(out + kAclHeader, a.entries.data(), a.entries.size());
    return c.ok();
}

namespace {

// Kernel tag of a product POSIX tag; 0 for an unknown one.
uint16_t kernelTag(uint8_t productTag) {
    switch (productTag) {
    case 1: return ACL_USER_OBJ;
    case 2: return ACL_GROUP_OBJ;
    case 3: return ACL_OTHER;
    case 4: return ACL_MASK;
    case 5: return ACL_USER;
    case 6: return ACL_GROUP;
    default: return 0;
    }
}

// The kernel's attribute form of the POSIX entries of a product buffer; EINVAL for a
// buffer whose entries do not lie within its length or carry unknown tags.
int kernelForm(const unsigned char* buf, const vorq_acl_t& hdr, std::string& out) {
    if (hdr.acl_len < kAclHeader || (hdr.acl_len - kAclHeader) / sizeof(vorq_acl_posix_entry_t) < hdr.acl_nace)
        return EINVAL;
    posix_acl_xattr_header h{};
    h.a_version = POSIX_ACL_XATTR_VERSION;
    out.assign(reinterpret_cast<const char*>(&h), sizeof h);
    for (uint32_t i = 0; i < hdr.acl_nace; ++i) {
        vorq_acl_posix_entry_t e;
        memcpy(&e, buf + kAclHeader + i * sizeof e, sizeof e);
        uint16_t tag = kernelTag(e.ace_tag);
        if (!tag || e.ace_len != sizeof e) return EINVAL;
        posix_acl_xattr_entry k{};
        k.e_tag = tag;
        k.e_perm = e.ace_perm & 7;
        k.e_id = (tag == ACL_USER || tag == ACL_GROUP) ? e.ace_id : ACL_UNDEFINED_ID;
        out.append(reinterpret_cast<const char*>(&k), sizeof k);
    }
    return 0;
}

}  // namespace

// vorq_putacl: the POSIX access (or default) ACL of the buffer set on the object, as
// setfacl would; a buffer of the three base entries alone sets just the mode bits they
// carry, as the kernel does. An immutable or append-only object refuses with EPERM.
VORQ_EXPORT int vorq_putacl(const char* path, int flags, void* aclP) {
    Call c("vorq_putacl");
    if (!c.usable()) return c.fail(EINVAL);
    if (path) c.arg("path", path);
    c.arg("flags", flags);
    if (!path || !aclP) return c.fail(EINVAL);
    vorq_acl_t hdr;
    memcpy(&hdr, aclP, sizeof hdr);
    if (hdr.acl_version != VORQ_ACL_VERSION_POSIX) return c.fail(hdr.acl_version == VORQ_ACL_VERSION_NFS4 ? ENOTSUP : EINVAL);
    if (hdr.acl_type != VORQ_ACL_TYPE_ACCESS && hdr.acl_type != VORQ_ACL_TYPE_DEFAULT) return c.fail(EINVAL);
    if (c.injected(path)) return c.failInjected();
    Location loc;
    if (int rc = locatePath(path, true, loc)) return c.fail(rc);
    if (loc.tree.snap) return c.fail(EROFS);
    if (objectAflags(loc.abs) & kLockedAflags) return c.fail(EPERM);
    std::string raw;
    if (int e = kernelForm(static_cast<const unsigned char*>(aclP), hdr, raw)) return c.fail(e);
    const char* name = hdr.acl_type == VORQ_ACL_TYPE_ACCESS ? "system.posix_acl_access" : "system.posix_acl_default";
    if (hdr.acl_type == VORQ_ACL_TYPE_DEFAULT && !S_ISDIR(loc.sx.stx_mode)) return c.fail(ENOTDIR);
    if (hdr.acl_nace == 0) {
        if (removexattr(loc.abs.c_str(), name) != 0 && errno != ENODATA) return c.fail(lastErr());
        return c.ok();
    }
    if (setxattr(loc.abs.c_str(), name, raw.data(), raw.size(), 0) != 0) return c.fail(lastErr());
    return c.ok();
}
