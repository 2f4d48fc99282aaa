// ctest-label: rt.uc
// fcUnicodeStr and UTF8: UTF-8 decoding of malformed input, strict and
// lenient encoding, the version-2 case tables against the documented counts
// and keep-as-is lists, comparison, XML references, byte order and the
// in-place UTF-8 helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pc/fc/fcstring.h"
#include "pc/fc/fcunicode.h"

namespace {

typedef std::vector<unsigned short> Units;

// Takes the range by length, so 0 units inside the string are kept and compared.
Units unitsOf(const fcUnicodeStr& s) { return Units(s.units(), s.units() + s.length()); }

// Passes the byte count explicitly; a NUL in the input is decoded like any other byte instead of
// ending the text.
Units decode(const std::string& bytes) { return unitsOf(fcUnicodeStr(bytes.data(), int(bytes.size()))); }

fcUnicodeStr make(const Units& u) { return fcUnicodeStr(u.data(), int(u.size())); }

// toStr without further arguments encodes strictly, so text with an unpaired surrogate can come
// back shortened.
std::string strOf(const fcUnicodeStr& s) {
    fcString out;
    s.toStr(out);
    return std::string(out.c_str(), size_t(out.length()));
}

// Restores the default case mapping even when a test fails half-way.
struct CaseVersionGuard {
    // The version is static and shared by all strings, so leaving it at 0 would change the results
    // of tests that run later in the same process.
    ~CaseVersionGuard() { fcUnicodeStr::setCaseFoldingVersion(2); }
};

// A malformed sequence yields one U+FFFD and is skipped for the full length its lead byte
// announces, whatever the bytes inside are. E2 announces three bytes, so in E2 41 42 63 the
// letters A and B vanish with it and just 'c' remains. A stray continuation byte has length 1, and
// a cut sequence at the end takes what is left.
TEST(Unicode, DecodingReplacesMalformedInput) {
    // Supplementary characters become two units. For U+1F600, 0xF600 remains after subtracting
    // 0x10000; its upper ten bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    struct Case { const char* name; std::string bytes; Units units; };
    const Case cases[] = {
        {"cafe with an accent", "caf\xC3\xA9", {'c', 'a', 'f', 0xE9}},
        {"overlong two-byte NUL", "\xC0\x80", {0xFFFD}},
        {"overlong three-byte form", "\xE0\x80\xAF", {0xFFFD}},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", {0xFFFD}},
        {"truncated at the end", "\xE2\x82", {0xFFFD}},
        {"text, then truncated", "a\xE2\x82", {'a', 0xFFFD}},
        {"encoded high surrogate", "\xED\xA0\x80", {0xFFFD}},
        {"encoded low surrogate", "\xED\xBF\xBF", {0xFFFD}},
        {"last code point before the surrogates", "\xED\x9F\xBF", {0xD7FF}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD}},
        {"lead byte beyond F4", "\xF5\x80\x80\x80", {0xFFFD}},
        {"largest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"emoji becomes a pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"stray continuation byte", "\x80x", {0xFFFD, 'x'}},
        {"five-byte form is one bad character", "\xF8\x88\x80\x80\x80z", {0xFFFD, 'z'}},
        {"six-byte form is one bad character", "\xFC\x84\x80\x80\x80\x80z", {0xFFFD, 'z'}},
        {"a bad sequence is skipped whole", "\xE2\x41\x42" "c", {0xFFFD, 'c'}},
        // F4 must be followed by a continuation byte like any lead byte: an
        // ASCII byte must not disappear into a decoded code point.
        {"F4 followed by ASCII", "\xF4\x41\x80\x80", {0xFFFD}},
        {"NUL inside the length", std::string("a\0b", 3), {'a', 0, 'b'}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.units) << c.name;
}

TEST(Unicode, DecodingStopsAtTheOutputEnd) {
    const unsigned char emoji[] = {'a', 0xF0, 0x9F, 0x98, 0x80, 'b'};
    // The ones mark units that have not been written. The check of out[2] below uses them to show
    // that nothing lands beyond the given end.
    unsigned short out[4] = {1, 1, 1, 1};
    // One unit of room left for a supplementary character: U+FFFD instead.
    EXPECT_EQ(fcUnicodeStr::fromUTF8(emoji, emoji + 6, out, out + 2), 2);
    // After 'a' one unit is free but the emoji needs two. No half pair is written: U+FFFD fills
    // the place and 'b' is not reached, hence the count of 2.
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 0xFFFD);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(fcUnicodeStr::fromUTF8(emoji, emoji + 6, out, out + 4), 4);
    EXPECT_EQ(out[3], 'b');
}

// Standard well-formedness, except that surrogate code points count as
// legal (decoding turns them into U+FFFD afterwards).
bool referenceLegal(const unsigned char* p, int n) {
    // Indexed by sequence length: the smallest code point that needs that many bytes. Anything
    // below it is an overlong form, such as C0 80, which would decode to 0.
    static const unsigned lowest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (n == 1) return p[0] < 0x80;
    if (n < 2 || n > 4) return false;
    // The lead byte alone fixes the length. Continuation bytes and values from F8 up give 0 and so
    // match no n.
    int expected = p[0] >= 0xF0 && p[0] < 0xF8 ? 4 : p[0] >= 0xE0 && p[0] < 0xF0 ? 3 : p[0] >= 0xC0 && p[0] < 0xE0 ? 2 : 0;
    if (expected != n) return false;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    unsigned cp = p[0] & (0x7F >> n);
    for (int k = 1; k < n; k++) {
        if ((p[k] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // The lower bound rejects E0 80 AF, which decodes to 0x2F, below 0x800. The upper bound
    // rejects F4 90 80 80, which is 0x110000.
    return cp >= lowest[n] && cp <= 0x10FFFF;
}

TEST(Unicode, LegalSequencesAgreeWithTheStandard) {
    unsigned char b[4];
    for (int b0 = 0; b0 < 256; b0++) {
        b[0] = (unsigned char)b0;
        int n = UTF8::charSpan(reinterpret_cast<char*>(b));
        // Span 1 covers ASCII and also the bytes 80 to BF, which are not legal on their own; the
        // reference tells them apart.
        if (n == 1) {
            ASSERT_EQ(fcUnicodeStr::isLegalUTF8(b, 1), referenceLegal(b, 1)) << b0;
            continue;
        }
        if (n > 4) {
            // Proper continuation bytes leave the length as the reason for rejection. b has four
            // bytes while n is 5 or 6 here.
            b[1] = b[2] = b[3] = 0x80;
            ASSERT_FALSE(fcUnicodeStr::isLegalUTF8(b, n)) << b0;
            continue;
        }
        // Every second byte; the later bytes from a set around the borders.
        const int later[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
        // The second byte gets all 256 values because the extra limits of UTF-8 lie there: it
        // starts at A0 after E0 and at 90 after F0, and ends at 8F after F4. For shorter sequences
        // the surplus bytes are set but not looked at.
        for (int b1 = 0; b1 < 256; b1++) {
            b[1] = (unsigned char)b1;
            for (int b2 : later)
                for (int b3 : later) {
                    b[2] = (unsigned char)b2;
                    b[3] = (unsigned char)b3;
                    ASSERT_EQ(fcUnicodeStr::isLegalUTF8(b, n), referenceLegal(b, n))
                        << std::hex << b0 << " " << b1 << " " << b2 << " " << b3;
                }
        }
    }
    // No sequence has length 0 or 5, whatever b holds from the last round.
    EXPECT_FALSE(fcUnicodeStr::isLegalUTF8(b, 0));
    EXPECT_FALSE(fcUnicodeStr::isLegalUTF8(b, 5));
}

// A separate encoder to compare with, written straight from the bit layout. U+20AC splits into 2,
// 2 and 0x2C and becomes E2 82 AC. It does not screen surrogates, so callers must keep them out.
std::string encodeReference(const std::vector<unsigned>& cps) {
    std::string s;
    for (unsigned cp : cps) {
        if (cp < 0x80) s += char(cp);
        else if (cp < 0x800) s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
        else
            s += char(0xF0 | (cp >> 18)), s += char(0x80 | ((cp >> 12) & 0x3F)),
                s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// Decodes and encodes up to 11 random characters and wants the same bytes back, with equal chances
// for the four encoded lengths.
TEST(Unicode, ValidTextRoundTrips) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; round++) {
        std::vector<unsigned> cps;
        int n = int(rng() % 12);
        for (int i = 0; i < n; i++) {
            unsigned cp;
            switch (rng() % 4) {
                // Starts at 1 because the string is built from a C string below, and a NUL would
                // end it early.
                case 0: cp = 1 + rng() % 0x7F; break;
                case 1: cp = 0x80 + rng() % 0x780; break;
                case 2: cp = 0x800 + rng() % 0xF800; break;
                default: cp = 0x10000 + rng() % 0x100000; break;
            }
            // Surrogates are not characters and would be replaced while decoding, so the round
            // trip could not hold. U+FFFD is itself an ordinary three-byte character.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            cps.push_back(cp);
        }
        std::string utf8 = encodeReference(cps);
        fcUnicodeStr s(utf8.c_str());
        int expectUnits = 0;
        // A code point from 0x10000 up takes two units, so the unit count can exceed the number of
        // characters.
        for (unsigned cp : cps) expectUnits += cp >= 0x10000 ? 2 : 1;
        ASSERT_EQ(s.length(), expectUnits);
        ASSERT_EQ(strOf(s), utf8);
    }
    EXPECT_EQ(fcUnicodeStr("caf\xC3\xA9").length(), 4);
    EXPECT_EQ(strOf(fcUnicodeStr("caf\xC3\xA9")), "caf\xC3\xA9");
}

// Strict conversion stops at the first surrogate without a partner and keeps what came before;
// lenient conversion writes it as a three-byte sequence and goes on. A high surrogate as the last
// unit is the exception: strict writes it too, so {'a', D800} gives the same bytes in both modes.
TEST(Unicode, EncodingStrictAndLenient) {
    // Some literals are split before a 'b' because it is a hex digit: written in one piece, it
    // would become part of the preceding \x escape.
    struct Case { const char* name; Units units; std::string strict, lenient; };
    const Case cases[] = {
        {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone low surrogate", {'a', 0xDC00, 'b'}, "a", "a\xED\xB0\x80" "b"},
        {"high then no low", {'a', 0xD800, 'b'}, "a", "a\xED\xA0\x80" "b"},
        {"high as the last unit", {'a', 0xD800}, "a\xED\xA0\x80", "a\xED\xA0\x80"},
        {"two highs", {0xD800, 0xD800}, "", "\xED\xA0\x80\xED\xA0\x80"},
        {"one to three bytes", {0x41, 0x7FF, 0x800, 0xFFFF}, "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",
         "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        fcUnicodeStr s = make(c.units);
        unsigned char out[32];
        int n = s.toUTF8(out, sizeof out, fcUnicodeStr::strictConversion);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.strict) << c.name;
        EXPECT_EQ(out[n], 0) << c.name;
        n = s.toUTF8(out, sizeof out, fcUnicodeStr::lenientConversion);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.lenient) << c.name;
        // Shows that toStr follows the strict rule.
        EXPECT_EQ(strOf(s), c.strict) << c.name;
    }
}

// A character is written whole or not at all, and the ending NUL only if room is left. With max 2,
// 'a' fits, the two-byte character does not, and the spare byte takes the NUL. With max 3 or 4 the
// text fills the space exactly and stays unterminated, so callers must go by the returned count.
TEST(Unicode, EncodingNeverPassesTheLimit) {
    fcUnicodeStr s("a\xC3\xA9z");  // 1 + 2 + 1 bytes
    struct Case { int max; int written; bool nul; };
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 1, true}, {3, 3, false}, {4, 4, false}, {5, 4, true}};
    for (const Case& c : cases) {
        unsigned char out[8];
        // The 0x55 fill makes untouched bytes recognizable, both where no NUL is expected and from
        // the limit onward.
        memset(out, 0x55, sizeof out);
        EXPECT_EQ(s.toUTF8(out, c.max, fcUnicodeStr::strictConversion), c.written) << c.max;
        EXPECT_EQ(out[c.written] == 0, c.nul) << c.max;
        for (int i = c.max + 0; i < 8; i++) EXPECT_EQ(out[i], 0x55) << "max " << c.max << " byte " << i;
    }
}

// The keep-as-is lists: every unit here has a simple mapping in the Unicode
// data, or gains one in a later version, and must still map to itself.
const char* const kUpperKeep =
    "00B5 0131 017F 0180 0195 019A 019B 019E 01BF 01C5 01C8 01CB 01F2 01F9 023C 023F 0240 0242 "
    "0247 0249 024B 024D 024F 0250 0251 0252 025C 0261 0264 0265 0266 026A 026B 026C 0271 027D "
    "0280 0282 0287 0289 028C 029D 029E 0345 0371 0373 0377 037B 037C 037D 03D0 03D1 03D5 03D6 "
    "03D7 03D9 03DB 03DD 03DF 03E1 03F0 03F1 03F2 03F3 03F5 03F8 03FB 0450 045D 048B 048D 048F "
    "04C6 04CA 04CE 04CF 04ED 04F7 04FB 04FD 04FF 1E9B 1EFB 1EFD 1EFF 1F80-1F87 1F90-1F97 "
    "1FA0-1FA7 1FB3 1FBE 1FC3 1FF3 214E";
// Blanks separate the hex values and a dash joins an inclusive range, the form parseList reads.
// Units such as 01C5 stand in both lists because they stay unchanged in both directions.
const char* const kLowerKeep =
    "0130 01A6 01C5 01C8 01CB 01F2 01F6 01F7 01F8 023A 023B 023D 023E 0241 0243 0244 0245 0246 "
    "0248 024A 024C 024E 0370 0372 0376 037F 03CF 03D8 03DA 03DC 03DE 03E0 03F4 03F7 03F9 03FA "
    "03FD 03FE 03FF 0400 040D 048A 048C 048E 04C0 04C5 04C9 04CD 04EC 04F6 04FA 04FC 04FE 1E9E "
    "1EFA 1EFC 1EFE 1F88-1F8F 1F98-1F9F 1FA8-1FAF 1FBC 1FCC 1FFC 2126 212A 212B 2132";

// Expands a list into single units: "1FB3 1F80-1F82" becomes 1FB3, 1F80, 1F81 and 1F82.
std::vector<unsigned> parseList(const char* text) {
    std::vector<unsigned> out;
    for (const char* p = text; *p;) {
        char* end;
        unsigned first = unsigned(strtoul(p, &end, 16)), last = first;
        // strtoul leaves end on the first character it cannot use. If that is a dash, the upper
        // bound is read from just behind it and end moves on past the range.
        if (*end == '-') last = unsigned(strtoul(end + 1, &end, 16));
        for (unsigned u = first; u <= last; u++) out.push_back(u);
        p = end;
        while (*p == ' ') p++;
    }
    return out;
}

// Checks the tables from three sides: how many units change in total, which ones must not change,
// and what chosen units map to.
TEST(Unicode, CaseTables) {
    // Counts the units that each table changes over the full 16-bit range. A mapping added or lost
    // anywhere shifts a total, even for a unit that no list or row below names.
    int up = 0, low = 0;
    for (unsigned u = 0; u <= 0xFFFF; u++) {
        up += fcUnicodeStr::to_upper_v2((unsigned short)u) != u;
        low += fcUnicodeStr::to_lower_v2((unsigned short)u) != u;
    }
    EXPECT_EQ(up, 636);
    EXPECT_EQ(low, 635);

    std::vector<unsigned> upperKeep = parseList(kUpperKeep), lowerKeep = parseList(kLowerKeep);
    // The long alternating runs are generated instead of listed, the odd units for the upper table
    // and the even ones for the lower. 0x0221 is left out of the upper check.
    for (unsigned u = 0x0219; u <= 0x0233; u += 2)
        if (u != 0x0221) upperKeep.push_back(u);
    for (unsigned u = 0x0501; u <= 0x052F; u += 2) upperKeep.push_back(u);
    for (unsigned u = 0x0218; u <= 0x0232; u += 2) lowerKeep.push_back(u);
    for (unsigned u = 0x0500; u <= 0x052E; u += 2) lowerKeep.push_back(u);
    for (unsigned u : upperKeep) EXPECT_EQ(fcUnicodeStr::to_upper_v2((unsigned short)u), u) << std::hex << u;
    for (unsigned u : lowerKeep) EXPECT_EQ(fcUnicodeStr::to_lower_v2((unsigned short)u), u) << std::hex << u;

    // A row with three equal values is a unit without a mapping in either direction. Mappings need
    // not be mutual in form: 03C2 goes up to 03A3 but is its own lower case. They can also leave a
    // block, as 00FF does with 0178.
    struct Case { unsigned unit, upper, lower; };
    const Case cases[] = {
        {'a', 'A', 'a'},       {'A', 'A', 'a'},        {0x00FF, 0x0178, 0x00FF}, {0x0178, 0x0178, 0x00FF},
        {0x00DF, 0x00DF, 0x00DF}, {0x03C2, 0x03A3, 0x03C2}, {0x2170, 0x2160, 0x2170}, {0x2160, 0x2160, 0x2170},
        {0x24D0, 0x24B6, 0x24D0}, {0x24B6, 0x24B6, 0x24D0}, {0xFF41, 0xFF21, 0xFF41}, {0xFF21, 0xFF21, 0xFF41},
        {0x00E4, 0x00C4, 0x00E4}, {0x01C5, 0x01C5, 0x01C5}, {0x0131, 0x0131, 0x0131}, {0x1E00, 0x1E00, 0x1E01},
        {0x1E01, 0x1E00, 0x1E01}, {0x0587, 0x0587, 0x0587}, {0x0561, 0x0531, 0x0561}, {0x0531, 0x0531, 0x0561},
        {0x2C00, 0x2C00, 0x2C00},  // Glagolitic lies outside the ranges
        {0xFF5B, 0xFF5B, 0xFF5B}, {0xD800, 0xD800, 0xD800}, {0x212A, 0x212A, 0x212A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fcUnicodeStr::to_upper_v2((unsigned short)c.unit), c.upper) << std::hex << c.unit;
        EXPECT_EQ(fcUnicodeStr::to_lower_v2((unsigned short)c.unit), c.lower) << std::hex << c.unit;
    }
    // Mixes mapped and kept units in one string, so upper has to decide unit by unit; 01C5 and
    // 0131 pass through between changed neighbours.
    Units text = {'a', 0xE4, 0x01C5, 0x0131, 0x03C2};
    EXPECT_EQ(unitsOf(make(text).upper()), (Units{'A', 0xC4, 0x01C5, 0x0131, 0x03A3}));
    EXPECT_EQ(unitsOf(make({'A', 0xC4, 0x0130}).lower()), (Units{'a', 0xE4, 0x0130}));
}

TEST(Unicode, CaseVersionSelection) {
    // Declared before the first version change, so its destructor puts version 2 back however the
    // test ends.
    CaseVersionGuard guard;
    fcUnicodeStr umlaut = make({'a', 0xE4}), sharpS = make({'a', 0xDF}), ascii("abc");
    EXPECT_EQ(umlaut.hasCaseFoldingProblem(), 0);  // matters only under version 1

    // With 0 just ASCII letters change case; E4 and C4 map to themselves.
    fcUnicodeStr::setCaseFoldingVersion(0);
    EXPECT_EQ(fcUnicodeStr::toUpper('a'), 'A');
    EXPECT_EQ(fcUnicodeStr::toUpper(0xE4), 0xE4);
    EXPECT_EQ(fcUnicodeStr::toLower(0xC4), 0xC4);
    // upper works in place, so it runs on a copy; umlaut is needed unchanged for the next check.
    EXPECT_EQ(unitsOf(fcUnicodeStr(umlaut).upper()), (Units{'A', 0xE4}));
    // The answer is 1 when the string holds a unit that version 2 would map and the current
    // setting does not, here E4.
    EXPECT_EQ(umlaut.hasCaseFoldingProblem(), 1);
    EXPECT_EQ(sharpS.hasCaseFoldingProblem(), 0);  // no version-2 upper case either
    EXPECT_EQ(ascii.hasCaseFoldingProblem(), 0);

    // Values other than 0 and 2 are ignored. E4 still mapping to itself shows that 0 stays in
    // force and that no value falls back to the default.
    for (int ignored : {1, 3, -1}) {
        fcUnicodeStr::setCaseFoldingVersion(ignored);
        EXPECT_EQ(fcUnicodeStr::toUpper(0xE4), 0xE4) << ignored;
    }
    fcUnicodeStr::setCaseFoldingVersion(2);
    EXPECT_EQ(fcUnicodeStr::toUpper(0xE4), 0xC4);
    EXPECT_EQ(fcUnicodeStr::toLower(0xC4), 0xE4);
}

// Three orders over the same pairs: by unit value, by folded units, and folded with ties broken by
// unit value. 'a' against 'B' shows the difference: 0x61 is above 0x42, so the plain order gives
// 1, while ignoring case puts A before B and gives -1 in the other two.
TEST(Unicode, Comparison) {
    struct Case { const char* name; Units a, b; int plain, insensitive, withSort; };
    const Case cases[] = {
        {"prefix is less", {'a', 'b'}, {'a', 'b', 'c'}, -1, -1, -1},
        {"equal", {'a', 'b'}, {'a', 'b'}, 0, 0, 0},
        {"case variants: equal ignoring case, then by units", {'A'}, {'a'}, -1, 0, -1},
        {"case variants the other way", {'a'}, {'A'}, 1, 0, 1},
        {"case is ignored before units decide", {'a'}, {'B'}, 1, -1, -1},
        {"units compare unsigned", {0xFFFF}, {0x0001}, 1, 1, 1},
        {"beyond ASCII", {0xE4}, {0xC4}, 1, 0, 1},
        {"empty", {}, {'a'}, -1, -1, -1},
    };
    for (const Case& c : cases) {
        // The empty row may pass a null pointer here, together with length 0.
        const unsigned short *a = c.a.data(), *b = c.b.data();
        int la = int(c.a.size()), lb = int(c.b.size());
        EXPECT_EQ(fcUnicodeStr::compare(a, la, b, lb), c.plain) << c.name;
        EXPECT_EQ(fcUnicodeStr::compareInsensitive(a, la, b, lb), c.insensitive) << c.name;
        EXPECT_EQ(fcUnicodeStr::compareInsensitiveWithSort(a, la, b, lb), c.withSort) << c.name;
        fcUnicodeStr sa = make(c.a), sb = make(c.b);
        EXPECT_EQ(sa.compare(sb), c.plain) << c.name;
        // The six operators must agree with the sign of compare, including for strings that differ
        // in case alone, which are not equal here.
        EXPECT_EQ(sa < sb, c.plain < 0) << c.name;
        EXPECT_EQ(sa <= sb, c.plain <= 0) << c.name;
        EXPECT_EQ(sa == sb, c.plain == 0) << c.name;
        EXPECT_EQ(sa != sb, c.plain != 0) << c.name;
        EXPECT_EQ(sa > sb, c.plain > 0) << c.name;
        EXPECT_EQ(sa >= sb, c.plain >= 0) << c.name;
    }
}

// Reads named references and decimal ones up to 65535; whatever does not qualify is kept as plain
// text, character by character. A kept '&' does not swallow what follows, so "&&lt;" gives '&' and
// '<'.
TEST(Unicode, XmlReferencesIn) {
    // The search for ';' is bounded: at nine places after the '&' it is found, at ten it is not,
    // which is why seven digits work and eight do not. "&#;" has three characters and stays text,
    // while "&#;x" is long enough and reads as 0. The number must end right at the ';'.
    struct Case { const char* name; std::string text; Units units; };
    const Case cases[] = {
        {"the documented example", "a&lt;b&#233;", {'a', '<', 'b', 0xE9}},
        {"above 65535 stays text", "&#65536;", {'&', '#', '6', '5', '5', '3', '6', ';'}},
        {"&amp without ; stays text", "&amp", {'&', 'a', 'm', 'p'}},
        {"hexadecimal is not read", "&#x41;", {'&', '#', 'x', '4', '1', ';'}},
        {"amp", "&amp;", {'&'}},
        {"gt", "x&gt;", {'x', '>'}},
        {"decimal", "&#65;", {'A'}},
        {"leading zeros", "&#00065;", {'A'}},
        {"leading blanks and a plus sign", "&# +65;", {'A'}},
        {"negative stays text", "&#-1;", {'&', '#', '-', '1', ';'}},
        {"largest unit", "&#65535;", {0xFFFF}},
        {"';' too far from '&'", "&#00000065;", {'&', '#', '0', '0', '0', '0', '0', '0', '6', '5', ';'}},
        {"';' just within reach", "&#0000065;", {'A'}},
        {"no digits reads as 0", "&#;x", {0, 'x'}},
        {"too short for a reference", "&#;", {'&', '#', ';'}},
        {"trailing text after the number", "&#65a;", {'&', '#', '6', '5', 'a', ';'}},
        {"bytes are not decoded as UTF-8", "\xC3\xA9", {0xC3, 0xA9}},
        {"lone ampersand", "a&b", {'a', '&', 'b'}},
        {"reference right after a kept '&'", "&&lt;", {'&', '<'}},
    };
    for (const Case& c : cases) {
        // Starts with other content so that a result which merely appended would be noticed.
        fcUnicodeStr s("old text");
        s.fromXMLChar(c.text.data(), int(c.text.size()));
        EXPECT_EQ(unitsOf(s), c.units) << c.name;
    }
    fcUnicodeStr s("x");
    s.fromXMLChar("", 0);
    EXPECT_EQ(s.length(), 0);
}

// Specials become named references and units beyond ASCII decimal ones, such as 0x20AC as 8364.
// With keep set, an '&' followed by '#' is passed through as the start of an existing reference,
// while a bare '&' is still escaped.
TEST(Unicode, XmlReferencesOut) {
    struct Case { const char* name; Units units; bool keep; const char* xml; };
    const Case cases[] = {
        {"specials", {'a', '<', '>', '&', 'b'}, false, "a&lt;&gt;&amp;b"},
        {"beyond ASCII", {0xE9, 0x20AC}, false, "&#233;&#8364;"},
        {"a kept reference", {'&', '#', '6', '5', ';', '&'}, true, "&#65;&amp;"},
        {"references not kept", {'&', '#'}, false, "&amp;#"},
        {"a 0 unit ends the text", {'a', 0, 'b'}, false, "a"},
    };
    for (const Case& c : cases) {
        // The output string is filled beforehand, so the row also shows that toXML replaces its
        // content.
        fcString out("previous");
        make(c.units).toXML(out, c.keep);
        EXPECT_STREQ(out.c_str(), c.xml) << c.name;
    }
    // Writing and reading back gives the same units for any text without 0.
    std::mt19937 rng(5);
    for (int round = 0; round < 500; round++) {
        Units u;
        // About two thirds of the units are ASCII, where the characters that need escaping lie.
        // Both ranges start at 1 because a 0 unit would end the text. Surrogates may occur: each
        // unit gets its own number and needs no partner.
        for (int i = int(rng() % 10); i > 0; i--)
            u.push_back((unsigned short)(rng() % 3 ? 1 + rng() % 0x7F : 1 + rng() % 0xFFFF));
        fcString xml;
        // Must run without keep: the units of "&#65;" then go out as "&amp;#65;" and return as the
        // same five units, where a kept reference would return as 'A'.
        make(u).toXML(xml, false);
        fcUnicodeStr back;
        back.fromXMLChar(xml.c_str(), xml.length());
        ASSERT_EQ(unitsOf(back), u) << xml.c_str();
    }
}

TEST(Unicode, NetworkByteOrder) {
    // Both units have two different bytes, so a missing or doubled swap cannot go unnoticed.
    fcUnicodeStr s = make({0x00E9, 0x20AC});
    unsigned char bytes[4];
    s.toNetByteOrderChar(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), std::string("\x00\xE9\x20\xAC", 4));
    unsigned short swapped[2];
    s.toNetByteOrder(swapped);
    // The swapped value is what a little-endian host sees when the high byte is stored first.
    EXPECT_EQ(swapped[0], 0xE900);
    EXPECT_EQ(swapped[1], 0xAC20);

    fcUnicodeStr back("old");
    // The count is in units, not bytes: 2 stands for the four bytes.
    back.fromNetByteOrderChar(bytes, 2);
    EXPECT_EQ(unitsOf(back), (Units{0x00E9, 0x20AC}));
    back.fromNetByteOrder(swapped, 2);
    EXPECT_EQ(unitsOf(back), (Units{0x00E9, 0x20AC}));
    back.fromNetByteOrder(swapped, 0);
    EXPECT_EQ(back.length(), 0);
}

TEST(Unicode, ConstructionAndAssignment) {
    fcUnicodeStr empty, fromNull(static_cast<const char*>(nullptr)), fromZero("abc", 0);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(fromNull.length(), 0);
    EXPECT_EQ(fromZero.length(), 0);

    fcUnicodeStr a("hello");
    fcUnicodeStr copy(a);
    // Writes through the copy; if the two shared storage, the original would change as well.
    copy[0] = 'J';
    EXPECT_EQ(strOf(a), "hello");  // deep copy
    EXPECT_EQ(strOf(copy), "Jello");
    // The units must survive being both source and target, so the old storage cannot be given up
    // before it is copied.
    const fcUnicodeStr& itself = a;
    a = itself;  // self-assignment
    EXPECT_EQ(strOf(a), "hello");
    a = "x\xC3\xA9";
    EXPECT_EQ(unitsOf(a), (Units{'x', 0xE9}));
    // A null pointer yields the empty string even though the length says 3, and the previous
    // content is gone.
    a.set(static_cast<const unsigned short*>(nullptr), 3);
    EXPECT_EQ(a.length(), 0);

    // Outside the units: a 0 unit that a write does not disturb.
    fcUnicodeStr b("ab");
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[-1], 0);
    // The write goes to a stand-by unit outside the string: it does not lengthen the string, and
    // the next read gives 0 again.
    b[5] = 'z';
    EXPECT_EQ(b[5], 0);
    const fcUnicodeStr& cb = b;
    EXPECT_EQ(cb[7], 0);
    EXPECT_EQ(cb[1], 'b');
}

TEST(Unicode, BorrowedMemory) {
    unsigned short memory[4] = {'a', 'b', 0x55, 0x55};
    {
        // The first argument is the size of the memory in bytes, the last the number of units in
        // use: 8 bytes hold four units, of which two are filled.
        fcUnicodeStr s(int(sizeof memory), memory, 2);
        EXPECT_EQ(strOf(s), "ab");
        s.upper();
        EXPECT_EQ(memory[0], 'A');  // works in the caller's memory
        s.append(fcUnicodeStr("cdef"));  // 6 units: moves into owned storage
        EXPECT_EQ(strOf(s), "ABcdef");
        // The move happens before the new units are stored, so the two spare units of the borrowed
        // array keep their marks.
        EXPECT_EQ(memory[2], 0x55);
    }  // destruction leaves the borrowed memory alone (a sanitizer build would report a free)
    // 4 bytes hold two units, so the stated length of 9 is cut to 2.
    fcUnicodeStr clipped(4, memory, 9);  // never more units than the memory holds
    EXPECT_EQ(clipped.length(), 2);
}

TEST(Unicode, AppendAndEscape) {
    fcUnicodeStr s("ab");
    // Source and target are the same string, so growing must not lose the source and the copied
    // length has to be the one from before the append, 2 and not 4.
    s.append(s);
    EXPECT_EQ(strOf(s), "abab");
    s.append(fcUnicodeStr());
    EXPECT_EQ(strOf(s), "abab");

    // The escape character is escaped too, although it is not among the specials: in "a,b^c" the
    // comma becomes "^," and the caret "^^". Without that, a reader could not tell an escape from
    // a literal caret.
    struct Case { const char* text; const char* specials; const char* escape; const char* result; };
    const Case cases[] = {
        {"a,b^c", ",", "^", "a^,b^^c"},
        {"plain", ",", "^", "plain"},
        {"a,b;c", ",;", "\\", "a\\,b\\;c"},
        {"", ",", "^", ""},
    };
    for (const Case& c : cases) {
        fcUnicodeStr t(c.text);
        t.escape(fcUnicodeStr(c.specials), fcUnicodeStr(c.escape));
        EXPECT_EQ(strOf(t), c.result) << c.text;
    }
}

// ASCII units are printed as they are and others as hexadecimal in angle brackets, so the output
// is readable in any byte encoding. It is a display form, not UTF-8.
TEST(Unicode, StreamInsertion) {
    char buffer[64];
    fcBufOutStream os(buffer, sizeof buffer);
    os << make({'a', 0xE9, 0x20AC, 'z'});
    buffer[os.position] = 0;
    EXPECT_STREQ(buffer, "a<E9><20AC>z");
}

TEST(Utf8, Measuring) {
    // The span follows from the first byte alone and says nothing about validity: continuation
    // bytes count as 1, and FF, which UTF-8 does not use, still gives 6.
    struct Span { unsigned char byte; int span; };
    const Span spans[] = {{0x00, 1}, {0x41, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
                          {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFF, 6}};
    for (const Span& s : spans) {
        char b = char(s.byte);
        EXPECT_EQ(UTF8::charSpan(&b), s.span) << int(s.byte);
    }
    // Four characters of 1, 2, 3 and 1 bytes, seven in all. stringSpan turns characters into
    // bytes, so two characters span 3; length goes the other way.
    const char* text = "a\xC3\xA9\xE2\x82\xAC" "b";
    EXPECT_EQ(UTF8::stringSpan(text, 0), 0);
    EXPECT_EQ(UTF8::stringSpan(text, 2), 3);
    EXPECT_EQ(UTF8::stringSpan(text, 4), 7);
    EXPECT_EQ(UTF8::length(text, 7), 4);
    EXPECT_EQ(UTF8::length("\xC3\xA9", 2), 1);
    EXPECT_EQ(UTF8::length("a\xE2\x82", 3), 2);  // the cut character still counts
    EXPECT_EQ(UTF8::length(text, 0), 0);
}

// trim leaves the bytes alone: it moves the cursor past leading set characters and returns how
// many bytes remain. The set is UTF-8 text and is matched by whole characters, so C3 A8 is kept
// when the set holds C3 A9, although both start with C3.
TEST(Utf8, Trim) {
    // The type column holds the numeric TrimType: 0 trims the start, 1 the end, 2 both.
    struct Case { const char* name; std::string text; int type; std::string set; std::string rest; };
    const Case cases[] = {
        {"both ends, one set character", "xxabxx", 2, "x", "ab"},
        {"leading only", "xxabxx", 0, "x", "abxx"},
        {"trailing only", "xxabxx", 1, "x", "xxab"},
        {"any character of the set", "yxabyx", 2, "xy", "ab"},
        {"multi-byte set characters", "\xC3\xA9" "a\xC3\xA9\xC3\xA9", 2, "\xC3\xA9", "a"},
        {"whole characters only: a shared lead byte is not enough", "\xC3\xA8" "a", 0, "\xC3\xA9", "\xC3\xA8" "a"},
        {"a set character longer than what is left", "a\xC3", 1, "\xC3\xA9", "a\xC3"},
        {"everything", "xxxx", 2, "x", ""},
        {"nothing to trim", "abc", 2, "x", "abc"},
        {"mixed set", "\xE2\x82\xAC x\xE2\x82\xAC", 2, " \xE2\x82\xAC", "x"},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text.data();
        int n = UTF8::trim(&cursor, int(c.text.size()), ucString::TrimType(c.type), c.set.data(),
                           int(c.set.size()));
        // The rest runs from the moved cursor for n bytes and has no terminator of its own, so it
        // is rebuilt from pointer and length.
        EXPECT_EQ(std::string(cursor, size_t(n)), c.rest) << c.name;
        EXPECT_GE(cursor, c.text.data()) << c.name;
    }
}

TEST(Utf8, CharSet) {
    char out[16];
    // The zero fill gives the string comparison below its end after the nine bytes of three
    // copies.
    memset(out, 0, sizeof out);
    // Repeats the first character of the source, here all three bytes of it, and ignores the 'z'
    // behind it. The count is in characters, so the buffer must hold count times the span of that
    // character.
    EXPECT_EQ(UTF8::charSet(out, 3, "\xE2\x82\xAC" "z"), out);
    EXPECT_STREQ(out, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
    memset(out, 0, sizeof out);
    // A count of 0 writes nothing, not even the first byte.
    UTF8::charSet(out, 0, "a");
    EXPECT_EQ(out[0], 0);
}

}  // namespace
