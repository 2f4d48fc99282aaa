// ctest-label: pcache
// The recovery scan's tools and steps over small fixtures: state letters, escapes, a list
// path's parent and name, the dirtyDirs look-up, number parsing, shell quoting, the time
// text, the name key and encoding limits, rename ordering with chains and cycles, the
// directory-tree removals with loops, and the record choices of the removal, create and
// data steps.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pcache/pcscan.h"

using namespace pcscan;

namespace {

// A file that cannot be opened gives an empty string, not a failure, so an expected text that
// isn't empty also shows that the file was written.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// text is on disk before the next step reads it.
void spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A failed stat is reported but does not stop the test; the zeroed struct then gives inode 0.
uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_ino;
}

// A work directory, a snapshot tree at FSET/.snapshots/snap1 and the records in a file.
class ScanFixture : public ::testing::Test {
protected:
    // The order matters. R is global, so it is replaced first; root, file system name and fileset
    // id must be set before buildWorkPaths, and R.opsList is opened only after that. The directory
    // fs1-7 created here is fsName and filesetId joined by a dash.
    void SetUp() override {
        char tmpl[] = "/tmp/pcscanXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        fset = dir + "/fset";
        snap = fset + "/.snapshots/snap1";
        ASSERT_EQ(0, system(("mkdir -p '" + snap + "/d1' '" + dir + "/rxm/fs1-7/recovery'").c_str()));
        R = RunState();
        R.rxmRoot = dir + "/rxm";
        R.fsName = "fs1";
        R.filesetId = 7;
        ASSERT_EQ(0, buildWorkPaths());
        R.fsPath = snap;
        R.snapPath = ".snapshots/snap1";
        // These two caches would otherwise carry inodes and look-up positions from an earlier test
        // in the same process, whose directory is already deleted.
        resetFileAttrsCache();
        resetDirtyDirsIndex();
        R.opsFileP = fopen(R.opsList.c_str(), "w");
        ASSERT_NE(nullptr, R.opsFileP);
    }
    // Runs even when an assertion stopped SetUp early, hence the null check. Clearing the pointer
    // keeps a later fixture that fails before its fopen from closing the same stream twice.
    void TearDown() override {
        if (R.opsFileP) fclose(R.opsFileP);
        R.opsFileP = nullptr;
        ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
    }
    // The steps write through stdio, so without the flush the file read back by path could lack
    // the latest records.
    std::string records() {
        fflush(R.opsFileP);
        return slurp(R.opsList);
    }
    // Writes the input list of one kind, such as "dirtyDirs". It needs the run state that SetUp
    // filled in, and must come before the step that reads the list.
    void list(const char* kind, const std::string& text) { spit(inputList(kind), text); }

    std::string dir, fset, snap;
};

// The type letter sets the mode and the state letters are or-ed as bits: v and k together give
// 0x82, x gives 0x08, and all eight give 0xff. The same bits reappear as the last field of the
// type 24 records further down.
TEST(PcacheFlags, LettersGiveTypesAndBits) {
    struct Case {
        const char* why;
        const char* text;
        unsigned mode, state;
    } cases[] = {
        {"a directory with v and k", "Dvk", 040000, 0x82},
        {"the last type letter wins", "FL", 0120000, 0},
        {"an unknown letter is ignored", "O", 0, 0},
        {"every state letter", "uvwxyzjk", 0, 0xff},
        {"a regular file", "Fx", 0100000, 0x08},
        {"empty", "", 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at 1, so the cases that expect 0 show that getPcacheFlags clears its outputs
        // and does not merely add to them.
        unsigned mode = 1, state = 1;
        getPcacheFlags(c.text, mode, state);
        EXPECT_EQ(c.mode, mode) << c.why;
        EXPECT_EQ(c.state, state) << c.why;
    }
}

// A newline becomes backslash and n, and a backslash is doubled, so a name always fits on one list
// line. The 5 bytes of the first case become 7 and return to 5.
TEST(PcacheEscapes, NewlineAndBackslashSurviveTheRoundTrip) {
    struct Case {
        const char* why;
        std::string raw, escaped;
    } cases[] = {
        {"newline and backslash", "a\nb\\c", "a\\nb\\\\c"},
        {"only backslashes", "\\\\", "\\\\\\\\"},
        {"leading blanks stay", "  x", "  x"},
    };
    for (const Case& c : cases) {
        std::string e = escapeName(c.raw);
        EXPECT_EQ(c.escaped, e) << c.why;
        // escapeUndo works in place and returns the new length, so it gets a writable copy with a
        // terminator.
        std::vector<char> buf(e.begin(), e.end());
        buf.push_back('\0');
        size_t n = escapeUndo(buf.data(), e.size());
        EXPECT_EQ(c.raw, std::string(buf.data(), n)) << c.why;
    }
    std::string buffer;
    const char* out = nullptr;
    const char* plain = "plain name";
    // With nothing to escape the result is 0 and out is the caller's own pointer, not the buffer.
    // The input must therefore outlive out.
    EXPECT_EQ(0u, escapeIfReq(&out, buffer, plain, true));
    EXPECT_EQ(plain, out);
    // A lone backslash at the end has no partner and is dropped: 3 bytes become 2, and a
    // terminator is written at the new end.
    char trailing[] = "ab\\";
    EXPECT_EQ(2u, escapeUndo(trailing, 3));
    EXPECT_STREQ("ab", trailing);
}

// A file directly under the snapshot gets the inode of the active fileset root, not that of the
// snapshot directory. Parents outside the snapshot give -1 but still a name; only a path without a
// slash gives no name. The case snap + "x/f" shares the snapshot's leading text, so a plain prefix
// comparison would wrongly accept it.
TEST_F(ScanFixture, FileAttrsGiveParentInodeAndName) {
    ASSERT_EQ(0, mkdir((snap + "/d\nx").c_str(), 0755));
    const uint64_t root = inodeOf(fset + "/");
    struct Case {
        const char* why;
        std::string path;
        int64_t parent;
        const char* name;
    } cases[] = {
        {"a file in the fileset root: the active root", snap + "/a", static_cast<int64_t>(root), "a"},
        {"a second one reuses it", snap + "/b", static_cast<int64_t>(root), "b"},
        {"a file in a directory of the snapshot", snap + "/d1/f", static_cast<int64_t>(inodeOf(snap + "/d1")), "f"},
        {"an escaped parent is unescaped for the query", snap + "/d\\nx/g",
         static_cast<int64_t>(inodeOf(snap + "/d\nx")), "g"},
        {"no slash", "noslash", -1, nullptr},
        {"a parent that sorts after the snapshot but lies outside", snap + "x/f", -1, "f"},
        {"a parent before the snapshot", dir + "/f", -1, "f"},
    };
    for (const Case& c : cases) {
        // The path goes in as a writable, terminated copy that lives until the name has been
        // checked.
        std::vector<char> path(c.path.begin(), c.path.end());
        path.push_back('\0');
        unsigned mode, state;
        int64_t parent = 0;
        const char* name = "unset";
        getFileAttrs("F", path.data(), mode, state, parent, name);
        EXPECT_EQ(c.parent, parent) << c.why;
        if (c.name) {
            EXPECT_STREQ(c.name, name) << c.why;
        } else {
            EXPECT_EQ(nullptr, name) << c.why;
        }
        EXPECT_EQ(0100000u, mode) << c.why;
    }
}

TEST_F(ScanFixture, ParentRemoteInodeFromDirtyDirs) {
    list("dirtyDirs", "10 0 1  100 D -- /p\n20 0 1  200 Dk -- /q\n");
    struct Case {
        const char* why;
        uint64_t ino;
        int rc;
        uint64_t remote;
    } cases[] = {
        {"listed", 10, 0, 100}, {"listed second", 20, 0, 200}, {"between", 15, 2, 7},
        {"above every line", 30, 2, 7}, {"below every line", 5, 2, 7},
    };
    for (const Case& c : cases) {
        uint64_t remote = 7;
        EXPECT_EQ(c.rc, getParentRemoteInode(c.ino, remote)) << c.why;
        EXPECT_EQ(c.remote, remote) << c.why;
    }
}

// The whole text must be a number within int: 2147483647 passes and 2147483648 does not. Leading
// blanks, which strtol would skip, are refused as well.
TEST(PcacheArgs, NumbersAreWholeDecimals) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"7", true, 7},   {"-3", true, -3},  {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
        {"7x", false, 0}, {"", false, 0},    {"2147483648", false, 0},         {" 7", false, 0},
        {"0x10", false, 0}, {"-", false, 0},
    };
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(c.ok, parseDecimal(c.text, v)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
}

// Each word passes through a real shell and must come back byte for byte. Had the command
// substitution in the third word run, it would have created the file that the last check expects
// to be absent.
TEST(PcacheCommands, QuotedWordsReachTheCommandUnchanged) {
    const char* words[] = {"plain", "a b", "x$(touch /tmp/pcscan-never)", "q\"uote", "it's", "back\\slash`id`;", ""};
    for (const char* w : words) {
        std::string cmd = "printf %s " + shellQuote(w);
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(nullptr, p);
        char buf[256] = "";
        size_t n = fread(buf, 1, sizeof buf - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(w), std::string(buf, n));
    }
    struct stat st {};
    EXPECT_NE(0, stat("/tmp/pcscan-never", &st));
}

TEST(PcacheCommands, StatusOfCommands) {
    EXPECT_EQ(0, my_system("true"));
    EXPECT_EQ(3, my_system("exit 3"));
    // The shell kills itself here, so the wait status carries signal 9 and no exit code; the
    // result is the signal number.
    EXPECT_EQ(9, my_system("kill -9 $$", true));
}

TEST(PcacheRecords, TimeOfRemoteAttributes) {
    // The fraction is padded to nine digits. 5000000 nanoseconds are .005000000; without the
    // leading zeros the text would read as 2.5 seconds.
    EXPECT_EQ("2.005000000", formatSeconds(HiResTime(2, 5000000)));
    EXPECT_EQ("0.000000001", formatSeconds(HiResTime(0, 1)));
}

TEST(PcacheRenames, NameKeyAndEncodingLimits) {
    EXPECT_EQ(0u, nameKey(""));
    EXPECT_EQ(97u, nameKey("a"));
    // Each further character shifts the key left by 4 and xors itself in, modulo 4093. For "ab",
    // 97 shifted is 1552, and xor 98 gives 1650.
    EXPECT_EQ(((97u << 4) ^ 98u) % 4093, nameKey("ab"));
    std::string out;
    // An encoded character takes three bytes, so 255 of them give 765. The 1100 dots below would
    // need 3300, which encodeName refuses by returning false.
    EXPECT_TRUE(encodeName(std::string(255, '!'), out));
    EXPECT_EQ(765u, out.size());
    // 255 backslashes escaped are 510 bytes; encoded 1530.
    EXPECT_TRUE(encodeName(escapeName(std::string(255, '\\')), out));
    EXPECT_EQ(1530u, out.size());
    EXPECT_FALSE(encodeName(std::string(1100, '.'), out));
}

Rename rn(uint64_t ino, uint64_t oldParent, const char* oldName, uint64_t newParent, const char* newName) {
    Rename r;
    r.ino = ino;
    r.oldParent = oldParent;
    r.oldName = oldName;
    r.newParent = newParent;
    r.newName = newName;
    return r;
}

// A rename must wait until its target name in that directory is free. In the cycle of three, file
// 1 leaves a for the temporary name, c moves to a, b moves to c, and file 1 then takes b. The
// temporary name is plain as a new name but encoded as an old one, with %2E for the dot and %2D
// for the dash.
TEST_F(ScanFixture, RenameOrdering) {
    struct Case {
        const char* why;
        std::vector<Rename> in;
        const char* records;
    } cases[] = {
        {"x to y then y to z: y to z first",
         {rn(1, 5, "x", 5, "y"), rn(2, 5, "y", 5, "z")},
         "10 2 5 y 5 z\n10 1 5 x 5 y\n"},
        {"independent renames first, in the order found",
         {rn(1, 5, "x", 5, "y"), rn(3, 6, "p", 6, "q"), rn(2, 5, "y", 5, "z")},
         "10 3 6 p 6 q\n10 2 5 y 5 z\n10 1 5 x 5 y\n"},
        {"an exchange goes through a temporary name",
         {rn(1, 5, "x", 5, "y"), rn(2, 5, "y", 5, "x")},
         "10 1 5 x 5 .wqpcachescan-rename-1\n10 2 5 y 5 x\n10 1 5 %2Ewqpcachescan%2Drename%2D1 5 y\n"},
        {"a cycle of three",
         {rn(1, 5, "a", 5, "b"), rn(2, 5, "b", 5, "c"), rn(3, 5, "c", 5, "a")},
         "10 1 5 a 5 .wqpcachescan-rename-1\n10 3 5 c 5 a\n10 2 5 b 5 c\n10 1 5 %2Ewqpcachescan%2Drename%2D1 5 b\n"},
        {"names are encoded in the old field only",
         {rn(1, 5, "a b", 6, "c d")},
         "10 1 5 a%20b 6 c d\n"},
    };
    for (Case& c : cases) {
        // Both calls are needed: truncating alone would leave the stream at its old offset, and
        // the next records would follow a run of zero bytes.
        ASSERT_EQ(0, ftruncate(fileno(R.opsFileP), 0));
        rewind(R.opsFileP);
        EXPECT_EQ(0, orderRenameOps(c.in)) << c.why;
        EXPECT_EQ(c.records, records()) << c.why;
    }
    // A long chain: every rename after the one that frees its name.
    std::vector<Rename> chain;
    // Inodes 100 to 299 rename n0 to n1 up to n199 to n200, so each entry is blocked by the one
    // after it. The input order must be fully reversed, with inode 299 first.
    for (int i = 0; i < 200; ++i)
        chain.push_back(rn(100 + i, 5, ("n" + std::to_string(i)).c_str(), 5, ("n" + std::to_string(i + 1)).c_str()));
    ASSERT_EQ(0, ftruncate(fileno(R.opsFileP), 0));
    rewind(R.opsFileP);
    EXPECT_EQ(0, orderRenameOps(chain));
    std::string text = records();
    EXPECT_EQ(0u, text.find("10 299 5 n199 5 n200\n"));
    EXPECT_NE(std::string::npos, text.find("10 100 5 n0 5 n1\n"));
}

// A directory is the child of the line whose remote inode equals its home dir: 3 lies under 20,
// which is directory 2, and 2 lies under 10, which is directory 1. Hence 3, 2, 1, since a
// directory must be empty before its removal. Mode 32768 is a regular file and is skipped. The
// self-parent and the pair 60 and 70 each come out once, so the walk has to remember what it
// visited.
TEST_F(ScanFixture, DirectoryTreesDeepestFirstAndLoopsEnd) {
    // Lines: remote, local, type, home dir, listing type, listed dir, name.
    spit(R.rmdirList,
         "30 3 16384 20 1 2 c\n"
         "10 1 16384 5 0 9 a\n"
         "20 2 16384 10 1 1 b\n"
         "40 4 32768 5 0 9 notadir\n"
         "50 5 16384 50 0 9 self\n"
         "60 6 16384 70 0 9 p\n"
         "70 7 16384 60 0 9 q\n");
    spit(R.cleanupList, "88\n");
    EXPECT_EQ(0, doRmdirTree());
    EXPECT_EQ("9 3 20 c\n9 2 10 b\n9 1 5 a\n9 5 50 self\n9 7 60 q\n9 6 70 p\n8 88 0\n", records());
}

// Both lists ascend by remote inode and are matched on it: 50, 60 and 70 find their names, 40
// finds no deletion. The unclaimed name is removed with -1 for the inode and its listed directory
// 9 as parent, while a claimed one uses home directory 100. Lines whose key is not -1 go to the
// clone list, key 9 ahead of key 5.
TEST_F(ScanFixture, UnclaimedNamesAndClones) {
    // Deleted: a clone (key 5) and a plain file. Home: a name no line claims, in a
    // deleted directory's listing, before them.
    spit(R.deleteList, "11 50 32768 5\n12 60 32768 9\n13 70 32768 -1\n");
    spit(R.homeList,
         "100 40 1 9 stray\n"
         "100 50 0 8 clone-a\n"
         "100 60 0 8 clone-b\n"
         "100 70 0 8 file\n");
    EXPECT_EQ(0, doDeleteOps());
    EXPECT_EQ("8 -1 9 stray\n8 13 100 file\n", records());
    EXPECT_EQ("8 12 100 clone-b\n8 11 100 clone-a\n", slurp(R.deletedCloneList));
}

// Remote inodes 50 and 80 lie on either side of the only home entry, so neither finds a name. Such
// files end as records with parent 0 and no name, checked after doRmdirTree because that step
// writes the cleanup records. The unclaimed entry has listing type 0 and so gives no record.
TEST_F(ScanFixture, DeletedFilesWithoutHomeNamesAreLocal) {
    spit(R.deleteList, "11 50 32768 -1\n12 80 32768 -1\n");
    spit(R.homeList, "100 60 0 8 other\n");
    EXPECT_EQ(0, doDeleteOps());
    EXPECT_EQ(0, doRmdirTree());
    EXPECT_EQ("8 11 0\n8 12 0\n", records());
}

// Directories come out before files, since a file's parent must exist first. Only d1 has to be on
// disk: the listed files are never created, as just the parent's inode is looked up. A link count
// of 2 turns a create into record 15.
TEST_F(ScanFixture, NewFilesTakeTheirCodeFromStateOrType) {
    const std::string d1 = std::to_string(inodeOf(snap + "/d1"));
    list("newDirs", "20 0 1  Dv -- " + snap + "/d1\n");
    list("newFiles",
         "21 0 1  100 1 Fx -- " + snap + "/d1/x1\n"       // create with a data range
         "22 0 1  100 2 Fx -- " + snap + "/d1/x2\n"       // a further link
         "23 0 1  100 1 Fxw -- " + snap + "/d1/x3\n"      // data-range bit set: no record 24
         "24 0 1  0 0 Lv -- " + snap + "/d1/s\n"          // symbolic link
         "25 0 1  0 0 F -- " + snap + "/d1/plain\n"       // no state: the type decides
         "26 0 1  0 0 v -- " + snap + "/d1/notype\n"      // nothing decides: skipped
         "27 0 1  0 0 F -- outside/f\n");                 // not in the snapshot: skipped
    doCreateOp();
    EXPECT_EQ("6 20 " + std::to_string(inodeOf(fset + "/")) + " d1\n"
              "5 21 " + d1 + " x1\n24 21 0 0 100 8\n"
              "15 22 " + d1 + " x2\n"
              "5 23 " + d1 + " x3\n"
              "16 24 " + d1 + " s\n"
              "5 25 " + d1 + " plain\n",
              records());
}

// State w gives a type 24 record with the listed number and bit 4, y gives record 17 for the whole
// data, and j gives bit 64. A repeated inode in dirtyFiles keeps its first line, 500 and not 600,
// whereas dirtyClones keeps both.
TEST_F(ScanFixture, DataUpdates) {
    list("dirtyFiles",
         "30 0 1  500 Fw -- p\n"
         "30 0 1  600 Fw -- p\n"   // the same inode again: no second record
         "31 0 1  0 Dy -- p\n"     // a directory with y: whole data
         "32 0 1  0 Fy -- p\n");
    list("dirtyClones", "40 0 1  700 Fj -- p\n40 0 1  700 Fj -- p\n");
    doDataOp();
    EXPECT_EQ("24 30 0 0 500 4\n17 31\n17 32\n24 40 0 0 700 64\n24 40 0 0 700 64\n", records());
}

// An overlong line is dropped whole and reading resumes at the next one, so inode 21 is still
// created.
TEST_F(ScanFixture, LongFieldsMakeALineUnparsable) {
    list("newDirs", "20 0 1  D -- " + snap + "/" + std::string(9000, 'n') + "\n" + "21 0 1  D -- " + snap + "/ok\n");
    doCreateOp();
    EXPECT_EQ("6 21 " + std::to_string(inodeOf(fset + "/")) + " ok\n", records());
    std::string line = std::string(2000, '7');
    Fields f(line);
    long long v;
    EXPECT_FALSE(f.num(v));
    std::string w;
    const std::string wide = "1 " + std::string(1100, 'w');
    Fields g(wide);
    EXPECT_TRUE(g.num(v));
    EXPECT_FALSE(g.word(w, kNameMax));
    // Tells a field that was too long from one that was missing, as word returns false here.
    EXPECT_TRUE(g.tooLong());
}

}  // namespace

namespace {

// The single blank after the fourth number is the separator, and everything beyond it belongs to
// the name. That is why a trailing blank means an empty name, while its absence makes the line
// invalid.
TEST(PcacheHomeLines, NamesAreTheRestAfterOneBlank) {
    struct Case {
        const char* why;
        std::string line;
        bool ok;
        std::string name;
    } cases[] = {
        {"a plain name", "1 2 0 3 name", true, "name"},
        {"leading blanks stay", "1 2 1 3   lead", true, "  lead"},
        {"blanks inside and at the end stay", "1 2 0 3 a b ", true, "a b "},
        {"an empty name", "1 2 0 3 ", true, ""},
        {"no blank after the numbers", "1 2 0 3", false, ""},
        {"a missing number", "1 2 0 name", false, ""},
        {"a name longer than its buffer", "1 2 0 3 " + std::string(1100, 'n'), false, ""},
    };
    for (const Case& c : cases) {
        HomeEntry e;
        EXPECT_EQ(c.ok, parseHomeLine(c.line, e)) << c.why;
        if (c.ok) {
            EXPECT_EQ(c.name, e.name) << c.why;
        }
    }
}

// With fsetmode 6 only the claimed name is removed. The second run reads the same lists with mode
// 0 and adds both unclaimed names; "late" sorts after the last deletion, so the rest of the home
// list must be read too.
TEST_F(ScanFixture, ModeSixKeepsUnclaimedNamesOfDeletedDirectories) {
    spit(R.deleteList, "13 70 32768 -1\n");
    spit(R.homeList, "100 40 1 9 stray\n100 70 0 8 file\n100 80 1 9 late\n");
    R.fsetmode = 6;
    EXPECT_EQ(0, doDeleteOps());
    EXPECT_EQ("8 13 100 file\n", records());
    R.fsetmode = 0;
    ASSERT_EQ(0, ftruncate(fileno(R.opsFileP), 0));
    rewind(R.opsFileP);
    EXPECT_EQ(0, doDeleteOps());
    EXPECT_EQ("8 -1 9 stray\n8 13 100 file\n8 -1 9 late\n", records());
}

}  // namespace
