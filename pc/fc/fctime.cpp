// Times of day and timestamps. Only the "now" selectors read the clock
// (time() split by localtime_r/gmtime_r); seconds since 1970 are split with
// the closed-form calendar of fcdate, which agrees with gmtime_r over the
// whole date range and takes no lock.
#include "pc/fc/fctime.h"

#include <ctime>

#include "pc/fc/fcstring.h"

namespace {

constexpr int usecPerSecond = 1000000;
constexpr int secondsPerDay = 86400;

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Brings v into 0..base-1 by one carry or borrow and returns it (1, 0, -1).
int carry(int& v, int base) {
    if (v >= base) {
        v -= base;
        return 1;
    }
    if (v < 0) {
        v += base;
        return -1;
    }
    return 0;
}

// Reads the clock for the local or UTC selector; false when the C library
// cannot split it.
bool clockNow(fcDate::Selector s, struct tm* t) {
    time_t now = time(nullptr);
    return (s == fcDate::localNow ? localtime_r(&now, t) : gmtime_r(&now, t)) != nullptr;
}

}  // namespace

// ---- fcTime ----

fcTime& fcTime::operator=(const fcTime& other) {
    if (this == &other) return *this;
    t_hour = static_cast<UInt16>(other.getHour());
    t_minute = other.t_minute;
    t_second = other.t_second;
    t_usec = other.t_usec;
    return *this;
}

fcTime& fcTime::set(int hour, int minute, int second, int usec) {
    const int h = clampInt(hour, 0, 23);
    const int m = clampInt(minute, 0, 59);
    const int s = clampInt(second, 0, 59);
    const int u = clampInt(usec, 0, usecPerSecond - 1);
    t_hour = static_cast<UInt16>(h);
    t_minute = static_cast<UInt8>(m);
    t_second = static_cast<UInt8>(s);
    t_usec = u;
    if (h != hour || m != minute || s != second || u != usec) setError();
    return *this;
}

fcTime& fcTime::set(const struct tm& t, int usec) { return set(t.tm_hour, t.tm_min, t.tm_sec, usec); }

fcTime& fcTime::set(Selector s) {
    if (s == fcDate::localNow || s == fcDate::utcNow) {
        struct tm t;
        if (clockNow(s, &t)) return set(t, 0);
    }
    if (s == fcDate::maximum) return set(23, 59, 59, usecPerSecond - 1);
    return set(0, 0, 0, 0);
}

int fcTime::compare(const fcTime& other) const {
    if (getHour() != other.getHour()) return getHour() < other.getHour() ? -1 : 1;
    if (t_minute != other.t_minute) return t_minute < other.t_minute ? -1 : 1;
    if (t_second != other.t_second) return t_second < other.t_second ? -1 : 1;
    if (t_usec != other.t_usec) return t_usec < other.t_usec ? -1 : 1;
    return 0;
}

int fcTime::intervalSeconds(const fcTime& other, int* usec) const {
    int seconds = secondOfDay() - other.secondOfDay();
    if (usec) {
        int diff = t_usec - other.t_usec;
        if (diff < 0) {
            diff += usecPerSecond;
            seconds--;
        }
        *usec = diff;
    }
    return seconds;
}

int fcTime::addSeconds(int seconds, int usec) {
    clearError();
    // Microseconds only ever refine the seconds in their own direction.
    if ((usec > 0 && (usec >= usecPerSecond || seconds < 0)) || (usec < 0 && (usec <= -usecPerSecond || seconds > 0)))
        usec = 0;

    // Truncating split: every part carries the sign of the seconds.
    int days = seconds / secondsPerDay;
    int rest = seconds % secondsPerDay;
    const int addHours = rest / 3600;
    rest %= 3600;
    const int addMinutes = rest / 60;
    const int addSecs = rest % 60;

    // Each sum is off by at most one unit of the next field, so a single
    // carry or borrow normalises it.
    int u = t_usec + usec;
    int s = t_second + addSecs + carry(u, usecPerSecond);
    int m = t_minute + addMinutes + carry(s, 60);
    int h = getHour() + addHours + carry(m, 60);
    days += carry(h, 24);

    t_hour = static_cast<UInt16>(h);
    t_minute = static_cast<UInt8>(m);
    t_second = static_cast<UInt8>(s);
    t_usec = u;
    return days;
}

fcOutStream& operator<<(fcOutStream& os, const fcTime& t) {
    return os << t.getHour() << ':' << t.getMinute() << ':' << t.getSecond() << '.' << t.getMicrosecond();
}

// ---- fcTimestamp ----

fcTimestamp& fcTimestamp::set(const fcDate& date) {
    ts_date = date;
    ts_time = fcTime();
    return *this;
}

fcTimestamp& fcTimestamp::set(const fcDate& date, const fcTime& time) {
    ts_date = date;
    ts_time = time;
    return *this;
}

fcTimestamp& fcTimestamp::set(int year, int month, int day, int hour, int minute, int second, int usec,
                              int weekday) {
    ts_date.set(year, month, day, weekday);
    ts_time.set(hour, minute, second, usec);
    return *this;
}

fcTimestamp& fcTimestamp::set(const struct tm* t, int usec) {
    if (!t) {
        set(fcDate::minimum);
        ts_date.setError();
        return *this;
    }
    ts_date.set(*t);
    ts_time.set(*t, usec);
    return *this;
}

fcTimestamp& fcTimestamp::set(long seconds, int usec) {
    // Floor division, so that times before 1970 fall on the previous day.
    long days = seconds / secondsPerDay;
    long secondOfDay = seconds % secondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        days--;
    }
    Int64 year;
    int month, day, weekday;
    fcCalendar::civilFromDays(days, &year, &month, &day, &weekday);
    // Years beyond the range stay beyond it, so the date clamps and flags.
    const int y = year > 9999 ? 10000 : year < 1 ? 0 : static_cast<int>(year);
    ts_date.set(y, month, day, weekday + 1);
    const int sod = static_cast<int>(secondOfDay);
    ts_time.set(sod / 3600, sod / 60 % 60, sod % 60, usec);
    return *this;
}

fcTimestamp& fcTimestamp::set(Selector s) {
    if (s == fcDate::localNow || s == fcDate::utcNow) {
        struct tm t;
        if (clockNow(s, &t)) return set(&t, 0);
    }
    if (s == fcDate::maximum) {
        ts_date.set(fcDate::maximum);
        ts_time.set(fcDate::maximum);
    } else {
        ts_date.set(fcDate::minimum);
        ts_time.set(fcDate::minimum);
    }
    return *this;
}

void fcTimestamp::resetError() {
    ts_date.clearError();
    ts_time.clearError();
}

int fcTimestamp::compare(const fcTimestamp& other) const {
    int c = ts_date.compare(other.ts_date);
    return c ? c : ts_time.compare(other.ts_time);
}

long fcTimestamp::intervalSeconds(const fcTimestamp& other, int* usec) const {
    return static_cast<long>(intervalDays(other)) * secondsPerDay + ts_time.intervalSeconds(other.ts_time, usec);
}

fcTimestamp& fcTimestamp::addSeconds(int seconds, int usec) {
    ts_date.addDays(ts_time.addSeconds(seconds, usec));
    return *this;
}

fcTimestamp& fcTimestamp::addDays(int n) {
    ts_date.addDays(n);
    ts_time.clearError();
    return *this;
}

fcTimestamp& fcTimestamp::addMonths(int n, int* clipped) {
    ts_date.addMonths(n, clipped);
    ts_time.clearError();
    return *this;
}

fcOutStream& operator<<(fcOutStream& os, const fcTimestamp& ts) { return os << ts.getDate() << ' ' << ts.getTime(); }
