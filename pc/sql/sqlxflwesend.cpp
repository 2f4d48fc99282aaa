// lweSend. The message length passed counts the terminating NUL; length 0
// with no text asks the service for the file's own message. Trace hooks go
// out only when trace class 12 is above level 3.
#include "pc/sql/sqlxflwesend.h"

#include "classes/basic/trace.h"
#include "pc/sql/sqlvboolean.h"

namespace {

void hook(UInt32 id) {
    if (traceAbove(12, 3)) _DTrace0(id);
}

}  // namespace

// Passing false for mayFold clears the constant flag, so finishPrepare never evaluates the node
// and even an all-literal call sends its event at evaluation, not during preparation.
sqlxfLweSend::sqlxfLweSend(sqlQueryRep* q, int token, sqlFunction** args, int count)
    : sqlxfNode(q, token, args, count, FeatureLevel, false) {}

const char* sqlxfLweSend::name() const { return "lweSend"; }

sqlFunction* sqlxfLweSend::fabricate(sqlQueryRep* q, int token, sqlFunction** args, int count) {
    // Two arguments are the minimum, so arg[0] and arg[1] are present in every node made here,
    // while slots 2 and 3 may be null.
    return make<sqlxfLweSend>(q, token, name(), args, count, 2, 4);
}

int sqlxfLweSend::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    hook(0x30711401);
    if (prepareAll(scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(0) != 0 || requireChar(1) != 0) return -1;
    const sqlValueBase* mode = value(2);
    if (mode && !mode->isBoolean() && !mode->isNumber()) {
        recordArgType(2, -322);
        return -1;
    }
    resultValue = new sqlBooleanValue(query);
    return finishPrepare();
}

int sqlxfLweSend::evaluate() {
    hook(0x30711402);
    // Without a service the row is NULL and no argument is evaluated.
    sqlXattrMap* s = service();
    if (!s) {
        setNull();
        return 0;
    }
    if (evaluateArg(arg[0]) != 0) return -1;
    if (isNullArg(0)) {
        setNull();
        return 0;
    }
    if (evaluateArg(arg[1]) != 0) return -1;
    if (isNullArg(1)) {
        setNull();
        return 0;
    }
    if (evaluateArgs(2, 3) != 0) return -1;
    broker.set(value(0)->getCharPtr(), value(0)->getCharLength());
    topic.set(value(1)->getCharPtr(), value(1)->getCharLength());

    // Mode falls back to 0 when it is absent, NULL or not convertible; a boolean gives 1 for TRUE
    // and 0 otherwise.
    int mode = 0;
    const sqlValueBase* m = value(2);
    if (m && !m->isNullValue()) {
        if (m->isBoolean())
            mode = m->getBoolean() == SQL::True ? 1 : 0;
        else if (m->toInteger(&mode) != 0)
            mode = 0;
    }

    const char* text = nullptr;
    int length = 0;
    const sqlValueBase* msg = value(3);
    // The string is a member that outlives the row, so the previous row's text is dropped first.
    message.set(nullptr, 0);
    if (msg) {
        if (msg->isChar()) {
            message.set(msg->getCharPtr(), msg->getCharLength());
        } else {
            // A message of another type is printed into the string's own buffer, and os.position
            // then tells it how many bytes were written.
            const int width = msg->getCharWidth() + 1;
            char* out = message.ptrForAppending(width);
            fcBufOutStream os(out, width);
            msg->toChar(os);
            message.didAppend(os.position);
        }
        text = message.c_str();
        // "abc" is passed as length 4 and an empty text as 1, so only an absent message gives 0.
        length = message.length() + 1;
    }
    hook(0x30711403);
    setTruth(s->lweSend(broker.c_str(), topic.c_str(), mode, length, text) == 0);
    hook(0x30711404);
    return 0;
}

SQLXF_REGISTRATION(sqlxfLweSend_use, sqlxfLweSend)
