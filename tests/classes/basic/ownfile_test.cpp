// ctest-label: rt.clean
// Opening a program's own files: for every way of opening, what happens with
// nothing at the name, a regular file, a link to a file, a dangling link, a
// hard link to another file, a directory and a FIFO. A planted entry's target is never written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classes/basic/ownfile.h"

namespace {

// What plant can put at the name before the file is opened; Nothing leaves the name free.
enum Planted { Nothing, Regular, LinkToFile, DanglingLink, HardLink, Directory, Fifo };

struct Dir {
    std::string path;
    Dir() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char t[] = "/tmp/ownfile_testXXXXXX";
        EXPECT_NE(mkdtemp(t), nullptr);
        path = t;
    }
    ~Dir() {
        // The directory goes with all its content, whatever kind of entry a test planted or
        // created in it.
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
};

// Returns void because ASSERT_NE can just be used in such a function; a failure here ends the
// helper, not the calling test.
void writeText(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

std::string readText(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "r");
    // A file that cannot be opened gives a marker text, which differs from the empty string of an
    // empty file.
    if (!f) return "<none>";
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

// Plants the entry at name; the victim is what a link points to.
void plant(Planted what, const std::string& name, const std::string& victim) {
    // The victim is made for each kind of entry and before the switch: a hard link needs an
    // existing file, and the test checks the victim in every row.
    writeText(victim, "victim\n");
    // Sets the mode explicitly, so that the later check for 0644 does not depend on the umask.
    chmod(victim.c_str(), 0644);
    switch (what) {
    case Nothing: break;
    case Regular: writeText(name, "old\n"); break;
    case LinkToFile: ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0); break;
    // Points at a name that does not exist. An open that followed the link with O_CREAT would
    // create that file.
    case DanglingLink: ASSERT_EQ(symlink((victim + ".absent").c_str(), name.c_str()), 0); break;
    case HardLink: ASSERT_EQ(link(victim.c_str(), name.c_str()), 0); break;
    case Directory: ASSERT_EQ(mkdir(name.c_str(), 0755), 0); break;
    case Fifo: ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); break;
    }
}

}  // namespace

// Each row plants one kind of entry, opens the name in one way and compares the errno or the
// content. Fresh accepts nothing that exists, Replace removes the old entry first, and Rewrite and
// Append keep a regular file but refuse links, directories and FIFOs.
TEST(OwnFile, EveryWayOfOpeningAgainstWhatStandsAtTheName) {
    struct Case {
        const char* why;
        OwnFile how;
        Planted planted;
        int err;               // 0: opened
        const char* content;   // what the name holds after writing "new\n", when opened
    } cases[] = {
        {"fresh: nothing there", OwnFile::Fresh, Nothing, 0, "new\n"},
        {"fresh: a file there is refused", OwnFile::Fresh, Regular, EEXIST, nullptr},
        {"fresh: a link is refused", OwnFile::Fresh, LinkToFile, EEXIST, nullptr},
        {"fresh: a dangling link is refused, nothing made at its target", OwnFile::Fresh, DanglingLink, EEXIST,
         nullptr},
        {"replace: nothing there", OwnFile::Replace, Nothing, 0, "new\n"},
        {"replace: an old file goes", OwnFile::Replace, Regular, 0, "new\n"},
        {"replace: a link goes, its target stays", OwnFile::Replace, LinkToFile, 0, "new\n"},
        {"replace: a dangling link goes", OwnFile::Replace, DanglingLink, 0, "new\n"},
        {"replace: a hard link goes, its other name keeps the file", OwnFile::Replace, HardLink, 0, "new\n"},
        {"replace: a directory is refused", OwnFile::Replace, Directory, EISDIR, nullptr},
        {"replace: a FIFO goes", OwnFile::Replace, Fifo, 0, "new\n"},
        {"rewrite: nothing there", OwnFile::Rewrite, Nothing, 0, "new\n"},
        {"rewrite: a file is truncated", OwnFile::Rewrite, Regular, 0, "new\n"},
        {"rewrite: a link is refused", OwnFile::Rewrite, LinkToFile, ELOOP, nullptr},
        {"rewrite: a dangling link is refused", OwnFile::Rewrite, DanglingLink, ELOOP, nullptr},
        {"rewrite: a hard link is refused, the file not truncated", OwnFile::Rewrite, HardLink, EMLINK, nullptr},
        {"rewrite: a directory is refused", OwnFile::Rewrite, Directory, EISDIR, nullptr},
        {"rewrite: a FIFO is refused without blocking", OwnFile::Rewrite, Fifo, EEXIST, nullptr},
        {"append: nothing there", OwnFile::Append, Nothing, 0, "new\n"},
        {"append: a file is appended to", OwnFile::Append, Regular, 0, "old\nnew\n"},
        {"append: a link is refused", OwnFile::Append, LinkToFile, ELOOP, nullptr},
        {"append: a hard link is refused", OwnFile::Append, HardLink, EMLINK, nullptr},
        {"fresh: a hard link is refused", OwnFile::Fresh, HardLink, EEXIST, nullptr},
        {"append: a directory is refused", OwnFile::Append, Directory, EISDIR, nullptr},
        {"append: a FIFO is refused without blocking", OwnFile::Append, Fifo, EEXIST, nullptr},
    };
    for (const Case& k : cases) {
        // A new directory per row, so that no entry of an earlier row stands at the name.
        Dir d;
        const std::string name = d.path + "/own", victim = d.path + "/victim";
        plant(k.planted, name, victim);
        // Cleared so that a value left by plant cannot pass for the expected error.
        errno = 0;
        int fd = openOwnFile(name.c_str(), k.how, 0600);
        if (k.err) {
            EXPECT_LT(fd, 0) << k.why;
            EXPECT_EQ(errno, k.err) << k.why;
        } else {
            ASSERT_GE(fd, 0) << k.why << ": " << strerror(errno);
            EXPECT_EQ(write(fd, "new\n", 4), 4) << k.why;
            // The descriptor must be in blocking mode when the caller gets it, also for the ways
            // of opening that must not hang on a FIFO.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << k.why;
            // Close-on-exec keeps the file from leaking into programs the process starts.
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << k.why;
            close(fd);
            struct stat st {};
            // lstat does not follow links, so a link still standing at the name would fail the
            // regular-file check.
            ASSERT_EQ(lstat(name.c_str(), &st), 0) << k.why;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << k.why;
            EXPECT_EQ(readText(name), k.content) << k.why;
            // Rewrite and Append keep an existing file along with its mode, which came from fopen
            // and the umask. The mode asked for is therefore checked just in the rows without an
            // old regular file.
            if (k.planted != Regular) {
                EXPECT_EQ(st.st_mode & 0777, 0600u) << k.why;
            }
        }
        // Checked after refusals and successes alike: the victim keeps its text, its mode stays
        // 0644, and the dangling link's target has not come into being.
        EXPECT_EQ(readText(victim), "victim\n") << k.why;
        struct stat vs {};
        ASSERT_EQ(stat(victim.c_str(), &vs), 0);
        EXPECT_EQ(vs.st_mode & 0777, 0644u) << k.why;
        EXPECT_EQ(access((victim + ".absent").c_str(), F_OK), -1) << k.why;
    }
}

TEST(OwnFile, StreamsReadAndWrite) {
    Dir d;
    const std::string name = d.path + "/list";
    // The last argument asks for a stream that can be read as well as written.
    FILE* f = fopenOwnFile(name.c_str(), OwnFile::Replace, 0600, true);
    ASSERT_NE(f, nullptr);
    fputs("1 2\n", f);
    // C requires a reposition or flush between writing and reading on one stream; it also takes
    // the position back to the start.
    rewind(f);
    char line[16] = "";
    EXPECT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "1 2\n");
    fclose(f);
    // Opening again with Append must keep the first line, so the file ends with both.
    f = fopenOwnFile(name.c_str(), OwnFile::Append, 0600);
    ASSERT_NE(f, nullptr);
    fputs("3\n", f);
    fclose(f);
    EXPECT_EQ(readText(name), "1 2\n3\n");
    ASSERT_EQ(symlink(name.c_str(), (d.path + "/link").c_str()), 0);
    errno = 0;
    // The stream variant hands on the refusal of a link: it returns null and leaves errno as
    // ELOOP.
    EXPECT_EQ(fopenOwnFile((d.path + "/link").c_str(), OwnFile::Append, 0600), nullptr);
    EXPECT_EQ(errno, ELOOP);
    // A null name is answered with -1 and does not crash.
    EXPECT_EQ(openOwnFile(nullptr, OwnFile::Fresh, 0600), -1);
}

// A device at a name given for a list (such as /dev/null) is never removed.
TEST(OwnFile, ReplaceRefusesADeviceAndLeavesItInPlace) {
    Dir d;
    const std::string name = d.path + "/null";
    // Device 1,3 is the null device on Linux. Making a node needs privileges that a normal test
    // run may lack, so the test is skipped there and does not fail.
    if (mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device here";
    errno = 0;
    EXPECT_LT(openOwnFile(name.c_str(), OwnFile::Replace, 0600), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fopenOwnFile(name.c_str(), OwnFile::Replace, 0600), nullptr);
    struct stat st {};
    // The refusal alone is not enough: the node must still be there and still be a character
    // device after both attempts.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}
