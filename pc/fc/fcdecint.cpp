// fcDecInt arithmetic. Sums and differences run on the base-100 pairs with
// carries; products accumulate into a double-width scratch and are stored only
// when they fit, so a failed multiply leaves the operand untouched; quotients
// use long division on digit strings.
#include "pc/fc/fcdecint.h"

#include <cstring>

namespace {

int signOf(int v) { return (v > 0) - (v < 0); }

}  // namespace

// The zero initializers matter: fromBCDStr can return before it stores anything, and its result is
// dropped here.
fcDecInt::fcDecInt(const char* digitStr, int count, int sgn) : sign(0), digits{} {
    fromBCDStr(digitStr, count, sgn);
}

fcDecInt::fcDecInt(const unsigned char* packed) : sign(0), digits{} { fromPacked(packed); }

// Peels off two digits at a time from the low end: -12345 gives the magnitude 12345 and, from the
// last index backwards, the pairs 45, 23 and 1. The loop runs over all pairs, so old high digits
// are cleared too.
fcDecInt& fcDecInt::fromInt64(long v) {
    // Negating in unsigned arithmetic handles the most negative value.
    UInt64 mag = v < 0 ? UInt64(0) - UInt64(v) : UInt64(v);
    sign = Int16(v < 0 ? -1 : (v > 0 ? 1 : 0));
    for (int i = kPairs - 1; i >= 0; i--) {
        digits[i] = (unsigned char)(mag % 100);
        mag /= 100;
    }
    return *this;
}

// Bytes are digit values, not characters, so the character '7' (55 in ASCII) is refused. Leading
// zeros do not count towards the 36-digit limit: 39 zeros followed by a 5 store 5. Only the sign
// of sgn matters, and an empty or all-zero string gives sign 0.
int fcDecInt::fromBCDStr(const char* digitStr, int count, int sgn) {
    if (!digitStr || count < 0) return -1;
    int first = 0;
    while (first < count && digitStr[first] == 0) first++;
    int n = count - first;
    if (n > kDigits) return -1;
    for (int i = first; i < count; i++)
        if ((unsigned char)digitStr[i] > 9) return -1;
    char all[kDigits];
    memset(all, 0, sizeof all);
    // Right-aligns the digits, as pack expects: with n = 3 they land at 33 to 35, the units digit
    // last.
    memcpy(all + kDigits - n, digitStr + first, size_t(n));
    pack(all, n == 0 ? 0 : (sgn < 0 ? -1 : 1));
    return 0;
}

// Decodes into a local array and calls pack only after the sign and each digit have passed, so a
// refused field changes nothing.
int fcDecInt::fromPacked(const unsigned char* packed) {
    if (!packed) return -1;
    int signNibble = packed[kPackedBytes - 1] & 0x0F;
    int sgn;
    if (signNibble == 0x0C || signNibble == 0x0F) sgn = 1;
    else if (signNibble == 0x0D) sgn = -1;
    else return -1;
    if ((packed[0] >> 4) > 9) return -1;
    char all[kDigits];
    // The digits sit one nibble late: digit 0 is the low half of byte 0, and digit 35 is nibble
    // 36, the high half of byte 18, which it shares with the sign.
    for (int i = 0; i < kDigits; i++) {
        int nibbleIndex = i + 1;  // after the leading nibble
        unsigned char b = packed[nibbleIndex / 2];
        int d = (nibbleIndex % 2 == 0) ? (b >> 4) : (b & 0x0F);
        if (d > 9) return -1;
        all[i] = char(d);
    }
    bool zero = true;
    for (int i = 0; i < kDigits && zero; i++) zero = all[i] == 0;
    pack(all, zero ? 0 : sgn);
    return 0;
}

int fcDecInt::getLength() const {
    for (int i = 0; i < kDigits; i++)
        if (getDigit(i)) return kDigits - i;
    return 0;
}

// Counts from the most significant of the 36 places, so the units digit is index 35. An index out
// of range reads as 0.
int fcDecInt::getDigit(int i) const {
    if (i < 0 || i >= kDigits) return 0;
    unsigned char pair = digits[i / 2];
    return (i % 2 == 0) ? pair / 10 : pair % 10;
}

UInt64 fcDecInt::lowMagnitude() const {
    UInt64 mag = 0;
    for (int i = 0; i < kPairs; i++) mag = mag * 100 + digits[i];
    return mag;
}

long fcDecInt::toInt64() const {
    UInt64 mag = lowMagnitude();
    return long(sign < 0 ? UInt64(0) - mag : mag);
}

bool fcDecInt::fitsInInt32() const {
    // The length test has to come first, because lowMagnitude wraps: 18446744073709551617 (2^64 +
    // 1) would come back as 1 and seem to fit.
    if (getLength() > 10) return false;
    UInt64 mag = lowMagnitude();
    return mag <= (sign < 0 ? 2147483648ULL : 2147483647ULL);
}

bool fcDecInt::fitsInInt64() const {
    if (getLength() > 19) return false;  // 19 digits fit in an unsigned 64-bit magnitude
    UInt64 mag = lowMagnitude();
    return mag <= (sign < 0 ? 9223372036854775808ULL : 9223372036854775807ULL);
}

// Writes no terminator and returns the number of digits written. When max is too small the leading
// digits are kept: 12345 with max 3 writes 1, 2, 3. Zero without keepLeadingZeros has length 0 and
// writes nothing.
int fcDecInt::toBCDStr(char* out, int max, int keepLeadingZeros) const {
    char all[kDigits];
    unpack(all);
    int first = keepLeadingZeros ? 0 : kDigits - getLength();
    int n = kDigits - first;
    if (n > max) n = max < 0 ? 0 : max;
    if (n > 0) memcpy(out, all + first, size_t(n));
    return n;
}

unsigned char* fcDecInt::toPacked(unsigned char* out) const {
    char all[kDigits];
    unpack(all);
    // Nibble 0 is the leading 0, nibbles 1 - 36 the digits, nibble 37 the sign.
    memset(out, 0, kPackedBytes);
    for (int i = 0; i < kDigits; i++) {
        int nibbleIndex = i + 1;
        if (nibbleIndex % 2 == 0) out[nibbleIndex / 2] |= (unsigned char)(all[i] << 4);
        else out[nibbleIndex / 2] |= (unsigned char)all[i];
    }
    // Or-ed in because the high half of this byte already holds the units digit. Zero gets the
    // positive nibble.
    out[kPackedBytes - 1] |= sign < 0 ? 0x0D : 0x0C;
    return out;
}

// The highest pair comes first and each pair is one byte, so byte order is numeric order. memcmp
// promises only a sign, hence signOf.
int fcDecInt::compareMagnitude(const unsigned char* other) const {
    int c = memcmp(digits, other, kPairs);
    return signOf(c);
}

bool fcDecInt::isZeroMagnitude() const {
    for (int i = 0; i < kPairs; i++)
        if (digits[i]) return false;
    return true;
}

int fcDecInt::compare(const fcDecInt& other) const {
    if (sign != other.sign) return sign < other.sign ? -1 : 1;
    int mag = compareMagnitude(other.digits);
    // Among negatives the larger magnitude is the smaller value: -5 against -3 gives 1 here and
    // returns -1.
    return sign < 0 ? -mag : mag;
}

// A column is at most 99 + 99 + 1 = 199, so one carry is enough. On a carry out the digits are
// left wrapped, which is why add runs this on a copy.
int fcDecInt::do_add(const unsigned char* other) {
    int carry = 0;
    for (int i = kPairs - 1; i >= 0; i--) {
        int s = digits[i] + other[i] + carry;
        carry = s >= 100;
        digits[i] = (unsigned char)(carry ? s - 100 : s);
    }
    return carry;
}

// The lowest column is 0 - 99 - 1 = -100, stored as 0 with a borrow. A final borrow is not
// reported, so add compares the magnitudes first.
void fcDecInt::do_subtract(const unsigned char* other) {
    int borrow = 0;
    for (int i = kPairs - 1; i >= 0; i--) {
        int d = digits[i] - other[i] - borrow;
        borrow = d < 0;
        digits[i] = (unsigned char)(borrow ? d + 100 : d);
    }
}

int fcDecInt::do_increment() {
    for (int i = kPairs - 1; i >= 0; i--) {
        if (digits[i] < 99) {
            digits[i]++;
            return 0;
        }
        digits[i] = 0;
    }
    return 1;
}

int fcDecInt::do_decrement() {
    for (int i = kPairs - 1; i >= 0; i--) {
        if (digits[i] > 0) {
            digits[i]--;
            return 0;
        }
        digits[i] = 99;
    }
    return 1;
}

int fcDecInt::add(const fcDecInt& other) {
    const fcDecInt b(other);  // other may be this value
    if (b.sign == 0) return 0;
    if (sign == 0) {
        *this = b;
        return 0;
    }
    if (sign == b.sign) {
        fcDecInt sum(*this);
        if (sum.do_add(b.digits)) return -1;
        *this = sum;
        return 0;
    }
    // Opposite signs: the smaller magnitude is taken from the larger, whose sign wins. For 5 +
    // (-8) the copy of -8 becomes -3. Equal magnitudes must give a plain zero, since sign 0 is
    // what marks zero elsewhere.
    int mag = compareMagnitude(b.digits);
    if (mag > 0) {
        do_subtract(b.digits);
    } else if (mag < 0) {
        fcDecInt diff(b);
        diff.do_subtract(digits);
        *this = diff;
    } else {
        *this = fcDecInt();
    }
    return 0;
}

int fcDecInt::subtract(const fcDecInt& other) {
    // a - b = a + (-b): the sign rules of the difference are exactly those of
    // the sum with the negated operand, including 0 - b = -b.
    fcDecInt negated(other);
    negated.negate();
    return add(negated);
}

int fcDecInt::multiply(const fcDecInt& other) {
    if (sign == 0 || other.sign == 0) {
        *this = fcDecInt();
        return 0;
    }
    // Schoolbook in base 100 into a double-width accumulator (a column sums at
    // most 18 products of 9801, far below 2^32); the product overflows exactly
    // when any of the upper 18 pairs ends up nonzero.
    UInt32 acc[2 * kPairs] = {};
    // Pair i times pair j lands in column i + j + 1. For 100 * 100 both operands have a 1 in pair
    // 16, so column 33 gets 1, which becomes pair 15 of the result, or 10000.
    for (int i = kPairs - 1; i >= 0; i--) {
        if (!other.digits[i]) continue;
        for (int j = kPairs - 1; j >= 0; j--) acc[i + j + 1] += UInt32(other.digits[i]) * digits[j];
    }
    for (int k = 2 * kPairs - 1; k > 0; k--) {
        acc[k - 1] += acc[k] / 100;
        acc[k] %= 100;
    }
    for (int k = 0; k < kPairs; k++)
        if (acc[k]) return -1;
    for (int k = 0; k < kPairs; k++) digits[k] = (unsigned char)acc[kPairs + k];
    sign = Int16(sign * other.sign);
    return 0;
}

// Comparing lengths first works only because neither string has leading zeros.
int fcDecInt::compareBCDStr(const char* a, int la, const char* b, int lb) {
    if (la != lb) return la < lb ? -1 : 1;
    for (int i = 0; i < la; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Needs a >= b. Stripping leading zeros keeps the result fit for compareBCDStr: 1 0 0 minus 9 9
// leaves 0 0 1, moved down to a single 1 with length 1.
int fcDecInt::subtractBCDStr(char* a, int la, const char* b, int lb) {
    int borrow = 0;
    for (int i = la - 1, j = lb - 1; i >= 0; i--, j--) {
        int d = a[i] - (j >= 0 ? b[j] : 0) - borrow;
        borrow = d < 0;
        a[i] = char(borrow ? d + 10 : d);
    }
    int first = 0;
    while (first < la && a[first] == 0) first++;
    if (first > 0) memmove(a, a + first, size_t(la - first));
    return la - first;
}

// Long division, truncating towards zero. For 1234 / 12 the partial remainder starts as 12 and
// gives 1, then 3 gives 0, then 34 gives 2 and leaves 10: quotient 102, remainder 10. A zero
// divisor returns -1 and changes nothing.
int fcDecInt::divide(const fcDecInt& divisor, fcDecInt* remainder) {
    if (divisor.sign == 0) return -1;
    const fcDecInt dividend(*this);  // remainder or divisor may alias this value
    const fcDecInt by(divisor);
    char a[kDigits], b[kDigits];
    int na = dividend.toBCDStr(a, kDigits, 0);
    int nb = by.toBCDStr(b, kDigits, 0);

    char quot[kDigits], rem[kDigits + 1];
    int nq = 0, nr = 0;
    if (na < nb) {
        memcpy(rem, a, size_t(na));
        nr = na;
    } else {
        memcpy(rem, a, size_t(nb));
        nr = nb;
        int next = nb;
        for (;;) {
            int q = 0;
            // Runs at most 9 times per digit, as the partial remainder is below ten times the
            // divisor.
            while (compareBCDStr(rem, nr, b, nb) >= 0) {
                nr = subtractBCDStr(rem, nr, b, nb);
                q++;
            }
            if (q || nq) quot[nq++] = char(q);
            if (next == na) break;
            // A zero is not brought down onto an empty remainder, which would give it a leading
            // zero and upset the length comparison.
            if (nr || a[next]) rem[nr++] = a[next];
            next++;
        }
    }
    fromBCDStr(quot, nq, dividend.sign * by.sign);
    // The remainder carries the dividend's sign whatever the divisor's sign,
    // as C's % does: dividend = quotient * divisor + remainder always holds.
    if (remainder) remainder->fromBCDStr(rem, nr, dividend.sign);
    return 0;
}

void fcDecInt::unpack(char* out36) const {
    for (int i = 0; i < kPairs; i++) {
        out36[2 * i] = char(digits[i] / 10);
        out36[2 * i + 1] = char(digits[i] % 10);
    }
}

void fcDecInt::pack(const char* in36, int sgn) {
    for (int i = 0; i < kPairs; i++) digits[i] = (unsigned char)(in36[2 * i] * 10 + in36[2 * i + 1]);
    // A zero magnitude drops the requested sign, so there is no negative zero; compare, add and
    // divide test the sign alone.
    sign = Int16(isZeroMagnitude() ? 0 : sgn);
}

// Shifts the digits left and fails if a significant one would fall off: 123 has length 3, so n may
// be at most 33. A zero or negative n does nothing.
int fcDecInt::multPow10(int n) {
    if (n <= 0 || sign == 0) return 0;
    int len = getLength();
    if (n > kDigits - len) return -1;
    char all[kDigits], shifted[kDigits];
    unpack(all);
    memset(shifted, 0, sizeof shifted);
    memcpy(shifted, all + n, size_t(kDigits - n));
    pack(shifted, sign);
    return 0;
}

// Splits the digits at n places from the right without rounding: 12345 with n = 2 leaves 123 here
// and 45 in the remainder, both with the original sign.
fcDecInt& fcDecInt::divPow10(int n, fcDecInt* remainder) {
    if (n < 0) n = 0;
    if (n > kDigits) n = kDigits;
    char all[kDigits], high[kDigits], low[kDigits];
    unpack(all);
    memset(high, 0, sizeof high);
    memset(low, 0, sizeof low);
    memcpy(high + n, all, size_t(kDigits - n));
    memcpy(low + kDigits - n, all + kDigits - n, size_t(n));
    // Saved first, because pack resets the sign when the quotient is zero and the remainder still
    // needs it.
    int sgn = sign;
    pack(high, sgn);
    if (remainder) remainder->pack(low, sgn);
    return *this;
}

// Moves the value one unit away from zero, since the increment ignores the sign: 5 becomes 6 and
// -5 becomes -6. Zero has no sign to keep and becomes 1.
int fcDecInt::round() {
    if (sign == 0) {
        *this = fcDecInt(1);
        return 0;
    }
    if (do_increment()) {
        // All 36 digits were 9: the pairs wrapped to zero.
        sign = 0;
        return 1;
    }
    return 0;
}
