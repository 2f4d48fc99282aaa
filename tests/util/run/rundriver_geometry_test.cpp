// ctest-label: run
// The run's scan geometry: the inode-scan chunk with its bit count, and the
// automatic bucket count.
#include <gtest/gtest.h>

#include "util/run/driver/rundriver.h"

namespace {

// One call of scanChunk with both results it must give. A negative setting counts blocks of ipb
// inodes, so -32 with 512 gives 32 * 512 = 16384. bits is the base-2 logarithm of the chunk
// rounded down: 10000 lies between 8192 and 16384 and gives 13.
struct ChunkCase {
    const char* what;
    long long setting;
    int ipb;
    unsigned long maxChunk;
    bool sharedDir;
    bool helpers;
    unsigned long long chunk;
    unsigned bits;
};

TEST(RunGeometry, ChunkTable) {
    const ChunkCase cases[] = {
        {"default 32 blocks of 512", -32, 512, 0, false, false, 16384, 14},
        {"blocks above the largest chunk", -32, 512, 10000, false, false, 10000, 13},
        {"a given count stays", 4096, 512, 0, false, false, 4096, 12},
        {"zero becomes 16384", 0, 512, 0, false, false, 16384, 14},
        {"zero inodes per block", -32, 0, 0, false, false, 16384, 14},
        {"one node: capped at 131072", 1000000, 512, 0, false, false, 131072, 17},
        {"one node: 20000 stays", 20000, 512, 0, false, false, 20000, 14},
        {"helpers, no shared directory: 16384", 20000, 512, 0, false, true, 16384, 14},
        {"helpers with a shared directory: capped", 1000000, 512, 0, true, true, 131072, 17},
        {"largest chunk applies before the cap", 1000000, 512, 50000, false, false, 50000, 15},
        {"a chunk of 1", 1, 512, 0, false, false, 1, 0},
        {"a chunk of 2", 2, 512, 0, false, false, 2, 1},
    };
    for (const ChunkCase& c : cases) {
        // No row expects 99, so a call that leaves the bit count unwritten fails.
        unsigned bits = 99;
        EXPECT_EQ(scanChunk(c.setting, c.ipb, c.maxChunk, c.sharedDir, c.helpers, &bits), c.chunk) << c.what;
        EXPECT_EQ(bits, c.bits) << c.what;
    }
}

TEST(RunGeometry, BucketTable) {
    // The wanted counts fit one bucket per million used, divided by four for each level and held
    // between 7 and 4096. 100000000 gives 100 at level 0, 25 at level 1 and, as 100 / 16 is about
    // 6, the minimum of 7 at level 2.
    struct {
        unsigned long long used;
        unsigned levels;
        unsigned want;
    } const cases[] = {
        {0, 0, 7},              {6999999, 0, 7},     {8000000, 0, 8},   {100000000, 0, 100},
        {100000000, 1, 25},     {100000000, 2, 7},   {100000000, 9, 7}, {5000000000ULL, 0, 4096},
        {20000000000ULL, 1, 4096}, {20000000000ULL, 2, 1250},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autoBucketCount(c.used, c.levels), c.want) << c.used << " at " << c.levels << " levels";
}

}  // namespace
