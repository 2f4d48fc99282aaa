// SNAP_ID([fileset,] snapshot): a snapshot's numeric id from the database's
// snapshot-id map. Constant when its arguments are; a constant name the map
// does not know fails the preparation (-352), an unknown one at evaluation
// gives NULL.
#pragma once

#include "pc/sql/sqlfunction.h"

class sqlSnap_idFunction : public sqlFunction {
public:
    // fileset null when only the snapshot was written.
    sqlSnap_idFunction(sqlQueryRep* query, int token, sqlFunction* fileset, sqlFunction* snapshot);
    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int subEval(int flag) override;
    int evaluate() override;
    void cleanup() override;
    const char* name() const override;

private:
    sqlFunction* fileset;
    sqlFunction* snapshot;
};
