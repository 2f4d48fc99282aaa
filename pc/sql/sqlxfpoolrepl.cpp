// ChangePoolRepl. Constant arguments are type-checked at preparation; a
// column's value is checked when it converts at evaluation (-404).
#include "pc/sql/sqlxfpoolrepl.h"

#include "pc/sql/sqlvboolean.h"

// Folding is off, so the service is called at evaluation only, even when all arguments are
// literals.
sqlxfChPoolRepl::sqlxfChPoolRepl(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, false) {}

const char* sqlxfChPoolRepl::name() const { return "ChangePoolRepl"; }

sqlFunction* sqlxfChPoolRepl::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                        int count) {
    return make<sqlxfChPoolRepl>(q, token, name(), args, count, 1, 5);
}

// Arguments are prepared and checked one at a time, so a wrong type stops preparation before the
// next argument is touched.
int sqlxfChPoolRepl::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (arg[0]->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* pool = value(0);
    if (!pool->isNullValue() && !pool->isChar()) {
        recordArgType(0, -324);
        return -1;
    }
    for (int i = 1; i < MaxArgs; i++) {
        if (!arg[i]) continue;
        if (arg[i]->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        const sqlValueBase* v = value(i);
        // A value that is NULL at this point passes; otherwise only exact numbers of scale 0 do.
        if (!v->isNullValue() && !(v->isExactNumber() && v->getScale() == 0)) {
            recordArgType(i, -317);
            return -1;
        }
    }
    resultValue = new sqlBooleanValue(query);
    return finishPrepare();
}

int sqlxfChPoolRepl::evaluate() {
    sqlXattrMap* s = service();
    if (!s) {
        setNull();
        return 0;
    }
    if (evaluateArg(arg[0]) != 0) return -1;
    // A NULL pool is the empty name, not a NULL result.
    const char* pool = isNullArg(0) ? "" : argText(0);
    // Absent and NULL numbers both reach the service as 0: ('p', NULL, 7) passes 0, 7, 0, 0.
    Int32 number[4] = {0, 0, 0, 0};
    for (int i = 1; i < MaxArgs; i++) {
        if (!arg[i]) continue;
        if (evaluateArg(arg[i]) != 0) return -1;
        if (isNullArg(i)) continue;
        int n = 0;
        // A value that does not convert fails the evaluation, with the error recorded against that
        // argument, instead of falling back to 0.
        if (value(i)->toInteger(&n) != 0) {
            query->logInvalidArg(-404, arg[i]->tokenIndex, value(i), tokenIndex, name());
            return -1;
        }
        number[i - 1] = n;
    }
    // The pool text may still point into the node's scratch; it is intact because the loop reads
    // its numbers through value() and makes no further argText call.
    setTruth(s->chPoolRepl(pool, number[0], number[1], number[2], number[3]) == 0);
    return 0;
}

SQLXF_REGISTRATION(sqlxfChPoolRepl_use, sqlxfChPoolRepl)
