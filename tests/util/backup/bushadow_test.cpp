// ctest-label: unit backup
// Record services of the shadow database: reading candidate and shadow lines,
// comparing SHOW texts, rewriting a state in place and building list lines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "util/backup/buhelper.h"

using namespace buhelper;

namespace {

const std::string kShow = "2026-01-01 10:00:00.000001 2026-01-01 10:00:00.000002 4096 root resdnt";

std::string line(const std::string& path, const std::string& show = kShow, const std::string& flags = "0",
                 int pathLen = INT_MIN) {
    char head[128];
    snprintf(head, sizeof head, "0001:0000000000000000:%016x:1:4:0:0:%s:", 0x2a, flags.c_str());
    int len = pathLen != INT_MIN ? pathLen : static_cast<int>(path.size());
    return std::string(head) + std::to_string(len) + "!" + path + ":6!system;" + std::to_string(show.size()) +
           "!" + show + "\n";
}

struct Stream {
    explicit Stream(const std::string& text) : f(fmemopen(nullptr, text.size() + 1, "w+")) {
        fwrite(text.data(), 1, text.size(), f);
        rewind(f);
    }
    ~Stream() { fclose(f); }
    FILE* f;
};

struct ReadCase {
    const char* name;
    std::string text;
    bool migDiffSet;
    int result;
    const char* path;
    bool escaped;
};

TEST(ReadPolicyRecord, TableOfLines) {
    const ReadCase cases[] = {
        {"a normal record", line("dir/f"), false, 0, "dir/f", false},
        {"an escaped path has a negative length", line("a\\\\b", kShow, "0", -4) , false, 0, "a\\\\b", true},
        {"the internal path .", line("."), false, 3, ".", false},
        {"an internal .qzbackup path", line(".qzbackup.list"), false, 3, ".qzbackup.list", false},
        {"byte 0x18 is unsupported", line("a\x18z"), false, 2, "a\x18z", false},
        {"byte 0x18 passes while migDiff is set", line("a\x18z"), true, 0, "a\x18z", false},
        {"an escaped newline is unsupported", "", false, 2, "a\\nb", true},
        {"a last line without newline is an error", line("f").substr(0, line("f").size() - 1), false, -1, nullptr, false},
        {"a missing SHOW text", "0001:0000000000000000:000000000000002a:1:4:0:0:0:1!f:6!system\n", false, -1, nullptr, false},
        {"fewer than five blanks in SHOW", line("f", "2026-01-01 10:00:00.000001 x 4096"), false, -1, nullptr, false},
        {"a path length past the line", line("f", kShow, "0", 900), false, -1, nullptr, false},
        {"a path length below -4096", "0001:0000000000000000:000000000000002a:1:4:0:0:0:-5000!f:6!system;" + std::to_string(kShow.size()) + "!" + kShow + "\n", false, -1, nullptr, false},
        {"garbage", "hello\n", false, -1, nullptr, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text.empty() ? line("a\\nb", kShow, "0", -4) : c.text;
        Stream s(text);
        PolicyRecord rec;
        migDiff = c.migDiffSet;
        int rc = readPolicyRecord(s.f, rec, true);
        migDiff = false;
        EXPECT_EQ(rc, c.result);
        if (c.path) {
            EXPECT_STREQ(rec.path, c.path);
            EXPECT_EQ(rec.escaped, c.escaped);
            EXPECT_EQ(rec.ino, 0x2au);
            EXPECT_STREQ(rec.fileset, "root");
            EXPECT_STREQ(rec.migState, "resdnt");
            EXPECT_STREQ(rec.show, "2026-01-01 10:00:00.000001 2026-01-01 10:00:00.000002 4096");
        }
    }
}

TEST(ReadPolicyRecord, SkipsHeaderAndReadsLongLinesWhole) {
    std::string longPath(9000, 'p');
    std::string text = "%%mshadow0%%:x\n%%shadow%%:03_COMMENT::1:\n" + line(longPath) + line("g");
    Stream s(text);
    PolicyRecord rec;
    ASSERT_EQ(readPolicyRecord(s.f, rec, false), 0);
    EXPECT_EQ(std::string(rec.path), longPath);
    EXPECT_EQ(rec.fileset, nullptr);
    ASSERT_EQ(readPolicyRecord(s.f, rec, false), 0);
    EXPECT_STREQ(rec.path, "g");
    ASSERT_EQ(readPolicyRecord(s.f, rec, false), 0);
    EXPECT_TRUE(rec.eof);
}

TEST(DiffShowData, Results) {
    const std::string base = "2026-01-01 10:00:00.000001 2026-01-01 10:00:00.000002 4096";
    const std::string secs = "2026-01-01 10:00:00.000000 2026-01-01 10:00:00.000000 4096";
    struct Case {
        const char* name;
        std::string oldShow, newShow;
        const char *oldMig, *newMig;
        int result;
    } cases[] = {
        {"same", base, base, "resdnt", "resdnt", 0},
        {"size differs", base, base.substr(0, 54) + "4097", "resdnt", "resdnt", 1},
        {"mtime differs", base, "2026-01-01 10:00:01" + base.substr(19), "resdnt", "resdnt", 1},
        {"ctime only", base, base.substr(0, 27) + "2026-01-02" + base.substr(37), "resdnt", "resdnt", 2},
        {"migrated", base, base, "resdnt", "migrat", 4},
        {"migrated and ctime", base, base.substr(0, 27) + "2026-01-02" + base.substr(37), "resdnt", "migrat", 6},
        {"premig to migrat is not a migration change", base, base, "premig", "migrat", 0},
        {"zero microseconds match any", secs, base, "resdnt", "resdnt", 0},
        {"microseconds count otherwise", base, secs, "resdnt", "resdnt", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffShowData(c.oldShow.c_str(), c.newShow.c_str(), "root", "root", c.oldMig, c.newMig), c.result);
    }
}

TEST(ChangePDRState, KeepsTheFieldWidth) {
    std::string one = line("f", kShow, "0");
    std::string eight = line("f", kShow, "0000000b");
    ASSERT_EQ(changePDRState(one.data(), BACKUP), 0);
    EXPECT_EQ(one, line("f", kShow, "b"));
    ASSERT_EQ(changePDRState(eight.data(), CHANGE), 0);
    EXPECT_EQ(eight, line("f", kShow, "0000000c"));
    ASSERT_EQ(changePDRState(eight.data(), NORMAL), 0);
    EXPECT_EQ(eight, line("f", kShow, "00000000"));
    EXPECT_EQ(changePDRState(one.data(), 5), 1);
    EXPECT_EQ(one, line("f", kShow, "b"));
    std::string noBang = "0001:00:2a:1:4:0:0:0:1\n";
    EXPECT_EQ(changePDRState(noBang.data(), BACKUP), 2);
}

TEST(ListLine, GrowsBy25WithTagAndOffset) {
    std::string rec = line("dir/f");
    std::string out;
    ASSERT_EQ(updatePDRForBackupExpire(rec.data(), rec.size(), "updated ", 0x1234, out), 1);
    std::string prefix = rec.substr(0, rec.rfind(';') + 1);
    EXPECT_EQ(out, prefix + std::to_string(kShow.size() + 25) + "!updated 0000000000001234 " + kShow + "\n");
    EXPECT_EQ(updatePDRForBackupExpire("no semicolon\n", 13, "expired ", 0, out), -1);
    EXPECT_EQ(updatePDRForBackupExpire("x;0!\n", 5, "expired ", 0, out), -2);
    EXPECT_EQ(updatePDRForBackupExpire("x;5 abc\n", 8, "expired ", 0, out), -3);
    std::string big = line("f", std::string(300, 'a') + " b c d e " + std::string(300, 'z'));
    EXPECT_EQ(updatePDRForBackupExpire(big.data(), big.size(), "expired ", 0, out), -4);
}

}  // namespace
