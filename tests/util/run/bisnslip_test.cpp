// ctest-label: run standin
// The bucketed inode scan: the bucket result lines written and read back and
// every reader error place; the master's sums; and whole scans of a small
// stand-in file system whose path lists lie in a shared directory with a
// blank and a single quote in its path, run through the in-process slip
// dispatcher and compared with a one-node evaluation of the same policy;
// a sort that fails for one bucket, once or for good.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tasking/streamcapture.h"
#include "tests/tools/slipdisp/inprocslips.h"
#include "tests/tools/slipdisp/slipnet.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/bismaster.h"
#include "util/run/driver/dravoarch.h"
#include "util/run/bisnslip.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/scan/dirscan.h"
#include "util/scan/listmtdr.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"
#include "util/workfile.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    if (!in) return "<none>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string l;
    while (std::getline(s, l)) out.push_back(l);
    return out;
}

// ---- result lines ----

const char* kExample = "Stat[2:1:50:42:8:0]Stat[2:3:140:120:20:0]2(Hts[42:9000]Hts[0:0])";

TEST(BucketResult, ExampleIsWrittenAndReadBack) {
    BISStat b(2), h(2);
    b.buckets = 1, b.flrs = 50, b.pdrs = 42, b.noRule = 8;
    h.buckets = 3, h.flrs = 140, h.pdrs = 120, h.noRule = 20;
    std::vector<RuleHits> hits(2);
    hits[0].hits = 42, hits[0].kbHit = 9000;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ASSERT_GT(write_bucket_result(f, b, h, hits), 0);
    fclose(f);
    EXPECT_EQ(std::string(buf, len), kExample);
    free(buf);

    FILE* in = fmemopen(const_cast<char*>(kExample), strlen(kExample), "r");
    WorkFile wf(in, "result", false);
    BISStat rb, rh;
    std::vector<RuleHits> rhits;
    ASSERT_EQ(read_bucket_result(wf, rb, rh, rhits, 2), 0);
    EXPECT_EQ(rb.id, 2u);
    EXPECT_EQ(rb.flrs, 50u);
    EXPECT_EQ(rb.pdrs, 42u);
    EXPECT_EQ(rh.buckets, 3u);
    EXPECT_EQ(rh.noRule, 20u);
    ASSERT_EQ(rhits.size(), 2u);
    EXPECT_EQ(rhits[0].kbHit, 9000u);
    EXPECT_EQ(getc(in), EOF);
    fclose(in);
}

TEST(BucketResult, BrokenLinesGiveTheirErrorPlace) {
    const std::string two = "Stat[1:1:1:1:1:1]Stat[1:1:1:1:1:1]";
    struct Case {
        std::string text;
        int rules;
        int place;  // 0: reads
    } cases[] = {
        {two + "0()", 0, 0},
        {"Stat[1:1:1:1:1]" + two + "0()", 3, 6761},
        {"Stat[1:1:1:1:1:1]Stat[1:1:1:1:1:]0()", 3, 6761},
        {"Stat[4294967296:1:1:1:1:1]" + two.substr(17) + "0()", 3, 6761},
        {"Stat[1:1:1:1:1:99999999999999999999]" + two.substr(17) + "0()", 3, 6761},
        {"Stat[1:1:1:1:1:1]", 3, 6761},
        {two + "x()", 3, 6765},
        {two + "-()", 3, 6765},
        {two + "99999999999(", 3, 6765},
        {two + "1Hts[1:1])", 3, 6765},
        {two + "-1()", 3, 6766},
        {two + "4(Hts[1:1]Hts[1:1]Hts[1:1]Hts[1:1])", 3, 6766},
        {two + "2147483647(", 3, 6766},
        {two + "1(Hts[1])", 3, 6763},
        {two + "2(Hts[1:1])", 3, 6763},
        {two + "1(Hts[1:1]", 3, 6767},
        {two + "1(Hts[1:1]]", 3, 6767},
        {two + "3(Hts[1:1]Hts[2:2]Hts[3:3])", 3, 0},
    };
    for (const Case& c : cases) {
        FILE* in = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
        ASSERT_NE(in, nullptr);
        WorkFile wf(in, "result", false);
        BISStat b(7), h(7);
        b.flrs = 11;
        std::vector<RuleHits> hits(1);
        RunStreamCapture err(siderr);
        int rc = read_bucket_result(wf, b, h, hits, c.rules);
        std::string text = err.text();
        if (c.place == 0) {
            EXPECT_EQ(rc, 0) << c.text;
            EXPECT_EQ(text, "") << c.text;
        } else {
            EXPECT_EQ(rc, 71) << c.text;
            EXPECT_NE(text.find("Service index: " + std::to_string(c.place)), std::string::npos)
                << c.text << " -> " << text;
            // Nothing of a broken answer is taken.
            EXPECT_EQ(b.id, 7u) << c.text;
            EXPECT_EQ(b.flrs, 11u) << c.text;
            EXPECT_EQ(hits.size(), 1u) << c.text;
        }
        fclose(in);
    }
}

// ---- the master's sums ----

TEST(BucketMaster, SumsPerHelperAndTheLongestHitVector) {
    runcodes_reset_for_test();
    BISMaster m(5);
    ThreadThing tt("bismaster", 0);
    struct Answer {
        UInt32 helper;
        std::vector<UInt64> hits;
        UInt64 flrs;
    } answers[] = {{1, {1, 2}, 10}, {2, {5, 0, 0, 4}, 20}, {1, {1}, 30}};
    for (const Answer& a : answers) {
        auto* s = new BISnSlip(&m);
        s->bs_bucket = m.completed + 1;
        s->bs_rc = 0;
        s->bucketStat.buckets = 1;
        s->bucketStat.flrs = a.flrs;
        s->helperStat.id = a.helper;
        s->helperStat.buckets = a.flrs;  // stands for the running totals
        for (UInt64 h : a.hits) {
            RuleHits r;
            r.hits = h;
            r.kbHit = 10 * h;
            s->ruleHits.push_back(r);
        }
        EXPECT_EQ(s->callback(tt), 0);
    }
    EXPECT_EQ(m.completed, 3u);
    EXPECT_EQ(m.totals.buckets, 3u);
    EXPECT_EQ(m.stat_value(), 60u);
    ASSERT_EQ(m.hits.size(), 4u);
    EXPECT_EQ(m.hits[0].hits, 7u);
    EXPECT_EQ(m.hits[1].hits, 2u);
    EXPECT_EQ(m.hits[3].kbHit, 40u);
    ASSERT_EQ(m.perHelper.size(), 2u);
    // The last running totals of each helper are kept.
    EXPECT_EQ(m.perHelper[1]->buckets, 30u);
    EXPECT_EQ(m.perHelper[2]->buckets, 20u);
    EXPECT_FALSE(m.scan_incomplete());
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    m.dump_stats(f);
    fclose(f);
    std::string d(buf, len);
    free(buf);
    EXPECT_NE(d.find("~ id:1 buckets:30 FLRs:0"), std::string::npos) << d;
    EXPECT_NE(d.find("~  Totals:: id:4294967295 buckets:50 "), std::string::npos) << d;
}

// Two worker threads of one helper report out of the order of their
// running totals: the helper's record keeps the later totals.
TEST(BucketMaster, OlderRunningTotalsDoNotReplaceNewerOnes) {
    runcodes_reset_for_test();
    BISMaster m(1);
    ThreadThing tt("bismaster", 0);
    for (UInt64 after : {2u, 1u}) {
        auto* s = new BISnSlip(&m);
        s->bs_bucket = after;
        s->bs_rc = 0;
        s->bucketStat.buckets = 1;
        s->helperStat.id = 4;
        s->helperStat.buckets = after;
        s->helperStat.flrs = 10 * after;
        EXPECT_EQ(s->callback(tt), 0);
    }
    ASSERT_EQ(m.perHelper.size(), 1u);
    EXPECT_EQ(m.perHelper[4]->buckets, 2u);
    EXPECT_EQ(m.perHelper[4]->flrs, 20u);
    EXPECT_EQ(m.totals.buckets, 2u);
}

// ---- whole scans ----

const char* kPolicy =
    "RULE 'big' MIGRATE FROM POOL 'system' TO POOL 'data' WHERE FILE_SIZE > 300\n"
    "RULE 'logs' DELETE WHERE NAME LIKE '%.log'\n"
    "RULE 'rest' LIST 'all' WHERE FILE_SIZE > 150\n";

// A helper's side in this process: its protocol object over the visitor,
// and a registry whose bucket slips use it.
struct HelperSide {
    explicit HelperSide(MigPolicyMTDR* visitor) : bisn(visitor), proto(&bisn) { reg.registr("BISnProto", &proto); }
    BISnProto bisn;
    BISnSlip proto;
    VQBSFactoryRegistrar reg;
};

class BucketScan : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        char tmpl[] = "/tmp/bisnscan.XXXXXX";
        T = mkdtemp(tmpl);
        fs = T + "/fs";
        shared = T + "/sh ared's dir";
        work = shared + "/qz_tmp";
        mkdir((T + "/sd").c_str(), 0755);
        mkdir(fs.c_str(), 0755);
        mkdir(shared.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        std::ofstream c(T + "/sd/vorq.conf");
        c << "fs fs1\n  mount " << fs
          << "\n  pool system id 0 block-size 256K size 10G used 1G\n"
             "  pool data id 1 block-size 256K size 10G used 5G\n";
        c.close();
        setenv("VORQ_STANDIN_DIR", (T + "/sd").c_str(), 1);
        vorq_standin_reload();
        ASSERT_EQ(populatePoolMap(pools, fs.c_str()), 0);
        build_escape_specs(nullptr, nullptr, nullptr);
        nThreads = 1;
        useMaxdepth = -2;
        stayinFileset = stayinInodeSpace = false;
        verbflags = 0;
        orphSet = 3;
        iScanByNumber = false;
        iscanLBits = 14;
        iscanMBuckets = 1;
        xArchiving = false;
        fastChoice = 0;
        policyHashZero = false;
        useQSpillName = (T + "/qspill").c_str();
        sort_cmd = "LC_ALL=C /usr/bin/sort";
        sort_wghtd_opts = "-S8%";
        useTmpDir = nullptr;
        localTmpDir = T.c_str();
        pilPrefix = (work + "/PIL.").c_str();
        pilmerrPrefix = (work + "/pil-merr.").c_str();
        ptmPrefix = (work + "/PTM.").c_str();
        pwlPrefix = (work + "/PWL.").c_str();
        for (int d = 0; d < 4; d++) {
            std::string dir = fs + "/d" + std::to_string(d);
            mkdir(dir.c_str(), 0755);
            for (int i = 0; i < 12; i++) {
                std::ofstream f(dir + "/f" + std::to_string(i) + (i % 3 == 0 ? ".log" : ".dat"));
                f << std::string(static_cast<size_t>(40 * i + d), 'x');
            }
        }
        struct stat st;
        ASSERT_EQ(vorq_stat(fs.c_str(), &st), 0);
        device = st.st_dev;
        visitor.reset(makeVisitor(nullptr));
        ASSERT_EQ(visitor->errors(), 0);
    }
    void TearDown() override {
        visitor.reset();
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        sort_cmd = "LC_ALL=C /usr/bin/sort";
        fastChoice = 0;
    }
    MigPolicyMTDR* makeVisitor(PDRWriterAB* w) {
        auto* v = new MigPolicyMTDR(fs.c_str(), kPolicy, "p", 1000000, pools, 0, w, false, false, false);
        v->rootDev = device;
        return v;
    }
    // Every agent walks the whole tree into its M bucket lists, as agents of
    // a walk whose directories were handed out twice would.
    void writeLists(unsigned M, unsigned agents) {
        for (unsigned a = 0; a < agents; a++) {
            std::unique_ptr<MTDR> w(
                DirScan::SAMFactory(fs.c_str(), pilPrefix.c_str(), false, escbadsubSort, M, 0, 0, a));
            w->rootDev = device;
            ThreadThing self("bisnwalk", 0);
            DirScan ds;
            ASSERT_EQ(ds.dirInodeWalk(self, w.get()), 0);
            ASSERT_EQ(w->close(0), 0);
        }
    }
    // The candidate lines of a one-node run: walk, sort, scan.
    std::vector<std::string> oneNode() {
        std::string list = T + "/one.list", cands = T + "/one.cands";
        {
            SimpFileListMTDR w(fs.c_str(), list.c_str(), "w", false, true, false);
            w.rootDev = device;
            ThreadThing self("bisnone", 0);
            DirScan ds;
            EXPECT_EQ(ds.dirInodeWalk(self, &w), 0);
            EXPECT_EQ(w.close(0), 0);
        }
        EXPECT_EQ(sort_file(list.c_str(), "LC_ALL=C /usr/bin/sort", "", T.c_str()), 0);
        oneNodeEntries = lines(slurp(list)).size();
        {
            PDRFileListWriter out(fs.c_str(), cands.c_str(), escbadsubSort, false, false, "w", false);
            std::unique_ptr<MigPolicyMTDR> v(makeVisitor(&out));
            SimpFileListReader reader(list.c_str(), escbadsubSort, false, false);
            ThreadThing self("bisnone", 0);
            EXPECT_EQ(v->inodeScanVisit(self, reader), 0);
            EXPECT_EQ(out.close(), 0);
            oneNodeHits.clear();
            for (int i = 0; i < v->nRules; i++) oneNodeHits.push_back(v->stats[i].hits);
        }
        std::vector<std::string> l = lines(slurp(cands));
        std::sort(l.begin(), l.end());
        return l;
    }
    // Runs M buckets through the in-process dispatcher with two workers.
    void runBuckets(unsigned M, BISMaster& master) {
        HelperSide side(visitor.get());
        side.bisn.set_helper_index(3);
        ThreadThing tt("bisnmaster", 0);
        {
            InProcSlipDispatcher disp(2, T.c_str(), side.reg);
            disp.install(&master);
            ASSERT_EQ(master.do_buckets(tt, nullptr, M), 0);
        }
        helperBuckets = side.bisn.totals.buckets;
    }
    std::vector<std::string> bucketLists(unsigned M) {
        std::vector<std::string> all;
        for (unsigned k = 0; k < M; k++) {
            std::string p = work + "/PWL." + std::to_string(k);
            EXPECT_TRUE(exists(p)) << p;
            for (const std::string& l : lines(slurp(p))) all.push_back(l);
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    // A sort wrapper: fails for bucket k's lists (every time, or only the
    // first time), else sorts.
    void failingSort(unsigned k, bool once) {
        std::string script = T + "/sortwrap";
        std::ofstream s(script);
        s << "#!/bin/sh\n"
          << "case \"$*\" in *PIL." << k << ".*)\n"
          << "  echo try >> '" << T << "/tries'\n"
          << (once ? "  if [ ! -e '" + T + "/once' ]; then : > '" + T + "/once'; echo refused >&2; exit 3; fi\n"
                   : "  echo bucket refused >&2; exit 3\n")
          << ";; esac\n"
          << "LC_ALL=C exec /usr/bin/sort \"$@\"\n";
        s.close();
        chmod(script.c_str(), 0755);
        sort_cmd = script.c_str();
    }
    std::string T, fs, shared, work;
    PoolMap pools;
    dev_t device = 0;
    std::unique_ptr<MigPolicyMTDR> visitor;
    size_t oneNodeEntries = 0;
    std::vector<UInt64> oneNodeHits;
    UInt64 helperBuckets = 0;
};

TEST_F(BucketScan, ExactChoiceEqualsOneNodeRun) {
    const unsigned M = 5;
    writeLists(M, 2);
    std::vector<std::string> expected = oneNode();
    ASSERT_FALSE(expected.empty());
    BISMaster master(visitor->nRules);
    RunStreamCapture err(siderr);
    runBuckets(M, master);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(bucketLists(M), expected);
    EXPECT_EQ(master.completed, M);
    EXPECT_EQ(master.totals.buckets, M);
    EXPECT_EQ(helperBuckets, M);
    // Entries listed by both agents are evaluated once.
    EXPECT_EQ(master.totals.flrs, oneNodeEntries);
    EXPECT_EQ(master.totals.pdrs, expected.size());
    ASSERT_EQ(master.hits.size(), oneNodeHits.size());
    for (size_t i = 0; i < oneNodeHits.size(); i++) EXPECT_EQ(master.hits[i].hits, oneNodeHits[i]) << i;
    EXPECT_FALSE(master.scan_incomplete());
    for (unsigned k = 0; k < M; k++) EXPECT_FALSE(exists(work + "/PTM." + std::to_string(k) + ".3")) << k;
    EXPECT_EQ(get_warn_rc(), 0);

    // The driver's report: the hit sums go into the run's visitor, the
    // summary gives the master's totals.
    verbflags = 1;
    xArchiving = true;
    {
        // On the error stream, as the one-node scan's summary; nothing on
        // the output stream.
        RunStreamCapture out(sidout);
        RunStreamCapture errs(siderr);
        master.report_phase(*visitor);
        EXPECT_NE(errs.text().find("[I] Summary: " + std::to_string(oneNodeEntries) + " inodes scanned, " +
                                   std::to_string(expected.size()) + " records written"),
                  std::string::npos)
            << errs.text();
        EXPECT_EQ(out.text().find("Summary:"), std::string::npos) << out.text();
    }
    xArchiving = false;
    verbflags = 0;
    for (size_t i = 0; i < oneNodeHits.size(); i++) EXPECT_EQ(visitor->stats[i].hits, oneNodeHits[i]) << i;

    // The path lists of every bucket and agent go; the bucket lists stay.
    EXPECT_EQ(BISMaster::remove_files(pilPrefix.c_str()), 0);
    EXPECT_FALSE(exists(work + "/PIL.0.0"));
    EXPECT_FALSE(exists(work + "/PIL.4.1"));
    EXPECT_TRUE(exists(work + "/PWL.0"));
    EXPECT_EQ(BISMaster::remove_files((T + "/none/PIL.").c_str()), 0);
}

TEST_F(BucketScan, EmptyListsGiveAnEmptyBucketList) {
    for (const char* agent : {"0", "1"}) std::ofstream(work + "/PIL.0." + agent).close();
    BISMaster master(visitor->nRules);
    RunStreamCapture err(siderr);
    runBuckets(1, master);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(slurp(work + "/PWL.0"), "");
    EXPECT_EQ(master.completed, 1u);
    EXPECT_EQ(master.totals.flrs, 0u);
    EXPECT_EQ(impact_count(IMPACT_ISCAN_POLICY), 0u);
}

TEST_F(BucketScan, FastChoiceLeavesOneListPerClass) {
    const unsigned M = 3;
    writeLists(M, 1);
    std::vector<std::string> expected = oneNode();
    fastChoice = 1;
    BISMaster master(visitor->nRules);
    runBuckets(M, master);
    EXPECT_EQ(master.totals.pdrs, expected.size());
    ASSERT_GT(visitor->classCount(), 0);
    for (unsigned k = 0; k < M; k++) {
        std::string base = work + "/PWL." + std::to_string(k);
        EXPECT_TRUE(exists(base)) << k;
        for (int c = 0; c < visitor->classCount(); c++) {
            char hex[16];
            snprintf(hex, sizeof hex, ".%x", visitor->classAt(c));
            EXPECT_TRUE(exists(base + hex)) << base + hex;
        }
        EXPECT_FALSE(exists(work + "/PTM." + std::to_string(k) + ".3")) << k;
    }
}

TEST_F(BucketScan, BucketFailingOnceIsCountedOnce) {
    const unsigned M = 4;
    writeLists(M, 2);
    std::vector<std::string> expected = oneNode();
    failingSort(2, true);
    BISMaster master(visitor->nRules);
    RunStreamCapture err(siderr);
    runBuckets(M, master);
    std::string text = err.text();
    EXPECT_NE(text.find("refused"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unrecoverable"), std::string::npos) << text;
    EXPECT_EQ(lines(slurp(T + "/tries")).size(), 2u);
    EXPECT_EQ(bucketLists(M), expected);
    EXPECT_EQ(master.completed, M);
    EXPECT_EQ(master.totals.buckets, M);
    EXPECT_EQ(master.totals.flrs, oneNodeEntries);
    EXPECT_FALSE(master.scan_incomplete());
    EXPECT_EQ(impact_count(IMPACT_ISCAN_POLICY), 0u);
    // The master raised only the second warning code for the retry (the
    // first code here is the in-process helper's own report of its sort).
    EXPECT_EQ(get_warn2_rc(), 1003);
}

TEST_F(BucketScan, BucketFailingThreeTimesLeavesAnEmptyList) {
    const unsigned M = 4;
    writeLists(M, 2);
    failingSort(1, false);
    BISMaster master(visitor->nRules);
    RunStreamCapture err(siderr);
    runBuckets(M, master);
    std::string text = err.text();
    EXPECT_NE(text.find("Unrecoverable error during inodescan. Buckslip 2."), std::string::npos) << text;
    EXPECT_NE(text.find("Error messages from `"), std::string::npos) << text;
    EXPECT_NE(text.find("`:\nbucket refused.\n"), std::string::npos) << text;
    // The sort line as the shell got it: the shared path quoted, only "*" open.
    EXPECT_NE(text.find("'\\''s dir/qz_tmp/PIL.1.'*"), std::string::npos) << text;
    EXPECT_EQ(lines(slurp(T + "/tries")).size(), 3u);
    EXPECT_EQ(master.completed, M);
    EXPECT_TRUE(master.scan_incomplete());
    EXPECT_EQ(impact_count(IMPACT_ISCAN_POLICY), 1u);
    EXPECT_EQ(impact_count(IMPACT_HELPER_NONRECOVERABLE), 1u);
    EXPECT_EQ(get_warn_rc(), 1003);
    // Every bucket has its list, the failed one an empty one, so a merge of
    // all of them runs.
    EXPECT_EQ(slurp(work + "/PWL.1"), "");
    // The failed tries' temporary list went once every bucket was back.
    EXPECT_FALSE(exists(work + "/PTM.1.3"));
    // The final step's sort over every bucket's list reads the candidates
    // of the buckets that were scanned.
    std::vector<std::string> merged = bucketLists(M);
    const std::string errFile = work + "/pwl-merr.";
    auto finalRead = [&](unsigned long& records) {
        fcString line;
        master.final_sort_line(line, M, false, errFile.c_str());
        PDRFileListReader reader(line.c_str(), escbadsubSort, false, true);
        PDR rec;
        records = 0;
        while (reader.read(rec) == 0) records++;
        return reader.close();
    };
    unsigned long records = 0;
    EXPECT_EQ(finalRead(records), 0);
    EXPECT_EQ(records, merged.size());
    EXPECT_GT(records, 0u);
    // Without the empty list the sort would fail on the missing file.
    ASSERT_EQ(unlink((work + "/PWL.1").c_str()), 0);
    EXPECT_NE(finalRead(records), 0);
    EXPECT_NE(slurp(errFile).find("PWL.1"), std::string::npos);
}

TEST_F(BucketScan, EmptyListOfAFailedBucketIsMadeExclusively) {
    // A symbolic link planted under the list's name is not followed.
    writeLists(1, 1);
    failingSort(0, false);
    std::string victim = T + "/victim";
    ASSERT_EQ(symlink(victim.c_str(), (work + "/PWL.0").c_str()), 0);
    BISMaster master(visitor->nRules);
    RunStreamCapture err(siderr);
    runBuckets(1, master);
    EXPECT_FALSE(exists(victim));
    EXPECT_TRUE(master.scan_incomplete());
    EXPECT_EQ(master.completed, 1u);
}

// An archive object of the -l module: counts what it gets per bucket.
struct FakeArchive : public DravoArchive {
    int begin(char**, unsigned, const char*, MigPolicyMTDR*, FILE*, long, const char*) override { return 0; }
    int finish() override { return 0; }
    int open(char**, unsigned b, const char*, MigPolicyMTDR*, FILE*, long, const char* dir) override {
        bucket = static_cast<int>(b);
        sharedDir = dir ? dir : "";
        return 0;
    }
    int close(int rc) override {
        closedWith = rc;
        return 0;
    }
    int reset() override { return 0; }
    int counts(UInt64* w, UInt64* s) override {
        *w = written;
        *s = 0;
        return 0;
    }
    int record(const vorq_iattr64&, const char*, int, UInt64, const char*, double, const char*) override {
        written++;
        return 0;
    }
    int bucket = -1;
    int closedWith = -1;
    std::string sharedDir;
    UInt64 written = 0;
};

std::mutex fakeLock;
std::vector<std::unique_ptr<FakeArchive>> fakes;

DravoArchive* makeFake() {
    std::lock_guard<std::mutex> g(fakeLock);
    fakes.emplace_back(new FakeArchive());
    return fakes.back().get();
}

TEST_F(BucketScan, ArchiveModeHandsRecordsToTheModulePerBucket) {
    const unsigned M = 3;
    writeLists(M, 1);
    std::vector<std::string> expected = oneNode();
    sharedTmpDir = shared.c_str();
    xArchiving = true;
    runArchiveMaker = makeFake;
    fakes.clear();
    BISMaster master(visitor->nRules);
    runBuckets(M, master);
    xArchiving = false;
    runArchiveMaker = nullptr;
    sharedTmpDir = "";
    ASSERT_EQ(fakes.size(), M);
    std::vector<int> buckets;
    UInt64 records = 0;
    for (auto& f : fakes) {
        buckets.push_back(f->bucket);
        records += f->written;
        EXPECT_EQ(f->closedWith, 0);
        EXPECT_EQ(f->sharedDir, shared);
    }
    std::sort(buckets.begin(), buckets.end());
    EXPECT_EQ(buckets, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(records, expected.size());
    EXPECT_EQ(master.totals.pdrs, expected.size());
    // Each bucket leaves its empty mark.
    for (unsigned k = 0; k < M; k++) EXPECT_EQ(slurp(work + "/PWL." + std::to_string(k)), "") << k;
    fakes.clear();
}

TEST_F(BucketScan, ArchiveModeWithoutAModuleFailsTheBuckets) {
    writeLists(1, 1);
    xArchiving = true;
    runArchiveMaker = nullptr;
    BISMaster master(visitor->nRules);
    RunStreamCapture err(siderr);
    runBuckets(1, master);
    xArchiving = false;
    EXPECT_NE(err.text().find("[E:2] Unrecoverable error during inodescan. Buckslip 1."), std::string::npos)
        << err.text();
    EXPECT_TRUE(master.scan_incomplete());
}

// The real dispatch over a socketpair: one helper with four worker threads
// takes seven buckets as it asks for them; each worker compiles the policy
// once, whatever number of buckets it runs.
TEST_F(BucketScan, HelperOverTheSlipLinesEqualsOneNodeRun) {
    const unsigned M = 7;
    writeLists(M, 2);
    std::vector<std::string> expected = oneNode();
    SlipLink link(1);
    // The helper's files are named by its connection's index.
    HelperSide side(visitor.get());
    side.bisn.set_connection(&link.helperRecvr);
    BISMaster master(visitor->nRules, true);
    ThreadThing tt("bisnmaster", 0);
    bool saved = debugv;
    std::string dbg;
    {
        RunStreamCapture d(sidbug);
        debugv = true;
        link.startHelper(4, &side.reg);
        link.startMaster(master);
        ASSERT_EQ(master.do_buckets(tt, nullptr, M), 0);
        link.join();
        debugv = saved;
        dbg = d.text();
    }
    EXPECT_EQ(link.masterRc, 0);
    EXPECT_EQ(link.helperRc, 0);
    EXPECT_EQ(master.completed, M);
    EXPECT_EQ(bucketLists(M), expected);
    EXPECT_EQ(master.totals.flrs, oneNodeEntries);
    EXPECT_EQ(side.bisn.totals.buckets, M);
    ASSERT_EQ(master.perHelper.size(), 1u);
    EXPECT_EQ(master.perHelper.begin()->first, 1u);
    EXPECT_TRUE(master.is_fini_okay(tt));
    // Other threads' debug lines are written in pieces: the lines are
    // counted wherever they stand.
    auto count = [&dbg](const std::string& what) {
        size_t n = 0;
        for (size_t at = dbg.find(what); at != std::string::npos; at = dbg.find(what, at + 1)) n++;
        return n;
    };
    size_t copies = count("~ new VQBSpolicyClone bucknum="), runs = count("~ BISnSLip:execute(");
    EXPECT_EQ(runs, M);
    EXPECT_GE(copies, 1u);
    EXPECT_LE(copies, 4u);
}

// A helper whose answer claims more rule hits than the policy has rules is
// corrupt: its connection ends, the bucket goes to the next helper and the
// result does not change.
TEST_F(BucketScan, HitCountAboveTheRuleCountEndsThatHelper) {
    writeLists(1, 1);
    std::vector<std::string> expected = oneNode();
    HelperSide side(visitor.get());
    side.bisn.set_helper_index(1);
    BISMaster master(visitor->nRules, true);
    SlipLink bad(0), good(1);
    RunStreamCapture err(siderr);
    bad.startMaster(master);
    ASSERT_EQ(bad.readRawLine(), "U:\n");
    ASSERT_TRUE(bad.writeRaw("q:0:-1:0!\n"));
    std::thread poster([&] {
        ThreadThing tt("bisnposter", 0);
        master.do_buckets(tt, nullptr, 1);
    });
    ASSERT_EQ(bad.readRawLine(), "b:1:9!BISnProto:\n");
    ASSERT_TRUE(bad.writeRaw("q:1:0:Stat[0:1:1:1:0:0]Stat[0:1:1:1:0:0]1000000000(\n"));
    bad.join();
    EXPECT_EQ(bad.masterRc, 71);
    good.startHelper(2, &side.reg);
    good.startMaster(master);
    poster.join();
    good.join();
    std::string text = err.text();
    EXPECT_NE(text.find("Service index: 6766"), std::string::npos) << text;
    EXPECT_NE(text.find("1 slips recovered"), std::string::npos) << text;
    EXPECT_EQ(impact_count(IMPACT_JOBSTEP_RECOVERED), 1u);
    EXPECT_EQ(master.completed, 1u);
    EXPECT_FALSE(master.scan_incomplete());
    EXPECT_LE(master.hits.size(), static_cast<size_t>(visitor->nRules));
    EXPECT_EQ(bucketLists(1), expected);
}

// With scan by inode number each bucket scans its own inode chunks merged
// with its sorted lists, and the choice is still the one-node run's.
TEST_F(BucketScan, ScanByInodeNumberEqualsOneNodeRun) {
    const unsigned M = 3;
    iScanByNumber = true;
    iscanLBits = 4;
    iscanMBuckets = M;
    {
        // Lists placed by inode chunk, as the walk's agents write them then.
        for (unsigned a = 0; a < 2; a++) {
            std::unique_ptr<MTDR> w(DirScan::SAMFactory(fs.c_str(), pilPrefix.c_str(), false, escbadsubSort, M,
                                                        static_cast<unsigned>(iscanLBits), 0, a));
            w->rootDev = device;
            ThreadThing self("bisnwalk", 0);
            DirScan ds;
            ASSERT_EQ(ds.dirInodeWalk(self, w.get()), 0);
            ASSERT_EQ(w->close(0), 0);
        }
    }
    iScanByNumber = false;
    std::vector<std::string> expected = oneNode();
    iScanByNumber = true;
    BISMaster master(visitor->nRules);
    runBuckets(M, master);
    iScanByNumber = false;
    EXPECT_EQ(bucketLists(M), expected);
    EXPECT_EQ(master.completed, M);
    EXPECT_FALSE(master.scan_incomplete());
}

// Options that did not pass the sort-option check never reach the shell.
TEST_F(BucketScan, UncheckedSortOptionsAreLeftOut) {
    writeLists(1, 1);
    std::vector<std::string> expected = oneNode();
    const std::string planted = T + "/planted";
    sort_wghtd_opts = ("-S8% ; touch '" + planted + "'").c_str();
    BISMaster master(visitor->nRules);
    RunStreamCapture err(siderr);
    runBuckets(1, master);
    sort_wghtd_opts = "-S8%";
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(exists(planted));
    EXPECT_EQ(bucketLists(1), expected);
}

// A failed bucket is posted again through the slip state its protocol object
// posts to, keeping its bucket number and counting its tries; a protocol
// object with no state to post to fails the bucket for good at once.
TEST_F(BucketScan, FailedBucketsArePostedAgainThroughTheProtocolObject) {
    struct Case {
        const char* name;
        bool poster;
        bool failOnce;
        size_t tries;
        bool failedForGood;
    } cases[] = {
        {"posted again, the second try succeeds", true, true, 2, false},
        {"posted again twice, then failed for good", true, false, 3, true},
        {"no slip state: failed for good at the first failure", false, true, 1, true},
    };
    writeLists(2, 1);
    std::vector<std::string> expected = oneNode();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runcodes_reset_for_test();
        unlink((T + "/tries").c_str());
        unlink((T + "/once").c_str());
        unlink((work + "/PWL.0").c_str());
        unlink((work + "/PWL.1").c_str());
        failingSort(1, c.failOnce);
        HelperSide side(visitor.get());
        side.bisn.set_helper_index(3);
        // The master's protocol object on its own, beside a slip state.
        BISnProto proto(nullptr);
        proto.ruleCount = visitor->nRules;
        VQBSMasterState state;
        if (c.poster) proto.set_poster(&state);
        ThreadThing tt("bisnproto", 0);
        RunStreamCapture err(siderr);
        {
            InProcSlipDispatcher disp(2, T.c_str(), side.reg);
            disp.install(&state);
            for (int b = 0; b < 2; b++) {
                auto* slip = new BISnSlip(&proto);
                int rc = proto.post_again(tt, slip);
                EXPECT_EQ(rc, c.poster ? 0 : 22);
                // A slip not taken stays the caller's: here it goes to the
                // state directly.
                if (rc) {
                    EXPECT_EQ(state.post_bs(tt, slip), 0);
                }
            }
            proto.lock(CodePlace::unknownCP, &tt);
            while (proto.completed < 2) proto.wait(CodePlace::unknownCP, &tt, "COND_WAIT");
            proto.unlock(CodePlace::unknownCP, &tt);
        }
        std::string text = err.text();
        EXPECT_EQ(lines(slurp(T + "/tries")).size(), c.tries) << text;
        EXPECT_EQ(proto.completed, 2u);
        EXPECT_EQ(proto.failed_buckets(), c.failedForGood ? 1u : 0u);
        EXPECT_EQ(text.find("Buckslip 2.") != std::string::npos, c.failedForGood) << text;
        EXPECT_EQ(impact_count(IMPACT_ISCAN_POLICY), c.failedForGood ? 1u : 0u);
        if (!c.failedForGood) {
            EXPECT_EQ(bucketLists(2), expected);
        }
        // The bucket numbers went out once each: a retry keeps its number.
        EXPECT_EQ(state.ms_serial, 2u);
    }
}

// A bucket that failed once on a helper which is then lost before it
// answered the retry: the dispatch posts it again with -2, and that does not
// count as a try. The next helper's two failures make three, and the bucket
// fails for good there.
TEST_F(BucketScan, LostHelpersBucketKeepsItsTries) {
    writeLists(1, 1);
    failingSort(0, false);
    HelperSide side(visitor.get());
    side.bisn.set_helper_index(1);
    BISMaster master(visitor->nRules, true);
    SlipLink bad(0), good(1);
    RunStreamCapture err(siderr);
    bad.startMaster(master);
    ASSERT_EQ(bad.readRawLine(), "U:\n");
    ASSERT_TRUE(bad.writeRaw("q:0:-1:0!\n"));
    std::thread poster([&] {
        ThreadThing tt("bisnposter", 0);
        master.do_buckets(tt, nullptr, 1);
    });
    ASSERT_EQ(bad.readRawLine(), "b:1:9!BISnProto:\n");
    // The first try failed: the bucket comes back to the same request.
    ASSERT_TRUE(bad.writeRaw("q:1:5:Stat[0:1:0:0:0:0]Stat[0:1:0:0:0:0]0()\n"));
    ASSERT_EQ(bad.readRawLine(), "b:1:9!BISnProto:\n");
    bad.closeHelperEnd();
    bad.join();
    EXPECT_EQ(impact_count(IMPACT_JOBSTEP_RECOVERED), 1u);
    good.startHelper(2, &side.reg);
    good.startMaster(master);
    poster.join();
    good.join();
    std::string text = err.text();
    EXPECT_NE(text.find("1 slips recovered"), std::string::npos) << text;
    EXPECT_NE(text.find("Unrecoverable error during inodescan. Buckslip 1."), std::string::npos) << text;
    EXPECT_EQ(lines(slurp(T + "/tries")).size(), 2u) << text;
    EXPECT_EQ(master.completed, 1u);
    EXPECT_TRUE(master.scan_incomplete());
    EXPECT_EQ(impact_count(IMPACT_ISCAN_POLICY), 1u);
    EXPECT_EQ(slurp(work + "/PWL.0"), "");
    EXPECT_FALSE(exists(work + "/PTM.0.1"));
}

}  // namespace
