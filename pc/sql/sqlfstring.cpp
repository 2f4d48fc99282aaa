// String functions and the shared argument checks. Every position and
// length of SUBSTR and LEFT/RIGHT is computed in 64 bits from 32-bit
// arguments, and the byte range taken always lies inside the source, so no
// start or length a file attribute supplies can overflow or read outside.
// CURRENT_USER reads the open's user once and then counts as evaluated.
#include "pc/sql/sqlfstring.h"

#include <cstring>

#include "pc/fc/fcalloc.h"
#include "pc/fc/fcstring.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvalue.h"

namespace {

// The place given to the allocating new below, together with __LINE__.
const char* const kPlace = "pc/sql/sqlfstring";

// The one byte a trim or pad text stands for once its trailing blanks are
// gone; nothing left means the blank. -1 when more than one byte is left.
int singleByteOf(const char* text, int len, char* out) {
    while (len > 0 && text[len - 1] == ' ') len--;
    // Only trailing blanks have been dropped, so 'x  ' stands for x and a text of blanks for the
    // blank, while ' x' still has two bytes and is refused. On refusal the output byte is left as
    // it was.
    if (len > 1) return -1;
    *out = len == 1 ? text[0] : ' ';
    return 0;
}

// Returns -1 in every case, so a caller can record the error and leave in a single statement.
int notSingleCharacter(sqlFunction* arg) {
    arg->query->logError(-410, arg->tokenIndex, arg->name());
    return -1;
}

// Reads the limit from the query's database, so functions that call this at prepare need a query
// with a database attached.
int maxLengthOf(sqlQueryRep* q, SQL::StringForm form) {
    return q->database->getMaxCharLength(form);
}

}  // namespace

// ---- shared helpers and argument checks ----

int sqlSubEvalArgs(sqlFunction* const* args, int count, int flag) {
    // Stops at the first argument that fails. Entries for omitted arguments are null and go to
    // subEvalArg unchanged.
    for (int i = 0; i < count; i++)
        if (sqlFunction::subEvalArg(args[i], flag) != 0) return -1;
    return 0;
}

void sqlCleanupArgs(sqlFunction* const* args, int count) {
    // Null entries stand for optional arguments that were not written, such as the length of
    // SUBSTR or the pad of LEFT.
    for (int i = 0; i < count; i++)
        if (args[i]) args[i]->cleanup();
}

// Checks the type at prepare, after the argument's own prepare has made its result value. NULL
// values are a matter for evaluate.
int sqlCheckCharArg(sqlFunction* arg) {
    const sqlValueBase* v = arg->getResult();
    if (v->isChar()) return 0;
    arg->query->logExpectedType(-324, arg->tokenIndex, v, arg->name());
    return -1;
}

int sqlCheckIntegerArg(sqlFunction* arg) {
    const sqlValueBase* v = arg->getResult();
    // Any exact number without decimals passes: DECIMAL(5,0) does, DECIMAL(5,2) and DOUBLE do not.
    // The value may still exceed 32 bits, which is why sqlArgToInt32 checks it again at
    // evaluation.
    if (v->isExactNumber() && v->getScale() == 0) return 0;
    arg->query->logExpectedType(-317, arg->tokenIndex, v, arg->name());
    return -1;
}

int sqlArgToInt32(sqlFunction* node, sqlFunction* arg, Int32* out) {
    int v = 0;
    // Callers have already evaluated the argument and dealt with NULL. A value outside the int
    // range is recorded as -404 with both the argument's token and the function's, and the output
    // stays unset.
    if (arg->getResult()->toInteger(&v) != 0) {
        node->query->logInvalidArg(-404, arg->tokenIndex, arg->getResult(), node->tokenIndex,
                                   node->name());
        return -1;
    }
    *out = v;
    return 0;
}

// ---- CONCAT ----

sqlConcatFunction::sqlConcatFunction(sqlQueryRep* q, int token, sqlFunction* l, sqlFunction* r)
    : sqlFunction(q, Concat, token), left(l), right(r) {
    sqlFunction* args[2] = {left, right};
    flagsFrom(args, 2);
}

int sqlConcatFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    // The guard stands before prepareArgs because that call goes down into nested CONCAT operands,
    // and it lives until prepare returns. A refusal therefore ends the work before any operand is
    // prepared.
    const sqlChainGuard chain(this);
    if (chain.refused()) return -1;
    sqlFunction* args[2] = {left, right};
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    if (sqlCheckCharArg(left) != 0 || sqlCheckCharArg(right) != 0) return -1;
    const sqlValueBase* a = left->getResult();
    const sqlValueBase* b = right->getResult();
    // One varying operand makes the result varying; only two fixed ones give a fixed result.
    const bool varying = a->getForm() == SQL::FormVarChar || b->getForm() == SQL::FormVarChar;
    const SQL::StringForm form = varying ? SQL::FormVarChar : SQL::FormChar;
    // Added in 64 bits so that two large declared lengths cannot overflow before they are compared
    // with the limit. CHAR(10) with VARCHAR(20) gives VARCHAR(30), unless the limit for that form
    // is lower.
    const Int64 sum = Int64(a->getPrecision()) + b->getPrecision();
    const int limit = maxLengthOf(query, form);
    resultValue =
        new (kPlace, __LINE__, 0u) sqlCharValue(query, sum < limit ? int(sum) : limit, form);
    complexity = complexityOf(args, 2) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlConcatFunction::subEval(int flag) {
    sqlFunction* args[2] = {left, right};
    return sqlSubEvalArgs(args, 2, flag);
}

int sqlConcatFunction::evaluate() {
    if (evaluateArg(left) != 0) return -1;
    // A NULL on the left decides the result, so the right operand is not evaluated for that row.
    if (sqlArgIsNull(left)) return sqlNullResult(resultValue);
    if (evaluateArg(right) != 0) return -1;
    if (sqlArgIsNull(right)) return sqlNullResult(resultValue);
    const sqlValueBase* a = left->getResult();
    const sqlValueBase* b = right->getResult();
    // A cut result is still the result; the caller learns of it by warning 2.
    if (resultValue->fromConcat(a->getCharPtr(), a->getCharLength(), b->getCharPtr(),
                                b->getCharLength()) == 1)
        query->logError(2, tokenIndex, name());
    return 0;
}

void sqlConcatFunction::cleanup() {
    sqlFunction* args[2] = {left, right};
    sqlCleanupArgs(args, 2);
}

const char* sqlConcatFunction::name() const { return "CONCAT"; }

// ---- UPPER, LOWER ----

sqlFoldFunction::sqlFoldFunction(sqlQueryRep* q, int token, int op, sqlFunction* x)
    : sqlFunction(q, Fold, token), foldOp(op), operand(x) {
    flagsFrom(&operand, 1);
}

int sqlFoldFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (sqlCheckCharArg(operand) != 0) return -1;
    // Folding keeps the operand's type and declared length, so the result value is made from the
    // operand's own.
    resultValue = operand->getResult()->cloneType();
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlFoldFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlFoldFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    if (sqlArgIsNull(operand)) return sqlNullResult(resultValue);
    const sqlValueBase* v = operand->getResult();
    // Any operation other than FoldUpper is treated as lower case, the same rule name() follows.
    resultValue->fromFold(v->getCharPtr(), v->getCharLength(),
                          foldOp == SQL::FoldUpper ? SQL::FoldUpper : SQL::FoldLower);
    return 0;
}

void sqlFoldFunction::cleanup() { operand->cleanup(); }

const char* sqlFoldFunction::name() const { return foldOp == SQL::FoldUpper ? "UPPER" : "LOWER"; }

// ---- SUBSTR ----

sqlSubstrFunction::sqlSubstrFunction(sqlQueryRep* q, int token, sqlFunction* src, sqlFunction* s,
                                     sqlFunction* len)
    : sqlFunction(q, Substr, token), source(src), start(s), length(len) {
    sqlFunction* args[3] = {source, start, length};
    flagsFrom(args, 3);
}

int sqlSubstrFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[3] = {source, start, length};
    if (prepareArgs(args, 3, scope, inAggregate, groupCheck) != 0) return -1;
    if (sqlCheckCharArg(source) != 0 || sqlCheckIntegerArg(start) != 0) return -1;
    if (length && sqlCheckIntegerArg(length) != 0) return -1;
    // The source's declared length is enough, as a substring is never longer than its source. The
    // form is varying even for a fixed source, because the length taken can differ from row to
    // row.
    resultValue = new (kPlace, __LINE__, 0u)
        sqlCharValue(query, source->getResult()->getPrecision(), SQL::FormVarChar);
    complexity = complexityOf(args, 3) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlSubstrFunction::subEval(int flag) {
    sqlFunction* args[3] = {source, start, length};
    return sqlSubEvalArgs(args, 3, flag);
}

int sqlSubstrFunction::evaluate() {
    if (evaluateArg(source) != 0) return -1;
    if (sqlArgIsNull(source)) return sqlNullResult(resultValue);
    if (evaluateArg(start) != 0) return -1;
    if (sqlArgIsNull(start)) return sqlNullResult(resultValue);
    Int32 first = 0;
    if (sqlArgToInt32(this, start, &first) != 0) return -1;
    const sqlValueBase* s = source->getResult();
    const Int64 textLength = s->getCharLength();
    // Without a length argument the count starts as the whole text and is cut below to what
    // remains after the start.
    Int64 count = textLength;
    if (length) {
        if (evaluateArg(length) != 0) return -1;
        if (sqlArgIsNull(length)) return sqlNullResult(resultValue);
        Int32 given = 0;
        if (sqlArgToInt32(this, length, &given) != 0) return -1;
        count = given;
    }
    // Byte position from 1; 0 counts as 1, a negative start from the end.
    const Int64 c = first == 0 ? 1 : first < 0 ? textLength + first + 1 : first;
    // For 'abcde' with start -2, c is 5 - 2 + 1 = 4 and the count of 5 is cut to 2, giving 'de'.
    // With start 7 the remainder is 5 - 7 + 1 = -1, so the count turns negative.
    if (count > textLength - c + 1) count = textLength - c + 1;
    // A start one past the end is still valid and gives an empty text. Further out, before the
    // first byte (start -6 of five bytes gives c = 0) or with a negative length, the result is
    // NULL and no pointer is formed.
    if (count < 0 || c < 1 || c > textLength + 1) return sqlNullResult(resultValue);
    // Here 0 <= c - 1 <= L and c - 1 + count <= L: the range is inside the text.
    resultValue->setChar(s->getCharPtr() + (c - 1), int(count));
    return 0;
}

void sqlSubstrFunction::cleanup() {
    sqlFunction* args[3] = {source, start, length};
    sqlCleanupArgs(args, 3);
}

const char* sqlSubstrFunction::name() const { return "SUBSTR"; }

// ---- CURRENT_USER ----

sqlCurrentUserFunction::sqlCurrentUserFunction(sqlQueryRep* q, int token)
    : sqlFunction(q, CurrentUser, token) {}

// Makes the value but does not fill it: the user belongs to the open, so the text is read by the
// first evaluate.
int sqlCurrentUserFunction::prepare(sqlScope*, int, int) {
    resultValue = new (kPlace, __LINE__, 0u)
        sqlCharValue(query, query->database->getMaxAuthIdLength(), SQL::FormVarChar);
    complexity = 1;
    return 0;
}

int sqlCurrentUserFunction::evaluate() {
    // The empty text when the open gave no user: never NULL.
    resultValue->setChar(query->currentUser.c_str(), query->currentUser.length());
    // The user cannot change while the query is open, so one reading serves all rows.
    evaluated = 1;
    return 0;
}

// Clears the mark so that the next open reads its own user and does not keep the earlier one.
void sqlCurrentUserFunction::cleanup() { evaluated = 0; }

const char* sqlCurrentUserFunction::name() const { return "CURRENT_USER"; }

// ---- TRIM, LTRIM, RTRIM ----

sqlTrimFunction::sqlTrimFunction(sqlQueryRep* q, int token, int op, sqlFunction* src,
                                 sqlFunction* chars)
    : sqlFunction(q, Trim, token),
      trimOp(op == SQL::TrimLeading || op == SQL::TrimTrailing ? op : SQL::TrimBoth),
      source(src),
      trimChars(chars) {
    sqlFunction* args[2] = {source, trimChars};
    flagsFrom(args, 2);
}

int sqlTrimFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[2] = {source, trimChars};
    if (prepareArgs(args, 2, scope, inAggregate, groupCheck) != 0) return -1;
    if (sqlCheckCharArg(source) != 0) return -1;
    if (trimChars && sqlCheckCharArg(trimChars) != 0) return -1;
    // Trimming can only shorten, so the source's declared length suffices; the form is varying
    // since the outcome depends on the row.
    resultValue = new (kPlace, __LINE__, 0u)
        sqlCharValue(query, source->getResult()->getPrecision(), SQL::FormVarChar);
    complexity = complexityOf(args, 2) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlTrimFunction::subEval(int flag) {
    sqlFunction* args[2] = {source, trimChars};
    return sqlSubEvalArgs(args, 2, flag);
}

int sqlTrimFunction::evaluate() {
    if (evaluateArg(source) != 0) return -1;
    if (sqlArgIsNull(source)) return sqlNullResult(resultValue);
    // The blank is trimmed when no character was written.
    char trimmed = ' ';
    if (trimChars) {
        if (evaluateArg(trimChars) != 0) return -1;
        if (sqlArgIsNull(trimChars)) return sqlNullResult(resultValue);
        const sqlValueBase* t = trimChars->getResult();
        // An empty trim text is refused here with -410, although singleByteOf alone would read it
        // as the blank. A text of one or more blanks is accepted and means the blank.
        if (t->getCharLength() == 0 ||
            singleByteOf(t->getCharPtr(), t->getCharLength(), &trimmed) != 0)
            return notSingleCharacter(trimChars);
    }
    const sqlValueBase* s = source->getResult();
    const char* begin = s->getCharPtr();
    const char* end = begin + s->getCharLength();
    // The constructor has turned every unknown operation into TrimBoth, which passes both this
    // test and the next. If the whole text is trimmed away, begin meets end, the second loop does
    // not move and the result is an empty text, not NULL.
    if (trimOp != SQL::TrimTrailing)
        while (begin < end && *begin == trimmed) begin++;
    if (trimOp != SQL::TrimLeading)
        while (end > begin && end[-1] == trimmed) end--;
    resultValue->setChar(begin, int(end - begin));
    return 0;
}

void sqlTrimFunction::cleanup() {
    sqlFunction* args[2] = {source, trimChars};
    sqlCleanupArgs(args, 2);
}

const char* sqlTrimFunction::name() const { return "TRIM"; }

// ---- HEX ----

sqlHexFunction::sqlHexFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Hex, token), operand(x), buffer(nullptr), bufferSize(0) {
    flagsFrom(&operand, 1);
}

// The node owns the digit buffer, which prepare allocates and replaces.
sqlHexFunction::~sqlHexFunction() { delete[] buffer; }

int sqlHexFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    const sqlValueBase* v = operand->getResult();
    // Characters by declared length, anything else by its binary length.
    const Int64 inputLength = v->isChar() ? v->getPrecision() : v->getBinaryLength();
    // Only a varying character operand gives a varying result; numbers and other types have a
    // fixed number of bytes and so become CHAR.
    const SQL::StringForm form =
        v->isChar() && v->getForm() == SQL::FormVarChar ? SQL::FormVarChar : SQL::FormChar;
    const int limit = maxLengthOf(query, form);
    // Two digits per byte, doubled in 64 bits and cut to the limit of the form: CHAR(3) needs a
    // width of 6.
    const int resultWidth = 2 * inputLength < limit ? int(2 * inputLength) : limit;
    // A repeated prepare may find another width, so the old buffer is released first. The extra
    // byte is the one the stream keeps free.
    delete[] buffer;
    bufferSize = resultWidth + 1;
    buffer = new (kPlace, __LINE__, 0u) char[bufferSize];
    resultValue = new (kPlace, __LINE__, 0u) sqlCharValue(query, resultWidth, form);
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlHexFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlHexFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    if (sqlArgIsNull(operand)) return sqlNullResult(resultValue);
    // The stream keeps its last byte free, so at most the width is written;
    // longer digit strings (an interval's 38 digits) keep their leading part.
    fcBufOutStream os(buffer, bufferSize);
    operand->getResult()->toHex(os);
    resultValue->setChar(buffer, os.position);
    return 0;
}

void sqlHexFunction::cleanup() { operand->cleanup(); }

const char* sqlHexFunction::name() const { return "HEX"; }

// ---- LEFT, RIGHT ----

sqlJustifyFunction::sqlJustifyFunction(sqlQueryRep* q, int token, sqlFunction* src,
                                       sqlFunction* len, sqlFunction* p, int isRight)
    : sqlFunction(q, Justify, token),
      source(src),
      length(len),
      pad(p),
      right(isRight),
      fixedLength(-1),
      buffer(nullptr),
      width(0),
      maxLength(0) {
    sqlFunction* args[3] = {source, length, pad};
    flagsFrom(args, 3);
}

// The work buffer belongs to the node; its size is fixed in prepare and evaluate must not write
// beyond it.
sqlJustifyFunction::~sqlJustifyFunction() { delete[] buffer; }

int sqlJustifyFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[3] = {source, length, pad};
    if (prepareArgs(args, 3, scope, inAggregate, groupCheck) != 0) return -1;
    if (sqlCheckCharArg(source) != 0 || sqlCheckIntegerArg(length) != 0) return -1;
    if (pad && sqlCheckCharArg(pad) != 0) return -1;
    const SQL::StringForm form = source->getResult()->getForm();
    // The result takes the source's form, and with it that form's limit.
    maxLength = maxLengthOf(query, form);
    fixedLength = -1;
    width = maxLength;
    const sqlValueBase* n = length->getResult();
    // A constant length fixes the result's width once and for all: 5 gives a width of 5, -3 gives
    // 0, and anything above the limit gives the limit. Otherwise fixedLength stays -1, which tells
    // evaluate to read the length per row, and the width is the limit.
    if (length->isConstant() && n->isInteger() && !n->isNullValue()) {
        const int v = n->getInteger();
        fixedLength = width = v < 0 ? 0 : v > maxLength ? maxLength : v;
    }
    resultValue = new (kPlace, __LINE__, 0u) sqlCharValue(query, width, form);
    delete[] buffer;
    // At least one byte, so that a width of 0 still has a valid buffer.
    buffer = new (kPlace, __LINE__, 0u) char[width > 0 ? width : 1];
    complexity = complexityOf(args, 3) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlJustifyFunction::subEval(int flag) {
    sqlFunction* args[3] = {source, length, pad};
    return sqlSubEvalArgs(args, 3, flag);
}

// Has three outcomes: 0 with the pad byte set, 1 when the pad is NULL and so makes the whole
// result NULL, and -1 after a recorded error. An omitted or empty pad means the blank.
int sqlJustifyFunction::padByte(char* out) {
    *out = ' ';
    if (!pad) return 0;
    if (evaluateArg(pad) != 0) return -1;
    if (sqlArgIsNull(pad)) return 1;
    const sqlValueBase* p = pad->getResult();
    if (singleByteOf(p->getCharPtr(), p->getCharLength(), out) != 0)
        return notSingleCharacter(pad);
    return 0;
}

int sqlJustifyFunction::evaluate() {
    if (evaluateArg(source) != 0) return -1;
    if (sqlArgIsNull(source)) return sqlNullResult(resultValue);
    Int64 n = fixedLength;
    // fixedLength is negative only when prepare could not settle the length. A per-row length
    // below 0 counts as 0, and one above the width is handled by the cut of the padding further
    // down.
    if (fixedLength < 0) {
        if (evaluateArg(length) != 0) return -1;
        if (sqlArgIsNull(length)) return sqlNullResult(resultValue);
        Int32 given = 0;
        if (sqlArgToInt32(this, length, &given) != 0) return -1;
        n = given < 0 ? 0 : given;
    }
    char padChar = ' ';
    const int padded = padByte(&padChar);
    if (padded < 0) return -1;
    if (padded == 1) return sqlNullResult(resultValue);
    const sqlValueBase* s = source->getResult();
    const char* kept = s->getCharPtr();
    Int64 k = s->getCharLength();
    if (k > maxLength) k = maxLength;
    // The text is longer than asked for. With 'abcde' and n = 3, RIGHT moves the pointer on by 2
    // and keeps 'cde', while LEFT keeps 'abc'.
    if (k > n) {
        if (right) kept += k - n;
        k = n;
    }
    // k <= width here (n is cut to the width when fixed, k to the maximum
    // otherwise); the padding only fills up to the width.
    Int64 padding = n - k;
    // A per-row length may go up to INT_MAX, far beyond the buffer. With n = 10, a width of 8 and
    // 3 bytes of text, the padding of 7 is cut to 5, so k + padding is exactly the width.
    if (k + padding > width) padding = width - k;
    char* out = buffer;
    // RIGHT fills in front and LEFT behind: 'ab' to length 4 with '*' becomes '**ab' or 'ab**'.
    // Moving out past the padding lets one memcpy serve both.
    if (right) {
        std::memset(out, padChar, size_t(padding));
        out += padding;
    }
    std::memcpy(out, kept, size_t(k));
    if (!right) std::memset(out + k, padChar, size_t(padding));
    resultValue->setChar(buffer, int(k + padding));
    return 0;
}

void sqlJustifyFunction::cleanup() {
    sqlFunction* args[3] = {source, length, pad};
    sqlCleanupArgs(args, 3);
}

const char* sqlJustifyFunction::name() const { return right ? "RIGHT" : "LEFT"; }
