// The extended-function registry and the XFUN node. Names compare without
// regard to ASCII letter case, whatever the locale, and the newest
// registration wins. XFUN resolves its name at prepare and hands every
// later call to the node the named prototype fabricated.
#include "pc/sql/sqlxfun.h"

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlxfenv.h"
#include "pc/sql/sqlxfhash.h"
#include "pc/sql/sqlxfheat.h"
#include "pc/sql/sqlxflwesend.h"
#include "pc/sql/sqlxfpoolrepl.h"
#include "pc/sql/sqlxfregex.h"
#include "pc/sql/sqlxfsetter.h"
#include "pc/sql/sqlxfsystem.h"
#include "pc/sql/sqlxfxattr.h"

ccListVectorPV sqlXfunFunction::f_funtab;

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameNameIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (asciiLower(*a) != asciiLower(*b)) return false;
    return *a == *b;
}

}  // namespace

sqlFunction* sqlXfunFunction::registr(sqlFunction* prototype) {
    f_funtab.append(prototype);
    return prototype;
}

sqlFunction* sqlXfunFunction::find(const char* name) {
    if (!name) return nullptr;
    for (int i = f_funtab.count() - 1; i >= 0; i--) {
        sqlFunction* p = static_cast<sqlFunction*>(f_funtab[i]);
        if (p && sameNameIgnoringCase(p->name(), name)) return p;
    }
    return nullptr;
}

int sqlxfCheckArgCount(sqlQueryRep* query, int token, const char* name, int count, int minimum,
                       int maximum) {
    if (count >= minimum && count <= maximum) return 0;
    query->logIdError(count < minimum ? -349 : -350, token, name);
    return -1;
}

// ---- XFUN ----

sqlXfunFunction::sqlXfunFunction(sqlQueryRep* q, int token, sqlFunction** given, int count)
    : sqlFunction(q, Xfun, token),
      args(count > 0 ? new sqlFunction*[count] : nullptr),
      argCount(count > 0 ? count : 0),
      bound(nullptr),
      boundSlot(-1) {
    for (int i = 0; i < argCount; i++) args[i] = given[i];
    flagsFrom(args, argCount);
    // Which function runs is known only at prepare, so it is never folded.
    constant = 0;
    raiseFeatureLevel(FeatureLevel);
}

sqlXfunFunction::~sqlXfunFunction() {
    // The bound node is registered with the query like every node, and the
    // query may have deleted it already when it releases everything; its
    // slot tells without touching it.
    if (bound && query && boundSlot >= 0 && boundSlot < query->functions.size() &&
        query->functions[boundSlot] == bound)
        delete bound;
    delete[] args;
}

int sqlXfunFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (argCount < 1) {
        query->logIdError(-349, tokenIndex, "XFUN");
        return -1;
    }
    sqlFunction* nameArg = args[0];
    if (nameArg->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* nameValue = nameArg->getResult();
    if (!nameValue->isChar() || !nameArg->isConstant()) {
        query->logExpectedType(-353, nameArg->tokenIndex, nameValue, nameArg->name());
        return -1;
    }
    // A NULL constant is a literal of the right type whose text names no
    // function: it ends as an unknown name.
    const fcString name = nameValue->isNullValue()
                              ? fcString()
                              : fcString(nameValue->getCharPtr(), nameValue->getCharLength());
    sqlFunction* prototype = find(name.c_str());
    if (prototype)
        bound = prototype->fabricate(query, nameArg->tokenIndex, args + 1, argCount - 1);
    if (!bound) {
        // A count error that fabricate recorded stays: the first error wins.
        query->logInvalidArg(-348, nameArg->tokenIndex, nameValue, tokenIndex, "XFUN");
        return -1;
    }
    boundSlot = bound->bindIndex;
    const int rc = bound->prepare(scope, inAggregate, groupCheck);
    if (rc != 0) return rc;
    resultValue = bound->getResult();
    constant = bound->isConstant();
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlXfunFunction::subEval(int flag) { return bound ? bound->subEval(flag) : -1; }

int sqlXfunFunction::evaluate() { return bound ? bound->evaluate() : -1; }

void sqlXfunFunction::cleanup() {
    if (bound) bound->cleanup();
}

const char* sqlXfunFunction::name() const { return bound ? bound->name() : "XFUN"; }

// ---- start-up ----

int sqlxfuns_use(sqlVirtPosixFactory factory) {
    // A plain flag: the first call happens in the main thread before any
    // text is compiled.
    static bool registered = false;
    if (registered) return 0;
    registered = true;
    // The function families register here, in their fixed order, as they
    // arrive; the file-heat settings are the only user of factory.
    sqlxfLweSend_use();
    sqlxfGetenv_use();
    sqlxfSetXattr_use();
    sqlxfGetXattrs_use();
    sqlxfGetAcl_use();
    sqlxfSetSpecial_use();
    sqlxfSetEventAttr_use();
    sqlxfSetDataEvent_use();
    sqlxfGetqzconfig_use();
    sqlxFileHeat_use(factory);
    sqlxfRegex_use();
    sqlxfRegexReplace_use();
    sqlxfCountSubstr_use();
    sqlxfHashToFloat_use();
    sqlxfChPoolRepl_use();
    sqlxfSystem_use();
    sqlxfSystem_lw_use();
    sqlxfSetSys_use();
    sqlxfGetSys_use();
    sqlxfGetInfo_use();
    sqlxfGetDetail_use();
    sqlxfGetCredentials_use();
    sqlxfXtable_use();
    sqlxfGetUserName_use();
    sqlxfGetGroupName_use();
    sqlxfPercentEncode_use();
    sqlxfIntToBase_use();
    return 0;
}
