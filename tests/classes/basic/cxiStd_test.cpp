// ctest-label: rt.cxi
// The system layer: results in internal terms, out-parameters on failure,
// the close-on-exec policy at birth and in its fallback (including the
// clean-up when the flag cannot be set), stream results, path helpers, the
// resolver mapping, and the trace records of failures.
#include "classes/basic/cxiStd.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes/basic/vorqerrno.h"
#include "pc/fc/fcstring.h"
#include "tests/classes/basic/tracefixture.h"
#include "tests/sanitizer_build.h"

namespace {

// The lowest free descriptor: it moves when a wrapper leaks one.
int nextFreeFd() {
    // dup takes the lowest number that is free and close gives it straight back, so the probe
    // leaves the descriptor table as it found it. Descriptor 0 has to be open for this.
    int fd = dup(0);
    close(fd);
    return fd;
}

// Returns 1 or 0 so that it compares directly with an expected flag. The descriptor must be open:
// for a closed one F_GETFD yields -1, which has the flag bit set too.
int cloexecOf(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0; }

class CxiTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/cxi-test-XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array.
        tmp = mkdtemp(templ);
    }
    void TearDown() override {
        // The hooks are global. Clearing them here also covers a test that an ASSERT ended early,
        // since TearDown still runs then.
        cxiCloexecTestHooks = {false, 0};
        std::string cmd = "rm -rf '" + tmp + "'";
        // The result of the command is looked at but a failed removal does not fail the test.
        if (system(cmd.c_str()) != 0) {
        }
    }
    // Returns a temporary string, so a c_str() taken from it is good only within the same full
    // expression.
    std::string path(const char* name) const { return tmp + "/" + name; }
    // Replaces an existing file of that name. fputs adds no newline, so the content is exactly the
    // text given.
    void write(const char* name, const char* text) const {
        FILE* f = fopen(path(name).c_str(), "w");
        fputs(text, f);
        fclose(f);
    }
    std::string tmp;
};

// Every descriptor-creating wrapper, as a maker of one or two descriptors.
struct Maker {
    // Shown in the failure trace, and compared by the tests that skip "dup2 onto itself"; renaming
    // that entry means changing them too.
    const char* name;
    // On success the caller owns the descriptors in fds and closes them; on failure the used slots
    // must hold -1.
    std::function<Errno(Inherit_t, int fds[2])> make;
    // How many slots of fds the maker fills: 1 means fds[0] only, 2 means both.
    int ends;
};

// The mkstemp maker captures dir by value, so the returned list does not depend on the argument
// staying alive.
std::vector<Maker> makers(const std::string& dir) {
    return {
        {"open", [](Inherit_t i, int f[2]) { return cxiOpen("/dev/null", O_RDONLY, &f[0], i); }, 1},
        {"mkstemp",
         [dir](Inherit_t i, int f[2]) {
             // A fresh template for every call, because its X's are overwritten. The file stays in
             // the directory until TearDown removes it.
             std::string t = dir + "/tmpXXXXXX";
             return cxiMkstemp(t.data(), &f[0], i);
         },
         1},
        {"dup", [](Inherit_t i, int f[2]) { return cxiDup(0, &f[0], i); }, 1},
        {"openhandle", [](Inherit_t i, int f[2]) { return cxiOpenHandle(0, &f[0], i); }, 1},
        {"dup2",
         [](Inherit_t i, int f[2]) {
             f[0] = dup(0);  // an inheritable target, replaced by the copy
             Errno rc = cxiDup2(0, f[0], i);
             // cxiDup2 has no out-parameter, so the maker writes the -1 itself. Whether the target
             // was really closed shows in the free-descriptor check of
             // FailedFlagClosesWhatWasCreated.
             if (rc) f[0] = -1;
             return rc;
         },
         1},
        {"dup2 onto itself",
         [](Inherit_t i, int f[2]) {
             // POSIX dup2 with two equal descriptors changes nothing, the flag included, so here
             // the policy has to be applied to a descriptor that already exists.
             f[0] = dup(0);
             Errno rc = cxiDup2(f[0], f[0], i);
             if (rc) f[0] = -1;
             return rc;
         },
         1},
        {"socket",
         [](Inherit_t i, int f[2]) { return cxiSocket(AF_UNIX, SOCK_STREAM, 0, &f[0], i); }, 1},
        {"pipe", [](Inherit_t i, int f[2]) { return cxiPipe(f, i); }, 2},
        {"socketpair",
         [](Inherit_t i, int f[2]) { return cxiSocketpair(AF_UNIX, SOCK_STREAM, 0, f, i); }, 2},
        {"fopen",
         [](Inherit_t i, int f[2]) {
             FILE* s = nullptr;
             f[0] = -1;
             Errno rc = cxiFopen("/dev/null", "r", &s, i);
             if (rc == 0) {
                 // Keep a descriptor with the stream's flag for the check.
                 f[0] = fcntl(fileno(s), cloexecOf(fileno(s)) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
                 // Closes only the stream's own descriptor; the copy in f[0] stays open for the
                 // caller to inspect and close.
                 fclose(s);
             }
             return rc;
         },
         1},
        {"freopen",
         [](Inherit_t i, int f[2]) {
             // The stream starts out inheritable, so a flag seen later comes from the reopening.
             // If that fails, the maker does not close s, and the leak check expects its
             // descriptor to be gone.
             FILE* s = fopen("/dev/null", "r");
             f[0] = -1;
             Errno rc = cxiFreopen("/dev/zero", "r", s, i);
             if (rc == 0) {
                 f[0] = fcntl(fileno(s), cloexecOf(fileno(s)) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
                 fclose(s);
             }
             return rc;
         },
         1},
        {"accept",
         [](Inherit_t i, int f[2]) {
             int lsock = socket(AF_INET, SOCK_STREAM, 0);
             // The port stays 0, so bind picks a free one; getsockname then reads it back into the
             // same structure for connect.
             struct sockaddr_in a = {};
             a.sin_family = AF_INET;
             a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             socklen_t len = sizeof a;
             bind(lsock, (struct sockaddr*)&a, len);
             // With a backlog the kernel completes the connection before anyone accepts it, so a
             // single thread can connect first and accept afterwards.
             listen(lsock, 1);
             getsockname(lsock, (struct sockaddr*)&a, &len);
             int c = socket(AF_INET, SOCK_STREAM, 0);
             connect(c, (struct sockaddr*)&a, len);
             Errno rc = cxiAccept(lsock, nullptr, nullptr, &f[0], i);
             // Both helper sockets go before returning, on failure as well, which leaves the
             // accepted descriptor as the only one the caller has to account for.
             close(c);
             close(lsock);
             return rc;
         },
         1},
    };
}

// Runs every maker under every mode, so a new entry in makers() is covered without further code.
// The last modes repeat values 0 and 2 with the fallback forced, and must give the same flags as
// without it.
TEST_F(CxiTest, InheritPolicyOnEveryCreator) {
    struct Mode {
        const char* why;
        Inherit_t inherit;
        bool fallback;
        // The value cloexecOf must return for each descriptor made in this mode.
        int flag;
    } modes[] = {
        {"0: close-on-exec at birth", cxiNoInherit, false, 1},
        {"1: close-on-exec, bracketed", cxiNoInheritSync, false, 1},
        {"2: inheritable", cxiInherit, false, 0},
        {"7: inheritable", Inherit_t(7), false, 0},
        {"0 through the fcntl fallback", cxiNoInherit, true, 1},
        {"2 through the fallback: flag untouched", cxiInherit, true, 0},
    };
    for (const Maker& m : makers(tmp))
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(m.name) + " / " + mode.why);
            cxiCloexecTestHooks.forceFallback = mode.fallback;
            // -7 is neither a descriptor nor the -1 of a failure, so a slot that was never written
            // can be told apart.
            int fds[2] = {-7, -7};
            ASSERT_EQ(m.make(mode.inherit, fds), 0);
            for (int e = 0; e < m.ends; e++) {
                EXPECT_EQ(cloexecOf(fds[e]), mode.flag);
                close(fds[e]);
            }
        }
}

TEST_F(CxiTest, CloexecLetterGoesBeforeTheCharacterSet) {
#ifdef ZELT_TEST_ASAN
    GTEST_SKIP() << "the C library keeps its character-set converter cache, which the leak "
                    "checker reports";
#endif
    // "r,ccs=UTF-8" must become "re,ccs=UTF-8": after the comma the letter
    // would be part of the character-set name and the open would fail.
    FILE* s = nullptr;
    ASSERT_EQ(cxiFopen("/dev/null", "r,ccs=UTF-8", &s, cxiNoInherit), 0);
    EXPECT_EQ(cloexecOf(fileno(s)), 1);
    fclose(s);
}

// With the fallback forced and an error injected, the descriptor exists by the time setting its
// flag fails. The wrapper must then return the error, put -1 in the slots and close what it made.
TEST_F(CxiTest, FailedFlagClosesWhatWasCreated) {
    for (const Maker& m : makers(tmp)) {
        if (std::string(m.name) == "dup2 onto itself") continue;  // creates nothing
        SCOPED_TRACE(m.name);
        // Taken before the maker runs, so that descriptors left open by it, or by the wrapper,
        // move the second probe.
        int before = nextFreeFd();
        cxiCloexecTestHooks = {true, EBADF};
        int fds[2] = {-7, -7};
        Errno rc = m.make(cxiNoInherit, fds);
        // Cleared before the checks, so the injected error affects the maker call alone.
        cxiCloexecTestHooks = {false, 0};
        EXPECT_EQ(rc, 9);
        EXPECT_EQ(fds[0], -1);
        if (m.ends == 2) {
            EXPECT_EQ(fds[1], -1);
        }
        EXPECT_EQ(nextFreeFd(), before) << "a descriptor leaked";
    }
}

TEST_F(CxiTest, FlagIsSetAtBirthNotAfterwards) {
    // With the after-the-fact step broken, creation still succeeds: the
    // flag came with the descriptor, so no fork in between could leak it.
    for (const Maker& m : makers(tmp)) {
        if (std::string(m.name) == "dup2 onto itself") continue;  // nothing is created
        SCOPED_TRACE(m.name);
        // The same injected error as in the previous test, but without forcing the fallback. A
        // wrapper that still relied on the later step would return 9 here.
        cxiCloexecTestHooks = {false, EBADF};
        int fds[2] = {-7, -7};
        Errno rc = m.make(cxiNoInherit, fds);
        cxiCloexecTestHooks = {false, 0};
        ASSERT_EQ(rc, 0);
        for (int e = 0; e < m.ends; e++) {
            EXPECT_EQ(cloexecOf(fds[e]), 1);
            close(fds[e]);
        }
    }
}

TEST_F(CxiTest, PopenSyncBracketOnlyForInheritOne) {
    // Static, so that the lambdas can count without capturing anything. Statics keep their values
    // when the test is repeated in one process, hence the explicit reset.
    static int acquired, released;
    acquired = released = 0;
    PopenSyncAcquireP = [] { acquired++; };
    PopenSyncReleaseP = [] { released++; };
    int fd;
    cxiOpen("/dev/null", O_RDONLY, &fd, cxiNoInherit);
    close(fd);
    cxiOpen("/dev/null", O_RDONLY, &fd, cxiInherit);
    close(fd);
    EXPECT_EQ(acquired, 0);
    cxiOpen("/dev/null", O_RDONLY, &fd, cxiNoInheritSync);
    close(fd);
    cxiOpen("/nonexistent", O_RDONLY, &fd, cxiNoInheritSync);  // failure path too
    cxiCloexecTestHooks = {true, EBADF};
    int p[2];
    cxiPipe(p, cxiNoInheritSync);  // flag failure path
    cxiCloexecTestHooks = {false, 0};
    // Three calls used cxiNoInheritSync: one open that works, one that fails, and the pipe whose
    // flag fails. Each must take and release the bracket once; a missing release would show as a
    // smaller second count.
    EXPECT_EQ(acquired, 3);
    EXPECT_EQ(released, 3);
    // The hooks are global and outlive the test, so they are left pointing at functions that do
    // nothing.
    PopenSyncAcquireP = PopenSyncReleaseP = [] {};
}

TEST_F(CxiTest, InheritHelperDirectly) {
    int fd = open("/dev/null", O_RDONLY);
    // The inheriting helper goes first, while the flag is still clear; after the other one a flag
    // of 0 would no longer be the expected state.
    EXPECT_EQ(InheritHelper(cxiInherit).setCloexec(fd), 0);
    EXPECT_EQ(cloexecOf(fd), 0);
    // A descriptor of -1 counts as nothing to do and gives success, unlike the closed descriptor
    // at the end, which gives an error.
    EXPECT_EQ(InheritHelper(cxiNoInherit).setCloexec(-1), 0);
    EXPECT_EQ(InheritHelper(cxiNoInherit).setCloexec(fd), 0);
    EXPECT_EQ(cloexecOf(fd), 1);
    close(fd);
    EXPECT_EQ(InheritHelper(cxiNoInherit).setCloexec(fd), 9);  // closed: EBADF
}

TEST_F(CxiTest, FailuresPresetOutParametersAndKeepErrno) {
    int fd = 55;
    // Cleared first, so the ENOENT checked below must come from this call.
    errno = 0;
    EXPECT_EQ(cxiOpen("/nonexistent", O_RDONLY, &fd, cxiNoInherit), 2);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ENOENT);  // as the C library left it

    EXPECT_EQ(cxiOpen(nullptr, O_RDONLY, &fd, cxiNoInherit), 22);
    // An address family that does not exist. The expected value goes through VORQErrnoFull because
    // the wrapper returns the internal form, not the system's number.
    EXPECT_EQ(cxiSocket(12345, SOCK_STREAM, 0, &fd, cxiNoInherit), VORQErrnoFull(EAFNOSUPPORT));
    EXPECT_EQ(fd, -1);
    int fds[2] = {5, 5};
    // Internet sockets cannot be made in pairs. Only failure is required, not a particular code.
    EXPECT_NE(cxiSocketpair(AF_INET, SOCK_STREAM, 0, fds, cxiNoInherit), 0);
    EXPECT_EQ(fds[0], -1);
    EXPECT_EQ(fds[1], -1);
    FILE* f = stdin;
    EXPECT_EQ(cxiFopen(path("missing").c_str(), "r", &f, cxiNoInherit), 2);
    EXPECT_EQ(f, nullptr);
    f = stdin;
    EXPECT_EQ(cxiFopen(path("missing").c_str(), nullptr, &f, cxiNoInherit), 22);
    EXPECT_EQ(f, nullptr);
    // A non-null marker that is never dereferenced; it shows that the failed call overwrites the
    // pointer with null.
    DIR* d = reinterpret_cast<DIR*>(1);
    EXPECT_EQ(cxiOpendir(path("missing").c_str(), &d), 2);
    EXPECT_EQ(d, nullptr);
    int flags = 9;
    EXPECT_EQ(cxiFcntlGetfl(-1, &flags), 9);
    // This out-parameter is preset to 0, not to -1 as the descriptors are.
    EXPECT_EQ(flags, 0);

    // Null paths give 22 in every path wrapper.
    struct stat st;
    struct statvfs vfs;
    // The other arguments are plausible ones, so the null path is what earns the 22. For
    // cxiFreopen this differs from C's freopen, where a null path asks for a change of mode.
    const std::function<Errno()> nullPaths[] = {
        [&] { return cxiStat(nullptr, &st); },      [&] { return cxiLstat(nullptr, &st); },
        [&] { return cxiStatvfs(nullptr, &vfs); }, [] { return cxiMkfifo(nullptr, 0600); },
        [] { return cxiMkdir(nullptr, 0700); },      [] { return cxiChmod(nullptr, 0600); },
        [] { return cxiChown(nullptr, 0, 0); },      [] { return cxiUnlink(nullptr); },
        [] { return cxiRmdir(nullptr); },            [] { return cxiAccess(nullptr, F_OK); },
        [] { return cxiChdir(nullptr); },            [] { return cxiLink(nullptr, "x"); },
        [] { return cxiRename("x", nullptr); },      [] { return cxiMkdirDashP(nullptr, 0700); },
        [] { return cxiFreopen(nullptr, "r", stdin, cxiNoInherit); },
        [&] { return cxiMkstemp(nullptr, &fd, cxiNoInherit); },
    };
    for (const auto& call : nullPaths) EXPECT_EQ(call(), 22);
}

TEST_F(CxiTest, ReadAtAnOffsetAdvancesIt) {
    write("f", "0123456789");
    int fd;
    ASSERT_EQ(cxiOpen(path("f").c_str(), O_RDONLY, &fd, cxiNoInherit), 0);
    char buf[8] = {};
    // Starting at 4 and reading 3 bytes gives characters 4 to 6, "456", and moves offset to 4 + 3
    // = 7.
    Int64 offset = 4, count = -1, pos = -1;
    EXPECT_EQ(cxiRead(fd, buf, 3, &offset, &count), 0);
    EXPECT_EQ(std::string(buf, 3), "456");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(offset, 7);
    EXPECT_EQ(cxiLseek(fd, 0, SEEK_CUR, &pos), 0);
    EXPECT_EQ(pos, 0);  // pread leaves the file position
    // Without an offset the read uses the file position, still 0 after the read above, so it
    // returns "01" and moves the position to 2.
    EXPECT_EQ(cxiRead(fd, buf, 2, nullptr, &count), 0);
    EXPECT_EQ(std::string(buf, 2), "01");
    // Position 2 minus 100 would be negative, which the system refuses.
    EXPECT_EQ(cxiLseek(fd, -100, SEEK_CUR, &pos), 22);
    EXPECT_EQ(pos, -1);  // the raw result
    EXPECT_EQ(cxiClose(fd), 0);
    // A marker value: the failed read and write below must leave both count and offset alone,
    // whereas cxiLseek above stores its -1.
    count = 42;
    EXPECT_EQ(cxiRead(fd, buf, 2, &offset, &count), 9);
    EXPECT_EQ(count, 42);  // untouched on failure
    EXPECT_EQ(offset, 7);
    EXPECT_EQ(cxiWrite(fd, "x", 1, &count), 9);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(cxiClose(fd), 9);
}

TEST_F(CxiTest, StreamResults) {
    write("f", "line one\nrest");
    FILE* f = nullptr;
    ASSERT_EQ(cxiFopen(path("f").c_str(), "r", &f, cxiNoInherit), 0);
    EXPECT_EQ(cxiFerror(f), 0);
    char buf[64];
    EXPECT_EQ(cxiFgets(buf, sizeof buf, f), 0);
    EXPECT_STREQ(buf, "line one\n");
    size_t items = 0;
    // The file has 13 characters and the first line took 9, so only the 4 of "rest" are left of
    // the 10 asked for. The items that were read are still counted, although the result is the
    // end-of-file one.
    EXPECT_EQ(cxiFread(buf, 1, 10, f, &items), 139);  // short read at the end
    EXPECT_EQ(items, 4u);
    EXPECT_EQ(cxiFerror(f), 139);
    EXPECT_EQ(cxiFgets(buf, sizeof buf, f), 139);
    EXPECT_EQ(cxiFclose(f), 0);

    // An error flag without end of file is neither success nor end of file.
    ASSERT_EQ(cxiFopen(path("f").c_str(), "w", &f, cxiNoInherit), 0);
    // Reading a stream opened for writing sets its error flag but not its end-of-file flag.
    EXPECT_NE(cxiFread(buf, 1, 4, f, &items), 0);
    // Kept for the end of the test, where failed writes must give this same result.
    Errno err = cxiFerror(f);
    EXPECT_NE(err, 0);
    EXPECT_NE(err, 139);
    // fputs reports success as a positive count: still success.
    clearerr(f);
    EXPECT_EQ(cxiFputs("written", f), 0);
    EXPECT_EQ(cxiFwrite("!", 1, 1, f, &items), 0);
    EXPECT_EQ(items, 1u);
    EXPECT_EQ(cxiFflush(f), 0);
    EXPECT_EQ(cxiFclose(f), 0);
    ASSERT_EQ(cxiFopen(path("f").c_str(), "r", &f, cxiNoInherit), 0);
    // The line has no newline and reading it runs into the end of the file, but since characters
    // were read the result is success.
    EXPECT_EQ(cxiFgets(buf, sizeof buf, f), 0);
    EXPECT_STREQ(buf, "written!");
    // The stream flags are sticky; clearing them makes the next result come from the next call
    // alone.
    clearerr(f);
    EXPECT_EQ(cxiFputs("x", f), err);  // writing a read stream fails
    clearerr(f);
    EXPECT_EQ(cxiFwrite("x", 1, 1, f, &items), err);
    EXPECT_EQ(items, 0u);
    EXPECT_EQ(cxiFputs(nullptr, f), 22);
    fclose(f);

    int fd = open(path("f").c_str(), O_RDONLY);
    EXPECT_EQ(cxiFdopen(fd, "r", &f), 0);
    // The stream took over fd, so closing the stream closes it; a close(fd) as well would be a
    // second one.
    fclose(f);
    f = stdin;
    EXPECT_EQ(cxiFdopen(-1, "r", &f), 9);
    EXPECT_EQ(f, nullptr);
}

TEST_F(CxiTest, MkdirDashP) {
    std::string deep = path("a/b/c");
    // The path is passed as a writable buffer because it is modified during the call, so a string
    // literal would not do.
    EXPECT_EQ(cxiMkdirDashP(deep.data(), 0755), 0);
    EXPECT_EQ(deep, path("a/b/c"));  // the '/'s are put back
    struct stat st;
    EXPECT_EQ(cxiStat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Parents that already exist are passed over, but an existing last directory is reported as
    // 17, EEXIST. Callers who only want the directory to be there must accept that value.
    EXPECT_EQ(cxiMkdirDashP(deep.data(), 0755), 17);  // the last mkdir's result
    std::string rel = "a/b";
    // A relative path is refused with 22.
    EXPECT_EQ(cxiMkdirDashP(rel.data(), 0755), 22);
    write("file", "");
    std::string under = path("file/sub");
    EXPECT_EQ(cxiMkdirDashP(under.data(), 0755), 20);  // ENOTDIR
}

// The table fixes the rule: the name starts after the last separator that has a character behind
// it, and a backslash separates too. So "a/b/" gives "b/" with its slash kept, "//" gives "/", and
// "x/" comes back whole. Null and empty paths give ".".
TEST(CxiPaths, Basename) {
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"/usr/lib", "lib"}, {"lib", "lib"},   {"", "."},   {nullptr, "."}, {"/", "/"},
        {"a/b/", "b/"},      {"a\\b", "b"},    {"//", "/"}, {"/x", "x"},    {"x/", "x/"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(cxiBasename(c.path), c.base) << (c.path ? c.path : "null");
    const char* p = "/usr/lib";
    // "/usr/" is 5 characters long. The result is not a copy, so it lives only as long as the path
    // does.
    EXPECT_EQ(cxiBasename(p), p + 5);  // points into the path
}

TEST(CxiPaths, PlatformPath) {
    struct Case {
        const char* path;
        size_t size;
        Errno rc;
        const char* buf;
    } cases[] = {
        {"abc", 3, 22, ""},  // exactly as long as the path: no room for the NUL
        {"abc", 4, 0, "abc"},
        {"", 1, 0, ""},
        {nullptr, 8, 22, ""},
    };
    for (const Case& c : cases) {
        char buf[16];
        // The buffer is filled without a terminator, so reading back an empty string after a
        // failure proves that the call wrote the NUL.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(cxiPlatformPath(c.path, buf, c.size), c.rc) << c.size;
        EXPECT_STREQ(buf, c.buf);
    }
    EXPECT_EQ(cxiPlatformPath("abc", nullptr, 4), 22);
    // Starts non-empty to show that a null path clears the string as well as returning 22.
    fcString s("old");
    EXPECT_EQ(cxiPlatformPath(nullptr, &s), 22);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(cxiPlatformPath("/a/b", &s), 0);
    EXPECT_STREQ(s.c_str(), "/a/b");
}

TEST(CxiPathsDeathTest, NullOutString) {
    // The pattern contains __null, the form in which GCC and Clang expand NULL, so it depends on
    // the compiler as well as on the assertion's wording.
    EXPECT_DEATH(cxiPlatformPath("x", static_cast<fcString*>(nullptr)), "platformPathP != __null");
}

TEST(CxiSocketsDeathTest, SoErrorThroughGetsockoptAsserts) {
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    int v;
    socklen_t len = sizeof v;
    // The statement dies in a child process, so the parent's socket is still usable for SO_TYPE
    // below. The message has to name cxiGetsockError, the call meant for pending errors.
    EXPECT_DEATH(cxiGetsockopt(sock, SOL_SOCKET, SO_ERROR, &v, &len), "cxiGetsockError");
    EXPECT_EQ(cxiGetsockopt(sock, SOL_SOCKET, SO_TYPE, &v, &len), 0);
    EXPECT_EQ(v, SOCK_STREAM);
    close(sock);
}

TEST(CxiSockets, PendingErrorInInternalTerms) {
    // A non-blocking connect to a closed loopback port leaves ECONNREFUSED.
    int lsock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lsock, (struct sockaddr*)&a, len), 0);
    // Reads back the port that bind chose, before the socket is closed and the port has no
    // listener.
    getsockname(lsock, (struct sockaddr*)&a, &len);
    close(lsock);  // nobody listens there now
    int sock;
    ASSERT_EQ(cxiSocket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0, &sock, cxiNoInherit), 0);
    Errno rc = cxiConnect(sock, (struct sockaddr*)&a, len);
    // The refusal may arrive later or be returned by connect at once; both are accepted, and the
    // pending error is read only in the first case.
    if (rc == VORQErrnoFull(EINPROGRESS)) {
        struct pollfd p = {sock, POLLOUT, 0};
        // The markers here, -1 and -5, are values a successful call would not leave behind.
        int ready = -1;
        EXPECT_EQ(cxiPollSock(&p, 1, 5000, &ready), 0);
        EXPECT_EQ(ready, 1);
        Errno pending = -5;
        EXPECT_EQ(cxiGetsockError(sock, &pending), 0);
        EXPECT_EQ(pending, VORQErrnoFull(ECONNREFUSED));
    } else {
        EXPECT_EQ(rc, VORQErrnoFull(ECONNREFUSED));
    }
    Errno none = -5;
    // Reading SO_ERROR clears it, so after the branch above nothing is pending. A refusal returned
    // by connect itself leaves nothing either.
    EXPECT_EQ(cxiGetsockError(sock, &none), 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(cxiClosesocket(sock), 0);
    EXPECT_EQ(cxiGetsockError(sock, &none), 9);
}

TEST(CxiSockets, PairCarriesData) {
    int fds[2];
    ASSERT_EQ(cxiSocketpair(AF_UNIX, SOCK_STREAM, 0, fds, cxiNoInherit), 0);
    Int64 n = 0;
    EXPECT_EQ(cxiSend(fds[0], "hi", 2, 0, &n), 0);
    EXPECT_EQ(n, 2);
    char buf[4];
    EXPECT_EQ(cxiRecv(fds[1], buf, sizeof buf, 0, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(cxiShutdown(fds[0], SHUT_WR), 0);
    EXPECT_EQ(cxiRecv(fds[1], buf, sizeof buf, 0, &n), 0);
    EXPECT_EQ(n, 0);  // end of stream
    // At the end of the stream even a non-blocking receive succeeds at once, instead of reporting
    // that it would have to wait.
    EXPECT_EQ(cxiRecv(fds[1], buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK, &n), 0);
    cxiClosesocket(fds[0]);
    cxiClosesocket(fds[1]);
    // Uses the number of a descriptor closed just above. Unlike cxiWrite, which leaves its count
    // untouched on failure, cxiSend stores the -1.
    EXPECT_EQ(cxiSend(fds[0], "x", 1, 0, &n), 9);
    EXPECT_EQ(n, -1);  // the raw return value
}

TEST(CxiResolver, Lookups) {
    struct hostent* h = reinterpret_cast<struct hostent*>(1);
    // Needs a machine on which "localhost" resolves, and the reverse lookup below needs an entry
    // for the loopback address.
    EXPECT_EQ(cxiGethostbyname("localhost", &h), 0);
    EXPECT_NE(h, nullptr);
    h = reinterpret_cast<struct hostent*>(1);
    EXPECT_EQ(cxiGethostbyname(nullptr, &h), 22);
    EXPECT_EQ(h, nullptr);
    in_addr_t loop = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(cxiGethostbyaddr(&loop, sizeof loop, AF_INET, &h), 0);
    EXPECT_NE(h, nullptr);
}

TEST(CxiRc, SystemValues) {
    // 5000 characters are more than Linux accepts in a path. The error is used because its
    // internal and system values differ, so the plain and the Rc calls can be told apart.
    std::string tooLong(5000, 'n');
    int fd;
    struct stat st;
    EXPECT_EQ(cxiOpen(tooLong.c_str(), O_RDONLY, &fd, cxiNoInherit), VORQErrnoFull(ENAMETOOLONG));
    EXPECT_NE(VORQErrnoFull(ENAMETOOLONG), ENAMETOOLONG);  // the case shows the translation
    EXPECT_EQ(cxiOpenRc(tooLong.c_str(), O_RDONLY, &fd, cxiNoInherit), ENAMETOOLONG);
    EXPECT_EQ(cxiOpenRc(tooLong.c_str(), O_RDONLY, 0600, &fd, cxiNoInherit), ENAMETOOLONG);
    EXPECT_EQ(cxiStatRc(tooLong.c_str(), &st), ENAMETOOLONG);
    EXPECT_EQ(cxiLstatRc(tooLong.c_str(), &st), ENAMETOOLONG);
    struct statvfs vfs;
    EXPECT_EQ(cxiStatvfsRc(tooLong.c_str(), &vfs), ENAMETOOLONG);
    FILE* f;
    EXPECT_EQ(cxiFopenRc(tooLong.c_str(), "r", &f, cxiNoInherit), ENAMETOOLONG);
    // EBADF is 9 in both forms, so these two lines check the failure but not the lack of
    // translation.
    EXPECT_EQ(cxiDupRc(-1, &fd, cxiNoInherit), EBADF);
    EXPECT_EQ(cxiDup2Rc(-1, 50, cxiNoInherit), EBADF);
    EXPECT_EQ(cxiStatRc("/", &st), 0);
    // The number is handed through as it is; 42 need not be an open descriptor.
    EXPECT_EQ(cxiGetHandle(42, &fd), 0);
    EXPECT_EQ(fd, 42);
}

class CxiTraced : public ::testing::Test {
protected:
    // The trace device writes into this directory, and the tests read the records back from it.
    StandinDir dir;
};

TEST_F(CxiTraced, FailureRecords) {
    TraceDevice dev(dir, 4);
    TraceLevel lvl(2, 2);
    int fd;
    struct stat st;
    cxiOpen("/nonexistent", O_RDONLY | O_APPEND, 0640, &fd, cxiNoInherit);
    cxiStat(nullptr, &st);
    cxiChmod(nullptr, 0);
    cxiClose(-1);
    cxiRename("/nonexistent/a", "/nonexistent/b");
    // A length beyond 32 bits, to show that the record keeps all of it.
    cxiFtruncate(-1, Int64(1) << 40);
    auto recs = dir.records();
    // Must stop the test on a mismatch, because the loop below indexes want by record number.
    ASSERT_EQ(recs.size(), 6u);
    struct Want {
        unsigned hook, kind;
        // A descriptor of -1 appears widened to 64 bits, and the error code comes last: closing -1
        // gives {-1, 9}. The rename record has no words and carries its error in the text.
        std::vector<UInt64> words;
        std::string text;
    } want[] = {
        {812648558, 0, {UInt64(O_RDONLY | O_APPEND), 0640, 0, 2}, "/nonexistent"},
        {812648584, 0, {22}, "NULL"},
        {812648548, 0, {22}, "NULL"},
        {812648574, 250, {UInt64(-1), 9}, ""},
        {812648571, 252, {}, "cxiRename: oldpath /nonexistent/a newpath /nonexistent/b failed with err 2"},
        {812648631, 250, {UInt64(-1), UInt64(1) << 40, 9}, ""},
    };
    // Records are matched by position, so want has to follow the order of the calls above.
    for (size_t i = 0; i < recs.size(); i++) {
        SCOPED_TRACE(want[i].hook);
        EXPECT_EQ(recs[i].hook, want[i].hook);
        EXPECT_EQ(recs[i].kind, want[i].kind);
        EXPECT_EQ(recs[i].words, want[i].words);
        EXPECT_EQ(recs[i].text, want[i].text);
    }
}

TEST_F(CxiTraced, LevelsThatWriteNothing) {
    TraceDevice dev(dir, 4);
    TraceLevel lvl(2, 1);  // failures trace only above level 1
    int fd;
    cxiOpen("/nonexistent", O_RDONLY, &fd, cxiNoInherit);
    // With no record written, the trace file is not even created.
    EXPECT_FALSE(dir.exists("trace0.log"));
    TraceLevel lvl2(2, 2);
    cxiMkdir("/nonexistent/x", 0700);  // the before-call record at level 2, then the failure
    auto recs = dir.records();
    // Both records belong to cxiMkdir; a third would mean that the open at the lower level had
    // been traced after all.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].hook, 812648646u);
    EXPECT_EQ(recs[1].hook, 812648607u);
    // The failure record holds the mode and then the error, 2, since the parent directory does not
    // exist.
    EXPECT_EQ(recs[1].words, (std::vector<UInt64>{0700, 2}));
}

}  // namespace
