// ctest-label: rt.cli
// The probes' strict number parsing: the whole text is the number, decimal
// or 0x hexadecimal with an optional sign where signed; blanks, a leading
// '+' or '-' on an unsigned value, octal and trailing bytes are refused.
#include "tests/tools/probeargs.h"

#include <gtest/gtest.h>

namespace {

TEST(ProbeArgs, SignedAndUnsignedNumbers) {
    const struct {
        const char* text;
        bool signedOk;
        int64_t signedValue;
        bool unsignedOk;
        uint64_t unsignedValue;
    } cases[] = {
        {"5", true, 5, true, 5},
        {"-5", true, -5, false, 0},
        {"+5", true, 5, false, 0},
        {"010", true, 10, true, 10},  // no octal
        {"0x1F", true, 31, true, 31},
        {"-0x10", true, -16, false, 0},
        {"18446744073709551615", false, 0, true, UINT64_MAX},
        {"9223372036854775807", true, INT64_MAX, true, 9223372036854775807ull},
        {"-9223372036854775808", true, INT64_MIN, false, 0},
        {" 5", false, 0, false, 0},
        {" -1", false, 0, false, 0},
        {"5 ", false, 0, false, 0},
        {"5x", false, 0, false, 0},
        {"0x", false, 0, false, 0},
        {"x5", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"18446744073709551616", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        int64_t s = 77;
        uint64_t u = 77;
        EXPECT_EQ(probeargs::parseInt64(c.text, &s), c.signedOk) << '"' << c.text << '"';
        if (c.signedOk) {
            EXPECT_EQ(s, c.signedValue) << c.text;
        }
        EXPECT_EQ(probeargs::parseUInt64(c.text, &u), c.unsignedOk) << '"' << c.text << '"';
        if (c.unsignedOk) {
            EXPECT_EQ(u, c.unsignedValue) << c.text;
        }
    }
    int i = 0;
    EXPECT_FALSE(probeargs::parseInt32("2147483648", &i));
    EXPECT_TRUE(probeargs::parseInt32("-2147483648", &i));
    EXPECT_EQ(i, INT32_MIN);
}

}  // namespace
