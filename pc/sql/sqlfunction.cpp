// The node contract's defaults and shared helpers (literal conversion,
// complexity order, argument evaluation), the column reference and the
// literal. A column reference copies its row value into its own result per
// row; the value objects keep their buffers, so that copy never allocates.
// Over a scan that fills on read, the first reader of a row fills the column.
#include "pc/sql/sqlfunction.h"

#include "pc/sql/sqlconnective.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlbuiltins.h"
#include "pc/sql/sqlvalue.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvenum.h"

// Carries an expression node from registration with its query, through preparation, to evaluation
// per row. A parent derives its flags and complexity from its operands with the helpers here, and
// a literal facing a typed value is converted by swapping its result value for one of that type. A
// column reference must be prepared before it is evaluated, because preparation finds the row's
// value and creates a result of the same type. A literal has its result from construction, so both
// steps are empty for it.
sqlFunction::sqlFunction(sqlQueryRep* q, Type type, int token)
    : query(q),
      bindIndex(-1),
      nodeType(type),
      tokenIndex(token),
      containsAggregate(0),
      constant(0),
      evaluated(0),
      complexity(0),
      columnNumber(-1),
      resultValue(nullptr) {
    // The slot returned here is what the destructor hands back; with no query it stays -1 and the
    // destructor has nothing to undo.
    if (query) bindIndex = query->bindFunction(this);
}

sqlFunction::sqlFunction() : sqlFunction(nullptr, Xfun, 0) {}

sqlFunction::~sqlFunction() {
    // Reads the query, so a bound node must be deleted while its query is still alive.
    if (query) query->unbindFunction(bindIndex);
}

// ---- defaults of the contract ----

int sqlFunction::prepare(sqlScope*, int, int) { return 0; }

int sqlFunction::optimizeScan(int* handled) {
    // Zero tells the caller that the scan took nothing over, so the condition still has to be
    // evaluated per row.
    if (handled) *handled = 0;
    return 0;
}

int sqlFunction::subEval(int) { return 0; }

int sqlFunction::evaluate() { return 0; }

void sqlFunction::cleanup() {}

const char* sqlFunction::name() const { return "unknown"; }

sqlFunction* sqlFunction::fabricate(sqlQueryRep*, int, sqlFunction**, int) { return nullptr; }

// ---- kind tests ----

sqlAndOrFunction* sqlFunction::isAndOr() {
    // The cast is unchecked and relies on nodeType alone, so a class must never carry the tag of
    // another class that has such a test.
    return nodeType == AndOr ? static_cast<sqlAndOrFunction*>(this) : nullptr;
}

sqlColValFunction* sqlFunction::isColVal() {
    return nodeType == ColVal ? static_cast<sqlColValFunction*>(this) : nullptr;
}

sqlMathFunction* sqlFunction::isMath() {
    return nodeType == Math ? static_cast<sqlMathFunction*>(this) : nullptr;
}

// ---- helpers ----

int sqlFunction::morphLiteral(sqlValueBase* value) {
    // A refusal here or below leaves the node with its old result untouched, which lets callers
    // still quote that result in their message.
    if (!constant || !resultValue || !value) return -1;
    if (resultValue->isNullValue()) {
        // A NULL literal takes the new type without any conversion, so it cannot fail.
        value->nullify();
    } else if (value->assign(resultValue) < 0) {
        return -1;
    }
    // Pointers to the old result taken before this call are dead afterwards; fetch the result
    // again from the node.
    delete resultValue;
    resultValue = value;
    return 0;
}

void sqlFunction::complexitySort(sqlFunction** nodes, int count) {
    // An exchange sort keeps equals in order; each pass ends where the last
    // one exchanged, because everything after that is already in place.
    int limit = count - 1;
    // Complexities 3, 1, 2 become 1, 2, 3 in the first pass with the last exchange at index 1; the
    // second pass compares only the first pair, exchanges nothing and ends the loop. A count of 0
    // or 1 never enters it.
    while (limit > 0) {
        int lastExchange = 0;
        for (int i = 0; i < limit; i++) {
            // An empty slot counts as complexity 0 and so moves towards the front.
            const int a = nodes[i] ? nodes[i]->complexity : 0;
            const int b = nodes[i + 1] ? nodes[i + 1]->complexity : 0;
            // Strictly greater: exchanging equals would lose their order and could keep the loop
            // from ending.
            if (a > b) {
                sqlFunction* t = nodes[i];
                nodes[i] = nodes[i + 1];
                nodes[i + 1] = t;
                lastExchange = i;
            }
        }
        limit = lastExchange;
    }
}

int sqlFunction::resolveEnum(sqlFunction* other) {
    sqlValueBase* mine = resultValue;
    sqlValueBase* theirs = other ? other->resultValue : nullptr;
    // Anything but two enumerated values is no concern of this step and passes as success.
    if (!mine || !theirs || !mine->isEnum() || !theirs->isEnum()) return 0;
    const bool mineTyped = mine->getEnumType() != -1;
    const bool theirsTyped = theirs->getEnumType() != -1;
    // Two typed sides are accepted even if their types differ; no comparison of the types happens
    // here.
    if (mineTyped && theirsTyped) return 0;
    if (!mineTyped && !theirsTyped) {
        query->logError(-316, tokenIndex, name());
        return -1;
    }
    sqlFunction* literal = mineTyped ? other : this;
    const sqlValueBase* typed = mineTyped ? mine : theirs;
    // A typeless value that is not a literal learns its type from the
    // first name stored into it.
    if (!literal->constant) return 0;
    sqlValueBase* target = typed->cloneType();
    // The target has the type of the typed side, so the literal's name is looked up among that
    // type's names by the assignment.
    if (literal->morphLiteral(target) != 0) {
        query->logAssignError(-1, literal->tokenIndex, literal->resultValue, target);
        return -1;
    }
    return 0;
}

namespace {

// A constant character literal facing a value that reads texts as dates,
// times, intervals or enumeration names.
bool wantsConversion(const sqlFunction* literal, const sqlFunction* other) {
    const sqlValueBase* lit = literal->resultValue;
    const sqlValueBase* target = other->resultValue;
    return literal->constant && lit && lit->isChar() && target &&
           (target->isDateTime() || target->isInterval() || target->isEnum());
}

}  // namespace

int sqlFunction::convertCharLiteral(sqlFunction* other) {
    if (!other || !resultValue || !other->resultValue) return 0;
    sqlFunction* literal = this;
    sqlFunction* typed = other;
    // Tries this node as the literal first, then the other one. Both cannot qualify, since the
    // literal must be a character value and its counterpart a date, time, interval or enumerated
    // one.
    if (!wantsConversion(this, other)) {
        if (!wantsConversion(other, this)) return 0;
        literal = other;
        typed = this;
    }
    sqlValueBase* target = typed->resultValue->cloneType();
    // On failure the literal still holds its text, so the message can name both the text and the
    // type it was meant for.
    if (literal->morphLiteral(target) != 0) {
        query->logAssignError(-1, literal->tokenIndex, literal->resultValue, target);
        return -1;
    }
    return 0;
}

int sqlFunction::subEvalArg(sqlFunction* node, int flag) {
    // A constant was computed at preparation and has no group state to start or add to.
    if (!node || !node->containsAggregate || node->constant) return 0;
    return node->subEval(flag);
}

void sqlFunction::flagsFrom(sqlFunction* const* args, int count) {
    containsAggregate = 0;
    // Starts from constant and lets any varying argument clear it, so a node with no present
    // arguments comes out constant. A class whose result varies for another reason must reset the
    // flag after this call.
    constant = 1;
    for (int i = 0; i < count; i++) {
        if (!args[i]) continue;
        if (args[i]->containsAggregate) containsAggregate = 1;
        if (!args[i]->constant) constant = 0;
    }
}

void sqlFunction::raiseFeatureLevel(int level) {
    if (query && level > query->langFeatureLevel) query->langFeatureLevel = level;
}

sqlChainGuard::sqlChainGuard(sqlFunction* node) : g_query(node->query), g_refused(false) {
    if (!g_query) return;
    // The depth is raised even when the node is refused, because the destructor lowers it in
    // either case. The guard has to stay alive while the operands are prepared, or nested
    // operators would not add up.
    if (++g_query->chainDepth > sqlQueryRep::MaxChainDepth) {
        g_query->logError(-300, node->tokenIndex, node->name());
        g_refused = true;
    }
}

sqlChainGuard::~sqlChainGuard() {
    if (g_query) g_query->chainDepth--;
}

int sqlFunction::prepareArgs(sqlFunction* const* args, int count, sqlScope* scope,
                             int inAggregate, int groupCheck) {
    // Arguments after a failing one stay unprepared and may have no result value, so the caller
    // must give up as well.
    for (int i = 0; i < count; i++)
        if (args[i] && args[i]->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    return 0;
}

int sqlFunction::complexityOf(sqlFunction* const* args, int count) {
    int sum = 0;
    for (int i = 0; i < count; i++)
        if (args[i]) sum += args[i]->complexity;
    return sum;
}

// ---- column reference ----

sqlColValFunction::sqlColValFunction(sqlQueryRep* q, int token, const char* schema,
                                     const char* table, const char* column)
    : sqlFunction(q, ColVal, token),
      colIndex(-1),
      schemaName(schema ? schema : ""),
      tableName(table ? table : ""),
      columnName(column ? column : ""),
      boundValue(nullptr),
      foundLevel(-1) {
    // The unit of the estimate: parents add up their operands, so two plain columns contribute 2.
    complexity = 1;
}

sqlColValFunction::sqlColValFunction(sqlQueryRep* q, int token, int columnIndex)
    : sqlFunction(q, ColVal, token), colIndex(columnIndex), boundValue(nullptr), foundLevel(-1) {
    complexity = 1;
}

sqlColValFunction::~sqlColValFunction() = default;

void sqlColValFunction::writtenName(fcString& out) const {
    out = "";
    if (!schemaName.isEmpty()) {
        out += schemaName;
        out += '.';
    }
    if (!tableName.isEmpty()) {
        out += tableName;
        out += '.';
    }
    out += columnName;
}

int sqlColValFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    int level = -1;
    // A reference by position skips the name search and takes its name from the column found, so
    // that later messages and name() have one.
    if (colIndex != -1) {
        if (scope->accessColumn(colIndex, &columnInfo, &boundValue, &level) != 0 || !boundValue) {
            query->logIdError(-344, tokenIndex, columnName.c_str());
            return -1;
        }
        columnNumber = colIndex;
        columnName = columnInfo.columnName ? columnInfo.columnName : "";
    } else {
        int position = -1;
        const int found = scope->findName(schemaName.c_str(), tableName.c_str(), columnName.c_str(),
                                          &columnInfo, &boundValue, &position, &level);
        if (found != sqlScope::Found || !boundValue) {
            const int code = found == sqlScope::Ambiguous       ? -345
                             : found == sqlScope::BeyondBarrier ? -346
                                                                : -344;
            fcString written;
            writtenName(written);
            query->logIdError(code, tokenIndex, written.c_str());
            return -1;
        }
        columnNumber = position;
    }
    // A column of an outer level whose rows are groups (a subquery in HAVING
    // or in a grouped select list) must be grouped there as well.
    const bool outerGroups =
        level >= 0 && level < scope->getCurrentLevel() && scope->isGroupChecked(level);
    // Take a column of grouped level 0 used in a subquery at level 1: groupCheck may be 0 there,
    // yet outerGroups is true and an ungrouped column gets -342. Inside an aggregate's argument
    // the rule is waived.
    if ((groupCheck || outerGroups) && !inAggregate && columnInfo.groupPosition < 0) {
        query->logIdError(-342, tokenIndex, columnName.c_str());
        return -1;
    }
    // A null fillRow is what makes readBoundValue a plain return, so these are cleared before the
    // scan is asked.
    fillRow = nullptr;
    filledRow = nullptr;
    fillTable = nullptr;
    fillValue = nullptr;
    if (columnInfo.baseTable) {
        sqlBaseTableIterator* scan = columnInfo.baseTable;
        scan->selectColumn(columnInfo.baseColumn);
        // The pointers lead to the scan's own row number and to the row last filled for this
        // column. With row 5 current and 4 filled, the first reader fills and stores 5; the next
        // one finds them equal and skips the work.
        if (scan->fillsOnRead()) {
            fillRow = scan->rowSerialPtr();
            filledRow = scan->filledRowPtr(columnInfo.baseColumn);
            fillTable = scan->getTable();
            fillValue = boundValue;
        }
    }
    resultValue = boundValue->cloneType();
    if (!resultValue) {
        query->logNoMemory(tokenIndex, columnName.c_str());
        return -1;
    }
    foundLevel = level;
    // Reached only after every check has passed, so a refused reference reports no level.
    scope->reportCorrLevel(level);
    return 0;
}

int sqlColValFunction::evaluate() {
    // Must come before the NULL test, which would otherwise see what an earlier row left in a
    // column that is filled on read.
    readBoundValue();
    if (boundValue->isNullValue()) {
        resultValue->nullify();
        return 0;
    }
    // Same type on both sides, so the copy cannot be refused or cut.
    resultValue->assign(boundValue);
    return 0;
}

const char* sqlColValFunction::name() const { return columnName.c_str(); }

// ---- literal ----

sqlLitValFunction::sqlLitValFunction(sqlQueryRep* q, int token, sqlValueBase* value)
    : sqlFunction(q, LitVal, token) {
    resultValue = value;
    // Makes evaluateArg and subEvalArg pass over the node, and allows morphLiteral to change its
    // type.
    constant = 1;
    complexity = 1;
}

sqlLitValFunction::~sqlLitValFunction() = default;

int sqlLitValFunction::prepare(sqlScope*, int, int) { return 0; }

int sqlLitValFunction::evaluate() { return 0; }

const char* sqlLitValFunction::name() const { return "unknown literal value"; }
