// sqlQueryRep: the state of one query that every value, expression node,
// row iterator and parse-list node binds to. It holds the host database and
// status area, the settings the value types read, the CURRENT_ values while
// open and the token list messages quote, and it owns everything built for
// the query through three registries and five parse-list chains. One thread
// uses a query at a time; there is no lock.
#pragma once

#include "classes/basic/zbasetypes.h"
#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcdate.h"
#include "pc/fc/fcstring.h"
#include "pc/fc/fctime.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqltypes.h"

class sqlDatabase;
class sqlStatusArea;
class sqlLex;
class sqlIterator;
class sqlBaseTableIterator;
class sqlFunction;
class sqlValue;
class sqlValueBase;

// Parse-list nodes: built by the parser through the query and freed only
// with the query's chains. chain links the query's chain of that kind; next
// is the node's own list, which the parser sets.
struct sqlProjectColumn {
    sqlProjectColumn* chain;
    sqlProjectColumn* next;
    sqlFunction* node;   // null for a star entry
    Int32 starToken;     // token of the star entry; -1 for an expression
    // Names written before the star (null when absent): texts of the
    // query's token list, which lives as long as the node.
    const char* schema;
    const char* table;
    Int32 nameToken;     // token of the AS name; -1 for none
};

struct sqlGroupByColumn {
    sqlGroupByColumn* chain;
    sqlGroupByColumn* next;
    Int32 token;  // the column reference
};

struct sqlOrderByColumn {
    sqlOrderByColumn* chain;
    sqlOrderByColumn* next;
    Int32 token;  // the column reference
    Int32 order;  // SQL::SortOrder
};

struct sqlFunctionArg {
    sqlFunctionArg* chain;
    sqlFunctionArg* next;
    sqlFunction* node;
};

struct sqlWhenClause {
    sqlWhenClause* chain;
    sqlWhenClause* next;
    Int32 whenToken;
    sqlFunction* whenNode;
    Int32 thenToken;
    sqlFunction* thenNode;
};

class sqlQueryRep : public sqlQuery {
public:
    // Initial capacities and growth steps of the registries.
    static constexpr int ValueSlots = 32, ValueStep = 16;
    static constexpr int FunctionSlots = 16, FunctionStep = 16;
    static constexpr int IteratorSlots = 8, IteratorStep = 8;

    sqlQueryRep(sqlDatabase* database, sqlStatusArea* status);
    // Frees everything still registered, the parse lists and the lexer.
    ~sqlQueryRep() override;
    sqlQueryRep(const sqlQueryRep&) = delete;
    sqlQueryRep& operator=(const sqlQueryRep&) = delete;

    // The query interface (sqlquery.cpp).
    int prepare(const char* schema, const char* text, int length, int mathMode) override;
    int prepareSearch(const char* schema, const char* table, const char* condition, int length,
                      int mathMode) override;
    void setDateTimeFormat(SQL::DateTimeFormat format) override;
    int getDegree() const override;
    const char* getColumnName(int i) const override;
    sqlValueBase* getColumnValue(int i) const override;
    int open(const fcDate& date, const fcTime& time, int zoneMinutes, const char* user) override;
    void cancel() override;
    int reset() override;
    int fetch() override;
    void close() override;
    void unprepare() override;
    sqlFunction* getRootFunction() const override;
    int getLangFeatureLevel() const override;
    int setLangFeatureLevel(int level) override;

    // Registries: the first free slot from slot 0 (the vector grows when
    // none is free); unbinding clears the slot, an index outside is ignored.
    int bindValue(sqlValueBase* value);
    void unbindValue(int index);
    int bindFunction(sqlFunction* function);
    void unbindFunction(int index);
    int bindIterator(sqlIterator* iterator);
    void unbindIterator(int index);

    // Deletes every registered value, then every node, then every iterator
    // (each unbinds itself) and resets the registries to 32, 16 and 8 slots.
    void releaseRegistries();
    // Frees the five parse-list chains.
    void releaseParseLists();

    sqlProjectColumn* buildProjectColumn(sqlFunction* node, int starToken, const char* schema,
                                         const char* table, int nameToken);
    sqlGroupByColumn* buildGroupByColumn(int token);
    sqlOrderByColumn* buildOrderByColumn(int token, SQL::SortOrder order);
    sqlFunctionArg* buildFunctionArg(sqlFunction* node);
    sqlWhenClause* buildWhenClause(int whenToken, sqlFunction* whenNode, int thenToken,
                                   sqlFunction* thenNode);

    // Token access for messages. Without a token list: the fallback (or
    // "unknown" when it is null), offset and length 0.
    const char* lex_get_value(int index, const char* fallback) const;
    int lex_get_offset(int index) const;
    int lex_get_length(int index) const;
    // The token at which tokenizing stopped.
    const char* lex_get_bad_token(int* offset, int* length) const;

    // Recording of SQL codes into the status area under its replacement
    // rule. Token is an index into the token list; its text, offset and
    // length are those of lex_get_*. Defined in sqlqueryrep_log.cpp, beside
    // the status area and its messages.
    void logRC(int code);
    void logError(int code, int token, const char* text);
    void logIdError(int code, int token, const char* name);
    void logNullIsNoGood(int code, int token, const sqlValue* value, const char* text);
    void logNoMemory(int token, const char* text);
    void logBadToken(int code);
    void logFieldNotPresent(int token, const sqlValue* value, SQL::DateTimeField field,
                            const char* text);
    void logInvalidArg(int code, int token, const sqlValue* value, int opToken,
                       const char* opText);
    void logExpectedType(int code, int token, const sqlValue* value, const char* text);
    void logBinaryMathOverflow(int token, const sqlValue* left, const sqlValue* right,
                               const char* text);
    void logIncompatError(int token, const sqlValue* left, const sqlValue* right,
                          const char* text);
    void logAssignStrError(int code, int token, const char* bytes, int length,
                           const sqlValue* target);
    void logAssignError(int code, int token, const sqlValue* value, const sqlValue* target);

    // Fields, read and set directly by the values, nodes and iterators.
    sqlDatabase* database;    // not owned
    sqlStatusArea* status;    // not owned
    fcString defaultSchema;   // "" when unprepared
    Int32 rounding;           // 1: decimal results are rounded, 0: truncated
    Int32 dateTimeFormat;     // SQL::DateTimeFormat
    sqlLex* lexer;            // owned; kept after preparation for messages
    sqlIterator* iteratorRoot;
    sqlFunction* rootFunction;
    Int32 optimisationLevel;  // 0, 1 or 2
    fcDate currentDate;       // CURRENT_DATE while open
    fcTime currentTime;       // CURRENT_TIME while open
    Int32 timeZoneMinutes;    // CURRENT_TIMEZONE while open
    fcString currentUser;     // CURRENT_USER while open
    // Counts the distinct instants given to open (0 before the first): a
    // result that depends on the instant alone is kept while it stays.
    UInt32 instantSerial = 0;
    Int32 isOpen;
    Int32 cancelled;
    ccVectorPV values;     // sqlValueBase*
    ccVectorPV functions;  // sqlFunction*
    ccVectorPV iterators;  // sqlIterator*
    // Every slot below these is taken (kept by bind and unbind).
    int valuesFree = 0, functionsFree = 0, iteratorsFree = 0;
    // Operator nodes (+ - * / % ** ||) on the path being prepared. Their
    // chains are left-nested without growing the parser's stack, so this is
    // what bounds the tree's depth (and the stack every later walk needs).
    int chainDepth = 0;
    static constexpr int MaxChainDepth = 5000;
    sqlProjectColumn* projectColumns;
    sqlGroupByColumn* groupByColumns;
    sqlOrderByColumn* orderByColumns;
    sqlFunctionArg* functionArgs;
    sqlWhenClause* whenClauses;
    Int32 langFeatureLevel;
    // A search condition over one table whose nodes keep no state but
    // their own evaluated flags and counters: close then resets the scan
    // and those nodes instead of walking the whole tree. Null otherwise.
    static constexpr int MaxSearchResets = 32;
    sqlBaseTableIterator* searchScan = nullptr;
    sqlFunction* searchResets[MaxSearchResets] = {};
    int searchResetCount = 0;
    // Set with searchScan when its table takes a reset for a close and an
    // open: an open of the next file then only resets the scan.
    int searchReopen = 0;
    // Records the above at the end of a search preparation.
    void recordSearchResets(sqlBaseTableIterator* scan);
    // open for the next file of a search that stays open.
    int reopenSearch();
    void resetSearchNodes();
    // The instant, zone and user of an open.
    void takeInstant(const fcDate& date, const fcTime& time, int zoneMinutes, const char* user);
};
