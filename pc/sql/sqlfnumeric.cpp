// Numeric functions. Each prepares its operands, checks their types, makes
// an INTEGER or DOUBLE result (ABS keeps its operand's type) and folds when
// constant. RAND runs the C library's generator on a state of its own with
// the default state size, so its numbers match random()'s for the same
// seed while other users of random() in the process are left alone.
#include "pc/sql/sqlfnumeric.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqlfstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"

namespace {

// Passed with __LINE__ to the placement form of new, so each allocation made here carries its
// place in the source.
const char* const kPlace = "pc/sql/sqlfnumeric";

// A number's seed as srandom takes it: truncated towards zero, then reduced
// modulo 2^32 the way a conversion to unsigned reduces an in-range integer.
// Every double gives a defined seed, however large.
unsigned seedOf(double x) {
    // 2^32 as a double. fmod keeps the sign of its first argument, so a negative seed leaves a
    // remainder between -2^32 and 0 that needs one span added before the conversion to unsigned. A
    // seed of -1.5 truncates to -1 and becomes 4294967295; 4294967301 becomes 5.
    constexpr double span = 4294967296.0;
    double m = std::fmod(std::trunc(x), span);
    if (m < 0) m += span;
    return unsigned(m);
}

}  // namespace

// ---- LENGTH, CHAR_LENGTH, OCTET_LENGTH, BIT_LENGTH ----

sqlLengthFunction::sqlLengthFunction(sqlQueryRep* q, int token, int type, sqlFunction* x)
    : sqlFunction(q, Length, token), lengthType(type), operand(x) {
    // Takes the flags from the operand, among them whether the call is constant, which prepare
    // relies on to fold it.
    flagsFrom(&operand, 1);
}

int sqlLengthFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    // Only CHAR_LENGTH insists on a character operand. The other three take any type, and LENGTH
    // of a non-character value then goes through the default case of evaluate.
    if (lengthType == CHAR_LENGTH && sqlCheckCharArg(operand) != 0) return -1;
    resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
    complexity = operand->complexity + 2;
    // Folding must come after resultValue is made, because evaluate writes into it. A constant
    // call that fails is thereby refused at prepare and not at the first row.
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlLengthFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlLengthFunction::evaluate() {
    // The order used by the functions here: evaluate the operand, let a failure pass up as -1,
    // then turn a NULL operand into a NULL result before its value is read.
    if (evaluateArg(operand) != 0) return -1;
    if (sqlArgIsNull(operand)) return sqlNullResult(resultValue);
    const sqlValueBase* v = operand->getResult();
    Int64 n;
    switch (lengthType) {
        case OCTET_LENGTH:
            n = v->getBinaryLength();
            break;
        case BIT_LENGTH:
            // Widened before the multiplication, so the product cannot overflow an int: 268435456
            // bytes give 2147483648 bits, one more than INT_MAX, and the range test below sees the
            // true number.
            n = 8 * Int64(v->getBinaryLength());
            break;
        default:
            // Only character strings have characters; anything else is 0 long.
            n = v->getCharLength();
            break;
    }
    // The result is a 32-bit INTEGER, so a larger length is an error (-402) and is not cut.
    if (n > INT_MAX) {
        query->logError(-402, tokenIndex, name());
        return -1;
    }
    resultValue->setInteger(int(n));
    return 0;
}

void sqlLengthFunction::cleanup() { operand->cleanup(); }

const char* sqlLengthFunction::name() const {
    static constexpr const char* names[] = {"LENGTH", "CHAR_LENGTH", "OCTET_LENGTH",
                                            "BIT_LENGTH"};
    // The type arrives as a plain int, hence the range test before indexing. The names must stay
    // in the order of the enum Type.
    return lengthType >= 0 && lengthType < 4 ? names[lengthType] : "unknown";
}

// ---- POSITION ----

sqlPositionFunction::sqlPositionFunction(sqlQueryRep* q, int token, sqlFunction* s,
                                         sqlFunction* src)
    : sqlFunction(q, Position, token), search(s), source(src) {
    sqlFunction* args[2] = {search, source};
    flagsFrom(args, 2);
}

int sqlPositionFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[2] = {search, source};
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    // Both operands must be character strings. The types are known only once prepareArgs has made
    // the operands' result values, so the check cannot come earlier.
    if (sqlCheckCharArg(search) != 0 || sqlCheckCharArg(source) != 0) return -1;
    resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
    complexity = complexityOf(args, 2) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlPositionFunction::subEval(int flag) {
    if (subEvalArg(search, flag) != 0) return -1;
    return subEvalArg(source, flag);
}

// Returns the byte position, counted from 1, of the first match, or 0 when there is none. A NULL
// search text ends the work before the source is evaluated at all.
int sqlPositionFunction::evaluate() {
    if (evaluateArg(search) != 0) return -1;
    if (sqlArgIsNull(search)) return sqlNullResult(resultValue);
    if (evaluateArg(source) != 0) return -1;
    if (sqlArgIsNull(source)) return sqlNullResult(resultValue);
    const sqlValueBase* s = search->getResult();
    const sqlValueBase* t = source->getResult();
    const int ls = s->getCharLength(), lt = t->getCharLength();
    int position = 0;
    // An empty search text is found at position 1, even in an empty source.
    if (ls == 0) {
        position = 1;
    } else {
        // The last offset tried is lt - ls, so memcmp stays inside the source, and a search text
        // longer than the source makes the bound negative and skips the loop. For 'lo' in 'hello'
        // the offsets run from 0 to 3; the match at 3 gives position 4.
        for (int off = 0; off <= lt - ls; off++) {
            if (std::memcmp(t->getCharPtr() + off, s->getCharPtr(), size_t(ls)) == 0) {
                position = off + 1;
                break;
            }
        }
    }
    resultValue->setInteger(position);
    return 0;
}

void sqlPositionFunction::cleanup() {
    search->cleanup();
    source->cleanup();
}

const char* sqlPositionFunction::name() const { return "POSITION"; }

// ---- SIGN ----

namespace {

// SIGN and ABS take numbers and intervals.
int checkSignedArg(sqlFunction* arg) {
    const sqlValueBase* v = arg->getResult();
    if (v->isNumber() || v->isInterval()) return 0;
    arg->query->logExpectedType(-323, arg->tokenIndex, v, arg->name());
    return -1;
}

}  // namespace

sqlSignFunction::sqlSignFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Sign, token), operand(x) {
    flagsFrom(&operand, 1);
}

int sqlSignFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (checkSignedArg(operand) != 0) return -1;
    resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlSignFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlSignFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    if (sqlArgIsNull(operand)) return sqlNullResult(resultValue);
    // The sign fits an INTEGER whatever the operand's type, so unlike ABS there is no range to
    // check.
    resultValue->setInteger(operand->getResult()->getSign());
    return 0;
}

void sqlSignFunction::cleanup() { operand->cleanup(); }

const char* sqlSignFunction::name() const { return "SIGN"; }

// ---- ABS ----

sqlAbsFunction::sqlAbsFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Abs, token), operand(x) {
    flagsFrom(&operand, 1);
}

int sqlAbsFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (checkSignedArg(operand) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    // ABS(-32768) must fit: a SMALLINT widens.
    resultValue = v->isSmallInt() ? new (kPlace, __LINE__, 0u) sqlIntegerValue(query)
                                  : v->cloneType();
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlAbsFunction::subEval(int flag) { return subEvalArg(operand, flag); }

// Copies the operand into the result and negates the copy, so the operand's own value stays
// untouched for others that read it. The sign is read from the operand, not from the copy.
int sqlAbsFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    if (sqlArgIsNull(operand)) return sqlNullResult(resultValue);
    const sqlValueBase* v = operand->getResult();
    // Only a negative return of assign counts as failure; positive ones are accepted. negate runs
    // for negative operands alone, and a value whose opposite the result type refuses ends as
    // -402. A SMALLINT of -32768 passes, since its result is an INTEGER.
    if (resultValue->assign(v) < 0 || (v->getSign() < 0 && resultValue->negate() != 0)) {
        query->logError(-402, tokenIndex, name());
        return -1;
    }
    return 0;
}

void sqlAbsFunction::cleanup() { operand->cleanup(); }

const char* sqlAbsFunction::name() const { return "ABS"; }

// ---- SQRT, EXP, LOG, LOG10, RAND ----

sqlMathUtil1Function::sqlMathUtil1Function(sqlQueryRep* q, int token, int type, sqlFunction* x)
    : sqlFunction(q, MathUtil1, token), utilType(type), operand(x) {
    // The operand may be null for RAND. The flags are taken first, so that clearing constant for
    // RAND afterwards has the last word.
    flagsFrom(&operand, 1);
    // RAND moves on with every row, whatever its seed.
    if (utilType == RAND) constant = 0;
    // A zeroed descriptor first: the library reads it before setting it up.
    std::memset(&randData, 0, sizeof randData);
    std::memset(randState, 0, sizeof randState);
    // Seed 1 is what random() starts from when nobody has called srandom. randData keeps pointers
    // into randState, so the two must stay together at one address and the node must not be copied
    // bytewise.
    if (utilType == RAND) initstate_r(1, randState, sizeof randState, &randData);
}

int sqlMathUtil1Function::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    // A missing operand is legal for RAND only. Every number type is accepted, because evaluate
    // converts to double and the result is DOUBLE in any case.
    if (operand) {
        if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        if (!operand->getResult()->isNumber()) {
            query->logExpectedType(-322, operand->tokenIndex, operand->getResult(),
                                   operand->name());
            return -1;
        }
    }
    resultValue = new (kPlace, __LINE__, 0u) sqlFloatValue(query, sqlFloatValue::Double);
    complexity = (operand ? operand->complexity : 0) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlMathUtil1Function::subEval(int flag) { return subEvalArg(operand, flag); }

// With a seed the generator restarts on every call, so RAND(5) gives the same number for each row,
// while RAND() walks on through the sequence.
double sqlMathUtil1Function::nextRandom(const double* seed) {
    if (seed) srandom_r(seedOf(*seed), &randData);
    Int32 r = 0;
    random_r(&randData, &r);
    // random_r yields 0 to 2^31 - 1, so scaling by 2^-31 stays below 1: 2^30 becomes 0.5. A double
    // holds each such value exactly.
    return std::ldexp(double(r), -31);
}

int sqlMathUtil1Function::evaluate() {
    double x = 0.0;
    // Without an operand x stays 0.0 and is not used as a seed. A NULL seed gives NULL and leaves
    // the generator where it was.
    if (operand) {
        if (evaluateArg(operand) != 0) return -1;
        if (sqlArgIsNull(operand)) return sqlNullResult(resultValue);
        operand->getResult()->toFloat(&x);
    }
    // LOG and LOG10 refuse 0 as well; SQRT takes it.
    const bool outOfDomain = (utilType == SQRT && x < 0) ||
                             ((utilType == LOG || utilType == LOG10) && x <= 0) ||
                             utilType < SQRT || utilType > RAND;
    // The test also refuses a type outside the enum, so the default case of the switch below can
    // only be RAND. The error points at the operand when there is one, otherwise at the function
    // itself.
    if (outOfDomain) {
        query->logInvalidArg(-404, operand ? operand->tokenIndex : tokenIndex,
                             operand ? operand->getResult() : nullptr, tokenIndex, name());
        return -1;
    }
    double r = 0.0;
    switch (utilType) {
        case SQRT:
            r = std::sqrt(x);
            break;
        case EXP:
            r = std::exp(x);
            break;
        case LOG:
            r = std::log(x);
            break;
        case LOG10:
            r = std::log10(x);
            break;
        default:
            r = nextRandom(operand ? &x : nullptr);
            break;
    }
    // A result setFloat does not accept, for instance after EXP of a large operand, is reported as
    // -402 and does not reach the caller as a value.
    if (resultValue->setFloat(r) != 0) {
        query->logError(-402, tokenIndex, name());
        return -1;
    }
    return 0;
}

void sqlMathUtil1Function::cleanup() {
    if (operand) operand->cleanup();
}

const char* sqlMathUtil1Function::name() const {
    static constexpr const char* names[] = {"SQRT", "EXP", "LOG", "LOG10", "RAND"};
    // The same guarded lookup as for the length functions; the names follow the enum from SQRT to
    // RAND.
    return utilType >= 0 && utilType < 5 ? names[utilType] : "unknown";
}

// ---- COUNTER ----

sqlCounterFunction::sqlCounterFunction(sqlQueryRep* q, int token, sqlFunction* s, int descending)
    : sqlFunction(q, Counter, token),
      start(s),
      startValue(0),
      nextValue(0),
      step(descending ? -1 : 1) {
    flagsFrom(&start, 1);
    // Must follow flagsFrom. A counter folded as a constant would use up its first value during
    // prepare and then repeat it for every row.
    constant = 0;
}

int sqlCounterFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    // Set again here so that a repeated prepare without a start expression begins at 0.
    startValue = 0;
    if (start) {
        if (start->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        const sqlValueBase* v = start->getResult();
        // The start is read only once, at prepare, so it has to be a constant, non-NULL integer;
        // anything else is -333.
        if (!start->isConstant() || !v->isInteger() || v->isNullValue()) {
            query->logError(-333, start->tokenIndex, start->name());
            return -1;
        }
        startValue = v->getInteger();
    }
    nextValue = startValue;
    resultValue = new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
    complexity = 2;
    return 0;
}

// Delivers the current value and then steps, so the first row gets the start value itself: a start
// of 5 counting down gives 5, 4, 3. Each call consumes a number, so it must run once per row.
int sqlCounterFunction::evaluate() {
    resultValue->setInteger(nextValue);
    // Past the integer range the count wraps around rather than overflow.
    nextValue = Int32(UInt32(nextValue) + UInt32(step));
    return 0;
}

// prepare has kept the start in startValue, so the reset need not look at the start expression
// again.
void sqlCounterFunction::cleanup() { nextValue = startValue; }

const char* sqlCounterFunction::name() const { return "COUNTER"; }
