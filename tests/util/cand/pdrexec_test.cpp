// ctest-label: cand standin
// The bunching reader's held record (positions, line views, a read-ahead
// error) and the execution writer's own rules: retest of the root after more
// than three in-place failures in a row, list numbers unique across threads,
// a list left open by close, and the rule check of every record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/pdrbunched.h"
#include "util/cand/pdrexec.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"
#include "util/scan/inode2dir.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

namespace {

// Drives the bunched reader over small list files and the execution writer over hand-made records,
// with an executor whose results are scripted. The fixture writes a pool configuration, parses a
// five-rule policy from text and points MigPolicyMTDR::executor at its own Answer, so codes queued
// there come back through write(). Reader tests check what is held between calls; writer tests
// check counts, list files and refused records. Policy, pool map and executor are shared by the
// writers within one test, and the process-wide settings are put back in TearDown.
class Answer : public MigExecutor {
public:
    int migrate(const char*, const char*, unsigned long, bool, int) override { return next(); }
    int remove(const char*, unsigned long) override { return next(); }
    int encryptChange(const char*, const char*, const char*) override { return next(); }
    // Takes answers from the front and gives 0 once they run out, so an unscripted call succeeds.
    // With answers {5, 2}, four calls give 5, 2, 0, 0 and leave calls at 4.
    int next() {
        calls++;
        if (answers.empty()) return 0;
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<int> answers;
    int calls = 0;
};

class Exec : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pdrexec.XXXXXX";
        T = mkdtemp(tmpl);
        fs = T + "/fs";
        mkdir((T + "/sd").c_str(), 0755);
        mkdir(fs.c_str(), 0755);
        std::ofstream c(T + "/sd/vorq.conf");
        c << "fs fs1\n  mount " << fs
          << "\n  pool system id 0 block-size 256K size 10G used 1G\n"
             "  pool data id 1 block-size 256K size 10G used 5G\n";
        // Flushes the configuration before the library is told to reload; text still in the
        // stream's buffer would be missing from the file.
        c.close();
        setenv("VORQ_STANDIN_DIR", (T + "/sd").c_str(), 1);
        vorq_standin_reload();
        ASSERT_EQ(populatePoolMap(pools, fs.c_str()), 0);
        build_escape_specs(nullptr, nullptr, nullptr);
        policyHashZero = true;
        verbflags = 0;
        // Rules 'm', 'i' and 'l' are the 0, 1 and 2 of record(). The two EXTERNAL lines take no
        // number, and reordering the other three means changing record() as well.
        text =
            "RULE 'ext' EXTERNAL POOL 'hsm' EXEC '' SIZE 1000\n"
            "RULE 'el' EXTERNAL LIST 'big' EXEC ''\n"
            "RULE 'm' MIGRATE TO POOL 'hsm'\n"
            "RULE 'i' MIGRATE TO POOL 'data'\n"
            "RULE 'l' LIST 'big'\n";
        RunStreamCapture err(siderr);
        v = new MigPolicyMTDR(fs.c_str(), text.c_str(), "p", 1000000, pools, 0, nullptr, false, false, false);
        ASSERT_EQ(v->errors(), 0);
        MigPolicyMTDR::executor = &answer;
    }
    void TearDown() override {
        // The executor is a member of this fixture and dies with it, so the static pointer must
        // not outlive the test.
        MigPolicyMTDR::executor = nullptr;
        delete v;
        policyHashZero = false;
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A record of rule r (0 hsm, 1 data, 2 list big).
    static PDR record(UInt32 r, UInt64 kb, const char* path, bool more = false) {
        PDR p;
        // Any rule other than 0 or 1 gets the list class, so records with rule numbers outside the
        // policy can be built here too.
        p.klass = r == 0 ? 0x2001 : r == 1 ? 0x6000 : 0x5002;
        p.rule = r;
        p.kb = kb;
        p.weight = 1;
        p.path = path;
        p.poolName = "system";
        p.inBunch = more;
        return p;
    }
    void writeList(const std::string& path, const std::vector<std::string>& lines) {
        std::ofstream f(path);
        for (const std::string& l : lines) f << l << '\n';
    }
    // The text comes back without its newline. writeList() adds that, which is why a file position
    // is the line's size plus 1.
    std::string line(UInt32 r, UInt64 kb, const char* path) {
        PDR p = record(r, kb, path);
        PDRal a(p);
        fcString out, pb, sb;
        pdr_format_line(out, a, escbadsubList, pb, sb);
        return out.c_str();
    }
    std::string T, fs, text;
    PoolMap pools;
    MigPolicyMTDR* v = nullptr;
    Answer answer;
};

TEST_F(Exec, HeldRecordPositionsAndLineView) {
    std::string list = T + "/l";
    writeList(list, {line(0, 600, "a"), line(0, 300, "b"), line(0, 200, "c")});
    WorkFile f(list.c_str(), "r", false, false);
    f.setSpecAndEOR(escbadsubList);
    PDRFileReaderBunched r(f);
    r.set_bunch_params(true, 100, false, v);
    // Taken before the first read, when nothing is held yet, so it marks the start of the list.
    long start = -1;
    ASSERT_EQ(r.getPos(start), 0);
    PDR a;
    ASSERT_EQ(r.read(a), 0);
    // The mark on a depends on b, which the reader has already fetched: 600 + 300 = 900 stays
    // within the pool's SIZE 1000.
    EXPECT_TRUE(a.inBunch);
    // b is held: the position is the one before it.
    long pb = -1;
    ASSERT_EQ(r.getPos(pb), 0);
    EXPECT_EQ(pb, static_cast<long>(line(0, 600, "a").size() + 1));
    PDRal view;
    ASSERT_EQ(r.read_buf(view), 0);
    // The held record was parsed when it was fetched, so its view carries fields and no raw text.
    EXPECT_EQ(view.unparsed, nullptr);
    EXPECT_STREQ(view.path, "b");
    // setPos starts a new bunch where it seeks.
    ASSERT_EQ(r.setPos(start), 0);
    PDR x;
    ASSERT_EQ(r.read(x), 0);
    EXPECT_EQ(x.path, fcString("a"));
    ASSERT_EQ(r.setPos(pb), 0);
    ASSERT_EQ(r.read(x), 0);
    EXPECT_EQ(x.path, fcString("b"));
    EXPECT_TRUE(x.inBunch);  // a new bunch from b: b and c make 500 KB
    ASSERT_EQ(r.read(x), 0);
    EXPECT_FALSE(x.inBunch);
    // 42 is the answer at the end of the list, distinct from 0 for a record and from the codes for
    // errors.
    EXPECT_EQ(r.read(x), 42);
}

TEST_F(Exec, ReadAheadErrorIsAnsweredByTheNextRead) {
    std::string list = T + "/l";
    writeList(list, {line(2, 1, "a"), "5002:zz-not-a-record"});
    WorkFile f(list.c_str(), "r", false, false);
    f.setSpecAndEOR(escbadsubList);
    PDRFileReaderBunched r(f);
    r.set_bunch_params(true, 100, false, v);
    PDR a;
    RunStreamCapture err(siderr);
    ASSERT_EQ(r.read(a), 0);
    // Fetching the second line fails while a is being returned. The good record still comes back
    // with 0, its bunch ends there, and the error waits for the next call.
    EXPECT_FALSE(a.inBunch);
    int rc = r.read(a);
    EXPECT_NE(rc, 0);
    // The stored error must not look like the end of the list, or a damaged list would pass for a
    // short one.
    EXPECT_NE(rc, 42);
}

TEST_F(Exec, MoreThanThreeFailuresInARowRetestTheRoot) {
    // A root outside the file system: its retest fails, which ends the
    // process with the fatal code; runs that never retest go on.
    std::string root = T + "/gone";
    std::string prefix = T + "/ix";
    // Each run builds a new writer, so the row of failures and the three counters start from zero.
    // One answer is used up per record.
    auto run = [&](const std::vector<int>& answers) {
        answer.answers = answers;
        Inode2DirPathname resolver;
        PDRWriterExecBunchFilelist w(root.c_str(), resolver, prefix.c_str(), v, nullptr, true);
        int fails = 0;
        for (int a : answers) {
            PDR p = record(1, 1, "f");
            // An answer of 2 is not passed on as a failure: write() gives 0 and the failure
            // counter stays where it was.
            EXPECT_EQ(w.write(p), a == 2 ? 0 : a);
            fails += a != 0 && a != 2;
        }
        int d = 0, f = 0, s = 0;
        w.error_collection(d, f, s);
        EXPECT_EQ(f, fails);
        // Whatever its answer, a record lands in exactly one of the three counters.
        EXPECT_EQ(d + f + s, static_cast<int>(answers.size()));
    };
    // None of these exceeds three in a row: the first stops at three, the 0 splits the second into
    // two and two, and the 2 splits the third into two and three.
    for (const std::vector<int>& a : {std::vector<int>{5, 5, 5}, {5, 5, 0, 5, 5}, {5, 5, 2, 5, 5, 5}}) {
        RunStreamCapture err(siderr);
        run(a);
        EXPECT_EQ(err.text().find(root), std::string::npos) << err.text();
    }
    // This style runs the test again in a fresh process, so SetUp makes another directory there.
    // The pattern therefore leaves the random part of the path open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run({5, 5, 5, 5}), [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) != 0; },
                "Error on vorq_get_fssnaphandle\\(/tmp/pdrexec\\.[^/]*/gone\\)");
}

TEST_F(Exec, ListNumbersNeverRepeatAcrossThreads) {
    std::string prefix = T + "/ix";
    // Sized before the threads start, so the outer vector does not move and each thread appends to
    // its own element.
    std::vector<std::vector<std::string>> names(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t]() {
            Inode2DirPathname resolver;
            PDRWriterExecBunchFilelist w(fs.c_str(), resolver, prefix.c_str(), v, nullptr, true);
            for (int k = 0; k < 50; k++) {
                PDR first = record(2, 1, "a", true);
                w.write(first);
                // The name is read between the two writes: the first record opens the list, and
                // the second, marked as the last, finishes the bunch. An empty string stands for a
                // null name and fails the prefix check below.
                names[t].push_back(w.bunchListName() ? w.bunchListName() : "");
                PDR last = record(2, 1, "b", false);
                w.write(last);
                EXPECT_EQ(w.bunchListName(), nullptr);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> seen;
    for (auto& n : names)
        for (const std::string& s : n) {
            EXPECT_EQ(s.rfind(prefix + ".", 0), 0u) << s;
            EXPECT_TRUE(seen.insert(s).second) << s;
            EXPECT_NE(access(s.c_str(), F_OK), 0) << s;  // removed after its bunch
        }
    // 4 threads with 50 bunches each give 200 names, so none was lost or shared.
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(Exec, CloseLeavesAnOpenListForTheExitCleanUp) {
    std::string prefix = T + "/open";
    std::string name;
    {
        Inode2DirPathname resolver;
        PDRWriterExecBunchFilelist w(fs.c_str(), resolver, prefix.c_str(), v, nullptr, true);
        PDR first = record(2, 1, "a", true);
        ASSERT_EQ(w.write(first), 0);
        // Copied into a string while the list is open, as the file is looked up after the writer
        // is gone.
        name = w.bunchListName();
        EXPECT_EQ(w.close(), 0);
    }
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    laundry.cleanAll();
    EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST_F(Exec, RecordsOfAnotherPolicyFailWith33) {
    Inode2DirPathname resolver;
    std::string prefix = T + "/ix";
    PDRWriterExecBunchFilelist w(fs.c_str(), resolver, prefix.c_str(), v, nullptr, true);
    // 5 lies beyond the three rules. The other two have the top bit set, so read as signed 32-bit
    // numbers they are negative.
    for (UInt32 r : {5u, 0xffffffffu, 0x80000000u}) {
        RunStreamCapture err(siderr);
        PDR p = record(r, 1, "x");
        EXPECT_EQ(w.write(p), 33);
        EXPECT_NE(err.text().find("[E] Prepared filelist record does not match policy rules: "), std::string::npos);
        // The message ends with the refused record itself, where 6 is the length of "system".
        EXPECT_NE(err.text().find("!x:6!system\n"), std::string::npos);
    }
    // The refusal comes before any execution, so no file is touched for a record that fails the
    // check.
    EXPECT_EQ(answer.calls, 0);
    EXPECT_EQ(w.className(), std::string("PDRWriterExecBunchFilelist"));
}

}  // namespace
