// ctest-label: rt.fc
// The checked allocator's two fail modes (through the malloc seam), the
// fatal report of each fixed allocation place, the assertion stop, the
// tagged operator new forms, fcSafeMath at the limits and FC helpers.
#include "pc/fc/fcalloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>

#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcstring.h"
#include "tests/pc/fc/failalloc.h"

TEST(FcAlloc, ReturnsMemoryAndFreesNull) {
    // The arguments are the place name, the number within it, the size in bytes and the fail mode;
    // name and number return in the fatal report as "here-1".
    void* p = fcAlloc("here", 1, 64, fcAllocFatal);
    ASSERT_NE(p, nullptr);
    fcFree(p);
    fcFree(nullptr);
    // The C standard lets malloc(0) return null, so the allocator must not take a null for a
    // zero-byte request as running out of memory.
    void* zero = fcAlloc("here", 2, 0, fcAllocRetNull);
    EXPECT_NE(zero, nullptr) << "a zero-byte request is not a failure";
    fcFree(zero);
}

TEST(FcAlloc, ModeOneReturnsNull) {
    // The object's lifetime is the failing period: its destructor puts the former malloc function
    // back when the test ends, so later tests can allocate again.
    FailAllocations failing;
    EXPECT_EQ(fcAlloc("here", 3, 100, fcAllocRetNull), nullptr);
}

TEST(FcAlloc, SeamIsRestored) {
    fcMallocFn before = fcAllocSetMalloc(failingMalloc);
    // Setting a function returns the one it replaces. This call therefore both proves that the
    // failing one was in place and removes it.
    EXPECT_EQ(fcAllocSetMalloc(before), &failingMalloc);
    void* p = fcAlloc("here", 4, 8, fcAllocRetNull);
    EXPECT_NE(p, nullptr);
    fcFree(p);
}

TEST(FcAllocDeathTest, FatalModeReportsSizeAndPlace) {
    // The block runs in a child process, so neither the abort nor the failing malloc reaches the
    // other tests. The expected text is a regular expression, hence the escaped dots.
    EXPECT_EXIT(
        {
            FailAllocations failing;
            fcAlloc("some/place", 42, 123, fcAllocFatal);
        },
        testing::KilledBySignal(SIGABRT),
        "Available memory exceeded on request to allocate 123 bytes\\. Trace point "
        "some/place-42\\.\nAssertion failed in file pc/fc/fcalloc line 77\n");
}

TEST(FcAllocDeathTest, EachFixedPlaceIsNamed) {
    // Which place a foundation class reports, and the size it asked for.
    EXPECT_EXIT(
        {
            FailAllocations failing;
            fcString s;
            s.setCapacity(100, fcString::keep);
        },
        testing::KilledBySignal(SIGABRT), "allocate 109 bytes\\. Trace point pc/fc/fcstring-616\\.");
    // The three strings are built before allocation starts to fail. Otherwise one of their
    // constructors could abort first and report a different place.
    EXPECT_EXIT(
        {
            fcString s("a,b");
            fcString specials(",");
            fcString escapeChar("^");
            FailAllocations failing;
            s.escape(specials, escapeChar);
        },
        testing::KilledBySignal(SIGABRT), "allocate 8 bytes\\. Trace point pc/fc/fcstring-558\\.");
    // Three elements at 8 bytes each make the 24 bytes. Sizes and place numbers are matched
    // literally in this test, so changing either in the classes means changing them here.
    EXPECT_EXIT(
        {
            FailAllocations failing;
            ccVectorPV v(3, 0);
        },
        testing::KilledBySignal(SIGABRT), "allocate 24 bytes\\. Trace point pc/fc/ccvectorpv-108\\.");
}

TEST(FcAllocDeathTest, SizePastTheAllocatorsRange) {
    // The reporting function is called directly with the largest unsigned value, which must print
    // as 4294967295 and not as -1.
    EXPECT_EXIT(fcAllocExhausted("big/place", 9, UINT_MAX), testing::KilledBySignal(SIGABRT),
                "allocate 4294967295 bytes\\. Trace point big/place-9\\.\nAssertion failed in "
                "file pc/fc/fcalloc line 77");
}

TEST(FcAssertDeathTest, AssertFailAborts) {
    // The pattern is anchored at both ends, so this line must be the whole error output, with no
    // allocation message before it.
    EXPECT_EXIT(fcAssert::fcAssertFail("x/y", 5), testing::KilledBySignal(SIGABRT),
                "^Assertion failed in file x/y line 5\n$");
}

TEST(FcAlloc, TaggedOperatorNew) {
    // The member initializer shows that the constructor ran on the memory from the tagged forms;
    // for the array the last element is checked.
    struct Item {
        int a = 7;
    };
    Item* one = new ("file", 1, 99u) Item;
    EXPECT_EQ(one->a, 7);
    // Objects from the tagged forms are released with plain delete, so their memory must suit the
    // ordinary operator delete.
    delete one;
    Item* many = new ("file", 2, 99u) Item[4];
    EXPECT_EQ(many[3].a, 7);
    delete[] many;
    Item* marked = new ("file", 3, gmmRetZero, 5u) Item;
    delete marked;
    Item* markedMany = new ("file", 4, gmmRetZero, 5u) Item[2];
    delete[] markedMany;
}

TEST(FcSafeMath, Int32Limits) {
    // The result column counts only when rc is 0. 46341 * 46341 = 2147488281 is just over INT_MAX,
    // while -46341 * 46340 = -2147441940 still fits. INT_MIN times -1 would be 2147483648, one too
    // many.
    struct Case {
        const char* why;
        int (*op)(int, int, int*);
        int a, b;
        int rc;
        int result;
    } cases[] = {
        {"add", fcSafeMath::add, 2, 3, 0, 5},
        {"add to the largest", fcSafeMath::add, INT_MAX, 1, -1, 0},
        {"add reaching the largest", fcSafeMath::add, INT_MAX - 1, 1, 0, INT_MAX},
        {"add below the smallest", fcSafeMath::add, INT_MIN, -1, -1, 0},
        {"subtract from the smallest", fcSafeMath::subtract, INT_MIN, 1, -1, 0},
        {"subtract the smallest", fcSafeMath::subtract, 0, INT_MIN, -1, 0},
        {"subtract to the smallest", fcSafeMath::subtract, -1, INT_MAX, 0, INT_MIN},
        {"multiply overflow", fcSafeMath::multiply, 2147483647, 3, -1, 0},
        {"smallest times -1", fcSafeMath::multiply, INT_MIN, -1, -1, 0},
        {"smallest times 1", fcSafeMath::multiply, INT_MIN, 1, 0, INT_MIN},
        {"negative product", fcSafeMath::multiply, -46341, 46340, 0, -2147441940},
        {"just past the largest", fcSafeMath::multiply, 46341, 46341, -1, 0},
    };
    for (const Case& c : cases) {
        // A recognisable start value, to show that an overflow leaves the caller's variable as it
        // was.
        int out = 12345;
        EXPECT_EQ(c.op(c.a, c.b, &out), c.rc) << c.why;
        EXPECT_EQ(out, c.rc == 0 ? c.result : 12345) << c.why << ": untouched on overflow";
    }
}

TEST(FcSafeMath, Int64Limits) {
    // These functions take their operands by reference and work on long, which has to be 64 bits
    // wide here. Int64_Max / 2 + 1 is 2 to the 62nd, so doubling it lands one past the largest
    // value.
    struct Case {
        const char* why;
        int (*op)(const long&, const long&, long*);
        long a, b;
        int rc;
        long result;
    } cases[] = {
        {"multiply", fcSafeMath::multiply64, 3000000000L, 2, 0, 6000000000L},
        {"multiply overflow", fcSafeMath::multiply64, FC::Int64_Max / 2 + 1, 2, -1, 0},
        {"smallest times -1", fcSafeMath::multiply64, FC::Int64_Min, -1, -1, 0},
        {"add to the largest", fcSafeMath::add64, FC::Int64_Max, 1, -1, 0},
        {"add", fcSafeMath::add64, FC::Int64_Max - 5, 5, 0, FC::Int64_Max},
        {"subtract from the smallest", fcSafeMath::subtract64, FC::Int64_Min, 1, -1, 0},
        {"subtract", fcSafeMath::subtract64, FC::Int64_Min + 1, 1, 0, FC::Int64_Min},
    };
    for (const Case& c : cases) {
        long out = 12345;
        EXPECT_EQ(c.op(c.a, c.b, &out), c.rc) << c.why;
        EXPECT_EQ(out, c.rc == 0 ? c.result : 12345) << c.why;
    }
    EXPECT_EQ(FC::Int64_Min, INT64_MIN);
    EXPECT_EQ(FC::Int64_Max, INT64_MAX);
}

TEST(FcHelpers, Log2AndRandom) {
    // Only exact powers of two have a logarithm here. Zero and values in between, such as 3 or
    // 1023, give all bits set instead of being rounded down.
    struct {
        unsigned v, log;
    } cases[] = {{1, 0}, {2, 1}, {1024, 10}, {0x80000000u, 31}, {0, ~0u}, {3, ~0u},
                 {1023, ~0u}, {0xFFFFFFFFu, ~0u}};
    for (auto& c : cases) EXPECT_EQ(FC::log2(c.v), c.log) << c.v;

    unsigned a = 17, b = 17;
    for (int i = 0; i < 5; i++) EXPECT_EQ(FC::random(&a), rand_r(&b));
    // Equal seeds after five rounds show that the caller's state advances as with rand_r, so the
    // sequences would go on alike.
    EXPECT_EQ(a, b);
}
