// Extended functions: the process-wide registry of prototypes (one static
// node per function class, no query), name lookup, the XFUN node that
// resolves a name at prepare, and sqlxfuns_use, which fills the registry
// once at start-up. The registry is written only before any text is
// compiled and only read afterwards, so lookups take no lock.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfunction.h"

class sqlXfunFunction : public sqlFunction {
public:
    // The most arguments any call may have (XFUN's name expression counts).
    static constexpr int MaxArgs = 50;
    // XFUN asks the policy compiler for every feature there is.
    static constexpr int FeatureLevel = 999999999;

    // Prototypes in registration order; not owned.
    static ccListVectorPV f_funtab;

    // Appends a prototype; returns it.
    static sqlFunction* registr(sqlFunction* prototype);
    // The newest prototype whose name() equals name ignoring case; null
    // when none does.
    static sqlFunction* find(const char* name);

    // args[0] is the function-name expression; count 1 to 50.
    sqlXfunFunction(sqlQueryRep* query, int token, sqlFunction** args, int count);
    // Deletes the bound function.
    ~sqlXfunFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

    sqlFunction* getBoundFunction() const { return bound; }

private:
    sqlFunction** args;  // owned array, as written
    Int32 argCount;
    sqlFunction* bound;  // fabricated at prepare; owned
    Int32 boundSlot;     // its slot in the query's node registry
};

// Checks an extended function's argument count against its range and
// records -349 (too few) or -350 (too many) with the function's name on
// token. 0 when the count fits, else -1. For the prototypes' fabricate.
int sqlxfCheckArgCount(sqlQueryRep* query, int token, const char* name, int count, int minimum,
                       int maximum);

// Registers every extended function on the first call (later calls return
// at once); factory replaces popen/pclose for the functions that run
// commands, or is null. Returns 0.
int sqlxfuns_use(sqlVirtPosixFactory factory);
