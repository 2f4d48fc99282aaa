// AND, OR and NOT over three-valued truth. AND and OR are one n-ary node:
// chains of one connective flatten into it at prepare, evaluation stops at
// the first operand that decides, and operands keep the order written
// unless the query's optimisation level asks for cheapest first. A slot
// emptied by the scan's key bounds is skipped by every operation.
#pragma once

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"

class sqlAndOrFunction : public sqlFunction {
public:
    enum AndOrType { And = 0, Or = 1 };  // any value but 1 is AND

    sqlAndOrFunction(sqlQueryRep* query, int token, int kind, sqlFunction* left,
                     sqlFunction* right);
    // Frees the operand array once it outgrew the inline pair.
    ~sqlAndOrFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int optimizeScan(int* handled) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    // Appends node, flattening nested nodes of this kind (they are deleted).
    void merge(sqlFunction* node);

    int isOr() const { return kind == Or; }
    int getOperandCount() const { return count; }
    sqlFunction* getOperand(int i) const { return operands[i]; }

private:
    void append(sqlFunction* node);

    Int32 kind;
    sqlFunction** operands;  // pair until the node grows
    Int32 count;
    Int32 capacity;
    sqlFunction* pair[2];
    SQL::Boolean deciding;  // ends the evaluation at once
    SQL::Boolean neutral;   // the result when no operand decides
};

class sqlNotFunction : public sqlFunction {
public:
    sqlNotFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    ~sqlNotFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    sqlFunction* getOperand() const { return operand; }

private:
    sqlFunction* operand;
};
