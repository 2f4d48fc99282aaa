// ctest-label: sql
// File heat: the decay by periods (whole and between), the attribute's
// count and factor, the divisor, NULL paths, the age in 64 bits, and the two
// settings read one by one, each checked (a bad value keeps its default with
// one warning) through a runner that answers like the configuration command.
#include "pc/sql/sqlxfheat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "pc/pcrulesexp.h"
#include "tests/pc/sql/xfhost.h"

namespace {

constexpr Int64 Day = 86400;

TEST(HeatDecay, ByPeriodsWithTheDefaults) {
    const struct {
        const char* why;
        Int64 age;
        UInt32 expected;
    } cases[] = {
        {"no age", 0, 1000},
        {"negative age", -5, 1000},
        {"one period", Day, 900},
        {"half a period", Day / 2, 950},
        {"ten periods", 10 * Day, 348},
        {"62 periods", 62 * Day, 1},
        {"63 periods", 63 * Day, 0},
        {"past 2^31 seconds stays cold", Int64(1) << 31, 0},
        {"past 2^32 seconds stays cold", (Int64(1) << 32) + 10, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(heatDecay(1000, c.age, 10, 1440), c.expected) << c.why;
    EXPECT_EQ(heatDecay(1000, 10 * Day, 0, 1440), 1000u) << "no loss";
    EXPECT_EQ(heatDecay(1000, 10 * Day, 10, 0), 1000u) << "no period";
    // Another loss is computed directly and agrees with a table built for it.
    EXPECT_EQ(heatDecay(1000, 2 * Day, 50, 1440), 250u);
    EXPECT_EQ(heatDecay(1000, 2 * Day, 10, 1440), 810u);
}

// The attribute: count 1000 big-endian, two unread bytes, then the factor.
std::string heatBytes(UInt32 count, UInt16 factor, int length = 8) {
    std::string b(size_t(length), '\0');
    const unsigned char v[8] = {UInt8(count >> 24), UInt8(count >> 16), UInt8(count >> 8),
                                UInt8(count), 0, 0, UInt8(factor >> 8), UInt8(factor)};
    std::memcpy(b.data(), v, size_t(length < 8 ? length : 8));
    return b;
}

std::string hex(const std::string& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class XfHeatTest : public XfQuery {
protected:
    std::string heat(const std::string& age, const std::string& attr, const std::string& div) {
        return eval("computeFileHeat(" + age + ", " + attr + ", " + div + ")");
    }
};

TEST_F(XfHeatTest, HeatFromTheAttribute) {
    fileHeatLossPercent = 10;
    fileHeatPeriod = 1440;
    const std::string one = "X'" + hex(heatBytes(1000, 1)) + "'";
    const std::string zeroFactor = "X'" + hex(heatBytes(1000, 0)) + "'";
    const std::string three = "X'" + hex(heatBytes(1000, 3)) + "'";
    const std::string shortAttr = "X'" + hex(heatBytes(1000, 1, 7)) + "'";
    const struct {
        const char* why;
        std::string age, attr, div;
        const char* expected;
    } cases[] = {
        {"divisor 4 at age 0", "0", one, "4", "250"},
        {"factor 0 counts as 1", "0", zeroFactor, "4", "250"},
        {"factor 3", "0", three, "2", "1500"},
        {"one period", "86400", one, "1", "900"},
        {"interval of two days", "INTERVAL '2' DAY", one, "1", "810"},
        {"divisor 0", "0", one, "0", "0"},
        {"negative divisor", "0", one, "-1", "0"},
        {"no attribute", "0", "NS", "1", "0"},
        {"seven bytes", "0", shortAttr, "1", "NULL"},
        {"seven bytes before the divisor", "0", shortAttr, "0", "NULL"},
        {"age of 2^31 seconds is cold", "2147483648", one, "1", "0"},
        {"2^32 seconds and a period are not one period", "4295053696", one, "1", "0"},
        {"NULL age", "NI", one, "1", "NULL"},
        {"NULL divisor", "0", one, "NI", "NULL"},
    };
    for (const auto& c : cases) {
        const std::string got = heat(c.age, c.attr, c.div);
        if (std::string(c.expected) == "NULL" || got.rfind("SQLERR", 0) == 0)
            EXPECT_EQ(got, c.expected) << c.why;
        else
            EXPECT_DOUBLE_EQ(std::stod(got), std::stod(c.expected)) << c.why;
    }
}

TEST_F(XfHeatTest, PreparationErrorsAndLevel) {
    EXPECT_EQ(heat("INTERVAL '1' YEAR", "S", "1"), "SQLERR -331");
    EXPECT_EQ(heat("S", "S", "1"), "SQLERR -331");
    EXPECT_EQ(heat("1", "N", "1"), "SQLERR -324");
    EXPECT_EQ(heat("1", "S", "S"), "SQLERR -322");
    EXPECT_EQ(eval("computeFileHeat(1, S)"), "SQLERR -349");
    ASSERT_EQ(prepareExpr("computeFileHeat(1, S, 1)"), 0);
    EXPECT_EQ(level(), 350);
}

// Answers each configuration reading from a table; an absent name fails
// with exit 1 and no output, as the stand-in command does.
std::map<std::string, std::string> answers;
class ConfigRunner : public VirtPosix {
public:
    FILE* open(const char* command, const char*, void**) override {
        const std::string line = command;
        const size_t q = line.find('\'');
        const std::string name = line.substr(q + 1, line.size() - q - 2);
        auto it = answers.find(name);
        failed = it == answers.end();
        text = failed ? "" : (getuid() == 0 ? it->second + "\n" : name + "  " + it->second + "\n");
        if (text.empty()) return fopen("/dev/null", "r");
        return fmemopen(text.data(), text.size(), "r");
    }
    int lastError() override { return 5; }
    int close(FILE* f, void*) override {
        fclose(f);
        return failed ? 1 << 8 : 0;
    }
    void release() override { released++; }
    std::string text;
    bool failed = false;
    int released = 0;
};
ConfigRunner runner;
VirtPosix* makeRunner() { return &runner; }

TEST(FileHeatSettings, EachReadOnItsOwn) {
    const struct {
        const char* why;
        std::map<std::string, std::string> config;
        int loss, period;
        int warnings;  // lines on the error stream
    } cases[] = {
        {"none configured", {}, 10, 1440, 0},
        {"both", {{"fileHeatLossPercent", "20"}, {"fileHeatPeriodMinutes", "60"}}, 20, 60, 0},
        {"only the period", {{"fileHeatPeriodMinutes", "1440"}}, 10, 1440, 0},
        {"only the period, another value", {{"fileHeatPeriodMinutes", "30"}}, 10, 30, 0},
        {"loss out of range", {{"fileHeatLossPercent", "1440"}}, 10, 1440, 1},
        {"loss not a number", {{"fileHeatLossPercent", "ten"}}, 10, 1440, 1},
        {"period zero", {{"fileHeatPeriodMinutes", "0"}}, 10, 1440, 1},
        {"loss 0 and 100 allowed", {{"fileHeatLossPercent", "100"}}, 100, 1440, 0},
        {"a value over two lines warns on one", {{"fileHeatLossPercent", "12\n34"}}, 10, 1440, 1},
        {"a bad value each: one line each",
         {{"fileHeatLossPercent", "-1"}, {"fileHeatPeriodMinutes", "x"}}, 10, 1440, 2},
        {"a bad loss does not stop the period",
         {{"fileHeatLossPercent", "5 5"}, {"fileHeatPeriodMinutes", "90"}}, 10, 90, 1},
    };
    for (const auto& c : cases) {
        answers = c.config;
        fileHeatLossPercent = 10;
        fileHeatPeriod = 1440;
        char* buf = nullptr;
        size_t len = 0;
        FILE* warn = open_memstream(&buf, &len);
        runner.released = 0;
        init_fileHeatParms(makeRunner, warn);
        fclose(warn);
        EXPECT_EQ(fileHeatLossPercent, c.loss) << c.why;
        EXPECT_EQ(fileHeatPeriod, c.period) << c.why;
        const std::string text(buf, len);
        free(buf);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.warnings) << c.why << ": " << text;
        EXPECT_EQ(runner.released, 2) << "one runner per reading";
    }
    // The shared table follows the settings read.
    answers = {{"fileHeatLossPercent", "50"}};
    fileHeatPeriod = 1440;
    init_fileHeatParms(makeRunner, nullptr);
    EXPECT_EQ(heatDecay(1000, Day, fileHeatLossPercent, fileHeatPeriod), 500u);
    answers.clear();
    fileHeatLossPercent = 10;
    init_fileHeatParms(makeRunner, nullptr);
}

// The settings belong to the first registration; later calls, with or
// without a runner, neither register again nor read again.
TEST(FileHeatSettings, ReadOnlyAtTheFirstRegistration) {
    registerExtendedFunctions();
    const int loss = fileHeatLossPercent, period = fileHeatPeriod;
    answers = {{"fileHeatLossPercent", "50"}, {"fileHeatPeriodMinutes", "60"}};
    runner.released = 0;
    EXPECT_EQ(sqlxFileHeat_use(makeRunner), sqlXfunFunction::find("computeFileHeat"));
    EXPECT_EQ(sqlxfuns_use(makeRunner), 0);
    EXPECT_EQ(runner.released, 0);
    EXPECT_EQ(fileHeatLossPercent, loss);
    EXPECT_EQ(fileHeatPeriod, period);
    answers.clear();
}

}  // namespace
