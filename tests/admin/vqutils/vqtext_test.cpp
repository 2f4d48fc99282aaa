// ctest-label: vq.unit
// The administration library's free text functions: percent encoding, the
// ticket test, trimming, replacement, key/value and list splitting, numbers.
#include <gtest/gtest.h>

#include "admin/vqutils/vqtext.h"

namespace {

// The set holds tab, newline, blank and each character from 33 to 126 that isalnum refuses. That
// includes '%' itself, so a percent sign in a text is encoded too and cannot pass for an escape on
// the way back.
const std::string fullSet = [] {
    std::string s = "\t\n ";
    for (int c = 33; c < 127; ++c)
        if (!isalnum(c)) s += char(c);
    return s;
}();

// A case runs in both directions: text encoded with chars must give encoded, and decoding that
// must give text again. The way back holds only if chars contains '%' or text has none.
struct EncodeCase {
    const char* why;
    std::string text;
    std::string chars;
    std::string encoded;
};

TEST(VqText, PercentEncodeAndDecode) {
    const EncodeCase cases[] = {
        {"colon and percent only, the blank stays", "a b:c", ":%", "a b%3Ac"},
        {"the full set", "a b:c", fullSet, "a%20b%3Ac"},
        {"tab, newline, minus", "\t\n-", fullSet, "%09%0A%2D"},
        {"a low byte gets a leading zero", std::string("\x01", 1), std::string("\x01", 1), "%01"},
    };
    for (const auto& c : cases) {
        std::string out, back;
        vqpct::percentEncode(out, c.text, c.chars);
        EXPECT_EQ(out, c.encoded) << c.why;
        vqpct::percentDecode(back, out);
        EXPECT_EQ(back, c.text) << c.why;
    }
}

TEST(VqText, PercentDecodeEdges) {
    // A cut or bad escape is not refused but decoded from the digits it has: "%4" gives the byte
    // 4, while "100%" and "%zz" give a zero byte. Those expected strings carry an explicit length,
    // since a literal alone would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"%41%4a%4A", "AJJ"},
        {"100%", std::string("100\0", 4)},
        {"%4", "\x04"},
        {"%zz", std::string("\0", 1)},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string out;
        vqpct::percentDecode(out, c.first);
        EXPECT_EQ(out, c.second) << c.first;
    }
}

TEST(VqText, TicketNumbers) {
    // Two forms pass: five digits, three capitals or digits and three digits joined by dots, or QS
    // with nine more characters, which may be letters. Lower case in the dotted form, one
    // character too few or dashes for dots fail.
    const std::pair<const char*, bool> cases[] = {
        {"12345.ABC.678", true}, {"12345.1A2.678", true}, {"QS123456789", true}, {"QSabcdefghi", true},
        {"12345.abc.678", false}, {"1234.ABC.678", false}, {"QS12345678", false}, {"12345-ABC-678", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isStringTKR(c.first), c.second) << c.first;
}

TEST(VqText, Trimming) {
    std::string s = "x \n";
    trimRight(s, " \t\n\v\f\r");
    EXPECT_EQ(s, "x");
    s = "   ";
    trim(s, " ");
    EXPECT_EQ(s, "   ") << "a text of trim characters only stays as it is";
    s = "::a:b::";
    trim(s, ":");
    EXPECT_EQ(s, "a:b");
    s = "MiXed";
    toLower(s);
    EXPECT_EQ(s, "mixed");
    toUpper(s);
    EXPECT_EQ(s, "MIXED");
}

TEST(VqText, ReplaceAllSubstrg) {
    // Four newlines are two pairs that do not overlap, so two replacements leave two newlines. The
    // result is not searched again, although it is itself a pair.
    std::string s = "\n\n\n\n";
    EXPECT_EQ(replaceAllSubstrg(s, "\n\n", "\n"), 2u);
    EXPECT_EQ(s, "\n\n");
    s = "aa";
    EXPECT_EQ(replaceAllSubstrg(s, "a", "aa"), 2u) << "inserted text is not replaced again";
    EXPECT_EQ(s, "aaaa");
}

TEST(VqText, KeyValue) {
    std::string key, value, text = " key = value ", seps = "=";
    EXPECT_EQ(stringToKeyValue(key, value, text, seps), 0);
    EXPECT_EQ(key, "key");
    EXPECT_EQ(value, "value");
    // A text without a separator gives 2 and must leave the key alone, which is why k2 starts with
    // a value that can be recognised.
    std::string k2 = "k", v2 = "v", t2 = "nothing";
    EXPECT_EQ(stringToKeyValue(k2, v2, t2, seps), 2);
    EXPECT_EQ(k2, "k");
}

TEST(VqText, Splitting) {
    std::vector<std::string> v;
    EXPECT_EQ(stringToVector(&v, "alpha,beta,,gamma", ","), 0);
    EXPECT_EQ(v, (std::vector<std::string>{"alpha", "beta", "", "gamma"}));
    // The vector still holds the four fields from before, so this also shows that stringToVector
    // replaces the old content.
    stringToVector(&v, "list | ls", " | ");
    EXPECT_EQ(v, (std::vector<std::string>{"list", "ls"}));
    stringToVector(&v, "a,", ",");
    EXPECT_EQ(v, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(stringToVector(nullptr, "a", ","), 1);
    std::set<std::string> set;
    stringToSet(&set, "b,a,b", ",");
    EXPECT_EQ(set, (std::set<std::string>{"a", "b"}));

    // stringListToContainer appends instead: "keep" survives three calls. An empty text is one
    // empty field, not zero fields.
    std::vector<std::string> c{"keep"};
    stringListToContainer("one | two", " | ", &c);
    stringListToContainer("single", " | ", &c);
    stringListToContainer("", " | ", &c);
    EXPECT_EQ(c, (std::vector<std::string>{"keep", "one", "two", "single", ""}));
    EXPECT_EQ(stringListToContainer("x", ",", nullptr), 1);
}

TEST(VqText, Joining) {
    EXPECT_EQ(containerToString({"a", "b"}, ", "), "a, b");
    EXPECT_EQ(toString(std::vector<std::string>{}, ","), "");
    EXPECT_EQ(toString(std::set<std::string>{"b", "a"}, "+"), "a+b");
    // mapToString writes its last argument after each pair, the last one included, while
    // containerToString puts it between elements. Pairs come out in key order.
    EXPECT_EQ(mapToString({{"b", "2"}, {"a", "1"}}, "=", ";"), "a=1;b=2;");
    EXPECT_EQ(toString(-5), "-5");
    EXPECT_EQ(toString(5ul), "5");
    EXPECT_EQ(toString<bool>(true), "1");
    std::map<std::string, std::string> m{{"k", "v"}};
    ASSERT_NE(getValue(m, "k"), nullptr);
    EXPECT_EQ(*getValue(m, "k"), "v");
    EXPECT_EQ(getValue(m, "x"), nullptr);
}

TEST(VqText, NumberRules) {
    // A number must be in its shortest spelling and fit 32 bits: a plus sign, a leading zero and
    // "-0" are refused, and 2147483648 is one too large.
    const std::pair<const char*, bool> ints[] = {
        {"0", true}, {"-15", true}, {"2147483647", true}, {"-2147483648", true}, {"00", false},
        {"+1", false}, {"2147483648", false}, {"", false}, {"-", false}, {"-0", false}, {" 1", false},
        {"007", false}, {"99999999999", false},
    };
    for (const auto& c : ints) EXPECT_EQ(isInt(c.first), c.second) << "isInt " << c.first;
    // isDecimal is looser on signs and takes '+', but a point needs a digit after it: ".5" passes
    // and "1." fails.
    const std::pair<const char*, bool> decimals[] = {
        {"1.5", true}, {"-1.5", true}, {".5", true}, {"15", true}, {"+3", true},
        {"1.", false}, {"1.2.3", false}, {"x5", false}, {"+", false}, {"", false},
    };
    for (const auto& c : decimals) EXPECT_EQ(isDecimal(c.first), c.second) << "isDecimal " << c.first;
    EXPECT_FALSE(isUnsingedDecimal("-1"));
    EXPECT_TRUE(isUnsingedDecimal("1.25"));
    EXPECT_TRUE(isStringAlpha(""));
    EXPECT_FALSE(isStringAlpha("a1"));
}

TEST(VqText, FileQueries) {
    // A missing path gives -1 as a size, so 0 remains free for an empty file; the free space query
    // gives 0.
    EXPECT_EQ(getFileSize("/nonexistent/file"), -1);
    EXPECT_EQ(getFreeDiskSpace("/nonexistent/file"), 0u);
    EXPECT_GT(getFreeDiskSpace("/"), 0u);
}

}  // namespace
