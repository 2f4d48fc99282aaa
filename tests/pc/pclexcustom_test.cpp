// ctest-label: pc
// The policy tokenizer adapter: keyword codes (case, length limits, the
// words that stay identifiers), the token map including the forms it has no
// code for, comments that do not nest, line counting, and token ranges.
#include "pc/pclexcustom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tokenizes one text on construction with an adapter of its own, so a test builds it and then
// reads rc, the codes or the token offsets. codes() lists the tags in source order; blanks and
// comments leave no entry.
struct Tokens {
    pcLexCustom adapter;
    // lex is given the address of adapter, so adapter must stay declared first: built before lex,
    // destroyed after it.
    sqlLex lex{nullptr, &adapter};
    int rc = 0;
    explicit Tokens(const std::string& text) { rc = lex.tokenize(text.c_str(), int(text.size())); }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (int i = 0; i < lex.getCount(); i++) out.push_back(lex.getTag(i));
        return out;
    }
};

// The whole code sequence is compared, so a split or extra token fails too: a.b must give the
// single code 375, not three.
TEST(PolicyLexer, ParserCodes) {
    struct Case {
        const char* why;
        const char* text;
        std::vector<int> codes;
    } cases[] = {
        {"keywords in any case", "rule Rule RULE", {259, 259, 259}},
        {"CURRENT_TIMESTAMP is a name to the policy", "CURRENT_TIMESTAMP", {374}},
        {"a two-part name", "a.b", {375}},
        {"|| and ==", "|| ==", {402, 396}},
        {"-- is two minus signs", "--", {404, 404}},
        {"one-letter words are never keywords", "X", {374}},
        {"SQL words outside the table are names", "SELECT CAST COUNT AS", {374, 374, 374, 374}},
        {"file-attribute words", "MODE SNAP_NAME GENERATION", {381, 379, 387}},
        {"literals", "1 1.5 1e3 'a' X'0A' N'x'", {392, 389, 390, 388, 391, 393}},
        {"comparison spellings", "!= ^= <> !< ^< >= !> ^> <=", {401, 401, 401, 397, 397, 397, 399, 399, 399}},
        {"a comment opened twice ends at the first close", "/* a /* b */ RULE", {259}},
        {"a word of 33 characters is no keyword", "DIRECTORIES_PLUSDIRECTORIES_PLUSX", {374}},
    };
    for (const Case& c : cases) {
        Tokens t(c.text);
        EXPECT_EQ(0, t.rc) << c.why;
        EXPECT_EQ(c.codes, t.codes()) << c.why;
    }
}

// Token kinds of the tokenizer go in and parser codes come out, -1 where there is none. Adding or
// dropping a keyword changes the 126.
TEST(PolicyLexer, FormsWithoutAPolicyCode) {
    pcLexCustom adapter;
    EXPECT_EQ(-1, adapter.parserToken(sqlLex::THREE_PART_NAME));
    EXPECT_EQ(-1, adapter.parserToken(sqlLex::NAME_STAR));
    EXPECT_EQ(-1, adapter.parserToken(sqlLex::QUALIFIED_NAME_STAR));
    EXPECT_EQ(343, adapter.parserToken(sqlLex::OR));
    EXPECT_EQ(294, adapter.parserToken(sqlLex::AND));
    EXPECT_EQ(340, adapter.parserToken(sqlLex::NOT));
    EXPECT_EQ(126, adapter.keyWordsSize());
}

TEST(PolicyLexer, UnterminatedCommentAndLineEnds) {
    Tokens open("RULE /* never closed");
    EXPECT_EQ(sqlLex::MissingDelimiter, open.rc);

    pcLexCustom adapter;
    // Starting at -1 shows that skipWhitespace itself writes the 0 for a closed comment.
    int unterminated = -1, lines = 0;
    const char text[] = "\r\n\r\n /* a\r b */x";
    const char* p = adapter.skipWhitespace(text, &unterminated, &lines);
    EXPECT_EQ('x', *p);
    EXPECT_EQ(0, unterminated);
    EXPECT_EQ(3, lines) << "CR LF counts once, a lone CR too";
}

TEST(PolicyLexer, TerminalsSpanFromFirstToLastToken) {
    Tokens t("a + /* c */ b  *  c");
    ASSERT_EQ(0, t.rc);
    // Offsets count from the start of the text and the end is exclusive. Token 1, the plus at
    // offset 2, gives 2 to 3; adding token 4, the c at offset 18, moves only the end, to 19.
    pcTerminals range(t.lex, 1);
    EXPECT_EQ(2, range.begin());
    EXPECT_EQ(3, range.end());
    range.add(t.lex, 4);
    EXPECT_EQ(2, range.begin());
    EXPECT_EQ(19, range.end());
    EXPECT_EQ(1, range.firstToken());
    EXPECT_EQ(4, range.lastToken());
}

}  // namespace

namespace {

// Compilers are made on several threads at once; the shared token map must
// not be written while another tokenizer reads it (run under TSan).
TEST(PolicyLexer, AdaptersMadeConcurrently) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&good] {
            for (int i = 0; i < 50; i++) {
                Tokens tokens("RULE a.b || 1");
                if (tokens.codes() == std::vector<int>{259, 375, 402, 392}) good++;
            }
        });
    // The lambdas hold good by reference, so every thread is joined before it is read: 8 threads
    // times 50 passes make 400.
    for (auto& t : threads) t.join();
    EXPECT_EQ(400, good.load());
}

}  // namespace
