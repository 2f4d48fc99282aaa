// ctest-label: cand
// Parallel merge sort: the shape of the job tree (leaf groups by count and by
// bytes, merge jobs, what remains for the caller), sorted output equal to one
// plain sort, failures climbing the tree, a missing input, and the request
// text of a sort job, all through the in-process dispatcher's workers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "classes/basic/runcodes.h"
#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"
#include "tests/tools/slipdisp/inprocslips.h"
#include "tests/tools/slipdisp/slipnet.h"
#include "util/cand/parmergesort.h"
#include "util/run/runsettings.h"
#include "util/workfile.h"

namespace {

std::string slurp(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return "<none>";
    std::string s;
    int c;
    while ((c = getc(f)) != EOF) s += static_cast<char>(c);
    fclose(f);
    return s;
}

// The sort reads its command, options and limits from globals, so the fixture saves them, sets
// known values and puts them back. A test may therefore change any of the four without affecting
// the next one.
class ParMergeSort : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pmsortXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        savedCmd = sort_cmd;
        savedOpts = sort_wghtd_opts;
        savedBytes = max_sort_bytes;
        savedFiles = max_merge_files;
        // The C locale makes the order plain byte order, the same order the helper commands below
        // use for their expected results.
        sort_cmd = "LC_ALL=C /usr/bin/sort";
        sort_wghtd_opts = "-S1M";
        max_sort_bytes = 411000111;
        max_merge_files = 12;
        // Jobs travel by class name, so the prototype must be registered under "PMSJob" before a
        // worker can rebuild one from its request.
        globalVQBSRegistrar.registr("PMSJob", &PMSJob::m_bsProto);
    }
    void TearDown() override {
        sort_cmd = savedCmd;
        sort_wghtd_opts = savedOpts;
        max_sort_bytes = savedBytes;
        max_merge_files = savedFiles;
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // n bucket files "in.<i>" of lines drawn from a fixed sequence.
    void makeInputs(int n, int linesEach) {
        // The seed is the same on each call, so a given file and line count yields the same lines
        // every time. The unsigned arithmetic below wraps around by definition.
        unsigned x = 12345;
        for (int i = 0; i < n; i++) {
            std::string p = dir + "/in." + std::to_string(i);
            FILE* f = fopen(p.c_str(), "w");
            for (int l = 0; l < linesEach; l++) {
                x = x * 1103515245u + 12345u;
                fprintf(f, "%08x %d:%d /vorq/fs1/d%u/f\n", x, i, l, x % 97);
            }
            fclose(f);
        }
    }
    // Runs the sort with w workers (0: on the calling thread).
    int run(int n, int w, bool merge, PathnameSeq& out) {
        PathnameSeq in((dir + "/in").c_str(), "", 0, n, 1);
        out.prefix = (dir + "/out").c_str();
        // The caller supplies only the naming scheme. The count starts at 0 and is set by the sort
        // to the number of outputs left to merge.
        out.suffix = "s";
        out.first = 0;
        out.ps_count = 0;
        out.step = 1;
        VQBSMasterState master;
        ThreadThing tt("pmsort");
        int rc;
        // A negative w passes no master state at all, which is a different path from w equal to 0,
        // where a state exists but no dispatcher is installed.
        if (w < 0) {
            rc = par_merge_sort(tt, nullptr, in, out, max_merge_files, merge, &leaves, &merges);
        } else if (w) {
            // The dispatcher lives only in this block, so it is gone before the master state and
            // thread object declared above it are destroyed.
            InProcSlipDispatcher disp(w, dir.c_str());
            disp.install(&master);
            rc = par_merge_sort(tt, &master, in, out, max_merge_files, merge, &leaves, &merges);
        } else {
            rc = par_merge_sort(tt, &master, in, out, max_merge_files, merge, &leaves, &merges);
        }
        return rc;
    }
    // Merges the remaining outputs with `sort -m`, which relies on each input being sorted
    // already. An output left unsorted therefore shows up as a difference from the plain sort
    // rather than being repaired here.
    std::string mergedOutputs(const PathnameSeq& out) {
        std::string cmd = "LC_ALL=C sort -m";
        for (int i = 0; i < out.ps_count; i++) {
            fcString n;
            out.nameAt(i, n);
            cmd += " '" + std::string(n.c_str()) + "'";
        }
        cmd += " > '" + dir + "/merged'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        return slurp(dir + "/merged");
    }
    std::string sortedInputs() {
        // The wildcard stands outside the quotes so that the shell expands it. The result is named
        // "expected", which the pattern doesn't match.
        std::string cmd = "cat '" + dir + "'/in.* | LC_ALL=C sort > '" + dir + "/expected'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        return slurp(dir + "/expected");
    }

    std::string dir;
    fcString savedCmd, savedOpts;
    Int64 savedBytes;
    Int32 savedFiles;
    UInt64 leaves = 0, merges = 0;
};

// With at most 12 files per group, 200 files make 17 leaves (16 full ones and one of 8). Since 17
// is more than 12, one merge takes the first 12 outputs, and 1 + 5 = 6 remain for the caller. Two
// or three leaves are already within the limit and need no merge.
TEST_F(ParMergeSort, TreeShapeAndSortedResult) {
    struct Case {
        const char* name;
        int files;
        int workers;
        UInt64 leaves, merges;
        int remaining;
    } cases[] = {
        {"200 small files: 17 leaves, one merge of the first 12", 200, 4, 17, 1, 6},
        {"13 files with fan-in 12: two leaves, no merge", 13, 3, 2, 0, 2},
        {"12 files fill one leaf", 12, 2, 1, 0, 1},
        {"one file", 1, 2, 1, 0, 1},
        {"the same tree on the posting thread", 200, 0, 17, 1, 6},
        {"no slip service at all", 30, -1, 3, 0, 3},
    };
    for (const Case& c : cases) {
        makeInputs(c.files, 20);
        PathnameSeq out;
        EXPECT_EQ(run(c.files, c.workers, false, out), 0) << c.name;
        EXPECT_EQ(leaves, c.leaves) << c.name;
        EXPECT_EQ(merges, c.merges) << c.name;
        EXPECT_EQ(out.ps_count, c.remaining) << c.name;
        EXPECT_EQ(mergedOutputs(out), sortedInputs()) << c.name;
        // Clears the inputs as well as the outputs: a later case with fewer files would otherwise
        // pick up old `in.*` files in its expected result.
        std::string cmd = "rm -f '" + dir + "'/*";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
}

TEST_F(ParMergeSort, LargeFilesGetLeavesOfTheirOwn) {
    makeInputs(6, 50);
    // Each file is about 1.5 KB: under a limit of 2000 bytes no two share a
    // leaf, and file 2, grown past the limit, stands alone.
    std::string big = dir + "/in.2";
    FILE* f = fopen(big.c_str(), "a");
    // Each padding line is 29 bytes, so 200 of them add 5800 bytes and take the file well past the
    // 2000 byte limit.
    for (int i = 0; i < 200; i++) fprintf(f, "zz%04d padding line for size\n", i);
    fclose(f);
    max_sort_bytes = 2000;
    PathnameSeq out;
    EXPECT_EQ(run(6, 3, false, out), 0);
    // Groups: {0}, {1} closed before the large file, {2}, {3}, {4}, {5}.
    struct stat st;
    ASSERT_EQ(stat(big.c_str(), &st), 0);
    EXPECT_GE(st.st_size, 3000);
    EXPECT_EQ(leaves, 6u);
    EXPECT_EQ(mergedOutputs(out), sortedInputs());
}

TEST_F(ParMergeSort, MergeFlagGroupsByCountOnly) {
    // With the merge flag the inputs are merged and not sorted, so each has to be put in order
    // first. Grouping 25 files by 12 gives leaves of 12, 12 and 1, and three outputs need no
    // further merge.
    makeInputs(25, 10);
    for (int i = 0; i < 25; i++) {
        std::string p = dir + "/in." + std::to_string(i);
        // Using the same file for input and output is allowed with `-o`, as sort reads all its
        // input before it opens the output.
        std::string cmd = "LC_ALL=C sort -o '" + p + "' '" + p + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    max_sort_bytes = 10;  // would split every file if sizes were read
    PathnameSeq out;
    EXPECT_EQ(run(25, 2, true, out), 0);
    EXPECT_EQ(leaves, 3u);
    EXPECT_EQ(merges, 0u);
    EXPECT_EQ(mergedOutputs(out), sortedInputs());
}

TEST_F(ParMergeSort, FailingSortStopsTheTree) {
    makeInputs(20, 5);
    // The shell takes the word "sort" as its `$0` and whatever the job appends as positional
    // parameters, so the command ignores them all and exits with 3. That status must come back as
    // the result of the whole sort.
    sort_cmd = "sh -c 'exit 3' sort";
    max_merge_files = 4;
    PathnameSeq out;
    testing::internal::CaptureStderr();
    int rc = run(20, 3, false, out);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 3);
    EXPECT_NE(err.find("Error on system("), std::string::npos) << err;
    // Five leaves (outputs 0 to 4) with one merge (output 5) over the first
    // four: the merge never ran, so its error file was never made either.
    EXPECT_EQ(leaves, 5u);
    // The merge is counted although it never ran, so the counters tell how many jobs the tree has,
    // not how many were executed.
    EXPECT_EQ(merges, 1u);
    // Output 4 belongs to the fifth leaf, which isn't under the merge. Its error file shows that
    // this leaf was still run.
    EXPECT_EQ(access((dir + "/out.4.s.merr").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/out.5.s.merr").c_str(), F_OK), 0);
}

TEST_F(ParMergeSort, SortErrorTextIsReported) {
    makeInputs(3, 5);
    // The options become part of the command line, so sort itself rejects this one and writes a
    // message. The exit status is left open here, since only the reporting of that text matters.
    sort_wghtd_opts = "--no-such-option";
    PathnameSeq out;
    testing::internal::CaptureStderr();
    int rc = run(3, 2, false, out);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find("Error messages from"), std::string::npos) << err;
}

TEST_F(ParMergeSort, MissingInputWaitsForPostedJobs) {
    makeInputs(30, 5);
    // File 20 falls in the second group (12 to 23), so the first leaf (0 to 11) has already been
    // posted when the missing input is noticed.
    unlink((dir + "/in.20").c_str());
    PathnameSeq out;
    testing::internal::CaptureStderr();
    int rc = run(30, 2, false, out);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ENOENT);
    EXPECT_NE(err.find("in.20"), std::string::npos) << err;
    // The leaf posted before the failure finished: its output is whole.
    EXPECT_EQ(access((dir + "/out.0.s").c_str(), F_OK), 0);
}

TEST_F(ParMergeSort, RequestText) {
    // In the expected text each string is preceded by its length, as in `5!/t/in`, and the
    // brackets hold count and step. An empty suffix is written as `0!`. The quote in the second
    // prefix travels unchanged because the length, not a delimiter, ends the string.
    PMSJob job(PathnameSeq("/t/in", "", 4, 12, 1), PathnameSeq("/t/o'ut", "s", 7, 1, 1), true);
    std::string p = dir + "/req";
    WorkFile wf;
    ASSERT_EQ(wf.reopen(p.c_str(), "w", false, false), 0);
    ASSERT_EQ(job.write_req_parms(wf), 0);
    wf.close();
    EXPECT_EQ(slurp(p), "1,5!/t/in.4.0![12*1]7!/t/o'ut.7.1!s[1*1]");
    PMSJob back;
    ASSERT_EQ(wf.reopen(p.c_str(), "r", false, false), 0);
    ASSERT_EQ(back.read_req_parms(wf), 0);
    wf.close();
    EXPECT_TRUE(back.p_merge);
    EXPECT_STREQ(back.diagName(), "/t/in.4[..12*1]/t/o'ut.7.s[..1*1].merge");
    // Not beginning with "%x,": corruption.
    FILE* f = fopen(p.c_str(), "w");
    // The letter q isn't a hexadecimal digit, so reading the leading flag fails at the first byte.
    fputs("q,5!/t/in", f);
    fclose(f);
    ASSERT_EQ(wf.reopen(p.c_str(), "r", false, false), 0);
    testing::internal::CaptureStderr();
    EXPECT_NE(back.read_req_parms(wf), 0);
    std::string err = testing::internal::GetCapturedStderr();
    wf.close();
    EXPECT_NE(err.find("7760"), std::string::npos) << err;
}

}  // namespace

namespace {

// The same sort through real helper slip services over socketpairs.
TEST_F(ParMergeSort, ThroughHelperSlipServicesTheResultIsTheSame) {
    // The global limit is 4 here while the call below passes 2, so the test asks only for more
    // than one leaf and not for an exact tree.
    makeInputs(30, 40);
    max_merge_files = 4;
    SlipNet net(2, 2, &globalVQBSRegistrar);
    net.start();
    ASSERT_TRUE(net.waitAttached(2));
    PathnameSeq in((dir + "/in").c_str(), "", 0, 30, 1);
    PathnameSeq out((dir + "/out").c_str(), "s", 0, 0, 1);
    ThreadThing tt("pmsort");
    EXPECT_EQ(par_merge_sort(tt, &net.state, in, out, 2, false, &leaves, &merges), 0);
    EXPECT_EQ(net.finish(tt), 0);
    EXPECT_GT(leaves, 1u);
    // The total kept by the master state must equal the number of jobs in the tree, so a job run
    // locally would leave it short.
    EXPECT_EQ(net.state.stat_totaling(), leaves + merges) << "every job ran on a helper";
    EXPECT_EQ(mergedOutputs(out), sortedInputs());
}

// A job whose helper goes away with it is not posted again: it fails with 32
// through its completion, and the sort with it.
TEST_F(ParMergeSort, AJobLostWithItsHelperFailsWith32) {
    // A single input makes a single leaf, so exactly one request is outstanding when the helper
    // goes away.
    makeInputs(1, 10);
    VQBSMasterState state(true);
    SlipLink lost(1);
    lost.startMaster(state);
    // The test plays the helper's side by hand: it takes the master's greeting and answers it,
    // after which the master can hand out jobs.
    ASSERT_EQ(lost.readRawLine(), "U:\n");
    ASSERT_TRUE(lost.writeRaw("q:0:-1:0!\n"));
    PathnameSeq in((dir + "/in").c_str(), "", 0, 1, 1);
    PathnameSeq out((dir + "/out").c_str(), "s", 0, 0, 1);
    int rc = -1;
    // The sort blocks until its job completes, so it needs a thread of its own while this one acts
    // as the helper.
    std::thread sorter([&] {
        ThreadThing tt("pmsort");
        rc = par_merge_sort(tt, &state, in, out, 2, false, &leaves, &merges);
    });
    // Waiting for the request makes sure the job is really with the helper before the connection
    // is closed. Closing earlier would test a job that was never handed out.
    EXPECT_EQ(lost.readRawLine().substr(0, 11), "b:1:6!PMSJo");
    // Other tests in the process may have raised this counter, so only the difference counts.
    UInt64 before = impact_count(IMPACT_JOBSTEP_RECOVERED);
    RunStreamCapture cap(siderr);
    lost.closeHelperEnd();
    // The join must come before `rc` is read, as the sorter thread writes it without a lock.
    sorter.join();
    lost.join();
    EXPECT_EQ(rc, 32);
    EXPECT_EQ(impact_count(IMPACT_JOBSTEP_RECOVERED), before) << "nothing posted again";
}

}  // namespace
