// The conversion nodes. prepare checks that the target type accepts the
// operand's type and creates every value used per row (the target, and the
// date and time readers of TIMESTAMP(d, t)); evaluate assigns and reports a
// refused value as -401 and a cut character string as warning 1, which
// leaves the statement running with the shortened value.
#include "pc/sql/sqlfcast.h"

#include "pc/sql/sqldatabase.h"

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvdecimal.h"

#define NEW new ("pc/sql/sqlfcast", __LINE__, 0u)

namespace {

// Room for the longest date-time text (a USA timestamp is 29 bytes).
constexpr int FormatBufferSize = 30;
// Default precision and scale of DECIMAL over a floating or other value.
constexpr int FloatDefaultScale = 6;

int nullResult(sqlValueBase* result) {
    result->nullify();
    return 0;
}

// An interval of several fields has no single count to stand for a number.
bool isMultiFieldInterval(const sqlValueBase* v) {
    return v->isInterval() && v->getHighField() != v->getLowField();
}

// A length, precision or scale: a constant INTEGER that is not NULL.
int integerConstant(sqlFunction* f, int* out) {
    const sqlValueBase* v = f->getResult();
    if (!f->isConstant() || !v->isInteger() || v->isNullValue()) {
        f->query->logError(-333, f->tokenIndex, f->name());
        return -1;
    }
    *out = v->getInteger();
    return 0;
}

// Evaluates operand and assigns its value to node's result: -401 when the
// target refuses it, warning 1 when a character string was cut.
int convertOperand(sqlFunction* node, sqlFunction* operand) {
    if (sqlFunction::evaluateArg(operand) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    if (v->isNullValue()) return nullResult(node->resultValue);
    const int rc = node->resultValue->assign(v);
    if (rc == 0) return 0;
    node->query->logAssignError(rc, node->tokenIndex, v, node->resultValue);
    return rc < 0 ? -1 : 0;
}

// The target must accept the operand's type (-315); a number never stands
// for an interval of several fields (-331).
int checkConvertible(sqlFunction* node, sqlFunction* operand) {
    const sqlValueBase* v = operand->getResult();
    const sqlValueBase* target = node->resultValue;
    if (!target->isAssignableFrom(v)) {
        node->query->logIncompatError(node->tokenIndex, v, target, node->name());
        return -1;
    }
    if (target->isNumber() && isMultiFieldInterval(v)) {
        node->query->logExpectedType(-331, operand->tokenIndex, v, operand->name());
        return -1;
    }
    return 0;
}

// A constant character operand becomes a value of target's type once, so
// that a bad text fails at prepare; target is deleted when it does not.
int foldText(sqlFunction* operand, sqlValueBase* target) {
    if (!operand->isConstant() || !operand->getResult()->isChar()) {
        delete target;
        return 0;
    }
    if (operand->morphLiteral(target) == 0) return 0;
    operand->query->logAssignError(-1, operand->tokenIndex, operand->getResult(), target);
    delete target;
    return -1;
}

}  // namespace

// ---- CAST ----

sqlCastFunction::sqlCastFunction(sqlQueryRep* q, int token, sqlFunction* x, sqlValueBase* target)
    : sqlFunction(q, Cast, token), operand(x) {
    resultValue = target;
    flagsFrom(&operand, 1);
}

sqlCastFunction::~sqlCastFunction() = default;

const char* sqlCastFunction::name() const { return "CAST"; }

int sqlCastFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    complexity = 2;
    if (!operand) return nullResult(resultValue);
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (checkConvertible(this, operand) != 0) return -1;
    complexity += operand->complexity;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlCastFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlCastFunction::evaluate() {
    if (!operand) return nullResult(resultValue);
    return convertOperand(this, operand);
}

void sqlCastFunction::cleanup() {
    if (operand) operand->cleanup();
}

// ---- CHAR and VARCHAR ----

sqlCharFunction::sqlCharFunction(sqlQueryRep* q, int token, sqlFunction* x, sqlFunction* len,
                                 int f)
    : sqlFunction(q, Char, token), operand(x), length(len), form(f) {
    sqlFunction* args[2] = {operand, length};
    flagsFrom(args, 2);
}

sqlCharFunction::~sqlCharFunction() = default;

const char* sqlCharFunction::name() const { return "CHAR"; }

int sqlCharFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    int n = operand->getResult()->getCharWidth();
    if (length) {
        if (length->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        if (integerConstant(length, &n) != 0) return -1;
        // As for a declared CHAR(n): a length past the host's longest
        // character value is refused before anything is allocated.
        if (query->database && n > query->database->getMaxCharLength(SQL::FormVarChar)) {
            query->logError(-304, length->tokenIndex, "");
            return -1;
        }
    }
    const SQL::StringForm f = form == SQL::FormVarChar ? SQL::FormVarChar : SQL::FormChar;
    resultValue = NEW sqlCharValue(query, n, f, -1);
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlCharFunction::subEval(int flag) {
    if (subEvalArg(operand, flag) != 0) return -1;
    return subEvalArg(length, flag);
}

int sqlCharFunction::evaluate() { return convertOperand(this, operand); }

void sqlCharFunction::cleanup() {
    operand->cleanup();
    if (length) length->cleanup();
}

// ---- DECIMAL, DEC and NUMERIC ----

sqlDecimalFunction::sqlDecimalFunction(sqlQueryRep* q, int token, sqlFunction* x,
                                       sqlFunction* p, sqlFunction* s, int isNumeric)
    : sqlFunction(q, Decimal, token), operand(x), precision(p), scale(s), numeric(isNumeric) {
    sqlFunction* args[3] = {operand, precision, scale};
    flagsFrom(args, 3);
}

sqlDecimalFunction::~sqlDecimalFunction() = default;

const char* sqlDecimalFunction::name() const { return "DECIMAL"; }

int sqlDecimalFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[3] = {operand, precision, scale};
    if (prepareArgs(args, 3, scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    // Defaults keep what the operand can hold.
    int p = sqlDecimalValue::MaxPrecision, s = 0;
    if (v->isExactNumber()) {
        p = v->getPrecision();
        s = v->getScale();
    } else if (v->isFloat()) {
        s = FloatDefaultScale;
    } else if (v->isInterval()) {
        p = v->getPrecision() + v->getScale();
        s = v->getScale();
    }
    if (precision && integerConstant(precision, &p) != 0) return -1;
    if (scale && integerConstant(scale, &s) != 0) return -1;
    resultValue = NEW sqlDecimalValue(query, p, s,
                                      numeric ? sqlDecimalValue::Numeric : sqlDecimalValue::Decimal);
    if (checkConvertible(this, operand) != 0) return -1;
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlDecimalFunction::subEval(int flag) {
    if (subEvalArg(operand, flag) != 0) return -1;
    if (subEvalArg(precision, flag) != 0) return -1;
    return subEvalArg(scale, flag);
}

int sqlDecimalFunction::evaluate() { return convertOperand(this, operand); }

void sqlDecimalFunction::cleanup() {
    operand->cleanup();
    if (precision) precision->cleanup();
    if (scale) scale->cleanup();
}

// ---- TIMESTAMP(date, time) ----

sqlTimestampFunction::sqlTimestampFunction(sqlQueryRep* q, int token, sqlFunction* d,
                                           sqlFunction* t)
    : sqlFunction(q, Timestamp, token), date(d), time(t), dateReader(nullptr), timeReader(nullptr) {
    sqlFunction* args[2] = {date, time};
    flagsFrom(args, 2);
}

sqlTimestampFunction::~sqlTimestampFunction() = default;

const char* sqlTimestampFunction::name() const { return "TIMESTAMP"; }

int sqlTimestampFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[2] = {date, time};
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    if (foldText(date, NEW sqlDateValue(query)) != 0) return -1;
    if (foldText(time, NEW sqlTimeValue(query)) != 0) return -1;
    const sqlValueBase* d = date->getResult();
    const sqlValueBase* t = time->getResult();
    if (!d->isDate() && !d->isChar()) {
        query->logExpectedType(-327, date->tokenIndex, d, date->name());
        return -1;
    }
    if (!t->isTime() && !t->isChar()) {
        query->logExpectedType(-328, time->tokenIndex, t, time->name());
        return -1;
    }
    // A date or time value reads a text the way these texts must be read:
    // blanks around it dropped, every other character consumed.
    if (d->isChar()) dateReader = NEW sqlDateValue(query);
    if (t->isChar()) timeReader = NEW sqlTimeValue(query);
    resultValue = NEW sqlTimestampValue(query);
    complexity = complexityOf(args, 2) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlTimestampFunction::subEval(int flag) {
    if (subEvalArg(date, flag) != 0) return -1;
    return subEvalArg(time, flag);
}

int sqlTimestampFunction::evaluate() {
    if (evaluateArg(date) != 0) return -1;
    const sqlValueBase* d = date->getResult();
    if (d->isNullValue()) return nullResult(resultValue);
    if (evaluateArg(time) != 0) return -1;
    const sqlValueBase* t = time->getResult();
    if (t->isNullValue()) return nullResult(resultValue);
    if (dateReader) {
        if (dateReader->fromChar(d->getCharPtr(), d->getCharLength()) != 0) {
            query->logError(-405, date->tokenIndex, date->name());
            return -1;
        }
        d = dateReader;
    }
    if (timeReader) {
        if (timeReader->fromChar(t->getCharPtr(), t->getCharLength()) != 0) {
            query->logError(-406, time->tokenIndex, time->name());
            return -1;
        }
        t = timeReader;
    }
    // Both parts are valid, so the timestamp cannot be refused.
    resultValue->setTimestamp(fcTimestamp(d->getDate(), t->getTime()));
    return 0;
}

void sqlTimestampFunction::cleanup() {
    date->cleanup();
    time->cleanup();
}

// ---- FORMATDATETIME ----

sqlFormatDateTimeFunction::sqlFormatDateTimeFunction(sqlQueryRep* q, int token, sqlFunction* v,
                                                     sqlFunction* f)
    : sqlFunction(q, FormatDateTime, token), value(v), format(f) {
    sqlFunction* args[2] = {value, format};
    flagsFrom(args, 2);
}

sqlFormatDateTimeFunction::~sqlFormatDateTimeFunction() = default;

const char* sqlFormatDateTimeFunction::name() const { return "FORMATDATETIME"; }

int sqlFormatDateTimeFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[2] = {value, format};
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* v = value->getResult();
    if (!v->isDateTime()) {
        query->logExpectedType(-329, value->tokenIndex, v, value->name());
        return -1;
    }
    if (!format->getResult()->isChar()) {
        query->logExpectedType(-324, format->tokenIndex, format->getResult(), format->name());
        return -1;
    }
    const int width = v->isDate() ? 10 : v->isTime() ? 18 : 29;
    resultValue = NEW sqlCharValue(query, width, SQL::FormChar, -1);
    complexity = value->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlFormatDateTimeFunction::subEval(int flag) {
    if (subEvalArg(value, flag) != 0) return -1;
    return subEvalArg(format, flag);
}

namespace {

// The form a format names by its first letter, in either case; -1 for none.
int formatOf(const sqlValueBase* f) {
    if (f->getCharLength() == 0) return -1;
    switch (f->getCharPtr()[0]) {
        case 'I': case 'i': return SQL::IsoFormat;
        case 'U': case 'u': return SQL::UsaFormat;
        case 'E': case 'e': return SQL::EurFormat;
        case 'J': case 'j': return SQL::JisFormat;
        case 'L': case 'l': return SQL::LocalFormat;
        default: return -1;
    }
}

}  // namespace

int sqlFormatDateTimeFunction::evaluate() {
    if (evaluateArg(value) != 0) return -1;
    const sqlValueBase* v = value->getResult();
    if (v->isNullValue()) return nullResult(resultValue);
    if (evaluateArg(format) != 0) return -1;
    const sqlValueBase* f = format->getResult();
    if (f->isNullValue()) return nullResult(resultValue);
    const int form = formatOf(f);
    if (form < 0) {
        query->logInvalidArg(-404, format->tokenIndex, f, tokenIndex, name());
        return -1;
    }
    char text[FormatBufferSize];
    fcBufOutStream os(text, sizeof text);
    v->formatDateTime(os, SQL::DateTimeFormat(form));
    resultValue->setChar(text, os.position);
    return 0;
}

void sqlFormatDateTimeFunction::cleanup() {
    value->cleanup();
    format->cleanup();
}
