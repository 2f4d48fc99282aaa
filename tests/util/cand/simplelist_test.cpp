// ctest-label: cand
// Simple lists: inode-name, -i inode, spill and plain path records, their
// corruption indexes, blank lines, padding, end marks, push-back and cursor;
// numbered name sequences and their description round trip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/pathnameseq.h"
#include "util/cand/simplelist.h"
#include "util/run/runsettings.h"

namespace {

// Feeds hand-written list bytes to the list readers and compares records, return codes and printed
// service indexes with expected values. In the table of faults a case runs from tempPath() and
// spit() to open(), and readAll() then drains the reader until a nonzero code: 42 is the normal
// end, 71 the answer to bad bytes. Other tests send records and numbered names through the writers
// and read them back. The run codes are shared state, so the fixture resets them before and after
// a test. The tests unlink the files they make.
std::string tempPath(const char* tag) {
    char tmpl[64];
    snprintf(tmpl, sizeof tmpl, "/tmp/sl-%s.XXXXXX", tag);
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    close(fd);
    return tmpl;
}

// Takes the length from the string, not from a terminator, so cases with NUL bytes inside reach
// the file whole.
void spit(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

struct Rec {
    unsigned long long ino, gen;
    unsigned short type;
    std::string name, dir;
};

// Reads every record; rc the answer that stopped reading, err the messages.
std::vector<Rec> readAll(SimpFileListReader& r, int& rc) {
    std::vector<Rec> out;
    for (;;) {
        Rec x{};
        fcString n, d;
        rc = r.readNext(x.ino, x.gen, &n, &d, &x.type);
        // The end of the list is a nonzero code too, so whatever the stopping call left in x, n
        // and d is dropped.
        if (rc) break;
        x.name = n.c_str();
        x.dir = d.c_str();
        out.push_back(x);
    }
    return out;
}

enum Kind { InodeName, InodeList, Spill, PathList };

// The reader is made with new and handed out through the base pointer, so one loop can drive the
// four formats; the caller deletes it.
SimpFileListReader* open(Kind k, const std::string& p) {
    switch (k) {
    case InodeName: return new SimpFileListReader(p.c_str(), escbadsubSort, false, false);
    case InodeList: return new OneFileListReader(p.c_str(), escbadsubNone, false, false);
    case Spill: return new QueueSpillFileReader(p.c_str(), false, false);
    case PathList: return new TrivFileListReader(p.c_str(), escbadsubList, false, false);
    }
    return nullptr;
}

class Lists : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        build_escape_specs(nullptr, nullptr, nullptr);
    }
    void TearDown() override { runcodes_reset_for_test(); }
};

TEST_F(Lists, RecordsAndTheirFaults) {
    // Twelve bytes in all, as it says of itself: "#12" is 3, the exclamation marks are 8, the
    // newline is 1. The reader has to step over exactly these to find the record of inode 1.
    const std::string pad = "#12!!!!!!!!\n";  // the "#", "12!", fill and the end byte
    // Inode numbers are hexadecimal: 4d2 is 4*256 + 13*16 + 2 = 1234. In the inode-name kind a
    // negative length marks an escaped name and counts stored bytes: -5 takes a, \, n, b, c, which
    // decode to four characters. The inode list refuses negative lengths; it splits its path at
    // the last slash, so a/b/c gives name c and directory a/b.
    struct Case {
        Kind kind;
        // Cases with NUL bytes pass their length explicitly. Their literals are split after \0,
        // since \03 would be read as one octal escape. In an inode list one NUL ends a record as a
        // newline does, but two in a row are corruption.
        std::string bytes;
        int rc;   // what ends reading
        // An empty line is skipped by the inode-name and inode-list readers but is fault 9303 in a
        // path list.
        int index;  // service index printed, 0 for none
        std::vector<std::string> got;  // "ino gen type name|dir"
    } cases[] = {
        {InodeName, std::string("00000000000004d2:7:3!abc:4!/dir\n"), 42, 0, {"1234 7 0 abc|/dir"}},
        {InodeName, "00000000000004d2:7:-5!a\\nbc:0!\n\n!\nnot read\n", 42, 0, {"1234 7 0 a\nbc|"}},
        {InodeName, "00000000000004d2:7:3!abc:0!\n" + std::string(12, ' ').replace(0, 12, pad) +
                        "0000000000000001:1:1!x:1!y\n",
         42, 0, {"1234 7 0 abc|", "1 1 0 x|y"}},
        {InodeName, "00000000000004d2:7:2049!", 71, 2, {}},
        {InodeName, "00000000000004d2:7:-2147483648!x", 71, 2, {}},
        {InodeName, "00000000000004d2:7:3!abc:4!/dirX", 71, 5, {}},
        {InodeName, "00000000000004d2:7:3!abc;4!/dir\n", 71, 3, {}},
        {InodeName, "00000000000004d2:7:3!abc:8193!", 71, 4, {}},
        {InodeName, "00000000000004d2:7\n", 71, 1, {}},
        {InodeName, "?\n", 71, 7, {}},
        {InodeList, std::string("4d2:7:5!a/b/c;3!xyz\n"), 42, 0, {"1234 7 0 c|a/b"}},
        {InodeList, std::string("1:2:1!f\0" "3:4:3!d/e\n", 19), 42, 0, {"1 2 0 f|", "3 4 0 e|d"}},
        {InodeList, "1:2:-1!f\n", 71, 9002, {}},
        {InodeList, "1:2:5122!f\n", 71, 9002, {}},
        {InodeList, "1:2:9!f\n", 71, 9002, {}},
        {InodeList, "1:2\n", 71, 9001, {}},
        {InodeList, "1:2:1!f;x\n", 71, 9005, {}},
        {InodeList, "1:2:1!f;16385!", 71, 9006, {}},
        {InodeList, "1:2:1!fX", 71, 9007, {}},
        {InodeList, "?", 71, 9009, {}},
        {InodeList, std::string("1:2:1!f\0\0" "3:4:1!g\n", 17), 71, 9009, {"1 2 0 f|"}},
        {InodeList, std::string("\0\0\0\0", 4), 71, 9009, {}},
        {InodeList, "1:2:1!f\n\n3:4:1!g\n", 42, 0, {"1 2 0 f|", "3 4 0 g|"}},
        {InodeList, "1:2:1!f\n!\n3:4:1!g\n", 42, 0, {"1 2 0 f|"}},
        {Spill, "4d2:7:44:5!a/b/c\n", 42, 0, {"1234 7 44 c|a/b"}},
        {Spill, "4d2:7:44\n", 71, 9001, {}},
        {PathList, "x\\ny\n/a/b\n", 42, 0, {"0 0 0 x\ny|", "0 0 0 b|/a"}},
        {PathList, "ok\n\n", 71, 9303, {"0 0 0 ok|"}},
    };
    for (const Case& c : cases) {
        std::string p = tempPath("rec");
        spit(p, c.bytes);
        SimpFileListReader* r = open(c.kind, p);
        int rc = 0;
        // Made anew for this case and before reading starts, so an index printed by an earlier
        // case cannot satisfy the search below.
        RunStreamCapture err(siderr);
        std::vector<Rec> got = readAll(*r, rc);
        EXPECT_EQ(rc, c.rc) << c.bytes;
        EXPECT_EQ(r->final_rc(), rc);
        std::vector<std::string> lines;
        for (const Rec& x : got) {
            char head[64];
            // The type prints in hexadecimal. The spill case stores 44 and expects 44, so the
            // field is read as hexadecimal too; taken as decimal it would print as 2c.
            snprintf(head, sizeof head, "%llu %llu %x ", x.ino, x.gen, x.type);
            lines.push_back(head + x.name + "|" + x.dir);
        }
        EXPECT_EQ(lines, c.got) << c.bytes;
        if (c.index) {
            EXPECT_NE(err.text().find("Service index: " + std::to_string(c.index) + "\n"), std::string::npos)
                << c.bytes << " got " << err.text();
        }
        delete r;
        unlink(p.c_str());
    }
}

TEST_F(Lists, PushBackCursorAndClosedLists) {
    std::string p = tempPath("push");
    spit(p, "0000000000000001:1:1!a:0!\n0000000000000002:1:1!b:0!\n");
    SimpFileListReader r(p.c_str(), escbadsubSort, false, false);
    unsigned long long ino, gen;
    fcString name, dir("keep");
    unsigned short type = 9;
    ASSERT_EQ(r.readNext(ino, gen, &name, &dir, &type), 0);
    EXPECT_EQ(ino, 1u);
    fcString n2("back");
    // Puts a record ahead of the file without moving the file's position: the next read gives 99,
    // and the one after it goes on with inode 2.
    r.pushBack(99, 5, &n2, nullptr, nullptr);
    ASSERT_EQ(r.readNext(ino, gen, &name, &dir, &type), 0);
    EXPECT_EQ(ino, 99u);
    EXPECT_STREQ(name.c_str(), "back");
    ASSERT_EQ(r.readNext(ino, gen, &name, &dir, &type), 0);
    EXPECT_EQ(ino, 2u);
    unsigned long long a, b;
    EXPECT_EQ(r.readNext(ino, gen, a, b, &name, &type), 38);
    // Position 0, 0 rewinds, so inode 1 comes again; position 1, 0 is refused with 38.
    EXPECT_EQ(r.setCursor(0, 0), 0);
    ASSERT_EQ(r.readNext(ino, gen, &name, &dir, &type), 0);
    EXPECT_EQ(ino, 1u);
    EXPECT_EQ(r.setCursor(1, 0), 38);
    EXPECT_EQ(r.final_rc(), 38);
    EXPECT_EQ(r.numFiles(), 0xffffffffu);
    fcString path;
    EXPECT_EQ(r.findPath(ino, gen, path), 38);
    EXPECT_STREQ(path.c_str(), "");
    EXPECT_STREQ(r.className(), "SimpFileListReader");
    unlink(p.c_str());
    RunStreamCapture err(siderr);
    // A failed open still leaves a usable object, and readNext() then hands out ENOENT. The
    // capture is made first so that it holds the message whichever step prints it.
    SimpFileListReader missing("/nonexistent/dir/list", escbadsubSort, false, false);
    EXPECT_EQ(missing.readNext(ino, gen, &name, &dir, &type), ENOENT);
    EXPECT_NE(err.text().find("Error opening work file /nonexistent/dir/list"), std::string::npos);
}

TEST_F(Lists, WriterRoundTripWithEscapes) {
    std::string p = tempPath("w");
    {
        SimpFileListWriter w(p.c_str(), escbadsubSort, false, "w", false);
        // A newline also ends a record and a backslash starts an escape, so both must be escaped
        // on writing and restored on reading. Writer and reader get the same escbadsubSort rule
        // for that.
        EXPECT_EQ(w.write(5, 1, "new\nline", "/d\\x"), 0);
        EXPECT_EQ(w.write(6, 2, "plain", ""), 0);
        EXPECT_EQ(w.stat_value(), 2u);
    }
    SimpFileListReader r(p.c_str(), escbadsubSort, false, false);
    int rc = 0;
    std::vector<Rec> got = readAll(r, rc);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "new\nline");
    EXPECT_EQ(got[0].dir, "/d\\x");
    EXPECT_EQ(got[1].name, "plain");
    EXPECT_EQ(rc, 42);
    unlink(p.c_str());
}

TEST_F(Lists, PathListAsNameSequence) {
    std::string p = tempPath("seq");
    spit(p, "one\ntwo\n");
    TrivFileListReader t(p.c_str(), escbadsubList, false, false);
    // Joining the names reads through t, yet the clone still starts at "one": the two keep
    // separate positions. The caller deletes the clone.
    StringSeq* c = t.clone();
    fcString out;
    EXPECT_EQ(t.catted(out, ','), 0);
    EXPECT_STREQ(out.c_str(), "one,two");
    EXPECT_EQ(c->next(), 0);
    EXPECT_STREQ(c->ptr(), "one");
    delete c;
    unlink(p.c_str());
}

TEST_F(Lists, PathnameSequences) {
    // The number in a name is first + i*step: 0, 2, 4 in the first case. A prefix ending in a dot
    // gets no second one, and an empty suffix adds no dot. Descriptions put a character count
    // before prefix and suffix, so "base." is kept exactly, as 5!base., and [3*2] is count and
    // step.
    struct Case {
        const char *prefix, *suffix;
        int first, count, step;
        std::vector<std::string> names;
        const char* desc;
    } cases[] = {
        {"base", "stat", 0, 3, 2, {"base.0.stat", "base.2.stat", "base.4.stat"}, "4!base.0.4!stat[3*2]"},
        {"base.", "stat", 0, 1, 1, {"base.0.stat"}, "5!base..0.4!stat[1*1]"},
        {"p", "", 5, 2, 1, {"p.5", "p.6"}, "1!p.5.0![2*1]"},
        {"p", "", 0, 0, 1, {}, "1!p.0.0![0*1]"},
    };
    for (const Case& c : cases) {
        PathnameSeq s(c.prefix, c.suffix, c.first, c.count, c.step);
        std::vector<std::string> got;
        while (s.next() == 0) got.push_back(s.ptr());
        EXPECT_EQ(got, c.names);
        EXPECT_EQ(s.next(), 42);
        fcString d;
        // The sequence is used up by now, but its description starts from the first number, so
        // back yields the whole set again.
        s.describe(d);
        EXPECT_STREQ(d.c_str(), c.desc);
        std::string p = tempPath("ps");
        {
            WorkFile w(p.c_str(), "w", false, false);
            EXPECT_EQ(s.write_name(w), 0);
        }
        PathnameSeq back;
        WorkFile r(p.c_str(), "r", false, false);
        EXPECT_EQ(back.read_name(r), 0);
        std::vector<std::string> again;
        while (back.next() == 0) again.push_back(back.ptr());
        EXPECT_EQ(again, c.names);
        unlink(p.c_str());
    }
    PathnameSeq s("base", "stat", 0, 3, 2);
    fcString diag;
    s.diagName(diag);
    EXPECT_STREQ(diag.c_str(), "base.0.stat[..3*2]");
    // Bad descriptions are corruption with the reader's indexes.
    struct Bad {
        std::string text;
        int index;
    } bads[] = {{"x", 6751}, {"4!base.z", 6752}, {"4!base.0.4!stat(", 6753}, {"4!base.0.4!stat[3]", 6754}};
    // Each text fails one step later than the one before: no length, no number, no opening
    // bracket, no step after the count. The index tells which step it was.
    for (const Bad& b : bads) {
        std::string p = tempPath("bad");
        spit(p, b.text);
        PathnameSeq back;
        WorkFile r(p.c_str(), "r", false, false);
        RunStreamCapture err(siderr);
        EXPECT_EQ(back.read_name(r), 71) << b.text;
        EXPECT_NE(err.text().find("Service index: " + std::to_string(b.index)), std::string::npos)
            << b.text << err.text();
        unlink(p.c_str());
    }
}

TEST_F(Lists, UnlinkAllRemovesEveryFile) {
    std::string dir = "/tmp/sl-unlink." + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    for (int i = 0; i < 6; i += 2) spit(dir + "/f." + std::to_string(i), "x");
    // f.4 is missing: the removal goes on and keeps the error.
    unlink((dir + "/f.4").c_str());
    // Four names in steps of 2 are f.0, f.2, f.4 and f.6, so two are absent. The call answers
    // ENOENT although it has removed f.0 and f.2.
    PathnameSeq s((dir + "/f").c_str(), "", 0, 4, 2);
    EXPECT_EQ(s.unlink_all(), ENOENT);
    EXPECT_NE(access((dir + "/f.0").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/f.2").c_str(), F_OK), 0);
    rmdir(dir.c_str());
}

}  // namespace
