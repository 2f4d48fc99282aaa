// DECIMAL and NUMERIC values, and the decimal helpers the other numeric and
// interval types share: adjust (rescale and precision check), char2Decimal
// and decimal2Float. Every operation works on copies and stores only on
// success, so a failure leaves the value as it was. Digits that are dropped
// round or truncate by the query's rounding flag.
#include "pc/sql/sqlvdecimal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/ucnumconv.h"
#include "pc/fc/ucstring.h"

namespace {

// Source place of the allocations made here.
const char* const kPlace = "pc/sql/sqlvdecimal";

constexpr int kDigits = fcDecInt::kDigits;

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The digits of |d| as digit values, most significant first, no leading zeros.
int digitsOf(const fcDecInt& d, char* out) { return d.toBCDStr(out, kDigits, 0); }

}  // namespace

int sqlIsNumericSource(const sqlValueBase* other) {
    return other->isNumber() || other->isInterval() || other->isEnum() || other->isDate() ||
           other->isChar();
}

// Precision is clamped before scale, because the scale's upper limit is the precision already
// stored. A request for (40, 35) becomes (31, 31). A form other than Numeric is stored as Decimal.
sqlDecimalValue::sqlDecimalValue(sqlQueryRep* q, int precision, int scale, SQLType form)
    : sqlValueBase(q, DecimalType, NumericClass), d_precision(clampInt(precision, 1, MaxPrecision)),
      d_scale(0), d_form(form == Numeric ? Numeric : Decimal), d_value() {
    // A scale above the precision could never hold a value the type
    // describes; clamping keeps the value and its description in step.
    d_scale = clampInt(scale, 0, d_precision);
}

sqlDecimalValue::~sqlDecimalValue() = default;

// ---- type properties ----

void sqlDecimalValue::describeType(fcOutStream& os) const {
    os << (d_form == Decimal ? "DECIMAL(" : "NUMERIC(") << int(d_precision) << ","
       << int(d_scale) << ")";
}

SQL::DataType sqlDecimalValue::getDataType() const {
    return d_form == Decimal ? SQL::DT_DECIMAL : SQL::DT_NUMERIC;
}
int sqlDecimalValue::getPrecision() const { return d_precision; }
int sqlDecimalValue::getScale() const { return d_scale; }
// Room for the sign and the point besides the digits. toChar stays within this because it leaves
// out the leading zero when scale equals precision: -.125 as DECIMAL(3,3) takes 5 characters.
int sqlDecimalValue::getCharWidth() const { return d_precision + 2; }
int sqlDecimalValue::getBinaryLength() const { return fcDecInt::kPackedBytes; }

void sqlDecimalValue::nullify() {
    d_value = fcDecInt();
    isNull = 1;
}

// ---- the shared helpers ----

int sqlDecimalValue::adjust(fcDecInt* d, int fromScale, int precision, int toScale, int round) {
    fromScale = clampInt(fromScale, 0, kDigits);
    // Callers that pass kDigits as the precision, such as toDecimal and toLargeInt, therefore
    // still get the 31-digit limit.
    precision = clampInt(precision, 1, MaxPrecision);
    toScale = clampInt(toScale, 0, precision);
    fcDecInt v(*d);
    if (toScale > fromScale) {
        if (v.multPow10(toScale - fromScale)) return -1;
    } else if (toScale < fromScale) {
        int drop = fromScale - toScale;
        int sign = v.getSign();
        // The top digit of the part to be dropped, which has to be read before divPow10 discards
        // it. Taking 12355 from scale 3 to scale 1 drops 55; the 5 found here turns 1235.5 tenths'
        // worth of digits, 123, into 124.
        int firstDropped = v.getDigit(kDigits - drop);
        v.divPow10(drop, nullptr);
        if (round && firstDropped >= 5) {
            // fcDecInt::round turns 0 into +1; a value that became 0 keeps
            // its own sign instead (-0.5 rounds to -1).
            if (v.getSign() == 0) {
                // The quotient no longer carries a sign, so the one saved before the division is
                // put back on the unit.
                v = fcDecInt(1);
                if (sign < 0) v.negate();
            } else if (v.round()) {
                return -1;
            }
        }
    }
    // Checked after rounding, since a carry can add a digit: 9995 at scale 2 becomes 1000 at scale
    // 1, which no longer fits precision 3.
    if (v.getLength() > precision) return -1;
    *d = v;
    return 0;
}

int sqlDecimalValue::integerToDecimal(long v, int scale, int round, fcDecInt* out) {
    fcDecInt d(v);
    // Going up from scale 0 drops no digits, so round has no effect here; 5 at scale 2 becomes
    // 500. Failure means that the scaled number needs more than 31 digits.
    if (adjust(&d, 0, kDigits, scale, round)) return -1;
    *out = d;
    return 0;
}

int sqlDecimalValue::char2Decimal(const char* text, int len, fcDecInt* out, int* scale) {
    int sign, n, f, e;
    char digits[kDigits];
    if (ucNumConv::char2MantExp(text, len, kDigits, &sign, digits, &n, &f, &e)) return -1;
    // Zero leaves before the exponent is looked at, so a large exponent on a zero mantissa is no
    // overflow.
    if (n == 0) {
        *out = fcDecInt();
        *scale = 0;
        return 0;
    }
    // fromBCDStr takes digit values, not characters. Converting before the exponent is applied
    // keeps these digits in the same form as the zeros appended below.
    for (int i = 0; i < n; i++) digits[i] = char(digits[i] - '0');
    if (e > 0) {
        // A positive exponent is applied by appending zeros as far as the buffer allows; what is
        // left of it moves the point by lowering f. 1.5E3 has digits 15 and f = 1, and becomes
        // 15000 with scale 1.
        int room = kDigits - (f > n ? f : n);
        int zeros = clampInt(e, 0, room < 0 ? 0 : room);
        memset(digits + n, 0, size_t(zeros));
        n += zeros;
        f -= e - zeros;
        // The exponent used up both the free digits and the fraction, so the number is too large.
        // 1E40 gets 35 zeros and ends with f = -5.
        if (f < 0) return -1;
    } else if (e < 0) {
        f -= e;
    }
    // More than 36 fraction digits (a negative exponent, or leading zeros
    // after the point) cost digits from the end; taking the scale as 36
    // instead would make the number larger.
    if (f > kDigits) {
        // These digits are cut without rounding: 123E-37 has f = 37 and becomes 12 at scale 36.
        // When the cut takes all n digits, the result is zero.
        int cut = f - kDigits;
        n = cut >= n ? 0 : n - cut;
        f = kDigits;
    }
    fcDecInt d;
    if (d.fromBCDStr(digits, n, sign)) return -1;
    *out = d;
    *scale = f;
    return 0;
}

double sqlDecimalValue::decimal2Float(const fcDecInt& d, int scale) {
    if (d.getSign() == 0) return 0.0;
    char digits[kDigits];
    int n = digitsOf(d, digits);
    // A double can hold 15 decimal digits faithfully. The digits beyond them are dropped
    // unrounded, and the exponent makes up for their places: 20 digits at scale 2 give E3, from 5
    // - 2. The text has no decimal point, so strtod does not depend on the locale's point
    // character.
    int keep = n < 15 ? n : 15;
    char text[48];
    int k = 0;
    text[k++] = d.getSign() < 0 ? '-' : '+';
    for (int i = 0; i < keep; i++) text[k++] = char('0' + digits[i]);
    snprintf(text + k, sizeof text - size_t(k), "E%d", (n - keep) - scale);
    return strtod(text, nullptr);
}

// ---- stores and conversions ----

int sqlDecimalValue::fromChar(const char* text, int len) {
    if (!text) len = 0;
    const char* p = text;
    int n = ucString::trim(&p, len, ucString::trimBoth, ' ');
    fcDecInt d;
    int found;
    if (char2Decimal(p, n, &d, &found)) return -1;
    // Brings the scale found in the text to the scale of this type. 12.345 stored in DECIMAL(5,2)
    // becomes 1235 with rounding and 1234 without.
    if (adjust(&d, found, d_precision, d_scale, rounding())) return -1;
    d_value = d;
    isNull = 0;
    return 0;
}

int sqlDecimalValue::setDecimal(const fcDecInt& d) {
    fcDecInt v(d);
    // Both scales are the same, so this changes no digits and just checks the precision.
    if (adjust(&v, d_scale, d_precision, d_scale, rounding())) return -1;
    d_value = v;
    isNull = 0;
    return 0;
}

fcDecInt sqlDecimalValue::getDecimal() const { return d_value; }

int sqlDecimalValue::toDecimal(fcDecInt* out, int scale) const {
    fcDecInt v(d_value);
    // At an unchanged scale the value is copied as it is; otherwise the rescaled number must fit
    // 31 digits.
    if (scale != d_scale && adjust(&v, d_scale, kDigits, scale, rounding())) return -1;
    *out = v;
    return 0;
}

int sqlDecimalValue::toLargeInt(long* out) const {
    fcDecInt v(d_value);
    if (d_scale && adjust(&v, d_scale, kDigits, 0, rounding())) return -1;
    // Tested after the fraction is gone, because 31 digits can exceed 64 bits.
    if (!v.fitsInInt64()) return -1;
    *out = v.toInt64();
    return 0;
}

int sqlDecimalValue::toInteger(int* out) const {
    long v;
    if (toLargeInt(&v) || v < -2147483648L || v > 2147483647L) return -1;
    *out = int(v);
    return 0;
}

int sqlDecimalValue::toSmallInt(short* out) const {
    long v;
    // The range test sees the rounded value: 32767.5 is refused when rounding but gives 32767 when
    // truncating. v is read only if toLargeInt succeeded, as it is unset otherwise.
    if (toLargeInt(&v) || v < -32768 || v > 32767) return -1;
    *out = short(v);
    return 0;
}

int sqlDecimalValue::toFloat(double* out) const {
    *out = decimal2Float(d_value, d_scale);
    return 0;
}

int sqlDecimalValue::negate() {
    if (!isNull) d_value.negate();
    return 0;
}

int sqlDecimalValue::getSign() const { return d_value.getSign(); }

// ---- text forms ----

void sqlDecimalValue::toChar(fcOutStream& os) const {
    char digits[kDigits];
    int n = digitsOf(d_value, digits);
    int s = d_scale;
    char text[kDigits + 8];  // sign, "0", point, at most 36 digits
    int k = 0;
    if (d_value.getSign() < 0) text[k++] = '-';
    // With more digits than the scale, the point goes inside them: 12345 at scale 2 prints 123.45.
    // Otherwise zeros fill the gap after the point: 5 at scale 2 prints 0.05.
    if (n > s) {
        for (int i = 0; i < n - s; i++) text[k++] = char('0' + digits[i]);
        if (s > 0) text[k++] = '.';
        for (int i = n - s; i < n; i++) text[k++] = char('0' + digits[i]);
    } else {
        if (s < d_precision) text[k++] = '0';
        if (s > 0) {
            text[k++] = '.';
            for (int i = 0; i < s - n; i++) text[k++] = '0';
            for (int i = 0; i < n; i++) text[k++] = char('0' + digits[i]);
        }
    }
    os.write(text, k);
}

void sqlDecimalValue::toHex(fcOutStream& os) const {
    unsigned char packed[fcDecInt::kPackedBytes];
    os.writeHex(d_value.toPacked(packed), fcDecInt::kPackedBytes);
}

// ---- comparison and type algebra ----

int sqlDecimalValue::compare(const sqlValueBase* other) const {
    if (!other->isNumber()) return -1;
    // The floating-point side does the comparison; the minus sign turns its answer round to this
    // value's point of view.
    if (other->isFloat()) return -other->compare(this);
    int otherScale = other->getScale();
    fcDecInt o;
    if (other->toDecimal(&o, otherScale)) return -1;
    int mySign = d_value.getSign(), otherSign = o.getSign();
    // Deciding on signs first leaves two values of equal sign below, which is why an overflow
    // there can settle the order by sign alone.
    if (mySign != otherSign) return mySign < otherSign ? -1 : 1;
    fcDecInt mine(d_value);
    if (d_scale < otherScale) {
        // A rescaled side that passes 36 digits outweighs the other one.
        if (mine.multPow10(otherScale - d_scale)) return mySign < 0 ? -1 : 1;
    } else if (otherScale < d_scale) {
        if (o.multPow10(d_scale - otherScale)) return mySign < 0 ? 1 : -1;
    }
    return mine.compare(o);
}

sqlValueBase* sqlDecimalValue::cloneType() const {
    // The copy has the type but not the value, and the caller receives a newly allocated object.
    return new (kPlace, __LINE__, 0u) sqlDecimalValue(query, d_precision, d_scale, getSQLType());
}

sqlValueBase* sqlDecimalValue::unionType(const sqlValueBase* other) const {
    if (!other->isNumber()) return nullptr;
    if (other->isFloat()) return other->unionType(this);
    int precision = d_precision, scale = d_scale, form = d_form;
    if (other->isDecimal()) {
        // Room for the integer digits of either and the scale of either;
        // at the largest precision the scale gives way.
        const sqlDecimalValue* d = static_cast<const sqlDecimalValue*>(other);
        // DECIMAL(10,2) with DECIMAL(8,5) needs 8 integer digits and scale 5, giving
        // DECIMAL(13,5). DECIMAL(31,0) with DECIMAL(10,10) would need 41 digits and becomes
        // DECIMAL(31,0).
        const int integerDigits = std::max(d_precision - d_scale, d->d_precision - d->d_scale);
        scale = std::max(d_scale, d->d_scale);
        precision = integerDigits + scale;
        if (precision > MaxPrecision) {
            precision = MaxPrecision;
            scale = std::max(0, MaxPrecision - integerDigits);
        }
        // Decimal has the higher enum value, so a mix of the two forms is described as DECIMAL.
        if (d->d_form > form) form = d->d_form;
    } else {
        int otherPrecision = other->getPrecision();
        if (otherPrecision > precision) precision = otherPrecision;
    }
    return new (kPlace, __LINE__, 0u) sqlDecimalValue(query, precision, scale, SQLType(form));
}

int sqlDecimalValue::isAssignableFrom(const sqlValueBase* other) const {
    return sqlIsNumericSource(other);
}

int sqlDecimalValue::assign(const sqlValueBase* other) {
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    fcDecInt d;
    if (other->isDate()) {
        // A day number has scale 0 and must be scaled up before setDecimal, which expects this
        // value's scale. The other sources are asked for that scale directly through toDecimal.
        d = fcDecInt(long(ucDate::dayOfEpoch(other->getDate())));
        if (adjust(&d, 0, d_precision, d_scale, rounding())) return -1;
    } else if (!sqlIsNumericSource(other) || other->toDecimal(&d, d_scale)) {
        return -1;
    }
    return setDecimal(d);
}

// ---- arithmetic ----

int sqlDecimalValue::multiplyScaled(const fcDecInt& a, int s1, const fcDecInt& b, int s2,
                                    int keepScale, fcDecInt* out, int* outScale) {
    int r = s1 + s2;
    if (r <= kDigits) {
        fcDecInt p(a);
        if (p.multiply(b)) return -1;
        *out = p;
        *outScale = r;
        return 0;
    }
    // The scale passes what one fcDecInt carries: form the exact product in
    // double width and keep one digit beyond keepScale, the only dropped
    // digit that rounding half away from zero reads.
    char da[kDigits], db[kDigits];
    int na = digitsOf(a, da), nb = digitsOf(b, db);
    // Schoolbook multiplication, most significant cell first. A cell sums at most 36 products of
    // 81, so carries can wait until all products are added. The carry pass then runs from the
    // right and leaves one decimal digit in each cell.
    int wide[2 * kDigits] = {};
    for (int i = na - 1; i >= 0; i--)
        for (int j = nb - 1; j >= 0; j--) wide[i + j + 1] += da[i] * db[j];
    for (int k = na + nb - 1; k > 0; k--) {
        wide[k - 1] += wide[k] / 10;
        wide[k] %= 10;
    }
    int total = na + nb;
    // With scales 20 and 20 and keepScale 10, r is 40 and the last 29 digits go. keep can be zero
    // or negative for a tiny product; then no digit is copied and the result is zero.
    int keep = total - (r - (keepScale + 1));  // digits left at scale keepScale + 1
    int first = 0;
    while (first < keep && wide[first] == 0) first++;
    if (keep - first > kDigits) return -1;  // too large for any precision
    char kept[kDigits];
    int nk = 0;
    for (int k = first; k < keep; k++) kept[nk++] = char(wide[k]);
    fcDecInt p;
    if (p.fromBCDStr(kept, nk, a.getSign() * b.getSign())) return -1;
    *out = p;
    *outScale = keepScale + 1;
    return 0;
}

// Long division on digit strings. r starts as the scale of the plain integer quotient and grows by
// one for each zero brought down after the dividend's digits run out. 1 / 8 yields the digits 1,
// 2, 5 while r goes from 0 to 3, so 0.125. The divisor must not be zero.
int sqlDecimalValue::divideScaled(const fcDecInt& a, int s1, const fcDecInt& b, int s2,
                                  fcDecInt* out, int* outScale) {
    char da[kDigits], db[kDigits];
    int na = digitsOf(a, da), nb = digitsOf(b, db);
    int r = s1 - s2;
    // The remainder stays below 10 times the divisor: at most nb + 1 digits.
    char rem[kDigits + 2], quot[kDigits];
    int take = na < nb ? na : nb;
    memcpy(rem, da, size_t(take));
    int nr = take, nq = 0, next = take;
    for (;;) {
        int q = 0;
        while (fcDecInt::compareBCDStr(rem, nr, db, nb) >= 0) {
            nr = fcDecInt::subtractBCDStr(rem, nr, db, nb);
            q++;
        }
        // Zeros ahead of the first nonzero quotient digit are skipped, so they use up none of the
        // 36 places.
        if (q || nq) quot[nq++] = char(q);
        // Stops at 36 fraction digits, at 36 quotient digits, or when the division comes out even
        // with the dividend used up.
        if (r >= kDigits || nq >= kDigits || (nr == 0 && next == na)) break;
        if (next < na) {
            // A zero is not brought down into an empty remainder, which keeps the remainder free
            // of leading zeros for the length-based comparison.
            if (nr || da[next]) rem[nr++] = da[next];
            next++;
        } else {
            rem[nr++] = 0;
            r++;
        }
    }
    fcDecInt quotient;
    if (quotient.fromBCDStr(quot, nq, a.getSign() * b.getSign())) return -1;
    // The divisor had more fraction digits than the dividend, and the division ended before r
    // reached 0. 6 / 0.02 gives quotient 3 with r = -2, hence 300 at scale 0.
    if (r < 0) {
        if (quotient.multPow10(-r)) return -1;
        r = 0;
    }
    *out = quotient;
    *outScale = r;
    return 0;
}

// The result takes this object's precision and scale, not those of the operands. Since x and y are
// copies and d_value is stored last, a or b may be this object itself.
int sqlDecimalValue::math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) {
    if (!a->isNumber() || !b->isNumber()) return -1;
    // Floating-point operands enter with six fraction digits.
    int s1 = a->isFloat() ? 6 : a->getScale();
    int s2 = b->isFloat() ? 6 : b->getScale();
    fcDecInt x, y;
    if (a->toDecimal(&x, s1) || b->toDecimal(&y, s2)) return -1;
    fcDecInt result;
    int r;
    switch (op) {
        case SQL::MathAdd:
        case SQL::MathSubtract:
            // Sums need a common scale, the larger of the two: 1.5 + 2.25 is computed as 150 + 225
            // = 375 at scale 2.
            if (s1 < s2 && x.multPow10(s2 - s1)) return -1;
            if (s2 < s1 && y.multPow10(s1 - s2)) return -1;
            r = s1 > s2 ? s1 : s2;
            if (op == SQL::MathAdd ? x.add(y) : x.subtract(y)) return -1;
            result = x;
            break;
        case SQL::MathMultiply:
            if (multiplyScaled(x, s1, y, s2, d_scale, &result, &r)) return -1;
            break;
        case SQL::MathDivide:
            // Division by zero has its own return code, 1, apart from -1 for other failures. It
            // must be caught here because the subtraction loop in divideScaled would not end with
            // a zero divisor.
            if (y.getSign() == 0) return 1;
            if (x.getSign() == 0) {
                r = 0;
            } else if (divideScaled(x, s1, y, s2, &result, &r)) {
                return -1;
            }
            break;
        default:  // no remainder of decimals
            return -1;
    }
    // The exact or longer result is cut to the target scale here: 1 / 8 arrives as 125 at scale 3
    // and is stored at scale 2 as 13 with rounding, 12 without.
    if (adjust(&result, r, d_precision, d_scale, rounding())) return -1;
    d_value = result;
    isNull = 0;
    return 0;
}
