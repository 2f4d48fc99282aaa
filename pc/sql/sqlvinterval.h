// INTERVAL values: a signed duration with one of thirteen qualifiers, held
// as one packed fcDecInt (the leading field's count, two digits for each
// further field, then the fraction digits). Qualifiers convert through a
// count of the target's least significant field (normalise, then unitize);
// both run per file in policy conditions, so neither allocates.
#pragma once

#include "pc/sql/sqlvalue.h"

class sqlIntervalValue : public sqlValueBase {
public:
    // Precision clamped to 2..15; scale to 0..6 when the qualifier ends in
    // SECOND, else 0.
    sqlIntervalValue(sqlQueryRep* query, SQL::IntervalUnit unit, int precision, int scale);
    ~sqlIntervalValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    int getPrecision() const override;
    int getScale() const override;
    void nullify() override;
    int getCharWidth() const override;
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    // v is a packed value of qualifier unit with scale fraction digits.
    int setInterval(const fcDecInt& v, SQL::IntervalUnit unit, int scale) override;
    int toInteger(int* out) const override;
    int toLargeInt(long* out) const override;
    int toFloat(double* out) const override;
    fcDecInt getInterval(SQL::IntervalUnit unit, int scale) const override;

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
    SQL::DateTimeField getHighField() const override;
    SQL::DateTimeField getLowField() const override;
    fcDecInt extractField(SQL::DateTimeField field) const override;
    SQL::IntervalUnit getIntervalUnit() const override;

    // The qualifier from its most and least significant fields.
    static SQL::IntervalUnit formIntervalUnit(SQL::DateTimeField high, SQL::DateTimeField low);

    // Most and least significant field and comparison class per qualifier.
    static const SQL::DateTimeField MSF[SQL::IntervalUnitCount];
    static const SQL::DateTimeField LSF[SQL::IntervalUnitCount];
    static const CompClass CompClassOf[SQL::IntervalUnitCount];

    // Normalise: a packed value of unit (with scale fraction digits) as a
    // plain count of the routine's field (with toScale fraction digits for
    // seconds); 0 or -1. Indexed by the target's least significant field.
    typedef int (*Normalizer)(const fcDecInt& packed, SQL::IntervalUnit unit, int scale,
                              int toScale, int round, fcDecInt* count);
    static const Normalizer NormalizeTo[SQL::DateTimeFieldCount];
    // Unitize: a count of the target's least significant field (scale
    // fraction digits) packed into the fields of unit; 0 or -1.
    typedef int (*Unitizer)(const fcDecInt& count, SQL::IntervalUnit unit, int scale,
                            fcDecInt* packed);
    static const Unitizer UnitizeFrom[SQL::DateTimeFieldCount];
    // Leading-field text parsers, indexed by the qualifier's most
    // significant field: the packed digits, the finest field read and the
    // number of fraction digits; 0 or -1.
    typedef int (*TextParser)(const char* text, int len, fcDecInt* packed,
                              SQL::DateTimeField* finest, int* fractionDigits);
    static const TextParser FromChar[SQL::DateTimeFieldCount];

private:
    Int32 i_unit;         // SQL::IntervalUnit
    Int32 i_precision;    // digits of the leading field
    Int32 i_scale;        // fraction digits of the seconds
    Int32 i_totalDigits;  // precision + 2 * (MSF - LSF) + scale
    fcDecInt i_value;     // packed, signed; 0 while NULL
};
