// ctest-label: rt.trace
// Trace records as the stand-in trace device logs them: binary, text and
// string layouts and their size limits, the two writing modes, the silent
// cases, the device controls and their messages, and ktrace's fallback.
#include "classes/basic/trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tasking/linux/kxcalls.h"
#include "tests/classes/basic/fdcapture.h"
#include "tests/classes/basic/tracefixture.h"

namespace {

TEST(TraceCallSite, AtLeastAndAbove) {
    struct Case {
        int mode, classLevel, asked;
        bool atLeast, above;
    } cases[] = {
        {4, 2, 2, true, false},   // equal level: "at least" only
        {5, 3, 2, true, true},    // higher level: both
        {4, 1, 2, false, false},  // lower level: neither
        {3, 9, 1, false, false},  // mode 3 does not trace
        {4, 0, 0, true, false},   // level 0 asked: at least always holds
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so class 7 has its old level back before the next case.
        TraceLevel lvl(7, c.classLevel);
        DTrace.mode = c.mode;
        EXPECT_EQ(traceAtLeast(7, c.asked), c.atLeast) << c.mode << "/" << c.classLevel;
        EXPECT_EQ(traceAbove(7, c.asked), c.above) << c.mode << "/" << c.classLevel;
        EXPECT_EQ(ZTRACE_ON(7, c.asked), c.atLeast);
    }
    // The loop leaves the last case's mode set; without this reset, later tests would start in a
    // writing mode.
    DTrace.mode = 0;
}

// The directory is a member, so VORQ_STANDIN_DIR is set before a test body opens its TraceDevice,
// and the files are removed only after that device is closed.
class TraceRecords : public ::testing::Test {
protected:
    StandinDir dir;
};

TEST_F(TraceRecords, BinaryRecordHeaderInModeFour) {
    TraceDevice dev(dir, 4);
    EXPECT_EQ(_DTrace2(812648618, 1, 0xFFFFFFFFFFFFFFFFull), 0);
    auto recs = dir.records();
    ASSERT_EQ(recs.size(), 1u);
    const TraceRecord& r = recs[0];
    EXPECT_EQ(r.magic, 0x764Fu);
    // A 24-byte header and two 8-byte words: 24 + 2 x 8 = 40.
    EXPECT_EQ(r.len, 40u);
    EXPECT_EQ(r.thread, 0u);
    // Header bytes 8 to 15 have no field in TraceRecord, so they are read from the raw bytes.
    EXPECT_EQ(leGet(r.raw.data() + 8, 8), 0u);
    EXPECT_EQ(r.hook, 812648618u);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.kind, 250u);
    EXPECT_EQ(r.textLen, 0u);
    EXPECT_EQ(r.words, (std::vector<UInt64>{1, 0xFFFFFFFFFFFFFFFFull}));
}

TEST_F(TraceRecords, BinaryRecordsOfEveryArity) {
    TraceDevice dev(dir, 4);
    // Each value differs from the others, so a swapped, dropped or repeated argument shows up in
    // the words.
    const UInt64 a[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // The index is the number of arguments and the hook is 100 plus that index, which lets the
    // check loop derive each expectation from n.
    const std::function<int()> hooks[15] = {
        [] { return _DTrace0(100); },
        [&] { return _DTrace1(101, a[0]); },
        [&] { return _DTrace2(102, a[0], a[1]); },
        [&] { return _DTrace3(103, a[0], a[1], a[2]); },
        [&] { return _DTrace4(104, a[0], a[1], a[2], a[3]); },
        [&] { return _DTrace5(105, a[0], a[1], a[2], a[3], a[4]); },
        [&] { return _DTrace6(106, a[0], a[1], a[2], a[3], a[4], a[5]); },
        [&] { return _DTrace7(107, a[0], a[1], a[2], a[3], a[4], a[5], a[6]); },
        [&] { return _DTrace8(108, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]); },
        [&] { return _DTrace9(109, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]); },
        [&] {
            return _DTrace10(110, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
        },
        [&] {
            return _DTrace11(111, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                             a[10]);
        },
        [&] {
            return _DTrace12(112, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                             a[10], a[11]);
        },
        [&] {
            return _DTrace13(113, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                             a[10], a[11], a[12]);
        },
        [&] {
            return _DTrace14(114, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                             a[10], a[11], a[12], a[13]);
        },
    };
    for (const auto& h : hooks) EXPECT_EQ(h(), 0);
    auto recs = dir.records();
    ASSERT_EQ(recs.size(), 15u);
    for (unsigned n = 0; n < 15; n++) {
        EXPECT_EQ(recs[n].hook, 100 + n);
        // Lengths run from 24 with no arguments to 24 + 8 x 14 = 136 with fourteen.
        EXPECT_EQ(recs[n].len, 24 + 8 * n);
        EXPECT_EQ(recs[n].count, n);
        EXPECT_EQ(recs[n].words, std::vector<UInt64>(a, a + n));
    }
}

TEST_F(TraceRecords, TextRecordSizes) {
    // The text area is the kept characters plus a NUL, rounded up to 8 bytes, and len adds the
    // 24-byte header. With 8 characters, 9 bytes round up to 16 and the record takes 40. The
    // 512-byte limit leaves 488 for text, hence 487 characters and the NUL.
    struct Case {
        size_t chars;
        unsigned len, textLen;
        size_t kept;
    } cases[] = {
        {0, 32, 8, 0},        // the NUL alone still takes 8 bytes
        {5, 32, 8, 5},
        {7, 32, 8, 7},        // 7 characters and the NUL fill 8 exactly
        {8, 40, 16, 8},
        {487, 512, 488, 487}, // the longest text that is not cut
        {488, 512, 488, 487},
        {600, 512, 488, 487},
    };
    TraceDevice dev(dir, 4);
    for (const Case& c : cases) EXPECT_EQ(_XTrace(9, "%s", std::string(c.chars, 'x').c_str()), 0);
    auto recs = dir.records();
    // Stops here on a mismatch, because the loop uses the record's index to look up its case.
    ASSERT_EQ(recs.size(), std::size(cases));
    for (size_t i = 0; i < recs.size(); i++) {
        SCOPED_TRACE(cases[i].chars);
        EXPECT_EQ(recs[i].kind, 252u);
        EXPECT_EQ(recs[i].count, 0u);
        EXPECT_EQ(recs[i].len, cases[i].len);
        EXPECT_EQ(recs[i].textLen, cases[i].textLen);
        EXPECT_EQ(recs[i].text, std::string(cases[i].kept, 'x'));
        // Padding after the NUL is zero, never stack contents.
        for (unsigned b = 24 + unsigned(cases[i].kept); b < recs[i].len; b++)
            EXPECT_EQ(recs[i].raw[b], 0) << b;
    }
}

// _STrace with B numbers, the string, then A numbers; the numbers are 1, 2, ...
template <size_t... B, size_t... A>
int straceWithString(int count, int pos, const char* s, std::index_sequence<B...>,
                     std::index_sequence<A...>) {
    // Two numbers before and one after expand to 1, 2, s, 3. The casts matter because a variadic
    // call passes a plain int as an int, not as a 64-bit word.
    return _STrace(200, count, pos, UInt64(B + 1)..., s, UInt64(sizeof...(B) + A + 1)...);
}
template <size_t... I>
int straceNumbers(int count, int pos, std::index_sequence<I...>) {
    return _STrace(201, count, pos, UInt64(I + 1)...);
}
template <size_t... I>
int straceDouble(int count, double d, std::index_sequence<I...>) {
    // Position 251 marks a double that follows the integers; count covers the integers only.
    return _STrace(202, count, 251, UInt64(I + 1)..., d);
}

std::vector<UInt64> upTo(unsigned n) {
    std::vector<UInt64> v;
    for (unsigned i = 1; i <= n; i++) v.push_back(i);
    return v;
}

TEST_F(TraceRecords, StringRecordLayouts) {
    TraceDevice dev(dir, 4);
    // With a count of 1 the text area is limited to 480 - 8 = 472 characters: long500 goes past
    // that and exact472 just fills it.
    std::string long500(500, 's'), exact472(472, 't');
    using std::make_index_sequence;
    // The order of these calls must match the rows of want below, since records are compared by
    // index.
    EXPECT_EQ(straceWithString(2, 1, "abc", make_index_sequence<1>{}, make_index_sequence<1>{}), 0);
    straceWithString(2, 0, "abc", make_index_sequence<0>{}, make_index_sequence<2>{});
    straceWithString(2, 2, "abc", make_index_sequence<2>{}, make_index_sequence<0>{});
    // The position exceeds the count, so the string is passed after both numbers, the same
    // argument order as for position 2.
    straceWithString(2, 5, "abc", make_index_sequence<2>{}, make_index_sequence<0>{});
    straceWithString(0, 0, nullptr, make_index_sequence<0>{}, make_index_sequence<0>{});
    straceWithString(1, 0, long500.c_str(), make_index_sequence<0>{}, make_index_sequence<1>{});
    straceWithString(1, 0, exact472.c_str(), make_index_sequence<0>{}, make_index_sequence<1>{});
    straceNumbers(3, 30, make_index_sequence<3>{});
    straceNumbers(2, 250, make_index_sequence<2>{});
    straceNumbers(-1, 250, make_index_sequence<0>{});
    straceDouble(1, 2.5, make_index_sequence<1>{});
    // Counts whose text limit (480 - 8 x count) would go negative are cut
    // to what fits in 512 bytes.
    straceWithString(70, 3, "xyz", make_index_sequence<3>{}, make_index_sequence<67>{});
    straceNumbers(70, 250, make_index_sequence<70>{});
    straceDouble(70, 1.0, make_index_sequence<70>{});

    UInt64 bits25, bits1;
    double d25 = 2.5, d1 = 1.0;
    // The record holds the double's 8 bytes unchanged, so the expected word is its bit pattern and
    // not a converted number.
    memcpy(&bits25, &d25, 8);
    memcpy(&bits1, &d1, 8);
    // Takes the vector by value, so the caller's list is not changed.
    auto withDouble = [](std::vector<UInt64> v, UInt64 d) {
        v.push_back(d);
        return v;
    };
    // len is 24 + 8 for each word + textLen: "string first" gives 24 + 16 + 8 = 48. The huge
    // counts fill the record exactly: 60 words and 8 bytes of text, or 61 words, both make 512. A
    // double adds a word but is not in count, so that row has count 60 and 61 words.
    struct Want {
        const char* why;
        unsigned len, count, kind, textLen;
        std::vector<UInt64> words;
        std::string text;
    } want[] = {
        {"string after one number", 48, 2, 1, 8, {1, 2}, "abc"},
        {"string first", 48, 2, 0, 8, {1, 2}, "abc"},
        {"string last", 48, 2, 2, 8, {1, 2}, "abc"},
        {"position past the count", 48, 2, 5, 8, {1, 2}, "abc"},
        {"null string", 32, 0, 0, 8, {}, "(NULL)"},
        {"string cut to 480 - 8 x count", 512, 1, 0, 480, {1}, std::string(472, 's')},
        {"string just within the limit", 512, 1, 0, 480, {1}, exact472},
        {"position 20 or more: numbers only", 48, 3, 30, 0, {1, 2, 3}, ""},
        {"numbers only", 40, 2, 250, 0, {1, 2}, ""},
        {"negative count", 24, 0, 250, 0, {}, ""},
        {"one double after the numbers", 40, 1, 251, 0, {1, bits25}, ""},
        {"huge count with a string", 512, 60, 3, 8, upTo(60), ""},
        {"huge count of numbers", 512, 61, 250, 0, upTo(61), ""},
        {"huge count with a double", 512, 60, 251, 0, withDouble(upTo(60), bits1), ""},
    };
    auto recs = dir.records();
    ASSERT_EQ(recs.size(), std::size(want));
    for (size_t i = 0; i < recs.size(); i++) {
        SCOPED_TRACE(want[i].why);
        EXPECT_EQ(recs[i].len, want[i].len);
        EXPECT_EQ(recs[i].count, want[i].count);
        EXPECT_EQ(recs[i].kind, want[i].kind);
        EXPECT_EQ(recs[i].textLen, want[i].textLen);
        EXPECT_EQ(recs[i].words, want[i].words);
        EXPECT_EQ(recs[i].text, want[i].text);
        EXPECT_LE(recs[i].len, 512u);
    }
    // The string sits between the numbers where its position says.
    EXPECT_EQ(leGet(recs[0].raw.data() + 24, 8), 1u);
    // The text area is padded to 8 bytes, so the second number starts at 40 although "abc" and its
    // NUL need only 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(recs[0].raw.data() + 32)), "abc");
    EXPECT_EQ(leGet(recs[0].raw.data() + 40, 8), 2u);
}

TEST_F(TraceRecords, ArrayFormMatchesVariadic) {
    TraceDevice dev(dir, 4);
    const UInt64 n[] = {1, 2};
    _STrace(300, 2, 1, UInt64(1), "abc", UInt64(2));
    // The array holds the numbers alone; the string comes separately and the position says where
    // it belongs.
    _STraceArgs(300, 2, 1, n, "abc");
    // Position 250 means numbers only, so the null string leaves no text and the record equals the
    // one from _DTrace2.
    _STraceArgs(300, 2, 250, n, nullptr);
    _DTrace2(300, 1, 2);
    auto recs = dir.records();
    ASSERT_EQ(recs.size(), 4u);
    // Comparing raw bytes covers the whole header and the padding, not just the parsed fields.
    EXPECT_EQ(recs[0].raw, recs[1].raw);
    EXPECT_EQ(recs[2].raw, recs[3].raw);
}

// Writes one of each kind of record.
void writeMixedRecords() {
    _DTrace0(1);
    _DTrace2(2, 10, 20);
    _XTrace(3, "value %d", 42);
    _STrace(4, 2, 1, UInt64(5), "mid", UInt64(6));
    _STrace(5, 1, 251, UInt64(7), 0.5);
}

TEST_F(TraceRecords, ModeFiveGivesTheSameStreamThroughTheShortRequest) {
    {
        TraceDevice dev(dir, 4);
        writeMixedRecords();
    }
    std::string modeFour = dir.read("trace0.log");
    // Records are appended to the log, so the first run's file must go or the second stream would
    // follow it.
    unlink(dir.path("trace0.log").c_str());
    {
        TraceDevice dev(dir, 5);
        writeMixedRecords();
    }
    EXPECT_EQ(dir.read("trace0.log"), modeFour);
    // Guards against two empty logs passing as equal.
    EXPECT_EQ(dir.records().size(), 5u);
}

TEST_F(TraceRecords, NothingIsWrittenWhenOff) {
    // The device is open in each round, so the mode alone keeps the writers silent; they still
    // return 0.
    for (int mode : {0, 3, 6, -1}) {
        TraceDevice dev(dir, mode);
        EXPECT_EQ(_DTrace1(1, 1), 0);
        EXPECT_EQ(_XTrace(1, "x"), 0);
        EXPECT_EQ(_STrace(1, 0, 0, "s"), 0);
    }
    DTrace.mode = 4;  // a writing mode, but no device
    TraceDevHandle = -1;
    EXPECT_EQ(_DTrace1(1, 1), 0);
    EXPECT_EQ(_XTrace(1, "x"), 0);
    DTrace.mode = 0;
    // The file is not even created, so no empty write took place either.
    EXPECT_FALSE(dir.exists("trace0.log"));
}

// Cleans up what a control may leave behind: a mapping, or a handle it opened for itself. The
// mapping is released before DTrace is cleared, since its address and length are kept only there.
// TearDown runs after the test body's locals are gone, so a handle that TraceDevice has closed is
// already -1 and is not closed twice.
class TraceControls : public ::testing::Test {
protected:
    void TearDown() override {
        if (DTrace.sharedAddr) munmap(DTrace.sharedAddr, size_t(DTrace.sharedLen));
        DTrace = {0, 0, nullptr};
        if (TraceDevHandle >= 0) kmodClose(TraceDevHandle);
        TraceDevHandle = -1;
    }
    StandinDir dir;
};

TEST_F(TraceControls, MapGivesASharedFileMapping) {
    TraceDevice dev(dir, 4, O_RDWR, 8192);
    EXPECT_EQ(MapSharedTraceMemory(), 0);
    EXPECT_EQ(DTrace.sharedLen, 8192);
    ASSERT_NE(DTrace.sharedAddr, nullptr);
    memcpy(DTrace.sharedAddr, "shared", 6);
    msync(DTrace.sharedAddr, 4096, MS_SYNC);
    // The bytes reach the file only through a shared mapping; a private one would keep them in
    // memory.
    EXPECT_EQ(dir.read("trace0").substr(0, 6), "shared");
    EXPECT_EQ(DTrace.mode, 4);
}

TEST_F(TraceControls, MapFailures) {
    struct Case {
        const char* why;
        bool device;
        int openFlags;
        const char* message;
    } cases[] = {
        {"write-only handle of main cannot be mapped read-write", true, O_WRONLY,
         "[E] Failed to map shared trace buffer of 4096 bytes; rc 13"},
        {"no device", false, 0, "[E] In daemon TrQuerySharedBufferSize ioctl failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Held by pointer so that one case can run with no device, while in the other the device
        // stays open until the end of the round.
        std::unique_ptr<TraceDevice> dev;
        if (c.device)
            dev = std::make_unique<TraceDevice>(dir, 4, c.openFlags);
        else
            unlink(dir.path("trace0").c_str());
        // Without a device nothing has set the mode, so both cases are given the same starting
        // state here.
        DTrace.mode = 4;
        FdCapture err(2);
        EXPECT_EQ(MapSharedTraceMemory(), 12);
        EXPECT_NE(err.finish().find(c.message), std::string::npos);
        EXPECT_EQ(DTrace.sharedAddr, nullptr);
        EXPECT_EQ(DTrace.sharedLen, 0);
        // The mode is checked only where the size query worked and the mapping failed; that
        // failure turns tracing off.
        if (c.device) {
            EXPECT_EQ(DTrace.mode, 0);
        }
    }
}

TEST_F(TraceControls, KernelModeSetAndQuery) {
    // An empty trace0 is enough for the control to open; no TraceDevice is used, so the handle
    // starts at -1.
    dir.write("trace0", "");
    // Starts at -1 so that the 0 expected below must have been written by the query.
    int mode = -1;
    EXPECT_EQ(trcxQueryKernelTraceMode(&mode), 0);  // no mode file: 0
    EXPECT_EQ(mode, 0);
    EXPECT_GE(TraceDevHandle, 0);                    // opened for itself
    EXPECT_EQ(trcxSetKernelTraceMode(3), 0);
    EXPECT_EQ(dir.read("trace0.mode"), "3\n");
    EXPECT_EQ(trcxQueryKernelTraceMode(&mode), 0);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(trcxAckDaemonOverwriteTracing(), 0);
    // The variable still holds 3, so the 0 that follows shows that text without a number is read
    // as mode 0.
    dir.write("trace0.mode", "not a number");
    EXPECT_EQ(trcxQueryKernelTraceMode(&mode), 0);
    EXPECT_EQ(mode, 0);
}

TEST_F(TraceControls, WithoutDeviceEachControlReports) {
    // The query case presets m to 7 to show that a failed query still stores 0.
    struct Case {
        const char* why;
        std::function<int()> call;
        const char* message;
    } cases[] = {
        {"query", [] { int m = 7; int rc = trcxQueryKernelTraceMode(&m); EXPECT_EQ(m, 0); return rc; },
         "[E] Getting kernel trace mode via ioctl failed, rc -1"},
        {"set", [] { return trcxSetKernelTraceMode(4); },
         "[E] Setting kernel trace mode to 4 via ioctl failed, rc -1"},
        {"ack", [] { return trcxAckDaemonOverwriteTracing(); },
         "Ack daemon overwrite tracing via ioctl failed, rc -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FdCapture err(2);
        EXPECT_EQ(c.call(), -1);
        EXPECT_NE(err.finish().find(c.message), std::string::npos);
        // The handle must stay at -1, or the next case would no longer run without a device.
        EXPECT_EQ(TraceDevHandle, -1);
    }
}

TEST(Ktrace, FallbackPrintsTheTextAsData) {
    // With the module device open the text would go there and not to standard output.
    ASSERT_LT(kxDeviceFd(), 0);
    FdCapture out(1);
    // The argument holds conversions of its own; they must come out as plain text, not be
    // formatted a second time.
    EXPECT_EQ(ktrace("%s", "100%s done %n"), 0);
    EXPECT_EQ(ktrace("%s", std::string(600, 'k').c_str()), 0);
    char want[64];
    snprintf(want, sizeof want, "dp %X:", unsigned(getpid()));
    // Each call prints its own prefix with the process id in hex and adds no newline. The 600
    // characters are cut to 511.
    EXPECT_EQ(out.finish(), std::string(want) + "100%s done %n" + want + std::string(511, 'k'));
}

TEST(Ktrace, ThroughTheModuleDeviceWhenOpen) {
    StandinDir dir;
    // Has to be written after the directory is set up and before the open, which needs ss0 to
    // exist there.
    dir.write("ss0", std::string(1024, '\0'));
    ASSERT_GE(kxOpenVORQ(), 0);
    FdCapture out(1);
    EXPECT_EQ(ktrace("%s %d", "a 100%s", 1), 0);
    EXPECT_EQ(ktrace("b"), 0);
    std::string printed = out.finish();
    // Closed before the checks, since a failing ASSERT leaves the test early and the fallback test
    // needs the device closed.
    kxCloseVORQ();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(dir.read("ss0.ktrace.log"), "a 100%s 1b");
    // Words: text length with its NUL, text address, call number (one more per call).
    std::string log = dir.read("ss0.requests.log");
    unsigned long long len1, addr1, n1, len2, addr2, n2;
    // A result of 6 means that both request lines had the expected shape and every number was
    // read.
    ASSERT_EQ(sscanf(log.c_str(), "22 words=%llu,%llu,%llu,0,0,0,0\n22 words=%llu,%llu,%llu,0,0,0,0",
                     &len1, &addr1, &n1, &len2, &addr2, &n2),
              6)
        << log;
    // "a 100%s 1" has 9 characters, and the NUL makes 10.
    EXPECT_EQ(len1, 10u);
    EXPECT_EQ(len2, 2u);
    EXPECT_EQ(n2, n1 + 1);
}

}  // namespace
