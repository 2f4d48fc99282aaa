// Subquery nodes. Each prepares its subquery in the current scope, so the
// subquery sees the enclosing columns; the lowest level it reached tells
// whether it is correlated. An uncorrelated scalar or EXISTS subquery marks
// itself evaluated and keeps its answer until the query is closed.
#include "pc/sql/sqlfsubquery.h"

#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlvalue.h"

namespace {

// Complexities: a subquery is costly, a correlated one far more.
constexpr int UncorrelatedCost = 50;
// Either constant is added to a base of 2, so a scalar or EXISTS subquery costs 52 when
// uncorrelated and 1002 when correlated. A quantified comparison adds its operand's complexity on
// top.
constexpr int CorrelatedCost = 1000;

// Prepares the subquery and reports how far out it reached. 0, or -1.
// groupCheck: the subquery stands where the current level's rows are groups
// (HAVING, or the select list of a grouped query), so its references to
// that level's columns must name grouping columns.
int prepareSubquery(sqlIterator* subquery, sqlScope* scope, Int32* correlated, int groupCheck) {
    // The scope's mark is saved first and put back before rc is looked at, so a failed prepare
    // can't leave the enclosing level group-checked for the expressions prepared after this one.
    const int was = scope->isGroupChecked(scope->getCurrentLevel());
    if (groupCheck) scope->setGroupChecked(1);
    const int rc = subquery->prepare(scope);
    scope->setGroupChecked(was);
    if (rc != 0) return -1;
    // The scope learns how far out the subquery reached, so a reference that passes through the
    // enclosing query counts there too. Deeper levels have higher numbers: a subquery at level 2
    // whose lowest level is 1 is correlated, one whose lowest level is 2 is not.
    scope->reportCorrLevel(subquery->getLowestCorrLevel());
    *correlated = subquery->getLowestCorrLevel() < subquery->getLevel() ? 1 : 0;
    return 0;
}

// Callers run this after prepareSubquery and before they use getColumnValue(0). Once it returns 0
// there is exactly one column and its value is not null, so they dereference it without a test.
int oneColumn(sqlFunction* self, sqlIterator* subquery) {
    if (subquery->getDegree() == 1 && subquery->getColumnValue(0)) return 0;
    self->query->logError(-334, self->tokenIndex, self->name());
    return -1;
}

int booleanResult(sqlFunction* self) {
    self->resultValue = sqlValueBase::create(self->query, SQL::DT_BOOLEAN, 0, 0);
    if (self->resultValue) return 0;
    self->query->logNoMemory(self->tokenIndex, self->name());
    return -1;
}

// Records -421 itself, so a caller that sees true only has to clean up and return -1.
bool cancelled(sqlQueryRep* q) {
    if (!q->cancelled) return false;
    q->logRC(-421);
    return true;
}

// Runs the subquery up to its first row: 0 a row, 1 none, -1 an error
// (the subquery is cleaned up then).
int firstRow(sqlIterator* subquery) {
    // Each step runs only when the one before gave 0. After a result of 0 or 1 the subquery is
    // still open, and the caller must clean it up.
    int rc = subquery->execute();
    if (rc == 0) rc = subquery->reset();
    if (rc == 0) rc = subquery->fetch();
    if (rc < 0) subquery->cleanup();
    return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

}  // namespace

// ---- scalar subquery ----

sqlSubqueryFunction::sqlSubqueryFunction(sqlQueryRep* q, int token, sqlIterator* sub)
    : sqlFunction(q, Subquery, token), subquery(sub), correlated(0) {}

int sqlSubqueryFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    // Refused before the subquery is prepared, so the scope is untouched.
    if (inAggregate) {
        query->logError(-341, tokenIndex, name());
        return -1;
    }
    if (prepareSubquery(subquery, scope, &correlated, groupCheck) != 0 ||
        oneColumn(this, subquery) != 0)
        return -1;
    // The node gets a value of its own with the column's type, because the answer must outlive the
    // subquery's cleanup and, when uncorrelated, serve later rows.
    resultValue = subquery->getColumnValue(0)->cloneType();
    if (!resultValue) {
        query->logNoMemory(tokenIndex, name());
        return -1;
    }
    complexity = 2 + (correlated ? CorrelatedCost : UncorrelatedCost);
    return 0;
}

int sqlSubqueryFunction::evaluate() {
    int rc = firstRow(subquery);
    if (rc < 0) return -1;
    if (rc > 0) {
        resultValue->nullify();
    } else {
        const sqlValueBase* v = subquery->getColumnValue(0);
        if (v->isNullValue())
            resultValue->nullify();
        else
            resultValue->assign(v);  // same type: never refused
        // A scalar subquery may give one row at most, so a second fetch has to report the end. The
        // first value was assigned before this call because fetch refills the same column value. A
        // second row (rc 0) is error -409, recorded on the subquery's own token.
        rc = subquery->fetch();
        if (rc == 0) query->logError(-409, subquery->getToken(), name());
        if (rc <= 0) {
            subquery->cleanup();
            return -1;
        }
    }
    subquery->cleanup();
    // Reached only on success, so a failed run is never kept as an answer. A correlated subquery
    // stays unmarked, since its answer depends on the outer row.
    if (!correlated) evaluated = 1;
    return 0;
}

void sqlSubqueryFunction::cleanup() {
    subquery->cleanup();
    evaluated = 0;
}

const char* sqlSubqueryFunction::name() const { return "SUBQUERY"; }

// ---- EXISTS ----

sqlExistsFunction::sqlExistsFunction(sqlQueryRep* q, int token, sqlIterator* sub)
    : sqlFunction(q, Exists, token), subquery(sub), correlated(0) {}

int sqlExistsFunction::prepare(sqlScope* scope, int, int groupCheck) {
    // Whether a row exists does not depend on duplicates.
    if (subquery->getType() == sqlIterator::UniqueType) subquery->neutralize();
    // No oneColumn check here: EXISTS looks only at whether a row comes, so the select list may
    // have any number of columns.
    if (prepareSubquery(subquery, scope, &correlated, groupCheck) != 0 || booleanResult(this) != 0)
        return -1;
    complexity = 2 + (correlated ? CorrelatedCost : UncorrelatedCost);
    return 0;
}

int sqlExistsFunction::evaluate() {
    // One fetch settles the answer; further rows are not read. The result is True or False, never
    // NULL.
    int rc = firstRow(subquery);
    if (rc < 0) return -1;
    resultValue->setBoolean(rc == 0 ? SQL::True : SQL::False);
    subquery->cleanup();
    if (!correlated) evaluated = 1;
    return 0;
}

void sqlExistsFunction::cleanup() {
    subquery->cleanup();
    evaluated = 0;
}

const char* sqlExistsFunction::name() const { return "EXISTS"; }

// ---- quantified comparison ----

sqlQuantCompFunction::sqlQuantCompFunction(sqlQueryRep* q, int token, int op, sqlFunction* x,
                                           sqlIterator* sub, int isAll)
    : sqlFunction(q, QuantComp, token),
      cmpOp(op),
      operand(x),
      subquery(sub),
      all(isAll),
      correlated(0),
      cache(nullptr),
      cacheRow(nullptr),
      compared(nullptr) {
    flagsFrom(&operand, 1);
    // Must follow flagsFrom: with a constant operand the comparison still depends on the rows the
    // subquery returns.
    constant = 0;
}

sqlQuantCompFunction::~sqlQuantCompFunction() {
    if (cache) query->database->destroyTempTable(cache);
}

int sqlQuantCompFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    // The range test relies on the comparison operators being numbered without gaps from OpEQ to
    // OpGE.
    if (cmpOp < SQL::OpEQ || cmpOp > SQL::OpGE) {
        query->logError(-348, tokenIndex, name());
        return -1;
    }
    if (subquery->getType() == sqlIterator::UniqueType) subquery->neutralize();
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (prepareSubquery(subquery, scope, &correlated, groupCheck) != 0 ||
        oneColumn(this, subquery) != 0)
        return -1;
    const sqlValueBase* left = operand->getResult();
    const sqlValueBase* column = subquery->getColumnValue(0);
    // Checked once here, so evaluate can call testCompare on each value without looking at types
    // again.
    if (!left || left->getCompClass() != column->getCompClass()) {
        query->logIncompatError(tokenIndex, left, column, name());
        return -1;
    }
    if (booleanResult(this) != 0) return -1;
    complexity = operand->getComplexity() + 2 + (correlated ? CorrelatedCost : UncorrelatedCost);
    // A correlated comparison reads the subquery's column directly and creates no cache; evaluate
    // and nextValue choose their path by whether cache is null.
    compared = column;
    if (correlated) return 0;

    // A repeated prepare gives back the earlier table before it asks for a new one.
    if (cache) query->database->destroyTempTable(cache);
    cache = nullptr;
    const sqlValue* types[1] = {column};
    SQL::IndexColumn key{0, SQL::Ascending};
    int rc = query->database->createTempTable(1, types, 1, &key, 1, &cache);
    if (rc != 0 || !cache) {
        cache = nullptr;
        query->logError(rc ? rc : -411, tokenIndex, name());
        return -1;
    }
    cacheRow = column->cloneType();
    if (!cacheRow) {
        query->logNoMemory(tokenIndex, name());
        return -1;
    }
    compared = cacheRow;
    return 0;
}

int sqlQuantCompFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlQuantCompFunction::loadCache() {
    if (!cache->isLoaded()) {
        if (subquery->execute() != 0 || subquery->reset() != 0) {
            subquery->cleanup();
            return -1;
        }
        const sqlValue* row[1] = {subquery->getColumnValue(0)};
        for (;;) {
            int rc = subquery->fetch();
            if (rc > 0) break;
            if (rc < 0 || cancelled(query)) {
                subquery->cleanup();
                return -1;
            }
            // The flag is not read: a repeated value changes neither an ALL nor a SOME answer.
            int duplicate = 0;
            rc = cache->insert(row, &duplicate);
            if (rc != 0) {
                subquery->cleanup();
                query->logError(rc, tokenIndex, name());
                return -1;
            }
        }
        subquery->cleanup();
        int rc = cache->endLoad();
        if (rc != 0) {
            query->logError(rc, tokenIndex, name());
            return -1;
        }
    }
    // Runs on every call, loaded just now or earlier, so each outer row scans the values from the
    // start.
    int rc = cache->rewind();
    if (rc == 0) return 0;
    query->logError(rc, tokenIndex, name());
    return -1;
}

// The pointer is the same on every call; fetch refills the value behind it.
int sqlQuantCompFunction::nextValue(const sqlValueBase** value) {
    *value = compared;
    if (!cache) {
        int rc = subquery->fetch();
        return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
    }
    sqlValue* row[1] = {cacheRow};
    int rc = cache->fetch(row);
    // The cache signals its end with 100, the subquery with any positive code; both become 1 here.
    if (rc == 100) return 1;
    if (rc == 0) return 0;
    query->logError(rc, tokenIndex, name());
    return -1;
}

int sqlQuantCompFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    const sqlValueBase* left = operand->getResult();
    if (left->isNullValue()) {
        resultValue->nullify();
        return 0;
    }
    if (cache) {
        if (loadCache() != 0) return -1;
    } else if (subquery->execute() != 0 || subquery->reset() != 0) {
        subquery->cleanup();
        return -1;
    }
    // ALL goes on while comparisons hold, SOME while they fail.
    const SQL::Boolean goOn = all ? SQL::True : SQL::False;
    // This start value is the answer when no row comes: True for ALL, False for SOME. With rows,
    // the first differing comparison decides: 5 > ALL (3, 7) passes 3, fails at 7 and stops with
    // False; 3 = SOME (1, 3, 9) stops at 3 with True.
    SQL::Boolean result = goOn;
    int rc = 0;
    for (;;) {
        if (cancelled(query)) {
            rc = -1;
            break;
        }
        const sqlValueBase* v = nullptr;
        int step = nextValue(&v);
        if (step != 0) {
            rc = step < 0 ? -1 : 0;
            break;
        }
        if (v->isNullValue()) {
            result = SQL::False;
            if (all) break;
            continue;
        }
        SQL::Boolean answer = left->testCompare(v, SQL::CompareOp(cmpOp));
        if (answer != goOn) {
            result = answer;
            break;
        }
    }
    // Without a cache the subquery was run by this call and is closed on every way out of the
    // loop. With one, loadCache has already closed it.
    if (!cache) subquery->cleanup();
    if (rc != 0) return -1;
    // The evaluated mark is not set even when uncorrelated, because the operand can differ per
    // outer row; only the subquery's values are kept.
    resultValue->setBoolean(result);
    return 0;
}

// The table is emptied, not destroyed, because only prepare creates it and a later open needs it
// again.
void sqlQuantCompFunction::cleanup() {
    operand->cleanup();
    subquery->cleanup();
    // The next evaluation reads the subquery again.
    if (cache) cache->empty();
}

// ANY is reported as SOME, since the node keeps only the all flag.
const char* sqlQuantCompFunction::name() const { return all ? "ALL" : "SOME"; }
