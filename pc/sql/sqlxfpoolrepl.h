// ChangePoolRepl(pool [, four numbers]): hands a pool name and up to four
// 32-bit integers to the attribute service's chPoolRepl; TRUE when the
// service accepts, NULL when it refuses or there is none.
#pragma once

#include "pc/sql/sqlxfnode.h"

class sqlxfChPoolRepl : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 354;

    sqlxfChPoolRepl() = default;
    sqlxfChPoolRepl(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;
};

sqlFunction* sqlxfChPoolRepl_use();
