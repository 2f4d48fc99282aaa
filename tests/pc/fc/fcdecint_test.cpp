// ctest-label: rt.dec
// fcDecInt: construction, digit strings and the packed form, and the
// arithmetic checked against 128-bit integers (10^36 fits in them) on random
// operands of every length, with the failures that must leave a value alone.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "pc/fc/fcdecint.h"

namespace {

// Runs each fcDecInt operation next to the same calculation on built-in 128-bit integers and
// compares the two as decimal text. fromText and fromI128 build the operands, and the two toText
// overloads bring both sides into one form. Tables of fixed cases cover signs, zero and the limits
// of plus and minus 10^36 - 1, while seeded random loops cover the ground between. Because text
// shows zero without a sign, the tests query getSign separately where a result is zero.
typedef __int128 I128;

// Built by multiplication because the language has no literals of this size. The 128-bit type
// reaches about 1.7 * 10^38, so adding or subtracting two values below the limit cannot overflow
// it.
const I128 kLimit = [] {
    I128 v = 1;
    for (int i = 0; i < 36; i++) v *= 10;
    return v;
}();  // 10^36

// The digits are passed as values 0 to 9 rather than characters, with the sign given separately.
// An empty text gives a count of 0 and so the value zero. A refused input fails the test, but the
// function still returns.
fcDecInt fromText(const std::string& text) {
    int sign = 1;
    size_t i = 0;
    if (!text.empty() && text[0] == '-') sign = -1, i = 1;
    std::string digits;
    for (; i < text.size(); i++) digits += char(text[i] - '0');
    fcDecInt d;
    EXPECT_EQ(d.fromBCDStr(digits.data(), int(digits.size()), sign), 0) << text;
    return d;
}

// With a last argument of 0, toBCDStr writes no leading zeros and returns 0 for the value zero.
// That case becomes "0" and drops the sign, so a zero with a wrong sign would look correct here.
std::string toText(const fcDecInt& d) {
    char digits[36];
    int n = d.toBCDStr(digits, 36, 0);
    std::string s = d.getSign() < 0 ? "-" : "";
    for (int i = 0; i < n; i++) s += char('0' + digits[i]);
    return n ? s : "0";
}

// Digits come off the low end and are put in front of the text, so 120 grows as "0", "20", "120".
// The loop would produce nothing for zero, which is why zero is answered first.
std::string toText(I128 v) {
    if (v == 0) return "0";
    bool neg = v < 0;
    unsigned __int128 m = neg ? (unsigned __int128)(-v) : (unsigned __int128)v;
    std::string s;
    while (m) s.insert(s.begin(), char('0' + int(m % 10))), m /= 10;
    return neg ? "-" + s : s;
}

fcDecInt fromI128(I128 v) { return fromText(toText(v)); }

// With n = 36 this is the largest magnitude an fcDecInt accepts.
std::string nines(int n) { return std::string(size_t(n), '9'); }

// Random values of random length, so that carries cross every pair.
I128 randomValue(std::mt19937_64& rng) {
    // The length runs from 0 to 36, so zero and full-length values both occur.
    int len = int(rng() % 37);
    I128 v = 0;
    for (int i = 0; i < len; i++) v = v * 10 + I128(rng() % 10);
    // About one value in seven is replaced by one of the three largest magnitudes, where a small
    // addition or multiplication already overflows.
    if (rng() % 7 == 0) v = kLimit - 1 - I128(rng() % 3);  // near the top
    return (rng() & 1) ? -v : v;
}

TEST(DecInt, IntegersAndTheirLimits) {
    struct Case { const char* name; long v; const char* text; bool fits32, fits64; };
    const Case cases[] = {
        {"zero", 0, "0", true, true},
        {"int32 max", 2147483647L, "2147483647", true, true},
        {"int32 min", -2147483648L, "-2147483648", true, true},
        {"past int32 max", 2147483648L, "2147483648", false, true},
        {"past int32 min", -2147483649L, "-2147483649", false, true},
        {"int64 max", LONG_MAX, "9223372036854775807", false, true},
        {"int64 min", LONG_MIN, "-9223372036854775808", false, true},
    };
    for (const Case& c : cases) {
        fcDecInt d(c.v);
        EXPECT_EQ(toText(d), c.text) << c.name;
        EXPECT_EQ(d.fitsInInt32(), c.fits32) << c.name;
        EXPECT_EQ(d.fitsInInt64(), c.fits64) << c.name;
        EXPECT_EQ(d.toInt64(), c.v) << c.name;
        // The narrow conversion is compared only where the value fits, since the cast of the
        // expected value would lose digits otherwise.
        if (c.fits32) {
            EXPECT_EQ(d.toInt32(), int(c.v)) << c.name;
        }
    }
    EXPECT_EQ(toText(fcDecInt(INT_MIN)), "-2147483648");
    fcDecInt d;
    d = 42;
    EXPECT_EQ(toText(d), "42");
    d = -7L;
    EXPECT_EQ(toText(d), "-7");

    // One past the 64-bit bounds, and values that only wrap into range.
    EXPECT_FALSE(fromText("9223372036854775808").fitsInInt64());
    EXPECT_FALSE(fromText("-9223372036854775809").fitsInInt64());
    EXPECT_FALSE(fromText("18446744073709551616").fitsInInt64());  // wraps to 0
    EXPECT_FALSE(fromText("100000000000000000000000000000000000").fitsInInt32());
}

// Positions count from the left over 36 places with the number aligned right, so the four digits
// of 1234 sit at 32 to 35. Places in front of the number and positions outside 0 to 35 read as 0.
TEST(DecInt, ReadingDigits) {
    fcDecInt d = fromText("-1234");
    EXPECT_EQ(d.getSign(), -1);
    EXPECT_EQ(d.getLength(), 4);
    EXPECT_EQ(d.getDigit(32), 1);
    EXPECT_EQ(d.getDigit(35), 4);
    EXPECT_EQ(d.getDigit(0), 0);
    EXPECT_EQ(d.getDigit(36), 0);
    EXPECT_EQ(d.getDigit(-1), 0);
    EXPECT_EQ(fcDecInt().getLength(), 0);
    EXPECT_EQ(fromText(nines(36)).getLength(), 36);
}

TEST(DecInt, DigitStringInput) {
    const char ok[] = {0, 0, 1, 2, 3};
    // Starts from a nonzero value, so that the zero inputs have to overwrite something.
    fcDecInt d(7);
    EXPECT_EQ(d.fromBCDStr(ok, 5, -1), 0);
    EXPECT_EQ(toText(d), "-123");
    // A sign of -1 with nothing but zeros must still give sign 0, or there would be two different
    // zeros.
    EXPECT_EQ(d.fromBCDStr(ok, 2, -1), 0);  // only zeros
    EXPECT_EQ(d.getSign(), 0);
    EXPECT_EQ(d.fromBCDStr(ok, 0, 1), 0);
    EXPECT_EQ(d.getSign(), 0);

    // 40 digits of which 36 are significant are fine; 37 significant are not.
    std::string forty(4, char(0));
    forty += std::string(36, char(9));
    EXPECT_EQ(d.fromBCDStr(forty.data(), 40, 1), 0);
    EXPECT_EQ(toText(d), nines(36));

    struct Bad { const char* name; std::string digits; int count; };
    const Bad bad[] = {
        {"37 significant digits", std::string(37, char(1)), 37},
        {"a digit byte above 9", std::string("\x01\x0A", 2), 2},
        {"a character, not a digit value", "12", 2},
        {"a byte above 127", std::string("\x01\xFF", 2), 2},
        {"a negative count", std::string("\x01", 1), -1},
    };
    // Each refused input must return -1 and leave the earlier -55 in place. The character "1" is
    // refused because its byte is 49. The byte 0xFF matters because it is negative where char is
    // signed, so a test for values above 9 alone would let it through.
    for (const Bad& b : bad) {
        fcDecInt v = fromText("-55");
        EXPECT_EQ(v.fromBCDStr(b.digits.data(), b.count, 1), -1) << b.name;
        EXPECT_EQ(toText(v), "-55") << b.name;
    }
    fcDecInt v(5);
    EXPECT_EQ(v.fromBCDStr(nullptr, 1, 1), -1);
    EXPECT_EQ(toText(v), "5");
    // A constructor has no return code, so refused digits leave the new value at zero.
    EXPECT_EQ(toText(fcDecInt(std::string(37, char(1)).data(), 37, 1)), "0");
}

TEST(DecInt, DigitStringOutput) {
    char out[40];
    // The filler 0x55 is not a digit value, so it shows where writing stopped.
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(fcDecInt().toBCDStr(out, 36, 0), 0);
    EXPECT_EQ(out[0], 0x55);  // nothing written
    // With a last argument of 1 the output is padded with leading zeros to the full width, so even
    // zero fills 36 places.
    EXPECT_EQ(fcDecInt().toBCDStr(out, 36, 1), 36);
    for (int i = 0; i < 36; i++) EXPECT_EQ(out[i], 0);
    EXPECT_EQ(out[36], 0x55);

    EXPECT_EQ(fromText("-9081").toBCDStr(out, 36, 0), 4);
    EXPECT_EQ(std::string(out, 4), std::string("\x09\x00\x08\x01", 4));
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(fromText("9081").toBCDStr(out, 2, 0), 2);  // at most max digits
    EXPECT_EQ(out[2], 0x55);
    // A negative limit acts like no room at all and gives a length of 0.
    EXPECT_EQ(fromText("9081").toBCDStr(out, -3, 0), 0);
}

TEST(DecInt, PackedForm) {
    // The 19 bytes hold 38 half bytes: one leading half byte, 36 digits and the sign. The last
    // byte therefore pairs the final digit with the sign, and -1 ends in 0x1D.
    unsigned char packed[19];
    fcDecInt(-1).toPacked(packed);
    unsigned char expect[19] = {};
    expect[18] = 0x1D;
    EXPECT_EQ(memcmp(packed, expect, 19), 0);
    fcDecInt back(packed);
    EXPECT_EQ(toText(back), "-1");

    fcDecInt(0).toPacked(packed);
    EXPECT_EQ(packed[18], 0x0C);  // zero is positive

    // The digits sit in nibbles 1 - 36: the first digit in the low half of byte 0.
    fromText("1" + std::string(35, '0')).toPacked(packed);
    EXPECT_EQ(packed[0], 0x01);
    fromText("12345").toPacked(packed);
    EXPECT_EQ(packed[16], 0x12);
    EXPECT_EQ(packed[17], 0x34);
    EXPECT_EQ(packed[18], 0x5C);

    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; i++) {
        I128 v = randomValue(rng);
        // The target starts at 5, so a fromPacked that reported success without storing anything
        // would be noticed.
        fcDecInt d = fromI128(v), e(5);
        d.toPacked(packed);
        ASSERT_EQ(e.fromPacked(packed), 0);
        ASSERT_EQ(toText(e), toText(v));
    }

    struct Case { const char* name; int byte; unsigned char value; int rc; const char* result; };
    const Case cases[] = {
        {"sign F is positive", 18, 0x3F, 0, "3"},
        {"sign C is positive", 18, 0x3C, 0, "3"},
        {"sign D is negative", 18, 0x3D, 0, "-3"},
        {"sign A is refused", 18, 0x3A, -1, "77"},
        {"sign 9 is refused", 18, 0x39, -1, "77"},
        {"digit nibble A is refused", 18, 0xAC, -1, "77"},
        {"leading nibble above 9 is refused", 0, 0xA0, -1, "77"},
        {"leading nibble is checked, not used", 0, 0x90, 0, "0"},
        {"zero with sign D is plain zero", 18, 0x0D, 0, "0"},
    };
    // Each case starts from a packed zero and changes one byte. The 0x0C goes in first because
    // most cases replace that same byte. After a refusal the value must still be 77.
    for (const Case& c : cases) {
        unsigned char p[19] = {};
        p[18] = 0x0C;
        p[c.byte] = c.value;
        fcDecInt d(77);
        EXPECT_EQ(d.fromPacked(p), c.rc) << c.name;
        EXPECT_EQ(toText(d), c.result) << c.name;
        // Text cannot tell a negative zero from a plain one, so the sign is checked directly.
        if (c.rc == 0 && toText(d) == "0") {
            EXPECT_EQ(d.getSign(), 0) << c.name;
        }
    }
    fcDecInt d(77);
    EXPECT_EQ(d.fromPacked(nullptr), -1);
    EXPECT_EQ(toText(d), "77");
}

// The expected results are exactly -1, 0 or 1. Between two negatives the larger magnitude is the
// smaller value, and 10 against 9 shows that the number of digits counts before the leading digit.
TEST(DecInt, Compare) {
    struct Case { const char* a; const char* b; int expect; };
    const Case cases[] = {{"-5", "-3", -1}, {"0", "1", -1}, {"1", "0", 1},   {"-1", "0", -1},
                          {"7", "7", 0},    {"-7", "-7", 0}, {"-1", "1", -1}, {"10", "9", 1},
                          {"-10", "-9", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(fromText(c.a).compare(fromText(c.b)), c.expect) << c.a << " vs " << c.b;
}

TEST(DecInt, SumAndDifference) {
    struct Case { const char* op; std::string a, b; int rc; std::string result; };
    const Case cases[] = {
        {"add", nines(36), "1", -1, nines(36)},
        {"add", "-" + nines(36), "-1", -1, "-" + nines(36)},
        {"add", "5", "-5", 0, "0"},
        {"add", "-3", "10", 0, "7"},
        {"add", "3", "-10", 0, "-7"},
        {"add", "0", "-4", 0, "-4"},
        {"add", nines(36), "-" + nines(36), 0, "0"},
        {"sub", "0", "3", 0, "-3"},
        {"sub", "3", "5", 0, "-2"},
        {"sub", "-3", "-5", 0, "2"},
        {"sub", "5", "5", 0, "0"},
        {"sub", "0", "-3", 0, "3"},
        {"sub", "0", "0", 0, "0"},
        {"sub", nines(36), "-1", -1, nines(36)},
        {"sub", "-" + nines(36), "1", -1, "-" + nines(36)},
    };
    for (const Case& c : cases) {
        // The left operand receives the result. On overflow the call returns -1 and the operand
        // must read as before, which is why the failing cases expect their own first value back.
        fcDecInt a = fromText(c.a);
        int rc = std::string(c.op) == "add" ? a.add(fromText(c.b)) : a.subtract(fromText(c.b));
        EXPECT_EQ(rc, c.rc) << c.a << " " << c.op << " " << c.b;
        EXPECT_EQ(toText(a), c.result) << c.a << " " << c.op << " " << c.b;
        if (c.result == "0") {
            EXPECT_EQ(a.getSign(), 0);
        }
    }

    std::mt19937_64 rng(1);
    for (int i = 0; i < 20000; i++) {
        I128 x = randomValue(rng), y = randomValue(rng);
        // Runs the same pair through both operations, with a fresh left operand each time because
        // the call changes it.
        for (int sub = 0; sub < 2; sub++) {
            I128 exact = sub ? x - y : x + y;
            fcDecInt a = fromI128(x);
            int rc = sub ? a.subtract(fromI128(y)) : a.add(fromI128(y));
            // The range is symmetric, so 10^36 itself is out on both sides and 10^36 - 1 is in.
            bool over = exact >= kLimit || exact <= -kLimit;
            ASSERT_EQ(rc, over ? -1 : 0) << toText(x) << (sub ? " - " : " + ") << toText(y);
            ASSERT_EQ(toText(a), toText(over ? x : exact)) << toText(x) << (sub ? " - " : " + ") << toText(y);
        }
    }
}

TEST(DecInt, ProductAgreesAndAFailureChangesNothing) {
    std::mt19937_64 rng(2);
    for (int i = 0; i < 20000; i++) {
        I128 x = randomValue(rng), y = randomValue(rng);
        // Two long random factors nearly always overflow. A factor between -500 and 499 lets many
        // products end just below or just above the limit.
        if (i % 3 == 0) y = I128(rng() % 1000) - 500;  // small multipliers reach the top
        I128 ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
        // The product could exceed even 128 bits, so the test divides instead. With a limit of 100
        // and ay = 7, 99 / 7 is 14: 14 * 7 = 98 fits and 15 * 7 = 105 does not. The checks for
        // nonzero factors come first and prevent a division by zero.
        bool over = ax && ay && ax > (kLimit - 1) / ay;
        fcDecInt a = fromI128(x);
        int rc = a.multiply(fromI128(y));
        ASSERT_EQ(rc, over ? -1 : 0) << toText(x) << " * " << toText(y);
        ASSERT_EQ(toText(a), toText(over ? x : x * y)) << toText(x) << " * " << toText(y);
    }
    struct Case { std::string a, b; int rc; std::string result; };
    // 10^18 * 10^17 is 10^35 with 36 digits and fits, while one more zero gives 10^36 and fails.
    // The square of eighteen nines is 10^36 - 2 * 10^18 + 1, a full-length result that still fits.
    const Case cases[] = {
        {"0", "-5", 0, "0"},
        {"-5", "0", 0, "0"},
        {"-4", "-25", 0, "100"},
        {"1" + std::string(18, '0'), "1" + std::string(17, '0'), 0, "1" + std::string(35, '0')},
        {"1" + std::string(18, '0'), "1" + std::string(18, '0'), -1, "1" + std::string(18, '0')},
        {nines(36), "-1", 0, "-" + nines(36)},
        {nines(18), nines(18), 0, nines(17) + "8" + std::string(17, '0') + "1"},
        {nines(36), "2", -1, nines(36)},
    };
    for (const Case& c : cases) {
        fcDecInt a = fromText(c.a);
        EXPECT_EQ(a.multiply(fromText(c.b)), c.rc) << c.a << " * " << c.b;
        EXPECT_EQ(toText(a), c.result) << c.a << " * " << c.b;
    }
}

// Quotients are cut toward zero and the remainder takes the dividend's sign, so -7 / 2 is -3 with
// remainder -1. C++ integers follow the same rule, which lets the random part compare with / and %
// directly.
TEST(DecInt, QuotientAndRemainder) {
    struct Case { const char* a; const char* b; const char* q; const char* r; };
    const Case cases[] = {
        {"7", "2", "3", "1"},
        {"-7", "2", "-3", "-1"},
        {"7", "-2", "-3", "1"},  // the remainder keeps the dividend's sign
        {"-7", "-2", "3", "-1"},
        {"3", "7", "0", "3"},
        {"-3", "7", "0", "-3"},
        {"0", "7", "0", "0"},
        {"100", "10", "10", "0"},
        {"1000000000000", "1", "1000000000000", "0"},
        {"1005", "5", "201", "0"},
    };
    for (const Case& c : cases) {
        fcDecInt a = fromText(c.a), rem(99);
        EXPECT_EQ(a.divide(fromText(c.b), &rem), 0) << c.a << " / " << c.b;
        EXPECT_EQ(toText(a), c.q) << c.a << " / " << c.b;
        EXPECT_EQ(toText(rem), c.r) << c.a << " / " << c.b;
    }
    fcDecInt a(5), rem(9);
    // Division by zero must leave both the dividend and the remainder argument as they were.
    EXPECT_EQ(a.divide(fcDecInt(), &rem), -1);
    EXPECT_EQ(toText(a), "5");
    EXPECT_EQ(toText(rem), "9");
    EXPECT_EQ(a.divide(fcDecInt(2), nullptr), 0);
    EXPECT_EQ(toText(a), "2");

    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; i++) {
        I128 x = randomValue(rng), y = randomValue(rng);
        // Every second divisor is below 100000 in magnitude, which makes long quotients common.
        // With two values of random length the quotient is often just zero.
        if (i % 2) y = I128(rng() % 100000) * ((rng() & 1) ? 1 : -1);
        // The reference division would be undefined for a zero divisor.
        if (y == 0) continue;
        fcDecInt q = fromI128(x), r;
        ASSERT_EQ(q.divide(fromI128(y), &r), 0);
        ASSERT_EQ(toText(q), toText(x / y)) << toText(x) << " / " << toText(y);
        ASSERT_EQ(toText(r), toText(x % y)) << toText(x) << " % " << toText(y);
    }
}

// When the operand is the object being changed, its digits must not be overwritten before they
// have been used.
TEST(DecInt, OperandsMayBeTheValueItself) {
    fcDecInt a(12);
    a.add(a);
    EXPECT_EQ(toText(a), "24");
    a.multiply(a);
    EXPECT_EQ(toText(a), "576");
    a.subtract(a);
    EXPECT_EQ(a.getSign(), 0);
    fcDecInt b(-17);
    EXPECT_EQ(b.divide(fcDecInt(5), &b), 0);  // the remainder lands last
    EXPECT_EQ(toText(b), "-2");
    fcDecInt c(17), d(5);
    // Here d is both divisor and remainder, so it has to be read completely before the remainder
    // is stored: 17 / 5 gives 3, and d ends as 2.
    EXPECT_EQ(c.divide(d, &d), 0);
    EXPECT_EQ(toText(c), "3");
    EXPECT_EQ(toText(d), "2");
}

TEST(DecInt, PowersOfTen) {
    struct Case { std::string a; int n; int rc; std::string result; };
    // A power of zero or less leaves the value alone and counts as success. Zero can be shifted by
    // 50 places because there is nothing to overflow, whereas 1 fits with 35 zeros and fails with
    // 36.
    const Case mult[] = {
        {nines(36), 1, -1, nines(36)},
        {nines(35), 1, 0, nines(35) + "0"},
        {"-12", 3, 0, "-12000"},
        {"12", 0, 0, "12"},
        {"12", -4, 0, "12"},
        {"0", 50, 0, "0"},
        {"1", 35, 0, "1" + std::string(35, '0')},
        {"1", 36, -1, "1"},
        {"1", 1000, -1, "1"},
    };
    for (const Case& c : mult) {
        fcDecInt a = fromText(c.a);
        EXPECT_EQ(a.multPow10(c.n), c.rc) << c.a << " * 10^" << c.n;
        EXPECT_EQ(toText(a), c.result) << c.a << " * 10^" << c.n;
    }

    struct Div { std::string a; int n; std::string q, r; };
    // The last n digits become the remainder with the dividend's sign: -12345 by 2 places splits
    // into -123 and -45. When n reaches the number of digits, the quotient is 0 and the whole
    // value is the remainder.
    const Div div[] = {
        {"-12345", 2, "-123", "-45"},
        {"12345", 0, "12345", "0"},
        {"12345", -3, "12345", "0"},
        {"12345", 40, "0", "12345"},
        {nines(36), 35, "9", nines(35)},
        {nines(36), 36, "0", nines(36)},
        {"-100", 2, "-1", "0"},
    };
    for (const Div& c : div) {
        // The remainder starts at 3, so the cases that expect 0 show that it is written even when
        // nothing is left over.
        fcDecInt a = fromText(c.a), rem(3);
        EXPECT_EQ(&a.divPow10(c.n, &rem), &a);
        EXPECT_EQ(toText(a), c.q) << c.a << " / 10^" << c.n;
        EXPECT_EQ(toText(rem), c.r) << c.a << " % 10^" << c.n;
        if (c.r == "0") {
            EXPECT_EQ(rem.getSign(), 0);
        }
    }
    fcDecInt a(123);
    a.divPow10(1, nullptr);
    EXPECT_EQ(toText(a), "12");
}

// The call moves the value one step away from zero: 12 becomes 13, -12 becomes -13, and 0 becomes
// 1. From 36 nines the carry leaves the range; the result is then nonzero and the value is zero,
// unlike a failed add, which keeps its operand.
TEST(DecInt, Round) {
    struct Case { std::string a; int rc; std::string result; };
    const Case cases[] = {
        {"0", 0, "1"},
        {"-12", 0, "-13"},
        {"12", 0, "13"},
        {"99", 0, "100"},
        {"-99", 0, "-100"},
        {nines(36), 1, "0"},
        {"-" + nines(36), 1, "0"},
    };
    for (const Case& c : cases) {
        fcDecInt a = fromText(c.a);
        EXPECT_EQ(a.round() != 0, c.rc != 0) << c.a;
        EXPECT_EQ(toText(a), c.result) << c.a;
        if (c.result == "0") {
            EXPECT_EQ(a.getSign(), 0) << c.a;
        }
    }
}

TEST(DecInt, DigitStringHelpers) {
    struct Cmp { std::string a, b; int expect; };
    // The length is given explicitly where a string contains a zero byte, because building it from
    // the bare literal would stop there. The third case shows that a longer string is greater
    // whatever its first digit: 9 is below 10.
    const Cmp cmp[] = {{"", "", 0},     {"\x01", "", 1},        {"\x09", std::string("\x01\x00", 2), -1},
                       {"\x05\x03", "\x05\x04", -1}, {"\x05\x04", "\x05\x04", 0}};
    for (const Cmp& c : cmp)
        EXPECT_EQ(fcDecInt::compareBCDStr(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size())),
                  c.expect);

    struct Sub { std::string a, b, result; };
    const Sub sub[] = {
        {std::string("\x01\x00\x00", 3), std::string("\x01", 1), std::string("\x09\x09", 2)},
        {std::string("\x05", 1), std::string("\x05", 1), ""},
        {std::string("\x01\x02\x03", 3), std::string("\x01\x02\x03", 3), ""},
        {std::string("\x09\x08\x07", 3), std::string("\x01\x02", 2), std::string("\x09\x07\x05", 3)},
        {std::string("\x01\x00\x05", 3), std::string("\x09\x06", 2), std::string("\x09", 1)},
    };
    for (const Sub& c : sub) {
        // The subtraction works in place on the first string, so each case uses a copy.
        std::string a = c.a;
        int n = fcDecInt::subtractBCDStr(&a[0], int(a.size()), c.b.data(), int(c.b.size()));
        // The returned length covers the digits left after leading zeros are dropped: 100 - 1
        // gives the two digits 99, and equal strings give length 0. In these cases the first
        // number is at least as large as the second.
        EXPECT_EQ(a.substr(0, size_t(n)), c.result);
    }
}

// Flipping the sign of zero must leave it at 0, which keeps a single form of zero.
TEST(DecInt, NegateKeepsZeroZero) {
    fcDecInt z;
    z.negate();
    EXPECT_EQ(z.getSign(), 0);
    EXPECT_EQ(toText(fcDecInt(5).negate()), "-5");
    EXPECT_EQ(toText(fcDecInt(-5).negate()), "5");
}

}  // namespace
