// The arithmetic operators. The result type is settled at prepare by the
// operand types (numbers, date-time shifts, interval sums and scalings,
// date-time differences); evaluate hands the two operand values to the
// result value's math or intervalBetween and turns a failure into -400,
// -401, -402 or -403. Every value used per row is created at prepare.
#include "pc/sql/sqlfmath.h"

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvdecimal.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlvinterval.h"

// These nodes compute the binary operators, the power operator and unary minus. For a binary
// operator, prepare readies both operands and prepare_result_value picks a computation by their
// types, swapping the operands where that leaves one form to handle. It records the choice in
// dateTimeMode, naturalResult and negateFlag, and prepare adds exactIntMath; evaluate branches on
// these without looking at the operand types again. A label given through applyInterval must
// therefore arrive before prepare. Power always works in DOUBLE, and negation works in the
// operand's type or one size up.
#define NEW new ("pc/sql/sqlfmath", __LINE__, 0u)

namespace {

// Leading precisions the arithmetic gives its interval results.
constexpr int DateDifferencePrecision = 7;
// Two times of day lie at most a day apart, so two digits hold the hours.
constexpr int TimeDifferencePrecision = 2;
// Multiplying can lengthen the leading field far beyond the operand's own precision, so scaled
// intervals get a wide fixed one.
constexpr int ScaledIntervalPrecision = 15;

bool isAdditive(int op) { return op == SQL::MathAdd || op == SQL::MathSubtract; }

bool isDivision(int op) { return op == SQL::MathDivide || op == SQL::MathRemainder; }

// The number beside an interval counts whole units.
bool isWholeNumber(const sqlValueBase* v) { return v->isExactNumber() && v->getScale() == 0; }

// NULL is a successful outcome, hence the 0: callers return this directly from evaluate.
int nullResult(sqlValueBase* result) {
    result->nullify();
    return 0;
}

// The cap works from above only, so a value that may turn negative needs its own check, as the
// division scale has.
int clamp31(int n) { return n > sqlDecimalValue::MaxPrecision ? sqlDecimalValue::MaxPrecision : n; }

}  // namespace

// ---- + - * / % ----

sqlMathFunction::sqlMathFunction(sqlQueryRep* q, int token, int op, sqlFunction* l,
                                 sqlFunction* r)
    : sqlFunction(q, Math, token),
      mathOp(op),
      left(l),
      right(r),
      labelInterval(nullptr),
      naturalResult(nullptr),
      dateTimeMode(0),
      negateFlag(0),
      dateTimeOther(nullptr),
      conversionTarget(nullptr) {
    sqlFunction* args[2] = {left, right};
    flagsFrom(args, 2);
}

sqlMathFunction::~sqlMathFunction() = default;

const char* sqlMathFunction::name() const {
    static constexpr const char* names[] = {"+", "-", "*", "/", "%"};
    return mathOp >= 0 && mathOp < 5 ? names[mathOp] : "unknown";
}

// A node takes one interval label. A second is answered with 1 and the first stays in force.
int sqlMathFunction::applyInterval(sqlValueBase* interval) {
    if (labelInterval) return 1;
    labelInterval = interval;
    return 0;
}

// The fraction digits do not matter for a DATE, whose differences are whole days. A type that is
// not a date-time gives null.
sqlValueBase* sqlMathFunction::build_default_interval(const sqlValueBase* value,
                                                      int fractionDigits) {
    sqlQueryRep* q = value->getQuery();
    if (value->isDate()) return NEW sqlIntervalValue(q, SQL::Day, DateDifferencePrecision, 0);
    if (value->isTime())
        return NEW sqlIntervalValue(q, SQL::HourToSecond, TimeDifferencePrecision, fractionDigits);
    if (value->isTimestamp())
        return NEW sqlIntervalValue(q, SQL::DayToSecond, DateDifferencePrecision, fractionDigits);
    return nullptr;
}

// The swap is permanent, so evaluate sees the new order on every row. Pointers to the operand
// results fetched before the call keep their old meaning.
void sqlMathFunction::exchangeOperands() {
    sqlFunction* t = left;
    left = right;
    right = t;
}

sqlValueBase* sqlMathFunction::numericResult(const sqlValueBase* l, const sqlValueBase* r) const {
    // The wider kind decides; the left one when both are of one kind.
    const sqlValueBase* wider = r->getType() > l->getType() ? r : l;
    // When the wider operand is not DECIMAL, its type serves unchanged and there are no digits to
    // work out.
    if (!wider->isDecimal()) return wider->cloneType();
    // A remainder involving DECIMAL is computed in DOUBLE, so it skips the precision rules below.
    if (mathOp == SQL::MathRemainder) return NEW sqlFloatValue(query, sqlFloatValue::Double);
    // The integer kinds report precisions 5, 10 and 19 at scale 0.
    const int p1 = l->getPrecision(), s1 = l->getScale();
    const int p2 = r->getPrecision(), s2 = r->getScale();
    int p = 0, s = 0;
    if (isAdditive(mathOp)) {
        s = s1 > s2 ? s1 : s2;
        const int whole = p1 - s1 > p2 - s2 ? p1 - s1 : p2 - s2;
        // The extra digit takes the carry: DECIMAL(7,2) + DECIMAL(5,3) has scale 3 and 5 whole
        // digits, giving DECIMAL(9,3). When the cap applies, whole digits are lost and the scale
        // stays.
        p = clamp31(s + whole + 1);
    } else if (mathOp == SQL::MathMultiply) {
        // Digits add up on both sides of the point: DECIMAL(7,2) * DECIMAL(5,3) gives
        // DECIMAL(12,5).
        s = clamp31(s1 + s2);
        p = clamp31(p1 + p2);
    } else {
        // The scale is what remains after reserving p1 - s1 + s2 whole digits. For DECIMAL(7,2) /
        // DECIMAL(5,3) that is 8, enough for 99999.99 / 0.001 = 99999990.
        s = sqlDecimalValue::MaxPrecision - p1 + s1 - s2;
        // A long dividend or a large divisor scale can ask for more whole digits than exist; the
        // quotient then has no fraction.
        if (s < 0) s = 0;
        p = sqlDecimalValue::MaxPrecision;
    }
    return NEW sqlDecimalValue(query, p, s, sqlDecimalValue::Decimal);
}

// DATE, TIME or TIMESTAMP plus or minus an interval: the interval may only
// hold fields the date-time value has.
int sqlMathFunction::prepareDateTimeShift() {
    const sqlValueBase* l = left->getResult();
    const sqlValueBase* r = right->getResult();
    SQL::DateTimeField missing = SQL::SecondField;
    // TIME plus a DAY interval fails this test, and DATE plus an HOUR interval fails the next one.
    // The message names the field the date-time value lacks.
    if (r->getHighField() > l->getHighField()) {
        missing = r->getHighField();
    } else if (r->getLowField() < l->getLowField()) {
        missing = r->getLowField();
    } else {
        // The sum keeps the date-time operand's type. A null clone is caught by the caller's check
        // of resultValue.
        resultValue = l->cloneType();
        return 0;
    }
    query->logFieldNotPresent(left->tokenIndex, l, missing, left->name());
    return -1;
}

// The interval between two date-time values of one type; withText: the
// right operand is a text read as the left one's type on every row.
int sqlMathFunction::prepareDateTimeDifference(bool withText) {
    const sqlValueBase* l = left->getResult();
    const sqlValueBase* r = right->getResult();
    if (labelInterval) {
        // The label names the unit; only its leading field is checked.
        const SQL::DateTimeField lead = labelInterval->getHighField();
        // A difference of two DATEs can be labelled MONTH, but HOUR is refused because a DATE has
        // no such field.
        if (lead > l->getHighField() || lead < l->getLowField()) {
            query->logFieldNotPresent(left->tokenIndex, l, lead, left->name());
            return -1;
        }
        // The label itself becomes the result value, so intervalBetween fills it directly and no
        // later conversion is needed.
        resultValue = labelInterval;
    } else {
        int digits = l->getScale();
        // The result keeps the finer fraction of the two operands. A text's digits are unknown at
        // this point, so the left operand alone decides then.
        if (!withText && r->getScale() > digits) digits = r->getScale();
        resultValue = build_default_interval(l, digits);
    }
    if (withText) {
        conversionTarget = l->cloneType();
        if (!conversionTarget) {
            query->logNoMemory(tokenIndex, name());
            return -1;
        }
    }
    // This mode sends evaluate to intervalBetween and stops the caller from treating the label as
    // a separate conversion.
    dateTimeMode = 1;
    // The pointer is fixed here for all rows: it is either the right operand's result or the
    // converter that evaluate refills from the text.
    dateTimeOther = withText ? conversionTarget : right->getResult();
    return 0;
}

// The first matching combination wins, and l and r are fetched once, so after an exchange they
// still name the operands as written.
int sqlMathFunction::prepare_result_value() {
    const sqlValueBase* l = left->getResult();
    const sqlValueBase* r = right->getResult();
    const bool add = mathOp == SQL::MathAdd, subtract = mathOp == SQL::MathSubtract;
    const bool multiply = mathOp == SQL::MathMultiply;
    int rc = 0;
    if (l->isNumber() && r->isNumber()) {
        resultValue = numericResult(l, r);
    } else if (l->isDateTime() && r->isInterval() && isAdditive(mathOp)) {
        rc = prepareDateTimeShift();
    } else if (l->isInterval() && r->isDateTime() && add) {
        // Only addition may be turned round; an interval minus a date-time value matches no branch
        // and is refused.
        exchangeOperands();
        rc = prepareDateTimeShift();
    } else if (l->isInterval() && r->isInterval() && isAdditive(mathOp) &&
               l->getCompClass() == r->getCompClass()) {
        // The result spans both operands: DAY TO HOUR plus HOUR TO MINUTE gives DAY TO MINUTE. The
        // class check above keeps out pairs whose units cannot be added. One more leading digit
        // than the longer operand takes the carry, as in 99 + 1 = 100.
        const SQL::DateTimeField high =
            l->getHighField() > r->getHighField() ? l->getHighField() : r->getHighField();
        const SQL::DateTimeField low =
            l->getLowField() < r->getLowField() ? l->getLowField() : r->getLowField();
        const int lead = l->getPrecision() > r->getPrecision() ? l->getPrecision() : r->getPrecision();
        const int digits = l->getScale() > r->getScale() ? l->getScale() : r->getScale();
        resultValue = NEW sqlIntervalValue(query, sqlIntervalValue::formIntervalUnit(high, low),
                                           lead + 1, digits);
    } else if (l->isInterval() && r->isNumber() && (multiply || mathOp == SQL::MathDivide)) {
        // A fractional or floating factor is refused with -317, so 1.5 times an interval does not
        // compile.
        if (!isWholeNumber(r)) {
            query->logExpectedType(-317, right->tokenIndex, r, right->name());
            return -1;
        }
        resultValue = NEW sqlIntervalValue(query, l->getIntervalUnit(), ScaledIntervalPrecision,
                                           l->getScale());
    } else if (l->isNumber() && r->isInterval() && multiply) {
        if (!isWholeNumber(l)) {
            query->logExpectedType(-317, left->tokenIndex, l, left->name());
            return -1;
        }
        // After the swap evaluate finds the interval on the left, as in the branch above. r still
        // names the interval here, so the unit and scale are read from it. Division has no such
        // mirrored form.
        exchangeOperands();
        resultValue = NEW sqlIntervalValue(query, r->getIntervalUnit(), ScaledIntervalPrecision,
                                           r->getScale());
    } else if (l->isDateTime() && r->getType() == l->getType() && subtract) {
        // The types must be equal, so a DATE minus a TIMESTAMP ends in the incompatibility error.
        rc = prepareDateTimeDifference(false);
    } else if (l->isDateTime() && r->isChar() && subtract) {
        rc = prepareDateTimeDifference(true);
    } else if (l->isChar() && r->isDateTime() && subtract) {
        // Text minus date is computed as date minus text with the sign turned afterwards. For a
        // text three days before the date, the difference is 3 and the result -3.
        exchangeOperands();
        negateFlag = 1;
        rc = prepareDateTimeDifference(true);
    } else {
        query->logIncompatError(tokenIndex, l, r, name());
        return -1;
    }
    if (rc != 0) return -1;
    // This single check covers every branch above that left resultValue null, including failed
    // clones.
    if (!resultValue) {
        query->logNoMemory(tokenIndex, name());
        return -1;
    }
    // Labelled arithmetic computes its own type first, then converts.
    if (labelInterval && !dateTimeMode) {
        naturalResult = resultValue;
        resultValue = labelInterval;
    }
    return 0;
}

int sqlMathFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    const sqlChainGuard chain(this);
    if (chain.refused()) return -1;
    // Operands are prepared before the result type is chosen, since their types are only known
    // afterwards.
    if (left->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (right->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (prepare_result_value() != 0) return -1;
    complexity = left->complexity + right->complexity + 2;
    // The shortcut needs exact integers on both sides and in the result, with no label or
    // difference involved. Division and remainder stay on the general path, which deals with a
    // zero divisor.
    exactIntMath = !dateTimeMode && !naturalResult && resultValue &&
                           sqlIsExactInt(resultValue) && sqlIsExactInt(left->getResult()) &&
                           sqlIsExactInt(right->getResult()) &&
                           (mathOp == SQL::MathAdd || mathOp == SQL::MathSubtract ||
                            mathOp == SQL::MathMultiply)
                       ? 1
                       : 0;
    // A constant expression fails here, so 1/0 never reaches a row.
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlMathFunction::subEval(int flag) {
    if (subEvalArg(left, flag) != 0) return -1;
    return subEvalArg(right, flag);
}

int sqlMathFunction::mathFailed(int rc, const sqlValueBase* l, const sqlValueBase* r) {
    // The interval types answer a zero divisor with a plain failure; it is
    // still a division by zero to the user.
    const bool zeroDivisor = rc > 0 || (r->isNumber() && r->getSign() == 0);
    if (isDivision(mathOp) && zeroDivisor)
        query->logError(-400, tokenIndex, name());
    else
        query->logBinaryMathOverflow(tokenIndex, l, r, name());
    return -1;
}

// False means not handled rather than failed: the result is left unset and evaluate repeats the
// work on the general path, which reports any real error.
bool sqlMathFunction::exactIntResult(const sqlValueBase* l, const sqlValueBase* r) {
    const Int64 a = sqlExactIntOf(l), b = sqlExactIntOf(r);
    Int64 v = 0;
    bool overflow = false;
    switch (mathOp) {
        case SQL::MathAdd: overflow = __builtin_add_overflow(a, b, &v); break;
        case SQL::MathSubtract: overflow = __builtin_sub_overflow(a, b, &v); break;
        // prepare admits only add, subtract and multiply to this path, so the default case is
        // multiplication.
        default: overflow = __builtin_mul_overflow(a, b, &v); break;
    }
    if (overflow) return false;
    // The general path computes SMALLINT and INTEGER results in 32 bits and
    // takes operands only within the result's computing width; a value in
    // the result's range satisfies both.
    switch (resultValue->getType()) {
        case sqlValue::SmallIntType:
            if (l->getType() == sqlValue::LargeIntType || r->getType() == sqlValue::LargeIntType)
                return false;
            // For SMALLINT operands 200 * 200 = 40000 fits the 64-bit work value but not the
            // result, so it goes to the general path.
            if (v < -32768 || v > 32767) return false;
            static_cast<sqlSmallIntValue*>(resultValue)->sqlSmallIntValue::setSmallInt(short(v));
            return true;
        case sqlValue::IntegerType:
            // Operands are checked as well as the result, because a large operand can still give a
            // small result, as in 3000000000 - 2999999999 = 1.
            if (a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX) return false;
            if (v < INT32_MIN || v > INT32_MAX) return false;
            static_cast<sqlIntegerValue*>(resultValue)->sqlIntegerValue::setInteger(int(v));
            return true;
        default:
            static_cast<sqlLargeIntValue*>(resultValue)->sqlLargeIntValue::setLargeInt(long(v));
            return true;
    }
}

int sqlMathFunction::evaluate() {
    if (evaluateArg(left) != 0) return -1;
    const sqlValueBase* l = left->getResult();
    // A NULL on the left ends the row before the right operand is evaluated, so an error in the
    // right operand does not surface for that row.
    if (l->isNullValue()) return nullResult(resultValue);
    if (evaluateArg(right) != 0) return -1;
    const sqlValueBase* r = right->getResult();
    if (r->isNullValue()) return nullResult(resultValue);
    if (exactIntMath && exactIntResult(l, r)) return 0;
    const SQL::MathOp op = SQL::MathOp(mathOp);

    if (dateTimeMode) {
        // The text is read afresh on each row into conversionTarget, which dateTimeOther also
        // points to. It must therefore be filled before intervalBetween below.
        if (conversionTarget && conversionTarget->assign(r) != 0) {
            query->logAssignError(-1, right->tokenIndex, r, conversionTarget);
            return -1;
        }
        if (l->intervalBetween(dateTimeOther, resultValue) != 0) {
            query->logBinaryMathOverflow(tokenIndex, l, dateTimeOther, name());
            return -1;
        }
        // The sign is turned only after the difference is complete, for operands exchanged at
        // prepare.
        if (negateFlag && resultValue->negate() != 0) {
            query->logError(-402, tokenIndex, name());
            return -1;
        }
        return 0;
    }
    if (naturalResult) {
        // The two steps fail differently: the arithmetic reports a division by zero or an
        // overflow, while a value that does not fit the label is an assignment error.
        const int rc = naturalResult->math(op, l, r);
        if (rc != 0) return mathFailed(rc, l, r);
        if (resultValue->assign(naturalResult) != 0) {
            query->logAssignError(-1, tokenIndex, naturalResult, resultValue);
            return -1;
        }
        return 0;
    }
    const int rc = resultValue->math(op, l, r);
    if (rc != 0) return mathFailed(rc, l, r);
    return 0;
}

void sqlMathFunction::cleanup() {
    left->cleanup();
    right->cleanup();
}

// ---- ** ----

sqlPowerFunction::sqlPowerFunction(sqlQueryRep* q, int token, sqlFunction* b, sqlFunction* e)
    : sqlFunction(q, Power, token), base(b), exponent(e) {
    sqlFunction* args[2] = {base, exponent};
    flagsFrom(args, 2);
}

sqlPowerFunction::~sqlPowerFunction() = default;

const char* sqlPowerFunction::name() const { return "**"; }

int sqlPowerFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    const sqlChainGuard chain(this);
    if (chain.refused()) return -1;
    sqlFunction* args[2] = {base, exponent};
    // Both operands are prepared before either type is looked at, and the first one that is not a
    // number is reported at its own position.
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    for (sqlFunction* f : args) {
        if (f->getResult()->isNumber()) continue;
        query->logExpectedType(-322, f->tokenIndex, f->getResult(), f->name());
        return -1;
    }
    // The result is DOUBLE even for integers, so 2 ** 3 gives 8.0.
    resultValue = NEW sqlFloatValue(query, sqlFloatValue::Double);
    complexity = complexityOf(args, 2) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlPowerFunction::subEval(int flag) {
    if (subEvalArg(base, flag) != 0) return -1;
    return subEvalArg(exponent, flag);
}

int sqlPowerFunction::evaluate() {
    if (evaluateArg(base) != 0) return -1;
    const sqlValueBase* b = base->getResult();
    if (b->isNullValue()) return nullResult(resultValue);
    if (evaluateArg(exponent) != 0) return -1;
    const sqlValueBase* e = exponent->getResult();
    if (e->isNullValue()) return nullResult(resultValue);
    double x = 0.0, y = 0.0;
    if (b->toFloat(&x) != 0 || e->toFloat(&y) != 0) {
        query->logError(-402, tokenIndex, name());
        return -1;
    }
    // pow sets errno on trouble but does not clear it on success, so an old value would look like
    // a failure of this call.
    errno = 0;
    const double z = std::pow(x, y);
    // A negative base with a fractional exponent, such as (-8) ** 0.5, has no real result and is
    // reported against the base.
    if (errno == EDOM) {
        query->logInvalidArg(-404, base->tokenIndex, b, tokenIndex, name());
        return -1;
    }
    // The double type refuses infinities and subnormals, which is overflow
    // to the user just as the library's range error is.
    if (errno == ERANGE || resultValue->setFloat(z) != 0) {
        // A result such as 10 ** 400 lands here. The range test comes first, so setFloat is not
        // called with a value the library has already flagged.
        query->logError(-402, tokenIndex, name());
        return -1;
    }
    return 0;
}

void sqlPowerFunction::cleanup() {
    base->cleanup();
    exponent->cleanup();
}

// ---- unary minus ----

sqlNegateFunction::sqlNegateFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Negate, token), operand(x) {
    flagsFrom(&operand, 1);
}

sqlNegateFunction::~sqlNegateFunction() = default;

const char* sqlNegateFunction::name() const { return "-"; }

int sqlNegateFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    // Numbers and intervals have a sign to turn; anything else is refused with -323.
    if (!v->isNumber() && !v->isInterval()) {
        query->logExpectedType(-323, operand->tokenIndex, v, operand->name());
        return -1;
    }
    // -32768 has no SMALLINT negation, so the result is one size up.
    resultValue = v->isSmallInt() ? NEW sqlIntegerValue(query) : v->cloneType();
    if (!resultValue) {
        query->logNoMemory(tokenIndex, name());
        return -1;
    }
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlNegateFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlNegateFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    if (v->isNullValue()) return nullResult(resultValue);
    // The value is copied into the result's type before the sign is turned, so the operand stays
    // unchanged and SMALLINT -32768 becomes INTEGER 32768. Other types are not widened, and a
    // negation they refuse comes out as -402.
    if (resultValue->assign(v) != 0 || resultValue->negate() != 0) {
        query->logError(-402, tokenIndex, name());
        return -1;
    }
    return 0;
}

void sqlNegateFunction::cleanup() { operand->cleanup(); }
