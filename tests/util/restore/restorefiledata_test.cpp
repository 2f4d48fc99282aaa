// ctest-label: restore
// File data records over the stand-in: a snapshot s1 of a small tree, the
// live tree changed after it, the scans the comparison uses, and the records
// that re-creating, changing, deleting and moving files give: the piecing of
// data ranges and holes into frames, size changes, link texts, and the move
// records by the clone kinds of both trees, for a restore and mirrored.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/util/restore/comparefixture.h"
#include "util/restore/restorectx.h"
#include "util/restore/restorediff.h"
#include "util/restore/restorefiledata.h"
#include "util/restore/restoresnappath.h"
#include "util/restore/restorelocks.h"
#include "util/restore/restorerecord.h"
#include "util/restore/restorescans.h"

namespace {

// Turns differences between a snapshot and the live tree into operation records and compares them
// with expected ones. A record test builds files, freezes them with snap(), edits the live tree,
// calls openRun() and then lists one object at a time by its inode number. The operation lists,
// rctx and the table of difference items are shared global state, so an item is registered before
// its data ranges or its move are listed, and looped cases empty the lists in between. In the
// expected strings the first number is the operation code; code 2 goes on with offset, length,
// hole flag and clone flag.
class FileData : public CompareTrees {};

TEST_F(FileData, ReCreatedFilesByTheirContent) {
    if (!sparse()) GTEST_SKIP() << "no sparse files here";
    writeFile(path("empty"), "");
    symlink("../some target", "link");
    // With the 8192-byte frame that the expected records show, the data ends at 28672 and the file
    // at 110592, so the hole is 81920 bytes long. The half frame makes the last data record a
    // short one: 4096 bytes at 24576.
    writeAt(path("sparse"), 0, data(kFrame * 7 / 2, 'a'));   // 3.5 frames
    sizeTo(path("sparse"), kFrame * 27 / 2);                 // then a 10-frame hole
    writeAt(path("child"), 0, data(100, 'c'));
    snap();
    openRun();
    uint64_t empty = item("empty", 8), link = item("link", 8), sp = item("sparse", 8);
    // The extra 2 marks this item as a clone child, the same kind number as in the move table
    // below. That is why its 100 bytes are expected with the clone flag and those of the sparse
    // file without it.
    uint64_t child = item("child", 8, 2, 0);

    ASSERT_EQ(ListRecord("/fs/empty", empty, 1), 0);
    ASSERT_EQ(ListRecord("/fs/link", link, 1), 0);
    ASSERT_EQ(ListRecord("/fs/sparse", sp, 1), 0);
    ASSERT_EQ(ListRecord("/fs/child", child, 1), 0);
    EXPECT_EQ(paths(regPlusNewList), (std::vector<std::string>{"1 /fs/empty", "12 /fs/link",
                                                                "1 /fs/sparse", "1 /fs/child"}));
    // The link's text travels in its own record as the last field, so the link adds nothing to
    // modList, and neither does the empty file.
    EXPECT_EQ(shows(regPlusNewList)[1], "12,0,0,0,0,0,0,../some target");
    EXPECT_EQ(shows(attrList), (std::vector<std::string>(4, "13,0,1,0,0,0,0")));
    // Rule A: data in frames, the hole whole; a clone child's range carries
    // the clone flag.
    EXPECT_EQ(shows(modList),
              (std::vector<std::string>{"2,0,8192,0,0,0,0", "2,8192,8192,0,0,0,0",
                                        "2,16384,8192,0,0,0,0", "2,24576,4096,0,0,0,0",
                                        "2,28672,81920,1,0,0,0", "2,0,100,0,1,0,0"}));
}

TEST_F(FileData, ChangedFilesByTheirChangedRanges) {
    if (!sparse()) GTEST_SKIP() << "no sparse files here";
    writeAt(path("holed"), 0, data(kFrame * 27 / 2, 'a'));   // 13.5 frames of data
    writeAt(path("attrs"), 0, data(5000, 'x'));
    writeAt(path("shrunk"), 0, data(2 * kFrame, 's'));       // grows in the live tree
    writeAt(path("grown"), 0, data(4 * kFrame, 'g'));        // shrinks in the live tree
    snap();
    // The first 3.5 frames change, the 10 frames after them become a hole.
    writeAt(path("holed"), 0, data(kFrame * 7 / 2, 'b'));
    // Cutting the file at 28672 and growing it again leaves a hole from there to 110592. The size
    // ends up equal to the snapshot's, so no size record (code 11) is expected.
    sizeTo(path("holed"), kFrame * 7 / 2);
    sizeTo(path("holed"), kFrame * 27 / 2);
    chmod(path("attrs").c_str(), 0600);
    writeAt(path("shrunk"), 0, data(100, 'S'));
    // The live file now ends at 32768, the snapshot's at 16384. Below 16384 just the first 100
    // bytes differ, and they come back as one 4096-byte block; the new tail gets no data record
    // because the truncation drops it.
    writeAt(path("shrunk"), 2 * kFrame, data(2 * kFrame, 'n'));
    // The live file ends at 16384, so besides the size record for 32768 the missing half is listed
    // as two frames of data, at 16384 and at 24576.
    sizeTo(path("grown"), 2 * kFrame);
    openRun();

    struct Case {
        const char* name;
        const char* rel;
        // Expected contents of regPlusNewList, modList and attrList, in that order; an empty set
        // means that the list must hold nothing. Cases with changed data expect 13,1,1, the
        // attribute-only case 13,0,0.
        std::vector<std::string> sizes, mods, attrs;
    } cases[] = {
        {"a change covering data and a new hole: rule B cuts both", "holed", {},
         {"2,0,8192,0,0,0,0", "2,8192,8192,0,0,0,0", "2,16384,8192,0,0,0,0",
          "2,24576,4096,0,0,0,0", "2,28672,8192,1,0,0,0", "2,36864,8192,1,0,0,0",
          "2,45056,8192,1,0,0,0", "2,53248,8192,1,0,0,0", "2,61440,8192,1,0,0,0",
          "2,69632,8192,1,0,0,0", "2,77824,8192,1,0,0,0", "2,86016,8192,1,0,0,0",
          "2,94208,8192,1,0,0,0", "2,102400,8192,1,0,0,0"},
         {"13,1,1,0,0,0,0"}},
        {"only attributes changed", "attrs", {}, {}, {"13,0,0,0,0,0,0"}},
        {"larger now: truncated to the snapshot's size, changes below it", "shrunk",
         {"11,16384,0,0,0,0,0"}, {"2,0,4096,0,0,0,0"}, {"13,1,1,0,0,0,0"}},
        {"smaller now: the tail comes back as data", "grown", {"11,32768,0,0,0,0,0"},
         {"2,16384,8192,0,0,0,0", "2,24576,8192,0,0,0,0"}, {"13,1,1,0,0,0,0"}},
    };
    for (const auto& c : cases) {
        // Without this the comparison would also see the records of the cases before.
        TearDownLists();
        uint64_t ino = item(c.rel, 2);
        ASSERT_EQ(ListRecord(("/fs/" + std::string(c.rel)).c_str(), ino, 2), 0) << c.name;
        EXPECT_EQ(shows(regPlusNewList), c.sizes) << c.name;
        EXPECT_EQ(shows(modList), c.mods) << c.name;
        EXPECT_EQ(shows(attrList), c.attrs) << c.name;
    }
}

TEST_F(FileData, BetweenSnapshotsAFileTheActiveTreeCannotTellApartIsAllData) {
    if (!sparse()) GTEST_SKIP() << "no sparse files here";
    writeAt(path("plain"), 0, data(kFrame, 'p'));
    sizeTo(path("plain"), 3 * kFrame);   // one frame of data, then a hole
    writeAt(path("flagged"), 0, data(kFrame, 'f'));
    sizeTo(path("flagged"), 3 * kFrame);
    // Both files have the same layout, one frame of data and a two-frame hole. This setting, made
    // before the snapshot, is what tells them apart.
    const char* kv[] = {"xflags=0x8"};
    ASSERT_EQ(vorq_standin_set(path("flagged").c_str(), 1, kv), 0) << vorq_standin_error();
    snap();
    openRun();
    rctx.pCacheDiff = true;
    // Difference mode gets an inode scan of the active tree as well, here opened over newFsP. It
    // stays open across both ListRecord calls.
    iscanActiveP = vorq_open_inodescan64(rctx.newFsP, nullptr, nullptr);
    ASSERT_NE(iscanActiveP, nullptr);
    uint64_t plain = item("plain", 1), flagged = item("flagged", 1);
    ASSERT_EQ(ListRecord("/fs/plain", plain, 1), 0);
    ASSERT_EQ(ListRecord("/fs/flagged", flagged, 1), 0);
    vorq_close_inodescan(iscanActiveP);
    // Cleared after closing, so that no later code finds the closed scan.
    iscanActiveP = nullptr;
    // The hole of plain is one record of 16384 bytes with the hole flag. The same range of flagged
    // is listed as two frames of ordinary data, at 8192 and at 16384.
    EXPECT_EQ(shows(modList),
              (std::vector<std::string>{"2,0,8192,0,0,0,0", "2,8192,16384,1,0,0,0",
                                        "2,0,8192,0,0,0,0", "2,8192,8192,0,0,0,0",
                                        "2,16384,8192,0,0,0,0"}));
}

// getSnapPath: the snapshot's path of an active path and the number scans
// give it (a snapshot copy keeps its original's number).
TEST_F(FileData, SnapshotPathsAndTheirNumbers) {
    dir("d");
    put("d/f", "x");
    snap();
    openRun();
    // The paths below are real ones under fs, unlike the /fs/ names of the other tests, so the
    // fileset path is set to match before the first call.
    snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "%s", fs.c_str());
    std::string snapRoot = vorq_get_pathname_from_fssnaphandle(rctx.oldFsP);
    struct Case {
        const char* name;
        std::string path;
        // The size told to getSnapPath. The array behind it has kRestorePathMax bytes in each
        // case, so the claimed 8 tests the refusal and cannot overrun anything.
        size_t size;
        int rc;
        std::string expected;
    } cases[] = {
        {"a file", fs + "/d/f", kRestorePathMax, 0, snapRoot + "/d/f"},
        {"the fileset root", fs, kRestorePathMax, 0, snapRoot},
        {"a name the snapshot lacks", fs + "/d/none", kRestorePathMax, ENOENT, ""},
        {"a buffer too small", fs + "/d/f", 8, ENAMETOOLONG, ""},
    };
    for (const auto& c : cases) {
        char out[kRestorePathMax];
        uint64_t ino = 0;
        EXPECT_EQ(getSnapPath(c.path.c_str(), out, c.size, &ino, nullptr), c.rc) << c.name;
        // After an expected error neither the buffer nor the number is looked at.
        if (c.rc) continue;
        EXPECT_EQ(std::string(out), c.expected) << c.name;
        uint64_t live = 0, gen = 0;
        // Asks for the object at the name itself, not for a link's target. The numbers must agree
        // because nothing was replaced after snap().
        ASSERT_EQ(vorqpath_fileidat(AT_FDCWD, c.path.c_str(), AT_SYMLINK_NOFOLLOW, &live, &gen), 0);
        EXPECT_EQ(ino, live) << c.name;
    }
}

TEST_F(FileData, DeleteAndMissingInodes) {
    writeFile(path("f"), "x");
    snap();
    openRun();
    // A delete record needs no inode: 999999 belongs to none, and code 7 is accepted all the same.
    // Codes 1 and 2 do look the inode up and give 2 (ENOENT) for the same number.
    EXPECT_EQ(ListRecord("/fs/f", 999999, 7), 0);
    EXPECT_EQ(paths(regPlusDelList), (std::vector<std::string>{"7 /fs/f"}));
    EXPECT_EQ(ListRecord("/fs/none", 999999, 1), 2) << "no such inode";
    EXPECT_EQ(ListRecord("/fs/none", 999999, 2), 2);
    EXPECT_EQ(ListRecord("/fs/f", realIno(path("f")), 3), 22) << "not a file record";
    // Without an item the data ranges are not looked at.
    EXPECT_EQ(ListRecord("/fs/f", realIno(path("f")), 1), 0);
    EXPECT_TRUE(shows(modList).empty());
    // The choice of move records rests on the clone kinds kept in the item, so without an item the
    // call fails instead of assuming a plain file.
    EXPECT_EQ(ListRegMoveBack(realIno(path("f")), "/fs/f", "/fs/g", 0), -1) << "no item";
}

TEST_F(FileData, MovedFilesByCloneKinds) {
    // An empty file has no data ranges, so the lists hold just the records that the move itself
    // causes.
    writeFile(path("f"), "");
    snap();
    openRun();
    uint64_t ino = realIno(path("f"));
    using L = std::map<std::string, std::vector<std::string>>;
    struct Case {
        const char* name;
        // Kinds as the rows use them: 0 no clone, 1 clone parent, 2 clone child. The old side
        // belongs to /fs/P, the new side to /fs/N.
        uint8_t oldKind, newKind;
        // Depths matter to the choice when both sides are parents: an unchanged file at 0 and 0 is
        // simply renamed, at 2 and 2 it is deleted and made again.
        int oldDepth, newDepth;
        // 4 stands for a move alone, 6 for a move with a change.
        uint8_t flags;
        // A restore leads from N back to P, difference mode from P to N. The side that goes away
        // picks the delete list: clone.del for a parent, regPlus.del for a plain file or a child.
        // The side to be made picks the rest: 1 and 13 for a plain file, 17 for a parent, 10, 11
        // and 13 for a child. So kinds 2 and 1 in a restore remove parent N through clone.del and
        // make child P with 10, 11 and 13.
        L restore, snapDiff;
    } cases[] = {
        {"no clone, unchanged: the move only", 0, 0, 0, 0, 4,
         {{"opList.regPlus.rename", {"4 /fs/P"}}}, {{"opList.regPlus.rename", {"4 /fs/P"}}}},
        {"no clone, changed: the move, then the change of the reproduced name", 0, 0, 0, 0, 6,
         {{"opList.regPlus.rename", {"4 /fs/P"}}, {"opList.attr", {"13 /fs/P"}}},
         {{"opList.regPlus.rename", {"4 /fs/P"}}, {"opList.attr", {"13 /fs/N"}}}},
        {"parent now", 0, 1, 0, 0, 4,
         {{"opList.clone.del", {"7 /fs/N"}}, {"opList.regPlus.new", {"1 /fs/P"}},
          {"opList.attr", {"13 /fs/P"}}},
         {{"opList.regPlus.del", {"7 /fs/P"}}, {"opList.clone.newp", {"17 /fs/N"}}}},
        {"child now", 0, 2, 0, 0, 4,
         {{"opList.regPlus.del", {"7 /fs/N"}}, {"opList.regPlus.new", {"1 /fs/P"}},
          {"opList.attr", {"13 /fs/P"}}},
         {{"opList.regPlus.del", {"7 /fs/P"}}, {"opList.clone.newc", {"10 /fs/N", "11 /fs/N"}},
          {"opList.attr", {"13 /fs/N"}}}},
        {"parent then", 1, 0, 2, 0, 4,
         {{"opList.regPlus.del", {"7 /fs/N"}}, {"opList.clone.newp", {"17 /fs/P"}}},
         {{"opList.clone.del", {"7 /fs/P"}}, {"opList.regPlus.new", {"1 /fs/N"}},
          {"opList.attr", {"13 /fs/N"}}}},
        {"child then", 2, 0, 0, 0, 4,
         {{"opList.regPlus.del", {"7 /fs/N"}}, {"opList.clone.newc", {"10 /fs/P"}},
          {"opList.mod", {"11 /fs/P"}}, {"opList.attr", {"13 /fs/P"}}},
         {{"opList.regPlus.del", {"7 /fs/P"}}, {"opList.regPlus.new", {"1 /fs/N"}},
          {"opList.attr", {"13 /fs/N"}}}},
        {"parent at depth 0 on both sides, unchanged: the move only", 1, 1, 0, 0, 4,
         {{"opList.regPlus.rename", {"4 /fs/P"}}}, {{"opList.regPlus.rename", {"4 /fs/P"}}}},
        {"parent at depth 2 on both sides", 1, 1, 2, 2, 4,
         {{"opList.clone.del", {"7 /fs/N"}}, {"opList.clone.newp", {"17 /fs/P"}}},
         {{"opList.clone.del", {"7 /fs/P"}}, {"opList.clone.newp", {"17 /fs/N"}}}},
        {"parent at depth 0, changed", 1, 1, 0, 0, 6,
         {{"opList.clone.del", {"7 /fs/N"}}, {"opList.clone.newp", {"17 /fs/P"}}},
         {{"opList.clone.del", {"7 /fs/P"}}, {"opList.clone.newp", {"17 /fs/N"}}}},
        {"child then, parent now", 2, 1, 0, 1, 4,
         {{"opList.clone.del", {"7 /fs/N"}}, {"opList.clone.newc", {"10 /fs/P"}},
          {"opList.mod", {"11 /fs/P"}}, {"opList.attr", {"13 /fs/P"}}},
         {{"opList.regPlus.del", {"7 /fs/P"}}, {"opList.clone.newp", {"17 /fs/N"}}}},
        {"parent then, child now", 1, 2, 3, 0, 4,
         {{"opList.regPlus.del", {"7 /fs/N"}}, {"opList.clone.newp", {"17 /fs/P"}}},
         {{"opList.clone.del", {"7 /fs/P"}}, {"opList.clone.newc", {"10 /fs/N", "11 /fs/N"}},
          {"opList.attr", {"13 /fs/N"}}}},
        {"child on both sides", 2, 2, 0, 0, 4,
         {{"opList.regPlus.del", {"7 /fs/N"}}, {"opList.clone.newc", {"10 /fs/P"}},
          {"opList.mod", {"11 /fs/P"}}, {"opList.attr", {"13 /fs/P"}}},
         {{"opList.regPlus.del", {"7 /fs/P"}}, {"opList.clone.newc", {"10 /fs/N", "11 /fs/N"}},
          {"opList.attr", {"13 /fs/N"}}}},
    };
    for (const auto& c : cases) {
        for (bool snapDiff : {false, true}) {
            TearDownLists();
            rctx.pCacheDiff = snapDiff;
            // A fresh table for each pass, so that the item added below starts without the kinds
            // and flags of the pass before.
            freeDiffTable();
            ASSERT_EQ(allocDiffTable(), 0);
            ASSERT_EQ(addItem(ino, 0, false, c.flags, 1, 1), 0);
            diffItem* it = getItem(ino);
            it->oldCloneKind = c.oldKind;
            it->newCloneKind = c.newKind;
            it->oldDepth = c.oldDepth;
            it->newDepth = c.newDepth;
            // Neither /fs/P nor /fs/N exists in the tree: the names just go into the records, and
            // the file is found by its number.
            ASSERT_EQ(thListRecord(6, "/fs/P", ino, 4, c.oldDepth, c.newDepth, "/fs/N", c.flags), 0)
                << c.name;
            L got;
            for (int i = 0; i < kOpListCount; i++) {
                auto p = paths(i);
                // Lists with content are all compared, so a record that lands in an unexpected
                // list fails the case too.
                if (!p.empty()) got[opListName(i)] = p;
            }
            EXPECT_EQ(got, snapDiff ? c.snapDiff : c.restore) << c.name << " difference mode " << snapDiff;
        }
    }
    // Depths of the clone records: P the old side's, N the new side's.
    TearDownLists();
    rctx.pCacheDiff = false;
    // Reuses the item of the last pass, a child on both sides, and turns it into a parent at
    // depths 2 and 3.
    diffItem* it = getItem(ino);
    it->oldCloneKind = it->newCloneKind = 1;
    it->oldDepth = 2;
    it->newDepth = 3;
    ASSERT_EQ(ListRegMoveBack(ino, "/fs/P", "/fs/N", 4), 0);
    // The delete of N carries depth 3 in its last number, the new parent P depth 2 in the number
    // before it.
    EXPECT_EQ(shows(cloneDelList), (std::vector<std::string>{"7,0,0,0,0,0,3"}));
    EXPECT_EQ(shows(cloneNewPList), (std::vector<std::string>{"17,0,0,0,0,2,0"}));
}

}  // namespace
