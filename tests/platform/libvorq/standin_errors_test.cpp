// ctest-label: standin
// The error helpers every failing path of the stand-in uses: errno is never left at 0,
// and a too-small buffer learns a needed size larger than its own, written only inside it.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

// The helpers are hidden inside libvorq; the test compiles their source itself.
#include "platform/libvorq/src/errors.cpp"

namespace {

TEST(StandinErrors, FailNeverLeavesErrnoAtZero) {
    errno = 0;
    EXPECT_EQ(vorqsi::fail(0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(vorqsi::fail(ENOENT), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(vorqsi::lastErr(), EIO);
    errno = EACCES;
    EXPECT_EQ(vorqsi::lastErr(), EACCES);
    errno = 0;
    EXPECT_EQ(vorqsi::failNull<int>(0), nullptr);
    EXPECT_EQ(errno, EIO);
}

TEST(StandinErrors, NoSpaceReportsALargerSizeInsideTheBuffer) {
    struct Case {
        const char* name;
        size_t given, needed;
        uint32_t word0;  // 0: untouched
    } cases[] = {
        {"needed above given", 32, 100, 100},
        {"needed not above given would loop", 64, 64, 72},
        {"needed below given", 64, 10, 72},
        {"buffer too small for the word", 3, 100, 0},
        {"no buffer at all", 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buf[16];
        memset(buf, 0xAA, sizeof buf);
        errno = 0;
        EXPECT_EQ(vorqsi::failNoSpace(c.given ? buf : nullptr, c.given, c.needed), -1);
        EXPECT_EQ(errno, ENOSPC);
        uint32_t w = 0;
        memcpy(&w, buf, 4);
        if (c.word0) {
            EXPECT_EQ(w, c.word0);
            EXPECT_GT(w, c.given);
        } else {
            EXPECT_EQ(w, 0xAAAAAAAAu);
        }
        for (size_t i = 4; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xAA);  // nothing past the word
    }
}

TEST(StandinErrors, CopyText) {
    char buf[4];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(vorqsi::copyText("abcd", buf, 4), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(vorqsi::copyText("abc", buf, 4), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(vorqsi::copyText("a", nullptr, 4), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vorqsi::copyText("a", buf, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
