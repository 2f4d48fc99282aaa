// ctest-label: sql
// The context line that marks a failing token: the one-line window of
// 80 - 2n characters, whole lines of multi-line sources with their line
// number and count, clamping of offsets and lengths, control characters,
// and the three NUL-separated strings. The sanitizer build checks that no
// write leaves the context buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/sql/sqlstatus.h"

namespace {

// 200 characters, no two neighbours alike, so a window off by one shows.
std::string line200() {
    std::string s;
    // The alphabet repeats every 26 characters, so a window shifted by 1 to 25 places reads
    // differently, while a shift of exactly 26 could go unnoticed.
    for (int i = 0; i < 200; i++) s += char('A' + i % 26);
    return s;
}

// Code and parameter are the same for every case; only the offset and length, which place the
// token in the source, vary.
sqlStatusArea at(int offset, int length) {
    sqlStatusArea area;
    area.installError(-305, offset, length, fcString("t"), nullptr);
    return area;
}

// Window [from, to) of src with the token [off, off + len) between braces.
std::string marked(const std::string& src, int from, int to, int off, int len) {
    // Needs from <= off and off + len <= to: substr takes unsigned counts, so a negative
    // difference would become a huge one and copy the rest of the line. For the window 109 to 183
    // with a token of 5 at 150, the pieces are 41, 5 and 28 characters, 74 together without the
    // braces.
    return src.substr(from, off - from) + "{{{" + src.substr(off, len) + "}}}" +
           src.substr(off + len, to - off - len);
}

struct Context {
    std::string text;
    int line;
    int count;
};

Context context3(const std::string& src, int offset, int length) {
    pcSQLError err;
    const char* start = err.getTokenContext3(src.data(), int(src.size()), at(offset, length));
    EXPECT_EQ(start, err.getContextStart());
    // The text is copied into the Context's string here, so it stays valid after the local
    // formatter is gone.
    return {start, err.getLineNumber(), err.getLineCount()};
}

}  // namespace

TEST(SqlContext, OneLineWindow) {
    const std::string s = line200();
    // With three marker characters a side the window is 74 wide. A token ending within the first
    // 74 gets the window from 0; otherwise it starts 43 before the token's middle, offset + length
    // / 2: for 150 and 5 that is 152 - 43 = 109. With 36 or fewer characters after the middle, the
    // last 74 are shown. A token of 74 or more stands alone. A shorter one is never cut: 60 and 72
    // start at 96 - 43 = 53, and the end moves from 127 to the token's end, 132.
    struct Case {
        const char* why;
        std::string src;
        int off, len;
        std::string expected;
    } cases[] = {
        {"short text: all of it", "a = b", 2, 1, "a {{{=}}} b"},
        {"token within the first 74", s, 10, 5, marked(s, 0, 74, 10, 5)},
        {"token ending at 74", s, 69, 5, marked(s, 0, 74, 69, 5)},
        {"centred: 43 before the middle", s, 150, 5, marked(s, 109, 183, 150, 5)},
        {"centred, even length", s, 100, 6, marked(s, 60, 134, 100, 6)},
        {"centred near the start", s, 60, 20, marked(s, 27, 101, 60, 20)},
        {"near the end: the last 74", s, 190, 5, marked(s, 126, 200, 190, 5)},
        {"37 after the middle: still centred", s, 160, 5, marked(s, 119, 193, 160, 5)},
        {"36 after the middle: the last 74", s, 161, 5, marked(s, 126, 200, 161, 5)},
        {"token of 74 alone", s, 20, 74, marked(s, 20, 94, 20, 74)},
        {"token of 100 alone", s, 50, 100, marked(s, 50, 150, 50, 100)},
        {"window start clamped; long token not cut", s, 5, 70, marked(s, 0, 75, 5, 70)},
        {"long token near the middle not cut", s, 60, 72, marked(s, 53, 132, 60, 72)},
        {"empty token at the end", s, 200, 0, marked(s, 126, 200, 200, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Context ctx = context3(c.src, c.off, c.len);
        EXPECT_EQ(ctx.text, c.expected);
        EXPECT_EQ(ctx.line, 1);
        EXPECT_EQ(ctx.count, 1);
    }
}

TEST(SqlContext, WindowWidthDependsOnMarkers) {
    // With one marker on each side the window is 78 wide and starts 41
    // before the middle.
    const std::string s = line200();
    // The distance from window start to token middle is 40 plus the marker length on one side: 41
    // here, 43 with three braces. For this token the middle is 152, so the window runs from 111 to
    // 111 + 78 = 189.
    pcSQLError err;
    err.getTokenContext(s.data(), int(s.size()), at(150, 5));
    EXPECT_EQ(std::string(err.getContextStart()), s.substr(111, 150 - 111));
    EXPECT_EQ(std::string(err.getTokenStart()), s.substr(150, 5));
    EXPECT_EQ(std::string(err.getAfterToken()), s.substr(155, 189 - 155));

    pcSQLError err2;
    err2.getTokenContext(s.data(), int(s.size()), at(20, 78));
    EXPECT_STREQ(err2.getContextStart(), "") << "a token of 78 stands alone";
    EXPECT_EQ(std::string(err2.getTokenStart()), s.substr(20, 78));
    EXPECT_STREQ(err2.getAfterToken(), "");
}

TEST(SqlContext, MultiLineSources) {
    const std::string longLine(300, 'z');
    struct Case {
        const char* why;
        std::string src;
        int off, len;
        std::string expected;
        int line, count;
    } cases[] = {
        {"token on the second of three lines", "SELECT a\nFROM t WHERE x = 1\nAND y", 24, 1,
         "FROM t WHERE x {{{=}}} 1", 2, 3},
        {"first line", "a = 1\nb", 2, 1, "a {{{=}}} 1", 1, 2},
        {"last line", "a\nb\nc + d", 6, 1, "c {{{+}}} d", 3, 3},
        {"a long line is shown whole", "x\n" + longLine + "=\ny", 302, 1, longLine + "{{{=}}}", 2, 3},
        {"trailing line feed adds no line", "a\nb = c\n", 4, 1, "b {{{=}}} c", 2, 2},
        {"trailing carriage return adds no line", "a\rb = c\r", 4, 1, "b {{{=}}} c", 2, 2},
        {"CR LF is one break; the LF starts the line", "a\r\nb\r\nc", 6, 1, " {{{c}}}", 3, 3},
        {"lone CR breaks", "a\rb\rc", 4, 1, "{{{c}}}", 3, 3},
        {"token cut at the line's end", "ab cd\nef", 3, 5, "ab {{{cd}}}", 1, 2},
        {"one line and a final break is one line", "abc\n", 1, 1, "a{{{b}}}c ", 1, 1},
        {"empty lines count", "\n\n\nx", 3, 1, "{{{x}}}", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Context ctx = context3(c.src, c.off, c.len);
        EXPECT_EQ(ctx.text, c.expected);
        EXPECT_EQ(ctx.line, c.line);
        EXPECT_EQ(ctx.count, c.count);
    }
}

TEST(SqlContext, ClampingAndControlCharacters) {
    // Offset and length are clamped separately: -5 with length 1 still marks one character, and 10
    // in a text of 3 becomes 3 with nothing left to mark. For the huge length, offset plus length
    // does not fit in an int, so the limit has to come from the 2 characters that remain. Offsets
    // count bytes, which is why the token after a two-byte character and a blank is at 3. The
    // source with a NUL is built with an explicit length, as the constructor would otherwise stop
    // at the NUL.
    struct Case {
        const char* why;
        std::string src;
        int off, len;
        std::string expected;
    } cases[] = {
        {"offset beyond the text", "abc", 10, 2, "abc{{{}}}"},
        {"length past the end", "abc", 1, 10, "a{{{bc}}}"},
        {"huge length", "abc", 1, 0x7fffffff, "a{{{bc}}}"},
        {"negative offset counts as 0", "abc", -5, 1, "{{{a}}}bc"},
        {"negative length counts as 0", "abc", 1, -3, "a{{{}}}bc"},
        {"empty source", "", 0, 0, "{{{}}}"},
        {"empty source, token beyond", "", 4, 4, "{{{}}}"},
        {"tab and DEL become blanks", "a\tb\x7f=\x01", 4, 1, "a b {{{=}}} "},
        {"a NUL in the text is a blank too", std::string("a\0b = c", 7), 4, 1, "a b {{{=}}} c"},
        {"bytes above 127 stay", "\xc3\xa4 = 1", 3, 1, "\xc3\xa4 {{{=}}} 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Context ctx = context3(c.src, c.off, c.len);
        EXPECT_EQ(ctx.text, c.expected);
        EXPECT_EQ(ctx.line, 1);
        EXPECT_EQ(ctx.count, 1);
    }

    // A null source counts as empty whatever length is passed, so the offset is clamped to 0 and
    // only the braces remain.
    pcSQLError err;
    EXPECT_STREQ(err.getTokenContext3(nullptr, 12, at(3, 3)), "{{{}}}") << "no source at all";
}

TEST(SqlContext, ThreeNulSeparatedStrings) {
    const std::string src = "WHERE size > 'x' AND name LIKE";
    pcSQLError err;
    const char* start = err.getTokenContext(src.data(), int(src.size()), at(11, 1));
    EXPECT_EQ(start, err.getContextStart());
    EXPECT_STREQ(err.getContextStart(), "WHERE size ");
    EXPECT_STREQ(err.getTokenStart(), ">");
    EXPECT_STREQ(err.getAfterToken(), " 'x' AND name LIKE");
    // The three strings lie back to back, each closed by its marker.
    EXPECT_EQ(err.getTokenStart(), start + strlen("WHERE size ") + 1);
    // The token is one character and its closing NUL one more, hence 2.
    EXPECT_EQ(err.getAfterToken(), err.getTokenStart() + 2);
}

TEST(SqlContext, MarkerPointersWithBraces) {
    pcSQLError err;
    const std::string src = "a + b";
    const char* start = err.getTokenContext3(src.data(), int(src.size()), at(2, 1));
    EXPECT_STREQ(start, "a {{{+}}} b");
    // Two characters and three braces come before the token, so it starts at 5; the token and its
    // three closing braces take four more, so the rest starts at 9.
    EXPECT_EQ(err.getTokenStart(), start + 5);
    EXPECT_EQ(err.getAfterToken(), start + 9);
}

TEST(SqlContext, ReusedFormatterStartsAfresh) {
    // A second line built with the same object describes its own source.
    pcSQLError err;
    const std::string three = "a\nb\nc = d";
    err.getTokenContext3(three.data(), int(three.size()), at(6, 1));
    EXPECT_EQ(err.getLineNumber(), 3);
    const std::string one = "x = y";
    EXPECT_STREQ(err.getTokenContext3(one.data(), int(one.size()), at(2, 1)), "x {{{=}}} y");
    // The first source left the line number at 3, so this fails if the number is not set again for
    // a one-line source.
    EXPECT_EQ(err.getLineNumber(), 1);
    EXPECT_EQ(err.getLineCount(), 1);
}

TEST(SqlContext, FreshFormatter) {
    pcSQLError err;
    EXPECT_EQ(err.getLineNumber(), 1);
    EXPECT_EQ(err.getLineCount(), 1);
    // There is no context to read until one of the getTokenContext calls has built it.
    EXPECT_EQ(err.getContextStart(), nullptr);
}
