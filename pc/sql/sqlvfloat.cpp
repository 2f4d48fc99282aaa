// REAL, FLOAT and DOUBLE values: one double, always 0.0 or normal and
// finite (setFloat refuses the rest, so arithmetic that overflows or
// underflows fails instead of storing an infinity or a subnormal). The text
// form is a fixed 22-character mantissa and exponent.
#include "pc/sql/sqlvfloat.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/ucnumconv.h"
#include "pc/fc/ucstring.h"
#include "pc/sql/sqlvdecimal.h"

namespace {
// Source place of the allocations made here.
const char* const kPlace = "pc/sql/sqlvfloat";
}  // namespace

sqlFloatValue::sqlFloatValue(sqlQueryRep* q, SQLType form)
    : sqlValueBase(q, FloatType, NumericClass), f_value(0.0),
      f_form(form == Real || form == Float ? form : Double) {}

sqlFloatValue::~sqlFloatValue() = default;

// ---- type properties ----

void sqlFloatValue::describeType(fcOutStream& os) const {
    static const char* const names[] = {"REAL", "FLOAT", "DOUBLE_PRECISION"};
    os << names[f_form];
}

SQL::DataType sqlFloatValue::getDataType() const { return SQL::DataType(SQL::DT_REAL + f_form); }
int sqlFloatValue::getCharWidth() const { return 22; }
int sqlFloatValue::getBinaryLength() const { return 8; }

void sqlFloatValue::nullify() {
    f_value = 0.0;
    isNull = 1;
}

// ---- stores and conversions ----

int sqlFloatValue::setFloat(const double& x) {
    if (x != 0.0 && !(std::fabs(x) >= DBL_MIN && std::fabs(x) <= DBL_MAX)) return -1;
    // A negative zero (from -1 * 0.0) is stored as 0.0, like negate keeps it.
    f_value = x == 0.0 ? 0.0 : x;
    isNull = 0;
    return 0;
}

double sqlFloatValue::getFloat() const { return f_value; }

int sqlFloatValue::fromChar(const char* text, int len) {
    const char* p = text;
    int n = text ? ucString::trim(&p, len, ucString::trimBoth, ' ') : 0;
    double d;
    if (ucNumConv::char2Double(p, n, &d)) return -1;
    return setFloat(d);
}

int sqlFloatValue::toFloat(double* out) const {
    *out = f_value;
    return 0;
}

// Bounds are compared before truncation, so 32767.5 is outside SMALLINT.
int sqlFloatValue::toSmallInt(short* out) const {
    if (f_value < -32768.0 || f_value > 32767.0) return -1;
    *out = short(f_value);
    return 0;
}

int sqlFloatValue::toInteger(int* out) const {
    if (f_value < -2147483648.0 || f_value > 2147483647.0) return -1;
    *out = int(f_value);
    return 0;
}

int sqlFloatValue::toLargeInt(long* out) const {
    if (!(f_value >= -9223372036854775808.0 && f_value < 9223372036854775808.0)) return -1;
    *out = long(f_value);
    return 0;
}

int sqlFloatValue::toDecimal(fcDecInt* out, int scale) const {
    // 16 significant digits: all a double holds, and within the decimal range.
    char text[40];
    int n = snprintf(text, sizeof text, "%.*E", 15, f_value);
    fcDecInt d;
    int found;
    if (sqlDecimalValue::char2Decimal(text, n, &d, &found)) return -1;
    if (sqlDecimalValue::adjust(&d, found, sqlDecimalValue::MaxDigits, scale, rounding())) return -1;
    *out = d;
    return 0;
}

int sqlFloatValue::negate() {
    if (!isNull && f_value != 0.0) f_value = -f_value;
    return 0;
}

int sqlFloatValue::getSign() const { return f_value > 0.0 ? 1 : (f_value < 0.0 ? -1 : 0); }

// ---- text forms ----

void sqlFloatValue::toChar(fcOutStream& os) const {
    char mantSign = '+', expSign = '+';
    double mantissa = 0.0;
    int e = 0;
    char mant[40];
    if (f_value != 0.0) {
        mantSign = f_value < 0.0 ? '-' : '+';
        double m = std::fabs(f_value);
        e = int(std::floor(std::log10(m)));
        mantissa = m / std::pow(10.0, e);
    }
    snprintf(mant, sizeof mant, "%.*f", 15, mantissa);
    // log10 and the 15-digit rounding can leave the mantissa outside [1, 10)
    // ("10.000000000000000" for 9.9999999999999999e5, or 0.99... when log10
    // rounds up); renormalise so the text keeps one leading digit and the
    // exponent stays right.
    if (f_value != 0.0 && (mant[0] == '0' || mant[1] != '.')) {
        if (mant[0] == '0') {
            e -= 1;
            mantissa *= 10.0;
        } else {
            e += 1;
            mantissa /= 10.0;
        }
        snprintf(mant, sizeof mant, "%.*f", 15, mantissa);
        if (mant[1] != '.') {  // 0.99.. that rounds to 10 again is 10^e
            e += 1;
            snprintf(mant, sizeof mant, "%.*f", 15, 1.0);
        }
    }
    if (e < 0) {
        expSign = '-';
        e = -e;
    }
    char text[40];
    int n = snprintf(text, sizeof text, "%c%.*sE%c%3.3d", mantSign, 16, mant, expSign, e);
    os.write(text, n);
}

void sqlFloatValue::toHex(fcOutStream& os) const {
    os.writeHex(reinterpret_cast<const unsigned char*>(&f_value), int(sizeof f_value));
}

// ---- comparison and type algebra ----

int sqlFloatValue::compare(const sqlValueBase* other) const {
    double o;
    if (!other->isNumber() || other->toFloat(&o)) return -1;
    return f_value < o ? -1 : (f_value > o ? 1 : 0);
}

sqlValueBase* sqlFloatValue::cloneType() const {
    return new (kPlace, __LINE__, 0u) sqlFloatValue(query, getSQLType());
}

sqlValueBase* sqlFloatValue::unionType(const sqlValueBase* other) const {
    if (!other->isNumber()) return nullptr;
    if (!other->isFloat()) return cloneType();
    int form = static_cast<const sqlFloatValue*>(other)->f_form;
    if (f_form > form) form = f_form;
    return new (kPlace, __LINE__, 0u) sqlFloatValue(query, SQLType(form));
}

int sqlFloatValue::isAssignableFrom(const sqlValueBase* other) const {
    return sqlIsNumericSource(other);
}

int sqlFloatValue::assign(const sqlValueBase* other) {
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    if (other->isDate()) return setFloat(double(ucDate::dayOfEpoch(other->getDate())));
    double d;
    if (!sqlIsNumericSource(other) || other->toFloat(&d)) return -1;
    return setFloat(d);
}

// ---- arithmetic ----

int sqlFloatValue::math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) {
    double x, y, r;
    if (!a->isNumber() || !b->isNumber() || a->toFloat(&x) || b->toFloat(&y)) return -1;
    switch (op) {
        case SQL::MathAdd: r = x + y; break;
        case SQL::MathSubtract: r = x - y; break;
        case SQL::MathMultiply: r = x * y; break;
        case SQL::MathDivide:
            if (y == 0.0) return 1;
            r = x / y;
            break;
        case SQL::MathRemainder:
            if (y == 0.0) return 1;
            r = std::fmod(x, y);
            break;
        default: return -1;
    }
    return setFloat(r);
}
