// Subqueries inside expressions: the scalar subquery ((SELECT ...) as a
// value), EXISTS and the quantified comparisons x op ALL / SOME / ANY
// (SELECT ...), which IN and NOT IN over a subquery become. A subquery that
// reaches no outer column runs once per evaluation of the outer query and
// keeps its answer; a correlated one runs again for every outer row.
#pragma once

#include "pc/sql/sqlfunction.h"

class sqlIterator;
class sqlTempTable;
class sqlValue;

class sqlSubqueryFunction : public sqlFunction {
public:
    sqlSubqueryFunction(sqlQueryRep* query, int token, sqlIterator* subquery);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    int isCorrelated() const { return correlated; }

private:
    sqlIterator* subquery;
    Int32 correlated;
};

class sqlExistsFunction : public sqlFunction {
public:
    sqlExistsFunction(sqlQueryRep* query, int token, sqlIterator* subquery);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    int isCorrelated() const { return correlated; }

private:
    sqlIterator* subquery;
    Int32 correlated;
};

// An uncorrelated subquery's values are read once into a unique host
// temporary table (the cache) and scanned from there; a host without
// temporary tables refuses such a comparison at preparation.
class sqlQuantCompFunction : public sqlFunction {
public:
    // op is an SQL::CompareOp; all: 1 ALL, 0 SOME or ANY.
    sqlQuantCompFunction(sqlQueryRep* query, int token, int op, sqlFunction* operand,
                         sqlIterator* subquery, int all);
    ~sqlQuantCompFunction() override;
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    int isCorrelated() const { return correlated; }
    sqlTempTable* getCache() const { return cache; }

private:
    // Fills the cache from the subquery when it is not loaded; 0 or -1.
    int loadCache();
    // The next value compared against: 0 with *value, 1 at the end, -1.
    int nextValue(const sqlValueBase** value);

    Int32 cmpOp;
    sqlFunction* operand;
    sqlIterator* subquery;
    Int32 all;
    Int32 correlated;
    sqlTempTable* cache;       // the host's; given back when destroyed
    sqlValueBase* cacheRow;    // receives the cache's rows; bound to the query
    const sqlValueBase* compared;  // cacheRow, or the subquery's column
};
