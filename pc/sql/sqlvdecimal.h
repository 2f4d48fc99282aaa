// DECIMAL and NUMERIC: up to 31 significant digits at a fixed scale, held
// as an fcDecInt scaled by 10^scale. Wherever digits are dropped the owning
// query's rounding flag decides between rounding half away from zero and
// truncation. The static helpers adjust, char2Decimal and decimal2Float are
// shared with the floating-point and interval types.
#pragma once

#include "pc/sql/sqlvalue.h"

class sqlDecimalValue : public sqlValueBase {
public:
    // Only getDataType, describeType and unionType look at the form.
    enum SQLType { Numeric = 0, Decimal = 1 };
    static constexpr int MaxPrecision = 31;
    static constexpr int MaxDigits = 36;  // of the working decimal integer

    // Precision clamped to 1 - 31, scale to 0 - precision.
    sqlDecimalValue(sqlQueryRep* query, int precision, int scale, SQLType form);
    ~sqlDecimalValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    int getPrecision() const override;
    int getScale() const override;
    void nullify() override;
    int getCharWidth() const override;
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    // d is already scaled to this value's scale.
    int setDecimal(const fcDecInt& d) override;
    int toInteger(int* out) const override;
    int toLargeInt(long* out) const override;
    int toFloat(double* out) const override;
    fcDecInt getDecimal() const override;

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

    SQLType getSQLType() const { return SQLType(d_form); }

    // Re-expresses *d from fromScale to toScale fraction digits (rounding
    // when round is set) and checks it against precision; 0 or -1.
    static int adjust(fcDecInt* d, int fromScale, int precision, int toScale, int round);
    // Parses a number text (sign, digits, point, exponent) into a decimal
    // integer and its scale; 0 or -1 (outputs written only on success).
    static int char2Decimal(const char* text, int len, fcDecInt* out, int* scale);
    // The value d / 10^scale as a double (from its 15 leading digits).
    static double decimal2Float(const fcDecInt& d, int scale);
    // An integer brought from scale 0 to scale (at most 31 digits); 0 or -1.
    // The integer and enumerated types convert through it.
    static int integerToDecimal(long v, int scale, int round, fcDecInt* out);

private:
    // Product and quotient of scaled operands with the scale of the result;
    // 0 or -1. A product of scale above 36 comes back cut to keepScale + 1
    // fraction digits, so that adjust to keepScale still rounds it exactly.
    static int multiplyScaled(const fcDecInt& a, int s1, const fcDecInt& b, int s2, int keepScale,
                              fcDecInt* out, int* outScale);
    static int divideScaled(const fcDecInt& a, int s1, const fcDecInt& b, int s2, fcDecInt* out,
                            int* outScale);

    Int32 d_precision;  // 1 - 31
    Int32 d_scale;      // 0 - precision
    Int32 d_form;       // SQLType
    fcDecInt d_value;   // the number times 10^scale; 0 while NULL
};

// What every numeric class's assign accepts: numbers, intervals, enumerated
// values (their ordinal), dates (their day number) and text.
int sqlIsNumericSource(const sqlValueBase* other);
