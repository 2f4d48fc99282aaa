// Calendar dates, the ucDate helpers and the month-start day-number cache.
// All day arithmetic goes through the closed-form civil calendar below
// (days since 1970-01-01 in 64 bits), which gives exactly what counting
// month by month gives, without the up to 120,000 steps near year 9999.
#include "pc/fc/fcdate.h"

#include <ctime>

#include "classes/basic/runctx.h"
#include "pc/fc/fcstring.h"
#include "tasking/lockthing_util.h"

const Int16 fcDate::DaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

fcDayOfEpochCache* fcDate::dayOfEpochCacheP = nullptr;

namespace {

constexpr int minYear = 1;
constexpr int maxYear = 9999;
// Index of December 9999 when January of year 1 is month 0.
constexpr int maxMonthIndex = maxYear * 12 - 1;

// The civil calendar in 400-year eras of 146097 days, years counted from
// March so that the leap day ends the year. constexpr, so that the range
// constants below are fixed before any static initialiser asks for a date.
constexpr Int64 civilFromDate(Int64 year, int month, int day) {
    year -= month <= 2;
    const Int64 era = (year >= 0 ? year : year - 399) / 400;
    const Int64 yearOfEra = year - era * 400;
    const Int64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const Int64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

constexpr Int64 firstCivilDay = civilFromDate(minYear, 1, 1);
constexpr Int64 lastCivilDay = civilFromDate(maxYear, 12, 31);

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A tm field plus an offset, limited to a window just beyond [lo, hi] so
// that out-of-range values stay out of range without overflowing an int.
int widenedField(int field, int offset, int lo, int hi) {
    const Int64 v = static_cast<Int64>(field) + offset;
    return v < lo ? lo - 1 : v > hi ? hi + 1 : static_cast<int>(v);
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int monthLength(int year, int month) { return month == 2 && leapYear(year) ? 29 : fcDate::DaysPerMonth[month]; }

Int64 civilDays(const fcDate& d) { return civilFromDate(d.getYear(), d.getMonth(), d.getDay()); }

}  // namespace

// ---- closed-form calendar ----

Int64 fcCalendar::daysFromCivil(Int64 year, int month, int day) { return civilFromDate(year, month, day); }

void fcCalendar::civilFromDays(Int64 days, Int64* year, int* month, int* day, int* weekday) {
    // 1970-01-01 was a Thursday (4); floor modulo for days before it.
    Int64 w = (days + 4) % 7;
    *weekday = static_cast<int>(w < 0 ? w + 7 : w);
    days += 719468;
    const Int64 era = (days >= 0 ? days : days - 146096) / 146097;
    const Int64 dayOfEra = days - era * 146097;
    const Int64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const Int64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const Int64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    *month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    *year = yearOfEra + era * 400 + (*month <= 2);
}

// ---- fcDate ----

fcDate& fcDate::operator=(const fcDate& other) {
    if (this == &other) return *this;
    d_year = static_cast<UInt16>(other.getYear());
    d_month = other.d_month;
    d_day = other.d_day;
    d_wday = other.d_wday;
    return *this;
}

fcDate& fcDate::set(int year, int month, int day, int weekday) {
    const int y = clampInt(year, minYear, maxYear);
    const int m = clampInt(month, 1, 12);
    const int d = clampInt(day, 1, monthLength(y, m));
    d_year = static_cast<UInt16>(y);
    d_month = static_cast<UInt8>(m);
    d_day = static_cast<UInt8>(d);
    d_wday = static_cast<UInt8>(weekday);
    if (y != year || m != month || d != day) setError();
    return *this;
}

fcDate& fcDate::set(const struct tm& t) {
    const unsigned weekday = static_cast<unsigned>(t.tm_wday) + 1u;
    return set(widenedField(t.tm_year, 1900, minYear, maxYear), widenedField(t.tm_mon, 1, 1, 12),
               widenedField(t.tm_mday, 0, 1, 31), static_cast<int>(weekday & 0xFFu));
}

fcDate& fcDate::set(Selector s) {
    if (s == localNow || s == utcNow) {
        time_t now = time(nullptr);
        struct tm t;
        if ((s == localNow ? localtime_r(&now, &t) : gmtime_r(&now, &t)) != nullptr) {
            set(t);
            return *this;
        }
    }
    if (s == maximum) return set(maxYear, 12, 31, 0);
    return set(minYear, 1, 1, 0);
}

int fcDate::isLeapYear() const { return leapYear(getYear()) ? 1 : 0; }

int fcDate::daysInMonth() const { return monthLength(getYear(), d_month); }

int fcDate::compare(const fcDate& other) const {
    if (getYear() != other.getYear()) return getYear() < other.getYear() ? -1 : 1;
    if (d_month != other.d_month) return d_month < other.d_month ? -1 : 1;
    if (d_day != other.d_day) return d_day < other.d_day ? -1 : 1;
    return 0;
}

int fcDate::intervalMonths(const fcDate& other) const {
    return (getYear() * 12 + d_month) - (other.getYear() * 12 + other.d_month);
}

int fcDate::intervalDays(const fcDate& other) const { return ucDate::dayOfEpoch(*this) - ucDate::dayOfEpoch(other); }

int fcDate::intervalDays_the_hard_way(const fcDate& other) const {
    // Both lie within 0001..9999, so the difference fits easily in 32 bits.
    return static_cast<int>(civilDays(*this) - civilDays(other));
}

void fcDate::setFromCivilDays(Int64 days) {
    if (days > lastCivilDay) {
        set(maxYear, 12, 31, 0);
        setError();
    } else if (days < firstCivilDay) {
        set(minYear, 1, 1, 0);
        setError();
    } else {
        Int64 year;
        int month, day, weekday;
        fcCalendar::civilFromDays(days, &year, &month, &day, &weekday);
        set(static_cast<int>(year), month, day, 0);
    }
}

fcDate& fcDate::addDays(int n) {
    // Wide arithmetic: n may be INT_MIN, and the sum may leave the range.
    setFromCivilDays(civilDays(*this) + n);
    return *this;
}

fcDate& fcDate::addMonths(int n, int* clipped) {
    const int index = getYear() * 12 + d_month - 13;
    int sum;
    if (fcSafeMath::add(index, n, &sum) != 0 || sum < 0 || sum > maxMonthIndex) {
        if (n > 0)
            set(maxYear, 12, 31, 0);
        else
            set(minYear, 1, 1, 0);
        setError();
        return *this;
    }
    const int year = sum / 12 + 1, month = sum % 12 + 1;
    const int last = monthLength(year, month);
    const bool cut = d_day > last;
    set(year, month, cut ? last : d_day, 0);
    if (clipped) *clipped = cut ? 1 : 0;
    return *this;
}

fcOutStream& operator<<(fcOutStream& os, const fcDate& d) {
    return os << d.getYear() << '-' << d.getMonth() << '-' << d.getDay();
}

// ---- ucDate ----

namespace {
// Day numbers of the closed form: 0001-01-01 is day 1.
int epochDay(Int64 civil) { return static_cast<int>(civil - firstCivilDay + 1); }
constexpr int mondayJan1996 = static_cast<int>(civilFromDate(1996, 1, 1) - firstCivilDay + 1);
// Days before the first of each month in a common year.
const Int16 daysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
}  // namespace

int ucDate::quarterOfYear(const fcDate& d) { return (d.getMonth() + 2) / 3; }

int ucDate::daysInYear(const fcDate& d) { return d.isLeapYear() ? 366 : 365; }

int ucDate::dayOfWeek(const fcDate& d) {
    int r = (dayOfEpoch(d) - mondayJan1996) % 7;
    return r < 0 ? r + 7 : r;
}

int ucDate::dayOfYear(const fcDate& d) {
    return daysBeforeMonth[d.getMonth()] + (d.getMonth() > 2 ? d.isLeapYear() : 0) + d.getDay();
}

int ucDate::weekOfYear(const fcDate& d) { return (dayOfYear(d) + 6) / 7; }

int ucDate::weeksInYear(const fcDate& d) { return weekOfYear(fcDate(d.getYear(), 12, 31, 0)); }

int ucDate::dayOfEpoch(const fcDate& d) {
    fcDayOfEpochCache* cache = __atomic_load_n(&fcDate::dayOfEpochCacheP, __ATOMIC_ACQUIRE);
    if (!cache) return epochDay(civilDays(d));
    fcDate key(d.getYear(), d.getMonth(), 1, 0);
    int count;
    if (!cache->get(key, count)) {
        count = key.intervalDays_the_hard_way(fcDate());
        cache->put(key, count);
    }
    return count + d.getDay();
}

// ---- the month-start cache ----

namespace {
void reportRW(int rc, const char* call) {
    LockErrText text(rc);
    fprintf(siderr, "[X] Error on %s: %s\n", call, text.c_str());
}
}  // namespace

fcDayOfEpochCache2::fcDayOfEpochCache2() : rw("RW") {}

fcDayOfEpochCache2::fcDayOfEpochCache2(InstallTag) : rw("RW") {
    __atomic_store_n(&fcDate::dayOfEpochCacheP, static_cast<fcDayOfEpochCache*>(this), __ATOMIC_RELEASE);
}

fcDayOfEpochCache2::~fcDayOfEpochCache2() {
    fcDayOfEpochCache* self = this;
    __atomic_compare_exchange_n(&fcDate::dayOfEpochCacheP, &self, nullptr, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    // Waits for lookups in progress; never released (the POSIX lock is not
    // destroyed), so a late caller blocks rather than touch the freed map.
    if (int rc = rw.wrlock()) reportRW(rc, "pthread_rwlock_wrlock");
}

int fcDayOfEpochCache2::get(fcDate& date, int& days) {
    static CodePlace place("epochCache2.get");
    if (int rc = rw.rdlock()) {
        reportRW(rc, "pthread_rwlock_rdlock");
        return 0;
    }
    place.countLock();
    Map::const_iterator it = months.find(date);
    const int found = it != months.end() ? 1 : 0;
    if (found) days = it->second;
    place.countUnlock();
    if (int rc = rw.unlock()) reportRW(rc, "pthread_rwlock_unlock");
    return found;
}

int fcDayOfEpochCache2::put(fcDate& date, int days) {
    static CodePlace place("epochCache2.put");
    if (int rc = rw.wrlock()) {
        reportRW(rc, "pthread_rwlock_wrlock");
        return days;
    }
    place.countLock();
    months[date] = days;
    place.countUnlock();
    if (int rc = rw.unlock()) reportRW(rc, "pthread_rwlock_unlock");
    return days;
}

size_t fcDayOfEpochCache2::size() {
    if (int rc = rw.rdlock()) {
        reportRW(rc, "pthread_rwlock_rdlock");
        return 0;
    }
    size_t n = months.size();
    if (int rc = rw.unlock()) reportRW(rc, "pthread_rwlock_unlock");
    return n;
}
