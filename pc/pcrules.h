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
#include "pc/fc/fcdate.h"
#include "pc/fc/fctime.h"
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

struct StripeGroup;
class Lwe_Event;

// What an event lookup's caller passes through to the event context; the
// package never looks inside.
class PolicyEventResult {
public:
    virtual ~PolicyEventResult() = default;
};

// The event context the database's event pointer refers to while an event
// rule's ACTION and SHOW are evaluated.
class pcEvent {
public:
    Lwe_Event* event;
    PolicyEventResult* result;
    long now;
    const char* name;
    const char* path;
};

// The caller's source of occupancy for THRESHOLD tests by occupancy type
// (0 fileset, 1 group, 2 user quota against the hard limit, 3 to 5 the same
// against the soft limit). Its flag is copied into the attribute record.
class findMLRuleCallback {
public:
    virtual ~findMLRuleCallback() = default;
    // Percent of the resource, or -1 when unknown.
    virtual double occupancy(const vorq_iattr64& attributes, int occupancyType, double high);
    bool flag = false;
};

// A compiled policy with what testing it against one file needs: the
// attribute record and its one-row tables, the policy database over them,
// the compiler, a status area shared by every query, and the error and
// information texts. Members are declared in construction order, so the
// record outlives the tables, the database and the compiler. Lookups on one
// package must not run at the same time; nothing here locks.
class pcRulesPkg : public pcRulesExp {
public:
    pcRulesPkg();
    ~pcRulesPkg() override;
    pcRulesPkg(const pcRulesPkg&) = delete;
    pcRulesPkg& operator=(const pcRulesPkg&) = delete;

    int loadRulesFromFile(const char* path) override;
    int loadRulesFromString(const char* text, int length, int lineOffset) override;
    int findPlacementRule(RuleType type, int& ruleIndex, long now, const char* name,
                          const char* path, const char* fileset, const char* pool, long creation,
                          long modification, long access, long change, unsigned long size,
                          unsigned long kbAllocated, unsigned int uid, unsigned int gid,
                          unsigned int mode, const char* snapshot) override;
    int findTruePlacementRule(RuleType type, int& ruleIndex) override;
    int findEventRules(FindEventResultsVec& results, Lwe_Event& event,
                       PolicyEventResult& eventResult, long now, const char* name,
                       const char* path, const char* fileset, const char* pool,
                       const vorq_iattr64& attributes, bool& accepted) override;
    int findEncryptRule(int& ruleIndex, const char* name, const char* unused, const char* fileset,
                        long now, unsigned int uid, unsigned int gid, unsigned int mode) override;
    int appendStgPoolRules(fcString& out) const override;
    int flevelStgPoolRules() const override { return compiler.flevelStgPoolRules(); }
    int flevelAllRules() const override { return compiler.flevelAllRules(); }
    int flevelDeprecate() const override { return compiler.flevelDeprecate(); }
    int placementRuleCount(RuleType type) override;
    const char* placementRuleName(RuleType type, int i) override;
    const char* placementRulePoolName(RuleType type, int i) override;
    int placementRuleDataReplicas(RuleType type, int i) override;
    int placementRuleMetadataReplicas(RuleType type, int i) override;
    double placementRuleToLimit(RuleType type, int i) override;
    char* placementRuleOpts(RuleType type, int i, char*& buffer) const override;
    int eventRuleCount() override;
    const char* eventRuleName(int i) override;
    const char* eventName(int i) override;
    int migRuleCount() override;
    const char* migRuleName(int ruleNumber) override;
    const char* migFromPoolName(int ruleNumber) override;
    double migThreshHi(int ruleNumber) override;
    int externalPoolCount() override;
    const char* externalPoolName(int i) override;
    int groupPoolCount() override;
    const char* groupPoolName(int i) override;
    const char* errMsgBuf() override;
    const char* errMsgBuf(int limit) override;
    const char* infMsgBuf() override;
    const char* infMsgBuf(int limit) override;
    const fcString& errMsgAppend(const char* text) override;
    const fcString& infMsgAppend(const char* text) override;
    const fcString& errMsgAppend(const fcString& text) override;
    const fcString& errMsgStr() const override { return errText; }
    const fcString& infMsgStr() const override { return infText; }
    const fcString& getWarnings() const override { return compiler.warnings(); }
    void clearMsgBufs() override;
    sqlXattrMap* setXAMptr(sqlXattrMap* map) override;
    sqlSnapidMap* setSnapidMptr(sqlSnapidMap* map) override;
    void setVirtPosixFactory(VirtPosix* (*factory)()) override;
    int encryptSpecRuleCount() override;
    const char* encryptChoiceRuleName(int i) override;
    int encryptChoiceSpecCount(int i) override;
    int encryptChoiceSpecIdx(int i, int j) override;
    const void* encryptSpecPolicy(int i) override;
    int encryptChoiceRuleCount() override;
    const char* encryptChoiceSpecName(int i, int j) override;
    void setJthSpecIdxOnIthRule(int i, int j, int index) override;
    const char* encryptSpecRuleName(int i) override;
    const char* encryptSpecSpec(int i) override;
    const char* encryptSpecAlgo(int i) override;
    const char* encryptSpecCombine(int i) override;
    const char* encryptSpecWrap(int i) override;
    int encryptSpecKeyCount(int i) override;
    const char* encryptSpecKeyName(int i, int j) override;
    int setEncryptionPolicy(int i, const pcEncryptionPolicy* policy) override;
    void addToGCList(pcEncryptionPolicy* policy) override;

    // ruleType() of the rule with that rule number: 3, 4, 5, 9 or 14.
    int migRuleType(int ruleNumber);

    // The first rule from ruleIndex on (then its position, else -1) whose
    // FOR FILESET and WHERE hold for a file given by its placement form; its
    // ACTION is then evaluated. 0, or the negative SQL code of a failed
    // WHERE, or the code of a failed ACTION.
    int findRule(const ccListVectorPV& rules, int& ruleIndex, long now, const char* name,
                 const char* path, const char* fileset, const char* pool, long creation,
                 long modification, long access, long change, unsigned long size,
                 unsigned long kbAllocated, unsigned int uid, unsigned int gid, unsigned int mode,
                 const char* snapshot);
    // The first rule from ruleIndex on without FOR FILESET whose WHERE is
    // absent or the constant TRUE; nothing is evaluated. 0.
    int findTrueRule(const ccListVectorPV& rules, int& ruleIndex);
    // Reports the status area's code for rule (at position in its list):
    // 100 silently, else counted and, up to the limit, one SQLERR line.
    int appendSqlrcErrMsgs(pcRuleB* rule, int position);

    const pcRules& rules() const { return compiler; }
    pcRules& rules() { return compiler; }
    pcSQLDatabase& database() { return db; }
    pcFileAttr& attributes() { return attr; }
    sqlStatusArea& status() { return statusArea; }

protected:
    // Opens and fetches query at the evaluation time; true for a row.
    bool evaluate(const sqlQuery* query);
    void setEvaluationTime(long now);
    // The event lookup in one partition's lists for the event's type.
    int findEventRule(const pcERPartition& partition, Lwe_Event& event,
                      PolicyEventResult& eventResult, long now, const char* name,
                      const char* path, const char* fileset, const char* pool,
                      const vorq_iattr64& attributes, bool& filled, bool wantShow,
                      FindEventResult& result);
    static const char* limitText(fcString& text, int limit);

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
    fcDate evalDate;
    fcTime evalTime;
    long evalSeconds = 0;
    bool evalTimeSet = false;
};

// The package the evaluation visitor uses: the searches of the
// candidate-producing rule lists.
class pcPolicyMig : public pcRulesPkg {
public:
    // The first rule of list that applies to the file (its rule number, else
    // -1), then its WEIGHT, SHOW and SIZE for the outputs given and its
    // ACTION. 0, or the last SQL code reported (a negative one ends the
    // search with no rule).
    int findMLRule(const ccListVector<pcMigrateRule*>& list, int& ruleNumber, long now,
                   const char* name, const char* path, const char* fileset, const char* pool,
                   const vorq_iattr64& attributes, const sqlValue** weight, double occupancy,
                   const sqlValue** show, const sqlValue** size, findMLRuleCallback* callback);
    int findMLRule(const ccListVector<pcMigrateRule*>& list, int& ruleNumber, long now,
                   const char* name, const char* path, const char* fileset, const char* pool,
                   const vorq_iattr& attributes, const sqlValue** weight, double occupancy,
                   const sqlValue** show, const sqlValue** size);
    int findMigrateRule(int& ruleNumber, long now, const char* name, const char* path,
                        const char* fileset, const char* pool, const vorq_iattr64& attributes,
                        const sqlValue** weight, double occupancy, const sqlValue** show,
                        const sqlValue** size);
    int findMigrateRule(int& ruleNumber, long now, const char* name, const char* path,
                        const char* fileset, const char* pool, const vorq_iattr& attributes,
                        const sqlValue** weight, double occupancy, const sqlValue** show,
                        const sqlValue** size);
    int findEncryptChangeRule(int& ruleNumber, long now, const char* name, const char* path,
                              const char* fileset, const char* pool,
                              const vorq_iattr64& attributes, const sqlValue** weight,
                              double occupancy, const sqlValue** show, const sqlValue** size);

private:
    // The search over any vector of pcMigrateRule pointers.
    int searchRules(const ccListVectorPV& list, int& ruleNumber, long now, const char* name,
                    const char* path, const char* fileset, const char* pool,
                    const vorq_iattr64& attributes, const sqlValue** weight, double occupancy,
                    const sqlValue** show, const sqlValue** size, findMLRuleCallback* callback);
};

// The parser's token source: the next token's parser code with its index
// stored through value; 0 at the end. A token the policy grammar has no
// code for is handed on as bison's undefined token, a syntax error there.
int pcRules_yylex(void* value, sqlLex* lex);
int pcRules_parsePolicySet(pcRules* rules);
void pcRules_yyerror(void* rules, const char* message);
