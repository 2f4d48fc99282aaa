// SMALLINT, INTEGER and LARGEINT values: the members of the shared
// template, instantiated for the three widths at the end. Every overflow,
// including the minimum divided by -1 (which C's "/" and "%" would trap
// on), is -1.
#include "pc/sql/sqlvint.h"

#include <limits>
#include <type_traits>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/ucnumconv.h"
#include "pc/fc/ucstring.h"
#include "pc/sql/sqlvdecimal.h"

namespace {

// Source place of the allocations made here.
const char* const kPlace = "pc/sql/sqlvint";

template <class T>
int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The class of each stored type, for cloneType.
template <class T>
struct ClassOf;
template <>
struct ClassOf<Int16> {
    typedef sqlSmallIntValue type;
};
template <>
struct ClassOf<Int32> {
    typedef sqlIntegerValue type;
};
template <>
struct ClassOf<Int64> {
    typedef sqlLargeIntValue type;
};

// The type a width computes, prints and hexes in: 32 bits up to INTEGER.
template <class T>
using Wide = typename std::conditional<sizeof(T) == 8, long, int>::type;

// other's value in one of the integer types, range-checked by other.
int convert(const sqlValueBase* other, short* out) { return other->toSmallInt(out); }
int convert(const sqlValueBase* other, int* out) { return other->toInteger(out); }
int convert(const sqlValueBase* other, long* out) { return other->toLargeInt(out); }

int safeAdd(int a, int b, int* out) { return fcSafeMath::add(a, b, out); }
int safeAdd(long a, long b, long* out) { return fcSafeMath::add64(a, b, out); }
int safeSubtract(int a, int b, int* out) { return fcSafeMath::subtract(a, b, out); }
int safeSubtract(long a, long b, long* out) { return fcSafeMath::subtract64(a, b, out); }
int safeMultiply(int a, int b, int* out) { return fcSafeMath::multiply(a, b, out); }
int safeMultiply(long a, long b, long* out) { return fcSafeMath::multiply64(a, b, out); }

// op on two computing-type operands: 0, -1 (overflow, or no such
// operator), 1 (zero divisor).
template <class W>
int mathOp(SQL::MathOp op, W a, W b, W* out) {
    switch (op) {
        case SQL::MathAdd: return safeAdd(a, b, out);
        case SQL::MathSubtract: return safeSubtract(a, b, out);
        case SQL::MathMultiply: return safeMultiply(a, b, out);
        case SQL::MathDivide:
        case SQL::MathRemainder:
            if (b == 0) return 1;
            if (a == std::numeric_limits<W>::min() && b == -1) return -1;
            *out = op == SQL::MathDivide ? a / b : a % b;
            return 0;
    }
    return -1;
}

// v into T when it lies in T's range; 0 or -1.
template <class T, class V>
int narrow(V v, T* out) {
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return -1;
    *out = T(v);
    return 0;
}

// Text of an integer type, blanks trimmed. LARGEINT takes decimal digits
// only (a double would lose the low digits of 64 bits); the narrower types
// take any number form, range-checked before it is truncated toward zero,
// so 2147483647.9 is out of range for INTEGER.
template <class T>
int parse(const char* text, int len, T* out) {
    const char* p = text;
    int n = text ? ucString::trim(&p, len, ucString::trimBoth, ' ') : 0;
    if constexpr (sizeof(T) == 8) {
        return ucNumConv::char2Int(p, n, out);
    } else {
        double d;
        if (ucNumConv::char2Double(p, n, &d) || d < std::numeric_limits<T>::min() ||
            d > std::numeric_limits<T>::max())
            return -1;
        *out = T(d);
        return 0;
    }
}

}  // namespace

#define EXACT_INT template <class T, sqlValue::Type Kind, SQL::DataType Code>
#define EXACT_INT_CLASS sqlExactIntValue<T, Kind, Code>

EXACT_INT EXACT_INT_CLASS::sqlExactIntValue(sqlQueryRep* q)
    : sqlValueBase(q, Kind, NumericClass), i_value(0) {}

EXACT_INT EXACT_INT_CLASS::~sqlExactIntValue() = default;

EXACT_INT int EXACT_INT_CLASS::store(T v) {
    i_value = v;
    isNull = 0;
    return 0;
}

// ---- type properties: 5, 10 or 19 digits, one more for the sign ----

EXACT_INT void EXACT_INT_CLASS::describeType(fcOutStream& os) const {
    os << SQL::DataTypeName[Code];
}
EXACT_INT SQL::DataType EXACT_INT_CLASS::getDataType() const { return Code; }
EXACT_INT int EXACT_INT_CLASS::getPrecision() const {
    return std::numeric_limits<T>::digits10 + 1;
}
EXACT_INT int EXACT_INT_CLASS::getScale() const { return 0; }
EXACT_INT int EXACT_INT_CLASS::getCharWidth() const { return getPrecision() + 1; }
EXACT_INT int EXACT_INT_CLASS::getBinaryLength() const { return int(sizeof(T)); }

EXACT_INT void EXACT_INT_CLASS::nullify() {
    i_value = 0;
    isNull = 1;
}

// ---- text ----

EXACT_INT int EXACT_INT_CLASS::fromChar(const char* text, int len) {
    T v;
    return parse(text, len, &v) ? -1 : store(v);
}

EXACT_INT void EXACT_INT_CLASS::toChar(fcOutStream& os) const { os << Wide<T>(i_value); }

// SMALLINT and INTEGER as 32-bit patterns, LARGEINT as a 64-bit one.
EXACT_INT void EXACT_INT_CLASS::toHex(fcOutStream& os) const {
    os << fcHexFmtModifier() << Wide<T>(i_value);
}

// ---- conversions ----

EXACT_INT int EXACT_INT_CLASS::toSmallInt(short* out) const { return narrow(i_value, out); }
EXACT_INT int EXACT_INT_CLASS::toInteger(int* out) const { return narrow(i_value, out); }
EXACT_INT int EXACT_INT_CLASS::toLargeInt(long* out) const {
    *out = i_value;
    return 0;
}
EXACT_INT int EXACT_INT_CLASS::toFloat(double* out) const {
    *out = double(i_value);
    return 0;
}
EXACT_INT int EXACT_INT_CLASS::toDecimal(fcDecInt* out, int scale) const {
    return sqlDecimalValue::integerToDecimal(i_value, scale, rounding(), out);
}

// ---- sign ----

EXACT_INT int EXACT_INT_CLASS::negate() {
    if (isNull) return 0;
    if (i_value == std::numeric_limits<T>::min()) return -1;
    i_value = T(-i_value);
    return 0;
}

EXACT_INT int EXACT_INT_CLASS::getSign() const { return threeWay(i_value, T(0)); }

// ---- comparison and type algebra ----

EXACT_INT int EXACT_INT_CLASS::compare(const sqlValueBase* other) const {
    if (!other->isNumber()) return -1;
    if (widerNumber(other)) return -other->compare(this);
    T v;
    if (convert(other, &v)) return -1;
    return threeWay(i_value, v);
}

EXACT_INT sqlValueBase* EXACT_INT_CLASS::cloneType() const {
    return new (kPlace, __LINE__, 0u) typename ClassOf<T>::type(query);
}

EXACT_INT sqlValueBase* EXACT_INT_CLASS::unionType(const sqlValueBase* other) const {
    if (!other->isNumber()) return nullptr;
    return widerNumber(other) ? other->unionType(this) : cloneType();
}

EXACT_INT int EXACT_INT_CLASS::isAssignableFrom(const sqlValueBase* other) const {
    return sqlIsNumericSource(other);
}

EXACT_INT int EXACT_INT_CLASS::assign(const sqlValueBase* other) {
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    T v;
    if (other->isDate()) {
        // The day number; only SMALLINT can be too narrow for it.
        return narrow(long(ucDate::dayOfEpoch(other->getDate())), &v) ? -1 : store(v);
    }
    if (!sqlIsNumericSource(other) || convert(other, &v)) return -1;
    return store(v);
}

// ---- arithmetic ----

EXACT_INT int EXACT_INT_CLASS::math(SQL::MathOp op, const sqlValueBase* a,
                                    const sqlValueBase* b) {
    typedef Wide<T> W;
    W x, y, r;
    if (!a->isNumber() || !b->isNumber() || convert(a, &x) || convert(b, &y)) return -1;
    int rc = mathOp(op, x, y, &r);
    if (rc) return rc;
    T v;
    return narrow(r, &v) ? -1 : store(v);
}

#undef EXACT_INT
#undef EXACT_INT_CLASS

template class sqlExactIntValue<Int16, sqlValue::SmallIntType, SQL::DT_SMALLINT>;
template class sqlExactIntValue<Int32, sqlValue::IntegerType, SQL::DT_INTEGER>;
template class sqlExactIntValue<Int64, sqlValue::LargeIntType, SQL::DT_LARGEINT>;
