// ctest-label: cand
// Partition list writers and the class-split writer: statistics filled while
// records are written, lists that take their final name only with their
// statistics beside them, close results kept, and per bucket one list and
// one statistics file for every class, then the empty base-name file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "tests/util/cand/candfiles.h"
#include "util/cand/pdrmgwriter.h"
#include "util/run/runsettings.h"

namespace {

// Writes records through three list writers into a temporary directory and checks which files
// exist at each stage. Each record goes in by writeA() followed by writeB(), and while a writer is
// open its data sits under a name ending in .tc and a number. A successful close() moves list and
// statistics to their final names; the class-split writer does this for every class and then
// creates the empty base file. Close results are kept, so the tests call close() twice and look at
// the files in between.
std::string tempDir() { return candTempDir("mgw-test"); }

// Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
int occurrences(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

// The hash is 0, so the plain rule number set by record() is the one the statistics see. Class
// 0x99, used further down, is left out of the list on purpose.
class NoRootPolicy : public PdrPolicyInfo {
public:
    int ruleCount() const override { return 3; }
    UInt32 policyHash() const override { return 0; }
    const char* fsName() const override { return "fs1"; }
    const char* rootPath() const override { return ""; }
    void classList(std::vector<unsigned>& c) const override { c = {0x3, 0x10, 0x2a}; }
};

PDR record(UInt32 klass, UInt64 ino, double w = 1) {
    PDR r;
    r.klass = klass;
    r.weight = w;
    r.inode = ino;
    r.generation = 1;
    r.kb = 8;
    r.rule = 1;
    r.poolId = 0;
    std::string path(1, 'f');
    path.append(std::to_string(ino));
    // The closing slash ends the number, so a search for "!f1/" does not also match inode 10.
    path.push_back('/');
    r.path = path.c_str();
    r.poolName = "system";
    return r;
}

// writeB() completes the record that writeA() began, so it is skipped when writeA() fails and that
// code is returned.
int writeRecord(PDRWriterAB& w, UInt32 klass, UInt64 ino, double weight = 1) {
    PDR r = record(klass, ino, weight);
    PDRal view(r);
    if (int rc = w.writeA(view)) return rc;
    return w.writeB(0, false);
}

class Writers : public ::testing::Test {
protected:
    // Run codes belong to the process, so they are cleared on both sides of a test. The escape
    // specs are built before a writer is given escbadsubSort.
    void SetUp() override {
        runcodes_reset_for_test();
        build_escape_specs(nullptr, nullptr, nullptr);
        dir = tempDir();
    }
    void TearDown() override { runcodes_reset_for_test(); }
    std::string dir;
    NoRootPolicy policy;
};

TEST_F(Writers, APartitionWriterFillsTheStatisticsOfThePartitionItIsGiven) {
    // Declared outside the writer's scope: the writer fills it through a pointer, and it is read
    // after the writer is gone.
    PdrPartition p(&policy, "", 4, false, "p");
    std::string path = dir + "/piece";
    {
        PdrPartitionFileListWriter w("", path.c_str(), escbadsubSort, false, false, "w", false, &p);
        EXPECT_STREQ(w.className(), "PDRPartitionFileListWriter");
        ASSERT_EQ(writeRecord(w, 0x10, 1, 3), 0);
        ASSERT_EQ(writeRecord(w, 0x10, 2, 5), 0);
        EXPECT_EQ(w.close(), 0);
    }
    // Two records of weight 3 and 5 give a sum of 8, and both fall into the set for rule 1 and
    // pool 0.
    EXPECT_EQ(p.sample.ns, 2u);
    EXPECT_EQ(p.sample.w_sum, 8);
    EXPECT_EQ((p.sets[{1, 0}].npdrs), 2u);
    EXPECT_EQ(occurrences(slurp(path), "!f"), 2);
}

TEST_F(Writers, AListTakesItsFinalNameOnlyWithItsStatisticsBesideIt) {
    std::string final = dir + "/list";
    // The 7 becomes the suffix of both temporary names, .tc7 and .stat.tc7.
    PdrAutoPtnListWriter w(&policy, final.c_str(), 7, escbadsubSort, false, false, "w", false);
    EXPECT_STREQ(w.className(), "PdrAutoPtnListWriter");
    ASSERT_EQ(writeRecord(w, 0x10, 1), 0);
    ASSERT_EQ(writeRecord(w, 0x10, 2), 0);
    EXPECT_TRUE(exists(final + ".tc7"));
    EXPECT_FALSE(exists(final));
    EXPECT_FALSE(exists(final + ".stat"));
    ASSERT_EQ(w.close(), 0);
    EXPECT_FALSE(exists(final + ".tc7"));
    EXPECT_FALSE(exists(final + ".stat.tc7"));
    EXPECT_EQ(occurrences(slurp(final), "!f"), 2);
    std::string stat = slurp(final + ".stat");
    // The name is written after its length, which varies with the temporary directory and so is
    // computed. The 2 that opens the sample is the number of records.
    EXPECT_EQ(stat.rfind("PdrPartition[-4:" + std::to_string(final.size()) + "!" + final + ":.Sample[2:", 0), 0u)
        << stat;
    // A second close answers the first result and touches nothing.
    unlink((final + ".stat").c_str());
    EXPECT_EQ(w.close(), 0);
    EXPECT_FALSE(exists(final + ".stat"));
}

TEST_F(Writers, AFailingCloseKeepsItsCodeAndTheTemporaryName) {
    struct Case {
        const char* why;
        const char* blocked;  // made a non-empty directory
    };
    const Case cases[] = {{"the rename of the list fails", ""}, {"the statistics cannot get their name", ".stat"}};
    for (const Case& c : cases) {
        std::string final = dir + "/bad" + std::to_string(&c - cases);
        // The first case puts the directory at the list's final name, the second at that name plus
        // .stat, so a different rename fails in each.
        std::string blocker = final + c.blocked;
        mkdir(blocker.c_str(), 0700);
        fclose(fopen((blocker + "/x").c_str(), "w"));
        RunStreamCapture err(siderr);
        {
            PdrAutoPtnListWriter w(&policy, final.c_str(), 3, escbadsubSort, false, false, "w", false);
            ASSERT_EQ(writeRecord(w, 0x10, 1), 0);
            int rc = w.close();
            EXPECT_NE(rc, 0) << c.why;
            EXPECT_EQ(w.close(), rc) << c.why;
            // This holds in the second case too: once the statistics fail to get their name, the
            // list is not left under its final name without them.
            EXPECT_TRUE(exists(final + ".tc3")) << c.why;
        }
        EXPECT_NE(err.text().find("rename"), std::string::npos) << c.why;
    }
}

TEST_F(Writers, ATemporaryListGoesWithItsWriterUnlessWorkFilesAreKept) {
    for (bool keep : {false, true}) {
        std::string final = dir + (keep ? "/kept" : "/gone");
        keepWorkFiles = keep;
        {
            PdrAutoPtnListWriter w(&policy, final.c_str(), 1, escbadsubSort, false, false, "w", true);
            ASSERT_EQ(writeRecord(w, 0x10, 1), 0);
            ASSERT_EQ(w.close(), 0);
            EXPECT_TRUE(exists(final));
        }
        // Put back after the inner scope, so that the writer's destructor still finds the value of
        // this case.
        keepWorkFiles = false;
        EXPECT_EQ(exists(final), keep);
        EXPECT_EQ(exists(final + ".stat"), keep);
    }
}

TEST_F(Writers, EveryClassLeavesAListAndStatisticsAndTheBaseComesLast) {
    std::string base = dir + "/bkt";
    RunStreamCapture dbg(sidbug);
    debugg = true;
    {
        PDRmgWriter mg(base.c_str(), escbadsubSort, false, false, false, "", "w", &policy, 5);
        std::vector<unsigned> classes;
        policy.classList(classes);
        // Opens a list for each class in advance. That is why 2a, which receives no record, still
        // ends up with a list and statistics.
        mg.addClasses(classes);
        EXPECT_STREQ(mg.get_filename(), (base + ".*").c_str());
        EXPECT_STREQ(mg.instanceName(), base.c_str());
        // No writeA() has come before, so there is no record to complete, and 22 is the answer.
        EXPECT_EQ(mg.writeB(0, false), 22);
        // Runs and alternations of classes, and one the list lacks.
        const UInt32 order[] = {0x10, 0x10, 0x3, 0x10, 0x3, 0x99, 0x10};
        UInt64 ino = 1;
        // Inodes count up with the position, so each one shows where its record went: 1, 2, 4 and
        // 7 to class 10, 3 and 5 to class 3, 6 to class 99.
        for (UInt32 k : order) ASSERT_EQ(writeRecord(mg, k, ino++), 0);
        for (const char* k : {"3", "10", "2a", "99"}) {
            EXPECT_FALSE(exists(base + "." + k)) << k;
            EXPECT_TRUE(exists(base + "." + k + ".tc5")) << k;
        }
        // The refused writeB() above is not counted.
        EXPECT_EQ(mg.get_count_writes(), 7u);
        ASSERT_EQ(mg.close(), 0);
        EXPECT_TRUE(exists(base));
        EXPECT_EQ(slurp(base), "");
        // The base file is removed to show that the second close() returns the kept result without
        // creating it again.
        unlink(base.c_str());
        EXPECT_EQ(mg.close(), 0);
        EXPECT_FALSE(exists(base));
    }
    debugg = false;
    // A class missing from the list is not an error: its writer is made when the first record
    // arrives, and this debug line is the trace of it.
    EXPECT_NE(dbg.text().find("~ findPDRwriter: pre-pop for sg=99 missing\n"), std::string::npos);
    struct Expect {
        const char* klass;
        int records;
        std::vector<int> inodes;
    };
    const Expect expect[] = {{"10", 4, {1, 2, 4, 7}}, {"3", 2, {3, 5}}, {"2a", 0, {}}, {"99", 1, {6}}};
    for (const Expect& e : expect) {
        std::string list = slurp(base + "." + e.klass);
        EXPECT_EQ(occurrences(list, "!f"), e.records) << e.klass;
        for (int i : e.inodes) EXPECT_EQ(occurrences(list, "!f" + std::to_string(i) + "/"), 1) << e.klass << i;
        std::string stat = slurp(base + "." + e.klass + ".stat");
        // The count leading the sample must match the lines in the list, including 0 for the class
        // without records.
        EXPECT_NE(stat.find(".Sample[" + std::to_string(e.records) + ":"), std::string::npos) << stat;
    }
}

TEST_F(Writers, AClassWriterThatFailsToCloseLeavesNoBaseFile) {
    std::string base = dir + "/bkt";
    std::string blocker = base + ".2a";
    mkdir(blocker.c_str(), 0700);
    fclose(fopen((blocker + "/x").c_str(), "w"));
    RunStreamCapture err(siderr);
    PDRmgWriter mg(base.c_str(), escbadsubSort, false, false, false, "", "w", &policy, 5);
    mg.addClasses({0x3, 0x2a});
    ASSERT_EQ(writeRecord(mg, 0x3, 1), 0);
    int rc = mg.close();
    // Class 2a has no records, yet its list must still be renamed, and the directory at that name
    // stops it.
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(exists(base));
    // The class that closed well keeps its final list; the absent base file is what tells that the
    // bucket as a whole is incomplete.
    EXPECT_TRUE(exists(base + ".3"));
    EXPECT_EQ(mg.close(), rc);
}

}  // namespace
