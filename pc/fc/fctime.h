// Times of day (fcTime, microseconds) and timestamps (fcTimestamp: an fcDate
// and an fcTime). Like dates they never hold an invalid value: bad input is
// clamped and an error flag set. Time arithmetic returns the whole days it
// carried, which a timestamp moves its date by. fcTimestamp(seconds, usec)
// runs for every file time stamp, so it splits the seconds in closed form
// rather than through gmtime_r and its process-wide lock.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcdate.h"

class fcOutStream;
struct tm;

class fcTime {
public:
    typedef fcDate::Selector Selector;

    fcTime() : t_hour(0), t_minute(0), t_second(0), t_usec(0) {}
    fcTime(int hour, int minute, int second, int usec) { set(hour, minute, second, usec); }
    explicit fcTime(Selector s) { set(s); }
    // Copies never carry the error flag.
    fcTime(const fcTime& other)
        : t_hour(other.getHour()), t_minute(other.t_minute), t_second(other.t_second), t_usec(other.t_usec) {}
    fcTime& operator=(const fcTime& other);

    fcTime& set(int hour, int minute, int second, int usec);
    fcTime& set(Selector s);
    // The time of day of a broken-down time (tm_hour, tm_min, tm_sec).
    fcTime& set(const struct tm& t, int usec);

    int getHour() const { return t_hour & hourMask; }
    int getMinute() const { return t_minute; }
    int getSecond() const { return t_second; }
    int getMicrosecond() const { return t_usec; }
    // True when the last set had to clamp.
    bool hasError() const { return (t_hour & errorBit) != 0; }

    int compare(const fcTime& other) const;
    // Seconds of this minus other; *usec (when given) gets the microsecond
    // difference, borrowed from the seconds when negative.
    int intervalSeconds(const fcTime& other, int* usec) const;
    // Moves the time; returns the whole days carried (negative backwards).
    // Microseconds that oppose the seconds' sign, or exceed a second, count as 0.
    int addSeconds(int seconds, int usec);

private:
    friend class fcTimestamp;
    static constexpr UInt16 errorBit = 0x8000;
    static constexpr UInt16 hourMask = 0x7FFF;

    void clearError() { t_hour = static_cast<UInt16>(t_hour & hourMask); }
    void setError() { t_hour = static_cast<UInt16>(t_hour | errorBit); }
    int secondOfDay() const { return getHour() * 3600 + t_minute * 60 + t_second; }

    UInt16 t_hour;  // bit 15: error flag
    UInt8 t_minute;
    UInt8 t_second;
    Int32 t_usec;
};
static_assert(sizeof(fcTime) == 8, "fcTime is eight bytes");

fcOutStream& operator<<(fcOutStream& os, const fcTime& t);

class fcTimestamp {
public:
    typedef fcDate::Selector Selector;

    // 0001-01-01 00:00:00.000000
    fcTimestamp() {}
    explicit fcTimestamp(const fcDate& date) { set(date); }
    fcTimestamp(const fcDate& date, const fcTime& time) : ts_date(date), ts_time(time) {}
    fcTimestamp(int year, int month, int day, int hour, int minute, int second, int usec, int weekday) {
        set(year, month, day, hour, minute, second, usec, weekday);
    }
    fcTimestamp(const struct tm* t, int usec) { set(t, usec); }
    // Seconds since 1970-01-01 00:00:00 UTC (negative before).
    fcTimestamp(long seconds, int usec) { set(seconds, usec); }
    // So that fcTimestamp(0, 0) means seconds, not a null tm.
    fcTimestamp(int seconds, int usec) { set(static_cast<long>(seconds), usec); }
    explicit fcTimestamp(Selector s) { set(s); }
    fcTimestamp(const fcTimestamp& other) = default;  // the parts' copies drop their flags
    fcTimestamp& operator=(const fcTimestamp& other) = default;

    fcTimestamp& set(const fcDate& date);
    fcTimestamp& set(const fcDate& date, const fcTime& time);
    fcTimestamp& set(int year, int month, int day, int hour, int minute, int second, int usec, int weekday);
    // A null tm gives the minimum with the date's error flag set.
    fcTimestamp& set(const struct tm* t, int usec);
    fcTimestamp& set(long seconds, int usec);
    fcTimestamp& set(int seconds, int usec) { return set(static_cast<long>(seconds), usec); }
    fcTimestamp& set(Selector s);

    const fcDate& getDate() const { return ts_date; }
    const fcTime& getTime() const { return ts_time; }
    // True when either part carries its error flag.
    bool hasError() const { return ts_date.hasError() || ts_time.hasError(); }
    void resetError();

    int compare(const fcTimestamp& other) const;
    int intervalDays(const fcTimestamp& other) const { return ts_date.intervalDays(other.ts_date); }
    int intervalMonths(const fcTimestamp& other) const { return ts_date.intervalMonths(other.ts_date); }
    // 64-bit: spans the whole date range in seconds.
    long intervalSeconds(const fcTimestamp& other, int* usec) const;

    fcTimestamp& addSeconds(int seconds, int usec);
    fcTimestamp& addDays(int n);
    fcTimestamp& addMonths(int n, int* clipped = nullptr);

private:
    fcDate ts_date;
    fcTime ts_time;
};

fcOutStream& operator<<(fcOutStream& os, const fcTimestamp& ts);
