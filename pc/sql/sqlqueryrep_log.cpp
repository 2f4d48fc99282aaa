// The query's recording routines: each records an SQL code with the token's
// position and the message parameters that the code's text quotes. A code
// the status area does not take leaves the recorded one and its parameters
// alone, so parameters are only computed once the code is recorded.
#include "pc/fc/fcstring.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlstatus.h"
#include "pc/sql/sqltypes.h"
#include "pc/sql/sqlvalue.h"

namespace {

// Fixed widths of quoted texts; longer text is cut.
constexpr int valueTextSize = 300;
constexpr int mathValueTextSize = 200;
constexpr int typeTextSize = 100;

// A value's type description or text, NUL-terminated within size bytes.
// A missing value quotes as the empty text.
void describeInto(const sqlValue* value, char* buf, int size) {
    fcBufOutStream os(buf, size);
    if (value) value->describeType(os);
    // The terminator goes where the stream stopped. A null value writes nothing, so it lands at
    // the start and the text is empty.
    buf[os.position] = '\0';
}

// Same steps as describeInto, but with the value's own text in place of its type description.
void textInto(const sqlValue* value, char* buf, int size) {
    fcBufOutStream os(buf, size);
    if (value) value->toChar(os);
    buf[os.position] = '\0';
}

}  // namespace

// Records the code alone: no token position is looked up and no message parameter is set.
void sqlQueryRep::logRC(int code) { status->recordCode(code); }

void sqlQueryRep::logError(int code, int token, const char* text) {
    // The position must be known before recording, because record takes it together with the code.
    // A nonzero result means the code was not taken; going on would overwrite the parameters that
    // belong to the code already recorded.
    if (status->record(code, lex_get_offset(token), lex_get_length(token)) != 0) return;
    // The caller's text is only a fallback: once there is a lexer, the token's own text is quoted,
    // and without one a null text becomes "unknown".
    status->setParm(1, lex_get_value(token, text));
}

void sqlQueryRep::logIdError(int code, int token, const char* name) {
    // Reverses the preference of logError: here the caller's name wins over the token text, which
    // is used only when name is null.
    if (status->record(code, lex_get_offset(token), lex_get_length(token)) != 0) return;
    // The name as written, qualifiers included, says more than its last token.
    status->setParm(1, name ? name : lex_get_value(token, nullptr));
}

// The value is not used; the message quotes only the token, exactly as logError does.
void sqlQueryRep::logNullIsNoGood(int code, int token, const sqlValue*, const char* text) {
    logError(code, token, text);
}

void sqlQueryRep::logNoMemory(int token, const char* text) { logError(-200, token, text); }

void sqlQueryRep::logBadToken(int code) {
    int offset = 0, length = 0;
    // Fetched before recording, unlike the parameters elsewhere, because the same call delivers
    // the offset and length that record needs. Without a lexer this gives "unknown" at offset 0,
    // length 0.
    const char* text = lex_get_bad_token(&offset, &length);
    if (status->record(code, offset, length) != 0) return;
    status->setParm(1, text);
}

void sqlQueryRep::logFieldNotPresent(int token, const sqlValue* value, SQL::DateTimeField field,
                                     const char* text) {
    if (status->record(-339, lex_get_offset(token), lex_get_length(token)) != 0) return;
    // The field indexes the name table below, so its range is checked first; a value such as -1 is
    // quoted as "unknown" instead of reading outside the table.
    const bool known = int(field) >= 0 && int(field) < SQL::DateTimeFieldCount;
    char type[typeTextSize];
    describeInto(value, type, sizeof type);
    status->setParm(1, known ? SQL::DateTimeFieldName[field] : "unknown");
    status->setParm(2, lex_get_value(token, text));
    status->setParm(3, type);
}

void sqlQueryRep::logInvalidArg(int code, int token, const sqlValue* value, int opToken,
                                const char* opText) {
    // Two tokens play different parts here: token gives the error's position, while opToken gives
    // only the text of parameter 3.
    if (status->record(code, lex_get_offset(token), lex_get_length(token)) != 0) return;
    char valueText[valueTextSize];
    char type[typeTextSize];
    textInto(value, valueText, sizeof valueText);
    describeInto(value, type, sizeof type);
    status->setParm(1, valueText);
    status->setParm(2, type);
    status->setParm(3, lex_get_value(opToken, opText));
}

void sqlQueryRep::logExpectedType(int code, int token, const sqlValue* value, const char* text) {
    if (status->record(code, lex_get_offset(token), lex_get_length(token)) != 0) return;
    char type[typeTextSize];
    describeInto(value, type, sizeof type);
    status->setParm(1, lex_get_value(token, text));
    status->setParm(2, type);
}

void sqlQueryRep::logBinaryMathOverflow(int token, const sqlValue* left, const sqlValue* right,
                                        const char* text) {
    // The parameters follow the expression: the operator, then text and type of the left operand,
    // then of the right. With four buffers on the stack at once (200 + 200 + 100 + 100 bytes), the
    // value texts use the smaller width.
    if (status->record(-403, lex_get_offset(token), lex_get_length(token)) != 0) return;
    char leftText[mathValueTextSize], rightText[mathValueTextSize];
    char leftType[typeTextSize], rightType[typeTextSize];
    textInto(left, leftText, sizeof leftText);
    describeInto(left, leftType, sizeof leftType);
    textInto(right, rightText, sizeof rightText);
    describeInto(right, rightType, sizeof rightType);
    status->setParm(1, lex_get_value(token, text));
    status->setParm(2, leftText);
    status->setParm(3, leftType);
    status->setParm(4, rightText);
    status->setParm(5, rightType);
}

void sqlQueryRep::logIncompatError(int token, const sqlValue* left, const sqlValue* right,
                                   const char* text) {
    if (status->record(-315, lex_get_offset(token), lex_get_length(token)) != 0) return;
    char leftType[typeTextSize], rightType[typeTextSize];
    describeInto(left, leftType, sizeof leftType);
    describeInto(right, rightType, sizeof rightType);
    // Both types come first and the operator third, whereas logBinaryMathOverflow puts the
    // operator first; the numbers must match the places in each message.
    status->setParm(1, leftType);
    status->setParm(2, rightType);
    status->setParm(3, lex_get_value(token, text));
}

void sqlQueryRep::logAssignStrError(int code, int token, const char* bytes, int length,
                                    const sqlValue* target) {
    // An error is always "cannot be assigned"; anything else is the
    // truncation warning.
    const int recorded = code < 0 ? -401 : 1;
    if (status->record(recorded, lex_get_offset(token), lex_get_length(token)) != 0) return;
    char type[typeTextSize];
    // The type quoted is that of the target being assigned to; the source is represented only by
    // its bytes.
    describeInto(target, type, sizeof type);
    // The source is passed with an explicit length, which is forced to 0 when bytes is null so
    // that no length goes with a missing text.
    status->setParm(1, bytes, bytes ? length : 0);
    status->setParm(2, type);
}

void sqlQueryRep::logAssignError(int code, int token, const sqlValue* value,
                                 const sqlValue* target) {
    // Only the sign of the caller's code matters, as in logAssignStrError: -302 is recorded as
    // -401, while 0 or 100 is recorded as 1.
    const int recorded = code < 0 ? -401 : 1;
    if (status->record(recorded, lex_get_offset(token), lex_get_length(token)) != 0) return;
    char valueText[valueTextSize];
    char type[typeTextSize];
    // The text comes from the source value but the type from the target, so the message shows what
    // could not be stored and where.
    textInto(value, valueText, sizeof valueText);
    describeInto(target, type, sizeof type);
    status->setParm(1, valueText);
    status->setParm(2, type);
}
