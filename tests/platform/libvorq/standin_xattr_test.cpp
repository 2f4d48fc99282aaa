// ctest-label: standin
// Extended attributes in scans: product names ("vorq.X" stored as "user.vorq.X"), raw
// values with NUL bytes and empty values, the named selection, ACLs never shown, EDOM for
// invalid names, and vorq_next_xattr refusing broken buffers without reading past them.
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/libvorq/kernel_acl.h"
#include "tests/platform/libvorq/scan_listing.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// The helpers keep two name forms apart: setAttr writes through the kernel under the stored name,
// attrsOf reads the same inode back through a scan. A test can therefore set "user.vorq.a" and
// expect "vorq.a".
class XattrTest : public StandinTest {
protected:
    // The attributes of one inode from a scan with the given names (n -1: all).
    std::vector<std::pair<std::string, std::string>> attrsOf(uint64_t ino, int n, const char** names, int* err) {
        // Failures go to *err, and out keeps the pairs read before one, so callers must check *err
        // before trusting an empty or short result.
        std::vector<std::pair<std::string, std::string>> out;
        *err = 0;
        vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
        if (!h) {
            *err = errno;
            return out;
        }
        vorq_ino64_t highest = 0;
        vorq_iscan_t* s = vorq_open_inodescan_with_xattrs64(h, nullptr, n, names, &highest);
        if (!s) {
            *err = errno;
            // errno is copied to *err before the handle is freed, because the freeing call may
            // overwrite it.
            vorq_free_fssnaphandle(h);
            return out;
        }
        const vorq_iattr64_t* ia = nullptr;
        const char* buf = nullptr;
        unsigned len = 0;
        // The bounds ino and ino + 1 narrow the scan to one inode. A null ia becomes ENOENT, so an
        // absent inode is not mistaken for one that has no attributes.
        if (vorq_stat_inode_with_xattrs64(s, ino, ino + 1, &ia, &buf, &len) != 0 || !ia) *err = ia ? errno : ENOENT;
        // buf and len are a cursor that vorq_next_xattr moves forward. An inode without attributes
        // starts with len 0, skips the loop and gives an empty result with *err 0.
        while (!*err && len > 0) {
            const char* name = nullptr;
            const char* value = nullptr;
            unsigned vlen = 0;
            if (vorq_next_xattr(s, &buf, &len, &name, &vlen, &value) != 0) {
                *err = errno;
                break;
            }
            if (!name) break;
            // The value is built from its length, not from a terminator, so "a\0b\0" arrives as
            // four bytes and an empty value as an empty string.
            out.emplace_back(name, std::string(value, vlen));
        }
        vorq_close_inodescan(s);
        vorq_free_fssnaphandle(h);
        return out;
    }

    static void setAttr(const std::string& p, const char* name, const std::string& value) {
        // The size is passed explicitly, which keeps embedded NUL bytes. A failed ASSERT leaves
        // only this helper; the calling test goes on.
        ASSERT_EQ(setxattr(p.c_str(), name, value.data(), value.size(), 0), 0) << name << ": " << strerror(errno);
    }
};

TEST_F(XattrTest, ScanDeliversProductNamesAndRawValues) {
    writeFile(path("f"), "x");
    basicConf();
    std::string f = path("f");
    setAttr(f, "user.vorq.a", "xy");
    setAttr(f, "user.empty", "");
    setAttr(f, "user.nul", std::string("a\0b\0", 4));
    // The ACL must really be on the file, or the later checks that no ACL is shown would prove
    // nothing.
    setAttr(f, "system.posix_acl_access", kacl::ownerUserGroupMask());
    int err = 0;
    auto all = attrsOf(realIno(f), -1, nullptr, &err);
    ASSERT_EQ(err, 0);
    // A map merges equal names, so equal sizes show that no name came twice. The sizes are
    // compared before operator[] is used, since that can insert entries.
    std::map<std::string, std::string> m(all.begin(), all.end());
    EXPECT_EQ(m.size(), all.size()) << "each attribute once";
    EXPECT_EQ(m["vorq.a"], "xy");
    EXPECT_EQ(m.count("user.vorq.a"), 0u) << "shown in product form";
    // Presence is asserted first: m["user.empty"] would create an empty string for a missing
    // attribute and the next check would pass.
    ASSERT_EQ(m.count("user.empty"), 1u);
    EXPECT_EQ(m["user.empty"], "");
    EXPECT_EQ(m["user.nul"], std::string("a\0b\0", 4));
    for (const auto& [name, value] : all) EXPECT_NE(name.rfind("system.posix_acl", 0), 0u) << name;

    // Of the five entries one is an ACL, one does not exist and one repeats the first, which
    // leaves vorq.a and user.nul.
    const char* names[] = {"vorq.a", "system.posix_acl_access", "vorq.missing", "user.nul", "vorq.a"};
    auto some = attrsOf(realIno(f), 5, names, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(some.size(), 2u) << "the named ones that exist, ACLs never";
    EXPECT_EQ(some[0].first, "vorq.a");
    EXPECT_EQ(some[1].first, "user.nul");
}

TEST_F(XattrTest, InvalidNamesInTheListGiveEdom) {
    basicConf();
    // The length cases sit on both sides of the limit: "vorq." with 251 letters is 256 bytes and
    // refused, "user." with 250 is 255 and accepted.
    struct Case {
        const char* why;
        std::string name;
        // Selects a null pointer as the list entry, which a std::string cannot express; name is
        // then ignored.
        bool null;
        int err;
    } cases[] = {
        {"empty", "", false, EDOM},
        {"no known prefix", "foo.bar", false, EDOM},
        {"prefix alone", "vorq.", false, EDOM},
        {"over 255 bytes", "vorq." + std::string(251, 'n'), false, EDOM},
        {"null name", "", true, EDOM},
        {"255 bytes is fine", "user." + std::string(250, 'n'), false, 0},
        {"system names are valid", "system.posix_acl_access", false, 0},
        {"trusted names are valid", "trusted.x", false, 0},
    };
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The tested name comes second, behind a valid one, so checking just the first entry would
        // not be enough.
        const char* list[] = {"vorq.ok", c.null ? nullptr : c.name.c_str()};
        vorq_ino64_t highest = 0;
        // Cleared in each round so that an EDOM left by the previous case cannot satisfy the
        // check.
        errno = 0;
        vorq_iscan_t* s = vorq_open_inodescan_with_xattrs64(h, nullptr, 2, list, &highest);
        if (c.err) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(errno, c.err);
        } else {
            EXPECT_NE(s, nullptr) << errno;
            vorq_close_inodescan(s);
        }
    }
    vorq_ino64_t highest = 0;
    errno = 0;
    // A count of 2 with no list at all is a bad argument, reported as EINVAL, unlike the EDOM for
    // a bad name.
    EXPECT_EQ(vorq_open_inodescan_with_xattrs64(h, nullptr, 2, nullptr, &highest), nullptr);
    EXPECT_EQ(errno, EINVAL);
    vorq_free_fssnaphandle(h);
}

// Buffers are built by hand here: the walker must refuse every broken one.
std::string rec(uint32_t nameLen, uint32_t valueLen, const std::string& body) {
    // A record is two 4-byte lengths, the body, then zeros up to a multiple of 8. The lengths are
    // stored as given, never checked against the body, which is how the broken cases are made.
    // Example: lengths 6 and 2 with the 9-byte body "vorq.a\0xy" make 17 bytes, padded to 24; the
    // name length leaves out the NUL.
    std::string r(reinterpret_cast<const char*>(&nameLen), 4);
    r.append(reinterpret_cast<const char*>(&valueLen), 4);
    r += body;
    while (r.size() % 8) r += '\0';
    return r;
}

TEST_F(XattrTest, NextXattrWalksAndRefusesBrokenBuffers) {
    basicConf();
    struct Case {
        const char* why;
        std::string buf;
        // 0 stands for the whole of buf; the header case passes 4, half of the two length fields.
        size_t len;        // bytes handed over (the allocation is exactly this)
        // The last case gives 1: its first record fills 16 bytes and is sound, while the second
        // claims a 9-byte name with 8 bytes left after its header.
        int records;       // records read before the end or the refusal
        bool broken;
    } cases[] = {
        {"two records", rec(6, 2, std::string("vorq.a\0xy", 9)) + rec(6, 0, std::string("user.e\0", 7)), 0, 2, false},
        {"unpadded last record", std::string("\x06\0\0\0\x01\0\0\0vorq.a\0z", 16), 16, 1, false},
        {"header cut short", rec(6, 2, std::string("vorq.a\0xy", 9)), 4, 0, true},
        {"name length zero", rec(0, 0, std::string("\0", 1)), 0, 0, true},
        {"name runs past", rec(200, 0, std::string("vorq.a\0", 7)), 0, 0, true},
        {"value runs past", rec(6, 100, std::string("vorq.a\0xy", 9)), 0, 0, true},
        {"no NUL after the name", rec(6, 1, std::string("vorq.abz", 8)), 0, 0, true},
        {"NUL inside the name", rec(6, 0, std::string("vo\0q.a\0", 7)), 0, 0, true},
        {"second record broken", rec(6, 0, std::string("vorq.a\0", 7)) + rec(9, 9, "short"), 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        size_t len = c.len ? c.len : c.buf.size();
        // The copy has exactly len bytes on the heap, so a read past the end leaves the block,
        // where a memory checker can notice it.
        char* mem = static_cast<char*>(malloc(len));
        memcpy(mem, c.buf.data(), len);
        const char* p = mem;
        unsigned left = static_cast<unsigned>(len);
        int records = 0, rc = 0;
        for (;;) {
            const char* name = nullptr;
            const char* value = nullptr;
            unsigned vlen = 0;
            rc = vorq_next_xattr(nullptr, &p, &left, &name, &vlen, &value);
            // A null name with rc 0 is the regular end; a non-zero rc is a refusal. The checks
            // after the loop tell them apart.
            if (rc != 0 || !name) break;
            ++records;
            EXPECT_LE(static_cast<size_t>(value + vlen - mem), len);
        }
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(rc, c.broken ? -1 : 0);
        if (c.broken) EXPECT_EQ(errno, EINVAL);
        else EXPECT_EQ(left, 0u);
        free(mem);
    }
    const char* p = nullptr;
    unsigned left = 0;
    // Starts non-null so that the null seen afterwards must have been written by the call.
    const char* name = "x";
    const char* value = nullptr;
    unsigned vlen = 0;
    EXPECT_EQ(vorq_next_xattr(nullptr, &p, &left, &name, &vlen, &value), 0);
    EXPECT_EQ(name, nullptr) << "an empty buffer is at its end";
    errno = 0;
    EXPECT_EQ(vorq_next_xattr(nullptr, &p, &left, nullptr, &vlen, &value), -1);
    EXPECT_EQ(errno, EINVAL);
    // A non-null scan pointer that no open call returned is refused, even though the same empty
    // buffer was accepted with a null scan.
    char foreign[64] = {};
    errno = 0;
    EXPECT_EQ(vorq_next_xattr(reinterpret_cast<vorq_iscan_t*>(foreign), &p, &left, &name, &vlen, &value), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
