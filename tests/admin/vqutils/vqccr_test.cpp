// ctest-label: vq.cluster
// The repository's key-value answers as the service reads them.
#include <gtest/gtest.h>

#include "admin/vqutils/vqccrservice.h"

namespace {

// Splits an answer at its first two colons into version and value, taking just the final newline
// off the value; a missing piece or missing final newline gives version -1, which is how callers
// tell a failure from a valid empty value such as version 5 here.
TEST(VqCcrService, KeyValueAnswers) {
    struct Case {
        const char* why;
        std::string answer;
        int version;
        std::string value;
    } cases[] = {
        {"plain", "vget:3:value\n", 3, "value"},
        {"a value with colons is kept whole", "vget:4:a:b:c\n", 4, "a:b:c"},
        {"an empty value", "vget:5:\n", 5, ""},
        {"a value over two lines keeps its inner newline", "vget:6:a\nb\n", 6, "a\nb"},
        {"no final newline", "vget:3:value", -1, ""},
        {"too few pieces", "vget:3\n", -1, ""},
        {"nothing", "", -1, ""},
    };
    for (const auto& c : cases) {
        auto got = VqCcrService::parseKeyValue(c.answer);
        EXPECT_EQ(got.first, c.version) << c.why;
        EXPECT_EQ(got.second, c.value) << c.why;
    }
}

}  // namespace
