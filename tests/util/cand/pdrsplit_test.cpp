// ctest-label: cand
// Splitting partitions: by counting (pieces of equal size, an empty last
// piece, one piece per file of a numbered partition), by weights (boundaries,
// the piece of a weight, records in their ranges), and by weights on slip
// receivers through the in-process dispatcher (shares of files, pieces
// assembled from every slip's files), with the weight-split slip's request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"
#include "tests/tools/slipdisp/inprocslips.h"
#include "tests/util/cand/candfiles.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrfilelist.h"
#include "util/cand/pdrpartition.h"
#include "util/cand/pdrptnwriter.h"
#include "util/cand/splitbw.h"
#include "util/run/runsettings.h"
#include "util/workfile.h"

namespace {

// Builds partitions on disk, splits them and reads the pieces back to see that no record is lost,
// doubled or misplaced. The fixture makes either one file or a numbered row of files with
// statistics; the tests then compare the inode and weight pairs found by recordsOf before and
// after a split. Pieces come back as raw pointers that the test must delete, and deleting a piece
// that owns its files removes them, so contents and names are collected before freeAll. SetUp and
// TearDown bracket each test because the return codes and split_SAMPL are shared by the whole
// process.
class NoRootPolicy : public PdrPolicyInfo {
public:
    int ruleCount() const override { return 3; }
    UInt32 policyHash() const override { return 0; }
    const char* fsName() const override { return "fs1"; }
    const char* rootPath() const override { return ""; }
    void classList(std::vector<unsigned>& c) const override { c = {0x10}; }
};

// A record goes out in two steps, writeA and then writeB, and a failure of the first is returned
// without trying the second. The path is derived from the inode, so inode 7 becomes /vorq/fs1/f7
// and the inode alone identifies a record.
int writeRecord(PDRWriterAB& w, UInt64 ino, double weight) {
    PDR r;
    r.klass = 0x10;
    r.weight = weight;
    r.inode = ino;
    r.generation = 1;
    r.kb = 8;
    r.rule = 1;
    r.poolId = 0;
    r.path = ("/vorq/fs1/f" + std::to_string(ino)).c_str();
    r.poolName = "system";
    PDRal view(r);
    if (int rc = w.writeA(view)) return rc;
    return w.writeB(0, false);
}

// The (inode, weight) pairs of a candidate file, in file order.
std::vector<std::pair<UInt64, double>> recordsOf(const std::string& path) {
    // The loop stops at the first nonzero return, whether end of file or error, so callers have to
    // compare the count or the contents with what they expect.
    std::vector<std::pair<UInt64, double>> out;
    StringSeq one(path.c_str());
    PDRMultiFileReader r(&one, escbadsubSort, false);
    PDRal rec;
    while (r.read_buf(rec) == 0) out.push_back({rec.inode, rec.weight});
    r.close();
    return out;
}

class Splits : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        build_escape_specs(nullptr, nullptr, nullptr);
        dir = candTempDir("split-test");
        prefix = dir + "/ptn.";
        // The old value is kept for TearDown, as later tests in the process see the same global.
        // The partitions built below are given the same 16 as their sample size.
        savedSampl = split_SAMPL;
        split_SAMPL = 16;
    }
    void TearDown() override {
        split_SAMPL = savedSampl;
        runcodes_reset_for_test();
    }
    // A single-file partition of the given weights, inodes 1, 2, ...
    std::unique_ptr<PdrPartition> singleFile(const std::vector<double>& weights) {
        auto p = std::make_unique<PdrPartition>(&policy, prefix.c_str(), 16, false, (dir + "/whole").c_str());
        // The partition itself is passed to the writer, which is how its sample learns the
        // weights: no statistics are read back for it afterwards. Closing comes before the return
        // so that the file is complete when a test splits it.
        PdrPartitionFileListWriter w("", p->name.c_str(), escbadsubSort, false, false, "w", false, p.get());
        for (size_t i = 0; i < weights.size(); i++) EXPECT_EQ(writeRecord(w, i + 1, weights[i]), 0);
        EXPECT_EQ(w.close(), 0);
        return p;
    }
    // A numbered partition base.0 .. base.(files-1), each file with its
    // statistics beside it; record k gets weight weights[k % size].
    std::unique_ptr<PdrPartition> numbered(int files, int perFile, const std::vector<double>& weights) {
        std::string base = dir + "/bucket";
        UInt64 ino = 1;
        for (int f = 0; f < files; f++) {
            std::string name = base + "." + std::to_string(f);
            PdrAutoPtnListWriter w(&policy, name.c_str(), 1, escbadsubSort, false, false, "w", false);
            // The inode runs on across the files and so stays unique in the whole partition. It
            // also picks the weight, starting from 1: with weights 9, 7, 5, 3 inode 1 gets 7 and
            // inode 4 gets 9.
            for (int k = 0; k < perFile; k++, ino++)
                EXPECT_EQ(writeRecord(w, ino, weights[ino % weights.size()]), 0);
            EXPECT_EQ(w.close(), 0);
        }
        auto p = std::make_unique<PdrPartition>(&policy, prefix.c_str(), 16, false, base.c_str());
        // First number 0, the file count and step 1 describe base.0 up to the last file. This has
        // to precede combine, which gathers the statistics of those files into the partition's own
        // sample.
        p->setNumbered("", 0, files, 1);
        EXPECT_EQ(p->combine(false), 0);
        return p;
    }
    // Emptying the list after the deletes leaves no dangling pointers, so the same list can be
    // used again.
    static void freeAll(std::list<PdrPartition*>& pieces) {
        for (PdrPartition* p : pieces) delete p;
        pieces.clear();
    }

    std::string dir, prefix;
    Int32 savedSampl;
    NoRootPolicy policy;
};

// The piece size is the record count divided by n and rounded up: 10 over 3 gives 4, hence 4, 4
// and 2. Where the size divides the count evenly, as 10 over 2, an empty piece follows the full
// ones, so a caller may receive n + 1 pieces.
TEST_F(Splits, ByCountingInOneFile) {
    struct Case {
        const char* name;
        unsigned n;
        std::vector<UInt64> sizes;
    } cases[] = {
        {"10 into 3: rounded up", 3, {4, 4, 2}},
        {"10 into 2: a full last piece is followed by an empty one", 2, {5, 5, 0}},
        {"10 into 1", 1, {10, 0}},
        {"10 into 20: pieces of one", 20, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        auto p = singleFile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        // Read before the split, so that the comparison rests on the file as it was written.
        std::vector<std::pair<UInt64, double>> all = recordsOf(p->name.c_str());
        std::list<PdrPartition*> pieces;
        EXPECT_EQ(p->split_by_counting(pieces, c.n), 0) << c.name;
        std::vector<UInt64> sizes;
        std::vector<std::pair<UInt64, double>> joined;
        for (PdrPartition* piece : pieces) {
            sizes.push_back(piece->sample.ns);
            auto recs = recordsOf(piece->name.c_str());
            EXPECT_EQ(recs.size(), piece->sample.ns) << c.name;
            joined.insert(joined.end(), recs.begin(), recs.end());
            EXPECT_TRUE(piece->ownsFiles) << c.name;
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
        EXPECT_EQ(joined, all) << c.name << ": the pieces keep the file's order";
        // The names are copied out first, because deleting the pieces takes the name strings along
        // with the files.
        std::vector<std::string> names;
        for (PdrPartition* piece : pieces) names.push_back(piece->name.c_str());
        freeAll(pieces);
        for (const std::string& n : names) EXPECT_FALSE(exists(n)) << "a piece removes its file";
    }
}

TEST_F(Splits, APlantedPieceNameIsNeverOpened) {
    auto p = singleFile({1, 2, 3});
    // The next generated name already exists, as a link to a file elsewhere.
    unsigned long next = PdrPartition::reservePartitionNumbers(0) + 1;
    // The victim lives apart: the dying child removes the test's directories.
    char vdir[] = "/tmp/split-victim.XXXXXX";
    ASSERT_NE(mkdtemp(vdir), nullptr);
    std::string victim = std::string(vdir) + "/victim";
    FILE* f = fopen(victim.c_str(), "w");
    fputs("keep\n", f);
    fclose(f);
    // Reserving 0 numbers only tells the last one handed out, so the link sits on the very name
    // the split will generate next.
    ASSERT_EQ(symlink(victim.c_str(), (prefix + std::to_string(next)).c_str()), 0);
    std::list<PdrPartition*> pieces;
    // The split runs in a forked child that must exit with a nonzero status; the empty pattern
    // accepts any error output. The parent's list stays empty, so there is nothing to free here.
    EXPECT_EXIT(p->split_by_counting(pieces, 1), [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) != 0; }, "");
    EXPECT_EQ(slurp(victim), "keep\n");
    unlink(victim.c_str());
    rmdir(vdir);
}

TEST_F(Splits, ByCountingManyFilesGivesOnePiecePerFile) {
    auto p = numbered(3, 4, {1, 2, 3});
    // Set by hand, so that the handover of ownership to the pieces can be seen below.
    p->ownsFiles = true;
    std::list<PdrPartition*> pieces;
    // The 7 asked for has no effect here: with several files the cut follows the files, and three
    // files give three pieces.
    EXPECT_EQ(p->split_by_counting(pieces, 7), 0);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_FALSE(p->ownsFiles) << "the files changed hands";
    int f = 0;
    for (PdrPartition* piece : pieces) {
        EXPECT_EQ(piece->name, fcString((dir + "/bucket." + std::to_string(f++)).c_str()));
        EXPECT_EQ(piece->sample.ns, 4u);
        EXPECT_TRUE(piece->removeStats);
    }
    // The split partition is destroyed while the pieces still live, which proves that its
    // destructor leaves the files alone. Only then do the pieces go, taking the data and the
    // statistics files with them.
    p.reset();
    EXPECT_TRUE(exists(dir + "/bucket.0")) << "the split partition no longer owns them";
    freeAll(pieces);
    EXPECT_FALSE(exists(dir + "/bucket.0"));
    EXPECT_FALSE(exists(dir + "/bucket.0.stat"));
}

TEST_F(Splits, PieceOfAWeight) {
    // Boundaries fall from high to low and end with -inf. A weight belongs to the first piece
    // whose boundary is not above it, so 8.5 fails against 9, passes against 7 and lands in piece
    // 1. NaN fails every comparison and ends in the last piece.
    const double b[] = {9, 7, 5, 3, -INFINITY};
    struct Case {
        double w;
        int piece;
    } cases[] = {{10, 0}, {9, 0}, {8.5, 1}, {7, 1}, {5, 2}, {3, 3}, {2.9, 4}, {-INFINITY, 4}, {NAN, 4}};
    for (const Case& c : cases) EXPECT_EQ(PdrPartition::piece_of(b, 4, c.w), c.piece) << c.w;
    EXPECT_EQ(PdrPartition::piece_of(b, 0, 100), 0) << "no boundary: one piece";
}

// Making n pieces takes n - 1 boundaries, but no more than there are distinct weights. The six
// records have four of them, so asking for 5 or 9 gives 4 boundaries, and asking for 3 gives 2.
TEST_F(Splits, BoundariesFromTheDistinctWeights) {
    struct Case {
        const char* name;
        unsigned n;
        int boundaries;
    } cases[] = {
        {"5 pieces take all four distinct weights", 5, 4},
        {"more pieces than weights still make five", 9, 4},
        {"3 pieces draw two boundaries", 3, 2},
        {"1 piece needs none", 1, 0},
    };
    for (const Case& c : cases) {
        // A fresh partition for each case, because prepare_boundaries rewrites the distinct list
        // in place.
        auto p = singleFile({9, 7, 5, 3, 9, 3});
        int B = p->prepare_boundaries(c.n);
        EXPECT_EQ(B, c.boundaries) << c.name;
        const double* d = p->sample.distinct.get();
        for (int i = 1; i < B; i++) EXPECT_GT(d[i - 1], d[i]) << c.name;
        // With fewer boundaries than weights the choice is left open: they need only be weights
        // that occur, in falling order.
        for (int i = 0; i < B; i++) EXPECT_TRUE(d[i] == 9 || d[i] == 7 || d[i] == 5 || d[i] == 3) << c.name;
        EXPECT_EQ(d[B], -INFINITY) << c.name;
        if (c.boundaries == 4) {
            EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{9, 7, 5, 3}));
        }
    }
}

TEST_F(Splits, ByWeightsPutsRecordsInTheirRanges) {
    auto p = singleFile({9, 7, NAN, 5, 3, 8, 4, 9, 3});
    std::list<PdrPartition*> pieces;
    // Six distinct weights, seven pieces asked for: each weight a boundary.
    ASSERT_EQ(p->split_by_weights(&pieces, 7, nullptr, nullptr, 0), 0);
    ASSERT_EQ(pieces.size(), 7u);
    // Inodes number the weights above from 1, so the two nines are 1 and 8 and the two threes are
    // 5 and 9. Inode 3, the NaN, is alone in the seventh piece, below the last boundary.
    std::vector<std::vector<UInt64>> want = {{1, 8}, {6}, {2}, {4}, {7}, {5, 9}, {3}};
    int j = 0;
    for (PdrPartition* piece : pieces) {
        std::vector<UInt64> inodes;
        for (auto& r : recordsOf(piece->name.c_str())) inodes.push_back(r.first);
        EXPECT_EQ(inodes, want[j]) << "piece " << j << " (a boundary is its piece's lowest weight; NaN last)";
        EXPECT_EQ(piece->sample.ns, want[j].size());
        j++;
    }
    // The self-check: the pieces together are the whole, and the text
    // survives its round trip.
    RunStreamCapture dbg(sidbug);
    // This has to run while the pieces exist, since it combines their statistics. The total of 9
    // expected below counts the NaN record too.
    p->test_combine(pieces);
    std::string out = dbg.text();
    EXPECT_NE(out.find("~ dump of test_combine:\nPdrPartition: dc=-4 //test_combine/"), std::string::npos) << out;
    EXPECT_NE(out.find("Sample: ns=9 "), std::string::npos) << out;
    EXPECT_NE(out.find("~ dump of test_io:\n"), std::string::npos) << out;
    EXPECT_TRUE(exists(std::string(p->diagName()) + ".test_io"));
    freeAll(pieces);
}

TEST_F(Splits, ByWeightsOnReceiversAssemblesEveryPiece) {
    const std::vector<double> weights = {9, 7, 5, 3};
    struct Case {
        const char* name;
        int files;
        int workers;
        unsigned npar;
        // How the files are dealt out: 10 over 4 gives 3, 3, 2 and 2, while 2 files over 8 make
        // only two shares, as none is left without a file. The number of shares is what the checks
        // use; an empty list means no slips and skips the checks on numbering.
        std::vector<int> shares;
    } cases[] = {
        {"10 files over 4 receivers", 10, 4, 4, {3, 3, 2, 2}},
        {"2 files over 8 receivers", 2, 3, 8, {1, 1}},
        {"no receiver: split here", 4, 0, 0, {}},
    };
    Split_mstr::registr(globalVQBSRegistrar);
    for (const Case& c : cases) {
        auto p = numbered(c.files, 6, weights);
        PdrPartition proto(&policy, "//protoPdrPartition", 16, false, nullptr);
        // A static pointer to a local of this loop body, so it is cleared again at the end of each
        // round before proto goes away.
        Split_mstr::m_protoPtn = &proto;
        std::vector<std::pair<UInt64, double>> all;
        for (int f = 0; f < c.files; f++) {
            auto r = recordsOf(dir + "/bucket." + std::to_string(f));
            all.insert(all.end(), r.begin(), r.end());
        }
        VQBSMasterState master;
        ThreadThing tt("split");
        std::list<PdrPartition*> pieces;
        unsigned long before = PdrPartition::reservePartitionNumbers(0);
        {
            // The inner block ends the dispatcher before the pieces are examined and while master,
            // declared earlier, is still alive.
            std::unique_ptr<InProcSlipDispatcher> disp;
            if (c.workers) {
                disp = std::make_unique<InProcSlipDispatcher>(c.workers, dir.c_str());
                disp->install(&master);
            }
            ASSERT_EQ(p->split_by_weights_par(tt, c.workers ? &master : nullptr, pieces, 7, c.npar), 0) << c.name;
        }
        // Seven pieces are asked for, but four distinct weights allow only five. The first four
        // hold one weight each; the fifth, for anything below 3, gets no records.
        ASSERT_EQ(pieces.size(), 5u) << c.name;
        std::vector<std::pair<UInt64, double>> joined;
        int j = 0;
        UInt64 total = 0;
        for (PdrPartition* piece : pieces) {
            // The caller owns the returned name sequence. A piece assembled from slips has one
            // file per slip, so all the names must be walked to see its records.
            std::unique_ptr<StringSeq> names(piece->get_StringSeq(true));
            int s = static_cast<int>(c.shares.size());
            if (s) {
                EXPECT_TRUE(piece->numbered) << c.name;
                EXPECT_EQ(piece->fileCount, s) << c.name;
                // Each piece takes s consecutive file numbers, one for each slip. With four slips
                // piece 0 starts at before + 1 and piece 1 at before + 5.
                EXPECT_EQ(static_cast<unsigned long>(piece->firstNum), before + 1 + j * s) << c.name;
            }
            while (names->next() == 0) {
                for (auto& r : recordsOf(names->ptr())) {
                    joined.push_back(r);
                    if (j < 4) {
                        EXPECT_EQ(r.second, weights[j]) << c.name << " piece " << j;
                    }
                }
            }
            total += piece->sample.ns;
            j++;
        }
        EXPECT_EQ(total, all.size()) << c.name;
        // Pieces are ordered by weight and not by file, so both sides are sorted before comparing.
        // The weights must stay free of NaN, which would break both the ordering and the equality.
        std::sort(joined.begin(), joined.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(joined, all) << c.name << ": every record in exactly one piece";
        freeAll(pieces);
        Split_mstr::m_protoPtn = nullptr;
    }
}

TEST_F(Splits, WeightSplitRequest) {
    auto p = numbered(4, 2, {9, 7, 5, 3});
    // Needed before the request is made, because the request carries these boundaries in the
    // statistics text.
    p->prepare_boundaries(5);
    Split_bw_bs slip;
    slip.partition = p.get();
    slip.pieceCount = 5;
    slip.input.prefix = "/s/b";
    slip.input.ps_count = 2;
    slip.output.prefix = "/s/ptn.";
    // A slip writes one file per piece, its numbers spaced by the step: from 11 with step 2 the
    // five pieces go to 11, 13, 15, 17 and 19, leaving the even numbers between them for a second
    // slip.
    slip.output.first = 11;
    slip.output.ps_count = 5;
    slip.output.step = 2;
    ASSERT_EQ(slip.prepare_request(), 0);
    std::string text = slip.bs_request.c_str();
    EXPECT_NE(text.find(":0()5(9,7,5,3,-inf,)]"), std::string::npos) << text << ": no kept weights, the boundaries";
    // After the statistics line come the piece count 5 and the two file rows. Each row gives the
    // prefix length and prefix, the first number, a suffix length of 0, and then the file count
    // and step in brackets.
    EXPECT_NE(text.find("]\n5,4!/s/b.0.0![2*1]7!/s/ptn..11.0![5*2]"), std::string::npos) << text;
    EXPECT_EQ(p->sample.nv, 8) << "the kept weights stay";

    PdrPartition proto(&policy, "//protoPdrPartition", 16, false, nullptr);
    std::string path = dir + "/req";
    // The damaged texts keep the statistics line intact up to its line end and change only what
    // follows, so the refusal can come only from the piece count. The four boundaries make at most
    // five pieces, which puts 99 out of range.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"the request as sent", text, true},
        {"no piece count", text.substr(0, text.find("]\n") + 2) + "x,", false},
        {"a piece count of 0", text.substr(0, text.find("]\n") + 2) + "0,4!/s/b.0.0![2*1]", false},
        {"more pieces than boundaries can make", text.substr(0, text.find("]\n") + 2) + "99,", false},
    };
    for (const Case& c : cases) {
        FILE* f = fopen(path.c_str(), "w");
        fputs(c.text.c_str(), f);
        fclose(f);
        Split_bw_bs back;
        // Set before reading, as the received partition is modelled on it; its sample size of 16
        // matches the one in the text.
        back.prototype = &proto;
        WorkFile wf(path.c_str(), "r", false, false);
        RunStreamCapture err(siderr);
        int rc = back.read_req_parms(wf);
        std::string msgs = err.text();
        if (c.ok) {
            EXPECT_EQ(rc, 0) << c.name << msgs;
            EXPECT_EQ(back.pieceCount, 5u);
            // Five entries were sent, and the end mark is not counted.
            EXPECT_EQ(back.partition->sample.nu, 4);
            EXPECT_EQ(back.output.first, 11);
            EXPECT_EQ(back.output.step, 2);
        } else {
            EXPECT_NE(rc, 0) << c.name;
            EXPECT_NE(msgs.find("Service index: 6760"), std::string::npos) << c.name << msgs;
        }
    }
}

}  // namespace
