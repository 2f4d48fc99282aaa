// ctest-label: cand
// Candidate records: the weight key, the line format byte for byte, the lazy
// text parser with its corruption cases, the line, field and multi-file
// readers over files, pipes and sockets, the writer (pass-through, sharing,
// file-list lines), the stream interfaces' base answers and the display and
// test-bunch writers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tests/tasking/streamcapture.h"
#include "util/cand/pdrdisplay.h"
#include "util/cand/pdrfilelist.h"
#include "util/run/runsettings.h"

namespace {

// Leaves an empty file behind and returns its name, so the caller has to unlink it. The tag may
// have at most 47 characters: 9 for the start of the path, 7 for the ending and the final NUL fill
// the other 17 bytes, and a cut-off ending would make `mkstemp` fail.
std::string tempPath(const char* tag) {
    char tmpl[64];
    snprintf(tmpl, sizeof tmpl, "/tmp/pdr-%s.XXXXXX", tag);
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    close(fd);
    return tmpl;
}

// Unlike a reader that reports errors, this gives an empty string both for a missing file and for
// an empty one.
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

// Writes the bytes exactly as given and replaces earlier contents, so a test can lay down damaged
// lines.
void spit(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Fills the fields the tests don't vary with fixed values, which explains the recurring `7:10:3`
// in expected lines: generation 7, 16 KB in hexadecimal and rule 3.
PDR record(UInt32 klass, double w, UInt64 ino, const char* path, const char* pool = "system",
           const char* show = "") {
    PDR r;
    r.klass = klass;
    r.weight = w;
    r.inode = ino;
    r.generation = 7;
    r.kb = 16;
    r.rule = 3;
    r.poolId = 0;
    r.path = path;
    r.poolName = pool;
    r.show = show;
    return r;
}

// The run codes are kept outside the tests' objects, and some tests raise them on purpose, so they
// are reset on both sides of each test. The escape specs are built before any reader or writer
// uses them.
class Cand : public ::testing::Test {
protected:
    void SetUp() override {
        runcodes_reset_for_test();
        build_escape_specs(nullptr, nullptr, nullptr);
    }
    void TearDown() override { runcodes_reset_for_test(); }
};

// The key is made from the negated weight so that ascending keys give descending weights. For a
// weight of 1 the bits of -1 are bff0000000000000, and inverting them all gives 400fffffffffffff.
// For a weight of -1 the bits of +1 only get their top bit set, giving bff0000000000000.
TEST_F(Cand, WeightKeyOrdersEveryDouble) {
    struct Case {
        double w;
        const char* key;
    } cases[] = {
        {INFINITY, "000fffffffffffff"}, {1e300, "01c81bc377ff8a63"}, {100, "3fa6ffffffffffff"},
        {2.5, "3ffbffffffffffff"},      {1, "400fffffffffffff"},   {0, "8000000000000000"},
        {-1, "bff0000000000000"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // Sixteen digits with leading zeros make text order equal to numeric order, so a plain
        // text sort can order the lines by key.
        snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(mapo_double(-c.w)));
        EXPECT_STREQ(buf, c.key) << c.w;
    }
    // Keys ascend as weights descend, over the whole range.
    const double ws[] = {INFINITY, DBL_MAX, 1e300, 2.5, 1, DBL_MIN, 4.9e-324, 0.0, -0.0, -4.9e-324, -1, -DBL_MAX,
                         -INFINITY};
    // Neighbours are compared with "less or equal" because 0.0 and -0.0 share the key
    // 8000000000000000.
    for (size_t i = 0; i + 1 < sizeof ws / sizeof ws[0]; i++)
        EXPECT_LE(mapo_double(-ws[i]), mapo_double(-ws[i + 1])) << ws[i];
    // Reading back: zero comes back negative, others exactly, NaN as NaN.
    EXPECT_TRUE(std::signbit(-mapo_uint64(mapo_double(-0.0))));
    // Negative and positive zero compare equal, so this line checks the value only, and the sign
    // needs the separate check before it.
    EXPECT_EQ(-mapo_uint64(mapo_double(-0.0)), 0.0);
    for (double w : {1e300, 2.5, -1.0, 4.9e-324, -double(INFINITY)}) EXPECT_EQ(-mapo_uint64(mapo_double(-w)), w);
    // NaN is unequal even to itself, so it can't be part of the loop above.
    EXPECT_TRUE(std::isnan(mapo_uint64(mapo_double(NAN))));
}

TEST_F(Cand, LineFormatIsExact) {
    struct Case {
        PDR rec;
        const char* spec;
        std::string line;
    };
    PDR ex = record(0x6002, 1, 0x1234, "dir/a.txt");
    // The rule field holds the rule number combined with another value by exclusive or: 3 ^ a0b0c
    // gives a0b0f in the expected line.
    ex.rule = 3 ^ 0xa0b0c;
    // A negative length marks escaped text and counts the bytes after escaping. The path a,
    // newline, b has 3 bytes and is written as `-4!a\nb`, while the spec without escapes writes it
    // raw with length 3.
    PDR shown = record(0x1001, 2.5, 5, "a\nb", "p", "s\\x\n");
    // A backslash alone doesn't cause escaping, so this path keeps its length of 8 and a single
    // backslash. Only when another character forces escaping are backslashes doubled, as in the
    // show text of the record above.
    PDR plainEsc = record(1, 0, 1, "only\\esc");
    PDR empty = record(2, -1, 2, "");
    empty.poolId = 0xffffffffu;
    empty.flags = 0x4000000;
    const Case cases[] = {
        {ex, escbadsubSort, "6002:400fffffffffffff:0000000000001234:7:10:a0b0f:0:0:9!dir/a.txt:6!system"},
        {shown, escbadsubSort, "1001:3ffbffffffffffff:0000000000000005:7:10:3:0:0:-4!a\\nb:1!p;-6!s\\\\x\\n"},
        {shown, escbadsubNone, "1001:3ffbffffffffffff:0000000000000005:7:10:3:0:0:3!a\nb:1!p;4!s\\x\n"},
        {plainEsc, escbadsubSort, "0001:8000000000000000:0000000000000001:7:10:3:0:0:8!only\\esc:6!system"},
        {empty, escbadsubSort, "0002:bff0000000000000:0000000000000002:7:10:3:ffffffff:4000000:0!:6!system"},
    };
    for (const Case& c : cases) {
        fcString out, pb, sb;
        PDRal v(c.rec);
        pdr_format_line(out, v, c.spec, pb, sb);
        EXPECT_EQ(std::string(out.c_str()), c.line);
    }
}

// One line through read_buf and parse_buf.
struct Parsed {
    int readRc;
    int parseRc;
    std::string path, pool, show;
};

// Runs the two stages separately: `read_buf` takes in the line and its fixed fields, and
// `parse_buf` then splits the texts. The texts are copied out before the record goes, and the
// capture keeps messages out of the test output.
Parsed parseLine(const std::string& bytes) {
    std::string p = tempPath("line");
    spit(p, bytes);
    PDRFileListReader r(p.c_str(), escbadsubSort, false, false);
    PDRal v;
    // Zeroed because `parseRc` isn't set when the first stage fails. Callers must check `readRc`
    // first.
    Parsed out{};
    RunStreamCapture err(siderr);
    out.readRc = r.read_buf(v);
    if (out.readRc == 0) {
        out.parseRc = v.parse_buf();
        out.path = v.path;
        out.pool = v.poolName;
        out.show = v.show;
    }
    unlink(p.c_str());
    return out;
}

TEST_F(Cand, LineParserChecksEveryLength) {
    const std::string head = "0001:8000000000000000:0000000000000001:1:1:0:0:0:";
    const std::string M = PDR_CORRUPT_MARK;
    // Each tail follows the same valid fixed part. When any length is bad, all three texts become
    // the corruption mark, even a path that was fine by itself. The value -2147483648 has its own
    // case because it has no positive counterpart in 32 bits.
    struct Case {
        std::string tail;
        int parseRc;
        std::string path, pool, show;
    } cases[] = {
        {"3!abc:4!pool\n", 0, "abc", "pool", ""},
        {"3!abc:4!pool;2!hi\n", 0, "abc", "pool", "hi"},
        {"-4!a\\nb:1!p;-4!s\\\\t\n", 0, "a\nb", "p", "s\\t"},
        {"0!:0!\n", 0, "", "", ""},
        {"3!abc:4!poolX\n", 0, "abc", "pool", ""},  // any other byte ends the pool name
        {"3!abc:4!pool", 0, "abc", "pool", ""},     // last line without newline
        {"8193!x:1!p\n", 71, M, M, M},
        {"3!abc:1025!p\n", 71, M, M, M},
        {"3!abc:1!p;32769!x\n", 71, M, M, M},
        {"-2!\\\\:1!p\n", 0, "\\", "p", ""},
        {"-1!\\:1!p\n", 71, M, M, M},  // undoes to a NUL only
        {"-2147483648!x:1!p\n", 71, M, M, M},
        {"99999999999!x:1!p\n", 71, M, M, M},
        {"3!abc:-1!p\n", 71, M, M, M},
        {"400!abc:1!p\n", 71, M, M, M},           // claims more than the line holds
        {"3!abc:4!pool;900!hi\n", 71, M, M, M},
        {"3!abc", 71, M, M, M},
        {"-3!a\\b:1!p\n", 0, "ab", "p", ""},
        {"-2!a\\:1!p\n", 71, M, M, M},            // undoes to a NUL inside
        {"x!abc:1!p\n", 71, M, M, M},
    };
    for (const Case& c : cases) {
        Parsed got = parseLine(head + c.tail);
        // Damage in the texts doesn't show at this stage: the read succeeds for every tail, and
        // only the parse below can refuse it.
        ASSERT_EQ(got.readRc, 0) << c.tail;
        EXPECT_EQ(got.parseRc, c.parseRc) << c.tail;
        EXPECT_EQ(got.path, c.path) << c.tail;
        EXPECT_EQ(got.pool, c.pool) << c.tail;
        EXPECT_EQ(got.show, c.show) << c.tail;
    }
}

// The second line claims a path of 20 bytes but holds only one. The record is reused on purpose,
// since its buffer has just held twenty letters from the first line. A length check against the
// buffer instead of the line would accept those leftovers as a path.
TEST_F(Cand, ShortLineNeverReadsAnEarlierLinesBytes) {
    std::string p = tempPath("stale");
    std::string longLine = "0001:8000000000000000:0000000000000001:1:1:0:0:0:20!aaaaaaaaaaaaaaaaaaaa:4!pool\n";
    std::string shortLine = "0001:8000000000000000:0000000000000002:1:1:0:0:0:20!a\n";
    spit(p, longLine + shortLine);
    PDRFileListReader r(p.c_str(), escbadsubSort, false, false);
    PDRal v;
    ASSERT_EQ(r.read_buf(v), 0);
    EXPECT_EQ(v.parse_buf(), 0);
    ASSERT_EQ(r.read_buf(v), 0);
    EXPECT_EQ(v.parse_buf(), 71);
    // The failure stays recorded in the object, together with the index of the text that failed,
    // so it can be reported later.
    EXPECT_TRUE(v.parseFailed);
    EXPECT_EQ(v.failIndex, 20);
    // A consumer that needs the texts refuses it through the list's error policy.
    RunStreamCapture err(siderr);
    // Parsing only noted the damage. This call prints the service index and raises the warning
    // code to 71.
    EXPECT_EQ(v.refuse_if_corrupt(), 71);
    EXPECT_NE(err.text().find("Service index: 20"), std::string::npos);
    EXPECT_EQ(get_warn_rc(), 71);
    unlink(p.c_str());
}

TEST_F(Cand, LineReaderFixedPartAndEndMarks) {
    // A line starting with an exclamation mark ends the list just as the end of the file does, and
    // what follows it isn't read. The last case has a key of 17 digits, which must not be cut to
    // 16 and accepted.
    struct Case {
        std::string bytes;
        int rc;
        int index;  // service index printed, 0 for none
    } cases[] = {
        {"!\nmore junk\n", 42, 0},
        {"", 42, 0},
        {"zz\n", 71, 13},
        {"0001:8000000000000000:00\n", 71, 11},
        {"0001:8000000000000000:0000000000000001:1:1:0:0:0\n", 71, 11},
        {"0001:80000000000000001:0000000000000001:1:1:0:0:0:0!:0!\n", 71, 11},  // key wider than 16
    };
    for (const Case& c : cases) {
        std::string p = tempPath("fixed");
        spit(p, c.bytes);
        PDRFileListReader r(p.c_str(), escbadsubSort, false, false);
        PDRal v;
        RunStreamCapture err(siderr);
        EXPECT_EQ(r.read_buf(v), c.rc) << c.bytes;
        if (c.index) {
            EXPECT_NE(err.text().find("Service index: " + std::to_string(c.index) + "\n"), std::string::npos)
                << c.bytes << err.text();
        }
        unlink(p.c_str());
    }
}

// `read` takes the fields one by one from the stream, so damage in the texts is reported at once.
// The index tells where: 10 or 11 in the fixed part, 20 the path, 30 the separator after it, 40
// the pool name, 50 and 60 the show text, and 90 the end of the line. This reader is stricter than
// the line parser, which lets an odd byte after the pool name pass.
TEST_F(Cand, FieldReaderCorruptions) {
    const std::string head = "0001:8000000000000000:0000000000000001:1:1:0:0:0:";
    struct Case {
        std::string bytes;
        int rc;
        int index;
    } cases[] = {
        {head + "3!abc:1!p\n", 0, 0},
        {"!\n", 42, 0},
        {"", 42, 0},
        {"?\n", 71, 11},
        {"0001:80:\n", 71, 10},
        {head + "x", 71, 10},
        {head + "8193!", 71, 20},
        {head + "-2147483648!x", 71, 20},
        {head + "99999999999!x", 71, 10},
        {head + "5!ab", 71, 20},
        {head + "-1!\\:1!p\n", 71, 20},
        {head + "3!abc;1!p\n", 71, 30},
        {head + "3!abc:1026!p\n", 71, 40},
        {head + "3!abc:-1!p\n", 71, 40},
        {head + "3!abc:1!p;x\n", 71, 50},
        {head + "3!abc:1!p;32769!", 71, 60},
        {head + "3!abc:1!p;5!ab\n", 71, 60},
        {head + "3!abc:1!pX\n", 71, 90},
    };
    for (const Case& c : cases) {
        std::string p = tempPath("field");
        spit(p, c.bytes);
        PDRFileListReader r(p.c_str(), escbadsubSort, false, false);
        PDRal v;
        RunStreamCapture err(siderr);
        EXPECT_EQ(r.read(v), c.rc) << c.bytes;
        // Index 0 means that no message is expected, but for those cases only the return code is
        // checked.
        if (c.index) {
            EXPECT_NE(err.text().find("Service index: " + std::to_string(c.index) + "\n"), std::string::npos)
                << c.bytes << " got " << err.text();
        }
        unlink(p.c_str());
    }
}

// Writes records through a writer over the file, then reads them with every
// reader and compares the fields.
std::vector<PDR> mixedRecords() {
    // The records aren't in sorted order and needn't be, as readers return them in file order.
    // Between them they hold newlines, carriage returns, backslashes, an empty path, and infinite,
    // zero and negative weights.
    std::vector<PDR> rs;
    rs.push_back(record(0x2000, 2.5, 9, "a/b c", "system", "show me"));
    rs.push_back(record(0x1001, INFINITY, 3, "line\nbreak", "gold", "two\nlines\\"));
    rs.push_back(record(0x1001, 100, 4, "back\\slash", "gold"));
    rs.push_back(record(0x1001, 0, 2, "", "p"));
    rs.push_back(record(0x1001, 100, 1, "cr\rhere", "gold", "\r"));
    rs.push_back(record(0x1001, -3, 8, "neg", "gold"));
    return rs;
}

// The second record isn't const because its text accessors may have to parse first: after
// `read_buf` alone the texts are still unsplit. Going through the accessors lets one comparison
// serve both ways of reading.
void expectSame(const PDR& a, PDRal& b) {
    EXPECT_EQ(a.klass, b.klass);
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.generation, b.generation);
    EXPECT_EQ(a.kb, b.kb);
    EXPECT_EQ(a.rule, b.rule);
    EXPECT_EQ(a.poolId, b.poolId);
    EXPECT_EQ(a.flags, b.flags);
    // A zero weight always comes back as negative zero, so an ordinary comparison would hide the
    // sign.
    if (a.weight == 0)
        EXPECT_TRUE(b.weight == 0 && std::signbit(b.weight));
    else
        EXPECT_EQ(a.weight, b.weight);
    EXPECT_STREQ(a.path.c_str(), b.d_path_buf());
    EXPECT_STREQ(a.poolName.c_str(), b.pool_buf());
    EXPECT_STREQ(a.show.c_str(), b.show_buf());
}

TEST_F(Cand, RoundTripThroughEveryReader) {
    std::vector<PDR> rs = mixedRecords();
    std::string p = tempPath("rt");
    {
        // The block ends the writer before any reader opens the file.
        PDRFileListWriter w(nullptr, p.c_str(), escbadsubSort, false, false, "w", false);
        for (const PDR& r : rs) ASSERT_EQ(w.write(r), 0);
        EXPECT_EQ(w.get_count_writes(), rs.size());
        // Writes the end mark, at which the readers answer 42. It is not a record, so the read
        // counts further down still equal the number of records.
        w.writeEOS();
        EXPECT_EQ(w.close(), 0);
    }
    // Modes 0 and 1 read the same file by field and by line, mode 2 goes through a sequence of
    // files, and mode 3 reads the output of a command through a pipe.
    for (int mode = 0; mode < 4; mode++) {
        PDRFileListReader* r;
        StringVctrSeq seq;
        seq.append(p.c_str());
        if (mode == 2)
            r = new PDRMultiFileReader(&seq, escbadsubSort, false);
        else if (mode == 3)
            r = new PDRFileListReader(("cat " + p).c_str(), escbadsubSort, false, true);
        else
            r = new PDRFileListReader(p.c_str(), escbadsubSort, false, false);
        for (const PDR& want : rs) {
            PDRal v;
            ASSERT_EQ(mode == 1 ? r->read_buf(v) : r->read(v), 0) << mode;
            expectSame(want, v);
        }
        PDRal v;
        EXPECT_EQ(mode == 1 ? r->read_buf(v) : r->read(v), 42);
        EXPECT_EQ(r->get_count_reads(), rs.size());
        EXPECT_EQ(r->close(), 0);
        delete r;
    }
    unlink(p.c_str());
}

// The character ending a record tells whether its bunch goes on: carriage return for more to come,
// newline for the last. Both ends must set the same pair, or the reader would misjudge the flag or
// the end of a record.
TEST_F(Cand, SocketStreamWithCarriageReturnBunches) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::vector<PDR> rs = mixedRecords();
    // Writing and reading run at the same time, so the writer can't get stuck on a full socket
    // buffer with nobody emptying it.
    std::thread writer([&] {
        WorkFile conn;
        conn.reopen(sv[0], "helper", "w", false);
        conn.setEOR('\n', '\r');
        conn.setSpec(escbadsubSort);
        // Sends each record on as soon as it is written instead of leaving it in the buffer until
        // the close.
        conn.setFlushEachRecord(true);
        PDRFileListWriter w(nullptr, conn);
        // Three records of one file, chained by writeA/writeB.
        for (size_t i = 0; i < 3; i++) {
            PDRal v(rs[i]);
            // `writeA` and `writeB` form a pair: the result of the first is passed to the second,
            // along with whether more of the bunch follows. With three records the flag is true,
            // true, false.
            int rc = w.writeA(v);
            w.writeB(rc, i < 2);
        }
        w.writeCorr(7);
        PDRal v(rs[3]);
        w.write(v);
        w.writeEOS();
        conn.close();
        close(sv[0]);
    });
    WorkFile in;
    in.reopen(sv[1], "master", "r", false);
    in.setEOR('\n', '\r');
    in.setSpec(escbadsubSort);
    PDRFileListReader r(in);
    for (size_t i = 0; i < 3; i++) {
        PDRal v;
        ASSERT_EQ(r.read(v), 0);
        expectSame(rs[i], v);
        EXPECT_EQ(v.moreInBunch, i < 2);
    }
    int slot = -1;
    // The slot mark has no place among the record fields, so the reader must ask for it at exactly
    // the point where the writer put it, here between the third and fourth record.
    EXPECT_EQ(r.readCorr(slot), 0);
    EXPECT_EQ(slot, 7);
    PDRal v;
    ASSERT_EQ(r.read(v), 0);
    expectSame(rs[3], v);
    EXPECT_EQ(r.read(v), 42);
    writer.join();
    in.close();
    close(sv[1]);
}

TEST_F(Cand, SlotMarks) {
    struct Case {
        std::string bytes;
        int rc, slot;
        bool corrupt;
    } cases[] = {
        {"(12)", 0, 12, false}, {"", 42, -1, false}, {"!\n", 42, -1, false},
        {"(x)", 71, -1, true},  {"zz", 71, -1, true}, {"(99999999999)", 71, -1, true},
    };
    for (const Case& c : cases) {
        std::string p = tempPath("slot");
        spit(p, c.bytes);
        PDRFileListReader r(p.c_str(), escbadsubSort, false, false);
        // Starts at a value no case expects, so the -1 after a failure or at the end must come
        // from the call itself.
        int slot = 5;
        RunStreamCapture err(siderr);
        EXPECT_EQ(r.readCorr(slot), c.rc) << c.bytes;
        EXPECT_EQ(slot, c.slot) << c.bytes;
        // A damaged mark prints a message, while reaching the end of the list stays silent.
        EXPECT_EQ(err.text().find("Service index: 14\n") != std::string::npos, c.corrupt) << c.bytes;
        unlink(p.c_str());
    }
}

TEST_F(Cand, MultiFileReaderSequences) {
    StringVctrSeq none;
    PDRMultiFileReader empty(&none, escbadsubSort, false);
    PDRal v;
    // An empty sequence is a valid list without records: both ways of reading report the end at
    // once, with no file opened.
    EXPECT_EQ(empty.read(v), 42);
    EXPECT_EQ(empty.read_buf(v), 42);
    std::vector<std::string> files;
    StringVctrSeq seq;
    for (int f = 0; f < 3; f++) {
        files.push_back(tempPath("multi"));
        PDRFileListWriter w(nullptr, files.back().c_str(), escbadsubSort, false, false, "w", false);
        // File f holds inodes 10f + 1 and 10f + 2, so the expected numbers show both the order of
        // the files and the order within each. No end mark is written, so the reader moves on at
        // the plain end of a file.
        PDR r = record(1, 1, static_cast<UInt64>(f * 10 + 1), "x");
        w.write(r);
        r.inode++;
        w.write(r);
        seq.append(files.back().c_str());
    }
    PDRMultiFileReader m(&seq, escbadsubSort, false);
    std::vector<UInt64> got;
    while (m.read_buf(v) == 0) got.push_back(v.inode);
    EXPECT_EQ(got, (std::vector<UInt64>{1, 2, 11, 12, 21, 22}));
    // The sequence given was cloned: its own position is untouched.
    EXPECT_EQ(seq.next(), 0);
    EXPECT_STREQ(seq.ptr(), files[0].c_str());
    for (auto& f : files) unlink(f.c_str());
}

TEST_F(Cand, WriterPassesUnparsedLinesThroughAndSerialisesSharedWrites) {
    std::string in = tempPath("in"), out = tempPath("out");
    // The two spaces before the path length would not be produced by the formatter. Finding them
    // in the output shows that a line whose texts were never parsed is copied as it was read, not
    // formatted again.
    std::string line = "0001:8000000000000000:0000000000000001:1:1:0:0:0:  3!odd spacing kept:1!p\n";
    spit(in, line);
    PDRFileListReader r(in.c_str(), escbadsubSort, false, false);
    PDRal v;
    ASSERT_EQ(r.read_buf(v), 0);
    {
        PDRFileListWriter w(nullptr, out.c_str(), escbadsubSort, false, false, "w", false);
        EXPECT_EQ(w.write(v), 0);
    }
    EXPECT_EQ(slurp(out), line);
    // Several threads through one shared writer: whole lines only.
    {
        PDRFileListWriter w(nullptr, out.c_str(), escbadsubSort, false, false, "w", false);
        // Sharing is switched on before the threads start, as the setting itself is part of what
        // they rely on.
        w.set_sharing(true);
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; t++)
            ts.emplace_back([&w, t] {
                for (int i = 0; i < 200; i++) {
                    PDR r = record(1, t, static_cast<UInt64>(i), "some/longer/path/name", "pool", "show text");
                    w.write(r);
                }
            });
        for (auto& t : ts) t.join();
        EXPECT_EQ(w.get_count_writes(), 800u);
    }
    PDRFileListReader back(out.c_str(), escbadsubSort, false, false);
    int n = 0;
    while (back.read(v) == 0) n++;
    EXPECT_EQ(n, 800);
    unlink(in.c_str());
    unlink(out.c_str());
}

TEST_F(Cand, FileListLines) {
    std::string p = tempPath("fl");
    struct Case {
        // The expected line begins with inode and generation, then has the label and show text,
        // then two dashes and the path. Backslashes are doubled here even when nothing else needs
        // escaping, unlike in candidate lines.
        PDR rec;
        const char* label;
        std::string line;
    } cases[] = {
        {record(1, 1, 5, "/fs/a b"), "x", "5 7 0 x  -- /fs/a b\n"},
        {record(1, 1, 6, "dir/back\\slash", "p", "s\\w"), "", "6 7 0  s\\\\w -- /root/dir/back\\\\slash\n"},
        {record(1, 1, 7, "nl\nin"), "L", "7 7 0 L  -- /root/nl\\nin\n"},
        {record(1, 1, 8, "."), "L", "8 7 0 L  -- /root\n"},
    };
    for (const Case& c : cases) {
        {
            PDRFileListWriter w(nullptr, p.c_str(), escbadsubList, false, false, "w", false);
            // Put in front of relative paths only. An absolute path stays as it is, and a path of
            // "." becomes the root itself with no slash and dot added.
            w.rootPath = "/root";
            PDRal v(c.rec);
            EXPECT_EQ(w.fprintFilelist(v, c.label), 0);
        }
        EXPECT_EQ(slurp(p), c.line);
    }
    // A percent encoder, and the whole candidate line for "prepare".
    {
        PDRFileListWriter w(nullptr, p.c_str(), escbadsubList, false, false, "w", false);
        PercyEncoder pe("");
        // The encoder applies to the path only, and it turns the slash into `%2F` as well as the
        // space into `%20`.
        w.setEncoder(&pe, false);
        PDR r = record(1, 1, 9, "/a b");
        PDRal v(r);
        w.fprintFilelist(v, "t");
    }
    EXPECT_EQ(slurp(p), "9 7 0 t  -- %2Fa%20b\n");
    {
        PDRFileListWriter w(nullptr, p.c_str(), escbadsubList, false, false, "w", false);
        Encoder id;
        // With true as the second argument the whole candidate line is written instead of the
        // short list line, so the label doesn't appear.
        w.setEncoder(&id, true);
        PDR r = record(1, 1, 9, "/a b");
        PDRal v(r);
        w.fprintFilelist(v, "t");
    }
    EXPECT_EQ(slurp(p), "0001:400fffffffffffff:0000000000000009:7:10:3:0:0:4!/a b:6!system\n");
    // A record whose texts are corrupt: nothing written, 71.
    std::string bad = tempPath("bad");
    // The fixed part is valid, so `read_buf` accepts the line. The false length of 20 comes to
    // light only when the list writer needs the path.
    spit(bad, "0001:8000000000000000:0000000000000002:1:1:0:0:0:20!a\n");
    PDRFileListReader r(bad.c_str(), escbadsubSort, false, false);
    PDRal v;
    ASSERT_EQ(r.read_buf(v), 0);
    {
        PDRFileListWriter w(nullptr, p.c_str(), escbadsubList, false, false, "w", false);
        RunStreamCapture err(siderr);
        EXPECT_EQ(w.fprintFilelist(v, "t"), 71);
    }
    // Opening the file for writing emptied it, so an empty result means that neither this record
    // nor the earlier case left anything.
    EXPECT_EQ(slurp(p), "");
    unlink(p.c_str());
    unlink(bad.c_str());
}

TEST_F(Cand, StreamInterfaceBaseAnswers) {
    GXRExecutor ex;
    // Writing to the base class only counts. The collection then adds these counts to the caller's
    // totals, 10 + 3 = 13 done and 20 + 1 + 2 = 23 not done, and sets them to zero so that a
    // second collection can't add them twice.
    for (int i = 0; i < 3; i++) ex.write(GXR());
    ex.failed = 1;
    ex.skipped = 2;
    int done = 10, notDone = 20;
    EXPECT_EQ(ex.error_collection(done, notDone), 1);
    EXPECT_EQ(done, 13);
    EXPECT_EQ(notDone, 23);
    EXPECT_EQ(ex.done + ex.failed + ex.skipped, 0u);
    // The base class answers 38 for each operation it doesn't carry out, so a derived writer that
    // forgets to override one gets an error instead of silent loss.
    PDRWriterAB ab("/root");
    PDRal v;
    EXPECT_EQ(ab.writeA(v), 38);
    EXPECT_EQ(ab.writeB(0, false), 38);
    EXPECT_EQ(ab.write(v), 38);
    EXPECT_EQ(ab.rename("x"), 38);
    EXPECT_STREQ(ab.get_filepathname("."), "/root");
    EXPECT_STREQ(ab.get_filepathname(""), "/root");
    EXPECT_STREQ(ab.get_filepathname("a/b"), "/root/a/b");
    EXPECT_STREQ(ab.get_filepathname("/abs"), "/abs");
    EXPECT_STREQ(ab.get_filename(), "PDRWriterXHelper");
    std::string p = tempPath("cnt");
    spit(p, "0001:8000000000000000:0000000000000001:1:1:0:0:0:0!:0!\n");
    PDRFileListReader r(p.c_str(), escbadsubSort, false, false);
    StatCounter shared;
    // Once a shared counter is set, reads are counted there and the reader's own count stays at 0.
    // `get_count_reads` follows whichever is in use, so callers needn't know.
    r.set_StatCounter(&shared);
    ASSERT_EQ(r.read(v), 0);
    EXPECT_EQ(r.pr_reads, 0u);
    EXPECT_EQ(shared.stat_value(), 1u);
    EXPECT_EQ(r.get_count_reads(), 1u);
    unlink(p.c_str());
}

// Several threads draw from one source. Once one read meets the end, every later read must answer
// 42 without touching the source again, and only `setPos` lifts this and starts again from the
// first record.
TEST_F(Cand, SharedSourceEndIsStickyUntilSetPos) {
    std::string p = tempPath("shared");
    spit(p, "0001:8000000000000000:0000000000000001:1:1:0:0:0:1!a:0!\n!\n");
    PDRFileListReader src(p.c_str(), escbadsubSort, false, false);
    CondyThing cond;
    GXRGenShared sh(&src, &cond);
    ThreadThing tt("reader");
    PDR rec;
    EXPECT_EQ(sh.read(tt, rec), 0);
    EXPECT_STREQ(rec.path.c_str(), "a");
    EXPECT_EQ(sh.read(tt, rec), 42);
    std::vector<int> answers(4, -1);
    std::vector<std::thread> ts;
    // Each thread writes to its own element, so the answers need no lock. They are compared only
    // after all the joins.
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&, i] {
            ThreadThing t("t", i);
            PDR x;
            answers[i] = sh.read(t, x);
        });
    for (auto& t : ts) t.join();
    for (int a : answers) EXPECT_EQ(a, 42);
    EXPECT_EQ(sh.final_rc(), 42);
    EXPECT_EQ(sh.setPos(0), 0);
    EXPECT_EQ(sh.read(tt, rec), 0);
    unlink(p.c_str());
}

// A table-driven policy for the display writer.
struct FakeRule {
    int type, kind, pool;
    const char *to, *from, *compress, *label;
};
class FakePolicy : public PdrPolicyView {
public:
    std::vector<FakeRule> rules;
    // Records carry their rule number combined with this value by exclusive or, so the writer must
    // apply it again to find the rule: with 0x123, rule 2 is stored as 0x121.
    UInt32 hash = 0x123;
    int ruleCount() const override { return static_cast<int>(rules.size()); }
    UInt32 policyHash() const override { return hash; }
    int ruleType(int r) const override { return rules[r].type; }
    int ruleKind(int r) const override { return rules[r].kind; }
    int rulePoolIndex(int r) const override { return rules[r].pool; }
    const char* ruleTo(int r) const override { return rules[r].to; }
    const char* ruleFromKey(int r) const override { return rules[r].from; }
    const char* ruleCompress(int r) const override { return rules[r].compress; }
    const char* ruleShowLabel(int r) const override { return rules[r].label; }
    // Only position 2 has a real name, so a wrong position shows up as a question mark in the
    // output.
    const char* groupPoolMember(int, int position) const override { return position == 2 ? "silver" : "?"; }
};

// Runs the records through one display writer and returns the printed text. `lastRc` keeps the
// result of the last record only, so callers who check it pass a single record.
std::string display(FakePolicy& pol, std::vector<PDR> recs, UInt32 verb, int* lastRc = nullptr) {
    // The verbosity is a global, so it is set back to 0 before returning. Otherwise later tests
    // would print too.
    verbflags = verb;
    Inode2DirPathname resolver;
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    {
        // The block destroys the writer while its stream is still open.
        PDRWriterDisplay d("/fs", resolver, out, &pol);
        for (PDR& r : recs) {
            PDRal v(r);
            int rc = d.write(v);
            if (lastRc) *lastRc = rc;
        }
        EXPECT_EQ(d.get_count_writes(), recs.size());
    }
    // The buffer and length of a memory stream are valid only after a flush or close, so closing
    // must come before the text is copied. The buffer then belongs to the caller and has to be
    // freed.
    fclose(out);
    std::string s(buf, len);
    free(buf);
    verbflags = 0;
    return s;
}

TEST_F(Cand, DisplayLines) {
    FakePolicy pol;
    pol.rules = {
        {3, 2, 0, "b", "", "z", ""},      // 0 MIGRATE
        {4, 1, 1, "", "", "", ""},        // 1 DELETE from an external pool
        {9, 5, 2, "mylist", "", "", "S"}, // 2 LIST
        {14, 8, 0, "k2", "k1", "", ""},   // 3 CHANGE ENCRYPTION
        {3, 4, 3, "", "", "", ""},        // 4 MIGRATE of kind RECALL
        {3, 7, 4, "grp", "", "", ""},     // 5 MIGRATE to a group pool
        {20, 0, 0, "", "", "", ""},       // 6 no display
    };
    auto rec = [&](int rule, double w, const char* path, const char* show = "") {
        PDR r = record(0x1001, w, 1, path, "system", show);
        // Rule 99 lies beyond the table and is printed as UNKNOWN with result 33. Rule 6 exists
        // but has a type with no display, which prints the same word and still returns 0.
        r.rule = static_cast<UInt32>(rule) ^ pol.hash;
        return r;
    };
    PDR pre = rec(0, 1, "f");
    pre.klass = 0x3000;
    // The 2 placed from bit 31 upward is printed as `REPLICATE(2)`.
    pre.flags = (2ULL << 31) | (1ULL << 37);
    PDR comp = rec(0, 1, "g");
    // Bit 46 adds the compression taken from the rule. The record before uses the same rule
    // without this bit, and its line has no COMPRESS part.
    comp.flags = 1ULL << 46;
    PDR grp = rec(5, 1, "h");
    // For a group pool the low part of this field is the member's position, so 2 selects "silver"
    // and the target reads `grp/silver`.
    grp.klass = 2;
    struct Case {
        PDR r;
        std::string line;
        int rc;
    } cases[] = {
        {pre, "WEIGHT(1.000000) MIGRATE /fs/f PREMIGRATE TO POOL b REPLICATE(2)\n", 0},
        {comp, "WEIGHT(1.000000) MIGRATE /fs/g TO POOL b COMPRESS(z)\n", 0},
        {grp, "WEIGHT(1.000000) MIGRATE /fs/h TO POOL grp/silver\n", 0},
        {rec(1, 2, "d"), "WEIGHT(2.000000) DELETE /fs/d FROM EXTERNAL POOL \n", 0},
        {rec(2, 0.5, "l"), "WEIGHT(0.500000) LIST 'mylist' /fs/l\n", 0},
        {rec(2, 0.5, "l", "why"), "WEIGHT(0.500000) LIST 'mylist' /fs/l SHOW(S why)\n", 0},
        {rec(3, 1, "/abs"), "WEIGHT(1.000000) CHANGE ENCRYPTION KEYS /abs FROM k1 TO k2\n", 0},
        {rec(4, 1, "r"), "WEIGHT(1.000000) MIGRATE /fs/r FROM EXTERNAL POOL \n", 0},
        {rec(6, 1, "u"), "[X] WEIGHT(1.000000) UNKNOWN /fs/u\n", 0},
        {rec(99, 1, "x"), "[X] WEIGHT(1.000000) UNKNOWN /fs/x\n", 33},
        {rec(1, -0.0, "z"), "WEIGHT(-0.000000) DELETE /fs/z FROM EXTERNAL POOL \n", 0},
    };
    for (const Case& c : cases) {
        int rc = -1;
        EXPECT_EQ(display(pol, {c.r}, 2, &rc), c.line);
        EXPECT_EQ(rc, c.rc) << c.line;
    }
    // Below -L 2 nothing is printed, yet every record counts.
    EXPECT_EQ(display(pol, {rec(1, 1, "a"), rec(2, 1, "b")}, 1), "");
}

TEST_F(Cand, TestBunchHoldsABunchUntilItsLastRecord) {
    FakePolicy pol;
    pol.rules = {{4, 4, 0, "", "", "", ""}};
    verbflags = 2;
    Inode2DirPathname resolver;
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    PDRWriterDisplay d("/fs", resolver, out, &pol);
    // Sits in front of the display writer and passes records on to it only when a bunch is
    // complete.
    PDRWriterTestBunch tb("/fs", resolver, &d);
    // Records 0 and 1 say that more follows and are held back. Record 2 ends the bunch, so three
    // lines appear together, and record 3 is a bunch of its own.
    const bool marks[] = {true, true, false, false};
    size_t lengths[4];
    for (int i = 0; i < 4; i++) {
        PDR r = record(1, 1, static_cast<UInt64>(i), std::to_string(i).c_str());
        r.rule = 0 ^ pol.hash;
        r.inBunch = marks[i];
        PDRal v(r);
        EXPECT_EQ(tb.write(v), 0);
        // The stream updates its length only on a flush, so without this the lengths noted below
        // would be out of date.
        fflush(out);
        lengths[i] = len;
    }
    EXPECT_EQ(lengths[0], 0u);
    EXPECT_EQ(lengths[1], 0u);
    EXPECT_GT(lengths[2], 0u);
    EXPECT_GT(lengths[3], lengths[2]);
    EXPECT_EQ(tb.get_count_writes(), 4u);
    fclose(out);
    std::string s(buf, len);
    free(buf);
    EXPECT_EQ(s,
              "WEIGHT(1.000000) DELETE /fs/0\nWEIGHT(1.000000) DELETE /fs/1\nWEIGHT(1.000000) DELETE /fs/2\n"
              "WEIGHT(1.000000) DELETE /fs/3\n");
    verbflags = 0;
}

TEST_F(Cand, WriterArray) {
    // An array without writers must still answer for its name, and there is no first element to
    // ask.
    PDRarrayFileWriter none(0, new PDRFileListWriter*[0]);
    EXPECT_STREQ(none.instanceName(), "_na_");
    std::string a = tempPath("arr"), b = tempPath("arr");
    // Nothing here deletes the writers or this array after they are handed over: the array writer
    // takes charge of both.
    PDRFileListWriter** ws = new PDRFileListWriter*[2];
    ws[0] = new PDRFileListWriter(nullptr, a.c_str(), escbadsubSort, false, false, "w", false);
    ws[1] = new PDRFileListWriter(nullptr, b.c_str(), escbadsubSort, false, false, "w", false);
    {
        PDRarrayFileWriter arr(2, ws);
        EXPECT_STREQ(arr.instanceName(), a.c_str());
        EXPECT_EQ(arr.close(), 0);
        // Set after the close, so the files are removed when the array writer is destroyed at the
        // end of the block, which is why the checks stand outside it.
        arr.set_autorm(true);
    }
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
}

}  // namespace
