// ctest-label: cand
// The statistics text read back: written, read and written again it is the
// same line; every malformed element is refused with its service index and
// nothing is written past the partition's arrays (a foreign sample size, a
// list longer than the arrays, a distinct list without its end mark, names
// longer than the string limit); and the readable dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "tests/util/cand/candfiles.h"
#include "util/cand/pdr.h"
#include "util/cand/pdrpartition.h"
#include "util/workfile.h"

namespace {

// Takes the text form of a partition's statistics through PdrPartition's write, read and dump,
// using scratch files. The helpers form a short chain: putText lays a text down, readText hands it
// to read while catching the error stream, and lineOf writes a partition and returns the line it
// made. The tests use it for round trips, for damaged lines that must fail with a given index, for
// replacing old contents and for a file that isn't there. The policy stub counts two rules, and
// the records built here carry rule 0 or 1.
class TwoRulePolicy : public PdrPolicyInfo {
public:
    int ruleCount() const override { return 2; }
    UInt32 policyHash() const override { return 0; }
    const char* fsName() const override { return "fs1"; }
    const char* rootPath() const override { return "/vorq/fs1"; }
    void classList(std::vector<unsigned>& c) const override { c = {0x10}; }
};

PDRal rec(double w, int rule, UInt32 pool, UInt64 kb) {
    PDRal r;
    r.weight = w;
    r.rule = static_cast<UInt32>(rule);
    r.poolId = pool;
    r.kb = kb;
    r.flags = 0;
    return r;
}

// The file is closed before it is read back, so that text still buffered reaches it. A failed
// write is only recorded, and the caller still gets whatever the file holds.
std::string lineOf(PdrPartition& p, const std::string& path) {
    WorkFile f(path.c_str(), "w", false, false);
    EXPECT_EQ(p.write(f), 0);
    f.close();
    return slurp(path);
}

void putText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Reads text into p; the return code and what went to the error stream.
int readText(PdrPartition& p, const std::string& path, const std::string& text, std::string& err) {
    putText(path, text);
    // The capture starts before the open and is read after the close, so err also holds messages
    // from either of those, not just from read.
    RunStreamCapture cap(siderr);
    WorkFile f(path.c_str(), "r", false, false);
    int rc = p.read(f);
    f.close();
    err = cap.text();
    return rc;
}

TEST(PdrPartitionStats, WrittenReadWrittenIsTheSameLine) {
    std::string dir = candTempDir("ptnstats");
    TwoRulePolicy policy;
    PdrPartition empty(&policy, "/tmp/p", 213, false, "/tmp/p.7");
    PdrPartition filled(&policy, "/tmp/p", 6, false, "/vorq/fs1/tmp/Ptn.3");
    filled.setNumbered("3005", 0, 64, 1);
    // Eleven weights against a sample size of 6, so more arrive than the arrays hold. The NaN, the
    // infinity, the negative zero, the tiny value and the long fraction are those a lossy number
    // format would fail to bring back exactly.
    double ws[] = {5, 7, NAN, 7, 3, INFINITY, 1e-300, 123456789.123456, -0.0, 2, 9};
    for (int i = 0; i < 11; i++) {
        PDRal r = rec(ws[i], i % 2, 100 + i % 3, 10 * i);
        filled.collect_stats(r);
    }
    // Decision codes are set by hand, because a fresh partition writes -4 and a lost code would
    // otherwise go unnoticed.
    filled.dc = 3;
    filled.sets.begin()->second.dc = 4;
    PdrPartition* ptns[] = {&empty, &filled};
    for (PdrPartition* p : ptns) {
        std::string first = lineOf(*p, dir + "/a");
        // The sample size must equal the writer's, since read refuses a foreign one. Prefix and
        // name differ on purpose: the second line matches only if the name came from the text.
        PdrPartition back(&policy, "/tmp/q", p->sample.nk, false, "other");
        std::string err;
        ASSERT_EQ(readText(back, dir + "/b", first, err), 0) << first << err;
        EXPECT_EQ(lineOf(back, dir + "/c"), first);
        EXPECT_EQ(back.numbered, p->numbered);
        EXPECT_EQ(back.sets.size(), p->sets.size());
    }
    // An empty partition reads as code -4, a name of 8 characters, no records, sample size 213, a
    // minimum of inf and a maximum of -inf, no kept values, a distinct list holding just its end
    // mark, and no sets.
    EXPECT_EQ(lineOf(empty, dir + "/a"),
              "PdrPartition[-4:8!/tmp/p.7:.Sample[0:0:213:0:0:0:inf:-inf:0()1(-inf,)]0{}]\n");
}

TEST(PdrPartitionStats, MalformedTextsAreRefused) {
    std::string dir = candTempDir("ptnstats");
    TwoRulePolicy policy;
    const std::string head = "PdrPartition[0:1!x:.";
    const std::string sample = "Sample[3:0:4:0:3:6:1:3:";
    // The count before the distinct weights includes the -inf end mark, so 4 listed entries mean 3
    // distinct weights.
    const std::string lists = "3(1,2,3,)4(3,2,1,-inf,)]";
    struct Case {
        const char* name;
        std::string text;
        int index;  // 0: accepted
    } cases[] = {
        {"a whole line", head + sample + lists + "1{PdrSet[0:7:1:0:3:0:0:6:6:6:0:0]}]\n", 0},
        {"a negative name length is its size", "PdrPartition[0:-1!x:." + sample + lists + "0{}]\n", 0},
        {"no header", "Partition[0:1!x:.", 6710},
        {"an empty text", "", 6710},
        {"a name longer than its text", "PdrPartition[0:9!x:.", 6711},
        {"a name length past the string limit", "PdrPartition[0:-99999999!x", 6711},
        {"no colon after the name", "PdrPartition[0:1!xy.", 6711},
        {"bad file numbers", "PdrPartition[0:1!x:0[..q*1].", 6714},
        {"a suffix length past the limit", "PdrPartition[0:1!x:0[..4*1].-2000000!s:", 6716},
        {"a bad sample header", head + "Sample[3:0:x", 6705},
        {"another sample size", head + "Sample[3:0:400:0:3:6:1:3:" + lists, 6727},
        {"more values than the arrays hold", head + sample + "5(1,2,3,4,5,)", 6727},
        {"a negative value count", head + sample + "-1()", 6727},
        {"a bad value", head + sample + "3(1,x,", 6708},
        {"a value list not closed", head + sample + "3(1,2,3,4", 6709},
        {"a distinct list without its end mark", head + sample + "3(1,2,3,)0()]", 6727},
        {"a distinct list longer than the arrays", head + sample + "3(1,2,3,)6(1,2,3,4,5,-inf,)]", 6727},
        {"no bracket after the sample", head + sample + lists.substr(0, lists.size() - 1) + "0{", 6706},
        {"no set count", head + sample + lists + "{", 6703},
        {"a negative set count", head + sample + lists + "-3{", 6723},
        {"a short first part of a set", head + sample + lists + "1{PdrSet[0:7:1]", 6701},
        {"a short second part of a set", head + sample + lists + "1{PdrSet[0:7:1:0:3:0:0:6:6]", 6702},
        {"more sets than announced", head + sample + lists + "0{PdrSet[", 6704},
        {"no line end", head + sample + lists + "0{}]", 6712},
    };
    for (const Case& c : cases) {
        // Size 4 agrees with the third number of the good sample text. Five values or five
        // distinct weights are therefore one too many, and the case with 400 fails for its size
        // alone.
        PdrPartition p(&policy, "/tmp/p", 4, false, "orig");
        std::string err;
        int rc = readText(p, dir + "/t", c.text, err);
        if (c.index == 0) {
            EXPECT_EQ(rc, 0) << c.name << ": " << err;
            EXPECT_STREQ(p.name.c_str(), "x") << c.name;
            EXPECT_EQ(p.sample.nv, 3) << c.name;
            EXPECT_EQ(p.sample.nu, 3) << c.name;
            continue;
        }
        EXPECT_NE(rc, 0) << c.name;
        std::string want = "Service index: " + std::to_string(c.index);
        EXPECT_NE(err.find(want), std::string::npos) << c.name << ": " << err;
        // Whatever was read, the counts stay inside the arrays.
        EXPECT_LE(p.sample.nv, p.sample.nk) << c.name;
        EXPECT_LE(p.sample.nu, p.sample.nk) << c.name;
        // Because the listed count includes the end mark, a text of 0() taken at face value would
        // leave -1 here.
        EXPECT_GE(p.sample.nu, 0) << c.name;
    }
}

TEST(PdrPartitionStats, ReadReplacesSetsAndDumpShowsThem) {
    std::string dir = candTempDir("ptnstats");
    TwoRulePolicy policy;
    PdrPartition p(&policy, "/tmp/p", 4, false, "x");
    // This set, rule 1 and pool 9, is in neither set of the text below, so it must be gone after
    // the read.
    PDRal first = rec(1, 1, 9, 5);
    p.collect_stats(first);
    std::string err;
    // Both sets have the key 0 and 7 but differ in their other numbers, the record count being 3
    // in one and 1 in the other, which shows which of them was kept.
    std::string text = "PdrPartition[2:1!x:.Sample[3:1:4:0:3:6:1:3:3(1,3,2,)3(3,1,-inf,)]"
                       "2{PdrSet[0:7:1:8:3:1:0:6:5:4:3:2]PdrSet[0:7:0:0:1:0:0:1:1:1:0:0]}]\n";
    ASSERT_EQ(readText(p, dir + "/t", text, err), 0) << err;
    ASSERT_EQ(p.sets.size(), 1u) << "the file's sets replace the old ones; the later of a key wins";
    EXPECT_EQ(p.sets.begin()->second.npdrs, 1u);
    // The stream fills in buf and len, which are dependable only after fclose; the buffer then
    // belongs to the caller and has to be freed.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    p.dump(f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    EXPECT_EQ(out,
              "PdrPartition: dc=2 x\n"
              "Sample: ns=3 nv=3 nn=1 nu=2 nk=4 vcd=0 w_N=3 _sum=6 _min=1 _max=3 { 3 1 }\n"
              "PdrSet[iRule=0,rsrcId=7] dc=0 stubsz=0 npdrs=1 n_cmg=0 n_rmg=0 "
              "kb_allocated=1 _from=1 _to=1 _ill=0 _cmg=0\n");
}

TEST(PdrPartitionStats, MissingFile) {
    std::string dir = candTempDir("ptnstats");
    TwoRulePolicy policy;
    // No file of this name is created. Given no open file, read looks for the partition's own
    // statistics file, and the message must name it.
    PdrPartition p(&policy, "/tmp/p", 4, false, (dir + "/none").c_str());
    RunStreamCapture cap(siderr);
    EXPECT_EQ(p.read(nullptr, false), ENOENT);
    std::string err = cap.text();
    EXPECT_NE(err.find("none.stat"), std::string::npos) << err;
}

}  // namespace
