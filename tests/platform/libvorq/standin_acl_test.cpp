// ctest-label: standin
// vorq_getacl: POSIX entries from the mode or from the object's ACL, default ACLs of
// directories, an NFSv4 ACL stored in the per-file state, and the buffer rule: a small
// buffer gets ENOSPC with the full needed size in word 0, always above the size given,
// and nothing is written past the size given.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/libvorq/kernel_acl.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Reads ACLs back through vorq_getacl and compares them as plain lists of entries. The tests
// prepare a file by chmod, by a kernel ACL attribute or by a stored NFSv4 ACL; the fixture's get
// then makes one call, checks the bytes behind the buffer and unpacks the answer into an Answer.
// That answer is a 24-byte header followed by entries of 8 bytes for POSIX or 20 bytes for NFSv4,
// and the expected lengths are built from these sizes.
struct Posix {
    unsigned tag, perm, id;
    bool operator==(const Posix& o) const { return tag == o.tag && perm == o.perm && id == o.id; }
};

// Result of one call. On failure both lists stay empty and only the header is copied; on success
// the version in the header decides which list is filled.
struct Answer {
    int rc = 0, err = 0;
    vorq_acl_t hdr{};
    std::vector<Posix> posix;
    std::vector<vorq_acl_nfs4_ace_t> nfs4;
};

class AclTest : public StandinTest {
protected:
    // One call with a buffer of `size` bytes, followed by a guard that must stay intact.
    Answer get(const std::string& p, uint16_t type, int flags, uint32_t size = 4096) {
        Answer a;
        // The 64 extra bytes are the guard. The call is told only about size, so a changed byte
        // from there on is an overrun.
        std::vector<unsigned char> mem(size + 64, 0xA5);
        vorq_acl_t in{};
        in.acl_len = size;
        in.acl_version = 1;
        in.acl_type = type;
        // Only the first 8 bytes, length, version and type, are input. Copying the whole header
        // would run into the guard when size is 8 and make the check below fail by itself.
        memcpy(mem.data(), &in, 8);
        errno = 0;
        a.rc = vorq_getacl(p.c_str(), flags, mem.data());
        // Saved at once, before the checks and allocations below can change errno.
        a.err = errno;
        for (size_t i = size; i < mem.size(); ++i) EXPECT_EQ(mem[i], 0xA5) << "written past the buffer at " << i;
        // Limited to size, so guard bytes never pass for header fields. With 8 bytes the rest of
        // the header stays zero, but word 0, the needed size, is there.
        memcpy(&a.hdr, mem.data(), std::min<size_t>(sizeof a.hdr, size));
        if (a.rc != 0) return a;
        // On success acl_len is the number of bytes used, header included, so the walk ends there
        // and not at the end of the buffer. Each branch has to advance by its own entry size.
        for (size_t off = sizeof(vorq_acl_t); off < a.hdr.acl_len;) {
            if (a.hdr.acl_version == VORQ_ACL_VERSION_NFS4) {
                vorq_acl_nfs4_ace_t e;
                memcpy(&e, mem.data() + off, sizeof e);
                a.nfs4.push_back(e);
                off += sizeof e;
            } else {
                vorq_acl_posix_entry_t e;
                memcpy(&e, mem.data() + off, sizeof e);
                EXPECT_EQ(e.ace_len, sizeof e);
                a.posix.push_back({e.ace_tag, e.ace_perm, e.ace_id});
                off += sizeof e;
            }
        }
        return a;
    }

    static constexpr int kNative = 640 | VORQ_ACL_FLAG_NATIVE;
};

TEST_F(AclTest, FileWithoutAclGivesThreeEntriesFromTheMode) {
    writeFile(path("f"), "x");
    ASSERT_EQ(chmod(path("f").c_str(), 0640), 0);
    ASSERT_EQ(symlink("f", path("lnk").c_str()), 0);
    basicConf();
    // Mode 0640 split up: owner (tag 1) gets 6, group (tag 2) gets 4, others (tag 3) get 0. The
    // symlink must give the same, because its target is described; a link's own mode on Linux
    // would give 7 three times.
    const std::vector<Posix> want = {{1, 6, 0}, {2, 4, 0}, {3, 0, 0}};
    for (const char* p : {"f", "lnk"}) {
        SCOPED_TRACE(p);
        Answer a = get(path(p), VORQ_ACL_TYPE_ACCESS, kNative);
        ASSERT_EQ(a.rc, 0) << a.err;
        EXPECT_EQ(a.hdr.acl_len, 24u + 3 * 8);
        EXPECT_EQ(a.hdr.acl_version, VORQ_ACL_VERSION_POSIX);
        EXPECT_EQ(a.hdr.acl_nace, 3u);
        EXPECT_EQ(a.posix, want);
    }
}

TEST_F(AclTest, SmallBufferGetsTheNeededSizeAndNothingPastIt) {
    writeFile(path("f"), "x");
    ASSERT_EQ(chmod(path("f").c_str(), 0640), 0);
    basicConf();
    // The full answer takes 24 + 3 * 8 = 48 bytes. The sizes cover the bare input fields, a header
    // without entries, a header with one entry, and one byte too few.
    for (uint32_t size : {8u, 24u, 32u, 47u}) {
        SCOPED_TRACE(size);
        Answer a = get(path("f"), VORQ_ACL_TYPE_ACCESS, kNative, size);
        EXPECT_EQ(a.rc, -1);
        EXPECT_EQ(a.err, ENOSPC);
        EXPECT_EQ(a.hdr.acl_len, 48u);
        EXPECT_GT(a.hdr.acl_len, size) << "a size not above the given one makes the caller loop";
    }
    Answer ok = get(path("f"), VORQ_ACL_TYPE_ACCESS, kNative, 48);
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.posix.size(), 3u);
    // The caller's retry: start small, take word 0, and it ends at the second call.
    uint32_t size = 8;
    int calls = 0;
    for (;;) {
        Answer a = get(path("f"), VORQ_ACL_TYPE_ACCESS, kNative, size);
        ++calls;
        // The bound on calls ends the loop if the reported size never becomes enough; the count
        // check below then fails instead of the test hanging.
        if (a.rc == 0 || a.err != ENOSPC || calls > 3) break;
        // The first call with 8 bytes reports 48, and the second, given 48, succeeds.
        size = a.hdr.acl_len;
    }
    EXPECT_EQ(calls, 2);
}

TEST_F(AclTest, PosixAclAndDefaultAcl) {
    writeFile(path("f"), "x");
    mkdirs("plain");
    mkdirs("withdef");
    basicConf();
    std::string acl = kacl::ownerUserGroupMask();
    ASSERT_EQ(setxattr(path("f").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << strerror(errno);
    ASSERT_EQ(setxattr(path("withdef").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    // The entries keep the order in which they were encoded, but with this interface's tags: 5 is
    // the named user and 4 the mask. Entries that name nobody report id 0, although the kernel
    // form stores its undefined id there.
    const std::vector<Posix> full = {{1, 6, 0}, {5, 4, 1000}, {2, 4, 0}, {4, 4, 0}, {3, 0, 0}};

    Answer a = get(path("f"), VORQ_ACL_TYPE_ACCESS, kNative);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.posix, full);
    EXPECT_EQ(a.hdr.acl_len, 24u + 5 * 8);

    Answer d = get(path("withdef"), VORQ_ACL_TYPE_DEFAULT, kNative);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.hdr.acl_type, VORQ_ACL_TYPE_DEFAULT);
    EXPECT_EQ(d.posix, full);

    Answer none = get(path("plain"), VORQ_ACL_TYPE_DEFAULT, kNative);
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(none.hdr.acl_len, 24u) << "a directory without a default ACL has no entries";
    EXPECT_TRUE(none.posix.empty());

    // A regular file cannot have a default ACL, so it gets ENOTDIR and not the empty list that a
    // directory without one gets.
    Answer notDir = get(path("f"), VORQ_ACL_TYPE_DEFAULT, kNative);
    EXPECT_EQ(notDir.rc, -1);
    EXPECT_EQ(notDir.err, ENOTDIR);
}

TEST_F(AclTest, StoredNfs4AclOnlyWhenAskedFor) {
    writeFile(path("f"), "x");
    ASSERT_EQ(chmod(path("f").c_str(), 0600), 0);
    basicConf();
    // The fields of an entry are type, flags, iflags, mask and who, and a comma separates entries.
    // The second one thus reads back as type 1, flags 0x40, iflags 0, mask 0x2, who 100.
    const char* kv[] = {"nfs4acl=0:0:0x80000000:0x103:1,1:0x40:0:0x2:100"};
    ASSERT_EQ(vorq_standin_set(path("f").c_str(), 1, kv), 0) << vorq_standin_error();
    struct Case {
        const char* why;
        int flags;
        bool nfs4;
    } cases[] = {
        {"native", kNative, true},
        {"nfs4", 640 | VORQ_ACL_FLAG_NFS4, true},
        {"samba asks native", 640 | 0x44, true},
        {"posix", 640 | VORQ_ACL_FLAG_POSIX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Answer a = get(path("f"), VORQ_ACL_TYPE_ACCESS, c.flags);
        ASSERT_EQ(a.rc, 0) << a.err;
        // Asked for POSIX, the call passes over the stored ACL and builds the three entries from
        // the mode.
        if (!c.nfs4) {
            EXPECT_EQ(a.hdr.acl_version, VORQ_ACL_VERSION_POSIX);
            EXPECT_EQ(a.posix.size(), 3u);
            continue;
        }
        EXPECT_EQ(a.hdr.acl_version, VORQ_ACL_VERSION_NFS4);
        EXPECT_EQ(a.hdr.acl_len, 24u + 2 * 20);
        ASSERT_EQ(a.nfs4.size(), 2u);
        EXPECT_EQ(a.nfs4[0].ace_type, 0u);
        EXPECT_EQ(a.nfs4[0].ace_iflags, 0x80000000u);
        EXPECT_EQ(a.nfs4[0].ace_mask, 0x103u);
        EXPECT_EQ(a.nfs4[0].ace_who, 1u);
        EXPECT_EQ(a.nfs4[1].ace_type, 1u);
        EXPECT_EQ(a.nfs4[1].ace_flags, 0x40u);
        EXPECT_EQ(a.nfs4[1].ace_who, 100u);
    }
}

TEST_F(AclTest, Refusals) {
    writeFile(path("f"), "x");
    basicConf();
    struct Case {
        const char* why;
        std::string path;
        uint16_t version, type;
        int err;
    } cases[] = {
        {"missing", path("nope"), 1, 1, ENOENT},
        {"outside", base, 1, 1, EINVAL},
        {"header version", path("f"), 2, 1, EINVAL},
        {"ACL type", path("f"), 1, 3, EINVAL},
    };
    // Each case departs in one point from a request that works, version 1 and type 1 on an
    // existing file inside the file system, so the error can be traced to that point.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        unsigned char buf[256] = {};
        vorq_acl_t in{};
        in.acl_len = sizeof buf;
        in.acl_version = c.version;
        in.acl_type = c.type;
        memcpy(buf, &in, 8);
        errno = 0;
        EXPECT_EQ(vorq_getacl(c.path.c_str(), kNative, buf), -1);
        EXPECT_EQ(errno, c.err);
    }
    unsigned char buf[64] = {};
    errno = 0;
    EXPECT_EQ(vorq_getacl(nullptr, kNative, buf), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_getacl(path("f").c_str(), kNative, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
