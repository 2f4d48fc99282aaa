// The comparison predicates: =, <>, <, >, <=, >=, BETWEEN, LIKE with ESCAPE,
// IN over a list and IS [NOT] NULL. Each yields a three-valued BOOLEAN; a
// NULL operand gives unknown. Types are checked once at prepare, so a
// prepared predicate fails per row only through its operands or a bad
// ESCAPE. These are evaluated for every file of a scan: nothing allocates.
#pragma once

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"

struct sqlFunctionArg;

class sqlCompareFunction : public sqlFunction {
public:
    // op is an SQL::CompareOp.
    sqlCompareFunction(sqlQueryRep* query, int token, int op, sqlFunction* left,
                       sqlFunction* right);
    ~sqlCompareFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int optimizeScan(int* handled) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    int getOperator() const { return cmpOp; }
    sqlFunction* getLeft() const { return left; }
    sqlFunction* getRight() const { return right; }
    // Tests: always the values' own comparison.
    void useGeneralCompare() { exactInts = 0; }

private:
    Int32 cmpOp;
    sqlFunction* left;
    sqlFunction* right;
    // Both operands are exact integers: compared as 64-bit numbers, which
    // is what their compare answers.
    Int32 exactInts = 0;
};

class sqlBetweenFunction : public sqlFunction {
public:
    // Conjunction of x >= lo and x <= hi, indexed [lo result][hi result].
    static const SQL::Boolean AndTable[3][3];

    sqlBetweenFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlFunction* low,
                       sqlFunction* high, int negated);
    ~sqlBetweenFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int optimizeScan(int* handled) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    sqlFunction* low;
    sqlFunction* high;
    Int32 negated;
};

class sqlLikeFunction : public sqlFunction {
public:
    // escape may be null.
    sqlLikeFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlFunction* pattern,
                    sqlFunction* escape, int negated);
    ~sqlLikeFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int optimizeScan(int* handled) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    // How a pattern fixed since preparation is matched: the wildcard
    // matcher, or a byte comparison where the pattern is one literal run
    // with '%' groups only at its ends (no '_', no escape).
    enum LikeForm { General = 0, Exact, Prefix, Suffix, Contains, AnyText };
    int getLikeForm() const { return likeForm; }
    // Clears the compiled form, so that every row takes the matcher (the
    // reference the tests compare the fast forms with).
    void useGeneralMatcher() { likeForm = General; }

private:
    // Classifies a constant pattern; General for everything else.
    void compilePattern();

    sqlFunction* operand;
    sqlFunction* pattern;
    sqlFunction* escape;
    Int32 negated;
    Int32 likeForm = General;
    const char* literal = nullptr;  // the literal run, inside the pattern's value
    Int32 literalLength = 0;
};

class sqlInListFunction : public sqlFunction {
public:
    // list: the arguments as parsed (may be null for an empty list).
    sqlInListFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlFunctionArg* list,
                      int negated);
    ~sqlInListFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    int getItemCount() const { return itemCount; }
    sqlFunction* getItem(int i) const { return items[i]; }

private:
    sqlFunction* operand;
    sqlFunctionArg* list;
    sqlFunction** items;  // owned array, list order until sorted
    Int32 itemCount;
    Int32 negated;
};

class sqlIsNullFunction : public sqlFunction {
public:
    sqlIsNullFunction(sqlQueryRep* query, int token, sqlFunction* operand, int negated);
    ~sqlIsNullFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 negated;
};
