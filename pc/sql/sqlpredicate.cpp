// The comparison predicates. prepare settles the operand types once
// (enumerated and character literals converted, comparison classes
// checked), so evaluate only compares; a NULL operand ends the evaluation
// with unknown before the other operands are touched. LIKE matches with
// ucString::wcMatchL, which tries a '%' run only where the next byte fits;
// a constant pattern that is one literal run between '%' groups is compiled
// at preparation into a byte comparison that answers the same.
#include "pc/sql/sqlpredicate.h"

#include <cstring>

#include "pc/fc/fcunicode.h"
#include "pc/fc/ucstring.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvint.h"

// Rows and columns are indexed directly by SQL::Boolean values, which the table takes in the order
// Unknown, False, True. FALSE wins over everything, and UNKNOWN wins over TRUE. Changing the
// numbering of the enumeration would silently change the answers of BETWEEN.
const SQL::Boolean sqlBetweenFunction::AndTable[3][3] = {
    {SQL::Unknown, SQL::False, SQL::Unknown},
    {SQL::False, SQL::False, SQL::False},
    {SQL::Unknown, SQL::False, SQL::True},
};

namespace {

// Indexed by SQL::CompareOp, so the order here must follow that enumeration. name() does the range
// check before it reads the table.
constexpr const char* CompareNames[SQL::CompareOpCount] = {"==", "!=", "<", ">", "<=", ">="};

// Makes two prepared operands comparable: enumerated literals take the
// other side's type, character literals become dates, times, intervals or
// enumerated values, and the comparison classes must then agree (-315 on
// the predicate's token).
int matchOperands(sqlFunction* node, sqlFunction* a, sqlFunction* b) {
    // The conversions come before the class check because they can change what an operand yields;
    // the results are fetched afterwards, so the classes compared are the converted ones. Swapping
    // the order would refuse a date column compared with a date written as a character literal.
    if (a->resolveEnum(b) != 0) return -1;
    if (a->convertCharLiteral(b) != 0) return -1;
    const sqlValueBase* va = a->getResult();
    const sqlValueBase* vb = b->getResult();
    if (va->getCompClass() != vb->getCompClass()) {
        node->query->logIncompatError(node->tokenIndex, va, vb, node->name());
        return -1;
    }
    return 0;
}

// LIKE takes character strings only; nothing is converted towards them.
int requireChar(sqlFunction* node, sqlFunction* operand) {
    // The error is placed at the operand's own token, not at the predicate's, so the message
    // points at the argument with the wrong type.
    if (operand->getResult()->isChar()) return 0;
    node->query->logExpectedType(-324, operand->tokenIndex, operand->getResult(), operand->name());
    return -1;
}

bool isNull(const sqlFunction* f) { return f->getResult()->isNullValue(); }

// v is the node's own BOOLEAN result.
int setTruth(sqlValueBase* v, SQL::Boolean b) {
    // The cast relies on prepare having stored an sqlBooleanValue in resultValue, and the
    // qualified call avoids virtual dispatch for each row. The 0 returned lets evaluate end with
    // this call.
    static_cast<sqlBooleanValue*>(v)->sqlBooleanValue::setBoolean(b);
    return 0;
}

// A column of a base table with a key position: key bounds can serve it.
sqlBaseTableIterator* keyColumn(sqlFunction* f, int* keyPosition) {
    // The column information is read after isColVal has confirmed a column. keyPosition is written
    // on success alone, so a caller may use it only when the returned iterator is not null.
    if (!f->isColVal()) return nullptr;
    const sqlScopeInfo& info = f->getColumnInfo();
    if (!info.baseTable || info.keyPosition < 0) return nullptr;
    *keyPosition = info.keyPosition;
    return info.baseTable;
}

// NULL is left out because a comparison with it is unknown for every row, which no key bound can
// express. Constant predicates here are evaluated during prepare, so their value is there before
// any scan is optimized.
bool constantValue(const sqlFunction* f) { return f->isConstant() && !isNull(f); }

}  // namespace

// ---- comparison ----

sqlCompareFunction::sqlCompareFunction(sqlQueryRep* q, int token, int op, sqlFunction* l,
                                       sqlFunction* r)
    : sqlFunction(q, Compare, token), cmpOp(op), left(l), right(r) {
    sqlFunction* args[2] = {left, right};
    flagsFrom(args, 2);
}

sqlCompareFunction::~sqlCompareFunction() = default;

// Operands are prepared first because matching needs their result types, and the result value must
// exist before a constant comparison is evaluated at the end. A failure at any step returns -1 at
// once.
int sqlCompareFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (left->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (right->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (matchOperands(this, left, right) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    complexity = left->complexity + right->complexity + 2;
    // Chosen once, after matchOperands has settled the types, so that evaluate can compare plain
    // 64-bit integers. The range test on cmpOp matters because the switch in evaluate treats
    // whatever it does not list as >=.
    exactInts = sqlIsExactInt(left->getResult()) && sqlIsExactInt(right->getResult()) &&
                        cmpOp >= 0 && cmpOp < SQL::CompareOpCount
                    ? 1
                    : 0;
    // A constant comparison gets its truth value here, so an enclosing node that folds constants
    // finds the result in place.
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlCompareFunction::optimizeScan(int* handled) {
    *handled = 0;
    // A <> leaves two separate ranges, which one key bound cannot describe. The range test also
    // protects the index into InverseCompareOp below.
    if (cmpOp < 0 || cmpOp >= SQL::CompareOpCount || cmpOp == SQL::OpNE) return 0;
    int key = -1;
    if (sqlBaseTableIterator* scan = keyColumn(left, &key); scan && constantValue(right))
        return scan->optApplyCompare(key, SQL::CompareOp(cmpOp), right->getResult(), handled);
    // With the constant on the left, the operator has to be turned round so that it reads from the
    // column's side: 5 < k bounds the key as k > 5. This is also tried when the left side is a key
    // column but the right side is no constant.
    if (sqlBaseTableIterator* scan = keyColumn(right, &key); scan && constantValue(left))
        return scan->optApplyCompare(key, SQL::InverseCompareOp[cmpOp], left->getResult(),
                                     handled);
    return 0;
}

int sqlCompareFunction::subEval(int flag) {
    if (subEvalArg(left, flag) != 0) return -1;
    return subEvalArg(right, flag);
}

int sqlCompareFunction::evaluate() {
    // A null pointer from sqlOperandValue means that the evaluation failed, which differs from a
    // NULL value: the first gives -1, the second the truth value unknown.
    const sqlValueBase* l = sqlOperandValue(left);
    if (!l) return -1;
    if (l->isNullValue()) return setTruth(resultValue, SQL::Unknown);
    const sqlValueBase* r = sqlOperandValue(right);
    if (!r) return -1;
    if (r->isNullValue()) return setTruth(resultValue, SQL::Unknown);
    // Both NULL tests come first, so the integers are taken from operands that hold a value.
    if (exactInts) {
        const Int64 a = sqlExactIntOf(l), b = sqlExactIntOf(r);
        bool holds = false;
        switch (cmpOp) {
            case SQL::OpEQ: holds = a == b; break;
            case SQL::OpNE: holds = a != b; break;
            case SQL::OpLT: holds = a < b; break;
            case SQL::OpGT: holds = a > b; break;
            case SQL::OpLE: holds = a <= b; break;
            // Stands for >= alone, since exactInts is set just for operators inside the valid
            // range.
            default: holds = a >= b; break;
        }
        return setTruth(resultValue, holds ? SQL::True : SQL::False);
    }
    return setTruth(resultValue, l->testCompare(r, SQL::CompareOp(cmpOp)));
}

void sqlCompareFunction::cleanup() {
    left->cleanup();
    right->cleanup();
}

const char* sqlCompareFunction::name() const {
    return cmpOp >= 0 && cmpOp < SQL::CompareOpCount ? CompareNames[cmpOp] : "unknown";
}

// ---- BETWEEN ----

sqlBetweenFunction::sqlBetweenFunction(sqlQueryRep* q, int token, sqlFunction* x,
                                       sqlFunction* lo, sqlFunction* hi, int notFlag)
    : sqlFunction(q, Between, token), operand(x), low(lo), high(hi), negated(notFlag) {
    sqlFunction* args[3] = {operand, low, high};
    flagsFrom(args, 3);
}

sqlBetweenFunction::~sqlBetweenFunction() = default;

int sqlBetweenFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[3] = {operand, low, high};
    if (prepareArgs(args, 3, scope, inAggregate, groupCheck) != 0) return -1;
    // The operand is matched with low first, and whatever that changed in it is what high is then
    // matched against. All three must therefore end in one comparison class.
    if (matchOperands(this, operand, low) != 0) return -1;
    if (matchOperands(this, operand, high) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    complexity = complexityOf(args, 3) + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlBetweenFunction::optimizeScan(int* handled) {
    *handled = 0;
    int key = -1;
    // NOT BETWEEN selects the keys below low and above high, two ranges that a pair of bounds
    // cannot express, so it is left to evaluate.
    sqlBaseTableIterator* scan = negated ? nullptr : keyColumn(operand, &key);
    if (!scan || !constantValue(low) || !constantValue(high)) return 0;
    // The two bounds are offered separately and may be taken separately. The predicate counts as
    // handled when both were taken; if just one was, it still narrows the scan but the BETWEEN has
    // to be evaluated for the rows.
    int lowHandled = 0, highHandled = 0;
    if (scan->optApplyCompare(key, SQL::OpGE, low->getResult(), &lowHandled) != 0) return -1;
    if (scan->optApplyCompare(key, SQL::OpLE, high->getResult(), &highHandled) != 0) return -1;
    *handled = lowHandled && highHandled;
    return 0;
}

int sqlBetweenFunction::subEval(int flag) {
    if (subEvalArg(operand, flag) != 0 || subEvalArg(low, flag) != 0) return -1;
    return subEvalArg(high, flag);
}

int sqlBetweenFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    // Negation needs no step here, because NOT of unknown is unknown as well.
    if (isNull(operand)) return setTruth(resultValue, SQL::Unknown);
    const sqlValueBase* x = operand->getResult();
    // Both bounds are always looked at: a FALSE on either side decides even
    // when the other is NULL.
    if (evaluateArg(low) != 0) return -1;
    const SQL::Boolean a = isNull(low) ? SQL::Unknown : x->testCompare(low->getResult(), SQL::OpGE);
    if (evaluateArg(high) != 0) return -1;
    const SQL::Boolean b =
        isNull(high) ? SQL::Unknown : x->testCompare(high->getResult(), SQL::OpLE);
    // 5 BETWEEN 7 AND NULL gives a = False and b = Unknown, so the table answers False and NOT
    // BETWEEN is True. 5 BETWEEN 3 AND NULL gives True and Unknown, which stays Unknown in both
    // forms.
    const SQL::Boolean r = AndTable[a][b];
    setTruth(resultValue, negated ? SQL::NotTable[r] : r);
    return 0;
}

void sqlBetweenFunction::cleanup() {
    operand->cleanup();
    low->cleanup();
    high->cleanup();
}

const char* sqlBetweenFunction::name() const { return "BETWEEN"; }

// ---- LIKE ----

sqlLikeFunction::sqlLikeFunction(sqlQueryRep* q, int token, sqlFunction* x, sqlFunction* pat,
                                 sqlFunction* esc, int notFlag)
    : sqlFunction(q, Like, token), operand(x), pattern(pat), escape(esc), negated(notFlag) {
    // escape is null when the predicate has no ESCAPE part, so the helpers that receive this
    // array, here and in prepare, must accept a null entry.
    sqlFunction* args[3] = {operand, pattern, escape};
    flagsFrom(args, 3);
}

sqlLikeFunction::~sqlLikeFunction() = default;

int sqlLikeFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    sqlFunction* args[3] = {operand, pattern, escape};
    if (prepareArgs(args, 3, scope, inAggregate, groupCheck) != 0) return -1;
    if (requireChar(this, operand) != 0 || requireChar(this, pattern) != 0) return -1;
    if (escape && requireChar(this, escape) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    complexity = complexityOf(args, 3) + 2;
    // Runs after the type checks, because it reads the pattern as characters, and before the
    // constant evaluation, because evaluate chooses its path by likeForm.
    compilePattern();
    if (constant && evaluate() != 0) return -1;
    return 0;
}

void sqlLikeFunction::compilePattern() {
    // Starting from General means that each early return below leaves the wildcard matcher in
    // charge. A NULL constant pattern also stays General, so that evaluate can answer unknown for
    // it.
    likeForm = General;
    if (escape || !constantValue(pattern)) return;
    const char* p = pattern->getResult()->getCharPtr();
    const int len = pattern->getResult()->getCharLength();
    int lead = 0;
    while (lead < len && p[lead] == SQL::Any_Match_Char) lead++;
    // A pattern made of '%' alone matches any text that is not NULL. The empty pattern is kept out
    // by len > 0 and ends as Exact with length 0, which matches just the empty text.
    if (lead == len && len > 0) {
        likeForm = AnyText;
        return;
    }
    int end = len;
    while (end > lead && p[end - 1] == SQL::Any_Match_Char) end--;
    // A wildcard inside the remaining run, as in 'a%c' or 'a_c', cannot be reduced to one byte
    // comparison.
    for (int i = lead; i < end; i++)
        if (p[i] == SQL::Any_Match_Char || p[i] == SQL::One_Match_Char) return;
    // The literal points into the pattern's value and is not copied, so that value must stay in
    // place and unchanged while the node is evaluated. For '%abc%' lead is 1 and end is 4, giving
    // "abc" with length 3 and Contains; 'abc%' gives Prefix and '%abc' gives Suffix.
    literal = p + lead;
    literalLength = end - lead;
    const bool open = lead > 0, closed = end < len;
    likeForm = open ? (closed ? Contains : Suffix) : (closed ? Prefix : Exact);
}

int sqlLikeFunction::optimizeScan(int* handled) {
    *handled = 0;
    int key = -1;
    // A negated LIKE accepts the texts outside the prefix range, and with an escape character the
    // leading bytes may not stand for themselves, so neither form yields bounds.
    sqlBaseTableIterator* scan = negated || escape ? nullptr : keyColumn(operand, &key);
    if (!scan || !constantValue(pattern)) return 0;
    const char* p = pattern->getResult()->getCharPtr();
    const int len = pattern->getResult()->getCharLength();
    int prefix = 0;
    // Takes the bytes before the first wildcard: 'ab_d%' gives the prefix "ab" with length 2, and
    // a pattern without wildcards gives its whole text.
    while (prefix < len && p[prefix] != SQL::Any_Match_Char && p[prefix] != SQL::One_Match_Char)
        prefix++;
    // The LIKE itself stays: the bounds only narrow the scan.
    if (prefix == 0) return 0;
    return scan->optApplyPrefix(key, p, prefix);
}

int sqlLikeFunction::subEval(int flag) {
    if (subEvalArg(operand, flag) != 0 || subEvalArg(pattern, flag) != 0) return -1;
    return subEvalArg(escape, flag);
}

namespace {
// Whether the text matches a compiled pattern; byte for byte what the
// wildcard matcher answers for the same literal run and '%' groups.
bool matchCompiled(int form, const char* t, int tl, const char* lit, int ll) {
    // The length tests come first so that no comparison reads past the text or starts before it.
    // For Suffix, "xyabc" against "abc" compares from offset 5 - 3 = 2. Lengths must agree for
    // Exact, so trailing blanks in the text count.
    switch (form) {
        case sqlLikeFunction::Exact: return tl == ll && std::memcmp(t, lit, size_t(ll)) == 0;
        case sqlLikeFunction::Prefix: return tl >= ll && std::memcmp(t, lit, size_t(ll)) == 0;
        case sqlLikeFunction::Suffix:
            return tl >= ll && std::memcmp(t + tl - ll, lit, size_t(ll)) == 0;
        case sqlLikeFunction::Contains:
            return tl >= ll && memmem(t, size_t(tl), lit, size_t(ll)) != nullptr;
        default: return true;  // AnyText
    }
}
}  // namespace

int sqlLikeFunction::evaluate() {
    const sqlValueBase* text = sqlOperandValue(operand);
    if (!text) return -1;
    if (text->isNullValue()) return setTruth(resultValue, SQL::Unknown);
    // The pattern is not evaluated on this path: a compiled form exists only for a constant
    // pattern without an escape, whose bytes were captured during prepare.
    if (likeForm != General) {
        const bool hit =
            matchCompiled(likeForm, text->getCharPtr(), text->getCharLength(), literal, literalLength);
        const SQL::Boolean r = hit ? SQL::True : SQL::False;
        setTruth(resultValue, negated ? SQL::NotTable[r] : r);
        return 0;
    }
    if (evaluateArg(pattern) != 0) return -1;
    if (isNull(pattern)) return setTruth(resultValue, SQL::Unknown);
    // Two bytes, so that the single escape character is followed by a NUL when it is passed on as
    // a string.
    char escapeText[2] = {0, 0};
    if (escape) {
        if (evaluateArg(escape) != 0) return -1;
        if (isNull(escape)) return setTruth(resultValue, SQL::Unknown);
        const char* e = escape->getResult()->getCharPtr();
        int n = escape->getResult()->getCharLength();
        // A CHAR escape arrives padded: 'a  ' means 'a'.
        if (n > 1)
            while (n > 0 && e[n - 1] == ' ') n--;
        // The escape must be one single-byte character. An empty one has n = 0, and a two-byte
        // UTF-8 letter has n = 2, so both give -410. Testing n first keeps charSpan from looking
        // at an empty text.
        if (n != 1 || UTF8::charSpan(e) != 1) {
            query->logError(-410, escape->tokenIndex, escape->name());
            return -1;
        }
        escapeText[0] = e[0];
    }
    const sqlValueBase* pat = pattern->getResult();
    const int hit = ucString::wcMatchL(text->getCharPtr(), text->getCharLength(), pat->getCharPtr(),
                                       pat->getCharLength(), SQL::Any_Match_Char,
                                       SQL::One_Match_Char, escape ? escapeText : nullptr);
    // NULLs have returned before this point, so the match is a plain yes or no and negation just
    // swaps the two.
    const SQL::Boolean r = hit ? SQL::True : SQL::False;
    setTruth(resultValue, negated ? SQL::NotTable[r] : r);
    return 0;
}

void sqlLikeFunction::cleanup() {
    operand->cleanup();
    pattern->cleanup();
    if (escape) escape->cleanup();
}

const char* sqlLikeFunction::name() const { return "LIKE"; }

// ---- IN ----

sqlInListFunction::sqlInListFunction(sqlQueryRep* q, int token, sqlFunction* x,
                                     sqlFunctionArg* args, int notFlag)
    : sqlFunction(q, InList, token),
      operand(x),
      list(args),
      items(nullptr),
      itemCount(0),
      negated(notFlag) {
    // Counts and then fills with the same filter, so argument entries without a node take no slot
    // and the array is exactly full. With no items the pointer stays null and the loops over
    // itemCount do nothing.
    for (const sqlFunctionArg* a = list; a; a = a->next)
        if (a->node) itemCount++;
    if (itemCount > 0) items = new sqlFunction*[itemCount];
    int i = 0;
    for (const sqlFunctionArg* a = list; a; a = a->next)
        if (a->node) items[i++] = a->node;
    // The flags start from the operand and the items are merged in by hand: one aggregate anywhere
    // marks the predicate, and one item that is not constant makes the whole predicate not
    // constant.
    flagsFrom(&operand, 1);
    for (i = 0; i < itemCount; i++) {
        if (items[i]->containsAggregate) containsAggregate = 1;
        if (!items[i]->constant) constant = 0;
    }
}

// Frees the pointer array alone; the item nodes are not deleted here.
sqlInListFunction::~sqlInListFunction() { delete[] items; }

int sqlInListFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (prepareArgs(items, itemCount, scope, inAggregate, groupCheck) != 0) return -1;
    // The one operand is matched with the items in turn, so each must share its comparison class.
    // This runs before the sort, so mismatches are reported in the order written.
    for (int i = 0; i < itemCount; i++)
        if (matchOperands(this, operand, items[i]) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    complexity = operand->complexity + 2 + complexityOf(items, itemCount);
    // A constant list is answered once here and needs no sorting.
    if (constant) return evaluate() != 0 ? -1 : 0;
    // Reordering by complexity can change how much work evaluate does before a match stops it, but
    // not the truth value, since a match or a NULL counts at any position.
    complexitySort(items, itemCount);
    return 0;
}

int sqlInListFunction::subEval(int flag) {
    if (subEvalArg(operand, flag) != 0) return -1;
    for (int i = 0; i < itemCount; i++)
        if (subEvalArg(items[i], flag) != 0) return -1;
    return 0;
}

int sqlInListFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    if (isNull(operand)) return setTruth(resultValue, SQL::Unknown);
    const sqlValueBase* x = operand->getResult();
    bool sawNull = false, found = false;
    for (int i = 0; i < itemCount && !found; i++) {
        if (evaluateArg(items[i]) != 0) return -1;
        // A NULL item does not end the search, because a later item may still match and make the
        // answer TRUE.
        if (isNull(items[i])) sawNull = true;
        else found = x->testCompare(items[i]->getResult(), SQL::OpEQ) == SQL::True;
    }
    // 3 IN (1, NULL, 3) is True, 3 IN (1, NULL) is Unknown and 3 IN (1, 2) is False. Negated, the
    // middle case remains Unknown, so a NULL in the list keeps NOT IN from ever being True.
    const SQL::Boolean r = found ? SQL::True : sawNull ? SQL::Unknown : SQL::False;
    setTruth(resultValue, negated ? SQL::NotTable[r] : r);
    return 0;
}

void sqlInListFunction::cleanup() {
    operand->cleanup();
    for (int i = 0; i < itemCount; i++) items[i]->cleanup();
}

const char* sqlInListFunction::name() const { return "IN"; }

// ---- IS [NOT] NULL ----

sqlIsNullFunction::sqlIsNullFunction(sqlQueryRep* q, int token, sqlFunction* x, int notFlag)
    : sqlFunction(q, IsNull, token), operand(x), negated(notFlag) {
    flagsFrom(&operand, 1);
}

sqlIsNullFunction::~sqlIsNullFunction() = default;

int sqlIsNullFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    // No type or class check follows, since a value of any type can be tested for NULL.
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlIsNullFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlIsNullFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    // Never unknown: NULL-ness itself is always known.
    const bool null = isNull(operand);
    // The test is an exclusive or, with negated reduced to a bool so that any nonzero flag works.
    // For the value 7, null is false: IS NULL compares false with false and gives False, IS NOT
    // NULL compares false with true and gives True.
    setTruth(resultValue, null != (negated != 0) ? SQL::True : SQL::False);
    return 0;
}

void sqlIsNullFunction::cleanup() { operand->cleanup(); }

const char* sqlIsNullFunction::name() const { return negated ? "IS NOT NULL" : "IS NULL"; }
