// ctest-label: rt.fc
// fcString: buffer and growth rules, formatted append (one or two passes),
// tokens, escaping, reading files and descriptors; the output streams and
// fcRC. A counting printf conversion shows how often appendf formats.
#include "pc/fc/fcstring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <printf.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <wchar.h>

#include "classes/basic/loghooks.h"

namespace {

// "%W" writes widths[pass] 'x' characters and counts the passes.
int formatPasses = 0;
// Index 0 is the width for the first formatting pass, index 1 for the second and any later one.
// Different values let a test make the two passes disagree.
int passWidths[2] = {0, 0};

// The returned width is what printf adds to its character count, so it has to match the number of
// characters really put into the stream.
int countingHandler(FILE* stream, const struct printf_info*, const void* const*) {
    int width = passWidths[formatPasses < 2 ? formatPasses : 1];
    formatPasses++;
    for (int i = 0; i < width; i++) fputc('x', stream);
    return width;
}

// Returning 0 tells printf that the conversion consumes no arguments, so the 0 that appendCounted
// passes along is never read.
int countingArginfo(const struct printf_info*, size_t, int*, int*) { return 0; }

// Registration happens during static initialization, before a test can format with "%W". The
// result is kept so that a test can assert it instead of failing later with puzzling widths.
const bool countingRegistered =
    register_printf_specifier('W', countingHandler, countingArginfo) == 0;

// The format is a variable so that the compiler does not check "%W".
int appendCounted(fcString& s, int firstWidth, int secondWidth) {
    // The counter must go back to 0 before each call, because it also selects the width; a
    // leftover count would make the first pass use the second width.
    formatPasses = 0;
    passWidths[0] = firstWidth;
    passWidths[1] = secondWidth;
    const char* format = "%W";
    return s.appendf(format, 0);
}

// Builds from the counted length, not up to the first NUL, so comparisons through this helper also
// cover embedded NUL bytes.
std::string str(const fcString& s) { return std::string(s.c_str(), size_t(s.length())); }

}  // namespace

TEST(FcStringBuffer, NullSourceGivesNoBuffer) {
    fcString s(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s[0], '\0');
    EXPECT_TRUE(s == "");
    EXPECT_TRUE(s == fcString(""));
    EXPECT_EQ(s.compare(static_cast<const char*>(nullptr)), 0);
    s.set("abc", 0);
    s.set(nullptr, 5);
    s.append("x", 0);
    s.append(nullptr, 3);
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.capacity(), 0) << "nothing may be allocated for empty sources";
    fcString fromNullLen(nullptr, 4);
    EXPECT_EQ(fromNullLen.capacity(), 0);
}

// Empty and null sources clear the text but do not release the block, so a string that is emptied
// and refilled keeps its capacity.
TEST(FcStringBuffer, EmptyRangeKeepsTheBuffer) {
    fcString s;
    s.setCapacity(1000, fcString::discard);
    s.set("abc", 3);
    s.set("abc", 0);
    EXPECT_EQ(s.capacity(), 1000);
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(s.c_str(), "");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.capacity(), 1000);
}

TEST(FcStringBuffer, SetGrowsOnlyWhenTooSmall) {
    fcString s;
    s.setCapacity(50, fcString::discard);
    s.set("0123456789", 10);
    EXPECT_EQ(s.capacity(), 50) << "a larger buffer is never given up by set";
    // Unlike append, set grows to exactly the requested size: 60 bytes give a capacity of 60, not
    // 90.
    s.set(std::string(60, 'y').c_str(), 60);
    EXPECT_EQ(s.capacity(), 60);
    EXPECT_EQ(str(s), std::string(60, 'y'));
}

// When the new length does not fit, the capacity becomes that length times 3/2, rounded down: 10
// gives 15, 20 gives 30, 1 gives 1. In the last case 14 bytes have already made room for 21, so
// the fifteenth byte causes no growth.
TEST(FcStringBuffer, AppendGrowsByHalf) {
    struct Case {
        const char* why;
        int before;  // bytes already appended
        int add;
        int capacity;
    } cases[] = {
        {"first append of 10 bytes", 0, 10, 15},
        {"10 more do not fit 15", 10, 10, 30},
        {"one byte on an empty string", 0, 1, 1},
        {"a byte that still fits", 14, 1, 21},  // 14 -> cap 21; 15 fits
    };
    for (const Case& c : cases) {
        fcString s;
        if (c.before) s.append(std::string(size_t(c.before), 'a').c_str(), c.before);
        s.append(std::string(size_t(c.add), 'b').c_str(), c.add);
        EXPECT_EQ(s.capacity(), c.capacity) << c.why;
        EXPECT_EQ(s.length(), c.before + c.add) << c.why;
        EXPECT_EQ(s.c_str()[s.length()], '\0') << c.why;
    }
}

// An oversized block is replaced only when it exceeds both n + 12345 and n x 3/2. For n = 30000
// the bounds are 42345 and 45000, so a capacity of 45000 stays and 45001 shrinks. For n = 100 the
// first bound, 12445, decides.
TEST(FcStringBuffer, KeepRuleOfReallocation) {
    struct Case {
        const char* why;
        int capacity;
        int request;
        int expected;
    } cases[] = {
        {"far larger and more than half again: replaced", 20000, 100, 100},
        {"exactly n + 12345: kept", 100 + 12345, 100, 100 + 12345},
        {"one past n + 12345 (and > 150): replaced", 100 + 12346, 100, 100},
        {"within n x 3/2 though beyond n + 12345: kept", 45000, 30000, 45000},
        {"past both bounds: replaced", 45001, 30000, 30000},
        {"equal: kept", 500, 500, 500},
        {"too small: grown", 10, 500, 500},
    };
    for (const Case& c : cases) {
        fcString s;
        s.setCapacity(c.capacity, fcString::discard);
        s.append(std::string(200, 'z').c_str(), 200);
        s.setCapacity(c.request, fcString::keep);
        EXPECT_EQ(s.capacity(), c.expected) << c.why;
        // Shrinking to 100 cuts the 200-character text to its first 100 characters, while a kept
        // or larger block holds all of it.
        int kept = 200 < c.expected ? 200 : c.expected;
        EXPECT_EQ(str(s), std::string(size_t(kept), 'z')) << c.why;
    }
    fcString d("abc");
    d.setCapacity(40000, fcString::discard);
    EXPECT_EQ(d.length(), 0) << "discard drops the text";
}

TEST(FcStringBuffer, CopiesAreDeepAndCountNulBytes) {
    const char raw[] = {'a', '\0', 'b'};
    fcString a(raw, 3);
    fcString b(a);
    EXPECT_EQ(b.length(), 3);
    EXPECT_EQ(b[2], 'b');
    EXPECT_NE(a.c_str(), b.c_str());
    b[0] = 'q';
    EXPECT_EQ(a[0], 'a');
    fcString c;
    c = a;
    EXPECT_EQ(str(c), std::string(raw, 3));
    const fcString& itself = c;
    c = itself;  // self-assignment
    EXPECT_EQ(str(c), std::string(raw, 3));
    fcString d;
    d += a;
    EXPECT_EQ(d.length(), 3) << "+= fcString appends the full counted text";
}

// In each of these calls the source lies in the block being changed. Growing may move that block
// and set may overwrite it, so the source bytes must be read correctly before the old contents are
// lost.
TEST(FcStringBuffer, SourcesInsideTheOwnText) {
    fcString s("0123456789");
    s += s;
    EXPECT_EQ(str(s), "01234567890123456789");
    s.set(s.c_str() + 15, 5);
    EXPECT_EQ(str(s), "56789");
    fcString t("abcdefghij");
    // Each round doubles the text: 10 x 2^5 = 320. The last ten characters start at 310 and would
    // show damage from any round that read a block already given up.
    for (int i = 0; i < 5; i++) t.append(t.c_str(), t.length());
    EXPECT_EQ(t.length(), 320);
    EXPECT_EQ(str(t(310)), "abcdefghij");
    fcString h("\x01\x02");
    // Two source bytes become four digits, so the text has to grow while its own start is still
    // being read.
    h.hexify_append(h.c_str(), h.length());
    EXPECT_EQ(str(h), std::string("\x01\x02") + "0102");
}

TEST(FcStringBuffer, HexifyAppend) {
    fcString s("id:");
    // The values from 0x80 up check that bytes are converted as unsigned: a sign-extended 0xff
    // would print more than two digits.
    const char bytes[] = {'\x00', '\xff', '\x1a', '\x80'};
    s.hexify_append(bytes, 4);
    EXPECT_EQ(str(s), "id:00FF1A80");
    s.hexify_append(bytes, 0);
    s.hexify_append(nullptr, 3);
    EXPECT_EQ(str(s), "id:00FF1A80");
}

// The first pass has room for 182 characters, terminator not counted. A result of 182 is therefore
// committed at once, while 183 needs a second pass into a block of exactly the measured length.
TEST(FcStringAppendf, OnePassUpTo182Characters) {
    ASSERT_TRUE(countingRegistered);
    struct Case {
        int width;
        int passes;
        int capacity;
    } cases[] = {{0, 1, 182}, {181, 1, 182}, {182, 1, 182}, {183, 2, 183}, {400, 2, 400}};
    for (const Case& c : cases) {
        fcString s;
        EXPECT_EQ(appendCounted(s, c.width, c.width), c.width);
        EXPECT_EQ(formatPasses, c.passes) << c.width;
        EXPECT_EQ(s.capacity(), c.capacity) << c.width;
        EXPECT_EQ(str(s), std::string(size_t(c.width), 'x'));
    }
}

TEST(FcStringAppendf, SparesAfterExistingText) {
    fcString s("head ");
    EXPECT_EQ(s.appendf("%d-%s", 42, "tail"), 7);
    EXPECT_EQ(str(s), "head 42-tail");
    // The spare room is added after the 5 characters already there, and it stays in the capacity
    // although only 7 characters were used.
    EXPECT_EQ(s.capacity(), 5 + 182);
    fcString big;
    big.setCapacity(20000, fcString::discard);
    appendCounted(big, 300, 300);
    EXPECT_EQ(formatPasses, 2) << "the first pass is limited to 182 whatever the room";
    // 20000 exceeds both 300 + 12345 = 12645 and 300 x 3/2 = 450, so the keep rule lets the block
    // go.
    EXPECT_EQ(big.capacity(), 300) << "the exact second pass may shrink an oversized block";
}

// The first pass measures 200. If the second one then wants 250, the measured room is too small
// and the call fails without adding text; if it writes only 190, the shorter result counts and the
// length becomes 2 + 190 = 192.
TEST(FcStringAppendf, SecondPassDisagreeing) {
    fcString s("keep");
    errno = 0;
    EXPECT_EQ(appendCounted(s, 200, 250), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(str(s), "keep");
    EXPECT_EQ(strlen(s.c_str()), 4u) << "the terminator is restored";
    fcString t("ab");
    EXPECT_EQ(appendCounted(t, 200, 190), 190) << "a shorter second pass is committed";
    EXPECT_EQ(t.length(), 192);
}

TEST(FcStringAppendf, FormatErrorLeavesTheString) {
    // An unconvertible wide character fails in the C locale after "pre" has
    // been written into the spare room.
    const wchar_t bad[] = {wchar_t(0x100), 0};
    fcString s("abc");
    const char* format = "pre%ls";
    // The partial "pre" lies beyond the old length, so the call must put the terminator back at
    // position 3. The c_str check would otherwise read "abcpre".
    EXPECT_LT(s.appendf(format, bad), 0);
    EXPECT_EQ(str(s), "abc");
    EXPECT_STREQ(s.c_str(), "abc");
    // volatile keeps the compiler from seeing that the format is null and from warning about or
    // optimizing on it.
    const char* volatile noFormat = nullptr;
    // A null format on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_LT(s.appendf(noFormat), 0);
#pragma GCC diagnostic pop
    EXPECT_EQ(str(s), "abc");
}

// The result of 150 + 1 + 150 = 301 characters is beyond the single-pass limit. The old block has
// to stay readable until the last pass is done, because both arguments are read again in each
// pass.
TEST(FcStringAppendf, ArgumentPointingIntoTheOwnText) {
    fcString s(std::string(150, 'k').c_str());
    // Both passes move the block; the arguments still point into the old one.
    EXPECT_EQ(s.appendf("%s|%s", s.c_str(), s.c_str()), 301);
    EXPECT_EQ(str(s), std::string(150, 'k') + std::string(150, 'k') + "|" + std::string(150, 'k'));
}

// The two calls form a pair: ptrForAppending reserves room and returns the address just past the
// text, the caller fills it, and didAppend commits the bytes really written. Until then the length
// does not change. A negative count commits nothing.
TEST(FcStringAppend, PtrForAppendingAndDidAppend) {
    fcString s;
    char* p = s.ptrForAppending(5);
    EXPECT_EQ(s.capacity(), 5);
    memcpy(p, "abc", 3);
    s.didAppend(3);
    EXPECT_EQ(str(s), "abc");
    s.didAppend(-1);
    EXPECT_EQ(s.length(), 3);
    p = s.ptrForAppending(10);
    EXPECT_EQ(s.capacity(), 13) << "grows to exactly length + n";
    EXPECT_EQ(p, s.c_str() + 3);
    // Length 3 plus 2 fits the 13 bytes already reserved, so this request does not shrink or grow
    // the block.
    s.ptrForAppending(2);
    EXPECT_EQ(s.capacity(), 13);
}

TEST(FcStringAppendDeathTest, DidAppendPastCapacityWithClassOne) {
    fcString s;
    s.ptrForAppending(4);
    // The death test runs the statement in a child process, so the abort does not end the test
    // program. It relies on assertion class 1 being switched on.
    EXPECT_DEATH(s.didAppend(5), "pc/fc/fcstring:797.*newlen <= s_ptr->b_capacity");
}

TEST(FcStringAppend, DidAppendPastCapacityUncheckedStaysInside) {
    UInt8 saved = AssertFlagsP[1];
    AssertFlagsP[1] = 0;
    fcString s;
    s.ptrForAppending(4);
    s.didAppend(9);
    // The flag is shared by the whole process, so it is put back at once; left at 0 it would
    // disable the checks that other tests expect. Only the length is compared, because the four
    // reserved bytes were never written.
    AssertFlagsP[1] = saved;
    EXPECT_EQ(s.length(), 4) << "the length never runs past the block";
}

TEST(FcStringReadDeathTest, AtPastTheEndIsAlwaysReported) {
    fcString s("abc");
    EXPECT_EQ(s.at(1), 'b');
    UInt8 saved = AssertFlagsP[1];
    AssertFlagsP[1] = 0;  // at() does not depend on any assertion class
    // Index 3 is already out of range for at() although a terminator is stored there. operator[]
    // answers the same index with NUL instead of aborting.
    EXPECT_DEATH(s.at(3), "pc/fc/fcstring:805.*index < length\\(\\)");
    AssertFlagsP[1] = saved;
}

TEST(FcStringRead, IndexOutsideGivesNul) {
    fcString s("abc");
    EXPECT_EQ(s[-1], '\0');
    EXPECT_EQ(s[3], '\0');
    s[7] = 'x';  // writes the shared NUL byte; the next read must not see it
    EXPECT_EQ(s[9], '\0');
    const fcString& cs = s;
    EXPECT_EQ(cs[2], 'c');
    EXPECT_EQ(cs[3], '\0');
}

TEST(FcStringRead, CompareAndOrder) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "abc", 1}, {"", "a", -1}, {nullptr, "", 0},
        {"a", nullptr, 1},
    };
    for (const Case& c : cases) {
        fcString a(c.a), b(c.b);
        int cmp = a.compare(c.b);
        // Only the sign of compare is fixed, so the result is reduced to -1, 0 or 1 before it is
        // checked. The operators are then derived from that one sign, for an fcString as well as a
        // C string on the right, with null ordered like the empty text.
        EXPECT_EQ((cmp > 0) - (cmp < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(a == b, c.sign == 0);
        EXPECT_EQ(a != b, c.sign != 0);
        EXPECT_EQ(a < b, c.sign < 0);
        EXPECT_EQ(a <= b, c.sign <= 0);
        EXPECT_EQ(a > b, c.sign > 0);
        EXPECT_EQ(a >= b, c.sign >= 0);
        EXPECT_EQ(a == c.b, c.sign == 0);
        EXPECT_EQ(a < c.b, c.sign < 0);
        EXPECT_EQ(a >= c.b, c.sign >= 0);
    }
    fcString inner("ab\0cd", 5);
    EXPECT_TRUE(inner == "ab") << "C-string comparison stops at the first NUL";
}

// A count that runs past the end is cut to the rest, as in (3, 10) giving "lo". A negative
// position or count, or a position at the end, gives an empty result; a negative position is not
// counted from the end.
TEST(FcStringRead, Substrings) {
    struct Case {
        int pos;
        int n;  // -100: the one-argument form
        const char* expected;
    } cases[] = {
        {3, 10, "lo"}, {0, 5, "hello"}, {1, 3, "ell"}, {5, 1, ""}, {-1, 2, ""}, {0, 0, ""},
        {2, -1, ""},   {1, -100, "ello"}, {4, -100, "o"}, {5, -100, ""}, {-2, -100, ""},
    };
    fcString hello("hello");
    for (const Case& c : cases) {
        fcString sub = c.n == -100 ? hello(c.pos) : hello(c.pos, c.n);
        EXPECT_EQ(str(sub), c.expected) << c.pos << "," << c.n;
        if (!*c.expected) {
            EXPECT_EQ(sub.capacity(), 0) << "empty substrings have no buffer";
        }
    }
    EXPECT_EQ(fcString()(0, 3).length(), 0);
}

// Each call skips leading delimiters, takes the bytes up to the next one and moves cursor and
// count forward together. From ",,ab,c" the first call passes 2 + 2 bytes, which leaves offset 4
// and 2 remaining; the next skips the comma and takes "c". The old token text is replaced even
// when nothing is left.
TEST(FcStringParse, FromNextToken) {
    const char text[] = ",,ab,c";
    const char* cursor = text;
    int remaining = 6;
    fcString tok("old");
    tok.fromNextToken(&cursor, &remaining, ',');
    EXPECT_EQ(str(tok), "ab");
    EXPECT_EQ(cursor, text + 4) << "left at the delimiter that ended the token";
    EXPECT_EQ(remaining, 2);
    tok.fromNextToken(&cursor, &remaining, ',');
    EXPECT_EQ(str(tok), "c");
    EXPECT_EQ(remaining, 0);
    tok.fromNextToken(&cursor, &remaining, ',');
    EXPECT_EQ(tok.length(), 0);
    EXPECT_EQ(cursor, text + 6);

    struct Case {
        const char* why;
        const char* text;
        int len;
        const char* token;
        int tokenLen;
        int offset;
        int remaining;
    } cases[] = {
        {"only delimiters", ",,", 2, "", 0, 2, 0},
        {"no delimiter", "abc", 3, "abc", 3, 3, 0},
        {"the count bounds the scan", "abcdef", 2, "ab", 2, 2, 0},
        {"NUL bytes are ordinary", "a\0b,c", 5, "a\0b", 3, 3, 2},
        {"nothing left", "abc", 0, "", 0, 0, 0},
        {"negative count", "abc", -4, "", 0, 0, -4},
    };
    for (const Case& c : cases) {
        const char* cur = c.text;
        int rem = c.len;
        fcString t("x");
        t.fromNextToken(&cur, &rem, ',');
        EXPECT_EQ(str(t), std::string(c.token, size_t(c.tokenLen))) << c.why;
        EXPECT_EQ(cur - c.text, c.offset) << c.why;
        EXPECT_EQ(rem, c.remaining) << c.why;
    }
    // With a null cursor the token is emptied and the count is left as it was.
    const char* nullCursor = nullptr;
    int rem = 3;
    tok = "x";
    tok.fromNextToken(&nullCursor, &rem, ',');
    EXPECT_EQ(tok.length(), 0);
    EXPECT_EQ(rem, 3);
}

// The escape character goes before each special and before each occurrence of itself, so "a,b^c"
// becomes "a^,b^^c". Texts and expectations are std::string with explicit lengths so that embedded
// NUL bytes survive.
TEST(FcStringParse, Escape) {
    struct Case {
        const char* why;
        std::string text;
        std::string specials;
        std::string esc;
        std::string expected;
    } cases[] = {
        {"special and escape character", "a,b^c", ",", "^", "a^,b^^c"},
        {"several specials", "a=b,c", ",=", "\\", "a\\=b\\,c"},
        {"nothing to escape", "abc", ",", "^", "abc"},
        {"only the first escape byte counts", "a^b", "", "^%", "a^^b"},
        {"empty text", "", ",", "^", ""},
        {"NUL escape character: always processed", std::string("a,b"), ",", "",
         std::string("a\0,b", 4)},
        {"NUL escape doubles NUL bytes", std::string("a\0b", 3), "", "",
         std::string("a\0\0b", 4)},
    };
    for (const Case& c : cases) {
        fcString s(c.text.data(), int(c.text.size()));
        s.escape(fcString(c.specials.data(), int(c.specials.size())),
                 fcString(c.esc.data(), int(c.esc.size())));
        EXPECT_EQ(str(s), c.expected) << c.why;
    }
    fcString same("plain");
    int cap = same.capacity();
    same.escape(fcString(","), fcString("^"));
    EXPECT_EQ(same.capacity(), cap) << "an unchanged text is not reallocated";
    fcString self("a,b");
    // Here the set of specials is the text being rewritten. All three characters are specials, so
    // each gets a prefix; the set must not change while the text is being expanded.
    self.escape(self, fcString("^"));
    EXPECT_EQ(str(self), "^a^,^b");
}

namespace {

struct TempFile {
    char path[64];
    // mkstemp fills in the X characters in place, so path must be a writable array, and the
    // destructor needs the final name to remove the file. The checks are EXPECT because ASSERT
    // returns from the function and cannot be used in a constructor.
    explicit TempFile(const std::string& content) {
        strcpy(path, "/tmp/fcstring_test.XXXXXX");
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
        close(fd);
    }
    ~TempFile() { unlink(path); }
};

// The period of 26 does not divide 4096, so a block that is dropped, repeated or read out of order
// shifts the letters and is noticed.
std::string patterned(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += char('a' + i % 26);
    return s;
}

}  // namespace

TEST(FcStringFile, AppendFromFileReadsEverything) {
    // The sizes lie on and around multiples of 4096, plus the empty file, to cover reads that end
    // exactly at such a boundary and reads with a short rest.
    for (size_t n : {size_t(0), size_t(1), size_t(4096), size_t(4097), size_t(3 * 4096 + 5)}) {
        std::string content = patterned(n);
        TempFile f(content);
        fcString s("pre:");
        EXPECT_EQ(s.appendFromFile(f.path), 0);
        EXPECT_EQ(str(s), "pre:" + content) << n;
    }
}

// All calls share one string, so the final comparison proves that none of these failures changed
// the text. The codes agree with Linux: 2 is ENOENT, 22 EINVAL, 9 EBADF.
TEST(FcStringFile, Failures) {
    fcString s("pre");
    EXPECT_EQ(s.appendFromFile("/nonexistent/dir/file"), 2);
    EXPECT_EQ(s.appendFromFile(nullptr), 22);
    EXPECT_EQ(s.appendFromFd(-1), 9);
    EXPECT_EQ(s.appendFromFile("/tmp"), 21) << "reading a directory fails with EISDIR";
    EXPECT_EQ(s.appendFromFile("/dev/zero"), 22) << "a device is never read as a file";
    // mkfifo needs a name that does not exist yet, so the FIFO is created inside a fresh directory
    // of its own.
    char dir[] = "/tmp/fcstringfifoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(s.appendFromFile(fifo.c_str()), 22) << "a FIFO without a writer is refused, not waited for";
    unlink(fifo.c_str());
    rmdir(dir);
    EXPECT_EQ(str(s), "pre");
}

TEST(FcStringFile, DashReadsStandardInputAndKeepsItOpen) {
    int saved = dup(STDIN_FILENO);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "from stdin", 10), 10);
    // The write end must be closed before reading: the reader sees the end of input only when no
    // writer is left. The 10 bytes wait in the pipe buffer meanwhile.
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    fcString s;
    EXPECT_EQ(s.appendFromFile("-"), 0);
    EXPECT_EQ(str(s), "from stdin");
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << "standard input is not closed";
    // Puts the real standard input back for the tests that follow; this also closes the last read
    // end of the pipe.
    dup2(saved, STDIN_FILENO);
    close(saved);
}

namespace {
void noteSignal(int) {}
}  // namespace

TEST(FcStringFile, TextBeforeAFailureStaysAppended) {
    // The second read blocks on an empty pipe and is interrupted by a signal
    // whose handler does not restart it: an interrupted read is a failure.
    struct sigaction act = {}, old = {};
    act.sa_handler = noteSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR2, &act, &old), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "partial", 7), 7);
    std::atomic<bool> done{false};
    pthread_t reader = pthread_self();
    // One signal could arrive before the reader blocks and be lost for the test, so it is repeated
    // every 20 ms, at most 200 times or about 4 seconds. The write end stays open, so without an
    // interrupted read the call would wait forever.
    std::thread poker([&] {
        for (int i = 0; i < 200 && !done; i++) {
            usleep(20000);
            if (!done) pthread_kill(reader, SIGUSR2);
        }
    });
    fcString s;
    Errno rc = s.appendFromFd(fds[0]);
    done = true;
    // The join has to come before the old signal action is restored: a late SIGUSR2 under the
    // default action would end the process. No ASSERT may stand between starting and joining,
    // since leaving the function with a running thread terminates the program.
    poker.join();
    close(fds[0]);
    close(fds[1]);
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(rc, 4) << "EINTR in internal terms";
    EXPECT_EQ(str(s), "partial");
}

// ---- output streams ----

namespace {

// Collects everything written, the way a file or socket sink would.
class CaptureStream : public fcOutStream {
public:
    void write(const char* data, int len) override { text.append(data, size_t(len)); }
    void wrEndOfLine() override { text += '\n'; }
    void wrEndOfString() override { text += '\0'; }
    int error() override { return 0; }
    // Returns the collected text and clears it, so that one stream can serve a whole table of
    // cases.
    std::string take() {
        std::string t = text;
        text.clear();
        return t;
    }
    std::string text;
};

}  // namespace

TEST(FcOutStream, InsertionFormats) {
    // One stream runs through all cases, so a modifier that is not used up by its own case would
    // also spoil a later one.
    CaptureStream os;
    struct Case {
        const char* why;
        void (*insert)(fcOutStream&);
        const char* expected;
    } cases[] = {
        {"char", [](fcOutStream& o) { o << 'A'; }, "A"},
        {"unsigned char", [](fcOutStream& o) { o << static_cast<unsigned char>(200); }, "200"},
        {"short", [](fcOutStream& o) { o << static_cast<short>(-3); }, "-3"},
        {"unsigned short", [](fcOutStream& o) { o << static_cast<unsigned short>(65535); }, "65535"},
        {"int", [](fcOutStream& o) { o << -2147483647 - 1; }, "-2147483648"},
        {"unsigned", [](fcOutStream& o) { o << 4294967295u; }, "4294967295"},
        {"long", [](fcOutStream& o) { o << static_cast<long>(-9000000000L); }, "-9000000000"},
        {"unsigned long", [](fcOutStream& o) { o << 18446744073709551615UL; }, "18446744073709551615"},
        {"double", [](fcOutStream& o) { o << 1.5; }, "1.500000"},
        {"C string", [](fcOutStream& o) { o << "text"; }, "text"},
        {"null C string", [](fcOutStream& o) { o << static_cast<const char*>(nullptr); }, ""},
        {"fcString up to NUL", [](fcOutStream& o) { o << fcString("ab\0c", 4); }, "ab"},
        {"empty fcString", [](fcOutStream& o) { o << fcString(); }, ""},
        {"hex char", [](fcOutStream& o) { o << fcHexFmtModifier() << 'A'; }, "41"},
        {"hex unsigned char", [](fcOutStream& o) { o << fcHexFmtModifier() << (unsigned char)200; }, "C8"},
        {"hex short sign-extended", [](fcOutStream& o) { o << fcHexFmtModifier() << (short)-1; }, "FFFFFFFF"},
        {"hex int", [](fcOutStream& o) { o << fcHexFmtModifier() << 255; }, "FF"},
        {"hex long", [](fcOutStream& o) { o << fcHexFmtModifier() << -1L; }, "FFFFFFFFFFFFFFFF"},
        {"exponent", [](fcOutStream& o) { o << fcExpFmtModifier() << 1.5; }, "1.500000E+00"},
        {"writeHex", [](fcOutStream& o) { o.writeHex("\x01\xab", 2); }, "01AB"},
        {"writePrintable", [](fcOutStream& o) { o.writePrintable("a\x01 b\x7f\xff", 6); }, "a. b.."},
    };
    for (const Case& c : cases) {
        c.insert(os);
        EXPECT_EQ(os.take(), c.expected) << c.why;
    }
    char buf[64];
    // The text of %p depends on the C library, so the expected value is formatted here rather than
    // written out.
    snprintf(buf, sizeof buf, "%p", static_cast<const void*>(&os));
    os << static_cast<const void*>(&os);
    EXPECT_EQ(os.take(), buf);
}

TEST(FcOutStream, ModifiersClearOnlyOnTheirOwnKind) {
    CaptureStream os;
    os << fcHexFmtModifier() << 255 << ' ' << 255;
    EXPECT_EQ(os.take(), "FF 255") << "the first int clears the flag";

    os << fcHexFmtModifier() << 255 << 255;
    EXPECT_EQ(os.take(), "FF255");
    // Only the start and the end are compared, because the pointer text between them is not the
    // same on every platform. The final 255 also uses up the hex flag before the exponent checks
    // begin.
    os << fcHexFmtModifier() << 1.5 << "|" << static_cast<const void*>(nullptr) << 255;
    std::string t = os.take();
    EXPECT_EQ(t.substr(0, 9), "1.500000|");
    EXPECT_EQ(t.substr(t.size() - 2), "FF") << "double, string and pointer leave the hex flag";

    os << fcExpFmtModifier() << 7 << 'c' << 1.5 << 1.5;
    EXPECT_EQ(os.take(), "7c1.500000E+001.500000") << "integers leave the exponent flag";
}

// Fixed notation writes out all integer digits: 1e300 has 301, followed by 7 characters for the
// point and six decimals. The most negative double needs a sign and 309 digits, 317 characters in
// all, so a small fixed buffer would not do.
TEST(FcOutStream, HugeDoubleIsNotCut) {
    CaptureStream os;
    os << 1e300;
    std::string t = os.take();
    EXPECT_EQ(t.size(), 301u + 7u);
    EXPECT_EQ(t.substr(t.size() - 7), ".000000");
    os << -1.7976931348623157e308;
    EXPECT_EQ(os.take().size(), 1u + 309u + 7u);
}

// At most size - 1 bytes are taken, and the last byte, set to NUL by the constructor, is never
// overwritten. What does not fit is cut: with size 8 and 10 bytes offered, 7 are stored. overflow
// is a flag, not a count of lost bytes, so it is 1 there and not 3.
TEST(FcBufOutStream, KeepsOneByteFree) {
    struct Case {
        const char* why;
        int size;
        int writeLen;
        bool endOfString;
        int position;
        int overflow;
    } cases[] = {
        {"7 of 8 fit", 8, 7, false, 7, 0},
        {"10 offered, 7 taken", 8, 10, false, 7, 1},
        {"no room for the end of string", 8, 7, true, 7, 1},
        {"end of string counts in the position", 8, 3, true, 4, 0},
        {"size 1 takes nothing", 1, 1, false, 0, 1},
        {"negative size counts as 0", -5, 3, false, 0, 1},
        {"zero-length write", 8, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        char buf[16];
        memset(buf, '#', sizeof buf);
        fcBufOutStream os(buf, c.size);
        if (c.size > 0) {
            EXPECT_EQ(buf[c.size - 1], '\0') << c.why;
        }
        os.write("abcdefghij", c.writeLen);
        if (c.endOfString) os.wrEndOfString();
        EXPECT_EQ(os.position, c.position) << c.why;
        EXPECT_EQ(os.overflow, c.overflow) << c.why;
        EXPECT_EQ(os.error(), -1);
        if (c.size > 0) {
            EXPECT_EQ(buf[c.size - 1], '\0') << c.why << ": last byte untouched";
        }
        // The array has 16 bytes and no case announces more than 8, so a '#' at index 8 shows that
        // the stream kept to its size.
        EXPECT_EQ(buf[8], '#') << c.why << ": nothing past the array";
    }
    char buf[8];
    fcBufOutStream os(buf, 8);
    os << "n=" << 42;
    os.wrEndOfLine();
    // The stream does not end the text at its current position, so the caller does. This index is
    // always inside the buffer because position stays at 7 or less.
    buf[os.position] = '\0';
    EXPECT_STREQ(buf, "n=42\n");
}

namespace {
int handledCodes[4];
int handledCount = 0;
void noteCode(int rc) {
    // The count goes on past 4 while storing stops, so extra calls show up in the count without
    // writing outside the array.
    if (handledCount < 4) handledCodes[handledCount] = rc;
    handledCount++;
}
const char* nameOf(int rc) { return rc == 3 ? "three" : "other"; }
}  // namespace

// Construction and assignment both pass their code to the registered handler: 3 and then 7 give
// two calls. The value 5 from before the registration is not reported. The hooks are shared by all
// fcRC objects, so they are removed again before the test ends.
TEST(FcRC, HooksAndErrnoMapping) {
    fcRC plain(5);
    EXPECT_EQ(plain.value(), 5);
    EXPECT_STREQ(plain.name(), "");
    EXPECT_STREQ(fcRC::defaultGetRCName(3), "");

    fcRC::registerCallbacks(noteCode, nameOf);
    fcRC rc(3);
    rc = 7;
    EXPECT_EQ(handledCount, 2);
    EXPECT_EQ(handledCodes[0], 3);
    EXPECT_EQ(handledCodes[1], 7);
    EXPECT_STREQ(fcRC(3).name(), "three");
    fcRC::registerCallbacks(nullptr, nullptr);
    EXPECT_STREQ(fcRC(3).name(), "") << "a null name function installs the default";
    fcRC::registerCallbacks(noteCode, nameOf);
    fcRC::unRegisterCallbacks();
    // Earlier calls have raised the count, so it is cleared first; a count still at 0 after the
    // assignment proves that the handler is gone, while the value itself is stored.
    handledCount = 0;
    rc = 9;
    EXPECT_EQ(handledCount, 0);
    EXPECT_EQ(int(rc), 9);
    EXPECT_STREQ(rc.name(), "");

    // 0 stays 0, 28 has its own code, and the other tested values share 11001. 1028 lands there
    // too, so it is not reduced to 28.
    struct {
        int in, out;
    } map[] = {{0, 0}, {28, 11002}, {5, 11001}, {1, 11001}, {-1, 11001}, {1028, 11001}};
    for (auto& m : map) EXPECT_EQ(Map_Errno(m.in), m.out) << m.in;
}
