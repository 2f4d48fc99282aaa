// Aggregate functions. Every code is recorded on the function's own token.
// A NULL argument value is skipped (COUNT(*) counts every row); counts stop
// at the INTEGER maximum with -402 rather than wrapping; sums and averages
// use the value types' own arithmetic, so overflow is the type's.
#include "pc/sql/sqlfaggregate.h"

#include <climits>
#include <cmath>

#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"

namespace {

// The in-aggregate check and the argument's preparation, shared by all.
int prepareOperand(sqlFunction* self, sqlFunction* operand, sqlScope* scope, int inAggregate,
                   bool nestedCheck) {
    // The operand is prepared with inAggregate set to 1, so in AVG(SUM(x)) it is the inner SUM
    // that fails here, with -340 on its own token. Callers pass nestedCheck as 0 where nesting is
    // harmless: COUNT(*), and MIN, MAX, AVG and VARIANCE over a constant.
    if (nestedCheck && inAggregate) {
        self->query->logIdError(-340, self->tokenIndex, self->name());
        return -1;
    }
    // A missing operand is not an error at this point. COUNT takes it as COUNT(*); the other
    // aggregates test for it after this call and log -323.
    if (!operand) return 0;
    if (operand->prepare(scope, 1, 1) != 0) return -1;
    if (!operand->getResult()) {
        self->query->logError(-323, self->tokenIndex, self->name());
        return -1;
    }
    return 0;
}

// Logs -402 and returns -1, so a caller can return the call itself. It also serves for a failed
// assign or conversion, not just for arithmetic.
int overflow(sqlFunction* self) {
    self->query->logIdError(-402, self->tokenIndex, self->name());
    return -1;
}

// v may be null, which is how callers report a missing argument. The code is a parameter because
// VARIANCE also reports intervals of several fields through here, as -331.
int notNumeric(sqlFunction* self, const sqlValueBase* v, int code) {
    self->query->logExpectedType(code, self->tokenIndex, v, self->name());
    return -1;
}

// SUM's result type (also AVG's running sum): SMALLINT widens to INTEGER,
// DECIMAL keeps its scale at precision 31, an interval keeps its fields
// and fraction at leading precision 15.
sqlValueBase* sumTypeOf(sqlQueryRep* q, const sqlValueBase* v) {
    // Two SMALLINT values of 30000 already add up to 60000, beyond that type's range.
    if (v->isSmallInt()) return sqlValueBase::create(q, SQL::DT_INTEGER, 0, 0);
    // DECIMAL(5,2) becomes DECIMAL(31,2): the scale stays exact and 29 digits are left for the
    // integer part.
    if (v->isDecimal()) return sqlValueBase::create(q, v->getDataType(), 31, v->getScale());
    if (v->isInterval())
        return sqlValueBase::create(q, SQL::intervalDataType(v->getIntervalUnit()), 15,
                                    v->getScale());
    return v->cloneType();
}

// AVG's result type.
sqlValueBase* avgTypeOf(sqlQueryRep* q, const sqlValueBase* v) {
    if (v->isSmallInt()) return sqlValueBase::create(q, SQL::DT_INTEGER, 0, 0);
    if (v->isDecimal()) {
        // Keeps the argument's integer digits and gives the rest of the 31 to the fraction.
        // DECIMAL(10,2) has 8 integer digits, so the scale is 31 - 10 + 2 = 23. The clamp below
        // keeps a precision above 31 plus the scale from yielding a negative scale.
        int scale = 31 - v->getPrecision() + v->getScale();
        return sqlValueBase::create(q, v->getDataType(), 31, scale < 0 ? 0 : scale);
    }
    if (v->isInterval())
        return sqlValueBase::create(q, SQL::intervalDataType(v->getIntervalUnit()),
                                    v->getPrecision(), 6);
    return v->cloneType();
}

// Takes the outcome of a create or cloneType call directly: null is reported as lack of memory,
// anything else becomes the function's resultValue.
int setResult(sqlFunction* self, sqlValueBase* v) {
    if (v) {
        self->resultValue = v;
        return 0;
    }
    self->query->logNoMemory(self->tokenIndex, self->name());
    return -1;
}

// Copies a value or its NULL; -1 when the target refuses it.
int copyInto(sqlValueBase* to, const sqlValueBase* from) {
    if (from->isNullValue()) {
        to->nullify();
        return 0;
    }
    return to->assign(from) < 0 ? -1 : 0;
}

// The argument's value for the current row, or null when it is NULL or
// already seen in this group (DISTINCT). *failed on an error.
const sqlValueBase* nextValue(sqlFunction* self, sqlFunction* operand, sqlAggregateDistinct& seen,
                              int* failed) {
    *failed = 0;
    // Over the rows 5, NULL, 5 with DISTINCT, the first 5 is returned, NULL is skipped before it
    // reaches the duplicate table, and the second 5 is skipped as seen. A null return alone is
    // therefore ambiguous, and callers must look at *failed.
    if (sqlFunction::evaluateArg(operand) != 0) {
        *failed = 1;
        return nullptr;
    }
    const sqlValueBase* v = operand->getResult();
    if (v->isNullValue()) return nullptr;
    if (!seen.isActive()) return v;
    int s = seen.seen(self, v);
    // An insert error also returns null, so the flag is what separates it from a duplicate, where
    // s is 1.
    if (s < 0) *failed = 1;
    return s == 0 ? v : nullptr;
}

}  // namespace

// ---- the duplicate table ----

sqlAggregateDistinct::~sqlAggregateDistinct() {
    // query is read only when a table exists, and create stores query before it makes one.
    if (table) query->database->destroyTempTable(table);
}

// Builds a table of one column, which is also its single unique key. The value passed in supplies
// the column's type; no row is inserted here. A table left by an earlier call is destroyed first.
int sqlAggregateDistinct::create(sqlFunction* owner, const sqlValueBase* value) {
    query = owner->query;
    if (table) query->database->destroyTempTable(table);
    // Cleared before the new request, so that a failure cannot leave a pointer to the destroyed
    // table for the destructor to release again.
    table = nullptr;
    const sqlValue* types[1] = {value};
    SQL::IndexColumn key{0, SQL::Ascending};
    int rc = query->database->createTempTable(1, types, 1, &key, 1, &table);
    if (rc == 0 && table) return 0;
    table = nullptr;
    // A host that reports success but delivers no table is logged as -411; otherwise the host's
    // own code is passed on.
    query->logError(rc ? rc : -411, owner->tokenIndex, owner->name());
    return -1;
}

void sqlAggregateDistinct::empty() {
    if (table) table->empty();
}

// Tests and records in one step: the insert into the unique key reports whether the value was
// there already. Returns 1 for a duplicate, 0 for a new value and -1 after logging an error. The
// table must have been created.
int sqlAggregateDistinct::seen(sqlFunction* owner, const sqlValueBase* value) {
    const sqlValue* row[1] = {value};
    int duplicate = 0;
    int rc = table->insert(row, &duplicate);
    if (rc == 0) return duplicate ? 1 : 0;
    query->logError(rc, owner->tokenIndex, owner->name());
    return -1;
}

// ---- COUNT ----

sqlCountFunction::sqlCountFunction(sqlQueryRep* q, int token, sqlFunction* x, int d)
    : sqlFunction(q, Count, token), operand(x), distinct(d), rowCount(0) {
    containsAggregate = 1;
}

int sqlCountFunction::prepare(sqlScope* scope, int inAggregate, int) {
    if (prepareOperand(this, operand, scope, inAggregate, operand != nullptr) != 0) return -1;
    // DISTINCT has no effect without an operand, as there is no value to compare.
    if (distinct && operand && seen.create(this, operand->getResult()) != 0) return -1;
    complexity = (operand ? operand->getComplexity() : 0) + 2;
    return setResult(this, sqlValueBase::create(query, SQL::DT_INTEGER, 0, 0));
}

// A nonzero flag starts a new group by clearing the count and the duplicate table; zero adds the
// current row. The other aggregates follow the same protocol, and evaluate then delivers the
// group's result.
int sqlCountFunction::subEval(int flag) {
    if (flag) {
        rowCount = 0;
        seen.empty();
        return 0;
    }
    if (operand) {
        int failed = 0;
        if (!nextValue(this, operand, seen, &failed)) return failed ? -1 : 0;
    }
    // Tested before the increment, since going past INT_MAX would be undefined behaviour for a
    // signed int.
    if (rowCount == INT_MAX) return overflow(this);
    rowCount++;
    return 0;
}

// A group without counted rows gives 0 here, where the other aggregates give NULL.
int sqlCountFunction::evaluate() { return resultValue->setInteger(rowCount) < 0 ? -1 : 0; }

void sqlCountFunction::cleanup() {
    if (operand) operand->cleanup();
    seen.empty();
}

const char* sqlCountFunction::name() const { return "COUNT"; }

// ---- MIN and MAX ----

sqlMinMaxFunction::sqlMinMaxFunction(sqlQueryRep* q, int token, int type, sqlFunction* x, int d)
    : sqlFunction(q, MinMax, token),
      minMaxType(type),
      operand(x),
      distinct(d),
      replaceWhen(type == MAX ? SQL::OpLT : SQL::OpGT) {
    // MAX(5) is 5 however many rows there are, so the node can be constant along with its operand.
    // COUNT and SUM do not take the flag over, because their results depend on the number of rows.
    constant = operand && operand->constant;
    containsAggregate = 1;
}

int sqlMinMaxFunction::prepare(sqlScope* scope, int inAggregate, int) {
    if (prepareOperand(this, operand, scope, inAggregate, !constant) != 0) return -1;
    if (!operand) return notNumeric(this, nullptr, -323);
    complexity = operand->getComplexity() + 2;
    // The result has the argument's own type, as it is always one of the argument's values.
    if (setResult(this, operand->getResult()->cloneType()) != 0) return -1;
    // A constant argument is its own minimum and maximum.
    if (constant && copyInto(resultValue, operand->getResult()) != 0) return overflow(this);
    return 0;
}

int sqlMinMaxFunction::subEval(int flag) {
    if (flag) {
        // NULL stands for "no value yet" and remains the result if every argument in the group is
        // NULL.
        resultValue->nullify();
        return 0;
    }
    // A repeated value cannot change a minimum or maximum, so the operand is evaluated directly,
    // without the duplicate table.
    if (sqlFunction::evaluateArg(operand) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    if (v->isNullValue()) return 0;
    // replaceWhen is "less than" for MAX and "greater than" for MIN, with the current result on
    // the left. MAX over 3, 7, 5 takes 3 because the result is NULL, then 7 because 3 < 7, and
    // keeps 7 because 7 < 5 is false. Equal values leave the result alone.
    if (resultValue->isNullValue() || resultValue->testCompare(v, replaceWhen) == SQL::True) {
        if (resultValue->assign(v) < 0) return overflow(this);
    }
    return 0;
}

// Nothing is left to compute: subEval keeps the running extreme in resultValue itself.
int sqlMinMaxFunction::evaluate() { return 0; }

void sqlMinMaxFunction::cleanup() {
    if (operand) operand->cleanup();
}

const char* sqlMinMaxFunction::name() const { return minMaxType == MAX ? "MAX" : "MIN"; }

// ---- SUM ----

sqlSumFunction::sqlSumFunction(sqlQueryRep* q, int token, sqlFunction* x, int d)
    : sqlFunction(q, Sum, token), operand(x), distinct(d) {
    containsAggregate = 1;
}

int sqlSumFunction::prepare(sqlScope* scope, int inAggregate, int) {
    if (prepareOperand(this, operand, scope, inAggregate, true) != 0) return -1;
    if (!operand) return notNumeric(this, nullptr, -323);
    const sqlValueBase* v = operand->getResult();
    // The type is checked before the duplicate table is requested, so a wrong argument is reported
    // as such even when the host cannot create tables.
    if (!v->isNumber() && !v->isInterval()) return notNumeric(this, v, -323);
    if (distinct && seen.create(this, v) != 0) return -1;
    complexity = operand->getComplexity() + 2;
    return setResult(this, sumTypeOf(query, v));
}

int sqlSumFunction::subEval(int flag) {
    if (flag) {
        resultValue->nullify();
        seen.empty();
        return 0;
    }
    int failed = 0;
    const sqlValueBase* v = nextValue(this, operand, seen, &failed);
    if (!v) return failed ? -1 : 0;
    // The first value is assigned, not added, because the sum starts as NULL to mark an empty
    // group. Later values are added in place, with resultValue as both target and left operand.
    int rc = resultValue->isNullValue() ? (resultValue->assign(v) < 0 ? -1 : 0)
                                        : resultValue->math(SQL::MathAdd, resultValue, v);
    return rc == 0 ? 0 : overflow(this);
}

int sqlSumFunction::evaluate() { return 0; }

void sqlSumFunction::cleanup() {
    if (operand) operand->cleanup();
    seen.empty();
}

const char* sqlSumFunction::name() const { return "SUM"; }

// ---- AVG ----

sqlAvgFunction::sqlAvgFunction(sqlQueryRep* q, int token, sqlFunction* x, int d)
    : sqlFunction(q, Avg, token),
      operand(x),
      distinct(d),
      runningSum(nullptr),
      countValue(nullptr),
      rowCount(0) {
    // The average of a constant does not depend on the number of rows, so the node follows its
    // operand.
    constant = operand && operand->constant;
    containsAggregate = 1;
}

int sqlAvgFunction::prepare(sqlScope* scope, int inAggregate, int) {
    if (prepareOperand(this, operand, scope, inAggregate, !constant) != 0) return -1;
    if (!operand) return notNumeric(this, nullptr, -323);
    const sqlValueBase* v = operand->getResult();
    if (!v->isNumber() && !v->isInterval()) return notNumeric(this, v, -323);
    complexity = operand->getComplexity() + 2;
    // Even a constant argument asks for the duplicate table: a host without
    // temporary tables refuses every DISTINCT aggregate alike.
    if (distinct && seen.create(this, v) != 0) return -1;
    // The result and the running sum may differ in type: for DECIMAL(10,2) the result is
    // DECIMAL(31,23), while the sum is DECIMAL(31,2) and so has more room for integer digits.
    if (setResult(this, avgTypeOf(query, v)) != 0) return -1;
    // A constant argument is its own average.
    if (constant) return copyInto(resultValue, v) == 0 ? 0 : overflow(this);
    // Reached only for a non-constant argument; a constant node has neither a running sum nor a
    // count value.
    runningSum = sumTypeOf(query, v);
    countValue = sqlValueBase::create(query, SQL::DT_INTEGER, 0, 0);
    if (!runningSum || !countValue) {
        query->logNoMemory(tokenIndex, name());
        return -1;
    }
    return 0;
}

int sqlAvgFunction::subEval(int flag) {
    if (flag) {
        runningSum->nullify();
        rowCount = 0;
        seen.empty();
        return 0;
    }
    int failed = 0;
    const sqlValueBase* v = nextValue(this, operand, seen, &failed);
    if (!v) return failed ? -1 : 0;
    if (rowCount == INT_MAX) return overflow(this);
    // Counts only values that nextValue let through, so NULLs and DISTINCT duplicates affect
    // neither the sum nor the divisor.
    rowCount++;
    int rc = runningSum->isNullValue() ? (runningSum->assign(v) < 0 ? -1 : 0)
                                       : runningSum->math(SQL::MathAdd, runningSum, v);
    return rc == 0 ? 0 : overflow(this);
}

int sqlAvgFunction::evaluate() {
    if (rowCount == 0) {
        resultValue->nullify();
        return 0;
    }
    // With one value the sum is already the average, and the division is skipped.
    if (rowCount == 1) return resultValue->assign(runningSum) < 0 ? overflow(this) : 0;
    // The count is put into an INTEGER value because math works on value objects, not on a plain
    // int.
    if (countValue->setInteger(rowCount) < 0) return overflow(this);
    return resultValue->math(SQL::MathDivide, runningSum, countValue) == 0 ? 0 : overflow(this);
}

void sqlAvgFunction::cleanup() {
    if (operand) operand->cleanup();
    seen.empty();
}

const char* sqlAvgFunction::name() const { return "MEAN"; }

// ---- VARIANCE and STDDEV ----

sqlVarianceFunction::sqlVarianceFunction(sqlQueryRep* q, int token, sqlFunction* x, int d,
                                         int isStddev)
    : sqlFunction(q, Variance, token),
      operand(x),
      distinct(d),
      stddev(isStddev),
      sum(0.0),
      sumSquares(0.0),
      rowCount(0) {
    constant = operand && operand->constant;
    containsAggregate = 1;
}

int sqlVarianceFunction::prepare(sqlScope* scope, int inAggregate, int) {
    if (prepareOperand(this, operand, scope, inAggregate, !constant) != 0) return -1;
    if (!operand) return notNumeric(this, nullptr, -323);
    const sqlValueBase* v = operand->getResult();
    // An interval must consist of a single field, so DAY passes and DAY TO HOUR is refused with
    // -331. This comes before the general type test, which would accept either.
    if (v->isInterval() && v->getHighField() != v->getLowField())
        return notNumeric(this, v, -331);
    if (!v->isNumber() && !v->isInterval()) return notNumeric(this, v, -323);
    complexity = operand->getComplexity() + 2;
    if (distinct && seen.create(this, v) != 0) return -1;
    if (setResult(this, sqlValueBase::create(query, SQL::DT_FLOAT, 0, 0)) != 0) return -1;
    // A constant has no spread, so its variance and standard deviation are 0; a NULL constant
    // gives NULL.
    if (constant) {
        if (v->isNullValue())
            resultValue->nullify();
        else if (resultValue->setFloat(0.0) < 0)
            return overflow(this);
    }
    return 0;
}

int sqlVarianceFunction::subEval(int flag) {
    if (flag) {
        rowCount = 0;
        sum = sumSquares = 0.0;
        seen.empty();
        return 0;
    }
    int failed = 0;
    const sqlValueBase* v = nextValue(this, operand, seen, &failed);
    if (!v) return failed ? -1 : 0;
    if (rowCount == INT_MAX) return overflow(this);
    double x = 0.0;
    // Conversion comes before the three updates, so a value that fails leaves the count and both
    // sums consistent with each other.
    if (v->toFloat(&x) != 0) return overflow(this);
    rowCount++;
    sum += x;
    sumSquares += x * x;
    return 0;
}

// Computes the population variance, the mean of the squares minus the square of the mean. For 2,
// 4, 4, 4, 5, 5, 7, 9 the sums are 40 and 232 over 8 rows, so the variance is 29 - 25 = 4 and
// STDDEV gives 2.
int sqlVarianceFunction::evaluate() {
    if (rowCount == 0) {
        resultValue->nullify();
        return 0;
    }
    double variance = 0.0;
    // A single row keeps the variance of 0 set above, whatever rounding its square suffered.
    if (rowCount > 1) {
        const double n = double(rowCount);
        const double mean = sum / n;
        const double meanSquares = sumSquares / n;
        variance = meanSquares - mean * mean;
        // Equal values leave a tiny negative through rounding; that is a
        // variance of 0, not a failure. A real negative means lost digits.
        if (variance < 0.0 && -variance <= meanSquares * 1e-12) variance = 0.0;
        // Must precede the square root, which has no real result for a negative number.
        if (variance < 0.0) return overflow(this);
    }
    double result = stddev ? std::sqrt(variance) : variance;
    // Sums that grew to infinity end up here as an infinity or NaN and are reported as -402
    // instead of being stored.
    if (!std::isfinite(result) || resultValue->setFloat(result) < 0) return overflow(this);
    return 0;
}

// Empties the duplicate table but keeps it; the table itself is destroyed with the
// sqlAggregateDistinct object.
void sqlVarianceFunction::cleanup() {
    if (operand) operand->cleanup();
    seen.empty();
}

const char* sqlVarianceFunction::name() const { return stddev ? "STDDEV" : "VARIANCE"; }
