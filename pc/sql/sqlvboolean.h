// BOOLEAN, the three-valued truth of predicates and of AND, OR and NOT.
// A BOOLEAN is NULL exactly when its truth is unknown; its text and
// upper-casing follow fixed ASCII rules, whatever the locale.
#pragma once

#include "pc/sql/sqlvalue.h"

class sqlBooleanValue : public sqlValueBase {
public:
    explicit sqlBooleanValue(sqlQueryRep* query);
    ~sqlBooleanValue() override;

    void describeType(fcOutStream& os) const override;
    SQL::DataType getDataType() const override;
    void nullify() override;
    int getCharWidth() const override;
    int fromChar(const char* text, int len) override;
    void toChar(fcOutStream& os) const override;
    void toHex(fcOutStream& os) const override;
    // Unknown makes the value NULL; TRUE and FALSE clear NULL.
    int setBoolean(SQL::Boolean b) override {
        b_value = b;
        isNull = b == SQL::Unknown;
        return 0;
    }
    SQL::Boolean getBoolean() const override { return SQL::Boolean(b_value); }

    sqlValueBase* cloneType() const override;
    sqlValueBase* unionType(const sqlValueBase* other) const override;
    int isAssignableFrom(const sqlValueBase* other) const override;
    int assign(const sqlValueBase* other) override;
    int compare(const sqlValueBase* other) const override;
    int getBinaryLength() const override;

private:
    Int32 b_value;  // SQL::Boolean; unknown while NULL
};
