// The arithmetic operators: + - * / % (sqlMathFunction), ** and unary minus.
// prepare fixes the result type from the operand types once, so evaluate
// only asks the result value's own arithmetic and maps its outcome to a
// code. A date-time difference (the file-age test of rule conditions) runs
// per file: one intervalBetween into a value made at prepare, no allocation.
#pragma once

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"

class sqlMathFunction : public sqlFunction {
public:
    // op is an SQL::MathOp.
    sqlMathFunction(sqlQueryRep* query, int token, int op, sqlFunction* left, sqlFunction* right);
    ~sqlMathFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    // A duration label after the expression: the node delivers its result
    // as that interval. One label per node; 0 taken, 1 when the node is
    // labelled already (the grammar then casts instead).
    int applyInterval(sqlValueBase* interval);
    int hasInterval() const { return labelInterval != nullptr; }
    int getOperator() const { return mathOp; }
    // Tests: always the result value's own arithmetic.
    void useGeneralMath() { exactIntMath = 0; }

    // The interval type of the difference of two values of value's
    // date-time type, bound to value's query; null for any other type.
    static sqlValueBase* build_default_interval(const sqlValueBase* value, int fractionDigits);

private:
    // Chooses and creates the result value (and, for labels and date-time
    // differences, the values beside it); 0 or -1 with a code recorded.
    int prepare_result_value();
    int prepareDateTimeDifference(bool withText);
    int prepareDateTimeShift();
    // The type of op over two numbers, without any label.
    sqlValueBase* numericResult(const sqlValueBase* l, const sqlValueBase* r) const;
    void exchangeOperands();
    // Records a failing math outcome on this node; always -1.
    int mathFailed(int rc, const sqlValueBase* l, const sqlValueBase* r);

    Int32 mathOp;
    sqlFunction* left;
    sqlFunction* right;
    sqlValueBase* labelInterval;     // bound to the query
    sqlValueBase* naturalResult;     // labelled non-date-time arithmetic only
    Int32 dateTimeMode;              // the result is the interval between two date-times
    Int32 negateFlag;                // operands exchanged for text - date-time
    sqlValueBase* dateTimeOther;     // subtrahend in date-time mode (not owned)
    sqlValueBase* conversionTarget;  // text operand read as a date-time per row
    // + - * of exact integers into an exact integer: computed in 64 bits,
    // the general path taken only when that leaves the result's range.
    Int32 exactIntMath = 0;
    bool exactIntResult(const sqlValueBase* l, const sqlValueBase* r);
};

class sqlPowerFunction : public sqlFunction {
public:
    sqlPowerFunction(sqlQueryRep* query, int token, sqlFunction* base, sqlFunction* exponent);
    ~sqlPowerFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* base;
    sqlFunction* exponent;
};

class sqlNegateFunction : public sqlFunction {
public:
    sqlNegateFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    ~sqlNegateFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};
