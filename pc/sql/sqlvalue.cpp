// The value model's shared part: binding to the query, the answers of
// sqlValueBase for operations a class does not support, testCompare, and
// the factory that makes a value from a column's declared type.
#include "pc/sql/sqlvalue.h"

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvdecimal.h"
#include "pc/sql/sqlvenum.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlvinterval.h"

// Gives typed SQL values a common life cycle and fallback answers for operations a class lacks.
// Constructing a value registers it with its query and keeps the slot it gets; destroying it hands
// that slot back, so the query has to outlive its values. Derived classes override what they
// support, and the rest report -1 or a neutral value without changing the object. testCompare
// turns the virtual compare into a three-valued truth, the Into methods run the virtual text
// output into a caller's buffer, and create leads from a data type code to a concrete class.
sqlValue::~sqlValue() = default;

sqlValueBase::sqlValueBase(sqlQueryRep* q, Type kind, CompClass cls)
    : sqlValue(kind), query(q), bindIndex(-1), compClass(cls) {
    // The derived part is not constructed yet, so during this call a virtual call on the value
    // would not reach the derived class.
    bindIndex = query->bindValue(this);
}

// Runs after the derived destructor, so only the base part is still alive while the slot is
// released.
sqlValueBase::~sqlValueBase() { query->unbindValue(bindIndex); }

// ---- settings of the owning query ----

int sqlValueBase::rounding() const { return query->rounding; }
SQL::DateTimeFormat sqlValueBase::dateTimeFormat() const {
    return SQL::DateTimeFormat(query->dateTimeFormat);
}
sqlDatabase* sqlValueBase::database() const { return query->database; }
const fcDate& sqlValueBase::currentDate() const { return query->currentDate; }

// ---- defaults: what a class that does not support an operation does ----

int sqlValueBase::getPrecision() const { return 0; }
int sqlValueBase::getScale() const { return 0; }

// A refused store changes neither the content nor isNull, so the caller has to look at the result
// to notice it.
int sqlValueBase::setBoolean(SQL::Boolean) { return -1; }
int sqlValueBase::setSmallInt(short) { return -1; }
int sqlValueBase::setInteger(int) { return -1; }
int sqlValueBase::setLargeInt(long) { return -1; }
int sqlValueBase::setDecimal(const fcDecInt&) { return -1; }
int sqlValueBase::setFloat(const double&) { return -1; }
int sqlValueBase::setChar(const char*, int) { return -1; }
int sqlValueBase::setDate(const fcDate&) { return -1; }
int sqlValueBase::setTime(const fcTime&) { return -1; }
int sqlValueBase::setTimestamp(const fcTimestamp&) { return -1; }
int sqlValueBase::setInterval(const fcDecInt&, SQL::IntervalUnit, int) { return -1; }
int sqlValueBase::setEnum(int) { return -1; }

// On -1 the output argument is not written; callers must not read it.
int sqlValueBase::toSmallInt(short*) const { return -1; }
int sqlValueBase::toInteger(int*) const { return -1; }
int sqlValueBase::toLargeInt(long*) const { return -1; }
int sqlValueBase::toFloat(double*) const { return -1; }
int sqlValueBase::toDecimal(fcDecInt*, int) const { return -1; }

// These getters have no way to report failure: a 0 from here looks like a stored 0. Check the kind
// before calling.
SQL::Boolean sqlValueBase::getBoolean() const { return SQL::Unknown; }
short sqlValueBase::getSmallInt() const { return 0; }
int sqlValueBase::getInteger() const { return 0; }
long sqlValueBase::getLargeInt() const { return 0; }
fcDecInt sqlValueBase::getDecimal() const { return fcDecInt(); }
double sqlValueBase::getFloat() const { return 0.0; }
const char* sqlValueBase::getCharPtr() const { return ""; }
int sqlValueBase::getCharLength() const { return 0; }
fcDate sqlValueBase::getDate() const { return fcDate(fcDate::minimum); }
fcTime sqlValueBase::getTime() const { return fcTime(fcDate::minimum); }
fcTimestamp sqlValueBase::getTimestamp() const { return fcTimestamp(fcDate::minimum); }
fcDecInt sqlValueBase::getInterval(SQL::IntervalUnit, int) const { return fcDecInt(); }
int sqlValueBase::getEnum() const { return -1; }
int sqlValueBase::getEnumType() const { return -1; }

int sqlValueBase::math(SQL::MathOp, const sqlValueBase*, const sqlValueBase*) { return -1; }
int sqlValueBase::negate() { return -1; }
int sqlValueBase::getSign() const { return -1; }
int sqlValueBase::intervalBetween(const sqlValueBase*, sqlValueBase*) const { return -1; }
int sqlValueBase::fromConcat(const char*, int, const char*, int) { return -1; }
int sqlValueBase::fromFold(const char*, int, SQL::FoldOp) { return -1; }
int sqlValueBase::fromHex(const char*, int) { return -1; }

// Together these defaults span the whole field range, YEAR down to SECOND.
SQL::DateTimeField sqlValueBase::getHighField() const { return SQL::YearField; }
SQL::DateTimeField sqlValueBase::getLowField() const { return SQL::SecondField; }
fcDecInt sqlValueBase::extractField(SQL::DateTimeField) const { return fcDecInt(); }

// The requested format is ignored and the class's ordinary text is written.
void sqlValueBase::formatDateTime(fcOutStream& os, SQL::DateTimeFormat) const { toChar(os); }

SQL::StringForm sqlValueBase::getForm() const { return SQL::FormVarChar; }
// Year is also a real qualifier (code 0), so test isInterval before relying on this.
SQL::IntervalUnit sqlValueBase::getIntervalUnit() const { return SQL::Year; }

// ---- comparison ----

SQL::Boolean sqlValueBase::testCompare(const sqlValueBase* other, SQL::CompareOp op) const {
    // compare answers -1 for a foreign class too, indistinguishable from
    // "less"; checking the classes first keeps that from becoming a truth.
    if (other->compClass != compClass) return SQL::Unknown;
    // Only the sign of c counts. For BOOLEAN, False (1) against True (2) gives -1, so OpLT holds
    // and OpGE does not. Two NULL BOOLEANs both hold 0 and would compare equal, so NULLs have to
    // be handled before this call.
    int c = compare(other);
    bool holds;
    switch (op) {
        case SQL::OpEQ: holds = c == 0; break;
        case SQL::OpNE: holds = c != 0; break;
        case SQL::OpLT: holds = c < 0; break;
        case SQL::OpGT: holds = c > 0; break;
        case SQL::OpLE: holds = c <= 0; break;
        case SQL::OpGE: holds = c >= 0; break;
        // CompareOp is an int enum, so a code such as 6 can arrive here; returning now also avoids
        // reading holds unset.
        default: return SQL::Unknown;
    }
    return holds ? SQL::True : SQL::False;
}

// ---- text into fixed buffers, for messages ----

namespace {
int finishBuffer(fcBufOutStream& os, char* buf, int size) {
    // Without room for even the terminator nothing is written, and the length is 0.
    if (size <= 0 || !buf) return 0;
    // The stream keeps one byte free, so position < size.
    buf[os.position] = '\0';
    // The terminator is not counted: "BOOLEAN" in an 8-byte buffer returns 7, with the NUL in the
    // last byte.
    return os.position;
}
}  // namespace

int sqlValueBase::describeTypeInto(char* buf, int size) const {
    fcBufOutStream os(buf, size);
    describeType(os);
    return finishBuffer(os, buf, size);
}

int sqlValueBase::toCharInto(char* buf, int size) const {
    fcBufOutStream os(buf, size);
    toChar(os);
    return finishBuffer(os, buf, size);
}

// ---- the factory ----

namespace {
const char* const kPlace = "pc/sql/sqlvalue";
}

// What precision and scale mean depends on the type; several cases ignore one or both.
sqlValueBase* sqlValueBase::create(sqlQueryRep* query, SQL::DataType type, int precision,
                                   int scale) {
    switch (type) {
        case SQL::DT_BOOLEAN: return new (kPlace, __LINE__, 0u) sqlBooleanValue(query);
        case SQL::DT_SMALLINT: return new (kPlace, __LINE__, 0u) sqlSmallIntValue(query);
        case SQL::DT_INTEGER: return new (kPlace, __LINE__, 0u) sqlIntegerValue(query);
        case SQL::DT_LARGEINT: return new (kPlace, __LINE__, 0u) sqlLargeIntValue(query);
        // DECIMAL and NUMERIC share one class, and the last argument keeps the declared name
        // apart.
        case SQL::DT_DECIMAL:
            return new (kPlace, __LINE__, 0u)
                sqlDecimalValue(query, precision, scale, sqlDecimalValue::Decimal);
        case SQL::DT_NUMERIC:
            return new (kPlace, __LINE__, 0u)
                sqlDecimalValue(query, precision, scale, sqlDecimalValue::Numeric);
        case SQL::DT_REAL: return new (kPlace, __LINE__, 0u) sqlFloatValue(query, sqlFloatValue::Real);
        case SQL::DT_FLOAT:
            return new (kPlace, __LINE__, 0u) sqlFloatValue(query, sqlFloatValue::Float);
        case SQL::DT_DOUBLE:
            return new (kPlace, __LINE__, 0u) sqlFloatValue(query, sqlFloatValue::Double);
        case SQL::DT_CHAR:
            return new (kPlace, __LINE__, 0u) sqlCharValue(query, precision, SQL::FormChar, -1);
        case SQL::DT_VARCHAR:
            return new (kPlace, __LINE__, 0u) sqlCharValue(query, precision, SQL::FormVarChar, -1);
        case SQL::DT_DATE: return new (kPlace, __LINE__, 0u) sqlDateValue(query);
        case SQL::DT_TIME: return new (kPlace, __LINE__, 0u) sqlTimeValue(query);
        case SQL::DT_TIMESTAMP: return new (kPlace, __LINE__, 0u) sqlTimestampValue(query);
        case SQL::DT_ENUMERATED:
            // An enumerated column declares its type code and value count.
            return new (kPlace, __LINE__, 0u) sqlEnumValue(query, precision, scale);
        // The interval codes have no case of their own, so they leave the switch here along with
        // unknown codes.
        default: break;
    }
    // Must come before the subtraction below: code 28 would give unit 14, past the 13 qualifiers
    // and outside the LSF table.
    if (!SQL::isIntervalType(type)) return nullptr;
    // DT_INTERVAL_DAY_TO_SECOND is 20, and 20 - 14 = 6, DayToSecond, which keeps scale as its
    // fraction digits. DT_INTERVAL_DAY_TO_HOUR gives 18 - 14 = 4, and its fraction is 0 whatever
    // scale was passed.
    SQL::IntervalUnit unit = SQL::intervalUnitOf(type);
    // Only the qualifiers that end in SECOND have fraction digits.
    int fraction = sqlIntervalValue::LSF[unit] == SQL::SecondField ? scale : 0;
    return new (kPlace, __LINE__, 0u) sqlIntervalValue(query, unit, precision, fraction);
}
