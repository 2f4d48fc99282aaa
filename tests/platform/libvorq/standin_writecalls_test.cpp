// ctest-label: standin restore
// The writing calls a restore makes on a live tree: objects made under a chosen number
// and generation (reported by scans, directory reads, vorq_stat and the numbering rule;
// numbers in use refused; the clone form), attribute sets by number (the set, the size
// answer, replacing and removing), ACL puts, the four times with the change and creation
// overrides, and clone parents refusing data changes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/vorqpath/vorqpath.h"
#include "tests/platform/libvorq/scan_listing.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Drives the calls that write into a live tree and checks the result both through the library and
// through plain system calls. SetUp opens one handle on fs1, which the opens by number and the
// scans use until TearDown frees it. The create helper makes an object under a chosen number,
// while number and scan read back what the library reports. Several tests end by setting a flag
// that makes their object refuse changes, so new checks that need to change that object belong
// before this step.
class WriteCallsTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        mkdirs("d");
        writeFile(path("f"), "data");
        basicConf();
        h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // handle.
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        // Freed before the base fixture is taken down, in the reverse order of SetUp.
        vorq_free_fssnaphandle(h);
        StandinTest::TearDown();
    }

    // Looks the number up without following a final symbolic link, so a link gives its own number.
    // A failed lookup marks the test failed but still returns.
    uint64_t number(const std::string& rel) {
        uint64_t n = 0, g = 0;
        EXPECT_EQ(vorqpath_fileidat(AT_FDCWD, path(rel).c_str(), AT_SYMLINK_NOFOLLOW, &n, &g), 0) << rel;
        return n;
    }

    // vorq_icreate64 under directory rel: 0 or the errno.
    int create(const std::string& dirRel, const char* name, unsigned type, uint64_t ino, uint64_t gen,
               const char* link = nullptr, uint64_t cloneParent = 0, uint64_t cloneGen = 0, uint32_t fset = 0) {
        // The directory is opened by its reported number, so create also works inside a directory
        // that was itself made under a chosen number.
        vorq_ifile_t* dir = vorq_iopen64(h, number(dirRel), 0, nullptr, nullptr);
        EXPECT_NE(dir, nullptr);
        if (!dir) return errno;
        vorq_direntx64_t e{};
        e.d_version = VORQ_DIRENT_VERSION;
        e.d_reclen = VORQ_DIRENTX64_RECLEN;
        e.d_type = static_cast<uint16_t>(type);
        e.d_ino = ino;
        e.d_gen = gen;
        snprintf(e.d_name, sizeof e.d_name, "%s", name);
        errno = 0;
        int rc = vorq_icreate64(dir, &e, link, cloneParent, cloneGen, 0, fset, 0);
        // Saved before vorq_iclose, which could change errno.
        int err = rc == 0 ? 0 : errno;
        vorq_iclose(dir);
        return err;
    }

    // Gathers one full scan, keyed by the reported number. A scan error fails the test, but the
    // records read so far are still returned.
    std::map<uint64_t, scantest::Inode> scan() {
        int err = 0;
        std::map<uint64_t, scantest::Inode> m;
        for (const auto& r : scantest::scanAll(h, &err)) m[r.ino] = r;
        EXPECT_EQ(err, 0);
        return m;
    }

    vorq_fssnap_handle* h = nullptr;
};

// Base of the chosen numbers; tests add small offsets to get distinct ones. It must lie away from
// the real numbers of the tree, because a number in use is refused with EEXIST.
constexpr uint64_t kChosen = 900001;

TEST_F(WriteCallsTest, CreatedObjectsCarryTheChosenNumberEverywhere) {
    struct Case {
        const char* why;
        const char* name;
        unsigned type;
        const char* link;
        mode_t fmt;
    } cases[] = {
        {"regular file", "reg", DT_REG, nullptr, S_IFREG},
        {"directory", "dir", DT_DIR, nullptr, S_IFDIR},
        {"symbolic link", "lnk", DT_LNK, "target/text", S_IFLNK},
        {"FIFO", "fifo", DT_FIFO, nullptr, S_IFIFO},
    };
    uint64_t ino = kChosen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ++ino;
        // The number is raised before its first use, so the first object gets 900002 and, with
        // 900002 % 100 = 2, generation 4002. Each object thus has a pair of its own.
        uint64_t gen = 4000 + ino % 100;
        ASSERT_EQ(create("d", c.name, c.type, ino, gen, c.link), 0);
        std::string p = path(std::string("d/") + c.name);
        struct stat st {};
        ASSERT_EQ(lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.fmt);
        if (c.link) {
            // readlink adds no NUL, so the zeroed buffer and the byte held back below are what end
            // the text.
            char buf[64] = {};
            ASSERT_GT(readlink(p.c_str(), buf, sizeof buf - 1), 0);
            EXPECT_STREQ(buf, c.link);
        }
        // The numbering rule (the vorqpath seam) and vorq_stat.
        uint64_t n = 0, g = 0;
        ASSERT_EQ(vorqpath_fileidat(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, &n, &g), 0);
        EXPECT_EQ(n, ino);
        EXPECT_EQ(g, gen);
        // vorq_stat follows links, and this link's target does not exist, so there is nothing to
        // compare for it.
        if (c.type != DT_LNK) {
            struct stat vst {};
            ASSERT_EQ(vorq_stat(p.c_str(), &vst), 0);
            EXPECT_EQ(vst.st_ino, ino);
        }
        // The scan and vorq_stat_inode64 report the alias, not the real inode.
        auto m = scan();
        ASSERT_TRUE(m.count(ino));
        EXPECT_EQ(m[ino].gen, gen);
        EXPECT_FALSE(m.count(st.st_ino)) << "the real number is not reported";
        // Opened by the chosen number: the same object.
        vorq_ifile_t* f = vorq_iopen64(h, ino, 0, nullptr, nullptr);
        EXPECT_NE(f, nullptr);
        vorq_iclose(f);
    }
    // The directory read names each object by its alias.
    int err = 0;
    std::map<std::string, scantest::Entry> byName;
    for (const auto& e : scantest::readDir(h, number("d"), &err)) byName[e.name] = e;
    ASSERT_EQ(err, 0);
    // The offsets follow the order of the cases, as the number goes up by one for each.
    EXPECT_EQ(byName["reg"].ino, kChosen + 1);
    EXPECT_EQ(byName["dir"].ino, kChosen + 2);
    EXPECT_EQ(byName["lnk"].ino, kChosen + 3);
    EXPECT_EQ(byName["dir"].type, static_cast<unsigned>(DT_DIR));
    // Objects made inside a created directory find it by its alias.
    EXPECT_EQ(create("d/dir", "inner", DT_REG, kChosen + 50, 7), 0);
    EXPECT_EQ(number("d/dir/inner"), kChosen + 50);
    // Compaction keeps the alias records of objects that still exist.
    EXPECT_GE(vorq_standin_compact("fs1"), 1);
    // Drops what the library holds in memory, so the alias found next must come from the compacted
    // table.
    vorq_standin_reload();
    EXPECT_EQ(number("d/reg"), kChosen + 1);
}

TEST_F(WriteCallsTest, RefusalsOfTheCreation) {
    // A number can be in use in two ways, as the real number of an existing object or through an
    // earlier creation. f and first stand for one each.
    uint64_t taken = number("f");
    ASSERT_EQ(create("d", "first", DT_REG, kChosen, 1), 0);
    // Rows that test a number in use have an unused name, and the row for an existing name has an
    // unused number, so one refusal cannot stand in for the other.
    struct Case {
        const char* why;
        const char* name;
        unsigned type;
        uint64_t ino;
        const char* link;
        int err;
    } cases[] = {
        {"a number of an existing object", "n1", DT_REG, taken, nullptr, EEXIST},
        {"a number an earlier creation took", "n2", DT_REG, kChosen, nullptr, EEXIST},
        {"an existing name", "first", DT_REG, kChosen + 10, nullptr, EEXIST},
        {"an unknown type", "n3", 14, kChosen + 11, nullptr, EINVAL},
        {"a link without text", "n4", DT_LNK, kChosen + 12, nullptr, EINVAL},
        {"number 0", "n5", DT_REG, 0, nullptr, EINVAL},
        {"a name with a slash", "a/b", DT_REG, kChosen + 13, nullptr, EINVAL},
        {"a dot name", "..", DT_DIR, kChosen + 14, nullptr, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(create("d", c.name, c.type, c.ino, 1, c.link), c.err);
    }
    struct stat st {};
    EXPECT_NE(lstat(path("d/n1").c_str(), &st), 0) << "nothing made on a refusal";
    // Not a directory; an immutable directory refuses a new name with EROFS.
    EXPECT_EQ(create("f", "x", DT_REG, kChosen + 20, 1), ENOTDIR);
    const char* imm[] = {"aflags=65536"};
    ASSERT_EQ(vorq_standin_set(path("d").c_str(), 1, imm), 0);
    EXPECT_EQ(create("d", "late", DT_REG, kChosen + 21, 1), EROFS);
}

TEST_F(WriteCallsTest, TheCloneFormCopiesTheParentUnderTheChosenNumber) {
    writeFile(path("parent"), "parent data");
    // With no second path the file itself becomes the clone parent, and the clone form below names
    // it by number and generation.
    ASSERT_EQ(vorq_clone_snap(path("parent").c_str(), nullptr), 0);
    uint64_t pn = 0, pg = 0;
    ASSERT_EQ(vorqpath_fileidat(AT_FDCWD, path("parent").c_str(), 0, &pn, &pg), 0);
    // The three refusals get the generation, the fileset and the parent's number wrong in turn.
    // They use the same name and number as the good creation after them, which shows that a
    // refusal leaves neither taken.
    EXPECT_EQ(create("d", "c1", DT_REG, kChosen + 1, 11, nullptr, pn, pg + 1, 0), ESTALE) << "another generation";
    EXPECT_EQ(create("d", "c1", DT_REG, kChosen + 1, 11, nullptr, pn, pg, 5), EINVAL) << "another fileset";
    EXPECT_EQ(create("d", "c1", DT_REG, kChosen + 1, 11, nullptr, pn + 777777, 1, 0), ENOENT);
    ASSERT_EQ(create("d", "c1", DT_REG, kChosen + 1, 11, nullptr, pn, pg, 0), 0);
    EXPECT_EQ(number("d/c1"), kChosen + 1);
    std::ifstream in(path("d/c1"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "parent data");
    unsigned char v[16] = {};
    ASSERT_EQ(lgetxattr(path("d/c1").c_str(), "user.vorq.CLONE", v, sizeof v), 16);
    uint64_t named = 0;
    // The parent's number fills the first 8 bytes, highest byte first. Each pass shifts the value
    // by 8 bits and adds the next byte, so six zero bytes followed by 1 and 2 would give 258.
    for (int i = 0; i < 8; ++i) named = named << 8 | v[i];
    EXPECT_EQ(named, pn) << "the child attribute names the parent";
}

// Builds the chain root, mid, leaf, with a snap before each copy. The second snap must turn mid
// into a parent without losing its own link to root.
TEST_F(WriteCallsTest, AcloneMadeAparentKeepsItsParentAndDepth) {
    writeFile(path("root"), "root data");
    ASSERT_EQ(vorq_clone_snap(path("root").c_str(), nullptr), 0);
    ASSERT_EQ(vorq_clone_copy(path("root").c_str(), path("mid").c_str()), 0);
    ASSERT_EQ(vorq_clone_snap(path("mid").c_str(), nullptr), 0);
    ASSERT_EQ(vorq_clone_copy(path("mid").c_str(), path("leaf").c_str()), 0);
    // Takes the 16-byte attribute apart: the parent's number in bytes 0 to 7, the flags in byte 12
    // and the depth in bytes 14 and 15, with the numbers stored highest byte first. A failed
    // assertion leaves only the lambda, so the caller goes on.
    auto attr = [&](const char* rel, uint64_t* parent, int* flags, int* depth) {
        unsigned char v[16] = {};
        ASSERT_EQ(lgetxattr(path(rel).c_str(), "user.vorq.CLONE", v, sizeof v), 16) << rel;
        *parent = 0;
        for (int i = 0; i < 8; ++i) *parent = *parent << 8 | v[i];
        *flags = v[12];
        *depth = v[14] << 8 | v[15];
    };
    uint64_t parent = 0;
    int flags = 0, depth = 0;
    attr("root", &parent, &flags, &depth);
    // A parent that is not itself a copy has all 64 bits set in place of a parent's number.
    EXPECT_EQ(parent, ~0ull);
    EXPECT_EQ(flags, 0x80);
    EXPECT_EQ(depth, 0);
    attr("mid", &parent, &flags, &depth);
    EXPECT_EQ(parent, number("root")) << "the parent kept";
    EXPECT_EQ(flags, 0x80) << "now a parent itself";
    EXPECT_EQ(depth, 1);
    attr("leaf", &parent, &flags, &depth);
    EXPECT_EQ(parent, number("mid"));
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(depth, 2);
}

// The attribute-buffer records of a get, by name.
std::map<std::string, std::string> records(const char* buf, int len) {
    // A record is a 4-byte name length, a 4-byte value length, the name, a NUL and the value,
    // padded to a multiple of 8. Reading stops when no whole header is left or at a name length of
    // 0.
    std::map<std::string, std::string> out;
    for (int off = 0; off + VORQ_XATTR_REC_HDR <= len;) {
        uint32_t nl, vl;
        // memcpy avoids reading the lengths through a pointer that may not be aligned for them.
        memcpy(&nl, buf + off, 4);
        memcpy(&vl, buf + off + 4, 4);
        if (nl == 0) break;
        std::string name(buf + off + 8, nl);
        out[name] = std::string(buf + off + 8 + nl + 1, vl);
        // user.color with blue takes 8 + 10 + 1 + 4 = 23 bytes; adding 7 and clearing the low
        // three bits moves on by 24.
        off += static_cast<int>((8 + nl + 1 + vl + 7) & ~7u);
    }
    return out;
}

// Builds the layout that records takes apart. An empty map gives only the closing header.
std::string putBuffer(const std::map<std::string, std::string>& set) {
    std::string b;
    for (const auto& [n, v] : set) {
        uint32_t w[2] = {static_cast<uint32_t>(n.size()), static_cast<uint32_t>(v.size())};
        size_t start = b.size();
        b.append(reinterpret_cast<const char*>(w), 8);
        b += n;
        b += '\0';
        b += v;
        // Pads with zeros up to the next multiple of 8: vorq.mine with changed takes 8 + 9 + 1 + 7
        // = 25 bytes and grows to 32, while user.shape with round takes exactly 24 and gets none.
        b.resize(start + ((b.size() - start + 7) & ~size_t{7}), '\0');
    }
    // Eight zero bytes form a header with name length 0, which ends the list.
    b.append(8, '\0');
    return b;
}

TEST_F(WriteCallsTest, AttributeSetsByNumber) {
    std::string f = path("f");
    // The probe goes straight to the file system, so missing support there skips the test and does
    // not count against the library.
    if (setxattr(f.c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
    // Removed again, or it would turn up in the sets compared below.
    removexattr(f.c_str(), "user.probe");
    const std::pair<const char*, const char*> attrs[] = {
        {"user.color", "blue"},          {"user.vorq.mine", "m"},      {"user.vorq.CLONE", "0123456789abcdef"},
        {"user.vorq.CLONESNAP", "s"},    {"user.vorq.encryption.key", "k"},
    };
    // Written past the library under the stored names, which is why user.vorq.mine is expected
    // back as vorq.mine.
    for (const auto& [n, v] : attrs) ASSERT_EQ(setxattr(f.c_str(), n, v, strlen(v), 0), 0) << n;
    vorq_ifile_t* file = vorq_iopen64(h, number("f"), 0, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    char buf[4096];
    int need = 0;
    struct Case {
        const char* why;
        // The two rows differ only in the bit 0x40, which adds the encryption attributes to the
        // answer.
        int flags;
        std::map<std::string, std::string> want;
    } cases[] = {
        {"user and product attributes without the clone ones", 0xA0, {{"user.color", "blue"}, {"vorq.mine", "m"}}},
        {"encryption attributes on request", 0xE0,
         {{"user.color", "blue"}, {"vorq.mine", "m"}, {"vorq.encryption.key", "k"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(vorq_igetattrsx(file, c.flags, buf, sizeof buf, &need), 0);
        // After a successful call need is the length of the filled part and so the limit for
        // reading the records.
        EXPECT_EQ(records(buf, need), c.want);
    }
    // Too small a buffer: ENOSPC and the size needed.
    ASSERT_EQ(vorq_igetattrsx(file, 0xA0, buf, sizeof buf, &need), 0);
    int small = 0;
    // One byte too few is the closest size that must fail. The answer goes to a variable of its
    // own so that it can be compared with the length of the successful call.
    EXPECT_EQ(vorq_igetattrsx(file, 0xA0, buf, need - 1, &small), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(small, need);

    // A put replaces the set; the clone attributes stay as they are.
    std::string b = putBuffer({{"user.shape", "round"}, {"vorq.mine", "changed"}});
    ASSERT_EQ(vorq_iputattrsx(file, 0x3A0, b.data(), nullptr), 0);
    ASSERT_EQ(vorq_igetattrsx(file, 0xA0, buf, sizeof buf, &need), 0);
    // One put shows all three effects: user.color was not in the buffer and is gone, vorq.mine has
    // its new value, and user.shape is added.
    EXPECT_EQ(records(buf, need), (std::map<std::string, std::string>{{"user.shape", "round"}, {"vorq.mine", "changed"}}));
    char v[32];
    EXPECT_EQ(getxattr(f.c_str(), "user.vorq.CLONE", v, sizeof v), 16);
    EXPECT_EQ(getxattr(f.c_str(), "user.vorq.encryption.key", v, sizeof v), 1) << "outside the set without 0x40";
    // A put without a buffer removes the set.
    ASSERT_EQ(vorq_iputattrsx(file, 0x3A0, nullptr, nullptr), 0);
    ASSERT_EQ(vorq_igetattrsx(file, 0xA0, buf, sizeof buf, &need), 0);
    // An empty set is answered with length 0, without even a closing header.
    EXPECT_EQ(need, 0);
    EXPECT_EQ(getxattr(f.c_str(), "user.vorq.CLONE", v, sizeof v), 16);
    // An immutable object refuses a change with EPERM.
    const char* imm[] = {"aflags=65536"};
    ASSERT_EQ(vorq_standin_set(f.c_str(), 1, imm), 0);
    // The flag was set after the file was opened, so the refusal has to be decided at the call and
    // not at the open.
    EXPECT_EQ(vorq_iputattrsx(file, 0x3A0, b.data(), nullptr), -1);
    EXPECT_EQ(errno, EPERM);
    vorq_iclose(file);
}

TEST_F(WriteCallsTest, AclPutSetsTheAccessAcl) {
    std::string f = path("f");
    // A header of 24 bytes and five entries of 8 bytes each, 64 in all.
    unsigned char buf[24 + 5 * 8] = {};
    vorq_acl_t hdr{};
    hdr.acl_len = sizeof buf;
    hdr.acl_version = VORQ_ACL_VERSION_POSIX;
    hdr.acl_type = VORQ_ACL_TYPE_ACCESS;
    hdr.acl_nace = 5;
    memcpy(buf, &hdr, sizeof hdr);
    // In each entry the second value holds the permissions, the third the tag and the fourth the
    // id, so {8, 4, 5, 4321} lets user 4321 read.
    const vorq_acl_posix_entry_t entries[] = {{8, 6, 1, 0}, {8, 4, 5, 4321}, {8, 4, 2, 0}, {8, 4, 4, 0}, {8, 0, 3, 0}};
    memcpy(buf + 24, entries, sizeof entries);
    // The first put only finds out whether ACLs work here. After any other error the same put is
    // made again below and must succeed.
    if (vorq_putacl(f.c_str(), 0, buf) != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        GTEST_SKIP() << "no ACLs here";
    ASSERT_EQ(vorq_putacl(f.c_str(), 0, buf), 0) << strerror(errno);
    unsigned char got[512] = {};
    vorq_acl_t q{};
    // The header doubles as the request: it tells the call how large the buffer is and which ACL
    // is wanted.
    q.acl_len = sizeof got;
    q.acl_version = 1;
    q.acl_type = VORQ_ACL_TYPE_ACCESS;
    memcpy(got, &q, sizeof q);
    ASSERT_EQ(vorq_getacl(f.c_str(), 0, got), 0);
    memcpy(&q, got, sizeof q);
    ASSERT_EQ(q.acl_nace, 5u);
    bool named = false;
    for (uint32_t i = 0; i < q.acl_nace; ++i) {
        vorq_acl_posix_entry_t e;
        memcpy(&e, got + 24 + i * 8, 8);
        // The entry is found by its tag and not by its position, so the order in which entries
        // come back does not matter.
        if (e.ace_tag == 5) named = e.ace_id == 4321 && e.ace_perm == 4;
    }
    EXPECT_TRUE(named) << "the named user's entry";
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // With a mask in the ACL, the group bits of the mode show the mask and not the owning group's
    // entry.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "owner rw, mask r, other none";

    struct Case {
        const char* why;
        uint16_t version, type;
        // nace entries need 24 + 8 * nace bytes. Five need 64, more than the stated 32, whereas
        // the single entry of the last row fits 32 exactly, so that row fails for its type.
        uint32_t nace, len;
        int err;
    } bad[] = {
        {"NFSv4 buffers are not POSIX", 4, 1, 1, 44, ENOTSUP},
        {"unknown type", 1, 3, 0, 24, EINVAL},
        {"entries past the length", 1, 1, 5, 32, EINVAL},
        {"default ACL of a file", 1, 2, 1, 32, ENOTDIR},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.why);
        // Starts from the good header each time, so that only the four fields of the row differ;
        // the entries behind it stay in buf unchanged.
        vorq_acl_t b = hdr;
        b.acl_version = c.version;
        b.acl_type = c.type;
        b.acl_nace = c.nace;
        b.acl_len = c.len;
        memcpy(buf, &b, sizeof b);
        EXPECT_EQ(vorq_putacl(f.c_str(), 0, buf), -1);
        EXPECT_EQ(errno, c.err);
    }
    const char* imm[] = {"aflags=4194304"};
    ASSERT_EQ(vorq_standin_set(f.c_str(), 1, imm), 0);
    // The loop left its last bad header in buf. The good one goes back in so that only the flag
    // can cause the refusal.
    memcpy(buf, &hdr, sizeof hdr);
    EXPECT_EQ(vorq_putacl(f.c_str(), 0, buf), -1);
    EXPECT_EQ(errno, EPERM) << "append-only";
}

TEST_F(WriteCallsTest, TheFourTimesWithChangeAndCreationOverrides) {
    ASSERT_EQ(symlink("f", path("l").c_str()), 0);
    // The order is access, modification, change and creation time. All values differ, so a mix-up
    // between two of them would show.
    vorq_timestruc32_t t[4] = {{1000, 1}, {2000, 2}, {3000, 3}, {4000, 4}};
    struct Case {
        const char* why;
        const char* rel;
        int flags;
    } cases[] = {
        {"a file", "f", 31},
        {"a link's own times", "l", 31},
        {"a directory", "d", 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(vorq_set_times_path(path(c.rel).c_str(), c.flags, t), 0) << strerror(errno);
        struct stat st {};
        // lstat reads the link itself; stat would report f, which already has the same times from
        // the first case, and prove nothing.
        ASSERT_EQ(lstat(path(c.rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, 1000);
        EXPECT_EQ(st.st_mtim.tv_sec, 2000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 2);
        auto m = scan();
        uint64_t n = number(c.rel);
        ASSERT_TRUE(m.count(n));
    }
    // Scans and vorq_stat_inode64 report the overrides.
    vorq_ino64_t maxIno = 0;
    // The kernel offers no call to choose a change time, so the chosen ones cannot be seen with
    // lstat and are read through the library.
    vorq_iscan_t* s = vorq_open_inodescan64(h, nullptr, &maxIno);
    ASSERT_NE(s, nullptr);
    uint64_t n = number("f");
    const vorq_iattr64_t* ia = nullptr;
    ASSERT_EQ(vorq_stat_inode64(s, n, n + 1, &ia), 0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_ctime.tv_sec, 3000);
    EXPECT_EQ(ia->ia_ctime.tv_nsec, 3u);
    EXPECT_EQ(ia->ia_createtime.tv_sec, 4000);
    EXPECT_EQ(ia->ia_createtime.tv_nsec, 4u);
    EXPECT_EQ(ia->ia_mtime.tv_sec, 2000);
    vorq_close_inodescan(s);
    // Only the asked times change.
    vorq_timestruc32_t t2[4] = {{5, 0}, {6, 0}, {7, 0}, {8, 0}};
    // Four values are passed but only two are asked for, so the 5 and the 7 must be ignored.
    ASSERT_EQ(vorq_set_times_path(path("f").c_str(), VORQ_SETTIME_MTIME | VORQ_SETTIME_CRTIME, t2), 0);
    struct stat st {};
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 6);
    // A new scan is opened after the change, so the values cannot come from the one closed above.
    s = vorq_open_inodescan64(h, nullptr, &maxIno);
    ASSERT_EQ(vorq_stat_inode64(s, n, n + 1, &ia), 0);
    // Setting the modification time moves the kernel's own change time to the present, but the
    // earlier override must still be reported.
    EXPECT_EQ(ia->ia_ctime.tv_sec, 3000);
    EXPECT_EQ(ia->ia_createtime.tv_sec, 8);
    vorq_close_inodescan(s);

    // 1000000000 nanoseconds are a full second, one more than the largest valid value.
    vorq_timestruc32_t badNs[4] = {{1, 1000000000u}, {1, 0}, {1, 0}, {1, 0}};
    EXPECT_EQ(vorq_set_times_path(path("f").c_str(), 31, badNs), -1);
    EXPECT_EQ(errno, EINVAL);
    // 64 is a bit outside the five that make up 31, and it must be refused, not ignored.
    EXPECT_EQ(vorq_set_times_path(path("f").c_str(), 64, t), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_set_times_path(path("gone").c_str(), 31, t), -1);
    EXPECT_EQ(errno, ENOENT);
    const char* imm[] = {"aflags=65536"};
    ASSERT_EQ(vorq_standin_set(path("f").c_str(), 1, imm), 0);
    EXPECT_EQ(vorq_set_times_path(path("f").c_str(), 31, t), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(WriteCallsTest, AcloneParentRefusesDataChanges) {
    ASSERT_EQ(vorq_clone_snap(path("f").c_str(), nullptr), 0);
    errno = 0;
    EXPECT_EQ(vorqpath_open(path("f").c_str(), O_WRONLY, 0), -1);
    EXPECT_EQ(errno, EPERM) << "a write open";
    EXPECT_EQ(vorqpath_truncate(path("f").c_str(), 1), -1);
    EXPECT_EQ(errno, EPERM) << "a truncate";
    // Being a parent only blocks changes, so a read-only open must still work.
    int fd = vorqpath_open(path("f").c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "reading is allowed";
    if (fd >= 0) close(fd);
    // By number the open for writing succeeds and the refusal comes with each write, whereas by
    // path the open itself is refused.
    vorq_ifile_t* file = vorq_iopen64(h, number("f"), VORQ_IOPEN_WRITE, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(vorq_iwritex(file, "zz", 2, 0, 0), -1);
    EXPECT_EQ(errno, EPERM) << "a write by number";
    // A hole carries no data, hence the null buffer; it would still change the content, so it is
    // refused like a write.
    EXPECT_EQ(vorq_iwritex(file, nullptr, 2, 0, 1), -1);
    EXPECT_EQ(errno, EPERM) << "a hole by number";
    vorq_iclose(file);
    std::ifstream in(path("f"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // All four bytes must still be there after the refused truncate, write and hole.
    EXPECT_EQ(text, "data");
    // Once unsnapped the file takes writes again.
    fd = open(path("f").c_str(), O_RDONLY);
    // Unsnapping takes a descriptor, and one opened for reading is enough. This matters because
    // the library still refuses a write open at this point.
    ASSERT_EQ(vorq_clone_unsnap(fd), 0);
    close(fd);
    fd = vorqpath_open(path("f").c_str(), O_WRONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

}  // namespace
