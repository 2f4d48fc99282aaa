// Shared by the tests of the value types: a query over the fake database,
// the text forms of a value as std::string, values by type name with a
// first content, and stand-ins for the DATE and INTERVAL sources that the
// numeric and enumerated types accept (so that these tests stay with the
// classes under test).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdecimal.h"
#include "pc/sql/sqlvenum.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "tests/pc/sql/fakedb.h"

namespace valuetest {

class StringOut : public fcOutStream {
public:
    void write(const char* data, int len) override {
        if (data && len > 0) text.append(data, size_t(len));
    }
    void wrEndOfLine() override { text += '\n'; }
    void wrEndOfString() override { text += '\0'; }
    int error() override { return 0; }
    std::string text;
};

inline std::string textOf(const sqlValueBase& v) {
    StringOut os;
    v.toChar(os);
    return os.text;
}

inline std::string hexOf(const sqlValueBase& v) {
    StringOut os;
    v.toHex(os);
    return os.text;
}

inline std::string typeOf(const sqlValueBase& v) {
    StringOut os;
    v.describeType(os);
    return os.text;
}

// A decimal integer as signed digits ("0" for zero).
inline std::string decText(const fcDecInt& d) {
    char digits[fcDecInt::kDigits];
    int n = d.toBCDStr(digits, fcDecInt::kDigits, 0);
    std::string s = d.getSign() < 0 ? "-" : "";
    for (int i = 0; i < n; i++) s += char('0' + digits[i]);
    return n ? s : "0";
}

// A decimal integer from signed digits.
inline fcDecInt decOf(const std::string& text) {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    std::string digits;
    for (; i < text.size(); i++) digits += char(text[i] - '0');
    fcDecInt d;
    EXPECT_EQ(d.fromBCDStr(digits.data(), int(digits.size()), text[0] == '-' ? -1 : 1), 0) << text;
    return d;
}

typedef std::unique_ptr<sqlValueBase> ValuePtr;

// Values made by sqlValueBase::create from a type name with its
// parameters: "INTEGER", "DECIMAL(5,2)", "VARCHAR(10)"; "COLOR" is the fake
// database's enumerated type.
// The text, when not null, is stored with fromChar and must be accepted.
inline ValuePtr make(sqlQueryRep* q, const std::string& type, const char* text = nullptr) {
    int p = 0, s = 0;
    std::string base = type.substr(0, type.find('('));
    if (type.find('(') != std::string::npos)
        sscanf(type.c_str() + type.find('(') + 1, "%d,%d", &p, &s);
    int code = -1;
    if (base == "COLOR") {
        code = SQL::DT_ENUMERATED, p = FakeDatabase::ColorType, s = FakeDatabase::ColorCount;
    }
    for (int i = 0; i < SQL::DataTypeCount && code < 0; i++)
        if (base == SQL::DataTypeName[i]) code = i;
    sqlValueBase* v = code < 0 ? nullptr : sqlValueBase::create(q, SQL::DataType(code), p, s);
    EXPECT_NE(v, nullptr) << type;
    if (v && text) {
        EXPECT_EQ(v->fromChar(text, int(strlen(text))), 0) << type << " from " << text;
    }
    return ValuePtr(v);
}

// A source of another class for assign: only its kind and class matter,
// and what the subclass below answers; the rest refuses.
class StandIn : public sqlValueBase {
public:
    StandIn(sqlQueryRep* q, Type kind, CompClass cls) : sqlValueBase(q, kind, cls) { isNull = 0; }
    void describeType(fcOutStream& os) const override { os << "STAND-IN"; }
    SQL::DataType getDataType() const override {
        return isDate() ? SQL::DT_DATE : SQL::DT_INTERVAL_DAY;
    }
    void nullify() override { isNull = 1; }
    int getCharWidth() const override { return 10; }
    int fromChar(const char*, int) override { return -1; }
    void toChar(fcOutStream& os) const override { os << "stand-in"; }
    void toHex(fcOutStream&) const override {}
    sqlValueBase* cloneType() const override { return nullptr; }
    sqlValueBase* unionType(const sqlValueBase*) const override { return nullptr; }
    int isAssignableFrom(const sqlValueBase*) const override { return 0; }
    int assign(const sqlValueBase*) override { return -1; }
    int compare(const sqlValueBase*) const override { return -1; }
    int getBinaryLength() const override { return 4; }
};

// A DATE source: its getDate.
class DateStandIn : public StandIn {
public:
    DateStandIn(sqlQueryRep* q, fcDate d) : StandIn(q, DateType, DateClass), date(d) {}
    fcDate getDate() const override { return date; }
    fcDate date;
};

// A day-time INTERVAL source: a count of its unit, converted like a number.
class IntervalStandIn : public StandIn {
public:
    IntervalStandIn(sqlQueryRep* q, long n) : StandIn(q, IntervalType, DayTimeClass), count(n) {}
    int toInteger(int* out) const override {
        *out = int(count);
        return 0;
    }
    int toSmallInt(short* out) const override {
        *out = short(count);
        return 0;
    }
    int toLargeInt(long* out) const override {
        *out = count;
        return 0;
    }
    int toFloat(double* out) const override {
        *out = double(count);
        return 0;
    }
    int toDecimal(fcDecInt* out, int scale) const override {
        return sqlDecimalValue::integerToDecimal(count, scale, 0, out);
    }
    long count;
};

// unionType of a value of type a with one of type b: the description of
// the result, or null when the two have no common type.
struct UnionCase {
    const char* a;
    const char* b;
    const char* unionDescription;
};

inline void checkUnions(sqlQueryRep* q, const UnionCase* cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const UnionCase& c = cases[i];
        ValuePtr a = make(q, c.a, nullptr);
        ValuePtr b = make(q, c.b, nullptr);
        ValuePtr u(a->unionType(b.get()));
        if (!c.unionDescription) {
            EXPECT_EQ(u, nullptr) << c.a << " with " << c.b;
            continue;
        }
        ASSERT_NE(u, nullptr) << c.a << " with " << c.b;
        EXPECT_EQ(typeOf(*u), c.unionDescription) << c.a << " with " << c.b;
        EXPECT_TRUE(u->isNullValue()) << c.a << " with " << c.b;
        EXPECT_EQ(u->getQuery(), q);
    }
}

class ValueTest : public ::testing::Test {
protected:
    ValuePtr make(const std::string& type, const char* text = nullptr) {
        return valuetest::make(&q, type, text);
    }
    FakeDatabase db;
    sqlQueryRep q{&db, nullptr};
};

}  // namespace valuetest
