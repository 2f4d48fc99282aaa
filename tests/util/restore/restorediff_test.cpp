// ctest-label: restore
// The changed-inode table (chains, duplicate check, updates, the dump and its
// safe file), the link-name lists and the choice of link sources, and the
// clone attributes as decoded and as read by number through the stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/libvorq/standin_fixture.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorescan.h"
#include "util/restore/restorews.h"

namespace {

// Drives the changed-inode table, the hard-link list, the clone attribute decoders and the scan
// percentage with small tables of cases. The table, the link list and their counters are globals,
// so this fixture makes the locks and the table before a test and frees table and list after it.
// Items are added by inode number, found with getItem(), changed in place, then dumped or cleaned.
// Clone attributes are checked twice: decoded from bytes in memory, then read by inode number from
// real files through the library.
class DiffTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(initRestoreLocks(), 0);
        ASSERT_EQ(allocDiffTable(), 0);
    }
    void TearDown() override {
        freeDiffTable();
        cleanUpLinkItemList();
    }
    static std::string dump() {
        char* buf = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        writeDiffTable(f);
        // buf and len are settled by closing the stream, so the string is built only afterwards;
        // the buffer is then the caller's to free.
        fclose(f);
        std::string s(buf, len);
        free(buf);
        return s;
    }
};

TEST_F(DiffTable, ChainsDuplicatesAndUpdates) {
    ASSERT_EQ(addItem(7, 70, false, NEW_ITEM, 0, 1), 0);
    // kDiffTabSize is 512000, as the dump text in the next test shows (5 + kDiffTabSize prints as
    // 512005). Inodes 7, 512007 and 1024007 therefore share a bucket and must be told apart along
    // its chain.
    ASSERT_EQ(addItem(7 + kDiffTabSize, 71, false, DEL_ITEM, 0, 0), 0) << "same bucket";
    ASSERT_EQ(addItem(7 + 2 * kDiffTabSize, 72, false, NEW_ITEM, 0, 2), 0);
    uint64_t before = addCount;
    // The third argument asks for the duplicate check. Inode 7 exists, so the call answers 0 but
    // keeps generation 70 and the old type.
    EXPECT_EQ(addItem(7, 99, true, DEL_ITEM, 5, 5), 0) << "the duplicate check succeeds";
    EXPECT_EQ(addCount, before) << "and makes nothing";
    diffItem* it = getItem(7);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->gen, 70u);
    EXPECT_EQ(it->type, NEW_ITEM);
    ASSERT_NE(getItem(7 + kDiffTabSize), nullptr);
    EXPECT_EQ(getItem(7 + kDiffTabSize)->gen, 71u);
    EXPECT_EQ(getItem(8), nullptr);

    // The cases run in order on one item and lean on the first, which stores 3 and 4; the next two
    // must leave those counts alone while still setting the type.
    struct Case {
        const char* why;
        uint64_t ino;
        uint8_t type;
        int64_t oldLink, newLink;
        int rc;
        int64_t wantOld, wantNew;
    } cases[] = {
        {"counts above 0 are stored", 7, DIFF_ITEM, 3, 4, 0, 3, 4},
        {"0 keeps the stored counts", 7, DIFF_ITEM, 0, 0, 0, 3, 4},
        {"negative counts keep them too", 7, NEW_DEL_ITEM, -1, -5, 0, 3, 4},
        {"no item", 12345, DIFF_ITEM, 1, 1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updateItem(c.ino, c.type, c.oldLink, c.newLink), c.rc) << c.why;
        // There is no item behind a failed update, so getItem() would give null to the checks
        // below.
        if (c.rc) continue;
        EXPECT_EQ(getItem(c.ino)->type, c.type) << c.why;
        EXPECT_EQ(getItem(c.ino)->oldLink, c.wantOld) << c.why;
        EXPECT_EQ(getItem(c.ino)->newLink, c.wantNew) << c.why;
    }
    EXPECT_EQ(addItemFlag(7, MOVED_ITEM_FLAG), 0);
    EXPECT_EQ(getItem(7)->type, NEW_DEL_ITEM | MOVED_ITEM_FLAG);
    EXPECT_EQ(addItemFlag(8, MOVED_ITEM_FLAG), -1);
}

TEST_F(DiffTable, DumpListsBucketsInOrderAndUnsetPathsEmpty) {
    // Added as 512005, 5, 4 but dumped as 4, 512005, 5: buckets go upward, and within bucket 5 the
    // item added first stays in front.
    ASSERT_EQ(addItem(5 + kDiffTabSize, 1, false, DEL_ITEM, 0, 0), 0);
    ASSERT_EQ(addItem(5, 1, false, NEW_ITEM, 0, 1), 0);
    ASSERT_EQ(addItem(4, 1, false, DIFF_ITEM, 2, 2), 0);
    diffItem* it = getItem(4);
    it->oldPath = strdup("/vorq/fs1/a b");
    it->newPath = it->oldPath;  // one text for both names: freed once
    std::string want = "ino 4 0x4 type 2 oldLink 2 newLink 2 oldPath  /vorq/fs1/a b newPath /vorq/fs1/a b\n"
                       "ino 512005 0x7D005 type 8 oldLink 0 newLink 0 oldPath   newPath \n"
                       "ino 5 0x5 type 1 oldLink 0 newLink 1 oldPath   newPath \n";
    EXPECT_EQ(dump(), want);
    // Counts one free for each of the three items; the path text is not counted. The emptied table
    // can still be dumped.
    uint64_t freed = freeCount;
    cleanDiffTable();
    EXPECT_EQ(freeCount - freed, 3u);
    EXPECT_EQ(dump(), "");
}

// The dump goes only into a safe root and only into a file made for it.
TEST_F(DiffTable, DumpFileIsMadeSafelyOrNotAtAll) {
    if (geteuid() != 0) GTEST_SKIP() << "the dump root must be root's";
    char tmpl[] = "/tmp/difftabXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    const char* saved = keptWorkspaceRoot;
    // The global now points into the local array tmpl, so the saved pointer must be put back
    // before this function returns.
    keptWorkspaceRoot = tmpl;
    ASSERT_EQ(addItem(9, 1, false, NEW_ITEM, 0, 1), 0);

    // With 0755 others may read the root but not write to it, which the dump accepts; the file
    // itself still gets 0600.
    ASSERT_EQ(chmod(tmpl, 0755), 0);
    char written[4096];
    dumpDiffTable(written, sizeof written);
    ASSERT_NE(written[0], '\0');
    struct stat st {};
    ASSERT_EQ(lstat(written, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(written);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "ino 9 0x9 type 1 oldLink 0 newLink 1 oldPath   newPath \n");
    unlink(written);

    // Planted links for the names of the next seconds: none is followed.
    std::string victim = root + "/victim";
    { std::ofstream(victim) << "keep"; }
    // The dump's name holds the process number and the local time to the second. Links for this
    // second and the three after it cover the name the dump will pick, provided it runs within
    // that time. A name already taken makes the dump give up: written comes back empty and the
    // link's target keeps its text.
    time_t now = time(nullptr);
    for (int s = 0; s < 4; ++s) {
        time_t t = now + s;
        struct tm tm;
        localtime_r(&t, &tm);
        char name[512];
        snprintf(name, sizeof name, "%s/wqrestorefileset.diffTab.%d.%.4d%.2d%.2d.%.2d.%.2d.%.2d", tmpl,
                 static_cast<int>(getpid()), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                 tm.tm_sec);
        ASSERT_EQ(symlink(victim.c_str(), name), 0);
    }
    dumpDiffTable(written, sizeof written);
    EXPECT_STREQ(written, "");
    std::ifstream v(victim);
    std::stringstream vs;
    vs << v.rdbuf();
    EXPECT_EQ(vs.str(), "keep");

    // A root others may write to gets nothing.
    ASSERT_EQ(chmod(tmpl, 0777), 0);
    std::string sub = root + "/open";
    keptWorkspaceRoot = tmpl;
    dumpDiffTable(written, sizeof written);
    EXPECT_STREQ(written, "");
    keptWorkspaceRoot = saved;
    ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

std::vector<std::string> names(const linkName* l) {
    std::vector<std::string> v;
    for (; l; l = l->next) v.emplace_back(l->name);
    return v;
}

// addLinkItem() takes exactly one name per call, a kept name second or a name to link third. The
// seven accepted calls make four items, because a further call for a known inode extends its item.
TEST_F(DiffTable, LinkItemsAndTheirSources) {
    EXPECT_EQ(addLinkItem(1, "a", "b"), -1) << "both names";
    EXPECT_EQ(addLinkItem(1, nullptr, nullptr), -1) << "no name";
    EXPECT_EQ(hardLinkItemListCount, 0);
    ASSERT_EQ(addLinkItem(1, "b", nullptr), 0);
    ASSERT_EQ(addLinkItem(1, "a", nullptr), 0);  // kept names now a, b (front first)
    ASSERT_EQ(addLinkItem(1, nullptr, "a"), 0);
    ASSERT_EQ(addLinkItem(2, "x", nullptr), 0);  // kept names but nothing to link
    ASSERT_EQ(addLinkItem(3, nullptr, "p"), 0);  // names to link, none kept
    ASSERT_EQ(addLinkItem(4, "q", nullptr), 0);
    ASSERT_EQ(addLinkItem(4, nullptr, "q"), 0);  // every kept name is linked again
    EXPECT_EQ(hardLinkItemListCount, 4);
    // Inode 1 stays at the head and newer items slip in behind it: 1, then 1 2, then 1 3 2, then 1
    // 4 3 2.
    std::vector<uint64_t> order;
    for (linkItem* it = hardLinkItemListP; it; it = it->next) order.push_back(it->ino);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 4, 3, 2})) << "new items go after the first";
    EXPECT_EQ(names(getLinkItem(1)->modPaths), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(getLinkItem(9), nullptr);

    // Picks a kept name that is not also to be linked. Inode 1 keeps a and b and links a, so b is
    // chosen; inode 4 keeps and links only q, so nothing is. Both name lists are null afterwards,
    // which is why modPaths is checked before this call.
    ASSERT_EQ(extractOrgFilePath(), 0);
    struct Case {
        uint64_t ino;
        const char* source;  // null: none chosen
    } cases[] = {{1, "b"}, {2, nullptr}, {3, nullptr}, {4, nullptr}};
    for (const Case& c : cases) {
        linkItem* it = getLinkItem(c.ino);
        ASSERT_NE(it, nullptr);
        if (c.source) EXPECT_STREQ(it->orgPath, c.source) << c.ino;
        else EXPECT_EQ(it->orgPath, nullptr) << c.ino;
        EXPECT_EQ(it->modPaths, nullptr);
        EXPECT_EQ(it->linkPaths, nullptr);
    }
    cleanUpLinkItemList();
    EXPECT_EQ(hardLinkItemListCount, 0);
    EXPECT_EQ(hardLinkItemListP, nullptr);
}

TEST(CloneAttrDecoding, TableOfCases) {
    // Bytes 0 to 7 hold the parent, high byte first, so 1 and 2 make 0x102. Byte 12 carries the
    // kind and snapshot bits, bytes 14 and 15 the depth, 3. The 9s and 7s fill places that must
    // not affect the result. The cast is there because 0xC0 does not fit a signed char inside
    // braces.
    const char v[20] = {0, 0, 0, 0, 0, 0, 1, 2, 9, 9, 9, 9, static_cast<char>(0xC0), 9, 0, 3, 7, 7, 7, 7};
    struct Case {
        const char* why;
        int len, err;
        int rc, isClone;
    } cases[] = {
        {"absent: no clone", -1, ENOENT, 0, 0},
        {"another failure", -1, EIO, -1, 0},
        {"a negative length that is no failure", -2, 0, 0, 0},
        {"empty", 0, 0, -1, 0},
        {"12 bytes", 12, 0, -1, 0},
        {"15 bytes", 15, 0, -1, 0},
        {"16 bytes", 16, 0, 0, 1},
        {"longer: the first 16 count", 20, 0, 0, 1},
    };
    for (const Case& c : cases) {
        CloneAttr a;
        // Filled with 0xEE, and isClone with -1, so a decoder that returns without clearing them
        // shows up as a nonzero parent or a wrong flag.
        memset(&a, 0xEE, sizeof a);
        int isClone = -1;
        EXPECT_EQ(decodeCloneAttr(v, c.len, c.err, &a, &isClone), c.rc) << c.why;
        EXPECT_EQ(isClone, c.isClone) << c.why;
        if (!c.isClone) {
            EXPECT_EQ(a.parentIno(), 0u) << c.why;
            continue;
        }
        EXPECT_EQ(a.parentIno(), 0x102u);
        EXPECT_EQ(a.kind(), 1);
        EXPECT_TRUE(a.hasSnap());
        EXPECT_EQ(a.depth(), 3);
    }
    // An empty snapshot attribute is no error, unlike an empty clone attribute. From 8 bytes on it
    // is copied, and byte 7 of v, a 2, shows that; otherwise the 0xEE filling must have become 0.
    struct SnapCase {
        const char* why;
        int len, err, rc;
        bool filled;
    } snaps[] = {
        {"absent", -1, ENOENT, 0, false}, {"empty", 0, 0, 0, false},  {"failure", -1, EACCES, -1, false},
        {"7 bytes", 7, 0, -1, false},     {"8 bytes", 8, 0, 0, true}, {"longer", 12, 0, 0, true},
    };
    for (const SnapCase& c : snaps) {
        CloneSnapAttr s;
        memset(&s, 0xEE, sizeof s);
        EXPECT_EQ(decodeCloneSnapAttr(v, c.len, c.err, &s), c.rc) << c.why;
        EXPECT_EQ(s.bytes[7], c.filled ? 2 : 0) << c.why;
    }
}

class CloneRead : public StandinTest {};

TEST_F(CloneRead, ByNumberThroughTheLibrary) {
    writeFile(path("child"), "c");
    writeFile(path("short"), "s");
    writeFile(path("plain"), "p");
    // Parent 42 and depth 2. The flag byte 0x40 has its top bit clear and gives kind 2, where 0xC0
    // in the decoding test gives kind 1.
    unsigned char attr[16] = {0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0x40, 0, 0, 2};
    unsigned char snap[8] = {0, 0, 0, 0, 0, 0, 0, 5};
    if (lsetxattr(path("child").c_str(), "user.vorq.CLONE", attr, 16, 0) != 0) GTEST_SKIP() << "no user attributes";
    ASSERT_EQ(lsetxattr(path("child").c_str(), "user.vorq.CLONESNAP", snap, 8, 0), 0);
    ASSERT_EQ(lsetxattr(path("short").c_str(), "user.vorq.CLONE", attr, 12, 0), 0);
    basicConf();
    ASSERT_EQ(initRestoreLocks(), 0);
    vorq_fssnap_handle* h = vorq_get_fssnaphandle_by_name("fs1", nullptr);
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* why;
        uint64_t ino;
        int rc, isClone;
        uint64_t parent;
        int snapLast;
    } cases[] = {
        {"a clone child with its snapshot attribute", realIno(path("child")), 0, 1, 42, 5},
        {"a 12-byte attribute", realIno(path("short")), -1, 0, 0, 0},
        {"no attribute", realIno(path("plain")), 0, 0, 0, 0},
        {"an inode that cannot be opened", 999999999, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CloneAttr a;
        CloneSnapAttr s;
        int isClone = -1;
        EXPECT_EQ(getiCloneXattr(c.ino, h, &a, &s, &isClone), c.rc) << c.why;
        EXPECT_EQ(isClone, c.isClone) << c.why;
        // Contents are compared only after a 0 answer. A missing attribute and an inode that
        // cannot be opened also answer 0, and must then show parent 0 and a zero snapshot byte.
        if (c.rc == 0) {
            EXPECT_EQ(a.parentIno(), c.parent) << c.why;
            EXPECT_EQ(s.bytes[7], c.snapLast) << c.why;
        }
        if (c.isClone) {
            EXPECT_EQ(a.kind(), 2);
            EXPECT_EQ(a.depth(), 2);
        }
    }
    CloneAttr a;
    CloneSnapAttr s;
    EXPECT_EQ(getiCloneXattr(1, h, &a, &s, nullptr), 22);
    vorq_free_fssnaphandle(h);
}

}  // namespace

namespace {

// The progress percentage of the changed-inode scan, a zero maximum included.
TEST(ScanProgress, TableOfCases) {
    // The result is base + ino*span/max: 500*50/1000 = 25, and with base 50 it is 75. The first
    // scan thus covers 0 to 50 and the second starts at 50. A maximum of 0 cannot be divided by,
    // so the base alone comes back.
    struct Case {
        const char* why;
        uint64_t ino, max;
        int span, base, want;
    } cases[] = {
        {"first scan, half way", 500, 1000, 50, 0, 25},
        {"first scan at the end", 1000, 1000, 50, 0, 50},
        {"second scan starts at 50", 0, 1000, 50, 50, 50},
        {"second scan, half way", 500, 1000, 50, 50, 75},
        {"a zero maximum shows the base", 1234, 0, 50, 0, 0},
        {"a zero old maximum in the second scan", 1234, 0, 50, 50, 50},
    };
    for (const Case& c : cases) EXPECT_EQ(scanPercent(c.ino, c.max, c.span, c.base), c.want) << c.why;
}

}  // namespace
