// ctest-label: rt.trace slow
// Unmapping the shared trace buffer stops writing first and waits a second
// for writers in flight; freeing it unmaps and then asks the device.
#include <fcntl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/classes/basic/tracefixture.h"

namespace {

TEST(TraceUnmap, StopsWaitsAndUnmaps) {
    StandinDir dir;
    TraceDevice dev(dir, 4, O_RDWR, 8192);
    ASSERT_EQ(MapSharedTraceMemory(), 0);
    ASSERT_NE(DTrace.sharedAddr, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UnmapSharedTraceMemory(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_EQ(DTrace.mode, 0);
    EXPECT_EQ(DTrace.sharedAddr, nullptr);

    DTrace.mode = 4;
    ASSERT_EQ(MapSharedTraceMemory(), 0);
    EXPECT_EQ(trcxFreeSharedTraceMemory(), 0);
    EXPECT_EQ(DTrace.mode, 0);
    EXPECT_EQ(DTrace.sharedAddr, nullptr);
    EXPECT_EQ(UnmapSharedTraceMemory(), 0);  // nothing mapped: still 0
}

}  // namespace
