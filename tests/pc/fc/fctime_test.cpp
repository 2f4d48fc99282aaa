// ctest-label: rt.date
// Times of day and timestamps: clamping, carried days, microsecond borrows,
// the 64-bit interval and the closed-form split of seconds since 1970,
// which must give what gmtime_r gives over the whole date range.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "pc/fc/fcstring.h"
#include "pc/fc/fctime.h"

namespace {

// Both limits sit on day borders: firstSecond is exactly -719162 days of 86400 seconds, and
// lastSecond is the final second of day 2932896. The loops below rely on this when they divide by
// 86400.
constexpr long firstSecond = -62135596800L;  // 0001-01-01 00:00:00 UTC
constexpr long lastSecond = 253402300799L;   // 9999-12-31 23:59:59 UTC
// The LL suffix makes the product 64-bit; 86,400,000,000 does not fit an int.
constexpr long long usecPerDay = 86400LL * 1000000;

// Puts the error flag into the text as a trailing "!", so one string comparison checks the fields
// and the flag together. A want string without "!" therefore also asserts that nothing was
// clamped.
std::string text(const fcTime& t) {
    char buf[32];
    snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d%s", t.getHour(), t.getMinute(), t.getSecond(), t.getMicrosecond(),
             t.hasError() ? "!" : "");
    return buf;
}

// The date flag follows the day and the time flag ends the string, so a mismatch shows which half
// was clamped: "2023-02-28! 23:00:00.000000" has a corrected date and an untouched time.
std::string text(const fcTimestamp& ts) {
    const fcDate& d = ts.getDate();
    char buf[48];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d%s ", d.getYear(), d.getMonth(), d.getDay(), d.hasError() ? "!" : "");
    return buf + text(ts.getTime());
}

template <class T>
std::string debugText(const T& v) {
    // The text is ended by hand at os.position before it is read as a C string, so the output has
    // to stay shorter than the 96 bytes.
    char buf[96];
    fcBufOutStream os(buf, sizeof buf);
    os << v;
    buf[os.position] = '\0';
    return buf;
}

// Flattens a time to microseconds since midnight, with the flag left out. 60LL makes the whole
// expression 64-bit: 23:59:59.999999 gives 86399999999.
long long usecOfDay(const fcTime& t) {
    return ((t.getHour() * 60LL + t.getMinute()) * 60 + t.getSecond()) * 1000000 + t.getMicrosecond();
}

// The fields gmtime_r gives for the seconds, in the text form above.
std::string gmText(long seconds, int usec) {
    time_t s = seconds;
    struct tm t;
    // A failed split returns a text no timestamp can produce, so the comparison fails visibly
    // instead of reading an unset tm.
    if (!gmtime_r(&s, &t)) return "gmtime_r failed";
    return text(fcTimestamp(&t, usec));
}

// Fields are clamped one by one and nothing carries into its neighbour: minute 61 becomes 59 and
// leaves the hour alone, so -1:61:30 with 1000000 microseconds ends as 00:59:30.999999.
TEST(FcTime, SetClampsEachFieldAndFlagsAnyChange) {
    struct Case {
        int h, m, s, u;
        const char* want;
    } cases[] = {
        {24, 0, 0, 0, "23:00:00.000000!"},          {-1, 61, 30, 1000000, "00:59:30.999999!"},
        {23, 59, 59, 999999, "23:59:59.999999"},    {0, 0, 0, 0, "00:00:00.000000"},
        {12, -1, 0, 0, "12:00:00.000000!"},         {12, 0, 60, 0, "12:00:59.000000!"},
        {12, 0, 0, -1, "12:00:00.000000!"},         {INT_MAX, INT_MIN, INT_MAX, INT_MIN, "23:00:59.000000!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(fcTime(c.h, c.m, c.s, c.u)), c.want) << c.h << ":" << c.m << ":" << c.s << "." << c.u;
        // Hour 99 leaves the object flagged before set runs. The rows whose text has no "!" then
        // prove that set clears an old flag as well as raising a new one.
        fcTime t(99, 0, 0, 0);
        EXPECT_EQ(text(t.set(c.h, c.m, c.s, c.u)), c.want) << "set replaces an earlier flag";
    }
}

// Copy construction and assignment take over the clamped fields (hour 24 is already 23) but start
// with a clear flag.
TEST(FcTime, CopiesDropTheFlag) {
    fcTime flagged(24, 0, 0, 5);
    ASSERT_TRUE(flagged.hasError());
    fcTime copy(flagged), assigned;
    assigned = flagged;
    EXPECT_EQ(text(copy), "23:00:00.000005");
    EXPECT_EQ(text(assigned), "23:00:00.000005");
    // Assignment clears the target's flag, yet here source and target are one object, so the flag
    // has to survive.
    fcTime& self = flagged;
    flagged = self;
    EXPECT_TRUE(flagged.hasError()) << "self-assignment changes nothing";
}

TEST(FcTime, Selectors) {
    EXPECT_EQ(text(fcTime(fcDate::minimum)), "00:00:00.000000");
    EXPECT_EQ(text(fcTime(fcDate::maximum)), "23:59:59.999999");
    // A value outside the enumeration falls back to midnight without raising the flag.
    EXPECT_EQ(text(fcTime(static_cast<fcTime::Selector>(9))), "00:00:00.000000");
    // Pairs each clock selector with the C library function that splits the same instant, so both
    // run through one loop.
    struct {
        fcDate::Selector sel;
        struct tm* (*split)(const time_t*, struct tm*);
    } nows[] = {{fcDate::localNow, localtime_r}, {fcDate::utcNow, gmtime_r}};
    for (auto& n : nows) {
        for (int attempt = 0; attempt < 5; attempt++) {  // retried when a second passes in between
            time_t before = time(nullptr);
            fcTime now(n.sel);
            // The comparison is valid only if the clock showed the same second before and after
            // the constructor; otherwise the attempt is dropped.
            if (time(nullptr) != before) continue;
            struct tm t;
            n.split(&before, &t);
            // The expected microseconds are 0: the clock selectors deliver whole seconds.
            EXPECT_EQ(text(now), text(fcTime(t.tm_hour, t.tm_min, t.tm_sec, 0)));
            break;
        }
    }
}

// With a microsecond output the result is a floor: seconds may be negative, the microseconds stay
// in 0..999999. 10:00:00.25 minus 9:59:59.75 has a second difference of 1 and a microsecond
// difference of -500000, so one second is borrowed, leaving 0 and 500000. The reverse, minus half
// a second, reads as -1 and 500000.
TEST(FcTime, CompareAndIntervalSeconds) {
    fcTime a(10, 0, 0, 250000), b(9, 59, 59, 750000);
    int usec = -1;
    EXPECT_EQ(a.intervalSeconds(b, &usec), 0);
    EXPECT_EQ(usec, 500000);
    EXPECT_EQ(b.intervalSeconds(a, &usec), -1);
    EXPECT_EQ(usec, 500000);
    EXPECT_EQ(a.intervalSeconds(b, nullptr), 1) << "no borrow without the microsecond output";
    EXPECT_EQ(fcTime(23, 59, 59, 999999).intervalSeconds(fcTime(), &usec), 86399);
    EXPECT_EQ(usec, 999999);
    // The true difference is -86399.999999 seconds, written as -86400 plus 1 microsecond.
    EXPECT_EQ(fcTime().intervalSeconds(fcTime(23, 59, 59, 999999), &usec), -86400);
    EXPECT_EQ(usec, 1);

    // The last row compares a clamped, flagged 23:00 with a plain 23:00 and wants 0, so the flag
    // takes no part in the order.
    struct Case {
        fcTime x, y;
        int want;
    } cases[] = {{a, b, 1}, {b, a, -1}, {a, a, 0}, {fcTime(1, 2, 3, 4), fcTime(1, 2, 3, 5), -1},
                 {fcTime(1, 3, 0, 0), fcTime(1, 2, 59, 0), 1}, {fcTime(24, 0, 0, 0), fcTime(23, 0, 0, 0), 0}};
    for (const Case& c : cases) EXPECT_EQ(c.x.compare(c.y), c.want) << text(c.x) << " vs " << text(c.y);
}

// addSeconds wraps the time within the day and returns the days carried, negative when going back.
// INT_MAX seconds are 24855 days and 11647 seconds, which is 03:14:07. INT_MIN rounds down to
// -24856 days and leaves 74752 seconds, which is 20:45:52.
TEST(FcTime, AddSecondsCarriesWholeDays) {
    // The microsecond argument counts only while it is under one second in size and does not
    // oppose the sign of the seconds; otherwise it is dropped, not normalized. With 0 seconds
    // either sign is accepted: 0.2 s minus 0.5 s gives 23:59:59.7 on the day before.
    struct Case {
        const char* why;
        fcTime from;
        int seconds, usec;
        const char* want;
        int days;
    } cases[] = {
        {"microseconds carry through midnight", fcTime(23, 59, 59, 500000), 0, 600000, "00:00:00.100000", 1},
        {"back past midnight", fcTime(0, 0, 10, 0), -20, 0, "23:59:50.000000", -1},
        {"more than a day", fcTime(10, 0, 0, 0), 90000, 0, "11:00:00.000000", 1},
        {"opposing microseconds ignored", fcTime(10, 0, 0, 0), 5, -1, "10:00:05.000000", 0},
        {"opposing microseconds ignored backwards", fcTime(10, 0, 0, 0), -5, 1, "09:59:55.000000", 0},
        {"negative microseconds alone", fcTime(0, 0, 0, 200000), 0, -500000, "23:59:59.700000", -1},
        {"a whole second of microseconds ignored", fcTime(10, 0, 0, 0), 1, 1000000, "10:00:01.000000", 0},
        {"minus a whole second ignored", fcTime(10, 0, 0, 0), -1, -1000000, "09:59:59.000000", 0},
        {"borrow in every field", fcTime(0, 0, 0, 0), -1, -1, "23:59:58.999999", -1},
        {"exactly minus one day", fcTime(5, 6, 7, 8), -86400, 0, "05:06:07.000008", -1},
        {"INT_MAX seconds", fcTime(0, 0, 0, 0), INT_MAX, 0, "03:14:07.000000", 24855},
        {"INT_MIN seconds", fcTime(0, 0, 0, 0), INT_MIN, 0, "20:45:52.000000", -24856},
    };
    for (const Case& c : cases) {
        fcTime t(c.from);
        EXPECT_EQ(t.addSeconds(c.seconds, c.usec), c.days) << c.why;
        EXPECT_EQ(text(t), c.want) << c.why;
    }
    fcTime flagged(24, 0, 0, 0);
    flagged.addSeconds(0, 0);
    EXPECT_FALSE(flagged.hasError()) << "addSeconds clears the flag";
}

// Checks addSeconds against plain 64-bit arithmetic on microseconds since midnight. The fixed seed
// repeats the same 20000 cases in each run.
TEST(FcTime, AddSecondsIsExactArithmeticModuloADay) {
    std::mt19937 rng(1151);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX), small(-200000, 200000);
    std::uniform_int_distribution<int> us(-999999, 999999), h(0, 23), ms(0, 59), frac(0, 999999);
    for (int i = 0; i < 20000; i++) {
        fcTime t(h(rng), ms(rng), ms(rng), frac(rng));
        // Odd rounds draw from the whole int range, even rounds stay within about two days, where
        // crossing midnight once or twice in either direction is common.
        int seconds = i % 2 ? any(rng) : small(rng);
        int usec = us(rng);
        // addSeconds ignores microseconds that oppose the seconds, which the plain sum below would
        // not, so such pairs are turned into a zero.
        if ((usec > 0 && seconds < 0) || (usec < 0 && seconds > 0)) usec = 0;
        long long total = usecOfDay(t) + seconds * 1000000LL + usec;
        long long days = total / usecPerDay, rest = total % usecPerDay;
        // C++ division truncates toward zero while the day carry rounds down. A total of -1 gives
        // 0 days and rest -1, corrected here to rest 86399999999 and -1 day.
        if (rest < 0) rest += usecPerDay, days--;
        fcTime moved(t);
        ASSERT_EQ(moved.addSeconds(seconds, usec), days) << text(t) << " + " << seconds << "s " << usec;
        ASSERT_EQ(usecOfDay(moved), rest) << text(t) << " + " << seconds << "s " << usec;
    }
}

// The stream form has no leading zeros, so ".12" means 12 microseconds and not 0.12 seconds. It is
// a debugging text and cannot be read as a decimal fraction.
TEST(FcTime, DebugTextIsUnpadded) {
    EXPECT_EQ(debugText(fcTime(9, 5, 3, 12)), "9:5:3.12");
    EXPECT_EQ(debugText(fcTimestamp(2024, 1, 5, 9, 5, 3, 12, 0)), "2024-1-5 9:5:3.12");
}

TEST(FcTimestamp, FromSecondsMatchesGmtimeOverTheWholeRange) {
    // wday counts from 1 for Sunday, so Thursday 1970-01-01 is 5. Negative seconds must round down
    // to the earlier day: -1 belongs to 1969-12-31 and -86401 to 1969-12-30, not to the day nearer
    // zero.
    struct Case {
        long seconds;
        const char* want;
        int wday;
    } cases[] = {
        {0, "1970-01-01 00:00:00.000000", 5},          {-1, "1969-12-31 23:59:59.000000", 4},
        {firstSecond, "0001-01-01 00:00:00.000000", 2}, {lastSecond, "9999-12-31 23:59:59.000000", 6},
        {951782400, "2000-02-29 00:00:00.000000", 3},  {-86401, "1969-12-30 23:59:59.000000", 3},
    };
    for (const Case& c : cases) {
        fcTimestamp ts(c.seconds, 0);
        EXPECT_EQ(text(ts), c.want) << c.seconds;
        EXPECT_EQ(ts.getDate().getWeekdayHint(), c.wday) << c.seconds;
        EXPECT_EQ(text(ts), gmText(c.seconds, 0)) << c.seconds;
    }
    // Every day of the range, at a second of the day that wanders.
    for (long day = firstSecond / 86400; day <= lastSecond / 86400; day++) {
        // The remainder of a negative day number is negative in C++, so 86400 is added and the
        // remainder taken again. Day -1 gives -7919, then 78481, and s becomes -7919, still inside
        // day -1.
        const long s = day * 86400 + ((day * 7919) % 86400 + 86400) % 86400;
        fcTimestamp ts(s, 7);
        time_t tt = s;
        struct tm t;
        ASSERT_NE(gmtime_r(&tt, &t), nullptr);
        // Fields are compared as numbers here, since the loop covers 3,652,059 days. The offsets
        // are those of struct tm: years from 1900, months from 0, weekdays from 0 for Sunday.
        ASSERT_EQ(ts.getDate().getYear(), t.tm_year + 1900) << s;
        ASSERT_EQ(ts.getDate().getMonth(), t.tm_mon + 1) << s;
        ASSERT_EQ(ts.getDate().getDay(), t.tm_mday) << s;
        ASSERT_EQ(ts.getDate().getWeekdayHint(), t.tm_wday + 1) << s;
        ASSERT_EQ(usecOfDay(ts.getTime()), ((t.tm_hour * 60LL + t.tm_min) * 60 + t.tm_sec) * 1000000 + 7) << s;
        ASSERT_FALSE(ts.hasError()) << s;
    }
    // Every midnight near the ends and around the Gregorian leap rules.
    for (long day : {-719162L, 2932896L - 400, 10957L - 200, -25567L - 200}) {
        // The four stretches of 400 days start at 0001-01-01, end at 9999-12-30, and surround
        // 2000-01-01 and 1900-01-01. The last two include February of 2000, which has a 29th, and
        // of 1900, which has none.
        for (long k = 0; k < 400; k++) {
            // 86399 picks the last second of the day, where a rounding error of one second would
            // already show the next date.
            const long s = (day + k) * 86400 + 86399;
            ASSERT_EQ(text(fcTimestamp(s, 0)), gmText(s, 0)) << s;
        }
    }
}

TEST(FcTimestamp, FromSecondsOutsideTheRangeClampsAndFlags) {
    // Where gmtime_r can still split the seconds, the result is what the
    // clamping date setter makes of its fields.
    for (long s : {firstSecond - 1, firstSecond - 86400L * 400, lastSecond + 1, lastSecond + 86400L * 60,
                   lastSecond + 86400L * 365 * 3000}) {
        fcTimestamp ts(s, 0);
        EXPECT_TRUE(ts.getDate().hasError()) << s;
        EXPECT_EQ(text(ts), gmText(s, 0)) << s;
    }
    // The second before the range is 31 December of year 0. The year alone is clamped, to 1, while
    // month, day and time stay, so the result lies almost a year after the range starts instead of
    // on its first day.
    EXPECT_EQ(text(fcTimestamp(firstSecond - 1, 0)), "0001-12-31! 23:59:59.000000");
    // These values give years too large for the int in tm_year, so gmtime_r has no result to
    // compare with; just the flag and the clamped year are checked.
    for (long s : {LONG_MIN, LONG_MAX, LONG_MIN + 1}) {
        fcTimestamp ts(s, 0);
        EXPECT_TRUE(ts.getDate().hasError()) << s;
        EXPECT_EQ(ts.getDate().getYear(), s < 0 ? 1 : 9999) << s;
    }
}

TEST(FcTimestamp, Constructors) {
    // 2023 has no 29 February, so this date is clamped to the 28th and flagged before the table
    // uses it.
    fcDate flaggedDate(2023, 2, 29, 3);
    fcTime flaggedTime(24, 0, 0, 0);
    // Building from a finished date and time copies them and so loses their flags, while the
    // eight-number form clamps on its own and keeps both. The row with plain int zeros matters
    // because a literal 0 can also stand for a null pointer: it has to mean second 0 of 1970, not
    // the null tm result in year 1.
    struct Case {
        const char* why;
        fcTimestamp ts;
        const char* want;
    } cases[] = {
        {"date only is midnight", fcTimestamp(fcDate(2024, 2, 29, 0)), "2024-02-29 00:00:00.000000"},
        {"date and time are copies without flags", fcTimestamp(flaggedDate, flaggedTime),
         "2023-02-28 23:00:00.000000"},
        {"eight numbers clamp each part", fcTimestamp(2023, 2, 29, 24, 0, 0, 0, 0), "2023-02-28! 23:00:00.000000!"},
        {"eight valid numbers", fcTimestamp(2024, 12, 31, 23, 59, 59, 999999, 3), "2024-12-31 23:59:59.999999"},
        {"null tm", fcTimestamp(static_cast<const struct tm*>(nullptr), 5), "0001-01-01! 00:00:00.000000"},
        {"seconds given as int", fcTimestamp(0, 0), "1970-01-01 00:00:00.000000"},
        {"microseconds above range", fcTimestamp(0L, 1000000), "1970-01-01 00:00:00.999999!"},
        {"negative microseconds", fcTimestamp(0L, -1), "1970-01-01 00:00:00.000000!"},
        {"maximum", fcTimestamp(fcDate::maximum), "9999-12-31 23:59:59.999999"},
        {"minimum", fcTimestamp(fcDate::minimum), "0001-01-01 00:00:00.000000"},
        {"unknown selector", fcTimestamp(static_cast<fcTimestamp::Selector>(42)), "0001-01-01 00:00:00.000000"},
        {"default", fcTimestamp(), "0001-01-01 00:00:00.000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.ts), c.want) << c.why;
    // The eighth number is the weekday hint and is handed back as given.
    EXPECT_EQ(fcTimestamp(2024, 12, 31, 0, 0, 0, 0, 3).getDate().getWeekdayHint(), 3);

    struct tm t = {};
    // In struct tm terms this is 3 March 2024, with year 124 counted from 1900 and month 2 from
    // January. Weekday 0, Sunday, becomes hint 1.
    t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 3, t.tm_hour = 4, t.tm_min = 5, t.tm_sec = 60, t.tm_wday = 0;
    fcTimestamp fromTm(&t, 6);
    EXPECT_EQ(text(fromTm), "2024-03-03 04:05:59.000006!") << "a leap second clamps";
    EXPECT_EQ(fromTm.getDate().getWeekdayHint(), 1);

    fcTimestamp flagged(2023, 2, 29, 24, 0, 0, 0, 0), assigned;
    fcTimestamp copy(flagged);
    EXPECT_FALSE(copy.hasError()) << "copies drop both flags";
    assigned = flagged;
    EXPECT_FALSE(assigned.hasError());
    EXPECT_TRUE(flagged.hasError());
    // resetError clears both flags but does not bring back the original input: the date stays on
    // the 28th and the hour at 23.
    flagged.resetError();
    EXPECT_FALSE(flagged.hasError());
    EXPECT_EQ(text(flagged), "2023-02-28 23:00:00.000000");
}

TEST(FcTimestamp, NowSelectorsAgreeWithTheClock) {
    for (int attempt = 0; attempt < 3; attempt++) {
        time_t before = time(nullptr);
        fcTimestamp now(fcDate::utcNow);
        time_t after = time(nullptr);
        // A second that passes during construction makes the two readings incomparable, so the
        // attempt starts again.
        if (before != after) continue;
        EXPECT_EQ(text(now), text(fcTimestamp(static_cast<long>(before), 0)));
        struct tm t;
        localtime_r(&before, &t);
        fcTimestamp local(fcDate::localNow);
        // The local check reuses the split of before, so the clock must still be in that same
        // second.
        if (time(nullptr) != before) continue;
        EXPECT_EQ(text(local), text(fcTimestamp(&t, 0)));
        return;
    }
    // Reached when none of the attempts stayed within one second; the test is then reported as
    // skipped, not as passed.
    GTEST_SKIP() << "the clock kept crossing a second";
}

// b has the later time of day but the earlier date, and the date decides. The last check differs
// in the weekday hint alone and still wants 0, so the hint is no part of the order.
TEST(FcTimestamp, CompareDateFirstThenTime) {
    fcTimestamp a(2024, 1, 1, 0, 0, 0, 0, 0), b(2023, 12, 31, 23, 59, 59, 999999, 0), c(2024, 1, 1, 0, 0, 0, 1, 0);
    EXPECT_EQ(a.compare(b), 1);
    EXPECT_EQ(b.compare(a), -1);
    EXPECT_EQ(a.compare(c), -1);
    EXPECT_EQ(a.compare(fcTimestamp(2024, 1, 1, 0, 0, 0, 0, 6)), 0);
}

TEST(FcTimestamp, IntervalSecondsSpansTheWholeRangeIn64Bits) {
    fcTimestamp lo(fcDate::minimum), hi(fcDate::maximum);
    int usec = -1;
    // The span is 315537897599 seconds, far beyond 32 bits. Turned round, the borrow costs one
    // more second and leaves 1 microsecond.
    EXPECT_EQ(hi.intervalSeconds(lo, &usec), lastSecond - firstSecond);
    EXPECT_EQ(usec, 999999);
    EXPECT_EQ(lo.intervalSeconds(hi, &usec), firstSecond - lastSecond - 1);
    EXPECT_EQ(usec, 1);
    EXPECT_EQ(hi.intervalDays(lo), 3652058);
    // 9998 full years of 12 months plus 11 months from January to December.
    EXPECT_EQ(hi.intervalMonths(lo), 119987);

    // The two lie 0.75 seconds apart across midnight. The date part adds 86400 seconds, the time
    // part gives -86400 and 750000 microseconds after its borrow, and the seconds cancel to 0.
    fcTimestamp x(2024, 1, 2, 0, 0, 0, 500000, 0), y(2024, 1, 1, 23, 59, 59, 750000, 0);
    EXPECT_EQ(x.intervalSeconds(y, &usec), 0);
    EXPECT_EQ(usec, 750000);

    std::mt19937_64 rng(64);
    std::uniform_int_distribution<long> any(firstSecond, lastSecond);
    std::uniform_int_distribution<int> frac(0, 999999);
    for (int i = 0; i < 5000; i++) {
        long s1 = any(rng), s2 = any(rng);
        int u1 = frac(rng), u2 = frac(rng);
        // The largest difference is about 3.2e17 microseconds, which fits 64 bits.
        long long diff = (s1 - s2) * 1000000LL + (u1 - u2);
        ASSERT_EQ(fcTimestamp(s1, u1).intervalSeconds(fcTimestamp(s2, u2), &usec) * 1000000LL + usec, diff);
        // The sum would also match with a negative or oversized remainder; the two bounds pin the
        // borrow itself.
        ASSERT_GE(usec, 0);
        ASSERT_LT(usec, 1000000);
    }
}

TEST(FcTimestamp, AddSecondsCarriesIntoTheDate) {
    // When the carried day leaves the range, the date stays on its limit and is flagged, yet the
    // time still wraps. One second after 9999-12-31 23:59:59 therefore reads as 00:00:00 of that
    // same day.
    struct Case {
        const char* why;
        fcTimestamp from;
        int seconds, usec;
        const char* want;
    } cases[] = {
        {"past the last second", fcTimestamp(9999, 12, 31, 23, 59, 59, 0, 0), 1, 0, "9999-12-31! 00:00:00.000000"},
        {"before the first second", fcTimestamp(1, 1, 1, 0, 0, 0, 0, 0), -1, 0, "0001-01-01! 23:59:59.000000"},
        {"into a leap day", fcTimestamp(2024, 2, 28, 23, 59, 59, 500000, 0), 0, 600000, "2024-02-29 00:00:00.100000"},
        {"back over a year", fcTimestamp(2024, 1, 1, 0, 0, 0, 0, 0), -1, -1, "2023-12-31 23:59:58.999999"},
        {"within the day", fcTimestamp(2024, 1, 1, 12, 0, 0, 0, 0), 3600, 0, "2024-01-01 13:00:00.000000"},
    };
    for (const Case& c : cases) {
        fcTimestamp ts(c.from);
        EXPECT_EQ(text(ts.addSeconds(c.seconds, c.usec)), c.want) << c.why;
    }
    std::mt19937_64 rng(9);
    // An int of seconds moves at most 24856 days, so a margin of 30000 days at both ends keeps s +
    // delta in range and the clamping out of this comparison.
    std::uniform_int_distribution<long> start(firstSecond + 86400L * 30000, lastSecond - 86400L * 30000);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    for (int i = 0; i < 5000; i++) {
        long s = start(rng);
        int delta = any(rng);
        fcTimestamp ts(s, 250);
        ASSERT_EQ(text(ts.addSeconds(delta, 0)), text(fcTimestamp(s + delta, 250))) << s << " + " << delta;
    }
}

// Moving the date also clears the flag left by hour 24, while the clamped hour 23 stays. One month
// after 31 January is cut to 29 February, and the indicator reports that cut with 1.
TEST(FcTimestamp, AddDaysAndMonthsMoveTheDateAndClearTheTimeFlag) {
    fcTimestamp ts(2024, 1, 31, 24, 0, 0, 0, 0);
    ASSERT_TRUE(ts.getTime().hasError());
    int clipped = -1;
    EXPECT_EQ(text(ts.addMonths(1, &clipped)), "2024-02-29 23:00:00.000000");
    EXPECT_EQ(clipped, 1);
    fcTimestamp ts2(2024, 3, 31, 24, 0, 0, 0, 0);
    EXPECT_EQ(text(ts2.addDays(-31)), "2024-02-29 23:00:00.000000");
    EXPECT_EQ(text(ts2.addDays(INT_MAX)), "9999-12-31! 23:00:00.000000");
    clipped = -1;
    EXPECT_EQ(text(ts2.addMonths(1, &clipped)), "9999-12-31! 23:00:00.000000");
    EXPECT_EQ(clipped, -1) << "a clamped month move does not write the indicator";
    // A move that stays in range clears the date flag again. The day is cut from 31 to 30, as
    // November needs.
    EXPECT_EQ(text(ts2.addMonths(-1)), "9999-11-30 23:00:00.000000");
}

}  // namespace
