// ctest-label: rt.fc
// fcBuffer: owned and borrowed storage, capacity changes with keep and
// discard, both fail modes (through the allocator's malloc seam), store
// and replaceFrom. The sanitizer build catches a double or foreign free.
#include "pc/fc/fcbuffer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "pc/fc/fcalloc.h"
#include "tests/pc/fc/failalloc.h"

TEST(FcBuffer, OwnedCapacity) {
    fcBuffer b(16);
    EXPECT_EQ(b.capacity(), 16);
    EXPECT_NE(b.data(), nullptr);
    EXPECT_FALSE(b.isBorrowed());
    memcpy(b.data(), "0123456789abcdef", 16);
    b.setCapacity(32, fcBuffer::keep);
    EXPECT_EQ(memcmp(b.data(), "0123456789abcdef", 16), 0);
    // Shrinking with keep preserves the part that still fits, the first four bytes.
    b.setCapacity(4, fcBuffer::keep);
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_EQ(memcmp(b.data(), "0123", 4), 0);
    void* same = b.data();
    b.setCapacity(4, fcBuffer::discard);
    EXPECT_EQ(b.data(), same) << "same size, owned: nothing happens";
    b.ensureCapacity(2, fcBuffer::discard);
    EXPECT_EQ(b.capacity(), 4) << "ensureCapacity never shrinks";
    // A negative capacity counts as zero, which gives up the storage and leaves a null data
    // pointer.
    b.setCapacity(-3, fcBuffer::keep);
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_EQ(b.data(), nullptr);

    fcBuffer empty;
    EXPECT_EQ(empty.capacity(), 0);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(FcBuffer, BorrowedMemoryIsMovedNeverFreed) {
    char caller[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    {
        // The inner scope makes the destructor run before the caller's array is checked.
        fcBuffer b(caller, 8);
        EXPECT_TRUE(b.isBorrowed());
        EXPECT_EQ(b.data(), caller);
        // For borrowed memory the same size is not a no-op, as it is for owned memory: the bytes
        // move into storage of the buffer's own, and the write below no longer reaches the caller.
        b.setCapacity(8, fcBuffer::keep);
        EXPECT_FALSE(b.isBorrowed());
        EXPECT_NE(b.data(), caller);
        EXPECT_EQ(memcmp(b.data(), "abcdefgh", 8), 0);
        b.bytes()[0] = 'X';
    }
    EXPECT_EQ(caller[0], 'a') << "the caller's memory is untouched";

    fcBuffer r(caller, 8);
    r.setCapacity(0, fcBuffer::keep);
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_FALSE(r.isBorrowed());
    r.reset(caller, 4);
    EXPECT_TRUE(r.isBorrowed());
    EXPECT_EQ(r.capacity(), 4);
    // A null pointer or a size of zero makes the buffer empty and not borrowed, whatever the other
    // argument says.
    r.reset(nullptr, 4);
    EXPECT_EQ(r.capacity(), 0);
    EXPECT_FALSE(r.isBorrowed());
    r.reset(caller, 0);
    EXPECT_EQ(r.data(), nullptr);

    fcBuffer none(static_cast<void*>(nullptr), 8);
    EXPECT_EQ(none.capacity(), 0);
    fcBuffer zero(caller, -1);
    EXPECT_EQ(zero.capacity(), 0);
}

TEST(FcBuffer, Store) {
    fcBuffer b(2);
    void* before = b.data();
    EXPECT_EQ(b.store("x", 0), before) << "nothing to store: the data unchanged";
    void* d = b.store("hello", 5);
    ASSERT_NE(d, nullptr);
    // The buffer grows from 2 to exactly the 5 bytes stored.
    EXPECT_EQ(b.capacity(), 5);
    EXPECT_EQ(memcmp(d, "hello", 5), 0);
    EXPECT_EQ(b.store(nullptr, 3), nullptr);

    char caller[4] = {};
    fcBuffer borrowed(caller, 4);
    // Unlike setCapacity, store keeps using borrowed memory when the data fits, so the caller's
    // array is changed.
    EXPECT_EQ(borrowed.store("abc", 3), caller) << "fits the borrowed memory: stored there";
    EXPECT_EQ(memcmp(caller, "abc", 3), 0);
}

TEST(FcBuffer, ReplaceFromFreesOnce) {
    // Different sizes and fail modes show what moves with the storage and what stays.
    fcBuffer a(8), b(16, fcBuffer::failReturnNull);
    void* bData = b.data();
    a.replaceFrom(b);
    EXPECT_EQ(a.data(), bData);
    EXPECT_EQ(a.capacity(), 16);
    EXPECT_EQ(a.failMode(), fcBuffer::failFatal) << "fail modes stay with their buffers";
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_FALSE(b.isBorrowed());
    EXPECT_EQ(b.failMode(), fcBuffer::failReturnNull);
    // Replacing a buffer from itself must not free the storage it is about to keep.
    a.replaceFrom(a);
    EXPECT_EQ(a.data(), bData);

    char caller[4];
    fcBuffer lender(caller, 4), taker(4);
    // The taker gives up its own 4 bytes and receives the caller's array with the borrowed flag.
    // Without the flag its destructor would free memory that lives on the stack.
    taker.replaceFrom(lender);
    EXPECT_TRUE(taker.isBorrowed()) << "the borrowed flag moves with the storage";
    EXPECT_FALSE(lender.isBorrowed());
}

TEST(FcBuffer, FailModeOne) {
    fcBuffer b(4, fcBuffer::failReturnNull);
    memcpy(b.data(), "wxyz", 4);
    // Set up only after b has its 4 bytes; from here to the end of the test every fcAlloc fails.
    FailAllocations failing;
    b.setCapacity(100, fcBuffer::keep);
    EXPECT_EQ(b.capacity(), 4) << "keep: left as it was";
    EXPECT_EQ(memcmp(b.data(), "wxyz", 4), 0);
    // 10 bytes do not fit in 4, so store has to allocate. It drops the old contents first, which
    // is why a failure leaves nothing, whereas keep above lost nothing.
    EXPECT_EQ(b.store("0123456789", 10), nullptr);
    EXPECT_EQ(b.capacity(), 0) << "store discards: the buffer ends up empty";
    b.setCapacity(50, fcBuffer::discard);
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_EQ(b.data(), nullptr);

    char caller[4] = {'k', 'e', 'e', 'p'};
    fcBuffer lent(caller, 4, fcBuffer::failReturnNull);
    // With discard the buffer lets go of the borrowed array although no new storage came, and ends
    // up empty.
    lent.setCapacity(8, fcBuffer::discard);
    EXPECT_EQ(lent.capacity(), 0);
    EXPECT_EQ(caller[0], 'k') << "the caller's memory is not freed";
}

TEST(FcBufferDeathTest, FailModeZeroIsFatal) {
    // The buffer is built before allocation fails, or its constructor would abort asking for 4
    // bytes instead of 64. The place number is matched as any digits, so it may change freely.
    EXPECT_EXIT(
        {
            fcBuffer b(4);
            FailAllocations failing;
            b.setCapacity(64, fcBuffer::keep);
        },
        testing::KilledBySignal(SIGABRT),
        "allocate 64 bytes\\. Trace point pc/fc/fcbuffer-[0-9]+\\.\nAssertion failed in file "
        "pc/fc/fcalloc line 77");
}
