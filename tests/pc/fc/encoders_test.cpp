// ctest-label: rt.enc
// Percent-style encoders, percent coding of C buffers (never left
// unterminated), the key/value directives, their Appender, Matcher and strit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/fc/encoders.h"

namespace {

// The buffer dies with this function and out may point into it, so the text is copied into the
// returned std::string. A null out is reported here and replaced by "<null>", because building a
// std::string from a null pointer is undefined.
std::string encodeWith(PercyEncoder& enc, const char* text) {
    fcString buffer;
    const char* out = nullptr;
    EXPECT_EQ(enc.encode(out, buffer, text), 0);
    EXPECT_NE(out, nullptr);
    return out ? out : "<null>";
}

// Lets strings with NULs, control bytes or high bytes be compared and shown readably in a failure
// message: byte 0x01 becomes the four characters \x01.
std::string printable(const std::string& s) {
    std::string r;
    char hex[8];
    // The loop variable must be unsigned. With a signed char, 0xC3 would be negative, pass the
    // test as less than a blank and print as ffffffc3 instead of c3.
    for (unsigned char c : s) {
        if (c >= ' ' && c < 0x7F) {
            r += char(c);
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            r += hex;
        }
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------- encoders

TEST(Encoder, BaseEncoderIsTheIdentity) {
    Encoder enc;
    fcString buffer("kept");
    const char* text = "a b%c";
    const char* out = nullptr;
    EXPECT_EQ(enc.encode(out, buffer, text), 0);
    // Compares the pointers, not the text: the base class hands back the caller's own pointer and
    // leaves the buffer alone, so a caller may not assume that the result lives in the buffer.
    EXPECT_EQ(out, text);
    EXPECT_EQ(buffer, "kept");
}

// The first character of the constructor's text is the escape character and those after it become
// safe. With "%/ :" the text "a b/c:d=e" keeps blank, slash and colon, and only '=' turns into
// %3D. The escape character itself is escaped wherever it occurs, even when it is a letter or is
// listed again as safe.
TEST(PercyEncoder, EscapeCharacterAndSafeCharactersFromText) {
    struct Case { const char* name; const char* escapes; const char* text; const char* want; };
    const Case cases[] = {
        {"default escapes blank and slash", "%", "a b/c.txt", "a%20b%2Fc.txt"},
        {"empty text is the default", "", "a b/c.txt", "a%20b%2Fc.txt"},
        {"null is the default", nullptr, "a b/c.txt", "a%20b%2Fc.txt"},
        {"further characters become safe", "%/", "a b/c.txt", "a%20b/c.txt"},
        {"several safe characters", "%/ :", "a b/c:d=e", "a b/c:d%3De"},
        {"own escape character", "#", "100%", "100#25"},
        {"own escape character escaped", "#", "a#b", "a#23b"},
        {"default escapes its escape character", "%", "100%", "100%25"},
        {"escape stays escaped though listed safe", "%%", "100%", "100%25"},
        {"a letter as escape is escaped itself", "a", "banana", "ba61na61na61"},
        {"unreserved to start", "%", "-._~AZaz09", "-._~AZaz09"},
        {"upper-case hex for high bytes", "%", "caf\xC3\xA9", "caf%C3%A9"},
        {"control bytes", "%", "\x01\x7F\n", "%01%7F%0A"},
        {"empty text", "%", "", ""},
    };
    for (const Case& c : cases) {
        PercyEncoder enc(c.escapes);
        EXPECT_EQ(encodeWith(enc, c.text), c.want) << c.name;
    }
}

TEST(PercyEncoder, SetReservedChangesRanges) {
    // One encoder goes through the whole test, so each set_reserved call builds on the ranges left
    // by the one before; the order of the steps matters.
    PercyEncoder enc("%");
    // Both ends of the range are included: a, b and c are escaped, d is not.
    enc.set_reserved('a', 'c', true);
    EXPECT_EQ(encodeWith(enc, "abcd"), "%61%62%63d");
    enc.set_reserved(0, 255, false);  // the whole range, last value included
    EXPECT_FALSE(enc.isReserved(255));
    // The call above also cleared '%', yet it still comes out as %25. The escape character does
    // not depend on the reserved ranges, since otherwise the result could not be decoded
    // unambiguously.
    EXPECT_EQ(encodeWith(enc, "a b/\xFF%"), "a b/\xFF%25");
    enc.set_reserved(250, 255, true);
    // 249, 250 and 255 are the bytes 0xF9, 0xFA and 0xFF of the next check, so the neighbour just
    // below the range is seen to stay raw.
    EXPECT_TRUE(enc.isReserved(250) && enc.isReserved(255) && !enc.isReserved(249));
    EXPECT_EQ(encodeWith(enc, "\xF9\xFA\xFF"), "\xF9%FA%FF");
}

TEST(PercyEncoder, BufferIsEmptiedFirstAndNullTextIsEmpty) {
    PercyEncoder enc("%");
    fcString buffer("old contents");
    const char* out = nullptr;
    EXPECT_EQ(enc.encode(out, buffer, "x y"), 0);
    EXPECT_STREQ(out, "x%20y");
    // The result points into the caller's buffer, so it is good only until that buffer changes.
    // That is why it is checked before the buffer is used again.
    EXPECT_EQ(out, buffer.c_str());
    EXPECT_EQ(enc.encode(out, buffer, nullptr), 0);
    EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------- percent coding

TEST(PercentEncode, SetsSizesAndTermination) {
    // The size counts the closing NUL. "a:" needs 1 + 3 + 1 = 5 bytes; with 4 the whole escape is
    // dropped, the result is "a" and rc is -1. A nonzero all selects the full set, which also
    // escapes blanks and punctuation such as '-' and '_'.
    struct Case { const char* name; const char* text; int size; unsigned all; int rc; const char* out; };
    const Case cases[] = {
        {"colon", "a:b", 10, 0, 0, "a%3Ab"},
        {"blank kept in the small set", "a b", 10, 0, 0, "a b"},
        {"blank escaped in the full set", "a b", 10, 1, 0, "a%20b"},
        {"newline and percent", "x\ny%", 20, 0, 0, "x%0Ay%25"},
        {"other punctuation kept in the small set", "a/b#c", 20, 0, 0, "a/b#c"},
        {"tab and punctuation", "\t!~-_.@", 30, 1, 0, "%09%21%7E%2D%5F%2E%40"},
        {"letters, digits and high bytes never", "Az09\xC3\xA9", 30, 1, 0, "Az09\xC3\xA9"},
        {"exact fit", "abc", 4, 0, 0, "abc"},
        {"one byte short: cut, terminated", "abc", 3, 0, -1, "ab"},
        {"an escape is never split", "a:", 4, 0, -1, "a"},
        {"escape fits exactly", "a:", 5, 0, 0, "a%3A"},
        {"empty text", "", 1, 0, 0, ""},
        {"nothing fits but the NUL", "a", 1, 0, -1, ""},
        {"null text is empty", nullptr, 2, 0, 0, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        // The filler makes two mistakes visible: a missing NUL, and a write beyond the size that
        // was passed.
        memset(out, '#', sizeof out);
        EXPECT_EQ(percentEncode(out, c.text, c.size, c.all), c.rc) << c.name;
        // Success or not, a NUL lies within size bytes.
        EXPECT_NE(memchr(out, '\0', size_t(c.size)), nullptr) << c.name;
        EXPECT_STREQ(out, c.out) << c.name;
        // The largest size in the table is 30, so this index stays inside the 64 bytes.
        EXPECT_EQ(out[c.size], '#') << c.name << ": wrote past size";
    }
}

// With a size of zero or less there is no byte even for the NUL, so the call must fail without
// touching the output. A null output fails as well, whereas a null text counts as empty.
TEST(PercentEncode, NoRoomAtAll) {
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(percentEncode(out, "a", 0, 0), -1);
    EXPECT_EQ(percentEncode(out, "a", -5, 1), -1);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(percentEncode(nullptr, "a", 4, 0), -1);
}

TEST(PercentDecode, Cases) {
    // The expected output is a std::string because a decoded NUL may stand in the middle, where a
    // C string would end.
    struct Case { const char* name; const char* in; std::string out; };
    // In "%2541" the %25 becomes '%' and the 41 after it is copied as plain text, giving "%41".
    // Decoding that result again would wrongly yield "A".
    const Case cases[] = {
        {"either case, bad escape kept", "%41%4a%zz", "AJ%zz"},
        {"lone percent", "%", "%"},
        {"one digit at the end", "%4", "%4"},
        {"trailing percent", "100%", "100%"},
        {"second digit not hex", "%4g%", "%4g%"},
        {"one pass only", "%2541", "%41"},
        {"escapes next to each other", "%41%42C", "ABC"},
        {"decodes a NUL", "%00x", std::string("\0x", 2)},
        {"high byte", "%c3%A9", "\xC3\xA9"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        char buf[32];
        // Decoding works in place, so the literal is first copied to writable memory. The result
        // cannot outgrow it, because three characters shrink to one and the others are copied as
        // they are.
        strcpy(buf, c.in);
        EXPECT_EQ(percentDecode(buf), 0) << c.name;
        size_t len = c.out.size();
        EXPECT_EQ(printable(std::string(buf, len)), printable(c.out)) << c.name;
        // Checked by position, since a string comparison would stop at a decoded NUL and miss a
        // wrong end.
        EXPECT_EQ(buf[len], '\0') << c.name;
    }
    EXPECT_EQ(percentDecode(nullptr), -1);
}

TEST(PercentCoding, RoundTripOfEveryByte) {
    for (unsigned all : {0u, 1u}) {
        char text[256];
        // Byte 0 is left out because it ends the text. The 255 others and the NUL fill the array
        // exactly.
        for (int i = 1; i < 256; i++) text[i - 1] = char(i);
        text[255] = '\0';
        // Worst case: each of the 255 bytes becomes three characters, plus the NUL, 766 in all.
        char out[3 * 255 + 1];
        ASSERT_EQ(percentEncode(out, text, sizeof out, all), 0);
        ASSERT_EQ(percentDecode(out), 0);
        EXPECT_STREQ(out, text) << "all=" << all;
    }
}

// ---------------------------------------------------------------- directives

TEST(KVproto, ParseDirectives) {
    // restAt is the offset at which parse leaves rest, and it is checked for failed parses too. A
    // kind of 0 with rc 0 means that the word was well formed but unknown, so a caller has to test
    // kind as well as the return code.
    struct Case {
        const char* directive;
        int rc;
        char kind;
        bool hex;
        char separator, escape, quote, special;
        int restAt;
    };
    // In "'key~n'," the quote is at 0, the word at 1 to 3, the pair ~n at 4 and 5 makes '~' the
    // escape, the closing quote is at 6 and the separator at 7, so rest is at 8. Special is the
    // quote if there is one, otherwise the separator. In "key^m" no pair follows, so '^' itself
    // separates and rest stops at the m.
    const Case cases[] = {
        {"value", 0, 'v', false, ' ', '^', 0, ' ', 5},
        {"v", 0, 'v', false, ' ', '^', 0, ' ', 1},
        {"VaLuE", 0, 'v', false, ' ', '^', 0, ' ', 5},
        {"val", 0, 'v', false, ' ', '^', 0, ' ', 3},
        {"k", 0, 'k', false, ' ', '^', 0, ' ', 1},
        {"KEY", 0, 'k', false, ' ', '^', 0, ' ', 3},
        {"keys", 0, 0, false, ' ', '^', 0, ' ', 4},  // longer than "key"
        {"hex", 0, 0, false, ' ', '^', 0, ' ', 3},   // too short for a hex word
        {"hexk", 0, 'k', true, ' ', '^', 0, ' ', 4},
        {"HEXKEY", 0, 'k', true, ' ', '^', 0, ' ', 6},
        {"hexv", 0, 'v', true, ' ', '^', 0, ' ', 4},
        {"hexvalue", 0, 'v', true, ' ', '^', 0, ' ', 8},
        {"abcdefgh", 0, 0, false, ' ', '^', 0, ' ', 8},
        {"hexvaluex", -1, 0, false, ' ', '^', 0, ' ', 9},  // 9 letters
        {"", -1, 0, false, ' ', '^', 0, ' ', 0},
        {" \t\n", -1, 0, false, ' ', '^', 0, ' ', 3},
        {"  value,", 0, 'v', false, ',', '^', 0, ',', 8},
        {"hexkey|", 0, 'k', true, '|', '^', 0, '|', 7},
        {"key^n=", 0, 'k', false, '=', '^', 0, '=', 6},
        {"key^", 0, 'k', false, '^', '^', 0, '^', 4},
        {"key^m", 0, 'k', false, '^', '^', 0, '^', 4},  // no escape pair: '^' separates
        {"key^nx", -1, 'k', false, ' ', '^', 0, ' ', 5},
        {"key^n", 0, 'k', false, ' ', '^', 0, ' ', 5},
        {"key9", 0, 0, false, ' ', '^', 0, ' ', 4},  // digits belong to the word
        {"key\n", 0, 'k', false, '\n', '^', 0, '\n', 4},
        {"key hexvalue", 0, 'k', false, ' ', '^', 0, ' ', 4},
        {"'key~n',", 0, 'k', false, ',', '~', '\'', '\'', 8},
        {"'key',", 0, 'k', false, ',', '^', '\'', '\'', 6},
        {"\"value\"", 0, 'v', false, ' ', '^', '"', '"', 7},
        {"'key", -1, 'k', false, ' ', '^', '\'', ' ', 4},    // missing closing quote
        {"'key\"", -1, 'k', false, ' ', '^', '\'', ' ', 4},  // another quote
        {"'key'x", -1, 'k', false, ' ', '^', '\'', ' ', 5},
        {"'", -1, 0, false, ' ', '^', '\'', ' ', 1},
        {",,", -1, 0, false, ' ', '^', ',', ' ', 1},
    };
    for (const Case& c : cases) {
        KVproto kv;
        // A stale value planted on purpose: parse must put the newline back even when it goes on
        // to fail.
        kv.newline = 'Z';  // parse starts from the defaults
        const char* rest = nullptr;
        EXPECT_EQ(kv.parse(c.directive, rest), c.rc) << c.directive;
        ASSERT_NE(rest, nullptr) << c.directive;
        EXPECT_EQ(rest - c.directive, c.restAt) << c.directive;
        EXPECT_EQ(kv.newline, '\n') << c.directive;
        if (c.rc != 0) continue;  // the fields of a failed parse are not used
        EXPECT_EQ(kv.kind, c.kind) << c.directive;
        EXPECT_EQ(kv.hex, c.hex) << c.directive;
        EXPECT_EQ(kv.separator, c.separator) << c.directive;
        EXPECT_EQ(kv.escape, c.escape) << c.directive;
        EXPECT_EQ(kv.quote, c.quote) << c.directive;
        EXPECT_EQ(kv.special, c.special) << c.directive;
    }
}

TEST(KVproto, KeyThenValueDirectives) {
    // The first parse consumes the six characters "key^n=" and leaves rest at "hexvalue,", which
    // the second one consumes whole.
    const char* directive = "key^n=hexvalue,";
    KVproto key, value;
    const char* rest = nullptr;
    ASSERT_EQ(key.parse(directive, rest), 0);
    // The same pointer is input and output, so a chain of directives can be walked with one
    // variable.
    ASSERT_EQ(value.parse(rest, rest), 0);
    EXPECT_EQ(*rest, '\0');
    EXPECT_EQ(key.kind, 'k');
    EXPECT_EQ(key.separator, '=');
    EXPECT_EQ(value.kind, 'v');
    EXPECT_TRUE(value.hex);
    EXPECT_EQ(value.separator, ',');
    KVproto none;
    EXPECT_EQ(none.parse(nullptr, rest), -1);
    // Even for a null directive rest ends up at an empty string, so it can be read after the
    // failure.
    EXPECT_STREQ(rest, "");
}

TEST(Appender, TextAndHexItems) {
    // Data is a std::string so that an item can hold a NUL, which is written as the escape
    // character and '0'.
    struct Case { const char* directive; std::string data; std::string want; };
    // With "value" the separator is a blank and the escape '^', so "a b^c" becomes a, ^blank, b,
    // ^^, c and then the closing blank. With a quote the item is wrapped in it and only the quote
    // needs escaping, not the separator.
    const Case cases[] = {
        {"value", "a b^c", "a^ b^^c "},
        {"value", "x\ny", "x^ny "},
        {"value", std::string("a\0b", 3), "a^0b "},
        {"value", "n and 0 stay", "n^ and^ 0^ stay "},
        {"value", "", " "},
        {"hexvalue,", "\x01\xAB", "01AB,"},
        {"hexkey", "a b", "612062 "},  // hex items need no escapes
        {"'key'|", "it's", "'it^'s'|"},
        {"'key'|", "a|b", "'a|b'|"},  // quoted: the separator is not special
        {"key~n,", "a~b,c\n^", "a~~b~,c~n^,"},
        {"key^", "a^b", "a^^b^"},  // escape and separator the same
    };
    for (const Case& c : cases) {
        Appender app;
        const char* rest = nullptr;
        ASSERT_EQ(app.parse(c.directive, rest), 0) << c.directive;
        fcString out;
        app(out, c.data.data(), unsigned(c.data.size()));
        // Taking the length from the fcString, not from the first NUL, would expose a raw NUL that
        // slipped through unescaped.
        EXPECT_EQ(printable(std::string(out.c_str(), size_t(out.length()))), printable(c.want))
            << c.directive << " on " << printable(c.data);
    }
}

TEST(Appender, ItemsAccumulateAndNoSeparatorWhenZero) {
    Appender app;
    const char* rest = nullptr;
    ASSERT_EQ(app.parse("key=", rest), 0);
    // Items are added behind what the string already holds; unlike PercyEncoder, the Appender does
    // not empty it first.
    fcString out("x:");
    app(out, "a", 1);
    app(out, "b=c", 3);
    EXPECT_EQ(out, "x:a=b^=c=");
    app.separator = 0;
    // Special is cleared together with the separator, or '=' would still be escaped. The NUL in
    // the next item must still come out as ^0 although special is now 0 too.
    app.special = 0;
    app(out, std::string("d\0", 2).data(), 2);
    EXPECT_EQ(printable(std::string(out.c_str(), size_t(out.length()))), "x:a=b^=c=d^0");
}

// ---------------------------------------------------------------- small helpers

TEST(Matcher, ShellPatterns) {
    struct Case { const char* pattern; const char* name; bool match; };
    // In the C++ source "a\\*" is the pattern a\*, which matches a literal star only. A star also
    // matches a slash and a leading dot, unlike file name expansion in a shell, and a null pattern
    // matches the name given here.
    const Case cases[] = {
        {"*.txt", "a.txt", true},      {"*.txt", "a.txt.gz", false}, {"user.*", "user.x", true},
        {"user.*", "security.x", false}, {"[ab]?", "bz", true},      {"a\\*", "a*", true},
        {"a\\*", "ab", false},         {"*", "", true},              {"?", "", false},
        {"*", "a/b", true},            {"*", ".hidden", true},       {nullptr, "anything", true},
    };
    for (const Case& c : cases) {
        Matcher m(c.pattern);
        EXPECT_EQ(m(c.name), c.match) << (c.pattern ? c.pattern : "(null)") << " on " << c.name;
    }
    Matcher m("*");
    // A null name matches nothing, not even the star.
    EXPECT_FALSE(m(nullptr));
}

// Each call overwrites the result of the one before, so a caller must use or copy the text before
// calling again, and two calls in one expression would show the same character.
TEST(Strit, OneSharedTwoByteBuffer) {
    const char* a = strit('a');
    EXPECT_STREQ(a, "a");
    const char* b = strit('b');
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "b");
    // 0x141 cut to its low byte is 0x41, the letter A.
    EXPECT_STREQ(strit(0x141), "A");  // only the low byte is kept
    EXPECT_STREQ(strit(0), "");
    EXPECT_EQ(b[1], '\0');
}
