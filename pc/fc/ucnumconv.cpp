// Number-text parsing of ucNumConv. Decimal bounds are checked against the
// digit texts of each width's limits before anything is accumulated, so no
// parse can overflow; doubles are read as one correctly rounded decimal.
#include "pc/fc/ucnumconv.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The limits as digit texts, by width: 8, 16, 32 and 64 bits.
const char* const kSignedMax[] = {"127", "32767", "2147483647", "9223372036854775807"};
// Each entry is one more than the matching maximum, as two's complement reaches one further below
// zero; parseSigned uses this row once it has taken off a minus sign.
const char* const kSignedMinMagnitude[] = {"128", "32768", "2147483648", "9223372036854775808"};
const char* const kUnsignedMax[] = {"255", "65535", "4294967295", "18446744073709551615"};

// Picks the entry of the limit tables that belongs to T, so one template body serves all four
// widths.
template <typename T>
constexpr int widthIndex() {
    return sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits without leading zeros, checked against a bound's digit text.
bool withinBound(const char* p, int n, const char* bound) {
    // The whole text is tested for digits before any comparison, because the comparison stops at
    // the first smaller digit: against "127", "10x" would otherwise pass at the 0. A shorter
    // number is below the bound without comparing. At equal length the first differing digit
    // decides, so "130" fails at its 3.
    int boundLen = int(strlen(bound));
    if (n > boundLen) return false;
    for (int i = 0; i < n; i++)
        if (!isDigit(p[i])) return false;
    if (n == boundLen) {
        for (int i = 0; i < n; i++) {
            if (p[i] > bound[i]) return false;
            if (p[i] < bound[i]) break;
        }
    }
    return true;
}

// Relies on withinBound having accepted the digits: at most 20 of them, and no value above the
// 64-bit maximum, so v cannot wrap.
UInt64 accumulate(const char* p, int n) {
    UInt64 v = 0;
    for (int i = 0; i < n; i++) v = v * 10 + UInt64(p[i] - '0');
    return v;
}

template <typename T>
int parseSigned(const char* text, int len, T* out) {
    if (!text || len <= 0) return -1;
    bool negative = text[0] == '-';
    int i = (negative || text[0] == '+') ? 1 : 0;
    if (i == len) return -1;
    while (i < len && text[i] == '0') i++;
    // Nothing but zeros, with or without a sign, so "-0" and "000" both give 0.
    if (i == len) {
        *out = 0;
        return 0;
    }
    if (!withinBound(text + i, len - i, negative ? kSignedMinMagnitude[widthIndex<T>()] : kSignedMax[widthIndex<T>()]))
        return -1;
    // The negation is done in UInt64, where it is defined even for the magnitude of the smallest
    // Int64. For Int8, "-128" gives 2^64 - 128, whose low byte is -128.
    UInt64 mag = accumulate(text + i, len - i);
    *out = T(negative ? UInt64(0) - mag : mag);
    return 0;
}

// Takes no sign: a leading '+' or '-' reaches withinBound and fails there as a non-digit.
template <typename T>
int parseDecimal(const char* text, unsigned len, T* out) {
    // A larger length would turn negative in the conversion to int below.
    if (!text || len == 0 || len > 0x7FFFFFFFu) return -1;
    int n = int(len), i = 0;
    while (i < n && text[i] == '0') i++;
    if (i == n) {
        *out = 0;
        return 0;
    }
    if (!withinBound(text + i, n - i, kUnsignedMax[widthIndex<T>()])) return -1;
    *out = T(accumulate(text + i, n - i));
    return 0;
}

template <typename T>
int parseHex(const char* text, unsigned len, T* out) {
    // Two digits per byte keep the shifts below from losing bits. Leading zeros count towards this
    // limit, unlike in decimal, so "0x0FF" is refused for UInt8.
    const unsigned maxDigits = 2 * sizeof(T);
    // As a result char2Uint reads a bare "0x" as 0 for UInt8 and refuses it for the wider types.
    const unsigned minDigits = sizeof(T) == 1 ? 0 : 1;
    if (len < minDigits || len > maxDigits || (!text && len)) return -1;
    UInt64 v = 0;
    for (unsigned i = 0; i < len; i++) {
        int h = hexValue(text[i]);
        if (h < 0) return -1;
        v = (v << 4) | UInt64(h);
    }
    *out = T(v);
    return 0;
}

template <typename T>
int parseUnsigned(const char* text, int len, T* out) {
    if (!text || len <= 0) return -1;
    if (len >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parseHex(text + 2, unsigned(len - 2), out);
    return parseDecimal(text, unsigned(len), out);
}

}  // namespace

// The type of out selects T, and with it the limits applied.
int ucNumConv::char2Int(const char* t, int len, Int8* out) { return parseSigned(t, len, out); }
int ucNumConv::char2Int(const char* t, int len, Int16* out) { return parseSigned(t, len, out); }
int ucNumConv::char2Int(const char* t, int len, Int32* out) { return parseSigned(t, len, out); }
int ucNumConv::char2Int(const char* t, int len, Int64* out) { return parseSigned(t, len, out); }

int ucNumConv::char2Uint(const char* t, int len, UInt8* out) { return parseUnsigned(t, len, out); }
int ucNumConv::char2Uint(const char* t, int len, UInt16* out) { return parseUnsigned(t, len, out); }
int ucNumConv::char2Uint(const char* t, int len, UInt32* out) { return parseUnsigned(t, len, out); }
int ucNumConv::char2Uint(const char* t, int len, UInt64* out) { return parseUnsigned(t, len, out); }

int ucNumConv::dec_char2_uint(const char* t, unsigned len, UInt8* out) { return parseDecimal(t, len, out); }
int ucNumConv::dec_char2_uint(const char* t, unsigned len, UInt16* out) { return parseDecimal(t, len, out); }
int ucNumConv::dec_char2_uint(const char* t, unsigned len, UInt32* out) { return parseDecimal(t, len, out); }
int ucNumConv::dec_char2_uint(const char* t, unsigned len, UInt64* out) { return parseDecimal(t, len, out); }

int ucNumConv::hex_char2_uint(const char* t, unsigned len, UInt8* out) { return parseHex(t, len, out); }
int ucNumConv::hex_char2_uint(const char* t, unsigned len, UInt16* out) { return parseHex(t, len, out); }
int ucNumConv::hex_char2_uint(const char* t, unsigned len, UInt32* out) { return parseHex(t, len, out); }
int ucNumConv::hex_char2_uint(const char* t, unsigned len, UInt64* out) { return parseHex(t, len, out); }

int ucNumConv::char2hex(const char* text, int len, unsigned long* out) {
    unsigned long v = 0;
    for (int i = 0; i < len; i++) {
        int h = hexValue(text[i]);
        // An invalid byte still takes up a digit place, so "1G2" gives 0x102. With more digits
        // than unsigned long holds, the leading ones are shifted out.
        v = (v << 4) | (unsigned long)(h < 0 ? 0 : h);
    }
    *out = v;
    return 0;
}

char* ucNumConv::hex2Char(unsigned long value, char* out, int n) {
    static const char hexDigits[] = "0123456789ABCDEF";
    // From the right, so that widths beyond 16 digits simply lead with zeros.
    for (int i = n - 1; i >= 0; i--) {
        out[i] = hexDigits[value & 15];
        value >>= 4;
    }
    return out;
}

// For example, "-12.50e3" gives sign -1, digits "1250", nFrac 2 and exponent 3, which is -1250 *
// 10^(3 - 2) = -12500.
int ucNumConv::char2MantExp(const char* text, int len, int maxDigits, int* sign, char* digits,
                            int* nDigits, int* nFrac, int* exponent) {
    if (!text || len <= 0) return -1;
    int sgn = 1, i = 0;
    if (text[0] == '+' || text[0] == '-') {
        sgn = text[0] == '-' ? -1 : 1;
        if (++i == len) return -1;
    }

    // Mantissa: validated and counted first; the digits are copied only once
    // the whole text has been accepted, so a failure writes nothing.
    const int mantStart = i;
    bool point = false, anyDigit = false;
    int collected = 0, frac = 0;
    for (; i < len; i++) {
        char c = text[i];
        if (c == '.') {
            if (point) return -1;
            point = true;
            continue;
        }
        if (!isDigit(c)) break;
        anyDigit = true;
        if (collected == 0 && c == '0') {  // a leading zero is dropped
            // A dropped zero after the point still shifts the scale: "0.05" gives the digit "5"
            // with nFrac 2, so nFrac can exceed nDigits.
            if (point) frac++;
            continue;
        }
        // With maxDigits 3, "1234" fails while "1.2345" is cut, not rounded, to "123" with nFrac
        // 2.
        if (collected >= maxDigits) {
            if (!point) return -1;  // the integer part alone is too long
            continue;               // surplus fraction digits are ignored
        }
        collected++;
        if (point) frac++;
    }
    const int mantEnd = i;
    // Refuses "." and "e5"; "5." and ".5" are both accepted.
    if (!anyDigit) return -1;
    // Zero loses its minus sign and its scale, and is reported with no digits at all.
    if (collected == 0) sgn = frac = 0;

    int exp = 0;
    if (i < len) {
        if ((text[i] != 'E' && text[i] != 'e') || i + 1 >= len) return -1;
        i++;
        int expSign = 1;
        if (text[i] == '+' || text[i] == '-') expSign = text[i++] == '-' ? -1 : 1;
        while (len - i > 1 && text[i] == '0') i++;
        // The loop above leaves a last zero in place, so "E0" has one digit and "E00012" two. A
        // sign with nothing after it leaves n at 0 and fails.
        int n = len - i;
        if (n < 1 || n > 4) return -1;
        for (int k = i; k < len; k++) {
            if (!isDigit(text[k])) return -1;
            exp = exp * 10 + (text[k] - '0');
        }
        exp *= expSign;
    }

    int copied = 0;
    // Applies the same skipping as the counting pass; stopping at collected leaves out the surplus
    // fraction digits.
    for (int k = mantStart; k < mantEnd && copied < collected; k++) {
        if (text[k] == '.' || (copied == 0 && text[k] == '0')) continue;
        digits[copied++] = text[k];
    }
    *sign = sgn;
    *nDigits = collected;
    *nFrac = frac;
    *exponent = exp;
    return 0;
}

int ucNumConv::char2Double(const char* text, int len, double* out) {
    constexpr int kMaxDigits = 30;
    char digits[kMaxDigits];
    int sign, nDigits, nFrac, exponent;
    if (char2MantExp(text, len, kMaxDigits, &sign, digits, &nDigits, &nFrac, &exponent)) return -1;
    // Must come before the range check, which would refuse 0.
    if (sign == 0) {
        *out = 0.0;
        return 0;
    }
    // One decimal text "digitsEpower" read by strtod is rounded once; scaling
    // the digits by a separately rounded pow(10, power) would round twice
    // ("3.3" became 3.3000000000000003) and underflow early for long mantissas.
    char number[kMaxDigits + 32];
    // digits has no terminator, so the precision limits the read. "3.3" becomes "33e-1"; without a
    // decimal point the text does not depend on the locale.
    snprintf(number, sizeof number, "%.*se%ld", nDigits, digits, long(exponent) - long(nFrac));
    double v = strtod(number, nullptr);
    // Refuses overflow to infinity ("1e400") as well as subnormal or vanished results ("1e-310").
    // v is never negative here, since the sign is applied afterwards.
    if (!(v >= DBL_MIN && v <= DBL_MAX)) return -1;
    *out = sign * v;
    return 0;
}
