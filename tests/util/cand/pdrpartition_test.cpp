// ctest-label: cand
// Partition statistics: the weight sample (filling with its fixed draws,
// distinct list, draws, merging, counted value lists), the set map and its
// merge, the per-record set totals, partition names and files, and the
// statistics line with its temporary-then-final file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "tests/util/cand/candfiles.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrpartition.h"
#include "util/run/runsettings.h"
#include "util/stringvctrseq.h"
#include "util/workfile.h"

namespace {

// The generator's state before anyone draws: the program never seeds it.
void unseededDraws() { srand48(0x1234ABCD); }

std::string tempDir() { return candTempDir("ptn-test"); }

// Accepts rules 0 to 3. The hash is not zero, so rule numbers in records are mixed with it and the
// tests also cover the way back.
class TablePolicy : public PdrPolicyInfo {
public:
    int ruleCount() const override { return 4; }
    UInt32 policyHash() const override { return 0x5a5a5a; }
    const char* fsName() const override { return "fs1"; }
    const char* rootPath() const override { return "/vorq/fs1"; }
    void classList(std::vector<unsigned>& c) const override { c = {0x10, 0x11}; }
};

PDRal rec(double w, int rule, UInt32 pool, UInt64 kb, UInt64 flags = 0) {
    PDRal r;
    r.weight = w;
    // XOR with the policy's hash, which a second XOR undoes: rule 1 is stored as 0x5a5a5b and
    // comes out as 1 again. Negative rules go the same way through their unsigned form.
    r.rule = static_cast<UInt32>(rule) ^ 0x5a5a5a;
    r.poolId = pool;
    r.kb = kb;
    r.flags = flags;
    return r;
}

// Packs two counts into the flags: wanted from bit 31, current from bit 37. Nothing is masked, so
// wanted has six bits and a value of 64 or more would run into current.
UInt64 dataReplicas(unsigned current, unsigned wanted) {
    return (static_cast<UInt64>(current) << 37) | (static_cast<UInt64>(wanted) << 31);
}

std::string lineOf(PdrPartition& p, const std::string& dir) {
    std::string path = dir + "/line";
    WorkFile f(path.c_str(), "w", false, false);
    EXPECT_EQ(p.write(f), 0);
    // Closed before it is read back, so that buffered text has reached the file.
    f.close();
    return slurp(path);
}

// ---- Sample ----

TEST(Sample, FillingKeepsTheFirstWeightsThenDrawsFromTheUnseededSequence) {
    // Draws share one generator for the whole process. Without this reset, draws made by earlier
    // tests would shift the sequence, and the positions below would not hold.
    unseededDraws();
    Sample s(3);
    for (double w : {10.0, 20.0, 30.0}) s.offer(w);
    EXPECT_EQ(std::vector<double>(s.values.get(), s.values.get() + 3), (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(s.vcd, 1);
    // Draw 0.396... * 4 = 1: the fourth weight replaces position 1 at once.
    s.offer(40);
    EXPECT_EQ(s.values[1], 40);
    // Draw 0.840... * 5 = 4, not below 3: the fifth is passed over.
    s.offer(50);
    EXPECT_EQ(std::vector<double>(s.values.get(), s.values.get() + 3), (std::vector<double>{10, 40, 30}));
    // A NaN counts as a record but not as a weight: ns goes to 6 while w_N stays 5, and sum,
    // minimum and maximum do not move. Those totals cover weights that were passed over as well,
    // hence 10 + 20 + 30 + 40 + 50 = 150 and a maximum of 50, which is not in the sample.
    s.offer(double(NAN));
    EXPECT_EQ(s.ns, 6u);
    EXPECT_EQ(s.w_N, 5u);
    EXPECT_EQ(s.w_sum, 150);
    EXPECT_EQ(s.w_min, 10);
    EXPECT_EQ(s.w_max, 50);
    EXPECT_EQ(s.nv, 3);
}

TEST(Sample, FarIntoTheStreamRecordsArePassedOverAndNoCapacityKeepsNothing) {
    Sample s(2);
    for (int i = 0; i < 1000; i++) s.offer(i);
    EXPECT_EQ(s.ns, 1000u);
    EXPECT_EQ(s.nv, 2);
    // vcd counts down the records still to be passed over. After 1000 records it may be as high as
    // 1000 / 4 + 1 = 251, and it must not drop below zero.
    EXPECT_GE(s.vcd, 0);
    EXPECT_LE(s.vcd, 1000 / 4 + 1);
    // With no room, records are still counted in ns although no weight is stored.
    Sample none(0);
    none.offer(1);
    none.offer(2);
    EXPECT_EQ(none.nv, 0);
    // Set to the largest value at the first record, counted down since.
    EXPECT_EQ(none.vcd, 2147483646);
    EXPECT_EQ(none.ns, 2u);
}

TEST(Sample, DistinctListSortsDescendingPutsNaNsLastAndEndsInMinusInfinity) {
    Sample s(5);
    for (double w : {5.0, 7.0, double(NAN), 7.0, 3.0}) s.offer(w);
    // Sorts the stored values in place to 7, 7, 5, 3, NaN and then lists each number once. Arrival
    // order is lost, nn counts the NaNs and nu the distinct numbers.
    s.make_distinct();
    EXPECT_EQ(s.nn, 1);
    ASSERT_EQ(s.nu, 3);
    EXPECT_EQ(s.distinct[0], 7);
    EXPECT_EQ(s.distinct[1], 5);
    EXPECT_EQ(s.distinct[2], 3);
    // The end mark sits at index nu and is not part of nu, so the array needs room for one more
    // entry than there are distinct weights.
    EXPECT_EQ(s.distinct[3], -INFINITY);
    EXPECT_TRUE(std::isnan(s.values[4]));

    Sample onlyNaN(2);
    onlyNaN.offer(double(NAN));
    onlyNaN.make_distinct();
    EXPECT_EQ(onlyNaN.nu, 0);
    // The end mark is there even with no number to list, so a scan for it stops at once.
    EXPECT_EQ(onlyNaN.distinct[0], -INFINITY);
}

TEST(Sample, ChooseOutsideTheWeightsDrawsFromTheWholeSample) {
    // Valid positions are 0 to 4. These are one below, one above and far above, and each falls
    // back to a draw over all five values.
    for (int index : {-1, 5, 99}) {
        Sample s(5);
        for (double w : {1.0, 2.0, 3.0, 4.0, 5.0}) s.offer(w);
        double got = s.choose(index);
        // The chosen weight ends up at the front of the sample, so the call changes the order of
        // values.
        EXPECT_EQ(s.values[0], got) << index;
        EXPECT_GE(got, 1);
        EXPECT_LE(got, 5);
    }
}

TEST(Sample, PermuteAndCombineWithAnEmptySampleKeepTheWeights) {
    Sample s(4);
    for (double w : {1.0, 2.0, 3.0, 4.0}) s.offer(w);
    s.permute();
    std::vector<double> v(s.values.get(), s.values.get() + 4);
    // The order is left to the draws, so a sorted copy is compared and the sample itself stays as
    // it is.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
    Sample empty(4);
    // The empty sample adds 0 records and no weights, so the totals stay at 4 and 10 and all four
    // values survive.
    s.combine(empty);
    EXPECT_EQ(s.ns, 4u);
    EXPECT_EQ(s.w_sum, 10);
    ASSERT_EQ(s.nv, 4);
    v.assign(s.values.get(), s.values.get() + 4);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(s.nu, 0);
}

TEST(Sample, CombineTakesWeightsInProportionToTheRecordsEachStandsFor) {
    int fromSecond = 0, drawn = 0;
    for (int trial = 0; trial < 2000; trial++) {
        Sample a(5), b(5);
        for (int i = 0; i < 100; i++) a.offer(i < 5 ? 1 : 1);
        for (int i = 0; i < 300; i++) b.offer(2);
        a.combine(b);
        ASSERT_EQ(a.ns, 400u);
        ASSERT_EQ(a.nv, 5);
        // Weight 2 comes from b alone, so each one found in a marks a value taken from the second
        // sample.
        for (int i = 0; i < 5; i++) fromSecond += a.values[i] == 2;
        drawn += 5;
    }
    // 300 of the 400 records stood behind b, so its expected share is 0.75 even though both
    // samples hold five values. 2000 trials of 5 give 10000 values, which keeps chance well inside
    // the 0.05 allowed on each side.
    double share = static_cast<double>(fromSecond) / drawn;
    EXPECT_GT(share, 0.70);
    EXPECT_LT(share, 0.80);
}

TEST(Sample, CountedValueListsRoundTripAndACountBeyondTheCapacityIsRefused) {
    std::string dir = tempDir();
    std::string path = dir + "/da";
    const double in[] = {1.5, INFINITY, -INFINITY, 123456789012.0};
    {
        WorkFile w(path.c_str(), "w", false, false);
        ASSERT_EQ(Sample::write_da(w, in, 4), 0);
    }
    // The count comes first, and each value has a comma after it, the last one too. Infinities are
    // written as words, and the twelve-digit number keeps all its digits with no exponent.
    EXPECT_EQ(slurp(path), "4(1.5,inf,-inf,123456789012,)");
    double out[4];
    int n = 0;
    {
        WorkFile r(path.c_str(), "r", false, false);
        ASSERT_EQ(Sample::read_da(r, out, n, 4), 0);
    }
    ASSERT_EQ(n, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], in[i]);
    RunStreamCapture err(siderr);
    WorkFile r(path.c_str(), "r", false, false);
    // Four values are announced and the caller has room for three. The count is checked against
    // that limit, so the call fails with 71 instead of writing past the array.
    EXPECT_EQ(Sample::read_da(r, out, n, 3), 71);
    EXPECT_NE(err.text().find("Service index: 6727"), std::string::npos);
}

// ---- Set map ----

TEST(MapRRPdrSet, MergingSumsEqualKeysAndCopiesTheOthers) {
    MapRRPdrSet a, b;
    // Repeats the key inside the set, because combining two sets compares those fields as well as
    // the map comparing its keys.
    auto put = [](MapRRPdrSet& m, int rule, UInt32 pool, UInt64 n, UInt64 kb) {
        PdrSet& s = m[{rule, pool}];
        s.iRule = rule;
        s.rsrcId = pool;
        s.npdrs = n;
        s.kb_allocated = kb;
        s.dc = 1;
    };
    put(a, 1, 2, 3, 30);
    put(a, 3, 0, 1, 10);
    put(b, 1, 2, 4, 40);
    put(b, 2, 9, 5, 50);
    // Key {1, 2} is in both maps and is summed, 3 + 4 records and 30 + 40 KB. {2, 9} is copied
    // from b, and {3, 0} stays as it was.
    a.combine(b);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ((a[{1, 2}].npdrs), 7u);
    EXPECT_EQ((a[{1, 2}].kb_allocated), 70u);
    // dc is not added up like the other fields: 1 and 1 give -4, not 2.
    EXPECT_EQ((a[{1, 2}].dc), -4);
    EXPECT_EQ((a[{2, 9}].npdrs), 5u);
    EXPECT_EQ((a[{3, 0}].npdrs), 1u);
    PdrSet other;
    other.iRule = 7;
    // A set with another rule is refused with -1, so totals of different rules cannot be merged by
    // mistake.
    EXPECT_EQ((a[{1, 2}].combine(other)), -1);
}

// ---- Filling the statistics ----

TEST(PdrPartition, RecordsFillTheirSetsByRuleAndPool) {
    TablePolicy policy;
    // The stub size is a process-wide setting, saved here and put back after the loop. With 64 the
    // stub figures below can be worked out.
    UInt64 keepStub = migrate_stubsize;
    migrate_stubsize = 64;
    struct Case {
        const char* why;
        PDRal record;
        iRuleIresource key;
        // A pointer to member lets each row name the one field it checks, so a single loop serves
        // counts and KB alike.
        UInt64 PdrSet::*field;
        UInt64 expected;
    };
    // Going from 2 to 3 replicas turns 100 KB into 100 * 3 / 2 = 150; with no current count there
    // is nothing to divide by, and 100 stays. A recall moves the stub in both replicas, 64 * 2 =
    // 128. For a stub inode that same 128 is the limit: 100 KB lies within it and counts in n_rmg,
    // 200 KB does not. Rules 99 and -7 are outside 0 to 3 and are gathered under -2, while -1
    // keeps a set of its own.
    const Case cases[] = {
        {"replication 2 to 3 scales K", rec(1, 1, 7, 100, dataReplicas(2, 3)), {1, 7}, &PdrSet::kb_to, 150},
        {"equal replication keeps K", rec(1, 1, 7, 100, dataReplicas(2, 2)), {1, 7}, &PdrSet::kb_to, 100},
        {"no current count keeps K", rec(1, 1, 7, 100, dataReplicas(0, 3)), {1, 7}, &PdrSet::kb_to, 100},
        {"recall moves the stub", rec(1, 1, 7, 100, dataReplicas(2, 2) | PDRF_STUB_RECALL), {1, 7},
         &PdrSet::kb_from, 128},
        {"no recall moves K", rec(1, 1, 7, 100, dataReplicas(2, 2)), {1, 7}, &PdrSet::kb_from, 100},
        {"stub inode within the stub", rec(1, 1, 7, 100, dataReplicas(2, 2) | 0x100000), {1, 7},
         &PdrSet::n_rmg, 1},
        {"stub inode beyond the stub", rec(1, 1, 7, 200, dataReplicas(2, 2) | 0x100000), {1, 7},
         &PdrSet::n_rmg, 0},
        {"ill-placed", rec(1, 2, 3, 40, 0x1000), {2, 3}, &PdrSet::kb_ill, 40},
        {"co-managed KB", rec(1, 2, 3, 40, 0x80), {2, 3}, &PdrSet::kb_cmg, 40},
        {"co-managed count", rec(1, 2, 3, 40, 0x80), {2, 3}, &PdrSet::n_cmg, 1},
        {"rule beyond the policy", rec(1, 99, 3, 40), {-2, 3}, &PdrSet::npdrs, 1},
        {"rule far below", rec(1, -7, 3, 40), {-2, 3}, &PdrSet::npdrs, 1},
        {"rule -1 stays", rec(1, -1, 3, 40), {-1, 3}, &PdrSet::kb_allocated, 40},
    };
    for (const Case& c : cases) {
        // A new partition for each row leaves exactly one set, whose key shows how the rule was
        // mapped.
        PdrPartition p(&policy, "//p", 4, false, "/tmp/unused");
        PDRal r = c.record;
        p.collect_stats(r);
        ASSERT_EQ(p.sets.size(), 1u) << c.why;
        const PdrSet& s = p.sets.begin()->second;
        EXPECT_TRUE(p.sets.begin()->first == c.key) << c.why;
        EXPECT_EQ(s.iRule, c.key.iRule) << c.why;
        EXPECT_EQ(s.rsrcId, c.key.rsrcId) << c.why;
        EXPECT_EQ(s.stubsz, 64u) << c.why;
        EXPECT_EQ(s.*c.field, c.expected) << c.why;
    }
    migrate_stubsize = keepStub;
}

TEST(PdrPartition, TheTwoSetCacheNeverMixesKeys) {
    TablePolicy policy;
    PdrPartition p(&policy, "//p", 4, false, "/tmp/unused");
    // The order repeats a key, swaps between two, brings in a third and then returns to earlier
    // ones, so a set is looked up both just after its use and after others have come between.
    const int rules[] = {0, 0, 1, 0, 1, 2, 2, 0, 3, 1};
    for (int r : rules) {
        // The KB differ by rule, so a record booked to the wrong set shows in the sums: rule 0
        // gives 4 * 10 = 40 and rule 1 gives 3 * 20 = 60.
        PDRal x = rec(1, r, 5, 10 * (r + 1));
        p.collect_stats(x);
    }
    ASSERT_EQ(p.sets.size(), 4u);
    EXPECT_EQ((p.sets[{0, 5}].npdrs), 4u);
    EXPECT_EQ((p.sets[{0, 5}].kb_allocated), 40u);
    EXPECT_EQ((p.sets[{1, 5}].npdrs), 3u);
    EXPECT_EQ((p.sets[{1, 5}].kb_allocated), 60u);
    EXPECT_EQ((p.sets[{2, 5}].npdrs), 2u);
    EXPECT_EQ((p.sets[{3, 5}].npdrs), 1u);
    EXPECT_EQ(p.sample.ns, 10u);
}

// ---- Names and files ----

TEST(PdrPartition, NamesAreGeneratedFromThePrefixAndOneCounter) {
    PdrPartition a(nullptr, "/tmp/ptnA.", 3, false, nullptr);
    // Built from a, it takes over the prefix and the sample capacity of 3 but draws its own
    // number.
    PdrPartition b(a, false, nullptr);
    std::string an = a.name.c_str(), bn = b.name.c_str();
    ASSERT_EQ(an.rfind("/tmp/ptnA.", 0), 0u);
    // The prefix is 10 characters long, so the rest is the number. Other partitions in the process
    // use the same counter, so the test asks for at least 1 and for consecutive values, not for
    // exact ones.
    unsigned long na = std::stoul(an.substr(10)), nb = std::stoul(bn.substr(10));
    EXPECT_GE(na, 1u);
    EXPECT_EQ(nb, na + 1);
    EXPECT_EQ(b.sample.nk, 3);
    EXPECT_STREQ(a.className(), "PdrPartition");
    EXPECT_STREQ(a.diagName(), an.c_str());
}

TEST(PdrPartition, NumberedFilesAndTheirStatisticsNames) {
    PdrPartition p(nullptr, "", 3, false, "/tmp/bkt");
    // The arguments are the suffix, first number, count of files and step. The diagnostic name
    // shows the first file and then count and step in brackets.
    p.setNumbered("3005", 0, 64, 1);
    EXPECT_STREQ(p.diagName(), "/tmp/bkt.0.3005[..64*1]");
    fcString s;
    p.statNameAt(2, s);
    EXPECT_STREQ(s.c_str(), "/tmp/bkt.2.3005.stat");
    PdrPartition q(nullptr, "", 3, false, "/tmp/bkt");
    // Starting at 4 with step 2, index 1 is file 4 + 1 * 2 = 6. An empty suffix leaves no extra
    // dot in the name.
    q.setNumbered("", 4, 2, 2);
    q.statNameAt(1, s);
    EXPECT_STREQ(s.c_str(), "/tmp/bkt.6.stat");
    StringSeq* seq = q.get_StringSeq();
    std::vector<std::string> names;
    while (seq->next() == 0) names.push_back(seq->ptr());
    EXPECT_EQ(names, (std::vector<std::string>{"/tmp/bkt.4", "/tmp/bkt.6"}));
    // Asking again returns the same object set back to its start, so an iteration still under way
    // through the first pointer would begin anew.
    EXPECT_EQ(q.get_StringSeq(), seq);
    EXPECT_EQ(seq->next(), 0);
    EXPECT_STREQ(seq->ptr(), "/tmp/bkt.4");
}

TEST(PdrPartition, DestructionRemovesOnlyOwnedFilesAndKeepsThemWhenWorkFilesAreKept) {
    std::string dir = tempDir();
    struct Case {
        const char* why;
        bool owns;
        bool keep;
        bool removed;
    };
    const Case cases[] = {
        {"owned", true, false, true},
        {"not owned", false, false, false},
        {"work files kept", true, true, false},
    };
    for (const Case& c : cases) {
        std::string data = dir + "/d", stat = data + ".stat";
        fclose(fopen(data.c_str(), "w"));
        keepWorkFiles = c.keep;
        {
            PdrPartition p(nullptr, "", 3, c.owns, data.c_str());
            // With no path given, the statistics go to the data file's name plus .stat and are
            // marked for removal. In the second case the mark is set as well, yet the file stays,
            // because the partition does not own its files.
            ASSERT_EQ(p.write(nullptr, 1, false), 0);
            EXPECT_TRUE(p.removeStats);
        }
        keepWorkFiles = false;
        EXPECT_EQ(exists(data), !c.removed) << c.why;
        EXPECT_EQ(exists(stat), !c.removed) << c.why;
        // Clears what the case left behind, so the next one starts without either file.
        unlink(data.c_str());
        unlink(stat.c_str());
    }
}

TEST(PdrPartition, ANumberedPartitionKeepsItsFilesAtCleanupAndRemovesEveryOneWhenDestroyed) {
    std::string dir = tempDir();
    std::string base = dir + "/n";
    std::vector<std::string> files;
    for (const char* n : {"/n.1.s", "/n.3.s", "/n.1.s.stat", "/n.3.s.stat"}) {
        files.push_back(dir + n);
        fclose(fopen(files.back().c_str(), "w"));
    }
    {
        PdrPartition p(nullptr, "", 3, true, base.c_str());
        // First number 1, two files and step 2 name n.1.s and n.3.s, the files created above.
        p.setNumbered("s", 1, 2, 2);
        // Set by hand because no write() has run here to set it.
        p.removeStats = true;
        // Does nothing for a numbered partition: the files stay and so does ownership, which
        // leaves the removal to the destructor.
        p.cleanup();
        for (const std::string& f : files) EXPECT_TRUE(exists(f)) << f;
        EXPECT_TRUE(p.ownsFiles);
    }
    for (const std::string& f : files) EXPECT_FALSE(exists(f)) << f;
}

TEST(PdrPartition, CleanupRemovesASingleFileAndItsStatisticsOnce) {
    std::string dir = tempDir();
    std::string data = dir + "/c";
    fclose(fopen(data.c_str(), "w"));
    PdrPartition p(nullptr, "", 3, true, data.c_str());
    ASSERT_EQ(p.write(nullptr, 2, false), 0);
    EXPECT_TRUE(exists(data + ".stat"));
    p.cleanup();
    EXPECT_FALSE(exists(data));
    EXPECT_FALSE(exists(data + ".stat"));
    // Giving up ownership keeps the destructor from deleting again, so a file created later under
    // the same name would survive.
    EXPECT_FALSE(p.ownsFiles);
}

// ---- The statistics line ----

TEST(PdrPartition, AnEmptyPartitionWritesItsLineExactly) {
    std::string dir = tempDir();
    PdrPartition p(nullptr, "", 213, false, "/tmp/p.7");
    // The name follows its length, 8, and 213 is the sample's capacity. Minimum and maximum start
    // at inf and -inf, so the first weight replaces both. No values are stored, but the distinct
    // list has one entry, its end mark, and 0{} says there are no sets.
    EXPECT_EQ(lineOf(p, dir), "PdrPartition[-4:8!/tmp/p.7:.Sample[0:0:213:0:0:0:inf:-inf:0()1(-inf,)]0{}]\n");
    p.setNumbered("3005", 0, 64, 1);
    // A numbered partition adds its first number, count and step, then the suffix after its length
    // of 4.
    EXPECT_NE(lineOf(p, dir).find(":0[..64*1].4!3005:Sample["), std::string::npos);
}

TEST(PdrPartition, AFilledPartitionWritesSampleDistinctListAndSetsInKeyOrder) {
    std::string dir = tempDir();
    TablePolicy policy;
    UInt64 keepStub = migrate_stubsize;
    // Zero makes the stub field of each set print as 0, whatever the process had before.
    migrate_stubsize = 0;
    PdrPartition p(&policy, "", 4, false, "x");
    // Rule 1 arrives before rule 0, and a and c share one set, so the line must show both sorting
    // by key and adding up.
    PDRal a = rec(2.5, 1, 9, 100, 0x80), b = rec(1, 0, 3, 7), c = rec(2.5, 1, 9, 50, 0x1000);
    p.collect_stats(a);
    p.collect_stats(b);
    p.collect_stats(c);
    // Puts the values in the order 2.5, 2.5, 1 and builds the distinct list. Without it the line
    // would show the weights as they arrived.
    p.sample.make_distinct();
    migrate_stubsize = keepStub;
    // The weights sum to 2.5 + 1 + 2.5 = 6. The distinct list is counted with its end mark, so two
    // weights give 3. Rule 1 has 2 records and 100 + 50 = 150 KB, ending in 50 KB ill-placed from
    // c and 100 KB co-managed from a.
    EXPECT_EQ(lineOf(p, dir),
              "PdrPartition[-4:1!x:.Sample[3:0:4:1:3:6:1:2.5:3(2.5,2.5,1,)3(2.5,1,-inf,)]2{"
              "PdrSet[0:3:-4:0:1:0:0:7:7:7:0:0]PdrSet[1:9:-4:0:2:1:0:150:150:150:50:100]}]\n");
}

TEST(PdrPartition, TheStatisticsFileAppearsOnlyUnderItsFinalNameWhenComplete) {
    std::string dir = tempDir();
    PdrPartition p(nullptr, "", 2, false, "/tmp/p.7");
    std::string stat = dir + "/s.stat";
    ASSERT_EQ(p.write(stat.c_str(), 42, false), 0);
    EXPECT_STREQ(p.statName.c_str(), stat.c_str());
    // A path given by the caller is remembered but not marked for removal, unlike the name derived
    // when the path is null.
    EXPECT_FALSE(p.removeStats);
    EXPECT_EQ(slurp(stat).rfind("PdrPartition[-4:8!/tmp/p.7:.", 0), 0u);
    EXPECT_FALSE(exists(stat + ".tc42"));

    // A directory that does not exist: the error, no file under either name.
    RunStreamCapture err(siderr);
    std::string missing = dir + "/no/such.stat";
    // The temporary file cannot be created in a missing directory, so the call ends before any
    // rename. The message therefore names the .tc7 file, and the system's error code is returned.
    EXPECT_EQ(p.write(missing.c_str(), 7, false), ENOENT);
    EXPECT_FALSE(exists(missing));
    EXPECT_NE(err.text().find("such.stat.tc7"), std::string::npos);
}

}  // namespace
