// REAL, FLOAT and DOUBLE: one class holding a 64-bit double; the form only
// changes the type code and name. A stored value is 0.0 or a normal finite
// double (never subnormal or infinite), so every store checks the range.
// The widest numeric kind: it decides comparisons and results with others.
#pragma once

#include "pc/sql/sqlvalue.h"

class sqlFloatValue : public sqlValueBase {
public:
    enum SQLType { Real = 0, Float = 1, Double = 2 };

    sqlFloatValue(sqlQueryRep* query, SQLType form);
    ~sqlFloatValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    void nullify() override;
    int getCharWidth() const override;
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    int setFloat(const double& x) override;
    int toInteger(int* out) const override;
    int toLargeInt(long* out) const override;
    int toFloat(double* out) const override;
    double getFloat() const override;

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

    SQLType getSQLType() const { return SQLType(f_form); }

private:
    double f_value;  // 0.0 while NULL
    Int32 f_form;    // SQLType
};
