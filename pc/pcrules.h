// The policy compiler pcRules: tokenizes a policy text, parses it with the
// generated policy grammar (which calls back into it to prepare clauses,
// record errors and warnings and raise feature levels), and files the rules
// into per-kind vectors, numbered rule lists and sorted event partitions.
// It owns everything the parse makes through one created-objects list, so
// a failed parse frees all of it. One compiler compiles one text, on one
// thread.
#pragma once

#include "pc/fc/cclistvector.h"
#include "pc/fc/fcstring.h"
#include "pc/pclexcustom.h"
#include "pc/pcrule.h"
#include "pc/pcrulesexp.h"
#include "pc/pcsqldb.h"
#include "pc/pctffile.h"
#include "pc/sql/sqllex.h"
#include "pc/sql/sqlstatus.h"

class sqlDatabase;
class sqlStatusArea;
class sqlQuery;

// The rules of one list, in policy order. The name is borrowed.
class pcRulesList : public DoublyLinked, public ccListVector<pcMigrateRule*> {
public:
    explicit pcRulesList(const char* name) : name(name) {}
    const char* name;
    bool directoriesPlus = false;
    Int32 occupancyType = -1;
};

// The rules of one event type within one partition, in policy order.
class pcRulesforEvent : public DoublyLinked, public ccListVector<pcEventRule*> {
public:
    explicit pcRulesforEvent(const char* eventName) : eventName(eventName) {}
    const char* eventName;
    bool directoriesPlus = false;
};

class pcRules {
public:
    // The statement vectors, in the order their rules are counted.
    enum RuleVector {
        SetPoolRules = 0,
        SnapPoolRules,
        RestoreRules,
        MigDelExclRules,
        ListRules,
        EventRules,
        ExternalPoolRules,
        GroupPoolRules,
        ExternalListRules,
        SetEncryptionRules,
        EncryptionSpecRules,
        ChangeEncryptionRules,
        RuleVectorCount
    };

    static constexpr const char* tableNameAll = "FILE_ALL";
    static constexpr const char* tableNamePlacement = "FILE_PLACEMENT";
    static constexpr const char* tableNameLWEvents = "FILE_LWEVENTS";
    static constexpr const char* emptyName = "EMPTY";
    static constexpr const char* schemaName = "VASK";
    static constexpr const char* migDelExclListName = "__MIGRATE_DELETE_EXCLUDE__";
    static constexpr const char* changeEncryptionListName = "__CHANGE_ENCRYPTION__";
    static constexpr int BaseLevel = 310;

    pcRules(sqlDatabase& database, sqlStatusArea& status);
    ~pcRules();
    pcRules(const pcRules&) = delete;
    pcRules& operator=(const pcRules&) = delete;

    // Tokenizes and parses length bytes of text; 0, or -1 with the error in
    // the status area.
    int checkRules(const char* text, int length);
    // checkRules, then the outcome as text: on success "Parsed %u policy
    // rules." (when there are rules) appended to info; on failure the
    // PCSQLERR and PCSQLCTX lines appended to errors, the context's line
    // numbers lowered by lineOffset. 0 or -1.
    int compile(const char* text, int length, int lineOffset, fcString& errors, fcString& info);
    int tokenizePolicySet(const char* text, int length);
    int parse_expression();
    // The generated parser: 0, 1 (syntax error or a recorded error), 2
    // (stack limit).
    int parsePolicySet();
    void build_lists();

    // Prepare a clause's range as a search or a one-column expression over
    // table; the query, or null with the error moved into the policy text.
    sqlQuery* prepareSearch(const pcTerminals* range, const char* table);
    sqlQuery* prepareExpr(const pcTerminals* range, const char* table);

    void logError(int code, int token, const char* text);
    void logWarning(int code, int token, const char* text);
    void logBadToken(int code);
    // The occupancy-type code of an EXTERNAL LIST THRESHOLD text.
    static int occupType(const char* text);

    int flevelAllRules(int level);
    int flevelStgPoolRules(int level);
    int flevelDeprecate(int level);
    int flevelAllRules() const { return levelAll; }
    int flevelStgPoolRules() const { return levelPlacement; }
    int flevelDeprecate() const { return levelDeprecated; }
    int appendStgPoolRules(fcString& out) const;

    // Links obj into the created-objects list and returns it.
    template <class T>
    T* track(T* obj) {
        created.addLast(obj);
        return obj;
    }

    sqlLex& lexer() { return lex; }
    const sqlLex& lexer() const { return lex; }
    sqlStatusArea& status() { return *statusArea; }
    const fcString& warnings() const { return warningText; }

    const ccListVectorPV& rules(RuleVector v) const { return vectors[v]; }
    ccListVectorPV& rules(RuleVector v) { return vectors[v]; }
    // The count of rules over the twelve statement vectors.
    int ruleCount() const;
    const ccListVector<pcRulesList*>& ruleLists() const { return lists; }
    const ccListVector<pcMigrateRule*>& numberedRules() const { return numbered; }
    const ccListVector<pcERPartition*>& partitions() const { return partitionList; }
    // The partition named name, or null.
    pcERPartition* findPartition(const char* name) const;
    void addPartition(pcERPartition* partition) { partitionList.append(partition); }

    // Parser state.
    bool placementFlag = false;
    Int32 version = 1;
    pcERPartition* currentPartition = nullptr;

private:
    // "PCSQLERR: message\nPCSQLCTX: at line L of N: context\n" for the
    // error held in area over length bytes of text.
    static void appendErrorLines(const sqlStatusArea& area, const char* text, int length,
                                 int lineOffset, fcString& out);
    sqlQuery* prepareText(const pcTerminals* range, const char* table, bool expression);
    void numberRule(pcMigrateRule* rule, pcRulesList* list, int listIndex, int& n);
    void placeEventRule(pcEventRule* rule);

    sqlDatabase* database;
    sqlStatusArea* statusArea;
    fcString warningText;
    pcLexCustom adapter;
    sqlLex lex;
    ccListVectorPV vectors[RuleVectorCount];
    ccListVector<pcRulesList*> lists;
    ccListVector<pcMigrateRule*> numbered;
    ccListVector<pcERPartition*> partitionList;
    DoublyLinkedList<DoublyLinked> created;
    Int32 levelAll = BaseLevel;
    Int32 levelPlacement = BaseLevel;
    Int32 levelDeprecated = 0;
};

class StripeGroup;

// A compiled policy with what testing it against one file needs: the
// attribute record and its one-row tables, the policy database over them,
// the compiler, a status area shared by every query, and the error and
// information texts. Members are declared in construction order, so the
// record outlives the tables, the database and the compiler.
class pcRulesPkg : public pcRulesExp {
public:
    pcRulesPkg();
    ~pcRulesPkg() override;
    pcRulesPkg(const pcRulesPkg&) = delete;
    pcRulesPkg& operator=(const pcRulesPkg&) = delete;

    // The package the rest of the engine works with; its argument is unused.
    static pcRulesExp* pcRulesExpFactory(StripeGroup* group);

    int loadRulesFromFile(const char* path) override;
    int loadRulesFromString(const char* text, int length, int lineOffset) override;
    int appendStgPoolRules(fcString& out) const override;
    int flevelStgPoolRules() const override { return compiler.flevelStgPoolRules(); }
    int flevelAllRules() const override { return compiler.flevelAllRules(); }
    int flevelDeprecate() const override { return compiler.flevelDeprecate(); }
    const char* errMsgBuf() override;
    const char* infMsgBuf() override;
    const fcString& errMsgAppend(const char* text) override;
    const fcString& infMsgAppend(const char* text) override;
    const fcString& errMsgAppend(const fcString& text) override;
    const fcString& errMsgStr() const override { return errText; }
    const fcString& infMsgStr() const override { return infText; }
    const fcString& getWarnings() const override { return compiler.warnings(); }
    void clearMsgBufs() override;

    const pcRules& rules() const { return compiler; }
    pcRules& rules() { return compiler; }
    pcSQLDatabase& database() { return db; }
    pcFileAttr& attributes() { return attr; }
    sqlStatusArea& status() { return statusArea; }

protected:
    sqlStatusArea statusArea;
    pcFileAttr attr;
    pcSQLFileTableFactory placementFactory;
    pcSQLFileTableFactory fileFactory;
    pcSQLFileTableFactory eventFactory;
    pcSQLDatabase db;
    pcRules compiler;
    fcString errText;
    fcString infText;
    Int32 errorLimit;
};

// The parser's token source: the next token's parser code with its index
// stored through value; 0 at the end. A token the policy grammar has no
// code for is handed on as bison's undefined token, a syntax error there.
int pcRules_yylex(void* value, sqlLex* lex);
int pcRules_parsePolicySet(pcRules* rules);
void pcRules_yyerror(void* rules, const char* message);
