// SNAP_ID. A constant call is looked up once at preparation, so a rule that
// names a snapshot the file system lacks is refused before any scan; a
// per-row name the map does not know gives NULL.
#include "pc/sql/sqlfsnapid.h"

#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfstring.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvint.h"

namespace {
constexpr int SnapIdFeatureLevel = 345;
}

sqlSnap_idFunction::sqlSnap_idFunction(sqlQueryRep* q, int token, sqlFunction* fs,
                                       sqlFunction* snap)
    : sqlFunction(q, Snap_id, token), fileset(fs), snapshot(snap) {
    // The fileset slot may be null; the array keeps a fixed order and length, and the helpers that
    // take it are handed the null as it is.
    sqlFunction* args[2] = {fileset, snapshot};
    flagsFrom(args, 2);
    raiseFeatureLevel(SnapIdFeatureLevel);
}

const char* sqlSnap_idFunction::name() const { return "SNAP_ID"; }

int sqlSnap_idFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[2] = {fileset, snapshot};
    for (sqlFunction* a : args) {
        // Only an omitted fileset is skipped; evaluate reads the snapshot argument without a null
        // test, so that one must be given.
        if (!a) continue;
        if (a->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        if (sqlCheckCharArg(a) != 0) return -1;
    }
    // A 64-bit result, because the map delivers the id as a long.
    resultValue = new sqlLargeIntValue(query);
    complexity = complexityOf(args, 2) + 2;
    if (!constant) return 0;
    if (evaluate() != 0) return -1;
    // After folding, NULL can mean a NULL argument, no map at hand or a name the map does not
    // know. All three end in -352 for a constant call, whereas the same outcome per row is an
    // ordinary NULL.
    if (resultValue->isNullValue()) {
        query->logNullIsNoGood(-352, tokenIndex, resultValue, name());
        return -1;
    }
    return 0;
}

int sqlSnap_idFunction::subEval(int flag) {
    sqlFunction* args[2] = {fileset, snapshot};
    return sqlSubEvalArgs(args, 2, flag);
}

void sqlSnap_idFunction::cleanup() {
    sqlFunction* args[2] = {fileset, snapshot};
    sqlCleanupArgs(args, 2);
}

int sqlSnap_idFunction::evaluate() {
    if (evaluateArg(fileset) != 0 || evaluateArg(snapshot) != 0) return -1;
    const sqlValueBase* fs = fileset ? fileset->getResult() : nullptr;
    const sqlValueBase* snap = snapshot->getResult();
    sqlSnapidMap* map = query->database ? query->database->getSnapidMptr() : nullptr;
    long id = 0;
    // The tests stand in this order so that the map is called only when it exists and both names
    // are non-NULL. An omitted fileset goes to the map as a null pointer with length 0, which
    // differs from a fileset that evaluates to NULL.
    if ((fs && fs->isNullValue()) || snap->isNullValue() || !map ||
        (*map)(fs ? fs->getCharPtr() : nullptr, fs ? fs->getCharLength() : 0,
               snap->getCharPtr(), snap->getCharLength(), id) != 0) {
        // Returns 0, since an id that cannot be found is a value and not an error; prepare decides
        // whether that is acceptable.
        resultValue->nullify();
        return 0;
    }
    return resultValue->setLargeInt(id) == 0 ? 0 : -1;
}
