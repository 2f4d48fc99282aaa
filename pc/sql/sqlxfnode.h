// sqlxfNode: what the extended-function node classes share — up to five
// argument pointers in argument order (absent ones null), prototype and
// working construction, the fabricate count check, the type checks of
// prepare, the VARCHAR result and the per-node text scratch. Argument nodes
// belong to the query, never to the node.
#pragma once

#include "pc/fc/fcstring.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlxfun.h"

class sqlxfNode : public sqlFunction {
public:
    static constexpr int MaxArgs = 5;
    // Feature level meaning "leave the query's level alone".
    static constexpr int NoLevel = 0;

    // Both go to every present argument in order; subEval stops at the
    // first failure.
    int subEval(int flag) override;
    void cleanup() override;

    sqlFunction* argument(int i) const { return i >= 0 && i < MaxArgs ? arg[i] : nullptr; }

protected:
    // A prototype: no query, node type Xfun, token 0.
    sqlxfNode();
    // A working node over count arguments; raises the query's level to
    // level and folds (when every present argument is constant) only when
    // mayFold is set.
    sqlxfNode(sqlQueryRep* query, int token, sqlFunction** given, int count, int level,
              bool mayFold);

    // fabricate's body for every class: the count check, then a new Node.
    template <class Node>
    static sqlFunction* make(sqlQueryRep* query, int token, const char* name,
                             sqlFunction** given, int count, int minimum, int maximum) {
        if (sqlxfCheckArgCount(query, token, name, count, minimum, maximum) != 0) return nullptr;
        return new Node(query, token, given, count);
    }

    int prepareAll(sqlScope* scope, int inAggregate, int groupCheck) {
        return prepareArgs(arg, MaxArgs, scope, inAggregate, groupCheck);
    }
    // Type checks of argument i when present: 0, or -1 with code recorded
    // against the argument.
    int requireChar(int i, int code = -324);
    int requireNumber(int i, int code = -322);
    void recordArgType(int i, int code);
    // A VARCHAR of the database's longest varying length (83-byte start).
    void makeVarCharResult();
    // Complexity from the arguments, then the fold of a constant node.
    int finishPrepare();

    const sqlValueBase* value(int i) const { return arg[i] ? arg[i]->getResult() : nullptr; }
    bool isNullArg(int i) const { return arg[i] && arg[i]->getResult()->isNullValue(); }
    // Evaluates the present arguments from..to in order; 0 or -1.
    int evaluateArgs(int from, int to);
    // Text of argument i, NUL-terminated in the node's scratch (valid until
    // the next call); its byte length through length.
    const char* argText(int i, int* length = nullptr);

    sqlDatabase* database() const { return query->database; }
    sqlXattrMap* service() const { return query->database ? query->database->getXAMptr() : nullptr; }
    void setNull() { resultValue->nullify(); }
    void setText(const char* text, int length) { resultValue->setChar(text, length); }
    void setText(const fcString& text) { resultValue->setChar(text.c_str(), text.length()); }
    void setTruth(bool accepted);
    // A host lookup's answer: the text for 0, NULL for anything else.
    void setAnswer(int rc, const fcString& text) {
        if (rc != 0)
            setNull();
        else
            setText(text);
    }

    sqlFunction* arg[MaxArgs];
    Int32 argCount;
    fcString scratch;
};

// A class's registration function: the prototype is made and registered on
// the first call (thread-safe local statics) and destroyed at exit.
#define SQLXF_REGISTRATION(fn, cls)                                            \
    sqlFunction* fn() {                                                        \
        static cls prototype;                                                  \
        static sqlFunction* registered = sqlXfunFunction::registr(&prototype); \
        return registered;                                                     \
    }
