// ctest-label: run
// The change request of a migration: which hints the candidate flags word
// and the pool name ask for, their order, lengths and values, the
// immediate-move options, the change text, and the pool-name limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/run/exec/changereq.h"
#include "vorq.h"

namespace {

// Field order matters because the tables below fill it with plain brace lists: wanted, current,
// then maximum, metadata before data in each pair. So {1, 2, 1, 1, 2, 2, false, false} asks for a
// second data copy while metadata stays at one, with both maximums at two.
struct Counts {
    unsigned wantMeta, wantData, curMeta, curData, maxMeta, maxData;
    bool wantCompressed, isCompressed;
};

// Packs the counts into the candidate flags word that build() takes. Each count gets three bits,
// from bit 28 (wanted metadata) to bit 45 (top of the data maximum), with the two compression bits
// at 46 and 47. The mask keeps a count above 7 from spilling into its neighbour, and the widening
// comes before the shift because most fields lie beyond bit 31.
UInt64 flagsOf(const Counts& c) {
    auto at = [](unsigned v, int shift) { return static_cast<UInt64>(v & 7u) << shift; };
    return at(c.wantMeta, 28) | at(c.wantData, 31) | at(c.curMeta, 34) | at(c.curData, 37) | at(c.maxMeta, 40) |
           at(c.maxData, 43) | (c.wantCompressed ? 1ULL << 46 : 0) | (c.isCompressed ? 1ULL << 47 : 0);
}

TEST(ChangeRequest, HintsLengthsAndText) {
    struct Case {
        const char* why;
        Counts counts;
        const char* pool;
        bool restripe;
        int length;
        // Byte offsets of the hints in the request, -1 for a hint that is absent. With every hint
        // present they follow the 16-byte header: compression at 16, replication at 16 + 24 = 40,
        // pool at 40 + 40 = 80, restripe at 80 + 32 = 112, for a total of 160.
        int compressAt, replAt, poolAt, restripeAt;
        // The text has its own order, pool then replication then compression, which differs from
        // the order of the hints. A restripe adds nothing to it.
        const char* text;
    } cases[] = {
        {"nothing changes: the header alone", {1, 1, 1, 1, 2, 2, false, false}, "", false, 16, -1, -1, -1, -1, ""},
        {"a null pool is no pool", {1, 1, 1, 1, 2, 2, false, false}, nullptr, false, 16, -1, -1, -1, -1, ""},
        {"pool only, name padded to 8", {1, 1, 1, 1, 2, 2, false, false}, "data", false, 48, -1, -1, 16, -1,
         " TO POOL data"},
        {"a name of 7 fills its 8 bytes exactly", {1, 1, 1, 1, 2, 2, false, false}, "system1", false, 48, -1, -1,
         16, -1, " TO POOL system1"},
        {"a name of 8 takes 16", {1, 1, 1, 1, 2, 2, false, false}, "system12", false, 56, -1, -1, 16, -1,
         " TO POOL system12"},
        {"data copies only", {1, 2, 1, 1, 2, 2, false, false}, "", false, 56, -1, 16, -1, -1, " REPLICATE(2)"},
        {"metadata copies only", {2, 1, 1, 1, 2, 2, false, false}, "", false, 56, -1, 16, -1, -1, " REPLICATE(,2)"},
        {"both copies", {3, 2, 1, 1, 3, 3, false, false}, "", false, 56, -1, 16, -1, -1, " REPLICATE(2,3)"},
        {"compress", {1, 1, 1, 1, 2, 2, true, false}, "", false, 40, 16, -1, -1, -1, " COMPRESS(1)"},
        {"uncompress", {1, 1, 1, 1, 2, 2, false, true}, "", false, 40, 16, -1, -1, -1, " COMPRESS(0)"},
        {"already compressed as wanted", {1, 1, 1, 1, 2, 2, true, true}, "", false, 16, -1, -1, -1, -1, ""},
        {"all hints in their order", {1, 2, 1, 1, 2, 2, true, false}, "gold", true, 16 + 24 + 40 + 32 + 48, 16, 40,
         80, 112, " TO POOL gold REPLICATE(2) COMPRESS(1)"},
        {"restripe alone", {1, 1, 1, 1, 2, 2, false, false}, "", true, 64, -1, -1, -1, 16, ""},
    };
    for (const Case& c : cases) {
        ChangeRequest rq;
        ASSERT_EQ(rq.build(c.pool, flagsOf(c.counts), c.restripe), 0) << c.why;
        EXPECT_EQ(rq.length(), c.length) << c.why;
        EXPECT_EQ(rq.word(4), VORQ_FCNTL_VERSION) << c.why;
        EXPECT_EQ(rq.errorOffset(), 0) << c.why;
        EXPECT_EQ(rq.word(12), 0) << c.why;
        EXPECT_EQ(rq.compressAt, c.compressAt) << c.why;
        EXPECT_EQ(rq.replAt, c.replAt) << c.why;
        EXPECT_EQ(rq.poolAt, c.poolAt) << c.why;
        EXPECT_EQ(rq.restripeAt, c.restripeAt) << c.why;
        EXPECT_STREQ(rq.description.c_str(), c.text) << c.why;
        // The hints lie end to end up to the total length.
        int at = ChangeRequest::kHeaderBytes;
        // Each hint starts with its own length, so adding the lengths leads from one hint to the
        // next. The pool-only request goes from 16 straight to 48.
        while (at < rq.length()) {
            int len = rq.word(at);
            // Has to stop the test: a zero length would never advance the walk.
            ASSERT_GT(len, 0) << c.why;
            EXPECT_EQ(len % 8, 0) << c.why;
            at += len;
        }
        // A last hint reaching past the total would also end the loop, so the landing point is
        // compared exactly.
        EXPECT_EQ(at, rq.length()) << c.why;
        EXPECT_LE(rq.length(), ChangeRequest::kMaxBytes) << c.why;
    }
}

TEST(ChangeRequest, HintTypesAndPoolName) {
    ChangeRequest rq;
    ASSERT_EQ(rq.build("gold", flagsOf({1, 2, 1, 1, 2, 2, true, false}), true), 0);
    // The second word of a hint, 4 bytes in, holds its type.
    EXPECT_EQ(rq.word(rq.compressAt + 4), VORQ_PT_COMPRESS);
    EXPECT_EQ(rq.word(rq.replAt + 4), VORQ_PT_CHANGE_REPL);
    EXPECT_EQ(rq.word(rq.poolAt + 4), VORQ_PT_CHANGE_POOL);
    EXPECT_EQ(rq.word(rq.restripeAt + 4), VORQ_PT_RESTRIPE);
    // The name lies directly behind the fixed part of the pool hint and is zero-terminated within
    // its padding.
    const char* name = static_cast<const char*>(rq.data()) + rq.poolAt + sizeof(vorq_fcntl_pool_t);
    EXPECT_STREQ(name, "gold");
    // Builds again in the same object, so the offsets read below must come from this second call.
    ASSERT_EQ(rq.build("", flagsOf({1, 1, 1, 1, 2, 2, false, true}), false), 0);
    EXPECT_EQ(rq.word(rq.compressAt + 4), VORQ_PT_UNCOMPRESS);
}

TEST(ChangeRequest, ReplicationValues) {
    // Fields: metadata, its maximum, data, its maximum (0: unchanged).
    struct Case {
        const char* why;
        Counts counts;
        // A count and its maximum are decided separately. Wanting 3 data copies with 1 current and
        // a maximum of 2 sets both to 3; wanting 3 metadata copies that already exist leaves the
        // count at 0 but still raises the maximum to 3.
        int meta, maxMeta, data, maxData;
    } cases[] = {
        {"data up within the maximum", {1, 2, 1, 1, 2, 2, false, false}, 0, 0, 2, 0},
        {"data above the maximum raises it", {1, 3, 1, 1, 2, 2, false, false}, 0, 0, 3, 3},
        // Without a maximum any wanted count is above it and becomes it.
        {"no maximum yet and two copies", {1, 2, 1, 1, 0, 0, false, false}, 0, 1, 2, 2},
        {"no maximum yet and one copy", {1, 1, 1, 2, 0, 0, false, false}, 0, 1, 1, 1},
        {"metadata down", {1, 1, 2, 1, 2, 2, false, false}, 1, 0, 0, 0},
        {"metadata up past its maximum", {3, 1, 1, 1, 2, 2, false, false}, 3, 3, 0, 0},
        {"unchanged metadata above its maximum still raises it", {3, 2, 3, 1, 2, 2, false, false}, 0, 3, 2, 0},
    };
    for (const Case& c : cases) {
        ChangeRequest rq;
        ASSERT_EQ(rq.build(nullptr, flagsOf(c.counts), false), 0) << c.why;
        // Without a replication hint the offset is -1, and the reads below would start from a
        // meaningless place.
        ASSERT_GE(rq.replAt, 0) << c.why;
        EXPECT_EQ(rq.word(rq.replAt + offsetof(vorq_fcntl_repl_t, metadataReplicas)), c.meta) << c.why;
        EXPECT_EQ(rq.word(rq.replAt + offsetof(vorq_fcntl_repl_t, maxMetadataReplicas)), c.maxMeta) << c.why;
        EXPECT_EQ(rq.word(rq.replAt + offsetof(vorq_fcntl_repl_t, dataReplicas)), c.data) << c.why;
        EXPECT_EQ(rq.word(rq.replAt + offsetof(vorq_fcntl_repl_t, maxDataReplicas)), c.maxData) << c.why;
    }
}

TEST(ChangeRequest, RestripeOptions) {
    struct Case {
        const char* why;
        Counts counts;
        const char* pool;
        // The option bits name the other changes carried by the same request, so a restripe alone
        // has 0 and all three together combine to 0x26.
        int options;
    } cases[] = {
        {"nothing else", {1, 1, 1, 1, 2, 2, false, false}, "", 0},
        {"replication", {1, 2, 1, 1, 2, 2, false, false}, "", VORQ_RESTRIPE_REPL},
        {"pool", {1, 1, 1, 1, 2, 2, false, false}, "p", VORQ_RESTRIPE_POOL},
        {"compression", {1, 1, 1, 1, 2, 2, true, false}, "", VORQ_RESTRIPE_COMPRESS},
        {"all three", {1, 2, 1, 1, 2, 2, true, false}, "p", 0x26},
    };
    for (const Case& c : cases) {
        ChangeRequest rq;
        ASSERT_EQ(rq.build(c.pool, flagsOf(c.counts), true), 0) << c.why;
        EXPECT_EQ(rq.word(rq.restripeAt + offsetof(vorq_fcntl_restripe_t, options)), c.options) << c.why;
    }
}

TEST(ChangeRequest, PoolNameLimit) {
    // The longest name that fits: with its terminator it fills a 1024-byte field. Every hint is
    // requested too, making this 1176-byte request a check of the buffer limit.
    std::string fits(ChangeRequest::kMaxPoolField - 1, 'p');
    ChangeRequest rq;
    ASSERT_EQ(rq.build(fits.c_str(), flagsOf({1, 2, 1, 1, 2, 2, true, false}), true), 0);
    EXPECT_EQ(rq.length(), 16 + 24 + 40 + 24 + 1024 + 48);
    EXPECT_LE(rq.length(), ChangeRequest::kMaxBytes);
    // One character more leaves no room for the terminator, and build() returns the error instead
    // of shortening the name.
    std::string over(ChangeRequest::kMaxPoolField, 'p');
    EXPECT_EQ(rq.build(over.c_str(), 0, false), ENAMETOOLONG);
}

}  // namespace
