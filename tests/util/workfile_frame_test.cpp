// ctest-label: cand
// WorkFile framing: padding, escapes, checkpoint records and their checksum,
// fread_str, skip_pad, pipe-close codes, rename, the "wx" mode, the copy and
// wrapped-stream forms, exit on error; StringSeq and StringVctrSeq walks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tests/tasking/streamcapture.h"
#include "util/stringvctrseq.h"
#include "util/workfile.h"

namespace {

// An escape specification: first the escape character, then the character to hide and the letter
// that stands for it, closed by 0. A newline is thus written as backslash and n, and a backslash
// as two.
const char kSort[4] = {'\\', '\n', 'n', 0};

// Creates the file as well as the name, so a test that wants the name free must unlink it first.
// The tag has to be short: a path cut at 64 bytes would lose the X's that mkstemp requires at the
// end.
std::string tempPath(const char* tag) {
    char tmpl[64];
    snprintf(tmpl, sizeof tmpl, "/tmp/wf-%s.XXXXXX", tag);
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    close(fd);
    return tmpl;
}

std::string slurp(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

void spit(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Failing WorkFile calls leave a warning code that outlives the object. Resetting on both sides
// keeps one test's failures out of the next.
class Frame : public ::testing::Test {
protected:
    void SetUp() override { runcodes_reset_for_test(); }
    void TearDown() override { runcodes_reset_for_test(); }
};

// Padding brings the file to a multiple of 512 bytes. One to three missing bytes become newlines;
// from four on, the gap is written as #, its full length, !, more ! as filler and a newline. At
// 400 the gap is 112: 5 bytes for "#112!", 106 of filler and 1 newline.
TEST_F(Frame, PaddingFillsToTheBlock) {
    struct Case {
        long pos;
        std::string tail;
    } cases[] = {
        {0, ""},
        {512, ""},
        {510, "\n\n"},
        {509, "\n\n\n"},
        {508, "#4!\n"},
        {400, "#112!" + std::string(106, '!') + "\n"},
    };
    for (const Case& c : cases) {
        std::string p = tempPath("pad");
        WorkFile wf(p.c_str(), "w", true, false);
        wf.setEOR('\n', '\n');
        fputs(std::string(c.pos, 'x').c_str(), wf.stream());
        long at = -1;
        EXPECT_EQ(wf.pad(&at), 0);
        EXPECT_EQ(at, c.pos);
        wf.flush();
        std::string got = slurp(p);
        EXPECT_EQ(got.substr(c.pos), c.tail) << c.pos;
        EXPECT_EQ(got.size() % 512, 0u) << c.pos;
        // Reading back: the "#" is taken, skip_pad consumes the rest.
        if (c.tail.size() >= 4) {
            WorkFile r(p.c_str(), "r", false, false);
            // For 400 the reading starts at 401, on the digits. The length 112 counts the # too,
            // so 111 bytes remain to be skipped before the end of the file at 512.
            r.setPos(c.pos + 1);
            EXPECT_EQ(r.skip_pad(), 0);
            EXPECT_EQ(getc(r.stream()), EOF);
        }
    }
}

TEST_F(Frame, BadPaddingIsCorrupt) {
    std::string p = tempPath("badpad");
    spit(p, "#zz!!!\n");
    WorkFile r(p.c_str(), "r", false, false);
    getc(r.stream());
    RunStreamCapture err(siderr);
    EXPECT_EQ(r.skip_pad(), 71);
    EXPECT_NE(err.text().find("Service index: 9898"), std::string::npos);
    unlink(p.c_str());
}

// The length is 0 when the text can be written as it stands, otherwise that of the escaped text. A
// lone backslash needs no escaping unless always is set, but a newline does, and then backslashes
// are doubled too: x, newline, y, backslash grows from 4 bytes to 6.
TEST_F(Frame, EscapeAndUndo) {
    struct Case {
        std::string in;
        bool always;
        int len;
        std::string out;
    } cases[] = {
        {"a\\b", false, 0, "a\\b"},
        {"a\\b", true, 4, "a\\\\b"},
        {"x\ny\\", false, 6, "x\\ny\\\\"},
        {"\\\n", false, 4, "\\\\\\n"},
        {"plain", true, 0, "plain"},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        fcString buf;
        const char* out = nullptr;
        int n = WorkFile::escapeIfReq(out, buf, c.in.c_str(), kSort, c.always);
        EXPECT_EQ(n, c.len) << c.in;
        EXPECT_EQ(std::string(out), c.out) << c.in;
        if (n == 0) continue;  // written as it stands
        // escapeUndo works in place and answers the new length, so it gets a writable copy and the
        // result is cut at m.
        std::string work = c.out + '\0';
        int m = WorkFile::escapeUndo(&work[0], static_cast<int>(c.out.size()), kSort);
        EXPECT_EQ(std::string(work.data(), m), c.in);
    }
    // A trailing escape character undoes to a NUL that counts.
    char t[] = "ab\\";
    EXPECT_EQ(WorkFile::escapeUndo(t, 3, kSort), 3);
    EXPECT_EQ(t[2], '\0');
    // No escaping with a spec without an end-of-record character.
    fcString buf;
    const char* out = nullptr;
    EXPECT_EQ(WorkFile::escapeIfReq(out, buf, "a\nb", escbadsubNone, true), 0);
}

// The writer and the reader carry a running sum through their calls, and the V record lets the
// reader compare the two. The two numbers are hexadecimal and the text follows its length:
// "Q:10:200:5!" takes 11 bytes, the text 5 and the newline 1, which makes the 17 compared below.
TEST_F(Frame, CheckpointRecordsAndChecksum) {
    std::string p = tempPath("cp");
    unsigned long sum = 0;
    {
        // The inner scope ends the writer, whose destructor closes the stream; until then the
        // records may still sit in its buffer.
        WorkFile w(p.c_str(), "w", false, false);
        fcString a("first"), b("");
        EXPECT_EQ(w.write_cpr('Q', 0x10, 0x200, a, sum), 0);
        EXPECT_EQ(w.write_cpr('W', 1, 2, b, sum), 0);
        EXPECT_EQ(w.write_cpv('V', sum), 0);
    }
    EXPECT_EQ(slurp(p).substr(0, 17), "Q:10:200:5!first\n");
    unsigned long again = 0;
    WorkFile r(p.c_str(), "r", false, false);
    char type;
    long a, b;
    fcString t;
    ASSERT_EQ(r.read_cprv(type, a, b, t, again), 0);
    EXPECT_EQ(type, 'Q');
    EXPECT_EQ(a, 0x10);
    EXPECT_EQ(b, 0x200);
    EXPECT_STREQ(t.c_str(), "first");
    ASSERT_EQ(r.read_cprv(type, a, b, t, again), 0);
    EXPECT_EQ(r.read_cprv(type, a, b, t, again), 0);
    EXPECT_EQ(type, 'V');
    EXPECT_EQ(again, sum);
    EXPECT_EQ(r.read_cprv(type, a, b, t, again), 42);
    unsigned long other = sum + 1;
    // The record states a sum of 0 while the reader passes in sum + 1. The line itself is well
    // formed, so the answer is 33 and not 71.
    spit(p, "V:" + std::to_string(0) + "\n");
    WorkFile r2(p.c_str(), "r", false, false);
    EXPECT_EQ(r2.read_cprv(type, a, b, t, other), 33);
    unlink(p.c_str());
}

// All these lines answer 71, so the service index in the message is what tells the checks apart.
// 7340 is for a length that was read but is out of range, such as 5000 or -1. 7320 covers missing
// fields, a length too big for an int and text that ends early, as with 9 bytes announced and 4
// present.
TEST_F(Frame, BadCheckpointLines) {
    struct Case {
        std::string line;
        int index;
    } cases[] = {
        {"x\n", 7310},
        {"V:zz\n", 7350},
        {"Q:1\n", 7320},
        {"Q:1:2:" + std::to_string(5000) + "!x\n", 7340},
        {"Q:1:2:-1!\n", 7340},
        {"Q:1:2:9!abc\n", 7320},
        {"Q:1:2:99999999999!x\n", 7320},
    };
    for (const Case& c : cases) {
        std::string p = tempPath("badcp");
        spit(p, c.line);
        WorkFile r(p.c_str(), "r", false, false);
        char type;
        long a, b;
        fcString t;
        unsigned long sum = 0;
        RunStreamCapture err(siderr);
        EXPECT_EQ(r.read_cprv(type, a, b, t, sum), 71) << c.line;
        EXPECT_NE(err.text().find("Service index: " + std::to_string(c.index)), std::string::npos)
            << c.line << err.text();
        unlink(p.c_str());
    }
}

// The low half A adds up big-endian 32-bit words, and the high half B adds up A after each word.
// For the words 1 and 2, A goes 1, 3 and B goes 1, 4, hence 0x0000000400000003. A short last word
// is filled with zero bytes: "a" counts as 0x61000000.
TEST_F(Frame, ChecksumWordsBlocksAndFinalMask) {
    struct Case {
        std::string bytes;
        int words;
        unsigned long sum;
    } cases[] = {
        {"", 40000, 0},
        {std::string("\x00\x00\x00\x01", 4), 40000, 0x0000000100000001UL},
        {std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8), 40000, 0x0000000400000003UL},
        {"a", 40000, 0x6100000061000000UL},
        // Blocks of one word fold after each word.
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), 1, 0xffffffffffffffffUL},
    };
    for (const Case& c : cases) {
        unsigned long sum = 0;
        checksum_accum(sum, c.bytes.data(), static_cast<int>(c.bytes.size()), c.words);
        EXPECT_EQ(sum, c.sum) << c.bytes.size();
    }
    // The running sum carries on from the previous value.
    unsigned long s1 = 0, s2 = 0;
    checksum_accum(s1, "abcdefgh", 8, 40000);
    checksum_accum(s2, "abcd", 4, 40000);
    checksum_accum(s2, "efgh", 4, 40000);
    EXPECT_EQ(s1, s2);
    // A at its largest still leaves B's half alone.
    unsigned long big = 0x00000000ffffffffUL;
    // A grows to 0x1fffffffe, and adding the carry to the low 32 bits gives 0xffffffff again. A
    // carry left in place would spill into B.
    checksum_accum(big, "\xff\xff\xff\xff", 4, 40000);
    EXPECT_EQ(big >> 32, 0xffffffffUL);
    EXPECT_EQ(big & 0xffffffffUL, 0xffffffffUL);
}

// The stored form is a count, !, the text and an end-of-record character. A negative count gives
// the length by its absolute value, and the backslash and n in that text come back as they were.
// -2147483648 is refused: its absolute value does not fit an int.
TEST_F(Frame, FreadStr) {
    struct Case {
        std::string in;
        int rc;
        std::string text;
    } cases[] = {
        {"5!hello\n", 0, "hello"},
        {"-5!a\\nbc\n", 0, "a\\nbc"},
        {"0!\n", 0, ""},
        {"1048577!x", 71, ""},
        {"-2147483648!x", 71, ""},
        {"99999999999999!x", 71, ""},
        {"5!abc", 71, ""},
        {"5!hellox", 71, ""},
        {"x!", 71, ""},
    };
    for (const Case& c : cases) {
        std::string p = tempPath("fstr");
        spit(p, c.in);
        WorkFile r(p.c_str(), "r", false, false);
        int count = 0;
        fcString t;
        RunStreamCapture err(siderr);
        EXPECT_EQ(r.fread_str(count, t, '\n', 55), c.rc) << c.in;
        if (c.rc == 0) {
            EXPECT_EQ(std::string(t.c_str(), t.length()), c.text);
        }
        unlink(p.c_str());
    }
}

// An exit status comes back as 1000 plus the status, a signal as 2000 plus its number. In the last
// command $$ is the shell's own process, so the shell itself dies of the signal.
TEST_F(Frame, PipeCloseCodes) {
    struct Case {
        const char* cmd;
        int rc;
    } cases[] = {{"true", 0}, {"exit 3", 1003}, {"kill -9 $$", 2009}};
    for (const Case& c : cases) {
        WorkFile wf(c.cmd, "|r", false, false);
        RunStreamCapture err(siderr);
        EXPECT_EQ(wf.close(), c.rc) << c.cmd;
        EXPECT_EQ(wf.sticky_error, c.rc);
        if (c.rc) {
            EXPECT_NE(err.text().find("Error closing work file"), std::string::npos);
        }
    }
}

TEST_F(Frame, RenameNullModeAndKeptFiles) {
    std::string p = tempPath("ren");
    std::string q = p + ".new";
    WorkFile wf(p.c_str(), "w", true, false);
    EXPECT_EQ(wf.rename(p.c_str()), 0);
    EXPECT_EQ(wf.rename(q.c_str()), 0);
    EXPECT_STREQ(wf.get_filename(), q.c_str());
    EXPECT_NE(access(q.c_str(), F_OK), -1);
    // Reopening first cleans up the old file, and the flag is read at that moment, so it is set
    // around the reopen and cleared for the tests that follow. The null mode opens nothing, so the
    // new path need not exist.
    keepWorkFiles = true;
    wf.reopen("/nonexistent/x", nullptr, false, false);
    keepWorkFiles = false;
    EXPECT_EQ(access(q.c_str(), F_OK), 0);  // kept: no removal at all
    EXPECT_EQ(wf.close(), 0);
    EXPECT_EQ(wf.stream(), nullptr);
    unlink(q.c_str());
}

TEST_F(Frame, ExclusiveCreateRefusesExistingNamesAndLinks) {
    std::string p = tempPath("wx");
    RunStreamCapture err(siderr);
    WorkFile wf(p.c_str(), "wx", false, false);
    EXPECT_EQ(wf.sticky_error, EEXIST);
    EXPECT_NE(err.text().find("Error opening work file"), std::string::npos);
    std::string target = tempPath("wxt");
    spit(target, "keep");
    unlink(p.c_str());
    ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
    // The link itself counts as an existing name. Following it would have truncated target, which
    // is why its content is checked.
    WorkFile viaLink(p.c_str(), "wx", false, false);
    EXPECT_NE(viaLink.sticky_error, 0);
    EXPECT_EQ(slurp(target), "keep");
    {
        // A refused name is not removed by an auto-remove object either.
        WorkFile planted(p.c_str(), "wx", true, false);
        EXPECT_NE(planted.sticky_error, 0);
    }
    struct stat lst;
    // lstat looks at the link itself; stat would follow it and tell about target.
    EXPECT_EQ(lstat(p.c_str(), &lst), 0);
    EXPECT_EQ(slurp(target), "keep");
    unlink(p.c_str());
    WorkFile fresh(p.c_str(), "wx", true, false);
    EXPECT_EQ(fresh.sticky_error, 0);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(target.c_str());
}

// A copy uses the owner's stream without owning it, so the end of the inner scope must leave it
// open. Both write through one buffer, which keeps the order of the calls: the copy's alternative
// character, then the owner's normal one.
TEST_F(Frame, CopiesAndWrappedStreamsShareWithoutClosing) {
    std::string p = tempPath("share");
    WorkFile owner(p.c_str(), "w", true, false);
    owner.setEOR('\n', '\r');
    owner.setSpec(kSort);
    {
        WorkFile copy(owner);
        EXPECT_EQ(copy.stream(), owner.stream());
        EXPECT_EQ(copy.eor(), '\n');
        EXPECT_EQ(copy.altEor(), '\r');
        EXPECT_EQ(copy.spec(), kSort);
        copy.writeEOR(0, false, true);
    }
    EXPECT_NE(owner.stream(), nullptr);
    EXPECT_EQ(owner.writeEOR(0, false, false), 0);
    owner.flush();
    EXPECT_EQ(slurp(p), "\r\n");
    WorkFile wrapped(stdout, "out", false);
    EXPECT_EQ(wrapped.eor(), '\n');
    EXPECT_EQ(wrapped.altEor(), '\r');
}

// EXPECT_EXIT runs the block in a child process, so the exit there does not end the test program.
// The pattern is looked for in what the child wrote to stderr.
TEST_F(Frame, ExitOnErrorEndsTheProcessWithTheError) {
    EXPECT_EXIT(
        {
            WorkFile wf("/nonexistent/dir/f", "r", false, true);
        },
        ::testing::ExitedWithCode(ENOENT), "Error opening work file");
    EXPECT_EXIT(
        {
            WorkFile wf("printf zz", "|r", false, true);
            wf.corruption(5);
        },
        ::testing::ExitedWithCode(71), "Service index: 5");
}

MutexThing* exitLock = nullptr;
// Runs inside exit. It tries the lock instead of waiting for it, because in the second case below
// the holder has already ended and a wait would hang.
void reportLockAtExit() {
    if (pthread_mutex_trylock(&exitLock->mutex) == 0)
        fputs("lock free at exit\n", stderr);
    else
        fputs("lock held at exit\n", stderr);
}

// The lock and its records are static so that they last until the exit handlers run. atexit is
// called after their construction and handlers run in reverse order, so the report comes before
// their destruction. The null mode keeps the constructor from failing, which leaves the exit to
// handle_error, after setLock.
TEST_F(Frame, ExitOnErrorReleasesTheOwnersLockOnlyForItsHolder) {
    // The calling thread holds the lock: it is released for the exit clean-up.
    EXPECT_EXIT(
        {
            static MutexThing lk("owner");
            static CodePlace cp("test.hold");
            static ThreadThing tt("main");
            exitLock = &lk;
            lk.lock(cp, &tt, "hold");
            atexit(reportLockAtExit);
            WorkFile wf("/nonexistent/dir/f", nullptr, false, true);
            wf.setLock(&lk);
            wf.handle_error(5);
        },
        ::testing::ExitedWithCode(5), "lock free at exit");
    // Another thread holds it: the failing thread leaves it alone.
    EXPECT_EXIT(
        {
            static MutexThing lk("owner");
            static CodePlace cp("test.other");
            exitLock = &lk;
            std::thread other([] {
                // The thread ends without unlocking, so at the time of handle_error the mutex is
                // held, but not by the thread that fails. Being static, the record outlives the
                // thread.
                static ThreadThing tt("other");
                lk.lock(cp, &tt, "hold");
            });
            other.join();
            atexit(reportLockAtExit);
            WorkFile wf("/nonexistent/dir/f", nullptr, false, true);
            wf.setLock(&lk);
            wf.handle_error(5);
        },
        ::testing::ExitedWithCode(5), "lock held at exit");
}

// next moves to an entry and answers 0, or 42 past the last one, where ptr gives an empty string.
// A walk starts before the first entry, so next comes before ptr.
TEST(StringSeqTest, WalksAndCatted) {
    StringSeq one("only");
    EXPECT_EQ(one.next(), 0);
    EXPECT_STREQ(one.ptr(), "only");
    EXPECT_EQ(one.next(), 42);
    EXPECT_STREQ(one.ptr(), "");
    // close rewinds, so that catted, which starts at the current position, finds the entry again.
    one.close();
    fcString out;
    EXPECT_EQ(one.catted(out, ','), 0);
    EXPECT_STREQ(out.c_str(), "only");
    StringVctrSeq v;
    v.append("a");
    v.append("b");
    v.append("c");
    fcString cat;
    EXPECT_EQ(v.catted(cat, ' '), 0);
    EXPECT_STREQ(cat.c_str(), "a b c");
    EXPECT_EQ(v.next(), 0);  // rewound
    EXPECT_STREQ(v.ptr(), "a");
    fcString diag;
    v.diagName(diag);
    EXPECT_STREQ(diag.c_str(), "[a,b,c]");
    EXPECT_EQ(v.next(), 0);
    EXPECT_STREQ(v.ptr(), "b");  // diagName left the position alone
    fcString rest;
    v.catted(rest, '\0');
    EXPECT_STREQ(rest.c_str(), "c");
    StringSeq* c = v.clone();
    EXPECT_EQ(c->count(), 3);
    delete c;
}

// The name that fails stands in the middle: the removal of b shows that the walk went on after the
// error, and that a later success does not overwrite ENOENT.
TEST(StringSeqTest, UnlinkAllGoesOnAndKeepsTheLargestError) {
    std::string a = tempPath("ua"), b = tempPath("ub");
    StringVctrSeq v;
    v.append(a.c_str());
    v.append("/nonexistent/dir/x");
    v.append(b.c_str());
    EXPECT_EQ(v.unlink_all(), ENOENT);
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
}

}  // namespace
