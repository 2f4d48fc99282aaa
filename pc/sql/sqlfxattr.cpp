// XATTR, XATTR_INTEGER and XATTR_FLOAT. The name is announced to the host at
// preparation (a constant one by name, any other as "all attributes"), and
// its index goes back with every lookup. Byte windows use 64-bit arithmetic
// and end at the value's last byte at the latest.
#include "pc/sql/sqlfxattr.h"

#include <strings.h>

#include <cstring>

#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfstring.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"

namespace {

// Looks up an extended attribute of the current file through the host's service and returns a
// window of its bytes as text, as an integer or as a double. Preparation checks the arguments and
// gets the name's index; each evaluation then finds the attribute, reads start and length, fits
// the window to the value and converts it. The integer and float functions share these steps
// through a common base, which leaves the window in selected and selectedLength for the
// conversion. A NULL argument, a missing attribute or a window outside the value gives NULL, not
// an error.
constexpr int XattrFeatureLevel = 322;
constexpr int XattrInitialBuffer = 83;

// Checks the name, start and length, and announces the name; 0 or -1.
int prepareWindow(sqlFunction* node, sqlFunction* attrName, sqlFunction* start,
                  sqlFunction* length, Int32* nameIndex, sqlScope* scope, int inAggregate,
                  int groupCheck) {
    // The name has to be prepared first, since the type check and the registration both read its
    // result value.
    if (attrName->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (sqlCheckCharArg(attrName) != 0) return -1;
    sqlDatabase* db = node->query->database;
    const sqlValueBase* n = attrName->getResult();
    *nameIndex = -1;
    if (db) {
        // A constant NULL name registers nothing, because lookUp answers NULL for it before the
        // index is used. Without a database the index also stays -1.
        if (attrName->isConstant() && !n->isNullValue())
            *nameIndex = db->registerXAMname(n->getCharPtr(), n->getCharLength());
        else if (!attrName->isConstant())
            *nameIndex = db->registerXAMname(true);
    }
    // Start and length are optional, and an absent one is skipped here and given its default at
    // evaluation.
    sqlFunction* bounds[2] = {start, length};
    for (sqlFunction* b : bounds) {
        if (!b) continue;
        if (b->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        if (sqlCheckIntegerArg(b) != 0) return -1;
    }
    return 0;
}

// The named attribute of the current file: 1 with its bytes, 0 when the
// name is NULL or there is no service or attribute, -1 on failure.
int lookUp(sqlFunction* attrName, Int32 nameIndex, sqlQueryRep* q, const char** value,
           int* valueLength) {
    if (sqlFunction::evaluateArg(attrName) != 0) return -1;
    const sqlValueBase* n = attrName->getResult();
    if (n->isNullValue()) return 0;
    sqlXattrMap* service = q->database ? q->database->getXAMptr() : nullptr;
    if (!service) return 0;
    const char* v = nullptr;
    int len = 0;
    // Any nonzero answer from the service counts as "no such attribute" and leads to NULL, so it
    // records no code.
    if ((*service)(n->getCharPtr(), n->getCharLength(), v, len, nameIndex) != 0) return 0;
    *value = v ? v : "";
    *valueLength = v && len > 0 ? len : 0;
    return 1;
}

// An optional bound: 1 with its value (def when absent), 0 for NULL, -1
// after recording -404 for a value that does not convert.
int boundOf(sqlFunction* node, sqlFunction* bound, Int64 def, Int64* out) {
    *out = def;
    // The default is already stored at this point.
    if (!bound) return 1;
    if (sqlFunction::evaluateArg(bound) != 0) return -1;
    if (bound->getResult()->isNullValue()) return 0;
    Int32 v = 0;
    // Bounds are limited to 32 bits, which is why sums such as start plus length cannot overflow
    // the 64-bit variables the callers use.
    if (sqlArgToInt32(node, bound, &v) != 0) return -1;
    *out = v;
    return 1;
}

// The attribute and the start and length as written (defaults 1 and the
// value's length): 1, 0 when the result is NULL, -1 on failure.
int lookUpWindow(sqlFunction* node, sqlFunction* attrName, Int32 nameIndex, sqlFunction* start,
                 sqlFunction* length, const char** value, int* valueLength, Int64* s,
                 Int64* len) {
    // Each step runs only if the one before gave 1. The lookup must come first because the value's
    // length is the default for the length bound; for a missing attribute the bounds are not
    // evaluated at all.
    int rc = lookUp(attrName, nameIndex, node->query, value, valueLength);
    if (rc > 0) rc = boundOf(node, start, 1, s);
    if (rc > 0) rc = boundOf(node, length, *valueLength, len);
    return rc;
}

bool isPrefix(const char* text, int textLength, const char* keyword) {
    // Keywords may be shortened and written in either case: "big" matches BIG_ENDIAN, while text
    // longer than the keyword never does. Text of length 0 matches every keyword, so the first one
    // tested wins.
    return size_t(textLength) <= std::strlen(keyword) &&
           strncasecmp(text, keyword, size_t(textLength)) == 0;
}

// The bytes as a signed integer. Big-endian keeps the last 8 bytes;
// little-endian reads the first 8 (the least significant ones).
UInt64 readInteger(const unsigned char* b, int n, bool bigEndian) {
    // Needs at least one byte, which eval_com ensures by turning empty windows into NULL.
    UInt64 u = 0;
    if (bigEndian) {
        // The first byte brings the sign: FF FE starts as -1 and becomes -2 after the second byte.
        // Beyond 8 bytes the earlier ones are shifted out at the top.
        u = UInt64(Int64(static_cast<signed char>(b[0])));
        for (int i = 1; i < n; i++) u = (u << 8) | b[i];
        return u;
    }
    const int used = n < 8 ? n : 8;
    for (int i = 0; i < used; i++) u |= UInt64(b[i]) << (8 * i);
    // Extends the sign of a short value: FE FF reads as 0xFFFE, the top bit of the last byte is
    // set, and filling the bits from 16 up gives -2. The test for fewer than 8 bytes also prevents
    // a shift by 64, which is undefined.
    if (used < 8 && (b[used - 1] & 0x80)) u |= ~UInt64(0) << (8 * used);
    return u;
}

}  // namespace

// ---- XATTR ----

sqlXattrFunction::sqlXattrFunction(sqlQueryRep* q, int token, sqlFunction* n, sqlFunction* s,
                                   sqlFunction* len)
    : sqlFunction(q, Xattr, token), attrName(n), start(s), length(len), nameIndex(-1) {
    sqlFunction* args[3] = {attrName, start, length};
    flagsFrom(args, 3);
    // Overrides flagsFrom: even with constant arguments the result depends on the current file,
    // and a constant node would not be evaluated per row.
    constant = 0;
    raiseFeatureLevel(XattrFeatureLevel);
}

const char* sqlXattrFunction::name() const { return "XATTR"; }

int sqlXattrFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareWindow(this, attrName, start, length, &nameIndex, scope, inAggregate,
                      groupCheck) != 0)
        return -1;
    const int longest =
        query->database ? query->database->getMaxCharLength(SQL::FormVarChar) : 16384;
    resultValue = new sqlCharValue(query, longest, SQL::FormVarChar, XattrInitialBuffer);
    sqlFunction* args[3] = {attrName, start, length};
    // The 2 is the node's own share on top of its arguments, so the lookup ranks as dearer than a
    // plain column or literal when operands are ordered.
    complexity = complexityOf(args, 3) + 2;
    return 0;
}

int sqlXattrFunction::subEval(int flag) {
    sqlFunction* args[3] = {attrName, start, length};
    return sqlSubEvalArgs(args, 3, flag);
}

void sqlXattrFunction::cleanup() {
    sqlFunction* args[3] = {attrName, start, length};
    sqlCleanupArgs(args, 3);
}

int sqlXattrFunction::evaluate() {
    const char* value = nullptr;
    int valueLength = 0;
    Int64 s = 1, len = 0;
    int rc = lookUpWindow(this, attrName, nameIndex, start, length, &value, &valueLength, &s,
                          &len);
    if (rc < 0) return -1;
    const Int64 total = valueLength;
    if (rc > 0) {
        if (s == 0) s = 1;
        // A negative start counts from the end: with 10 bytes, -3 becomes 8, and the default
        // length 10 is then cut to 3, giving bytes 8 to 10.
        if (s < 0) s = total + 1 + s;
        if (len > total + 1 - s) len = total + 1 - s;
        // A start just past the end is allowed and gives an empty text; one further on gives NULL,
        // as does a negative length or a negative start reaching back before the first byte.
        if (len < 0 || s < 1 || s > total + 1) rc = 0;
    }
    if (rc == 0) {
        resultValue->nullify();
        return 0;
    }
    // A value longer than the longest VARCHAR is cut (1), not refused.
    return resultValue->setChar(value + (s - 1), int(len)) >= 0 ? 0 : -1;
}

// ---- XATTR_INTEGER ----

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

const char* sqlXattrIntFunction::name() const { return "XATTR_INTEGER"; }

// Leaves the result value to the caller, since the two classes that share this preparation need
// results of different types.
int sqlXattrIntFunction::prep_com(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareWindow(this, attrName, start, length, &nameIndex, scope, inAggregate,
                      groupCheck) != 0)
        return -1;
    if (form) {
        if (form->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        if (sqlCheckCharArg(form) != 0) return -1;
    }
    sqlFunction* args[4] = {attrName, start, length, form};
    complexity = complexityOf(args, 4) + 2;
    return 0;
}

int sqlXattrIntFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prep_com(scope, inAggregate, groupCheck) != 0) return -1;
    resultValue = new sqlLargeIntValue(query);
    return 0;
}

int sqlXattrIntFunction::subEval(int flag) {
    sqlFunction* args[4] = {attrName, start, length, form};
    return sqlSubEvalArgs(args, 4, flag);
}

void sqlXattrIntFunction::cleanup() {
    sqlFunction* args[4] = {attrName, start, length, form};
    sqlCleanupArgs(args, 4);
}

// Returns 7 when a window is selected and must still be converted, 0 when the result is already
// NULL, and -1 on failure. Callers pass anything but 7 straight on.
int sqlXattrIntFunction::eval_com() {
    const char* value = nullptr;
    int valueLength = 0;
    Int64 s = 1, len = 0;
    int rc = lookUpWindow(this, attrName, nameIndex, start, length, &value, &valueLength, &s,
                          &len);
    if (rc < 0) return -1;
    const Int64 total = valueLength;
    if (rc > 0) {
        // Must precede the trimming below, which would take -1 for an ordinary length.
        if (len == -1) len = total;
        // Unlike in XATTR, a start below 1 is a position before the value, and the part lying
        // there is cut off. Start -1 with length 4 covers positions -1 to 2, so 2 bytes remain
        // from position 1.
        if (s < 1) {
            len = s + len - 1;
            s = 1;
        }
        // With 10 bytes, start 8 and length 10 the window would end at 17, so the length becomes
        // 3.
        if (s + len - 1 > total) len = total + 1 - s;
        // An empty window is NULL here, not an empty value, because there is no number to read
        // from it.
        if (len <= 0 || s > total) rc = 0;
    }
    if (rc == 0) {
        resultValue->nullify();
        return 0;
    }
    // Points into the looked-up bytes without copying them, so it is meant for the conversion that
    // follows in the same evaluation.
    selected = value + (s - 1);
    selectedLength = Int32(len);
    return 7;
}

// Decimal text into the result. Text that is no number records -404 with
// the attribute's name, so the failure never reaches the caller codeless.
int sqlXattrIntFunction::fromDecimal() {
    if (resultValue->fromChar(selected, selectedLength) == 0) return 0;
    query->logInvalidArg(-404, attrName->tokenIndex, attrName->getResult(), tokenIndex, name());
    return -1;
}

// Returns 2 when no form was given, 1 with its text, 0 for a NULL form after setting the result to
// NULL, and -1 on failure. Values of 0 or less can therefore be returned by evaluate as they are.
int sqlXattrIntFunction::formText(const char** text, int* textLength) {
    if (!form) return 2;
    if (evaluateArg(form) != 0) return -1;
    const sqlValueBase* f = form->getResult();
    if (f->isNullValue()) {
        resultValue->nullify();
        return 0;
    }
    *text = f->getCharPtr() ? f->getCharPtr() : "";
    *textLength = f->getCharLength();
    return 1;
}

int sqlXattrIntFunction::evaluate() {
    const int rc = eval_com();
    if (rc != 7) return rc;
    const char* t = "";
    int n = 0;
    const int given = formText(&t, &n);
    if (given <= 0) return given;
    // Little-endian is the default for an absent form, which is also why the LITTLE_ENDIAN branch
    // below has nothing to do.
    bool bigEndian = false;
    if (given == 1) {
        if (isPrefix(t, n, "BIG_ENDIAN")) {
            bigEndian = true;
        } else if (isPrefix(t, n, "LITTLE_ENDIAN")) {
        } else if (isPrefix(t, n, "DECIMAL")) {
            // The window holds digits as text in this form, so it must not go through readInteger.
            return fromDecimal();
        } else {
            query->logInvalidArg(-404, form->tokenIndex, form->getResult(), tokenIndex, name());
            return -1;
        }
    }
    const UInt64 u = readInteger(reinterpret_cast<const unsigned char*>(selected),
                                 selectedLength, bigEndian);
    return resultValue->setLargeInt(long(Int64(u))) == 0 ? 0 : -1;
}

// ---- XATTR_FLOAT ----

sqlXattrDblFunction::sqlXattrDblFunction(sqlQueryRep* q, int token, sqlFunction* n,
                                         sqlFunction* s, sqlFunction* len, sqlFunction* f)
    : sqlXattrIntFunction(q, token, n, s, len, f) {
    // The base constructor has tagged the node XattrInt; without this line getType would report
    // the wrong kind.
    nodeType = XattrDbl;
}

const char* sqlXattrDblFunction::name() const { return "XATTR_FLOAT"; }

int sqlXattrDblFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prep_com(scope, inAggregate, groupCheck) != 0) return -1;
    resultValue = new sqlFloatValue(query, sqlFloatValue::Double);
    return 0;
}

int sqlXattrDblFunction::evaluate() {
    const int rc = eval_com();
    if (rc != 7) return rc;
    const char* t = "";
    int n = 0;
    const int given = formText(&t, &n);
    if (given <= 0) return given;
    enum Kind { BigDouble, BigSingle, LittleDouble, LittleSingle, Decimal };
    Kind kind = LittleDouble;
    if (given == 1) {
        static const struct {
            const char* keyword;
            Kind kind;
        } forms[] = {
            {"BD", BigDouble},
            {"BIG_ENDIAN_DOUBLE", BigDouble},
            {"BS", BigSingle},
            {"BIG_ENDIAN_SINGLE", BigSingle},
            {"LD", LittleDouble},
            {"LITTLE_ENDIAN_DOUBLE", LittleDouble},
            {"LS", LittleSingle},
            {"LITTLE_ENDIAN_SINGLE", LittleSingle},
            {"DECIMAL", Decimal},
        };
        bool known = false;
        // The first match wins, so order settles short forms: "B" gives BigDouble through BD, "L"
        // gives LittleDouble, and "BIG_ENDIAN_S" passes over the double entries to reach
        // BigSingle.
        for (const auto& f : forms)
            if (isPrefix(t, n, f.keyword)) {
                kind = f.kind;
                known = true;
                break;
            }
        if (!known) {
            query->logInvalidArg(-404, form->tokenIndex, form->getResult(), tokenIndex, name());
            return -1;
        }
    }
    if (kind == Decimal) return fromDecimal();
    const bool bigEndian = kind == BigDouble || kind == BigSingle;
    // The integer only carries the bit pattern. For a short window the sign bits added in front
    // are pushed out by the shift that follows, which is at most 56 because the window has at
    // least one byte.
    UInt64 u = readInteger(reinterpret_cast<const unsigned char*>(selected), selectedLength,
                           bigEndian);
    // Fewer than 8 bytes are the most significant ones.
    if (selectedLength < 8) u <<= 8 * (8 - selectedLength);
    double x = 0;
    if (kind == BigSingle || kind == LittleSingle) {
        // The big-endian single 3F 80 00 00 reads as 0x3F800000, is shifted up by 32 bits and
        // comes back here as the same 0x3F800000, which is 1.0. From a full 8-byte window just the
        // upper half is used.
        const UInt32 upper = UInt32(u >> 32);
        float f = 0;
        std::memcpy(&f, &upper, sizeof f);
        x = f;
    } else {
        // Copies the bits unchanged; a plain assignment would convert the integer's numeric value
        // instead.
        std::memcpy(&x, &u, sizeof x);
    }
    return resultValue->setFloat(x) == 0 ? 0 : -1;
}
