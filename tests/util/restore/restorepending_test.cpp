// ctest-label: restore
// The plan's helpers: depth comparators both ways, the list of operation
// entries, the moved-aside name and its limits, the find-inode line (the
// whole rest of the line is the path), the find-inode look-up through a
// command directory, the pending-link pass over hand-written pending
// lists (the moves themselves need trees: the scenario tests have them),
// and the file-set listing that replaces its workspace file whole.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorepending.h"
#include "util/restore/restorerecord.h"

namespace {

// Sorts an array of pointers, so each comparator receives pointers to wqFileOps pointers and not
// to the entries themselves. The depths are read back through the sorted pointers; the entries
// stay where they are.
std::vector<int> sortedDepths(std::vector<int> depths, int (*cmp)(const void*, const void*)) {
    // The vector gets its full size at once. Growing it in the loop could move the entries and
    // leave the stored pointers dangling.
    std::vector<wqFileOps> ops(depths.size());
    std::vector<wqFileOps*> ptrs;
    for (size_t i = 0; i < depths.size(); ++i) {
        ops[i].depth = depths[i];
        ptrs.push_back(&ops[i]);
    }
    // An empty vector may have a null data pointer, which qsort should not be given.
    if (!ptrs.empty()) qsort(ptrs.data(), ptrs.size(), sizeof(wqFileOps*), cmp);
    std::vector<int> out;
    for (wqFileOps* p : ptrs) out.push_back(p->depth);
    return out;
}

TEST(WqFileOps, ComparatorsOrderDepthsBothWays) {
    EXPECT_EQ(sortedDepths({1, 3, 2}, cmp_wqFileOps), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(sortedDepths({1, 3, 2}, cmp_wqFileOps_rev), (std::vector<int>{1, 2, 3}));
    // Depths compare as signed numbers, so -1 comes after 0 in descending order, and equal depths
    // end up side by side.
    EXPECT_EQ(sortedDepths({0, -1, 5, 5}, cmp_wqFileOps), (std::vector<int>{5, 5, 0, -1}));
    EXPECT_EQ(sortedDepths({}, cmp_wqFileOps_rev), (std::vector<int>{}));
}

TEST(WqFileOps, ListIsFreedToZero) {
    // The list is global to the process. The exact count of 3 below holds only if it was empty
    // before, which is why freeing must also reset the count and the head.
    for (int d : {1, 2, 3}) ASSERT_EQ(addWqFileOps(static_cast<uint64_t>(d), 4, d), 0);
    EXPECT_EQ(wqFileOpsListCount, 3);
    EXPECT_EQ(wqFileOpsListHeadP->depth, 3) << "new entries go to the front";
    deleteWqFileOpsList();
    EXPECT_EQ(wqFileOpsListCount, 0);
    EXPECT_EQ(wqFileOpsListHeadP, nullptr);
}

TEST(MovedAsideName, TableOfCases) {
    // 3840 bytes is the longest base accepted, and one more byte is refused. The name of 300 bytes
    // is there to force the cuts checked at the end.
    std::string base3840(3840, 'b'), base3841(3841, 'b'), longName(300, 'n');
    struct Case {
        const char* why;
        const char* base;
        const char* name;
        uint64_t ino;
        const char* want;   // null: no name
    } cases[] = {
        {"the plain form", "/vorq/fs1/d", "x", 42, "/vorq/fs1/d/.XYZNQX_42_x"},
        {"blanks stay", "/vorq/fs1", "a b", 7, "/vorq/fs1/.XYZNQX_7_a b"},
        {"no base", nullptr, "x", 1, nullptr},
        {"no name", "/vorq", nullptr, 1, nullptr},
        {"a base of 3841 bytes", base3841.c_str(), "x", 1, nullptr},
    };
    for (const Case& c : cases) {
        char dst[kRestorePathMax];
        char* got = construct_file_path(dst, c.base, c.name, c.ino);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.why;
            continue;
        }
        // Success returns the caller's own buffer and refusal returns null, so the pointer serves
        // as the status.
        ASSERT_EQ(got, dst) << c.why;
        EXPECT_STREQ(dst, c.want) << c.why;
    }
    char dst[kRestorePathMax];
    EXPECT_EQ(construct_file_path(nullptr, "/a", "x", 1), nullptr) << "no destination";
    ASSERT_NE(construct_file_path(dst, base3840.c_str(), longName.c_str(), 1), nullptr);
    // The prefix ".XYZNQX_1_" and 300 letters make 310 bytes, cut to 255. With the base and a
    // slash that is 3840 + 1 + 255 = 4096, so one more byte goes.
    EXPECT_EQ(strlen(dst), 4095u) << "the whole path is cut to 4095 bytes";
    ASSERT_NE(construct_file_path(dst, "/d", longName.c_str(), 1), nullptr);
    EXPECT_EQ(strlen(dst), 3u + 255) << "the moved-aside name is at most 255 bytes";
}

TEST(FindInodeLine, TheWholeRestIsThePath) {
    struct Case {
        const char* why;
        const char* line;
        int rc;
        uint64_t ino;
        const char* path;
    } cases[] = {
        {"a plain line", "42 0 0x2A /vorq/fs1/f1/a\n", 0, 42, "/vorq/fs1/f1/a"},
        {"blanks in the path stay", "42 0 0x2A /vorq/fs1/a b  c\n", 0, 42, "/vorq/fs1/a b  c"},
        {"a leading blank of the path stays", "42 0 0x2A  lead\n", 0, 42, " lead"},
        {"without a newline", "7 0 0x7 /x", 0, 7, "/x"},
        {"no path", "42 0 0x2A\n", 2, 0, ""},
        {"no path after the blank", "42 0 0x2A \n", 2, 0, ""},
        {"not a number", "x 0 0x2A /a\n", 2, 0, ""},
        {"a negative number", "-4 0 0x2A /a\n", 2, 0, ""},
        {"no hexadecimal field", "42 0 /a\n", 2, 0, ""},
        {"an empty line", "\n", 2, 0, ""},
        {"a number beyond 64 bits", "99999999999999999999 0 0x1 /a\n", 2, 0, ""},
    };
    // The length is passed separately, so a line may end with or without its newline. Exactly one
    // blank separates the hexadecimal field from the path; a second one already belongs to the
    // path. After a refusal the outputs must still read 0 and empty, as set before the call.
    for (const Case& c : cases) {
        uint64_t ino = 0;
        char path[64] = "";
        EXPECT_EQ(parseFindInodeLine(c.line, strlen(c.line), &ino, path, sizeof path), c.rc) << c.why;
        EXPECT_EQ(ino, c.ino) << c.why;
        EXPECT_STREQ(path, c.path) << c.why;
    }
    uint64_t ino = 0;
    char small[4];
    // The 13 characters are 8 up to the path and 5 of path. With the closing null the path needs 6
    // bytes and the buffer has 4: it is refused, not shortened.
    EXPECT_EQ(parseFindInodeLine("1 0 0x1 /abcd", 13, &ino, small, sizeof small), 2) << "a path beyond the buffer";
}

// Owns a fresh directory for one test. The destructor removes it with its contents, also when a
// failed ASSERT leaves the test early.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char buf[] = "/tmp/restorependingXXXXXX";
        path = mkdtemp(buf);
    }
    ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

// The look-up runs the command with its arguments as they are (no shell).
TEST(FindInodeLookUp, RunsTheCommandWithoutAShell) {
    TempDir d;
    std::string cmd = d.path + "/wqfindinode";
    {
        std::ofstream o(cmd);
        o << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
             "[ \"$2\" = 5 ] && echo \"5 0 0x5 $4/name with blanks\"\nexit 0\n";
    }
    ASSERT_EQ(chmod(cmd.c_str(), 0755), 0);
    const char* saved = restoreCmdDir;
    // The copy comes from strdup, so the test frees it before putting the saved pointer back.
    restoreCmdDir = strdup(d.path.c_str());
    // A shell would trip over the quote, split at the blank and run the part in $( ). The recorded
    // arguments show the path arriving whole as a single one.
    snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "%s", "/vorq/fs1/it's $(here)");
    char out[kRestorePathMax] = "";
    EXPECT_EQ(getParentPath(5, 0, out), 0);
    EXPECT_STREQ(out, "/vorq/fs1/it's $(here)/name with blanks");
    std::ifstream a(d.path + "/args");
    std::stringstream args;
    args << a.rdbuf();
    EXPECT_EQ(args.str(), "-i\n5\n--\n/vorq/fs1/it's $(here)\n");
    // The command still exits with 0 for inode 6, so the 2 comes from the absent line and not from
    // the exit status.
    EXPECT_EQ(getParentPath(6, 0, out), 2) << "no line";
    EXPECT_EQ(getParentPath(6, 99, out), 2) << "a snapshot the run does not know";
    free(const_cast<char*>(restoreCmdDir));
    restoreCmdDir = saved;
    rctx.fsetPath[0] = '\0';
}

class PendingPass : public ::testing::Test {
protected:
    // The workspace path must be in place before the lists are opened in it. Each step is
    // asserted, as the pass needs the locks, the table and the lists together.
    void SetUp() override {
        ASSERT_EQ(initRestoreLocks(), 0);
        ASSERT_EQ(allocDiffTable(), 0);
        snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", dir.path.c_str());
        ASSERT_EQ(openOpLists(rctx.shareDir), 0);
    }
    void TearDown() override {
        int rc = 0;
        closeOpList(pendingList, rc);
        closeOtherOpLists(rc);
        freeDiffTable();
        cleanUpLinkItemList();
        rctx.shareDir[0] = '\0';
    }
    // Writes the given records and closes the list, so that the lines are on disk when the pass
    // opens the file by name. A failed ASSERT in here leaves this helper only, not the calling
    // test.
    void pending(const std::vector<std::pair<int, std::string>>& names, uint64_t ino) {
        for (const auto& [code, name] : names) ASSERT_EQ(ListRegPendingMove(name.c_str(), ino, code), 0);
        int rc = 0;
        closeOpList(pendingList, rc);
        ASSERT_EQ(rc, 0);
    }
    std::vector<std::string> list(int l) {
        // The stream is still open for writing, so its buffered lines are pushed out before the
        // file is read separately.
        fflush(opListStream(l));
        std::ifstream in(dir.path + "/" + opListName(l));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            OpRecord r;
            EXPECT_EQ(analyzeRecord(line.c_str(), &r), 0) << line;
            // A target always starts with the five characters "PATH:", so only a longer one names
            // anything and is shown.
            out.push_back(std::to_string(r.opCode) + " " + r.path + (r.target.size() > 5 ? " " + r.target : ""));
        }
        return out;
    }
    TempDir dir;
};

TEST_F(PendingPass, EmptyListWritesNothing) {
    pending({}, 0);
    // A list that exists but is empty is a success, unlike the absent list in the next test.
    EXPECT_EQ(processPendingOps(), 0);
    EXPECT_TRUE(list(newLinkList).empty());
    EXPECT_TRUE(list(regPlusRenameList).empty());
}

TEST_F(PendingPass, ItemMissingOrListMissingFails) {
    pending({{OP_LINK, "/vorq/fs1/a"}}, 77);
    EXPECT_EQ(processPendingOps(), -1) << "no item for the inode";
    unlink((dir.path + "/opList.pending").c_str());
    EXPECT_EQ(processPendingOps(), -1) << "no list";
}

TEST_F(PendingPass, ALineThatIsNoPendingRecordFails) {
    // The list is closed before its file is overwritten, so the stream has nothing left to write
    // into it. The 22 is also what analyzeRecord gives for a line that is no record.
    int rc = 0;
    closeOpList(pendingList, rc);
    std::ofstream(dir.path + "/opList.pending") << "not a record\n";
    EXPECT_EQ(processPendingOps(), 22);
}

}  // namespace

// Work units list the file sets into the same workspace names at once: a
// listing replaces the file whole, so a reader sees the old listing or the
// new one, never a part; a failed listing leaves the old one.
TEST(FilesetListing, ReplacesTheWorkspaceFileWhole) {
    TempDir d;
    const std::string target = d.path + "/fsetList.active";
    {
        std::ofstream o(d.path + "/wqlsfileset");
        // With a file named "fail" beside it, the script prints a partial listing and exits with
        // 3. Otherwise it pauses between its two lines, which leaves time to look at the target
        // halfway through.
        o << "#!/bin/sh\n[ -e \"$(dirname \"$0\")/fail\" ] && { echo partial; exit 3; }\n"
             "echo header\nsleep 0.4\necho new\n";
    }
    ASSERT_EQ(chmod((d.path + "/wqlsfileset").c_str(), 0755), 0);
    auto contents = [&target]() {
        std::ifstream f(target);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    const char* saved = restoreCmdDir;
    restoreCmdDir = strdup(d.path.c_str());
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", d.path.c_str());
    rctx.filesetP[0] = '\0';
    { std::ofstream(target) << "old\n"; }

    std::string seen;
    std::thread reader([&] {
        // The read comes after 0.2 seconds while the listing needs at least 0.4, so it falls
        // before the end. Writing straight into the target would show an emptied file or the
        // header alone.
        usleep(200000);
        seen = contents();
    });
    EXPECT_EQ(updateFsetListFile("/dev/fs1"), 0);
    // The other thread fills "seen", so it may be read only after the join.
    reader.join();
    EXPECT_EQ(seen, "old\n") << "read while the listing ran";
    EXPECT_EQ(contents(), "header\nnew\n");

    { std::ofstream(d.path + "/fail") << ""; }
    EXPECT_NE(updateFsetListFile("/dev/fs1"), 0);
    EXPECT_EQ(contents(), "header\nnew\n") << "a failed listing keeps the last whole one";
    int files = 0;
    if (DIR* dir = opendir(d.path.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') files++;
        closedir(dir);
    }
    // The three are the script, the listing and the "fail" marker. Names beginning with a dot are
    // not counted, which leaves out the directory's own two entries.
    EXPECT_EQ(files, 3) << "no listing of its own is left behind";

    free(const_cast<char*>(restoreCmdDir));
    restoreCmdDir = saved;
    rctx.shareDir[0] = '\0';
}
