// ctest-label: restore
// The report's path encoder at the edge of its output buffer: the result and
// its terminating zero must fit, else -1.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/restore/restoresnapdiff.h"

TEST(SnapDiffEncode, OutputSizeLimits) {
    struct Case {
        const char* in;
        size_t size;
        int rc;
        const char* out;
    } cases[] = {
        {"", 1, 0, ""},
        {"", 0, -1, nullptr},
        {"ab", 3, 0, "ab"},
        {"ab", 2, -1, nullptr},
        {".", 4, 0, "%2E"},
        {".", 3, -1, nullptr},
        {"a.", 5, 0, "a%2E"},
        {"a.", 4, -1, nullptr},
        {"::::", 13, 0, "%3A%3A%3A%3A"},
    };
    for (const Case& c : cases) {
        // A guard byte past the given size must stay untouched.
        std::vector<char> buf(c.size + 1, '#');
        int rc = snapDiffPercentEncode(buf.data(), c.in, c.size);
        EXPECT_EQ(rc, c.rc) << c.in << " size " << c.size;
        EXPECT_EQ(buf[c.size], '#') << c.in << " size " << c.size;
        if (c.out != nullptr && rc == 0) {
            EXPECT_STREQ(buf.data(), c.out);
        }
    }
}
