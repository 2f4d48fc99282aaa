// ctest-label: standin
// vorq_stat and vorq_statfs64: the stand-in's device and numbers (the mount is 3), paths
// resolved as stat resolves them, copies giving their original's number, and the totals
// over the pools and the objects of the tree.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/platform/libvorq/standin_fixture.h"

namespace {

// Checks what vorq_stat and vorq_statfs64 report for trees the tests build under the mount: object
// numbers, the device, path resolution, numbers inside a snapshot copy, and block and inode
// totals. The tests combine a tree with a configuration and compare the answers with realIno, with
// fixed values such as 3 for a root, or with sums worked out from the configuration. Changing
// either the tree or the configuration changes the expected numbers.
class StatusTest : public StandinTest {};

TEST_F(StatusTest, NumbersDeviceAndResolution) {
    mkdirs("sub/deeper");
    writeFile(path("sub/f"), "data");
    ASSERT_EQ(link(path("sub/f").c_str(), path("sub/hard").c_str()), 0);
    // The target f is relative, so lnk ends at sub/f inside the tree. The other link points at /
    // and leads out of it, although its own name lies inside.
    ASSERT_EQ(symlink("f", path("sub/lnk").c_str()), 0);
    ASSERT_EQ(symlink("/", path("sub/out").c_str()), 0);
    basicConf("  devno 250:9\n");
    struct Case {
        const char* name;
        std::string path;
        long long ino;  // -1: the real number of `real`
        std::string real;
        // 0 for success; otherwise the expected errno, and ino and real are not looked at.
        int err;
    };
    // In the third row the path goes down to sub and deeper and then up twice, which ends at the
    // mount and so gives 3.
    const Case cases[] = {
        {"the mount is 3", fs, 3, "", 0},
        {"DIR/sub/.. is 3", path("sub/.."), 3, "", 0},
        {"// and . are resolved", fs + "//sub/./deeper/../..", 3, "", 0},
        {"a file has its own number", path("sub/f"), -1, path("sub/f"), 0},
        {"a hard link is the same object", path("sub/hard"), -1, path("sub/f"), 0},
        {"a link is followed", path("sub/lnk"), -1, path("sub/f"), 0},
        {"a link out of the tree leaves it", path("sub/out"), 0, "", EINVAL},
        {"outside", base, 0, "", EINVAL},
        {"missing inside", path("sub/nope"), 0, "", ENOENT},
        {"not a directory on the way", path("sub/f/x"), 0, "", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        errno = 0;
        int rc = vorq_stat(c.path.c_str(), &st);
        if (c.err) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, c.err);
            continue;
        }
        ASSERT_EQ(rc, 0) << errno;
        // The device is the 250:9 of the configuration, not that of the file system which really
        // holds the tree.
        EXPECT_EQ(major(st.st_dev), 250u);
        EXPECT_EQ(minor(st.st_dev), 9u);
        EXPECT_EQ(st.st_ino, c.ino >= 0 ? static_cast<ino_t>(c.ino) : realIno(c.real));
    }
    struct stat st {};
    EXPECT_EQ(vorq_stat(fs.c_str(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_stat(nullptr, &st), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Without a devno line the minor number follows the position of the fs block: two is the second
// block and gets 240:2. Its root is numbered 3 as well, so only the device tells the two roots
// apart.
TEST_F(StatusTest, DefaultDevnoFollowsTheBlockOrder) {
    mkdirs("a");
    mkdirs("b");
    conf("fs one\n  mount @FS@/a\nfs two\n  mount @FS@/b\n");
    struct stat st {};
    ASSERT_EQ(vorq_stat(path("b").c_str(), &st), 0);
    EXPECT_EQ(major(st.st_dev), 240u);
    EXPECT_EQ(minor(st.st_dev), 2u);
    EXPECT_EQ(st.st_ino, 3u);
}

TEST_F(StatusTest, CopyObjectsGiveTheLiveNumber) {
    writeFile(path("f"), "live");
    std::string copy = sd + "/fs1/snapshots/s1";
    ASSERT_EQ(system(("mkdir -p '" + copy + "'").c_str()), 0);
    writeFile(copy + "/f", "old");
    char line[128];
    // Writes two manifest records at once. Each pairs the real number of an object in the copy
    // with the number to report: the copy's root becomes 3, and the copied f becomes the live f
    // with generation 12.
    snprintf(line, sizeof line, VORQ_STANDIN_MANIFEST_FORMAT "" VORQ_STANDIN_MANIFEST_FORMAT,
             static_cast<unsigned long long>(realIno(copy)), 3ull, 11ull, 11ull,
             static_cast<unsigned long long>(realIno(copy + "/f")),
             static_cast<unsigned long long>(realIno(path("f"))), 12ull, 12ull);
    writeFile(sd + "/fs1/snapshots/s1.map", line);
    basicConf("  snapshot s1 id 7\n");
    struct stat st {};
    ASSERT_EQ(vorq_stat((copy + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, realIno(path("f")));
    // 3 is the length of "old", so the size comes from the copy although the number is that of the
    // live file, which holds 4 bytes.
    EXPECT_EQ(st.st_size, 3);
    ASSERT_EQ(vorq_stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, 3u);
    uint64_t ino = 0, gen = 0;
    ASSERT_EQ(vorq_standin_fileid(AT_FDCWD, (copy + "/f").c_str(), 0, &ino, &gen), 0);
    EXPECT_EQ(ino, realIno(path("f")));
    EXPECT_EQ(gen, 12u);
}

TEST_F(StatusTest, TotalsOverPoolsAndObjects) {
    mkdirs("d");
    writeFile(path("d/f1"), "x");
    writeFile(path("f2"), "y");
    basicConf("  inodes 1000\n");
    struct statfs64 sf {};
    ASSERT_EQ(vorq_statfs64(fs.c_str(), &sf), 0);
    const unsigned long long bs = 256 * 1024;
    EXPECT_EQ(static_cast<unsigned long long>(sf.f_bsize), bs);
    // With blocks of 262144 bytes, 10 GiB are 40960 blocks and 100 GiB are 409600, together
    // 450560. With 9 GiB free in place of the 10, 36864 + 409600 = 446464 blocks are free.
    EXPECT_EQ(sf.f_blocks, (10ull << 30) / bs + (100ull << 30) / bs);
    EXPECT_EQ(sf.f_bfree, (9ull << 30) / bs + (100ull << 30) / bs);
    EXPECT_EQ(sf.f_bavail, sf.f_bfree);
    EXPECT_EQ(sf.f_files, 1000u);
    EXPECT_EQ(sf.f_ffree, 1000u - 4u);  // the root, d, d/f1, f2
    // A configured used-inode count replaces the walk.
    basicConf("  inodes 1000\n  used-inodes 10\n");
    // Asked at a directory below the root, the answer still covers the whole file system: 1000 -
    // 10 = 990, although the tree still holds four objects.
    ASSERT_EQ(vorq_statfs64(path("d").c_str(), &sf), 0);
    EXPECT_EQ(sf.f_ffree, 990u);
    EXPECT_EQ(vorq_statfs64(base.c_str(), &sf), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorq_statfs64(fs.c_str(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(StatusTest, ObjectCountFollowsTheTree) {
    basicConf("  inodes 100\n");
    struct statfs64 sf {};
    ASSERT_EQ(vorq_statfs64(fs.c_str(), &sf), 0);
    // An empty tree still counts its root, so 100 - 1 = 99 are free.
    EXPECT_EQ(sf.f_ffree, 99u);
    // A change right after a read is seen: a directory's mtime within one tick must
    // not hide it.
    writeFile(path("new"), "z");
    ASSERT_EQ(vorq_statfs64(fs.c_str(), &sf), 0);
    EXPECT_EQ(sf.f_ffree, 98u);
    unlink(path("new").c_str());
    ASSERT_EQ(vorq_statfs64(fs.c_str(), &sf), 0);
    // The unlink follows directly on the last read, so a count kept from that read would still
    // give 98.
    EXPECT_EQ(sf.f_ffree, 99u);
}

}  // namespace
