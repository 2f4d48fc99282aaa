// BOOLEAN values: the three-valued truth, NULL exactly when unknown. The
// text form is read with fixed ASCII case rules rather than the C library's
// toupper, because the programs switch to the user's locale at start-up and
// a rule's meaning must not change with it.
#include "pc/sql/sqlvboolean.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/ucstring.h"

namespace {
// Source place of the allocations made here.
const char* const kPlace = "pc/sql/sqlvboolean";
}  // namespace

sqlBooleanValue::sqlBooleanValue(sqlQueryRep* q)
    : sqlValueBase(q, BooleanType, BooleanClass), b_value(SQL::Unknown) {}

sqlBooleanValue::~sqlBooleanValue() = default;

void sqlBooleanValue::describeType(fcOutStream& os) const { os << "BOOLEAN"; }
SQL::DataType sqlBooleanValue::getDataType() const { return SQL::DT_BOOLEAN; }
int sqlBooleanValue::getCharWidth() const { return 5; }
int sqlBooleanValue::getBinaryLength() const { return 1; }

void sqlBooleanValue::nullify() {
    b_value = SQL::Unknown;
    isNull = 1;
}

int sqlBooleanValue::fromChar(const char* text, int len) {
    const char* p = text;
    int n = text ? ucString::trim(&p, len, ucString::trimBoth, ' ') : 0;
    if (n > 5) return -1;
    char upper[5];
    for (int i = 0; i < n; i++) upper[i] = p[i] >= 'a' && p[i] <= 'z' ? char(p[i] - 'a' + 'A') : p[i];
    auto is = [&](const char* word) {
        return int(strlen(word)) == n && memcmp(upper, word, size_t(n)) == 0;
    };
    if (is("TRUE") || is("1")) return setBoolean(SQL::True);
    if (is("FALSE") || is("0")) return setBoolean(SQL::False);
    return -1;
}

void sqlBooleanValue::toChar(fcOutStream& os) const {
    if (b_value == SQL::True) os << "TRUE";
    else if (b_value == SQL::False) os << "FALSE";
}

void sqlBooleanValue::toHex(fcOutStream& os) const { os << fcHexFmtModifier() << int(b_value); }

int sqlBooleanValue::compare(const sqlValueBase* other) const {
    if (!other->isBoolean()) return -1;
    int o = other->getBoolean();
    return b_value < o ? -1 : (b_value > o ? 1 : 0);
}

sqlValueBase* sqlBooleanValue::cloneType() const {
    return new (kPlace, __LINE__, 0u) sqlBooleanValue(query);
}

sqlValueBase* sqlBooleanValue::unionType(const sqlValueBase* other) const {
    return other->isBoolean() ? cloneType() : nullptr;
}

int sqlBooleanValue::isAssignableFrom(const sqlValueBase* other) const {
    return other->isBoolean() || other->isChar();
}

int sqlBooleanValue::assign(const sqlValueBase* other) {
    if (other->isBoolean()) return setBoolean(other->getBoolean());
    if (other->isChar()) return fromChar(other->getCharPtr(), other->getCharLength());
    return -1;
}
