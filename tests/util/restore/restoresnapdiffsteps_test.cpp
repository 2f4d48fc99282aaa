// ctest-label: restore
// The report's lines from hand-made operation lists: the step order and the
// group numbers of the steps that need no file system (removals, clone
// splits and removals, directory removals, links, data of files in the
// fileset root), and the report's bad input: records without a report
// form, records a list must not hold, a missing list, a record that does not
// parse, and a line that cannot be written (its error the result, the count
// line still rewritten).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restoresnapdiff.h"

namespace {

// SetUp() makes this the fileset's path in the context, and p() builds the paths of the records
// below it.
constexpr const char* kRoot = "/vorq/fs1/f1";

// Tests fill this by position, so the order of the fields matters. A plain removal gives the first
// four and leaves depths, offset, length and target at their defaults.
struct Rec {
    int list;
    int op;
    uint64_t ino;
    std::string path;
    int oldDepth = 0;
    int newDepth = 0;
    int64_t off = 0;
    uint64_t len = 0;
    const char* target = nullptr;
};

// A test adds items and writes its records with lists(), opens the report, runs processSnapDiff()
// and reads the result back with lines(). The lists must be closed before the report is made from
// them.
class SnapDiffSteps : public ::testing::Test {
protected:
    // The reset has to come first, since it would wipe the mode and the paths set after it.
    // mkdtemp() writes the chosen name into its argument, which is why tmpl is a writable array.
    void SetUp() override {
        resetRestoreCtx();
        rctx.pCacheDiff = true;
        snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "%s", kRoot);
        char tmpl[] = "/tmp/sdsteps.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", dir_.c_str());
        ASSERT_EQ(openOpLists(dir_.c_str()), 0);
        ASSERT_EQ(allocDiffTable(), 0);
    }
    // Some tests call TearDown() and SetUp() themselves to start afresh for each case. Clearing
    // the pointer after fclose() keeps a later call from closing the same stream twice.
    void TearDown() override {
        if (snapDiffFileP) fclose(snapDiffFileP);
        snapDiffFileP = nullptr;
        freeDiffTable();
        cleanUpLinkItemList();
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        resetRestoreCtx();
    }

    // Writes the records and closes the lists.
    void lists(const std::vector<Rec>& recs) {
        for (const Rec& r : recs)
            ASSERT_EQ(writeRecord(opListStream(r.list), 0, r.ino, r.path.c_str(), r.op, r.off, r.len, 0, 0, 0,
                                  r.target, r.oldDepth, r.newDepth),
                      0);
        int rc = 0;
        // Lists without records are closed too, so that the report reads complete files.
        for (int i = 0; i < kOpListCount; ++i) closeOpList(i, rc);
        ASSERT_EQ(rc, 0);
    }
    // A deleted object has just an old path and a new one just a new path; the other stays null.
    // The paths are copied with strdup() because callers pass the text of temporary strings.
    void item(uint64_t ino, uint8_t type, const char* oldPath, const char* newPath) {
        ASSERT_EQ(addItem(ino, 1, false, type, 1, 1), 0);
        diffItem* it = getItem(ino);
        ASSERT_NE(it, nullptr);
        it->oldPath = oldPath ? strdup(oldPath) : nullptr;
        it->newPath = newPath ? strdup(newPath) : nullptr;
    }
    void openReport() {
        report_ = dir_ + "/report";
        snprintf(rctx.snapDiffFileName, sizeof rctx.snapDiffFileName, "%s", report_.c_str());
        ASSERT_EQ(openSnapDiffFile(0), 0);
        ASSERT_EQ(printSnapDiffHeader("s1", "s2"), 0);
    }
    // The report's operation lines (and its count line as the first).
    std::vector<std::string> lines(bool withCount = false) {
        // Reads the file itself, so what counts is what reached the disk. Lines that begin with #
        // are dropped, except the count line when asked for. An empty line would be kept and so
        // fail a comparison.
        std::ifstream in(report_);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            if (l[0] != '#' || (withCount && l.rfind("#OPCOUNT", 0) == 0)) out.push_back(l);
        return out;
    }
    std::string p(const char* rel) { return std::string(kRoot) + "/" + rel; }

    std::string dir_;
    std::string report_;
};

TEST_F(SnapDiffSteps, RemovalStepsInOrderWithTheirGroups) {
    item(20, DIFF_ITEM, p("s/deep/c2").c_str(), nullptr);
    item(21, DIFF_ITEM, p("s/deep/c3").c_str(), nullptr);
    item(22, DIFF_ITEM, p("s/c1").c_str(), nullptr);
    item(30, DEL_ITEM, p("k/a/b/x").c_str(), nullptr);
    item(31, DEL_ITEM, p("k/y").c_str(), nullptr);
    item(40, DEL_ITEM, p("d/e/f").c_str(), nullptr);
    item(41, DEL_ITEM, p("d/e").c_str(), nullptr);
    item(42, DEL_ITEM, p("g").c_str(), nullptr);
    // Within a step the shallow records are partly written first on purpose: the report must put
    // the deepest paths first whatever the order in the list.
    lists({
        {cloneSplitList, OP_SPLIT, 22, p("s/c1"), 1, 1},
        {cloneSplitList, OP_SPLIT, 20, p("s/deep/c2"), 2, 2},
        {cloneSplitList, OP_SPLIT, 21, p("s/deep/c3"), 2, 2},
        {regPlusDelList, OP_DELFILE, 10, p("a")},
        {delLinkList, OP_DELFILE, 11, p("b")},
        {cloneDelList, OP_DELFILE, 31, p("k/y"), 1, 1},
        {cloneDelList, OP_DELFILE, 30, p("k/a/b/x"), 3, 3},
        {dirDelList, OP_DELDIR, 42, p("g"), 1, 1},
        {dirDelList, OP_DELDIR, 40, p("d/e/f"), 3, 3},
        {dirDelList, OP_DELDIR, 41, p("d/e"), 2, 2},
    });
    openReport();
    ASSERT_EQ(processSnapDiff(), 0);
    std::vector<std::string> got = lines();
    // Stops here on a wrong count, because the next lines index got[2] and got[3].
    ASSERT_EQ(got.size(), 10U);
    // Equal depths have no order among themselves.
    std::vector<std::string> splits = {got[2], got[3]};
    std::sort(splits.begin(), splits.end());
    // The number before the first colon is the group, which flips between 0 and 1. The clone
    // removals at depths 3 and 1 get 1 and 0, so the empty depth 2 causes no flip. The directories
    // at depths 3, 2 and 1 then get 1, 0 and 1.
    std::vector<std::string> want = {
        "0:DELFILE:10:" + p("a"),
        "0:DELFILE:11:" + p("b"),
        "1:CLONE:2:" + p("s/deep/c2"),
        "1:CLONE:2:" + p("s/deep/c3"),
        "0:CLONE:2:" + p("s/c1"),
        // one change at the start of the step, then one per depth
        "1:DELFILE:30:" + p("k/a/b/x"),
        "0:DELFILE:31:" + p("k/y"),
        "1:DELDIR:40:" + p("d/e/f"),
        "0:DELDIR:41:" + p("d/e"),
        "1:DELDIR:42:" + p("g"),
    };
    got[2] = splits[0];
    got[3] = splits[1];
    EXPECT_EQ(got, want);
    EXPECT_EQ(rctx.opCount.load(), 10U);
}

TEST_F(SnapDiffSteps, TheSplitStepLeavesGroupZeroWithoutSplitsElseItsLastGroup) {
    struct Case {
        bool split;
        const char* want;
    } cases[] = {{false, "1:DELFILE:31:"}, {true, "0:DELFILE:31:"}};
    // Without splits the group is still 0 when the clone removals begin, and their first flip
    // makes it 1. With one split the split's line takes 1 and the removal flips back to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.split ? "with a split" : "without splits");
        // Both cases share one test, so the table, the lists and the report of the first must go
        // before the second.
        TearDown();
        SetUp();
        item(31, DEL_ITEM, p("k/y").c_str(), nullptr);
        // The item is added in both cases, so that the split record is the one thing that differs.
        // A split whose item is absent would end the report with -1.
        item(32, DIFF_ITEM, p("s").c_str(), nullptr);
        std::vector<Rec> recs = {{cloneDelList, OP_DELFILE, 31, p("k/y"), 1, 1}};
        if (c.split) recs.push_back({cloneSplitList, OP_SPLIT, 32, p("s"), 4, 4});
        lists(recs);
        openReport();
        ASSERT_EQ(processSnapDiff(), 0);
        std::vector<std::string> got = lines();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.want + p("k/y"));
    }
}

TEST_F(SnapDiffSteps, LinksAndDataOfFilesInTheRootEachStepChangingTheGroupOnce) {
    // The item's new path n1 is the source name in both LINK lines; the records themselves carry
    // just the names to be made.
    item(50, NEW_ITEM, nullptr, p("n1").c_str());
    lists({
        {regPlusDelList, OP_DELFILE, 10, p("a")},
        {newLinkList, OP_LINK, 50, p("n2")},
        {newLinkList, OP_LINK, 50, p("n3")},
        {modList, OP_MODIFY, 50, p("n1"), 0, 0, 0, 0},          // no data: no line
        {modList, OP_MODIFY, 50, p("n1"), 0, 0, 0, 4096},
        {modList, OP_MODIFY, 50, p("n1"), 0, 0, 4096, 100},
    });
    openReport();
    ASSERT_EQ(processSnapDiff(), 0);
    // The removal has group 0, the links flip it to 1 and the data step flips it back to 0. Lines
    // of one step share a group, and the two ranges of n1 stay separate lines.
    std::vector<std::string> want = {
        "0:DELFILE:10:" + p("a"),
        "1:LINK:" + p("n1") + ":" + p("n2"),
        "1:LINK:" + p("n1") + ":" + p("n3"),
        "0:WRITE:50:" + p("n1") + ":0:4096:0:0",
        "0:WRITE:50:" + p("n1") + ":4096:100:0:0",
    };
    EXPECT_EQ(lines(), want);
}

// linesBefore counts the lines already written when the bad record is met. It is 1 for the move
// among the removals, because the good DELFILE in the list before it has been reported by then.
TEST_F(SnapDiffSteps, BadInputEndsTheReportWithItsResult) {
    struct Case {
        const char* name;
        std::vector<Rec> recs;
        int rc;
        size_t linesBefore;
    } cases[] = {
        {"redirect", {{cloneSplitList, OP_REDIRECT, 5, p("r")}}, -1, 0},
        {"a removal with a target", {{regPlusDelList, OP_DELFILE, 5, p("r"), 0, 0, 0, 0, p("t").c_str()}}, -1, 0},
        {"a move among the removals",
         {{regPlusDelList, OP_DELFILE, 5, p("r")}, {delLinkList, OP_MOVE, 6, p("m"), 0, 0, 0, 0, p("t").c_str()}},
         -1,
         1},
        {"a split without its item", {{cloneSplitList, OP_SPLIT, 7, p("s"), 1, 1}}, -1, 0},
        {"a link without a source name", {{newLinkList, OP_LINK, 8, p("l")}}, -1, 0},
        {"a directory removal of unequal depths", {{dirDelList, OP_DELDIR, 9, p("d"), 1, 2}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        lists(c.recs);
        openReport();
        EXPECT_EQ(processSnapDiff(), c.rc);
        EXPECT_EQ(lines().size(), c.linesBefore);
    }
}

TEST_F(SnapDiffSteps, AMissingListOrARecordThatDoesNotParse) {
    lists({{regPlusDelList, OP_DELFILE, 10, p("a")}});
    openReport();
    // No record was written to this list, yet its absence alone must make the result -1. The
    // DELFILE line is out by then, hence one line.
    ASSERT_EQ(unlink((dir_ + "/opList.attr").c_str()), 0);
    EXPECT_EQ(processSnapDiff(), -1);
    EXPECT_EQ(lines().size(), 1U);

    std::ofstream(dir_ + "/opList.link.del") << "not a record\n";
    // Opening the stream creates the file again, empty, so that the record that does not parse is
    // the one fault left. 22 is EINVAL on Linux.
    std::ofstream(dir_ + "/opList.attr");
    // The second run needs a new report; the old stream is closed before openReport() sets the
    // global again. The single line expected afterwards shows that the report was started over.
    fclose(snapDiffFileP);
    snapDiffFileP = nullptr;
    openReport();
    EXPECT_EQ(processSnapDiff(), 22);
    EXPECT_EQ(lines().size(), 1U);
}

TEST_F(SnapDiffSteps, ALineThatCannotBeWrittenIsTheResultAndTheCountLineIsRewritten) {
    std::vector<Rec> recs;
    // Numbers from 10 to 99 keep the names at two digits and the inodes, 110 to 199, at three, so
    // the lines have equal length and the limit can be worked out from one of them.
    for (int i = 10; i < 100; ++i)
        recs.push_back({regPlusDelList, OP_DELFILE, 100U + i, p("file") + std::to_string(i)});
    lists(recs);
    openReport();
    struct stat st {};
    // The size is taken after the header was written, so the limit leaves room for exactly three
    // more lines.
    ASSERT_EQ(stat(report_.c_str(), &st), 0);
    // Room for three lines of equal length, none for the fourth.
    std::string one = "0:DELFILE:110:" + p("file10") + "\n";
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Lowering just the soft limit lets the process raise it again afterwards without privileges.
    small.rlim_cur = static_cast<rlim_t>(st.st_size) + 3 * one.size();
    // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with
    // EFBIG, which is the error under test.
    sighandler_t old = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = processSnapDiff();
    // The count line lies near the start of the file, inside the limit, so it can still be
    // rewritten when no further line fits.
    finishSnapDiffFile(rc);
    // The limit holds for the whole process, so it is lifted before the checks and before anything
    // else writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);
    EXPECT_EQ(rc, EFBIG);
    char want[64];
    // The count is 3, for the lines that were written and not the 90 records. The last field is
    // the result, 00000027 on Linux.
    snprintf(want, sizeof want, "#OPCOUNT 00000001 %020d %08d", 3, EFBIG);
    std::vector<std::string> expect = {want};
    for (int i = 10; i < 13; ++i) expect.push_back("0:DELFILE:" + std::to_string(100 + i) + ":" + p("file") + std::to_string(i));
    EXPECT_EQ(lines(true), expect);
}

}  // namespace
