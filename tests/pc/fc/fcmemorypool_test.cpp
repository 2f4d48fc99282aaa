// ctest-label: rt.fc
// The memory pool (block sizes, newest-first cutting, unaligned pieces,
// release all at once) and the string heap built on it.
#include "pc/fc/fcmemorypool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/fc/ccstringheap.h"

namespace {
std::pair<int, int> usageOf(const fcMemoryPool& p) {
    int total = -1, used = -1;
    p.usage(&total, &used);
    return {total, used};
}
using U = std::pair<int, int>;
}  // namespace

// Without an extension a new block is exactly as large as the request that caused it, so total and
// used stay equal. With an extension of 1000 the same 10-byte request opens a 1000-byte block.
TEST(FcMemoryPool, BlocksFollowTheRequests) {
    fcMemoryPool tight(0, 0);
    EXPECT_EQ(usageOf(tight), U(0, 0));
    tight.alloc(10);
    EXPECT_EQ(usageOf(tight), U(10, 10)) << "a block of exactly the request";
    tight.alloc(1);
    EXPECT_EQ(usageOf(tight), U(11, 11)) << "a second block for the next byte";

    fcMemoryPool roomy(0, 1000);
    char* a = static_cast<char*>(roomy.alloc(10));
    char* b = static_cast<char*>(roomy.alloc(20));
    EXPECT_EQ(b, a + 10) << "pieces follow each other byte by byte";
    EXPECT_EQ(usageOf(roomy), U(1000, 30));
    // The first block has 970 bytes free, too few for 2000, so a block of exactly 2000 is added:
    // total 1000 + 2000, used 30 + 2000.
    roomy.alloc(2000);
    EXPECT_EQ(usageOf(roomy), U(3000, 2030)) << "a request beyond the extension gets its own size";
}

// All three blocks are 100 bytes, so the rest in each is known at every step. After the sixth
// piece the rests are 10, 40 and 5 from oldest to newest; the seventh request passes over the 5
// and stops at the 40. The pieces add up to 90 + 50 + 10 + 45 + 10 + 40 + 10 = 255.
TEST(FcMemoryPool, NewestBlockFirst) {
    fcMemoryPool p(100, 100);
    char* first = static_cast<char*>(p.alloc(90));  // initial block: 10 left
    char* second = static_cast<char*>(p.alloc(50));  // new block: 50 left
    char* third = static_cast<char*>(p.alloc(10));  // both could serve
    EXPECT_EQ(third, second + 50) << "taken from the newest block";
    char* fourth = static_cast<char*>(p.alloc(45));  // newest has 40: the old one has 10
    EXPECT_NE(fourth, first + 90);
    char* fifth = static_cast<char*>(p.alloc(10));  // newest (fourth's) has 55
    EXPECT_EQ(fifth, fourth + 45);
    char* sixth = static_cast<char*>(p.alloc(40));  // skips the newest (45 left? no: 45), fits
    EXPECT_EQ(sixth, fifth + 10);
    char* seventh = static_cast<char*>(p.alloc(10));  // newest has 5, next has 40
    EXPECT_EQ(seventh, third + 10) << "searched on to an older block";
    EXPECT_EQ(usageOf(p), U(300, 255));
}

TEST(FcMemoryPool, BadSizesAndReset) {
    fcMemoryPool p(0, -5);
    EXPECT_EQ(p.autoExtension(), 0);
    EXPECT_EQ(p.alloc(0), nullptr);
    EXPECT_EQ(p.alloc(-1), nullptr);
    EXPECT_EQ(usageOf(p), U(0, 0));
    p.setAutoExtension(-2);
    EXPECT_EQ(p.autoExtension(), 0);
    p.setAutoExtension(64);
    EXPECT_EQ(p.autoExtension(), 64);

    p.alloc(5);
    // The argument is the size of a fresh, unused first block; 0 leaves the pool without one.
    p.reset(300);
    EXPECT_EQ(usageOf(p), U(300, 0));
    p.reset(0);
    EXPECT_EQ(usageOf(p), U(0, 0));
    p.alloc(3);
    p.discard_pool();
    EXPECT_EQ(usageOf(p), U(0, 0));
    // Either output may be null; the string heap test below relies on this to ask for the used
    // count alone.
    p.usage(nullptr, nullptr);
}

TEST(FcMemoryPool, PiecesAreUnalignedBytes) {
    fcMemoryPool p(0, 256);
    char* one = static_cast<char*>(p.alloc(1));
    char* eight = static_cast<char*>(p.alloc(8));
    EXPECT_EQ(eight, one + 1);
    // Bytes only: a value goes in and out by copying, never by a typed access.
    double in = 2.5, out = 0;
    memcpy(eight, &in, sizeof in);
    memcpy(&out, eight, sizeof out);
    EXPECT_EQ(out, 2.5);
}

TEST(CcStringHeap, StoresCopies) {
    ccStringHeap h(16, 16);
    struct Case {
        const char* why;
        const char* text;
        int len;
        const char* expected;
    } cases[] = {
        {"null text", nullptr, 5, ""},
        {"zero length", "abc", 0, ""},
        {"negative length", "abc", -2, ""},
        {"a prefix", "abcdef", 3, "abc"},
        {"inner NUL is copied", "a\0b", 3, "a"},
    };
    int usedBefore = 0;
    for (const Case& c : cases) {
        h.usage(nullptr, &usedBefore);
        char* copy = h.store(c.text, c.len);
        ASSERT_NE(copy, nullptr) << c.why;
        EXPECT_STREQ(copy, c.expected) << c.why;
        int usedAfter = 0;
        h.usage(nullptr, &usedAfter);
        // A store costs the copied length plus a terminator: "a\0b" with length 3 takes 4 bytes
        // although the C string compare sees only "a", and a null or empty source still takes 1.
        EXPECT_EQ(usedAfter - usedBefore, (c.text && c.len > 0 ? c.len : 0) + 1) << c.why;
    }
    EXPECT_STREQ(h.store(static_cast<const char*>(nullptr)), "");
    EXPECT_STREQ(h.store("whole text"), "whole text");
}

TEST(CcStringHeap, CopiesStayValidAcrossBlocks) {
    ccStringHeap h(8, 32);
    std::vector<std::pair<char*, std::string>> kept;
    // The longest text, "token1575881" for i = 199, needs 13 bytes with its terminator, so blocks
    // of the 32-byte extension are enough, and many of them are needed.
    for (int i = 0; i < 200; i++) {
        std::string s = "token" + std::to_string(i * 7919);
        kept.push_back({h.store(s.c_str()), s});
    }
    for (auto& k : kept) EXPECT_STREQ(k.first, k.second.c_str());
    int total = 0, used = 0;
    h.usage(&total, &used);
    EXPECT_GE(total, used);
    // The kept pointers are dead from here on, which is why they are compared before the reset.
    h.reset(0);
    h.usage(&total, &used);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(h.autoExtension(), 32);
    h.setAutoExtension(-1);
    EXPECT_EQ(h.autoExtension(), 0);
}
