// Expression nodes: sqlFunction, the contract every node of an expression
// tree keeps, with the helpers all node classes share; the two leaves (the
// column reference and the literal) and the parse root the parser fills.
// A node binds to its query when built and only the query deletes it; it
// never returns a value but writes its own result value, which the query
// owns too. Nodes are prepared once and evaluated per row (the hot path).
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/fcstring.h"
#include "pc/sql/sqlhost.h"
#include "pc/sql/sqlscope.h"
#include "pc/sql/sqlvboolean.h"

class sqlQueryRep;
class sqlScope;
class sqlValue;
class sqlValueBase;
class sqlIterator;
class sqlAndOrFunction;
class sqlColValFunction;
class sqlMathFunction;

class sqlFunction {
public:
    // Kind of node, one per node class (the extended functions share Xfun).
    enum Type {
        Abs = 0,
        AndOr = 1,
        Avg = 2,
        Between = 3,
        Case = 4,
        Cast = 5,
        Char = 6,
        Coalesce = 7,
        ColVal = 8,
        Compare = 9,
        Concat = 10,
        Count = 11,
        Counter = 12,
        CurrentDate = 13,
        CurrentUser = 14,
        DateUtil = 15,
        Decimal = 16,
        Exists = 17,
        Extract = 18,
        Fold = 19,
        FormatDateTime = 20,
        Hex = 21,
        InList = 22,
        IsNull = 23,
        Justify = 24,
        Length = 25,
        Like = 26,
        LitVal = 27,
        Math = 28,
        MathUtil1 = 29,
        MinMax = 30,
        Negate = 31,
        Not = 32,
        NullIf = 33,
        Position = 34,
        Power = 35,
        QuantComp = 36,
        Sign = 37,
        Subquery = 38,
        Substr = 39,
        Sum = 40,
        Timestamp = 41,
        Trim = 42,
        Variance = 43,
        Xattr = 44,
        XattrInt = 45,
        XattrDbl = 46,
        Snap_id = 47,
        Xfun = 48
    };

    // Unbinds from the query. Never touches the result value: the query
    // deletes values before nodes.
    virtual ~sqlFunction();
    sqlFunction(const sqlFunction&) = delete;
    sqlFunction& operator=(const sqlFunction&) = delete;

    // Resolves, type-checks and creates the result value of the subtree;
    // a constant node is evaluated here once. 0, or -1 with a code
    // recorded. inAggregate is 1 inside an aggregate's argument; groupCheck
    // is 1 where columns must be grouping columns or lie in an aggregate.
    virtual int prepare(sqlScope* scope, int inAggregate, int groupCheck);
    // Offers the node to the base-table scan as key bounds; *handled = 1
    // when the bounds alone decide it. 0, or -1 on failure.
    virtual int optimizeScan(int* handled);
    // Aggregate protocol: flag 1 starts a group, 0 adds the current row.
    virtual int subEval(int flag);
    // Computes the result value from the current row; 0, or -1 with a code.
    virtual int evaluate();
    // End of an evaluation (the query's close).
    virtual void cleanup();
    // Operator or function name, quoted by messages.
    virtual const char* name() const;
    // A new node of the same class over the arguments; the extended-function
    // prototypes implement it, everything else answers null.
    virtual sqlFunction* fabricate(sqlQueryRep* query, int token, sqlFunction** args, int count);

    // The node itself when it is of that kind, else null.
    sqlAndOrFunction* isAndOr();
    sqlColValFunction* isColVal();
    sqlMathFunction* isMath();

    // Constant nodes only: the current result assigned to value (another
    // type); on success the old result is deleted and value taken. -1 when
    // not constant, without result, or when the assignment fails (value
    // then stays the caller's).
    int morphLiteral(sqlValueBase* value);
    // Ascending complexity, equal ones keeping their order.
    static void complexitySort(sqlFunction** nodes, int count);
    // An untyped enumerated literal takes the other side's type; two
    // untyped sides are -316. 0 or -1.
    int resolveEnum(sqlFunction* other);
    // A constant character literal facing a date, time, timestamp, interval
    // or enumerated value becomes a value of that type, on either side. 0 or
    // -1 (-401 when the text does not convert).
    int convertCharLiteral(sqlFunction* other);
    // Evaluates node unless it is absent, constant or already evaluated.
    static int evaluateArg(sqlFunction* node) {
        if (!node || node->constant || node->evaluated) return 0;
        return node->evaluate();
    }
    // subEval(flag) on node when it holds an aggregate and is not constant.
    static int subEvalArg(sqlFunction* node, int flag);

    Type getType() const { return Type(nodeType); }
    int getToken() const { return tokenIndex; }
    int hasAggregate() const { return containsAggregate; }
    int isConstant() const { return constant; }
    int isEvaluated() const { return evaluated; }
    int getComplexity() const { return complexity; }
    sqlValueBase* getResult() const { return resultValue; }
    const sqlScopeInfo& getColumnInfo() const { return columnInfo; }
    int getColumnNumber() const { return columnNumber; }
    sqlQueryRep* getQuery() const { return query; }

    // Fields, read directly by the iterators and the node classes.
    sqlQueryRep* query;   // null for an extended-function prototype
    Int32 bindIndex;      // slot in the query's node registry, -1 unbound
    Int32 nodeType;       // Type
    Int32 tokenIndex;     // the node's token, used in every message
    Int32 containsAggregate;
    Int32 constant;       // the result is fixed since preparation
    Int32 evaluated;      // computed for this evaluation already
    Int32 complexity;     // estimated cost; orders AND/OR operands
    sqlScopeInfo columnInfo;    // the column the node stands for
    Int32 columnNumber;         // its position in its scope level, -1 none
    sqlValueBase* resultValue;  // created by prepare; owned by the query

protected:
    // Binds to query when one is given (a prototype has none).
    sqlFunction(sqlQueryRep* query, Type type, int token);
    // Unbound, no query: for stand-ins in tests and prototypes.
    sqlFunction();

    // Constant when every present argument is, aggregate when any is.
    void flagsFrom(sqlFunction* const* args, int count);
    // Raises the query's language feature level (it never falls).
    void raiseFeatureLevel(int level);
    // Prepares each present argument in order; the first failure fails.
    static int prepareArgs(sqlFunction* const* args, int count, sqlScope* scope, int inAggregate,
                           int groupCheck);
    // Sum of the present arguments' complexities.
    static int complexityOf(sqlFunction* const* args, int count);
    // The node's result as a BOOLEAN truth; unknown when NULL. Truth values
    // are BOOLEANs: their class answers without a virtual call.
    static int truthOf(const sqlFunction* node) {
        const sqlValueBase* v = node->resultValue;
        if (v->isNullValue()) return SQL::Unknown;
        if (v->getType() == sqlValue::BooleanType)
            return static_cast<const sqlBooleanValue*>(v)->sqlBooleanValue::getBoolean();
        return v->getBoolean();
    }
};

// Counts an operator node on the path being prepared while it lives. An
// operator chain deeper than the query allows is refused like a parser stack
// overflow (-300 at the operator), before its depth can exhaust the stack.
class sqlChainGuard {
public:
    explicit sqlChainGuard(sqlFunction* node);
    ~sqlChainGuard();
    sqlChainGuard(const sqlChainGuard&) = delete;
    sqlChainGuard& operator=(const sqlChainGuard&) = delete;
    // True (with -300 recorded) when the chain is too deep.
    bool refused() const { return g_refused; }

private:
    sqlQueryRep* g_query;
    bool g_refused;
};

// A reference to a column, by name as written or (for the columns a star
// entry expands to) by position in the scope's current level.
class sqlColValFunction : public sqlFunction {
public:
    // Names as written; null or "" when not written.
    sqlColValFunction(sqlQueryRep* query, int token, const char* schema, const char* table,
                      const char* column);
    sqlColValFunction(sqlQueryRep* query, int token, int columnIndex);
    ~sqlColValFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;

    int getColumnIndex() const { return colIndex; }
    // The value holding the column in the current row; null before prepare.
    sqlValueBase* getBoundValue() const { return boundValue; }
    // The row value, filled first when its scan fills columns on read and
    // this row's is not yet.
    sqlValueBase* readBoundValue() {
        if (fillRow && *filledRow != *fillRow) {
            fillTable->fillOnDemand(columnInfo.baseColumn, fillValue);
            *filledRow = *fillRow;
        }
        return boundValue;
    }
    // The scope level where the column was found, -1 before prepare.
    int getLevel() const { return foundLevel; }
    const fcString& getSchemaName() const { return schemaName; }
    const fcString& getTableName() const { return tableName; }
    const fcString& getColumnName() const { return columnName; }

private:
    // schema.table.column as written, for messages.
    void writtenName(fcString& out) const;

    Int32 colIndex;  // -1 when by name
    fcString schemaName;
    fcString tableName;
    fcString columnName;
    sqlValueBase* boundValue;  // not owned
    // Set when the column's scan fills on read: its row number and the row
    // this column holds.
    const UInt64* fillRow = nullptr;
    UInt64* filledRow = nullptr;
    sqlBaseTable* fillTable = nullptr;
    sqlValue* fillValue = nullptr;  // boundValue
    Int32 foundLevel;
};

// The current value of an operand for a node that only reads it: a column
// is read where the row holds it (the reference's own copy would be the
// same value), anything else is evaluated first. Null when that failed.
inline const sqlValueBase* sqlOperandValue(sqlFunction* node) {
    if (node->nodeType == sqlFunction::ColVal)
        return static_cast<sqlColValFunction*>(node)->readBoundValue();
    if (sqlFunction::evaluateArg(node) != 0) return nullptr;
    return node->getResult();
}

// A literal; its value is given at construction and never changes.
class sqlLitValFunction : public sqlFunction {
public:
    // value becomes the result (bound to query, so the query owns it).
    sqlLitValFunction(sqlQueryRep* query, int token, sqlValueBase* value);
    ~sqlLitValFunction() override;

    int prepare(sqlScope* scope, int inAggregate, int groupCheck) override;
    int evaluate() override;
    const char* name() const override;
};

// What the parser hands back: the search condition, or the top iterator
// with its optimisation level. Owns nothing.
class sqlParseRoot {
public:
    enum Type { QueryExpression = 1, SearchCondition = 2 };

    explicit sqlParseRoot(Type type)
        : rootType(type), iterator(nullptr), optLevel(2), function(nullptr) {}

    Type getType() const { return rootType; }
    void setIterator(sqlIterator* it, int level) {
        iterator = it;
        optLevel = level;
    }
    void setFunction(sqlFunction* f) { function = f; }
    sqlIterator* getIterator() const { return iterator; }
    int getOptLevel() const { return optLevel; }
    sqlFunction* getFunction() const { return function; }

private:
    Type rootType;
    sqlIterator* iterator;
    Int32 optLevel;
    sqlFunction* function;
};
