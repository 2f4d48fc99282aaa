// ctest-label: sql
// The bounded matcher of patterns with back-references: what it finds
// agrees with the C library's regexec (a table of dialect cases and a run of
// generated patterns), and its step count stays within the budget on the
// worst patterns against names of 255 bytes and paths of 4,095 bytes.
#include "pc/sql/sqlxfregexbt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>

namespace {

// Outcome is kept in the bounded matcher's own terms, so a result from either side compares
// directly. The offsets count bytes, not characters, and both are -1 without a match, so two
// failures compare equal.
struct Found {
    int outcome;
    int start, end;  // of the whole match, when found
};

// Any nonzero result of regexec is reported as NoMatch, not just REG_NOMATCH. A pattern the
// library refuses fails the test and returns -1 throughout, before there is anything to free. Once
// compiled, the regex must be freed on the way out.
Found byLibrary(const char* pattern, int cflags, const std::string& text) {
    regex_t re;
    if (regcomp(&re, pattern, cflags) != 0) {
        ADD_FAILURE() << "the library refuses " << pattern;
        return {-1, -1, -1};
    }
    regmatch_t m[1];
    const int rc = regexec(&re, text.c_str(), 1, m, 0);
    regfree(&re);
    return {rc == 0 ? int(sqlRegexBounded::Matched) : int(sqlRegexBounded::NoMatch),
            rc == 0 ? int(m[0].rm_so) : -1, rc == 0 ? int(m[0].rm_eo) : -1};
}

// Callers that want the groups pass their own array with a count of at least 1, since slot 0 is
// read after a match. Otherwise a local array of ten serves: the whole match plus the nine groups
// that \1 to \9 can name.
Found byBounded(const char* pattern, int cflags, const std::string& text,
                regmatch_t* groups = nullptr, int groupCount = 0) {
    sqlRegexBounded matcher;
    EXPECT_EQ(matcher.compile(pattern, int(std::strlen(pattern)), cflags & REG_EXTENDED,
                              cflags & REG_ICASE),
              0)
        << pattern;
    regmatch_t m[10];
    if (!groups) {
        groups = m;
        groupCount = 10;
    }
    const int rc = matcher.search(text.c_str(), groups, groupCount);
    return {rc, rc == 0 ? int(groups[0].rm_so) : -1, rc == 0 ? int(groups[0].rm_eo) : -1};
}

// Only the outcome and the extent of the whole match are compared, not the groups. The checks are
// non-fatal, so one disagreement does not hide the rest of a table.
void expectAgreement(const char* pattern, int cflags, const std::string& text,
                     const char* reason) {
    const Found library = byLibrary(pattern, cflags, text);
    const Found bounded = byBounded(pattern, cflags, text);
    EXPECT_EQ(bounded.outcome, library.outcome) << reason << ": " << pattern << " on " << text;
    EXPECT_EQ(bounded.start, library.start) << reason << ": " << pattern << " on " << text;
    EXPECT_EQ(bounded.end, library.end) << reason << ": " << pattern << " on " << text;
}

// Basic syntax is the mere absence of REG_EXTENDED, hence zero. Folding is or'ed onto a syntax, as
// in X | I.
constexpr int X = REG_EXTENDED, B = 0, I = REG_ICASE;

struct DialectCase {
    const char* reason;
    const char* pattern;
    int cflags;
    const char* text;
};

TEST(RegexBounded, AgreesWithTheLibraryOnEachDialect) {
    // The expected answers are not written down; the library supplies them at run time. For
    // "(a|ab)\1*" on "ababab", taking "a" stops at offset 1 because "b" follows, while taking "ab"
    // repeats twice more and ends at 6, so the longest match is 0 to 6.
    const DialectCase cases[] = {
        {"a doubled character", "(.)\\1", X, "abba"},
        {"none doubled", "(.)\\1", X, "abab"},
        {"a stem after a dot", "^(.*)\\.\\1$", X, "ab.ab"},
        {"a stem that differs", "^(.*)\\.\\1$", X, "x.c.x.d"},
        {"the longest of the leftmost", "(a|ab)\\1*", X, "ababab"},
        {"alternatives in a group", "(ab|a)(c|bcd)\\2", X, "abcdbcd"},
        {"a reference to a group not taken", "(a)?b\\1", X, "b"},
        {"a reference to an empty group", "(x*)a\\1", X, "a"},
        {"an optional group", "(a?)(a?)\\1\\2b", X, "aab"},
        {"a counted group", "(ab){2}\\1", X, "ababab"},
        {"a count range", "(a{1,3})b\\1", X, "aaabaa"},
        {"an open count", "(a{2,})-\\1", X, "aaa-aaa"},
        {"a count of zero", "x(a{0})\\1y", X, "xy"},
        {"a bracket with a class", "([[:digit:]]+)-\\1", X, "12-12"},
        {"a negated bracket", "([^/]+)/\\1", X, "a/bc/bc"},
        {"a ']' first in a bracket", "([]a]+)\\1", X, "]a]a"},
        {"a word class", "(\\w+) \\1", X, "hi hi"},
        {"a word boundary", "\\b(\\w+)\\b.*\\b\\1\\b", X, "ab cd ab"},
        {"a word start and end", "\\<(a)\\>.\\1", X, "a-a"},
        {"an end anchor", "(a+)\\1$", X, "aaaa"},
        {"an unmatched ')' is literal", "(a)\\1)", X, "aa)"},
        {"an escaped character is literal", "(\\.)\\1", X, "a.."},
        {"case folded", "(ab)\\1", X | I, "abAB"},
        {"case folded in a bracket", "([a-c])\\1", X | I, "bB"},
        {"basic groups", "\\(ab\\)\\1", B, "abab"},
        {"a basic '*' first is literal", "*\\(a\\)\\1", B, "*aa"},
        {"a basic '^*' is an anchor and a star", "^*\\(a\\)\\1", B, "*aa"},
        {"a basic '$' inside is literal", "\\(a$b\\)\\1", B, "a$ba$b"},
        {"a basic '^' inside is literal", "a^\\(b\\)\\1", B, "a^bb"},
        {"basic '+' and '?' are literal", "\\(a+?\\)\\1", B, "a+?a+?"},
        {"basic operators with backslashes", "\\(a\\+\\)b\\?\\1", B, "aaaa"},
        {"basic alternation", "\\(a\\|b\\)\\1", B, "xbb"},
        {"basic counts", "\\(a\\{2\\}\\)\\1", B, "aaaa"},
        {"a basic '{' is literal", "\\(a{\\)\\1", B, "a{a{"},
        {"a group after a basic '^'", "\\(^a\\)\\1", B, "aa"},
        {"nested stars that match empty", "((a*)*)\\2b", X, "aab"},
    };
    for (const auto& c : cases) expectAgreement(c.pattern, c.cflags, c.text, c.reason);
}

TEST(RegexBounded, AgreesWithTheLibraryInAMultibyteLocale) {
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because a later setlocale may overwrite the string it returned.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    // In "\xc3\xa9\xc3\xa9" no two neighbouring bytes are equal, so "(.)\1" matches only if the
    // dot takes both bytes of a character; the match is then 0 to 4. The literals with \xff are
    // split because the "a" after it would be read as another hex digit.
    const DialectCase cases[] = {
        {"a dot takes a whole character", "(.)\\1", X, "\xc3\xa9\xc3\xa9"},
        {"two halves of different characters", "(.)\\1", X, "\xc3\xa9\xc3\xa8"},
        {"a bracket of multibyte members", "([\xc3\xa9\xc3\xa8])\\1", X, "x\xc3\xa8\xc3\xa8"},
        {"a negated bracket", "([^a])\\1", X, "\xc3\xa9\xc3\xa9"},
        {"a folded reference", "(.)\\1", X | I, "\xc3\xa9\xc3\x89"},
        {"a folded literal", "(\xc3\xa9)\\1", X | I, "\xc3\x89\xc3\x89"},
        {"a byte that starts no character is no '.'", "(a.)\\1", X, "a\xff" "a\xff"},
        {"nor a bracket's", "(a[^b])\\1", X, "a\xff" "a\xff"},
    };
    for (const auto& c : cases) expectAgreement(c.pattern, c.cflags, c.text, c.reason);
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // comparisons above do not return early, so this line is reached.
    std::setlocale(LC_CTYPE, saved.c_str());
}

// Patterns put together from pieces, each on short texts: the match and its
// extent are the library's. ('^' and '$' stay out: the library takes them
// for anchors also where they cannot hold.)
TEST(RegexBounded, AgreesWithTheLibraryOnGeneratedPatterns) {
    // "\1" is listed twice to double its chance of being drawn.
    const char* pieces[] = {"a",   "b",    "(a)",    "(b*)", "(a|b)", "(a?)",   "[ab]",
                            ".",   "\\1",  "\\1",    "a*",   "b+",    "(ab|a)", "(a*)",
                            "(a|)", "x{0,2}", "(.)", "\\2",  "[^a]",  "(a{1,2})"};
    // A fixed seed, with plain remainders rather than a library distribution, gives the same
    // patterns and texts on every run.
    std::mt19937 random(7);
    int compared = 0;
    for (int round = 0; round < 8000; round++) {
        std::string pattern;
        const int count = 1 + int(random() % 5);
        for (int i = 0; i < count; i++) pattern += pieces[random() % std::size(pieces)];
        // Only the back-references among the pieces contain a backslash, so this drops patterns
        // without one.
        if (pattern.find('\\') == std::string::npos) continue;
        regex_t re;
        // A random pattern may name a group it does not have, such as "\2" with a single group.
        // The library refuses it, and there is nothing to compare.
        if (regcomp(&re, pattern.c_str(), X) != 0) continue;
        regfree(&re);
        for (int t = 0; t < 5; t++) {
            std::string text;
            // Lengths run from 0 to 6, so the empty text is covered too.
            const int length = int(random() % 7);
            for (int i = 0; i < length; i++) text += "abx"[random() % 3];
            expectAgreement(pattern.c_str(), X, text, "generated");
            compared++;
        }
    }
    // Guards against the two filters above discarding nearly everything: with five texts for each
    // pattern, at least 801 patterns must get through.
    EXPECT_GT(compared, 4000);
}

TEST(RegexBounded, GroupsAreThoseOfTheLongestMatch) {
    regmatch_t groups[3];
    // Group 1 must take the shorter "a". Then "bcd" fills 1 to 4 and \2 repeats it up to 7. With
    // "ab" first, group 2 could only be "c", and the "d" after it defeats \2.
    const Found f = byBounded("(a|ab)(c|bcd)\\2", X, "abcdbcd", groups, 3);
    ASSERT_EQ(f.outcome, sqlRegexBounded::Matched);
    EXPECT_EQ(f.end, 7);
    EXPECT_EQ(groups[1].rm_so, 0);
    EXPECT_EQ(groups[1].rm_eo, 1);
    EXPECT_EQ(groups[2].rm_so, 1);
    EXPECT_EQ(groups[2].rm_eo, 4);
    // A reference to a group that took no part fails; it does not count as empty.
    const Found none = byBounded("(x)?a\\1", X, "a", groups, 3);
    ASSERT_EQ(none.outcome, sqlRegexBounded::NoMatch);
}

// The worst shapes against the longest names and paths: every search ends
// with an answer or with the budget spent, and counts past the budget at
// most by the last comparison of a back-reference (a step per 16 bytes).
constexpr std::int64_t LastComparison = 4096 / 16;
TEST(RegexBounded, StepsStayWithinTheBudget) {
    const std::string name255(255, 'a');
    const std::string path4095 = [] {
        std::string p;
        while (p.size() + 2 <= 4095) p += "a/";
        // The loop stops at 4,094 bytes, so this last byte makes 4,095.
        p += "a";
        return p;
    }();
    // The closing "c" lets some patterns succeed: "(a*)\1c" can take 2,047 bytes twice and then
    // the "c".
    const std::string run4095 = std::string(4094, 'a') + "c";
    const std::string mixed4095 = "b" + std::string(4094, 'a');
    // Every byte the patterns need, where they cannot be used.
    const std::string decoy4095 = "bc/" + std::string(4092, 'a');
    const char* patterns[] = {
        "(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)a*\\1\\2\\3\\4\\5\\6\\7\\8\\9b",
        "(a*)\\1b",
        "(a*)\\1c",
        "(a|aa)(a|aa)(a|aa)(a|aa)\\1\\2\\3\\4c",
        "(a{0,9})(a{0,9})(a{0,9})\\1\\2\\3c",
        "((a|a|a|a)(a|a|a|a))\\1\\2c",
        "(.*)(.*)(.*)\\3\\2\\1c",
        "([^b]*)\\1(/\\1)*c",
        "(a*)\\1b|(a*)\\2c",
        "^(.*).*\\1.*\\1.*\\1c",
    };
    const std::string* texts[] = {&name255, &path4095, &run4095, &mixed4095, &decoy4095};
    // Ten patterns, five texts and two group counts make 100 searches, each counted in one of
    // these two.
    int spent = 0, answered = 0;
    for (const char* pattern : patterns) {
        sqlRegexBounded matcher;
        ASSERT_EQ(matcher.compile(pattern, int(std::strlen(pattern)), true, false), 0) << pattern;
        for (const std::string* text : texts) {
            regmatch_t groups[10];
            for (const int groupCount : {0, 10}) {
                // The matcher is reused over all texts, so without this the steps of earlier
                // searches would count against the next one.
                matcher.resetSteps();
                const auto outcome = matcher.search(text->c_str(), groups, groupCount);
                const auto steps = matcher.stepsTaken();
                EXPECT_LE(steps, sqlRegexBounded::DefaultBudget + LastComparison)
                    << pattern << " on " << text->size() << " bytes";
                if (outcome == sqlRegexBounded::BudgetSpent) {
                    // Giving up is accepted only when the count has really passed the budget.
                    EXPECT_GT(steps, sqlRegexBounded::DefaultBudget);
                    spent++;
                } else {
                    answered++;
                }
            }
        }
    }
    // Both ends are reached: these shapes are the expensive ones.
    EXPECT_GT(spent, 10);
    EXPECT_GT(answered, 10);
}

TEST(RegexBounded, TheBudgetIsSharedByTheSearchesOfOneEvaluation) {
    sqlRegexBounded matcher;
    const char* pattern = "(a*)\\1c";
    ASSERT_EQ(matcher.compile(pattern, int(std::strlen(pattern)), true, false), 0);
    const std::string text = std::string(200, 'a') + "c";
    matcher.resetSteps();
    ASSERT_EQ(matcher.search(text.c_str(), nullptr, 0), sqlRegexBounded::Matched);
    const auto one = matcher.stepsTaken();
    // Keeps the limits below distinct. Half a search is then at least 500 steps, more than the 256
    // allowed for the last comparison, so a stopped second search ends short of two full ones.
    ASSERT_GT(one, 1000);
    // A second search without a reset counts on; a budget below two
    // searches stops the second.
    matcher.setBudget(one + one / 2);
    // Clears the steps of the measuring search, which would otherwise use up most of the new
    // budget before the first search here.
    matcher.resetSteps();
    EXPECT_EQ(matcher.search(text.c_str(), nullptr, 0), sqlRegexBounded::Matched);
    EXPECT_EQ(matcher.search(text.c_str(), nullptr, 0), sqlRegexBounded::BudgetSpent);
    EXPECT_GT(matcher.stepsTaken(), one + one / 2);
    EXPECT_LE(matcher.stepsTaken(), one + one / 2 + LastComparison);
    // A spent budget does not spoil the matcher: after a reset the same compiled pattern matches
    // again under the same budget.
    matcher.resetSteps();
    EXPECT_EQ(matcher.search(text.c_str(), nullptr, 0), sqlRegexBounded::Matched);
}

TEST(RegexBounded, ATextWithoutARequiredByteTakesOneStep) {
    sqlRegexBounded matcher;
    const char* pattern = "([a-z]+)_\\1";
    ASSERT_EQ(matcher.compile(pattern, int(std::strlen(pattern)), true, false), 0);
    // The pattern needs a "_" and this text has none, though "[a-z]+" could start at every byte.
    // Exactly one step shows that no start was tried at length.
    const std::string text(4095, 'a');
    matcher.resetSteps();
    EXPECT_EQ(matcher.search(text.c_str(), nullptr, 0), sqlRegexBounded::NoMatch);
    EXPECT_EQ(matcher.stepsTaken(), 1);
}

}  // namespace
