// ctest-label: rt.hires
// HiResTime arithmetic, its assertions, Windows time and byte order, the
// text forms under POSIX TZ strings (hand-made and strftime), the
// once-per-process strftime verdict, kkfloat and the leading-zero counters.
#include "classes/basic/hires.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "classes/basic/loghooks.h"
#include "pc/fc/fcstring.h"
#include "tests/classes/basic/ematch.h"
#include "tests/classes/basic/scopedtz.h"
#include "tests/classes/basic/tracefixture.h"

namespace {

// Broken-down local time under whatever TZ is in force, so the zone must be set before the call.
// The result belongs to the caller and survives later calls.
tm localOf(long seconds) {
    tm t;
    memset(&t, 0, sizeof t);
    time_t tt = seconds;
    localtime_r(&tt, &t);
    return t;
}

// Assertion class 1 switched for one scope.
struct ScopedAssertClass1 {
    UInt8 saved;
    // The old flag is saved in the initialiser, before the body overwrites it. The flag is
    // process-wide, so leaving it changed would alter the assertions of the tests that follow.
    explicit ScopedAssertClass1(UInt8 on) : saved(AssertFlagsP[1]) { AssertFlagsP[1] = on; }
    ~ScopedAssertClass1() { AssertFlagsP[1] = saved; }
};

::testing::AssertionResult is(const HiResTime& t, UInt32 sec, UInt32 nsec) {
    // Compares the fields directly, so that the checks do not depend on the HiResTime operators
    // that are themselves under test.
    if (t.seconds == sec && t.nanoseconds == nsec) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << t.seconds << ", " << t.nanoseconds
                                         << ") instead of (" << sec << ", " << nsec << ")";
}

constexpr long k2024 = 1709647629;  // 2024-03-05 14:07:09 UTC
// The last second before 2000, on the other side of the year limit that the time stamp tests
// further down exercise.
constexpr long k1999 = 946684799;   // 1999-12-31 23:59:59 UTC

TEST(HiResTime, ConstructorCarries) {
    // Nanoseconds of a second or more carry over: 2500000000 is 2 s and 500000000 ns, so 1 s
    // becomes 3 s. Seconds are 32 bits wide, and a carry out of 0xFFFFFFFF gives 0.
    EXPECT_TRUE(is(HiResTime(1, 2500000000u), 3, 500000000));
    EXPECT_TRUE(is(HiResTime(0, 999999999), 0, 999999999));
    EXPECT_TRUE(is(HiResTime(0, 1000000000), 1, 0));
    EXPECT_TRUE(is(HiResTime(0xFFFFFFFFu, 1000000000), 0, 0)) << "seconds wrap";
    EXPECT_TRUE(is(HiResTime(), 0, 0));
    // The never marker is compared by address here. Its value is the highest second count with no
    // nanoseconds.
    EXPECT_EQ(HiResTime::neverP, &realNever);
    EXPECT_TRUE(is(realNever, 0xFFFFFFFFu, 0));
}

TEST(HiResTime, Arithmetic) {
    struct Case {
        const char* why;
        HiResTime a, b;
        // A difference borrows a second when needed: (6, 100) - (5, 200) is 0 s and 999999900 ns.
        // It stops at zero when the right side is later, whereas a sum may wrap round.
        HiResTime sum, diff;
    } cases[] = {
        {"plain", {5, 200}, {1, 100}, {6, 300}, {4, 100}},
        {"nanosecond carry and borrow", {5, 999999999}, {1, 1}, {7, 0}, {4, 999999998}},
        {"borrow", {6, 100}, {5, 200}, {11, 300}, {0, 999999900}},
        {"right side later", {5, 100}, {5, 200}, {10, 300}, {0, 0}},
        {"right side much later", {1, 0}, {9, 0}, {10, 0}, {0, 0}},
        {"seconds wrap on addition", {0xFFFFFFFFu, 0}, {2, 0}, {1, 0}, {0xFFFFFFFDu, 0}},
        {"equal", {3, 3}, {3, 3}, {6, 6}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(is(c.a + c.b, c.sum.seconds, c.sum.nanoseconds)) << c.why;
        EXPECT_TRUE(is(c.a - c.b, c.diff.seconds, c.diff.nanoseconds)) << c.why;
        HiResTime t = c.a;
        t += c.b;
        EXPECT_EQ(t, c.sum) << c.why;
        // The addition changed t, so the subtraction has to start from a fresh copy of the left
        // operand.
        t = c.a;
        t -= c.b;
        EXPECT_EQ(t, c.diff) << c.why;
    }
}

TEST(HiResTime, NanosecondCounts) {
    // A plain unsigned operand counts nanoseconds, not seconds: 999999000 + 1000 fills the second
    // and gives (2, 0), and taking 1 from (2, 0) borrows to (1, 999999999).
    EXPECT_TRUE(is(HiResTime(1, 999999000) + 1000u, 2, 0));
    EXPECT_TRUE(is(HiResTime(2, 0) - 1u, 1, 999999999));
    EXPECT_TRUE(is(HiResTime(0, 500) - 500u, 0, 0));

    // Seconds weigh in as well: (1, 0) is greater than 999999999, and it differs from 0 although
    // its nanoseconds are 0.
    struct Case {
        HiResTime t;
        unsigned n;
        bool eq, lt, gt;
    } cases[] = {
        {{0, 5}, 5, true, false, false},
        {{0, 4}, 5, false, true, false},
        {{0, 6}, 5, false, false, true},
        {{1, 0}, 999999999, false, false, true},
        {{1, 0}, 0, false, false, true},
        {{0, 0}, 0, true, false, false},
    };
    for (const Case& c : cases) {
        // Names the operands in the failure message of each of the six comparisons below.
        SCOPED_TRACE(std::to_string(c.t.seconds) + "/" + std::to_string(c.t.nanoseconds) +
                     " vs " + std::to_string(c.n));
        EXPECT_EQ(c.t == c.n, c.eq);
        EXPECT_EQ(c.t != c.n, !c.eq);
        EXPECT_EQ(c.t < c.n, c.lt);
        EXPECT_EQ(c.t <= c.n, c.lt || c.eq);
        EXPECT_EQ(c.t > c.n, c.gt);
        EXPECT_EQ(c.t >= c.n, c.gt || c.eq);
    }
}

TEST(HiResTimeDeathTest, Assertions) {
    HiResTime small(0, 100);
    // The statement runs in a child process, so small still holds 100 ns when the same subtraction
    // is tried again below. Subtracting a larger count is an assertion, unlike subtracting a later
    // HiResTime, which gives zero.
    EXPECT_DEATH(small -= 200u, "classes/basic/hires.*\\(\\*this\\) >= rhs");
    {
        ScopedAssertClass1 off(0);
        EXPECT_DEATH(small -= 200u, "\\(\\*this\\) >= rhs") << "asserted always";
        // Without class 1 a count of a second or more is carried.
        HiResTime t(1, 0);
        t += 2500000000u;
        EXPECT_TRUE(is(t, 3, 500000000));
        char buf[8];
        // Eight bytes hold seven characters and the terminator, so the full text 1.000000000 loses
        // its last four digits.
        EXPECT_STREQ(HiResTime(1, 0).asString(buf, sizeof buf, false), "1.00000") << "cut";
    }
    ScopedAssertClass1 on(1);
    HiResTime t(5, 0);
    // Exactly one second is the first count refused; 999999999 is still accepted, as the
    // comparisons in the test above show.
    EXPECT_DEATH(t += 1000000000u, "classes/basic/hires.*rhs < 1000000000");
    EXPECT_DEATH(t -= 1000000000u, "rhs < 1000000000");
    EXPECT_DEATH((void)(t == 1000000000u), "rhs < 1000000000");
    EXPECT_DEATH((void)(t < 1000000000u), "rhs < 1000000000");
    // One byte less than demanded. The assertion looks at the size alone: the text 5.000000000
    // would need only 12 bytes.
    char buf[21];
    EXPECT_DEATH(t.asString(buf, sizeof buf, false), "bufSize >= 22");
}

TEST(HiResTime, WindowsTime) {
    // Windows time counts 100 ns units from 1601; this is its value at the start of 1970, where
    // HiResTime starts.
    const long long epoch = 116444736000000000LL;
    struct Case {
        const char* why;
        long long in;
        // Times before 1970 become zero. Past the last second that fits, both fields are set to
        // all ones, which differs from realNever in the nanoseconds. In between, 123 units are
        // 12300 ns.
        UInt32 sec, nsec;
    } cases[] = {
        {"1970 itself", epoch, 0, 0},
        {"before 1970", epoch - 1, 0, 0},
        {"long before", 0, 0, 0},
        {"seconds and units", epoch + 5 * 10000000LL + 123, 5, 12300},
        {"last second that fits", epoch + 0xFFFFFFFFLL * 10000000LL, 0xFFFFFFFFu, 0},
        {"saturates", epoch + 0x100000000LL * 10000000LL, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // The non-zero start value reveals a field that setWindowsTime leaves unset, above all in
        // the rows that expect 0.
        HiResTime t(7, 7);
        t.setWindowsTime(c.in);
        EXPECT_TRUE(is(t, c.sec, c.nsec)) << c.why;
    }
    // A remainder of 95 ns counts as a full unit, while 49 and 50 are dropped: 195 gives 2 units
    // but 150 gives 1.
    EXPECT_EQ(HiResTime(0, 49).getWindowsTime(), epoch);
    EXPECT_EQ(HiResTime(0, 95).getWindowsTime(), epoch + 1);
    EXPECT_EQ(HiResTime(0, 150).getWindowsTime(), epoch + 1);
    EXPECT_EQ(HiResTime(0, 195).getWindowsTime(), epoch + 2);
    EXPECT_EQ(HiResTime(1, 0).getWindowsTime(), epoch + 10000000LL);
    HiResTime back;
    // 123456700 ns is a whole number of 100 ns units, so the trip there and back loses nothing.
    back.setWindowsTime(HiResTime(1709647629, 123456700).getWindowsTime());
    EXPECT_TRUE(is(back, 1709647629, 123456700));
}

TEST(HiResTime, ByteOrderFromTheWire) {
    HiResTime t;
    // Swapping the bytes by hand makes the fields look as they would on arrival from a machine of
    // the other byte order; cnvHiResTime converts both in place.
    t.seconds = __builtin_bswap32(3);
    t.nanoseconds = __builtin_bswap32(5);
    cnvHiResTime(&t);
    EXPECT_TRUE(is(t, 3, 5));
    t.seconds = __builtin_bswap32(3);
    // The limit on nanoseconds can only be applied after swapping: 3 s and 1500000000 ns become 4
    // s and 500000000 ns.
    t.nanoseconds = __builtin_bswap32(1500000000u);
    cnvHiResTime(&t);
    EXPECT_TRUE(is(t, 4, 500000000)) << "rebuilt with the carry";
}

TEST(HiResTime, NowFollowsTheClock) {
    // time() reads the coarse clock, which may lag the fine one by a tick: compare
    // against the fine clock that nowTOD reads.
    auto fineSeconds = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    HiResTime t;
    // Reading the clock on both sides of nowTOD lets the test pass even when the second changes in
    // between.
    time_t before = fineSeconds();
    t.nowTOD();
    time_t after = fineSeconds();
    EXPECT_GE(t.seconds, UInt32(before));
    EXPECT_LE(t.seconds, UInt32(after));
    EXPECT_EQ(t.nanoseconds % 1000, 0u) << "microsecond clock";
}

TEST(HiResTimeText, AsString) {
    char buf[22];
    EXPECT_STREQ(realNever.asString(buf, sizeof buf, false), "**NEVER**");
    // Nanoseconds are padded to nine digits, so 345 reads as .000000345 and not as .345.
    EXPECT_STREQ(HiResTime(12, 345).asString(buf, sizeof buf, false), "12.000000345");
    EXPECT_STREQ(HiResTime(12, 345).asString(buf, sizeof buf, true), "12.0000");
    // The short form cuts after four decimals and does not round, which would give 12.9877 here.
    EXPECT_STREQ(HiResTime(12, 987654321).asString(buf, sizeof buf, true), "12.9876");
    EXPECT_STREQ(HiResTime(0xFFFFFFFEu, 999999999).asString(buf, sizeof buf, false),
                 "4294967294.999999999");
    EXPECT_EQ(HiResTime(1, 1).asString(buf, sizeof buf, false), buf);
}

TEST(HiResTimeText, ZeroAndNeverTexts) {
    char buf[29];
    memset(buf, 'Q', sizeof buf);
    const char* zero = "(zero-time)";
    const char* never = "(never)";
    // These compare pointers: for the two special times the caller's own text comes back and the
    // buffer is not used. A caller must therefore use the returned pointer and not read buf.
    EXPECT_EQ(sPrintHiResTime(buf, HiResTime(0, 0), zero, never), zero);
    EXPECT_EQ(sPrintHiResTime(buf, realNever, zero, never), never);
    EXPECT_EQ(buf[0], 'Q') << "buffer untouched";
    // Other times are written as local time with the zone offset, so the zone is fixed first. The
    // 999 ns do not appear in this form.
    ScopedTz utc("UTC0");
    EXPECT_STREQ(sPrintHiResTime(buf, HiResTime(k2024, 999), zero, never),
                 "2024-03-05_14:07:09+0000");
}

TEST(HiResTimeText, HandMadeZoneOffsets) {
    struct Case {
        const char* tz;
        long seconds;
        // POSIX zone strings count westwards, so IST-5:30 lies east and prints +0530. The offset
        // must also hold when the local date differs from the UTC date: 1704052800 is 20:00 on 31
        // December 2023 in UTC but 01:30 on 1 January 2024 in this zone.
        const char* text;
    } cases[] = {
        {"IST-5:30", 0, "1970-01-01_05:30:00+0530"},
        {"PST8", 0, "1969-12-31_16:00:00-0800"},
        {"UTC0", k2024, "2024-03-05_14:07:09+0000"},
        {"IST-5:30", 1704052800, "2024-01-01_01:30:00+0530"},      // local date in the next year
        {"NPT-5:45", k2024, "2024-03-05_19:52:09+0545"},
        {"PST8PDT,M3.2.0,M11.1.0", 1719835200, "2024-07-01_05:00:00-0700"},  // summer time
        {"NST3:30", k2024, "2024-03-05_10:37:09-0330"},
    };
    for (const Case& c : cases) {
        ScopedTz zone(c.tz);
        tm local = localOf(c.seconds);
        // Just enough for the longest form: 19 characters of date and time, 4 of milliseconds, 5
        // of offset and the terminator.
        char buf[29];
        EXPECT_STREQ(byHandTimestamp(buf, sizeof buf, c.seconds, &local), c.text) << c.tz;
        std::string withMs(c.text);
        // Position 19 is just behind the seconds. Milliseconds always take three digits, so 42
        // must read .042.
        withMs.insert(19, ".042");
        EXPECT_EQ(std::string(byHandTimestampMS(buf, sizeof buf, c.seconds, 42, &local)), withMs)
            << c.tz;
    }
}

TEST(HiResTimeText, SecondsForms) {
    ScopedTz zone("IST-5:30");
    // Flag 1 adds the offset, 2 puts dots in place of the colons and 4 leaves out the date. When
    // they are combined, 1 wins over 2 and 2 wins over 4, as the rows for 3 and 6 show.
    struct Case {
        int flags;
        const char* text;
    } cases[] = {
        {1, "2024-03-05_19:37:09+0530"},
        {2, "2024-03-05_19.37.09"},
        {4, "19:37:09"},
        {0, "2024-03-05_19:37:09"},
        {3, "2024-03-05_19:37:09+0530"},
        {6, "2024-03-05_19.37.09"},
    };
    for (const Case& c : cases) {
        char buf[29];
        EXPECT_STREQ(sPrintHiResTime(buf, k2024, c.flags), c.text) << c.flags;
    }
}

TEST(HiResTimeText, TimestampMS) {
    ScopedTz zone("IST-5:30");
    HiResTimeString s;
    EXPECT_EQ(HiResTime(k2024, 123456789).asTimestampMS(&s), &s);
    EXPECT_STREQ(s.text, "2024-03-05_19:37:09.123+0530");
    // Milliseconds are cut and not rounded: 999999999 ns stays .999 and does not move the text to
    // the next second.
    HiResTime(k2024, 999999999).asTimestampMS(&s);
    EXPECT_STREQ(s.text, "2024-03-05_19:37:09.999+0530");
    // Nested inside the first zone. Destruction runs in reverse order, so this one is undone
    // before the outer one.
    ScopedTz west("PST8PDT,M3.2.0,M11.1.0");
    HiResTime(1719835200, 5000000).asTimestampMS(&s);
    EXPECT_STREQ(s.text, "2024-07-01_05:00:00.005-0700");
}

TEST(HiResTimeText, TimeStampIsGood) {
    // A good stamp has exactly this layout, with a signed four-digit offset and nothing after it.
    // The year counts too: the 1999 row is well formed and still refused.
    struct Case {
        const char* text;
        int good;
    } cases[] = {
        {"2024-03-05_14:07:09+0100", 1},
        {"2099-12-31_23:59:59-1200", 1},
        {"1999-12-31_23:59:59+0000", 0},
        {"2024-01-01_00:00:00Z", 0},
        {"2024-01-01_00:00:00+000", 0},
        {"2024-01-01 00:00:00+0000", 0},
        {"2024-01-01_00:00:00+0000x", 0},
        {"2024-0a-01_00:00:00+0000", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(timeStampIsGood(c.text), c.good) << c.text;
    EXPECT_EQ(timeStampIsGood(nullptr), 0);
}

// The verdict is process state: each case runs in a child of its own.
TEST(ZFormatWorkingDeathTest, FirstCallDecidesForTheProcess) {
    // The first time is 30000 s before the end of 1999 in UTC, which is 21:09:59 on the same day
    // in this zone. Its year fails the check, the verdict 0 then sticks for a time in 2024, and
    // asTimestampMS must still give the right text. Exit code 2 means something was traced at
    // level 1.
    EXPECT_EXIT(
        {
            setenv("TZ", "IST-5:30", 1);
            tzset();
            char buf[29];
            StandinDir d;
            TraceDevice dev(d, 4);
            TraceLevel one(2, 1);  // the check's trace needs class 2 above 1
            tm old = localOf(k1999 - 30000);  // local time still in 1999
            int first = zFormatWorking(buf, k1999 - 30000, &old);
            if (!d.records().empty()) _exit(2);
            tm now = localOf(k2024);
            int second = zFormatWorking(buf, k2024, &now);
            HiResTimeString s;
            HiResTime(k2024, 7000000).asTimestampMS(&s);
            bool ok = first == 0 && second == 0 &&
                      strcmp(s.text, "2024-03-05_19:37:09.007+0530") == 0;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The opposite order: a good first stamp gives verdict 1, which holds even for a later call
    // with a 1999 time. Level 2 lets the one trace record through. Exit code 3 means a wrong
    // trace, 1 a wrong verdict or text.
    EXPECT_EXIT(
        {
            setenv("TZ", "UTC0", 1);
            tzset();
            char buf[29];
            StandinDir d;
            TraceDevice dev(d, 4);
            TraceLevel two(2, 2);
            tm now = localOf(k2024);
            int first = zFormatWorking(buf, k2024, &now);
            bool wrote = strcmp(buf, "2024-03-05_14:07:09+0000") == 0;
            std::vector<TraceRecord> recs = d.records();
            if (recs.size() != 1 ||
                recs[0].text != "zFormatWorking now 1709647629 date 5 hr 14 dst 0 sizeof(tm) 56: "
                                "strftime 2024-03-05_14:07:09+0000 good 1 byhand "
                                "2024-03-05_14:07:09+0000")
                _exit(3);
            tm old = localOf(k1999);
            int second = zFormatWorking(buf, k1999, &old);
            _exit(first == 1 && second == 1 && wrote ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// --- kkfloat -------------------------------------------------------------------

kkfloat kk(double x) {
    // Lets the tables below hold plain doubles, which are turned into kkfloat only where they are
    // used.
    kkfloat k;
    k = x;
    return k;
}

TEST(KkFloat, SetNormalisesAndSaturates) {
    // The value is mantissa * 2^exponent with the top mantissa bit set, so one is 0x80000000 *
    // 2^-31. A 36-bit mantissa is shifted right by 4, which raises the exponent by 4 and drops the
    // low bits.
    struct Case {
        const char* why;
        unsigned long long m;
        int exp;
        UInt8 flagsIn;
        UInt32 mantissa;
        int exponent;
        UInt8 flags;
    } cases[] = {
        {"one", 1, 0, 0, 0x80000000u, -31, 0},
        {"zero keeps flags but no sign", 0, 5, kkfloat::signFlag | kkfloat::nanFlag, 0, 0,
         kkfloat::nanFlag},
        {"wide mantissa shifted right", 1ULL << 40, 0, 0, 0x80000000u, 9, 0},
        {"wide mantissa truncated", 0xFFFFFFFFFULL, 0, 0, 0xFFFFFFFFu, 4, 0},
        {"exponent overflow", 1, 40000, 0, 0x80000000u, 32767, kkfloat::overflowFlag},
        {"underflow to zero", 1, -40000, 0, 0, 0, kkfloat::underflowFlag},
        {"underflow shifts the excess", 0x80000000u, -32770, 0, 0x20000000u, -32768,
         kkfloat::underflowFlag},
        {"sign kept", 3, 0, kkfloat::signFlag, 0xC0000000u, -30, kkfloat::signFlag},
    };
    for (const Case& c : cases) {
        kkfloat k;
        k.set(c.m, c.exp, c.flagsIn);
        EXPECT_EQ(k.mantissa, c.mantissa) << c.why;
        EXPECT_EQ(k.exponent, c.exponent) << c.why;
        EXPECT_EQ(k.flags, c.flags) << c.why;
    }
    kkfloat n;
    // Full normalising would take 31 shifts, but only 8 are left above the lowest exponent: -32760
    // goes down to -32768 and the mantissa becomes 1 << 8.
    n.mantissa = 1;
    n.exponent = -32760;
    n.norm();
    EXPECT_EQ(n.exponent, -32768) << "norm stops at the lowest exponent";
    EXPECT_EQ(n.mantissa, 0x100u);
}

TEST(KkFloat, FromDoubleAndToIntegers) {
    // The mantissa has 32 bits and 1e15 needs 50, so the low 18 are lost: the result is 163840
    // below 1e15. Conversion to an integer truncates towards zero and saturates at the limits of
    // the target type; not a number gives the maximum.
    struct Case {
        const char* why;
        double x;
        long long ll;
        int i;
    } cases[] = {
        {"one", 1.0, 1, 1},
        {"negative fraction truncates", -2.5, -2, -2},
        {"below one", 0.25, 0, 0},
        {"zero", 0.0, 0, 0},
        {"large fits", 1099511627776.0, 1099511627776LL, INT_MAX},
        {"more bits than the mantissa", 1e15, 999999999836160LL, INT_MAX},
        {"too large", 1e30, LLONG_MAX, INT_MAX},
        {"too small", -1e30, LLONG_MIN, INT_MIN},
        {"infinity", INFINITY, LLONG_MAX, INT_MAX},
        {"minus infinity", -INFINITY, LLONG_MIN, INT_MIN},
        {"not a number", NAN, LLONG_MAX, INT_MAX},
        {"int clamp below", -1e12, -1000000000000LL, INT_MIN},
    };
    for (const Case& c : cases) {
        kkfloat k = kk(c.x);
        EXPECT_EQ((long long)k, c.ll) << c.why;
        EXPECT_EQ(int(k), c.i) << c.why;
    }
    EXPECT_TRUE(kk(NAN).isNaN());
    EXPECT_TRUE(kk(INFINITY).isOverflow());
    // Infinity is held as the overflow flag together with the largest mantissa and exponent.
    EXPECT_EQ(kk(INFINITY).mantissa, 0xFFFFFFFFu);
    EXPECT_EQ(kk(INFINITY).exponent, 32767);
    EXPECT_TRUE(kk(-INFINITY).isNegative());
}

// kkfloat values compared through HiResTime, which rounds to nanoseconds.
::testing::AssertionResult near(const kkfloat& k, UInt32 sec, UInt32 nsec) {
    return is(HiResTime(k), sec, nsec);
}

TEST(KkFloat, AddAndDivide) {
    kkfloat a = kk(1.5);
    a += kk(2.25);
    EXPECT_TRUE(near(a, 3, 750000000));

    struct Case {
        const char* why;
        double x, y;
        // Both results are read as integers and so truncated: 5 / -3 is -1.67 and gives -1.
        // Dividing 7 by zero overflows, which reads as LLONG_MAX.
        long long sum, quotient;
    } cases[] = {
        {"opposite signs", 5, -3, 2, -1},
        {"negative larger", -5, 3, -2, -1},
        {"cancel out", 3, -3, 0, -1},
        {"zero left", 0, 7, 7, 0},
        {"zero right", 7, 0, 7, LLONG_MAX},
        {"both negative", -4, -2, -6, 2},
    };
    for (const Case& c : cases) {
        kkfloat s = kk(c.x);
        s += kk(c.y);
        EXPECT_EQ((long long)s, c.sum) << c.why;
        // Both operators change their left operand, so the quotient starts from a new value and
        // not from the sum.
        kkfloat q = kk(c.x);
        q /= kk(c.y);
        EXPECT_EQ((long long)q, c.quotient) << c.why;
    }

    // Normalised, 1e9 has the exponent -2, so its lowest mantissa bit is worth 0.25; 1e-9 lies far
    // below that.
    kkfloat tiny = kk(1e9);
    tiny += kk(1e-9);
    EXPECT_EQ((long long)tiny, 1000000000) << "a far smaller operand shifts out";

    kkfloat z = kk(3);
    z += kk(-3);
    EXPECT_EQ(z.mantissa, 0u);
    EXPECT_FALSE(z.isNegative()) << "zero has no sign";

    kkfloat d = kk(10);
    d /= kk(4);
    EXPECT_TRUE(near(d, 2, 500000000));
    d = kk(1);
    d /= kk(3);
    // A third is not exact in binary. With 32 mantissa bits the error is below 2^-33 s, about 0.12
    // ns, which rounding to whole nanoseconds hides.
    EXPECT_TRUE(near(d, 0, 333333333));
    d = kk(-9);
    d /= kk(3);
    EXPECT_EQ((long long)d, -3);
}

TEST(KkFloat, SpecialOperands) {
    // The flags stand in for the special values of IEEE arithmetic: cases without a defined
    // result, such as 0 / 0, give not a number, whereas 1 / 0 is an overflow with the sign kept.
    kkfloat over = kk(INFINITY);
    over += kk(-INFINITY);
    EXPECT_TRUE(over.isNaN()) << "overflows of opposite sign";

    kkfloat byZero = kk(1);
    byZero /= kk(0);
    EXPECT_TRUE(byZero.isOverflow());
    EXPECT_FALSE(byZero.isNegative());
    kkfloat zeroByZero = kk(0);
    zeroByZero /= kk(0);
    EXPECT_TRUE(zeroByZero.isNaN());
    kkfloat byHuge = kk(5);
    byHuge /= kk(INFINITY);
    EXPECT_EQ((long long)byHuge, 0);
    EXPECT_FALSE(byHuge.isNaN());
    kkfloat hugeByHuge = kk(INFINITY);
    hugeByHuge /= kk(INFINITY);
    EXPECT_TRUE(hugeByHuge.isNaN());

    kkfloat flagged = kk(2);
    kkfloat under;
    under.set(1, -40000, 0);  // zero with the underflow flag
    // Adding zero leaves the value at 2, but the flag travels along, so a sum still shows that one
    // of its terms had underflowed.
    flagged += under;
    EXPECT_EQ((long long)flagged, 2);
    EXPECT_TRUE(flagged.flags & kkfloat::underflowFlag) << "a zero operand passes its flags";
}

TEST(KkFloat, LessOrEqual) {
    struct Case {
        double a, b;
        bool le;
    } cases[] = {
        {1, 2, true},   {2, 1, false},   {2, 2, true},     {-1, 1, true},  {1, -1, false},
        {-2, -1, true}, {-1, -2, false}, {0, 0, true},     {0, 1, true},   {0, -1, false},
        {-1, 0, true},  {1, 0, false},   {0.5, 0.75, true}, {1e10, 1e9, false},
        {NAN, 1, false}, {1, NAN, false}, {-0.5, -0.5, true},
    };
    // Between two negative values the one with the larger magnitude is the smaller. With not a
    // number on either side the answer is false, so a false result does not prove that a is
    // greater than b.
    for (const Case& c : cases) EXPECT_EQ(kk(c.a) <= kk(c.b), c.le) << c.a << " <= " << c.b;
}

TEST(KkFloat, HiResTimeBothWays) {
    // Quarters and halves are exact in binary, so these values come back unchanged.
    EXPECT_TRUE(near(kkfloat(HiResTime(7, 250000000)), 7, 250000000));
    EXPECT_TRUE(near(HiResTime(1, 500000000), 1, 500000000)) << "through operator kkfloat";
    EXPECT_TRUE(near(kk(-3.5), 0, 0)) << "nothing before 1970";
    EXPECT_TRUE(near(kk(NAN), 0, 0));
    EXPECT_TRUE(near(kk(0.9999999999), 1, 0)) << "rounding carries into the seconds";
    // Seconds stop at INT_MAX here with no nanoseconds, well below the second count of realNever.
    EXPECT_TRUE(near(kk(1e20), INT_MAX, 0)) << "saturated seconds";
}

TEST(LeadingZeros, CountersAgree) {
    // Zero counts as the full width, a case that the compiler's own __builtin_clz leaves
    // undefined. The values above 32 bits need a 64-bit unsigned long.
    struct Case {
        unsigned long x;
        int n64;
    } cases[] = {{0, 64}, {1, 63}, {0x80000000ul, 32}, {0x100000000ul, 31},
                 {~0ul, 0}, {0x00FF000000000000ul, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(CNTLZ64(c.x), c.n64) << c.x;
        EXPECT_EQ(CNTLZ64C(c.x), c.n64) << c.x;
    }
    EXPECT_EQ(CNTLZ32(0), 32);
    EXPECT_EQ(CNTLZ32(1), 31);
    EXPECT_EQ(CNTLZ32(-1), 0);
    for (int shift = 0; shift < 32; shift++) {
        UInt32 top = 0x80000000u >> shift;
        // Three values share each top bit: alone, with some lower bits set and with all of them
        // set. For shift 28 these are 0x8, 0xA and 0xF. The lower bits must not affect the count.
        for (UInt32 v : {top, top | ((top - 1) & 0x5A5A5A5Au), top | (top - 1)}) {
            EXPECT_EQ(CNTLZ32(int(v)), shift) << std::hex << v;
            EXPECT_EQ(CNTLZ32C(int(v)), shift) << std::hex << v;
        }
    }
    EXPECT_EQ(CNTLZ32C(0), 32);
}

TEST(TimeStamps, AppendUtcWithMilliseconds) {
    // The bounds come from the clock the stamp reads (time() may be a coarser
    // clock that lags it), widened by a second either way for clock steps.
    fcString s("at ");
    timeval tv;
    gettimeofday(&tv, nullptr);
    time_t before = tv.tv_sec - 1;
    // The stamp is added behind the text already there, and the same string is returned for
    // chaining.
    EXPECT_EQ(&time_stamp_append(s), &s);
    gettimeofday(&tv, nullptr);
    time_t after = tv.tv_sec + 1;
    std::string text = s.c_str();
    // Stops the test on a mismatch, because the substring taken below relies on this layout.
    ASSERT_TRUE(ematch(text, "at [0-9]{4}-[0-9]{2}-[0-9]{2}@[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}"))
        << text;
    std::set<std::string> expected;
    // Lists the text of each second in the allowed range, so the stamp is checked by looking it up
    // and need not be parsed back.
    for (time_t t = before; t <= after; t++) {
        tm gm;
        gmtime_r(&t, &gm);
        char buf[32];
        strftime(buf, sizeof buf, "%Y-%m-%d@%H:%M:%S", &gm);
        expected.insert(buf);
    }
    // Skips "at " and takes the 19 characters up to the seconds; the milliseconds cannot be
    // predicted and stay out.
    EXPECT_EQ(expected.count(text.substr(3, 19)), 1u)
        << text << " not within " << *expected.begin() << " .. " << *expected.rbegin();

    time_stamp_t stamp;
    // A new time_stamp_t must start with zeros; its first 48 bytes are looked at as six 8-byte
    // words.
    const Int64* words = reinterpret_cast<const Int64*>(&stamp);
    for (int i = 0; i < 6; i++) EXPECT_EQ(words[i], 0) << "word " << i;
}

TEST(TriggerPoint, TracesWhenClass11IsOn) {
    StandinDir d;
    TraceDevice dev(d, 4);
    TriggerPoint tp = {nullptr, "tp1"};
    {
        // The inner scope ends the level 0 setting before level 1 is set for the same class.
        TraceLevel off(11, 0);
        tp.doAfterTrace("here.cpp", 12);
        EXPECT_TRUE(d.records().empty());
    }
    TraceLevel on(11, 1);
    tp.doAfterTrace("here.cpp", 12);
    std::vector<TraceRecord> recs = d.records();
    // Must stop the test when the count is wrong, since recs[0] would not exist in an empty list.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "Trigger point tp1 reached at file here.cpp line 12; doing after code");
}

}  // namespace
