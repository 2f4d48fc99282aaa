// String functions: CONCAT and ||, UPPER/LOWER, SUBSTR, CURRENT_USER,
// TRIM/LTRIM/RTRIM, HEX and LEFT/RIGHT, plus the argument checks every
// function family shares. Lengths and positions count bytes; position
// arithmetic runs in 64 bits and stays within the source text, whatever
// numbers a rule passes. HEX and LEFT/RIGHT size their buffers at prepare,
// so evaluation (per file) never allocates for them.
#pragma once

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"
#include "pc/sql/sqlvalue.h"

namespace SQL {
enum TrimOp { TrimLeading = 0, TrimTrailing = 1, TrimBoth = 2 };
}

// What the scalar function families share.
inline bool sqlArgIsNull(const sqlFunction* arg) { return arg->getResult()->isNullValue(); }
// Makes result NULL; evaluation goes on successfully (0).
inline int sqlNullResult(sqlValueBase* result) {
    result->nullify();
    return 0;
}
// subEval for the present arguments that hold an aggregate, in order; the
// first failure fails.
int sqlSubEvalArgs(sqlFunction* const* args, int count, int flag);
// cleanup for every present argument.
void sqlCleanupArgs(sqlFunction* const* args, int count);

// Argument checks; each records its code on the argument's token and
// returns -1, or returns 0.
// -324 unless arg's result is a character string.
int sqlCheckCharArg(sqlFunction* arg);
// -317 unless arg's result is an exact number of scale 0.
int sqlCheckIntegerArg(sqlFunction* arg);
// The prepared, non-NULL value of arg as a 32-bit integer; -404 (an invalid
// argument of node) when it does not convert.
int sqlArgToInt32(sqlFunction* node, sqlFunction* arg, Int32* out);

class sqlConcatFunction : public sqlFunction {
public:
    sqlConcatFunction(sqlQueryRep* query, int token, sqlFunction* left, sqlFunction* right);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* left;
    sqlFunction* right;
};

class sqlFoldFunction : public sqlFunction {
public:
    // op is an SQL::FoldOp.
    sqlFoldFunction(sqlQueryRep* query, int token, int op, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    Int32 foldOp;
    sqlFunction* operand;
};

class sqlSubstrFunction : public sqlFunction {
public:
    // length may be null.
    sqlSubstrFunction(sqlQueryRep* query, int token, sqlFunction* source, sqlFunction* start,
                      sqlFunction* length);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* source;
    sqlFunction* start;
    sqlFunction* length;
};

// The user given to the query's open; computed once per open.
class sqlCurrentUserFunction : public sqlFunction {
public:
    sqlCurrentUserFunction(sqlQueryRep* query, int token);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    // Clears the evaluated mark, so the next open reads the user again.
    void cleanup() override;
    const char* name() const override;
};

class sqlTrimFunction : public sqlFunction {
public:
    // op is an SQL::TrimOp (other values mean BOTH); trimChars may be null.
    sqlTrimFunction(sqlQueryRep* query, int token, int op, sqlFunction* source,
                    sqlFunction* trimChars);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    Int32 trimOp;
    sqlFunction* source;
    sqlFunction* trimChars;
};

class sqlHexFunction : public sqlFunction {
public:
    sqlHexFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    ~sqlHexFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    char* buffer;  // owned; the result width + 1 bytes
    Int32 bufferSize;
};

// LEFT and RIGHT: the source cut or padded to a length.
class sqlJustifyFunction : public sqlFunction {
public:
    // right: 1 RIGHT, 0 LEFT; pad may be null.
    sqlJustifyFunction(sqlQueryRep* query, int token, sqlFunction* source, sqlFunction* length,
                       sqlFunction* pad, int right);
    ~sqlJustifyFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    // The pad character into *out: 0, 1 when the pad operand is NULL, or
    // -1 with a code recorded.
    int padByte(char* out);

    sqlFunction* source;
    sqlFunction* length;
    sqlFunction* pad;
    Int32 right;
    Int32 fixedLength;  // -1 when the length is not a constant
    char* buffer;       // owned; width bytes
    Int32 width;
    Int32 maxLength;    // the database's longest text of the source's form
};
