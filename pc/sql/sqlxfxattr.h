// GetXattrs([pattern [, format]]) and GetAcl([form]): text about
// all extended attributes of the file being evaluated, and its ACL, as the
// attribute service writes them. GetXattrs asks the host for every
// attribute at preparation; NULL when there is no service or it refuses.
#pragma once

#include "pc/sql/sqlxfnode.h"

class sqlxfGetXattrs : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 411;
    static constexpr const char* DefaultPattern = "*";
    static constexpr const char* DefaultFormat = "key^n=hexvalue,";

    sqlxfGetXattrs() = default;
    sqlxfGetXattrs(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    fcString pattern, format, output;
};

class sqlxfGetAcl : public sqlxfNode {
public:
    static constexpr int FeatureLevel = 411;

    sqlxfGetAcl() = default;
    sqlxfGetAcl(sqlQueryRep* query, int token, sqlFunction** args, int count);

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
    sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count) override;

private:
    fcString output;
};

sqlFunction* sqlxfGetXattrs_use();
sqlFunction* sqlxfGetAcl_use();
