/* The policy grammar: statements and clauses of the rule language, and the
 * sub-grammar of the embedded SQL conditions and expressions, which only
 * finds where each one ends (the SQL engine parses the clause text again).
 * Actions build clause objects, check and prepare clauses through the
 * compiler and build the rules; every object made here goes on the
 * compiler's created-objects list, so an aborted parse frees everything.
 * The value of a token, and of every expression symbol, is a token index. */

%code requires {
class pcRules;
class pcRuleName;
class pcObjIdList;
class pcNameWao;
class pcNameWaoList;
class pcClause;
class extClause;
class egrpClause;
class pcClauses;
class extClauses;
class egrpClauses;
class pcTerminals;
class pcRuleB;
class pcERPartition;
class sqlQuery;
}

%code top {
#include <cstdlib>
#include <cstring>
}

%code {
#include "pc/pcclauses.h"
#include "pc/pcrules.h"

// The token source is the compiler's tokenizer.
#define pcRules_yylex(lvalp, compiler) pcRules_yylex((lvalp), &(compiler)->lexer())

namespace {

const char* textOf(const pcRuleName* name) { return name ? name->c_str() : nullptr; }

// The value of token i as a new name object.
pcRuleName* nameOfToken(pcRules* rules, int i) {
    return rules->track(new pcRuleName(rules->lexer().getValue(i)));
}

// The source characters of token i, exactly as written.
pcRuleName* nameAsWritten(pcRules* rules, int i) {
    const sqlLex& lex = rules->lexer();
    return rules->track(new pcRuleName(lex.getSourcePtr() + lex.getOffset(i), lex.getLength(i)));
}

const char* tokenValue(pcRules* rules, int i) { return i > 0 ? rules->lexer().getValue(i) : nullptr; }

double numberOf(pcRules* rules, int i) { return std::strtod(rules->lexer().getValue(i), nullptr); }
int countOf(pcRules* rules, int i) { return int(std::strtol(rules->lexer().getValue(i), nullptr, 10)); }

// A WHERE range is prepared and then deleted; false when preparing failed.
bool prepareWhere(pcRules* rules, pcTerminals* range, const char* table, sqlQuery** out) {
    *out = nullptr;
    if (!range) return true;
    *out = rules->prepareSearch(range, table);
    delete range;
    return *out != nullptr;
}

bool prepareClause(pcRules* rules, const pcExprClause* clause, const char* table, sqlQuery** out) {
    *out = nullptr;
    if (!clause) return true;
    *out = rules->prepareExpr(clause, table);
    return *out != nullptr;
}

const char* showLabel(pcRules* rules, const pcClauses* set) {
    return set->showString >= 0 ? rules->lexer().getValue(set->showString) : "";
}

int dataReplicas(const pcClauses* set) { return set->replicate ? set->replicate->dataReplicas() : -1; }
int metadataReplicas(const pcClauses* set) {
    return set->replicate ? set->replicate->metadataReplicas() : -1;
}
double threshold(const pcClauses* set, int i) { return set->threshold ? set->threshold->values[i] : -1.0; }

// The WHERE clause as written, for printing SET POOL rules back.
fcString sourceOf(pcRules* rules, const pcTerminals* range) {
    if (!range) return fcString();
    return fcString(rules->lexer().getSourcePtr() + range->begin(), range->end() - range->begin());
}

}  // namespace

#define ADD_CLAUSE(set, clause) \
    do { \
        if ((set)->addcd((clause), rules) != 0) YYABORT; \
    } while (0)
}

%define api.pure full
%define api.prefix {pcRules_yy}
%define api.token.prefix {PT_}
%parse-param {pcRules* rules}
%lex-param {pcRules* rules}

%union {
    int tok;
    pcRuleName* name;
    pcObjIdList* names;
    pcNameWao* member;
    pcNameWaoList* members;
    pcClause* clause;
    extClause* eclause;
    egrpClause* gclause;
    pcClauses* clauses;
    extClauses* eclauses;
    egrpClauses* gclauses;
    pcTerminals* range;
    sqlQuery* query;
    pcRuleB* rule;
    pcERPartition* partition;
}

/* Rule-language words. */
%token <tok> FILESET 258 RULE 259 SET 260 STGPOOL 261 POOL 262 SNAP_POOL 263 VERSION 264
%token <tok> MIGRATE 265 DELETE 266 EXCLUDE 267 REPLICATE 268 THRESHOLD 269 WEIGHT 270
%token <tok> SIZE 271 LIMIT 272 RESTORE 273 EXTERNAL 274 GROUP 275 EXEC 276 OPTS 277
%token <tok> LIST 278 EVENT 279 ACTION 280 SHOW 281 DIRECTORIES_PLUS 282 ENCRYPTION 283
%token <tok> ALGO 284 COMBINE 285 WRAP 286 KEYS 287 KEY 288 CHANGE 289 COMPRESS 290
%token <tok> PARTITION 291 PRIORITY 292 VETO 293
/* SQL words that delimit expressions. */
%token <tok> AND 294 BETWEEN 295 BOTH 296 CASE 297 CHAR 298 CHARACTER_LENGTH 299
%token <tok> CHAR_LENGTH 300 CONCAT 301 CURRENT 302 CURRENT_DATE 303 CURRENT_TIME 304
%token <tok> CURRENT_TIMESTAMP_TOKEN 305 DATE 306 DAY 307 DAYOFWEEK 308 DAYOFYEAR 309
%token <tok> DAYS 310 DAYSINMONTH 311 DAYSINYEAR 312 ELSE 313 END 314 ESCAPE 315
%token <tok> EXTRACT 316 FALSE 317 FOR 318 FROM 319 HEX 320 HOUR 321 HOURS 322 IN 323
%token <tok> INT 324 INTEGER 325 INTERVAL 326 IS 327 LCASE 328 LEADING 329 LEFT 330
%token <tok> LENGTH 331 LIKE 332 LOWER 333 LTRIM 334 MINUTE 335 MINUTES 336 MOD 337
%token <tok> MONTH 338 MONTHS 339 NOT 340 NULL 341 OCTET_LENGTH 342 OR 343 POSITION 344
%token <tok> POSSTR 345 QUARTER 346 RAND 347 RIGHT 348 RTRIM 349 SECOND 350 SECONDS 351
%token <tok> SUBSTR 352 SUBSTRING 353 TIME 354 TIMESTAMP 355 TO 356 TRAILING 357 TRIM 358
%token <tok> TRUE 359 UCASE 360 UPPER 361 VARCHAR 362 WEEK 363 WHEN 364 THEN 365
%token <tok> WHERE 366 YEAR 367 YEARS 368 XATTR 369 XATTR_INTEGER 370 XATTR_FLOAT 371
%token <tok> SNAP_ID 372 XFUN 373
/* Names, literals, file-attribute words, operators and punctuation. */
%token <tok> IDENTIFIER 374 QUALIFIED_NAME 375 ENUM_TYPE_NAME 376
%token <tok> MODIFICATION_SNAPID 377 MISC_ATTRIBUTES 378 SNAP_NAME 379 EXPIRATION_TIME 380
%token <tok> MODE 381 INODE 382 NLINK 383 RDEVICE_ID 384 DEVICE_ID 385 BLOCKSIZE 386
%token <tok> GENERATION 387
%token <tok> STRING_LITERAL 388 DECIMAL_LITERAL 389 FLOAT_LITERAL 390 HEX_STRING_LITERAL 391
%token <tok> INTEGER_LITERAL 392 NATIONAL_STRING_LITERAL 393 TYPED_ENUM_VALUE 394
%token <tok> ENUM_VALUE_NAME 395
%token <tok> EQ 396 GE 397 GT 398 LE 399 LT 400 NE 401 CONCAT_OP 402 PLUS 403 MINUS 404
%token <tok> STAR 405 SLASH 406 PERCENT 407 POWER 408 LPAREN 409 RPAREN 410 COMMA 411

%type <tok> search_condition boolean_term boolean_factor predicate comparison
%type <tok> between_predicate in_predicate like_predicate null_predicate not_opt
%type <tok> expression_list expression concat_op term factor duration_primary primary
%type <tok> column_name special_value trim_spec datetime_field case_expression
%type <tok> simple_when_list simple_when searched_when_list searched_when result_value
%type <tok> literal boolean_literal interval_literal interval_qualifier interval_fields
%type <tok> precision_opt fraction_opt unsigned_integer function_name comp_op
%type <tok> year_word month_word day_word hour_word minute_word second_word
%type <tok> number size_number string_arg pool_word key_word
%type <name> name_token object_name rule_name pool_or_exclude encryption_spec_head
%type <names> name_list name_group encryption_choice
%type <member> group_member
%type <members> group_member_list
%type <clause> to_pool_clause from_pool_clause for_fileset_clause limit_clause
%type <clause> replicate_clause threshold_clause weight_clause size_clause show_clause
%type <clause> action_clause opts_clause compress_clause from_key_clause to_key_clause
%type <clause> directories_plus_clause exclude_clause
%type <eclause> exec_clause ext_opts_clause escape_clause sum_size_clause
%type <eclause> thresh_type_clause algo_clause combine_clause wrap_clause keys_clause
%type <gclause> priority_clause veto_clause
%type <clauses> migrate_clauses delete_clauses exclude_clauses list_clauses event_clauses
%type <clauses> set_pool_clauses snap_pool_clauses restore_clauses set_encryption_clauses
%type <clauses> change_encryption_clauses
%type <eclauses> encryption_spec_clauses external_pool_clauses external_list_clauses
%type <gclauses> partition_clauses
%type <range> where_opt where_clause when_clause
%type <query> when_opt
%type <rule> set_pool_rule set_snap_pool_rule restore_rule migrate_delete_exclude_rule
%type <rule> list_rule event_rule set_encryption_rule change_encryption_rule
%type <rule> encryption_spec_rule external_pool_rule external_list_rule group_pool_rule
%type <partition> partition_rule
%type <tok> version_stmt

/* A string right after SHOW's "(" is its label whenever the next token can
 * begin an expression; "+", "-" and CONCAT can also continue one, and the
 * shift taken for them makes the string the label. */
%expect 3

%start policy

%%

policy:
    version_stmt rule_list { rules->version = 1; }
  | rule_list { rules->version = 1; }
  ;

version_stmt:
    VERSION INTEGER_LITERAL {
        if (std::strtol(rules->lexer().getValue($2), nullptr, 10) != 1) {
            rules->logError(-800, $2, "");
            YYABORT;
        }
        $$ = 1;
    }
  ;

rule_list:
    %empty
  | rule_list rule
  ;

rule:
    set_pool_rule { rules->rules(pcRules::SetPoolRules).append($1); }
  | set_snap_pool_rule {
        rules->rules(pcRules::SnapPoolRules).append($1);
        rules->flevelAllRules(422);
    }
  | restore_rule {
        rules->rules(pcRules::RestoreRules).append($1);
        rules->flevelStgPoolRules(320);
    }
  | migrate_delete_exclude_rule { rules->rules(pcRules::MigDelExclRules).append($1); }
  | external_pool_rule {
        rules->rules(pcRules::ExternalPoolRules).append($1);
        rules->flevelAllRules(320);
    }
  | group_pool_rule {
        rules->rules(pcRules::GroupPoolRules).append($1);
        rules->flevelAllRules(350);
    }
  | external_list_rule {
        rules->rules(pcRules::ExternalListRules).append($1);
        rules->flevelAllRules(320);
    }
  | list_rule {
        rules->rules(pcRules::ListRules).append($1);
        rules->flevelAllRules(320);
    }
  | event_rule {
        rules->rules(pcRules::EventRules).append($1);
        rules->flevelStgPoolRules(420);
    }
  | partition_rule { rules->currentPartition = $1; }
  | set_encryption_rule {
        rules->rules(pcRules::SetEncryptionRules).append($1);
        rules->flevelStgPoolRules(355);
    }
  | encryption_spec_rule {
        rules->rules(pcRules::EncryptionSpecRules).append($1);
        rules->flevelStgPoolRules(355);
    }
  | change_encryption_rule {
        rules->rules(pcRules::ChangeEncryptionRules).append($1);
        rules->flevelAllRules(355);
    }
  ;

/* ---- statements ---- */

migrate_delete_exclude_rule:
    RULE rule_name when_opt MIGRATE migrate_clauses where_opt {
        pcClauses* c = $5;
        if (!c->toPool) {
            if (!c->compress && !c->replicate) {
                rules->logError(-804, $4, "TO POOL");
                YYABORT;
            }
            rules->flevelAllRules(412);
        }
        sqlQuery *where, *weight, *size, *show, *action;
        if (!prepareWhere(rules, $6, pcRules::tableNameAll, &where)) YYABORT;
        if (!prepareClause(rules, c->weight, pcRules::tableNameAll, &weight)) YYABORT;
        if (!prepareClause(rules, c->size, pcRules::tableNameAll, &size)) YYABORT;
        if (!prepareClause(rules, c->show, pcRules::tableNameAll, &show)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNameAll, &action)) YYABORT;
        $$ = rules->track(new pcMigrateRule($2, textOf(c->toPool), c->limit, c->filesets, where,
                                            action, dataReplicas(c), metadataReplicas(c), $3,
                                            textOf(c->fromPool), textOf(c->compress),
                                            threshold(c, 0), threshold(c, 1), threshold(c, 2),
                                            weight, showLabel(rules, c), show, size));
        delete c;
    }
  | RULE rule_name when_opt DELETE delete_clauses where_opt {
        pcClauses* c = $5;
        sqlQuery *where, *weight, *size, *show, *action;
        if (!prepareWhere(rules, $6, pcRules::tableNameAll, &where)) YYABORT;
        if (!prepareClause(rules, c->weight, pcRules::tableNameAll, &weight)) YYABORT;
        if (!prepareClause(rules, c->size, pcRules::tableNameAll, &size)) YYABORT;
        if (!prepareClause(rules, c->show, pcRules::tableNameAll, &show)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNameAll, &action)) YYABORT;
        $$ = rules->track(new pcDeleteRule($2, c->directoriesPlus, c->filesets, where, action, $3,
                                           textOf(c->fromPool), threshold(c, 0), threshold(c, 1),
                                           threshold(c, 2), weight, showLabel(rules, c), show,
                                           size));
        delete c;
    }
  | RULE rule_name when_opt EXCLUDE exclude_clauses where_opt {
        pcClauses* c = $5;
        sqlQuery *where, *action;
        if (!prepareWhere(rules, $6, pcRules::tableNameAll, &where)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNameAll, &action)) YYABORT;
        $$ = rules->track(new pcExcludeRule($2, c->directoriesPlus, c->filesets, where, action,
                                            $3, textOf(c->fromPool)));
        delete c;
    }
  ;

list_rule:
    RULE rule_name when_opt LIST object_name list_clauses where_opt {
        pcClauses* c = $6;
        sqlQuery *where, *weight, *size, *show, *action;
        if (!prepareWhere(rules, $7, pcRules::tableNameAll, &where)) YYABORT;
        if (!prepareClause(rules, c->weight, pcRules::tableNameAll, &weight)) YYABORT;
        if (!prepareClause(rules, c->size, pcRules::tableNameAll, &size)) YYABORT;
        if (!prepareClause(rules, c->show, pcRules::tableNameAll, &show)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNameAll, &action)) YYABORT;
        $$ = rules->track(new pcListRule($2, $5->c_str(), c->exclude, c->directoriesPlus,
                                         c->filesets, where, action, $3, textOf(c->fromPool),
                                         threshold(c, 0), threshold(c, 1), threshold(c, 2),
                                         weight, showLabel(rules, c), show, size));
        delete c;
    }
  ;

event_rule:
    RULE rule_name when_opt EVENT object_name event_clauses where_opt {
        pcClauses* c = $6;
        sqlQuery *where, *action, *show;
        if (!prepareWhere(rules, $7, pcRules::tableNameLWEvents, &where)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNameLWEvents, &action)) YYABORT;
        if (!prepareClause(rules, c->show, pcRules::tableNameLWEvents, &show)) YYABORT;
        const char* partition =
            rules->currentPartition ? rules->currentPartition->targetName().c_str() : "";
        $$ = rules->track(new pcEventRule($2, $5->c_str(), c->directoriesPlus, c->filesets, where,
                                          $3, textOf(c->fromPool), action, showLabel(rules, c),
                                          show, partition));
        delete c;
        rules->placementFlag = false;
    }
  ;

set_pool_rule:
    RULE rule_name SET pool_word pool_or_exclude set_pool_clauses where_opt {
        pcClauses* c = $6;
        const fcString whereText = sourceOf(rules, $7);
        sqlQuery *where, *action;
        if (!prepareWhere(rules, $7, pcRules::tableNamePlacement, &where)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNamePlacement, &action)) YYABORT;
        $$ = rules->track(new pcStgPoolRule($2, textOf($5), c->filesets, where, whereText.c_str(),
                                            action, dataReplicas(c), metadataReplicas(c),
                                            c->limit, textOf(c->opts)));
        delete c;
        rules->placementFlag = false;
    }
  ;

set_snap_pool_rule:
    RULE rule_name SET SNAP_POOL pool_or_exclude snap_pool_clauses where_opt {
        pcClauses* c = $6;
        sqlQuery *where, *action;
        if (!prepareWhere(rules, $7, pcRules::tableNamePlacement, &where)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNamePlacement, &action)) YYABORT;
        $$ = rules->track(new pcSnapPoolRule($2, textOf($5), c->filesets, where, action,
                                             dataReplicas(c), metadataReplicas(c), c->limit,
                                             textOf(c->opts)));
        delete c;
        rules->placementFlag = false;
    }
  ;

restore_rule:
    RULE rule_name RESTORE restore_clauses where_opt {
        pcClauses* c = $4;
        if (!c->toPool && !c->exclude) {
            rules->logError(-804, $3, "TO POOL or EXCLUDE");
            YYABORT;
        }
        if (c->toPool && c->exclude) {
            rules->logError(-807, $3, "TO POOL and EXCLUDE");
            YYABORT;
        }
        sqlQuery *where, *action;
        if (!prepareWhere(rules, $5, pcRules::tableNameAll, &where)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNameAll, &action)) YYABORT;
        $$ = rules->track(new pcRestoreRule($2, textOf(c->toPool), c->filesets, where, action,
                                            dataReplicas(c), metadataReplicas(c), c->limit,
                                            textOf(c->opts)));
        delete c;
        rules->placementFlag = false;
    }
  ;

set_encryption_rule:
    RULE rule_name SET ENCRYPTION encryption_choice set_encryption_clauses where_opt {
        pcClauses* c = $6;
        sqlQuery *where, *action;
        if (!prepareWhere(rules, $7, pcRules::tableNamePlacement, &where)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNamePlacement, &action)) YYABORT;
        $$ = rules->track(new pcEncryptChoiceRule($2, $5, c->filesets, where, action));
        delete c;
        rules->placementFlag = false;
    }
  ;

encryption_choice:
    name_group
  | EXCLUDE { $$ = nullptr; }
  ;

change_encryption_rule:
    RULE rule_name CHANGE ENCRYPTION key_word change_encryption_clauses where_opt {
        pcClauses* c = $6;
        if (c->exclude) {
            if (c->fromKey > 0) {
                rules->logError(-807, c->fromKey - 1, "EXCLUDE");
                YYABORT;
            }
            if (c->toKey > 0) {
                rules->logError(-807, c->toKey - 1, "EXCLUDE");
                YYABORT;
            }
        } else {
            if (c->fromKey <= 0) {
                rules->logError(-804, $4, "FROM key_name");
                YYABORT;
            }
            if (c->toKey <= 0) {
                rules->logError(-804, $4, "TO key_name");
                YYABORT;
            }
        }
        sqlQuery *where, *weight, *show, *action;
        if (!prepareWhere(rules, $7, pcRules::tableNameAll, &where)) YYABORT;
        if (!prepareClause(rules, c->weight, pcRules::tableNameAll, &weight)) YYABORT;
        if (!prepareClause(rules, c->show, pcRules::tableNameAll, &show)) YYABORT;
        if (!prepareClause(rules, c->action, pcRules::tableNameAll, &action)) YYABORT;
        const char* fromKey = c->fromKey > 0 ? rules->lexer().getValue(c->fromKey) : "";
        const char* toKey = c->toKey > 0 ? rules->lexer().getValue(c->toKey) : "";
        $$ = rules->track(new pcEncryptChangeRule($2, c->filesets, where, action,
                                                  textOf(c->fromPool), fromKey, toKey, weight,
                                                  showLabel(rules, c), show, c->exclude,
                                                  c->directoriesPlus));
        delete c;
    }
  ;

encryption_spec_rule:
    RULE rule_name encryption_spec_head encryption_spec_clauses {
        extClauses* c = $4;
        $$ = rules->track(new pcEncryptSpecRule($2, $3->c_str(), tokenValue(rules, c->algo),
                                                tokenValue(rules, c->combine),
                                                tokenValue(rules, c->wrap), c->keys));
        delete c;
        rules->placementFlag = false;
    }
  ;

encryption_spec_head:
    ENCRYPTION SET object_name { $$ = $3; }
  | ENCRYPTION object_name IS { $$ = $2; }
  ;

external_pool_rule:
    RULE rule_name EXTERNAL pool_word object_name external_pool_clauses {
        extClauses* c = $6;
        $$ = rules->track(new pcExternalPoolRule($2, $5->c_str(), tokenValue(rules, c->exec),
                                                 tokenValue(rules, c->opts),
                                                 tokenValue(rules, c->escape), c->size));
        delete c;
    }
  ;

external_list_rule:
    RULE rule_name EXTERNAL LIST object_name external_list_clauses {
        extClauses* c = $6;
        const int occupancy = c->threshType == -2 ? -1 : c->threshType;
        $$ = rules->track(new pcExternalListRule($2, $5->c_str(), tokenValue(rules, c->exec),
                                                 tokenValue(rules, c->opts),
                                                 tokenValue(rules, c->escape), occupancy,
                                                 c->size));
        delete c;
    }
  ;

group_pool_rule:
    RULE rule_name GROUP pool_word object_name IS group_member_list {
        $$ = rules->track(new pcGroupPoolRule($2, $5->c_str(), $7));
    }
  ;

group_member_list:
    group_member {
        $$ = rules->track(new pcNameWaoList);
        $$->append($1);
    }
  | group_member_list THEN group_member {
        $$ = $1;
        $$->append($3);
    }
  ;

group_member:
    object_name { $$ = rules->track(new pcNameWao($1->c_str(), 99.0)); }
  | object_name LIMIT LPAREN number RPAREN {
        $$ = rules->track(new pcNameWao($1->c_str(), numberOf(rules, $4)));
    }
  ;

partition_rule:
    RULE rule_name PARTITION object_name partition_clauses {
        egrpClauses* c = $5;
        pcERPartition* p = rules->findPartition($4->c_str());
        if (p) {
            if (c->priorityToken != -1) p->setPriority(c->priority());
            if (c->veto != -1) p->setVeto(c->veto == 1);
        } else {
            p = rules->track(new pcERPartition($2, $4->c_str(), c->priority(), c->veto == 1));
            rules->addPartition(p);
        }
        delete c;
        $$ = p;
    }
  ;

rule_name:
    object_name
  | %empty { $$ = rules->track(new pcRuleName(nullptr)); }
  ;

when_opt:
    %empty { $$ = nullptr; }
  | when_clause {
        $$ = rules->prepareSearch($1, pcRules::emptyName);
        delete $1;
        if (!$$) YYABORT;
    }
  ;

when_clause:
    WHEN search_condition {
        $$ = rules->track(new pcTerminals(rules->lexer(), $1));
        $$->add(rules->lexer(), $2);
    }
  ;

where_opt:
    %empty { $$ = nullptr; }
  | where_clause
  ;

where_clause:
    WHERE search_condition {
        $$ = rules->track(new pcTerminals(rules->lexer(), $1));
        $$->add(rules->lexer(), $2);
    }
  ;

/* ---- clause lists ---- */

migrate_clauses:
    %empty { $$ = rules->track(new pcClauses); }
  | migrate_clauses to_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses show_clause { ADD_CLAUSE($1, $2); rules->flevelAllRules(320); $$ = $1; }
  | migrate_clauses limit_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses replicate_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses weight_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses size_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses threshold_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses from_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | migrate_clauses action_clause { ADD_CLAUSE($1, $2); rules->flevelAllRules(411); $$ = $1; }
  | migrate_clauses compress_clause { ADD_CLAUSE($1, $2); rules->flevelAllRules(412); $$ = $1; }
  ;

delete_clauses:
    %empty { $$ = rules->track(new pcClauses); }
  | delete_clauses weight_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | delete_clauses size_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | delete_clauses show_clause { ADD_CLAUSE($1, $2); rules->flevelAllRules(320); $$ = $1; }
  | delete_clauses threshold_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | delete_clauses from_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | delete_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | delete_clauses directories_plus_clause {
        ADD_CLAUSE($1, $2);
        rules->flevelAllRules(411);
        $$ = $1;
    }
  | delete_clauses action_clause { ADD_CLAUSE($1, $2); rules->flevelAllRules(411); $$ = $1; }
  ;

exclude_clauses:
    %empty { $$ = rules->track(new pcClauses); }
  | exclude_clauses from_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | exclude_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | exclude_clauses directories_plus_clause {
        ADD_CLAUSE($1, $2);
        rules->flevelAllRules(411);
        $$ = $1;
    }
  | exclude_clauses action_clause { ADD_CLAUSE($1, $2); rules->flevelAllRules(411); $$ = $1; }
  ;

list_clauses:
    %empty { $$ = rules->track(new pcClauses); }
  | list_clauses show_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses directories_plus_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses exclude_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses weight_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses size_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses threshold_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses from_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | list_clauses action_clause { ADD_CLAUSE($1, $2); rules->flevelAllRules(411); $$ = $1; }
  ;

event_clauses:
    %empty {
        $$ = rules->track(new pcClauses);
        rules->placementFlag = true;
    }
  | event_clauses show_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | event_clauses directories_plus_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | event_clauses action_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | event_clauses from_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | event_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  ;

set_pool_clauses:
    %empty {
        $$ = rules->track(new pcClauses);
        rules->placementFlag = true;
    }
  | set_pool_clauses replicate_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | set_pool_clauses limit_clause { ADD_CLAUSE($1, $2); rules->flevelStgPoolRules(320); $$ = $1; }
  | set_pool_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | set_pool_clauses opts_clause { ADD_CLAUSE($1, $2); rules->flevelStgPoolRules(340); $$ = $1; }
  | set_pool_clauses action_clause {
        ADD_CLAUSE($1, $2);
        rules->flevelStgPoolRules(411);
        $$ = $1;
    }
  ;

snap_pool_clauses:
    %empty {
        $$ = rules->track(new pcClauses);
        rules->placementFlag = true;
    }
  | snap_pool_clauses replicate_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | snap_pool_clauses limit_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | snap_pool_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | snap_pool_clauses opts_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | snap_pool_clauses action_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  ;

restore_clauses:
    %empty {
        $$ = rules->track(new pcClauses);
        rules->placementFlag = true;
    }
  | restore_clauses to_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | restore_clauses limit_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | restore_clauses replicate_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | restore_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | restore_clauses opts_clause { ADD_CLAUSE($1, $2); rules->flevelStgPoolRules(340); $$ = $1; }
  | restore_clauses exclude_clause {
        ADD_CLAUSE($1, $2);
        rules->flevelStgPoolRules(411);
        $$ = $1;
    }
  | restore_clauses action_clause {
        ADD_CLAUSE($1, $2);
        rules->flevelStgPoolRules(411);
        $$ = $1;
    }
  ;

set_encryption_clauses:
    %empty {
        $$ = rules->track(new pcClauses);
        rules->placementFlag = true;
    }
  | set_encryption_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | set_encryption_clauses action_clause {
        ADD_CLAUSE($1, $2);
        rules->flevelStgPoolRules(411);
        $$ = $1;
    }
  ;

change_encryption_clauses:
    %empty { $$ = rules->track(new pcClauses); }
  | change_encryption_clauses from_key_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses to_key_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses from_pool_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses show_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses weight_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses directories_plus_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses exclude_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses for_fileset_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | change_encryption_clauses action_clause {
        ADD_CLAUSE($1, $2);
        rules->flevelAllRules(411);
        $$ = $1;
    }
  ;

encryption_spec_clauses:
    %empty {
        $$ = rules->track(new extClauses);
        rules->placementFlag = true;
    }
  | encryption_spec_clauses algo_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | encryption_spec_clauses combine_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | encryption_spec_clauses wrap_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | encryption_spec_clauses keys_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  ;

external_pool_clauses:
    %empty { $$ = rules->track(new extClauses); }
  | external_pool_clauses exec_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | external_pool_clauses ext_opts_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | external_pool_clauses escape_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | external_pool_clauses sum_size_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  ;

external_list_clauses:
    %empty { $$ = rules->track(new extClauses); }
  | external_list_clauses exec_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | external_list_clauses ext_opts_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | external_list_clauses escape_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | external_list_clauses sum_size_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | external_list_clauses thresh_type_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  ;

partition_clauses:
    %empty { $$ = rules->track(new egrpClauses); }
  | partition_clauses priority_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  | partition_clauses veto_clause { ADD_CLAUSE($1, $2); $$ = $1; }
  ;

/* ---- clauses ---- */

to_pool_clause:
    TO pool_word object_name { $$ = rules->track(new toPoolClause($1, $3)); }
  ;

from_pool_clause:
    FROM pool_word object_name { $$ = rules->track(new fromPoolClause($1, $3)); }
  ;

for_fileset_clause:
    FOR FILESET LPAREN name_list RPAREN { $$ = rules->track(new fileset_listClause($1, $4)); }
  ;

limit_clause:
    LIMIT LPAREN number RPAREN { $$ = rules->track(new limitClause($1, numberOf(rules, $3))); }
  ;

replicate_clause:
    REPLICATE LPAREN INTEGER_LITERAL RPAREN {
        $$ = rules->track(new replicateClause($1, countOf(rules, $3), -1));
    }
  | REPLICATE LPAREN INTEGER_LITERAL COMMA INTEGER_LITERAL RPAREN {
        $$ = rules->track(new replicateClause($1, countOf(rules, $3), countOf(rules, $5)));
    }
  ;

threshold_clause:
    THRESHOLD LPAREN number RPAREN {
        $$ = rules->track(new thresholdClause($1, numberOf(rules, $3), -1.0, -1.0));
    }
  | THRESHOLD LPAREN number COMMA number RPAREN {
        $$ = rules->track(new thresholdClause($1, numberOf(rules, $3), numberOf(rules, $5), -1.0));
    }
  | THRESHOLD LPAREN number COMMA number COMMA number RPAREN {
        $$ = rules->track(new thresholdClause($1, numberOf(rules, $3), numberOf(rules, $5),
                                              numberOf(rules, $7)));
        rules->flevelAllRules(320);
    }
  ;

weight_clause:
    WEIGHT LPAREN expression RPAREN {
        $$ = rules->track(new weightClause($1, rules->lexer(), $2 + 1, $3));
    }
  ;

size_clause:
    SIZE LPAREN expression RPAREN {
        $$ = rules->track(new sizeClause($1, rules->lexer(), $2 + 1, $3));
        rules->flevelAllRules(322);
    }
  ;

show_clause:
    SHOW LPAREN expression RPAREN {
        $$ = rules->track(new showClause($1, rules->lexer(), -1, $2 + 1, $3));
    }
  | SHOW LPAREN STRING_LITERAL expression RPAREN {
        $$ = rules->track(new showClause($1, rules->lexer(), $3, $3 + 1, $4));
    }
  ;

action_clause:
    ACTION LPAREN search_condition RPAREN {
        $$ = rules->track(new actionClause($1, rules->lexer(), $2 + 1, $3));
    }
  ;

opts_clause:
    OPTS string_arg { $$ = rules->track(new optsPcClause($1, nameOfToken(rules, $2))); }
  ;

compress_clause:
    COMPRESS string_arg { $$ = rules->track(new compressClause($1, nameOfToken(rules, $2))); }
  ;

from_key_clause:
    FROM string_arg { $$ = rules->track(new fromKeyClause($1, $2)); }
  ;

to_key_clause:
    TO string_arg { $$ = rules->track(new toKeyClause($1, $2)); }
  ;

directories_plus_clause:
    DIRECTORIES_PLUS { $$ = rules->track(new directories_plusClause($1)); }
  ;

exclude_clause:
    EXCLUDE { $$ = rules->track(new excludeClause($1)); }
  ;

exec_clause:
    EXEC string_arg { $$ = rules->track(new execClause($1, $2)); }
  ;

ext_opts_clause:
    OPTS string_arg { $$ = rules->track(new optsClause($1, $2)); }
  ;

escape_clause:
    ESCAPE string_arg {
        $$ = rules->track(new escapeClause($1, $2));
        rules->flevelAllRules(350);
    }
  ;

sum_size_clause:
    SIZE size_number {
        $$ = rules->track(new sumSizeClause($1, numberOf(rules, $2)));
        rules->flevelAllRules(322);
    }
  ;

thresh_type_clause:
    THRESHOLD string_arg {
        const int code = pcRules::occupType(rules->lexer().getValue($2));
        if (code == -2) {
            rules->logError(-806, $2, "THRESHOLD");
            YYABORT;
        }
        $$ = rules->track(new threshTypeClause($1, code));
        rules->flevelAllRules(322);
    }
  ;

algo_clause:
    ALGO string_arg { $$ = rules->track(new algoClause($1, $2)); }
  ;

combine_clause:
    COMBINE string_arg { $$ = rules->track(new combineClause($1, $2)); }
  ;

wrap_clause:
    WRAP string_arg { $$ = rules->track(new wrapClause($1, $2)); }
  ;

keys_clause:
    key_word name_group { $$ = rules->track(new keysClause($1, $2)); }
  ;

priority_clause:
    PRIORITY number { $$ = rules->track(new priorityClause($1, $2, 1)); }
  | PRIORITY MINUS number { $$ = rules->track(new priorityClause($1, $3, -1)); }
  ;

veto_clause:
    VETO TRUE { $$ = rules->track(new vetoClause($1, true)); }
  | VETO FALSE { $$ = rules->track(new vetoClause($1, false)); }
  ;

/* ---- names and values ---- */

pool_word: STGPOOL | POOL ;
key_word: KEY | KEYS ;

object_name: name_token ;

pool_or_exclude:
    name_token {
        if ($1->isEmpty()) {
            rules->logWarning(-808, rules->lexer().getCurrent(), "");
            rules->flevelDeprecate(1);
        }
        $$ = $1;
    }
  | EXCLUDE {
        $$ = nullptr;
        rules->flevelStgPoolRules(411);
    }
  ;

name_token:
    STRING_LITERAL { $$ = nameOfToken(rules, $1); }
  | IDENTIFIER {
        $$ = nameAsWritten(rules, $1);
        rules->flevelStgPoolRules(320);
    }
  ;

name_list:
    object_name {
        $$ = rules->track(new pcObjIdList);
        $$->append($1);
    }
  | name_list COMMA object_name {
        $$ = $1;
        $$->append($3);
    }
  ;

name_group:
    name_list
  | LPAREN name_list RPAREN { $$ = $2; }
  ;

string_arg:
    STRING_LITERAL
  | LPAREN STRING_LITERAL RPAREN {
        $$ = $2;
        rules->flevelStgPoolRules(340);
    }
  ;

number:
    INTEGER_LITERAL
  | DECIMAL_LITERAL
  | FLOAT_LITERAL { rules->flevelStgPoolRules(411); }
  ;

size_number:
    number
  | LPAREN number RPAREN {
        $$ = $2;
        rules->flevelStgPoolRules(340);
    }
  ;

/* ---- embedded SQL: conditions and expressions ---- */

search_condition:
    search_condition OR boolean_term { $$ = $3; }
  | boolean_term
  ;

boolean_term:
    boolean_term AND boolean_factor { $$ = $3; }
  | boolean_factor
  ;

boolean_factor:
    NOT predicate { $$ = $2; }
  | predicate
  ;

predicate:
    comparison
  | between_predicate
  | in_predicate
  | like_predicate
  | null_predicate
  | expression
  ;

comparison:
    expression comp_op expression { $$ = $3; }
  ;

comp_op: EQ | NE | LT | GT | LE | GE ;

between_predicate:
    expression not_opt BETWEEN expression AND expression { $$ = $6; }
  ;

in_predicate:
    expression not_opt IN LPAREN expression_list RPAREN { $$ = $6; }
  ;

like_predicate:
    expression not_opt LIKE expression { $$ = $4; }
  | expression not_opt LIKE expression ESCAPE expression { $$ = $6; }
  ;

null_predicate:
    expression IS not_opt NULL { $$ = $4; }
  ;

not_opt:
    %empty { $$ = 0; }
  | NOT
  ;

expression_list:
    %empty { $$ = 0; }
  | expression
  | expression_list COMMA expression { $$ = $3; }
  ;

expression:
    expression PLUS term { $$ = $3; }
  | expression MINUS term { $$ = $3; }
  | expression concat_op term { $$ = $3; }
  | term
  ;

concat_op: CONCAT_OP | CONCAT ;

term:
    term STAR factor { $$ = $3; }
  | term SLASH factor { $$ = $3; }
  | term PERCENT factor { $$ = $3; }
  | term POWER factor { $$ = $3; }
  | factor
  ;

factor:
    PLUS duration_primary { $$ = $2; }
  | MINUS duration_primary { $$ = $2; }
  | duration_primary
  ;

duration_primary:
    primary
  | LPAREN primary interval_qualifier RPAREN { $$ = $4; }
  ;

primary:
    literal
  | column_name
  | function_name LPAREN expression_list RPAREN { $$ = $4; }
  | IDENTIFIER LPAREN expression_list RPAREN { $$ = $4; }
  | special_value
  | case_expression
  | LPAREN search_condition RPAREN { $$ = $3; }
  ;

column_name: IDENTIFIER | QUALIFIED_NAME ;

special_value:
    CURRENT_DATE
  | CURRENT DATE { $$ = $2; }
  | CURRENT_TIME
  | CURRENT TIME { $$ = $2; }
  | CURRENT_TIMESTAMP_TOKEN
  | CURRENT TIMESTAMP { $$ = $2; }
  | MODIFICATION_SNAPID { rules->flevelAllRules(320); }
  | MISC_ATTRIBUTES { rules->flevelAllRules(320); }
  | SNAP_NAME { rules->flevelAllRules(422); }
  | EXPIRATION_TIME { rules->flevelAllRules(322); }
  | MODE { rules->flevelAllRules(322); }
  | INODE { rules->flevelAllRules(322); }
  | NLINK { rules->flevelAllRules(322); }
  | RDEVICE_ID { rules->flevelAllRules(322); }
  | DEVICE_ID { rules->flevelAllRules(322); }
  | BLOCKSIZE { rules->flevelAllRules(322); }
  | GENERATION { rules->flevelAllRules(322); }
  | EXTRACT LPAREN datetime_field FROM expression RPAREN { $$ = $6; }
  | POSITION LPAREN expression IN expression RPAREN { $$ = $6; }
  | SUBSTRING LPAREN expression FROM expression RPAREN { $$ = $6; }
  | SUBSTRING LPAREN expression FROM expression FOR expression RPAREN { $$ = $8; }
  | TRIM LPAREN expression RPAREN { $$ = $4; }
  | TRIM LPAREN trim_spec FROM expression RPAREN { $$ = $6; }
  | TRIM LPAREN expression FROM expression RPAREN { $$ = $6; }
  | TRIM LPAREN trim_spec expression FROM expression RPAREN { $$ = $7; }
  ;

trim_spec: LEADING | TRAILING | BOTH ;

datetime_field:
    YEAR | YEARS | MONTH | MONTHS | DAY | DAYS | HOUR | HOURS | MINUTE | MINUTES
  | SECOND | SECONDS
  ;

case_expression:
    CASE expression simple_when_list END { $$ = $4; }
  | CASE expression simple_when_list ELSE result_value END { $$ = $6; }
  | CASE searched_when_list END { $$ = $3; }
  | CASE searched_when_list ELSE result_value END { $$ = $5; }
  ;

simple_when_list:
    simple_when_list simple_when { $$ = $2; }
  | simple_when
  ;

simple_when:
    WHEN expression THEN result_value { $$ = $4; }
  ;

searched_when_list:
    searched_when_list searched_when { $$ = $2; }
  | searched_when
  ;

searched_when:
    WHEN search_condition THEN result_value { $$ = $4; }
  ;

result_value:
    expression
  | NULL
  ;

literal:
    INTEGER_LITERAL
  | DECIMAL_LITERAL
  | FLOAT_LITERAL
  | STRING_LITERAL
  | NATIONAL_STRING_LITERAL
  | HEX_STRING_LITERAL
  | DATE STRING_LITERAL { $$ = $2; }
  | TIME STRING_LITERAL { $$ = $2; }
  | TIMESTAMP STRING_LITERAL { $$ = $2; }
  | boolean_literal
  | interval_literal
  ;

boolean_literal: TRUE | FALSE ;

interval_literal:
    INTERVAL STRING_LITERAL interval_qualifier { $$ = $3; }
  | INTERVAL PLUS STRING_LITERAL interval_qualifier { $$ = $4; }
  | INTERVAL MINUS STRING_LITERAL interval_qualifier { $$ = $4; }
  ;

interval_qualifier: interval_fields ;

/* An absent precision or fraction (-1) leaves the field word as the last
 * token of the qualifier. */
interval_fields:
    year_word precision_opt { $$ = $2 >= 0 ? $2 : $1; }
  | year_word precision_opt TO month_word { $$ = $4; }
  | month_word precision_opt { $$ = $2 >= 0 ? $2 : $1; }
  | day_word precision_opt { $$ = $2 >= 0 ? $2 : $1; }
  | day_word precision_opt TO hour_word { $$ = $4; }
  | day_word precision_opt TO minute_word { $$ = $4; }
  | day_word precision_opt TO second_word fraction_opt { $$ = $5 >= 0 ? $5 : $4; }
  | hour_word precision_opt { $$ = $2 >= 0 ? $2 : $1; }
  | hour_word precision_opt TO minute_word { $$ = $4; }
  | hour_word precision_opt TO second_word fraction_opt { $$ = $5 >= 0 ? $5 : $4; }
  | minute_word precision_opt { $$ = $2 >= 0 ? $2 : $1; }
  | minute_word precision_opt TO second_word fraction_opt { $$ = $5 >= 0 ? $5 : $4; }
  | second_word precision_opt { $$ = $2 >= 0 ? $2 : $1; }
  | second_word LPAREN unsigned_integer COMMA unsigned_integer RPAREN { $$ = $6; }
  ;

year_word: YEAR | YEARS ;
month_word: MONTH | MONTHS ;
day_word: DAY | DAYS ;
hour_word: HOUR | HOURS ;
minute_word: MINUTE | MINUTES ;
second_word: SECOND | SECONDS ;

precision_opt:
    %empty { $$ = -1; }
  | LPAREN unsigned_integer RPAREN { $$ = $3; }
  ;

fraction_opt:
    %empty { $$ = -1; }
  | LPAREN unsigned_integer RPAREN { $$ = $3; }
  ;

unsigned_integer: INTEGER_LITERAL ;

function_name:
    CHAR | CHAR_LENGTH | CHARACTER_LENGTH | CONCAT | DATE | DAY | DAYOFWEEK | DAYOFYEAR
  | DAYS | DAYSINMONTH | DAYSINYEAR | HEX | HOUR | INT | INTEGER | LCASE | LEFT | LENGTH
  | LOWER | LTRIM | MINUTE | MOD | MONTH | OCTET_LENGTH | POSSTR | QUARTER | RAND | RIGHT
  | RTRIM | SECOND | SECONDS | SUBSTR | TIME | TIMESTAMP | VARCHAR | UCASE | UPPER | WEEK
  | YEAR | YEARS | XATTR | XATTR_INTEGER | XATTR_FLOAT | SNAP_ID | XFUN
  ;

%%

#undef pcRules_yylex

int pcRules_yylex(void* value, sqlLex* lex) {
    PCRULES_YYSTYPE* lval = static_cast<PCRULES_YYSTYPE*>(value);
    Int32 index = 0;
    const int code = lex->next(&index);
    lval->tok = index;
    // Forms the policy grammar has no token for must not read as the end
    // of the text: that would drop every later rule without a word.
    return code < 0 ? PT_PCRULES_YYUNDEF : code;
}

void pcRules_yyerror(void* rules, const char* message) {
    (void)rules;
    (void)message;
}

int pcRules_parsePolicySet(pcRules* rules) { return pcRules_yyparse(rules); }
