// Node classes that the grammar and the built-in function table build but
// whose behaviour is not here yet: conversions, arithmetic,
// conditional, attribute and snapshot nodes.
// Each has its real constructor, node type and flags, so trees build and
// grouping is recognised; preparing one records -348 with its name and
// fails. Each class stands alone so that it can move to a file of its own.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/sql/sqlfcase.h"
#include "pc/sql/sqlfcast.h"
#include "pc/sql/sqlfdate.h"
#include "pc/sql/sqlfmath.h"
#include "pc/sql/sqlfnumeric.h"
#include "pc/sql/sqlfstring.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqltypes.h"

class sqlIterator;
struct sqlWhenClause;

// Aggregates and subqueries have their own files.
#include "pc/sql/sqlfaggregate.h"
#include "pc/sql/sqlfsubquery.h"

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
