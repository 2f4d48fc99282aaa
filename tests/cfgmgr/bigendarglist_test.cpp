// ctest-label: cmd
// Encoded argument lists: the encoder's bytes pinned by hand, every
// conversion kind through encoder, decoder (from a buffer and from a socket)
// and slot formatter against snprintf, and the refusals of damaged lists.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "cfgmgr/bigendarglist.h"

namespace {

// Sender words 7 and 9 are fixed so that tests can compare the header. The buffer starts as zeros
// and is cut to the encoded length only on success; after a failure it keeps its full size, so a
// test can see which bytes were written.
std::vector<char> encode(size_t size, Errno* rc, const char* fmt, ...) {
    std::vector<char> buf(size);
    size_t len = 0;
    va_list args;
    va_start(args, fmt);
    *rc = BigEndArgList::encodeArgList(buf.data(), size, &len, 7, 9, fmt, args);
    va_end(args);
    if (*rc == 0) buf.resize(len);
    return buf;
}

// The reference text for the round trips. Results beyond 2047 characters would be cut here, so
// expected texts must stay shorter.
std::string sn(const char* fmt, ...) {
    char out[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(out, sizeof out, fmt, args);
    va_end(args);
    return out;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

// Most significant byte first: 40 becomes 00 00 00 28 in hexadecimal.
std::string be32(UInt32 v) { return bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); }

// Decodes from a buffer and formats with the sent format.
std::string roundTrip(const std::vector<char>& list, Errno* rc) {
    BigEndArgListFromBuffer d(list.data(), int(list.size()));
    *rc = d.decodeArgList();
    std::string out;
    // Slots are formatted only after a successful decode, and rc keeps the first failure. The
    // areas are freed on both paths, after the last use of d.format.
    if (*rc == 0) *rc = d.formatSlots(d.format, &out);
    d.freeAreas();
    return out;
}

TEST(ArgListEncode, BytesOfTheLayout) {
    Errno rc;
    auto got = encode(256, &rc, "Command %s failed with return code %d.\n", "abc", 5);
    ASSERT_EQ(rc, 0);
    // The six header words are the two sender words, the format length with its NUL (39 + 1), the
    // argument bytes (4 for the string's length word and 4 for the integer), the string bytes
    // ("abc" and its NUL) and a zero.
    std::string expect = be32(7) + be32(9) + be32(40) + be32(8) + be32(4) + be32(0) +
                         std::string("Command %s failed with return code %d.\n", 40) +
                         be32(4) + std::string("abc", 4) + be32(5);
    EXPECT_EQ(std::string(got.begin(), got.end()), expect);
}

TEST(ArgListEncode, WideItemsAndStars) {
    Errno rc;
    double d = 1.5;  // 0x3FF8000000000000
    auto got = encode(256, &rc, "%*.*f|%lld|%hd|%c|%p", 6, 2, d, -2LL, 3, 'A', (void*)0x10);
    ASSERT_EQ(rc, 0);
    // A star is an item of its own and precedes the value it applies to. Short and char arguments
    // take a full 4-byte word, as they do after promotion; double, long long and pointer take 8.
    std::string items = be32(6) + be32(2) + bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}) +
                        bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}) + be32(3) +
                        be32(65) + bytes({0, 0, 0, 0, 0, 0, 0, 0x10});
    std::string s(got.begin(), got.end());
    // Bytes 12 to 19 are the argument and string byte counts, here 40 and 0. The items start at
    // 45, after 24 header bytes and the 21 bytes of the format with its NUL.
    EXPECT_EQ(s.substr(12, 8), be32(4 + 4 + 8 + 8 + 4 + 4 + 8) + be32(0));
    EXPECT_EQ(s.substr(24 + 21), items);
}

TEST(ArgListEncode, ItemThatDoesNotFit) {
    Errno rc;
    // Header, format and the first item fit; the second does not.
    const char* fmt = "%d %d";
    // The 36 bytes hold the header (24), the format (6), one integer (4) and 2 spare bytes, so the
    // second integer is the first thing that does not fit.
    auto got = encode(24 + 6 + 4 + 2, &rc, fmt, 1, 2);
    EXPECT_EQ(rc, 7);
    std::string s(got.begin(), got.end());
    // The format length is already filled in, but the argument and string counts are still 0: a
    // list that was cut short does not claim the items it holds.
    EXPECT_EQ(s.substr(0, 24), be32(7) + be32(9) + be32(6) + be32(0) + be32(0) + be32(0));
    EXPECT_EQ(s.substr(24, 6), std::string("%d %d", 6));
    // The two spare bytes are still zero, so no part of the second integer was written.
    EXPECT_EQ(s.substr(30, 6), be32(1) + bytes({0, 0}));
    // A buffer without room for the format.
    encode(24 + 3, &rc, fmt, 1, 2);
    EXPECT_EQ(rc, 7);
}

TEST(ArgListEncode, BadConversions) {
    Errno rc;
    // The first format ends inside a conversion, the second has a percent sign inside one. Both
    // give 120, not the 7 of a full buffer.
    encode(256, &rc, "100%");
    EXPECT_EQ(rc, 120);
    encode(256, &rc, "%5%d", 1);
    EXPECT_EQ(rc, 120);
}

struct FormatCase {
    const char* name;
    std::vector<char> list;
    std::string expect;
};

// The arguments are expanded twice, once for the encoder and once for snprintf, so they must have
// no side effects. The macro also needs a variable rc in scope.
#define CASE(name, fmt, ...) \
    { name, encode(4096, &rc, fmt, ##__VA_ARGS__), sn(fmt, ##__VA_ARGS__) }

TEST(ArgListRoundTrip, EveryConversionKindFormatsAsSnprintf) {
    Errno rc = 0;
    // Values too wide for their length modifier are included on purpose: 70000 as %hd must print
    // 4464 and 300 as %hhd must print 44, as snprintf does.
    std::vector<FormatCase> cases = {
        CASE("plain text", "no conversions at all\n"),
        CASE("percent literal", "100%% sure %d%%", 7),
        CASE("ints", "%d %i %u %o %x %X", -5, 6, 7u, 8u, 255u, 255u),
        CASE("short and char-short", "%hd %hhd %hu", 70000, 300, 65537),
        CASE("long and long long", "%ld %lld %lu %llx", -1L, 1LL << 40, 5UL, 0xABCDEFULL << 8),
        CASE("char", "[%c%c]", 'o', 'k'),
        CASE("doubles", "%e %E %f %g %G", 1.25, -3e10, 2.5, 1e-7, 6e20),
        CASE("widths and flags", "[%-8s][%08.3f][%+d][% d][%#x][%5.2s]", "ab", 3.14159, 4, 5, 255u, "xyz"),
        CASE("star width and precision", "[%*d][%-*d][%.*f][%*.*s]", 6, 42, 4, 7, 2, 1.005, 5, 2, "hello"),
        CASE("pointer", "%p", (void*)0x1234),
        CASE("strings", "%s and %s", "one", ""),
        CASE("length on a double", "%lf", 0.5),
    };
    for (const FormatCase& c : cases) {
        Errno r;
        EXPECT_EQ(roundTrip(c.list, &r), c.expect) << c.name;
        EXPECT_EQ(r, 0) << c.name;
    }
}

TEST(ArgListRoundTrip, FromASocketPair) {
    Errno rc;
    auto list = encode(512, &rc, "%s=%lld (%.1f)\n", "size", 1LL << 33, 2.25);
    ASSERT_EQ(rc, 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Sent in two pieces, so that the receive loop must join them.
    ASSERT_EQ(write(sv[0], list.data(), 10), 10);
    ASSERT_EQ(write(sv[0], list.data() + 10, list.size() - 10), ssize_t(list.size() - 10));
    BigEndArgListFromSock d(sv[1]);
    ASSERT_EQ(d.decodeArgList(), 0);
    std::string out;
    ASSERT_EQ(d.formatSlots(d.format, &out), 0);
    // 2.25 lies exactly between 2.2 and 2.3 and is rounded to the even digit.
    EXPECT_EQ(out, "size=8589934592 (2.2)\n");
    d.freeAreas();
    // Nothing more arrives: 73; half a header: 120.
    ASSERT_EQ(write(sv[0], list.data(), 5), 5);
    close(sv[0]);
    // The order matters: this decoder uses up the five bytes, so the next one meets the end of the
    // stream at once and gives 73. freeAreas leaves the descriptor open, and the test closes it
    // itself.
    BigEndArgListFromSock half(sv[1]);
    EXPECT_EQ(half.decodeArgList(), 120);
    half.freeAreas();
    BigEndArgListFromSock none(sv[1]);
    EXPECT_EQ(none.decodeArgList(), 73);
    none.freeAreas();
    close(sv[1]);
    BigEndArgListFromSock missing(-1);
    EXPECT_EQ(missing.decodeArgList(), 22);
}

// A list built by hand: header words, format bytes, then items.
std::vector<char> handList(Int32 fmtLen, Int32 argBytes, Int32 strBytes, const std::string& fmt,
                           const std::string& items) {
    // The three lengths are written as claimed and not checked against fmt and items, so a test
    // can make a header that contradicts its content.
    std::string s = be32(1) + be32(2) + be32(UInt32(fmtLen)) + be32(UInt32(argBytes)) +
                    be32(UInt32(strBytes)) + be32(0) + fmt + items;
    return std::vector<char>(s.begin(), s.end());
}

TEST(ArgListDecode, DamagedListsAreRefused) {
    std::string d0("%d", 3);
    // Each list has one defect, or none where 0 is expected. For example, an argBytes of 4 covers
    // one slot while "%d %d" needs two, and a string item of length 4 exceeds a stringBytes of 2.
    struct Case {
        const char* name;
        std::vector<char> list;
        Errno expect;
    } cases[] = {
        {"format length 0", handList(0, 0, 0, "", ""), 120},
        {"negative argBytes", handList(3, -4, 0, d0, be32(1)), 120},
        {"format without NUL", handList(2, 4, 0, "%d", be32(1)), 120},
        {"NUL inside a conversion", handList(4, 4, 0, std::string("ab%", 4), be32(1)), 120},
        {"percent inside a conversion", handList(5, 4, 0, std::string("%5%d", 5), be32(1)), 120},
        {"n inside a conversion", handList(3, 4, 0, std::string("%n", 3), be32(1)), 120},
        {"string longer than stringBytes", handList(3, 4, 2, std::string("%s", 3), be32(4) + std::string("abc", 4)), 120},
        {"string without its NUL", handList(3, 4, 3, std::string("%s", 3), be32(3) + "abc"), 120},
        {"more conversions than slots", handList(6, 4, 0, std::string("%d %d", 6), be32(1) + be32(2)), 120},
        {"conversion without argument bytes", handList(3, 0, 0, d0, ""), 120},
        {"source ends in an item", handList(3, 4, 0, d0, bytes({0, 0})), 120},
        {"source ends in the header", std::vector<char>(10, 0), 120},
        {"no conversion, no arguments", handList(4, 0, 0, std::string("abc", 4), ""), 0},
        {"a format claimed above 1 MiB", handList(2 << 20, 0, 0, "", ""), 120},
        {"string texts claimed above 16 MiB", handList(3, 4, 32 << 20, std::string("%s", 3), ""), 120},
        {"a huge argBytes claim costs only the format's slots", handList(3, 1 << 30, 0, d0, be32(7)), 0},
    };
    for (auto& c : cases) {
        BigEndArgListFromBuffer d(c.list.data(), int(c.list.size()));
        EXPECT_EQ(d.decodeArgList(), c.expect) << c.name;
        d.freeAreas();
    }
    // A missing buffer is a wrong call and gives 22, unlike the 120 of damaged content.
    BigEndArgListFromBuffer nothing(nullptr, 0);
    EXPECT_EQ(nothing.decodeArgList(), 22);
}

TEST(ArgListFormat, ATextWithOtherConversionsIsRefused) {
    Errno rc;
    auto list = encode(256, &rc, "%d items\n", 3);
    BigEndArgListFromBuffer d(list.data(), int(list.size()));
    ASSERT_EQ(d.decodeArgList(), 0);
    std::string out;
    // A catalog text that would take the integer for a string.
    EXPECT_EQ(d.formatSlots("%s items\n", &out), 120);
    // Cleared before each further call, so that the final comparison sees nothing a refused call
    // may have left behind.
    out.clear();
    EXPECT_EQ(d.formatSlots("%d %d\n", &out), 120);
    out.clear();
    EXPECT_EQ(d.formatSlots("Anzahl: %d\n", &out), 0);
    EXPECT_EQ(out, "Anzahl: 3\n");
    d.freeAreas();
}

TEST(ArgListFormat, HugeWidthsAreCut) {
    Errno rc;
    auto list = encode(256, &rc, "%*d", 1 << 30, 1);
    BigEndArgListFromBuffer d(list.data(), int(list.size()));
    ASSERT_EQ(d.decodeArgList(), 0);
    std::string out;
    EXPECT_EQ(d.formatSlots(d.format, &out), 0);
    // The width of 2^30 from the star argument is cut, and the text comes out at 1024 characters
    // instead of a gigabyte of padding.
    EXPECT_EQ(out.size(), 1024u);
    d.freeAreas();
}

}  // namespace
