// Node classes that the grammar and the built-in function table build but
// whose behaviour is not here yet: conversions, arithmetic, numeric, string,
// conditional, aggregate, subquery, date-time, attribute and snapshot nodes.
// Each has its real constructor, node type and flags, so trees build and
// grouping is recognised; preparing one records -348 with its name and
// fails. Each class stands alone so that it can move to a file of its own.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"

class sqlIterator;
struct sqlWhenClause;

namespace SQL {
enum TrimOp { TrimLeading = 0, TrimTrailing = 1, TrimBoth = 2 };
}

// ---- conversions ----

class sqlCastFunction : public sqlFunction {
public:
    // target becomes the result value; operand null is CAST(NULL AS type).
    sqlCastFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlValueBase* target);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};

class sqlCharFunction : public sqlFunction {
public:
    // form is an SQL::StringForm; length may be null.
    sqlCharFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlFunction* length,
                    int form);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    sqlFunction* length;
    Int32 form;
};

class sqlDecimalFunction : public sqlFunction {
public:
    // numeric: 1 NUMERIC, 0 DECIMAL; precision and scale may be null.
    sqlDecimalFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlFunction* precision,
                       sqlFunction* scale, int numeric);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    sqlFunction* precision;
    sqlFunction* scale;
    Int32 numeric;
};

class sqlTimestampFunction : public sqlFunction {
public:
    sqlTimestampFunction(sqlQueryRep* query, int token, sqlFunction* date, sqlFunction* time);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* date;
    sqlFunction* time;
};

class sqlFormatDateTimeFunction : public sqlFunction {
public:
    sqlFormatDateTimeFunction(sqlQueryRep* query, int token, sqlFunction* value,
                              sqlFunction* format);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* value;
    sqlFunction* format;
};

// ---- arithmetic ----

class sqlMathFunction : public sqlFunction {
public:
    // op is an SQL::MathOp.
    sqlMathFunction(sqlQueryRep* query, int token, int op, sqlFunction* left, sqlFunction* right);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

    // A duration label after the expression: the node delivers its result
    // as that interval. One label per node; 0 taken, 1 when the node is
    // labelled already (the grammar then casts instead).
    int applyInterval(sqlValueBase* interval);
    int hasInterval() const { return labelInterval != nullptr; }
    int getOperator() const { return mathOp; }

private:
    Int32 mathOp;
    sqlFunction* left;
    sqlFunction* right;
    sqlValueBase* labelInterval;  // bound to the query
};

class sqlPowerFunction : public sqlFunction {
public:
    sqlPowerFunction(sqlQueryRep* query, int token, sqlFunction* base, sqlFunction* exponent);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* base;
    sqlFunction* exponent;
};

class sqlNegateFunction : public sqlFunction {
public:
    sqlNegateFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};

// ---- numeric functions ----

class sqlLengthFunction : public sqlFunction {
public:
    enum Type { LENGTH = 0, CHAR_LENGTH = 1, OCTET_LENGTH = 2, BIT_LENGTH = 3 };
    sqlLengthFunction(sqlQueryRep* query, int token, int type, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 lengthType;
    sqlFunction* operand;
};

class sqlPositionFunction : public sqlFunction {
public:
    sqlPositionFunction(sqlQueryRep* query, int token, sqlFunction* search, sqlFunction* source);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* search;
    sqlFunction* source;
};

class sqlSignFunction : public sqlFunction {
public:
    sqlSignFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};

class sqlAbsFunction : public sqlFunction {
public:
    sqlAbsFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
};

class sqlMathUtil1Function : public sqlFunction {
public:
    enum Type { SQRT = 0, EXP = 1, LOG = 2, LOG10 = 3, RAND = 4 };
    // operand may be null for RAND; RAND is never constant.
    sqlMathUtil1Function(sqlQueryRep* query, int token, int type, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 utilType;
    sqlFunction* operand;
};

class sqlCounterFunction : public sqlFunction {
public:
    // start may be null (0); descending counts down. Never constant.
    sqlCounterFunction(sqlQueryRep* query, int token, sqlFunction* start, int descending);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* start;
    Int32 startValue;
    Int32 nextValue;
    Int32 step;
};

// ---- string functions ----

class sqlConcatFunction : public sqlFunction {
public:
    sqlConcatFunction(sqlQueryRep* query, int token, sqlFunction* left, sqlFunction* right);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* left;
    sqlFunction* right;
};

class sqlFoldFunction : public sqlFunction {
public:
    // op is an SQL::FoldOp.
    sqlFoldFunction(sqlQueryRep* query, int token, int op, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 foldOp;
    sqlFunction* operand;
};

class sqlSubstrFunction : public sqlFunction {
public:
    // length may be null.
    sqlSubstrFunction(sqlQueryRep* query, int token, sqlFunction* source, sqlFunction* start,
                      sqlFunction* length);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* source;
    sqlFunction* start;
    sqlFunction* length;
};

class sqlCurrentUserFunction : public sqlFunction {
public:
    sqlCurrentUserFunction(sqlQueryRep* query, int token);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
};

class sqlTrimFunction : public sqlFunction {
public:
    // op is an SQL::TrimOp (other values mean BOTH); trimChars may be null.
    sqlTrimFunction(sqlQueryRep* query, int token, int op, sqlFunction* source,
                    sqlFunction* trimChars);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 trimOp;
    sqlFunction* source;
    sqlFunction* trimChars;
};

class sqlHexFunction : public sqlFunction {
public:
    sqlHexFunction(sqlQueryRep* query, int token, sqlFunction* operand);
    ~sqlHexFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    char* buffer;  // owned
    Int32 bufferSize;
};

class sqlJustifyFunction : public sqlFunction {
public:
    // right: 1 RIGHT, 0 LEFT; pad may be null.
    sqlJustifyFunction(sqlQueryRep* query, int token, sqlFunction* source, sqlFunction* length,
                       sqlFunction* pad, int right);
    ~sqlJustifyFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* source;
    sqlFunction* length;
    sqlFunction* pad;
    Int32 right;
    Int32 fixedLength;  // -1 when the length is not a constant
    char* buffer;       // owned
    Int32 width;
};

// ---- CASE, NULLIF, COALESCE ----

class sqlCaseFunction : public sqlFunction {
public:
    // operand null for a searched CASE; elseToken -1 and elseNode null
    // without ELSE.
    sqlCaseFunction(sqlQueryRep* query, int token, sqlFunction* operand, sqlWhenClause* whens,
                    int elseToken, sqlFunction* elseNode);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    sqlWhenClause* whens;
    Int32 elseToken;
    sqlFunction* elseNode;
};

class sqlNullIfFunction : public sqlFunction {
public:
    sqlNullIfFunction(sqlQueryRep* query, int token, sqlFunction* first, sqlFunction* second);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* first;
    sqlFunction* second;
};

class sqlCoalesceFunction : public sqlFunction {
public:
    // The count argument nodes are copied.
    sqlCoalesceFunction(sqlQueryRep* query, int token, sqlFunction** args, int count);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    ccVectorPV args;  // sqlFunction*
};

// ---- aggregates: every one holds an aggregate by definition ----

class sqlCountFunction : public sqlFunction {
public:
    // operand null for COUNT(*). Never constant.
    sqlCountFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
    Int32 rowCount;
};

class sqlMinMaxFunction : public sqlFunction {
public:
    enum Type { MIN = 0, MAX = 1 };
    sqlMinMaxFunction(sqlQueryRep* query, int token, int type, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 minMaxType;
    sqlFunction* operand;
    Int32 distinct;
};

class sqlSumFunction : public sqlFunction {
public:
    // Never constant.
    sqlSumFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
};

class sqlAvgFunction : public sqlFunction {
public:
    sqlAvgFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
};

class sqlVarianceFunction : public sqlFunction {
public:
    // stddev: 1 STDDEV, 0 VARIANCE.
    sqlVarianceFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct,
                        int stddev);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
    Int32 stddev;
};

// ---- subqueries ----

class sqlSubqueryFunction : public sqlFunction {
public:
    sqlSubqueryFunction(sqlQueryRep* query, int token, sqlIterator* subquery);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlIterator* subquery;
};

class sqlExistsFunction : public sqlFunction {
public:
    sqlExistsFunction(sqlQueryRep* query, int token, sqlIterator* subquery);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlIterator* subquery;
};

class sqlQuantCompFunction : public sqlFunction {
public:
    // op is an SQL::CompareOp; all: 1 ALL, 0 SOME or ANY.
    sqlQuantCompFunction(sqlQueryRep* query, int token, int op, sqlFunction* operand,
                         sqlIterator* subquery, int all);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 cmpOp;
    sqlFunction* operand;
    sqlIterator* subquery;
    Int32 all;
};

// ---- date and time ----

class sqlExtractFunction : public sqlFunction {
public:
    // field is an SQL::DateTimeField.
    sqlExtractFunction(sqlQueryRep* query, int token, int field, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 field;
    sqlFunction* operand;
};

class sqlDateUtilFunction : public sqlFunction {
public:
    enum Type {
        DAYNAME = 0,
        DAYS = 1,
        DAYOFWEEK = 2,
        DAYOFYEAR = 3,
        DAYSINMONTH = 4,
        DAYSINYEAR = 5,
        MONTHNAME = 6,
        QUARTER = 7,
        WEEK = 8
    };
    sqlDateUtilFunction(sqlQueryRep* query, int token, int type, sqlFunction* operand);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 utilType;
    sqlFunction* operand;
};

class sqlCurrentDateFunction : public sqlFunction {
public:
    enum Type {
        CURRENT_DATE = 0,
        CURRENT_TIME = 1,
        CURRENT_TIMESTAMP = 2,
        CURRENT_TIMEZONE = 3
    };
    // Never constant: the instant is the one given to the query's open.
    sqlCurrentDateFunction(sqlQueryRep* query, int token, int type);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    Int32 currentType;
};

// ---- extended attributes and snapshots ----

class sqlXattrFunction : public sqlFunction {
public:
    // start and length may be null. Never constant.
    sqlXattrFunction(sqlQueryRep* query, int token, sqlFunction* attrName, sqlFunction* start,
                     sqlFunction* length);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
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
    int evaluate() override;
    const char* name() const override;

protected:
    sqlFunction* attrName;
    sqlFunction* start;
    sqlFunction* length;
    Int32 nameIndex;
    sqlFunction* form;
};

class sqlXattrDblFunction : public sqlXattrIntFunction {
public:
    sqlXattrDblFunction(sqlQueryRep* query, int token, sqlFunction* attrName, sqlFunction* start,
                        sqlFunction* length, sqlFunction* form);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
};

class sqlSnap_idFunction : public sqlFunction {
public:
    // fileset null when only the snapshot was written.
    sqlSnap_idFunction(sqlQueryRep* query, int token, sqlFunction* fileset, sqlFunction* snapshot);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

private:
    sqlFunction* fileset;
    sqlFunction* snapshot;
};
