// ctest-label: sql
// The string functions through SQL text: values and types for constants
// and column values, bytes counted as bytes, the warning of a cut
// concatenation, the errors at preparation and per row, and SUBSTR and
// LEFT/RIGHT with starts and lengths at the ends of the 32-bit range,
// which must neither overflow nor read outside the source.
#include "pc/sql/sqlfstring.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pc/sql/nodefixture.h"
#include "tests/pc/sql/sqlexprcases.h"

namespace {

using sqltest::ExprBench;
using sqltest::ExprOutcome;
using sqltest::expectExprCases;

// kRow keeps pointers into these two strings, so they must be defined above it: objects in one
// file are initialized in order of definition. Joined, their 200 + 200 bytes exceed CHAR's limit
// of 255.
const std::string kA200(200, 'a');
const std::string kB200(200, 'b');

const char kHeader[] =
    "V:VARCHAR(20)\tC:CHAR(6)\tN:INTEGER\tNC:VARCHAR(5)\tTHREE:INTEGER\tNEG:INTEGER\t"
    "BIG:LARGEINT\tA:CHAR(200)\tB:CHAR(200)\tW:VARCHAR(5)";
// The values follow the column order of kHeader. The literal for W is split before the B because B
// is a hex digit and would otherwise be read as part of the escape.
const std::vector<std::vector<const char*>> kRow = {{"abc", "abcdef", nullptr, nullptr, "3", "-1",
                                                     "3000000000", kA200.c_str(), kB200.c_str(),
                                                     "\xc3\xa4" "B"}};

// GoogleTest builds a new fixture for each test, so no test sees a query or warning left in bench
// by another.
class StringFunctions : public ::testing::Test {
protected:
    StringFunctions() : bench(kHeader, kRow) {}
    ExprBench bench;
};

TEST_F(StringFunctions, ConcatAndFolding) {
    // The type comes from the declared lengths, not the values: V || C is 20 + 6 = 26 though the
    // text has 9 bytes, and 'ab' || NC is VARCHAR(7) though the result is NULL. Folding works on
    // characters, so the two-byte letter in W changes case as a whole.
    const sqltest::ExprCase cases[] = {
        {"two CHARs give a CHAR", "'a' || 'b'", "ab", "CHAR(2)"},
        {"a VARCHAR makes it a VARCHAR", "CONCAT('a', V)", "aabc", "VARCHAR(21)"},
        {"the lengths add up", "V || C", "abcabcdef", "VARCHAR(26)"},
        {"a NULL right side", "'ab' || NC", "NULL", "VARCHAR(7)"},
        {"a NULL left side", "NC || 'ab'", "NULL", "VARCHAR(7)"},
        {"UPPER keeps the type", "UPPER('abc')", "ABC", "CHAR(3)"},
        {"UCASE is UPPER", "UCASE(V)", "ABC", "VARCHAR(20)"},
        {"folding is Unicode", "LOWER(W)", "\xc3\xa4" "b", "VARCHAR(5)"},
        {"both ways", "UPPER(W)", "\xc3\x84" "B", "VARCHAR(5)"},
        {"LCASE is LOWER", "LCASE('AbC')", "abc", "CHAR(3)"},
        {"NULL stays NULL", "UPPER(NC)", "NULL", "VARCHAR(5)"},
    };
    expectExprCases(cases, kHeader, kRow);
}

// The declared lengths add up to 400, so the result is held to CHAR(255): all 200 bytes of A and
// the first 55 of B. The warning stands for lost data. In the last case only blanks fall off: 'ab'
// sits in the 55 bytes kept, and the 145 bytes cut are padding.
TEST_F(StringFunctions, ConcatBeyondTheCharLimitIsCutWithWarning2) {
    const ExprOutcome cut = bench.run("A || B");
    EXPECT_EQ(cut.type, "CHAR(255)");
    EXPECT_EQ(cut.summary(), kA200 + std::string(55, 'b'));
    EXPECT_EQ(cut.warning(), 2);
    // The same cut of constants happens at preparation.
    const std::string literal = "'" + kA200 + "'";
    const ExprOutcome folded = bench.run(literal + " || " + literal);
    // Both literals are the same, so the cut shows as 255 times 'a'. The warning raised while
    // folding must still be there after the run.
    EXPECT_EQ(folded.summary(), kA200 + std::string(55, 'a'));
    EXPECT_EQ(folded.warning(), 2);
    // Blanks cut from the end are no loss.
    EXPECT_EQ(bench.run("A || CAST('ab' AS CHAR(200))").warning(), 0);
}

TEST_F(StringFunctions, SubstringsCountBytes) {
    // The type is a VARCHAR of the source's declared length, whatever part is taken. A negative
    // start s means byte L + s + 1: with L = 6, -2 gives 5 ('ef'), and -7 gives 0, which lies
    // before the source and yields NULL. Start L + 1 = 7 still gives an empty text; 8 gives NULL.
    // Since bytes count, a start of 2 can split a two-byte character and return its second half.
    const sqltest::ExprCase cases[] = {
        {"start and length", "SUBSTR('abcdef', 2, 3)", "bcd", "VARCHAR(6)"},
        {"start 0 counts as 1", "SUBSTR('abcdef', 0, 2)", "ab", "VARCHAR(6)"},
        {"a negative start counts from the end", "SUBSTR('abcdef', -2)", "ef", "VARCHAR(6)"},
        {"-1 is the last byte", "SUBSTR('abcdef', NEG)", "f", "VARCHAR(6)"},
        {"just after the end: empty", "SUBSTR('abcdef', 7)", "", "VARCHAR(6)"},
        {"further: NULL", "SUBSTR('abcdef', 8)", "NULL", "VARCHAR(6)"},
        {"a negative length", "SUBSTR('abcdef', 2, -1)", "NULL", "VARCHAR(6)"},
        {"before the first byte", "SUBSTR('abcdef', -7)", "NULL", "VARCHAR(6)"},
        {"a length beyond the end is cut", "SUBSTR('abcdef', 3, 100)", "cdef", "VARCHAR(6)"},
        {"the SUBSTRING form", "SUBSTRING(C FROM 2 FOR 3)", "bcd", "VARCHAR(6)"},
        {"a start from a column", "SUBSTRING(C FROM THREE)", "cdef", "VARCHAR(6)"},
        {"a byte of a character", "SUBSTR('\xc3\xa4' || 'x', 2)", "\xa4x", "VARCHAR(3)"},
        {"a NULL source", "SUBSTR(NC, 1)", "NULL", "VARCHAR(5)"},
        {"a NULL start", "SUBSTR('abc', N)", "NULL", "VARCHAR(3)"},
        {"a NULL length", "SUBSTR('abc', 1, N)", "NULL", "VARCHAR(3)"},
        {"a DECIMAL of scale 0 is a start", "SUBSTR('abc', CAST(2 AS DECIMAL(5,0)))", "bc", "VARCHAR(3)"},
    };
    expectExprCases(cases, kHeader, kRow);
}

// Starts and lengths from columns, one row each, at and near the limits of
// a 32-bit integer; the source is 'abcdef' (L = 6).
TEST(SubstrLimits, PositionArithmeticStaysInsideTheSource) {
    // With L = 6, start -2147483648 becomes byte 6 - 2147483648 + 1 = -2147483641. The bytes from
    // there to the end would number 6 + 2147483641 + 1 = 2147483648, one more than a 32-bit int
    // holds.
    ExprBench bench("S:INTEGER\tN:INTEGER",
                    {
                        {"-2147483648", "6"},           // L + start + 1 far below 1
                        {"-2147483648", "2147483647"},  // and L - c + 1 above 2^31
                        {"2147483647", "1"},            // far beyond L + 1
                        {"2147483647", "-2147483648"},
                        {"2", "2147483647"},            // cut to the rest
                        {"-6", "2147483647"},           // from the first byte
                        {"-7", "1"},                    // one before it
                        {"7", "2147483647"},            // just after the end: empty
                        {"1", "-2147483648"},
                        {"0", "0"},
                    });
    // One field per row, in order. The eighth is empty because start 7 lies just after the end,
    // the last because length 0 takes nothing; the ninth is NULL for its negative length.
    EXPECT_EQ(bench.run("SUBSTR('abcdef', S, N)").summary(),
              "NULL|NULL|NULL|NULL|bcdef|abcdef|NULL||NULL|");
    // Without a length only the start decides, so the last two rows, with starts 1 and 0, now give
    // the whole source.
    EXPECT_EQ(bench.run("SUBSTR('abcdef', S)").summary(),
              "NULL|NULL|NULL|NULL|bcdef|abcdef|NULL||abcdef|abcdef");
}

TEST_F(StringFunctions, CurrentUserIsEmptyNotNull) {
    const ExprOutcome out = bench.run("CURRENT_USER");
    EXPECT_EQ(out.summary(), "");
    EXPECT_EQ(out.type, "VARCHAR(64)");
    // Asked in SQL itself, the value must count as present, whatever it prints as.
    EXPECT_EQ(bench.run("USER IS NULL").summary(), "FALSE");
}

TEST_F(StringFunctions, Trimming) {
    // A trimmed result is a VARCHAR of the source's length, even from a CHAR, because how much
    // goes depends on the value. The trim text first loses its own trailing blanks: 'x  ' becomes
    // 'x', and blanks alone stand for one blank. More than one character left is an error, as the
    // Failures test shows with 'ab' and -410.
    const sqltest::ExprCase cases[] = {
        {"TRIM takes blanks from both ends", "TRIM('  a  ')", "a", "VARCHAR(5)"},
        {"LTRIM from the start", "LTRIM('  a  ')", "a  ", "VARCHAR(5)"},
        {"RTRIM from the end", "RTRIM('  a  ')", "  a", "VARCHAR(5)"},
        {"nothing but blanks", "RTRIM('   ')", "", "VARCHAR(3)"},
        {"another character", "TRIM(BOTH 'x' FROM 'xxaxx')", "a", "VARCHAR(5)"},
        {"LEADING", "TRIM(LEADING 'x' FROM 'xxaxx')", "axx", "VARCHAR(5)"},
        {"TRAILING", "TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa", "VARCHAR(5)"},
        {"LEADING without a character", "TRIM(LEADING FROM '  a  ')", "a  ", "VARCHAR(5)"},
        {"only the trim character", "TRIM('x' FROM 'xxxx')", "", "VARCHAR(4)"},
        {"trailing blanks of the trim text go", "TRIM('x  ' FROM 'xax')", "a", "VARCHAR(3)"},
        {"all blanks is the blank", "TRIM('   ' FROM '  a  ')", "a", "VARCHAR(5)"},
        {"a VARCHAR column", "TRIM(V)", "abc", "VARCHAR(20)"},
        {"a CHAR column", "TRIM(C)", "abcdef", "VARCHAR(6)"},
        {"a NULL source", "TRIM(NC)", "NULL", "VARCHAR(5)"},
        {"a NULL trim character", "TRIM(NC FROM 'a')", "NULL", "VARCHAR(1)"},
    };
    expectExprCases(cases, kHeader, kRow);
}

TEST_F(StringFunctions, HexWidths) {
    // The width is twice the source's declared or binary length: VARCHAR(20) gives 40 and a 4-byte
    // INTEGER gives 8. The digits start at the left, so 3 is followed by seven blanks. The
    // interval keeps only its first ten digits, all zeros, so its value 2 does not show.
    const sqltest::ExprCase cases[] = {
        {"two digits a byte", "HEX('AB')", "4142", "CHAR(4)"},
        {"a VARCHAR gives a VARCHAR", "HEX(V)", "616263", "VARCHAR(40)"},
        {"an INTEGER's form in twice its 4 bytes", "HEX(THREE)", "3       ", "CHAR(8)"},
        {"NULL stays NULL", "HEX(NC)", "NULL", "VARCHAR(10)"},
        {"an interval's 38 digits cut to twice its binary length", "HEX(INTERVAL '2' DAY)",
         "0000000000", "CHAR(10)"},
    };
    expectExprCases(cases, kHeader, kRow);
    // 200 bytes would give 400 digits: the CHAR limit cuts the width.
    const ExprOutcome wide = bench.run("HEX(A)");
    EXPECT_EQ(wide.type, "CHAR(255)");
    std::string digits;
    // The limit of 255 is odd, so a byte is split: 127 bytes give 254 digits, and only the 6 of
    // the next 61 still fits.
    for (int i = 0; i < 127; i++) digits += "61";
    EXPECT_EQ(wide.summary(), digits + "6");
}

TEST_F(StringFunctions, LeftAndRight) {
    // A constant length becomes the width of the result, while CHAR or VARCHAR is taken from the
    // source. A shorter source is filled up: RIGHT('ab', 4, '*') puts 4 - 2 = 2 stars in front.
    // With a column as the length, as N is here, the width is not known at preparation and the
    // type falls back to the limit of 255.
    const sqltest::ExprCase cases[] = {
        {"LEFT keeps the start", "LEFT('abcdef', 3)", "abc", "CHAR(3)"},
        {"RIGHT keeps the end", "RIGHT('abcdef', 3)", "def", "CHAR(3)"},
        {"LEFT pads on the right", "LEFT('ab', 4, '*')", "ab**", "CHAR(4)"},
        {"RIGHT pads on the left", "RIGHT('ab', 4, '*')", "**ab", "CHAR(4)"},
        {"an empty pad is the blank", "LEFT('ab', 4, '')", "ab  ", "CHAR(4)"},
        {"a pad's trailing blanks go", "LEFT('ab', 4, '*  ')", "ab**", "CHAR(4)"},
        {"a negative length counts as 0", "LEFT('ab', -1)", "", "CHAR(0)"},
        {"a VARCHAR source", "LEFT(V, 5, '.')", "abc..", "VARCHAR(5)"},
        {"a VARCHAR cut", "RIGHT(V, 2)", "bc", "VARCHAR(2)"},
        {"a NULL length", "LEFT('ab', N)", "NULL", "CHAR(255)"},
        {"a NULL source", "LEFT(NC, 2)", "NULL", "VARCHAR(2)"},
        {"a NULL pad", "RIGHT('ab', 3, NC)", "NULL", "CHAR(3)"},
    };
    expectExprCases(cases, kHeader, kRow);
}

TEST_F(StringFunctions, JustifyWithALengthFromAColumnUsesTheFormsLimit) {
    // The width is then the database's limit for the form, CHAR's 255 here.
    const ExprOutcome right = bench.run("RIGHT('abcdef', THREE)");
    EXPECT_EQ(right.type, "CHAR(255)");
    // RIGHT takes the 3 bytes of 'def', then the CHAR(255) value is filled with 255 - 3 = 252
    // blanks behind them, although RIGHT's own padding goes in front.
    EXPECT_EQ(right.summary(), "def" + std::string(252, ' '));
    // The comparison ignores trailing blanks, so the filled value still equals 'def'.
    EXPECT_EQ(bench.run("RIGHT('abcdef', THREE) = 'def'").summary(), "TRUE");
    EXPECT_EQ(bench.run("LEFT('ab', NEG)").summary(), std::string(255, ' '));  // '' padded
    EXPECT_EQ(bench.run("LEFT(V, NEG) = ''").summary(), "TRUE");
    // The largest length pads up to the width, never beyond.
    ExprBench big("N:INTEGER\tV:VARCHAR(3)", {{"2147483647", "abc"}});
    // The length 2147483647 is held to the VARCHAR limit of 16384, which leaves 16384 - 3 = 16381
    // pad characters in front of 'abc'.
    const ExprOutcome wide = big.run("RIGHT(V, N, '-')");
    EXPECT_EQ(wide.type, "VARCHAR(16384)");
    EXPECT_EQ(wide.summary(), std::string(16381, '-') + "abc");
    EXPECT_EQ(big.run("LEFT(V, N)").summary(), "abc" + std::string(16381, ' '));
}

TEST_F(StringFunctions, Failures) {
    // The second field is -1 when preparation fails and 0 when the row does. A bad constant alone
    // does not bring every error forward: TRIM('ab' FROM V) fails per row because V keeps the call
    // from folding, while TRIM('ab' FROM 'xab') fails at preparation. Starts and lengths must be
    // whole and fit 32 bits: 1.5 gives -317, and 3000000000, above 2147483647, gives -404.
    const sqltest::FailureCase cases[] = {
        {"CONCAT(5, 'a')", -1, -324, "5"},
        {"'a' || THREE", -1, -324, "THREE"},
        {"UPPER(5)", -1, -324, "5"},
        {"SUBSTR(5, 1)", -1, -324, "5"},
        {"SUBSTR('abc', 1.5)", -1, -317, "1.5"},
        {"SUBSTR('abc', 1, 'x')", -1, -317, "x"},
        {"SUBSTR('abc', 3000000000)", -1, -404, "3000000000"},
        {"SUBSTR('abc', BIG)", 0, -404, "3000000000"},
        {"SUBSTR('abc', 1, BIG)", 0, -404, "3000000000"},
        {"TRIM(5)", -1, -324, "5"},
        {"TRIM(5 FROM 'a')", -1, -324, "5"},
        {"TRIM('ab' FROM V)", 0, -410, "ab"},
        {"TRIM('ab' FROM 'xab')", -1, -410, "ab"},
        {"TRIM('' FROM V)", 0, -410, ""},
        {"LEFT(5, 1)", -1, -324, "5"},
        {"LEFT('ab', 1.5)", -1, -317, "1.5"},
        {"LEFT('ab', 2, 5)", -1, -324, "5"},
        {"LEFT('ab', 4, 'xy')", -1, -410, "xy"},
        {"RIGHT(V, 4, 'xy')", 0, -410, "xy"},
        {"LEFT(V, BIG)", 0, -404, "3000000000"},
    };
    sqltest::expectFailures(bench, cases, std::size(cases));
}

// ---- the nodes as the grammar and the function table build them ----

class StringNodes : public NodeTest {};

TEST_F(StringNodes, TypesNamesAndConstantFlags) {
    intColumn("X");
    // A single column operand clears the constant flag, as in LOWER over X or LEFT with X as its
    // length. The last argument of sqlJustifyFunction picks the side: 1 is RIGHT, 0 is LEFT.
    const sqltest::NodeCase cases[] = {
        {new sqlConcatFunction(&q, -1, lit("a"), lit("b")), sqlFunction::Concat, "CONCAT", 1},
        {new sqlFoldFunction(&q, -1, SQL::FoldUpper, lit("a")), sqlFunction::Fold, "UPPER", 1},
        {new sqlFoldFunction(&q, -1, SQL::FoldLower, col("X")), sqlFunction::Fold, "LOWER", 0},
        {new sqlSubstrFunction(&q, -1, lit("abc"), lit(2), nullptr), sqlFunction::Substr, "SUBSTR", 1},
        // CURRENT_USER is read per open, never folded
        {new sqlCurrentUserFunction(&q, -1), sqlFunction::CurrentUser, "CURRENT_USER", 0},
        {new sqlTrimFunction(&q, -1, 7, lit(" a "), nullptr), sqlFunction::Trim, "TRIM", 1},
        {new sqlHexFunction(&q, -1, lit("AB")), sqlFunction::Hex, "HEX", 1},
        {new sqlJustifyFunction(&q, -1, lit("ab"), lit(4), lit("*"), 1), sqlFunction::Justify, "RIGHT", 1},
        {new sqlJustifyFunction(&q, -1, lit("ab"), col("X"), nullptr, 0), sqlFunction::Justify, "LEFT", 0},
    };
    sqltest::expectNodes(cases, std::size(cases));
}

TEST_F(StringNodes, AnUnknownTrimOperationTrimsBothEnds) {
    // The constructor takes the source first and the trim text second, the reverse of TRIM('x'
    // FROM 'xax').
    sqlFunction* node = new sqlTrimFunction(&q, -1, 7, lit("xax"), lit("x"));
    ASSERT_EQ(prepare(node), 0);
    // The operands are constants, so the result can be read straight after preparation, without a
    // row.
    EXPECT_EQ(sqltest::valueText(node->getResult()), "a");
}

}  // namespace
