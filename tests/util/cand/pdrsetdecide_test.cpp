// ctest-label: cand standin
// The decision of whole candidate sets against a working pool map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tasking/streamcapture.h"
#include "tests/util/cand/candpools.h"
#include "util/cand/pdrset.h"
#include "util/run/runsettings.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

namespace {

class Decide : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pdrsetdecide.XXXXXX";
        T = mkdtemp(tmpl);
        fs = makeTwoPoolFs(T, "900K", "500K", pools);
        ASSERT_FALSE(HasFailure());
        policyHashZero = true;
        verbflags = 0;
        split_SLOP = 0.2;
        text =
            "RULE 'ext' EXTERNAL POOL 'hsm' EXEC ''\n"
            "RULE 'el' EXTERNAL LIST 'big' EXEC ''\n"
            "RULE 'g' GROUP POOL 'gp' IS 'data'\n"
            "RULE 'd' DELETE FROM POOL 'system' THRESHOLD(90,80)\n"
            "RULE 'i' MIGRATE FROM POOL 'system' TO POOL 'data'\n"
            "RULE 'm' MIGRATE FROM POOL 'system' THRESHOLD(95,80,70) TO POOL 'hsm'\n"
            "RULE 'l' LIST 'big'\n"
            "RULE 'gm' MIGRATE FROM POOL 'system' TO POOL 'gp'\n";
        RunStreamCapture err(siderr);
        v = new MigPolicyMTDR(fs.c_str(), text.c_str(), "p", 1000000, pools, 0, nullptr, false, false, false);
        ASSERT_EQ(v->errors(), 0);
    }
    void TearDown() override {
        delete v;
        policyHashZero = false;
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string T, fs, text;
    PoolMap pools;
    MigPolicyMTDR* v = nullptr;
};

TEST_F(Decide, CodesByRuleTypeKindAndMargins) {
    struct Case {
        Int32 rule;
        Int64 systemOcc;  // occupied KB of system for the case
        UInt64 npdrs, from, to, rmg, cmg;
        int want;
        Int64 wantSystem, wantData, wantPremig;
    } cases[] = {
        // rules as the compiler numbers them: 0 d, 1 i, 2 m, 3 gm, 4 l
        {-1, 900, 5, 50, 50, 0, 0, -1, 900, 500, 0},
        {99, 900, 5, 50, 50, 0, 0, -2, 900, 500, 0},
        {0, 900, 5, 0, 0, 0, 0, -1, 900, 500, 0},     // nothing leaves, LOW > 0
        {0, 900, 5, 50, 50, 0, 0, 1, 850, 500, 0},    // stays above LOW: all
        {0, 900, 5, 200, 200, 0, 0, 0, 900, 500, 0},  // straddles LOW: split
        {0, 900, 1, 200, 200, 0, 0, 1, 700, 500, 0},  // one record is never split
        {0, 800, 5, 50, 50, 0, 0, -1, 800, 500, 0},   // at LOW already
        {1, 900, 5, 400, 400, 0, 0, 1, 500, 900, 0},  // INTRAVORQ within 99 percent
        {1, 900, 5, 600, 600, 0, 0, 0, 900, 500, 0},  // beyond the default LIMIT
        {1, 900, 1, 600, 600, 0, 0, -1, 900, 500, 0},
        {2, 900, 5, 50, 50, 0, 0, 1, 850, 500, 0},    // external, above LOW
        {2, 900, 5, 50, 50, 5, 0, 5, 900, 500, 0},    // all already migrated
        {2, 900, 5, 50, 50, 2, 0, 0, 900, 500, 0},
        {2, 750, 5, 20, 20, 0, 0, 3, 750, 500, 20},   // premigrate range: all
        {2, 750, 5, 20, 20, 0, 5, 5, 750, 500, 20},   // premigrate range: co-managed
        {2, 750, 5, 100, 100, 0, 0, 2, 750, 500, 0},  // premigrate range: straddles PRE
        {2, 700, 5, 20, 20, 0, 0, -1, 700, 500, 0},   // at PRE
        {4, 900, 5, 50, 50, 0, 0, 1, 850, 500, 0},    // LIST by pool capacity
        {3, 900, 5, 50, 50, 0, 0, 7, 900, 500, 0},    // into a group pool
    };
    for (const Case& c : cases) {
        PoolMap w(pools);
        w["system"].occupiedKB = c.systemOcc;
        PdrSet s;
        s.iRule = c.rule;
        s.rsrcId = 0;
        s.npdrs = c.npdrs;
        s.kb_allocated = c.from;
        s.kb_from = c.from;
        s.kb_to = c.to;
        s.n_rmg = c.rmg;
        s.n_cmg = c.cmg;
        int got = s.decide(w, v->pkg);
        EXPECT_EQ(got, c.want) << "rule " << c.rule << " from " << c.from << " n " << c.npdrs;
        EXPECT_EQ(s.dc, c.want);
        EXPECT_EQ(w["system"].occupiedKB, c.wantSystem) << "rule " << c.rule << " from " << c.from;
        EXPECT_EQ(w["data"].occupiedKB, c.wantData) << "rule " << c.rule << " from " << c.from;
        EXPECT_EQ(w["system"].x1, c.wantPremig) << "rule " << c.rule << " from " << c.from;
    }
}

}  // namespace
