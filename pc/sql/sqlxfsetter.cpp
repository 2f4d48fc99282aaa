// The setters, and the two conversions the attribute service offers its
// implementations of setSpecial and setEventAttr (sqlXattrMap::cvtNumeric
// and cvtString). setXattr's flag is 0 only for FALSE; a NULL value passes
// length -1 and no text, which removes the attribute.
#include "pc/sql/sqlxfsetter.h"

#include "pc/sql/sqlvboolean.h"

// ---- the service's conversions ----

int sqlXattrMap::cvtNumeric(const sqlValue* v, long* number) {
    // The result code tells the caller why a conversion failed: 0 for success, -2 for NULL, -3 for
    // text that does not convert, -1 for other types. The number is written only on success, so on
    // a nonzero code the caller's variable keeps what it held.
    if (v->isNullValue()) return -2;
    long n = 0;
    if (v->toLargeInt(&n) == 0) {
        *number = n;
        return 0;
    }
    // Reached only when toLargeInt refuses the value. A boolean other than True gives 0.
    if (v->getType() == sqlValue::BooleanType) {
        *number = v->getBoolean() == SQL::True ? 1 : 0;
        return 0;
    }
    return v->getType() == sqlValue::CharType ? -3 : -1;
}

// The length goes both ways: on entry it is the buffer's capacity, on return the stream's position
// after writing, or 0 for NULL. A NULL value leaves the buffer untouched.
int sqlXattrMap::cvtString(const sqlValue* v, char* buffer, int* length) {
    if (v->isNullValue()) {
        *length = 0;
        return -2;
    }
    fcBufOutStream os(buffer, *length);
    v->toChar(os);
    *length = os.position;
    // The terminator is added only if there is room. With a capacity of 4, a four-byte text fills
    // the buffer and gets none, so callers must go by the length.
    if (buffer && os.position < os.size) buffer[os.position] = '\0';
    return os.overflow ? -4 : 0;
}

// ---- setXattr ----

sqlxfSetXattr::sqlxfSetXattr(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, false) {}

const char* sqlxfSetXattr::name() const { return "setXattr"; }

sqlFunction* sqlxfSetXattr::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    return make<sqlxfSetXattr>(q, token, name(), args, count, 2, 3);
}

// Passes the name, and the value when it is text, to the service and keeps the resulting key, its
// length and kind for the call to set in evaluate. The three fields change only on success. It
// runs once from prepare for a constant name, otherwise for each evaluation.
int sqlxfSetXattr::convertKey(sqlXattrMap* s) {
    const sqlValueBase* nameValue = value(0);
    const sqlValueBase* v = value(1);
    // A number, a boolean or NULL reaches the service as a null pointer with length 0, so it can
    // judge only the name.
    const bool textual = v->isChar() && !v->isNullValue();
    int k = 0;
    const char* converted = nullptr;
    int convertedLength = 0;
    if (s->validate_key_convert(nameValue->getCharPtr(), nameValue->getCharLength(), &k,
                                &converted, &convertedLength,
                                textual ? v->getCharPtr() : nullptr,
                                textual ? v->getCharLength() : 0) != 0) {
        query->logInvalidArg(-404, arg[0]->tokenIndex, nameValue, tokenIndex, name());
        return -1;
    }
    kind = k;
    key = converted;
    keyLength = convertedLength;
    return 0;
}

int sqlxfSetXattr::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0) return -1;
    // Cleared first so that a repeated prepare cannot leave evaluate relying on a key from the
    // earlier one.
    validated = 0;
    sqlDatabase* db = database();
    // A constant name is registered and converted here, which spares evaluate both steps. If no
    // service is available yet, validated stays 0 and evaluate converts the name itself.
    if (arg[0]->isConstant() && !value(0)->isNullValue()) {
        nameIndex = db ? db->registerXAMname(value(0)->getCharPtr(), value(0)->getCharLength()) : -1;
        sqlXattrMap* s = service();
        if (s) {
            if (convertKey(s) != 0) return -1;
            validated = 1;
        }
    } else {
        // A name that varies by row, or a constant NULL, has no text to register at this point.
        nameIndex = db ? db->registerXAMname(true) : -1;
    }
    if (arg[2] && !value(2)->isBoolean()) {
        recordArgType(2, -321);
        return -1;
    }
    resultValue = new sqlBooleanValue(query);
    return finishPrepare();
}

int sqlxfSetXattr::evaluate() {
    sqlXattrMap* s = service();
    // Without a service the result is NULL, and no argument is evaluated.
    if (!s) {
        setNull();
        return 0;
    }
    if (!validated) {
        if (evaluateArg(arg[0]) != 0) return -1;
        if (isNullArg(0)) {
            setNull();
            return 0;
        }
        // The value is still the previous row's here, as the service's
        // conversion has always seen it.
        if (convertKey(s) != 0) return -1;
    }
    if (evaluateArg(arg[1]) != 0) return -1;
    // Only an explicit FALSE clears the flag: an absent or NULL third argument leaves it at 1.
    int flag = 1;
    if (arg[2]) {
        if (evaluateArg(arg[2]) != 0) return -1;
        const sqlValueBase* f = value(2);
        if (!f->isNullValue() && f->getBoolean() == SQL::False) flag = 0;
    }
    const sqlValueBase* v = value(1);
    const char* text = nullptr;
    int length = -1;
    if (v->isNullValue()) {
        // No text and length -1: the attribute is removed.
    } else if (v->isChar()) {
        text = v->getCharPtr();
        length = v->getCharLength();
    } else {
        // Other types are written out as text, in a buffer one byte larger than the value's
        // character width: a width of 11 asks for 12.
        const int width = v->getCharWidth() + 1;
        // The string is a member reused from row to row, so it is emptied before appending;
        // otherwise the earlier text would stay in front.
        valueText.set(nullptr, 0);
        char* out = valueText.ptrForAppending(width);
        fcBufOutStream os(out, width);
        v->toChar(os);
        // The stream wrote straight into the string's storage, so the string must be told the
        // count before its length is read.
        valueText.didAppend(os.position);
        text = valueText.c_str();
        length = valueText.length();
    }
    // A refusal by the service affects only the truth value; the evaluation itself still succeeds.
    setTruth(s->set(key, keyLength, text, length, nameIndex, flag, kind) == 0);
    return 0;
}

// ---- setSpecial, setEventAttr ----

sqlxfSetSpecial::sqlxfSetSpecial(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, NoLevel, false) {}

const char* sqlxfSetSpecial::name() const { return "setSpecial"; }

sqlFunction* sqlxfSetSpecial::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                        int count) {
    return make<sqlxfSetSpecial>(q, token, name(), args, count, 3, 4);
}

// Only the two names must be text. The values after them may have any type, since send hands them
// over unconverted.
int sqlxfSetSpecial::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0 || requireChar(1) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    return finishPrepare();
}

// The one step that differs between setSpecial and setEventAttr, hence virtual. The casts are
// needed because the service takes non-const values.
int sqlxfSetSpecial::send(sqlXattrMap* s, const sqlValueBase* first, const sqlValueBase* second) {
    return s->setSpecial(value(0)->getCharPtr(), value(0)->getCharLength(),
                         value(1)->getCharPtr(), value(1)->getCharLength(),
                         const_cast<sqlValueBase*>(first), const_cast<sqlValueBase*>(second));
}

int sqlxfSetSpecial::evaluate() {
    sqlXattrMap* s = service();
    if (!s) {
        setNull();
        return 0;
    }
    if (evaluateArgs(0, 1) != 0) return -1;
    // A NULL name ends the evaluation before the values are computed. A NULL among the values is
    // no such stop and goes on to the service.
    if (isNullArg(0) || isNullArg(1)) {
        setNull();
        return 0;
    }
    if (evaluateArgs(2, 3) != 0) return -1;
    setTruth(send(s, value(2), value(3)) == 0);
    return 0;
}

sqlxfSetEventAttr::sqlxfSetEventAttr(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfSetSpecial(q, token, args, count) {}

const char* sqlxfSetEventAttr::name() const { return "setEventAttr"; }

sqlFunction* sqlxfSetEventAttr::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                          int count) {
    return make<sqlxfSetEventAttr>(q, token, name(), args, count, 3, 4);
}

// Reached from the inherited evaluate, which has already ruled out NULL names.
int sqlxfSetEventAttr::send(sqlXattrMap* s, const sqlValueBase* first,
                            const sqlValueBase* second) {
    return s->setEventAttr(value(0)->getCharPtr(), value(0)->getCharLength(),
                           value(1)->getCharPtr(), value(1)->getCharLength(),
                           const_cast<sqlValueBase*>(first), const_cast<sqlValueBase*>(second));
}

// ---- setDataEvent ----

sqlxfSetDataEvent::sqlxfSetDataEvent(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, NoLevel, false) {}

const char* sqlxfSetDataEvent::name() const { return "setDataEvent"; }

sqlFunction* sqlxfSetDataEvent::fabricate(sqlQueryRep* q, int token, sqlFunction** args,
                                          int count) {
    return make<sqlxfSetDataEvent>(q, token, name(), args, count, 3, 4);
}

int sqlxfSetDataEvent::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    for (int i = 0; i < 4; i++)
        if (requireNumber(i) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    return finishPrepare();
}

int sqlxfSetDataEvent::evaluate() {
    sqlXattrMap* s = service();
    if (!s) {
        setNull();
        return 0;
    }
    if (evaluateArgs(0, 3) != 0) return -1;
    // Only a NULL first argument makes the result NULL here; the others go on to the conversions
    // below.
    if (isNullArg(0)) {
        setNull();
        return 0;
    }
    int a = 0, b = 0;
    // If the fourth argument is absent, d keeps this default, the largest signed 64-bit number.
    long c = 0, d = 0x7FFFFFFFFFFFFFFFL;
    // The chain stops at the first conversion that fails, and the service is then not called.
    const bool converted = value(0)->toInteger(&a) == 0 && value(1)->toInteger(&b) == 0 &&
                           value(2)->toLargeInt(&c) == 0 &&
                           (!arg[3] || value(3)->toLargeInt(&d) == 0);
    // The first two numbers are read as signed and passed as unsigned, so -1 arrives as
    // 4294967295.
    setTruth(converted && s->setDataEvent(unsigned(a), unsigned(b), c, d) == 0);
    return 0;
}

SQLXF_REGISTRATION(sqlxfSetXattr_use, sqlxfSetXattr)
SQLXF_REGISTRATION(sqlxfSetSpecial_use, sqlxfSetSpecial)
SQLXF_REGISTRATION(sqlxfSetEventAttr_use, sqlxfSetEventAttr)
SQLXF_REGISTRATION(sqlxfSetDataEvent_use, sqlxfSetDataEvent)
