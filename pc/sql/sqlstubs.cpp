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

// ---- conversions ----

sqlCastFunction::sqlCastFunction(sqlQueryRep* q, int token, sqlFunction* x, sqlValueBase* target)
    : sqlFunction(q, Cast, token), operand(x) {
    resultValue = target;
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlCastFunction)
const char* sqlCastFunction::name() const { return "CAST"; }

sqlCharFunction::sqlCharFunction(sqlQueryRep* q, int token, sqlFunction* x, sqlFunction* len,
                                 int f)
    : sqlFunction(q, Char, token), operand(x), length(len), form(f) {
    sqlFunction* args[2] = {operand, length};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlCharFunction)
const char* sqlCharFunction::name() const { return "CHAR"; }

sqlDecimalFunction::sqlDecimalFunction(sqlQueryRep* q, int token, sqlFunction* x,
                                       sqlFunction* p, sqlFunction* s, int isNumeric)
    : sqlFunction(q, Decimal, token), operand(x), precision(p), scale(s), numeric(isNumeric) {
    sqlFunction* args[3] = {operand, precision, scale};
    flagsFrom(args, 3);
}
SQL_STUB_BODY(sqlDecimalFunction)
const char* sqlDecimalFunction::name() const { return "DECIMAL"; }

sqlTimestampFunction::sqlTimestampFunction(sqlQueryRep* q, int token, sqlFunction* d,
                                           sqlFunction* t)
    : sqlFunction(q, Timestamp, token), date(d), time(t) {
    sqlFunction* args[2] = {date, time};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlTimestampFunction)
const char* sqlTimestampFunction::name() const { return "TIMESTAMP"; }

sqlFormatDateTimeFunction::sqlFormatDateTimeFunction(sqlQueryRep* q, int token, sqlFunction* v,
                                                     sqlFunction* f)
    : sqlFunction(q, FormatDateTime, token), value(v), format(f) {
    sqlFunction* args[2] = {value, format};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlFormatDateTimeFunction)
const char* sqlFormatDateTimeFunction::name() const { return "FORMATDATETIME"; }

// ---- arithmetic ----

sqlMathFunction::sqlMathFunction(sqlQueryRep* q, int token, int op, sqlFunction* l,
                                 sqlFunction* r)
    : sqlFunction(q, Math, token), mathOp(op), left(l), right(r), labelInterval(nullptr) {
    sqlFunction* args[2] = {left, right};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlMathFunction)

const char* sqlMathFunction::name() const {
    static constexpr const char* names[] = {"+", "-", "*", "/", "%"};
    return mathOp >= 0 && mathOp < 5 ? names[mathOp] : "unknown";
}

int sqlMathFunction::applyInterval(sqlValueBase* interval) {
    if (labelInterval) return 1;
    labelInterval = interval;
    return 0;
}

sqlPowerFunction::sqlPowerFunction(sqlQueryRep* q, int token, sqlFunction* b, sqlFunction* e)
    : sqlFunction(q, Power, token), base(b), exponent(e) {
    sqlFunction* args[2] = {base, exponent};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlPowerFunction)
const char* sqlPowerFunction::name() const { return "**"; }

sqlNegateFunction::sqlNegateFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Negate, token), operand(x) {
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlNegateFunction)
const char* sqlNegateFunction::name() const { return "-"; }

// ---- numeric functions ----

sqlLengthFunction::sqlLengthFunction(sqlQueryRep* q, int token, int type, sqlFunction* x)
    : sqlFunction(q, Length, token), lengthType(type), operand(x) {
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlLengthFunction)

const char* sqlLengthFunction::name() const {
    static constexpr const char* names[] = {"LENGTH", "CHAR_LENGTH", "OCTET_LENGTH",
                                            "BIT_LENGTH"};
    return lengthType >= 0 && lengthType < 4 ? names[lengthType] : "unknown";
}

sqlPositionFunction::sqlPositionFunction(sqlQueryRep* q, int token, sqlFunction* s,
                                         sqlFunction* src)
    : sqlFunction(q, Position, token), search(s), source(src) {
    sqlFunction* args[2] = {search, source};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlPositionFunction)
const char* sqlPositionFunction::name() const { return "POSITION"; }

sqlSignFunction::sqlSignFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Sign, token), operand(x) {
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlSignFunction)
const char* sqlSignFunction::name() const { return "SIGN"; }

sqlAbsFunction::sqlAbsFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Abs, token), operand(x) {
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlAbsFunction)
const char* sqlAbsFunction::name() const { return "ABS"; }

sqlMathUtil1Function::sqlMathUtil1Function(sqlQueryRep* q, int token, int type, sqlFunction* x)
    : sqlFunction(q, MathUtil1, token), utilType(type), operand(x) {
    flagsFrom(&operand, 1);
    // RAND moves on with every row, whatever its seed.
    if (utilType == RAND) constant = 0;
}
SQL_STUB_BODY(sqlMathUtil1Function)

const char* sqlMathUtil1Function::name() const {
    static constexpr const char* names[] = {"SQRT", "EXP", "LOG", "LOG10", "RAND"};
    return utilType >= 0 && utilType < 5 ? names[utilType] : "unknown";
}

sqlCounterFunction::sqlCounterFunction(sqlQueryRep* q, int token, sqlFunction* s, int descending)
    : sqlFunction(q, Counter, token),
      start(s),
      startValue(0),
      nextValue(0),
      step(descending ? -1 : 1) {
    flagsFrom(&start, 1);
    constant = 0;
}
SQL_STUB_BODY(sqlCounterFunction)
const char* sqlCounterFunction::name() const { return "COUNTER"; }

// ---- string functions ----

sqlConcatFunction::sqlConcatFunction(sqlQueryRep* q, int token, sqlFunction* l, sqlFunction* r)
    : sqlFunction(q, Concat, token), left(l), right(r) {
    sqlFunction* args[2] = {left, right};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlConcatFunction)
const char* sqlConcatFunction::name() const { return "CONCAT"; }

sqlFoldFunction::sqlFoldFunction(sqlQueryRep* q, int token, int op, sqlFunction* x)
    : sqlFunction(q, Fold, token), foldOp(op), operand(x) {
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlFoldFunction)
const char* sqlFoldFunction::name() const { return foldOp == SQL::FoldUpper ? "UPPER" : "LOWER"; }

sqlSubstrFunction::sqlSubstrFunction(sqlQueryRep* q, int token, sqlFunction* src, sqlFunction* s,
                                     sqlFunction* len)
    : sqlFunction(q, Substr, token), source(src), start(s), length(len) {
    sqlFunction* args[3] = {source, start, length};
    flagsFrom(args, 3);
}
SQL_STUB_BODY(sqlSubstrFunction)
const char* sqlSubstrFunction::name() const { return "SUBSTR"; }

sqlCurrentUserFunction::sqlCurrentUserFunction(sqlQueryRep* q, int token)
    : sqlFunction(q, CurrentUser, token) {}
SQL_STUB_BODY(sqlCurrentUserFunction)
const char* sqlCurrentUserFunction::name() const { return "CURRENT_USER"; }

sqlTrimFunction::sqlTrimFunction(sqlQueryRep* q, int token, int op, sqlFunction* src,
                                 sqlFunction* chars)
    : sqlFunction(q, Trim, token),
      trimOp(op == SQL::TrimLeading || op == SQL::TrimTrailing ? op : SQL::TrimBoth),
      source(src),
      trimChars(chars) {
    sqlFunction* args[2] = {source, trimChars};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlTrimFunction)
const char* sqlTrimFunction::name() const { return "TRIM"; }

sqlHexFunction::sqlHexFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Hex, token), operand(x), buffer(nullptr), bufferSize(0) {
    flagsFrom(&operand, 1);
}
sqlHexFunction::~sqlHexFunction() { delete[] buffer; }
SQL_STUB_BODY(sqlHexFunction)
const char* sqlHexFunction::name() const { return "HEX"; }

sqlJustifyFunction::sqlJustifyFunction(sqlQueryRep* q, int token, sqlFunction* src,
                                       sqlFunction* len, sqlFunction* p, int isRight)
    : sqlFunction(q, Justify, token),
      source(src),
      length(len),
      pad(p),
      right(isRight),
      fixedLength(-1),
      buffer(nullptr),
      width(0) {
    sqlFunction* args[3] = {source, length, pad};
    flagsFrom(args, 3);
}
sqlJustifyFunction::~sqlJustifyFunction() { delete[] buffer; }
SQL_STUB_BODY(sqlJustifyFunction)
const char* sqlJustifyFunction::name() const { return right ? "RIGHT" : "LEFT"; }

// ---- CASE, NULLIF, COALESCE ----

sqlCaseFunction::sqlCaseFunction(sqlQueryRep* q, int token, sqlFunction* x, sqlWhenClause* w,
                                 int elseTok, sqlFunction* e)
    : sqlFunction(q, Case, token), operand(x), whens(w), elseToken(elseTok), elseNode(e) {
    sqlFunction* args[2] = {operand, elseNode};
    flagsFrom(args, 2);
    for (const sqlWhenClause* c = whens; c; c = c->next) {
        for (const sqlFunction* f : {c->whenNode, c->thenNode}) {
            if (!f) continue;
            if (f->containsAggregate) containsAggregate = 1;
            if (!f->constant) constant = 0;
        }
    }
}
SQL_STUB_BODY(sqlCaseFunction)
const char* sqlCaseFunction::name() const { return "CASE"; }

sqlNullIfFunction::sqlNullIfFunction(sqlQueryRep* q, int token, sqlFunction* a, sqlFunction* b)
    : sqlFunction(q, NullIf, token), first(a), second(b) {
    sqlFunction* args[2] = {first, second};
    flagsFrom(args, 2);
}
SQL_STUB_BODY(sqlNullIfFunction)
const char* sqlNullIfFunction::name() const { return "NULLIF"; }

sqlCoalesceFunction::sqlCoalesceFunction(sqlQueryRep* q, int token, sqlFunction** given,
                                         int count)
    : sqlFunction(q, Coalesce, token), args(count > 0 ? count : 0) {
    for (int i = 0; i < count; i++) args[i] = given[i];
    flagsFrom(given, count > 0 ? count : 0);
}
SQL_STUB_BODY(sqlCoalesceFunction)
const char* sqlCoalesceFunction::name() const { return "COALESCE"; }

// ---- aggregates ----

sqlCountFunction::sqlCountFunction(sqlQueryRep* q, int token, sqlFunction* x, int d)
    : sqlFunction(q, Count, token), operand(x), distinct(d), rowCount(0) {
    containsAggregate = 1;
}
SQL_STUB_BODY(sqlCountFunction)
const char* sqlCountFunction::name() const { return "COUNT"; }

sqlMinMaxFunction::sqlMinMaxFunction(sqlQueryRep* q, int token, int type, sqlFunction* x, int d)
    : sqlFunction(q, MinMax, token), minMaxType(type), operand(x), distinct(d) {
    constant = operand && operand->constant;
    containsAggregate = 1;
}
SQL_STUB_BODY(sqlMinMaxFunction)
const char* sqlMinMaxFunction::name() const { return minMaxType == MAX ? "MAX" : "MIN"; }

sqlSumFunction::sqlSumFunction(sqlQueryRep* q, int token, sqlFunction* x, int d)
    : sqlFunction(q, Sum, token), operand(x), distinct(d) {
    containsAggregate = 1;
}
SQL_STUB_BODY(sqlSumFunction)
const char* sqlSumFunction::name() const { return "SUM"; }

sqlAvgFunction::sqlAvgFunction(sqlQueryRep* q, int token, sqlFunction* x, int d)
    : sqlFunction(q, Avg, token), operand(x), distinct(d) {
    constant = operand && operand->constant;
    containsAggregate = 1;
}
SQL_STUB_BODY(sqlAvgFunction)
const char* sqlAvgFunction::name() const { return "MEAN"; }

sqlVarianceFunction::sqlVarianceFunction(sqlQueryRep* q, int token, sqlFunction* x, int d,
                                         int isStddev)
    : sqlFunction(q, Variance, token), operand(x), distinct(d), stddev(isStddev) {
    constant = operand && operand->constant;
    containsAggregate = 1;
}
SQL_STUB_BODY(sqlVarianceFunction)
const char* sqlVarianceFunction::name() const { return stddev ? "STDDEV" : "VARIANCE"; }

// ---- subqueries: never folded, the subquery's own aggregates stay its own ----

sqlSubqueryFunction::sqlSubqueryFunction(sqlQueryRep* q, int token, sqlIterator* sub)
    : sqlFunction(q, Subquery, token), subquery(sub) {}
SQL_STUB_BODY(sqlSubqueryFunction)
const char* sqlSubqueryFunction::name() const { return "SUBQUERY"; }

sqlExistsFunction::sqlExistsFunction(sqlQueryRep* q, int token, sqlIterator* sub)
    : sqlFunction(q, Exists, token), subquery(sub) {}
SQL_STUB_BODY(sqlExistsFunction)
const char* sqlExistsFunction::name() const { return "EXISTS"; }

sqlQuantCompFunction::sqlQuantCompFunction(sqlQueryRep* q, int token, int op, sqlFunction* x,
                                           sqlIterator* sub, int isAll)
    : sqlFunction(q, QuantComp, token), cmpOp(op), operand(x), subquery(sub), all(isAll) {
    flagsFrom(&operand, 1);
    constant = 0;
}
SQL_STUB_BODY(sqlQuantCompFunction)
const char* sqlQuantCompFunction::name() const { return all ? "ALL" : "SOME"; }

// ---- date and time ----

sqlExtractFunction::sqlExtractFunction(sqlQueryRep* q, int token, int f, sqlFunction* x)
    : sqlFunction(q, Extract, token), field(f), operand(x) {
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlExtractFunction)
const char* sqlExtractFunction::name() const { return "EXTRACT"; }

sqlDateUtilFunction::sqlDateUtilFunction(sqlQueryRep* q, int token, int type, sqlFunction* x)
    : sqlFunction(q, DateUtil, token), utilType(type), operand(x) {
    flagsFrom(&operand, 1);
}
SQL_STUB_BODY(sqlDateUtilFunction)

const char* sqlDateUtilFunction::name() const {
    static constexpr const char* names[] = {"DAYNAME()",     "DAYS()",      "DAYOFWEEK()",
                                            "DAYOFYEAR()",   "DAYSINMONTH()", "DAYSINYEAR()",
                                            "MONTHNAME()",   "QUARTER()",   "WEEK()"};
    return utilType >= 0 && utilType < 9 ? names[utilType] : "unknown";
}

sqlCurrentDateFunction::sqlCurrentDateFunction(sqlQueryRep* q, int token, int type)
    : sqlFunction(q, CurrentDate, token), currentType(type) {}
SQL_STUB_BODY(sqlCurrentDateFunction)

const char* sqlCurrentDateFunction::name() const {
    static constexpr const char* names[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                            "CURRENT_TIMEZONE"};
    return currentType >= 0 && currentType < 4 ? names[currentType] : "unknown";
}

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
