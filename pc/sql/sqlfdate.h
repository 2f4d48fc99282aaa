// Date and time functions: EXTRACT with YEAR .. SECOND, the one-argument
// calendar functions DAYNAME .. WEEK, and the CURRENT_ values. Day numbers
// come from ucDate (and so from the process's day-number cache where one is
// installed). The CURRENT_ nodes copy the instant the query was opened with
// and then count as evaluated until cleanup, so every row sees one instant.
#pragma once

#include "pc/sql/sqlfunction.h"

class sqlExtractFunction : public sqlFunction {
public:
    // field is an SQL::DateTimeField.
    sqlExtractFunction(sqlQueryRep* query, int token, int field, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    // A character argument: the field of the time, date or timestamp the
    // trimmed text spells; -407 or -408 when it spells none.
    int fieldOfText(const sqlValueBase* text, int* out);

    Int32 field;
    sqlFunction* operand;
};

class sqlDateUtilFunction : public sqlFunction {
public:
    enum Type {
        DAYNAME = 0,
        DAYS = 1,
        DAYOFWEEK = 2,
        DAYOFYEAR = 3,
        DAYSINMONTH = 4,
        DAYSINYEAR = 5,
        MONTHNAME = 6,
        QUARTER = 7,
        WEEK = 8
    };
    // Indexed by ucDate::dayOfWeek (0 Monday) and by month (1 January).
    static const char* const DayNameTable[7];
    static const char* const MonthNameTable[13];

    sqlDateUtilFunction(sqlQueryRep* query, int token, int type, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;
    // Over CURRENT_* alone: evaluated once per open (and computed once per
    // instant), so its cleanup resets its own evaluated flag as well.
    int isInstantOnly() const { return instantOnly; }

private:
    Int32 utilType;
    sqlFunction* operand;
    // Over CURRENT_DATE or CURRENT_TIMESTAMP the result depends on the
    // evaluation instant only: it is computed once per instant.
    Int32 instantOnly = 0;
    UInt32 instantSerial = 0;  // the query's instant the result is of, 0 none
};

class sqlCurrentDateFunction : public sqlFunction {
public:
    enum Type {
        CURRENT_DATE = 0,
        CURRENT_TIME = 1,
        CURRENT_TIMESTAMP = 2,
        CURRENT_TIMEZONE = 3
    };
    // Never constant: the instant is the one given to the query's open.
    sqlCurrentDateFunction(sqlQueryRep* query, int token, int type);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    // Clears the evaluated mark, so the next open's instant is read.
    void cleanup() override;
    const char* name() const override;

private:
    Int32 currentType;
    UInt32 instantSerial = 0;  // the query's instant the result is of, 0 none
};
