// The aggregate functions COUNT, MIN, MAX, SUM, AVG (named MEAN), VARIANCE
// and STDDEV. The grouping iterator drives them: subEval(1) starts a group,
// subEval(0) adds the current input row, evaluate() gives the group's
// result. DISTINCT keeps the values already seen in a one-column unique
// host temporary table, so a host without them refuses it at preparation.
#pragma once

#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"

class sqlTempTable;

// The duplicate table of a DISTINCT aggregate.
class sqlAggregateDistinct {
public:
    sqlAggregateDistinct() = default;
    ~sqlAggregateDistinct();
    sqlAggregateDistinct(const sqlAggregateDistinct&) = delete;
    sqlAggregateDistinct& operator=(const sqlAggregateDistinct&) = delete;

    // A table of one column typed like value; 0, or -1 with the host's code
    // recorded on owner's token.
    int create(sqlFunction* owner, const sqlValueBase* value);
    void empty();
    // 1 when value was seen in this group already, 0 when new, -1 on a host
    // failure (recorded on owner's token).
    int seen(sqlFunction* owner, const sqlValueBase* value);
    int isActive() const { return table != nullptr; }

private:
    sqlQueryRep* query = nullptr;
    sqlTempTable* table = nullptr;
};

class sqlCountFunction : public sqlFunction {
public:
    // operand null for COUNT(*). Never constant.
    sqlCountFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
    sqlAggregateDistinct seen;
    Int32 rowCount;
};

class sqlMinMaxFunction : public sqlFunction {
public:
    enum Type { MIN = 0, MAX = 1 };
    // DISTINCT changes nothing for MIN and MAX.
    sqlMinMaxFunction(sqlQueryRep* query, int token, int type, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    Int32 minMaxType;
    sqlFunction* operand;
    [[maybe_unused]] Int32 distinct;
    // The running value is replaced when it compares so to the new one.
    SQL::CompareOp replaceWhen;
};

class sqlSumFunction : public sqlFunction {
public:
    // Never constant.
    sqlSumFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
    sqlAggregateDistinct seen;
};

class sqlAvgFunction : public sqlFunction {
public:
    sqlAvgFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
    sqlValueBase* runningSum;  // typed as SUM's result; bound to the query
    sqlValueBase* countValue;  // INTEGER; bound to the query
    Int32 rowCount;
    sqlAggregateDistinct seen;
};

class sqlVarianceFunction : public sqlFunction {
public:
    // stddev: 1 STDDEV, 0 VARIANCE. The population variance (divided by n).
    sqlVarianceFunction(sqlQueryRep* query, int token, sqlFunction* operand, int distinct,
                        int stddev);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* operand;
    Int32 distinct;
    Int32 stddev;
    double sum;
    double sumSquares;
    Int32 rowCount;
    sqlAggregateDistinct seen;
};
