// The conversion nodes: CAST(x AS type) and its function forms (INTEGER(x),
// DATE(x) ...), CHAR and VARCHAR with a length, DECIMAL and NUMERIC with a
// precision and scale, TIMESTAMP(date, time) and FORMATDATETIME. The value
// types do the converting; these nodes pick the target type at prepare and
// turn a refused or cut value into -401 or warning 1 on each evaluation.
#pragma once

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"

class sqlCastFunction : public sqlFunction {
public:
    // target becomes the result value; operand null is CAST(NULL AS type).
    sqlCastFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlValueBase* target);
    ~sqlCastFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};

class sqlCharFunction : public sqlFunction {
public:
    // form is an SQL::StringForm; length may be null.
    sqlCharFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlFunction* length,
                    int form);
    ~sqlCharFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    sqlFunction* length;
    Int32 form;
};

class sqlDecimalFunction : public sqlFunction {
public:
    // numeric: 1 NUMERIC, 0 DECIMAL; precision and scale may be null.
    sqlDecimalFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlFunction* precision,
                       sqlFunction* scale, int numeric);
    ~sqlDecimalFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    sqlFunction* precision;
    sqlFunction* scale;
    Int32 numeric;
};

class sqlTimestampFunction : public sqlFunction {
public:
    sqlTimestampFunction(sqlQueryRep* query, int token, sqlFunction* date, sqlFunction* time);
    ~sqlTimestampFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* date;
    sqlFunction* time;
    // Per-row readers of character operands, made at prepare (not owned).
    sqlValueBase* dateReader;
    sqlValueBase* timeReader;
};

class sqlFormatDateTimeFunction : public sqlFunction {
public:
    sqlFormatDateTimeFunction(sqlQueryRep* query, int token, sqlFunction* value,
                              sqlFunction* format);
    ~sqlFormatDateTimeFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* value;
    sqlFunction* format;
};
