// ctest-label: run
// Pieces of the run's start that the end-to-end tables reach only in part:
// the characters sort options may hold, the random source's failures, and
// the run file names of fabricate_filename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/run/runopts.h"
#include "util/run/runrandom.h"
#include "util/run/runutil.h"

namespace {

// The refused rows are built from characters that pass elsewhere in the table: in "-S8%;touch /x"
// the letters, digits, "%", blank and "/" all have allowed counterparts, which leaves ";" as the
// reason for the refusal. A newly allowed character needs a row here.
TEST(RunStartParts, SortOptionCharacters) {
    struct Case {
        const char* name;
        const char* text;
        bool allowed;
    } cases[] = {
        {"percent of memory", "-S 50%", true},
        {"a long option with a path", "--temporary-directory=/a/b_c.d --parallel=4", true},
        {"plus, colon and comma", "-k1,1 -t: +2", true},
        {"empty", "", true},
        {"a command separator", "-S8%;touch /x", false},
        {"a pipe", "-S1G|cat", false},
        {"command substitution", "$(id)", false},
        {"back quotes", "`id`", false},
        {"a redirection", "-S1G>/x", false},
        {"a quote", "-S'1G", false},
        {"an ampersand", "-S1G&", false},
        {"a newline", "-S1G\nid", false},
        {"a glob", "-S*", false},
        {"a byte above ASCII", "-S\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sortOptsAllowed(c.text), c.allowed) << c.name;
}

TEST(RunStartParts, RandomSourceFailures) {
    char dir[] = "/tmp/runrandom.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string shortFile = std::string(dir) + "/short";
    // Ten bytes on purpose: the 32-byte request below can't be filled from this file, so the read
    // ends early without an error from the system.
    int fd = open(shortFile.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    struct Case {
        const char* name;
        std::string source;
        int rc;
    } cases[] = {
        {"the device", "/dev/urandom", 0},
        {"fewer bytes than asked", shortFile, 42},
        {"no such source", std::string(dir) + "/missing", 2},
        {"a directory", dir, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is process-wide and stays set until the reset after the loop. Both calls
        // below read from it, so they must return the same code.
        setRandomSourceForTest(c.source.c_str());
        char buf[32];
        EXPECT_EQ(fillRandomBuffer(buf, sizeof buf), c.rc);
        // Starts non-empty so that a failure that left the old text in place would show: the
        // length must drop to 0, not stay at 5.
        fcString secret("stale");
        EXPECT_EQ(authMakeRandomSecret(secret), c.rc);
        // A good secret is 64 uppercase hexadecimal digits, room for 32 bytes at two digits each.
        EXPECT_EQ(secret.length(), c.rc == 0 ? 64 : 0);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(secret.c_str()).find_first_not_of("0123456789ABCDEF"), std::string::npos);
        }
    }
    // Without this reset the last row's directory would remain the source, and both secrets below
    // would fail with 21.
    setRandomSourceForTest(nullptr);
    fcString a, b;
    ASSERT_EQ(authMakeRandomSecret(a), 0);
    ASSERT_EQ(authMakeRandomSecret(b), 0);
    EXPECT_NE(a.compare(b), 0);
    // The file goes first, because rmdir removes only an empty directory.
    unlink(shortFile.c_str());
    rmdir(dir);
}

// The prefix brings its own dot, since none is put between it and the number: "p" and 4294967295
// give "p4294967295". The "/" and the second "." appear only when there is a start or a suffix to
// join.
TEST(RunStartParts, FabricateFilename) {
    struct Case {
        const char* name;
        const char* start;
        const char* prefix;
        unsigned number;
        const char* suffix;
        const char* out;
    } cases[] = {
        {"a local run name", "/tmp", "qzPolicy.qspill.", 4711, "3F9A0C1E", "/tmp/qzPolicy.qspill.4711.3F9A0C1E"},
        {"an empty start gets no slash", "", "qzPolicy.", 12, "AB", "qzPolicy.12.AB"},
        {"an empty suffix gets no dot", "/d", "x.", 5, "", "/d/x.5"},
        {"a null suffix", "/d", "x.", 5, nullptr, "/d/x.5"},
        {"the number unsigned", "", "p", 4294967295u, "s", "p4294967295.s"},
    };
    for (const Case& c : cases) {
        fcString out(c.start);
        EXPECT_STREQ(fabricate_filename(out, c.prefix, c.number, c.suffix).c_str(), c.out) << c.name;
    }
}

}  // namespace
