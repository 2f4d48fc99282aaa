// Calendar dates: fcDate (a proleptic Gregorian date 0001-01-01..9999-12-31
// that never becomes invalid: bad input is clamped and an error flag set),
// the ucDate calendar helpers and the process-wide month-start day-number
// cache. Dates are plain values; only the cache is shared between threads,
// behind its read-write lock "RW". Day numbers are computed in closed form,
// so the cache only saves that arithmetic for programs that install it.
#pragma once

#include <map>

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcalloc.h"
#include "tasking/lockthing.h"

class fcOutStream;
class fcDayOfEpochCache;
struct tm;

class __attribute__((packed)) fcDate {
public:
    // Shared by fcTime and fcTimestamp; any other value acts as minimum
    // (the fixed underlying type makes every int a valid Selector).
    enum Selector : int { minimum = 0, maximum = 1, localNow = 2, utcNow = 3 };

    static const Int16 DaysPerMonth[13];
    // The installed day-number cache, null unless the program installed one.
    static fcDayOfEpochCache* dayOfEpochCacheP;

    fcDate() : d_year(1), d_month(1), d_day(1), d_wday(0) {}
    fcDate(int year, int month, int day, int weekday) { set(year, month, day, weekday); }
    explicit fcDate(Selector s) { set(s); }
    // Copies carry the date and the weekday hint, never the error flag.
    fcDate(const fcDate& other)
        : d_year(other.getYear()), d_month(other.d_month), d_day(other.d_day), d_wday(other.d_wday) {}
    fcDate& operator=(const fcDate& other);
    ~fcDate() = default;

    fcDate& set(int year, int month, int day, int weekday);
    fcDate& set(Selector s);
    // The date of a broken-down time (tm_wday becomes the weekday hint).
    fcDate& set(const struct tm& t);

    int getYear() const { return d_year & yearMask; }
    int getMonth() const { return d_month; }
    int getDay() const { return d_day; }
    // 0 unknown, else 1 Sunday .. 7 Saturday.
    int getWeekdayHint() const { return d_wday; }
    // True when the last set, addDays or addMonths had to clamp.
    bool hasError() const { return (d_year & errorBit) != 0; }
    void setError() { d_year = static_cast<UInt16>(d_year | errorBit); }

    int isLeapYear() const;
    int daysInMonth() const;
    int compare(const fcDate& other) const;
    int intervalMonths(const fcDate& other) const;
    int intervalDays(const fcDate& other) const;
    // The same difference without the cache.
    int intervalDays_the_hard_way(const fcDate& other) const;

    fcDate& addDays(int n);
    // *clipped (when given) becomes 1 when the day was cut to the new
    // month's last day, else 0; it is not written when the result clamps.
    fcDate& addMonths(int n, int* clipped = nullptr);

private:
    friend class fcTimestamp;
    static constexpr UInt16 errorBit = 0x8000;
    static constexpr UInt16 yearMask = 0x7FFF;

    void clearError() { d_year = static_cast<UInt16>(d_year & yearMask); }
    // Stores a day number of the closed-form calendar, clamped into range.
    void setFromCivilDays(Int64 days);

    UInt16 d_year;  // bit 15: error flag
    UInt8 d_month;
    UInt8 d_day;
    UInt8 d_wday;
};
static_assert(sizeof(fcDate) == 5, "fcDate is five bytes");

fcOutStream& operator<<(fcOutStream& os, const fcDate& d);

// The closed-form proleptic Gregorian calendar the date arithmetic rests
// on; days count from 1970-01-01 (day 0), so they match the seconds of the
// system clock divided by 86400.
namespace fcCalendar {
Int64 daysFromCivil(Int64 year, int month, int day);
// *weekday: 0 Sunday .. 6 Saturday, as tm_wday.
void civilFromDays(Int64 days, Int64* year, int* month, int* day, int* weekday);
}  // namespace fcCalendar

class ucDate {
public:
    static int quarterOfYear(const fcDate& d);
    static int daysInYear(const fcDate& d);
    // 0 Monday .. 6 Sunday.
    static int dayOfWeek(const fcDate& d);
    static int dayOfYear(const fcDate& d);
    // Week 1 is January 1-7 whatever their weekdays; December 31 is in week 53.
    static int weekOfYear(const fcDate& d);
    // 0001-01-01 is day 1; goes through the installed cache, if any.
    static int dayOfEpoch(const fcDate& d);
    // The number of the year's last week under weekOfYear: always 53.
    static int weeksInYear(const fcDate& d);
};

// Day counts of month starts. get: 1 with *days set when present, else 0;
// put: stores days under the date and returns days.
class fcDayOfEpochCache {
public:
    virtual int get(fcDate& date, int& days) = 0;
    virtual int put(fcDate& date, int days) = 0;

protected:
    virtual ~fcDayOfEpochCache() = default;
};

// Allocates the cache's map nodes through fcAlloc in its fatal mode.
template <class T>
struct fcMapAllocator {
    typedef T value_type;
    fcMapAllocator() = default;
    template <class U>
    fcMapAllocator(const fcMapAllocator<U>&) {}
    T* allocate(size_t n) {
        return static_cast<T*>(fcAlloc("pc/fc/fcdate", __LINE__, static_cast<unsigned>(n * sizeof(T)), fcAllocFatal));
    }
    void deallocate(T* p, size_t) { fcFree(p); }
    template <class U>
    bool operator==(const fcMapAllocator<U>&) const { return true; }
};

// The ordered month-start cache under the read-write lock "RW"; each get
// and put holds the lock for one map operation. A lock that cannot be
// taken is reported and the map is left alone (get misses, put stores
// nothing): the cache only saves work, so skipping it is always correct.
class fcDayOfEpochCache2 : public fcDayOfEpochCache {
public:
    enum InstallTag { install };

    fcDayOfEpochCache2();
    // Builds the cache and stores its address in fcDate::dayOfEpochCacheP.
    explicit fcDayOfEpochCache2(InstallTag);
    // Uninstalls the cache, then keeps the write lock for good, so that a
    // thread still computing during exit waits instead of reading a
    // destroyed map.
    ~fcDayOfEpochCache2();
    fcDayOfEpochCache2(const fcDayOfEpochCache2&) = delete;
    fcDayOfEpochCache2& operator=(const fcDayOfEpochCache2&) = delete;

    int get(fcDate& date, int& days) override;
    int put(fcDate& date, int days) override;
    // Number of cached months (under the read lock).
    size_t size();

    struct Less {
        bool operator()(const fcDate& a, const fcDate& b) const { return a.compare(b) < 0; }
    };
    typedef std::map<fcDate, Int32, Less, fcMapAllocator<std::pair<const fcDate, Int32>>> Map;

    RWLockThing rw;

private:
    Map months;
};

// Put once at namespace scope in the main source of the one program that
// uses the cache: defines the static dayOfEpochCache2 and installs it during
// static initialisation; its destruction is registered at exit like that
// of every static object.
#define FC_INSTALL_DAY_OF_EPOCH_CACHE2() \
    static fcDayOfEpochCache2 dayOfEpochCache2(fcDayOfEpochCache2::install)
