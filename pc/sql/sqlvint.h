// The exact integer types SMALLINT (16 bits), INTEGER (32) and LARGEINT
// (64): one template holds what the three share, each class adds its own
// setter and getter. Text parsing trims blanks; arithmetic is overflow-
// checked and an unrepresentable result (including the minimum divided by
// -1) is -1, never a trap; division and remainder by zero give 1.
#pragma once

#include "pc/sql/sqlvalue.h"

// T is the stored type; SMALLINT and INTEGER compute in 32 bits (then
// range-check), LARGEINT in 64.
template <class T, sqlValue::Type Kind, SQL::DataType Code>
class sqlExactIntValue : public sqlValueBase {
public:
    ~sqlExactIntValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    int getPrecision() const override;
    int getScale() const override;
    void nullify() override;
    int getCharWidth() const override;
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    int toInteger(int* out) const override;
    int toLargeInt(long* out) const override;
    int toFloat(double* out) const override;

    sqlValueBase* cloneType() const override;
    sqlValueBase* unionType(const sqlValueBase* other) const override;
    int isAssignableFrom(const sqlValueBase* other) const override;
    int assign(const sqlValueBase* other) override;
    int compare(const sqlValueBase* other) const override;
    int getBinaryLength() const override;
    int toSmallInt(short* out) const override;
    int toDecimal(fcDecInt* out, int scale) const override;
    int math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b) override;
    int negate() override;
    int getSign() const override;

protected:
    explicit sqlExactIntValue(sqlQueryRep* query);
    // Stores v and clears NULL; 0.
    int store(T v);

    T i_value;  // 0 while NULL
};

// SMALLINT: range [-32768, 32767].
class sqlSmallIntValue : public sqlExactIntValue<Int16, sqlValue::SmallIntType, SQL::DT_SMALLINT> {
public:
    explicit sqlSmallIntValue(sqlQueryRep* query) : sqlExactIntValue(query) {}
    int setSmallInt(short v) override { return store(v); }
    short getSmallInt() const override { return i_value; }
};

// INTEGER: range [-2147483648, 2147483647].
class sqlIntegerValue : public sqlExactIntValue<Int32, sqlValue::IntegerType, SQL::DT_INTEGER> {
public:
    explicit sqlIntegerValue(sqlQueryRep* query) : sqlExactIntValue(query) {}
    int setInteger(int v) override { return store(v); }
    int getInteger() const override { return i_value; }
};

// LARGEINT: its text takes decimal digits only, so that all 64 bits count.
class sqlLargeIntValue : public sqlExactIntValue<Int64, sqlValue::LargeIntType, SQL::DT_LARGEINT> {
public:
    explicit sqlLargeIntValue(sqlQueryRep* query) : sqlExactIntValue(query) {}
    int setLargeInt(long v) override { return store(v); }
    long getLargeInt() const override { return i_value; }
};

// Whether v is one of the exact integer types (SMALLINT, INTEGER, LARGEINT).
inline bool sqlIsExactInt(const sqlValueBase* v) {
    const sqlValue::Type t = v->getType();
    return t == sqlValue::SmallIntType || t == sqlValue::IntegerType || t == sqlValue::LargeIntType;
}

// The value of an exact integer value that is not NULL, read without a
// virtual call. Only for values sqlIsExactInt accepts.
inline Int64 sqlExactIntOf(const sqlValueBase* v) {
    switch (v->getType()) {
        case sqlValue::SmallIntType:
            return static_cast<const sqlSmallIntValue*>(v)->sqlSmallIntValue::getSmallInt();
        case sqlValue::IntegerType:
            return static_cast<const sqlIntegerValue*>(v)->sqlIntegerValue::getInteger();
        default:
            return static_cast<const sqlLargeIntValue*>(v)->sqlLargeIntValue::getLargeInt();
    }
}
