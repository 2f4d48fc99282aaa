// The kernel's extended-attribute form of a POSIX ACL (system.posix_acl_access and
// _default), for tests that put an ACL on a file without the acl tools.
#pragma once

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kacl {

struct Entry {
    uint16_t tag;   // ACL_USER_OBJ, ACL_USER, ...
    uint16_t perm;  // 4 read, 2 write, 1 execute
    uint32_t id;    // for ACL_USER and ACL_GROUP
};

inline std::string encode(std::initializer_list<Entry> entries) {
    std::string a;
    auto put = [&](const void* p, size_t n) { a.append(static_cast<const char*>(p), n); };
    uint32_t version = POSIX_ACL_XATTR_VERSION;
    put(&version, 4);
    for (const Entry& e : entries) {
        uint32_t id = (e.tag == ACL_USER || e.tag == ACL_GROUP) ? e.id : static_cast<uint32_t>(ACL_UNDEFINED_ID);
        put(&e.tag, 2);
        put(&e.perm, 2);
        put(&id, 4);
    }
    return a;
}

// Owner rw-, user 1000 r--, group r--, mask r--, other ---.
inline std::string ownerUserGroupMask() {
    return encode({{ACL_USER_OBJ, 6, 0}, {ACL_USER, 4, 1000}, {ACL_GROUP_OBJ, 4, 0}, {ACL_MASK, 4, 0}, {ACL_OTHER, 0, 0}});
}

}  // namespace kacl
