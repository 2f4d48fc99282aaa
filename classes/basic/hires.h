// HiResTime: a point in time (seconds since 1970 UTC) or a duration with
// nanosecond resolution, its arithmetic and local-time text forms; the
// run-time check whether strftime's zone form can be trusted, with a
// hand-made formatter otherwise; the soft float kkfloat; leading-zero
// counters; the policy engine's time-stamp helpers and trigger-point trace.
// All values are plain values; only zFormatWorking keeps process state.
#pragma once

#include <time.h>

#include "classes/basic/zbasetypes.h"

class fcString;
class kkfloat;

// One time stamp in either console form; 28 characters and the NUL.
class HiResTimeString {
public:
    char text[29];

    // Fills text with the current console time stamp (ISO or ctime form,
    // as zeltLogTimeStampISO8601 chooses).
    void consoleTimeMS();
};

class HiResTime {
public:
    UInt32 seconds;
    UInt32 nanoseconds;  // below 1,000,000,000 in every value an operation builds

    HiResTime() : seconds(0), nanoseconds(0) {}
    // Nanoseconds of one second or more carry into the seconds.
    HiResTime(unsigned sec, unsigned nsec);
    explicit HiResTime(const kkfloat& k);

    // The never value (0xFFFFFFFF, 0); every "never" test compares with it.
    static HiResTime* neverP;
    bool isZero() const { return seconds == 0 && nanoseconds == 0; }
    bool isNever() const {
        return seconds == neverP->seconds && nanoseconds == neverP->nanoseconds;
    }

    HiResTime operator+(const HiResTime& rhs) const;
    HiResTime& operator+=(const HiResTime& rhs);
    // A later right side gives the zero value.
    HiResTime operator-(const HiResTime& rhs) const;
    HiResTime& operator-=(const HiResTime& rhs);
    // Nanosecond counts below one second.
    HiResTime operator+(unsigned rhs) const;
    HiResTime& operator+=(unsigned rhs);
    // The value must be at least rhs (asserted always).
    HiResTime operator-(unsigned rhs) const;
    HiResTime& operator-=(unsigned rhs);

    // A duration against a count of nanoseconds below one second: any
    // nonzero seconds make the duration greater.
    bool operator==(unsigned rhs) const;
    bool operator!=(unsigned rhs) const;
    bool operator<(unsigned rhs) const;
    bool operator<=(unsigned rhs) const;
    bool operator>(unsigned rhs) const;
    bool operator>=(unsigned rhs) const;

    // Two times compare seconds first, then nanoseconds.
    bool operator==(const HiResTime& rhs) const {
        return seconds == rhs.seconds && nanoseconds == rhs.nanoseconds;
    }
    bool operator!=(const HiResTime& rhs) const { return !(*this == rhs); }
    bool operator<(const HiResTime& rhs) const {
        return seconds < rhs.seconds || (seconds == rhs.seconds && nanoseconds < rhs.nanoseconds);
    }
    bool operator>(const HiResTime& rhs) const { return rhs < *this; }
    bool operator<=(const HiResTime& rhs) const { return !(rhs < *this); }
    bool operator>=(const HiResTime& rhs) const { return !(*this < rhs); }

    // From gettimeofday (microsecond resolution).
    void nowTOD();

    // 100-nanosecond units since 1601-01-01: saturating in, rounding out.
    void setWindowsTime(long long t);
    long long getWindowsTime() const;

    operator kkfloat() const;

    // "**NEVER**", "%u.%09u", or "%u.%04u" with tenThousandths; the buffer
    // needs 22 bytes. Returns buf.
    char* asString(char* buf, int bufSize, bool tenThousandths) const;
    // Local time "%Y-%m-%d_%H:%M:%S.mmm+zzzz". Returns out.
    HiResTimeString* asTimestampMS(HiResTimeString* out) const;
};
static_assert(sizeof(HiResTime) == 8, "HiResTime travels as two 32-bit words");

extern HiResTime realNever;

// Both words arrive big-endian from the wire: swap them, then carry.
void cnvHiResTime(HiResTime* t);

// Flags of the seconds form: 1 ISO with zone, 2 "%Y-%m-%d_%H.%M.%S",
// 4 "%H:%M:%S", none "%Y-%m-%d_%H:%M:%S". buf holds 29 bytes.
char* sPrintHiResTime(char* buf, long seconds, int flags);
// zero / never themselves for those values (buf untouched); else flag 1.
const char* sPrintHiResTime(char* buf, HiResTime t, const char* zero, const char* never);

// Hand-made ISO forms with zone offset, for when strftime cannot be trusted.
char* byHandTimestamp(char* buf, unsigned size, long seconds, const tm* local);
char* byHandTimestampMS(char* buf, unsigned size, long seconds, unsigned ms, const tm* local);
// Decides once per process whether strftime's "%z" form is sound; buf is
// scratch of 29 bytes. 1 approves.
int zFormatWorking(char* buf, long seconds, tm* local);
// 1 for "20yy-mm-dd_hh:mm:ss" followed by a sign and four digits.
int timeStampIsGood(const char* text);

// Software float: (-1)^sign * mantissa * 2^exponent.
class kkfloat {
public:
    enum : UInt8 {
        signFlag = 0x01,
        nanFlag = 0x20,
        underflowFlag = 0x40,
        overflowFlag = 0x80,
    };

    UInt32 mantissa = 0;   // normalised when its top bit is set
    Int16 exponent = 0;    // of the mantissa's lowest bit
    UInt8 flags = 0;

    kkfloat() = default;
    explicit kkfloat(const HiResTime& t);

    kkfloat& set(unsigned long long m, int exp, unsigned char fl);
    kkfloat& norm();
    kkfloat& operator=(double x);
    kkfloat& operator+=(kkfloat b);
    kkfloat& operator/=(const kkfloat& b);
    bool operator<=(const kkfloat& b) const;
    // Saturating conversions; overflow and not-a-number saturate by sign.
    operator long long() const;
    operator int() const;

    bool isNegative() const { return flags & signFlag; }
    bool isNaN() const { return flags & nanFlag; }
    bool isOverflow() const { return flags & overflowFlag; }
};

// Leading zero bits; 32 or 64 for zero.
int CNTLZ32(int x);
int CNTLZ64(unsigned long x);
// The same from a table of a byte's leading zeros.
int CNTLZ32C(int x);
int CNTLZ64C(unsigned long x);

// The last time stamp of a run phase: wall clock (seconds, microseconds)
// and the process's clock ticks (user, system, children's user and system).
struct time_stamp_t {
    Int64 wallSeconds;
    Int64 wallMicroseconds;
    Int64 userTicks;
    Int64 systemTicks;
    Int64 childUserTicks;
    Int64 childSystemTicks;
    time_stamp_t()
        : wallSeconds(0), wallMicroseconds(0), userTicks(0), systemTicks(0),
          childUserTicks(0), childSystemTicks(0) {}
};
static_assert(sizeof(time_stamp_t) == 48, "time_stamp_t is six 64-bit words");

// Appends the current UTC time as "%Y-%m-%d@%H:%M:%S.mmm"; returns s.
fcString& time_stamp_append(fcString& s);

// A named code point where a test can make the run do something; its second
// word is its name.
struct TriggerPoint {
    void* reserved;
    const char* name;
    // Traces that the point was reached, when trace class 11 is on.
    void doAfterTrace(const char* file, int line);
};
