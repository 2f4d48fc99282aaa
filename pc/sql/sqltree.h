// sqlTree: the static helpers behind the grammar's actions: resolving a
// call NAME(arguments) through the built-in function table (72 rows by name
// length) and then the extended-function registry, choosing the iterators of
// a query block, appending parse-list nodes, and the parser entry.
// Everything built is bound to the query, which frees it; nothing here holds
// state, so any thread may parse its own query.
#pragma once

#include "classes/basic/zbasetypes.h"

class sqlDatabase;
class sqlQueryRep;
class sqlLex;
class sqlParseRoot;
class sqlFunction;
class sqlIterator;
class sqlValueBase;
struct sqlProjectColumn;
struct sqlGroupByColumn;
struct sqlOrderByColumn;
struct sqlFunctionArg;
struct sqlWhenClause;

// The argument record of one parse.
struct SqlParseArgs {
    sqlDatabase* database;  // enumerated type and value lookups
    sqlQueryRep* query;     // node construction, parse lists, error recording
    sqlLex* tokenizer;      // the tokenized text
    sqlParseRoot* root;     // receives the condition, or the iterator and level
    // Parser's own: the start token not yet handed out (0 once it was).
    Int32 pendingStart;
};

// Semantic value of every grammar symbol: two 8-byte slots. The first holds
// a token index, a small number or a pointer (node, iterator, list head);
// the second a value for literals, data types and interval qualifiers.
struct sqlParseValue {
    union {
        Int32 token;
        Int64 number;
        void* pointer;
        sqlFunction* node;
        sqlIterator* iterator;
        sqlProjectColumn* projectList;
        sqlGroupByColumn* groupList;
        sqlOrderByColumn* orderList;
        sqlFunctionArg* argList;
        sqlWhenClause* whenList;
    };
    sqlValueBase* value;
};
static_assert(sizeof(sqlParseValue) == 16, "the parser's value is two 8-byte slots");

class sqlTree {
public:
    sqlTree() = delete;

    // Node builder of a function-table row: (query, name token, arguments,
    // count); the array has a slot for every argument up to the row's
    // maximum, null where none was written.
    typedef sqlFunction* (*Builder)(sqlQueryRep* query, int nameToken, sqlFunction** args,
                                    int count);
    struct FunctionRow {
        const char* name;  // upper case; null in the end row
        Int32 minArgs;
        Int32 maxArgs;
        Builder build;
    };

    // Most arguments any call may have.
    static constexpr int MaxArguments = 50;

    // Tables by name length 0 - 9 (entry 0 null) and for 10 or more.
    static const FunctionRow* const FunctionTable[10];
    static const FunctionRow FunctionLong[];
    static const FunctionRow Function1[], Function2[], Function3[], Function4[], Function5[],
        Function6[], Function7[], Function8[], Function9[];

    // The built-in row of a name, or null.
    static const FunctionRow* findBuiltin(const char* name);

    // The node of a call of the function named by the token's text, or null
    // with -348, -349 or -350 recorded at the name.
    static sqlFunction* build_function(sqlQueryRep* query, sqlLex* tokenizer, int nameToken,
                                       sqlFunctionArg* arguments);
    // The iterator tree of one query block.
    static sqlIterator* build_select(sqlQueryRep* query, int token, sqlIterator* from,
                                     sqlFunction* where, sqlGroupByColumn* groupList,
                                     sqlFunction* having, sqlProjectColumn* selectList,
                                     int distinct);

    // Append node at the end of list; the list's head.
    static sqlProjectColumn* append_project_column(sqlProjectColumn* list, sqlProjectColumn* node);
    static sqlGroupByColumn* append_group_by_column(sqlGroupByColumn* list, sqlGroupByColumn* node);
    static sqlOrderByColumn* append_order_by_column(sqlOrderByColumn* list, sqlOrderByColumn* node);
    static sqlFunctionArg* append_function_arg(sqlFunctionArg* list, sqlFunctionArg* node);
    static sqlWhenClause* append_when_clause(sqlWhenClause* list, sqlWhenClause* node);

    // Runs the parser: 0 accepted, 1 rejected (syntax error, or an action
    // recorded an error), negative when the parser's stack would pass
    // 10,000 entries. The root's type chooses what is accepted: a query
    // expression (type 1) or a search condition (type 2).
    static int parseSQL(SqlParseArgs* args);

    // The builders of the table rows.
    static sqlFunction* build_add(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_subtract(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_multiply(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_divide(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_modulus(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_absval(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_day(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_decimal(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_numeric(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_exp(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_hex(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_integer(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_log(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_char(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_varchar(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_date(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_days(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_hour(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_left(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_right(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_double(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_sign(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_sqrt(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_time(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_week(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_year(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_rand(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_xfun(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_lower(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_upper(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_log10(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_ltrim(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_rtrim(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_month(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_power(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_xattr(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_concat(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_length(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_minute(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_nullif(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_posstr(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_second(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_substr(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_boolean(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_dayname(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_quarter(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_snap_id(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_coalesce(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_smallint(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_dayofweek(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_dayofyear(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_monthname(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_timestamp(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_bit_length(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_char_length(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_daysinmonth(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_daysinyear(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_formatdatetime(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_octet_length(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_xattr_dbl(sqlQueryRep*, int, sqlFunction**, int);
    static sqlFunction* build_xattr_int(sqlQueryRep*, int, sqlFunction**, int);
};

// The generated parser and its two hooks (C linkage names of the parser).
int sqlTree_parseSQL(void* args);
int sqlTree_yylex(void* value, sqlLex* tokenizer);
void sqlTree_yyerror(void* args, const char* message);
