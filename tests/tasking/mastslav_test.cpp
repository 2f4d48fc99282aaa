// ctest-label: rt.shseg
// The daemon segment mapping over images from zeltd-standin: the swizzle
// window, acceptance and refusal of images, pieces of the mapping table that
// must land exactly where they say (never over the process's own mappings),
// the flag pointers while mapped and after unmapping, and the trace points.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classes/basic/loghooks.h"
#include "classes/basic/trace.h"
#include "platform/kmod/kmodseam.h"
#include "tasking/linux/kxcalls.h"
#include "tasking/mastslav.h"
#include "tests/tasking/standin_fixture.h"

namespace {

using standin::kKernelStart;
using standin::windowText;

bool mapped(UInt64 addr) {
    return msync(reinterpret_cast<void*>(uintptr_t(addr)), 4096, MS_ASYNC) == 0;
}

// A page of the process's own at addr, holding "ours"; null when taken.
char* occupy(UInt64 addr) {
    void* want = reinterpret_cast<void*>(uintptr_t(addr));
    void* p = mmap(want, 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != want) return nullptr;
    strcpy(static_cast<char*>(p), "ours");
    return static_cast<char*>(p);
}

class ShSegTest : public ::testing::Test {
protected:
    void TearDown() override {
        UnMapSharedSeg();
        kxCloseVORQ();
        TraceFlagsP = PrivateTraceFlagsArray;
        AssertFlagsP = PrivateAssertFlagsArray;
        memset(PrivateTraceFlagsArray, 0, sizeof PrivateTraceFlagsArray);
        memset(PrivateAssertFlagsArray, 1, sizeof PrivateAssertFlagsArray);
        DTrace.mode = 0;
        if (TraceDevHandle >= 0) kmodClose(TraceDevHandle);
        TraceDevHandle = -1;
    }

    // Puts one record into the image's mapping table and sets the count.
    void addPiece(int index, UInt64 vaddr, UInt64 kvaddr, Int32 kBytes, Int32 count) {
        MemMapRec rec = {vaddr, kvaddr, kBytes, 0, 0};
        ASSERT_TRUE(dir.patch("ss0", off_t(ShSeg::kMapTableOff + size_t(index) * sizeof rec), &rec,
                              sizeof rec));
        ASSERT_TRUE(dir.patch("ss0", ShSeg::kMapCountOff, &count, sizeof count));
    }

    void expectNothingMapped() {
        EXPECT_EQ(SharedSegmentBase, nullptr);
        EXPECT_EQ(SharedSegmentValid, 0);
        EXPECT_EQ(TraceFlagsP, PrivateTraceFlagsArray);
        EXPECT_EQ(AssertFlagsP, PrivateAssertFlagsArray);
        EXPECT_EQ(kxDeviceFd(), -1) << "the device is closed again";
        EXPECT_FALSE(mapped(base)) << "the refused segment was unmapped";
    }

    standin::Dir dir;
    UInt64 base = standin::testUserBase();
};

TEST_F(ShSegTest, MapsTheSegmentAndFollowsTheDaemonsFlags) {
    ASSERT_EQ(dir.mkseg({"--pid", "4242", "--msgq", "7", "--incarnation", "3", "--ipv6",
                         "--trace-level", "61=5", "--assert", "2=0"}),
              0);
    ASSERT_EQ(MapSharedSeg(), 0);
    ASSERT_EQ(SharedSegmentBase, reinterpret_cast<char*>(uintptr_t(base)));
    EXPECT_EQ(SharedSegmentValid, 1);
    EXPECT_GE(kxDeviceFd(), 0);
    Int32 pid, msgq, ipv6;
    UInt32 inc;
    memcpy(&pid, SharedSegmentBase + ShSeg::kPidOff, 4);
    memcpy(&msgq, SharedSegmentBase + ShSeg::kMsgQueueOff, 4);
    memcpy(&inc, SharedSegmentBase + ShSeg::kIncarnationOff, 4);
    memcpy(&ipv6, SharedSegmentBase + ShSeg::kIpv6Off, 4);
    EXPECT_EQ(pid, 4242);
    EXPECT_EQ(msgq, 7);
    EXPECT_EQ(inc, 3u);
    EXPECT_EQ(ipv6, 1);
    EXPECT_EQ(TraceFlagsP, reinterpret_cast<UInt8*>(SharedSegmentBase + ShSeg::kTraceLevelsOff));
    EXPECT_EQ(AssertFlagsP, reinterpret_cast<UInt8*>(SharedSegmentBase + ShSeg::kAssertSwitchesOff));
    EXPECT_EQ(TraceFlagsP[61], 5);
    EXPECT_EQ(AssertFlagsP[2], 0);

    EXPECT_EQ(SharedSegmentSwizzledBase, base);
    EXPECT_EQ(SharedSegmentKernelBase, kKernelStart);
    EXPECT_EQ(SharedSegmentSwizzledSize, 0x4000000000ULL);
    EXPECT_EQ(SharedSegmentOffset, base - kKernelStart);

    EXPECT_EQ(MapSharedSeg(), 0) << "mapping again keeps the mapping in place";
    EXPECT_EQ(SharedSegmentBase, reinterpret_cast<char*>(uintptr_t(base)));
}

TEST_F(ShSegTest, UnmappingKeepsTheDaemonsValuesOfThatMoment) {
    ASSERT_EQ(dir.mkseg({"--trace-level", "61=5"}), 0);
    ASSERT_EQ(MapSharedSeg(), 0);
    TraceFlagsP[61] = 9;  // the daemon changes its settings while we are mapped
    TraceFlagsP[3] = 2;
    AssertFlagsP[7] = 0;
    UnMapSharedSeg();
    EXPECT_EQ(TraceFlagsP, PrivateTraceFlagsArray);
    EXPECT_EQ(AssertFlagsP, PrivateAssertFlagsArray);
    EXPECT_EQ(PrivateTraceFlagsArray[61], 9);
    EXPECT_EQ(PrivateTraceFlagsArray[3], 2);
    EXPECT_EQ(PrivateAssertFlagsArray[7], 0);
    EXPECT_EQ(PrivateAssertFlagsArray[8], 1);
    EXPECT_EQ(SharedSegmentBase, nullptr);
    EXPECT_EQ(SharedSegmentValid, 0);
    EXPECT_EQ(kxDeviceFd(), -1);
    EXPECT_FALSE(mapped(base));
    UnMapSharedSeg(0);  // the int form: nothing left to do
}

TEST_F(ShSegTest, UnmapWithNothingMappedLeavesTheDeviceOpen) {
    ASSERT_EQ(dir.mkseg(), 0);
    int fd = kxOpenVORQ();
    ASSERT_GE(fd, 0);
    UnMapSharedSeg();
    UnMapSharedSeg(5);
    EXPECT_EQ(kxDeviceFd(), fd);
    EXPECT_EQ(cxiUnmapShSeg(), 0);
    EXPECT_EQ(kxDeviceFd(), fd);
}

TEST_F(ShSegTest, WithoutTheImageMappingFailsAndChangesNothing) {
    EXPECT_EQ(MapSharedSeg(), 2);
    expectNothingMapped();
}

TEST_F(ShSegTest, RefusedImagesAreUnmappedAgain) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
    } cases[] = {
        {"bad magic", {"--bad-magic"}},
        {"bad version", {"--bad-version"}},
        {"self address elsewhere", {"--bad-self"}},
        {"magic of any version is not current", {"--magic-ones"}},
        {"count above the table", {"--count", "3072"}},
        {"negative count", {"--count", "-1"}},
        {"shorter than the layout", {"--size", "262144"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(dir.mkseg(c.args), 0);
        EXPECT_EQ(MapSharedSeg(), 2);
        expectNothingMapped();
    }
}

TEST_F(ShSegTest, AnyVersionMagicIsAttachedButNotMapped) {
    ASSERT_EQ(dir.mkseg({"--magic-ones"}), 0);
    ASSERT_GE(kxOpenVORQ(), 0);
    ASSERT_EQ(initPtrSwizzling(0), 0);
    MemMapRec rec = {};
    EXPECT_EQ(kxAttachSharedMemory(&rec, 1), 0);
    EXPECT_EQ(rec.vaddr, base);
    EXPECT_TRUE(mapped(base));
    EXPECT_EQ(kxDetachSharedMemory(&rec, 1), 0);
    EXPECT_FALSE(mapped(base));

    EXPECT_EQ(cxiMapShSeg(), -1);
    EXPECT_EQ(SharedSegmentBase, nullptr);
    EXPECT_FALSE(mapped(base));
    std::vector<std::string> log = dir.lines("ss0.requests.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("107 ", 0), 0u) << "the refused segment is detached";
}

TEST_F(ShSegTest, SegmentNeverReplacesAnExistingMapping) {
    ASSERT_EQ(dir.mkseg(), 0);
    char* mine = occupy(base + 0x10000);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(MapSharedSeg(), 2);
    EXPECT_STREQ(mine, "ours") << "the process's own page is untouched";
    EXPECT_EQ(SharedSegmentBase, nullptr);
    EXPECT_EQ(kxDeviceFd(), -1);
    munmap(mine, 4096);
}

TEST_F(ShSegTest, PiecesOfTheTableAreMappedAndUnmappedWithTheSegment) {
    ASSERT_EQ(dir.mkseg(), 0);
    addPiece(0, base + 0x100000, kKernelStart + 0x100000, 64, 1);
    addPiece(1, base + 0x200000, kKernelStart + 0x200000, 8, 2);
    ASSERT_EQ(MapSharedSeg(), 0);
    EXPECT_TRUE(mapped(base + 0x100000));
    EXPECT_TRUE(mapped(base + 0x200000));
    UnMapSharedSeg();
    EXPECT_FALSE(mapped(base));
    EXPECT_FALSE(mapped(base + 0x100000));
    EXPECT_FALSE(mapped(base + 0x200000));
}

TEST_F(ShSegTest, PieceAtAnInconsistentAddressIsRefused) {
    struct Case {
        const char* why;
        UInt64 vaddr, kvaddr;
    } cases[] = {
        {"user address not kernel address plus offset", base + 0x300000, kKernelStart + 0x100000},
        {"piece over the segment itself", base + 0x1000, kKernelStart + 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(dir.mkseg(), 0);
        // A valid first piece that must be unmapped again with the segment.
        addPiece(0, base + 0x200000, kKernelStart + 0x200000, 8, 2);
        addPiece(1, c.vaddr, c.kvaddr, 8, 2);
        EXPECT_EQ(MapSharedSeg(), 2);
        expectNothingMapped();
        EXPECT_FALSE(mapped(base + 0x200000));
    }
}

TEST_F(ShSegTest, PieceNeverReplacesAnExistingMapping) {
    ASSERT_EQ(dir.mkseg(), 0);
    addPiece(0, base + 0x100000, kKernelStart + 0x100000, 64, 1);
    char* mine = occupy(base + 0x108000);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(MapSharedSeg(), 2);
    EXPECT_STREQ(mine, "ours") << "the process's own page is untouched";
    expectNothingMapped();
    munmap(mine, 4096);
}

TEST_F(ShSegTest, FreeRecordInUseIsRefusedWithTheAssertionClassOff) {
    ASSERT_EQ(dir.mkseg({"--count", "1"}), 0);
    PrivateAssertFlagsArray[1] = 0;
    EXPECT_EQ(MapSharedSeg(), 2);
    expectNothingMapped();
}

using ShSegDeathTest = ShSegTest;

TEST_F(ShSegDeathTest, FreeRecordInUseIsAnAssertionWithTheClassOn) {
    ASSERT_EQ(dir.mkseg({"--count", "1"}), 0);
    EXPECT_DEATH(MapSharedSeg(), "piece.kBytes != 0");
}

TEST_F(ShSegDeathTest, PieceOutsideTheKernelWindowIsAnAssertion) {
    ASSERT_EQ(dir.mkseg(), 0);
    addPiece(0, base - 0x100000, kKernelStart - 0x100000, 8, 1);
    EXPECT_DEATH(MapSharedSeg(), "kernelRangeInWindow");
}

TEST_F(ShSegDeathTest, KernelStartBelowTheMinimumIsAnAssertion) {
    ASSERT_EQ(dir.mkseg(), 0);
    dir.write("ss0.window", windowText(base, base + 0x3fffffffffULL, 0xFFFF800000000000ULL,
                                       0xFFFF804000000000ULL));
    EXPECT_DEATH(MapSharedSeg(), "\\(UIntPtr\\)\\(vmallocStart\\) >= 0xFFFF880000000000");
}

TEST_F(ShSegTest, SwizzledSizeIsTheSmallerOfKernelWindowAndUserRange) {
    struct Case {
        const char* why;
        UInt64 kernelSpan, userSpan, size;
    } cases[] = {
        {"kernel window smaller", 0x100000, 0x4000000000ULL, 0x100000},
        {"user range smaller", 0x4000000000ULL, 0x200000, 0x200000},
        {"equal", 0x4000000000ULL, 0x4000000000ULL, 0x4000000000ULL},
    };
    ASSERT_EQ(dir.mkseg(), 0);
    ASSERT_GE(kxOpenVORQ(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        dir.write("ss0.window", windowText(base, base + c.userSpan - 1, kKernelStart,
                                           kKernelStart + c.kernelSpan));
        ASSERT_EQ(initPtrSwizzling(0), 0);
        EXPECT_EQ(SSegUserMin, base);
        EXPECT_EQ(SSegUserMax, base + c.userSpan - 1);
        EXPECT_EQ(SharedSegmentSwizzledSize, c.size);
        EXPECT_EQ(SharedSegmentSwizzledBase, base);
        EXPECT_EQ(SharedSegmentSwizzledMax, base + c.size - 1);
        EXPECT_EQ(SharedSegmentKernelBase, kKernelStart);
        EXPECT_EQ(SharedSegmentKernelMax, kKernelStart + c.size - 1);
        EXPECT_EQ(SharedSegmentOffset, base - kKernelStart);
    }
}

TEST_F(ShSegTest, ModuleCallsDoNothingOnAClosedDevice) {
    errno = 0;
    EXPECT_EQ(initPtrSwizzling(0), -1) << "a closed device gives no window to trust";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(cxiMapShSeg(), -1);
    MemMapRec rec = {};
    EXPECT_EQ(kxAttachSharedMemory(&rec, 1), 0);
    EXPECT_EQ(rec.vaddr, 0u);
    EXPECT_EQ(kxDetachSharedMemory(&rec, 1), 0);
    EXPECT_EQ(kxAllocSharedMemory(&rec, 1, 0), 0);
    UInt64 ks = 1;
    EXPECT_EQ(kxInitPtrSwizzling(0, &ks, &ks, &ks, &ks), 0);
    EXPECT_EQ(ks, 1u);
}

TEST_F(ShSegTest, AllocFailsAsTheModuleSays) {
    ASSERT_EQ(dir.mkseg(), 0);
    ASSERT_GE(kxOpenVORQ(), 0);
    MemMapRec rec = {};
    errno = 0;
    EXPECT_EQ(kxAllocSharedMemory(&rec, 1, 3), -1);
    EXPECT_EQ(errno, ENOSYS);
    std::vector<std::string> log = dir.lines("ss0.requests.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "83 words=" + std::to_string(uintptr_t(&rec)) + ",1,3,0,0,0,0");
}

// Hook ids of the records in a trace stream, in order.
std::vector<UInt32> hooksOf(const std::string& stream) {
    std::vector<UInt32> hooks;
    for (size_t off = 0; off + 24 <= stream.size();) {
        UInt16 len;
        UInt32 hook;
        memcpy(&len, stream.data() + off + 2, 2);
        memcpy(&hook, stream.data() + off + 16, 4);
        if (len < 24) break;
        hooks.push_back(hook);
        off += len;
    }
    return hooks;
}

TEST_F(ShSegTest, TracePointsFollowTheirClassLevels) {
    struct Case {
        const char* why;
        int level45, level32;
        std::vector<UInt32> hooks;
    } cases[] = {
        {"nothing on", 0, 0, {}},
        {"window records only above level 1", 1, 0, {}},
        {"window records", 2, 0, {812698647, 812698648, 812698649, 812698650, 812698651, 812698652}},
        {"map and unmap records at level 1", 0, 1, {812698629, 812698630}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string level32 = "32=" + std::to_string(c.level32);  // the daemon's level at unmap
        ASSERT_EQ(dir.mkseg({"--trace-level", level32}), 0);
        dir.write("trace0", std::string(4096, '\0'));
        unlink(dir.file("trace0.log").c_str());
        DTrace.mode = 4;
        PrivateTraceFlagsArray[45] = UInt8(c.level45);
        PrivateTraceFlagsArray[32] = UInt8(c.level32);
        ASSERT_EQ(MapSharedSeg(), 0);
        UnMapSharedSeg();
        EXPECT_EQ(hooksOf(dir.read("trace0.log")), c.hooks);
        kmodClose(TraceDevHandle);
        TraceDevHandle = -1;
    }
}

}  // namespace
