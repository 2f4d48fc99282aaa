// ENUMERATED values: type code, ordinal and name, looked up through the
// query's host database. An unresolved value (type -1) learns its type from
// the first name stored; lookups go into locals and are committed only on
// success, so a refused name or ordinal leaves the value as it was.
#include "pc/sql/sqlvenum.h"

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/ucstring.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlvdecimal.h"

namespace {
// Source place of the allocations made here.
const char* const kPlace = "pc/sql/sqlvenum";
}  // namespace

// The base is built from q first, so database() can already be called here. The pointer it gives
// may be null, and the methods that look names up test it.
sqlEnumValue::sqlEnumValue(sqlQueryRep* q, int typeCode, int valueCount)
    : sqlValueBase(q, EnumType, EnumClass), e_database(database()), e_typeCode(typeCode),
      e_count(valueCount), e_name(), e_ordinal(-1) {}

sqlEnumValue::~sqlEnumValue() = default;

// ---- type properties ----

void sqlEnumValue::describeType(fcOutStream& os) const {
    os << "ENUMERATED(";
    if (e_typeCode == -1 || !e_database) {
        os << "Unresolved";
    } else {
        os << e_database->getEnumTypeName(e_typeCode);  // null writes nothing
    }
    os << ")";
}

SQL::DataType sqlEnumValue::getDataType() const { return SQL::DT_ENUMERATED; }
// The generic precision and scale slots carry the type code and the value count, so they say
// nothing about digits here.
int sqlEnumValue::getPrecision() const { return e_typeCode; }
int sqlEnumValue::getScale() const { return e_count; }
// The lookup takes no type code, so the width is not specific to this type.
int sqlEnumValue::getCharWidth() const {
    return e_database ? e_database->getMaxEnumValueLength() : 0;
}
int sqlEnumValue::getBinaryLength() const { return 4; }
int sqlEnumValue::getEnum() const { return e_ordinal; }
int sqlEnumValue::getEnumType() const { return e_typeCode; }

// The type code and count stay, so a type learned from an earlier name outlives a NULL.
void sqlEnumValue::nullify() {
    e_name.set(nullptr, 0);
    e_ordinal = -1;
    isNull = 1;
}

// ---- stores ----

int sqlEnumValue::setEnum(int ordinal) {
    if (ordinal < 0 || ordinal >= e_count || !e_database) return -1;
    const char* name = e_database->getEnumValueName(e_typeCode, ordinal);
    // An ordinal in range without a name still counts as stored, with "" as its name.
    e_name = name ? name : "";
    e_ordinal = ordinal;
    isNull = 0;
    return 0;
}

int sqlEnumValue::fromChar(const char* text, int len) {
    if (!e_database) return -1;
    const char* p = text;
    // Null text becomes length 0, whatever len says.
    int n = text ? ucString::trim(&p, len, ucString::trimBoth, ' ') : 0;
    int type = e_typeCode, count = e_count;
    // Runs only while the type is unknown; once learned, later names must belong to that same
    // type.
    if (type == -1 && !e_database->resolveEnumValueName(p, n, &type, &count)) return -1;
    int ordinal = e_database->getEnumOrdinal(type, p, n);
    if (ordinal < 0) return -1;
    e_typeCode = type;
    e_count = count;
    e_name.set(p, n);
    e_ordinal = ordinal;
    isNull = 0;
    return 0;
}

// Judges by kind alone: assign can still refuse an accepted source, for a different type code or
// an ordinal out of range.
int sqlEnumValue::isAssignableFrom(const sqlValueBase* other) const {
    return other->isEnum() || other->isNumber() || other->isInterval() || other->isChar();
}

int sqlEnumValue::assign(const sqlValueBase* other) {
    if (other->isEnum()) {
        const sqlEnumValue* o = static_cast<const sqlEnumValue*>(other);
        // With either code unknown the two cannot be matched, so the name decides: it is looked up
        // in this value's type, or resolves it.
        if (e_typeCode == -1 || o->e_typeCode == -1)
            return fromChar(o->e_name.c_str(), o->e_name.length());
        if (o->e_typeCode != e_typeCode) return -1;
        e_name = o->e_name;
        e_ordinal = o->e_ordinal;
        isNull = 0;
        return 0;
    }
    if (other->isNumber() || other->isInterval()) {
        int ordinal;
        // The source converts itself, then setEnum checks the range. A float 1.9 truncates to
        // ordinal 1; with a count of 3, the number 3 is refused.
        return other->toInteger(&ordinal) ? -1 : setEnum(ordinal);
    }
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    return -1;
}

// ---- conversions: the ordinal ----

int sqlEnumValue::toSmallInt(short* out) const {
    if (e_ordinal < -32768 || e_ordinal > 32767) return -1;
    *out = short(e_ordinal);
    return 0;
}
// Succeeds for NULL too, giving -1, so callers must test isNull themselves.
int sqlEnumValue::toInteger(int* out) const {
    *out = e_ordinal;
    return 0;
}
int sqlEnumValue::toLargeInt(long* out) const {
    *out = e_ordinal;
    return 0;
}
int sqlEnumValue::toFloat(double* out) const {
    *out = e_ordinal;
    return 0;
}
int sqlEnumValue::toDecimal(fcDecInt* out, int scale) const {
    return sqlDecimalValue::integerToDecimal(e_ordinal, scale, rounding(), out);
}

// ---- text forms ----

void sqlEnumValue::toChar(fcOutStream& os) const { os << e_name; }
void sqlEnumValue::toHex(fcOutStream& os) const { os << fcHexFmtModifier() << int(e_ordinal); }

// ---- comparison and type algebra ----

int sqlEnumValue::compare(const sqlValueBase* other) const {
    // Here -1 means "not comparable" as well as "less", so callers need to know the types match.
    // Order follows the ordinals, not the spelling of the names.
    if (!other->isEnum() || e_typeCode == -1 || other->getEnumType() != e_typeCode) return -1;
    int o = other->getEnum();
    return e_ordinal < o ? -1 : (e_ordinal > o ? 1 : 0);
}

// Copies the type only; the new value starts with ordinal -1 and no name.
sqlValueBase* sqlEnumValue::cloneType() const {
    return new (kPlace, __LINE__, 0u) sqlEnumValue(query, e_typeCode, e_count);
}

sqlValueBase* sqlEnumValue::unionType(const sqlValueBase* other) const {
    // Two unresolved values share code -1, so their union is another unresolved value.
    return other->isEnum() && other->getEnumType() == e_typeCode ? cloneType() : nullptr;
}
