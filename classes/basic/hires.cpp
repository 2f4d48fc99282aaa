// HiResTime arithmetic and text forms, the strftime check with its
// hand-made fallback, kkfloat and the leading-zero counters, time_stamp_append
// and the trigger-point trace. Local-time forms split the seconds with
// localtime_r; the strftime verdict is the only process state.
#include "classes/basic/hires.h"

#include <sys/time.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "classes/basic/trace.h"
#include "classes/basic/zassert.h"
#include "pc/fc/fcstring.h"

namespace {

// Also the carry threshold: the constructor divides by it, and the subtractions add it back when
// they borrow a second.
constexpr UInt32 kNanosPerSecond = 1000000000u;
constexpr long long kWindowsEpochOffset = 116444736000000000LL;  // 1601 -> 1970 in 100 ns
constexpr long long kWindowsUnitsPerSecond = 10000000LL;
constexpr const char* kSourcePlace = "classes/basic/hires";

// Trace hooks of this file.
constexpr UInt32 kHookZFormatWorking = 812648640;
constexpr UInt32 kHookTriggerPoint = 812648641;

// The struct is cleared first, so no field is indeterminate when the callers format it, whatever
// localtime_r fills in.
tm localTm(long seconds) {
    tm local;
    memset(&local, 0, sizeof local);
    time_t t = time_t(seconds);
    localtime_r(&t, &local);
    return local;
}

}  // namespace

// Arithmetic gives this value no special treatment: adding one nanosecond yields (0xFFFFFFFF, 1),
// which isNever no longer recognises. Test for never before calculating.
HiResTime realNever(0xFFFFFFFFu, 0);
HiResTime* HiResTime::neverP = &realNever;

// The carry is at most 4, since nsec is below 2^32. For example, (1, 2500000000) becomes (3,
// 500000000). A seconds sum beyond 32 bits wraps around.
HiResTime::HiResTime(unsigned sec, unsigned nsec)
    : seconds(sec + nsec / kNanosPerSecond), nanoseconds(nsec % kNanosPerSecond) {}

HiResTime HiResTime::operator+(const HiResTime& rhs) const {
    HiResTime r = *this;
    r += rhs;
    return r;
}

HiResTime& HiResTime::operator+=(const HiResTime& rhs) {
    // Both sides below one second each: the sum fits in 32 bits.
    *this = HiResTime(seconds + rhs.seconds, nanoseconds + rhs.nanoseconds);
    return *this;
}

HiResTime HiResTime::operator-(const HiResTime& rhs) const {
    HiResTime r = *this;
    r -= rhs;
    return r;
}

// Clamps instead of wrapping: the early return guarantees that the steps below neither take
// seconds below zero nor borrow from a zero second.
HiResTime& HiResTime::operator-=(const HiResTime& rhs) {
    if (*this < rhs) {
        *this = HiResTime();
        return *this;
    }
    seconds -= rhs.seconds;
    // Borrow one second. For 5.2 s minus 3.7 s the seconds go from 2 to 1 and the nanoseconds
    // become 200000000 + 300000000, giving 1.5 s. Adding the difference avoids an intermediate
    // value below zero.
    if (nanoseconds < rhs.nanoseconds) {
        seconds--;
        nanoseconds += kNanosPerSecond - rhs.nanoseconds;
    } else {
        nanoseconds -= rhs.nanoseconds;
    }
    return *this;
}

HiResTime HiResTime::operator+(unsigned rhs) const {
    HiResTime r = *this;
    r += rhs;
    return r;
}

HiResTime& HiResTime::operator+=(unsigned rhs) {
    ZASSERT_AT(1, rhs < 1000000000, kSourcePlace, __LINE__);
    *this = HiResTime(seconds + rhs / kNanosPerSecond, nanoseconds + rhs % kNanosPerSecond);
    return *this;
}

HiResTime HiResTime::operator-(unsigned rhs) const {
    HiResTime r = *this;
    r -= rhs;
    return r;
}

HiResTime& HiResTime::operator-=(unsigned rhs) {
    // Unlike the subtraction of two times, this form does not clamp. The condition must hold,
    // because the borrow below would otherwise wrap seconds from 0 to 0xFFFFFFFF.
    ZASSERT_ALWAYS_AT((*this) >= rhs, kSourcePlace, __LINE__);
    ZASSERT_AT(1, rhs < 1000000000, kSourcePlace, __LINE__);
    seconds -= rhs / kNanosPerSecond;
    unsigned part = rhs % kNanosPerSecond;
    if (nanoseconds < part) {
        seconds--;
        nanoseconds += kNanosPerSecond - part;
    } else {
        nanoseconds -= part;
    }
    return *this;
}

// An integer right side is a nanosecond count, not seconds: a value of exactly one second is
// unequal to 1. The other integer comparisons rest on this one and on operator<.
bool HiResTime::operator==(unsigned rhs) const {
    ZASSERT_AT(1, rhs < 1000000000, kSourcePlace, __LINE__);
    return seconds == 0 && nanoseconds == rhs;
}

bool HiResTime::operator!=(unsigned rhs) const { return !(*this == rhs); }

bool HiResTime::operator<(unsigned rhs) const {
    ZASSERT_AT(1, rhs < 1000000000, kSourcePlace, __LINE__);
    return seconds == 0 && nanoseconds < rhs;
}

bool HiResTime::operator<=(unsigned rhs) const { return *this < rhs || *this == rhs; }
bool HiResTime::operator>(unsigned rhs) const { return !(*this <= rhs); }
bool HiResTime::operator>=(unsigned rhs) const { return !(*this < rhs); }

void HiResTime::nowTOD() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    *this = HiResTime(unsigned(tv.tv_sec), unsigned(tv.tv_usec) * 1000u);
}

// Times before 1970 cannot be represented and become zero. An input 15000000 units past the 1970
// offset gives 1 second and 500000000 nanoseconds.
void HiResTime::setWindowsTime(long long t) {
    if (t < kWindowsEpochOffset) {
        *this = HiResTime();
        return;
    }
    long long since1970 = t - kWindowsEpochOffset;
    long long secs = since1970 / kWindowsUnitsPerSecond;
    // The saturated pair is stored directly because the constructor would carry 4 seconds out of
    // 0xFFFFFFFF nanoseconds and wrap the seconds to 3. The result differs from realNever, so
    // isNever is false for it.
    if (secs > 0xFFFFFFFFLL) {
        seconds = 0xFFFFFFFFu;
        nanoseconds = 0xFFFFFFFFu;
        return;
    }
    seconds = UInt32(secs);
    // The remainder is below 10000000, so the product stays below one second and needs no carry.
    nanoseconds = UInt32(since1970 % kWindowsUnitsPerSecond) * 100u;
}

long long HiResTime::getWindowsTime() const {
    return (long long)seconds * kWindowsUnitsPerSecond + ((long long)nanoseconds + 5) / 100 +
           kWindowsEpochOffset;
}

// The swap is unconditional, so call this exactly once per received value. Building through the
// constructor restores the nanosecond range even if the sender's second word was a second or more.
// The never value reads the same in both byte orders and survives.
void cnvHiResTime(HiResTime* t) {
    *t = HiResTime(__builtin_bswap32(t->seconds), __builtin_bswap32(t->nanoseconds));
}

char* HiResTime::asString(char* buf, int bufSize, bool tenThousandths) const {
    // 22 bytes cover ten digits of seconds, the point, ten digits of nanoseconds and the NUL; the
    // saturated value from setWindowsTime needs all ten. The short form truncates: 123456789 ns
    // prints as 1234.
    ZASSERT_AT(1, bufSize >= 22, kSourcePlace, __LINE__);
    if (bufSize <= 0) return buf;
    if (isNever())
        snprintf(buf, size_t(bufSize), "**NEVER**");
    else if (tenThousandths)
        snprintf(buf, size_t(bufSize), "%u.%04u", seconds, nanoseconds / 100000u);
    else
        snprintf(buf, size_t(bufSize), "%u.%09u", seconds, nanoseconds);
    return buf;
}

// The text is assembled in three pieces, because strftime has no milliseconds: 19 characters of
// date and time, 4 of fraction at offset 19, and 5 of zone at offset 23. Each piece overwrites the
// NUL of the one before, and the last NUL lands in byte 28.
HiResTimeString* HiResTime::asTimestampMS(HiResTimeString* out) const {
    long secs = long(seconds);
    tm local = localTm(secs);
    unsigned ms = nanoseconds / 1000000u;
    // The first call in the process uses out->text as scratch, so the real text must be written
    // after this test.
    if (zFormatWorking(out->text, secs, &local)) {
        strftime(out->text, 20, "%Y-%m-%d_%H:%M:%S", &local);
        snprintf(out->text + 19, 5, ".%03u", ms % 1000u);
        // When strftime returns 0 the bytes it was given are unspecified, so the string is ended
        // after the milliseconds.
        if (strftime(out->text + 23, 6, "%z", &local) == 0) out->text[23] = '\0';
    } else {
        byHandTimestampMS(out->text, sizeof out->text, secs, ms, &local);
    }
    return out;
}

char* sPrintHiResTime(char* buf, long seconds, int flags) {
    tm local = localTm(seconds);
    const char* format;
    // The flags are tested in this order and the first match wins: flags 3 gives the zone form.
    // Only that form depends on the strftime verdict, since the others contain no zone.
    if (flags & 1) {
        if (!zFormatWorking(buf, seconds, &local)) return byHandTimestamp(buf, 29, seconds, &local);
        format = "%Y-%m-%d_%H:%M:%S%z";
    } else if (flags & 2) {
        format = "%Y-%m-%d_%H.%M.%S";
    } else if (flags & 4) {
        format = "%H:%M:%S";
    } else {
        format = "%Y-%m-%d_%H:%M:%S";
    }
    if (strftime(buf, 29, format, &local) == 0) buf[0] = '\0';
    return buf;
}

// Use the returned pointer, not buf: for zero and never the result is the caller's own string.
// Other values lose their nanoseconds.
const char* sPrintHiResTime(char* buf, HiResTime t, const char* zero, const char* never) {
    if (t.isZero()) return zero;
    if (t.isNever()) return never;
    return sPrintHiResTime(buf, long(t.seconds), 1);
}

namespace {

// Minutes east of UTC of the local time `local` for the instant `seconds`.
int zoneOffsetMinutes(long seconds, const tm* local) {
    tm gm;
    memset(&gm, 0, sizeof gm);
    time_t t = time_t(seconds);
    gmtime_r(&t, &gm);
    // Local and UTC dates differ by at most one day, so comparing year and then day of year is
    // enough to find the shift. The year goes first because on New Year's Eve day 0 of the new
    // year follows day 364 or 365.
    int dayShift = 0;
    if (local->tm_year < gm.tm_year ||
        (local->tm_year == gm.tm_year && local->tm_yday < gm.tm_yday))
        dayShift = 1440;
    else if (local->tm_year > gm.tm_year ||
             (local->tm_year == gm.tm_year && local->tm_yday > gm.tm_yday))
        dayShift = -1440;
    // Local 23:00 against 04:00 UTC on the next day gives 1380 - 240 - 1440 = -300, five hours
    // west. Local 01:00 against 23:00 UTC on the day before gives 60 - 1380 + 1440 = 120.
    return (local->tm_hour * 60 + local->tm_min) - (gm.tm_hour * 60 + gm.tm_min) - dayShift;
}

struct ZoneParts {
    char sign;
    unsigned hours;
    unsigned minutes;
};

// The sign is split off before dividing, so that hours and minutes both come from the magnitude:
// -210 becomes '-', 3 and 30, printed as -0330.
ZoneParts zoneParts(long seconds, const tm* local) {
    int offset = zoneOffsetMinutes(seconds, local);
    unsigned magnitude = unsigned(offset < 0 ? -offset : offset);
    return {offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60};
}

}  // namespace

char* byHandTimestamp(char* buf, unsigned size, long seconds, const tm* local) {
    ZoneParts z = zoneParts(seconds, local);
    snprintf(buf, size, "%4u-%02u-%02d_%02u:%02u:%02u%c%02u%02u", unsigned(local->tm_year + 1900),
             unsigned(local->tm_mon + 1), local->tm_mday, unsigned(local->tm_hour),
             unsigned(local->tm_min), unsigned(local->tm_sec), z.sign, z.hours, z.minutes);
    return buf;
}

char* byHandTimestampMS(char* buf, unsigned size, long seconds, unsigned ms, const tm* local) {
    ZoneParts z = zoneParts(seconds, local);
    snprintf(buf, size, "%4u-%02u-%02d_%02u:%02u:%02u.%03u%c%02u%02u",
             unsigned(local->tm_year + 1900), unsigned(local->tm_mon + 1), local->tm_mday,
             unsigned(local->tm_hour), unsigned(local->tm_min), unsigned(local->tm_sec), ms % 1000u,
             z.sign, z.hours, z.minutes);
    return buf;
}

namespace {
// The verdict of the first zFormatWorking call. Written without a lock:
// concurrent first calls at worst both check and store the same verdict.
std::atomic<UInt8> zFormatChecked{0};
std::atomic<UInt8> zFormatGood{0};
}  // namespace

// Only calls that find no stored verdict write to buf; later ones return at once and leave it
// untouched. Callers must therefore not take its content as the formatted time.
int zFormatWorking(char* buf, long seconds, tm* local) {
    if (zFormatChecked.load(std::memory_order_acquire)) return zFormatGood.load(std::memory_order_relaxed);

    if (strftime(buf, 29, "%Y-%m-%d_%H:%M:%S%z", local) == 0) buf[0] = '\0';
    // The check covers the shape of the text only. It does not compare the offset with the
    // hand-made one, which is computed afterwards for the trace line.
    int verdict = timeStampIsGood(buf);
    zFormatGood.store(UInt8(verdict), std::memory_order_relaxed);
    // The verdict is stored before this flag, and the release pairs with the acquire load above: a
    // thread that sees the flag set also sees the verdict.
    zFormatChecked.store(1, std::memory_order_release);

    char byHand[29];
    byHandTimestamp(byHand, sizeof byHand, seconds, local);
    if (traceAbove(2, 1))
        _XTrace(kHookZFormatWorking,
                "zFormatWorking now %lu date %u hr %u dst %d sizeof(tm) %u: strftime %s good %u "
                "byhand %s",
                (unsigned long)seconds, unsigned(local->tm_mday), unsigned(local->tm_hour),
                local->tm_isdst, unsigned(sizeof(tm)), buf, unsigned(verdict), byHand);
    return verdict;
}

int timeStampIsGood(const char* text) {
    // 'd' a digit, 's' a sign; everything else literal.
    static const char pattern[] = "20dd-dd-dd_dd:dd:ddsdddd";
    if (!text) return 0;
    // A text that is too short fails safely, because its NUL matches no pattern position and the
    // loop returns before reading past it. The test after the loop rejects a text that is too
    // long.
    for (int i = 0; pattern[i]; i++) {
        char c = text[i];
        switch (pattern[i]) {
            case 'd':
                if (c < '0' || c > '9') return 0;
                break;
            case 's':
                if (c != '+' && c != '-') return 0;
                break;
            default:
                if (c != pattern[i]) return 0;
        }
    }
    return text[sizeof pattern - 1] == '\0';
}

// --- kkfloat ---------------------------------------------------------------

namespace {
constexpr int kExpMax = 32767;
constexpr int kExpMin = -32768;
}  // namespace

// Brings any 64-bit mantissa to 32 bits with the top bit set and adjusts the exponent to match;
// bits shifted out are dropped, not rounded. For m = 1 and exp = 0 it stores 0x80000000 with
// exponent -31. A zero result has exponent 0 and no sign.
kkfloat& kkfloat::set(unsigned long long m, int exp, unsigned char fl) {
    flags = fl;
    if (m == 0) {
        mantissa = 0;
        exponent = 0;
        flags &= UInt8(~signFlag);
        return *this;
    }
    long e = exp;  // wide enough for the intermediate steps
    int bits = 64 - __builtin_clzll(m);
    if (bits > 32) {
        m >>= (bits - 32);
        e += bits - 32;
    }
    int lead = __builtin_clz(UInt32(m));
    m <<= lead;
    e -= lead;
    if (e > kExpMax) {
        flags |= overflowFlag;
        e = kExpMax;
    } else if (e < kExpMin) {
        // Below the smallest exponent the mantissa is shifted right instead, losing low bits
        // gradually. Such a value has no top bit set, which is why norm also stops at kExpMin.
        flags |= underflowFlag;
        long excess = kExpMin - e;
        m = excess >= 32 ? 0 : (m >> excess);
        e = kExpMin;
    }
    mantissa = UInt32(m);
    exponent = Int16(e);
    if (mantissa == 0) {
        exponent = 0;
        flags &= UInt8(~signFlag);
    }
    return *this;
}

kkfloat& kkfloat::norm() {
    if (mantissa == 0) {
        exponent = 0;
        flags &= UInt8(~signFlag);
        return *this;
    }
    while (!(mantissa & 0x80000000u) && exponent > kExpMin) {
        mantissa <<= 1;
        exponent--;
    }
    return *this;
}

kkfloat& kkfloat::operator=(double x) {
    if (std::isnan(x)) {
        mantissa = 0;
        exponent = 0;
        flags = nanFlag;
        return *this;
    }
    UInt8 sign = std::signbit(x) ? signFlag : 0;
    if (x == 0) return set(0, 0, 0);
    if (std::isinf(x)) {
        mantissa = 0xFFFFFFFFu;
        exponent = Int16(kExpMax);
        flags = UInt8(overflowFlag | sign);
        return *this;
    }
    int binExp = 0;
    double fraction = std::frexp(std::fabs(x), &binExp);  // in [0.5, 1)
    // The fraction is at least 0.5 and below 1, so the scaled value has its top bit set and fits
    // 64 bits. For 1.0 it is 2^63 with exponent -63, which set turns into 0x80000000 and -31.
    unsigned long long scaled = (unsigned long long)std::ldexp(fraction, 64);
    return set(scaled, binExp - 64, sign);
}

// b is taken by value because it is normalised here; this also makes adding an object to itself
// work. Status flags of both sides are kept in the sum, while the sign is worked out separately.
kkfloat& kkfloat::operator+=(kkfloat b) {
    if (isOverflow() && b.isOverflow() && isNegative() != b.isNegative()) {
        flags |= nanFlag;
        return *this;
    }
    if (b.mantissa == 0) {
        flags |= UInt8(b.flags & ~signFlag);
        return *this;
    }
    if (mantissa == 0) {
        UInt8 mine = UInt8(flags & ~signFlag);
        *this = b;
        flags |= mine;
        return *this;
    }
    kkfloat a = *this;
    a.norm();
    b.norm();
    UInt8 merged = UInt8((a.flags | b.flags) & ~signFlag);
    kkfloat* big = a.exponent >= b.exponent ? &a : &b;
    kkfloat* small = big == &a ? &b : &a;
    int shift = big->exponent - small->exponent;
    // Align the smaller operand, dropping its low bits. A shift by 32 or more is undefined for a
    // 32-bit word, hence the explicit zero. For 1 + 0.5 the shift is 1, and 0x80000000 +
    // 0x40000000 at exponent -31 is 1.5.
    UInt32 smallM = shift >= 32 ? 0 : (small->mantissa >> shift);
    if (a.isNegative() == b.isNegative()) {
        // The sum can need 33 bits, so it is formed in 64, and set shifts it back.
        unsigned long long sum = (unsigned long long)big->mantissa + smallM;
        return set(sum, big->exponent, UInt8(merged | (a.flags & signFlag)));
    }
    UInt32 bigM = big->mantissa;
    if (bigM >= smallM)
        return set(bigM - smallM, big->exponent, UInt8(merged | (big->flags & signFlag)));
    // Reached when the exponents are equal but the operand picked as big has the smaller mantissa;
    // the result then takes the other sign.
    return set(smallM - bigM, big->exponent, UInt8(merged | (small->flags & signFlag)));
}

kkfloat& kkfloat::operator/=(const kkfloat& b) {
    norm();
    UInt8 sign = UInt8((flags ^ b.flags) & signFlag);
    UInt8 others = UInt8(flags & ~signFlag);
    if (b.mantissa == 0) {
        if (mantissa != 0) return set(~0ULL, exponent - 32, UInt8(others | overflowFlag));
        return set(0, 0, UInt8(others | nanFlag));
    }
    if (b.isOverflow()) {
        if (isOverflow()) return set(0, 0, UInt8(others | nanFlag));
        return set(0, 0, UInt8(others & ~overflowFlag));
    }
    // Widening by 32 bits before the division keeps the precision, and the -32 in the exponent
    // undoes it. For 1 / 2 the quotient is 2^32 with exponent -31 + 30 - 32 = -33, which is 0.5.
    unsigned long long quotient = ((unsigned long long)mantissa << 32) / b.mantissa;
    return set(quotient, exponent - b.exponent - 32, UInt8(others | sign));
}

// Comparing exponents before mantissas is valid only for normalised values, so copies are
// normalised first. Zeros are handled apart, since their exponent of 0 says nothing about size.
// Not-a-number on either side gives false, so !(a <= b) does not imply a > b.
bool kkfloat::operator<=(const kkfloat& b) const {
    if (isNaN() || b.isNaN()) return false;
    kkfloat x = *this, y = b;
    x.norm();
    y.norm();
    bool xZero = x.mantissa == 0, yZero = y.mantissa == 0;
    if (xZero) return yZero || !y.isNegative();
    if (yZero) return x.isNegative();
    if (x.isNegative() != y.isNegative()) return x.isNegative();
    // Same sign: compare magnitudes, reversed for negative values.
    bool magLessEq = x.exponent != y.exponent ? x.exponent < y.exponent : x.mantissa <= y.mantissa;
    bool magGreaterEq = x.exponent != y.exponent ? x.exponent > y.exponent : x.mantissa >= y.mantissa;
    return x.isNegative() ? magGreaterEq : magLessEq;
}

kkfloat::operator long long() const {
    bool negative = isNegative();
    long long saturated = negative ? LLONG_MIN : LLONG_MAX;
    if (flags & (overflowFlag | nanFlag)) return saturated;
    // With an exponent below -31 even a full mantissa is less than one. This also keeps the right
    // shift below within 31 bits. The conversion truncates toward zero.
    if (mantissa == 0 || exponent < -31) return 0;
    unsigned long long magnitude;
    if (exponent < 0) {
        magnitude = mantissa >> -exponent;
    } else {
        // The shifted mantissa must stay within 63 bits.
        if (exponent >= 63 || ((unsigned long long)mantissa >> (63 - exponent)) != 0) return saturated;
        magnitude = (unsigned long long)mantissa << exponent;
    }
    return negative ? -(long long)magnitude : (long long)magnitude;
}

kkfloat::operator int() const {
    long long v = (long long)*this;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// The 32-bit mantissa limits the result: a time near 1700000000 s uses 31 bits for the seconds,
// leaving a resolution of half a second. Short durations keep far more of their fraction.
kkfloat::kkfloat(const HiResTime& t) { *this = double(t.seconds) + double(t.nanoseconds) / 1e9; }

HiResTime::HiResTime(const kkfloat& k) : seconds(0), nanoseconds(0) {
    int whole = int(k);
    // int(k) truncates toward zero, so a value between -1 and 0 gives whole == 0 and only its sign
    // reveals it.
    if (k.isNaN() || whole < 0 || (whole == 0 && k.isNegative())) return;  // nothing before 1970
    // The mantissa has 32 bits, so the double holds the value exactly.
    double value = std::ldexp(double(k.mantissa), k.exponent);
    // Rounding the fraction to nanoseconds can reach a full second: 1 - 2^-32 gives 1000000000,
    // which the constructor carries into the seconds.
    double fraction = value - double(whole);
    // A value beyond the int range saturated to INT_MAX seconds: no fraction.
    if (k.isOverflow() || fraction < 0 || fraction >= 1) fraction = 0;
    *this = HiResTime(unsigned(whole), unsigned(fraction * 1e9 + 0.5));
}

// Direct initialisation picks the explicit constructor from HiResTime, so this does not call
// itself.
HiResTime::operator kkfloat() const { return kkfloat(*this); }

// --- leading zeros ---------------------------------------------------------

int CNTLZ32(int x) { return x == 0 ? 32 : __builtin_clz(unsigned(x)); }

// The zero case is separate because the builtin's result is undefined for zero.
int CNTLZ64(unsigned long x) { return x == 0 ? 64 : __builtin_clzl(x); }

namespace {
struct ByteLeadingZeros {
    UInt8 count[256];
    constexpr ByteLeadingZeros() : count() {
        for (int b = 0; b < 256; b++) {
            int n = 8;
            // One is taken off for each significant bit: 5 has three, so its entry is 5. Zero
            // skips the loop and keeps 8.
            for (int v = b; v; v >>= 1) n--;
            count[b] = UInt8(n);
        }
    }
};
constexpr ByteLeadingZeros byteLeadingZeros;
}  // namespace

int CNTLZ32C(int x) {
    UInt32 v = UInt32(x);
    int n = 0;
    // Bytes are taken from the top, and the count goes on only while a byte is entirely zero. For
    // 0x00010000 this adds 8 and then 7, giving 15.
    for (int shift = 24; shift >= 0; shift -= 8) {
        int z = byteLeadingZeros.count[(v >> shift) & 0xFF];
        n += z;
        if (z < 8) return n;
    }
    return n;
}

// Goes through CNTLZ32, whose answer of 32 for zero makes a zero argument give 64.
int CNTLZ64C(unsigned long x) {
    UInt32 high = UInt32(x >> 32);
    if (high) return CNTLZ32(int(high));
    return CNTLZ32(int(UInt32(x))) + 32;
}

// --- policy-engine helpers ---------------------------------------------------

fcString& time_stamp_append(fcString& s) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm gm;
    memset(&gm, 0, sizeof gm);
    time_t t = tv.tv_sec;
    gmtime_r(&t, &gm);
    char text[32];
    if (strftime(text, sizeof text, "%Y-%m-%d@%H:%M:%S", &gm) == 0) text[0] = '\0';
    // Microseconds are cut to milliseconds, not rounded, so the fraction never reaches 1000 and
    // the seconds need no carry.
    s.appendf("%s.%03d", text, int(tv.tv_usec / 1000));
    return s;
}

void TriggerPoint::doAfterTrace(const char* file, int line) {
    if (traceAbove(11, 0))
        _XTrace(kHookTriggerPoint, "Trigger point %s reached at file %s line %d; doing after code",
                name ? name : "(NULL)", file ? file : "(NULL)", line);
}
