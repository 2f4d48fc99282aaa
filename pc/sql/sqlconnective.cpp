// AND, OR and NOT. Flattening happens once, at prepare, before the operands
// are prepared; it walks a chain of one connective with an explicit stack,
// since a long left-deep chain (a AND b AND c ...) is as deep as it is long
// and the parser does not bound it. Evaluation stops at the deciding value,
// so an operand after it costs nothing and cannot fail for that row.
#include "pc/sql/sqlconnective.h"

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvalue.h"

namespace {

// v is the node's own BOOLEAN result; its class stores without a virtual call.
void setTruth(sqlValueBase* v, SQL::Boolean b) {
    static_cast<sqlBooleanValue*>(v)->sqlBooleanValue::setBoolean(b);
}

// Operands waiting to be appended by merge, the next one on top.
class PendingStack {
public:
    PendingStack() : items(inlineItems), count(0), capacity(Inline) {}
    ~PendingStack() {
        if (items != inlineItems) delete[] items;
    }
    PendingStack(const PendingStack&) = delete;
    PendingStack& operator=(const PendingStack&) = delete;

    void push(sqlFunction* f) {
        if (count == capacity) {
            sqlFunction** grown = new sqlFunction*[capacity * 2];
            for (int i = 0; i < count; i++) grown[i] = items[i];
            if (items != inlineItems) delete[] items;
            items = grown;
            capacity *= 2;
        }
        items[count++] = f;
    }
    sqlFunction* pop() { return count > 0 ? items[--count] : nullptr; }
    bool isEmpty() const { return count == 0; }

private:
    static constexpr int Inline = 16;
    sqlFunction* inlineItems[Inline];
    sqlFunction** items;
    int count;
    int capacity;
};

int rejectNonBoolean(sqlFunction* operand) {
    if (operand->getResult()->isBoolean()) return 0;
    operand->query->logExpectedType(-321, operand->tokenIndex, operand->getResult(),
                                    operand->name());
    return -1;
}

}  // namespace

// ---- AND / OR ----

sqlAndOrFunction::sqlAndOrFunction(sqlQueryRep* q, int token, int k, sqlFunction* left,
                                   sqlFunction* right)
    : sqlFunction(q, AndOr, token),
      kind(k == Or ? Or : And),
      operands(pair),
      count(2),
      capacity(2),
      pair{left, right},
      deciding(kind == Or ? SQL::True : SQL::False),
      neutral(kind == Or ? SQL::False : SQL::True) {
    flagsFrom(pair, 2);
}

sqlAndOrFunction::~sqlAndOrFunction() {
    if (operands != pair) delete[] operands;
}

void sqlAndOrFunction::append(sqlFunction* node) {
    if (count == capacity) {
        sqlFunction** grown = new sqlFunction*[count + 8];
        for (int i = 0; i < count; i++) grown[i] = operands[i];
        if (operands != pair) delete[] operands;
        operands = grown;
        capacity = count + 8;
    }
    operands[count++] = node;
}

void sqlAndOrFunction::merge(sqlFunction* node) {
    PendingStack pending;
    if (node) pending.push(node);
    while (!pending.isEmpty()) {
        sqlFunction* next = pending.pop();
        sqlAndOrFunction* nested = next->isAndOr();
        if (!nested || nested->kind != kind) {
            append(next);
            continue;
        }
        // Its operands in source order: the first must come out first.
        for (int i = nested->count - 1; i >= 0; i--)
            if (nested->operands[i]) pending.push(nested->operands[i]);
        delete nested;
    }
}

int sqlAndOrFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operands == pair) {
        sqlFunction* first = pair[0];
        sqlFunction* second = pair[1];
        count = 0;
        merge(first);
        merge(second);
    }
    complexity = 2;
    for (int i = 0; i < count; i++) {
        sqlFunction* op = operands[i];
        if (!op) continue;
        if (op->prepare(scope, inAggregate, groupCheck) != 0) return -1;
        if (rejectNonBoolean(op) != 0) return -1;
        complexity += op->complexity;
    }
    resultValue = new sqlBooleanValue(query);
    if (constant) return evaluate() != 0 ? -1 : 0;
    // Policy conditions run at level 0, in the order their author wrote.
    if (query->optimisationLevel > 0) complexitySort(operands, count);
    return 0;
}

int sqlAndOrFunction::optimizeScan(int* handled) {
    *handled = 0;
    if (kind == Or) return 0;
    int allHandled = 1;
    for (int i = 0; i < count; i++) {
        if (!operands[i]) continue;
        int h = 0;
        if (operands[i]->optimizeScan(&h) != 0) return -1;
        if (h) operands[i] = nullptr;
        else allHandled = 0;
    }
    *handled = allHandled;
    return 0;
}

int sqlAndOrFunction::subEval(int flag) {
    for (int i = 0; i < count; i++)
        if (subEvalArg(operands[i], flag) != 0) return -1;
    return 0;
}

int sqlAndOrFunction::evaluate() {
    bool sawUnknown = false;
    for (int i = 0; i < count; i++) {
        sqlFunction* op = operands[i];
        if (!op) continue;
        if (evaluateArg(op) != 0) return -1;
        const int t = truthOf(op);
        if (t == deciding) {
            setTruth(resultValue, deciding);
            return 0;
        }
        if (t == SQL::Unknown) sawUnknown = true;
    }
    setTruth(resultValue, sawUnknown ? SQL::Unknown : neutral);
    return 0;
}

void sqlAndOrFunction::cleanup() {
    for (int i = 0; i < count; i++)
        if (operands[i]) operands[i]->cleanup();
}

const char* sqlAndOrFunction::name() const { return kind == Or ? "OR" : "AND"; }

// ---- NOT ----

sqlNotFunction::sqlNotFunction(sqlQueryRep* q, int token, sqlFunction* x)
    : sqlFunction(q, Not, token), operand(x) {
    flagsFrom(&operand, 1);
}

sqlNotFunction::~sqlNotFunction() = default;

int sqlNotFunction::prepare(sqlScope* scope, int inAggregate, int groupCheck) {
    if (operand->prepare(scope, inAggregate, groupCheck) != 0) return -1;
    if (rejectNonBoolean(operand) != 0) return -1;
    resultValue = new sqlBooleanValue(query);
    complexity = operand->complexity + 2;
    if (constant && evaluate() != 0) return -1;
    return 0;
}

int sqlNotFunction::subEval(int flag) { return subEvalArg(operand, flag); }

int sqlNotFunction::evaluate() {
    if (evaluateArg(operand) != 0) return -1;
    setTruth(resultValue, SQL::NotTable[truthOf(operand)]);
    return 0;
}

void sqlNotFunction::cleanup() { operand->cleanup(); }

const char* sqlNotFunction::name() const { return "NOT"; }
