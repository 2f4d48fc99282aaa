// Stand-ins for the SQL engine's tests. FakeDatabase: a host without tables
// (every access answers -343, temporary tables -412) and with one enumerated
// type, COLOR (code 0) with the values RED, GREEN and BLUE (ordinals 0 - 2);
// type code 1 is deliberately unknown. StandInValue: a value of a chosen
// kind and class that implements only what sqlValueBase leaves pure, for
// tests that need a value without the behaviour of a real type.
#pragma once

#include <cstring>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlvalue.h"

class FakeDatabase : public sqlDatabase {
public:
    static constexpr int ColorType = 0;
    static constexpr int ColorCount = 3;
    static constexpr const char* ColorName = "COLOR";
    static constexpr const char* Colors[ColorCount] = {"RED", "GREEN", "BLUE"};

    const char* getCatalogSchemaName() override { return "SYSCAT"; }
    int getMaxIdentifierLength() override { return 250; }
    int getMaxCharLength(SQL::StringForm form) override {
        return form == SQL::FormVarChar ? 16384 : 255;
    }
    int getMaxAuthIdLength() override { return 64; }
    int accessBaseTable(const char*, const char*, sqlBaseTable** out) override {
        if (out) *out = nullptr;
        return -343;
    }
    void releaseBaseTable(sqlBaseTable*) override {}
    int createTempTable(int, const sqlValue**, int, const SQL::IndexColumn*, int,
                        sqlTempTable** out) override {
        if (out) *out = nullptr;
        return -412;
    }
    void destroyTempTable(sqlTempTable*) override {}

    int resolveEnumValueName(const char* text, int length, int* type, int* count) override {
        bool known = ordinalOf(text, length) >= 0;
        if (type) *type = known ? ColorType : -1;
        if (count) *count = known ? ColorCount : 0;
        return known ? 1 : 0;
    }
    int getEnumTypeCode(const char* text, int length, int* count) override {
        bool known = same(ColorName, text, length);
        if (count) *count = known ? ColorCount : 0;
        return known ? ColorType : -1;
    }
    const char* getEnumTypeName(int type) override {
        return type == ColorType ? ColorName : nullptr;
    }
    int getEnumOrdinal(int type, const char* text, int length) override {
        return type == ColorType ? ordinalOf(text, length) : -1;
    }
    const char* getEnumValueName(int type, int ordinal) override {
        if (type != ColorType || ordinal < 0 || ordinal >= ColorCount) return nullptr;
        return Colors[ordinal];
    }
    int getMaxEnumValueLength() override { return 5; }

private:
    static bool same(const char* name, const char* text, int length) {
        return text && length >= 0 && std::strlen(name) == size_t(length) &&
               std::memcmp(name, text, size_t(length)) == 0;
    }
    static int ordinalOf(const char* text, int length) {
        for (int i = 0; i < ColorCount; i++)
            if (same(Colors[i], text, length)) return i;
        return -1;
    }
};

class StandInValue : public sqlValueBase {
public:
    StandInValue(sqlQueryRep* q, Type kind = IntegerType, CompClass cls = NumericClass,
                 const char* typeText = "STANDIN", const char* text = "")
        : sqlValueBase(q, kind, cls), typeText(typeText), text(text) {}

    void describeType(fcOutStream& os) const override { os << typeText; }
    SQL::DataType getDataType() const override { return dataType; }
    void nullify() override { isNull = 1; }
    int getCharWidth() const override { return int(std::strlen(text)); }
    int fromChar(const char*, int) override { return -1; }
    void toChar(fcOutStream& os) const override { os << text; }
    void toHex(fcOutStream&) const override {}
    sqlValueBase* cloneType() const override { return nullptr; }
    sqlValueBase* unionType(const sqlValueBase*) const override { return nullptr; }
    int isAssignableFrom(const sqlValueBase*) const override { return 0; }
    int assign(const sqlValueBase*) override { return -1; }
    // The answer is the test's to choose, whatever the other value is.
    int compare(const sqlValueBase*) const override { return compareAnswer; }
    int getBinaryLength() const override { return 0; }

    const char* typeText;
    const char* text;
    SQL::DataType dataType = SQL::DT_INTEGER;
    int compareAnswer = -1;
};
