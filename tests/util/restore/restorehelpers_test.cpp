// ctest-label: restore
// The restore's shared helpers: the column extractor, the name tables, the
// log line form and its gating, the fatal-error file, the operation counter,
// the junction decoding and the path helpers of the comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "util/restore/restorectx.h"
#include "util/restore/restorefset.h"
#include "util/restore/restorelog.h"

namespace {

// Each instance owns one fresh directory under /tmp, from construction to destruction. Tests may
// leave any files in it, because the destructor removes the whole tree.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp rewrites the six X characters in place, so the template must be a writable array
        // and not a pointer to a literal.
        char buf[] = "/tmp/restorehelpersXXXXXX";
        path = mkdtemp(buf);
    }
    // The negation consumes system's result, which a plain cast to void does not do for functions
    // marked warn_unused_result. A failed removal is ignored and cannot fail a test.
    ~TempDir() { std::string cmd = "rm -rf '" + path + "'"; (void)!system(cmd.c_str()); }
};

// A file that cannot be opened yields an empty string, the same as an empty file, so callers that
// must tell the two apart need another check.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Columns count from 0, and a column exists only when a separator ends it. The result is the
// length copied, 0 for an empty or absent column, or -1 when the text does not fit. The size
// includes the terminator: "abc" needs 4 bytes, while "abcd" needs 5 and is refused at 4.
TEST(RestoreColumn, TableOfCases) {
    struct Case {
        const char* why;
        const char* line;
        int n;
        size_t size;
        int rc;
        const char* out;   // "-" when the output stays untouched
    } cases[] = {
        {"a middle column", "a:b:c", 1, 16, 1, "b"},
        {"the text after the last separator is never a column", "a:b:c", 2, 16, 0, "-"},
        {"an empty first column leaves the output", "::x:", 0, 16, 0, "-"},
        {"a column after two empty ones", "::x:", 2, 16, 1, "x"},
        {"past the end of the line", "a:", 3, 16, 0, "-"},
        {"exactly fills the output", "abc:", 0, 4, 3, "abc"},
        {"one byte too long for the output", "abcd:", 0, 4, -1, "-"},
        {"an empty line", "", 0, 16, 0, "-"},
    };
    for (const Case& c : cases) {
        // The marker is renewed for each case, so an output left alone ("-") differs from one set
        // to an empty string.
        char out[32] = "-";
        // The case's own size is passed, not the 32 bytes of the array, so the limit of 4 can be
        // tested with room to spare behind it.
        EXPECT_EQ(getColumnFromString(c.line, ':', c.n, out, c.size), c.rc) << c.why;
        EXPECT_STREQ(out, c.out) << c.why;
    }
}

// Codes without a name give a fixed fallback word instead of null. Some codes are sums: 9 is 1 +
// 8, new and deleted, and the DE_DEL_ names lie 16 above their plain forms, as 20 = 16 + 4 for a
// directory. The two operation tables differ on purpose here: 3 is CRDIR in one and MKDIR in the
// other, and 5, 10, 15, 16 and 17 have a name only in opCode2String.
TEST(RestoreNames, EveryTableAndItsDefault) {
    struct Case {
        // One pointer type serves all tables. Functions taking a uint8_t are wrapped in lambdas
        // without captures, which convert to this type.
        const char* (*fn)(int);
        int code;
        const char* text;
    } cases[] = {
        {logLevel2Str, 1, "[E]"}, {logLevel2Str, 2, "[W]"}, {logLevel2Str, 3, "[N]"},
        {logLevel2Str, 4, "[I]"}, {logLevel2Str, 5, "[D]"}, {logLevel2Str, 0, "[U]"},
        {logLevel2Str, 255, "[U]"},
        {[](int c) { return dirType2String(uint8_t(c)); }, 1, "NEW_DIR"},
        {[](int c) { return dirType2String(uint8_t(c)); }, 2, "COM_DIR"},
        {[](int c) { return dirType2String(uint8_t(c)); }, 4, "DEL_DIR"},
        {[](int c) { return dirType2String(uint8_t(c)); }, 3, "type"},
        {[](int c) { return diffType2String(uint8_t(c)); }, 1, "NEW_ITEM"},
        {[](int c) { return diffType2String(uint8_t(c)); }, 2, "DIFF_ITEM"},
        {[](int c) { return diffType2String(uint8_t(c)); }, 6, "DIFF_MOVED_ITEM"},
        {[](int c) { return diffType2String(uint8_t(c)); }, 8, "DEL_ITEM"},
        {[](int c) { return diffType2String(uint8_t(c)); }, 9, "NEW_DEL_ITEM"},
        {[](int c) { return diffType2String(uint8_t(c)); }, 7, "type"},
        {[](int c) { return dType2String(uint8_t(c)); }, 0, "DE_OTHER"},
        {[](int c) { return dType2String(uint8_t(c)); }, 4, "DE_DIR"},
        {[](int c) { return dType2String(uint8_t(c)); }, 8, "DE_REG"},
        {[](int c) { return dType2String(uint8_t(c)); }, 10, "DE_LNK"},
        {[](int c) { return dType2String(uint8_t(c)); }, 16, "DE_DEL_OTHER"},
        {[](int c) { return dType2String(uint8_t(c)); }, 20, "DE_DEL_DIR"},
        {[](int c) { return dType2String(uint8_t(c)); }, 24, "DE_DEL_REG"},
        {[](int c) { return dType2String(uint8_t(c)); }, 26, "DE_DEL_LNK"},
        {[](int c) { return dType2String(uint8_t(c)); }, 1, "dType"},
        {opCode2String, 1, "CREATE"}, {opCode2String, 2, "MODIFY"}, {opCode2String, 3, "CRDIR"},
        {opCode2String, 4, "MOVE"}, {opCode2String, 5, "FETCH"}, {opCode2String, 6, "DELDIR"},
        {opCode2String, 7, "DELFILE"}, {opCode2String, 8, "LINK"}, {opCode2String, 9, "opCode"},
        {opCode2String, 10, "CLONE"}, {opCode2String, 11, "TRUNC"}, {opCode2String, 12, "SYMLINK"},
        {opCode2String, 13, "METACH"}, {opCode2String, 14, "opCode"}, {opCode2String, 15, "SPLIT"},
        {opCode2String, 16, "REDIRECT"}, {opCode2String, 17, "SNAP"},
        {convertOpCode, 1, "CREATE"}, {convertOpCode, 2, "MODIFY"}, {convertOpCode, 3, "MKDIR"},
        {convertOpCode, 4, "MOVE"}, {convertOpCode, 5, "opCode"}, {convertOpCode, 6, "DELDIR"},
        {convertOpCode, 7, "DELFILE"}, {convertOpCode, 8, "LINK"}, {convertOpCode, 10, "opCode"},
        {convertOpCode, 11, "TRUNC"}, {convertOpCode, 12, "SYMLINK"}, {convertOpCode, 13, "METACH"},
        {convertOpCode, 15, "opCode"}, {convertOpCode, 16, "opCode"}, {convertOpCode, 17, "opCode"},
        {fsetStateToString, 0, "deletedFset"}, {fsetStateToString, 1, "diffFset"},
        {fsetStateToString, 2, "newFset"}, {fsetStateToString, 3, "state"},
        {fsetLinkStateToString, 0, "Unknown"}, {fsetLinkStateToString, 1, "Linked"},
        {fsetLinkStateToString, 2, "Unlinked"}, {fsetLinkStateToString, 3, "state"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.fn(c.code), c.text) << c.code;
}

// Googletest builds a new fixture object for each test, so every test gets its own directory,
// while rctx and the environment are shared by the whole process and have to be reset by hand.
class RestoreLog : public ::testing::Test {
protected:
    TempDir dir;
    std::string logPath;
    void SetUp() override {
        resetRestoreCtx();
        // Variables inherited from the calling shell would switch on levels that the tests expect
        // to be silent.
        unsetenv("VORQ_SNAP_RESTORE_INFO");
        unsetenv("VORQ_SNAP_RESTORE_DEBUG");
        logPath = dir.path + "/log";
    }
    // Clearing again afterwards keeps the variables set by one test from reaching later tests in
    // the same process, including those that don't use this fixture.
    void TearDown() override {
        unsetenv("VORQ_SNAP_RESTORE_INFO");
        unsetenv("VORQ_SNAP_RESTORE_DEBUG");
    }
    // Writes one message and returns the file's whole content. Mode "w" drops the previous line,
    // so a second call in the same test sees only its own output. The optional rc receives what
    // logPrintf returned.
    std::string logOnce(int level, const char* text, int* rc = nullptr) {
        FILE* f = fopen(logPath.c_str(), "w");
        // Going through "%s" keeps percent signs in the text from being read as conversions.
        int n = logPrintf(f, level, "%s", text);
        // The line may still sit in the stream's buffer, so the file is closed before it is read
        // back.
        fclose(f);
        if (rc) *rc = n;
        return slurp(logPath);
    }
};

// Levels 1 to 3 need no variable, 4 needs either one, and 5 needs the debug one. The cases switch
// the variables between calls, so logPrintf cannot keep the setting from its first call.
TEST_F(RestoreLog, LinesByLevelAndEnvironment) {
    struct Case {
        const char* why;
        // Null means the variable is unset. An empty string means it is set without a value, which
        // still counts as enabled.
        const char* info;
        const char* debug;
        int level;
        bool written;
    } cases[] = {
        {"errors always", nullptr, nullptr, 1, true},
        {"warnings always", nullptr, nullptr, 2, true},
        {"notices always", nullptr, nullptr, 3, true},
        {"information needs a variable", nullptr, nullptr, 4, false},
        {"information with the info variable", "1", nullptr, 4, true},
        {"information with the debug variable", nullptr, "", 4, true},
        {"debug needs the debug variable", "1", nullptr, 5, false},
        {"debug with the debug variable", nullptr, "1", 5, true},
        {"trace only never writes", "1", "1", 255, false},
    };
    for (const Case& c : cases) {
        if (c.info) setenv("VORQ_SNAP_RESTORE_INFO", c.info, 1); else unsetenv("VORQ_SNAP_RESTORE_INFO");
        if (c.debug) setenv("VORQ_SNAP_RESTORE_DEBUG", c.debug, 1); else unsetenv("VORQ_SNAP_RESTORE_DEBUG");
        std::string got = logOnce(c.level, "m\n");
        EXPECT_EQ(!got.empty(), c.written) << c.why << ": " << got;
    }
}

TEST_F(RestoreLog, LineFormAndLength) {
    int rc = 0;
    std::string got = logOnce(2, "hello\n", &rc);
    // The count covers the message alone, without the 25 characters of prefix and without the
    // newline: "hello\n" gives 5.
    EXPECT_EQ(rc, 5);
    // "[W] YYYY-MM-DD hh:mm:ss: hello\n"
    ASSERT_EQ(got.size(), 4 + 19 + 2 + 5 + 1u) << got;
    EXPECT_EQ(got.substr(0, 4), "[W] ");
    // The level tag takes 4 characters and the time 19, so the separator starts at 23 and the
    // message at 25.
    EXPECT_EQ(got.substr(23, 2), ": ");
    EXPECT_EQ(got.substr(25), "hello\n");
    std::string longText(2000, 'x');
    got = logOnce(1, longText.c_str(), &rc);
    // The message is cut to 1023 characters. The line is then 25 + 1023 + 1 = 1049 long, the last
    // one being the line end, although this text has no newline of its own.
    EXPECT_EQ(rc, 1023);
    EXPECT_EQ(got.size(), 25 + 1023 + 1u);
    got = logOnce(255, "a\n", &rc);
    // The length is returned even when the level keeps the line from being written, so a positive
    // result doesn't prove that anything reached the file.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(got, "");
}

// A file that exists always counts as an error: without a usable number the result is -1, and only
// a missing file gives 0.
TEST_F(RestoreLog, FatalErrorFile) {
    // Both functions look for fatal.error in the share directory, which is pointed at the test's
    // own directory.
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s", dir.path.c_str());
    std::string fatal = dir.path + "/fatal.error";
    EXPECT_EQ(checkFatalError(), 0) << "no file";
    // The temporary stream is destroyed at the end of the statement, so the file is closed and
    // complete before the check reads it.
    std::ofstream(fatal) << "";
    EXPECT_EQ(checkFatalError(), -1) << "an empty file";
    std::ofstream(fatal) << "0\n";
    EXPECT_EQ(checkFatalError(), -1) << "a zero";
    std::ofstream(fatal) << "junk\n";
    EXPECT_EQ(checkFatalError(), -1) << "no number";
    // logFatalError appends, so the old content has to go first, or "junk" would remain the first
    // line.
    unlink(fatal.c_str());
    EXPECT_EQ(logFatalError(28), 0);
    EXPECT_EQ(logFatalError(5), 0);
    EXPECT_EQ(slurp(fatal), "28\n5\n");
    EXPECT_EQ(checkFatalError(), 28) << "only the first line counts";
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "%s/missing", dir.path.c_str());
    // The result is ENOENT (2): a missing share directory is reported to the caller and not
    // created.
    EXPECT_EQ(logFatalError(1), 2);
}

TEST_F(RestoreLog, CloseKeepsTheFirstError) {
    int rc = 0;
    FILE* f = fopen((dir.path + "/a").c_str(), "w");
    closeWrittenFile(f, "a", rc);
    EXPECT_EQ(rc, 0);
    FILE* full = fopen("/dev/full", "w");
    // Systems without this device skip the part that needs a failing write.
    if (full) {
        // Capture first: starting a capture flushes every stream.
        testing::internal::CaptureStderr();
        // Full buffering holds the single byte back, so the write fails with ENOSPC when
        // closeWrittenFile flushes and not earlier in fputs. setvbuf has to come before the first
        // output on the stream.
        setvbuf(full, nullptr, _IOFBF, 4096);
        fputs("x", full);
        closeWrittenFile(full, nullptr, rc);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, ENOSPC);
        EXPECT_NE(err.find("Error flushing work file NULL"), std::string::npos) << err;
        // Any nonzero value other than ENOSPC works here, since an overwrite would then be
        // visible.
        rc = 7;
        full = fopen("/dev/full", "w");
        // Capture first: starting a capture flushes every stream.
        testing::internal::CaptureStderr();
        setvbuf(full, nullptr, _IOFBF, 4096);
        fputs("x", full);
        closeWrittenFile(full, "b", rc);
        // The text is not needed, but the capture must be ended, as googletest allows only one on
        // stderr at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 7) << "the first error is kept";
    }
}

// In phase 0 a message appears when the count before the call is a multiple of 1000. Thus 1000
// calls see 0 to 999 and print once, and call 1001 sees 1000 and prints again. A forced call
// prints in either phase and is counted like the others.
TEST_F(RestoreLog, OperationCounterProgress) {
    struct Case {
        const char* why;
        int phase;
        int calls;
        bool force;
        int messages;
    } cases[] = {
        {"main run: at 0 and at 1000", 0, 1001, false, 2},
        {"main run: 1000 calls print once", 0, 1000, false, 1},
        {"main run with force prints once more", 0, 1, true, 2},
        {"a work unit never without force", 3, 1500, false, 0},
        {"a work unit with force", 3, 5, true, 1},
    };
    for (const Case& c : cases) {
        resetRestoreCtx();
        rctx.phase = c.phase;
        testing::internal::CaptureStdout();
        for (int i = 0; i < c.calls; i++) incOpCount(false);
        if (c.force) incOpCount(true);
        std::string out = testing::internal::GetCapturedStdout();
        int lines = 0;
        // Stepping one character past each match makes the next search find the following message
        // instead of the same one.
        for (size_t p = 0; (p = out.find("operations have been added", p)) != std::string::npos; p++)
            lines++;
        EXPECT_EQ(lines, c.messages) << c.why;
        EXPECT_EQ(rctx.opCount.load(), uint64_t(c.calls + (c.force ? 1 : 0))) << c.why;
    }
    // The last case left phase 3, which prints nothing unforced, so this part depends on the reset
    // bringing back phase 0.
    resetRestoreCtx();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1001; i++) incOpCount(false);
    std::string out = testing::internal::GetCapturedStdout();
    // The leading space matters: without it, "0 operations" would also match the end of "1000
    // operations".
    EXPECT_NE(out.find(" 0 operations"), std::string::npos);
    EXPECT_NE(out.find(" 1000 operations"), std::string::npos);
}

// Decoding comes before mapping, as the fully encoded snapshot path shows. Only a percent sign
// with two digits or upper-case letters decodes, so %4A becomes J while %2f stays. The snapshot
// prefix must end at a slash or at the end of the text, which keeps s10 from being taken for s1.
TEST(RestoreJunction, DecodingAndMapping) {
    resetRestoreCtx();
    snprintf(rctx.snapPath, sizeof rctx.snapPath, "/vorq/fs1/.snapshots/s1");
    snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "/vorq/fs1");
    struct Case {
        const char* why;
        const char* in;
        const char* out;
    } cases[] = {
        {"a colon decodes", "/vorq/fs1/a%3Ab", "/vorq/fs1/a:b"},
        {"upper-case hexadecimal decodes", "/x%2Fy%4A", "/x/yJ"},
        {"lower-case hexadecimal stays", "/x%2fy", "/x%2fy"},
        {"a lone percent stays", "/x%", "/x%"},
        {"one digit after the percent stays", "/x%3", "/x%3"},
        {"the snapshot's own path maps to the fileset path", "/vorq/fs1/.snapshots/s1", "/vorq/fs1"},
        {"inside the snapshot maps into the fileset", "/vorq/fs1/.snapshots/s1/d/e", "/vorq/fs1/d/e"},
        {"a longer name is not inside", "/vorq/fs1/.snapshots/s10/d", "/vorq/fs1/.snapshots/s10/d"},
        {"an encoded snapshot path maps too", "%2Fvorq%2Ffs1%2F.snapshots%2Fs1%2Fq", "/vorq/fs1/q"},
    };
    for (const Case& c : cases) {
        // The input is copied because getJunction is given a writable buffer, and the literals in
        // the table must not be modified.
        char buf[4096];
        snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_STREQ(getJunction(buf), c.out) << c.why;
    }
}

TEST(RestorePaths, QuotaShareDirAndAppend) {
    resetRestoreCtx();
    snprintf(rctx.fsetPath, sizeof rctx.fsetPath, "/vorq/fs1");
    snprintf(rctx.shareDir, sizeof rctx.shareDir, "/vorq/fs1/.RestoreTemp12");
    struct QuotaCase {
        const char* dir;
        const char* name;
        int want;
    } quota[] = {
        {"/vorq/fs1", "user.quota", 1}, {"/vorq/fs1", "group.quota", 1},
        {"/vorq/fs1", "fileset.quota", 1}, {"/vorq/fs1", ".ptrash", 1}, {"/vorq/fs1", ".rxm", 1},
        {"/vorq/fs1/sub", "user.quota", 0}, {"/vorq/fs1", "user.quota2", 0}, {"/vorq/fs1", "user", 0},
    };
    for (const QuotaCase& c : quota) EXPECT_EQ(checkQuotaFile(c.dir, c.name), c.want) << c.dir << " " << c.name;
    EXPECT_EQ(checkShareDir("/vorq/fs1", ".RestoreTemp12"), 1);
    // The directory and name together must equal the share directory. A prefix of its last part is
    // not enough, and neither is its parent directory below.
    EXPECT_EQ(checkShareDir("/vorq/fs1", ".RestoreTemp1"), 0);
    EXPECT_EQ(checkShareDir("/vorq", "fs1"), 0);

    char path[4096];
    std::string base(4000, 'p');
    snprintf(path, sizeof path, "%s", base.c_str());
    // The joined length counts the slash: 4000 + 1 + 93 = 4094 is refused with ENAMETOOLONG (36),
    // while 92 gives 4093, which is accepted.
    EXPECT_EQ(appendPath(path, std::string(93, 'n').c_str()), 36);
    EXPECT_EQ(strlen(path), 4000u) << "the path stays as it was";
    EXPECT_TRUE(rctx.path2long);
    // This call works on the same buffer, so it reaches 4093 only because the refused call left
    // the path unchanged.
    EXPECT_EQ(appendPath(path, std::string(92, 'n').c_str()), 0);
    EXPECT_EQ(strlen(path), 4093u);
    // A null argument on either side gives EINVAL (22).
    EXPECT_EQ(appendPath(nullptr, "a"), 22);
    EXPECT_EQ(appendPath(path, nullptr), 22);
}

}  // namespace

namespace {

// The result is 1 for a snapshot line, 0 for a line to pass over and -1 for a field that does not
// fit. A name and a numeric id are enough; the ninth word, after the status and five words of
// date, names the fileset.
TEST(RestoreListings, SnapshotLines) {
    struct Case {
        const char* why;
        std::string line;
        int rc;
        const char* name;
        int id;
        const char* fset;
    } cases[] = {
        {"eight words: the whole file system", "s1 3 Valid Sun Dec 27 09:00:00 2026\n", 1, "s1", 3, ""},
        {"nine words: a fileset's snapshot", "s2 4 Valid Sun Dec 27 09:00:00 2026 f1\n", 1, "s2", 4, "f1"},
        {"a name and an id only", "s3 5\n", 1, "s3", 5, ""},
        {"no id", "s4 x\n", 0, "", 0, ""},
        {"an empty line", "\n", 0, "", 0, ""},
        {"a name too long for its field", std::string(256, 'n') + " 1 Valid a b c d e\n", -1, "", 0, ""},
        {"a fileset name too long", "s5 1 V a b c d e " + std::string(256, 'f') + "\n", -1, "", 0, ""},
    };
    for (const Case& c : cases) {
        snapListEntry e;
        EXPECT_EQ(parseSnapLine(c.line.c_str(), e), c.rc) << c.why;
        // The entry's fields are compared only after a successful parse; nothing is expected of
        // them otherwise.
        if (c.rc != 1) continue;
        EXPECT_STREQ(e.name, c.name) << c.why;
        EXPECT_EQ(e.snapId, c.id) << c.why;
        EXPECT_STREQ(e.fsetName, c.fset) << c.why;
    }
}

// One -Y line with the given fields set (48 fields, each ended by ':').
std::string fsetLine(std::initializer_list<std::pair<int, std::string>> fields) {
    std::string f[48];
    for (const auto& kv : fields) f[kv.first] = kv.second;
    std::string line;
    for (const std::string& x : f) line += x + ":";
    return line + "\n";
}

// Success is 0 here, unlike the 1 of parseSnapLine. The junction is stored decoded, and the
// initial state depends on the line: newFset for an ordinary fileset, diffFset for root and
// deletedFset for a deleted one.
TEST(RestoreListings, FilesetLines) {
    resetRestoreCtx();
    std::string full = fsetLine({{7, "f1"}, {8, "3"}, {9, "77"}, {10, "Linked"}, {11, "%2Fvorq%2Ffs1%2Fa%3Ab"},
                                 {12, "0"}, {13, "t1"}, {30, "3"}, {31, "1"}, {47, "chmodOnly"}});
    fsetListEntry e;
    ASSERT_EQ(parseFsetLine(full.c_str(), false, e), 0);
    EXPECT_STREQ(e.name, "f1");
    EXPECT_EQ(e.filesetId, 3);
    EXPECT_EQ(e.rootIno, 77);
    EXPECT_EQ(e.linkState, Linked);
    EXPECT_EQ(e.state, newFset);
    EXPECT_STREQ(e.junction, "/vorq/fs1/a:b");
    EXPECT_STREQ(e.permMode, "chmodOnly");
    EXPECT_TRUE(e.independent);
    struct Case {
        const char* why;
        std::string line;
        // Selects the snapshot listing's rules. The first two cases pass the same line, so this
        // flag alone turns the empty root inode from accepted into an error.
        bool snapshot;
        int rc;
    } cases[] = {
        {"the root inode may be empty in the active listing",
         fsetLine({{7, "f"}, {8, "1"}, {10, "Unlinked"}, {11, "--"}, {12, "0"}, {13, "t"}, {30, "1"}, {31, "0"}}), false, 0},
        {"but not in the snapshot listing",
         fsetLine({{7, "f"}, {8, "1"}, {10, "Unlinked"}, {11, "--"}, {12, "0"}, {13, "t"}, {30, "1"}, {31, "0"}}), true, -1},
        {"an empty name", fsetLine({{8, "1"}, {9, "2"}, {10, "L"}, {11, "j"}, {12, "0"}, {13, "t"}, {30, "1"}, {31, "0"}}), false, -1},
        {"a name longer than its field",
         fsetLine({{7, std::string(256, 'n')}, {8, "1"}, {10, "L"}, {11, "j"}, {12, "0"}, {13, "t"}, {30, "1"}, {31, "0"}}), false, -1},
        {"a creation time longer than its field",
         fsetLine({{7, "f"}, {8, "1"}, {10, "L"}, {11, "j"}, {12, "0"}, {13, std::string(52, 't')}, {30, "1"}, {31, "0"}}), false, -1},
        {"a mode longer than its field",
         fsetLine({{7, "f"}, {8, "1"}, {10, "L"}, {11, "j"}, {12, "0"}, {13, "t"}, {30, "1"}, {31, "0"}, {47, std::string(24, 'm')}}), false, -1},
        {"a short line", "wqlsfileset::0:1:::fs1:f1:2:\n", false, -1},
    };
    for (const Case& c : cases) {
        fsetListEntry x;
        EXPECT_EQ(parseFsetLine(c.line.c_str(), c.snapshot, x), c.rc) << c.why;
    }
    // Neither line sets column 9, which the active listing allows.
    fsetListEntry root, deleted;
    ASSERT_EQ(parseFsetLine(fsetLine({{7, "root"}, {8, "0"}, {10, "Linked"}, {11, "/v"}, {12, "--"}, {13, "t"}, {30, "0"}, {31, "1"}}).c_str(), false, root), 0);
    EXPECT_EQ(root.state, diffFset) << "the root fileset is always in both";
    ASSERT_EQ(parseFsetLine(fsetLine({{7, "d"}, {8, "4"}, {10, "Deleted"}, {11, "--"}, {12, "0"}, {13, "t"}, {30, "4"}, {31, "1"}}).c_str(), false, deleted), 0);
    EXPECT_EQ(deleted.state, deletedFset);
    // "Deleted" is not a link state of its own: it sets the fileset's state and leaves the link
    // state at Unknown.
    EXPECT_EQ(deleted.linkState, Unknown);
}

}  // namespace
