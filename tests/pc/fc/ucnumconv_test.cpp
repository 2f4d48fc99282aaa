// ctest-label: rt.num
// ucNumConv: integer texts of every width at and past their bounds (also
// against the C library on random texts), hexadecimal, mantissa/exponent
// splitting and doubles; a failing parse must leave its output untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "pc/fc/ucnumconv.h"

namespace {

// 0x5A5A fits a signed 16-bit integer, so it survives unchanged in widths 16, 32 and 64. In 8 bits
// it is cut to 0x5A, which is why the checks below treat that width separately.
const Int64 kUntouched = 0x5A5A;

// The type of v selects the char2Int overload, and so the range under test. v starts as the
// sentinel and is widened into *value on failure as well, so the caller can see whether a failing
// parse wrote anything.
template <typename T>
int parseInt(const std::string& text, Int64* value) {
    T v = T(kUntouched);
    int rc = ucNumConv::char2Int(text.data(), int(text.size()), &v);
    *value = v;
    return rc;
}

// Unsigned twin of parseInt: the sentinel goes in first and is copied out whatever the return
// code, widened without sign extension.
template <typename T>
int parseUint(const std::string& text, UInt64* value) {
    T v = T(kUntouched);
    int rc = ucNumConv::char2Uint(text.data(), int(text.size()), &v);
    *value = v;
    return rc;
}

// Turns a width known at run time into one of the template instances, so that tables and random
// rounds can mix widths. Any width other than 8, 16 or 32 is parsed as 64 bits.
int parseSignedWidth(int bits, const std::string& text, Int64* v) {
    switch (bits) {
        case 8: return parseInt<Int8>(text, v);
        case 16: return parseInt<Int16>(text, v);
        case 32: return parseInt<Int32>(text, v);
        default: return parseInt<Int64>(text, v);
    }
}

int parseUnsignedWidth(int bits, const std::string& text, UInt64* v) {
    switch (bits) {
        case 8: return parseUint<UInt8>(text, v);
        case 16: return parseUint<UInt16>(text, v);
        case 32: return parseUint<UInt32>(text, v);
        default: return parseUint<UInt64>(text, v);
    }
}

TEST(NumConv, SignedIntegers) {
    struct Case { int bits; const char* text; int rc; Int64 value; };
    // Digit count alone cannot decide overflow: "1999999999" and "2147483650" both have ten
    // digits, yet only the first fits 32 bits, while 22 digits with leading zeros still give
    // INT32_MAX. The negative bound reaches one further than the positive one, so each width is
    // tried on both sides.
    const Case cases[] = {
        {32, "-2147483648", 0, INT32_MIN}, {32, "2147483647", 0, INT32_MAX},
        {32, "2147483648", -1, 0},         {32, "-2147483649", -1, 0},
        {32, "+0007", 0, 7},               {32, "-", -1, 0},
        {32, "+", -1, 0},                  {32, "", -1, 0},
        {32, " 7", -1, 0},                 {32, "7 ", -1, 0},
        {32, "12a", -1, 0},                {32, "0", 0, 0},
        {32, "-000", 0, 0},                {32, "0000000000002147483647", 0, INT32_MAX},
        {32, "0x1F", -1, 0},               {32, "1999999999", 0, 1999999999},
        {32, "2147483650", -1, 0},         {32, "2100000000", 0, 2100000000},
        {32, "21474836470", -1, 0},        {8, "127", 0, 127},
        {8, "128", -1, 0},                 {8, "-128", 0, -128},
        {8, "-129", -1, 0},                {16, "32767", 0, 32767},
        {16, "-32768", 0, -32768},         {16, "32768", -1, 0},
        {64, "9223372036854775807", 0, INT64_MAX},
        {64, "-9223372036854775808", 0, INT64_MIN},
        {64, "9223372036854775808", -1, 0},
        {64, "-9223372036854775809", -1, 0},
        {64, "99999999999999999999", -1, 0},
    };
    for (const Case& c : cases) {
        Int64 v;
        int rc = parseSignedWidth(c.bits, c.text, &v);
        EXPECT_EQ(rc, c.rc) << c.bits << " bits: '" << c.text << "'";
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.bits << " bits: '" << c.text << "'";
        } else {
            // A failed parse must hand back the sentinel as the tested width stores it: 0x5A for 8
            // bits, 0x5A5A for the others.
            EXPECT_EQ(v, Int64(c.bits == 8 ? Int8(kUntouched) : kUntouched)) << "output touched: '" << c.text << "'";
        }
    }
    // Zero and negative lengths are errors even though the pointer leads to a valid digit, and v
    // must keep its 5.
    Int32 v = 5;
    EXPECT_EQ(ucNumConv::char2Int("7", 0, &v), -1);
    EXPECT_EQ(ucNumConv::char2Int("7", -1, &v), -1);
    EXPECT_EQ(v, 5);
    // The length bounds the text: "12" out of "123".
    EXPECT_EQ(ucNumConv::char2Int("123", 2, &v), 0);
    EXPECT_EQ(v, 12);
}

// strtoll on a strictly formed text, with the width's range.
bool referenceSigned(int bits, const std::string& text, Int64* out) {
    // Skips at most one sign. A text that ends there, being empty or a lone sign, has no digits
    // and is refused.
    size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size()) return false;
    // strtoll would skip leading blanks and stop quietly at trailing junk, so the form is checked
    // first; otherwise " 7" and "12a" would count as valid here.
    for (size_t k = i; k < text.size(); k++)
        if (text[k] < '0' || text[k] > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good text.
    errno = 0;
    long long v = strtoll(text.c_str(), nullptr, 10);
    if (errno) return false;
    // The 64-bit limits come from the constants because shifting 1LL by 63 and negating the result
    // does not fit a long long. For 8 bits the formula gives -128 and 127.
    long long lo = bits == 64 ? LLONG_MIN : -(1LL << (bits - 1)), hi = bits == 64 ? LLONG_MAX : (1LL << (bits - 1)) - 1;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

TEST(NumConv, SignedAgreesWithTheCLibrary) {
    std::mt19937_64 rng(3);
    const char alphabet[] = "0123456789";
    for (int round = 0; round < 40000; round++) {
        // Shifting 8 by 0 to 3 gives the widths 8, 16, 32 and 64.
        int bits = 8 << (rng() % 4);
        std::string text;
        int r = int(rng() % 10);
        // r is 0 to 9: 0 adds a plus, 1 adds a minus, and the other eight values leave the text
        // unsigned.
        if (r < 2) text += r ? '-' : '+';
        // Up to 21 digits runs past the 19 of the largest 64-bit value, so each width meets
        // overflow; a length of 0 gives empty texts and lone signs.
        int len = int(rng() % 22);
        for (int k = 0; k < len; k++) text += alphabet[rng() % 10];
        // About one text in fifty gets an invalid character, which may also land on the sign.
        if (rng() % 50 == 0 && !text.empty()) text[rng() % text.size()] = 'x';
        Int64 expect = 0, got = 0;
        bool ok = referenceSigned(bits, text, &expect);
        int rc = parseSignedWidth(bits, text, &got);
        ASSERT_EQ(rc, ok ? 0 : -1) << bits << " '" << text << "'";
        if (ok) {
            ASSERT_EQ(got, expect) << bits << " '" << text << "'";
        }
    }
}

TEST(NumConv, UnsignedIntegers) {
    struct Case { int bits; const char* text; int rc; UInt64 value; };
    // Decimal is limited by value but hexadecimal by digit count: "000" is fine in 16 bits, while
    // "0x0FFFF" fails with five digits although its value would fit. A bare "0x" is 0 in 8 bits
    // and an error in 16. Signs are refused, even a plus.
    const Case cases[] = {
        {16, "0x1F", 0, 31},        {16, "0X1f", 0, 31},        {16, "0x", -1, 0},
        {16, "65535", 0, 65535},    {16, "65536", -1, 0},       {16, "0xFFFF", 0, 65535},
        {16, "0x10000", -1, 0},     {16, "0x0FFFF", -1, 0},     {16, "0xG", -1, 0},
        {16, "-1", -1, 0},          {16, "+1", -1, 0},          {16, "", -1, 0},
        {16, "000", 0, 0},          {8, "255", 0, 255},         {8, "256", -1, 0},
        {8, "0x", 0, 0},            {8, "0xff", 0, 255},        {8, "0x100", -1, 0},
        {32, "4294967295", 0, 4294967295u},                      {32, "4294967296", -1, 0},
        {32, "0xFFFFFFFF", 0, 4294967295u},                      {32, "0x100000000", -1, 0},
        {64, "18446744073709551615", 0, UINT64_MAX},             {64, "18446744073709551616", -1, 0},
        {64, "0xFFFFFFFFFFFFFFFF", 0, UINT64_MAX},               {64, "0x10000000000000000", -1, 0},
        {64, "0", 0, 0},            {64, "x1", -1, 0},          {64, "1 ", -1, 0},
    };
    for (const Case& c : cases) {
        UInt64 v;
        int rc = parseUnsignedWidth(c.bits, c.text, &v);
        EXPECT_EQ(rc, c.rc) << c.bits << " bits: '" << c.text << "'";
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.bits << " bits: '" << c.text << "'";
        } else {
            EXPECT_EQ(v, UInt64(c.bits == 8 ? UInt8(kUntouched) : kUntouched)) << "output touched: '" << c.text << "'";
        }
    }
}

TEST(NumConv, DecimalAndHexadecimalDirectly) {
    UInt8 u8 = 9;
    EXPECT_EQ(ucNumConv::hex_char2_uint("", 0, &u8), 0);  // no digits read as 0
    EXPECT_EQ(u8, 0);
    UInt16 u16 = 9;
    EXPECT_EQ(ucNumConv::hex_char2_uint("", 0, &u16), -1);
    EXPECT_EQ(ucNumConv::hex_char2_uint("aB", 2, &u16), 0);
    EXPECT_EQ(u16, 0xAB);
    UInt32 u32 = 9;
    // Nine hexadecimal digits are one more than 32 bits can hold; the 17-digit text below does the
    // same to 64 bits.
    EXPECT_EQ(ucNumConv::hex_char2_uint("123456789", 9, &u32), -1);
    EXPECT_EQ(ucNumConv::hex_char2_uint("deadBEEF", 8, &u32), 0);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    UInt64 u64 = 9;
    EXPECT_EQ(ucNumConv::hex_char2_uint("0123456789abcdef", 16, &u64), 0);
    EXPECT_EQ(u64, 0x0123456789ABCDEFull);
    EXPECT_EQ(ucNumConv::hex_char2_uint("0123456789abcdef0", 17, &u64), -1);
    EXPECT_EQ(ucNumConv::dec_char2_uint("", 0, &u64), -1);
    EXPECT_EQ(ucNumConv::dec_char2_uint("0x10", 4, &u64), -1);  // no prefix here
    EXPECT_EQ(ucNumConv::dec_char2_uint("00012", 5, &u64), 0);
    EXPECT_EQ(u64, 12u);
    EXPECT_EQ(ucNumConv::dec_char2_uint("256", 3, &u8), -1);
    EXPECT_EQ(u8, 0);
}

TEST(NumConv, UncheckedHexAndHexOut) {
    unsigned long v = 1;
    EXPECT_EQ(ucNumConv::char2hex("1aF", 3, &v), 0);
    EXPECT_EQ(v, 0x1AFul);
    // The bad character still takes up its four bits: 1, 0, 2 gives 0x102 rather than 0x12.
    EXPECT_EQ(ucNumConv::char2hex("1z2", 3, &v), 0);  // a non-digit counts as 0
    EXPECT_EQ(v, 0x102ul);
    EXPECT_EQ(ucNumConv::char2hex("", 0, &v), 0);
    EXPECT_EQ(v, 0ul);

    struct Case { unsigned long value; int n; const char* text; };
    // The count n fixes the width of the output: the lowest n digits are written in upper case, so
    // 0xABC becomes "BC" with n = 2 and "00ABC" with n = 5. Counts above the 16 digits of a 64-bit
    // value are padded with zeros too.
    const Case cases[] = {{0xABCul, 3, "ABC"},  {0xABCul, 2, "BC"},   {0xABCul, 5, "00ABC"},
                          {0ul, 1, "0"},         {ULONG_MAX, 16, "FFFFFFFFFFFFFFFF"},
                          {0x1ul, 18, "000000000000000001"}};
    for (const Case& c : cases) {
        // 24 bytes hold the longest case, 18 digits, and leave a '#' behind it to show a write
        // past n.
        char out[24];
        memset(out, '#', sizeof out);
        EXPECT_EQ(ucNumConv::hex2Char(c.value, out, c.n), out);
        EXPECT_EQ(std::string(out, size_t(c.n)), c.text);
        EXPECT_EQ(out[c.n], '#');  // no terminator
    }
    char out[4] = {'#', '#', '#', '#'};
    // A count of 0 must write nothing at all.
    ucNumConv::hex2Char(0xF, out, 0);
    EXPECT_EQ(out[0], '#');
}

TEST(NumConv, MantissaAndExponent) {
    struct Case { const char* text; int maxDigits; int rc; int sign; const char* digits; int nFrac; int exponent; };
    // The value is sign * digits * 10^(exponent - nFrac), with leading zeros dropped from digits.
    // "-007.250" gives -1, "7250" and 3, that is -7.250; "0.00123456" cut to three digits gives
    // "123" and 5, that is 0.00123. A zero has sign 0, no digits and nFrac 0 but keeps its
    // exponent. The exponent is limited by value, 9999 at most, not by its number of digits.
    const Case cases[] = {
        {"1.5E3", 30, 0, 1, "15", 1, 3},
        {"-0.0", 30, 0, 0, "", 0, 0},
        {"0", 30, 0, 0, "", 0, 0},
        {".", 30, -1, 0, "", 0, 0},
        {"1e", 30, -1, 0, "", 0, 0},
        {"1e+0003", 30, 0, 1, "1", 0, 3},
        {"1e-0003", 30, 0, 1, "1", 0, -3},
        {"1e10000", 30, -1, 0, "", 0, 0},
        {"1e9999", 30, 0, 1, "1", 0, 9999},
        {"1e00000", 30, 0, 1, "1", 0, 0},
        {"12abc", 30, -1, 0, "", 0, 0},
        {"1.2.3", 30, -1, 0, "", 0, 0},
        {"-", 30, -1, 0, "", 0, 0},
        {"+.5", 30, 0, 1, "5", 1, 0},
        {"0.05", 30, 0, 1, "5", 2, 0},
        {"100", 30, 0, 1, "100", 0, 0},
        {"-007.250", 30, 0, -1, "7250", 3, 0},
        {"5.", 30, 0, 1, "5", 0, 0},
        {"1e+", 30, -1, 0, "", 0, 0},
        {"1e5x", 30, -1, 0, "", 0, 0},
        {"1E-2", 30, 0, 1, "1", 0, -2},
        {"0.000e5", 30, 0, 0, "", 0, 5},
        {"12345", 3, -1, 0, "", 0, 0},         // the integer part is too long
        {"123.456", 4, 0, 1, "1234", 1, 0},    // surplus fraction digits are ignored
        {"0.00123456", 3, 0, 1, "123", 5, 0},  // dropped leading zeros still count
        {"1 ", 30, -1, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        // No case expects 77 in any of the four outputs, so a 77 that is still there proves that
        // nothing was written.
        int sign = 77, nDigits = 77, nFrac = 77, exponent = 77;
        char digits[40];
        memset(digits, '#', sizeof digits);
        int rc = ucNumConv::char2MantExp(c.text, int(strlen(c.text)), c.maxDigits, &sign, digits,
                                         &nDigits, &nFrac, &exponent);
        EXPECT_EQ(rc, c.rc) << c.text;
        if (c.rc != 0) {
            EXPECT_TRUE(sign == 77 && nDigits == 77 && nFrac == 77 && exponent == 77 && digits[0] == '#')
                << "output touched: " << c.text;
            // The remaining checks must be skipped after a failure: nDigits is still 77 and would
            // read past the 40 bytes of digits.
            continue;
        }
        EXPECT_EQ(sign, c.sign) << c.text;
        EXPECT_EQ(std::string(digits, size_t(nDigits)), c.digits) << c.text;
        // The digits are delimited by nDigits alone; no terminator may follow them.
        EXPECT_EQ(digits[nDigits], '#') << c.text;
        EXPECT_EQ(nFrac, c.nFrac) << c.text;
        EXPECT_EQ(exponent, c.exponent) << c.text;
    }
}

TEST(NumConv, Doubles) {
    struct Case { const char* text; int rc; double value; };
    // Range is judged on the whole number: the 30-digit text with e-330 is about 1.2e-301 and
    // passes, though 1e-330 alone is too small for a double. Zero is accepted although other
    // values below DBL_MIN are refused. "-0" compares equal to 0.0 whichever sign the result has.
    const Case cases[] = {
        {"1e308", 0, 1e308},
        {"1e-308", -1, 0},  // below the smallest normal double
        {"2.2250738585072014e-308", 0, DBL_MIN},
        {"1.7976931348623157e308", 0, DBL_MAX},
        {"1.8e308", -1, 0},
        {"0.000", 0, 0.0},
        {"-0", 0, 0.0},
        {"-1.5", 0, -1.5},
        {"3.3", 0, 3.3},  // one rounding: not 3.3000000000000003
        {"0.1", 0, 0.1},
        {"123456789012345678901234567890e-330", 0, 1.2345678901234568e-301},
        {"1e", -1, 0},
        {"abc", -1, 0},
    };
    for (const Case& c : cases) {
        double v = 42.0;
        EXPECT_EQ(ucNumConv::char2Double(c.text, int(strlen(c.text)), &v), c.rc) << c.text;
        // The comparison is exact, with no tolerance, so an error in the last bit fails; after an
        // error the initial 42.0 must remain.
        EXPECT_EQ(v, c.rc ? 42.0 : c.value) << c.text;
    }

    // Texts of up to 17 significant digits read exactly as the C library reads them.
    std::mt19937_64 rng(9);
    for (int round = 0; round < 20000; round++) {
        std::string text = (rng() & 1) ? "-" : "";
        int intDigits = int(rng() % 10), fracDigits = int(rng() % 10);
        // A first digit of 1 to 9 keeps the number away from zero, which char2Double accepts but
        // the inRange test below would count as out of range.
        text += char('1' + rng() % 9);
        for (int k = 0; k < intDigits; k++) text += char('0' + rng() % 10);
        if (fracDigits) {
            text += '.';
            for (int k = 0; k < fracDigits; k++) text += char('0' + rng() % 10);
        }
        if (rng() % 3) {
            text += 'e';
            // Exponents run from -300 to 299. The smallest magnitude, 1e-300, is still normal,
            // while ten integer digits with e299 can exceed DBL_MAX, so the out-of-range rounds
            // are overflows.
            text += std::to_string(int(rng() % 600) - 300);
        }
        double expect = strtod(text.c_str(), nullptr), got = 0;
        // On overflow strtod returns infinity, which fails the upper comparison, and char2Double
        // must then report -1.
        bool inRange = std::fabs(expect) >= DBL_MIN && std::fabs(expect) <= DBL_MAX;
        ASSERT_EQ(ucNumConv::char2Double(text.data(), int(text.size()), &got), inRange ? 0 : -1) << text;
        if (inRange) {
            ASSERT_EQ(got, expect) << text;
        }
    }
}

}  // namespace
