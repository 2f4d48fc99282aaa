// The SQL value model: sqlValue, the narrow interface through which host
// tables fill columns, and sqlValueBase, the full interface of every typed
// value (conversion, comparison, arithmetic, text forms, type algebra). A
// value carries its kind, a null flag and the query that owns it; it binds
// to the query at construction and unbinds at destruction. Failures are
// result codes (0, -1, and 1 for the warnings and zero divisors).
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fcdecint.h"
#include "pc/fc/fctime.h"
#include "pc/sql/sqltypes.h"

class fcOutStream;
class sqlQueryRep;
class sqlDatabase;

class sqlValue {
public:
    // One kind per class; the numeric kinds 1 - 5 are ordered by width.
    enum Type {
        BooleanType = 0,
        SmallIntType = 1,
        IntegerType = 2,
        LargeIntType = 3,
        DecimalType = 4,
        FloatType = 5,
        CharType = 6,  // CHAR and VARCHAR
        DateType = 7,
        TimeType = 8,
        TimestampType = 9,
        IntervalType = 10,
        EnumType = 11
    };

    virtual ~sqlValue();

    virtual void describeType(fcOutStream& os) const = 0;
    virtual SQL::DataType getDataType() const = 0;
    virtual int getPrecision() const = 0;
    virtual int getScale() const = 0;
    virtual void nullify() = 0;
    virtual int getCharWidth() const = 0;
    virtual int fromChar(const char* text, int len) = 0;
    virtual void toChar(fcOutStream& os) const = 0;
    virtual void toHex(fcOutStream& os) const = 0;
    virtual int setBoolean(SQL::Boolean b) = 0;
    virtual int setSmallInt(short v) = 0;
    virtual int setInteger(int v) = 0;
    virtual int setLargeInt(long v) = 0;
    virtual int setDecimal(const fcDecInt& d) = 0;
    virtual int setFloat(const double& x) = 0;
    virtual int setChar(const char* text, int len) = 0;
    virtual int setDate(const fcDate& d) = 0;
    virtual int setTime(const fcTime& t) = 0;
    virtual int setTimestamp(const fcTimestamp& ts) = 0;
    virtual int setInterval(const fcDecInt& v, SQL::IntervalUnit unit, int scale) = 0;
    virtual int setEnum(int ordinal) = 0;
    virtual int toInteger(int* out) const = 0;
    virtual int toLargeInt(long* out) const = 0;
    virtual int toFloat(double* out) const = 0;
    virtual SQL::Boolean getBoolean() const = 0;
    virtual short getSmallInt() const = 0;
    virtual int getInteger() const = 0;
    virtual long getLargeInt() const = 0;
    virtual fcDecInt getDecimal() const = 0;
    virtual double getFloat() const = 0;
    // Not NUL-terminated: read getCharLength() bytes.
    virtual const char* getCharPtr() const = 0;
    virtual int getCharLength() const = 0;
    virtual fcDate getDate() const = 0;
    virtual fcTime getTime() const = 0;
    virtual fcTimestamp getTimestamp() const = 0;
    virtual fcDecInt getInterval(SQL::IntervalUnit unit, int scale) const = 0;
    virtual int getEnum() const = 0;

    Type getType() const { return Type(valueType); }
    bool isNullValue() const { return isNull != 0; }

    UInt8 valueType;  // fixed at construction
    // 1 = NULL. Every value starts NULL; nullify sets it, every successful
    // store clears it. The engine reads and writes it directly.
    UInt8 isNull;

protected:
    explicit sqlValue(Type kind) : valueType(UInt8(kind)), isNull(1) {}
    sqlValue(const sqlValue&) = delete;
    sqlValue& operator=(const sqlValue&) = delete;
};

class sqlValueBase : public sqlValue {
public:
    // Only values of one class are comparable.
    enum CompClass {
        BooleanClass = 0,
        NumericClass = 1,  // kinds 1 - 5
        CharClass = 2,
        DateClass = 3,
        TimeClass = 4,
        TimestampClass = 5,
        YearMonthClass = 6,  // YEAR, YEAR TO MONTH, MONTH
        DayTimeClass = 7,    // the other ten qualifiers
        EnumClass = 8
    };

    ~sqlValueBase() override;

    // A new NULL value of the class the type code names, bound to query;
    // null for an unknown code or when memory is exhausted.
    static sqlValueBase* create(sqlQueryRep* query, SQL::DataType type, int precision, int scale);

    // Operations every class implements (pure here as in sqlValue):
    // describeType, getDataType, nullify, getCharWidth, fromChar, toChar, toHex.

    // Defaults for what a class does not support.
    int getPrecision() const override;
    int getScale() const override;
    int setBoolean(SQL::Boolean b) override;
    int setSmallInt(short v) override;
    int setInteger(int v) override;
    int setLargeInt(long v) override;
    int setDecimal(const fcDecInt& d) override;
    int setFloat(const double& x) override;
    int setChar(const char* text, int len) override;
    int setDate(const fcDate& d) override;
    int setTime(const fcTime& t) override;
    int setTimestamp(const fcTimestamp& ts) override;
    int setInterval(const fcDecInt& v, SQL::IntervalUnit unit, int scale) override;
    int setEnum(int ordinal) override;
    int toInteger(int* out) const override;
    int toLargeInt(long* out) const override;
    int toFloat(double* out) const override;
    SQL::Boolean getBoolean() const override;
    short getSmallInt() const override;
    int getInteger() const override;
    long getLargeInt() const override;
    fcDecInt getDecimal() const override;
    double getFloat() const override;
    const char* getCharPtr() const override;
    int getCharLength() const override;
    fcDate getDate() const override;
    fcTime getTime() const override;
    fcTimestamp getTimestamp() const override;
    fcDecInt getInterval(SQL::IntervalUnit unit, int scale) const override;
    int getEnum() const override;

    // Type algebra and comparison; every class implements these.
    virtual sqlValueBase* cloneType() const = 0;
    virtual sqlValueBase* unionType(const sqlValueBase* other) const = 0;
    virtual int isAssignableFrom(const sqlValueBase* other) const = 0;
    virtual int assign(const sqlValueBase* other) = 0;
    virtual int compare(const sqlValueBase* other) const = 0;
    virtual int getBinaryLength() const = 0;

    virtual int toSmallInt(short* out) const;
    virtual int toDecimal(fcDecInt* out, int scale) const;
    virtual int math(SQL::MathOp op, const sqlValueBase* a, const sqlValueBase* b);
    virtual int negate();
    virtual int getSign() const;
    virtual SQL::DateTimeField getHighField() const;
    virtual SQL::DateTimeField getLowField() const;
    virtual fcDecInt extractField(SQL::DateTimeField field) const;
    virtual int intervalBetween(const sqlValueBase* other, sqlValueBase* result) const;
    virtual void formatDateTime(fcOutStream& os, SQL::DateTimeFormat format) const;
    virtual int fromConcat(const char* a, int la, const char* b, int lb);
    virtual int fromFold(const char* text, int len, SQL::FoldOp op);
    virtual int fromHex(const char* digits, int len);
    virtual SQL::StringForm getForm() const;
    virtual int getEnumType() const;
    virtual SQL::IntervalUnit getIntervalUnit() const;

    // Truth of "this op other"; unknown when the comparison classes differ
    // or op is no operator. Null flags are not looked at.
    SQL::Boolean testCompare(const sqlValueBase* other, SQL::CompareOp op) const;

    int isBoolean() const { return valueType == BooleanType; }
    int isSmallInt() const { return valueType == SmallIntType; }
    int isInteger() const { return valueType == IntegerType; }
    int isLargeInt() const { return valueType == LargeIntType; }
    int isDecimal() const { return valueType == DecimalType; }
    int isFloat() const { return valueType == FloatType; }
    int isChar() const { return valueType == CharType; }
    int isDate() const { return valueType == DateType; }
    int isTime() const { return valueType == TimeType; }
    int isTimestamp() const { return valueType == TimestampType; }
    int isInterval() const { return valueType == IntervalType; }
    int isEnum() const { return valueType == EnumType; }
    int isExactNumber() const { return valueType >= SmallIntType && valueType <= DecimalType; }
    int isDateTime() const { return valueType >= DateType && valueType <= TimestampType; }
    int isNumber() const { return compClass == NumericClass; }
    int isYearMonthInterval() const { return compClass == YearMonthClass; }
    int isDayTimeInterval() const { return compClass == DayTimeClass; }

    CompClass getCompClass() const { return CompClass(compClass); }
    sqlQueryRep* getQuery() const { return query; }
    int getBindIndex() const { return bindIndex; }

    // The type description or the value's text into a fixed buffer of size
    // bytes (NUL-terminated, cut when longer); the length written. For
    // messages, which quote both within fixed widths.
    int describeTypeInto(char* buf, int size) const;
    int toCharInto(char* buf, int size) const;

protected:
    // Stores query, kind and class, starts NULL and binds to the query.
    sqlValueBase(sqlQueryRep* query, Type kind, CompClass compClass);

    // Settings of the owning query that the value types read.
    int rounding() const;                  // 1: drop digits by rounding
    SQL::DateTimeFormat dateTimeFormat() const;
    sqlDatabase* database() const;
    const fcDate& currentDate() const;     // CURRENT_DATE while open

    // True when other is numeric and of a wider kind than this value, so
    // that other decides compare and unionType for every numeric class.
    bool widerNumber(const sqlValueBase* other) const {
        return other->isNumber() && other->valueType > valueType;
    }

    sqlQueryRep* query;  // not owned; never null
    Int32 bindIndex;     // slot in the query's value registry
    Int32 compClass;     // CompClass, fixed at construction
};
