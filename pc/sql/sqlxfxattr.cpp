// GetXattrs and GetAcl. A service that succeeds without writing anything
// gives the empty text, not NULL; a longer text than the result holds is cut.
#include "pc/sql/sqlxfxattr.h"

sqlxfGetXattrs::sqlxfGetXattrs(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, false) {}

const char* sqlxfGetXattrs::name() const { return "GetXattrs"; }

sqlFunction* sqlxfGetXattrs::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                       int count) {
    return make<sqlxfGetXattrs>(q, token, name(), args, count, 0, 2);
}

// Both type checks come before the result is created, so a wrongly typed pattern or format fails
// preparation and never reaches the service.
int sqlxfGetXattrs::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0 || requireChar(1) != 0) return -1;
    makeVarCharResult();
    if (database()) database()->registerXAMname(true);
    return finishPrepare();
}

// An absent argument and a NULL one differ: the absent one takes its default, the NULL one makes
// the whole result NULL.
int sqlxfGetXattrs::evaluate() {
    if (evaluateArgs(0, 1) != 0) return -1;
    sqlXattrMap* s = service();
    if (isNullArg(0) || isNullArg(1) || !s) {
        setNull();
        return 0;
    }
    // pattern and format are members, so both branches assign them; otherwise text from an earlier
    // evaluation could stay in use.
    if (arg[0])
        pattern.set(value(0)->getCharPtr(), value(0)->getCharLength());
    else
        pattern = DefaultPattern;
    if (arg[1])
        format.set(value(1)->getCharPtr(), value(1)->getCharLength());
    else
        format = DefaultFormat;
    // Emptied first because a service may succeed without writing, and the previous file's text
    // would then be returned again.
    output.set(nullptr, 0);
    setAnswer(s->getall(output, pattern.c_str(), format.c_str()), output);
    return 0;
}

sqlxfGetAcl::sqlxfGetAcl(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, false) {}

const char* sqlxfGetAcl::name() const { return "GetAcl"; }

sqlFunction* sqlxfGetAcl::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfGetAcl>(q, token, name(), args, count, 0, 1);
}

int sqlxfGetAcl::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0) return -1;
    makeVarCharResult();
    return finishPrepare();
}

// The argument is evaluated before isNullArg looks at it, so the NULL test concerns the current
// file. Having no service gives NULL, not an error.
int sqlxfGetAcl::evaluate() {
    if (evaluateArg(arg[0]) != 0) return -1;
    sqlXattrMap* s = service();
    if (isNullArg(0) || !s) {
        setNull();
        return 0;
    }
    // argText is reached only for an argument that is present and, after the test above, not NULL.
    const char* aclForm = arg[0] ? argText(0) : "";
    output.set(nullptr, 0);
    setAnswer(s->getAcl(output, aclForm), output);
    return 0;
}

SQLXF_REGISTRATION(sqlxfGetXattrs_use, sqlxfGetXattrs)
SQLXF_REGISTRATION(sqlxfGetAcl_use, sqlxfGetAcl)
