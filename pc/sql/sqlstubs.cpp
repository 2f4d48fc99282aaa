// Constructors and names of the nodes whose behaviour comes later. The
// constructors set the flags parents and build_select rely on (constant
// and contains-an-aggregate from the arguments, the aggregates' own mark,
// the feature levels of XATTR and SNAP_ID); prepare and evaluate refuse
// the statement with -348 and the node's name, so no result is ever wrong.
#include "pc/sql/sqlstubs.h"

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvalue.h"

namespace {

int unavailable(sqlFunction* f) {
    f->query->logIdError(-348, f->tokenIndex, f->name());
    return -1;
}

// Feature levels the attribute and snapshot nodes ask the policy compiler for.
constexpr int XattrFeatureLevel = 322;
constexpr int SnapIdFeatureLevel = 345;

}  // namespace

#define SQL_STUB_BODY(cls)                                                      \
    int cls::prepare(sqlScope*, int, int) { return unavailable(this); }         \
    int cls::evaluate() { return unavailable(this); }

// ---- extended attributes and snapshots: per file, so never folded ----

sqlXattrFunction::sqlXattrFunction(sqlQueryRep* q, int token, sqlFunction* n, sqlFunction* s,
                                   sqlFunction* len)
    : sqlFunction(q, Xattr, token), attrName(n), start(s), length(len), nameIndex(-1) {
    sqlFunction* args[3] = {attrName, start, length};
    flagsFrom(args, 3);
    constant = 0;
    raiseFeatureLevel(XattrFeatureLevel);
}
SQL_STUB_BODY(sqlXattrFunction)
const char* sqlXattrFunction::name() const { return "XATTR"; }

sqlXattrIntFunction::sqlXattrIntFunction(sqlQueryRep* q, int token, sqlFunction* n,
                                         sqlFunction* s, sqlFunction* len, sqlFunction* f)
    : sqlFunction(q, XattrInt, token),
      attrName(n),
      start(s),
      length(len),
      nameIndex(-1),
      form(f) {
    sqlFunction* args[4] = {attrName, start, length, form};
    flagsFrom(args, 4);
    constant = 0;
    raiseFeatureLevel(XattrFeatureLevel);
}
SQL_STUB_BODY(sqlXattrIntFunction)
const char* sqlXattrIntFunction::name() const { return "XATTR_INTEGER"; }

sqlXattrDblFunction::sqlXattrDblFunction(sqlQueryRep* q, int token, sqlFunction* n,
                                         sqlFunction* s, sqlFunction* len, sqlFunction* f)
    : sqlXattrIntFunction(q, token, n, s, len, f) {
    nodeType = XattrDbl;
}
SQL_STUB_BODY(sqlXattrDblFunction)
const char* sqlXattrDblFunction::name() const { return "XATTR_FLOAT"; }

sqlSnap_idFunction::sqlSnap_idFunction(sqlQueryRep* q, int token, sqlFunction* fs,
                                       sqlFunction* snap)
    : sqlFunction(q, Snap_id, token), fileset(fs), snapshot(snap) {
    sqlFunction* args[2] = {fileset, snapshot};
    flagsFrom(args, 2);
    raiseFeatureLevel(SnapIdFeatureLevel);
}
SQL_STUB_BODY(sqlSnap_idFunction)
const char* sqlSnap_idFunction::name() const { return "SNAP_ID"; }
