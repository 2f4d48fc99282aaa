// ctest-label: sql
// The tokenizer: token fields (parser token, class, span, value, number and
// name parts), scan failures with their exact bad-token spans, keyword
// numbering against the grammar's, the accessor defaults, and a dialect of
// its own (keyword table, token map and skip rule) driving the scanner.
#include "pc/sql/sqllex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "pc/sql/sqlgram.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlstatus.h"
#include "tests/pc/sql/fakedb.h"

namespace {

// A host with the policy engine's limit and no enumerated types.
class PlainDatabase : public FakeDatabase {
public:
    // Both outputs may be null. Type -1 with count 0 means that no type has such a value, so a
    // one-part name like RED stays a plain name (360) over this host.
    int resolveEnumValueName(const char*, int, int* type, int* count) override {
        if (type) *type = -1;
        if (count) *count = 0;
        return 0;
    }
    // The count is left untouched when there is no such type. "a::b" still becomes one enumerated
    // literal (373) over this host, so that token rests on its syntax and not on a type found
    // here.
    int getEnumTypeCode(const char*, int, int*) override { return -1; }
};

// One token flattened for comparison. The member order matters, because the case tables fill it by
// position.
struct Tok {
    // Keywords have 258 plus their table position. The scanner's own codes start at 360, and -1
    // stands for a code the dialect does not map.
    int tag;
    // The values seen here are 0 keyword, 1 name, 2 enumerated type name, 3 literal, 4 operator
    // and 5 punctuation. A delimited identifier has tag 360 like a name but class 3.
    int cls;
    // Offset and length give the span in the source text, quotes included but without an N or X
    // prefix: X'4142' starts at 1 and is 6 long.
    int offset;
    int length;
    // The value is the text after folding and unquoting, so its size can differ from the span:
    // 'It''s' spans 7 characters and has a value of 4.
    std::string value;
};

// Copies the values into strings, so the list stays usable after the tokenizer scans another text
// or is destroyed.
std::vector<Tok> tokensOf(const sqlLex& lex) {
    std::vector<Tok> out;
    for (int i = 0; i < lex.getCount(); i++)
        out.push_back({lex.getTag(i), lex.getClass(i), lex.getOffset(i), lex.getLength(i),
                       lex.getValue(i)});
    return out;
}

// Prints a line per token, so a failed comparison shows the whole token list. An empty list gives
// an empty string. The value comes last, where blanks inside it cannot be confused with the field
// separators.
std::string show(const std::vector<Tok>& toks) {
    std::string s;
    for (const Tok& t : toks)
        s += std::to_string(t.tag) + " " + std::to_string(t.cls) + " " +
             std::to_string(t.offset) + " " + std::to_string(t.length) + " " + t.value + "\n";
    return s;
}

// The length comes from strlen, so this helper cannot carry a text with a NUL inside. Tests of
// such texts call the member function directly.
int tokenize(sqlLex& lex, const char* text) { return lex.tokenize(text, int(strlen(text))); }

// The token lines of a text over a host without enumerated types, or the
// scan's failure code.
std::string scanned(const char* text) {
    // The host is declared before the tokenizer that is given its address, so it is destroyed
    // after it. The null adapter selects the standard dialect.
    PlainDatabase db;
    sqlLex lex(&db, nullptr);
    const int rc = tokenize(lex, text);
    // A failure yields text starting with "error", which no token line can equal, so an unexpected
    // failure shows up as a mismatch with its code in it.
    return rc ? "error " + std::to_string(rc) : show(tokensOf(lex));
}

TEST(SqlLexTokens, TheProbeExampleGivesTheGrammarsNumbers) {
    // AND is the second word of the keyword table, hence 258 + 1 = 259. The hex literal's x is at
    // 9, but its span starts at the quote, at 10.
    EXPECT_EQ("360 1 0 1 A\n"
              "375 4 1 2 ==\n"
              "360 1 3 1 B\n"
              "259 0 5 3 AND\n"
              "371 3 10 6 4142\n",
              scanned("a==b AND x'4142'"));
}

// One token per case: parser token, class, offset, length, value.
TEST(SqlLexTokens, SingleTokenForms) {
    struct Case {
        const char* why;
        const char* text;
        Tok expected;
    };
    // Several spellings share a tag: "!>" and "^>" have the 378 that "<=" has. For whole numbers
    // the value decides and not the digit count: 2147483647 is 366 even behind ten zeros, while
    // 2147483648 is 367, the same tag as a number with a decimal point.
    const Case cases[] = {
        {"quote doubled inside", "'It''s'", {369, 3, 0, 7, "It's"}},
        {"empty string", "''", {369, 3, 0, 2, ""}},
        {"character reference decoded", "'a&amp;b'", {369, 3, 0, 9, "a&b"}},
        {"numeric reference to UTF-8", "'&#233;'", {369, 3, 0, 8, "\xC3\xA9"}},
        {"non-ASCII text is not decoded", "'\xC3\xA9&amp;'", {369, 3, 0, 9, "\xC3\xA9&amp;"}},
        {"national literal spans from its quote", "N'Zo\xC3\xAB'", {370, 3, 1, 6, "Zo\xC3\xAB"}},
        {"lower-case n", "n'x'", {370, 3, 1, 3, "x"}},
        {"hex literal spans from its quote", "X'4142'", {371, 3, 1, 6, "4142"}},
        {"lower-case x, lower-case digits", "x'0a'", {371, 3, 1, 4, "0a"}},
        {"delimited identifier keeps case and blanks", "\"Mixed Case\"", {360, 3, 0, 12, "Mixed Case"}},
        {"delimited keyword is an identifier", "\"YEAR\"", {360, 3, 0, 6, "YEAR"}},
        {"lone x is a name", "x", {360, 1, 0, 1, "X"}},
        {"keyword in lower case", "select", {332, 0, 0, 6, "SELECT"}},
        {"keyword in mixed case", "Select", {332, 0, 0, 6, "SELECT"}},
        {"underscore makes a name", "select_", {360, 1, 0, 7, "SELECT_"}},
        {"underscore keywords are one word", "current_date", {276, 0, 0, 12, "CURRENT_DATE"}},
        {"name characters", "$a#b@c_1", {360, 1, 0, 8, "$A#B@C_1"}},
        {"keyword qualified is a name", "t.YEAR", {361, 1, 0, 6, "T.YEAR"}},
        {"three parts", "s.t.c", {362, 1, 0, 5, "S.T.C"}},
        {"name star", "t.*", {363, 1, 0, 3, "T.*"}},
        {"qualified name star", "s.t.*", {364, 1, 0, 5, "S.T.*"}},
        {"enumerated literal", "a::b", {373, 3, 0, 4, "A::B"}},
        {"largest integer", "2147483647", {366, 3, 0, 10, "2147483647"}},
        {"past 32 bits", "2147483648", {367, 3, 0, 10, "2147483648"}},
        {"leading zeros do not count", "00000000002147483647", {366, 3, 0, 20, "00000000002147483647"}},
        {"leading zeros before a large one", "00000000002147483648", {367, 3, 0, 20, "00000000002147483648"}},
        {"eleven digits", "10000000000", {367, 3, 0, 11, "10000000000"}},
        {"decimal", "1.25", {367, 3, 0, 4, "1.25"}},
        {"leading point", ".5", {367, 3, 0, 2, ".5"}},
        {"trailing point", "7.", {367, 3, 0, 2, "7."}},
        {"float as written", "1.5E3", {368, 3, 0, 5, "1.5E3"}},
        {"float with point and no fraction", "1.e5", {368, 3, 0, 4, "1.e5"}},
        {"float with signed exponent", "2e-7", {368, 3, 0, 4, "2e-7"}},
        {"concatenation", "||", {374, 4, 0, 2, "||"}},
        {"not less", "!<", {376, 4, 0, 2, "!<"}},
        {"not less, caret", "^<", {376, 4, 0, 2, "^<"}},
        {"not greater", "!>", {378, 4, 0, 2, "!>"}},
        {"not greater, caret", "^>", {378, 4, 0, 2, "^>"}},
        {"not equal", "!=", {380, 4, 0, 2, "!="}},
        {"not equal, caret", "^=", {380, 4, 0, 2, "^="}},
        {"not equal, brackets", "<>", {380, 4, 0, 2, "<>"}},
        {"power", "**", {386, 4, 0, 2, "**"}},
        {"percent", "%", {385, 4, 0, 1, "%"}},
        {"comma is punctuation", ",", {389, 5, 0, 1, ","}},
        {"after blanks and a comment", "  /* c */ a", {360, 1, 10, 1, "A"}},
        {"comment ends at the first end", "/* /* */ a", {360, 1, 9, 1, "A"}},
        {"line ends are blanks", "\r\n\ta", {360, 1, 3, 1, "A"}},
    };
    // The expected token is wrapped in a list of one, so a stray second token fails the case too.
    for (const Case& c : cases) EXPECT_EQ(show({c.expected}), scanned(c.text)) << c.why;
}

TEST(SqlLexTokens, SequencesOfTokens) {
    struct Case {
        const char* why;
        const char* text;
        const char* expected;  // one token a line: tag class offset length value
    };
    // Blanks matter in some of these: "5 DAYS" is a number and a keyword, while "5DAYS" is a scan
    // failure, and "x '0A'" is a name and a string instead of a hex literal. The standard dialect
    // has no line comments, so "--a" gives two minus signs.
    const Case cases[] = {
        {"empty text", "", ""},
        {"blanks and comments only", " /* a */\n/**/ ", ""},
        {"a=b", "a=b", "360 1 0 1 A\n375 4 1 1 =\n360 1 2 1 B\n"},
        {"two minus signs", "--a", "382 4 0 1 -\n382 4 1 1 -\n360 1 2 1 A\n"},
        {"number then word", "5 DAYS", "366 3 0 1 5\n283 0 2 4 DAYS\n"},
        {"longest operator first", "a<=b", "360 1 0 1 A\n378 4 1 2 <=\n360 1 3 1 B\n"},
        {"x before a quote", "x '0A'", "360 1 0 1 X\n369 3 2 4 0A\n"},
        {"parentheses", "f(a)", "360 1 0 1 F\n387 5 1 1 (\n360 1 2 1 A\n388 5 3 1 )\n"},
        {"star and slash", "a*b/c",
         "360 1 0 1 A\n383 4 1 1 *\n360 1 2 1 B\n384 4 3 1 /\n360 1 4 1 C\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, scanned(c.text)) << c.why;
}

TEST(SqlLexTokens, NumbersCarryPrecisionAndScale) {
    struct Case {
        const char* text;
        int precision;
        int scale;
    };
    // Precision counts the digits before the exponent and scale those after the point, so 1.5E3
    // has 2 and 1. Leading zeros count here (007 has precision 3), unlike in the choice between
    // integer and decimal.
    const Case cases[] = {
        {"2147483647", 10, 0}, {"2147483648", 10, 0}, {"1.25", 3, 2},  {".5", 1, 1},
        {"1.5E3", 2, 1},       {"007", 3, 0},         {"12.", 2, 0},   {"1.e5", 1, 0},
    };
    PlainDatabase db;
    for (const Case& c : cases) {
        // A new tokenizer for each case keeps results of the previous number from hiding a value
        // that was not set.
        sqlLex lex(&db, nullptr);
        // The accessors below have no token to describe after a failed scan, so the test stops
        // here instead of reporting misleading mismatches.
        ASSERT_EQ(0, tokenize(lex, c.text)) << c.text;
        EXPECT_EQ(c.precision, lex.getPrecision(0)) << c.text;
        EXPECT_EQ(c.scale, lex.getScale(0)) << c.text;
    }
}

TEST(SqlLexTokens, NamePartsAndEnumeratedParts) {
    struct Case {
        const char* text;
        const char* high;
        const char* middle;
        const char* low;
    };
    // Parts fill from the right: "t.c" has T as middle and C as low, with high empty. A star takes
    // the low place. A keyword still offers its word as low name, whereas a delimited identifier
    // has no parts and must be read through its value.
    const Case cases[] = {
        {"c", "", "", "C"},          {"t.c", "", "T", "C"},     {"s.t.c", "S", "T", "C"},
        {"t.*", "", "T", "*"},       {"s.t.*", "S", "T", "*"},  {"t.year", "", "T", "YEAR"},
        {"\"Quoted\"", "", "", ""},  {"select", "", "", "SELECT"},
    };
    PlainDatabase db;
    for (const Case& c : cases) {
        sqlLex lex(&db, nullptr);
        ASSERT_EQ(0, tokenize(lex, c.text)) << c.text;
        EXPECT_STREQ(c.high, lex.getHighName(0)) << c.text;
        EXPECT_STREQ(c.middle, lex.getMiddleName(0)) << c.text;
        EXPECT_STREQ(c.low, lex.getLowName(0)) << c.text;
        EXPECT_STREQ("", lex.getEnumTypeName(0)) << c.text;
    }

    sqlLex lex(&db, nullptr);
    // An enumerated literal keeps its two halves apart from the name parts, folded to upper case.
    // Code that reads only the low name would see an empty string for it.
    ASSERT_EQ(0, tokenize(lex, "Color::Red"));
    EXPECT_STREQ("COLOR", lex.getEnumTypeName(0));
    EXPECT_STREQ("RED", lex.getEnumValueName(0));
    EXPECT_STREQ("", lex.getLowName(0));
    EXPECT_EQ(0, lex.getPrecision(0));
}

// Over a host that has enumerated types, their one-part names are tokens of
// their own; keywords still win.
TEST(SqlLexTokens, EnumeratedNamesOverAHostWithTypes) {
    // This host knows the type COLOR and its values RED and GREEN, so the bare names get 365 and
    // 372. PURPLE is no value of it and falls back to the plain name 360.
    FakeDatabase db;
    sqlLex lex(&db, nullptr);
    ASSERT_EQ(0, tokenize(lex, "color red Purple color::green"));
    EXPECT_EQ("365 2 0 5 COLOR\n"
              "372 3 6 3 RED\n"
              "360 1 10 6 PURPLE\n"
              "373 3 17 12 COLOR::GREEN\n",
              show(tokensOf(lex)));
}

// Each failure: code, bad token text, offset and length; tokens before it stay.
TEST(SqlLexFailures, CodesAndExactSpans) {
    struct Case {
        const char* why;
        const char* text;
        int code;
        // The bad text is written exactly as it stands in the source, without case folding,
        // because its strlen also serves as the expected span length.
        const char* bad;
        int offset;
        int tokensBefore;
    };
    // 251 is one more than the longest part this host accepts. The case table keeps bare pointers
    // into these strings, so they must live as long as the table.
    const std::string longPart(251, 'A');
    const std::string longName = longPart;
    const std::string longSecond = "t." + longPart;
    const std::string longValue = "e::" + longPart;
    // The codes group as 9001 for a character that starts no token, 9002 for numbers, 9003 for hex
    // digits, 9004 for the form of a name, 9005 for a part that is too long and 9006 for something
    // left open. A malformed name is reported from its first part, but an overlong part by itself:
    // "t." and 251 letters gives offset 2.
    const Case cases[] = {
        {"question mark glued to a name", "?b", 9001, "?b", 0, 0},
        {"lone exclamation mark", "a ! b", 9001, "!", 2, 1},
        {"lone vertical bar", "a | b", 9001, "|", 2, 1},
        {"lone caret runs to the blank", "a ^b c", 9001, "^b", 2, 1},
        {"lone point", "a . b", 9001, ".", 2, 1},
        {"point before a letter", "a .b", 9001, ".b", 2, 1},
        {"semicolon between names", "a ; b", 9001, ";", 2, 1},
        {"underscore alone", "_a", 9001, "_a", 0, 0},
        {"byte above 0x7F", "a \xC3\xA9 b", 9001, "\xC3\xA9", 2, 1},
        {"number glued to a word", "5DAYS", 9002, "5DAYS", 0, 0},
        {"two points", "1.2.3", 9002, "1.2.3", 0, 0},
        {"second point after a leading one", ".5.", 9002, ".5.", 0, 0},
        {"exponent without digits", "1e", 9002, "1e", 0, 0},
        {"signed exponent without digits", "x = 1e+", 9002, "1e+", 4, 2},
        {"exponent glued to a letter", "1e5x", 9002, "1e5x", 0, 0},
        {"no hexadecimal numbers", "0x1F", 9002, "0x1F", 0, 0},
        {"non-hex digit in a hex literal", "X'4G'", 9003, "'4G'", 1, 0},
        {"non-printable bad character ends the span", "X'4\x01G'", 9003, "'4", 1, 0},
        {"digit after the point of a name", "t.1x", 9004, "t.1x", 0, 0},
        {"point followed by a blank", "t. x", 9004, "t.", 0, 0},
        {"point at the end", "s.t.", 9004, "s.t.", 0, 0},
        {"single colon", "a:b", 9004, "a:b", 0, 0},
        {"double colon at the end", "a::", 9004, "a::", 0, 0},
        {"double colon before a blank", "a:: b", 9004, "a::", 0, 0},
        {"third colon", "a::b:c", 9004, "a::b:c", 0, 0},
        {"value part not a name", "a::1", 9004, "a::1", 0, 0},
        {"four name parts", "a.b.c.d", 9004, "a.b.c.d", 0, 0},
        {"star after three parts", "a.b.c.*", 9004, "a.b.c.", 0, 0},
        {"name part over the limit", longName.c_str(), 9005, longName.c_str(), 0, 0},
        {"second part over the limit", longSecond.c_str(), 9005, longPart.c_str(), 2, 0},
        {"value part over the limit", longValue.c_str(), 9005, longPart.c_str(), 3, 0},
        {"unclosed string", "a = 'abc", 9006, "'abc", 4, 2},
        {"unclosed delimited identifier", "\"abc", 9006, "\"abc", 0, 0},
        {"unclosed hex literal", "X'41", 9006, "'41", 1, 0},
        {"unclosed comment runs from the blank before it", "a /* x", 9006, " /* x", 1, 1},
        {"a second comment start does not close", "/* /* x", 9006, "/* /* x", 0, 0},
    };
    PlainDatabase db;
    for (const Case& c : cases) {
        sqlLex lex(&db, nullptr);
        // The returned code and the stored one must agree, since callers may look at either.
        EXPECT_EQ(c.code, tokenize(lex, c.text)) << c.why;
        EXPECT_EQ(c.code, lex.getErrorCode()) << c.why;
        // Starting from -1, which is no valid span, shows whether the call really wrote both
        // outputs.
        int offset = -1, length = -1;
        EXPECT_STREQ(c.bad, lex.getBadToken(&offset, &length)) << c.why;
        EXPECT_EQ(c.offset, offset) << c.why;
        EXPECT_EQ(int(strlen(c.bad)), length) << c.why;
        // Tokens found before the failure stay readable: "a = 'abc" keeps A and the equals sign.
        EXPECT_EQ(c.tokensBefore, lex.getCount()) << c.why;
    }
}

// Through a query, each scan failure becomes its SQL code with the bad
// token as parameter 1 and its span as the error position.
TEST(SqlLexFailures, BecomeSqlCodesAtTheBadToken) {
    struct Case {
        const char* text;
        int code;
        const char* parm;
        int offset;
        int length;
    };
    // The prefix "WHERE " is 6 characters long, which gives both the expected offset and the shift
    // used to point at the name in the table.
    const std::string longName = "WHERE " + std::string(251, 'N') + " = 1";
    // Offsets count from the start of the whole text, WHERE included. The SQL codes do not follow
    // the scan codes by a fixed distance: 9004 becomes -311 but 9005 becomes -313, so the mapping
    // has to be spelled out.
    const Case cases[] = {
        {"WHERE ?b = 1", -308, "?b", 6, 2},
        {"WHERE a = 5DAYS", -309, "5DAYS", 10, 5},
        {"WHERE a = X'4G'", -310, "'4G'", 11, 4},
        {"WHERE t.1x = 1", -311, "t.1x", 6, 4},
        {longName.c_str(), -313, longName.c_str() + 6, 6, 251},
        {"WHERE a = 'abc", -314, "'abc", 10, 4},
        {"WHERE a = 1 /* open", -314, " /* open", 11, 8},
    };
    PlainDatabase db;
    for (const Case& c : cases) {
        // A new status area per case, so a code left by the previous query cannot satisfy the
        // checks. The query reports into it and is destroyed first.
        sqlStatusArea status;
        sqlQuery* q = sqlQuery::create(&db, &status);
        // The checks from here on do not stop the test, so the destroy call at the end of the loop
        // body is reached even when one fails.
        EXPECT_EQ(-1, q->prepareSearch("VASK", "T", c.text, int(strlen(c.text)), 1)) << c.text;
        EXPECT_EQ(c.code, status.getSQLRC()) << c.text;
        // The expected text is cut by length because the pointer for the long name runs on into "
        // = 1". It also shows that the parameter holds the full 251 characters.
        EXPECT_EQ(std::string(c.parm, size_t(c.length)), status.getParm1()) << c.text;
        EXPECT_EQ(c.offset, status.getOffset()) << c.text;
        EXPECT_EQ(c.length, status.getLength()) << c.text;
        sqlQuery::destroy(q);
    }
}

TEST(SqlLexFailures, NameAtTheLimitIsAccepted) {
    PlainDatabase db;
    // 250 is the last accepted length. One more letter gives 9005, as the failure table above
    // shows.
    const std::string name(250, 'b');
    sqlLex lex(&db, nullptr);
    ASSERT_EQ(0, lex.tokenize(name.c_str(), int(name.size())));
    EXPECT_EQ(250, lex.getLength(0));
}

// The scan follows the given length and stops at a NUL inside it.
TEST(SqlLexEdges, LengthAndEmbeddedNul) {
    PlainDatabase db;
    sqlLex lex(&db, nullptr);
    // A length of 3 covers "a b", so the c is not seen although the text goes on.
    EXPECT_EQ(0, lex.tokenize("a b c", 3));
    EXPECT_EQ(2, lex.getCount());
    EXPECT_EQ(3, lex.getSourceLength());

    // The array has no closing NUL, so the length must be exact. Either question mark would give
    // 9001 if the scan went on past the inner NUL.
    const char withNul[] = {'a', ' ', '\0', '?', '?'};
    EXPECT_EQ(0, lex.tokenize(withNul, 5));
    EXPECT_EQ(1, lex.getCount());

    // A negative length counts as an empty text and not as a request to measure it. A null text is
    // empty too, whatever length comes with it.
    EXPECT_EQ(0, lex.tokenize("abc", -4));
    EXPECT_EQ(0, lex.getCount());
    EXPECT_EQ(0, lex.getSourceLength());
    EXPECT_EQ(0, lex.tokenize(nullptr, 3));
    EXPECT_EQ(0, lex.getCount());
}

// The tokenizer's copy of the text is exactly its length and a NUL: a
// text that ends in white space or a comment must be scanned without a
// look at the byte after that NUL (an AddressSanitizer build sees one).
TEST(SqlLexEdges, TextEndingInBlanksOrACommentStopsAtItsEnd) {
    struct Case {
        const char* text;
        int count;
    };
    const Case cases[] = {
        {" ", 0}, {"\t\n", 0}, {"WHERE ", 1}, {"1 /* c */", 1}, {"1 ", 1}, {"a\r\n", 1},
        {"/* c */", 0},
    };
    PlainDatabase db;
    // One tokenizer serves all cases, because a new scan replaces the previous text and tokens.
    sqlLex lex(&db, nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(0, tokenize(lex, c.text)) << c.text;
        EXPECT_EQ(c.count, lex.getCount()) << c.text;
    }
}

TEST(SqlLexEdges, AccessorDefaults) {
    PlainDatabase db;
    sqlLex lex(&db, nullptr);
    ASSERT_EQ(0, tokenize(lex, "a + 1"));
    const int n = lex.getCount();
    ASSERT_EQ(3, n);
    // The index just past the last token gives the text length, 5 here, so a position at the end
    // of the text can be had without a special case. An index below zero gives 0.
    EXPECT_EQ(lex.getSourceLength(), lex.getOffset(n));
    EXPECT_EQ(5, lex.getOffset(n));
    EXPECT_EQ(0, lex.getOffset(-1));
    // Outside the list the class is 1, the same as for a name, so the class cannot tell that a
    // token is missing. The tag can, since it is 0 there.
    EXPECT_EQ(1, lex.getClass(-1));
    EXPECT_EQ(1, lex.getClass(n));
    EXPECT_EQ(0, lex.getTag(-1));
    EXPECT_EQ(0, lex.getTag(n));
    EXPECT_EQ(0, lex.getLength(n));
    // Out of range gives an empty string and not null, so callers may use the result without a
    // test.
    EXPECT_STREQ("", lex.getValue(n));
    EXPECT_STREQ("", lex.getValue(-1));
    EXPECT_EQ(0, lex.getPrecision(0));  // a name has no precision
    EXPECT_EQ(1, lex.getPrecision(2));
    EXPECT_STREQ("", lex.getLowName(2));  // a number has no name parts
    EXPECT_STREQ("a + 1", lex.getSourcePtr());
    int offset = -1, length = -1;
    // After a successful scan both outputs are set to 0 instead of being left alone.
    EXPECT_STREQ("", lex.getBadToken(&offset, &length));
    EXPECT_EQ(0, offset);
    EXPECT_EQ(0, length);
}

TEST(SqlLexEdges, NextWalksTheListOnceAndStaysAtTheEnd) {
    PlainDatabase db;
    sqlLex lex(&db, nullptr);
    ASSERT_EQ(0, tokenize(lex, "a = 1"));
    // The position starts before the first token, at -1, and next() moves on before it reads. The
    // first call therefore returns token 0.
    EXPECT_EQ(-1, lex.getCurrent());
    Int32 index = -7;
    EXPECT_EQ(360, lex.next(&index));
    EXPECT_EQ(0, index);
    EXPECT_EQ(375, lex.next(&index));
    EXPECT_EQ(366, lex.next(&index));
    EXPECT_EQ(2, index);
    // Resetting the variable to a value no token has makes an unwanted write at the end visible.
    index = -7;
    // At the end 0 is returned, a number that no token of the standard dialect has. The position
    // rests at the token count, 3, and further calls do not push it on.
    EXPECT_EQ(0, lex.next(&index));
    EXPECT_EQ(-7, index);  // untouched at the end
    EXPECT_EQ(3, lex.getCurrent());
    EXPECT_EQ(0, lex.next(&index));
    EXPECT_EQ(3, lex.getCurrent());
    // Rewinds without scanning again, so the same tokens can be walked a second time.
    EXPECT_EQ(0, lex.reset());
    EXPECT_EQ(-1, lex.getCurrent());
    EXPECT_EQ(360, lex.next(&index));
}

TEST(SqlLexEdges, TokenizeReplacesAndClearEmpties) {
    PlainDatabase db;
    sqlLex lex(&db, nullptr);
    // The failed scan leaves one token, an error code and a bad token behind. The next scan must
    // wipe them out, or callers would see an old error beside good tokens.
    ASSERT_EQ(9001, tokenize(lex, "a ?"));
    ASSERT_EQ(0, tokenize(lex, "b c d"));
    EXPECT_EQ(3, lex.getCount());
    EXPECT_STREQ("B", lex.getValue(0));
    EXPECT_EQ(0, lex.getErrorCode());
    int offset = -1;
    // Either output may be null when the caller does not need it.
    EXPECT_STREQ("", lex.getBadToken(&offset, nullptr));
    // Drops the text as well as the tokens. The source pointer then yields an empty string and not
    // null, and the tokenizer can be used again.
    lex.clear();
    EXPECT_EQ(0, lex.getCount());
    EXPECT_EQ(0, lex.getSourceLength());
    EXPECT_STREQ("", lex.getSourcePtr());
    EXPECT_EQ(-1, lex.getCurrent());
    ASSERT_EQ(0, tokenize(lex, "e"));
    EXPECT_STREQ("E", lex.getValue(0));
}

// A tokenizer may run without a host: no limit, no enumerated names.
TEST(SqlLexEdges, WithoutADatabase) {
    sqlLex lex(nullptr, nullptr);
    // 300 letters would be refused over a host with the limit of 250.
    const std::string name(300, 'q');
    ASSERT_EQ(0, lex.tokenize(name.c_str(), int(name.size())));
    ASSERT_EQ(0, tokenize(lex, "color red"));
    EXPECT_EQ(360, lex.getTag(0));
    EXPECT_EQ(360, lex.getTag(1));
}

// Every keyword, in the standard table's order, has the number 258 + its
// position, and the grammar was generated with the same numbers.
TEST(SqlLexKeywords, NumberingMatchesTheGrammar) {
    struct Word {
        const char* word;
        int grammarToken;
    };
// Spelling the word and its TK_ constant from one argument keeps them from drifting apart. The #
// and ## operators take the argument unexpanded, so words that are also macros, such as NULL, come
// out as written.
#define W(w) {#w, TK_##w}
    // The order is part of the test, because the loop below takes the index as the distance from
    // 258. A keyword inserted in the middle shifts the numbers of the words after it, and the
    // grammar must then be generated again.
    const Word words[] = {
        W(ALL), W(AND), W(ANY), W(AS), W(ASC), W(AVG), W(BETWEEN), W(BOOLEAN), W(BOTH), W(BY),
        W(CASE), W(CAST), W(CHAR), W(CHARACTER), W(CONCAT), W(COUNT), W(COUNTER), W(CURRENT),
        W(CURRENT_DATE), W(CURRENT_TIME), W(CURRENT_TIMESTAMP), W(CURRENT_TIMEZONE),
        W(CURRENT_USER), W(DATE), W(DAY), W(DAYS), W(DEC), W(DECIMAL), W(DESC), W(DISTINCT),
        W(DOUBLE), W(DOUBLE_PRECISION), W(ELSE), W(END), W(ESCAPE), W(EXISTS), W(EXTRACT),
        W(FALSE), W(FLOAT), W(FOR), W(FROM), W(GROUP), W(HAVING), W(HOUR), W(HOURS), W(IN),
        W(INT), W(INTEGER), W(INTERVAL), W(IS), W(LARGEINT), W(LEADING), W(LIKE), W(MAX),
        W(MEAN), W(MIN), W(MINUTE), W(MINUTES), W(MONTH), W(MONTHS), W(NOOPT), W(NOOPTIMIZE),
        W(NOT), W(NULL), W(NUMERIC), W(OR), W(OPT), W(OPTIMIZE), W(ORDER), W(POSITION),
        W(PRECISION), W(REAL), W(SECOND), W(SECONDS), W(SELECT), W(SMALLINT), W(SOME),
        W(STDDEV), W(SUBSTR), W(SUBSTRING), W(SUM), W(THEN), W(TIME), W(TIMESTAMP),
        W(TIMEZONE), W(TO), W(TRAILING), W(TRIM), W(TRUE), W(USER), W(VAR), W(VARCHAR),
        W(VARIANCE), W(WHEN), W(WHERE), W(YEAR), W(YEARS), W(XATTR), W(XATTR_INTEGER),
        W(XATTR_FLOAT), W(SNAP_ID), W(XFUN),
    };
#undef W
    // The three sizes are compared first, so the loop can neither run past this list nor miss a
    // keyword added to the scanner's table.
    ASSERT_EQ(102u, sizeof words / sizeof words[0]);
    ASSERT_EQ(102, sqlLexStd::s_keyWordTableSize);
    ASSERT_EQ(102, sqlLexStd_si.keyWordsSize());
    PlainDatabase db;
    sqlLex lex(&db, nullptr);
    // The last word gets 258 + 101 = 359, which is why the scanner's own codes start at 360. A
    // change in the number of keywords moves those too.
    for (int i = 0; i < 102; i++) {
        // The word is looked up in lower case and must come back in upper case, so the folding is
        // tested along with the number.
        std::string lower = words[i].word;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold.
        for (char& ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
        ASSERT_EQ(0, tokenize(lex, lower.c_str())) << words[i].word;
        EXPECT_EQ(258 + i, lex.getTag(0)) << words[i].word;
        EXPECT_EQ(words[i].grammarToken, lex.getTag(0)) << words[i].word;
        EXPECT_EQ(sqlLex::KeywordClass, lex.getClass(0)) << words[i].word;
        EXPECT_STREQ(words[i].word, lex.getValue(0));
    }
    // The scanner's own codes map to 360 + code, and to the keywords for
    // OR, AND and NOT.
    for (int code = 0; code < 30; code++)
        EXPECT_EQ(360 + code, sqlLexStd_si.parserToken(sqlLex::LexerToken(code))) << code;
    // These three have scanner codes but no numbers of their own after 389. They share the
    // keywords' numbers, so the grammar needs just one token for each.
    EXPECT_EQ(TK_OR, sqlLexStd_si.parserToken(sqlLex::OR));
    EXPECT_EQ(TK_AND, sqlLexStd_si.parserToken(sqlLex::AND));
    EXPECT_EQ(TK_NOT, sqlLexStd_si.parserToken(sqlLex::NOT));
    EXPECT_EQ(TK_COMMA, sqlLexStd_si.parserToken(sqlLex::COMMA));
    // 33 lies past the codes the scanner uses, and the answer is -1 instead of a number that might
    // belong to another token.
    EXPECT_EQ(-1, sqlLexStd_si.parserToken(sqlLex::LexerToken(33)));
    // The cast to the base class lets both sides be compared as pointers to the same type.
    EXPECT_EQ(sqlLex::s_adP, static_cast<const sqlLexAdapter*>(&sqlLexStd_si));
}

TEST(SqlLexKeywords, OnlyWordsOfTwoToThirtyTwoLettersAreLookedUp) {
    PlainDatabase db;
    sqlLex lex(&db, nullptr);
    // AS is the fourth word of the table, so 258 + 3 = 261.
    EXPECT_EQ(261, lex.check_key_word("AS", 2));
    EXPECT_EQ(360, lex.check_key_word("A", 1));
    EXPECT_EQ(360, lex.check_key_word("NOSUCH", 6));
    // The stated length is 33 although the literal has 17 letters. This works only if the length
    // is refused before the characters are read.
    EXPECT_EQ(360, lex.check_key_word("CURRENT_TIMESTAMP", 33));
}

TEST(SqlLexAdapterStd, WhitespaceCommentsAndLines) {
    struct Case {
        const char* why;
        const char* text;
        // The distance from the start of the text to the returned pointer, which is the first
        // character not skipped.
        int skipped;
        int unterminated;
        int lines;
    };
    // In "\r\r\n\n" the middle pair counts once, so there are three line ends in four characters.
    // An unterminated comment is skipped up to the closing NUL and still counts its lines.
    const Case cases[] = {
        {"nothing to skip", "a", 0, 0, 0},
        {"blanks and tabs", " \t a", 3, 0, 0},
        {"CR LF is one line", "\r\n a", 3, 0, 1},
        {"CR and LF alone", "\r\r\n\n", 4, 0, 3},
        {"comment with a line inside", "/* x\n y */a", 10, 0, 1},
        {"inner comment start is passed over", "/* /* */ a", 9, 0, 0},
        {"unterminated comment", "  /* x\n", 7, 1, 1},
        {"a slash alone is not a comment", "/ a", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The flag must be written even when nothing is open, hence the start at -1. The line
        // count starts at 0 because an adapter may add to it, as RuleAdapter below does.
        int unterminated = -1, lines = 0;
        const char* end = sqlLexStd_si.skipWhitespace(c.text, &unterminated, &lines);
        EXPECT_EQ(c.skipped, int(end - c.text)) << c.why;
        EXPECT_EQ(c.unterminated, unterminated) << c.why;
        EXPECT_EQ(c.lines, lines) << c.why;
    }
    // Nesting on: inner starts and ends pair up.
    int open = -1;
    // The inner comment closes at 12 and the outer one at 17. With nesting the scan ends at 17,
    // and without it the first end wins at 12.
    const char* nested = "/* a /* b */ c */d";
    EXPECT_EQ(17, int(sqlLexStd::skipWingedComment(nested, 1, &open, nullptr) - nested));
    EXPECT_EQ(0, open);
    EXPECT_EQ(12, int(sqlLexStd::skipWingedComment(nested, 0, &open, nullptr) - nested));
    // The single end pairs with the inner start, so with nesting the outer comment is still open
    // when the text runs out at 12.
    const char* unclosed = "/* a /* b */";
    EXPECT_EQ(12, int(sqlLexStd::skipWingedComment(unclosed, 1, &open, nullptr) - unclosed));
    EXPECT_EQ(1, open);
}

// ---- a dialect of its own, as the policy language has ----

// Keyword rows of another layout: the scanner must step with keyWordsNext.
struct RuleKeyword {
    // Must stay the first member: keyWordsNext turns a pointer to this row back into a pointer to
    // the whole struct.
    sqlLex::KeyWord2Token row;
    // Makes a row longer than a bare KeyWord2Token, so a scanner that stepped by plain pointer
    // increment would miss the next row.
    const char* help;
};
// The rows are neither sorted nor numbered in sequence, so a lookup may not count on order and
// must take the token number from the row.
const RuleKeyword ruleKeywords[] = {
    {{"WHEN", 710}, "condition"}, {{"RULE", 700}, "starts a rule"},
    {{"IS", 705}, "names the rule"}, {{"LIST", 720}, "list rule"},
};

// Line comments from "--", no block comments; names map to 800, numbers to
// 801, "=" to 802 and nothing else is wanted.
class RuleAdapter : public sqlLexAdapter {
public:
    const sqlLex::KeyWord2Token* keyWordsBegin() const override { return &ruleKeywords[0].row; }
    // This is the address keyWordsNext yields for the last row, so a walk from keyWordsBegin meets
    // it after four steps.
    const sqlLex::KeyWord2Token* keyWordsEnd() const override { return &ruleKeywords[4].row; }
    const sqlLex::KeyWord2Token* keyWordsNext(const sqlLex::KeyWord2Token* row) const override {
        return &(reinterpret_cast<const RuleKeyword*>(row) + 1)->row;
    }
    int keyWordsSize() const override { return 4; }
    int parserToken(sqlLex::LexerToken code) const override {
        // Counts the calls, which lets the test see when the scanner consults the map.
        asked++;
        switch (code) {
            case sqlLex::IDENTIFIER: return 800;
            case sqlLex::INTEGER_LITERAL: return 801;
            case sqlLex::EQ: return 802;
            // -1 marks a code without a number in this dialect. The scan still succeeds and the
            // token keeps its place in the list with that tag.
            default: return -1;
        }
    }
    // Skips blanks and comments in one run and returns the first character that is neither. A NUL
    // matches none of the skipping branches, so the end of the text stops the loop.
    const char* skipWhitespace(const char* p, int* unterminated, int* lines) const override {
        // Cleared on entry, so a flag from an earlier call cannot make a finished run look open.
        if (unterminated) *unterminated = 0;
        for (;;) {
            // A line comment stops in front of its line end, which is then counted here like any
            // other.
            if (*p == '\n') {
                if (lines) ++*lines;
                p++;
            } else if (*p == ' ' || *p == '\t') {
                p++;
            } else if (p[0] == '-' && p[1] == '-') {
                while (*p && *p != '\n') p++;
            } else if (p[0] == '{') {
                // A brace comment must be closed.
                while (*p && *p != '}') p++;
                // The text ran out before the closing brace. The pointer stays on the NUL so that
                // the scanner does not go past the end.
                if (!*p) {
                    if (unterminated) *unterminated = 1;
                    return p;
                }
                p++;
            } else {
                return p;
            }
        }
    }
    // Mutable because parserToken is const and still has to count.
    mutable int asked = 0;
};

TEST(SqlLexCustomAdapter, DrivesTheScannerWithItsOwnDialect) {
    RuleAdapter adapter;
    PlainDatabase db;
    sqlLex lex(&db, &adapter);
    // 33 is the 30 codes with their own numbers plus OR, AND and NOT.
    EXPECT_EQ(33, adapter.asked);  // the map is read once, at construction
    EXPECT_EQ(&adapter, lex.getAdapter());

    const char* text = "rule r1 -- the first one\n  when size = 5 { note } list";
    // The line comment and the line end are skipped together with the blanks around them, so WHEN
    // follows at offset 27: the comment starts at 8, the line end is at 24 and two blanks come
    // after it.
    ASSERT_EQ(0, tokenize(lex, text));
    EXPECT_EQ("700 0 0 4 RULE\n"
              "800 1 5 2 R1\n"
              "710 0 27 4 WHEN\n"
              "800 1 32 4 SIZE\n"
              "802 4 37 1 =\n"
              "801 3 39 1 5\n"
              "720 0 50 4 LIST\n",
              show(tokensOf(lex)));
    // Words the standard dialect knows are plain names here, and "--" is
    // a comment, not two operators.
    ASSERT_EQ(0, tokenize(lex, "select -- x"));
    EXPECT_EQ("800 1 0 6 SELECT\n", show(tokensOf(lex)));
    // Codes the dialect does not want keep -1.
    ASSERT_EQ(0, tokenize(lex, "a < 'x'"));
    // The less-than sign and the string are scanned as usual, since only the numbers come from the
    // dialect. Refusing them is left to whoever reads the tags.
    EXPECT_EQ(-1, lex.getTag(1));
    EXPECT_EQ(-1, lex.getTag(2));
    // Its own unterminated comment is the scanner's 9006.
    EXPECT_EQ(9006, tokenize(lex, "rule { open"));
    int offset = -1, length = -1;
    EXPECT_STREQ(" { open", lex.getBadToken(&offset, &length));
    EXPECT_EQ(4, offset);
    EXPECT_EQ(1, lex.getCount());
    // Block comments are not its business.
    EXPECT_EQ(0, tokenize(lex, "/*"));
    // Without block comments the slash is an ordinary operator, and this dialect has no number for
    // it.
    EXPECT_EQ(-1, lex.getTag(0));
}

}  // namespace
