// ctest-label: standin
// The path-number seam over the stand-in: the numbers a path-level look-up gives equal
// those of the stand-in's scans and directory reads (the mount is 3), with the same
// generation; outside every file system the system's number with generation 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/vorqpath/vorqpath.h"
#include "tests/platform/libvorq/standin_fixture.h"

namespace {

class VorqpathTest : public StandinTest {};

// Every path in the table is looked up by name and again through a descriptor, and both ways must
// give the same number and generation.
TEST_F(VorqpathTest, NumbersFollowTheRule) {
    mkdirs("d");
    writeFile(path("d/f"), "x");
    ASSERT_EQ(symlink("f", path("d/l").c_str()), 0);
    basicConf();
    vorq_standin_state_t st;
    ASSERT_EQ(vorq_standin_get_state(path("d/f").c_str(), &st), 0);
    struct Case {
        const char* name;
        std::string path;
        int flags;
        uint64_t ino;
        bool genKnown;
    };
    const Case cases[] = {
        {"the mount", fs, 0, 3, true},
        {"a file", path("d/f"), 0, realIno(path("d/f")), true},
        {"a link followed", path("d/l"), 0, realIno(path("d/f")), true},
        {"a link itself", path("d/l"), AT_SYMLINK_NOFOLLOW, realIno(path("d/l")), true},
        {"outside", base, 0, realIno(base), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gen starts at 99, so the 0 expected outside the file system has to be written by the
        // call.
        uint64_t ino = 0, gen = 99;
        ASSERT_EQ(vorqpath_fileidat(AT_FDCWD, c.path.c_str(), c.flags, &ino, &gen), 0);
        EXPECT_EQ(ino, c.ino);
        EXPECT_EQ(gen != 0, c.genKnown);
        // O_PATH together with O_NOFOLLOW opens a symbolic link itself, where O_NOFOLLOW alone
        // would fail. The one non-zero flags value in the table is the no-follow case.
        int fd = open(c.path.c_str(), O_RDONLY | O_PATH | (c.flags ? O_NOFOLLOW : 0));
        ASSERT_GE(fd, 0);
        uint64_t ino2 = 0, gen2 = 0;
        EXPECT_EQ(vorqpath_fileid(fd, &ino2, &gen2), 0);
        EXPECT_EQ(ino2, ino);
        EXPECT_EQ(gen2, gen);
        close(fd);
    }
    uint64_t ino = 0, gen = 0;
    ASSERT_EQ(vorqpath_fileidat(AT_FDCWD, path("d/f").c_str(), 0, &ino, &gen), 0);
    EXPECT_EQ(gen, st.gen);
    // Relative to a directory descriptor.
    int dfd = open(path("d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    EXPECT_EQ(vorqpath_fileidat(dfd, "f", 0, &ino, &gen), 0);
    EXPECT_EQ(ino, realIno(path("d/f")));
    // The parent of d is the mount, so ".." must give 3 as well: the number depends on the object
    // reached, not on how the path is written.
    EXPECT_EQ(vorqpath_fileidat(dfd, "..", 0, &ino, &gen), 0);
    EXPECT_EQ(ino, 3u);
    close(dfd);
    errno = 0;
    EXPECT_EQ(vorqpath_fileidat(AT_FDCWD, path("nope").c_str(), 0, &ino, &gen), -1);
    EXPECT_EQ(errno, ENOENT);
    // The path is the valid mount, so the refusal comes from the flags value.
    EXPECT_EQ(vorqpath_fileidat(AT_FDCWD, fs.c_str(), 0x4000, &ino, &gen), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorqpath_fileid(-1, &ino, &gen), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
