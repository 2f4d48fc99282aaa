// ctest-label: cand standin
// Deciding whole partitions: the partition code from its sets' codes, the
// pool map applied wholly or not at all, the rule statistics of a decision
// and the copy of records by their sets' decisions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tasking/streamcapture.h"
#include "tests/util/cand/candpools.h"
#include "tests/util/cand/candfiles.h"
#include "util/cand/pdrpartition.h"
#include "util/run/runsettings.h"
#include "util/scan/migpolicy.h"
#include "util/scan/migpolicyinfo.h"
#include "util/scan/poolmodel.h"

namespace {

// Checks how a partition is decided from sets filled in by hand. SetUp builds a two-pool file
// system and a policy with rules 0 to 4; the tests then make a PdrPartition over that policy, give
// it sets keyed by rule number and pool id, and run decide, addStats or filter_by_PdrSets.
// addStats uses what decide left in the sets, while the filter test writes the decision codes
// itself.
class PtnDecide : public ::testing::Test {
protected:
    void SetUp() override {
        T = candTempDir("acpdrdecide");
        fs = makeTwoPoolFs(T, "900K", "500K", pools);
        ASSERT_FALSE(HasFailure());
        policyHashZero = true;
        verbflags = 0;
        split_SLOP = 0.2;
        // Rules as numbered: 0 d, 1 i, 2 m, 3 gm, 4 l.
        text =
            "RULE 'ext' EXTERNAL POOL 'hsm' EXEC ''\n"
            "RULE 'el' EXTERNAL LIST 'big' EXEC ''\n"
            "RULE 'g' GROUP POOL 'gp' IS 'data'\n"
            "RULE 'd' DELETE FROM POOL 'system' THRESHOLD(90,80)\n"
            "RULE 'i' MIGRATE FROM POOL 'system' TO POOL 'data'\n"
            "RULE 'm' MIGRATE FROM POOL 'system' THRESHOLD(95,80,70) TO POOL 'hsm'\n"
            "RULE 'gm' MIGRATE FROM POOL 'system' TO POOL 'gp'\n"
            "RULE 'l' LIST 'big'\n";
        RunStreamCapture err(siderr);
        v = new MigPolicyMTDR(fs.c_str(), text.c_str(), "p", 1000000, pools, 0, nullptr, false, false, false);
        ASSERT_EQ(v->errors(), 0);
        info = new MigPolicyInfo(*v, "fs1");
    }
    void TearDown() override {
        delete info;
        delete v;
        policyHashZero = false;
        vorq_standin_reload();
    }
    struct SetSpec {
        Int32 rule;
        UInt32 pool;
        UInt64 npdrs, kb, rmg;
    };
    // Assigns the set's values but adds its records to sample.ns. Give a rule and pool pair once
    // per partition: a repeat would replace the set and still raise the sample count.
    void addSet(PdrPartition& p, const SetSpec& s) {
        PdrSet& set = p.sets[iRuleIresource{s.rule, s.pool}];
        set.iRule = s.rule;
        set.rsrcId = s.pool;
        set.npdrs = s.npdrs;
        set.kb_allocated = set.kb_from = set.kb_to = s.kb;
        set.n_rmg = s.rmg;
        p.sample.ns += s.npdrs;
    }
    std::string T, fs, text;
    PoolMap pools;
    // Null until SetUp gets that far: gtest runs TearDown even after a failed ASSERT in SetUp, and
    // deleting null does nothing.
    MigPolicyMTDR* v = nullptr;
    MigPolicyInfo* info = nullptr;
};

TEST_F(PtnDecide, PartitionCodeAndAllOrNothingOnThePoolMap) {
    struct Case {
        const char* what;
        // KB in system before the decision, out of 1000. At 750 it is 75 percent full, between the
        // 80 and 70 of rule m, so the set's 20 KB are premigrated: x1 counts them and system stays
        // at 750.
        Int64 systemOcc;
        std::vector<SetSpec> sets;
        int want;
        // Expected KB afterwards. In "chosen then split" rule d alone would take system to 850,
        // but the 600 KB of rule i would bring data from 500 to 1100 of 1000, so both pools keep
        // their start values.
        Int64 wantSystem, wantData, wantPremig;
    } cases[] = {
        {"no sets", 900, {}, -1, 900, 500, 0},
        {"only co-managed", 900, {{2, 0, 5, 50, 5}}, -1, 900, 500, 0},
        {"all chosen", 900, {{0, 0, 5, 50, 0}, {1, 0, 5, 20, 0}}, 1, 830, 520, 0},
        {"all premigrated", 750, {{2, 0, 5, 20, 0}}, 3, 750, 500, 20},
        {"chosen then premigrated", 750, {{1, 0, 5, 20, 0}, {2, 0, 5, 20, 0}}, 4, 730, 520, 20},
        {"chosen and skipped", 900, {{0, 0, 5, 50, 0}, {0, 1, 5, 50, 0}}, 4, 850, 500, 0},
        // A set that cannot be decided whole undoes what came before it.
        {"chosen then split", 900, {{0, 0, 5, 50, 0}, {1, 0, 5, 600, 0}}, 0, 900, 500, 0},
        {"chosen then bad rule", 900, {{0, 0, 5, 50, 0}, {99, 0, 5, 10, 0}}, -2, 900, 500, 0},
        {"chosen then group pool", 900, {{0, 0, 5, 50, 0}, {3, 0, 5, 10, 0}}, 7, 900, 500, 0},
        {"skipped then split", 900, {{0, 1, 5, 50, 0}, {1, 0, 5, 600, 0}}, 0, 900, 500, 0},
    };
    for (const Case& c : cases) {
        // decide changes the map it is given, so each case works on its own copy.
        PoolMap w(pools);
        w["system"].occupiedKB = c.systemOcc;
        PdrPartition p(info, "//t", 5, false, "//decide");
        for (const SetSpec& s : c.sets) addSet(p, s);
        EXPECT_EQ(p.decide(w, false), c.want) << c.what;
        EXPECT_EQ(p.dc, c.want) << c.what;
        EXPECT_EQ(w["system"].occupiedKB, c.wantSystem) << c.what;
        EXPECT_EQ(w["data"].occupiedKB, c.wantData) << c.what;
        EXPECT_EQ(w["system"].x1, c.wantPremig) << c.what;
    }
    EXPECT_STREQ(PdrPartition::decisionWord(4), "partial");
    EXPECT_STREQ(PdrPartition::decisionWord(7), "complex_split");
    EXPECT_EQ(PdrPartition::decisionWord(5), nullptr);
}

TEST_F(PtnDecide, StatisticsOfADecisionGoToTheirRules) {
    PoolMap w(pools);
    w["system"].occupiedKB = 750;
    PdrPartition p(info, "//t", 5, false, "//stats");
    addSet(p, {1, 0, 4, 20, 0});
    addSet(p, {2, 0, 3, 30, 0});
    RuleStats before1 = v->stats[1], before2 = v->stats[2];
    // Rule i takes system from 750 to 730 KB, still above 70 percent, so rule m premigrates its
    // set. One chosen and one premigrated set make the partition partial, 4.
    ASSERT_EQ(p.decide(w, false), 4);
    p.addStats(v->stats, true);
    EXPECT_EQ(v->stats[1].chosen - before1.chosen, 4u);
    EXPECT_EQ(v->stats[1].kbChosen - before1.kbChosen, 20u);
    EXPECT_EQ(v->stats[1].hits - before1.hits, 4u);
    EXPECT_EQ(v->stats[2].premig - before2.premig, 3u);
    EXPECT_EQ(v->stats[2].kbPremig - before2.kbPremig, 30u);
    EXPECT_EQ(v->stats[2].chosen, before2.chosen);
    // Without hits only the decisions count.
    p.addStats(v->stats, false);
    EXPECT_EQ(v->stats[1].hits - before1.hits, 4u);
    // A second call adds the same 4 records again, giving 8: addStats accumulates.
    EXPECT_EQ(v->stats[1].chosen - before1.chosen, 8u);
}

TEST_F(PtnDecide, FilterBySetsCopiesChosenAndPremigratedRecordsOnly) {
    // class:weight key:inode:generation:KB:rule:pool id:flags:path:pool
    auto line = [](int rule, int pool, int ino) {
        std::string path = "f";
        path += std::to_string(ino);
        char buf[256];
        // The path carries its length in front, as in 2!f1. The pool name is data in each record
        // whatever the id, so only the rule and pool id fields tell the sets apart.
        snprintf(buf, sizeof buf, "6000:3ff0000000000000:%016x:0:1:%d:%d:0:%zu!%s:4!data\n", ino, rule, pool,
                 path.size(), path.c_str());
        return std::string(buf);
    };
    std::string in = T + "/in";
    std::string all = line(0, 0, 1) + line(2, 0, 2) + line(1, 1, 3) + line(4, 0, 4) + line(0, 0, 5) + line(7, 0, 6);
    {
        std::ofstream f(in);
        f << all;
    }
    std::string prefix = T + "/P.";  // the partition keeps the pointer
    PdrPartition p(info, prefix.c_str(), 5, false, in.c_str());
    addSet(p, {0, 0, 2, 2, 0});
    addSet(p, {2, 0, 1, 1, 0});
    addSet(p, {1, 1, 1, 1, 0});
    // The codes are set directly, so no pool map takes part.
    p.sets[iRuleIresource{0, 0}].dc = 1;
    p.sets[iRuleIresource{2, 0}].dc = 3;
    p.sets[iRuleIresource{1, 1}].dc = -1;
    PdrPartition chosen(p, true, nullptr), premig(p, true, nullptr);
    ASSERT_EQ(p.filter_by_PdrSets(chosen, premig), 0);
    // Records 1 and 5 belong to the chosen set and keep their input order. Record 3 is dropped
    // because its set has -1, records 4 and 6 because their rules have no set here, which is not
    // an error.
    EXPECT_EQ(slurp(chosen.name.c_str()), line(0, 0, 1) + line(0, 0, 5));
    EXPECT_EQ(slurp(premig.name.c_str()), line(2, 0, 2));
    EXPECT_EQ(chosen.sample.ns, 2u);
    EXPECT_EQ(premig.sample.ns, 1u);
    EXPECT_TRUE(chosen.sets.empty());
}

}  // namespace
