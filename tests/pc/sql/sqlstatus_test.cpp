// ctest-label: sql
// The SQL status area and its messages: the replacement rule over every pair
// of recorded and new codes, clear(), installError and the recording
// primitives, and formatMessage for every code with its built-in text and
// class. The catalog path is in sqlcatalog_test.cpp, which owns the
// process-wide catalog handle.
#include "pc/sql/sqlstatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The built-in text with each %N$s replaced by PN: the expected message when
// parameter N holds "PN".
std::string fill(const char* text) {
    // A single pass from left to right: "'%1$s' and %2$s" becomes "'P1' and P2". Only %1$s to %5$s
    // count as placeholders, and other text is copied as it stands.
    std::string out;
    for (const char* p = text; *p; p++) {
        // The tests run in order and stop at the first mismatch, so a percent sign at the end of
        // the text never leads to a read past the terminator.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '5' && p[2] == '$' && p[3] == 's') {
            out += 'P';
            out += p[1];
            // Together with the loop's own p++ this skips the four characters of the placeholder.
            p += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

// formatMessage appends: the caller's text stays in front.
std::string format(const sqlStatusArea& area, int* cls) {
    // Text already in the string shows whether formatMessage appends or overwrites.
    fcString text("prefix: ");
    fcRC rc = pcSQLError::formatMessage(area, text);
    *cls = rc.value();
    // The message is read back through c_str(), so the comparison covers the text up to the first
    // null character.
    std::string s = text.c_str();
    // With start position 0, rfind can match only at the very front, so 0 means that the prefix is
    // still in place.
    EXPECT_EQ(s.rfind("prefix: ", 0), 0u);
    // The prefix is 8 characters long; what follows is the message alone, or an empty string when
    // the code has no text.
    return s.substr(8);
}

// Fills all five parameters so that parameter N holds "PN", which is what fill() puts into the
// expected text. installError takes only the first two, so the rest go through setParm, and they
// must come after it because installing a code empties the old parameters. Offset and length are
// 0; tests that need a position set it themselves.
sqlStatusArea areaWith(int code, const char* p1 = "P1", const char* p2 = "P2") {
    sqlStatusArea area;
    area.installError(code, 0, 0, fcString(p1), p2);
    area.setParm(3, "P3");
    area.setParm(4, "P4");
    area.setParm(5, "P5");
    return area;
}

}  // namespace

// ---- the replacement rule ----

TEST(SqlStatusArea, ReplacementRuleForEveryPair) {
    // Rows: the recorded code; columns: the new code; 'T' the new code is
    // taken, 'K' the recorded one is kept.
    const int newCodes[] = {1, 2, 3, 100, -200, -401};
    struct Row {
        int recorded;
        // One letter for each entry of newCodes, in the same order. In the row for 1, "KKKKTT"
        // keeps the warning against 1, 2, 3 and 100 and gives way to -200 and -401.
        const char* taken;
    } rows[] = {
        {0, "TTTTTT"},     // nothing recorded: anything is taken
        {1, "KKKKTT"},     // a warning yields only to an error, not to another warning
        {2, "KKKKTT"},
        {3, "KKKKTT"},
        {100, "KKKKTT"},   // so does "no more rows"
        {-200, "KKKKKK"},  // the first error wins
        {-401, "KKKKKK"},
    };
    for (const Row& row : rows) {
        // The 6 has to match both the number of newCodes and the length of each taken string; a
        // new code needs a letter in every row.
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(testing::Message() << "recorded " << row.recorded << ", new " << newCodes[i]);
            const bool taken = row.taken[i] == 'T';
            // The rule is checked twice, as the bare decision here and through installError below,
            // so the two cannot drift apart.
            EXPECT_EQ(sqlStatusArea::replaces(row.recorded, newCodes[i]), taken);

            sqlStatusArea area;
            // For the rows with code 0 a fresh area already is the state wanted, with no position
            // and no parameters.
            if (row.recorded != 0) {
                area.installError(row.recorded, 7, 8, fcString("old"), "old2");
                // Parameter 5 is out of installError's reach, so it shows whether a taken code
                // also empties parameters it does not set itself.
                area.setParm(5, "old5");
            }
            // The new code brings a null second parameter and another position, so every field
            // checked below differs between the two outcomes.
            const int rc = area.installError(newCodes[i], 1, 2, fcString("new"), nullptr);
            if (taken) {
                // The return value tells the caller what happened: 0 when the new code was taken,
                // 1 when the recorded one stayed.
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(area.getSQLRC(), newCodes[i]);
                EXPECT_EQ(area.getOffset(), 1);
                EXPECT_EQ(area.getLength(), 2);
                EXPECT_STREQ(area.getParm1(), "new");
                EXPECT_STREQ(area.getParm2(), "") << "the old code's parameters go with it";
                EXPECT_STREQ(area.getParm5(), "");
            } else {
                // A refused code must change nothing, neither position nor parameters; otherwise
                // the message of the first error would quote a token of a later one.
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(area.getSQLRC(), row.recorded);
                EXPECT_EQ(area.getOffset(), 7);
                EXPECT_EQ(area.getLength(), 8);
                EXPECT_STREQ(area.getParm1(), "old");
                EXPECT_STREQ(area.getParm2(), "old2");
                EXPECT_STREQ(area.getParm5(), "old5");
            }
        }
    }
}

TEST(SqlStatusArea, FreshAreaIsEmpty) {
    sqlStatusArea area;
    EXPECT_EQ(area.getSQLRC(), 0);
    EXPECT_EQ(area.getOffset(), 0);
    EXPECT_EQ(area.getLength(), 0);
    // Parameters are numbered 1 to 5. The numbers 0 and 6 lie just outside and must give an empty
    // string, not a null pointer or a stray read.
    for (int n = 0; n <= 6; n++) EXPECT_STREQ(area.getParm(n), "") << n;
}

// After code 100, clear() resets the code alone. The position and parameters left behind can still
// serve a code set by recordCode, as the test of that routine shows.
TEST(SqlStatusArea, ClearOn100KeepsPositionAndParameters) {
    sqlStatusArea area;
    area.installError(100, 12, 3, fcString("tok"), "two");
    area.clear();
    EXPECT_EQ(area.getSQLRC(), 0);
    EXPECT_EQ(area.getOffset(), 12);
    EXPECT_EQ(area.getLength(), 3);
    EXPECT_STREQ(area.getParm1(), "tok");
    EXPECT_STREQ(area.getParm2(), "two");
    area.clear();  // code 0: nothing happens
    EXPECT_EQ(area.getOffset(), 12);
    EXPECT_STREQ(area.getParm1(), "tok");
}

TEST(SqlStatusArea, ClearOnOtherCodesEmptiesEverything) {
    // Warnings and errors behave alike here, and so does -421, which has no message text; code 100
    // is the exception, with its own test above.
    for (int code : {1, 2, 3, -200, -315, -421}) {
        SCOPED_TRACE(code);
        sqlStatusArea area = areaWith(code);
        // areaWith leaves offset and length at 0, so without these values the zero checks below
        // would pass even if clear() skipped the position.
        area.setOffset(40);
        area.setLength(4);
        area.clear();
        EXPECT_EQ(area.getSQLRC(), 0);
        EXPECT_EQ(area.getOffset(), 0);
        EXPECT_EQ(area.getLength(), 0);
        for (int n = 1; n <= 5; n++) EXPECT_STREQ(area.getParm(n), "") << n;
    }
}

// The area looks empty by its code but still holds "two" and "four". installError has to empty the
// parameters whenever it takes a code, even over code 0, or the message for -401 would quote
// leftovers.
TEST(SqlStatusArea, CodeAfterCleared100DoesNotInheritItsParameters) {
    sqlStatusArea area;
    area.installError(100, 12, 3, fcString("tok"), "two");
    area.setParm(4, "four");
    area.clear();
    ASSERT_EQ(area.installError(-401, 5, 1, fcString("v"), nullptr), 0);
    EXPECT_STREQ(area.getParm1(), "v");
    EXPECT_STREQ(area.getParm2(), "");
    EXPECT_STREQ(area.getParm4(), "");
}

TEST(SqlStatusArea, RecordThenParametersAndCodeOnly) {
    // record: the recording routines' primitive.
    sqlStatusArea area;
    // Sets the code and the position in one step and returns 0 when taken; the parameters follow
    // separately.
    EXPECT_EQ(area.record(2, 4, 5), 0);
    // The length limits the copy: 2 characters of "abc" give "ab".
    area.setParm(1, "abc", 2);
    // A null text is stored as an empty string, so readers of the parameter never meet a null
    // pointer.
    area.setParm(2, nullptr);
    // Numbers outside 1 to 5 are dropped without touching a neighbour, which the two reads below
    // confirm for parameters 1 and 2.
    area.setParm(0, "ignored");
    area.setParm(6, "ignored");
    EXPECT_STREQ(area.getParm1(), "ab");
    EXPECT_STREQ(area.getParm2(), "");
    EXPECT_EQ(area.record(1, 9, 9), 1) << "a warning does not displace a warning";
    // The refused record(1, 9, 9) must not move the position; the offset is still the 4 of the
    // first warning.
    EXPECT_EQ(area.getOffset(), 4);

    // recordCode over an empty area sets only the code: the position a
    // cleared 100 left stays for the message.
    sqlStatusArea a2;
    a2.installError(100, 30, 6, fcString("FROM"), nullptr);
    a2.clear();
    // Here recordCode differs from installError: over code 0 it leaves the old position and
    // parameters alone, so -421 is reported with offset 30 and "FROM".
    EXPECT_EQ(a2.recordCode(-421), 0);
    EXPECT_EQ(a2.getSQLRC(), -421);
    EXPECT_EQ(a2.getOffset(), 30);
    EXPECT_STREQ(a2.getParm1(), "FROM");

    // Over a warning it clears first.
    sqlStatusArea a3 = areaWith(1);
    // A nonzero offset makes the clearing visible, since areaWith sets 0.
    a3.setOffset(8);
    EXPECT_EQ(a3.recordCode(-307), 0);
    EXPECT_EQ(a3.getSQLRC(), -307);
    EXPECT_EQ(a3.getOffset(), 0);
    EXPECT_STREQ(a3.getParm1(), "");
    // The replacement rule holds for recordCode as well: -307 is the first error, so -200 is
    // refused with 1.
    EXPECT_EQ(a3.recordCode(-200), 1);
    EXPECT_EQ(a3.getSQLRC(), -307);
}

// ---- messages ----

TEST(SqlMessages, EveryCodeGivesItsTextAndClass) {
    struct Case {
        int code;
        // The value of the fcRC that formatMessage returns. The two warnings have class 0 and a
        // text all the same, so a class of 0 does not mean that there is no message.
        int cls;
        const char* text;  // the built-in text, parameters as %N$s
    } cases[] = {
    {1, 0, "The character string '%1$s' was truncated during assignment."},
    {2, 0, "The result of character string concatenation was truncated."},
    {-200, 3001, "Insufficient memory was available to process the SQL statement."},
    {-300, 99001, "An SQL parser stack overflow occurred while processing token '%1$s'."},
    {-302, 50001, "Unexpected SQL enumerated type name token - '%1$s'."},
    {-303, 50001, "Unexpected SQL identifier token - '%1$s'."},
    {-304, 50001, "Unexpected SQL literal token - '%1$s'."},
    {-305, 50001, "Unexpected SQL operator token - '%1$s'."},
    {-306, 50001, "Unexpected SQL punctuation token - '%1$s'."},
    {-307, 50002, "The SQL statement is incomplete; additional tokens are required."},
    {-308, 50001, "Invalid SQL token - '%1$s'."},
    {-309, 50001, "Invalid SQL numeric literal token - '%1$s'."},
    {-310, 50001, "Invalid character string literal token - '%1$s'."},
    {-311, 50001, "Invalid SQL identifier token - '%1$s'."},
    {-312, 50001, "Invalid SQL enumerated type name - '%1$s'."},
    {-313, 50001, "SQL identifier token '%1$s' is too long."},
    {-314, 50001, "The SQL token beginning with '%1$s' is missing an ending delimiter."},
    {-315, 50001, "The SQL data types %1$s and %2$s are incompatible for operator '%3$s'."},
    {-316, 50001, "Unable to resolve SQL enumerated type for value '%1$s'."},
    {-317, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting an integer expression."},
    {-321, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a Boolean expression."},
    {-322, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a numeric expression."},
    {-323, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a numeric or interval expression."},
    {-324, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a character string expression."},
    {-325, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a date, timestamp, character string date, character string timestamp, or interval expression."},
    {-326, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a time, timestamp, character string time, character string timestamp, or interval expression."},
    {-327, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a date or character string date expression."},
    {-328, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a time or character string time expression."},
    {-330, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a date, timestamp, character string date, or character string timestamp expression."},
    {-331, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting an interval containing a single date-time field."},
    {-332, 50001, "A number can not be converted to SQL data type INTERVAL if the interval contains multiple date-time fields."},
    {-333, 50001, "The expression '%1$s' is not an integer constant."},
    {-334, 50001, "A subquery used in an SQL expression must specify a single result column."},
    {-335, 50001, "A subquery expression may not contain a reference to a column name that is contained in an outer query expression."},
    {-336, 50001, "The maximum nesting depth for subquery expressions has been exceeded."},
    {-337, 50001, "The WHERE clause must not contain an aggregate function."},
    {-338, 50001, "The result data type of a CASE expression can not be determined; at least one non-null THEN or ELSE expression must be specified."},
    {-339, 50001, "The date-time field %1$s is not present in the expression '%2$s' (data type %3$s)."},
    {-340, 50001, "The SQL aggregate function %1$s can not be nested within another aggregate function."},
    {-341, 50001, "An SQL subquery expression can not be nested within an aggregate function."},
    {-342, 50001, "The column '%1$s' is not allowed in this context; it must either be named in the GROUP BY clause or be nested within an aggregate function."},
    {-343, 50004, "The reference '%1$s' is an unknown SQL table name."},
    {-344, 50004, "'%1$s' is an unsupported or unknown attribute or variable name in this context."},
    {-345, 50001, "The column reference '%1$s' matches more than one SQL column name."},
    {-346, 50001, "The column reference '%1$s' is not allowed in this context because it is part of an outer SQL query expression."},
    {-347, 50001, "The column reference '%1$s' is a duplicate of another SQL column name in the same list."},
    {-348, 50001, "The reference '%1$s' is an unknown SQL scalar function name."},
    {-349, 50001, "Too few arguments are specified for SQL scalar function %1$s."},
    {-350, 50001, "Too many arguments are specified for SQL scalar function %1$s."},
    {-351, 50004, "The reference '%1$s' is not a column of the SQL result table."},
    {-352, 50001, "Expression '%1$s' is or yields a NULL value; expecting a non-NULL value."},
    {-353, 50001, "The SQL data type of expression '%1$s' is %2$s; expecting a character string literal."},
    {-400, 50010, "Division by zero was detected for operator '%1$s'."},
    {-401, 50010, "The value '%1$s' can not be assigned or converted to SQL data type %2$s."},
    {-402, 50010, "Arithmetic overflow occurred for SQL operator '%1$s'."},
    {-403, 50010, "Arithmetic or date-time overflow occurred for SQL operator '%1$s' for values '%2$s' (data type %3$s) and '%4$s' (data type %5$s)."},
    {-404, 50010, "The value '%1$s' (data type %2$s) is not a valid argument for operator '%3$s'."},
    {-407, 50010, "The value '%1$s' (data type %2$s) is not a valid character string representation of an SQL date or a timestamp for operator '%3$s'."},
    {-408, 50010, "The value '%1$s' (data type %2$s) is not a valid character string representation of an SQL time or a timestamp for operator '%3$s'."},
    {-409, 50010, "An SQL subquery used in a scalar expression must yield a table that contains at most one row."},
    {-410, 50010, "The SQL character string expression '%1$s' must return a single character."},
    {-411, 50010, "An error occurred accessing SQL base table '%1$s'."},
    {-412, 99001, "Query requires Temporary Tables, which are not supported."},
    {-413, 50010, "An error occurred creating an SQL temporary table."},
    {-414, 50010, "An error occurred inserting a row in an SQL temporary table."},
    {-415, 50010, "SQL temporary table storage has been exhausted."},
    {-416, 50010, "SQL temporary table row is too large."},
    {-417, 50010, "The value '%1$s' (data type %2$s) takes more regular-expression matching steps than allowed for operator '%3$s'."},
    {-800, 50001, "Policy set syntax version %1$s not supported."},
    {-801, 50001, "Object name '%1$s' is not valid."},
    {-802, 50001, "Policy set must start with VERSION."},
    {-803, 50001, "Keyword '%1$s' begins a second %2$s clause - only one is allowed."},
    {-804, 50001, "This '%1$s' rule is missing a %2$s required clause."},
    {-805, 50001, "This '%1$s' rule is of unknown type or not supported."},
    {-806, 50001, "The value '%1$s' is not supported in a '%2$s' clause."},
    {-807, 50001, "Two or more clauses conflict: %1$s and %2$s - choose one or the other!"},
    {-808, 50001, "An empty string '' is not allowed in this context."},
    };
    // A row needs only code, class and text, because areaWith and fill() agree on the parameter
    // values. For -315 the expected text reads "The SQL data types P1 and P2 are incompatible for
    // operator 'P3'.", which also shows that each parameter lands in its own place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        sqlStatusArea area = areaWith(c.code);
        EXPECT_EQ(pcSQLError::hasMessage(area), 1);
        // No row expects -1, so a class that was never set cannot pass for a right one.
        int cls = -1;
        EXPECT_EQ(format(area, &cls), fill(c.text));
        EXPECT_EQ(cls, c.cls);
    }
}

// The same path with realistic values: the two types come in through installError and the operator
// through setParm, the order in which the text names them.
TEST(SqlMessages, IncompatibleTypes) {
    sqlStatusArea area;
    area.installError(-315, 10, 1, fcString("INTEGER"), "VARCHAR");
    area.setParm(3, "=");
    int cls = -1;
    EXPECT_EQ(format(area, &cls),
              "The SQL data types INTEGER and VARCHAR are incompatible for operator '='.");
    EXPECT_EQ(cls, 50001);
}

TEST(SqlMessages, CodesWithoutText) {
    // 0, 3 and 100 are no failure; -421 (cancelled) has a class but no text.
    struct Case {
        int code;
        // Not the same as having a text: -421 answers 1 here yet formats to an empty string, so a
        // caller must be ready for an empty message.
        int hasMessage;
        int cls;
    } cases[] = {{0, 0, 0}, {3, 0, 0}, {100, 0, 0}, {-421, 1, 50011}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The parameters are filled even though no text uses them; none of them may leak into the
        // output.
        sqlStatusArea area = areaWith(c.code);
        EXPECT_EQ(pcSQLError::hasMessage(area), c.hasMessage);
        int cls = -1;
        EXPECT_EQ(format(area, &cls), "");
        EXPECT_EQ(cls, c.cls);
    }
}

TEST(SqlMessages, UnknownCodesGiveMessage73) {
    // Codes the table lacks, including the gaps -318 to -320 and -329 and
    // the two evaluation codes without a text of their own.
    for (int code : {-318, -319, -320, -329, -405, -406, -1, -999, 4, 99, -2147483647 - 1}) {
        SCOPED_TRACE(code);
        sqlStatusArea area = areaWith(code);
        int cls = -1;
        // The code is printed in decimal with its sign, after the dash of the text: -1 gives
        // "Unexpected SQL result code - -1.". The smallest int is among the codes because negating
        // it would overflow, so its digits must come out right too.
        EXPECT_EQ(format(area, &cls), "Unexpected SQL result code - " + std::to_string(code) + ".");
        // All unknown codes share one class, whether positive or negative.
        EXPECT_EQ(cls, 99001);
    }
}

TEST(SqlMessages, UnexpectedKeyWord) {
    // RULE in any letter case means an unfinished rule before it: message
    // 90, which quotes nothing.
    const std::string rule90 =
        "The RULE key word appears unexpectedly. Some rule, clause or expression in a "
        "preceeding line is likely incomplete.";
    struct Case {
        // Becomes parameter 1, the token that the message quotes.
        const char* parm;
        std::string expected;
    } cases[] = {
        {"RULE", rule90},
        {"rule", rule90},
        {"RuLe", rule90},
        {"SELECT", "Unexpected SQL key word token - 'SELECT'."},
        {"RULES", "Unexpected SQL key word token - 'RULES'."},
        {"RUL", "Unexpected SQL key word token - 'RUL'."},
        {"", "Unexpected SQL key word token - ''."},
        {"%s%n", "Unexpected SQL key word token - '%s%n'."},
    };
    // Code -301 is not in the big table above because its text depends on the parameter. The
    // comparison ignores case but takes the whole token: RULES and RUL, one letter more and one
    // less, get the ordinary message, and so does an empty token.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parm);
        sqlStatusArea area = areaWith(-301, c.parm);
        int cls = -1;
        EXPECT_EQ(format(area, &cls), c.expected);
        // Both messages carry the same class, so only the text tells them apart.
        EXPECT_EQ(cls, 50001);
    }
}

TEST(SqlMessages, ParametersAreNeverFormats) {
    // Token texts come from the policy text: a conversion in them must print
    // as written and read no argument.
    sqlStatusArea area;
    // Each parameter holds something that a printf-style pass would act on. The inserted text must
    // not be scanned again: "%%" has to stay two characters, and "%1$d" must not pull in parameter
    // 1.
    area.installError(-403, 0, 0, fcString("%n%n"), "%s%s%s");
    area.setParm(3, "%99$s");
    area.setParm(4, "%%");
    area.setParm(5, "%1$d");
    int cls = -1;
    EXPECT_EQ(format(area, &cls),
              "Arithmetic or date-time overflow occurred for SQL operator '%n%n' for values "
              "'%s%s%s' (data type %99$s) and '%%' (data type %1$d).");
    EXPECT_EQ(cls, 50010);
}

// A token can be as long as the policy text makes it, so no fixed-size buffer may cut the message.
// With 5000 characters the result is 5023 long: 21 before the token and 2 after it.
TEST(SqlMessages, LongParametersAreKeptWhole) {
    const std::string longText(5000, 'x');
    sqlStatusArea area = areaWith(-308, longText.c_str());
    int cls = -1;
    EXPECT_EQ(format(area, &cls), "Invalid SQL token - '" + longText + "'.");
}
