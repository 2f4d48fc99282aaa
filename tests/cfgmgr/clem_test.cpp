// ctest-label: rt.clem
// Option checks and numbered messages: every printCLEM selector's exact text,
// the tag-dropping print helpers, the integer/no-yes/choice checks with
// their messages and untouched outputs, dup_opt_chk, device names, list
// splitting and the size text. No catalog is open: default texts print.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "cfgmgr/clem.h"
#include "classes/basic/loghooks.h"

// nothrow new[] fails on demand, so that the allocation failure paths can
// be reached; everything else goes to the usual operator new[].
static bool failNothrowArrays = false;
// This replaces the nothrow array form for the whole test program, the tested library included.
// Memory still comes from the ordinary operator new[], so the usual delete[] releases it. Because
// of noexcept, a bad_alloc thrown there would end the program.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowArrays) return nullptr;
    return ::operator new[](size);
}

namespace {

// Returns what fn wrote to stderr. Expectations may stand inside fn, since gtest reports failures
// on stdout and they do not mix with the captured text. Captures of the same stream must not be
// nested.
std::string stderrOf(const std::function<void()>& fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// Here expectations belong outside fn: a failure report goes to stdout and would end up in the
// captured text.
std::string stdoutOf(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// The text of error 2, which the messages taking an Errno print as a second line after their own.
const char* const kNoSuchEntity =
    "Specified entity, such as a disk or file system, does not exist.\n";

// The selector is given a second time as a number, beside the constant used in print. It feeds the
// coverage check below, and nothing else ties the two together, so they must be changed in step.
struct ClemCase {
    int selector;
    std::function<void()> print;
    std::string expected;
};

TEST(PrintClem, EverySelectorPrintsItsExactText) {
    // A typed null pointer: the messages with an Errno also take a file system, and these cases
    // print without one.
    StripeGroup* noSg = nullptr;
    // Choice lists end at a null pointer and can have any length from zero up; with no choice at
    // all the text stops after "are ", without period or newline. Selector 3 has two wordings,
    // picked by whether the parameter starts with a dash.
    const std::vector<ClemCase> cases = {
        {0, [] { printCLEM(0, CLEM_TOO_MANY_VALUES, "-a"); },
         "Too many values specified for option '-a'.\n"},
        {1, [] { printCLEM(0, CLEM_VALUE_MISSING, "-b"); },
         "Required value for option '-b' is missing.\n"},
        {2, [] { printCLEM(0, CLEM_OPT_TWICE, "-c"); }, "Option '-c' specified more than once.\n"},
        {3, [] { printCLEM(0, CLEM_BAD_PARAMETER, "-z"); }, "Option '-z' is incorrect.\n"},
        {3, [] { printCLEM(0, CLEM_BAD_PARAMETER, "zz"); },
         "Misplaced or incorrect parameter 'zz'.\n"},
        {4, [] { printCLEM(0, CLEM_BAD_VALUE, "12x", "-n"); },
         "Value '12x' for option '-n' is incorrect.\n"},
        {5, [] { printCLEM(0, CLEM_KWD_MISSING); }, "Keyword missing or incorrect.\n"},
        {6, [] { printCLEM(0, CLEM_INT_RANGE, "9", "-n", -5, INT_MAX); },
         "Value '9' for option '-n' is out of range.  Valid values are -5 through 2147483647.\n"},
        {7, [] { printCLEM(0, CLEM_OPT_CHOICE_ERR, "-m", "fast", "slow", "auto", nullptr); },
         "Value for option '-m' is not valid.  Valid values are fast, slow, auto.\n"},
        {7, [] { printCLEM(0, CLEM_OPT_CHOICE_ERR, "-m", "only", nullptr); },
         "Value for option '-m' is not valid.  Valid values are only.\n"},
        {7, [] { printCLEM(0, CLEM_OPT_CHOICE_ERR, "-m", nullptr); },
         "Value for option '-m' is not valid.  Valid values are "},
        {8, [] { printCLEM(0, CLEM_TOO_FEW_ARGS); }, "Too few arguments specified.\n"},
        {9, [] { printCLEM(0, CLEM_TOO_MANY_ARGS); }, "Too many arguments specified.\n"},
        {10, [] { printCLEM(0, CLEM_BAD_DEVICE, "fs9"); }, "Device 'fs9' is incorrect.\n"},
        {12, [] { printCLEM(0, CLEM_EXCEEDS, "minimum", 7, "maximum", -3); },
         "minimum(7) exceeds maximum(-3).\n"},
        {13, [] { printCLEM(0, CLEM_OPT_REQUIRED, "-P"); },
         "Required option '-P' was not specified.\n"},
        {14, [] { printCLEM(0, CLEM_DEVICE_MISSING); }, "Device argument is missing.\n"},
        {15, [] { printCLEM(0, CLEM_BAD_DISK, "d1"); }, "Disk 'd1' is incorrect.\n"},
        {16, [] { printCLEM(0, CLEM_DISK_TWICE, "d2"); }, "Disk d2 is specified more than once.\n"},
        {17, [] { printCLEM(0, CLEM_KWD_CHOICE_ERR, "medium", "fast", "slow", nullptr); },
         "Keyword 'medium' is incorrect.  Valid values are fast, slow.\n"},
        {18, [] { printCLEM(0, CLEM_OPT_DEPRECATED, "-X"); },
         "Option '-X' has been deprecated.\n"},
        {20, [noSg] { printCLEM(0, CLEM_SGDESC_READ, Errno(2), noSg); },
         std::string("Failed to read file system descriptor.\n") + kNoSuchEntity},
        {21, [noSg] { printCLEM(0, CLEM_SGDESC_UPDATE, Errno(2), noSg); },
         std::string("Failed to update file system descriptor.\n") + kNoSuchEntity},
        {22, [] { printCLEM(0, CLEM_NO_IO_BUFFER); }, "Failed to allocate I/O buffer.\n"},
        {23, [noSg] { printCLEM(0, CLEM_SEND_FAILED, "c1n2", Errno(2), noSg); },
         std::string("Failed to send message to node c1n2.\n") + kNoSuchEntity},
        {24, [noSg] { printCLEM(0, CLEM_NO_FS_MANAGER, Errno(2), noSg); },
         std::string("Failed to determine file system manager.\n") + kNoSuchEntity},
        {25, [] { printCLEM(0, CLEM_NO_FSTAB_ENTRY, "/dev/fs1"); },
         "The device /dev/fs1 has no corresponding entry in /etc/fstab or has an incomplete "
         "entry.\n"},
        {26, [] { printCLEM(0, CLEM_OPEN_FAILED, "/tmp/x"); }, "Unable to open file /tmp/x.\n"},
        {27, [] { printCLEM(0, CLEM_ATTENTION); }, "Attention:\n"},
        {28, [] { printCLEM(0, CLEM_CONFIG_NOT_CURRENT); },
         "The VORQ cluster configuration data is not up to date.\n"
         "Ensure that VORQ has been upgraded on all nodes in the cluster.\n"
         "Run \"qzchconfig release=LATEST\" until it completes successfully.\n"},
        {29,
         [] {
             // Both bounds are passed as Int64, because -5000000000 and INT64_MAX do not fit in 32
             // bits.
             printCLEM(0, CLEM_INT64_RANGE, "-6G", "-s", Int64(-5000000000LL),
                       Int64(INT64_MAX));
         },
         "Value '-6G' for option '-s' is out of range.  Valid values are -5000000000 through "
         "9223372036854775807.\n"},
        {30, [] { printCLEM(0, CLEM_DAEMON_NOT_READY); },
         "The zeltd daemon is not ready to handle commands yet.\n"},
        {31, [] { printCLEM(0, CLEM_DAEMON_NO_QUORUM); },
         "The zeltd daemon is not ready to handle commands yet. Waiting for quorum.\n"},
        {32, [] { printCLEM(0, CLEM_FS_NOT_MOUNTED, "fs1"); },
         "ERROR: file system not mounted.\nMount file system fs1 and retry command.\n"},
        {33, [] { printCLEM(0, CLEM_FLOAT_RANGE, "1.5", "-f", 0.25, 1.0); },
         "Value '1.5' for option '-f' is out of range.  Valid values are 0.250000 through "
         "1.000000.\n"},
        {34, [] { printCLEM(0, CLEM_TEXT_RANGE, "zz", "-t", "aa", "mm"); },
         "Value 'zz' for option '-t' is out of range.  Valid values are aa through mm.\n"},
        {35, [] { printCLEM(0, CLEM_DISK_NOT_IN_FS, "d3", "fs2"); },
         "Disk 'd3' does not belong to file system fs2.\n"},
        {36, [] { printCLEM(0, CLEM_OPT_CONFLICT, "-a", "-b"); },
         "Option '-a' is incompatible with option '-b'.\n"},
        {37, [] { printCLEM(0, CLEM_NO_QOS_FORMAT, "13.01"); },
         "The current file system format version 13.01 does not support\n"
         "        QOS for IO operations.  Use qzchfs -V to convert the file system\n"
         "        to the latest format version.\n"},
    };
    // One flag for each number from 0 to 37. A new selector needs a larger vector, a higher loop
    // limit below and a case of its own; a case numbered above 37 would write past the end.
    std::vector<bool> seen(38, false);
    for (const ClemCase& c : cases) {
        EXPECT_EQ(stderrOf(c.print), c.expected) << "selector " << c.selector;
        seen[size_t(c.selector)] = true;
    }
    for (int s = 0; s <= 37; s++) {
        // 11 and 19 are gaps in the numbering that name no message; the death test below covers
        // them.
        if (s != 11 && s != 19) {
            EXPECT_TRUE(seen[size_t(s)]) << "selector " << s << " untested";
        }
    }
}

TEST(PrintClemDeathTest, SelectorsThatAreNoMessagesFailTheAssertion) {
    // The two gaps, the first number past the end, a negative one and one far outside. Each runs
    // in a child process, so one failed assertion does not stop the loop.
    for (int s : {11, 19, 38, -1, 1000}) {
        EXPECT_DEATH(printCLEM(0, CmdLineErrMsg(s)), "Unknown message number in printCLEM")
            << s;
    }
}

TEST(PrintHelpers, DropOnlyAFourCharacterTagBeforeMoreText) {
    // The tag is an opening bracket, one letter, a closing bracket and a blank, and it goes only
    // if more text follows.
    struct Case {
        const char* text;
        const char* printed;
    };
    // These texts also serve as the format itself, so none of them may contain a percent sign.
    const Case cases[] = {
        {"[E] Broken.\n", "Broken.\n"},
        {"[W] x", "x"},
        {"[E] ", "[E] "},         // nothing after the tag: kept as it is
        {"[EE] x", "[EE] x"},     // not a one-letter tag
        {"[E]x", "[E]x"},         // no blank after the bracket
        {"x [E] y", "x [E] y"},   // not at the start
        {"", ""},
    };
    for (const Case& c : cases) {
        // Only the format loses its tag, never an argument.
        EXPECT_EQ(stderrOf([&] { ePrintf(0, 0, 0, "%s", c.text); }), c.text) << c.text;
        // The text is the format here on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
        EXPECT_EQ(stderrOf([&] { ePrintf(0, 0, 0, c.text); }), c.printed) << c.text;
        EXPECT_EQ(stdoutOf([&] { cPrintf(0, 0, 0, c.text); }), c.printed) << c.text;
#pragma GCC diagnostic pop
    }
    // Dropping the tag must not shift the arguments: 42 and "z" still meet their own conversions.
    EXPECT_EQ(stdoutOf([] { cPrintf(0, 0, 0, "[I] %d-%s\n", 42, "z"); }), "42-z\n");
    // Both streams are captured at once here, to show that cPrintf writes to stdout and leaves
    // stderr empty.
    testing::internal::CaptureStdout();
    EXPECT_EQ(stderrOf([] { cPrintf(0, 0, 0, "[I] quiet\n"); }), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quiet\n");
}

// Stands for "the output was not written".
constexpr int kUntouched = -7777;

// units and range are switches, and low and high count only when range is set. The expected
// message is not stored, since it follows from rc: 22 means incorrect, 34 out of range and 0 no
// text.
struct IntCase {
    const char* value;
    unsigned units, range;
    int low, high;
    Errno rc;
    int out;   // kUntouched when the check refuses the value
    const char* why;
};

TEST(ValidateInt, ValuesUnitsAndRanges) {
    // The form is judged before the size: digits that overflow and are followed by text give 22
    // even with a range check. A well-formed value that overflows gives 34 with a range check and
    // 22 without one. For example, 2G is 2 x 1073741824 = 2147483648, one more than an int holds.
    const IntCase cases[] = {
        {"+5", 0, 0, 0, 0, 0, 5, "plus sign accepted"},
        {"-3", 0, 0, 0, 0, 0, -3, "minus sign"},
        {"0", 0, 0, 0, 0, 0, 0, "zero"},
        {"12K", 1, 0, 0, 0, 0, 12288, "K unit"},
        {"12k", 1, 0, 0, 0, 0, 12288, "lower-case unit"},
        {"3m", 1, 0, 0, 0, 0, 3145728, "M unit"},
        {"1G", 1, 0, 0, 0, 0, 1073741824, "G unit"},
        {"-2K", 1, 0, 0, 0, 0, -2048, "negative with unit"},
        {"12K", 0, 0, 0, 0, 22, kUntouched, "unit without allowUnits"},
        {"12T", 1, 0, 0, 0, 22, kUntouched, "T is no unit of 32-bit values"},
        {"2G", 1, 0, 0, 0, 22, kUntouched, "overflow without range check is incorrect"},
        {"2G", 1, 1, 0, 100, 34, kUntouched, "overflow with range check is out of range"},
        {"2147483647", 0, 0, 0, 0, 0, 2147483647, "largest value"},
        {"2147483648", 0, 0, 0, 0, 22, kUntouched, "one past, no range check"},
        {"2147483648", 0, 1, 0, 5, 34, kUntouched, "one past, range check"},
        {"-2147483648", 0, 1, INT_MIN, INT_MAX, 34, kUntouched, "INT_MIN is never accepted"},
        {"99999999999999999999", 0, 1, 0, 5, 34, kUntouched, "overflow past 64 bits"},
        {"99999999999999999999x", 0, 1, 0, 5, 22, kUntouched, "text after overflowing digits"},
        {"-0", 0, 0, 0, 0, 22, kUntouched, "minus zero"},
        {"-0", 0, 1, -5, 5, 22, kUntouched, "minus zero also with range"},
        {"", 0, 0, 0, 0, 22, kUntouched, "empty"},
        {"+", 0, 0, 0, 0, 22, kUntouched, "sign alone"},
        {"-", 1, 0, 0, 0, 22, kUntouched, "sign alone with units"},
        {"K", 1, 0, 0, 0, 22, kUntouched, "unit alone"},
        {"-K", 1, 0, 0, 0, 22, kUntouched, "sign and unit alone"},
        {"12x", 0, 0, 0, 0, 22, kUntouched, "trailing text"},
        {" 5", 0, 0, 0, 0, 22, kUntouched, "leading blank"},
        {"5 ", 0, 0, 0, 0, 22, kUntouched, "trailing blank"},
        {"0x10", 0, 0, 0, 0, 22, kUntouched, "no hexadecimal"},
        {"7", 0, 1, 1, 5, 34, kUntouched, "above range"},
        {"0", 0, 1, 1, 5, 34, kUntouched, "below range"},
        {"5", 0, 1, 1, 5, 0, 5, "range is inclusive"},
        {"7", 0, 0, 1, 5, 0, 7, "range ignored without checkRange"},
    };
    for (const IntCase& c : cases) {
        // A fresh marker value for each case, so that a refused value which still wrote its output
        // is noticed.
        int out = kUntouched;
        std::string err = stderrOf([&] {
            EXPECT_EQ(validate_and_cvt_int(0, "-n", c.value, &out, c.units, c.range, c.low,
                                           c.high, 1),
                      c.rc)
                << c.why;
        });
        EXPECT_EQ(out, c.out) << c.why;
        std::string expected;
        if (c.rc == 22) expected = std::string("Value '") + c.value + "' for option '-n' is incorrect.\n";
        // The message quotes the limits as passed in, even when the value was too large to be
        // converted at all.
        if (c.rc == 34)
            expected = std::string("Value '") + c.value +
                       "' for option '-n' is out of range.  Valid values are " +
                       std::to_string(c.low) + " through " + std::to_string(c.high) + ".\n";
        EXPECT_EQ(err, expected) << c.why;

        // Same result, same untouched output, and silence without printErrors.
        int quietOut = kUntouched;
        // The second run differs only in the last argument, 0 for no messages. Result and output
        // must not depend on it.
        err = stderrOf([&] {
            EXPECT_EQ(validate_and_cvt_int(0, "-n", c.value, &quietOut, c.units, c.range, c.low,
                                           c.high, 0),
                      c.rc)
                << c.why;
        });
        EXPECT_EQ(quietOut, c.out) << c.why;
        EXPECT_EQ(err, "") << c.why;
    }
}

// suffix selects what a unit letter means: none allowed, powers of 1024 or powers of 1000. The
// other members work as in IntCase, with 64-bit bounds.
struct Int64Case {
    const char* value;
    SuffixHandling_t suffix;
    unsigned range;
    Int64 low, high;
    Errno rc;
    Int64 out;
    const char* why;
};

// Typed as Int64 to match the output variable; no case expects this number as a real result.
constexpr Int64 kUntouched64 = -7777;

TEST(ValidateInt64, SuffixesBoundsAndRanges) {
    // The E unit in both systems. 7 x 2^60 still fits, while 8 x 2^60 is 2^63, one more than
    // INT64_MAX. In decimal the limit lies between 9 and 10 times 10^18.
    const Int64 E2 = Int64(1) << 60;
    const Int64 E10 = 1000000000000000000LL;
    // 184467440737095516160 is ten times 2^64 and would wrap to 0, which lies inside the range 0
    // to 1 given with it. The case therefore fails if the conversion wraps instead of noticing the
    // overflow.
    const Int64Case cases[] = {
        {"7E", SUFFIX_BINARY, 0, 0, 0, 0, 7 * E2, "7 x 2^60"},
        {"8E", SUFFIX_BINARY, 0, 0, 0, 22, kUntouched64, "8 x 2^60 overflows"},
        {"8e", SUFFIX_BINARY, 1, 0, 10, 34, kUntouched64, "overflow with range check"},
        {"9E", SUFFIX_DECIMAL, 0, 0, 0, 0, 9 * E10, "9 x 10^18"},
        {"10E", SUFFIX_DECIMAL, 0, 0, 0, 22, kUntouched64, "10 x 10^18 overflows"},
        {"3t", SUFFIX_BINARY, 0, 0, 0, 0, Int64(3) << 40, "T binary"},
        {"3T", SUFFIX_DECIMAL, 0, 0, 0, 0, 3000000000000LL, "T decimal"},
        {"2p", SUFFIX_BINARY, 0, 0, 0, 0, Int64(2) << 50, "P binary"},
        {"5k", SUFFIX_DECIMAL, 0, 0, 0, 0, 5000, "K decimal"},
        {"-7E", SUFFIX_BINARY, 0, 0, 0, 0, -7 * E2, "negative with unit"},
        {"5K", SUFFIX_NONE, 0, 0, 0, 22, kUntouched64, "no unit letters"},
        {"E", SUFFIX_BINARY, 0, 0, 0, 22, kUntouched64, "unit alone"},
        {"9223372036854775807", SUFFIX_NONE, 0, 0, 0, 0, INT64_MAX, "largest value"},
        {"9223372036854775808", SUFFIX_NONE, 0, 0, 0, 22, kUntouched64, "one past"},
        {"9223372036854775808", SUFFIX_NONE, 1, 0, 1, 34, kUntouched64, "one past, range"},
        {"-9223372036854775808", SUFFIX_NONE, 0, 0, 0, 22, kUntouched64, "INT64_MIN refused"},
        {"184467440737095516160", SUFFIX_NONE, 1, 0, 1, 34, kUntouched64,
         "past 2^64 does not wrap"},
        {"-0", SUFFIX_BINARY, 0, 0, 0, 22, kUntouched64, "minus zero"},
        {"-6000000000", SUFFIX_NONE, 1, -5000000000LL, 5000000000LL, 34, kUntouched64,
         "below 64-bit low bound"},
        {"4G", SUFFIX_BINARY, 1, 0, 5000000000LL, 0, Int64(4) << 30, "inside 64-bit range"},
    };
    for (const Int64Case& c : cases) {
        Int64 out = kUntouched64;
        std::string err = stderrOf([&] {
            EXPECT_EQ(validate_and_cvt_int64(0, "-s", c.value, &out, c.suffix, c.range, c.low,
                                             c.high, 1),
                      c.rc)
                << c.why;
        });
        EXPECT_EQ(out, c.out) << c.why;
        std::string expected;
        // As with the 32-bit check, the text follows from the result; on success nothing may be
        // printed.
        if (c.rc == 22) expected = std::string("Value '") + c.value + "' for option '-s' is incorrect.\n";
        if (c.rc == 34)
            expected = std::string("Value '") + c.value +
                       "' for option '-s' is out of range.  Valid values are " +
                       std::to_string(c.low) + " through " + std::to_string(c.high) + ".\n";
        EXPECT_EQ(err, expected) << c.why;
    }
}

TEST(ValidateInt64DeathTest, UnknownSuffixHandlingFailsTheAssertion) {
    Int64 out = 0;
    // 7 is none of the three suffix modes used above. The value itself is well formed, so the mode
    // alone causes the failure.
    EXPECT_DEATH(validate_and_cvt_int64(0, "-s", "1K", &out, SuffixHandling_t(7), 0, 0, 0, 1),
                 "invalid suffix type");
}

TEST(ValidateInt64, UnknownSuffixHandlingCountsAsBinaryWithAssertionsOff) {
    UInt8 saved = AssertFlagsP[1];
    // The flag is shared by the whole process, so it is saved and put back. The check in between
    // must be an EXPECT: a failed ASSERT would leave the test early with assertions still off.
    AssertFlagsP[1] = 0;
    Int64 out = 0;
    EXPECT_EQ(validate_and_cvt_int64(0, "-s", "1K", &out, SuffixHandling_t(7), 0, 0, 0, 1), 0);
    AssertFlagsP[1] = saved;
    // 1K became 1024 and not 1000, which shows the binary reading.
    EXPECT_EQ(out, 1024);
}

TEST(ValidateNoYes, LocaleTextsThenNoAndYes) {
    // out is 2 when nothing matched, so this output is written on a refusal too, unlike in the
    // integer checks. With printErrors off an unmatched value even returns 0, and out is then the
    // only sign of it.
    struct Case {
        const char* value;
        unsigned printErrors;
        Errno rc;
        int out;
        const char* err;
    };
    // Case is ignored but the whole word is needed: "y" is refused.
    const Case cases[] = {
        {"yes", 1, 0, 1, ""},
        {"YES", 1, 0, 1, ""},
        {"No", 1, 0, 0, ""},
        {"y", 1, 22, 2, "Value for option '-q' is incorrect.  Valid values are no, yes.\n"},
        {"maybe", 0, 0, 2, ""},   // unmatched but quiet: result 0, output 2
        {"", 1, 22, 2, "Value for option '-q' is incorrect.  Valid values are no, yes.\n"},
    };
    for (const Case& c : cases) {
        int out = kUntouched;
        std::string err = stderrOf([&] {
            EXPECT_EQ(validate_and_cvt_no_yes(0, "-q", c.value, &out, c.printErrors), c.rc)
                << c.value;
        });
        EXPECT_EQ(out, c.out) << c.value;
        EXPECT_EQ(err, c.err) << c.value;
    }
}

TEST(ValidateNoYes, NoMemoryForTheLocaleTextsGives12) {
    int out = kUntouched;
    // The flag is set around the one call and cleared before the expectations, so that nothing
    // else in the program meets the failing allocator.
    failNothrowArrays = true;
    Errno rc = validate_and_cvt_no_yes(0, "-q", "yes", &out, 1);
    failNothrowArrays = false;
    EXPECT_EQ(rc, 12);
    // On this path the output is not written at all, not even with the 2 for an unmatched value.
    EXPECT_EQ(out, kUntouched);
}

TEST(ValidateStrChoice, MatchesIgnoringCaseAndListsTheChoices) {
    // The output is the position in the list of choices, counted from 0: "Slow" matches the second
    // choice and gives 1.
    int out = kUntouched;
    EXPECT_EQ(validate_and_cvt_str_choice(0, "-m", "FAST", &out, "fast", "slow", nullptr), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(validate_and_cvt_str_choice(0, "-m", "Slow", &out, "fast", "slow", nullptr), 0);
    EXPECT_EQ(out, 1);

    out = kUntouched;
    std::string err = stderrOf([&] {
        EXPECT_EQ(validate_and_cvt_str_choice(0, "-m", "medium", &out, "fast", "slow", nullptr),
                  22);
    });
    // An unmatched value sets the output to -1, which is no valid position, instead of leaving it
    // alone.
    EXPECT_EQ(out, -1);
    EXPECT_EQ(err, "Value for option '-m' is not valid.  Valid values are fast, slow.\n");

    // Without an option name the value itself is the rejected keyword.
    err = stderrOf([&] {
        // out is still -1 from the call before, so only the result and the message are checked
        // here.
        EXPECT_EQ(validate_and_cvt_str_choice(0, nullptr, "medium", &out, "fast", nullptr), 22);
    });
    EXPECT_EQ(err, "Keyword 'medium' is incorrect.  Valid values are fast.\n");

    // Ten choices are the most; the tenth still matches and is listed.
    EXPECT_EQ(validate_and_cvt_str_choice(0, "-d", "j", &out, "a", "b", "c", "d", "e", "f", "g",
                                          "h", "i", "j", nullptr),
              0);
    // The tenth choice has position 9, the highest an accepted list can give.
    EXPECT_EQ(out, 9);
    err = stderrOf([&] {
        validate_and_cvt_str_choice(0, "-d", "k", &out, "a", "b", "c", "d", "e", "f", "g", "h",
                                    "i", "j", nullptr);
    });
    EXPECT_EQ(err, "Value for option '-d' is not valid.  Valid values are a, b, c, d, e, f, g, "
                   "h, i, j.\n");
}

TEST(ValidateStrChoiceDeathTest, MoreThanTenChoicesFailTheAssertion) {
    // The pattern in the death check is the text of the asserted condition, in which NULL appears
    // as __null, the way GCC defines it. With another definition of NULL the pattern would not
    // match.
    int out = 0;
    // Caught even when the value matches an early choice.
    EXPECT_DEATH(validate_and_cvt_str_choice(0, "-d", "a", &out, "a", "b", "c", "d", "e", "f",
                                             "g", "h", "i", "j", "k", nullptr),
                 "cP == __null");
}

// The usage callback is a plain function pointer without a context argument, so the log has to be
// static. Tests share it and must clear it before they count calls. An entry joins the two
// arguments, such as "5:u".
struct UsageLog {
    static std::vector<std::string> calls;
    static void usage(int caller, char* arg) {
        calls.push_back(std::to_string(caller) + ":" + arg);
    }
};
std::vector<std::string> UsageLog::calls;

TEST(DupOptChk, ArgumentCountsAndRepeats) {
    // An array and not a literal, because the callback takes a pointer to writable characters.
    char usageArg[] = "u";
    struct Case {
        int argCount;
        Errno rc;
    };
    // Counts of 2 and above pass, and so does -1; 0, 1 and the other negative counts mean that the
    // option's value is missing.
    const Case cases[] = {{-1, 0}, {2, 0}, {9, 0}, {0, 22}, {1, 22}, {-2, 22}, {INT_MIN, 22}};
    for (const Case& c : cases) {
        int seen = 0;
        UsageLog::calls.clear();
        std::string err = stderrOf([&] {
            EXPECT_EQ(dup_opt_chk(5, &seen, "-k", UsageLog::usage, usageArg, c.argCount), c.rc)
                << c.argCount;
        });
        // The option is marked as seen even when its value is missing.
        EXPECT_EQ(seen, 1) << c.argCount;
        if (c.rc) {
            EXPECT_EQ(err, "Required value for option '-k' is missing.\n") << c.argCount;
            // A refusal calls the usage function exactly once, with the caller number and the
            // argument handed in.
            EXPECT_EQ(UsageLog::calls, std::vector<std::string>{"5:u"}) << c.argCount;
        } else {
            EXPECT_EQ(err, "") << c.argCount;
            EXPECT_TRUE(UsageLog::calls.empty()) << c.argCount;
        }
    }

    // seen is kept across the next two calls: the first sets it and the second finds it set. The
    // count is 2 both times, so the refusal can only come from the repeat.
    int seen = 0;
    UsageLog::calls.clear();
    EXPECT_EQ(dup_opt_chk(5, &seen, "-k", UsageLog::usage, usageArg, 2), 0);
    std::string err = stderrOf(
        [&] { EXPECT_EQ(dup_opt_chk(5, &seen, "-k", UsageLog::usage, usageArg, 2), 22); });
    EXPECT_EQ(err, "Option '-k' specified more than once.\n");
    EXPECT_EQ(UsageLog::calls, std::vector<std::string>{"5:u"});
}

TEST(StripeGroupName, StrictAndRelaxedForms) {
    // strict and relaxed are the expected answers for a second argument of 0 and 1. A name that
    // passes the strict form also passes the relaxed one in all these cases.
    struct Case {
        const char* name;
        bool strict, relaxed;
    };
    // The text before the first colon is the cluster, and the part on either side of a colon must
    // not be empty. The strict form refuses a slash inside the device name as well as '$', '~',
    // '!' and newline, which the relaxed form lets through. Blank, quote, '*', '?' and '#' are
    // refused by both.
    const Case cases[] = {
        {"/dev/fs1", true, true},
        {"fs1", true, true},
        {"a:b:c", true, true},        // cluster a, device b:c
        {"", true, true},
        {"/dev/", false, false},
        {"/dev///", false, false},
        {":fs1", false, false},
        {"c1:", false, false},
        {"c1:/dev/", false, false},
        {"c1:/dev/fs1", true, true},
        {"/dev/a/b", false, true},
        {"/dev//fs1", true, true},    // further slashes after /dev/ are skipped
        {"/fs1", false, true},
        {"fs 1", false, false},
        {"fs*", false, false},
        {"fs\"1", false, false},
        {"fs?", false, false},
        {"fs$", false, true},
        {"fs~x", false, true},
        {"fs\n", false, true},
        {"c!1:fs1", false, true},     // the cluster part is checked too
        {"c#1:fs1", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidStripeGroupName(c.name, 0), c.strict) << "strict '" << c.name << "'";
        EXPECT_EQ(isValidStripeGroupName(c.name, 1), c.relaxed) << "relaxed '" << c.name << "'";
    }
    // A null name is accepted like the empty one, so a caller that needs a name must check for
    // that itself.
    EXPECT_TRUE(isValidStripeGroupName(nullptr, 0));
}

// Copies the texts and leaves the list alone; the caller still has to free it. On the way it
// checks that each stored length agrees with its text.
std::vector<std::string> fieldsOf(StringList* list) {
    std::vector<std::string> out;
    for (StringList* e = list; e; e = e->next) {
        EXPECT_EQ(e->length, strlen(e->text));
        out.push_back(e->text);
    }
    return out;
}

TEST(ParseStringToList, FieldsDoubledSeparatorsAndEmptyFields) {
    struct Case {
        std::string text;
        char sep;
        Errno rc;
        std::vector<std::string> fields;
    };
    // 1022 characters are the most a field can have; one more gives 86.
    const std::string longest(1022, 'x');
    const std::string tooLong(1023, 'x');
    // Separators are read in pairs from the left, and a pair stands for one literal separator. In
    // "a,,,b" the first two commas give the text "a," and the third ends the field. In "a,,," the
    // third comma leaves an empty last field, and an empty field refuses the whole text with 22.
    const std::vector<Case> cases = {
        {"a,,b,c", ',', 0, {"a,b", "c"}},
        {"a", ',', 0, {"a"}},
        {",,a", ',', 0, {",a"}},
        {"a,,,b", ',', 0, {"a,", "b"}},
        {"a:b", ':', 0, {"a", "b"}},
        {"a,b", ':', 0, {"a,b"}},
        {"a,b,", ',', 22, {}},
        {",a", ',', 22, {}},
        {"a,,,", ',', 22, {}},
        {"", ',', 22, {}},
        {longest + ",y", ',', 0, {longest, "y"}},
        {"y," + tooLong, ',', 86, {}},
        {tooLong, ',', 86, {}},
        // A doubled separator counts once towards the field's length.
        {std::string(1021, 'x') + ",,", ',', 0, {std::string(1021, 'x') + ","}},
    };
    for (const Case& c : cases) {
        // The pointer starts as a value that is neither null nor usable, so the null expected
        // after a failure must have been written by the call.
        StringList* list = reinterpret_cast<StringList*>(0x1);
        EXPECT_EQ(ParseStringToList(c.text.c_str(), c.sep, &list), c.rc) << c.text.substr(0, 40);
        if (c.rc) {
            EXPECT_EQ(list, nullptr);
            // A failed call hands back no list, not even the fields before the bad one, so there
            // is nothing to compare or free.
            continue;
        }
        EXPECT_EQ(fieldsOf(list), c.fields) << c.text.substr(0, 40);
        StringList::freeList(list);
    }
    StringList* list = nullptr;
    // Either pointer being null gives 22, the same result as an empty field.
    EXPECT_EQ(ParseStringToList(nullptr, ',', &list), 22);
    EXPECT_EQ(ParseStringToList("a", ',', nullptr), 22);
}

TEST(StringList, ElementCopiesOnlyTheGivenLength) {
    // The source is longer than the length given, so the element must add its own NUL after "abc".
    StringList* e = StringList::newElement("abcdef", 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->length, 3u);
    EXPECT_STREQ(e->text, "abc");
    // Length 0 gives a real element with an empty text, not a null pointer. Linked here, it is
    // freed with the first by a single freeList call.
    e->next = StringList::newElement("", 0);
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->text, "");
    StringList::freeList(e);
    // An empty list can be freed as well, so callers need no null check.
    StringList::freeList(nullptr);
}

TEST(CvtInt64ToStr, ShortSizes) {
    struct Case {
        Int64 value;
        int base;
        const char* text;
    };
    // The unit grows only when the number would need more than four digits: 9999 stays in bytes
    // and 10000 becomes 10 KB. The division cuts and does not round: 123456789 / 1048576 is 117.7
    // and prints as 117. INT64_MAX is just under 8192 x 2^50 and therefore gives 8191 PiB.
    // Negative values stay in bytes.
    const Case cases[] = {
        {5000, 10, "5000  B"},
        {123456789, 2, "117 MiB"},
        {1023, 2, "1023   B"},
        {0, 10, "0   B"},
        {1024, 2, "1024  iB"},
        {9999, 10, "9999  B"},
        {10000, 10, "10 KB"},
        {10240, 2, "10 KiB"},
        {INT64_MAX, 2, "8191 PiB"},
        {INT64_MAX, 10, "9223 PB"},
        {-5, 10, "-5   B"},
        // The longest text of all: needs more than 16 bytes.
        {INT64_MIN, 2, "-9223372036854775808   B"},
    };
    for (const Case& c : cases) {
        // Reset for each case. The call allocates the text and the caller owns it, hence the
        // delete[] below; the ASSERT keeps a failed call from reaching the comparison with a null
        // pointer.
        char* text = nullptr;
        ASSERT_EQ(cvtInt64ToStr(c.value, c.base, &text), 0) << c.value;
        EXPECT_STREQ(text, c.text) << c.value;
        delete[] text;
    }
}

TEST(CvtInt64ToStr, NoMemoryGives12) {
    char* text = nullptr;
    // 5000 and base 10 work in the test above, so the failing allocation is the one cause left for
    // the 12.
    failNothrowArrays = true;
    Errno rc = cvtInt64ToStr(5000, 10, &text);
    failNothrowArrays = false;
    EXPECT_EQ(rc, 12);
    // Still null, so the caller has nothing to free after this failure.
    EXPECT_EQ(text, nullptr);
}

TEST(CvtInt64ToStrDeathTest, OtherBasesFailTheAssertion) {
    char* text = nullptr;
    // The value is an ordinary one, so the base of 16 alone trips the assertion. The pattern is
    // part of the asserted condition's text and must follow it if the condition is reworded.
    EXPECT_DEATH(cvtInt64ToStr(5000, 16, &text), "base == 10");
}

}  // namespace
