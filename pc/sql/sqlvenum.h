// ENUMERATED: a value of an enumerated type that the host database defines;
// type code, ordinal and value name are looked up through sqlDatabase. A
// column value may start unresolved (type code -1) and learn its type from
// the first name stored into it.
#pragma once

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlvalue.h"

class sqlEnumValue : public sqlValueBase {
public:
    // The database is the query's; typeCode -1 means unresolved.
    sqlEnumValue(sqlQueryRep* query, int typeCode, int valueCount);
    ~sqlEnumValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    int getPrecision() const override;
    int getScale() const override;
    void nullify() override;
    int getCharWidth() const override;
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    int setEnum(int ordinal) override;
    int toInteger(int* out) const override;
    int toLargeInt(long* out) const override;
    int toFloat(double* out) const override;
    int getEnum() const override;

    sqlValueBase* cloneType() const override;
    sqlValueBase* unionType(const sqlValueBase* other) const override;
    int isAssignableFrom(const sqlValueBase* other) const override;
    int assign(const sqlValueBase* other) override;
    int compare(const sqlValueBase* other) const override;
    int getBinaryLength() const override;
    int toSmallInt(short* out) const override;
    int toDecimal(fcDecInt* out, int scale) const override;
    int getEnumType() const override;

    // The current value's name; "" while NULL.
    const fcString& getEnumName() const { return e_name; }
    int getValueCount() const { return e_count; }

private:
    sqlDatabase* e_database;  // the query's host database; not owned
    Int32 e_typeCode;         // -1 while unresolved
    Int32 e_count;            // ordinals 0 .. count - 1
    fcString e_name;          // "" while NULL
    Int32 e_ordinal;          // -1 while NULL
};
