// The environment, configuration and lookup functions. Constant getenv and
// getqzconfig calls fold at preparation (so the command runs once per
// preparation); a non-constant getqzconfig starts a process per row, under
// the evaluation lock. Name lookups cache every answer, the negative ones
// too, and grow their buffer only up to a cap.
#include "pc/sql/sqlxfenv.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <new>
#include <pwd.h>
#include <unistd.h>

#include "pc/fc/encoders.h"
#include "pc/pcrulesexp.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvint.h"

// ---- getenv and the single-argument shape ----

sqlxfGetenv::sqlxfGetenv(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, true) {}

// Derived functions come through this constructor to choose their own feature level and whether a
// call with constant arguments may be folded. The base is always built with FeatureLevel, and the
// level passed in is applied on top through raiseFeatureLevel.
sqlxfGetenv::sqlxfGetenv(sqlQueryRep* q, int token, sqlFunction** args, int count, int level,
                         bool mayFold)
    : sqlxfNode(q, token, args, count, FeatureLevel, mayFold) {
    raiseFeatureLevel(level);
}

const char* sqlxfGetenv::name() const { return "getenv"; }

sqlFunction* sqlxfGetenv::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfGetenv>(q, token, name(), args, count, 1, 1);
}

// Besides getenv this serves the derived functions that take a single text argument and do not
// override it. The argument is prepared before its type is checked, and finishPrepare comes last,
// once the result value exists.
int sqlxfGetenv::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0) return -1;
    makeVarCharResult();
    return finishPrepare();
}

// Has three outcomes: -1 for an evaluation error, 1 when the argument was NULL and the result has
// already been set to NULL, and 0 when the caller still has to compute the result. Callers must
// therefore not treat every nonzero value as a failure.
int sqlxfGetenv::evaluateSingle() {
    if (evaluateArg(arg[0]) != 0) return -1;
    if (!isNullArg(0)) return 0;
    setNull();
    return 1;
}

int sqlxfGetenv::evaluate() {
    const int rc = evaluateSingle();
    // A 1 from evaluateSingle is a finished NULL result, so it is reported as success; only a
    // negative value is passed on as an error.
    if (rc != 0) return rc < 0 ? -1 : 0;
    // An unset variable yields NULL, while one that is set but empty goes to setText with length
    // 0. The pointer belongs to the process environment, so it is used at once and not kept.
    const char* text = std::getenv(argText(0));
    if (text)
        setText(text, int(std::strlen(text)));
    else
        setNull();
    return 0;
}

// ---- getqzconfig ----

sqlxfGetqzconfig::sqlxfGetqzconfig(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfGetenv(q, token, args, count, FeatureLevel, true) {}

const char* sqlxfGetqzconfig::name() const { return "getqzconfig"; }

sqlFunction* sqlxfGetqzconfig::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                         int count) {
    return make<sqlxfGetqzconfig>(q, token, name(), args, count, 1, 1);
}

int sqlxfGetqzconfig::evaluate() {
    const int rc = evaluateSingle();
    if (rc != 0) return rc < 0 ? -1 : 0;
    // Without a database or a registered factory the runner stays null, and the call below is made
    // with that null runner.
    sqlVirtPosixFactory factory = database() ? database()->virtPosixFactory() : nullptr;
    VirtPosix* runner = factory ? factory() : nullptr;
    // The buffer outlives a single evaluation, so the text of the previous row is dropped before
    // the command's output is collected.
    output.set(nullptr, 0);
    const unsigned status = pcRulesExp::getqzconfig(argText(0), output, runner);
    // A runner is made for each evaluation and released here. Nothing returns between its creation
    // and this line, and an early exit added in between would have to release it as well.
    if (runner) runner->release();
    setAnswer(int(status), output);
    return 0;
}

// ---- getInfo, getDetail, getCredentials ----

sqlxfGetInfo::sqlxfGetInfo(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfGetenv(q, token, args, count, FeatureLevel, false) {}

const char* sqlxfGetInfo::name() const { return "getInfo"; }

sqlFunction* sqlxfGetInfo::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfGetInfo>(q, token, name(), args, count, 1, 1);
}

// The one step that differs between getInfo, getDetail and getCredentials. The two derived classes
// redefine it and inherit evaluate(), which handles NULL keys, a missing service and the setting
// of the result for all three.
int sqlxfGetInfo::ask(sqlXattrMap* s, fcString& out, const char* key, int length) {
    return s->getInfo(out, key, length);
}

int sqlxfGetInfo::evaluate() {
    const int rc = evaluateSingle();
    if (rc != 0) return rc < 0 ? -1 : 0;
    sqlXattrMap* s = service();
    const sqlValueBase* key = value(0);
    output.set(nullptr, 0);
    // With no service the status is -1 and the output is empty, so setAnswer decides the result in
    // that case too. The key is passed with its length instead of as a terminated string.
    setAnswer(s ? ask(s, output, key->getCharPtr(), key->getCharLength()) : -1, output);
    return 0;
}

sqlxfGetDetail::sqlxfGetDetail(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfGetInfo(q, token, args, count) {}

const char* sqlxfGetDetail::name() const { return "getDetail"; }

sqlFunction* sqlxfGetDetail::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                       int count) {
    return make<sqlxfGetDetail>(q, token, name(), args, count, 1, 1);
}

int sqlxfGetDetail::ask(sqlXattrMap* s, fcString& out, const char* key, int length) {
    return s->getDetail(out, key, length);
}

// Runs the ordinary preparation first, then offers a constant key to the service. The service's
// return value becomes the result of prepare, so a nonzero answer fails the preparation before
// evaluation starts.
int sqlxfGetDetail::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (sqlxfGetenv::prepare(scope, inAggregate, groupCheck) != 0) return -1;
    sqlXattrMap* s = service();
    // A key that varies by row has no value yet at this point, and without a service there is
    // nobody to ask; both cases count as prepared.
    if (!arg[0]->isConstant() || !s) return 0;
    const sqlValueBase* key = value(0);
    // The host may refuse a key it cannot serve before any row is seen.
    if (key->isNullValue()) return s->getDetail_Prepare(nullptr, 0);
    return s->getDetail_Prepare(key->getCharPtr(), key->getCharLength());
}

sqlxfGetCredentials::sqlxfGetCredentials(sqlQueryRep* q, int token, sqlFunction** args,
                                         int count)
    : sqlxfGetInfo(q, token, args, count) {}

const char* sqlxfGetCredentials::name() const { return "getCredentials"; }

sqlFunction* sqlxfGetCredentials::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                            int count) {
    return make<sqlxfGetCredentials>(q, token, name(), args, count, 1, 1);
}

int sqlxfGetCredentials::ask(sqlXattrMap* s, fcString& out, const char* key, int length) {
    return s->getCredentials(out, key, length);
}

// ---- getSys, setSys ----

sqlxfGetSys::sqlxfGetSys(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfGetenv(q, token, args, count, 412, false) {}

const char* sqlxfGetSys::name() const { return "getSys"; }

sqlFunction* sqlxfGetSys::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfGetSys>(q, token, name(), args, count, 1, 1);
}

// Reads the lookup map that setSys writes. Since that map can change between evaluations, the
// constructor passes false for folding: a constant key does not mean a constant answer.
int sqlxfGetSys::evaluate() {
    const int rc = evaluateSingle();
    if (rc != 0) return rc < 0 ? -1 : 0;
    sqlLookupMap* map = database() ? database()->getLkMaP() : nullptr;
    const sqlValueBase* key = value(0);
    if (!map) {
        setNull();
        return 0;
    }
    // Uses find rather than operator[], so that reading an unknown key gives NULL without adding
    // an entry to the map.
    auto it = map->find(fcString(key->getCharPtr(), key->getCharLength()));
    if (it == map->end())
        setNull();
    else
        setText(it->second);
    return 0;
}

// Folding is off because evaluation has a side effect: a folded call would store its value once
// during preparation instead of at each evaluation.
sqlxfSetSys::sqlxfSetSys(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfGetenv(q, token, args, count, 412, false) {}

const char* sqlxfSetSys::name() const { return "setSys"; }

sqlFunction* sqlxfSetSys::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfSetSys>(q, token, name(), args, count, 2, 2);
}

// The inherited version checks only the first argument for text. Here both are checked, and the
// key is prepared and checked before the value is prepared.
int sqlxfSetSys::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (arg[0]->prepare(scope, inAggregate, groupCheck) != 0 || requireChar(0) != 0) return -1;
    if (arg[1]->prepare(scope, inAggregate, groupCheck) != 0 || requireChar(1) != 0) return -1;
    makeVarCharResult();
    return finishPrepare();
}

int sqlxfSetSys::evaluate() {
    if (evaluateArgs(0, 1) != 0) return -1;
    sqlLookupMap* map = database() ? database()->getLkMaP() : nullptr;
    // A NULL key or a missing map stores nothing. A NULL value is handled separately below,
    // because it does change the entry.
    if (isNullArg(0) || !map) {
        setNull();
        return 0;
    }
    const sqlValueBase* key = value(0);
    // operator[] creates the entry if the key is new, and slot refers to the string inside the
    // map, so the set calls below update the map directly.
    fcString& slot = (*map)[fcString(key->getCharPtr(), key->getCharLength())];
    // A NULL value empties the entry but leaves its key in the map, and the call itself returns
    // NULL.
    if (isNullArg(1)) {
        slot.set(nullptr, 0);
        setNull();
        return 0;
    }
    const sqlValueBase* v = value(1);
    slot.set(v->getCharPtr(), v->getCharLength());
    setText(slot);
    return 0;
}

// ---- getUserName, getGroupName ----

namespace {

// Remembered across calls and written from evaluations of any database.
std::atomic<long> userBufSize{0};
// Kept apart from the user size because a group entry also carries its member list and may need a
// much larger buffer. Relaxed ordering is enough for both: the number is only a starting hint, and
// a stale one costs extra retries or a larger buffer.
std::atomic<long> groupBufSize{0};

// Prefers the size that last worked, then the system's suggestion, then 16384. sysconf may return
// -1 when it has no fixed value. The result must be positive, because the caller grows it by
// doubling and zero would never grow.
long startSize(const std::atomic<long>& remembered, int sysconfName) {
    long n = remembered.load(std::memory_order_relaxed);
    if (n <= 0) n = sysconf(sysconfName);
    if (n <= 0) n = 16384;
    return n;
}

// The entry structure is local, but its name pointer leads into buf, so found stays valid after
// the return for as long as the caller keeps buf. A return of 0 with a null found means that no
// such user exists.
int passwdLookup(void* context, char* buf, size_t size, const char** found) {
    struct passwd entry;
    struct passwd* result = nullptr;
    const int rc = getpwuid_r(uid_t(*static_cast<UInt32*>(context)), &entry, buf, size, &result);
    *found = result ? result->pw_name : nullptr;
    return rc;
}

// Follows the same contract as passwdLookup: the name points into the caller's buf, and 0 with a
// null found means that there is no such group.
int groupLookup(void* context, char* buf, size_t size, const char** found) {
    struct group entry;
    struct group* result = nullptr;
    const int rc = getgrgid_r(gid_t(*static_cast<UInt32*>(context)), &entry, buf, size, &result);
    *found = result ? result->gr_name : nullptr;
    return rc;
}

}  // namespace

// Retries the lookup with a doubled buffer until it answers or the size passes the cap. With size
// 16384 and cap 65536 it tries 16384, 32768 and 65536, then returns false at 131072. Both
// remembered and name are written only on success, so a false return leaves them as they were.
bool sqlxfLookUpName(std::atomic<long>& remembered, long size, long cap, fcString& name,
                     sqlxfNameLookup lookup, void* context) {
    for (;;) {
        if (size > cap) return false;
        // Not the fatal allocator: a host short of memory gets NULL, not an exit.
        char* buf = new (std::nothrow) char[size_t(size)];
        if (!buf) return false;
        const char* found = nullptr;
        const int rc = lookup(context, buf, size_t(size), &found);
        // Both codes are taken to mean that the buffer was too small. The old buffer is freed
        // before the size doubles, so at most one is held at a time. Any other error ends the
        // loop.
        if (rc == ERANGE || rc == ENOMEM) {
            delete[] buf;
            size *= 2;
            continue;
        }
        // The reentrant lookups report a missing entry as rc 0 with no result, so both conditions
        // are needed to call it found.
        const bool ok = rc == 0 && found;
        if (ok) {
            remembered.store(size, std::memory_order_relaxed);
            name = found;
        }
        // The name has to be assigned before this, since found points into buf.
        delete[] buf;
        return ok;
    }
}

sqlxfGetUserName::sqlxfGetUserName(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfGetenv(q, token, args, count, 412, true) {}

const char* sqlxfGetUserName::name() const { return "getUserName"; }

sqlFunction* sqlxfGetUserName::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                         int count) {
    return make<sqlxfGetUserName>(q, token, name(), args, count, 1, 1);
}

// Replaces the inherited check for text with one for a number; evaluateSingle can still be shared
// because it looks only at errors and NULL.
int sqlxfGetUserName::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireNumber(0) != 0) return -1;
    makeVarCharResult();
    return finishPrepare();
}

// Null without a database, in which case evaluate() works uncached and asks the system each time.
// Together with lookUp() this is what sqlxfGetGroupName replaces to reuse evaluate().
sqlIdNameMap* sqlxfGetUserName::cache() { return database() ? database()->getuidMaP() : nullptr; }

// The address of the parameter serves as the lookup context; it is only used during this call, so
// it need not outlive it.
bool sqlxfGetUserName::lookUp(UInt32 id, fcString& out) {
    return sqlxfLookUpName(userBufSize, startSize(userBufSize, _SC_GETPW_R_SIZE_MAX),
                           MaxBufferSize, out, passwdLookup, &id);
}

int sqlxfGetUserName::evaluate() {
    const int rc = evaluateSingle();
    if (rc != 0) return rc < 0 ? -1 : 0;
    long number = 0;
    // A number that cannot be converted to a LARGEINT gives NULL, not an evaluation error.
    if (value(0)->toLargeInt(&number) != 0) {
        setNull();
        return 0;
    }
    // Keeps the low 32 bits, so -1 becomes 4294967295. The cache key and the system lookup both
    // use this reduced id.
    const UInt32 id = UInt32(UInt64(number) & 0xFFFFFFFFu);
    sqlIdNameMap* names = cache();
    if (names) {
        auto it = names->find(id);
        if (it != names->end()) {
            // An empty name in the cache stands for a remembered negative answer and is returned
            // as NULL.
            if (it->second.isEmpty())
                setNull();
            else
                setText(it->second);
            return 0;
        }
    }
    fcString found;
    const bool ok = lookUp(id, found);
    // A negative answer is cached too and never asked again.
    if (names) (*names)[id] = ok ? found : fcString();
    // An empty name counts as NULL here as well, so the first call gives the same answer as later
    // ones served from the cache.
    if (ok && !found.isEmpty())
        setText(found);
    else
        setNull();
    return 0;
}

sqlxfGetGroupName::sqlxfGetGroupName(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfGetUserName(q, token, args, count) {}

const char* sqlxfGetGroupName::name() const { return "getGroupName"; }

sqlFunction* sqlxfGetGroupName::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                          int count) {
    return make<sqlxfGetGroupName>(q, token, name(), args, count, 1, 1);
}

// Users and groups need separate maps, because the same number can name both a user and an
// unrelated group.
sqlIdNameMap* sqlxfGetGroupName::cache() { return database() ? database()->getgidMaP() : nullptr; }

bool sqlxfGetGroupName::lookUp(UInt32 id, fcString& out) {
    return sqlxfLookUpName(groupBufSize, startSize(groupBufSize, _SC_GETGR_R_SIZE_MAX),
                           MaxBufferSize, out, groupLookup, &id);
}

// ---- Xtable ----

sqlxfXtable::sqlxfXtable(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, NoLevel, false) {}

// The node owns the curried lookup that evaluate() creates; deleting it is harmless if none was
// ever made.
sqlxfXtable::~sqlxfXtable() { delete curry; }

const char* sqlxfXtable::name() const { return "Xtable"; }

sqlFunction* sqlxfXtable::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfXtable>(q, token, name(), args, count, 3, 3);
}

int sqlxfXtable::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    for (int i = 0; i < 3; i++)
        if (requireChar(i) != 0) return -1;
    makeVarCharResult();
    return finishPrepare();
}

// The key is evaluated first, and a NULL key ends the call before any table work. For constant
// table and column names the first successful call builds a curried lookup, and later rows
// evaluate only the key and reuse it.
int sqlxfXtable::evaluate() {
    if (evaluateArg(arg[2]) != 0) return -1;
    if (isNullArg(2)) {
        setNull();
        return 0;
    }
    const sqlValueBase* key = value(2);
    output.set(nullptr, 0);
    if (!curry) {
        sqlXattrMap* s = service();
        if (!s) {
            setNull();
            return 0;
        }
        if (evaluateArgs(0, 1) != 0) return -1;
        if (isNullArg(0) || isNullArg(1)) {
            setNull();
            return 0;
        }
        const sqlValueBase* table = value(0);
        const sqlValueBase* column = value(1);
        // The curried object is bound to one table and column, so names that can vary by row must
        // be sent in full with each key and curry stays null.
        if (!arg[0]->isConstant() || !arg[1]->isConstant()) {
            setAnswer(s->xtable(output, table->getCharPtr(), table->getCharLength(),
                                column->getCharPtr(), column->getCharLength(),
                                key->getCharPtr(), key->getCharLength()),
                      output);
            return 0;
        }
        curry = s->makeXtableCurry(table->getCharPtr(), table->getCharLength(),
                                   column->getCharPtr(), column->getCharLength());
        // A failed creation leaves curry null, so this row is NULL and the next evaluation tries
        // again.
        if (!curry) {
            setNull();
            return 0;
        }
    }
    setAnswer((*curry)(output, key->getCharPtr(), key->getCharLength()), output);
    return 0;
}

// ---- PercentEncode ----

sqlxfPercentEncode::sqlxfPercentEncode(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, true) {}

const char* sqlxfPercentEncode::name() const { return "PercentEncode"; }

sqlFunction* sqlxfPercentEncode::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                           int count) {
    return make<sqlxfPercentEncode>(q, token, name(), args, count, 1, 2);
}

// Only the text argument has its type checked here. The second one is judged during evaluation,
// where anything but a TRUE Boolean counts as off.
int sqlxfPercentEncode::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0) return -1;
    makeVarCharResult();
    return finishPrepare();
}

int sqlxfPercentEncode::evaluate() {
    // A NULL text settles the result before the second argument is looked at.
    if (evaluateArg(arg[0]) != 0) return -1;
    if (isNullArg(0)) {
        setNull();
        return 0;
    }
    if (evaluateArg(arg[1]) != 0) return -1;
    const sqlValueBase* all = value(1);
    // The second argument is optional: missing, NULL, not Boolean or FALSE all leave full at 0.
    const unsigned full =
        all && !all->isNullValue() && all->isBoolean() && all->getBoolean() == SQL::True;
    int n = 0;
    const char* text = argText(0, &n);
    // Every byte may become three; the text ends at its first NUL.
    const int size = 3 * n + 1;
    // The buffer is reused between rows, so it is emptied before space is reserved. For a text of
    // 3 bytes that is 10 bytes: nine for the worst case and one for the terminator.
    encoded.set(nullptr, 0);
    char* out = encoded.ptrForAppending(size);
    percentEncode(out, text, size, full);
    // The encoded length is known only after the call and is usually below the reserved size, so
    // it is measured and then reported to the string through didAppend before encoded is used as
    // the result.
    const int written = int(std::strlen(out));
    encoded.didAppend(written);
    setText(encoded);
    return 0;
}

// ---- IntToBase ----

sqlxfIntToBase::sqlxfIntToBase(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, true) {}

const char* sqlxfIntToBase::name() const { return "IntToBase"; }

sqlFunction* sqlxfIntToBase::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                       int count) {
    return make<sqlxfIntToBase>(q, token, name(), args, count, 2, 2);
}

// Only the digit set must be text; the number may be of any type, as evaluate() converts it. wide
// is a scratch value made once here and reused for each row, and the result is declared with the
// same MaxDigits that sizes the buffer in evaluate().
int sqlxfIntToBase::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(1) != 0) return -1;
    wide = new sqlLargeIntValue(query);
    resultValue = new sqlCharValue(query, MaxDigits, SQL::FormVarChar, MaxDigits);
    return finishPrepare();
}

int sqlxfIntToBase::evaluate() {
    if (evaluateArgs(0, 1) != 0) return -1;
    if (isNullArg(0) || isNullArg(1)) {
        setNull();
        return 0;
    }
    const sqlValueBase* number = value(0);
    // Whatever a LARGEINT column would take: numbers, intervals, dates and
    // numeric text. Anything else is 0, except that TRUE is 1.
    long n = 0;
    // The order matters: toLargeInt reads what assign has just stored in wide and is skipped if
    // assign failed, so a value left from an earlier row is not picked up.
    if (wide->assign(number) != 0 || wide->toLargeInt(&n) != 0)
        n = number->isBoolean() && number->getBoolean() == SQL::True ? 1 : 0;
    const sqlValueBase* digits = value(1);
    const int base = digits->getCharLength();
    // The base is the length of the digit string, so "01234567" means base 8. Fewer than two
    // digits give NULL: base 0 would divide by zero, and with base 1 the loop below would never
    // end.
    if (base < 2) {
        setNull();
        return 0;
    }
    const char* d = digits->getCharPtr();
    // Unsigned, so that the most negative value has a magnitude too.
    UInt64 magnitude = n < 0 ? UInt64(0) - UInt64(n) : UInt64(n);
    // Digits are filled in from the right. The longest case is the most negative value in base 2,
    // with 64 digits and a sign, so MaxDigits must not go below 65.
    char buf[MaxDigits + 1];
    int pos = MaxDigits;
    // The body runs at least once, so that zero yields one digit. For -10 with the digits "01" the
    // remainders are 0, 1, 0, 1, which read from the left give "1010"; the sign then makes it
    // "-1010".
    do {
        buf[--pos] = d[magnitude % UInt64(base)];
        magnitude /= UInt64(base);
    } while (magnitude != 0);
    // The sign comes last because the text is built backwards; it is a plain minus whatever the
    // digit set contains.
    if (n < 0) buf[--pos] = '-';
    setText(buf + pos, MaxDigits - pos);
    return 0;
}

// ---- registration ----

SQLXF_REGISTRATION(sqlxfGetenv_use, sqlxfGetenv)
SQLXF_REGISTRATION(sqlxfGetqzconfig_use, sqlxfGetqzconfig)
SQLXF_REGISTRATION(sqlxfSetSys_use, sqlxfSetSys)
SQLXF_REGISTRATION(sqlxfGetSys_use, sqlxfGetSys)
SQLXF_REGISTRATION(sqlxfGetInfo_use, sqlxfGetInfo)
SQLXF_REGISTRATION(sqlxfGetDetail_use, sqlxfGetDetail)
SQLXF_REGISTRATION(sqlxfGetCredentials_use, sqlxfGetCredentials)
SQLXF_REGISTRATION(sqlxfXtable_use, sqlxfXtable)
SQLXF_REGISTRATION(sqlxfGetUserName_use, sqlxfGetUserName)
SQLXF_REGISTRATION(sqlxfGetGroupName_use, sqlxfGetGroupName)
SQLXF_REGISTRATION(sqlxfPercentEncode_use, sqlxfPercentEncode)
SQLXF_REGISTRATION(sqlxfIntToBase_use, sqlxfIntToBase)
