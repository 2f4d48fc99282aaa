// The shared part of the extended-function nodes: construction, argument
// passing for the aggregate protocol and clean-up, type checks and results.
#include "pc/sql/sqlxfnode.h"

#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"

// Value-initialising arg leaves all five slots null, which the loops over MaxArgs rely on to skip
// absent arguments.
sqlxfNode::sqlxfNode() : sqlFunction(), arg{}, argCount(0) {}

sqlxfNode::sqlxfNode(sqlQueryRep* q, int token, sqlFunction** given, int count, int level,
                     bool mayFold)
    : sqlFunction(q, Xfun, token), arg{}, argCount(count < MaxArgs ? count : MaxArgs) {
    // Arguments beyond the fifth are dropped; unused slots stay null.
    for (int i = 0; i < argCount; i++) arg[i] = given[i];
    flagsFrom(arg, MaxArgs);
    // This must follow flagsFrom, which takes the node's flags from its arguments; a cleared
    // constant keeps finishPrepare from evaluating.
    if (!mayFold) constant = 0;
    if (level != NoLevel) raiseFeatureLevel(level);
}

int sqlxfNode::subEval(int flag) {
    for (int i = 0; i < MaxArgs; i++)
        if (arg[i] && arg[i]->subEval(flag) != 0) return -1;
    return 0;
}

void sqlxfNode::cleanup() {
    for (int i = 0; i < MaxArgs; i++)
        if (arg[i]) arg[i]->cleanup();
}

// Reads arg[i] without a check, so the caller must know that the argument is present and has its
// result value.
void sqlxfNode::recordArgType(int i, int code) {
    query->logExpectedType(code, arg[i]->tokenIndex, arg[i]->getResult(), arg[i]->name());
}

// An absent argument passes, so optional ones need no test by the caller.
int sqlxfNode::requireChar(int i, int code) {
    if (!arg[i] || arg[i]->getResult()->isChar()) return 0;
    recordArgType(i, code);
    return -1;
}

int sqlxfNode::requireNumber(int i, int code) {
    if (!arg[i] || arg[i]->getResult()->isNumber()) return 0;
    recordArgType(i, code);
    return -1;
}

void sqlxfNode::makeVarCharResult() {
    const int longest = query->database ? query->database->getMaxCharLength(SQL::FormVarChar) : 16384;
    resultValue = new sqlCharValue(query, longest, SQL::FormVarChar, sqlCharValue::InlineMax);
}

// Call this last in prepare: a constant node is evaluated here at once, and evaluate writes into
// resultValue, which must already exist.
int sqlxfNode::finishPrepare() {
    complexity = complexityOf(arg, MaxArgs) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlxfNode::evaluateArgs(int from, int to) {
    for (int i = from; i <= to && i < MaxArgs; i++)
        if (evaluateArg(arg[i]) != 0) return -1;
    return 0;
}

// Every call overwrites the same scratch, so a second argument's text replaces the first; copy one
// to keep both.
const char* sqlxfNode::argText(int i, int* length) {
    const sqlValueBase* v = arg[i]->getResult();
    scratch.set(v->getCharPtr(), v->getCharLength());
    if (length) *length = scratch.length();
    return scratch.c_str();
}

// Refusal gives NULL, never FALSE.
void sqlxfNode::setTruth(bool accepted) {
    if (accepted)
        resultValue->setBoolean(SQL::True);
    else
        resultValue->nullify();
}
