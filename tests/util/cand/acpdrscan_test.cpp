// ctest-label: cand standin
// The refinement of the approximate choice over slip receivers: a weight
// split that fails on a receiver ends the run with its code, and the same
// partition split here is decided and chosen piece by piece.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <string>

#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"
#include "tests/util/cand/candpools.h"
#include "tests/util/cand/candfiles.h"
#include "tests/tools/slipdisp/slipnet.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/pdrptnwriter.h"
#include "util/cand/splitbw.h"
#include "util/run/runsettings.h"
#include "util/run/vqbsmaster.h"
#include "util/scan/migpolicy.h"
#include "util/scan/migpolicyinfo.h"
#include "util/scan/poolmodel.h"

namespace {

// Runs every slip on the posting thread, except weight splits, which it
// refuses with the code a lost receiver leaves.
class FailingSplits : public VQBSDispatcher {
public:
    int dispatch(ThreadThing& thread, VQBSlip* slip) override {
        if (dynamic_cast<Split_bw_bs*>(slip)) return 32;
        VQBSthreadResource* r = nullptr;
        slip->execute(thread, r);
        slip->callback(thread);
        return 0;
    }
};

class Refine : public ::testing::Test {
protected:
    void SetUp() override {
        T = candTempDir("acpdrscan");
        prefix = T + "/P.";
        fs = makeTwoPoolFs(T, "100K", "900K", pools);
        ASSERT_FALSE(HasFailure());
        policyHashZero = true;
        verbflags = 0;
        split_SLOP = 0;
        split_COUNT = 100;
        split_DIVISOR = 8;
        text = "RULE 'd' DELETE FROM POOL 'data' THRESHOLD(90,85)\n";
        RunStreamCapture err(siderr);
        v = new MigPolicyMTDR(fs.c_str(), text.c_str(), "p", 1000000, pools, 0, nullptr, false, false, false);
        ASSERT_EQ(v->errors(), 0);
        info = new MigPolicyInfo(*v, "fs1");
        // Two bucket files of 150 one-KB records of rule 0 in pool data, each
        // with its statistics; weights 300 down to 1.
        for (int b = 0; b < 2; b++) {
            std::string raw = T + "/raw." + std::to_string(b);
            {
                std::ofstream f(raw);
                for (int k = 0; k < 150; k++) {
                    int n = b * 150 + k;
                    std::string path = "f";
                    path += std::to_string(n);
                    char key[32];
                    snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(mapo_double(-(300.0 - n))));
                    char line[256];
                    snprintf(line, sizeof line, "6000:%s:%016x:0:1:0:1:0:%zu!%s:4!data\n", key, n + 1, path.size(),
                             path.c_str());
                    f << line;
                }
            }
            PDRFileListReader r(raw.c_str(), escbadsubSort, false, false);
            std::string name = T + "/PWL." + std::to_string(b) + ".6000";
            PdrAutoPtnListWriter w(info, name.c_str(), 1, escbadsubSort, false, false, "wx", false);
            PDRal rec;
            while (r.read_buf(rec) == 0) ASSERT_EQ(w.write(rec), 0);
            ASSERT_EQ(w.close(), 0);
        }
    }
    void TearDown() override {
        delete info;
        delete v;
        policyHashZero = false;
        split_SLOP = 0.2;
        split_COUNT = 2048000;
        split_DIVISOR = 64;
        vorq_standin_reload();
    }
    // Deleting 50 KB brings data from 90 to 85 percent (see below).
    void expectLowThresholdChoice(std::list<PdrPartition*>& work, std::list<PdrPartition*>& premig);
    PdrPartition* classPartition() {
        auto* p = new PdrPartition(info, prefix.c_str(), 213, true, (T + "/PWL.").c_str());
        p->setNumbered("6000", 0, 2, 1);
        p->isClassPtn = true;
        EXPECT_EQ(p->combine(true), 0);
        return p;
    }
    std::string T, fs, prefix, text;
    PoolMap pools;
    MigPolicyMTDR* v = nullptr;
    MigPolicyInfo* info = nullptr;
};

TEST_F(Refine, AFailedWeightSplitOnAReceiverEndsTheRun) {
    auto run = [this] {
        VqbsTester::registr(globalVQBSRegistrar);
        VQBSMasterState master;
        FailingSplits d;
        master.set_dispatcher(&d);
        master.set_idle_receivers(2);
        ThreadThing thread("refine.test");
        std::list<PdrPartition*> work;
        std::list<PdrPartition*> premig;
        work.push_back(classPartition());
        PdrPartition::refine(thread, &master, *v, work, premig, pools, false);
    };
    auto failed = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
    EXPECT_EXIT({ run(); exit(0); }, failed, "acpdr_wsp/32");
}

TEST_F(Refine, ASplitDecidedPieceByPieceStopsAtTheLowThreshold) {
    ThreadThing thread("refine.test");
    std::list<PdrPartition*> work{classPartition()}, premig;
    ASSERT_EQ(work.front()->sample.ns, 300u);
    ASSERT_EQ(PdrPartition::refine(thread, nullptr, *v, work, premig, pools, false), 0);
    expectLowThresholdChoice(work, premig);
}

// The same choice with two helper slip services: the batch of test slips and
// the weight splits go through the real dispatch.
TEST_F(Refine, ThroughTheSlipDispatchTheChoiceIsTheSame) {
    VQBSFactoryRegistrar reg;
    VqbsTester::registr(reg);
    Split_mstr::registr(reg);
    // What a helper prepares before its command loop.
    PdrPartition proto(info, "//protoPdrPartition", 213, false, nullptr);
    Split_mstr::m_protoPtn = &proto;
    SlipNet net(2, 2, &reg);
    net.start();
    ASSERT_TRUE(net.waitAttached(2));
    ThreadThing thread("refine.test");
    std::list<PdrPartition*> work{classPartition()}, premig;
    ASSERT_EQ(PdrPartition::refine(thread, &net.state, *v, work, premig, pools, false), 0);
    EXPECT_EQ(net.finish(thread), 0);
    EXPECT_GE(net.state.stat_totaling(), 4u) << "the four test slips ran on the helpers";
    for (auto& l : net.links) {
        EXPECT_EQ(l->masterRc, 0);
        EXPECT_EQ(l->helperRc, 0);
    }
    Split_mstr::m_protoPtn = nullptr;
    expectLowThresholdChoice(work, premig);
}

void Refine::expectLowThresholdChoice(std::list<PdrPartition*>& work, std::list<PdrPartition*>& premig) {
    // Deleting 50 KB brings data from 90 to 85 percent: the 50 heaviest
    // records are chosen, in the pieces that replaced the partition.
    UInt64 chosen = 0;
    std::string lines;
    for (PdrPartition* p : work) {
        chosen += p->sample.ns;
        std::unique_ptr<StringSeq> files(p->get_StringSeq(true));
        while (files->next() == 0) lines += slurp(files->ptr());
        delete p;
    }
    for (PdrPartition* p : premig) delete p;
    EXPECT_EQ(chosen, 50u);
    EXPECT_NE(lines.find("!f0:"), std::string::npos);
    EXPECT_NE(lines.find("!f49:"), std::string::npos);
    EXPECT_EQ(lines.find("!f50:"), std::string::npos);
    // The caller's map holds the predicted occupancy.
    EXPECT_EQ(pools["data"].occupiedKB, 850);
    // The bucket files went with the split partition.
    EXPECT_FALSE(exists(T + "/PWL.0.6000"));
    EXPECT_FALSE(exists(T + "/PWL.1.6000.stat"));
}

}  // namespace
