// Numeric functions: the LENGTH family, POSITION/POSSTR, SIGN, ABS, the
// one-argument math functions with RAND, and the row counter COUNTER. All
// yield numbers; a NULL operand makes the result NULL. RAND keeps its own
// generator state in the node, so it never disturbs random() elsewhere in
// the process and a query (one thread) owns all of its state.
#pragma once

#include <stdlib.h>

#include "pc/sql/sqlfunction.h"

class sqlLengthFunction : public sqlFunction {
public:
    enum Type { LENGTH = 0, CHAR_LENGTH = 1, OCTET_LENGTH = 2, BIT_LENGTH = 3 };
    sqlLengthFunction(sqlQueryRep* query, int token, int type, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    Int32 lengthType;
    sqlFunction* operand;
};

// POSITION(search IN source); POSSTR(source, search) builds it swapped.
class sqlPositionFunction : public sqlFunction {
public:
    sqlPositionFunction(sqlQueryRep* query, int token, sqlFunction* search, sqlFunction* source);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* search;
    sqlFunction* source;
};

class sqlSignFunction : public sqlFunction {
public:
    sqlSignFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};

class sqlAbsFunction : public sqlFunction {
public:
    sqlAbsFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};

class sqlMathUtil1Function : public sqlFunction {
public:
    enum Type { SQRT = 0, EXP = 1, LOG = 2, LOG10 = 3, RAND = 4 };
    // The generator's state size, that of the C library's random().
    static constexpr int RandStateSize = 128;

    // operand may be null for RAND; RAND is never constant.
    sqlMathUtil1Function(sqlQueryRep* query, int token, int type, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    // The next RAND value in [0, 1); with a seed the generator restarts.
    double nextRandom(const double* seed);

    Int32 utilType;
    sqlFunction* operand;
    // RAND's generator: unseeded it runs as random() does before any srandom.
    char randState[RandStateSize];
    struct random_data randData;
};

class sqlCounterFunction : public sqlFunction {
public:
    // start may be null (0); descending counts down. Never constant.
    sqlCounterFunction(sqlQueryRep* query, int token, sqlFunction* start, int descending);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    // Starts the count again from the start value (the next open).
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* start;
    Int32 startValue;
    Int32 nextValue;
    Int32 step;  // +1 or -1
};
