/* The SQL grammar of rule conditions and expressions: LALR(1), run by the
 * generated pure parser over the tokens of sqlLex. A leading pseudo-token,
 * handed out before the first real token, chooses the statement kind (a
 * query expression or a search condition), so the other kind is a syntax
 * error. Actions build nodes, iterators and parse lists bound to the query;
 * a failing action has recorded its code and ends the parse (YYABORT). */

%require "3.2"
%define api.pure full
%define api.prefix {sqlTree_yy}
%define api.token.prefix {TK_}
%define api.value.type {sqlParseValue}
%parse-param {SqlParseArgs* args}
%lex-param {SqlParseArgs* args}
%expect 0

%code requires {
#include "pc/sql/sqltree.h"
}

%code top {
#include <cstring>

/* The first 200 entries live in the parse call's frame; the stacks grow
 * by doubling to 10,000 entries, past which the parse fails. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

/* The parser's own texts for its error hook. */
static inline const char* sqlParserText(const char* text) {
    return strcmp(text, "memory exhausted") == 0 ? "parser stack overflow" : text;
}
#define YY_(Msgid) sqlParserText(Msgid)
}

%code {
#include <cstdlib>
#include <cstring>

#include "pc/sql/sqlconnective.h"
#include "pc/sql/sqldatabase.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqliterator.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlpredicate.h"
#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqlbuiltins.h"
#include "pc/sql/sqlvboolean.h"
#include "pc/sql/sqlvchar.h"
#include "pc/sql/sqlvdate.h"
#include "pc/sql/sqlvdecimal.h"
#include "pc/sql/sqlvenum.h"
#include "pc/sql/sqlvfloat.h"
#include "pc/sql/sqlvint.h"
#include "pc/sql/sqlvinterval.h"

namespace {

// Objects are created bound to the query, which frees them.
#define QUERY (args->query)
#define LEX (args->tokenizer)
#define NEW new ("pc/sql/sqlgram", __LINE__, 0u)

// The operator of a comparison token.
int compareOpOf(SqlParseArgs* args, int token) {
    switch (LEX->getTag(token)) {
        case TK_EQ: return SQL::OpEQ;
        case TK_NE: return SQL::OpNE;
        case TK_LT: return SQL::OpLT;
        case TK_GT: return SQL::OpGT;
        case TK_LE: return SQL::OpLE;
        default: return SQL::OpGE;
    }
}

// 1 for ALL, 0 for ANY and SOME.
int quantifierOf(SqlParseArgs* args, int token) { return LEX->getTag(token) == TK_ALL ? 1 : 0; }

// A length, precision or scale as written.
int unsignedInteger(SqlParseArgs* args, int token) {
    return int(strtol(LEX->getValue(token), nullptr, 10));
}

// A character type of the declared length. A length past the host's
// longest character value is refused like a number too large for a length
// (-304 at it): a fixed-length value is allocated and blank-filled here.
sqlValueBase* charType(SqlParseArgs* args, int lengthToken, SQL::StringForm form) {
    const int length = unsignedInteger(args, lengthToken);
    if (args->database && length > args->database->getMaxCharLength(SQL::FormVarChar)) {
        QUERY->logError(-304, lengthToken, "");
        return nullptr;
    }
    return NEW sqlCharValue(QUERY, length, form, -1);
}

// The value set from a text, or null with the refusal recorded at token.
sqlValueBase* valueFromText(SqlParseArgs* args, int token, sqlValueBase* value, const char* text,
                            int length) {
    if (value->fromChar(text, length) < 0) {
        QUERY->logAssignStrError(-1, token, text, length, value);
        return nullptr;
    }
    return value;
}

sqlValueBase* valueFromToken(SqlParseArgs* args, int token, sqlValueBase* value) {
    const char* text = LEX->getValue(token);
    return valueFromText(args, token, value, text, int(strlen(text)));
}

sqlValueBase* hexLiteral(SqlParseArgs* args, int token) {
    const char* digits = LEX->getValue(token);
    const int n = int(strlen(digits));
    sqlValueBase* value = NEW sqlCharValue(QUERY, (n + 1) / 2, SQL::FormChar, -1);
    if (value->fromHex(digits, n) < 0) {
        QUERY->logAssignStrError(-1, token, digits, n, value);
        return nullptr;
    }
    return value;
}

// An enumerated type of the host: its value object, or null with -312.
sqlValueBase* enumType(SqlParseArgs* args, int token, const char* name) {
    int count = 0;
    const int code = args->database ? args->database->getEnumTypeCode(name, int(strlen(name)), &count)
                                    : -1;
    if (code == -1) {
        QUERY->logIdError(-312, token, name);
        return nullptr;
    }
    return NEW sqlEnumValue(QUERY, code, count);
}

sqlValueBase* enumValueName(SqlParseArgs* args, int token) {
    const char* text = LEX->getValue(token);
    int type = -1, count = 0;
    if (args->database) args->database->resolveEnumValueName(text, int(strlen(text)), &type, &count);
    return valueFromToken(args, token, NEW sqlEnumValue(QUERY, type, count));
}

sqlValueBase* enumLiteral(SqlParseArgs* args, int token) {
    sqlValueBase* value = enumType(args, token, LEX->getEnumTypeName(token));
    if (!value) return nullptr;
    const char* name = LEX->getEnumValueName(token);
    return valueFromText(args, token, value, name, int(strlen(name)));
}

// INTERVAL [sign] 'text' qualifier: the qualifier's value set from the
// text, negated for a minus sign (-402 at the sign when that overflows).
sqlValueBase* intervalLiteral(SqlParseArgs* args, int minusToken, int textToken,
                              sqlValueBase* interval) {
    if (!valueFromToken(args, textToken, interval)) return nullptr;
    if (minusToken >= 0 && interval->negate() < 0) {
        QUERY->logError(-402, minusToken, "-");
        return nullptr;
    }
    return interval;
}

sqlValueBase* intervalQualifier(SqlParseArgs* args, int unit, int lead, int frac) {
    return NEW sqlIntervalValue(QUERY, SQL::IntervalUnit(unit), lead, frac);
}

// A postfix duration label: an arithmetic node without one delivers its
// result as that interval; anything else is cast to it.
sqlFunction* labelled(SqlParseArgs* args, sqlFunction* operand, int token, sqlValueBase* interval) {
    sqlMathFunction* math = operand->isMath();
    if (math && !math->hasInterval() && math->applyInterval(interval) == 0) return operand;
    return NEW sqlCastFunction(QUERY, token, operand, interval);
}

// The first slot as a number (flags, precisions, levels).
inline void setNumber(sqlParseValue& v, Int64 n) {
    v.number = n;
    v.value = nullptr;
}

// The pseudo-token first, then the tokenizer's tokens.
int feedToken(sqlParseValue* value, SqlParseArgs* args) {
    value->number = 0;
    value->value = nullptr;
    if (args->pendingStart) {
        const int start = args->pendingStart;
        args->pendingStart = 0;
        return start;
    }
    return sqlTree_yylex(value, LEX);
}

}  // namespace

#define sqlTree_yylex feedToken
}

/* Keywords: parser tokens 258 to 359 in this order (the tokenizer's
 * keyword table carries the same numbers). */
%token ALL 258 AND 259 ANY 260 AS 261 ASC 262 AVG 263
%token BETWEEN 264 BOOLEAN 265 BOTH 266 BY 267 CASE 268 CAST 269
%token CHAR 270 CHARACTER 271 CONCAT 272 COUNT 273 COUNTER 274 CURRENT 275
%token CURRENT_DATE 276 CURRENT_TIME 277 CURRENT_TIMESTAMP 278 CURRENT_TIMEZONE 279 CURRENT_USER 280 DATE 281
%token DAY 282 DAYS 283 DEC 284 DECIMAL 285 DESC 286 DISTINCT 287
%token DOUBLE 288 DOUBLE_PRECISION 289 ELSE 290 END 291 ESCAPE 292 EXISTS 293
%token EXTRACT 294 FALSE 295 FLOAT 296 FOR 297 FROM 298 GROUP 299
%token HAVING 300 HOUR 301 HOURS 302 IN 303 INT 304 INTEGER 305
%token INTERVAL 306 IS 307 LARGEINT 308 LEADING 309 LIKE 310 MAX 311
%token MEAN 312 MIN 313 MINUTE 314 MINUTES 315 MONTH 316 MONTHS 317
%token NOOPT 318 NOOPTIMIZE 319 NOT 320 NULL 321 NUMERIC 322 OR 323
%token OPT 324 OPTIMIZE 325 ORDER 326 POSITION 327 PRECISION 328 REAL 329
%token SECOND 330 SECONDS 331 SELECT 332 SMALLINT 333 SOME 334 STDDEV 335
%token SUBSTR 336 SUBSTRING 337 SUM 338 THEN 339 TIME 340 TIMESTAMP 341
%token TIMEZONE 342 TO 343 TRAILING 344 TRIM 345 TRUE 346 USER 347
%token VAR 348 VARCHAR 349 VARIANCE 350 WHEN 351 WHERE 352 YEAR 353
%token YEARS 354 XATTR 355 XATTR_INTEGER 356 XATTR_FLOAT 357 SNAP_ID 358 XFUN 359

/* Tokens of the scanner's own codes, 360 + code. */
%token IDENTIFIER 360 QUALIFIED_NAME 361 THREE_PART_NAME 362 NAME_STAR 363
%token QUALIFIED_NAME_STAR 364 ENUM_TYPE_NAME 365 INTEGER_LITERAL 366
%token DECIMAL_LITERAL 367 FLOAT_LITERAL 368 STRING_LITERAL 369
%token NATIONAL_STRING_LITERAL 370 HEX_STRING_LITERAL 371 ENUM_VALUE_NAME 372
%token ENUM_LITERAL 373
%token CONCAT_OP 374 "||"
%token EQ 375 "="
%token GE 376 ">="
%token GT 377 ">"
%token LE 378 "<="
%token LT 379 "<"
%token NE 380 "<>"
%token PLUS 381 "+"
%token MINUS 382 "-"
%token STAR 383 "*"
%token SLASH 384 "/"
%token PERCENT 385 "%"
%token POWER 386 "**"
%token LPAREN 387 "("
%token RPAREN 388 ")"
%token COMMA 389 ","
/* Never in the token list: the feed hands one out first. */
%token START_QUERY 390 START_SEARCH 391

%start statement

%%

statement:
    START_QUERY query_statement
  | START_SEARCH search_statement
  ;

/* ---- statements ---- */

search_statement:
    %empty                      { args->root->setFunction(nullptr); }
  | WHERE search_condition      { args->root->setFunction($2.node); }
  | WHEN search_condition       { args->root->setFunction($2.node); }
  ;

query_statement:
    query_spec ORDER BY sort_list optimize_option
        { args->root->setIterator(NEW sqlSortIterator(QUERY, $2.token, $1.iterator, $4.orderList),
                                  int($5.number)); }
  | query_spec optimize_option
        { args->root->setIterator($1.iterator, int($2.number)); }
  ;

optimize_option:
    %empty                      { setNumber($$, 2); }
  | opt_word                    { setNumber($$, 2); }
  | opt_word "(" INTEGER_LITERAL ")"
        { const int level = unsignedInteger(args, $3.token); setNumber($$, level > 2 ? 2 : level); }
  | NOOPT                       { setNumber($$, 0); }
  | NOOPTIMIZE                  { setNumber($$, 0); }
  ;

opt_word: OPT | OPTIMIZE ;

sort_list:
    sort_spec                   { $$.orderList = sqlTree::append_order_by_column(nullptr, $1.orderList); }
  | sort_list "," sort_spec     { $$.orderList = sqlTree::append_order_by_column($1.orderList, $3.orderList); }
  ;

sort_spec:
    column_ref sort_direction
        { $$.orderList = QUERY->buildOrderByColumn($1.token, SQL::SortOrder($2.number)); }
  | INTEGER_LITERAL sort_direction
        { $$.orderList = QUERY->buildOrderByColumn($1.token, SQL::SortOrder($2.number)); }
  ;

sort_direction:
    %empty                      { setNumber($$, SQL::Ascending); }
  | ASC                         { setNumber($$, SQL::Ascending); }
  | DESC                        { setNumber($$, SQL::Descending); }
  ;

/* ---- query block ---- */

query_spec:
    SELECT set_quantifier select_list FROM table_list where_part group_part having_part
        { $$.iterator = sqlTree::build_select(QUERY, $1.token, $5.iterator, $6.node, $7.groupList,
                                              $8.node, $3.projectList, int($2.number)); }
  ;

set_quantifier:
    %empty                      { setNumber($$, 0); }
  | ALL                         { setNumber($$, 0); }
  | DISTINCT                    { setNumber($$, 1); }
  ;

where_part:
    %empty                      { $$.node = nullptr; }
  | WHERE search_condition      { $$.node = $2.node; }
  ;

group_part:
    %empty                      { $$.groupList = nullptr; }
  | GROUP BY group_list         { $$.groupList = $3.groupList; }
  ;

group_list:
    column_ref
        { $$.groupList = sqlTree::append_group_by_column(nullptr, QUERY->buildGroupByColumn($1.token)); }
  | group_list "," column_ref
        { $$.groupList = sqlTree::append_group_by_column($1.groupList, QUERY->buildGroupByColumn($3.token)); }
  ;

having_part:
    %empty                      { $$.node = nullptr; }
  | HAVING search_condition     { $$.node = $2.node; }
  ;

select_list:
    select_item                 { $$.projectList = sqlTree::append_project_column(nullptr, $1.projectList); }
  | select_list "," select_item { $$.projectList = sqlTree::append_project_column($1.projectList, $3.projectList); }
  ;

select_item:
    value_expression
        { $$.projectList = QUERY->buildProjectColumn($1.node, -1, nullptr, nullptr, -1); }
  | value_expression alias
        { $$.projectList = QUERY->buildProjectColumn($1.node, -1, nullptr, nullptr, $2.token); }
  | value_expression AS alias
        { $$.projectList = QUERY->buildProjectColumn($1.node, -1, nullptr, nullptr, $3.token); }
  | NAME_STAR
        { $$.projectList = QUERY->buildProjectColumn(nullptr, $1.token, nullptr,
                                                     LEX->getMiddleName($1.token), -1); }
  | QUALIFIED_NAME_STAR
        { $$.projectList = QUERY->buildProjectColumn(nullptr, $1.token, LEX->getHighName($1.token),
                                                     LEX->getMiddleName($1.token), -1); }
  | "*"
        { $$.projectList = QUERY->buildProjectColumn(nullptr, $1.token, nullptr, nullptr, -1); }
  ;

alias: IDENTIFIER | alias_keyword ;

table_list:
    table_ref
  | table_list "," table_ref
        { $$.iterator = NEW sqlJoinIterator(QUERY, $2.token, $1.iterator, $3.iterator); }
  ;

table_ref:
    table_name
        { $$.iterator = NEW sqlBaseTableIterator(QUERY, $1.token, LEX->getMiddleName($1.token),
                                                 LEX->getLowName($1.token), LEX->getLowName($1.token)); }
  | table_name IDENTIFIER
        { $$.iterator = NEW sqlBaseTableIterator(QUERY, $1.token, LEX->getMiddleName($1.token),
                                                 LEX->getLowName($1.token), LEX->getValue($2.token)); }
  | table_name AS IDENTIFIER
        { $$.iterator = NEW sqlBaseTableIterator(QUERY, $1.token, LEX->getMiddleName($1.token),
                                                 LEX->getLowName($1.token), LEX->getValue($3.token)); }
  ;

table_name: IDENTIFIER | QUALIFIED_NAME ;

/* ---- search conditions ---- */

search_condition:
    search_condition OR boolean_term
        { $$.node = NEW sqlAndOrFunction(QUERY, $2.token, sqlAndOrFunction::Or, $1.node, $3.node); }
  | boolean_term
  ;

boolean_term:
    boolean_term AND boolean_factor
        { $$.node = NEW sqlAndOrFunction(QUERY, $2.token, sqlAndOrFunction::And, $1.node, $3.node); }
  | boolean_factor
  ;

boolean_factor:
    NOT predicate               { $$.node = NEW sqlNotFunction(QUERY, $1.token, $2.node); }
  | predicate
  ;

predicate:
    value_expression
  | value_expression comp_op value_expression
        { $$.node = NEW sqlCompareFunction(QUERY, $2.token, compareOpOf(args, $2.token), $1.node, $3.node); }
  | value_expression BETWEEN value_expression AND value_expression
        { $$.node = NEW sqlBetweenFunction(QUERY, $2.token, $1.node, $3.node, $5.node, 0); }
  | value_expression NOT BETWEEN value_expression AND value_expression
        { $$.node = NEW sqlBetweenFunction(QUERY, $3.token, $1.node, $4.node, $6.node, 1); }
  | value_expression IN "(" query_spec ")"
        { $$.node = NEW sqlQuantCompFunction(QUERY, $2.token, SQL::OpEQ, $1.node, $4.iterator, 0); }
  | value_expression NOT IN "(" query_spec ")"
        { $$.node = NEW sqlQuantCompFunction(QUERY, $3.token, SQL::OpNE, $1.node, $5.iterator, 1); }
  | value_expression IN "(" expression_list ")"
        { $$.node = NEW sqlInListFunction(QUERY, $2.token, $1.node, $4.argList, 0); }
  | value_expression NOT IN "(" expression_list ")"
        { $$.node = NEW sqlInListFunction(QUERY, $3.token, $1.node, $5.argList, 1); }
  | value_expression LIKE value_expression
        { $$.node = NEW sqlLikeFunction(QUERY, $2.token, $1.node, $3.node, nullptr, 0); }
  | value_expression LIKE value_expression ESCAPE value_expression
        { $$.node = NEW sqlLikeFunction(QUERY, $2.token, $1.node, $3.node, $5.node, 0); }
  | value_expression NOT LIKE value_expression
        { $$.node = NEW sqlLikeFunction(QUERY, $3.token, $1.node, $4.node, nullptr, 1); }
  | value_expression NOT LIKE value_expression ESCAPE value_expression
        { $$.node = NEW sqlLikeFunction(QUERY, $3.token, $1.node, $4.node, $6.node, 1); }
  | value_expression IS NULL
        { $$.node = NEW sqlIsNullFunction(QUERY, $3.token, $1.node, 0); }
  | value_expression IS NOT NULL
        { $$.node = NEW sqlIsNullFunction(QUERY, $4.token, $1.node, 1); }
  | value_expression comp_op quantifier "(" query_spec ")"
        { $$.node = NEW sqlQuantCompFunction(QUERY, $2.token, compareOpOf(args, $2.token), $1.node,
                                             $5.iterator, quantifierOf(args, $3.token)); }
  | EXISTS "(" query_spec ")"
        { $$.node = NEW sqlExistsFunction(QUERY, $1.token, $3.iterator); }
  ;

comp_op: "=" | "<>" | "<" | ">" | "<=" | ">=" ;

quantifier: ALL | ANY | SOME ;

/* ---- value expressions ---- */

value_expression: additive ;

additive:
    additive "+" term
        { $$.node = NEW sqlMathFunction(QUERY, $2.token, SQL::MathAdd, $1.node, $3.node); }
  | additive "-" term
        { $$.node = NEW sqlMathFunction(QUERY, $2.token, SQL::MathSubtract, $1.node, $3.node); }
  | additive concat_op term
        { $$.node = NEW sqlConcatFunction(QUERY, $2.token, $1.node, $3.node); }
  | term
  ;

concat_op: "||" | CONCAT ;

term:
    term "*" factor
        { $$.node = NEW sqlMathFunction(QUERY, $2.token, SQL::MathMultiply, $1.node, $3.node); }
  | term "/" factor
        { $$.node = NEW sqlMathFunction(QUERY, $2.token, SQL::MathDivide, $1.node, $3.node); }
  | term "%" factor
        { $$.node = NEW sqlMathFunction(QUERY, $2.token, SQL::MathRemainder, $1.node, $3.node); }
  | term "**" factor
        { $$.node = NEW sqlPowerFunction(QUERY, $2.token, $1.node, $3.node); }
  | factor
  ;

factor:
    "+" qualified               { $$.node = $2.node; }
  | "-" qualified               { $$.node = NEW sqlNegateFunction(QUERY, $1.token, $2.node); }
  | qualified
  ;

qualified:
    primary
  | primary interval_qualifier  { $$.node = labelled(args, $1.node, $2.token, $2.value); }
  ;

/* ---- primaries ---- */

primary:
    literal                     { $$.node = NEW sqlLitValFunction(QUERY, $1.token, $1.value); }
  | column_ref
        { $$.node = NEW sqlColValFunction(QUERY, $1.token, LEX->getHighName($1.token),
                                          LEX->getMiddleName($1.token), LEX->getLowName($1.token)); }
  | function_name "(" expression_list ")"
        { $$.node = sqlTree::build_function(QUERY, LEX, $1.token, $3.argList);
          if (!$$.node) YYABORT; }
  | special_form
  | ENUM_TYPE_NAME "(" value_expression ")"
        { sqlValueBase* type = enumType(args, $1.token, LEX->getValue($1.token));
          if (!type) YYABORT;
          $$.node = NEW sqlCastFunction(QUERY, $1.token, $3.node, type); }
  | case_expression
  | "(" search_condition ")"   { $$.node = $2.node; }
  | "(" query_spec ")"         { $$.node = NEW sqlSubqueryFunction(QUERY, $1.token, $2.iterator); }
  ;

column_ref: IDENTIFIER | QUALIFIED_NAME | THREE_PART_NAME ;

function_name: IDENTIFIER | function_keyword ;

function_keyword:
    BOOLEAN | CHAR | CHARACTER | CONCAT | DATE | DAY
    | DAYS | DEC | DECIMAL | DOUBLE | DOUBLE_PRECISION | FLOAT
    | HOUR | HOURS | INT | INTEGER | INTERVAL | LARGEINT
    | MINUTE | MINUTES | MONTH | MONTHS | NUMERIC | REAL
    | SECOND | SECONDS | SMALLINT | SUBSTR | TIME | TIMESTAMP
    | VARCHAR | YEAR | YEARS | XATTR | XATTR_INTEGER | XATTR_FLOAT
    | SNAP_ID | XFUN
  ;

/* The list may start empty, so a leading comma adds nothing: f(, x) is
 * f(x); a trailing comma is an error. */
expression_list:
    %empty                      { $$.argList = nullptr; }
  | value_expression
        { $$.argList = sqlTree::append_function_arg(nullptr, QUERY->buildFunctionArg($1.node)); }
  | expression_list "," value_expression
        { $$.argList = sqlTree::append_function_arg($1.argList, QUERY->buildFunctionArg($3.node)); }
  ;

special_form:
    CURRENT_DATE        { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_DATE); }
  | CURRENT DATE        { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_DATE); }
  | CURRENT_TIME        { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_TIME); }
  | CURRENT TIME        { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_TIME); }
  | CURRENT_TIMESTAMP   { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_TIMESTAMP); }
  | CURRENT TIMESTAMP   { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_TIMESTAMP); }
  | CURRENT_TIMEZONE    { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_TIMEZONE); }
  | CURRENT TIMEZONE    { $$.node = NEW sqlCurrentDateFunction(QUERY, $1.token, sqlCurrentDateFunction::CURRENT_TIMEZONE); }
  | CURRENT_USER        { $$.node = NEW sqlCurrentUserFunction(QUERY, $1.token); }
  | CURRENT USER        { $$.node = NEW sqlCurrentUserFunction(QUERY, $1.token); }
  | USER                { $$.node = NEW sqlCurrentUserFunction(QUERY, $1.token); }
  | COUNTER             { $$.node = NEW sqlCounterFunction(QUERY, $1.token, nullptr, 0); }
  | COUNTER "(" value_expression ")"
        { $$.node = NEW sqlCounterFunction(QUERY, $1.token, $3.node, 0); }
  | COUNTER "(" value_expression ASC ")"
        { $$.node = NEW sqlCounterFunction(QUERY, $1.token, $3.node, 0); }
  | COUNTER "(" value_expression DESC ")"
        { $$.node = NEW sqlCounterFunction(QUERY, $1.token, $3.node, 1); }
  | avg_word "(" set_quantifier value_expression ")"
        { $$.node = NEW sqlAvgFunction(QUERY, $1.token, $4.node, int($3.number)); }
  | MAX "(" set_quantifier value_expression ")"
        { $$.node = NEW sqlMinMaxFunction(QUERY, $1.token, sqlMinMaxFunction::MAX, $4.node, int($3.number)); }
  | MIN "(" set_quantifier value_expression ")"
        { $$.node = NEW sqlMinMaxFunction(QUERY, $1.token, sqlMinMaxFunction::MIN, $4.node, int($3.number)); }
  | STDDEV "(" set_quantifier value_expression ")"
        { $$.node = NEW sqlVarianceFunction(QUERY, $1.token, $4.node, int($3.number), 1); }
  | variance_word "(" set_quantifier value_expression ")"
        { $$.node = NEW sqlVarianceFunction(QUERY, $1.token, $4.node, int($3.number), 0); }
  | SUM "(" set_quantifier value_expression ")"
        { $$.node = NEW sqlSumFunction(QUERY, $1.token, $4.node, int($3.number)); }
  | COUNT "(" set_quantifier value_expression ")"
        { $$.node = NEW sqlCountFunction(QUERY, $1.token, $4.node, int($3.number)); }
  | COUNT "(" "*" ")"
        { $$.node = NEW sqlCountFunction(QUERY, $1.token, nullptr, 0); }
  | EXTRACT "(" datetime_field FROM value_expression ")"
        { $$.node = NEW sqlExtractFunction(QUERY, $1.token, int($3.number), $5.node); }
  | POSITION "(" value_expression IN value_expression ")"
        { $$.node = NEW sqlPositionFunction(QUERY, $1.token, $3.node, $5.node); }
  | SUBSTRING "(" value_expression FROM value_expression ")"
        { $$.node = NEW sqlSubstrFunction(QUERY, $1.token, $3.node, $5.node, nullptr); }
  | SUBSTRING "(" value_expression FROM value_expression FOR value_expression ")"
        { $$.node = NEW sqlSubstrFunction(QUERY, $1.token, $3.node, $5.node, $7.node); }
  | TRIM "(" value_expression ")"
        { $$.node = NEW sqlTrimFunction(QUERY, $1.token, SQL::TrimBoth, $3.node, nullptr); }
  | TRIM "(" trim_spec FROM value_expression ")"
        { $$.node = NEW sqlTrimFunction(QUERY, $1.token, int($3.number), $5.node, nullptr); }
  | TRIM "(" value_expression FROM value_expression ")"
        { $$.node = NEW sqlTrimFunction(QUERY, $1.token, SQL::TrimBoth, $5.node, $3.node); }
  | TRIM "(" trim_spec value_expression FROM value_expression ")"
        { $$.node = NEW sqlTrimFunction(QUERY, $1.token, int($3.number), $6.node, $4.node); }
  | CAST "(" value_expression AS data_type ")"
        { $$.node = NEW sqlCastFunction(QUERY, $1.token, $3.node, $5.value); }
  | CAST "(" NULL AS data_type ")"
        { $$.node = NEW sqlCastFunction(QUERY, $1.token, nullptr, $5.value); }
  ;

avg_word: AVG | MEAN ;
variance_word: VAR | VARIANCE ;

datetime_field:
    year_word                   { setNumber($$, SQL::YearField); }
  | month_word                  { setNumber($$, SQL::MonthField); }
  | day_word                    { setNumber($$, SQL::DayField); }
  | hour_word                   { setNumber($$, SQL::HourField); }
  | minute_word                 { setNumber($$, SQL::MinuteField); }
  | second_word                 { setNumber($$, SQL::SecondField); }
  ;

trim_spec:
    LEADING                     { setNumber($$, SQL::TrimLeading); }
  | TRAILING                    { setNumber($$, SQL::TrimTrailing); }
  | BOTH                        { setNumber($$, SQL::TrimBoth); }
  ;

/* ---- CASE ---- */

case_expression:
    CASE value_expression simple_when_list END
        { $$.node = NEW sqlCaseFunction(QUERY, $1.token, $2.node, $3.whenList, -1, nullptr); }
  | CASE value_expression simple_when_list ELSE result END
        { $$.node = NEW sqlCaseFunction(QUERY, $1.token, $2.node, $3.whenList, $4.token, $5.node); }
  | CASE searched_when_list END
        { $$.node = NEW sqlCaseFunction(QUERY, $1.token, nullptr, $2.whenList, -1, nullptr); }
  | CASE searched_when_list ELSE result END
        { $$.node = NEW sqlCaseFunction(QUERY, $1.token, nullptr, $2.whenList, $3.token, $4.node); }
  ;

simple_when_list:
    simple_when                 { $$.whenList = sqlTree::append_when_clause(nullptr, $1.whenList); }
  | simple_when_list simple_when { $$.whenList = sqlTree::append_when_clause($1.whenList, $2.whenList); }
  ;

simple_when:
    WHEN value_expression THEN result
        { $$.whenList = QUERY->buildWhenClause($1.token, $2.node, $3.token, $4.node); }
  ;

searched_when_list:
    searched_when               { $$.whenList = sqlTree::append_when_clause(nullptr, $1.whenList); }
  | searched_when_list searched_when { $$.whenList = sqlTree::append_when_clause($1.whenList, $2.whenList); }
  ;

searched_when:
    WHEN search_condition THEN result
        { $$.whenList = QUERY->buildWhenClause($1.token, $2.node, $3.token, $4.node); }
  ;

/* NULL is a result only here, in CAST and in IS [NOT] NULL. */
result:
    value_expression
  | NULL                        { $$.node = nullptr; }
  ;

/* ---- literals ---- */

literal:
    INTEGER_LITERAL
        { $$.value = valueFromToken(args, $1.token, NEW sqlIntegerValue(QUERY)); if (!$$.value) YYABORT; }
  | DECIMAL_LITERAL
        { $$.value = valueFromToken(args, $1.token,
                                    NEW sqlDecimalValue(QUERY, LEX->getPrecision($1.token), LEX->getScale($1.token),
                                                        sqlDecimalValue::Decimal));
          if (!$$.value) YYABORT; }
  | FLOAT_LITERAL
        { $$.value = valueFromToken(args, $1.token, NEW sqlFloatValue(QUERY, sqlFloatValue::Double));
          if (!$$.value) YYABORT; }
  | string_literal
        { const char* text = LEX->getValue($1.token);
          $$.value = valueFromToken(args, $1.token, NEW sqlCharValue(QUERY, int(strlen(text)), SQL::FormChar, -1));
          if (!$$.value) YYABORT; }
  | HEX_STRING_LITERAL
        { $$.value = hexLiteral(args, $1.token); if (!$$.value) YYABORT; }
  | DATE STRING_LITERAL
        { $$.token = $2.token;
          $$.value = valueFromToken(args, $2.token, NEW sqlDateValue(QUERY)); if (!$$.value) YYABORT; }
  | TIME STRING_LITERAL
        { $$.token = $2.token;
          $$.value = valueFromToken(args, $2.token, NEW sqlTimeValue(QUERY)); if (!$$.value) YYABORT; }
  | TIMESTAMP STRING_LITERAL
        { $$.token = $2.token;
          $$.value = valueFromToken(args, $2.token, NEW sqlTimestampValue(QUERY)); if (!$$.value) YYABORT; }
  | INTERVAL STRING_LITERAL interval_qualifier
        { $$.token = $2.token;
          $$.value = intervalLiteral(args, -1, $2.token, $3.value); if (!$$.value) YYABORT; }
  | INTERVAL "+" STRING_LITERAL interval_qualifier
        { $$.token = $3.token;
          $$.value = intervalLiteral(args, -1, $3.token, $4.value); if (!$$.value) YYABORT; }
  | INTERVAL "-" STRING_LITERAL interval_qualifier
        { $$.token = $3.token;
          $$.value = intervalLiteral(args, $2.token, $3.token, $4.value); if (!$$.value) YYABORT; }
  | TRUE
        { sqlValueBase* v = NEW sqlBooleanValue(QUERY); v->setBoolean(SQL::True); $$.value = v; }
  | FALSE
        { sqlValueBase* v = NEW sqlBooleanValue(QUERY); v->setBoolean(SQL::False); $$.value = v; }
  | ENUM_VALUE_NAME
        { $$.value = enumValueName(args, $1.token); if (!$$.value) YYABORT; }
  | ENUM_LITERAL
        { $$.value = enumLiteral(args, $1.token); if (!$$.value) YYABORT; }
  ;

string_literal: STRING_LITERAL | NATIONAL_STRING_LITERAL ;

/* ---- data types ---- */

data_type:
    char_word                   { $$.value = NEW sqlCharValue(QUERY, 1, SQL::FormChar, -1); }
  | char_word "(" INTEGER_LITERAL ")"
        { $$.value = charType(args, $3.token, SQL::FormChar); if (!$$.value) YYABORT; }
  | VARCHAR "(" INTEGER_LITERAL ")"
        { $$.value = charType(args, $3.token, SQL::FormVarChar); if (!$$.value) YYABORT; }
  | NUMERIC                     { $$.value = NEW sqlDecimalValue(QUERY, 31, 0, sqlDecimalValue::Numeric); }
  | NUMERIC "(" INTEGER_LITERAL ")"
        { $$.value = NEW sqlDecimalValue(QUERY, unsignedInteger(args, $3.token), 0, sqlDecimalValue::Numeric); }
  | NUMERIC "(" INTEGER_LITERAL "," INTEGER_LITERAL ")"
        { $$.value = NEW sqlDecimalValue(QUERY, unsignedInteger(args, $3.token),
                                         unsignedInteger(args, $5.token), sqlDecimalValue::Numeric); }
  | decimal_word                { $$.value = NEW sqlDecimalValue(QUERY, 31, 0, sqlDecimalValue::Decimal); }
  | decimal_word "(" INTEGER_LITERAL ")"
        { $$.value = NEW sqlDecimalValue(QUERY, unsignedInteger(args, $3.token), 0, sqlDecimalValue::Decimal); }
  | decimal_word "(" INTEGER_LITERAL "," INTEGER_LITERAL ")"
        { $$.value = NEW sqlDecimalValue(QUERY, unsignedInteger(args, $3.token),
                                         unsignedInteger(args, $5.token), sqlDecimalValue::Decimal); }
  | int_word                    { $$.value = NEW sqlIntegerValue(QUERY); }
  | SMALLINT                    { $$.value = NEW sqlSmallIntValue(QUERY); }
  | LARGEINT                    { $$.value = NEW sqlLargeIntValue(QUERY); }
  | REAL                        { $$.value = NEW sqlFloatValue(QUERY, sqlFloatValue::Real); }
  | FLOAT                       { $$.value = NEW sqlFloatValue(QUERY, sqlFloatValue::Float); }
  | FLOAT "(" INTEGER_LITERAL ")" { $$.value = NEW sqlFloatValue(QUERY, sqlFloatValue::Float); }
  | DOUBLE_PRECISION            { $$.value = NEW sqlFloatValue(QUERY, sqlFloatValue::Double); }
  | DOUBLE                      { $$.value = NEW sqlFloatValue(QUERY, sqlFloatValue::Double); }
  | DOUBLE PRECISION            { $$.value = NEW sqlFloatValue(QUERY, sqlFloatValue::Double); }
  | DATE                        { $$.value = NEW sqlDateValue(QUERY); }
  | TIME                        { $$.value = NEW sqlTimeValue(QUERY); }
  | TIMESTAMP                   { $$.value = NEW sqlTimestampValue(QUERY); }
  | INTERVAL interval_qualifier { $$.value = $2.value; }
  | BOOLEAN                     { $$.value = NEW sqlBooleanValue(QUERY); }
  | ENUM_TYPE_NAME
        { $$.value = enumType(args, $1.token, LEX->getValue($1.token)); if (!$$.value) YYABORT; }
  ;

char_word: CHAR | CHARACTER ;
decimal_word: DEC | DECIMAL ;
int_word: INT | INTEGER ;

/* ---- interval qualifiers: the token is the first unit word ---- */

interval_qualifier:
    year_word lead              { $$.value = intervalQualifier(args, SQL::Year, int($2.number), 0); }
  | year_word lead TO month_word
        { $$.value = intervalQualifier(args, SQL::YearToMonth, int($2.number), 0); }
  | month_word lead             { $$.value = intervalQualifier(args, SQL::Month, int($2.number), 0); }
  | day_word lead               { $$.value = intervalQualifier(args, SQL::Day, int($2.number), 0); }
  | day_word lead TO hour_word
        { $$.value = intervalQualifier(args, SQL::DayToHour, int($2.number), 0); }
  | day_word lead TO minute_word
        { $$.value = intervalQualifier(args, SQL::DayToMinute, int($2.number), 0); }
  | day_word lead TO second_word frac
        { $$.value = intervalQualifier(args, SQL::DayToSecond, int($2.number), int($5.number)); }
  | hour_word lead              { $$.value = intervalQualifier(args, SQL::Hour, int($2.number), 0); }
  | hour_word lead TO minute_word
        { $$.value = intervalQualifier(args, SQL::HourToMinute, int($2.number), 0); }
  | hour_word lead TO second_word frac
        { $$.value = intervalQualifier(args, SQL::HourToSecond, int($2.number), int($5.number)); }
  | minute_word lead            { $$.value = intervalQualifier(args, SQL::Minute, int($2.number), 0); }
  | minute_word lead TO second_word frac
        { $$.value = intervalQualifier(args, SQL::MinuteToSecond, int($2.number), int($5.number)); }
  | second_word lead            { $$.value = intervalQualifier(args, SQL::Second, int($2.number), 0); }
  | second_word "(" INTEGER_LITERAL "," INTEGER_LITERAL ")"
        { $$.value = intervalQualifier(args, SQL::Second, unsignedInteger(args, $3.token),
                                       unsignedInteger(args, $5.token)); }
  ;

lead:
    %empty                      { setNumber($$, 9); }
  | "(" INTEGER_LITERAL ")"     { setNumber($$, unsignedInteger(args, $2.token)); }
  ;

frac:
    %empty                      { setNumber($$, 0); }
  | "(" INTEGER_LITERAL ")"     { setNumber($$, unsignedInteger(args, $2.token)); }
  ;

year_word: YEAR | YEARS ;
month_word: MONTH | MONTHS ;
day_word: DAY | DAYS ;
hour_word: HOUR | HOURS ;
minute_word: MINUTE | MINUTES ;
second_word: SECOND | SECONDS ;

/* ---- the keywords that may name a select item ---- */

alias_keyword:
    ALL | AND | ANY | ASC | AVG | BETWEEN
    | BOOLEAN | BOTH | BY | CASE | CAST | CHAR
    | CHARACTER | COUNT | COUNTER | CURRENT | CURRENT_DATE | CURRENT_TIME
    | CURRENT_TIMESTAMP | CURRENT_TIMEZONE | CURRENT_USER | DATE | DEC | DECIMAL
    | DESC | DISTINCT | DOUBLE | DOUBLE_PRECISION | ELSE | END
    | ESCAPE | EXISTS | EXTRACT | FALSE | FLOAT | FOR
    | GROUP | HAVING | IN | INT | INTEGER | INTERVAL
    | IS | LARGEINT | LEADING | LIKE | MAX | MEAN
    | MIN | NOOPT | NOOPTIMIZE | NOT | NULL | NUMERIC
    | OPT | OPTIMIZE | OR | ORDER | POSITION | PRECISION
    | REAL | SELECT | SMALLINT | SOME | SUBSTRING | STDDEV
    | SUM | THEN | TIME | TIMESTAMP | TIMEZONE | TRAILING
    | TRIM | TRUE | USER | VAR | VARCHAR | VARIANCE
    | WHEN | WHERE
  ;

%%

#undef sqlTree_yylex

// The tokenizer's numbers are the grammar's: keywords 258 to 359 in table
// order, then 360 + the scanner's own code.
static_assert(TK_ALL == 258 && TK_AND == 259 && TK_NOT == 320 && TK_OR == 323 &&
              TK_SELECT == 332 && TK_WHERE == 352 && TK_XFUN == 359);
static_assert(TK_IDENTIFIER == 360 + sqlLex::IDENTIFIER && TK_COMMA == 360 + sqlLex::COMMA);

int sqlTree_parseSQL(void* argp) {
    SqlParseArgs* args = static_cast<SqlParseArgs*>(argp);
    args->pendingStart = args->root->getType() == sqlParseRoot::QueryExpression ? TK_START_QUERY
                                                                                : TK_START_SEARCH;
    LEX->reset();
    const int result = sqlTree_yyparse(args);
    args->pendingStart = 0;
    // 2 is the exhausted stack.
    return result == 2 ? -1 : result;
}

int sqlTree_yylex(void* value, sqlLex* tokenizer) { return tokenizer->next(value); }

// Errors reach the user through the status area only.
void sqlTree_yyerror(void*, const char*) {}
