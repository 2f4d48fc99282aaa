// ctest-label: restore
// Operation-list records: the line shape byte for byte, the encoding of
// paths and targets, the round trip through analyzeRecord and its refusals,
// the list each writer picks, the dispatcher's record types and the limit
// on encoded path lengths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/restore/restorectx.h"
#include "util/restore/restorerecord.h"

namespace {

// Returns the whole file as one string. A file that cannot be opened gives an empty string, just
// as an empty one does.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Newlines are dropped, a last line without one still counts, and an empty text gives no lines at
// all.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

// A workspace with the fifteen lists open in it.
class RecordLists : public ::testing::Test {
protected:
    std::string ws;
    // The context is reset before the lists are opened, so the operation count and the difference
    // mode start afresh for each test.
    void SetUp() override {
        resetRestoreCtx();
        char buf[] = "/tmp/restorerecordXXXXXX";
        ws = mkdtemp(buf);
        ASSERT_EQ(openOpLists(ws.c_str()), 0);
    }
    // The pending list has a close of its own, and closeOtherOpLists takes the remaining ones. All
    // are closed before the directory is removed.
    void TearDown() override {
        int rc = 0;
        closeOpList(pendingList, rc);
        closeOtherOpLists(rc);
        std::string cmd = "rm -rf '" + ws + "'";
        (void)!system(cmd.c_str());
    }
    // The lines of one list so far.
    std::vector<std::string> list(int which) {
        // Records may still sit in the buffer of the open stream; without the flush the file would
        // look shorter than what was written.
        fflush(opListStream(which));
        return lines(slurp(ws + "/" + opListName(which)));
    }
    // Every list that holds a line, with its lines.
    std::vector<std::pair<std::string, std::vector<std::string>>> nonEmpty() {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        // The lists are visited in index order, so expected results must name them in that order:
        // the new or renamed directories come before the attributes.
        for (int i = 0; i < kOpListCount; i++) {
            auto l = list(i);
            if (!l.empty()) out.emplace_back(opListName(i), l);
        }
        return out;
    }
};

TEST_F(RecordLists, LineShapeByteForByte) {
    struct Case {
        const char* name;
        uint64_t ino;
        const char* path;
        int op;
        int64_t off;
        uint64_t len;
        int hole, clone;
        const char* target;
        int oldDepth, newDepth;
        const char* line;
    } cases[] = {
        {"delete with one blank", 0x1f2, "/fs/a b", 7, 0, 0, 0, 0, nullptr, 0, 0,
         "0:0:1f2:0:0:0:0:0:13!%2Ffs%2Fa%20b:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"data range of a clone child", 0xABCDEF, "/fs/d", 2, 4096, 8192, 0, 1, nullptr, 0, 0,
         "0:0:abcdef:0:0:0:0:0:9!%2Ffs%2Fd:0!;25!2,4096,8192,0,1,0,0,PATH:"},
        {"move with target and depths", 3, "/fs/x", 4, 0, 0, 0, 0, "/fs/y:z", 2, 3,
         "0:0:3:0:0:0:0:0:9!%2Ffs%2Fx:0!;32!4,0,0,0,0,2,3,PATH:%2Ffs%2Fy%3Az"},
        {"punctuation, newline and percent", 0, "/a!b%c\n", 7, 0, 0, 0, 0, nullptr, 0, 0,
         "0:0:0:0:0:0:0:0:15!%2Fa%21b%25c%0A:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"negative offset and top length", 1, "/f", 13, -1, UINT64_MAX, 1, 0, nullptr, -2, 5,
         "0:0:1:0:0:0:0:0:4!%2Ff:0!;41!13,-1,18446744073709551615,1,0,-2,5,PATH:"},
    };
    for (const auto& c : cases) {
        FILE* f = tmpfile();
        // The argument 99 appears in none of the expected lines: the writer accepts it but the
        // record does not carry it. The offset is written signed and the length unsigned, which
        // the last case shows with -1 and the top 64-bit value.
        ASSERT_EQ(writeRecord(f, 0, c.ino, c.path, c.op, c.off, c.len, c.hole, c.clone, 99,
                              c.target, c.oldDepth, c.newDepth),
                  0)
            << c.name;
        // A stream that was written needs a reposition before it is read; the rewind also pushes
        // out the buffered record.
        rewind(f);
        char buf[512] = "";
        ASSERT_NE(fgets(buf, sizeof buf, f), nullptr) << c.name;
        EXPECT_EQ(std::string(buf), std::string(c.line) + "\n") << c.name;
        // The whole record is one line.
        EXPECT_EQ(fgets(buf, sizeof buf, f), nullptr) << c.name;
        fclose(f);
    }
}

TEST(RecordRead, RoundTripKeepsEveryField) {
    // Two such names with two slashes make 8002 bytes. Each slash grows to three when encoded,
    // giving 8006, which is still within the writer's limit of 8192.
    std::string longName(4000, 'n');
    std::string longTarget = "/" + longName + "!" + longName;
    struct Case {
        const char* name;
        std::string path;
        const char* target;
        int op;
        int64_t off;
        uint64_t len;
        int hole, clone, oldDepth, newDepth;
    } cases[] = {
        {"plain", "/fs/a", nullptr, 7, 0, 0, 0, 0, 0, 0},
        {"colons, bangs, percents", "/fs/a:b!c%d", "/fs/e:f!g%h", 4, 0, 0, 0, 0, 1, 2},
        {"blanks and newlines", "/fs/a b\nc", "link text\n", 12, 0, 0, 0, 0, 0, 0},
        {"data range", "/fs/big", nullptr, 2, 1LL << 40, 1ULL << 20, 1, 1, 0, 0},
        {"path past the old 12288-byte reader", "/" + longName + "/" + longName, nullptr, 7, 0,
         0, 0, 0, 0, 0},
        {"target longer than 4096 bytes", "/fs/x", longTarget.c_str(), 4,
         0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        resetRestoreCtx();
        FILE* f = tmpfile();
        ASSERT_EQ(writeRecord(f, 0, 0x1234, c.path.c_str(), c.op, c.off, c.len, c.hole, c.clone, 0,
                              c.target, c.oldDepth, c.newDepth),
                  0)
            << c.name;
        rewind(f);
        std::string line;
        // The line is read character by character, because a long path or target would outgrow a
        // fixed buffer. It keeps its newline, which analyzeRecord has to accept, just as it
        // accepts lines already stripped of it.
        for (int ch; (ch = fgetc(f)) != EOF;) line += static_cast<char>(ch);
        fclose(f);
        OpRecord r;
        ASSERT_EQ(analyzeRecord(line.c_str(), &r), 0) << c.name;
        EXPECT_EQ(r.ino, 0x1234u) << c.name;
        EXPECT_EQ(r.path, c.path) << c.name;
        EXPECT_EQ(r.opCode, c.op) << c.name;
        EXPECT_EQ(r.ioOffset, c.off) << c.name;
        EXPECT_EQ(static_cast<uint64_t>(r.ioLen), c.len) << c.name;
        EXPECT_EQ(r.hole, c.hole) << c.name;
        EXPECT_EQ(r.cloneFile, c.clone) << c.name;
        EXPECT_EQ(r.oldDepth, c.oldDepth) << c.name;
        EXPECT_EQ(r.newDepth, c.newDepth) << c.name;
        // The parser decodes the target but leaves the "PATH:" mark in front. A record without a
        // target therefore reads back as the bare mark, not as an empty string.
        EXPECT_EQ(r.target, std::string("PATH:") + (c.target ? c.target : "")) << c.name;
    }
}

// Every refusal gives 22, whichever part of the line is wrong. Both stored lengths are held
// against the text that is really there. The huge path length is the largest signed 64-bit number,
// so adding it to a position would overflow. The oversized inode has 17 hexadecimal digits where
// 64 bits hold 16.
TEST(RecordRead, RefusesLinesThatAreNoRecords) {
    struct Case {
        const char* name;
        const char* line;
    } cases[] = {
        {"empty", ""},
        {"no path length", "0:0:1f2:0:0:0:0:0:!x:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"only one leading value", "0:0:zz:0:0:0:0:0:1!x:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"too few leading fields", "0:0:1f2:0:0:1!x:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"path length past the line", "0:0:1:0:0:0:0:0:500!%2Ff:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"negative path length", "0:0:1:0:0:0:0:0:-3!%2Ff:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"huge path length", "0:0:1:0:0:0:0:0:9223372036854775807!x:0!;19!7,0,0,0,0,0,0,PATH:"},
        {"ends after the path", "0:0:1:0:0:0:0:0:4!%2Ff"},
        {"show length past the line", "0:0:1:0:0:0:0:0:4!%2Ff:0!;99!7,0,0,0,0,0,0,PATH:"},
        {"seven show values", "0:0:1:0:0:0:0:0:4!%2Ff:0!;17!7,0,0,0,0,0,PATH:"},
        {"target without PATH:", "0:0:1:0:0:0:0:0:4!%2Ff:0!;19!7,0,0,0,0,0,0,DATA:"},
        {"target cut by the show length", "0:0:1:0:0:0:0:0:4!%2Ff:0!;17!7,0,0,0,0,0,0,PA"},
        {"opcode beyond int", "0:0:1:0:0:0:0:0:4!%2Ff:0!;29!7777777777,0,0,0,0,0,0,PATH:"},
        {"inode beyond 64 bits", "0:0:1ffffffffffffffff:0:0:0:0:0:4!%2Ff:0!;19!7,0,0,0,0,0,0,PATH:"},
    };
    for (const auto& c : cases) {
        OpRecord r;
        EXPECT_EQ(analyzeRecord(c.line, &r), 22) << c.name;
    }
    OpRecord r;
    // A null line and a null result are refused with the same code as a malformed line.
    EXPECT_EQ(analyzeRecord(nullptr, &r), 22);
    EXPECT_EQ(analyzeRecord("0:0:1:0:0:0:0:0:4!%2Ff:0!;19!7,0,0,0,0,0,0,PATH:", nullptr), 22);
}

// The limit of 8192 applies to the encoded path, not to the path as given. A slash takes three
// bytes, so 2730 slashes and two letters make 8190 + 2 = 8192 and pass, while 2731 slashes make
// 8193 and fail although the plain path is far shorter.
TEST(RecordWrite, EncodedPathBeyondTheEngineLimitIsRefused) {
    struct Case {
        const char* name;
        std::string path;
        int rc;
    } cases[] = {
        {"8192 encoded bytes", std::string(8192, 'a'), 0},
        {"8193 encoded bytes", std::string(8193, 'a'), 36},
        {"2730 slashes and two letters: 8192", std::string(2730, '/') + "ab", 0},
        {"2731 slashes: 8193", std::string(2731, '/'), 36},
    };
    for (const auto& c : cases) {
        // Without this reset the flag raised by one refused path would still be set when the next,
        // accepted one is checked.
        resetRestoreCtx();
        FILE* f = tmpfile();
        EXPECT_EQ(writeRecord(f, 0, 1, c.path.c_str(), 7, 0, 0, 0, 0, 0, nullptr, 0, 0), c.rc)
            << c.name;
        // Besides returning 36, a refusal raises path2long in the shared context, so the condition
        // can be noticed apart from the return value.
        EXPECT_EQ(rctx.path2long.load(), c.rc == 36) << c.name;
        // The position also counts bytes still in the buffer, so 0 proves that the length was
        // checked before any part of the record was written.
        EXPECT_EQ(ftell(f) == 0, c.rc == 36) << c.name << ": nothing written when refused";
        fclose(f);
    }
    // A null path gives -1, which keeps it apart from the 36 of a path that is too long.
    EXPECT_EQ(writeRecord(tmpfile(), 0, 1, nullptr, 7, 0, 0, 0, 0, 0, nullptr, 0, 0), -1);
}

TEST(RecordWrite, FailedStreamWriteIsAFailure) {
    FILE* full = fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail for lack of space. With a buffer, so short a record could stay in
    // memory and the error would come up only at a later flush; unbuffered, it comes up inside
    // writeRecord.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(writeRecord(full, 0, 1, "/fs/a", 7, 0, 0, 0, 0, 0, nullptr, 0, 0), -1);
    fclose(full);
}

// The list and the lines each writer call gives.
TEST_F(RecordLists, WritersPickTheirLists) {
    using Lists = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The codes decide the lists. A created directory (3) gives its own record and an attribute
    // record, a changed one (2) the attribute record alone. A move with code 6 is written as code
    // 4 and adds an attribute record. Code 9 stays 9 in the pending list, but listLink writes it
    // as 7 to the list of link deletions.
    struct Case {
        const char* name;
        // Matters for a changed directory that also moved: its attribute record names the old path
        // in a restore and the new path in difference mode.
        bool snapDiff;
        // A plain function pointer, so the lambdas in the table cannot capture anything and each
        // one spells out its arguments.
        int (*call)();
        // An unfitting code gives -1 from the directory and link writers, but 0 and no line from
        // the clone writer. The dispatcher turns a writer's -1 into 1, the same value it gives for
        // a type it cannot serve.
        int rc;
        Lists expected;
    } cases[] = {
        {"DELDIR", false, [] { return DirListRecord("/d", 5, 6, 2, 2); }, 0,
         {{"opList.dir.del", {"0:0:5:0:0:0:0:0:4!%2Fd:0!;19!6,0,0,0,0,2,2,PATH:"}}}},
        {"CRDIR with its attributes", false, [] { return DirListRecord("/d", 5, 3, 1, 1); }, 0,
         {{"opList.dir.new", {"0:0:5:0:0:0:0:0:4!%2Fd:0!;19!3,0,0,0,0,1,1,PATH:"}},
          {"opList.attr", {"0:0:5:0:0:0:0:0:4!%2Fd:0!;20!13,0,1,0,0,0,0,PATH:"}}}},
        {"changed directory: attributes only", false,
         [] { return DirListRecord("/d", 5, 2, 1, 1); }, 0,
         {{"opList.attr", {"0:0:5:0:0:0:0:0:4!%2Fd:0!;20!13,0,0,0,0,0,0,PATH:"}}}},
        {"directory record of another code", false,
         [] { return DirListRecord("/d", 5, 7, 1, 1); }, -1, {}},
        {"directory record with unequal depths", false,
         [] { return DirListRecord("/d", 5, 6, 1, 2); }, -1, {}},
        {"SPLIT", false, [] { return listClone("/c", 6, 15, 1, 2); }, 0,
         {{"opList.clone.split", {"0:0:6:0:0:0:0:0:4!%2Fc:0!;20!15,0,0,0,0,1,2,PATH:"}}}},
        {"REDIRECT without depths", false, [] { return listClone("/c", 6, 16, 1, 2); }, 0,
         {{"opList.clone.split", {"0:0:6:0:0:0:0:0:4!%2Fc:0!;20!16,0,0,0,0,0,0,PATH:"}}}},
        {"SNAP", false, [] { return listClone("/c", 6, 17, 0, 3); }, 0,
         {{"opList.clone.newp", {"0:0:6:0:0:0:0:0:4!%2Fc:0!;20!17,0,0,0,0,0,3,PATH:"}}}},
        {"clone delete", false, [] { return listClone("/c", 6, 7, 2, 0); }, 0,
         {{"opList.clone.del", {"0:0:6:0:0:0:0:0:4!%2Fc:0!;19!7,0,0,0,0,2,0,PATH:"}}}},
        {"clone record of another code", false, [] { return listClone("/c", 6, 3, 0, 0); }, 0,
         {}},
        {"directory move", false, [] { return ListDirMoveBack(7, "/o", "/n", 4, 1, 2); }, 0,
         {{"opList.dir.rename", {"0:0:7:0:0:0:0:0:4!%2Fo:0!;23!4,0,0,0,0,1,2,PATH:%2Fn"}}}},
        {"changed directory move: old path in a restore", false,
         [] { return ListDirMoveBack(7, "/o", "/n", 6, 1, 1); }, 0,
         {{"opList.dir.rename", {"0:0:7:0:0:0:0:0:4!%2Fo:0!;23!4,0,0,0,0,1,1,PATH:%2Fn"}},
          {"opList.attr", {"0:0:7:0:0:0:0:0:4!%2Fo:0!;20!13,0,0,0,0,0,0,PATH:"}}}},
        {"changed directory move: new path in difference mode", true,
         [] { return ListDirMoveBack(7, "/o", "/n", 6, 1, 1); }, 0,
         {{"opList.dir.rename", {"0:0:7:0:0:0:0:0:4!%2Fo:0!;23!4,0,0,0,0,1,1,PATH:%2Fn"}},
          {"opList.attr", {"0:0:7:0:0:0:0:0:4!%2Fn:0!;20!13,0,0,0,0,0,0,PATH:"}}}},
        {"directory move without target", false,
         [] { return ListDirMoveBack(7, "/o", nullptr, 6, 1, 1); }, -1, {}},
        {"LINK", false, [] { return listLink("/l", 8, 8, "/ignored"); }, 0,
         {{"opList.link.new", {"0:0:8:0:0:0:0:0:4!%2Fl:0!;19!8,0,0,0,0,0,0,PATH:"}}}},
        {"pending name becomes a DELFILE of an extra name", false,
         [] { return listLink("/l", 8, 9, nullptr); }, 0,
         {{"opList.link.del", {"0:0:8:0:0:0:0:0:4!%2Fl:0!;19!7,0,0,0,0,0,0,PATH:"}}}},
        {"link record of another code", false, [] { return listLink("/l", 8, 7, nullptr); }, -1,
         {}},
        {"pending LINK", false, [] { return ListRegPendingMove("/p", 9, 8); }, 0,
         {{"opList.pending", {"0:0:9:0:0:0:0:0:4!%2Fp:0!;19!8,0,0,0,0,0,0,PATH:"}}}},
        {"pending name keeps code 9", false, [] { return ListRegPendingMove("/p", 9, 9); }, 0,
         {{"opList.pending", {"0:0:9:0:0:0:0:0:4!%2Fp:0!;19!9,0,0,0,0,0,0,PATH:"}}}},
        {"pending record of another code", false, [] { return ListRegPendingMove("/p", 9, 4); },
         -1, {}},
        {"dispatcher: type 5 has no writer", false,
         [] { return thListRecord(5, "/x", 1, 7, 0, 0, nullptr, 0); }, 1, {}},
        {"dispatcher: type 8 does not exist", false,
         [] { return thListRecord(8, "/x", 1, 7, 0, 0, nullptr, 0); }, 1, {}},
        {"dispatcher: a failing writer gives 1", false,
         [] { return thListRecord(1, "/x", 1, 7, 0, 0, nullptr, 0); }, 1, {}},
        {"dispatcher: type 4 is listLink", false,
         [] { return thListRecord(4, "/x", 1, 9, 0, 0, nullptr, 0); }, 0,
         {{"opList.link.del", {"0:0:1:0:0:0:0:0:4!%2Fx:0!;19!7,0,0,0,0,0,0,PATH:"}}}},
        {"dispatcher: type 3 passes both paths and flags", false,
         [] { return thListRecord(3, "/o", 2, 4, 0, 0, "/n", 2); }, 0,
         {{"opList.dir.rename", {"0:0:2:0:0:0:0:0:4!%2Fo:0!;23!4,0,0,0,0,0,0,PATH:%2Fn"}},
          {"opList.attr", {"0:0:2:0:0:0:0:0:4!%2Fo:0!;20!13,0,0,0,0,0,0,PATH:"}}}},
    };
    for (const auto& c : cases) {
        // Each case gets a new workspace. The framework has already called SetUp once and calls
        // TearDown after the loop, so closing first and opening next keeps the calls paired.
        TearDown();
        SetUp();
        // This has to follow SetUp, which resets the context and would wipe the mode again.
        rctx.pCacheDiff = c.snapDiff;
        EXPECT_EQ(c.call(), c.rc) << c.name;
        // All lists are compared, not just the expected one, so a record that went to an
        // additional list fails the case as well.
        EXPECT_EQ(nonEmpty(), c.expected) << c.name;
    }
}

TEST_F(RecordLists, ProgressLinesOnlyOutsideDifferenceMode) {
    for (bool snapDiff : {false, true}) {
        // The reset sets the count back for the second round but leaves the lists open: both
        // rounds write to the same link list.
        resetRestoreCtx();
        rctx.pCacheDiff = snapDiff;
        testing::internal::CaptureStdout();
        // Of 1001 records, two lead to a progress line. In difference mode nothing is printed and
        // the records are not even counted in opCount.
        for (int i = 0; i < 1001; i++) ASSERT_EQ(listLink("/l", 1, 8, nullptr), 0);
        std::string out = testing::internal::GetCapturedStdout();
        size_t count = 0;
        for (size_t p = out.find("operations have been added"); p != std::string::npos;
             p = out.find("operations have been added", p + 1))
            count++;
        EXPECT_EQ(count, snapDiff ? 0u : 2u) << "difference mode " << snapDiff;
        EXPECT_EQ(rctx.opCount.load(), snapDiff ? 0u : 1001u);
    }
}

TEST_F(RecordLists, ConcurrentWritersKeepLinesWhole) {
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; t++)
        workers.emplace_back([t] {
            // The padding makes each line longer than 300 bytes, so the stream buffers are flushed
            // many times while other threads write; lines mixed together would then show.
            std::string path = "/fs/worker" + std::to_string(t) + "/" + std::string(300, 'x');
            for (int i = 0; i < 200; i++) {
                ASSERT_EQ(thListRecord(1, path.c_str(), i, 3, 1, 1, nullptr, 0), 0);
                // Code 4 with the flag 2 as last argument has the effect of code 6 in a direct
                // call: a rename record and an attribute record.
                ASSERT_EQ(thListRecord(3, path.c_str(), i, 4, 1, 1, path.c_str(), 2), 0);
            }
        });
    // The counts below hold only once all workers have finished.
    for (auto& w : workers) w.join();
    // Types 1 and 3 both write the attribute list.
    auto attr = list(attrList);
    // Eight workers, 200 rounds and two attribute records per round make 3200 lines. A lost line
    // shows in the count, a torn one in the parsing that follows, because the stored lengths no
    // longer fit.
    EXPECT_EQ(attr.size(), 8u * 200 * 2);
    for (const auto& l : attr) {
        OpRecord r;
        EXPECT_EQ(analyzeRecord(l.c_str(), &r), 0) << l;
        EXPECT_EQ(r.opCode, 13);
    }
    EXPECT_EQ(list(dirNewList).size(), 8u * 200);
    EXPECT_EQ(list(dirRenameList).size(), 8u * 200);
}

// Works without the fixture, since opening and closing are themselves the subject here.
TEST(RecordListFiles, OpenMakesFifteenEmptyListsAndFailsInAMissingDirectory) {
    resetRestoreCtx();
    char buf[] = "/tmp/restorelistsXXXXXX";
    std::string ws = mkdtemp(buf);
    ASSERT_EQ(openOpLists(ws.c_str()), 0);
    int rc = 0;
    // The pending list can be closed while the others stay open. The pending pass depends on this:
    // it reads that list from disk and writes its results to other lists.
    closeOpList(pendingList, rc);
    EXPECT_EQ(opListStream(pendingList), nullptr);
    EXPECT_NE(opListStream(attrList), nullptr);
    closeOtherOpLists(rc);
    // Both closing calls report through the same variable, so a single check covers all the lists.
    EXPECT_EQ(rc, 0);
    for (int i = 0; i < kOpListCount; i++) {
        EXPECT_EQ(opListStream(i), nullptr);
        EXPECT_EQ(slurp(ws + "/" + opListName(i)), "") << opListName(i);
    }
    std::string cmd = "rm -rf '" + ws + "'";
    (void)!system(cmd.c_str());
    // The directory is not created on demand; the system's error number comes back instead. After
    // the failure no stream may be left set, or a later write or close would use a stale one.
    EXPECT_EQ(openOpLists((ws + "/gone").c_str()), ENOENT);
    for (int i = 0; i < kOpListCount; i++) EXPECT_EQ(opListStream(i), nullptr);
}

}  // namespace
