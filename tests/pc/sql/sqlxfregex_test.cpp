// ctest-label: sql
// Regex, RegexReplace and CountSubstr reached by name through the registry:
// the flag letters and dialects, the replacement language with its groups,
// prefix, suffix and conditions, global mode with empty matches and tail
// mode, patterns and flags from columns (compiled on every row), NULLs,
// and every failure at fabrication, preparation and per row.
#include "pc/sql/sqlxfregex.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/sql/sqlxfun.h"
#include "tests/pc/sql/sqlexprcases.h"

namespace {

using sqltest::ExprBench;
using sqltest::ExprOutcome;
using sqltest::expectExprCases;

// Columns are separated by tabs, each written as name:type. Cases passed this header can use NC
// where they need a NULL that is not a constant, and V where they need text read from a row.
const char kHeader[] = "NC:VARCHAR(10)\tV:VARCHAR(20)";
// One row, with its values in the order of the header: NC is NULL and V is 'key=v'. The pattern
// '=(.*)' on V therefore captures "v", while the same pattern on the literal 'key=' captures an
// empty text. The condition cases below depend on that difference.
const std::vector<std::vector<const char*>> kRow = {{nullptr, "key=v"}};

// Fixture for the tests below. Only Failures uses its bench; the other tests hand the header and
// row to expectExprCases or build a bench with the columns they need.
class RegexFunctions : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, because the expressions name their functions
    // as SQL text and these names have to be found in the registry.
    static void SetUpTestSuite() { sqlxfuns_use(nullptr); }
    RegexFunctions() : bench(kHeader, kRow) {}
    ExprBench bench;
};

// The flags are read in order: an optional 'i' to ignore case, then one letter for the dialect,
// 'x' extended, 'b' basic or 'f' wildcard. So 'B' is not found in 'abc' by default, but is with
// 'ix'. An expression may match anywhere in the subject, as 'b' does inside 'abc'.
TEST_F(RegexFunctions, MatchingDialects) {
    // The result type expected of each case here, including those whose value is NULL: a NULL
    // argument changes the value and not the type.
    constexpr const char* B = "BOOLEAN";
    // Each case gives a description, the expression, the expected text and the expected type.
    // Backslashes are doubled for C++ only, so 'a\\*' reaches the function as a\*, a quoted star,
    // which matches 'a*' and not 'ab'.
    const sqltest::ExprCase cases[] = {
        {"matching is case-sensitive", "Regex('abc', 'B')", "FALSE", B},
        {"unless 'i' comes first", "Regex('abc', 'B', 'ix')", "TRUE", B},
        {"the registry ignores letter case", "REGEX('abc', 'B', 'ix')", "TRUE", B},
        {"extended by default", "regex('abc', '^a.c$')", "TRUE", B},
        {"basic", "Regex('abc', 'b', 'b')", "TRUE", B},
        {"basic without case", "Regex('ABC', 'b', 'ib')", "TRUE", B},
        {"'+' is ordinary in a basic expression", "Regex('a+', 'a+', 'b')", "TRUE", B},
        {"so it does not repeat", "Regex('aa', 'a+', 'b')", "FALSE", B},
        {"in an extended one it does", "Regex('aa', 'a+')", "TRUE", B},
        {"a wildcard's '.' is ordinary", "Regex('a.c', 'a.c', 'f')", "TRUE", B},
        {"'*.c' needs the dot", "Regex('abc', '*.c', 'f')", "FALSE", B},
        {"and finds it", "Regex('a.c', '*.c', 'f')", "TRUE", B},
        {"'*' crosses '/'", "Regex('a/b', 'a*b', 'f')", "TRUE", B},
        {"and matches a leading '.'", "Regex('.x', '*x', 'f')", "TRUE", B},
        {"a backslash quotes", "Regex('a*', 'a\\*', 'f')", "TRUE", B},
        {"so '*' is then literal", "Regex('ab', 'a\\*', 'f')", "FALSE", B},
        {"wildcards are case-sensitive", "Regex('ABC', 'abc', 'f')", "FALSE", B},
        {"a NULL subject", "Regex(NC, 'x')", "NULL", B},
        {"a NULL pattern column", "Regex('x', NC)", "NULL", B},
        {"NULL flags", "Regex('x', 'x', NC)", "NULL", B},
        {"a NULL constant pattern", "Regex('x', CAST(NULL AS VARCHAR(3)))", "NULL", B},
        {"XFUN reaches the same function", "XFUN('Regex', 'abc', 'b')", "TRUE", B},
    };
    expectExprCases(cases, kHeader, kRow);
}

// Without 'g' the result is built from the first match only, and the text around it is lost unless
// the replacement asks for it. For 'abc' and 'b', the replacement X gives "X", while \^X\$ puts
// the prefix "a" and the suffix "c" back and gives "aXc". A subject without a match gives NULL,
// not the subject.
TEST_F(RegexFunctions, Replacing) {
    // The declared length is the same whatever the arguments are, so it doesn't follow the length
    // of the subject or of the replacement.
    constexpr const char* V = "VARCHAR(16384)";
    // A condition is written \( group \? then \: else \), and a group counts as true when it
    // captured some text. With '(k)(x)?' on 'key=v', group 1 is "k" but group 2 takes no part, so
    // \1\?\2\? fails and "one" is chosen; with '(k)(e)' both have text and the result is "both".
    // Outside a condition \?, \: and \) keep their backslash, whereas \q loses it.
    const sqltest::ExprCase cases[] = {
        {"the result is the replacement alone", "RegexReplace('abc', 'b', 'X')", "X", V},
        {"prefix and suffix keep the rest", "RegexReplace('abc', 'b', '\\^X\\$')", "aXc", V},
        {"no match without 'g'", "RegexReplace('abc', 'z', 'X')", "NULL", V},
        {"groups in any order", "RegexReplace('2024-01', '([0-9]+)-([0-9]+)', '\\2/\\1')",
         "01/2024", V},
        {"a group not taking part", "RegexReplace('ab', 'a(x)?b', '[\\1]')", "[]", V},
        {"an empty and an absent group", "RegexReplace('ab', 'a(x*)b', '[\\1\\9]')", "[]", V},
        {"the whole match, ignoring case", "RegexReplace('ABC', 'b', '<\\0>', 'ix')", "<B>", V},
        {"a basic expression", "RegexReplace('a+b', 'a+', 'X\\$', 'b')", "Xb", V},
        {"a doubled backslash is one", "RegexReplace('a', 'a', 'x\\\\y')", "x\\y", V},
        {"a backslash before a letter drops", "RegexReplace('a', 'a', '\\qx')", "qx", V},
        {"a backslash at the end stays", "RegexReplace('a', 'a', 'x\\')", "x\\", V},
        {"a condition with text", "RegexReplace(V, '=(.*)', '\\(\\1\\?set\\:empty\\)')",
         "set", V},
        {"a condition without", "RegexReplace('key=', '=(.*)', '\\(\\1\\?set\\:empty\\)')",
         "empty", V},
        {"then without else, taken", "RegexReplace(V, '=(.*)', '\\(\\1\\?yes\\)')", "yes", V},
        {"then without else, not taken", "RegexReplace('key=', '=(.*)', '\\(\\1\\?yes\\)')",
         "", V},
        {"else without then keeps the text", "RegexReplace(V, '=(.*)', '\\(\\1\\:none\\)')",
         "v", V},
        {"or takes the else", "RegexReplace('key=', '=(.*)', '\\(\\1\\:none\\)')", "none", V},
        {"chained thens all need text",
         "RegexReplace(V, '(k)(x)?', '\\(\\1\\?\\2\\?both\\:one\\)')", "one", V},
        {"and with all of it",
         "RegexReplace(V, '(k)(e)', '\\(\\1\\?\\2\\?both\\:one\\)')", "both", V},
        {"nested conditions",
         "RegexReplace(V, '=(.*)', '<\\(\\1\\?\\(\\1\\?in\\)\\:out\\)>')", "<in>", V},
        {"marks outside a condition are text", "RegexReplace('a', 'a', '\\?x\\:\\)')",
         "\\?x\\:\\)", V},
        {"an unclosed condition is dropped", "RegexReplace('a', 'a', 'p\\(q')", "pq", V},
        {"a NULL subject", "RegexReplace(NC, 'a', 'x')", "NULL", V},
        {"a NULL replacement", "RegexReplace('a', 'a', NC)", "NULL", V},
        {"a NULL pattern", "RegexReplace('a', NC, 'x')", "NULL", V},
        {"NULL flags", "RegexReplace('a', 'a', 'x', NC)", "NULL", V},
    };
    expectExprCases(cases, kHeader, kRow);
}

// In global mode \^ stands for the text since the previous match, and a \$ at the end adds the
// remaining text once, after the last match. For 'a1b22c' the first match gives "a<1>", the second
// "b<22>", and the tail "c" follows. Without a match the result is the subject in tail mode and an
// empty text otherwise, where the single replacement would give NULL.
TEST_F(RegexFunctions, ReplacingEveryMatch) {
    constexpr const char* V = "VARCHAR(16384)";
    // An empty match moves the search on by one byte, or it would be found again at the same
    // place; tail mode copies that byte. So 'x*' on 'abc' matches at positions 0 to 3 and gives
    // four dashes, or "-a-b-c-" with \$. With 'b*', the real match of "b" gives one dash and no
    // empty match is added where it ends, hence "-a-c-". Every search starts as if at the
    // beginning of the text, which is why '^a' matches three times in 'aaa'.
    const sqltest::ExprCase cases[] = {
        {"tail mode keeps what lies between and after",
         "RegexReplace('a1b22c', '[0-9]+', '\\^<\\0>\\$', 'xg')", "a<1>b<22>c", V},
        {"without it only the replacements", "RegexReplace('a1b22c', '[0-9]+', '\\0,', 'xg')",
         "1,22,", V},
        {"the prefix is the text since the last match",
         "RegexReplace('a1b22c', '[0-9]+', '\\^', 'xg')", "ab", V},
        {"no match in tail mode: the subject", "RegexReplace('abc', 'z', '\\^\\$', 'xg')", "abc", V},
        {"no match otherwise: empty", "RegexReplace('abc', 'z', 'X', 'xg')", "", V},
        {"tail mode adds only the rest after the last",
         "RegexReplace('ABCb', 'b', 'x\\$', 'ixg')", "xx", V},
        {"'^' matches at every search position", "RegexReplace('aaa', '^a', 'X\\$', 'xg')", "XXX", V},
        {"an empty match at every position", "RegexReplace('abc', 'x*', '-', 'xg')", "----", V},
        {"their bytes kept in tail mode", "RegexReplace('abc', 'x*', '-\\$', 'xg')", "-a-b-c-", V},
        {"empty and real matches", "RegexReplace('abc', 'b*', '-\\$', 'xg')", "-a-c-", V},
        {"an empty subject", "RegexReplace('', 'x*', '-\\$', 'xg')", "-", V},
    };
    expectExprCases(cases, kHeader, kRow);
    // An output past the VARCHAR's length is cut to it.
    const std::string many(10000, 'a');
    // The subject has to be long enough for its doubled form to pass 16384 characters; 10000
    // letters become 20000.
    ExprBench big("S:VARCHAR(10000)", {{many.c_str()}});
    // Each 'a' is replaced by two, and the 20000 characters are cut to the first 16384 without an
    // error.
    EXPECT_EQ(big.run("RegexReplace(S, 'a', '\\0\\0\\$', 'xg')").summary(), std::string(16384, 'a'));
}

// Every start position is tried, so occurrences may overlap: 'aa' is found in 'aaaa' at 0, 1 and
// 2, giving 3. By the same rule the empty text is found before each byte and at the end, giving 4
// for 'abc' and 1 for an empty subject.
TEST_F(RegexFunctions, CountingSubstrings) {
    constexpr const char* I = "INTEGER";
    // A substring longer than the subject is an ordinary answer of 0, while a NULL on either side
    // gives NULL. Callers can thus tell "not found" from "not known".
    const sqltest::ExprCase cases[] = {
        {"one byte", "CountSubstr('banana', 'a')", "3", I},
        {"overlapping occurrences count", "CountSubstr('aaa', 'aa')", "2", I},
        {"every one of them", "CountSubstr('aaaa', 'aa')", "3", I},
        {"apart", "CountSubstr('abcabc', 'abc')", "2", I},
        {"the empty text: length + 1", "CountSubstr('abc', '')", "4", I},
        {"in the empty text", "CountSubstr('', '')", "1", I},
        {"longer than the subject", "CountSubstr('abc', 'abcd')", "0", I},
        {"a NULL substring", "CountSubstr('abc', NC)", "NULL", I},
        {"a NULL subject", "CountSubstr(NC, 'a')", "NULL", I},
        {"a column, named in capitals", "COUNTSUBSTR(V, '=')", "1", I},
    };
    expectExprCases(cases, kHeader, kRow);
}

// Patterns, flags and replacements from columns compile on every row; a
// row whose pattern does not compile fails there, and the rows before it
// stand.
TEST_F(RegexFunctions, PatternsFromColumnsCompileOnEveryRow) {
    // S is the subject, P the pattern, F the flags and R the replacement. The three runs below
    // take different columns, so a value that decides a row in one run may play no part in the
    // next. The row with the pattern "(" comes last because its error ends the run that reads P.
    ExprBench rows("S:VARCHAR(10)\tP:VARCHAR(10)\tF:VARCHAR(4)\tR:VARCHAR(10)",
                   {{"abc", "B", "ix", "<\\0>"},
                    {"abc", "B", "x", "\\^"},
                    {"a.c", "*.c", "f", "-"},
                    {"abc", nullptr, "x", "x"},
                    {"abc", "b", nullptr, "x"},
                    {"abc", "(", "x", "x"}});
    // The summary joins the rows with '|'. 'B' matches 'abc' in the first row through 'ix' and
    // fails in the second with 'x'; the third uses a wildcard; a NULL pattern and NULL flags each
    // give NULL.
    EXPECT_EQ(rows.run("Regex(S, P, F)").summary(), "TRUE|FALSE|TRUE|NULL|NULL|SQLERR -404");
    // Only the flags vary here. The third row has no 'b' in 'a.c', the NULL flags still give NULL,
    // and the last row succeeds because its "(" is not read.
    EXPECT_EQ(rows.run("Regex(S, 'b', F)").summary(), "TRUE|TRUE|FALSE|TRUE|NULL|TRUE");
    // Pattern and flags are constant and the replacement changes from row to row: <\0> gives
    // "<b>", \^ gives the prefix "a", and 'a.c' has no match and so gives NULL.
    EXPECT_EQ(rows.run("RegexReplace(S, 'B', R, 'ix')").summary(), "<b>|a|NULL|x|x|x");
    // The flags alone switch between global and single replacement, so one expression has to work
    // in both modes from row to row.
    ExprBench flags("F:VARCHAR(4)", {{"xg"}, {"x"}, {"ig"}});
    // With 'xg' both 'b' are replaced and nothing is left after the last, giving "--". With 'x'
    // only the first is, and \$ adds everything after it, giving "-ab". 'ig' lacks the dialect
    // letter and is an error on its row.
    EXPECT_EQ(flags.run("RegexReplace('abab', 'b', '-\\$', F)").summary(), "--|-ab|SQLERR -404");
}

// Constant patterns and flags are checked without waiting for a row, so Regex(V, '(') fails
// although its subject is a column. Limits on size and cost are reported with the same -404 as a
// syntax error, and the text in the last field tells which argument was refused.
TEST_F(RegexFunctions, Failures) {
    // The refused counts are those whose product is large: 255 * 255 * 255 is over 16 million
    // copies, and 400 * 400 is 160000. Each '+' doubles what it follows, so (a{1000})+{100} comes
    // to 1000 * 2 * 100 = 200000. Copies that can match empty have a much lower limit, since their
    // cost grows with the square: 2000 of (b?) are refused here, while 600 of (b*) are accepted in
    // CountedRepetitionWithinTheLimit. When changing a limit, look at both tables.
    const sqltest::FailureCase cases[] = {
        // argument counts, from fabricate
        {"Regex('a')", -1, -349, "Regex"},
        {"Regex('a', 'b', 'x', 'y')", -1, -350, "Regex"},
        {"RegexReplace('a', 'b')", -1, -349, "RegexReplace"},
        {"RegexReplace('a', 'b', 'c', 'x', 'y')", -1, -350, "RegexReplace"},
        {"CountSubstr('a')", -1, -349, "CountSubstr"},
        {"CountSubstr('a', 'b', 'c')", -1, -350, "CountSubstr"},
        // types
        {"Regex(1, 'a')", -1, -324, "1"},
        {"Regex('a', 1)", -1, -324, "1"},
        {"Regex('a', 'a', 1)", -1, -324, "1"},
        {"RegexReplace('a', 'a', 1)", -1, -324, "1"},
        {"CountSubstr('a', 1)", -1, -324, "1"},
        // flags: one mode letter, 'i' before it, 'g' after it for RegexReplace
        {"Regex('abc', 'b', 'if')", -1, -404, "if"},
        {"Regex('abc', 'b', 'g')", -1, -404, "g"},
        {"Regex('abc', 'b', 'xg')", -1, -404, "xg"},
        {"Regex('abc', 'b', '')", -1, -404, ""},
        {"Regex('abc', 'b', 'ixb')", -1, -404, "ixb"},
        {"Regex('abc', 'b', 'X')", -1, -404, "X"},
        {"RegexReplace('abc', 'b', 'x', 'f')", -1, -404, "f"},
        {"RegexReplace('abc', 'b', 'x', 'g')", -1, -404, "g"},
        {"RegexReplace('abc', 'b', 'x', 'ig')", -1, -404, "ig"},
        // a pattern that does not compile
        {"Regex('x', '(')", -1, -404, "("},
        {"RegexReplace('x', 'a[', 'y')", -1, -404, "a["},
        {"Regex(V, '(')", -1, -404, "("},
        // nested counts that would compile into millions of copies
        {"Regex('a', '((a{255}){255}){255}')", -1, -404, "((a{255}){255}){255}"},
        {"Regex('a', '((a{100}){100}){100}')", -1, -404, "((a{100}){100}){100}"},
        {"Regex('a', '(x(a{1000}b){200})')", -1, -404, "(x(a{1000}b){200})"},
        {"Regex('a', '\\(a\\{400\\}\\)\\{400\\}', 'b')", -1, -404,
         "\\(a\\{400\\}\\)\\{400\\}"},
        {"RegexReplace('a', '(a{1000}){1000}', 'x')", -1, -404, "(a{1000}){1000}"},
        // "+" compiles by copying its operand: stacked or nested, it doubles
        {"Regex('a', 'a++++++++++++++++++++')", -1, -404, "a++++++++++++++++++++"},
        {"RegexReplace('a', '(a)++++++++++++++++++++', 'x')", -1, -404,
         "(a)++++++++++++++++++++"},
        {"Regex('a', '((((((((((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+')", -1, -404,
         "((((((((((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+"},
        {"Regex('a', 'a\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+', 'b')",
         -1, -404, "a\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+\\+"},
        {"Regex('a', '(a{1000})+{100}')", -1, -404, "(a{1000})+{100}"},
        // "*", "?" and a group stay with what they follow when it is counted
        {"Regex('a', '(a{1000})*{200}')", -1, -404, "(a{1000})*{200}"},
        {"Regex('a', '(a{1000})?{200}')", -1, -404, "(a{1000})?{200}"},
        {"Regex('a', '((((((((((((((((((((a)))))))))))))))))))){10000}')", -1, -404,
         "((((((((((((((((((((a)))))))))))))))))))){10000}"},
        // copies of what can match empty: regcomp's time and memory grow with
        // the square of their number
        {"Regex('a', '(b*){10000}')", -1, -404, "(b*){10000}"},
        {"Regex('a', '(b?){2000}')", -1, -404, "(b?){2000}"},
        {"Regex('a', '(b{0,1}){3000}')", -1, -404, "(b{0,1}){3000}"},
        {"Regex('a', '(){10000}')", -1, -404, "(){10000}"},
        {"Regex('a', '(|b){5000}')", -1, -404, "(|b){5000}"},
        {"Regex('a', '(b|){5000}')", -1, -404, "(b|){5000}"},
        {"Regex('a', '(b)++*++++++++++++')", -1, -404, "(b)++*++++++++++++"},
        {"Regex('a', '(b)+)+?+?+++?b(b)+)+?+?+++?++++')", -1, -404,
         "(b)+)+?+?+++?b(b)+)+?+?+++?++++"},
        {"Regex('a', '(b*)++++++++++')", -1, -404, "(b*)++++++++++"},
        // and copies of what matches empty in several ways multiply them
        {"Regex('a', '(a|||||||||||||||||||)+++++')", -1, -404, "(a|||||||||||||||||||)+++++"},
        {"Regex('a', '(a||||||||||){5}')", -1, -404, "(a||||||||||){5}"},
        {"Regex('a', 'x+?+?+++?+?+++')", -1, -404, "x+?+?+++?+?+++"},
        {"Regex('a', 'x?+?+?+?+?+?+?+')", -1, -404, "x?+?+?+?+?+?+?+"},
        {"Regex('a', 'a??????????????????++++')", -1, -404, "a??????????????????++++"},
        {"Regex('a', 'a??????????????????????????????+++')", -1, -404,
         "a??????????????????????????????+++"},
        // and an anchor before them has regcomp follow them once per context
        {"Regex('a', '^b??++++')", -1, -404, "^b??++++"},
        {"Regex('a', 'a$b?????+++')", -1, -404, "a$b?????+++"},
        {"Regex('a', 'a\\<b????????????????????++')", -1, -404, "a\\<b????????????????????++"},
        {"Regex('a', '(a+|||<&$|||||||b|`|||||||z)++++k++a')", -1, -404,
         "(a+|||<&$|||||||b|`|||||||z)++++k++a"},
        {"Regex('a', '\\(b*\\)\\{3000\\}', 'b')", -1, -404, "\\(b*\\)\\{3000\\}"},
        {"Regex('a', '\\(\\|b\\)\\{3000\\}', 'b')", -1, -404, "\\(\\|b\\)\\{3000\\}"},
        // a back-reference with a repeated group or two repetitions: matching
        // by backtracking would take minutes and gigabytes on a long name
        {"Regex('a', '(a*)*\\1b')", -1, -404, "(a*)*\\1b"},
        {"Regex('a', '(a|aa)+\\1b')", -1, -404, "(a|aa)+\\1b"},
        {"Regex('a', '((a)\\2)*b')", -1, -404, "((a)\\2)*b"},
        {"Regex('a', '(a*)(a*)\\1\\2b')", -1, -404, "(a*)(a*)\\1\\2b"},
        {"Regex('a', '(a*){2}\\1b')", -1, -404, "(a*){2}\\1b"},
        {"Regex('a', '\\(a*\\)*\\1b', 'b')", -1, -404, "\\(a*\\)*\\1b"},
        {"RegexReplace('a', '(a*)b*\\1', 'x')", -1, -404, "(a*)b*\\1"},
    };
    // The number of cases is passed along because the array arrives as a pointer. The fixture's
    // bench supplies the column V that one of the cases reads.
    sqltest::expectFailures(bench, cases, std::size(cases));
}

// Back-references the matching bound leaves alone, and repetitions without
// a back-reference, however many.
TEST_F(RegexFunctions, BackReferencesWithinTheBound) {
    // These are the accepted neighbours of the back-reference patterns refused in Failures. One
    // repetition beside a reference is allowed, as in '(a)\1*b', while '(a*)b*\1' has two and is
    // refused.
    constexpr const char* B = "BOOLEAN";
    // For '^(.*)\.\1$', 'ab.ab' splits at its dot into two equal halves. 'x.c.x.d' has three dots
    // to try, and none leaves the same text on both sides. The digit in [\1] is a bracket member
    // and the one in \\1 follows a quoted backslash, so neither counts as a reference, and the
    // repetitions around them stay unrestricted.
    const sqltest::ExprCase cases[] = {
        {"a doubled character", "Regex('abba', '(.)\\1')", "TRUE", B},
        {"none doubled", "Regex('abab', '(.)\\1')", "FALSE", B},
        {"a name and another", "Regex('x.c.x.d', '^(.*)\\.\\1$')", "FALSE", B},
        {"a stem repeated after a dot", "Regex('ab.ab', '^(.*)\\.\\1$')", "TRUE", B},
        {"one repetition in the group", "Regex('abc_abc', '([a-z]+)_\\1')", "TRUE", B},
        {"a repeated back-reference", "Regex('aaab', '(a)\\1*b')", "TRUE", B},
        {"a basic back-reference", "Regex('xyxy', '^\\(xy\\)\\1$', 'b')", "TRUE", B},
        {"two groups, no repetition", "Regex('abab', '^(a)(b)\\1\\2$')", "TRUE", B},
        {"a bracketed digit is no reference", "Regex('a1a1', '(a[\\1])*')", "TRUE", B},
        {"an escaped backslash before a digit", "Regex('a\\1', 'a*\\\\1+')", "TRUE", B},
        {"repetitions without a reference", "Regex('aaab', '(a*)*(a|aa)+b')", "TRUE", B},
    };
    expectExprCases(cases, kHeader, kRow);
}

// A pattern with a back-reference is matched within a budget of steps: a
// row whose name would take it longer fails with -417, the other rows keep
// their answers, and RegexReplace takes its groups from the same matcher.
TEST_F(RegexFunctions, BackReferencesHaveABoundedCost) {
    // A 'c' the patterns need, first, where it helps no match.
    const std::string name = "c" + std::string(254, 'a');
    // With the leading 'c' this is 4095 characters, which just fills the column. The 4094 letters,
    // like the 254 in the name above, are an even number, so replacing each pair by one letter
    // gives exactly 2047 and 127.
    const std::string path = "c" + std::string(4094, 'a');
    // The two long rows differ only in length, so a pattern that answers for the first and fails
    // on the second shows that the budget was spent on the value and not refused for the pattern.
    // The short rows at both ends have doubled text of their own, 'abcabc' and the 'zz' of
    // 'xyzzy'.
    ExprBench names("S:VARCHAR(4095)", {{"abcabc"}, {name.c_str()}, {path.c_str()}, {"xyzzy"}});
    // A failing row ends the summary, so "FALSE|FALSE|SQLERR -417" has three entries for four
    // rows. In the last case the first two rows are empty texts, not NULL, since a global replace
    // without a match gives an empty result. The nine (a?) groups beside a* are accepted at
    // preparation, so '?' is not counted as a repetition there.
    const struct {
        const char* expr;
        const char* rows;
    } cases[] = {
        {"Regex(S, '(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)(a?)a*\\1\\2\\3\\4\\5\\6\\7\\8\\9b')",
         "TRUE|FALSE|FALSE|FALSE"},
        {"Regex(S, '(a+)\\1c')", "FALSE|FALSE|SQLERR -417"},
        {"Regex(S, '(a+)\\1c', 'ix')", "FALSE|FALSE|SQLERR -417"},
        {"Regex(S, '\\(a\\+\\)\\1c', 'b')", "FALSE|FALSE|SQLERR -417"},
        {"Regex(S, '^(.*)\\1$')", "TRUE|FALSE|FALSE|FALSE"},
        {"Regex(S, '(z)\\1')", "FALSE|FALSE|FALSE|TRUE"},
        {"Regex(S, '(A)\\1', 'ix')", "FALSE|TRUE|TRUE|FALSE"},
        {"RegexReplace(S, '(.)\\1', '<\\1>')", "NULL|<a>|<a>|<z>"},
        {"RegexReplace(S, '(abc)\\1', '[\\0]')", "[abcabc]|NULL|NULL|NULL"},
        {"RegexReplace(S, '(a+)\\1c', '-')", "NULL|NULL|SQLERR -417"},
        {"RegexReplace(S, '(a+)\\1c', '-', 'xg')", "||SQLERR -417"},
    };
    // Each expression is run on the same bench, including those that follow one which ended in
    // -417, so an exhausted budget must not carry over into the next run.
    for (const auto& c : cases) EXPECT_EQ(names.run(c.expr).summary(), c.rows) << c.expr;
    // Every match of a global replace, each a pair of one character.
    EXPECT_EQ(names.run("RegexReplace(S, '(.)\\1', '\\1', 'xg')").summary(),
              "|" + std::string(127, 'a') + "|" + std::string(2047, 'a') + "|z");
    // The failing row names the value (its start) and the function.
    const auto failed = names.run("Regex(S, '(a+)\\1c')");
    // The code is read from the outcome itself, as the summary shows the number but not the
    // parameters checked next.
    EXPECT_EQ(failed.code, -417);
    // Only the first four characters are compared, because the error carries the start of a
    // 4095-character value.
    EXPECT_EQ(failed.parm1.substr(0, 4), "caaa");
    // The function is named in capitals here although the expression spells it Regex; the argument
    // count errors in Failures expect the mixed-case name.
    EXPECT_EQ(failed.parm3, "REGEX");
}

// Counted repetition within the compile limit still works, and what only
// looks like a count (a literal brace, a bracket member) counts nothing.
TEST_F(RegexFunctions, CountedRepetitionWithinTheLimit) {
    // Together with the refused patterns in Failures these cases mark the limits from below, so a
    // stricter check shows up here and a looser one there.
    constexpr const char* B = "BOOLEAN";
    // A single a{32767} is accepted, and '^a++++$' makes only 2 * 2 * 2 * 2 = 16 copies.
    // (a|b){10000} passes although (|b){5000} does not, because neither of its alternatives is
    // empty. In a basic expression a{9} has plain braces and matches itself; the count there is
    // written \{9\}. Several answers are FALSE, since what matters is that the pattern compiles
    // and gives an answer at all.
    const sqltest::ExprCase cases[] = {
        {"one large count", "Regex('aaa', 'a{32767}')", "FALSE", B},
        {"nested counts of a small product", "Regex('abababab', '^((ab){2}){2}$')", "TRUE", B},
        {"an open count", "Regex('aaaa', '^a{2,}$')", "TRUE", B},
        {"a range", "Regex('aaa', '^a{2,3}$')", "TRUE", B},
        {"basic counts", "Regex('aaa', '^a\\{3\\}$', 'b')", "TRUE", B},
        {"a brace in a bracket", "Regex('{', '[{]{3}|[{]')", "TRUE", B},
        {"a basic brace is literal", "Regex('a{9}', 'a{9}', 'b')", "TRUE", B},
        {"a few stacked pluses", "Regex('aaa', '^a++++$')", "TRUE", B},
        {"nested pluses", "Regex('abab', '^(((ab)+)+)+$')", "TRUE", B},
        {"a basic plus and question", "Regex('aa', '^a\\+b\\?$', 'b')", "TRUE", B},
        {"a literal plus in a basic pattern", "Regex('a+', '^a+$', 'b')", "TRUE", B},
        {"stars and questions do not copy", "Regex('a', '^a?????????????????????????*$')",
         "TRUE", B},
        {"copies that can match empty, a few hundred", "Regex('a', '^(b*){600}a$')", "TRUE", B},
        {"a long pattern with one star", "Regex('xa', '^x(a|b|c|d|e|f|g|h){1000}.*$')", "FALSE",
         B},
        {"alternatives without an empty one", "Regex('b', '^(a|b){10000}$')", "FALSE", B},
        {"an empty alternative, few copies", "Regex('b', '^(|b){3}$')", "TRUE", B},
        {"empty alternatives copied a few times", "Regex('b', '^(a|||b)+++$')", "TRUE", B},
        {"an optional atom copied a few times", "Regex('x', '^x?+?+$')", "TRUE", B},
    };
    expectExprCases(cases, kHeader, kRow);
}

// Checks which language level each function asks of the query, and that a lookup by name returns
// the very object its _use function returns.
TEST_F(RegexFunctions, FeatureLevelsAndTheRegistry) {
    const struct {
        const char* expr;
        int level;
    } cases[] = {
        {"Regex('a', 'a')", 350},
        {"CountSubstr('a', 'a')", 353},
        {"RegexReplace('a', 'a', 'b')", 411},
    };
    for (const auto& c : cases) {
        // A new bench for each expression, so that the level read from its query comes from this
        // function alone. It needs no columns, as the arguments are constants.
        ExprBench fresh;
        // The level is only meaningful after a successful preparation, so a failure here ends the
        // test instead of going on to compare it.
        ASSERT_EQ(fresh.run(c.expr).prepared, 0) << c.expr;
        EXPECT_EQ(fresh.query->getLangFeatureLevel(), c.level) << c.expr;
    }
    // Registered once, in the order the registry lists them.
    EXPECT_EQ(sqlXfunFunction::find("regex"), sqlxfRegex_use());
    // Comparing pointers shows that a further call of the _use function gives the registered
    // object and not a second one. The capitals show that the lookup ignores case.
    EXPECT_EQ(sqlXfunFunction::find("REGEXREPLACE"), sqlxfRegexReplace_use());
    EXPECT_EQ(sqlXfunFunction::find("countsubstr"), sqlxfCountSubstr_use());
    // The name keeps its own spelling even though lookups ignore case. It is a C string, so its
    // contents are compared and not its address.
    EXPECT_STREQ(sqlxfRegexReplace_use()->name(), "RegexReplace");
    EXPECT_EQ(sqlxfRegex_use()->getType(), sqlFunction::Xfun);
}

}  // namespace
