// ctest-label: rt.log
// Error-log hook stubs, the flag arrays at start-up and the log tag counter.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <set>
#include <thread>
#include <vector>

#include "classes/basic/loghooks.h"
#include "classes/basic/zassert.h"

TEST(LogHooks, FlagArraysAtStart) {
    // At start the public pointers refer to the built-in arrays: 64 assertion classes, all on, and
    // 72 trace classes, all off. A test that changes a flag has to put it back, or this one
    // depends on the order of the tests.
    EXPECT_EQ(TraceFlagsP, PrivateTraceFlagsArray);
    EXPECT_EQ(AssertFlagsP, PrivateAssertFlagsArray);
    for (int c = 0; c < 64; c++) EXPECT_EQ(AssertFlagsP[c], 1) << "class " << c;
    for (int c = 0; c < 72; c++) EXPECT_EQ(TraceFlagsP[c], 0) << "class " << c;
}

TEST(LogHooks, StubsSpeakOnlyForFlagBitZero) {
    struct Case { const char* name; int flags; int rc; bool speaks; };
    const Case cases[] = {{"assertion flags are silent", 2, 0, false},
                          {"bit zero reports the stub", 1, -1, true},
                          {"bit zero among others", 3, -1, true}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // The return code follows bit zero as well: 3 has it set and gives -1, while 2 gives 0 and
        // prints nothing.
        EXPECT_EQ(logGenIF(c.flags, "f", 1, 0, 0, 0, "t"), c.rc) << c.name;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.empty(), !c.speaks) << c.name;
        if (c.speaks) {
            EXPECT_EQ(out, "***ERROR*** stub version of logGenIF function was entered.\n");
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(LOGSPECIFIC(c.flags), c.rc) << c.name;
        out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.speaks ? "***ERROR*** stub version of LOGSPECIFIC function was entered.\n"
                                : "");
    }
}

TEST(LogHooks, LogInitKeepsThePointer) {
    char name[] = "myprog";
    char** where = logInit(name);
    // logInit returns the address of the global pointer and not the name itself, so a caller can
    // change the pointer later.
    EXPECT_EQ(where, &argv0ForLogrecs);
    // Comparing two char pointers with EXPECT_EQ compares addresses, which shows that the text was
    // not copied.
    EXPECT_EQ(argv0ForLogrecs, name);
}

TEST(LogHooks, TagsStartAtTheSecondAndCountUp) {
    // The first tag comes from the clock, so it is bracketed by a reading before and one after.
    struct timeval before;
    gettimeofday(&before, nullptr);
    UInt32 first = logGetTag();
    struct timeval after;
    gettimeofday(&after, nullptr);
    EXPECT_GE(first, UInt32(before.tv_sec) & 0xFFFFFF);
    EXPECT_LE(first, UInt32(after.tv_sec) & 0xFFFFFF);
    // Tags have 24 bits, so the one after 0xFFFFFF is 0.
    EXPECT_EQ(logGetTag(), (first + 1) & 0xFFFFFF);
}

TEST(LogHooks, ConcurrentTagsAreDistinct) {
    std::vector<UInt32> tags(8 * 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            // Each thread writes its own block of 1000 slots, so the vector needs no lock and just
            // logGetTag is contended.
            for (int i = 0; i < 1000; i++) tags[t * 1000 + i] = logGetTag();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::set<UInt32>(tags.begin(), tags.end()).size(), tags.size());
}

TEST(LogHooksDeathTest, FailedAssertionAborts) {
    // The expected text is a regular expression, hence the escaped parentheses and asterisks.
    EXPECT_DEATH(ZASSERT_ALWAYS_AT(1 == 2, "pc/fc/example", 77),
                 "pc/fc/example:77: void logAssertFailed\\(UInt32, const char\\*, UInt32, Int32, "
                 "Int32, UInt32, const char\\*, const char\\*\\): Assertion `1 == 2' failed");
}

TEST(LogHooks, ClassSwitchOffSkipsTheCheck) {
    AssertFlagsP[5] = 0;
    ZASSERT(5, 1 == 2);  // must not fire
    // Switched back on, because the flag array is shared with the other tests in the process.
    AssertFlagsP[5] = 1;
    SUCCEED();
}
