// ctest-label: rt.rc
// Run codes: the first fatal code wins, warnings keep the largest absolute
// value, chk_fatal's classification and its exit, the impact counters and
// their summary, the file-attribute request messages, and xsig_exit's status
// mapping and single exit (exit paths run in death-test children).
#include "classes/basic/runcodes.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "pc/fc/fcstring.h"
#include "tests/tasking/streamcapture.h"

namespace {

// The codes and counters are global to the process, so they are reset before and after each test.
// Otherwise a first fatal code set in one test would win in the next.
class RunCodes : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        // In this style the child of a death test starts the test program again and runs the one
        // test from its beginning. That avoids forking a process that may have other threads,
        // which matters as tests here create some.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override {
        runcodes_reset_for_test();
        // The debug switch and the thread settings are plain globals that tests change directly,
        // so they are put back by hand.
        debugg = false;
        nThreads = xThreads = iscanThreads = iscanMBuckets = 0;
    }
};

TEST_F(RunCodes, FirstFatalCodeWins) {
    // set_fatal returns the code in force, not the one passed: after 5, a call with 7 still gives
    // 5. Zero is no failure and never replaces a code.
    EXPECT_EQ(set_fatal(0), 0);
    EXPECT_EQ(set_fatal(5), 5);
    EXPECT_EQ(set_fatal(7), 5);
    EXPECT_EQ(set_fatal(0), 5);
    EXPECT_EQ(get_fatal_rc(), 5);
}

TEST_F(RunCodes, WarningCodesKeepTheLargestAbsoluteValue) {
    struct Step {
        int (*fn)(int);
        int code;
        int returned;
        int warn, warn2;
    };
    const Step steps[] = {
        {set_warn, -3, 3, 3, 0},        // absolute value stored
        {set_warn, 2, 3, 3, 0},         // smaller: the code in force comes back
        {set_warn, 3, 3, 3, 0},         // equal: unchanged
        {set_warn, 0, 3, 3, 0},
        {set_warn2, 9, 9, 3, 9},        // the second code is separate
        {set_warn, 8, 8, 8, 9},
        {set_warn2, -4, 9, 8, 9},
        {set_warn, INT_MIN, INT_MAX, INT_MAX, 9},  // no overflow of -INT_MIN
    };
    // The rows build on each other and there is no reset between them, so their order matters.
    // After -3 the code is 3, and it stays 3 until 8 exceeds it. The warn and warn2 columns show
    // both codes after each step, so a mix-up between the two is seen.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        EXPECT_EQ(s.fn(s.code), s.returned);
        EXPECT_EQ(get_warn_rc(), s.warn);
        EXPECT_EQ(get_warn2_rc(), s.warn2);
    }
}

TEST_F(RunCodes, FinalCodeIsFatalElseWarningNeverTheSecondWarning) {
    // The second warning code alone leaves the final code at 0. A warning of 4 then shows through,
    // until the fatal code 12 takes precedence.
    set_warn2(6);
    EXPECT_EQ(get_final_rc(true), 0);
    set_warn(4);
    EXPECT_EQ(get_final_rc(true), 4);
    set_fatal(12);
    EXPECT_EQ(get_final_rc(true), 12);
}

TEST_F(RunCodes, FinalCodeDebugLineOnlyWhenNotQuiet) {
    set_fatal(2);
    set_warn(3);
    set_warn2(4);
    debugg = true;
    // The capture has to exist before the two calls. One line is expected although get_final_rc is
    // called twice, because the quiet call prints nothing.
    RunStreamCapture bug(sidbug);
    get_final_rc(true);
    get_final_rc(false);
    EXPECT_EQ(bug.text(), "~ Final_rc fatal:2, warn:3, warn2:4\n");
}

TEST_F(RunCodes, ConcurrentCallersAgreeOnOneFatalCodeAndTheLargestWarning) {
    constexpr int kThreads = 8;
    pthread_t t[kThreads];
    int returned[kThreads];
    struct Arg {
        int i;
        int* out;
    } args[kThreads];
    for (int i = 0; i < kThreads; i++) {
        // Each thread gets its own slot for the result, so the threads share nothing but the run
        // codes.
        args[i] = {i, &returned[i]};
        pthread_create(&t[i], nullptr,
                       [](void* p) -> void* {
                           Arg* a = static_cast<Arg*>(p);
                           // Negative codes put the absolute value under contention too. The
                           // threads cover 0 to 7999 between them, so the largest is 7 * 1000 +
                           // 999 = 7999.
                           for (int k = 0; k < 1000; k++) set_warn(-(a->i * 1000 + k));
                           *a->out = set_fatal(100 + a->i);
                           return nullptr;
                       },
                       &args[i]);
    }
    for (pthread_t& th : t) pthread_join(th, nullptr);
    // Which thread wins is open, so the value is checked to lie within 100 to 107. What must hold
    // is that all callers were told the same code.
    for (int r : returned) EXPECT_EQ(r, get_fatal_rc());
    EXPECT_GE(get_fatal_rc(), 100);
    EXPECT_LT(get_fatal_rc(), 100 + kThreads);
    EXPECT_EQ(get_warn_rc(), (kThreads - 1) * 1000 + 999);
}

TEST_F(RunCodes, ChkFatalClassifiesWithoutExiting) {
    struct Case {
        int e, returned, fatal;
    };
    const Case cases[] = {
        {-5, 22, 22}, {2, 2, 0},     {0, 0, 0},       {12, 12, 12}, {22, 22, 22},
        {24, 24, 24}, {28, 28, 28},  {32, 32, 32},    {38, 38, 38}, {116, 116, 116},
        {13, 13, 0},  {1000, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e);
        // The first fatal code would otherwise stay in force and hide the classification of the
        // later rows.
        runcodes_reset_for_test();
        // With true as second argument chk_fatal returns and does not exit. A negative code
        // becomes 22 and counts as fatal. Codes such as 2, 13 and 1000 are handed back without
        // being recorded.
        EXPECT_EQ(chk_fatal(c.e, true), c.returned);
        EXPECT_EQ(get_fatal_rc(), c.fatal);
        // Classifying alone counts no impact; the exiting form is seen to count one further down.
        EXPECT_EQ(impact_count(17), 0u);
    }
}

TEST_F(RunCodes, ChkFatalTooManyFilesHintFollowsTheThreadSettings) {
    struct Case {
        Int32 *setting, value;
        bool hint;
    };
    const Case cases[] = {
        {&nThreads, 201, true},      {&nThreads, 200, false},  {&xThreads, 201, true},
        {&iscanThreads, 201, true},  {&iscanMBuckets, 401, true}, {&iscanMBuckets, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // All four are cleared, so that the setting of this row alone can cause the hint. The
        // limits are exceeded, not reached: 200 threads or 400 buckets give no hint, 201 or 401
        // do.
        nThreads = xThreads = iscanThreads = iscanMBuckets = 0;
        *c.setting = c.value;
        RunStreamCapture err(siderr);
        chk_fatal(24, true);
        // A second fatal code goes into the same capture, so in the rows without a hint neither 24
        // nor 12 may print it.
        chk_fatal(12, true);
        std::string text = err.text();
        EXPECT_EQ(text.find("Too many open files") != std::string::npos, c.hint) << text;
    }
}

// An exit handler, because the counter lives in the child and is gone once that has ended. What it
// prints to stderr can be matched by the parent.
void printImpact17AtExit() { fprintf(stderr, "impact17=%llu\n", (unsigned long long)impact_count(17)); }

TEST_F(RunCodes, ChkFatalExitsWithTheRunsFirstFatalCode) {
    // The code becomes the exit status. If an earlier fatal code is in force, that one is used, as
    // the case with 5 and 12 shows; -1 is turned into 22 first.
    EXPECT_EXIT(chk_fatal(28, false), ::testing::ExitedWithCode(28), "");
    EXPECT_EXIT(
        {
            set_fatal(5);
            chk_fatal(12, false);
        },
        ::testing::ExitedWithCode(5), "");
    EXPECT_EXIT(chk_fatal(-1, false), ::testing::ExitedWithCode(22), "");
    // The handler is registered before chk_fatal, which does not return. The pattern also fixes
    // the order: the hint first, then the count of one in class 17.
    EXPECT_EXIT(
        {
            nThreads = 201;
            atexit(printImpact17AtExit);
            chk_fatal(24, false);
        },
        ::testing::ExitedWithCode(24), "Too many open files.*\n.*impact17=1");
}

TEST_F(RunCodes, ChkFatalDebugLineNamesTheCodeInForce) {
    // The line shows 7, the code the run ends with, and not the 32 that was passed.
    EXPECT_EXIT(
        {
            debugg = true;
            set_fatal(7);
            chk_fatal(32, false);
        },
        ::testing::ExitedWithCode(7), "~ Exiting via chk_fatal\\(7\\)");
}

TEST_F(RunCodes, ImpactCountsAndCapsAtTheLastClass) {
    // The named constant is class 2, so this call and the next one add up to 3.
    impact(IMPACT_CLEANUP_FAILED, 2);
    impact(2, 1);
    impact(25, 1);
    // Class numbers beyond the last are counted in class 17: 1 from class 25 and 4 from this one
    // make 5. The largest unsigned value shows that the number is capped before it is used as an
    // index.
    impact(static_cast<e_impact_code>(0xFFFFFFFFu), 4);
    EXPECT_EQ(impact_count(2), 3u);
    EXPECT_EQ(impact_count(17), 5u);
    debugg = true;
    RunStreamCapture bug(sidbug);
    impact(30, 1);
    // The debug line keeps the number as given, 30, although the count goes to class 17.
    EXPECT_EQ(bug.text(), "~ !impact(30)\n");
    EXPECT_EQ(impact_count(17), 6u);
}

TEST_F(RunCodes, ClassTextsAreTheSummaryTexts) {
    const char* const texts[] = {
        "_unknown errors",
        "_files not compressed (unsupported file type, open mode, etc)",
        "_cleanup functions failed",
        "_recoverable errors w.r.t. helper processes",
        "_non-recoverable error w.r.t. helper processes",
        "_job steps failed and recovered",
        "_PDRs lost",
        "_files not found during execution phase",
        "_fsver/snapshot files skipped (unsupported)",
        "_fsver/file system version errors for compression",
        "_files skipped",
        "_bunches of PDRs with errors",
        "_quota evaluation errors",
        "_sort command failures",
        "_many PDRs lost",
        "_iscan/policy failures",
        "_dirscan failures",
        "_serious unclassified errors",
    };
    // The index is the class number, so the order of the table matters. A number past the end
    // gives the text of class 17, in line with how impact counts it.
    for (unsigned c = 0; c <= 17; c++) EXPECT_STREQ(impactClassText(c), texts[c]) << c;
    EXPECT_STREQ(impactClassText(99), texts[17]);
}

TEST_F(RunCodes, SummaryListsNonzeroClassesInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> counts;
        std::string out, err;
        int highest;
    };
    const std::string compression =
        "[I] Compression skipped 4 special files, files in RXM filesets or horizontal storage "
        "pools,\n        in hyper allocation mode, being memory mapped, or opened for direct IO.\n";
    const Case cases[] = {
        {"nothing counted", {}, "", "", 0},
        {"class 1 alone prints only the compression line", {{1, 4}}, compression, "", 0},
        {"one class", {{13, 1}}, "", "[E] Summary of errors:: _sort command failures:1.\n", 13},
        {"two classes, given out of order",
         {{17, 2}, {2, 3}},
         "",
         "[E] Summary of errors:: _cleanup functions failed:3, _serious unclassified errors:2.\n",
         17},
        {"class 1 with others",
         {{1, 4}, {6, 1}},
         compression,
         "[E] Summary of errors:: _PDRs lost:1.\n",
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts add up over the process, so each row has to start from zero.
        runcodes_reset_for_test();
        for (auto [code, n] : c.counts) impact(code, n);
        RunStreamCapture out(sidout), err(siderr);
        // The result is the highest class with a count, not a total. Class 1 is left out of it:
        // alone it gives 0, and its line goes to the output stream, not the error stream.
        EXPECT_EQ(impact_summary(), c.highest);
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.err);
    }
}

TEST_F(RunCodes, FcntlErrorMessages) {
    struct Case {
        int reason;
        const char* text;
    };
    const Case cases[] = {
        {1, "Replication parameter range error (3,-4)\n"},
        {4, "Replication parameter range error (3,-4)\n"},
        {5, "Cannot make this change to a non-zero length file.\n"},
        {6, "File replication exceeds number of failure groups in destination storage pool.\n"},
        {7, "Incorrect storage pool name 'gold'.\n"},
        {8, "File cannot be assigned to storage pool 'gold'.\n"},
        {9, "Directory cannot be assigned to storage pool 'gold'.\n"},
        {10, "Symbolic link cannot be assigned to storage pool 'gold'.\n"},
        {11, "System file cannot be assigned to storage pool 'gold'.\n"},
        {12, "Storage pools have not been enabled for this file system.\n"},
        {13, "Change storage pool is not permitted.\n"},
        {14, "Desired replication exceeds number of failure groups.\n"},
        {15, "Insufficient space in one of the replica failure groups.\n"},
        {16, "Insufficient space to properly balance file.\n"},
        {17, "Too many disks unavailable to properly balance file.\n"},
        {18, "All replicas of a data block were previously deleted.\n"},
        {25, "Cannot make this change to a file with extended attributes.\n"},
        {32, "[E] Compression is supported only for regular files.\n"},
        {33, "[E] Compression is not supported for clone or clone-parent files.\n"},
        {34, "[E] Compression is not supported for snapshot files.\n"},
        {35, "[E] Current file system version does not support compression.\n"},
        {36, "[E] Compression is not supported for RXM filesets.\n"},
        {37, "[E] Aborting compression as the file is opened in hyper allocation mode.\n"},
        {38, "[E] Aborting compression as the file is currently memory mapped, opened in direct "
             "I/O mode, or stored in a horizontal storage pool.\n"},
        {19, "(errReason=19)\n"},
        {0, "(errReason=0)\n"},
        {-7, "(errReason=-7)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Starts with some text to show that the message is appended and does not replace what is
        // there.
        fcString out("x:");
        // All arguments are passed for each reason, and the reason decides which are used: the
        // pair 3,-4 appears for 1 and 4, the pool name for 7 to 11. A reason without a text of its
        // own falls back to its number.
        int n = snprint_fcntl_err(out, "gold", c.reason, 3, -4);
        EXPECT_EQ(std::string(out.c_str()), std::string("x:") + c.text);
        // The return value counts the characters added, without the two that were there before.
        EXPECT_EQ(n, static_cast<int>(strlen(c.text)));
    }
    fcString out;
    // A null pool name is printed as an empty one between the quotes.
    snprint_fcntl_err(out, nullptr, 7, 0, 0);
    EXPECT_STREQ(out.c_str(), "Incorrect storage pool name ''.\n");
}

TEST_F(RunCodes, ExitStatusNeverHidesAFailure) {
    // The system keeps just the low eight bits of an exit status, so 256, 512 and 1024 would end
    // as 0 and look like success. Values outside 0 to 255 therefore become 255, also 1002, whose
    // low byte would be 234.
    const int statuses[][2] = {{0, 0},     {1, 1},     {255, 255},        {256, 255},
                               {512, 255}, {-1, 255},  {98765432, 255}, {INT_MIN, 255},
                               {1002, 255}, {1024, 255}};
    for (auto [status, expected] : statuses) {
        SCOPED_TRACE(status);
        // The status main returns and the one the exit handler ends with.
        EXPECT_EQ(exit_status(status), expected);
        EXPECT_EXIT(xsig_exit(status), ::testing::ExitedWithCode(expected), "");
    }
}

// Runs while exit is already in progress, on the same thread that called xsig_exit first.
void reenterFromExitHandler() { xsig_exit(9); }

TEST_F(RunCodes, ExitHandlerCallingXsigExitKeepsTheFirstStatus) {
    // Ending the exiting thread here would leave the process to end with 0.
    EXPECT_EXIT(
        {
            atexit(reenterFromExitHandler);
            xsig_exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

// File-level variables, because the exit handler takes no arguments and has to reach the same
// threads as the test body.
pthread_barrier_t raceBarrier;
pthread_t raceThreads[4];

void* raceToExit(void* arg) {
    // Holds each thread until all four have arrived, so that the calls below happen as close
    // together as possible.
    pthread_barrier_wait(&raceBarrier);
    // No return statement follows, since xsig_exit does not come back: it ends either the process
    // or the calling thread.
    xsig_exit(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}

// Runs on the thread that won, as part of its exit. It skips itself, as a thread cannot join
// itself, and waits for the other three; a join succeeds once that thread has really ended.
void joinTheOtherRacers() {
    int ended = 0;
    for (pthread_t t : raceThreads)
        if (!pthread_equal(t, pthread_self()) && pthread_join(t, nullptr) == 0) ended++;
    // Read after the joins, so the calls of all the losers are already counted.
    fprintf(stderr, "calls=%d ended=%d\n", xsig_exit_calls(), ended);
}

TEST_F(RunCodes, ExactlyOneRacerExitsTheOthersEndTheirThread) {
    // The child's main thread just pauses, so the process can end through one of the racers alone.
    // Their statuses 300 to 303 all map to 255, which makes the expected status independent of who
    // wins.
    EXPECT_EXIT(
        {
            atexit(joinTheOtherRacers);
            pthread_barrier_init(&raceBarrier, nullptr, 4);
            for (int i = 0; i < 4; i++)
                pthread_create(&raceThreads[i], nullptr, raceToExit,
                               reinterpret_cast<void*>(static_cast<intptr_t>(300 + i)));
            for (;;) pause();
        },
        ::testing::ExitedWithCode(255), "calls=4 ended=3");
}

}  // namespace
