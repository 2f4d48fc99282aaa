// INTERVAL values. The packed fcDecInt holds the leading field's count, two
// digits per further field and the fraction digits, all with one sign.
// Changing qualifier normalises to a count of the target's least
// significant field, then unitizes that count into the target's fields.
// Both steps run per file (a timestamp difference against an interval
// literal), so they work in 128-bit integers on the stack: no allocation,
// and native divisions instead of decimal long divisions.
#include "pc/sql/sqlvinterval.h"

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/ucstring.h"
#include "pc/sql/sqlvdecimal.h"

using SQL::DateTimeField;
using SQL::IntervalUnit;

namespace {

constexpr int kMaxLeadingDigits = 15;
constexpr int kMaxFractionDigits = 6;
constexpr int kAdjustPrecision = 36;  // adjust caps it at its own limit

// Radix of each field below the leading one: in the packed form every
// field takes two digits; in a count it holds its units of the next finer
// field (60 seconds a minute, 60 minutes an hour, 24 hours a day, 12
// months a year).
constexpr int kPackedRadix[SQL::DateTimeFieldCount] = {100, 100, 100, 100, 100, 100};
constexpr int kCountRadix[SQL::DateTimeFieldCount] = {60, 60, 24, 0, 12, 0};

bool isDayTimeField(DateTimeField f) { return f <= SQL::DayField; }

// A field's value as a count of a finer field of its class.
long unitsOf(DateTimeField from, DateTimeField to) {
    long n = 1;
    for (int f = to; f < from; f++) n *= kCountRadix[f];
    return n;
}

// Counts are moved between qualifiers in 128-bit integers, which hold
// every 36-digit decimal integer: per file that costs a few native
// divisions where fcDecInt would run decimal long divisions. The limit of
// 36 digits is kept exactly, so results and overflows match fcDecInt's.
__extension__ typedef __int128 Wide;
constexpr Wide kWideLimit = Wide(1000000000000000000L) * 1000000000000000000L;  // 10^36

Wide pow10Wide(int n) {
    Wide p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

Wide magnitude(Wide v) { return v < 0 ? -v : v; }

bool fitsLong(Wide v) {
    return v >= Wide(-9223372036854775807L - 1) && v <= Wide(9223372036854775807L);
}

Wide toWide(const fcDecInt& d) {
    if (d.fitsInInt64()) return d.toInt64();
    char digits[fcDecInt::kDigits];
    const int n = d.toBCDStr(digits, fcDecInt::kDigits, 0);
    Wide v = 0;
    for (int i = 0; i < n; i++) v = v * 10 + digits[i];
    return d.getSign() < 0 ? -v : v;
}

int fromWide(Wide v, fcDecInt* out) {
    if (magnitude(v) >= kWideLimit) return -1;
    if (fitsLong(v)) {
        *out = fcDecInt(long(v));
        return 0;
    }
    char digits[fcDecInt::kDigits];
    Wide m = magnitude(v);
    for (int i = fcDecInt::kDigits - 1; i >= 0; i--, m /= 10) digits[i] = char(m % 10);
    return out->fromBCDStr(digits, fcDecInt::kDigits, v < 0 ? -1 : 1);
}

// a * factor, or -1 past 36 digits.
int multiplyBy(Wide* a, Wide factor) {
    Wide product;
    if (__builtin_mul_overflow(*a, factor, &product) || magnitude(product) >= kWideLimit) return -1;
    *a = product;
    return 0;
}

// a + b, or -1 past 36 digits; both operands are below 10^36.
int addTo(Wide* a, Wide b) {
    if (magnitude(*a + b) >= kWideLimit) return -1;
    *a += b;
    return 0;
}

// The fields of a packed value: field[f] for f from LSF to MSF (the
// leading one holds the rest), each with the value's sign, and the
// fraction digits.
struct Fields {
    Wide field[SQL::DateTimeFieldCount];
    Wide fraction;
};

// Splits a packed value or a count into its fraction and fields, each with
// the value's sign; the leading field takes the rest. Dividing by
// constants is cheap in 64 bits and a library call in 128, so values that
// fit 64 bits (every practical interval) split in 64 bits.
template <class T>
void splitIn(T rest, DateTimeField msf, DateTimeField lsf, T fractionUnit, const int* radix,
             Fields* out) {
    out->fraction = rest % fractionUnit;
    rest /= fractionUnit;
    for (int f = lsf; f < msf; f++) {
        out->field[f] = rest % radix[f];
        rest /= radix[f];
    }
    out->field[msf] = rest;
}

void split(Wide value, DateTimeField msf, DateTimeField lsf, int scale, const int* radix,
           Fields* out) {
    const Wide fractionUnit = pow10Wide(scale);
    if (fitsLong(value) && scale <= 18)
        splitIn<long>(long(value), msf, lsf, long(fractionUnit), radix, out);
    else
        splitIn<Wide>(value, msf, lsf, fractionUnit, radix, out);
}

// The count of target fields in a packed value of unit (scale fraction
// digits), with toScale fraction digits when the target is SECOND. Finer
// fields are dropped (truncation); only the seconds' fraction is brought
// to the new scale by the query's rounding mode.
int normalizeWide(DateTimeField target, const fcDecInt& packed, IntervalUnit unit, int scale,
                  int toScale, int round, Wide* count) {
    if (int(unit) < 0 || int(unit) >= SQL::IntervalUnitCount || scale < 0 ||
        scale >= fcDecInt::kDigits || toScale < 0 || toScale >= fcDecInt::kDigits)
        return -1;
    const DateTimeField msf = sqlIntervalValue::MSF[unit], lsf = sqlIntervalValue::LSF[unit];
    if (isDayTimeField(msf) != isDayTimeField(target)) return -1;
    if (lsf != SQL::SecondField) scale = 0;
    if (target != SQL::SecondField) toScale = 0;

    const Wide value = toWide(packed);
    Fields parts;
    split(value, msf, lsf, scale, kPackedRadix, &parts);
    // The seconds and their fraction are added last, at the new scale; the
    // other fields are summed from the leading one down to the finest that
    // counts, by Horner's rule in units of the last field added.
    const bool withSeconds = target == SQL::SecondField && lsf == SQL::SecondField;
    DateTimeField finest = msf < target ? msf : (lsf > target ? lsf : target);
    if (withSeconds) finest = SQL::MinuteField;
    Wide acc = 0;
    for (int f = msf; f >= finest && f >= lsf; f--)
        if ((f != msf && multiplyBy(&acc, kCountRadix[f])) || addTo(&acc, parts.field[f]))
            return -1;

    if (finest > target && msf >= finest) {
        if (multiplyBy(&acc, unitsOf(finest, target))) return -1;
    } else if (finest < target) {
        acc /= unitsOf(target, finest);  // a count of a finer unit: truncated
    }
    if (target == SQL::SecondField) {
        if (multiplyBy(&acc, pow10Wide(toScale))) return -1;
        if (withSeconds) {
            Wide secs = msf == SQL::SecondField
                            ? value
                            : parts.field[SQL::SecondField] * pow10Wide(scale) + parts.fraction;
            if (toScale >= scale) {
                // More fraction digits: exact, nothing to round.
                if (multiplyBy(&secs, pow10Wide(toScale - scale))) return -1;
            } else {
                fcDecInt d;
                if (fromWide(secs, &d) ||
                    sqlDecimalValue::adjust(&d, scale, kAdjustPrecision, toScale, round))
                    return -1;
                secs = toWide(d);
            }
            if (addTo(&acc, secs)) return -1;
        }
    }
    *count = acc;
    return 0;
}

// A count of unit's least significant field (scale fraction digits)
// packed into unit's fields; remainders keep the count's sign.
int unitizeWide(DateTimeField lsfOfCount, Wide count, IntervalUnit unit, int scale,
                fcDecInt* packed) {
    if (int(unit) < 0 || int(unit) >= SQL::IntervalUnitCount || scale < 0 ||
        scale >= fcDecInt::kDigits)
        return -1;
    const DateTimeField msf = sqlIntervalValue::MSF[unit], lsf = sqlIntervalValue::LSF[unit];
    if (lsf != lsfOfCount) return -1;
    if (msf == lsf) return fromWide(count, packed);
    if (lsf != SQL::SecondField) scale = 0;
    Fields parts;
    split(count, msf, lsf, scale, kCountRadix, &parts);
    Wide out = parts.field[msf];
    for (int f = msf - 1; f >= lsf; f--)
        if (multiplyBy(&out, 100) || addTo(&out, parts.field[f])) return -1;
    if (multiplyBy(&out, pow10Wide(scale)) || addTo(&out, parts.fraction)) return -1;
    return fromWide(out, packed);
}

// A packed value of one qualifier and scale as a packed value of another.
int convert(const fcDecInt& packed, IntervalUnit fromUnit, int fromScale, IntervalUnit toUnit,
            int toScale, int round, fcDecInt* out) {
    if (int(toUnit) < 0 || int(toUnit) >= SQL::IntervalUnitCount) return -1;
    const DateTimeField lsf = sqlIntervalValue::LSF[toUnit];
    Wide count;
    return normalizeWide(lsf, packed, fromUnit, fromScale, toScale, round, &count) ||
                   unitizeWide(lsf, count, toUnit, toScale, out)
               ? -1
               : 0;
}

template <DateTimeField F>
int normalizeToField(const fcDecInt& packed, IntervalUnit unit, int scale, int toScale, int round,
                     fcDecInt* count) {
    Wide c;
    return normalizeWide(F, packed, unit, scale, toScale, round, &c) ? -1 : fromWide(c, count);
}

template <DateTimeField F>
int unitizeFromField(const fcDecInt& count, IntervalUnit unit, int scale, fcDecInt* packed) {
    return unitizeWide(F, toWide(count), unit, scale, packed);
}

// ---- text of an interval ----

// Reads a text from left to right, building the packed magnitude; the
// sign, written before the leading field only, applies to the whole value.
struct TextReader {
    const char* text;
    int len;
    int pos;
    bool negative;
    fcDecInt packed;
    DateTimeField finest;
    int fractionDigits;

    bool atEnd() const { return pos >= len; }
    bool take(char c) {
        if (pos < len && text[pos] == c) {
            pos++;
            return true;
        }
        return false;
    }
    int digitsAhead() const {
        int n = 0;
        while (pos + n < len && text[pos + n] >= '0' && text[pos + n] <= '9') n++;
        return n;
    }

    // Optional sign, then one or more digits with at most 15 significant.
    int leading(DateTimeField field) {
        if (take('-'))
            negative = true;
        else
            take('+');
        int n = digitsAhead();
        if (n == 0) return -1;  // a sign alone, or no number at all
        const char* d = text + pos;
        pos += n;
        while (n > 0 && *d == '0') d++, n--;
        if (n > kMaxLeadingDigits) return -1;
        char digits[kMaxLeadingDigits];
        for (int i = 0; i < n; i++) digits[i] = char(d[i] - '0');
        if (packed.fromBCDStr(digits, n, 1)) return -1;
        finest = field;
        return 0;
    }

    // A subordinate field: one or two digits, at most max, appended as two.
    int subordinate(DateTimeField field, int max) {
        int n = digitsAhead();
        if (n < 1 || n > 2) return -1;
        int v = text[pos] - '0';
        if (n == 2) v = v * 10 + (text[pos + 1] - '0');
        pos += n;
        if (v > max) return -1;
        return appendDigits(2, v, field);
    }

    int appendDigits(int count, int value, DateTimeField field) {
        if (packed.multPow10(count) || packed.add(fcDecInt(value))) return -1;
        finest = field;
        return 0;
    }

    // The rest of the text after '.': all digits, of which six count.
    int fraction() {
        int n = digitsAhead();
        if (pos + n != len) return -1;
        const int keep = n < kMaxFractionDigits ? n : kMaxFractionDigits;
        int v = 0;
        for (int i = 0; i < keep; i++) v = v * 10 + (text[pos + i] - '0');
        pos = len;
        if (keep > 0 && appendDigits(keep, v, SQL::SecondField)) return -1;
        fractionDigits = keep;
        return 0;
    }

    // What may follow a day-time field that has just been read.
    int after(DateTimeField field) {
        if (atEnd()) return 0;
        switch (field) {
            case SQL::DayField:
                if (!take(' ') || subordinate(SQL::HourField, 23)) return -1;
                return after(SQL::HourField);
            case SQL::HourField:
                if (!take(':') || subordinate(SQL::MinuteField, 59)) return -1;
                return after(SQL::MinuteField);
            case SQL::MinuteField:
                if (!take(':') || subordinate(SQL::SecondField, 59)) return -1;
                return after(SQL::SecondField);
            case SQL::SecondField:
                return take('.') ? fraction() : -1;
            default:
                return -1;
        }
    }
};

int parseWith(DateTimeField leadingField, const char* text, int len, fcDecInt* packed,
              DateTimeField* finest, int* fractionDigits) {
    TextReader r{text, len, 0, false, fcDecInt(), leadingField, 0};
    if (!text || len <= 0 || r.leading(leadingField)) return -1;
    switch (leadingField) {
        case SQL::YearField:
            // Months of one or two digits; whatever follows them is ignored.
            if (r.take('-')) {
                if (r.subordinate(SQL::MonthField, 11)) return -1;
            } else if (!r.atEnd()) {
                return -1;
            }
            break;
        case SQL::MonthField:
            break;  // whatever follows the digits is ignored
        default:
            if (r.after(leadingField)) return -1;
            break;
    }
    if (r.negative) r.packed.negate();
    *packed = r.packed;
    *finest = r.finest;
    *fractionDigits = r.fractionDigits;
    return 0;
}

template <DateTimeField F>
int parseFromField(const char* text, int len, fcDecInt* packed, DateTimeField* finest,
                   int* fractionDigits) {
    return parseWith(F, text, len, packed, finest, fractionDigits);
}

}  // namespace

// ==== tables ====

const DateTimeField sqlIntervalValue::MSF[SQL::IntervalUnitCount] = {
    SQL::YearField,   SQL::YearField,   SQL::MonthField, SQL::DayField,  SQL::DayField,
    SQL::DayField,    SQL::DayField,    SQL::HourField,  SQL::HourField, SQL::HourField,
    SQL::MinuteField, SQL::MinuteField, SQL::SecondField};

const DateTimeField sqlIntervalValue::LSF[SQL::IntervalUnitCount] = {
    SQL::YearField,   SQL::MonthField,  SQL::MonthField, SQL::DayField,    SQL::HourField,
    SQL::MinuteField, SQL::SecondField, SQL::HourField,  SQL::MinuteField, SQL::SecondField,
    SQL::MinuteField, SQL::SecondField, SQL::SecondField};

const sqlValueBase::CompClass sqlIntervalValue::CompClassOf[SQL::IntervalUnitCount] = {
    YearMonthClass, YearMonthClass, YearMonthClass, DayTimeClass, DayTimeClass,
    DayTimeClass,   DayTimeClass,   DayTimeClass,   DayTimeClass, DayTimeClass,
    DayTimeClass,   DayTimeClass,   DayTimeClass};

const sqlIntervalValue::Normalizer sqlIntervalValue::NormalizeTo[SQL::DateTimeFieldCount] = {
    normalizeToField<SQL::SecondField>, normalizeToField<SQL::MinuteField>,
    normalizeToField<SQL::HourField>,   normalizeToField<SQL::DayField>,
    normalizeToField<SQL::MonthField>,  normalizeToField<SQL::YearField>};

const sqlIntervalValue::Unitizer sqlIntervalValue::UnitizeFrom[SQL::DateTimeFieldCount] = {
    unitizeFromField<SQL::SecondField>, unitizeFromField<SQL::MinuteField>,
    unitizeFromField<SQL::HourField>,   unitizeFromField<SQL::DayField>,
    unitizeFromField<SQL::MonthField>,  unitizeFromField<SQL::YearField>};

const sqlIntervalValue::TextParser sqlIntervalValue::FromChar[SQL::DateTimeFieldCount] = {
    parseFromField<SQL::SecondField>, parseFromField<SQL::MinuteField>,
    parseFromField<SQL::HourField>,   parseFromField<SQL::DayField>,
    parseFromField<SQL::MonthField>,  parseFromField<SQL::YearField>};

IntervalUnit sqlIntervalValue::formIntervalUnit(DateTimeField high, DateTimeField low) {
    switch (high) {
        case SQL::YearField:
            return low == SQL::YearField ? SQL::Year : SQL::YearToMonth;
        case SQL::MonthField:
            return SQL::Month;
        case SQL::DayField:
            return low == SQL::DayField      ? SQL::Day
                   : low == SQL::HourField   ? SQL::DayToHour
                   : low == SQL::MinuteField ? SQL::DayToMinute
                                             : SQL::DayToSecond;
        case SQL::HourField:
            return low == SQL::HourField     ? SQL::Hour
                   : low == SQL::MinuteField ? SQL::HourToMinute
                                             : SQL::HourToSecond;
        case SQL::MinuteField:
            return low == SQL::MinuteField ? SQL::Minute : SQL::MinuteToSecond;
        default:
            return SQL::Second;
    }
}

// ==== the value ====

namespace {
// A qualifier code out of range is taken as SECOND rather than indexing
// past the tables.
IntervalUnit validUnit(IntervalUnit unit) {
    return int(unit) >= 0 && int(unit) < SQL::IntervalUnitCount ? unit : SQL::Second;
}
}  // namespace

sqlIntervalValue::sqlIntervalValue(sqlQueryRep* q, IntervalUnit unit, int precision, int scale)
    : sqlValueBase(q, IntervalType, CompClassOf[validUnit(unit)]),
      i_unit(validUnit(unit)),
      i_precision(precision <= 1                   ? 2
                  : precision >= kMaxLeadingDigits ? kMaxLeadingDigits
                                                   : precision),
      i_scale(0),
      i_totalDigits(0),
      i_value() {
    if (LSF[i_unit] == SQL::SecondField)
        i_scale = scale < 0 ? 0 : scale > kMaxFractionDigits ? kMaxFractionDigits : scale;
    i_totalDigits = i_precision + 2 * (MSF[i_unit] - LSF[i_unit]) + i_scale;
}

sqlIntervalValue::~sqlIntervalValue() = default;

void sqlIntervalValue::describeType(fcOutStream& os) const {
    const DateTimeField msf = MSF[i_unit], lsf = LSF[i_unit];
    os << "INTERVAL " << SQL::DateTimeFieldName[msf] << "(" << int(i_precision);
    if (msf == lsf) {
        if (msf == SQL::SecondField) os << "," << int(i_scale);
        os << ")";
        return;
    }
    os << ") TO " << SQL::DateTimeFieldName[lsf];
    if (lsf == SQL::SecondField) os << "(" << int(i_scale) << ")";
}

SQL::DataType sqlIntervalValue::getDataType() const {
    return SQL::intervalDataType(IntervalUnit(i_unit));
}
int sqlIntervalValue::getPrecision() const { return i_precision; }
int sqlIntervalValue::getScale() const { return i_scale; }
SQL::DateTimeField sqlIntervalValue::getHighField() const { return MSF[i_unit]; }
SQL::DateTimeField sqlIntervalValue::getLowField() const { return LSF[i_unit]; }
SQL::IntervalUnit sqlIntervalValue::getIntervalUnit() const { return IntervalUnit(i_unit); }

int sqlIntervalValue::getCharWidth() const {
    int w = i_precision + 3 * (MSF[i_unit] - LSF[i_unit]) + 1;
    return i_scale > 0 ? w + i_scale + 1 : w;
}

int sqlIntervalValue::getBinaryLength() const { return (i_totalDigits + 2) / 2; }

void sqlIntervalValue::nullify() {
    i_value = fcDecInt();
    isNull = 1;
}

int sqlIntervalValue::fromChar(const char* text, int len) {
    if (!text) len = 0;
    const char* p = text;
    int n = ucString::trim(&p, len, ucString::trimBoth, ' ');
    fcDecInt packed;
    DateTimeField finest;
    int fractionDigits;
    if (FromChar[MSF[i_unit]](p, n, &packed, &finest, &fractionDigits)) return -1;
    // '5' is no DAY TO HOUR, and '5 03' no DAY.
    if (finest != LSF[i_unit]) return -1;
    // Fewer fraction digits: the rounding may carry into the seconds and on
    // through the fields ('1 23:59:59.9' with none is 2 00:00:00), which a
    // decimal rounding of the packed digits would not do.
    if (fractionDigits > i_scale) return setInterval(packed, IntervalUnit(i_unit), fractionDigits);
    if (sqlDecimalValue::adjust(&packed, fractionDigits, i_totalDigits, i_scale, rounding()))
        return -1;
    return setInterval(packed, IntervalUnit(i_unit), i_scale);
}

void sqlIntervalValue::toChar(fcOutStream& os) const {
    char d[fcDecInt::kDigits];
    i_value.toBCDStr(d, fcDecInt::kDigits, 1);
    char out[fcDecInt::kDigits * 2 + 2];
    int k = 0;
    if (i_value.getSign() < 0) out[k++] = '-';
    int pos = fcDecInt::kDigits - i_totalDigits;
    const int leadEnd = pos + i_precision;
    while (pos < leadEnd - 1 && d[pos] == 0) pos++;
    while (pos < leadEnd) out[k++] = char('0' + d[pos++]);
    for (int f = MSF[i_unit] - 1; f >= LSF[i_unit]; f--) {
        out[k++] = f == SQL::MonthField ? '-' : f == SQL::HourField ? ' ' : ':';
        out[k++] = char('0' + d[pos++]);
        out[k++] = char('0' + d[pos++]);
    }
    if (i_scale > 0) {
        out[k++] = '.';
        for (int i = 0; i < i_scale; i++) out[k++] = char('0' + d[pos++]);
    }
    os.write(out, k);
}

void sqlIntervalValue::toHex(fcOutStream& os) const {
    unsigned char packed[fcDecInt::kPackedBytes];
    os.writeHex(i_value.toPacked(packed), fcDecInt::kPackedBytes);
}

int sqlIntervalValue::setInterval(const fcDecInt& v, IntervalUnit unit, int scale) {
    fcDecInt packed(v);
    if ((unit != i_unit || scale != i_scale) &&
        convert(v, unit, scale, IntervalUnit(i_unit), i_scale, rounding(), &packed))
        return -1;
    if (packed.getLength() > i_totalDigits) return -1;
    i_value = packed;
    isNull = 0;
    return 0;
}

fcDecInt sqlIntervalValue::getInterval(IntervalUnit unit, int scale) const {
    if (unit == i_unit && scale == i_scale) return i_value;
    fcDecInt packed;
    // A count that cannot be expressed (another class) reads as 0.
    if (convert(i_value, IntervalUnit(i_unit), i_scale, unit, scale, rounding(), &packed))
        return fcDecInt();
    return packed;
}

int sqlIntervalValue::toDecimal(fcDecInt* out, int scale) const {
    fcDecInt d(i_value);
    if (sqlDecimalValue::adjust(&d, i_scale, kAdjustPrecision, scale, rounding())) return -1;
    *out = d;
    return 0;
}

int sqlIntervalValue::toLargeInt(long* out) const {
    fcDecInt d(i_value);
    if (i_scale > 0 && sqlDecimalValue::adjust(&d, i_scale, kAdjustPrecision, 0, rounding()))
        return -1;
    if (!d.fitsInInt64()) return -1;
    *out = d.toInt64();
    return 0;
}

int sqlIntervalValue::toInteger(int* out) const {
    long v;
    if (toLargeInt(&v) || v < -2147483647L - 1 || v > 2147483647L) return -1;
    *out = int(v);
    return 0;
}

int sqlIntervalValue::toSmallInt(short* out) const {
    long v;
    if (toLargeInt(&v) || v < -32768 || v > 32767) return -1;
    *out = short(v);
    return 0;
}

int sqlIntervalValue::toFloat(double* out) const {
    *out = sqlDecimalValue::decimal2Float(i_value, i_scale);
    return 0;
}

sqlValueBase* sqlIntervalValue::cloneType() const {
    return new (__FILE__, __LINE__, 0u)
        sqlIntervalValue(query, IntervalUnit(i_unit), i_precision, i_scale);
}

sqlValueBase* sqlIntervalValue::unionType(const sqlValueBase* other) const {
    if (!other || !other->isInterval() || other->getCompClass() != compClass) return nullptr;
    const sqlIntervalValue* o = static_cast<const sqlIntervalValue*>(other);
    const DateTimeField high = MSF[i_unit] > MSF[o->i_unit] ? MSF[i_unit] : MSF[o->i_unit];
    const DateTimeField low = LSF[i_unit] < LSF[o->i_unit] ? LSF[i_unit] : LSF[o->i_unit];
    return new (__FILE__, __LINE__, 0u)
        sqlIntervalValue(query, formIntervalUnit(high, low),
                         i_precision > o->i_precision ? i_precision : o->i_precision,
                         i_scale > o->i_scale ? i_scale : o->i_scale);
}

int sqlIntervalValue::isAssignableFrom(const sqlValueBase* other) const {
    if (!other) return 0;
    if (other->isInterval()) return other->getCompClass() == compClass;
    if (other->isNumber() || other->isEnum()) return MSF[i_unit] == LSF[i_unit];
    return other->isChar();
}

int sqlIntervalValue::assign(const sqlValueBase* other) {
    if (!other) return -1;
    if (other->isInterval()) {
        if (other->getCompClass() != compClass) return -1;
        const sqlIntervalValue* o = static_cast<const sqlIntervalValue*>(other);
        return setInterval(o->i_value, IntervalUnit(o->i_unit), o->i_scale);
    }
    if (other->isNumber() || other->isEnum()) {
        // A plain number is a count of the one field; 5 of what, for DAY TO HOUR?
        if (MSF[i_unit] != LSF[i_unit]) return -1;
        fcDecInt d;
        if (other->toDecimal(&d, i_scale)) return -1;
        return setInterval(d, IntervalUnit(i_unit), i_scale);
    }
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    return -1;
}

int sqlIntervalValue::compare(const sqlValueBase* other) const {
    if (!other || !other->isInterval() || other->getCompClass() != compClass) return -1;
    const sqlIntervalValue* o = static_cast<const sqlIntervalValue*>(other);
    // The common case: both sides of one type compare as packed integers.
    if (o->i_unit == i_unit && o->i_scale == i_scale) return i_value.compare(o->i_value);
    // Both as counts of the finer field at the larger scale: nothing is
    // dropped, so the rounding mode plays no part.
    const DateTimeField finer = LSF[i_unit] < LSF[o->i_unit] ? LSF[i_unit] : LSF[o->i_unit];
    const int scale = i_scale > o->i_scale ? i_scale : o->i_scale;
    Wide a, b;
    if (normalizeWide(finer, i_value, IntervalUnit(i_unit), i_scale, scale, 0, &a) ||
        normalizeWide(finer, o->i_value, IntervalUnit(o->i_unit), o->i_scale, scale, 0, &b))
        return -1;
    return a < b ? -1 : a > b ? 1 : 0;
}

int sqlIntervalValue::math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) {
    if (!a || !b || !a->isInterval() || a->getCompClass() != compClass) return -1;
    const DateTimeField lsf = LSF[i_unit];
    const int round = rounding();
    const sqlIntervalValue* left = static_cast<const sqlIntervalValue*>(a);
    Wide count;
    if (normalizeWide(lsf, left->i_value, IntervalUnit(left->i_unit), left->i_scale, i_scale, round,
                      &count))
        return -1;
    switch (op) {
        case SQL::MathAdd:
        case SQL::MathSubtract: {
            if (!b->isInterval() || b->getCompClass() != compClass) return -1;
            const sqlIntervalValue* right = static_cast<const sqlIntervalValue*>(b);
            Wide r;
            if (normalizeWide(lsf, right->i_value, IntervalUnit(right->i_unit), right->i_scale,
                              i_scale, round, &r) ||
                addTo(&count, op == SQL::MathAdd ? r : -r))
                return -1;
            break;
        }
        case SQL::MathMultiply:
        case SQL::MathDivide: {
            fcDecInt n;
            if (!b->isNumber() || b->toDecimal(&n, 0)) return -1;
            const Wide factor = toWide(n);
            if (op == SQL::MathMultiply) {
                if (multiplyBy(&count, factor)) return -1;
            } else {
                if (factor == 0) return -1;
                count /= factor;  // truncated
            }
            break;
        }
        default:
            return -1;
    }
    fcDecInt packed;
    if (unitizeWide(lsf, count, IntervalUnit(i_unit), i_scale, &packed)) return -1;
    return setInterval(packed, IntervalUnit(i_unit), i_scale);
}

int sqlIntervalValue::negate() {
    if (!isNull) i_value.negate();
    return 0;
}

int sqlIntervalValue::getSign() const { return i_value.getSign(); }

fcDecInt sqlIntervalValue::extractField(DateTimeField field) const {
    const DateTimeField msf = MSF[i_unit], lsf = LSF[i_unit];
    if (field < lsf || field > msf) return fcDecInt();
    fcDecInt v(i_value), low;
    if (field == SQL::SecondField) {
        // The seconds with their fraction, read at the value's scale.
        if (msf == SQL::SecondField) return v;
        v.divPow10(2 + i_scale, &low);
        return low;
    }
    v.divPow10(2 * (field - lsf) + i_scale, nullptr);
    if (field == msf) return v;
    v.divPow10(2, &low);
    return low;
}
