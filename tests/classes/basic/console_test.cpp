// ctest-label: rt.nls
// Console lines: severity names, tag detection, the level thresholds of the
// console stream and the system-log hook, newline removal and cutting, both
// stamp forms under POSIX TZ strings, and the shared non-ISO stamp clock.
#include "classes/basic/console.h"

#include <gtest/gtest.h>

#include <ctime>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/hires.h"
#include "tests/classes/basic/ematch.h"
#include "tests/classes/basic/scopedtz.h"
#include "tests/classes/basic/fdcapture.h"
#include "tests/classes/basic/hookrecords.h"

// The system-log hook is replaced here to watch what reaches it.
namespace {
// One call of the hook; the text is a copy, so it stays valid after the caller's buffer is gone.
struct SyslogCall {
    int priority;
    std::string text;
};
std::vector<SyslogCall> syslogCalls;
// While true, the array form of nothrow new below returns null for the whole program, so a test
// should set it around a single call and clear it at once.
bool failNothrowNew = false;
}  // namespace

void logSystemMessage(int priority, const char* text) { syslogCalls.push_back({priority, text}); }

// Replaces the nothrow array form alone and otherwise forwards to the ordinary array new, so the
// memory is released by the ordinary delete[].
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowNew) return nullptr;
    return ::operator new[](size);
}

namespace {

// A matching stamp has 28 characters: 10 for the date, the underscore, 8 for the time, 4 for the
// milliseconds and 5 for the zone offset, which therefore starts at index 23.
const std::string kIsoStamp =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}[+-][0-9]{4}";
// The day of the month may be padded with a blank, as ctime does, and the milliseconds stand
// before the year.
const std::string kCtimeStamp =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3} [0-9]{4}";

// Levels, stamp form and hook record reset around every test.
struct ConsoleTest : ::testing::Test {
    // A line passes a threshold when its severity number is not above the level. Level 10
    // therefore prints all but debug (11), and system-log level 7 lets notice (7) through but not
    // informational (9).
    void SetUp() override {
        ZeltLogLevel = 10;
        SystemLogLevel = 7;
        zeltLogTimeStampISO8601 = 1;
        syslogCalls.clear();
    }
    // The levels are process-wide, so they are restored for tests that do not use this fixture.
    void TearDown() override { SetUp(); }

    // Prints through consprintf into a temporary file and returns the line(s).
    static std::string print(const char* format, const char* arg, int* len) {
        FILE* f = tmpfile();
        *len = consprintf(f, format, arg);
        // What consprintf wrote is read back through the same stream, which needs repositioning
        // first.
        rewind(f);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
        return out;
    }
};

TEST(MsgSev, NamesAndCodes) {
    const char* names[] = {"undefined", "none",          "emergency",     "alert",
                           "critical",  "error",         "warning",       "notice",
                           "configuration", "informational", "detail",    "debug"};
    for (int s = 0; s < 12; s++) EXPECT_STREQ(MsgSevToString(s), names[s]) << s;
    for (int s : {-1, 12, 1000}) EXPECT_STREQ(MsgSevToString(s), "<invalid>") << s;
    // The index of a letter is its severity: W stands at 6, warning. The first three severities
    // have no letter, only a dash, and a dash is not accepted as a tag.
    EXPECT_STREQ(MsgSevCodes, "---AXEWNCIDB");
}

// A prefix counts if it fits a single name, in any letter case. "no" fits none and notice and
// gives 0, while "non" gives 1 and "not" 7. Text longer than the name, such as "warningx", matches
// nothing.
TEST(MsgSev, ParsePrefixes) {
    struct Case {
        const char* text;
        int sev;
    } cases[] = {
        {"warn", 6},  {"DEBUG", 11}, {"de", 0},  {"x", 0},   {"n", 0},
        {"e", 0},     {"no", 0},     {"not", 7}, {"non", 1}, {"INF", 9},
        {"crit", 4},  {"al", 3},     {"em", 2},  {"conf", 8}, {"u", 0},
        {"warningx", 0}, {"Error", 5}, {"detail", 10}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(StringToMsgSev(c.text), c.sev) << '"' << c.text << '"';
    EXPECT_EQ(StringToMsgSev(nullptr), 0);
}

// A tag is an upper-case severity letter in brackets, closed by "]" or a colon, at the start of
// the text or after a message number like 6027-123. Elsewhere it is plain text and the stream
// decides: error for stderr, informational for others, a null stream included. Priorities are
// coarser than severities: configuration shares 5 with notice, and detail shares 6 with
// informational.
TEST(ConsoleSeverity, TagsAndStreamDefaults) {
    struct Case {
        const char* why;
        const char* text;
        FILE* stream;
        int sev, priority;
    } cases[] = {
        {"warning tag", "[W] low space", stdout, 6, 4},
        {"colon form", "[E:12] bad", stdout, 5, 3},
        {"alert", "[A] a", stdout, 3, 1},
        {"critical", "[X] x", stdout, 4, 2},
        {"notice", "[N] n", stdout, 7, 5},
        {"configuration", "[C] c", stdout, 8, 5},
        {"informational", "[I] i", stderr, 9, 6},
        {"detail", "[D] d", stdout, 10, 6},
        {"debug", "[B] b", stdout, 11, 7},
        {"numbered message, tag after it", "zeltd: 6027-123 [E: rc] failed", stdout, 5, 3},
        {"numbered message, tag right after the number", "x: 6027-1[W] y", stdout, 6, 4},
        {"tag after other text", "note [E] not a tag", stdout, 9, 6},
        {"tag before the number", "ab [W] c: 6027-1", stdout, 9, 6},
        {"tag first, number later", "[W] x: 6027-1", stdout, 6, 4},
        {"dash is no severity", "[-] dash", stdout, 9, 6},
        {"unknown letter", "[Q] q", stdout, 9, 6},
        {"lower case letter", "[e] e", stdout, 9, 6},
        {"no closing character", "[E x", stdout, 9, 6},
        {"too short", "[E", stdout, 9, 6},
        {"bracket alone", "[", stdout, 9, 6},
        {"untagged on stdout", "hello", stdout, 9, 6},
        {"untagged on stderr", "hello", stderr, 5, 3},
        {"untagged on another stream", "hello", nullptr, 9, 6},
        {"tagged on stderr keeps its tag", "[W] w", stderr, 6, 4},
    };
    for (const Case& c : cases) {
        int priority = -1;
        EXPECT_EQ(consoleSeverity(c.text, c.stream, &priority), c.sev) << c.why;
        EXPECT_EQ(priority, c.priority) << c.why;
    }
}

TEST_F(ConsoleTest, ConsoleThresholdAndNewlines) {
    int len = 0;
    std::string out = print("%s", "[W] careful\n", &len);
    // The returned length is that of the message without its trailing newline; the stamp is not
    // counted.
    EXPECT_EQ(len, 11);
    EXPECT_TRUE(ematch(out, kIsoStamp + ": \\[W\\] careful\n"))
        << out;

    ZeltLogLevel = 6;
    EXPECT_NE(print("%s", "[W] careful\n", &len), "");
    ZeltLogLevel = 5;
    EXPECT_EQ(print("%s", "[W] careful\n", &len), "") << "warning above the console level";
    EXPECT_EQ(len, 11) << "length returned all the same";

    ZeltLogLevel = 10;
    out = print("%s", "abc\n\n\n", &len);
    EXPECT_EQ(len, 3);
    EXPECT_TRUE(ematch(out, kIsoStamp + ": abc\n")) << out;

    // A message of newlines alone still produces one stamped line, with a length of 0.
    out = print("%s", "\n\n", &len);
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(ematch(out, kIsoStamp + ": \n")) << out;

    out = print("%s", "mid\nline\n", &len);
    EXPECT_EQ(len, 8) << "only trailing newlines go";
}

// An untagged line has severity 5 on stderr and 9 on another stream, so each pair of levels here,
// 5 and 4, then 8 and 9, lies on the two sides of the limit.
TEST_F(ConsoleTest, UntaggedSeverityDependsOnTheStream) {
    {
        ZeltLogLevel = 5;
        // Captures file descriptor 2, because the stream itself must be stderr for the error
        // default to apply.
        FdCapture cap(2);
        EXPECT_EQ(consprintf(stderr, "plain %d", 1), 7);
        EXPECT_NE(cap.finish(), "") << "error severity on stderr";
    }
    {
        ZeltLogLevel = 4;
        FdCapture cap(2);
        consprintf(stderr, "plain %d", 2);
        EXPECT_EQ(cap.finish(), "");
    }
    int len = 0;
    ZeltLogLevel = 8;
    EXPECT_EQ(print("%s", "plain", &len), "") << "informational elsewhere";
    ZeltLogLevel = 9;
    EXPECT_NE(print("%s", "plain", &len), "");
}

// The level is compared with the severity, not with the priority handed to the hook: a notice is
// severity 7 with priority 5, and level 6 already holds it back.
TEST_F(ConsoleTest, SystemLogThreshold) {
    int len = 0;
    print("%s", "[N] notice\n", &len);
    ASSERT_EQ(syslogCalls.size(), 1u);
    EXPECT_EQ(syslogCalls[0].priority, 5);
    EXPECT_EQ(syslogCalls[0].text, "[N] notice") << "without its newline";

    syslogCalls.clear();
    SystemLogLevel = 6;
    print("%s", "[N] notice", &len);
    EXPECT_TRUE(syslogCalls.empty()) << "notice above the system-log level";
    print("%s", "[W] warn", &len);
    ASSERT_EQ(syslogCalls.size(), 1u);
    EXPECT_EQ(syslogCalls[0].priority, 4);

    syslogCalls.clear();
    SystemLogLevel = 7;
    print("%s", "untagged", &len);
    EXPECT_TRUE(syslogCalls.empty()) << "informational";

    // Level 0 keeps the line off the console, yet the hook still receives it.
    ZeltLogLevel = 0;
    print("%s", "[X] crit", &len);
    EXPECT_EQ(syslogCalls.size(), 1u) << "the system log does not depend on the console level";
}

TEST_F(ConsoleTest, LongMessagesAreCut) {
    std::string big(3000, 'm');
    int len = 0;
    std::string out = print("%s", big.c_str(), &len);
    // A message of 3000 characters is cut to 2046, and the newline is added after the cut, as the
    // comparison below shows.
    EXPECT_EQ(len, 2046);
    // The colons inside the stamp are followed by digits, so the first colon with a blank marks
    // where the message begins.
    size_t colon = out.find(": ");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(out.substr(colon + 2), std::string(2046, 'm') + "\n");
}

TEST_F(ConsoleTest, AllocationFailurePrintsNothing) {
    failNothrowNew = true;
    int len = -1;
    std::string out = print("%s", "[E] lost", &len);
    // Cleared before the checks so that the failure is limited to the one print. len started at
    // -1, so the 0 below shows that consprintf returned after the failed allocation.
    failNothrowNew = false;
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(syslogCalls.empty());
}

// The wrappers return the message length just as consprintf does; the 17 passed to consprintf_ee
// adds nothing to it. A null stream still gives the length.
TEST_F(ConsoleTest, WrappersAndNullStream) {
    FILE* f = tmpfile();
    EXPECT_EQ(consprintf_notrace(f, "a%s", "b"), 2);
    EXPECT_EQ(consprintf_ee(17, f, "c%s", "d"), 2);
    EXPECT_EQ(consprintf(nullptr, "%s", "nowhere"), 7);
    EXPECT_EQ(ftell(f) > 0, true);
    fclose(f);
}

TEST_F(ConsoleTest, TraceRecordsOfAConsoleLine) {
    StandinDir d;
    TraceDevice dev(d, 4);
    int len = 0;
    {
        // The level applies within this block. At 8 the line leaves its text copy but not the
        // record of levels, which appears at 9 in the next block.
        TraceLevel eight(2, 8);
        print("%s", "[W] traced\n", &len);
    }
    EXPECT_TRUE(recordsOf(d, 812648625).empty()) << "level record needs class 2 above 8";
    std::vector<TraceRecord> copies = recordsOf(d, 812648624);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].kind, 252u);
    EXPECT_TRUE(ematch(copies[0].text, kIsoStamp + ": \\[W\\] traced"))
        << copies[0].text;
    {
        TraceLevel nine(2, 9);
        ZeltLogLevel = 3;  // the trace does not depend on the console level
        print("%s", "[W] again", &len);
        std::vector<TraceRecord> levels = recordsOf(d, 812648625);
        ASSERT_EQ(levels.size(), 1u);
        // The words are the console level 3 set above, the system-log level 7 from SetUp, the
        // severity 6 of a warning and its priority 4.
        EXPECT_EQ(levels[0].words, (std::vector<UInt64>{3, 7, 6, 4}));
        // Records accumulate in d, so the copy from the first block is counted as well.
        EXPECT_EQ(recordsOf(d, 812648624).size(), 2u);

        FILE* f = tmpfile();
        consprintf_notrace(f, "%s", "[W] not copied");
        fclose(f);
        EXPECT_EQ(recordsOf(d, 812648624).size(), 2u) << "no copy asked for";
    }
    TraceLevel off(2, 0);
    // Earlier records remain, so silence is shown by an unchanged count, not by an empty list.
    size_t before = d.records().size();
    print("%s", "[W] quiet", &len);
    EXPECT_EQ(d.records().size(), before) << "class 2 off writes nothing";
}


TEST_F(ConsoleTest, StampFormsUnderPosixZones) {
    // POSIX zone strings count westward, so "IST-5:30" is +0530 and "NPT-5:45" is +0545. These two
    // check the minutes of the offset, and the Pacific string brings daylight-saving rules.
    for (const char* tz : {"UTC0", "IST-5:30", "PST8PDT,M3.2.0,M11.1.0", "NPT-5:45"}) {
        ScopedTz zone(tz);
        zeltLogTimeStampISO8601 = 1;
        HiResTimeString iso;
        iso.consoleTimeMS();
        EXPECT_TRUE(ematch(iso.text, kIsoStamp)) << tz << ": " << iso.text;
        // The zone offset agrees with the C library's for the same instant.
        time_t now = time(nullptr);
        tm local;
        localtime_r(&now, &local);
        char z[8];
        strftime(z, sizeof z, "%z", &local);
        // Index 23 is where the offset begins, after the date, the time and the milliseconds.
        EXPECT_EQ(std::string(iso.text + 23), z) << tz;

        zeltLogTimeStampISO8601 = 0;
        HiResTimeString classic;
        classic.consoleTimeMS();
        EXPECT_TRUE(ematch(classic.text, kCtimeStamp))
            << tz << ": " << classic.text;
    }
}

// Two stamps taken one after the other will often fall into the same millisecond, where plain
// clock readings would be equal.
TEST_F(ConsoleTest, NonIsoStampsStrictlyIncrease) {
    zeltLogTimeStampISO8601 = 0;
    HiResTimeString a, b;
    a.consoleTimeMS();
    b.consoleTimeMS();
    EXPECT_STRNE(a.text, b.text) << "two stamps in one millisecond differ";
}

TEST(ConsoleStampClock, ContinuesFromTheLastStamp) {
    // Far beyond the real clock so that earlier stamps do not interfere.
    const long base = 4000000000L;
    // The clock keeps its last stamp between calls, so the rows form one sequence and cannot be
    // reordered. A reading later than the last stamp is taken as it is; an equal or earlier one
    // gives the last stamp plus one millisecond. After base.006 a reading ten seconds back gives
    // base.007, and a repeat of base.999 carries into base + 1, 0.
    struct Step {
        const char* why;
        long sec;
        int ms;
        long outSec;
        int outMs;
    } steps[] = {
        {"first reading", base, 5, base, 5},
        {"same millisecond", base, 5, base, 6},
        {"clock set back", base - 10, 0, base, 7},
        {"later reading", base, 998, base, 998},
        {"same again", base, 998, base, 999},
        {"carry into the next second", base, 999, base + 1, 0},
        {"next second", base + 2, 1, base + 2, 1},
    };
    for (const Step& s : steps) {
        long sec = 0;
        int ms = 0;
        nextConsoleStamp(s.sec, s.ms, &sec, &ms);
        EXPECT_EQ(sec, s.outSec) << s.why;
        EXPECT_EQ(ms, s.outMs) << s.why;
    }
}

TEST(ConsoleStampClock, DistinctAcrossThreads) {
    // Lies beyond the base of the step test, so the stamps that test left behind do not get in the
    // way.
    const long base = 5000000000L;
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<long long>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                long sec = 0;
                int ms = 0;
                // Every thread passes the same reading, so the differences come from the clock
                // alone: 16000 calls advance it by about 16 seconds.
                nextConsoleStamp(base, 0, &sec, &ms);
                // The outer vector has its full size before the threads start and each thread
                // appends to its own element, so no lock is needed here.
                got[t].push_back((long long)sec * 1000 + ms);
            }
        });
    for (auto& th : threads) th.join();
    std::set<long long> all;
    for (const auto& v : got) {
        // Within one thread the stamps must rise strictly; duplicates between threads show up
        // below as a set smaller than 16000.
        for (size_t i = 1; i < v.size(); i++) ASSERT_LT(v[i - 1], v[i]);
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST(ConsoleTime, CtimeOfTheCurrentSecond) {
    // ctime_r needs 26 bytes: 24 characters, a newline and the NUL. consoleTime is expected to
    // leave the newline out.
    char buf[26];
    time_t before = time(nullptr);
    char* ret = consoleTime(buf);
    time_t after = time(nullptr);
    EXPECT_EQ(ret, buf);
    std::string got = buf;
    std::set<std::string> expected;
    // The second may change during the call, so the text of each second from before to after is
    // accepted.
    for (time_t t = before; t <= after; t++) {
        char c[26];
        ctime_r(&t, c);
        expected.insert(std::string(c, 24));
    }
    EXPECT_EQ(expected.count(got), 1u) << got;
}

}  // namespace
