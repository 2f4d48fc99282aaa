// ctest-label: sql
// The query's recording routines on a query without a token list: the code
// each records, its parameters (token text falling back to the text argument
// or "unknown", value texts and type descriptions cut to their fixed widths),
// position 0, and the replacement rule (a kept code keeps its parameters).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqlvalue.h"
#include "tests/pc/sql/fakedb.h"

namespace {

// A value whose type description and text are whatever the test says.
StandInValue fakeValue(sqlQueryRep* q, const char* type, const char* text) {
    // Each value made here has the integer type and numeric class, even when it is described as
    // VARCHAR or DATE, so an expected description can only have come from the type argument.
    return StandInValue(q, sqlValueBase::IntegerType, sqlValueBase::NumericClass, type, text);
}

// Each test gets a new area and query, so nothing recorded in one test reaches the next. Inside a
// test the area keeps its content until clear() is called.
class SqlLogTest : public testing::Test {
protected:
    // Declared before the query, which is given its address. Members are destroyed in reverse
    // order, so the area outlives the query.
    sqlStatusArea area;
    sqlQueryRep query{nullptr, &area};

    // Takes the expected parameters in order from parameter 1 and checks all five slots, so a
    // parameter left over from an earlier record fails the test as well.
    void expectParms(std::initializer_list<std::string> parms) {
        int n = 1;
        // The n++ runs before the failure text is built, so n - 1 names the parameter that was
        // just compared.
        for (const std::string& p : parms) EXPECT_EQ(area.getParm(n++), p) << "parameter " << n - 1;
        for (; n <= 5; n++) EXPECT_STREQ(area.getParm(n), "") << "parameter " << n;
    }
    // Renders whatever the area holds at the moment of the call. The code returned by
    // formatMessage is dropped here; IncompatibleTypesMessage checks it.
    std::string message() {
        fcString text;
        pcSQLError::formatMessage(area, text);
        return text.c_str();
    }
};

}  // namespace

TEST_F(SqlLogTest, TokenTextFallsBackToTextThenUnknown) {
    query.logError(-305, 4, "+");
    EXPECT_EQ(area.getSQLRC(), -305);
    // The 4 passed to logError does not show up in the recorded position, because there is no
    // token list to look it up in.
    EXPECT_EQ(area.getOffset(), 0);
    EXPECT_EQ(area.getLength(), 0);
    expectParms({"+"});

    // Needed before the second call: -305 is an error and the first error is kept, so without
    // clearing, parameter 1 would still be "+".
    area.clear();
    query.logError(-305, 4, nullptr);
    expectParms({"unknown"});
}

TEST_F(SqlLogTest, EachRoutineRecordsItsCodeAndParameters) {
    // All rows share these two values: the lambdas receive left as a and right as b. Their texts
    // and descriptions differ, so a routine that mixes up its arguments gives a visibly wrong
    // parameter.
    StandInValue left = fakeValue(&query, "INTEGER", "42");
    StandInValue right = fakeValue(&query, "VARCHAR(10)", "abc");
    struct Case {
        const char* why;
        // Lambdas without captures convert to a plain function pointer, which lets routines with
        // different signatures share one table. That is why the query and the values come in as
        // arguments.
        void (*log)(sqlQueryRep&, const sqlValue*, const sqlValue*);
        // The code expected in the area, not always the one passed: logAssignStrError turns -1
        // into -401, logAssignError turns -7 into -401 and 0 into 1, and logNoMemory takes no code
        // and records -200.
        int code;
        // Lists only the leading parameters; the rest must be empty. The byte count limits an
        // assigned string, so "abcdef" with count 3 is expected as "abc". A null string gives an
        // empty first parameter there, not "unknown".
        std::vector<std::string> parms;
    } cases[] = {
        {"logRC", [](sqlQueryRep& q, const sqlValue*, const sqlValue*) { q.logRC(-421); }, -421, {}},
        {"logIdError quotes the name as written",
         [](sqlQueryRep& q, const sqlValue*, const sqlValue*) { q.logIdError(-344, 2, "T.SIZE"); }, -344,
         {"T.SIZE"}},
        {"logIdError without a name",
         [](sqlQueryRep& q, const sqlValue*, const sqlValue*) { q.logIdError(-344, 2, nullptr); }, -344,
         {"unknown"}},
        {"logNullIsNoGood",
         [](sqlQueryRep& q, const sqlValue* a, const sqlValue*) { q.logNullIsNoGood(-352, 1, a, "NULL"); },
         -352, {"NULL"}},
        {"logNoMemory", [](sqlQueryRep& q, const sqlValue*, const sqlValue*) { q.logNoMemory(1, "x"); }, -200,
         {"x"}},
        {"logBadToken without token list",
         [](sqlQueryRep& q, const sqlValue*, const sqlValue*) { q.logBadToken(-308); }, -308, {"unknown"}},
        {"logFieldNotPresent",
         [](sqlQueryRep& q, const sqlValue*, const sqlValue* b) {
             // The field's name comes first, then the token text, then the value's type
             // description; the value's own text "abc" is not recorded.
             q.logFieldNotPresent(3, b, SQL::HourField, "SIZE");
         },
         -339, {"HOUR", "SIZE", "VARCHAR(10)"}},
        {"logInvalidArg",
         [](sqlQueryRep& q, const sqlValue* a, const sqlValue*) { q.logInvalidArg(-404, 3, a, 2, "SQRT"); },
         -404, {"42", "INTEGER", "SQRT"}},
        {"logExpectedType",
         [](sqlQueryRep& q, const sqlValue*, const sqlValue* b) { q.logExpectedType(-322, 3, b, "NAME"); },
         -322, {"NAME", "VARCHAR(10)"}},
        {"logBinaryMathOverflow",
         [](sqlQueryRep& q, const sqlValue* a, const sqlValue* b) { q.logBinaryMathOverflow(3, a, b, "*"); },
         -403, {"*", "42", "INTEGER", "abc", "VARCHAR(10)"}},
        {"logIncompatError",
         [](sqlQueryRep& q, const sqlValue* a, const sqlValue* b) { q.logIncompatError(3, a, b, "="); }, -315,
         {"INTEGER", "VARCHAR(10)", "="}},
        {"logAssignStrError, error",
         [](sqlQueryRep& q, const sqlValue* a, const sqlValue*) { q.logAssignStrError(-1, 3, "abcdef", 3, a); },
         -401, {"abc", "INTEGER"}},
        {"logAssignStrError, truncation",
         [](sqlQueryRep& q, const sqlValue*, const sqlValue* b) { q.logAssignStrError(1, 3, "abcdef", 6, b); },
         1, {"abcdef", "VARCHAR(10)"}},
        {"logAssignStrError, no bytes",
         [](sqlQueryRep& q, const sqlValue* a, const sqlValue*) { q.logAssignStrError(-1, 3, nullptr, 5, a); },
         -401, {"", "INTEGER"}},
        {"logAssignError, error",
         [](sqlQueryRep& q, const sqlValue*, const sqlValue* b) {
             // The first value supplies the text and the second the type description. Here both
             // are b; the code 0 row passes b and then a, and expects "abc" with "INTEGER".
             q.logAssignError(-7, 3, b, b);
         },
         -401, {"abc", "VARCHAR(10)"}},
        {"logAssignError, code 0 is the warning",
         [](sqlQueryRep& q, const sqlValue* a, const sqlValue* b) { q.logAssignError(0, 3, b, a); }, 1,
         {"abc", "INTEGER"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Without this the -421 of the first row would stay in place and the later rows would all
        // read it.
        area.clear();
        c.log(query, &left, &right);
        EXPECT_EQ(area.getSQLRC(), c.code);
        EXPECT_EQ(area.getOffset(), 0);
        EXPECT_EQ(area.getLength(), 0);
        // Repeats the check of expectParms, which takes an initializer_list and so cannot be given
        // the vector held in a row.
        int n = 1;
        for (const std::string& p : c.parms) EXPECT_EQ(area.getParm(n++), p) << "parameter " << n - 1;
        for (; n <= 5; n++) EXPECT_STREQ(area.getParm(n), "") << "parameter " << n;
    }
}

TEST_F(SqlLogTest, IncompatibleTypesMessage) {
    StandInValue left = fakeValue(&query, "INTEGER", "1");
    StandInValue right = fakeValue(&query, "VARCHAR", "a");
    query.logIncompatError(7, &left, &right, "=");
    fcString text;
    EXPECT_EQ(pcSQLError::formatMessage(area, text).value(), 50001);
    // The sentence takes the types from parameters 1 and 2 and the operator from parameter 3, so
    // recording them in another order would show up as swapped wording.
    EXPECT_STREQ(text.c_str(),
                 "The SQL data types INTEGER and VARCHAR are incompatible for operator '='.");
}

TEST_F(SqlLogTest, TextsAreCutToTheirWidths) {
    // At 400 and 150 characters, the text and the type description exceed each width tested below,
    // so every copy has to be cut.
    const std::string longText(400, 'v');
    const std::string longType(150, 'T');
    StandInValue value = fakeValue(&query, longType.c_str(), longText.c_str());

    query.logInvalidArg(-404, 1, &value, 2, "op");
    // With one value to describe, 299 characters of its text are kept, and 99 of the type
    // description.
    expectParms({longText.substr(0, 299), longType.substr(0, 99), "op"});

    area.clear();
    query.logBinaryMathOverflow(1, &value, &value, "+");
    // Two values share the record here, so each text is cut at 199 characters instead of 299; the
    // type descriptions still keep 99.
    expectParms({"+", longText.substr(0, 199), longType.substr(0, 99), longText.substr(0, 199),
                 longType.substr(0, 99)});

    area.clear();
    query.logAssignError(-1, 1, &value, &value);
    expectParms({longText.substr(0, 299), longType.substr(0, 99)});

    area.clear();
    query.logFieldNotPresent(1, &value, SQL::DateTimeField(17), "x");
    // No name is found for field value 17, so the first parameter falls back to "unknown" while
    // the other two are recorded as usual.
    expectParms({"unknown", "x", longType.substr(0, 99)});
}

TEST_F(SqlLogTest, WarningThenWarningKeepsTheFirst) {
    StandInValue target = fakeValue(&query, "CHAR(2)", "");
    query.logAssignStrError(1, 1, "abc", 3, &target);
    // The higher warning code 2 does not displace 1: the second call changes neither the code nor
    // the parameters.
    query.logAssignStrError(2, 1, "xyz", 3, &target);
    EXPECT_EQ(area.getSQLRC(), 1);
    expectParms({"abc", "CHAR(2)"});
}

TEST_F(SqlLogTest, WarningThenErrorKeepsOnlyTheError) {
    StandInValue target = fakeValue(&query, "CHAR(2)", "");
    StandInValue value = fakeValue(&query, "INTEGER", "70000");
    StandInValue small = fakeValue(&query, "SMALLINT", "");
    query.logAssignStrError(1, 1, "abc", 3, &target);
    query.logError(-401, 1, "ignored");  // position 0 without token list
    EXPECT_EQ(area.getSQLRC(), -401);
    // The warning had filled parameter 2 with "CHAR(2)". Expecting a single parameter shows that
    // the error wiped the old ones instead of overwriting only the first.
    expectParms({"ignored"});

    area.clear();
    query.logAssignStrError(1, 1, "abc", 3, &target);
    // The text comes from value and the type from small, the target, so the message names SMALLINT
    // and not the INTEGER the value started as.
    query.logAssignError(-1, 1, &value, &small);
    EXPECT_EQ(area.getSQLRC(), -401);
    expectParms({"70000", "SMALLINT"});
    EXPECT_EQ(message(), "The value '70000' can not be assigned or converted to SQL data type SMALLINT.");
}

TEST_F(SqlLogTest, FirstErrorWinsAndKeepsItsParameters) {
    StandInValue a = fakeValue(&query, "INTEGER", "1");
    StandInValue b = fakeValue(&query, "DATE", "2024-01-05");
    query.logIncompatError(1, &a, &b, "+");
    query.logBinaryMathOverflow(1, &a, &b, "*");
    query.logNoMemory(1, "x");
    query.logRC(-421);
    query.logBadToken(-308);
    // The four later calls all carry errors of their own, logNoMemory among them, and none gets
    // past the -315 recorded first.
    EXPECT_EQ(area.getSQLRC(), -315);
    expectParms({"INTEGER", "DATE", "+"});
}

TEST_F(SqlLogTest, NoMemoryOverAnythingButAnError) {
    struct Case {
        // Zero and the positive codes give way to -200, while a negative code stays. The -200 row
        // ends with the same code either way, so only its parameter shows that the first record
        // was kept.
        int before;
        int after;
    } cases[] = {{0, -200}, {1, -200}, {2, -200}, {3, -200}, {100, -200}, {-401, -401}, {-200, -200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        sqlStatusArea own;
        sqlQueryRep q(nullptr, &own);
        // Code 0 stands for an untouched area, so nothing is installed for that row.
        if (c.before) own.installError(c.before, 3, 3, fcString("before"), nullptr);
        q.logNoMemory(5, "tok");
        EXPECT_EQ(own.getSQLRC(), c.after);
        EXPECT_STREQ(own.getParm1(), c.after == c.before ? "before" : "tok");
    }
}

TEST_F(SqlLogTest, LogRCOverAClearedNoMoreRows) {
    // After clear() on 100 the area reads 0 with the old position; logRC
    // then sets only the code.
    area.installError(100, 14, 4, fcString("name"), nullptr);
    area.clear();
    query.logRC(-421);
    EXPECT_EQ(area.getSQLRC(), -421);
    // The 14 and 4 were installed with code 100 and outlive both clear() and logRC, so a position
    // read after logRC may belong to an earlier record.
    EXPECT_EQ(area.getOffset(), 14);
    EXPECT_EQ(area.getLength(), 4);

    // Over a warning it clears first; a warning does not replace a warning.
    sqlStatusArea own;
    sqlQueryRep q(nullptr, &own);
    own.installError(2, 14, 4, fcString("w"), nullptr);
    q.logRC(3);
    EXPECT_EQ(own.getSQLRC(), 2);
    q.logRC(-412);
    EXPECT_EQ(own.getSQLRC(), -412);
    // Unlike the case above, the warning was still in the area when the error arrived, so its
    // position 14 and its parameter are gone.
    EXPECT_EQ(own.getOffset(), 0);
    EXPECT_STREQ(own.getParm1(), "");
}
