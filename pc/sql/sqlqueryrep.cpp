// The query object's own state: construction, the registries through which
// it owns every value, node and iterator, the parse-list chains, and token
// access for messages. Objects never delete one another; releasing the
// registries deletes them all, values first.
#include "pc/sql/sqlqueryrep.h"

#include "pc/fc/fcalloc.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlvalue.h"

sqlQueryRep::sqlQueryRep(sqlDatabase* db, sqlStatusArea* st)
    : database(db),
      status(st),
      rounding(0),
      dateTimeFormat(SQL::IsoFormat),
      lexer(nullptr),
      iteratorRoot(nullptr),
      rootFunction(nullptr),
      optimisationLevel(2),
      currentDate(fcDate::minimum),
      currentTime(fcDate::minimum),
      timeZoneMinutes(0),
      isOpen(0),
      cancelled(0),
      values(ValueSlots, ValueStep),
      functions(FunctionSlots, FunctionStep),
      iterators(IteratorSlots, IteratorStep),
      projectColumns(nullptr),
      groupByColumns(nullptr),
      orderByColumns(nullptr),
      functionArgs(nullptr),
      whenClauses(nullptr),
      langFeatureLevel(0) {}

sqlQueryRep::~sqlQueryRep() {
    releaseRegistries();
    releaseParseLists();
    delete lexer;
    lexer = nullptr;
}

// ---- registries ----

namespace {
// The first free slot from slot 0. lowFree is below or at the first free
// slot (every slot under it is taken), so a long run of bindings does not
// search the taken front again each time.
int bindSlot(ccVectorPV& registry, int& lowFree, void* p) {
    for (int i = lowFree; i < registry.size(); i++)
        if (!registry[i]) {
            registry[i] = p;
            lowFree = i + 1;
            return i;
        }
    const int slot = registry.size();
    registry.extend(0);
    registry[slot] = p;
    lowFree = slot + 1;
    return slot;
}

void unbindSlot(ccVectorPV& registry, int& lowFree, int index) {
    if (index < 0 || index >= registry.size()) return;
    registry[index] = nullptr;
    if (index < lowFree) lowFree = index;
}

// Deletes what each slot holds. A destructor unbinds its own slot, and may
// in principle unbind others, so every slot is read afresh.
template <class T>
void deleteRegistered(ccVectorPV& registry, int slots) {
    for (int i = 0; i < registry.size(); i++) {
        T* p = static_cast<T*>(registry[i]);
        if (!p) continue;
        registry[i] = nullptr;
        delete p;
    }
    registry.clear();
    registry.setSize(slots);
}
}  // namespace

int sqlQueryRep::bindValue(sqlValueBase* value) { return bindSlot(values, valuesFree, value); }
void sqlQueryRep::unbindValue(int index) { unbindSlot(values, valuesFree, index); }
int sqlQueryRep::bindFunction(sqlFunction* function) {
    return bindSlot(functions, functionsFree, function);
}
void sqlQueryRep::unbindFunction(int index) { unbindSlot(functions, functionsFree, index); }
int sqlQueryRep::bindIterator(sqlIterator* iterator) {
    return bindSlot(iterators, iteratorsFree, iterator);
}
void sqlQueryRep::unbindIterator(int index) { unbindSlot(iterators, iteratorsFree, index); }

void sqlQueryRep::releaseRegistries() {
    // Values first: nodes and iterators may still hold pointers to values,
    // but their destructors do not touch them.
    deleteRegistered<sqlValueBase>(values, ValueSlots);
    deleteRegistered<sqlFunction>(functions, FunctionSlots);
    deleteRegistered<sqlIterator>(iterators, IteratorSlots);
    valuesFree = functionsFree = iteratorsFree = 0;
}

// ---- parse-list chains ----

namespace {
template <class T>
void freeChain(T*& head) {
    while (head) {
        T* n = head;
        head = n->chain;
        delete n;
    }
}

template <class T>
T* linkNew(T*& head, const T& fields) {
    T* n = new ("pc/sql/sqlqueryrep", __LINE__, 0u) T(fields);
    n->chain = head;
    n->next = nullptr;
    head = n;
    return n;
}
}  // namespace

void sqlQueryRep::releaseParseLists() {
    freeChain(projectColumns);
    freeChain(groupByColumns);
    freeChain(orderByColumns);
    freeChain(functionArgs);
    freeChain(whenClauses);
}

sqlProjectColumn* sqlQueryRep::buildProjectColumn(sqlFunction* node, int starToken,
                                                  const char* schema, const char* table,
                                                  int nameToken) {
    return linkNew(projectColumns,
                   sqlProjectColumn{nullptr, nullptr, node, starToken, schema, table, nameToken});
}

sqlGroupByColumn* sqlQueryRep::buildGroupByColumn(int token) {
    return linkNew(groupByColumns, sqlGroupByColumn{nullptr, nullptr, token});
}

sqlOrderByColumn* sqlQueryRep::buildOrderByColumn(int token, SQL::SortOrder order) {
    return linkNew(orderByColumns, sqlOrderByColumn{nullptr, nullptr, token, order});
}

sqlFunctionArg* sqlQueryRep::buildFunctionArg(sqlFunction* node) {
    return linkNew(functionArgs, sqlFunctionArg{nullptr, nullptr, node});
}

sqlWhenClause* sqlQueryRep::buildWhenClause(int whenToken, sqlFunction* whenNode, int thenToken,
                                            sqlFunction* thenNode) {
    return linkNew(whenClauses,
                   sqlWhenClause{nullptr, nullptr, whenToken, whenNode, thenToken, thenNode});
}

// ---- token access ----
// From the token list of the last preparation; before any text was
// tokenized, messages quote the caller's text (or "unknown") at offset 0.

const char* sqlQueryRep::lex_get_value(int index, const char* fallback) const {
    if (lexer) return lexer->getValue(index);
    return fallback ? fallback : "unknown";
}

int sqlQueryRep::lex_get_offset(int index) const { return lexer ? lexer->getOffset(index) : 0; }

int sqlQueryRep::lex_get_length(int index) const { return lexer ? lexer->getLength(index) : 0; }

const char* sqlQueryRep::lex_get_bad_token(int* offset, int* length) const {
    int o = 0, l = 0;
    const char* text = lexer ? lexer->getBadToken(&o, &l) : "unknown";
    if (offset) *offset = o;
    if (length) *length = l;
    return text;
}
