// ctest-label: rt.date
// Calendar dates: clamping, day and month arithmetic at the range ends,
// the calendar helpers and the month-start cache. The day arithmetic is
// checked against straightforward month-by-month walks kept here as the
// reference; the cache is installed by this program's static initialiser
// exactly as the policy engine does it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runctx.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fcstring.h"

// Checks fcDate and ucDate by turning results into text and comparing them with literals, with
// slow walks over the months or with the C library's calendar. The error flag prints as a trailing
// "!", so one string comparison covers both date and flag. The cache tests share one static
// pointer, fcDate::dayOfEpochCacheP: day numbers go through the cache it points to, or are
// computed directly when it is null. Tests that replace the pointer do so through CacheGuard,
// which must outlive the worker threads that use the cache and puts the earlier pointer back for
// the tests that follow.
FC_INSTALL_DAY_OF_EPOCH_CACHE2();

namespace {

// Installs a cache (or none) for one test and puts the previous one back.
class CacheGuard {
public:
    // The member initialiser runs before the body, so the old pointer is saved before it is
    // overwritten. The swap takes no lock, so a guard has to be made before worker threads start
    // and destroyed after they are joined.
    explicit CacheGuard(fcDayOfEpochCache* c) : saved(fcDate::dayOfEpochCacheP) { fcDate::dayOfEpochCacheP = c; }
    ~CacheGuard() { fcDate::dayOfEpochCacheP = saved; }

private:
    fcDayOfEpochCache* saved;
};

// Takes the date by reference on purpose: copying an fcDate drops its error flag, and the "!"
// would be lost.
std::string text(const fcDate& d) {
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d%s", d.getYear(), d.getMonth(), d.getDay(), d.hasError() ? "!" : "");
    return buf;
}

// The walks below take their month lengths from fcDate itself, so they prove nothing about
// daysInMonth. LeapYearsAndMonthLengths checks those lengths against literal numbers.
int monthDays(int y, int m) { return fcDate(y, m, 1, 0).daysInMonth(); }

// this - other counted month by month from the earlier date.
int walkInterval(const fcDate& a, const fcDate& b) {
    // The loop below steps to the next month before it looks for the end, so two dates in one
    // month would never meet there and need this direct answer.
    if (a.getYear() == b.getYear() && a.getMonth() == b.getMonth()) return a.getDay() - b.getDay();
    const bool aFirst = a.compare(b) < 0;
    const fcDate& s = aFirst ? a : b;
    const fcDate& e = aFirst ? b : a;
    int y = s.getYear(), m = s.getMonth();
    // Starts with the days left in the first month, then adds whole months, then the day of the
    // last one. From 2024-01-30 to 2024-03-02 that is 1 + 29 + 2 = 32, returned as -32 when a is
    // the earlier date.
    int count = monthDays(y, m) - s.getDay();
    for (;;) {
        if (++m > 12) m = 1, y++;
        if (y == e.getYear() && m == e.getMonth()) return (aFirst ? -1 : 1) * (count + e.getDay());
        count += monthDays(y, m);
    }
}

// addDays as a walk over months, as text: a returned date would lose its
// error flag in the copy.
std::string walkAddDays(const fcDate& d, long n) {
    int y = d.getYear(), m = d.getMonth();
    if (n > 0) {
        // Counts from the start of the month instead of from d, so n becomes a day of the month
        // that may be too large. 2024-01-31 plus 1 gives 32; taking off January's 31 leaves 1,
        // which is 2024-02-01.
        n += d.getDay();
        while (n > monthDays(y, m)) {
            n -= monthDays(y, m);
            // The comma expression resets the month and steps the year only when December is
            // passed, and the comparison then tests the new year.
            if (++m > 12 && (m = 1, ++y) > 9999) return "9999-12-31!";
        }
        return text(fcDate(y, m, static_cast<int>(n), 0));
    }
    // Going back, b is the day of the month plus the lengths of the months borrowed so far; the
    // loop ends once n + b is at least 1. For 2024-03-01 minus 1, b grows from 1 to 30 and the
    // result is day 29 of February. With n = 0 the loop is not entered and the date comes back
    // unchanged.
    long b = d.getDay();
    while (-n >= b) {
        if (--m < 1 && (m = 12, --y) < 1) return "0001-01-01!";
        b += monthDays(y, m);
    }
    return text(fcDate(y, m, static_cast<int>(n + b), 0));
}

// Year and month are drawn first because they set the upper bound of the day. The result is
// therefore a valid date that needs no clamping and carries no flag.
fcDate randomDate(std::mt19937& rng) {
    int y = std::uniform_int_distribution<int>(1, 9999)(rng);
    int m = std::uniform_int_distribution<int>(1, 12)(rng);
    int d = std::uniform_int_distribution<int>(1, monthDays(y, m))(rng);
    return fcDate(y, m, d, 0);
}

// Lock and unlock counts of a code place, read from the registry's dump.
bool placeCounts(const char* name, unsigned long long* locks, unsigned long long* unlocks) {
    FILE* f = tmpfile();
    CodePlace::printCPs(f, false, "");
    rewind(f);
    char line[256];
    // The space after the name keeps a longer name with the same beginning from matching.
    std::string want = std::string("CP: ") + name + " ";
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        const char* p = strstr(line, want.c_str());
        if (!p) continue;
        p += want.size();
        int n = sscanf(p, "%llu/%llu", locks, unlocks);
        // A line with a single number stands for equal lock and unlock counts, so it fills both
        // results. If several lines match, the last one decides what is returned.
        if (n == 1) *unlocks = *locks;
        found = n >= 1;
    }
    fclose(f);
    return found;
}

// Everything written to siderr while it lives.
class SiderrCapture {
public:
    // Redirects the global siderr to a temporary file, so two captures must not overlap.
    SiderrCapture() : f(tmpfile()) { siderr = f; }
    ~SiderrCapture() {
        // The pointer is cleared before the file is closed, so that siderr does not refer to a
        // closed stream. It becomes null and does not return to an earlier value.
        siderr = nullptr;
        fclose(f);
    }
    std::string text() {
        // C requires a flush or a reposition between writing to a stream and reading from it. The
        // rewind also makes the result start with the first byte captured.
        fflush(f);
        rewind(f);
        std::string s;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        return s;
    }

private:
    FILE* f;
};

// The day limit depends on the clamped year and month, so the day has to be clamped last: 0, 13,
// 40 first becomes year 1 and month 12, and then 40 is cut to December's 31.
TEST(FcDate, SetClampsEachFieldAndFlagsAnyChange) {
    struct Case {
        const char* why;
        int y, m, d;
        const char* want;  // "!" marks the error flag
    } cases[] = {
        {"valid date", 2024, 3, 31, "2024-03-31"},
        {"leap day of a leap year", 2024, 2, 29, "2024-02-29"},
        {"leap day of a common year", 2023, 2, 29, "2023-02-28!"},
        {"all three out of range", 0, 13, 40, "0001-12-31!"},
        {"year past the end", 10000, 1, 1, "9999-01-01!"},
        {"negative fields", -5, -1, -1, "0001-01-01!"},
        {"1900 is not a leap year", 1900, 2, 29, "1900-02-28!"},
        {"2000 is a leap year", 2000, 2, 29, "2000-02-29"},
        {"day 31 of a 30-day month", 2024, 4, 31, "2024-04-30!"},
        {"extreme ints", INT_MAX, INT_MIN, INT_MAX, "9999-01-31!"},
        {"smallest date", 1, 1, 1, "0001-01-01"},
        {"largest date", 9999, 12, 31, "9999-12-31"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(fcDate(c.y, c.m, c.d, 0)), c.want) << c.why;
        fcDate d(1, 1, 1, 0);
        d.setError();
        // The expected "!" also shows that set returns the object itself, since a returned copy
        // would have lost the flag.
        EXPECT_EQ(text(d.set(c.y, c.m, c.d, 0)), c.want) << c.why << " (set clears an earlier flag)";
    }
    // 0x105 is 261; without its upper bits 5 remains.
    EXPECT_EQ(fcDate(2024, 1, 1, 0x105).getWeekdayHint(), 5) << "only the low 8 bits are kept";
}

TEST(FcDate, LeapYearsAndMonthLengths) {
    struct Case {
        int year, leap, febDays;
    } cases[] = {{2024, 1, 29}, {2023, 0, 28}, {1900, 0, 28}, {2000, 1, 29}, {1600, 1, 29}, {1, 0, 28}, {4, 1, 29},
                 {9999, 0, 28}, {2100, 0, 28}, {2400, 1, 29}};
    for (const Case& c : cases) {
        fcDate d(c.year, 2, 1, 0);
        EXPECT_EQ(d.isLeapYear(), c.leap) << c.year;
        EXPECT_EQ(d.daysInMonth(), c.febDays) << c.year;
        // The eleven months other than February have 365 - 28 = 337 days together, so the year's
        // length follows from February's.
        EXPECT_EQ(ucDate::daysInYear(d), 337 + c.febDays) << c.year;
    }
    // Entry 0 is a filler that lets the month number index the table directly.
    const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; m++) EXPECT_EQ(fcDate(2023, m, 1, 0).daysInMonth(), lengths[m]) << m;
}

// February 29 of 2023 is clamped to the 28th, which sets the flag on the source. Copy construction
// and assignment must both carry over the clamped date and the hint of 3 while leaving the flag
// behind.
TEST(FcDate, CopiesKeepTheDateAndHintButDropTheFlag) {
    fcDate flagged(2023, 2, 29, 3);
    ASSERT_TRUE(flagged.hasError());
    fcDate copy(flagged);
    EXPECT_EQ(text(copy), "2023-02-28");
    EXPECT_EQ(copy.getWeekdayHint(), 3);
    fcDate assigned;
    assigned = flagged;
    EXPECT_EQ(text(assigned), "2023-02-28");
    EXPECT_EQ(assigned.getWeekdayHint(), 3);
    fcDate& self = flagged;
    // An ordinary assignment clears the target's flag, so assigning an object to itself has to be
    // recognised and skipped or the flag would vanish here.
    flagged = self;
    EXPECT_TRUE(flagged.hasError()) << "self-assignment changes nothing";
}

TEST(FcDate, SelectorsGiveTheEndsOrToday) {
    EXPECT_EQ(text(fcDate(fcDate::minimum)), "0001-01-01");
    EXPECT_EQ(text(fcDate(fcDate::maximum)), "9999-12-31");
    EXPECT_EQ(fcDate(fcDate::maximum).getWeekdayHint(), 0);
    EXPECT_EQ(text(fcDate(static_cast<fcDate::Selector>(7))), "0001-01-01") << "unknown selector acts as 0";
    EXPECT_EQ(text(fcDate(static_cast<fcDate::Selector>(-1))), "0001-01-01");
    // Pairs each clock selector with the C library function that splits a time into the same
    // zone's fields.
    struct {
        fcDate::Selector sel;
        struct tm* (*split)(const time_t*, struct tm*);
    } nows[] = {{fcDate::localNow, localtime_r}, {fcDate::utcNow, gmtime_r}};
    for (auto& n : nows) {
        // The selector reads the clock between before and after. If both fall on the same day of
        // the month, the date read in between must be that day too. Should three attempts in a row
        // straddle midnight, the fields go unchecked.
        for (int attempt = 0; attempt < 3; attempt++) {  // retried only if midnight passes in between
            time_t before = time(nullptr);
            fcDate d;
            // Sets the flag first, so that the later check proves that set clears it.
            d.setError();
            d.set(n.sel);
            time_t after = time(nullptr);
            struct tm t;
            n.split(&before, &t);
            struct tm t2;
            n.split(&after, &t2);
            if (t.tm_mday != t2.tm_mday) continue;
            EXPECT_FALSE(d.hasError());
            EXPECT_EQ(d.getYear(), t.tm_year + 1900);
            EXPECT_EQ(d.getMonth(), t.tm_mon + 1);
            EXPECT_EQ(d.getDay(), t.tm_mday);
            // The C library numbers weekdays from Sunday = 0. The hint is one higher, so Sunday is
            // 1 and 0 stays distinct from a weekday.
            EXPECT_EQ(d.getWeekdayHint(), t.tm_wday + 1);
            break;
        }
    }
}

// The C structure counts years from 1900 and months from 0, so 124, 1, 29 is 2024-02-29, and
// weekday 4 becomes hint 5.
TEST(FcDate, SetFromBrokenDownTimeClampsWithoutOverflow) {
    struct tm t = {};
    t.tm_year = 124, t.tm_mon = 1, t.tm_mday = 29, t.tm_wday = 4;
    fcDate d;
    d.set(t);
    EXPECT_EQ(text(d), "2024-02-29");
    EXPECT_EQ(d.getWeekdayHint(), 5);
    // Adding 1900 or 1 to INT_MAX in int would overflow, which is undefined, so these values check
    // that the limits are applied without such a sum. The smallest day clamps to 1.
    t.tm_year = INT_MAX, t.tm_mon = INT_MAX, t.tm_mday = INT_MIN, t.tm_wday = INT_MAX;
    EXPECT_EQ(text(d.set(t)), "9999-12-01!");
    t.tm_year = INT_MIN, t.tm_mon = INT_MIN, t.tm_mday = INT_MAX;
    EXPECT_EQ(text(d.set(t)), "0001-01-31!");
}

// The year outranks the month and the month outranks the day: 2024-01-01 is greater than
// 2023-12-31 although both its other fields are smaller. The result is exactly -1, 0 or 1, not a
// difference.
TEST(FcDate, CompareIgnoresFlagAndHint) {
    struct Case {
        fcDate a, b;
        int want;
    } cases[] = {
        {fcDate(2024, 1, 1, 0), fcDate(2023, 12, 31, 0), 1},   {fcDate(2024, 1, 1, 0), fcDate(2024, 2, 1, 0), -1},
        {fcDate(2024, 1, 2, 0), fcDate(2024, 1, 1, 0), 1},     {fcDate(2024, 1, 1, 3), fcDate(2024, 1, 1, 0), 0},
        {fcDate(2023, 2, 29, 0), fcDate(2023, 2, 28, 0), 0},  // the first is flagged
    };
    for (const Case& c : cases) EXPECT_EQ(c.a.compare(c.b), c.want) << text(c.a) << " vs " << text(c.b);
}

TEST(FcDate, IntervalMonthsIgnoresDays) {
    EXPECT_EQ(fcDate(2024, 1, 31, 0).intervalMonths(fcDate(2023, 12, 1, 0)), 1);
    EXPECT_EQ(fcDate(2023, 12, 1, 0).intervalMonths(fcDate(2024, 1, 31, 0)), -1);
    // The full span is 9998 years of 12 months plus the 11 months from January to December: 119976
    // + 11 = 119987.
    EXPECT_EQ(fcDate(9999, 12, 31, 0).intervalMonths(fcDate(1, 1, 1, 0)), 119987);
    EXPECT_EQ(fcDate(2024, 5, 1, 0).intervalMonths(fcDate(2024, 5, 31, 0)), 0);
}

// The range holds 3652059 days, so 3652058 is the largest step from the first date that still
// lands inside it. A step beyond an end stops at that end and sets the flag, while landing exactly
// on an end does not.
TEST(FcDate, AddDaysAtTheEndsAndAcrossMonths) {
    struct Case {
        const char* why;
        fcDate from;
        int n;
        const char* want;
    } cases[] = {
        {"back into a leap February", fcDate(2024, 3, 31, 0), -31, "2024-02-29"},
        {"past the last date", fcDate(9999, 12, 31, 0), 1, "9999-12-31!"},
        {"before the first date", fcDate(1, 1, 1, 0), -1, "0001-01-01!"},
        {"onto the first date", fcDate(1, 2, 1, 0), -31, "0001-01-01"},
        {"onto the last date", fcDate(9999, 12, 1, 0), 30, "9999-12-31"},
        {"across a year", fcDate(2023, 12, 31, 0), 1, "2024-01-01"},
        {"zero", fcDate(2024, 2, 29, 0), 0, "2024-02-29"},
        {"a whole leap year", fcDate(2024, 1, 1, 0), 366, "2025-01-01"},
        {"INT_MAX", fcDate(2024, 1, 1, 0), INT_MAX, "9999-12-31!"},
        {"INT_MIN", fcDate(2024, 1, 1, 0), INT_MIN, "0001-01-01!"},
        {"exactly the whole range", fcDate(1, 1, 1, 0), 3652058, "9999-12-31"},
        {"one more than the range", fcDate(1, 1, 1, 0), 3652059, "9999-12-31!"},
    };
    for (const Case& c : cases) {
        // Starts with a hint of 6 and a set flag, so addDays has to clear both itself. The zero
        // case shows that this holds even when the date does not move.
        fcDate d(c.from.getYear(), c.from.getMonth(), c.from.getDay(), 6);
        d.setError();
        d.addDays(c.n);
        EXPECT_EQ(text(d), c.want) << c.why;
        EXPECT_EQ(d.getWeekdayHint(), 0) << c.why;
    }
}

TEST(FcDate, AddDaysAgreesWithTheMonthWalk) {
    std::mt19937 rng(1150);
    // The small steps span about three years either way and exercise month ends. The large ones
    // can exceed the whole range of 3652058 days, so both clamps are reached. The fixed seed makes
    // a failure repeatable.
    std::uniform_int_distribution<int> small(-1200, 1200), large(-3700000, 3700000);
    for (int i = 0; i < 3000; i++) {
        fcDate d = randomDate(rng);
        int n = i % 3 ? small(rng) : large(rng);
        fcDate got(d);
        got.addDays(n);
        EXPECT_EQ(text(got), walkAddDays(d, n)) << text(d) << " + " << n;
    }
}

// Two kinds of adjustment are kept apart. A day that is too large for the target month is cut and
// reported through the indicator, without the error flag. A month outside the range gives the
// first or last date with the flag set and leaves the indicator untouched, so 9999-01-15 plus 12
// months is 9999-12-31 and not the 15th.
TEST(FcDate, AddMonthsClipsTheDayAndClampsAtTheEnds) {
    struct Case {
        const char* why;
        fcDate from;
        int n;
        const char* want;
        int clipped;  // -1: not written
    } cases[] = {
        {"into a leap February", fcDate(2024, 1, 31, 0), 1, "2024-02-29", 1},
        {"into a common February", fcDate(2023, 1, 31, 0), 1, "2023-02-28", 1},
        {"no clipping needed", fcDate(2024, 1, 15, 0), 1, "2024-02-15", 0},
        {"before the first month", fcDate(1, 1, 15, 0), -1, "0001-01-01!", -1},
        {"to the last month", fcDate(9999, 1, 15, 0), 11, "9999-12-15", 0},
        {"past the last month", fcDate(9999, 1, 15, 0), 12, "9999-12-31!", -1},
        {"sum overflows", fcDate(9999, 1, 15, 0), INT_MAX, "9999-12-31!", -1},
        {"large negative", fcDate(9999, 1, 15, 0), INT_MIN, "0001-01-01!", -1},
        {"back across years", fcDate(2024, 3, 31, 0), -13, "2023-02-28", 1},
        {"whole range", fcDate(1, 1, 31, 0), 119987, "9999-12-31", 0},
        {"zero months", fcDate(2024, 2, 29, 0), 0, "2024-02-29", 0},
    };
    for (const Case& c : cases) {
        fcDate d(c.from.getYear(), c.from.getMonth(), c.from.getDay(), 2);
        d.setError();
        // The start value of -1 is neither of the two results 0 and 1, so it reveals whether
        // addMonths wrote the indicator.
        int clipped = -1;
        d.addMonths(c.n, &clipped);
        EXPECT_EQ(text(d), c.want) << c.why;
        EXPECT_EQ(clipped, c.clipped) << c.why;
        EXPECT_EQ(d.getWeekdayHint(), 0) << c.why;
    }
    fcDate d(2024, 1, 31, 0);
    EXPECT_EQ(text(d.addMonths(1)), "2024-02-29") << "the indicator is optional";
}

// Day numbers start at 1 for 0001-01-01 while differences start at 0, hence running + 1 for the
// first and running for the second. The default fcDate() serves as 0001-01-01 here.
TEST(FcDate, DayNumbersOfEveryMonthStartMatchTheRunningSum) {
    fcDayOfEpochCache2 cache;
    long running = 0;  // days from 0001-01-01 to the first of the month
    for (int y = 1; y <= 9999; y++) {
        for (int m = 1; m <= 12; m++) {
            fcDate first(y, m, 1, 0);
            {
                CacheGuard none(nullptr);
                ASSERT_EQ(ucDate::dayOfEpoch(first), running + 1) << text(first);
                ASSERT_EQ(first.intervalDays_the_hard_way(fcDate()), running) << text(first);
            }
            {
                // The same cache serves all months, so the first call for a month finds nothing
                // and stores its start, and the second call finds it. At the end the cache holds
                // 9999 * 12 = 119988 entries.
                CacheGuard cached(&cache);
                ASSERT_EQ(ucDate::dayOfEpoch(first), running + 1) << text(first) << " (cache miss)";
                ASSERT_EQ(ucDate::dayOfEpoch(first), running + 1) << text(first) << " (cache hit)";
            }
            running += first.daysInMonth();
        }
    }
    EXPECT_EQ(cache.size(), 119988u);
}

TEST(FcDate, IntervalsAgreeWithTheMonthWalkWithAndWithoutCache) {
    std::mt19937 rng(2024);
    fcDayOfEpochCache2 cache;
    for (int i = 0; i < 400; i++) {
        fcDate a = randomDate(rng), b = randomDate(rng);
        // Random dates rarely share a month, so every fourth pair is forced to. The day stays
        // between 1 and 28, which is valid in every month.
        if (i % 4 == 0) b = fcDate(a.getYear(), a.getMonth(), 1 + i % 28, 0);  // same month
        const int want = walkInterval(a, b);
        EXPECT_EQ(a.intervalDays_the_hard_way(b), want) << text(a) << " - " << text(b);
        {
            CacheGuard none(nullptr);
            EXPECT_EQ(a.intervalDays(b), want) << text(a) << " - " << text(b);
        }
        // The cache outlives the loop pass, so later pairs may find month starts stored by earlier
        // ones; the guard itself ends with each pass.
        CacheGuard cached(&cache);
        EXPECT_EQ(a.intervalDays(b), want) << text(a) << " - " << text(b) << " (cached)";
    }
    struct Case {
        fcDate d;
        int epoch;
    } fixed[] = {{fcDate(1, 1, 1, 0), 1}, {fcDate(1970, 1, 1, 0), 719163}, {fcDate(9999, 12, 31, 0), 3652059}};
    for (const Case& c : fixed) {
        CacheGuard none(nullptr);
        EXPECT_EQ(ucDate::dayOfEpoch(c.d), c.epoch) << text(c.d);
        // Two guards are alive here. They are destroyed in reverse order, so this one puts back
        // null and the first one then restores the pointer from before the test.
        CacheGuard cached(&cache);
        EXPECT_EQ(ucDate::dayOfEpoch(c.d), c.epoch) << text(c.d) << " (cached)";
    }
    EXPECT_EQ(fcDate(2024, 3, 1, 0).intervalDays(fcDate(2024, 2, 1, 0)), 29);
}

// Weekdays count from Monday = 0. Weeks are blocks of seven days starting on January 1, whatever
// weekday that is: 2023-03-01 is day 60, 59 / 7 is 8, so it lies in week 9.
TEST(UcDate, CalendarHelpers) {
    struct Case {
        fcDate d;
        int dayOfWeek, dayOfYear, week, quarter;
    } cases[] = {
        {fcDate(1996, 1, 1, 0), 0, 1, 1, 1},      {fcDate(1995, 12, 31, 0), 6, 365, 53, 4},
        {fcDate(2024, 1, 1, 0), 0, 1, 1, 1},      {fcDate(2024, 3, 3, 0), 6, 63, 9, 1},
        {fcDate(2024, 12, 31, 0), 1, 366, 53, 4}, {fcDate(2024, 1, 8, 0), 0, 8, 2, 1},
        {fcDate(2023, 10, 1, 0), 6, 274, 40, 4},  {fcDate(1, 1, 1, 0), 0, 1, 1, 1},
        {fcDate(9999, 12, 31, 0), 4, 365, 53, 4}, {fcDate(2024, 3, 1, 0), 4, 61, 9, 1},
        {fcDate(2023, 3, 1, 0), 2, 60, 9, 1},     {fcDate(2024, 7, 1, 0), 0, 183, 27, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ucDate::dayOfWeek(c.d), c.dayOfWeek) << text(c.d);
        EXPECT_EQ(ucDate::dayOfYear(c.d), c.dayOfYear) << text(c.d);
        EXPECT_EQ(ucDate::weekOfYear(c.d), c.week) << text(c.d);
        EXPECT_EQ(ucDate::quarterOfYear(c.d), c.quarter) << text(c.d);
    }
}

TEST(UcDate, DecemberThirtyFirstIsInWeek53EveryYear) {
    for (int y = 1; y <= 9999; y++) {
        fcDate d(y, 12, 31, 0);
        // December 31 is day 365 or 366, and both 364 / 7 and 365 / 7 give 52, so the week is 53
        // in common and leap years alike.
        ASSERT_EQ(ucDate::weekOfYear(d), 53) << y;
        ASSERT_EQ(ucDate::weeksInYear(fcDate(y, 6, 1, 0)), 53) << y;
        // dayOfYear must equal the day difference to January 1.
        ASSERT_EQ(ucDate::dayOfYear(d), 1 + d.intervalDays(fcDate(y, 1, 1, 0))) << y;
    }
}

TEST(UcDate, DayOfWeekAgreesWithTheCLibrary) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; i++) {
        fcDate d = randomDate(rng);
        // The cast comes before the multiplication because the seconds of distant years do not fit
        // in 32 bits. Dates before 1970 give negative seconds.
        time_t secs = static_cast<time_t>(fcCalendar::daysFromCivil(d.getYear(), d.getMonth(), d.getDay())) * 86400;
        struct tm t;
        ASSERT_NE(gmtime_r(&secs, &t), nullptr);
        ASSERT_EQ(t.tm_year + 1900, d.getYear());
        ASSERT_EQ(t.tm_mon + 1, d.getMonth());
        ASSERT_EQ(t.tm_mday, d.getDay());
        // Shifts from Monday = 0 to the C library's Sunday = 0: Sunday is 6 here, and (6 + 1) % 7
        // is 0.
        EXPECT_EQ((ucDate::dayOfWeek(d) + 1) % 7, t.tm_wday) << text(d);
        EXPECT_EQ(ucDate::dayOfYear(d), t.tm_yday + 1) << text(d);
    }
}

TEST(FcDate, DebugTextIsUnpadded) {
    char buf[64];
    fcBufOutStream os(buf, sizeof buf);
    os << fcDate(2024, 1, 5, 0) << ' ' << fcDate(1, 12, 31, 0);
    // The string comparison needs a terminator, so one is written at the stream's current
    // position.
    buf[os.position] = '\0';
    EXPECT_STREQ(buf, "2024-1-5 1-12-31");
}

// ---- the month-start cache ----

TEST(DayOfEpochCache, InstalledBeforeMainUnderTheLockRW) {
    // This holds only while the other tests put the pointer back after replacing it, because the
    // tests share one process-wide pointer.
    EXPECT_EQ(fcDate::dayOfEpochCacheP, static_cast<fcDayOfEpochCache*>(&dayOfEpochCache2));
    EXPECT_STREQ(dayOfEpochCache2.rw.lt_name, "RW");
    EXPECT_STREQ(dayOfEpochCache2.rw.lt_kind, "RW");
    // Through the installed cache, a day number leaves its month start behind.
    fcDate d(1842, 7, 19, 0), key(1842, 7, 1, 0);
    int days = -7;
    EXPECT_EQ(ucDate::dayOfEpoch(d), 672611);
    EXPECT_EQ(dayOfEpochCache2.get(key, days), 1);
    // The cached value is the number of days before the month, so adding the day of the month
    // gives the day number: 672592 + 19 = 672611.
    EXPECT_EQ(days, 672611 - 19);
}

// The stored counts are the days before each month, and April's is March's plus 31. The wrong
// count 5 is put first to show that a second put replaces the value without adding an entry.
TEST(DayOfEpochCache, GetAndPut) {
    fcDayOfEpochCache2 cache;
    fcDate a(2024, 3, 1, 0), b(2024, 4, 1, 0);
    int days = 42;
    EXPECT_EQ(cache.get(a, days), 0);
    EXPECT_EQ(days, 42) << "a miss leaves the count alone";
    EXPECT_EQ(cache.put(a, 738945), 738945);
    EXPECT_EQ(cache.put(b, 5), 5);
    EXPECT_EQ(cache.put(b, 738976), 738976) << "a present key is overwritten";
    EXPECT_EQ(cache.get(a, days), 1);
    EXPECT_EQ(days, 738945);
    EXPECT_EQ(cache.get(b, days), 1);
    EXPECT_EQ(days, 738976);
    fcDate flaggedA(2024, 3, 1, 4);
    flaggedA.setError();
    EXPECT_EQ(cache.get(flaggedA, days), 1) << "keys compare without flag and hint";
    EXPECT_EQ(cache.size(), 2u);
}

TEST(DayOfEpochCache, CountsLocksAtItsCodePlaces) {
    fcDayOfEpochCache2 cache;
    CacheGuard cached(&cache);
    // Uses both places once before the first reading, so that the dump has a line for each, and
    // leaves March 2024 in the cache for the hit below.
    ucDate::dayOfEpoch(fcDate(2024, 3, 9, 0));  // warms both places up
    unsigned long long g0, gu0, p0, pu0, g1, gu1, p1, pu1;
    ASSERT_TRUE(placeCounts("epochCache2.get", &g0, &gu0));
    ASSERT_TRUE(placeCounts("epochCache2.put", &p0, &pu0));
    ucDate::dayOfEpoch(fcDate(2024, 3, 10, 0));  // hit: one get
    ucDate::dayOfEpoch(fcDate(2025, 3, 10, 0));  // miss: get and put
    ASSERT_TRUE(placeCounts("epochCache2.get", &g1, &gu1));
    ASSERT_TRUE(placeCounts("epochCache2.put", &p1, &pu1));
    // The counters run on for the whole process, so only differences are meaningful: the hit and
    // the miss each make one get, and the miss alone adds a put.
    EXPECT_EQ(g1 - g0, 2u);
    EXPECT_EQ(gu1 - gu0, 2u);
    EXPECT_EQ(p1 - p0, 1u);
    EXPECT_EQ(pu1 - pu0, 1u);
}

// Holds every getter after its miss until all have missed, so that each
// of them computes and puts the same month.
class RendezvousCache : public fcDayOfEpochCache2 {
public:
    // The barrier opens only when n threads have missed. With fewer misses the waiting threads
    // would block for good, so n has to equal the number of threads that miss.
    explicit RendezvousCache(int n) { pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(n)); }
    ~RendezvousCache() { pthread_barrier_destroy(&barrier); }
    int get(fcDate& date, int& days) override {
        int found = fcDayOfEpochCache2::get(date, days);
        // The wait comes after the base lookup has returned and before the caller can compute and
        // put, so no thread can fill the cache while another is still looking.
        if (!found) pthread_barrier_wait(&barrier);
        return found;
    }
    int put(fcDate& date, int days) override {
        // Several threads put at once, so the vector needs a lock of its own. It is held through
        // the base call as well, which lets the puts through one at a time.
        std::lock_guard<std::mutex> hold(seenLock);
        seen.push_back(days);
        return fcDayOfEpochCache2::put(date, days);
    }
    pthread_barrier_t barrier;
    std::mutex seenLock;
    std::vector<int> seen;
};

TEST(DayOfEpochCache, ConcurrentMissesOfOneMonthPutTheSameCount) {
    constexpr int threads = 4;
    RendezvousCache cache(threads);
    CacheGuard cached(&cache);
    // Each worker writes its own element and the vector does not grow, so no lock is needed.
    std::vector<int> results(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; i++)
        workers.emplace_back([&results, i] { results[i] = ucDate::dayOfEpoch(fcDate(9999, 12, 1 + i, 0)); });
    // The joins must come before the results and the recorded puts are read, and before the guard
    // and the cache go out of scope.
    for (std::thread& w : workers) w.join();
    ASSERT_EQ(cache.seen.size(), static_cast<size_t>(threads)) << "every thread missed and put";
    // 9999-12-01 has 3652058 - 30 = 3652028 days before it. Thread i asks for day 1 + i, so its
    // result is 3652029 + i.
    for (int v : cache.seen) EXPECT_EQ(v, 3652058 - 30);
    for (int i = 0; i < threads; i++) EXPECT_EQ(results[i], 3652059 - 30 + i);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(DayOfEpochCache, ManyThreadsAgreeWithTheUncachedDayNumbers) {
    fcDayOfEpochCache2 cache;
    std::atomic<int> mismatches{0};
    {
        // The inner block keeps the cache installed until the workers are joined, then restores
        // the pointer.
        CacheGuard cached(&cache);
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; t++)
            workers.emplace_back([&mismatches, t] {
                // Each thread has its own generator with its own seed, so nothing but the cache
                // and the mismatch counter is shared. The 160000 lookups outnumber the 119988
                // months, which makes hits certain as well as misses.
                std::mt19937 rng(100 + t);
                for (int i = 0; i < 20000; i++) {
                    fcDate d = randomDate(rng);
                    const int got = ucDate::dayOfEpoch(d);
                    const int want = d.intervalDays_the_hard_way(fcDate()) + 1;
                    if (got != want) mismatches++;
                }
            });
        for (std::thread& w : workers) w.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(DayOfEpochCache, AFailingLockIsReportedAndTheMapLeftAlone) {
    fcDayOfEpochCache2 cache;
    fcDate key(2024, 3, 1, 0);
    // Stores the key beforehand, so that the failed get below can be put down to the lock and not
    // to a missing entry.
    cache.put(key, 738945);
    // The test relies on further lock calls by the thread that holds the write lock returning an
    // error at once. If they blocked, it would hang.
    ASSERT_EQ(cache.rw.wrlock(), 0);  // this thread now cannot take the lock again
    std::string report;
    int days = 11, got, put;
    {
        SiderrCapture capture;
        got = cache.get(key, days);
        fcDate other(2024, 4, 1, 0);
        put = cache.put(other, 99);
        // The text is copied out while the capture is alive, because its destructor closes the
        // file.
        report = capture.text();
    }
    // The lock is released before the cache goes out of scope, since destroying a held lock is
    // undefined.
    ASSERT_EQ(cache.rw.unlock(), 0);
    EXPECT_EQ(got, 0) << "a get without the read lock misses";
    EXPECT_EQ(days, 11);
    EXPECT_EQ(put, 99) << "put still returns the count";
    EXPECT_EQ(cache.size(), 1u) << "put without the write lock stores nothing";
    EXPECT_NE(report.find("[X] Error on pthread_rwlock_rdlock: "), std::string::npos) << report;
    EXPECT_NE(report.find("[X] Error on pthread_rwlock_wrlock: "), std::string::npos) << report;
    EXPECT_EQ(report.find("pthread_rwlock_unlock"), std::string::npos) << "nothing unlocked that was not held";
}

TEST(DayOfEpochCache, DestructionUninstallsTheCache) {
    // Passes the current pointer, so nothing changes yet; the guard is here to restore it at the
    // end. It is declared before the optional and so is destroyed after it, once the cache's
    // destructor has set the pointer to null.
    CacheGuard restore(fcDate::dayOfEpochCacheP);
    // The optional lets the test end the cache's life in mid-function and look at the pointer
    // afterwards.
    std::optional<fcDayOfEpochCache2> c;
    c.emplace(fcDayOfEpochCache2::install);
    EXPECT_EQ(fcDate::dayOfEpochCacheP, static_cast<fcDayOfEpochCache*>(&*c));
    EXPECT_EQ(ucDate::dayOfEpoch(fcDate(1970, 1, 1, 0)), 719163);
    c.reset();
    EXPECT_EQ(fcDate::dayOfEpochCacheP, nullptr);
    EXPECT_EQ(ucDate::dayOfEpoch(fcDate(1970, 1, 1, 0)), 719163) << "computed without a cache";
}

}  // namespace
