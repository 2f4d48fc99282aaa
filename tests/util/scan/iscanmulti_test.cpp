// ctest-label: scan standin
// The inode-scan bunch server's pieces in process: the bunch shape of the
// run settings, bunches that end on inode-file block boundaries (the
// crossing record goes back to the list), and the receiver's accounting of
// returned candidate records: rule statistics, excluded and undecodable
// rules, files without rule, the more-in-bunch mark and read errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "platform/libvorq/include/vorq_standin.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"
#include "util/scan/iscanmulti.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

namespace {

struct ShapeCase {
    const char* why;
    long long chunk;
    int ipb;
    bool noAlign;
    unsigned long long mask, most;
};

TEST(IscanBunches, ShapeOfTheRunSettings) {
    const ShapeCase cases[] = {
        {"512 inodes per block: a chunk and up to a block more", 16384, 512, false, ~511ULL, 16896},
        {"a block size that is no power of two: the largest below", 100, 600, false, ~511ULL, 612},
        {"one inode per block: no extension", 100, 1, false, ~0ULL, 101},
        {"without alignment: exactly the chunk", 100, 512, true, 0, 100},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.why);
        iscanChunk = c.chunk;
        iscanIPB = c.ipb;
        chunkXXIPB = c.noAlign;
        unsigned long long chunk = 0, mask = 0, most = 0;
        IscanMulti::bunch_shape(chunk, mask, most);
        EXPECT_EQ(static_cast<unsigned long long>(c.chunk), chunk);
        EXPECT_EQ(c.mask, mask);
        EXPECT_EQ(c.most, most);
    }
    chunkXXIPB = false;
}

struct BunchCase {
    const char* why;
    int ipb;
    bool noAlign;
    std::vector<unsigned> sizes;
};

TEST(IscanBunches, BunchesEndOnBlockBoundariesAndLoseNoRecord) {
    char tmpl[] = "/tmp/bunchXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string list = std::string(tmpl) + "/list";
    {
        // Inodes 3 to 40, sorted.
        SimpFileListWriter w(list.c_str(), escbadsubSort, true, "w", false);
        for (unsigned long long i = 3; i <= 40; i++) {
            std::string name = "n";
            name += std::to_string(i);
            w.write(i, 1, name.c_str(), "d");
        }
    }
    const BunchCase cases[] = {
        {"8 per block: 16 records, then to the end of the block", 8, false, {21, 16, 1}},
        {"12 per block aligns to 8", 12, false, {21, 16, 1}},
        {"without alignment every bunch is the chunk, the last fewer", 8, true, {16, 16, 6}},
        {"one inode per block never extends", 1, false, {16, 16, 6}},
    };
    for (const BunchCase& c : cases) {
        SCOPED_TRACE(c.why);
        iscanChunk = 16;
        iscanIPB = c.ipb;
        chunkXXIPB = c.noAlign;
        unsigned long long chunk = 0, mask = 0, most = 0;
        IscanMulti::bunch_shape(chunk, mask, most);
        SimpFileListReader r(list.c_str(), escbadsubSort, true, false);
        std::vector<fcString> slots(most);
        std::vector<unsigned> sizes;
        std::vector<std::string> all;
        for (;;) {
            int readRc = 0;
            unsigned n = IscanMulti::take_bunch(r, slots, chunk, mask, most, '\n', readRc);
            if (n == 0) {
                EXPECT_EQ(42, readRc);
                break;
            }
            sizes.push_back(n);
            for (unsigned k = 0; k < n; k++) all.push_back(slots[k].c_str());
        }
        EXPECT_EQ(c.sizes, sizes);
        ASSERT_EQ(38u, all.size());
        EXPECT_EQ("0000000000000003:1:2!n3:1!d\n", all.front());
        EXPECT_EQ("0000000000000018:1:3!n24:1!d\n", all[21]) << "the pushed-back record starts the next bunch";
    }
    chunkXXIPB = false;
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
}

class Capture : public PDRWriterAB {
public:
    Capture() : PDRWriterAB("") {}
    int write(PDRal& r) override {
        paths.push_back(r.path ? r.path : "");
        return 0;
    }
    int close() override { return 0; }
    std::vector<std::string> paths;
};

class Receiver : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcvr.XXXXXX";
        T = mkdtemp(tmpl);
        fs = T + "/fs";
        mkdir((T + "/sd").c_str(), 0755);
        mkdir(fs.c_str(), 0755);
        std::ofstream c(T + "/sd/vorq.conf");
        c << "fs fs1\n  mount " << fs << "\n  pool system id 0 block-size 256K size 10G used 1G\n";
        c.close();
        setenv("VORQ_STANDIN_DIR", (T + "/sd").c_str(), 1);
        vorq_standin_reload();
        ASSERT_EQ(populatePoolMap(pools, fs.c_str()), 0);
        build_escape_specs(nullptr, nullptr, nullptr);
        policyHashZero = false;
    }
    void TearDown() override {
        vorq_standin_reload();
        std::string cmd = "rm -rf '" + T + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Candidate records as a helper sends them: rule XOR hash, the
    // more-in-bunch mark as the alternate end of record.
    void writeRecords(const std::string& path, UInt32 hash, const std::vector<std::pair<int, bool>>& rules,
                      const char* tail) {
        PDRFileListWriter w("", path.c_str(), escbadsubList, false, true, "w", false);
        w.setEOR(escbadsubList[1], '\r');
        int k = 0;
        for (const auto& r : rules) {
            PDRal rec;
            std::string p = "f";
            p += std::to_string(k++);
            rec.inode = 10 + k;
            rec.generation = 1;
            rec.kb = 4;
            rec.rule = static_cast<UInt32>(r.first) ^ hash;
            rec.path = p.c_str();
            rec.poolName = "system";
            rec.show = "";
            rec.moreInBunch = r.second;
            ASSERT_EQ(0, w.write(rec));
        }
        if (tail) w.WorkFile::fputs(tail, false);
        w.WorkFile::close(nullptr);
    }
    std::string T, fs;
    PoolMap pools;
};

TEST_F(Receiver, CountsRulesWritesWhatIsNotExcludedAndCountsFileListRecordsDone) {
    RunStreamCapture quiet(siderr);
    std::string text = "RULE 'x' EXCLUDE WHERE NAME = 'a'\nRULE 'l' LIST 'all'\n";
    MigPolicyMTDR v(fs.c_str(), text.c_str(), "p", 1000000, pools, 0, nullptr, false, false, false);
    ASSERT_EQ(0, v.errors());
    ASSERT_EQ(2, v.nRules);
    quiet.text();
    struct Case {
        const char* why;
        const char* tail;
        int rc;  // what ends the loop: 42 the end of the stream, else a read error
    } cases[] = {
        {"to the end of the stream", "!\n", 42},
        {"a corrupt record ends the loop with its error", "zz\n", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RunStreamCapture err(siderr);
        std::string path = T + "/recs";
        // f0: excluded (counted, not written); f1 with the mark and f2: one
        // object, two records; f3: no rule; f4: a rule this policy lacks.
        writeRecords(path, v.hash & 0xffffff, {{0, false}, {1, true}, {1, false}, {-1, false}, {7, false}}, c.tail);
        v.stats[0] = RuleStats();
        v.stats[1] = RuleStats();
        v.noRule = 0;
        PDRFileListReader reader(path.c_str(), escbadsubList, false, false);
        reader.setEOR(escbadsubList[1], '\r');
        Capture out;
        ThreadThing self("rcvr", 0);
        IscanMulti im(&reader, &out, nullptr, &v, &self, 0);
        im.pdr_rcvr();
        EXPECT_TRUE(im.finished);
        EXPECT_EQ(5u, im.received);
        EXPECT_EQ(4u, im.done) << "a record with the more-in-bunch mark is not a finished file";
        EXPECT_EQ(1u, v.stats[0].hits);
        EXPECT_EQ(4u, v.stats[0].kbHit);
        EXPECT_EQ(2u, v.stats[1].hits);
        EXPECT_EQ(8u, v.stats[1].kbHit);
        EXPECT_EQ(1u, v.noRule);
        EXPECT_EQ((std::vector<std::string>{"f1", "f2"}), out.paths);
        bool reported = err.text().find("Error during inode scan") != std::string::npos;
        EXPECT_EQ(c.rc != 42, reported);
    }
}

}  // namespace
