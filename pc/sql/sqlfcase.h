// The conditional expressions CASE (simple and searched), NULLIF and
// COALESCE. Their result type is the union of their possible results,
// settled at prepare; evaluation touches only the operands it needs (the
// first matching WHEN, the first non-NULL COALESCE argument) and copies
// that value into the node's own result.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/sql/sqlfunction.h"

struct sqlWhenClause;

class sqlCaseFunction : public sqlFunction {
public:
    // operand null for a searched CASE; elseToken -1 and elseNode null
    // without ELSE (elseNode is also null for ELSE NULL).
    sqlCaseFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlWhenClause* whens,
                    int elseToken, sqlFunction* elseNode);
    ~sqlCaseFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    int prepareWhen(sqlWhenClause* clause, sqlScope* scope, int inAggregate, int groupCheck);
    // Character and untyped enumerated literals among the results take the
    // type of a sibling result.
    int matchResults();
    int unionOfResults();
    // Copies the chosen result (null: THEN NULL or no ELSE) into the node.
    int deliver(sqlFunction* chosen);

    sqlFunction* operand;
    sqlWhenClause* whens;
    Int32 elseToken;
    sqlFunction* elseNode;
};

class sqlNullIfFunction : public sqlFunction {
public:
    sqlNullIfFunction(sqlQueryRep* query, int token, sqlFunction* first, sqlFunction* second);
    ~sqlNullIfFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* first;
    sqlFunction* second;
};

class sqlCoalesceFunction : public sqlFunction {
public:
    // The count argument nodes are copied.
    sqlCoalesceFunction(sqlQueryRep* query, int token, sqlFunction** args, int count);
    ~sqlCoalesceFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* arg(int i) const { return static_cast<sqlFunction*>(args[i]); }

    ccVectorPV args;  // sqlFunction*
};
