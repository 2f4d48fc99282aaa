// XATTR, XATTR_INTEGER and XATTR_FLOAT: one attribute of the file being
// evaluated, as text, a LARGEINT or a DOUBLE. They reach the file only
// through the database's attribute service; a missing service or attribute
// gives NULL. Windows are computed in 64 bits and clamped to the value, so
// no start or length (which may come from other attributes) reads past it.
#pragma once

#include "pc/sql/sqlfunction.h"

class sqlXattrFunction : public sqlFunction {
public:
    // start and length may be null. Never constant.
    sqlXattrFunction(sqlQueryRep* query, int token, sqlFunction* attrName, sqlFunction* start,
                     sqlFunction* length);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

protected:
    sqlFunction* attrName;
    sqlFunction* start;
    sqlFunction* length;
    Int32 nameIndex;  // from the database's announcement, -1 until prepare
};

class sqlXattrIntFunction : public sqlFunction {
public:
    // start, length and form may be null. Never constant.
    sqlXattrIntFunction(sqlQueryRep* query, int token, sqlFunction* attrName, sqlFunction* start,
                        sqlFunction* length, sqlFunction* form);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

protected:
    // The preparation XATTR_INTEGER and XATTR_FLOAT share; 0 or -1.
    int prep_com(sqlScope* scope, int inAggregate, int groupCheck);
    // 7 with the window in selected/selectedLength, 0 after making the
    // result NULL, -1 on failure.
    int eval_com();
    // The form's text when given and not NULL: 1; NULL form: 0 (result made
    // NULL); -1 on failure; 2 when there is no form argument.
    int formText(const char** text, int* textLength);
    // The selected bytes as decimal text into the result; 0 or -1.
    int fromDecimal();

    sqlFunction* attrName;
    sqlFunction* start;
    sqlFunction* length;
    Int32 nameIndex;
    sqlFunction* form;
    const char* selected = nullptr;
    Int32 selectedLength = 0;
};

class sqlXattrDblFunction : public sqlXattrIntFunction {
public:
    sqlXattrDblFunction(sqlQueryRep* query, int token, sqlFunction* attrName, sqlFunction* start,
                        sqlFunction* length, sqlFunction* form);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
};
