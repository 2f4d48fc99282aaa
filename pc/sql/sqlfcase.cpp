// CASE, NULLIF and COALESCE. prepare matches literal types between the
// operands (a character literal takes a sibling's date or enumerated type)
// and builds the result from the union of the possible results, so that
// every later copy into it fits; a constant node is folded there. evaluate
// stops at the first deciding operand and records no codes of its own.
#include "pc/sql/sqlfcase.h"

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"

namespace {

// Each node here works in two phases that share resultValue: prepare settles the type and creates
// that value, and evaluate then only nullifies it or assigns the chosen operand's value to it. An
// operand hands over its value through getResult(), so it is prepared or evaluated before it is
// read. subEval and cleanup visit every operand, while evaluate visits just the ones it needs.
// Failures travel up as -1, and the first one ends the work.
int nullResult(sqlValueBase* result) {
    result->nullify();
    return 0;
}

// Literal types settled between two operands that meet in one result or
// comparison.
int matchLiterals(sqlFunction* a, sqlFunction* b) {
    // A literal may take on a new type here, so callers fetch getResult() for type checks only
    // after this call.
    if (a->resolveEnum(b) != 0) return -1;
    return a->convertCharLiteral(b);
}

// Widens *acc by the type of node (whose clause keyword is token); the
// first node only gives its own type. -315 when the two have none in common.
int widen(sqlFunction* owner, sqlValueBase** acc, sqlFunction* node, int token,
          const char* keyword) {
    const sqlValueBase* v = node->getResult();
    // A null return has two meanings: with a type already gathered there is no common type,
    // without one the clone failed.
    sqlValueBase* next = *acc ? (*acc)->unionType(v) : v->cloneType();
    if (!next) {
        if (*acc)
            owner->query->logIncompatError(token, *acc, v, keyword);
        else
            owner->query->logNoMemory(token, keyword);
        return -1;
    }
    // The old type is read by unionType and by the error report, so it goes only once its
    // replacement exists.
    delete *acc;
    *acc = next;
    return 0;
}

// Copies node's value into result (NULL stays NULL).
int copyValue(sqlFunction* owner, const sqlFunction* node) {
    const sqlValueBase* v = node->getResult();
    if (v->isNullValue()) return nullResult(owner->resultValue);
    // Only a negative code counts as failure; any other result of assign is accepted without a
    // report.
    if (owner->resultValue->assign(v) < 0) {
        owner->query->logAssignError(-1, node->tokenIndex, v, owner->resultValue);
        return -1;
    }
    return 0;
}

}  // namespace

// ---- CASE ----

sqlCaseFunction::sqlCaseFunction(sqlQueryRep* q, int token, sqlFunction* x, sqlWhenClause* w,
                                 int elseTok, sqlFunction* e)
    : sqlFunction(q, Case, token), operand(x), whens(w), elseToken(elseTok), elseNode(e) {
    sqlFunction* args[2] = {operand, elseNode};
    flagsFrom(args, 2);
    // flagsFrom saw only the operand and ELSE, so the clauses are added here. One column in a THEN
    // is enough to clear constant and keep prepare from folding the node. A null thenNode (THEN
    // NULL) affects neither flag.
    for (const sqlWhenClause* c = whens; c; c = c->next) {
        for (const sqlFunction* f : {c->whenNode, c->thenNode}) {
            if (!f) continue;
            if (f->containsAggregate) containsAggregate = 1;
            if (!f->constant) constant = 0;
        }
    }
}

// The operand, clause and ELSE pointers are raw, and this class does not delete them itself.
sqlCaseFunction::~sqlCaseFunction() = default;

const char* sqlCaseFunction::name() const { return "CASE"; }

int sqlCaseFunction::prepareWhen(sqlWhenClause* c, sqlScope* scope, int inAggregate,
                                 int groupCheck) {
    sqlFunction* when = c->whenNode;
    if (when->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    // A simple CASE compares each WHEN with the operand, so the two need the same comparison
    // class, though not the same type. A searched CASE has no operand, and its WHEN must itself be
    // a boolean.
    if (operand) {
        if (matchLiterals(operand, when) != 0) return -1;
        const sqlValueBase* x = operand->getResult();
        const sqlValueBase* w = when->getResult();
        if (x->getCompClass() != w->getCompClass()) {
            query->logIncompatError(c->whenToken, x, w, "WHEN");
            return -1;
        }
    } else if (!when->getResult()->isBoolean()) {
        // A condition that is no truth value would silently never match.
        query->logExpectedType(-321, when->tokenIndex, when->getResult(), when->name());
        return -1;
    }
    complexity += when->complexity;
    if (c->thenNode) {
        if (c->thenNode->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        complexity += c->thenNode->complexity;
    }
    return 0;
}

// Each result meets every later one, so a literal finds a typed sibling wherever it stands. With
// THEN a, THEN b and ELSE c the pairs are a-b, a-c and b-c. NULL branches have no node and are
// skipped.
int sqlCaseFunction::matchResults() {
    for (const sqlWhenClause* c = whens; c; c = c->next) {
        if (!c->thenNode) continue;
        for (const sqlWhenClause* d = c->next; d; d = d->next)
            if (d->thenNode && matchLiterals(c->thenNode, d->thenNode) != 0) return -1;
        if (elseNode && matchLiterals(c->thenNode, elseNode) != 0) return -1;
    }
    return 0;
}

int sqlCaseFunction::unionOfResults() {
    sqlValueBase* type = nullptr;
    for (const sqlWhenClause* c = whens; c; c = c->next)
        if (c->thenNode && widen(this, &type, c->thenNode, c->thenToken, "THEN") != 0) return -1;
    if (elseNode && widen(this, &type, elseNode, elseToken, "ELSE") != 0) return -1;
    // No type was gathered because every branch is NULL or absent, as in CASE WHEN x THEN NULL
    // END, so the result would have no type.
    if (!type) {
        query->logError(-338, tokenIndex, name());
        return -1;
    }
    resultValue = type;
    return 0;
}

// The operand goes first because prepareWhen reads its result type. complexity is set before the
// clauses because prepareWhen adds to it. Literals are matched before the union is built, so that
// the union sees their final types.
int sqlCaseFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    complexity = 2;
    if (operand) {
        if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        complexity += operand->complexity;
    }
    for (sqlWhenClause* c = whens; c; c = c->next)
        if (prepareWhen(c, scope, inAggregate, groupCheck) != 0) return -1;
    if (elseNode) {
        if (elseNode->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        complexity += elseNode->complexity;
    }
    if (matchResults() != 0 || unionOfResults() != 0) return -1;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

// Every branch takes each row, even one that is not chosen later: the choice falls in evaluate,
// and an aggregate inside any branch must have seen the whole group by then.
int sqlCaseFunction::subEval(int flag) {
    if (subEvalArg(operand, flag) != 0) return -1;
    for (const sqlWhenClause* c = whens; c; c = c->next) {
        if (subEvalArg(c->whenNode, flag) != 0) return -1;
        if (subEvalArg(c->thenNode, flag) != 0) return -1;
    }
    return subEvalArg(elseNode, flag);
}

int sqlCaseFunction::deliver(sqlFunction* chosen) {
    if (!chosen) return nullResult(resultValue);
    if (evaluateArg(chosen) != 0) return -1;
    return copyValue(this, chosen);
}

int sqlCaseFunction::evaluate() {
    const sqlValueBase* x = nullptr;
    if (operand) {
        if (evaluateArg(operand) != 0) return -1;
        x = operand->getResult();
        if (x->isNullValue()) return nullResult(resultValue);
    }
    for (const sqlWhenClause* c = whens; c; c = c->next) {
        if (evaluateArg(c->whenNode) != 0) return -1;
        const sqlValueBase* w = c->whenNode->getResult();
        // x doubles as the switch between the two forms. A NULL WHEN value never matches in a
        // simple CASE, and in a searched one only True does, so False and Unknown both move on.
        // For CASE 2 WHEN 1 THEN a WHEN 2 THEN b, a is never evaluated.
        const bool match = x ? !w->isNullValue() && x->testCompare(w, SQL::OpEQ) == SQL::True
                             : truthOf(c->whenNode) == SQL::True;
        if (match) return deliver(c->thenNode);
    }
    return deliver(elseNode);
}

// The operand, a THEN and the ELSE may be null, but each clause must have a whenNode.
void sqlCaseFunction::cleanup() {
    if (operand) operand->cleanup();
    for (const sqlWhenClause* c = whens; c; c = c->next) {
        c->whenNode->cleanup();
        if (c->thenNode) c->thenNode->cleanup();
    }
    if (elseNode) elseNode->cleanup();
}

// ---- NULLIF ----

sqlNullIfFunction::sqlNullIfFunction(sqlQueryRep* q, int token, sqlFunction* a, sqlFunction* b)
    : sqlFunction(q, NullIf, token), first(a), second(b) {
    sqlFunction* args[2] = {first, second};
    flagsFrom(args, 2);
}

sqlNullIfFunction::~sqlNullIfFunction() = default;

const char* sqlNullIfFunction::name() const { return "NULLIF"; }

int sqlNullIfFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[2] = {first, second};
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    if (matchLiterals(first, second) != 0) return -1;
    const sqlValueBase* a = first->getResult();
    const sqlValueBase* b = second->getResult();
    if (a->getCompClass() != b->getCompClass()) {
        query->logIncompatError(tokenIndex, a, b, name());
        return -1;
    }
    // The second operand is only compared and never returned, so the first alone gives the type.
    // It is cloned after the literals are matched, since that may change it.
    resultValue = a->cloneType();
    if (!resultValue) {
        query->logNoMemory(tokenIndex, name());
        return -1;
    }
    complexity = complexityOf(args, 2) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlNullIfFunction::subEval(int flag) {
    if (subEvalArg(first, flag) != 0) return -1;
    return subEvalArg(second, flag);
}

int sqlNullIfFunction::evaluate() {
    if (evaluateArg(first) != 0) return -1;
    const sqlValueBase* a = first->getResult();
    // A NULL first operand settles the result, and the second is not evaluated.
    if (a->isNullValue()) return nullResult(resultValue);
    if (evaluateArg(second) != 0) return -1;
    const sqlValueBase* b = second->getResult();
    // NULLIF(a, NULL) is unknown, not a.
    if (b->isNullValue() || a->testCompare(b, SQL::OpEQ) == SQL::True)
        return nullResult(resultValue);
    return copyValue(this, first);
}

void sqlNullIfFunction::cleanup() {
    first->cleanup();
    second->cleanup();
}

// ---- COALESCE ----

sqlCoalesceFunction::sqlCoalesceFunction(sqlQueryRep* q, int token, sqlFunction** given,
                                         int count)
    : sqlFunction(q, Coalesce, token), args(count > 0 ? count : 0) {
    // With a negative count the vector is empty and this loop does not run; prepare then reports
    // -349.
    for (int i = 0; i < count; i++) args[i] = given[i];
    flagsFrom(given, count > 0 ? count : 0);
}

sqlCoalesceFunction::~sqlCoalesceFunction() = default;

const char* sqlCoalesceFunction::name() const { return "COALESCE"; }

int sqlCoalesceFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    const int n = args.size();
    if (n == 0) {
        query->logError(-349, tokenIndex, name());
        return -1;
    }
    complexity = 2;
    sqlValueBase* type = nullptr;
    for (int i = 0; i < n; i++) {
        if (arg(i)->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        complexity += arg(i)->complexity;
        if (widen(this, &type, arg(i), tokenIndex, name()) != 0) return -1;
    }
    // The calls below are made on this node, so it must already hold the union of all the argument
    // types.
    resultValue = type;
    for (int i = 0; i < n; i++)
        if (convertCharLiteral(arg(i)) != 0) return -1;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

// Arguments behind the first non-NULL one still take every row, because which one wins is known
// only in evaluate.
int sqlCoalesceFunction::subEval(int flag) {
    for (int i = 0; i < args.size(); i++)
        if (subEvalArg(arg(i), flag) != 0) return -1;
    return 0;
}

// COALESCE(NULL, 5, x) skips the NULL, copies 5 and leaves x unevaluated. The result is NULL only
// when every argument is.
int sqlCoalesceFunction::evaluate() {
    for (int i = 0; i < args.size(); i++) {
        if (evaluateArg(arg(i)) != 0) return -1;
        if (!arg(i)->getResult()->isNullValue()) return copyValue(this, arg(i));
    }
    return nullResult(resultValue);
}

void sqlCoalesceFunction::cleanup() {
    for (int i = 0; i < args.size(); i++) arg(i)->cleanup();
}
