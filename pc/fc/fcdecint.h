// fcDecInt: a signed integer of up to 36 decimal digits with exact arithmetic,
// the value behind SQL DECIMAL/NUMERIC and INTERVAL counts. A plain value: no
// heap, no virtuals, copied by value. Digits are kept as 18 base-100 pairs,
// most significant first. Every operation works in place and reports failure
// by its result; a failing operation leaves the value as it was.
#pragma once

#include "classes/basic/zbasetypes.h"

class fcDecInt {
public:
    static constexpr int kDigits = 36;       // decimal digits of the magnitude
    static constexpr int kPairs = 18;        // bytes of two digits each
    static constexpr int kPackedBytes = 19;  // packed form: 0 nibble, 36 digits, sign

    fcDecInt() : sign(0), digits{} {}
    fcDecInt(int v) { fromInt32(v); }
    fcDecInt(long v) { fromInt64(v); }
    fcDecInt(const fcDecInt& other) = default;
    // A bad digit string or packed field leaves the new value 0.
    fcDecInt(const char* digitStr, int count, int sgn);
    explicit fcDecInt(const unsigned char* packed);
    ~fcDecInt() = default;

    fcDecInt& operator=(const fcDecInt& other) = default;
    fcDecInt& operator=(int v) { return fromInt32(v); }
    fcDecInt& operator=(long v) { return fromInt64(v); }
    fcDecInt& fromInt32(int v) { return fromInt64(long(v)); }
    fcDecInt& fromInt64(long v);
    int fromBCDStr(const char* digitStr, int count, int sgn);
    int fromPacked(const unsigned char* packed);

    int getSign() const { return sign; }
    int getLength() const;
    int getDigit(int i) const;
    // Both wrap when the value does not fit; ask fitsInInt32/64 first.
    int toInt32() const { return int(toInt64()); }
    long toInt64() const;
    bool fitsInInt32() const;
    bool fitsInInt64() const;
    int toBCDStr(char* out, int max, int keepLeadingZeros) const;
    unsigned char* toPacked(unsigned char* out) const;
    int compare(const fcDecInt& other) const;

    fcDecInt& negate() {
        sign = Int16(-sign);
        return *this;
    }
    int add(const fcDecInt& other);
    int subtract(const fcDecInt& other);
    int multiply(const fcDecInt& other);
    int divide(const fcDecInt& divisor, fcDecInt* remainder);
    int multPow10(int n);
    fcDecInt& divPow10(int n, fcDecInt* remainder);
    int round();

    // Digit strings hold one digit value (0 - 9) per byte, most significant
    // first, without leading zeros.
    static int compareBCDStr(const char* a, int la, const char* b, int lb);
    static int subtractBCDStr(char* a, int la, const char* b, int lb);

private:
    // Magnitude operations on the pairs, ignoring the sign.
    int do_add(const unsigned char* other);        // nonzero on carry out
    void do_subtract(const unsigned char* other);  // requires |this| >= |other|
    int do_increment();                            // nonzero on carry out
    int do_decrement();                            // nonzero on borrow out
    int compareMagnitude(const unsigned char* other) const;
    bool isZeroMagnitude() const;
    UInt64 lowMagnitude() const;  // the magnitude modulo 2^64
    void unpack(char* out36) const;
    void pack(const char* in36, int sgn);

    Int16 sign;
    unsigned char digits[kPairs];
};
