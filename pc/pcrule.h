// The rule classes of a compiled policy, one per statement kind. A rule
// points at its prepared queries and name objects but owns none of them:
// the compiler's list of created objects does. A rule owns only its texts
// (and a SET ENCRYPTION rule its specification indexes). Rules are built
// while a policy is parsed; afterwards only the fields noted below change.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "pc/fc/fcstring.h"
#include "pc/pcrulename.h"

// Models policy statements as a class tree. pcRuleB holds the name and target, pcRuleC adds the
// filesets, queries, replica counts and limit, and pcMigrateRule extends that for rules that pick
// candidates; external, group, event, specification and partition rules derive from pcRuleB
// without the pcRuleC parts. Code holding a pcRuleB pointer asks ruleType() for the concrete class
// and then reads the parts through getters. Construction sets the parsed parts, and later steps
// fill in numbers, indexes and attached objects, so those fields hold their starting values until
// then.
class sqlQuery;
// What the host that resolves ENCRYPTION specifications attaches to one;
// the rule package only keeps it and deletes it with the compiler.
class pcEncryptionPolicy : public DoublyLinked {
public:
    // Explicit, so that an arbitrary pointer is not silently turned into a policy object.
    explicit pcEncryptionPolicy(const void* payload) : payload(payload) {}
    // Opaque to the rule classes and not freed with this object, so whoever supplies it must
    // manage its lifetime.
    const void* payload;
};

// Each concrete rule class returns exactly one of these values. The test is exact and does not
// follow inheritance: a pcListRule is a pcMigrateRule in C++, yet it reports 9, not 3, so a check
// for MigrateRuleType alone passes over the derived kinds.
enum RuleType : int {
    StgPoolRuleType = 2,
    MigrateRuleType = 3,
    DeleteRuleType = 4,
    ExcludeRuleType = 5,
    RestoreRuleType = 6,
    ExternalPoolRuleType = 7,
    ExternalListRuleType = 8,
    ListRuleType = 9,
    EventRuleType = 10,
    GroupPoolRuleType = 11,
    EncryptChoiceRuleType = 12,
    EncryptSpecRuleType = 13,
    EncryptChangeRuleType = 14,
    SnapPoolRuleType = 15,
    PartitionRuleType = 16
};

// Candidate kinds the constructors give list-producing rules.
enum { PdrKindList = 5, PdrKindIntraVorq = 6, PdrKindEncryptChange = 8 };

// Abstract, because ruleType() has no body here. The virtual destructor lets a rule be deleted
// through a base pointer, which the derived classes with text members or an array depend on.
class pcRuleB : public DoublyLinked {
public:
    pcRuleB(const pcRuleName* ruleName, const char* targetName);
    ~pcRuleB() override = default;
    virtual RuleType ruleType() const = 0;

    // "" for a rule without a name.
    const char* ruleNameText() const { return r_ruleName ? r_ruleName->c_str() : ""; }
    // Null for a rule without a name; ruleNameText() is the form that needs no null check.
    const pcRuleName* ruleName() const { return r_ruleName; }
    const fcString& targetName() const { return r_targetName; }

    // SQL evaluation errors met for this rule (the rule package counts).
    Int32 errorCount;

protected:
    // Borrowed, so the name object has to live at least as long as the rule.
    const pcRuleName* r_ruleName;
    // What it names depends on the rule kind: a pool, list, group, event, specification, partition
    // or new key. SET ENCRYPTION, delete and exclude rules are built without one.
    fcString r_targetName;
};

// Still abstract, since it adds no ruleType(). It is the common part of the pool placement,
// restore, encryption choice and migration kinds.
class pcRuleC : public pcRuleB {
public:
    pcRuleC(const pcRuleName* ruleName, const char* targetName, const pcObjIdList* filesets,
            const sqlQuery* where, const sqlQuery* action, int dataReplicas,
            int metadataReplicas, double limit, const char* options);
    // -1 when the statement gave no count; delete, exclude, list and both encryption rules on this
    // base always have -1.
    int dataReplicas() const { return c_dataReplicas; }
    int metadataReplicas() const { return c_metadataReplicas; }
    // Null when the rule is not restricted by a FOR FILESET clause.
    const pcObjIdList* filesets() const { return c_filesets; }
    const sqlQuery* whereQuery() const { return c_where; }
    const sqlQuery* actionQuery() const { return c_action; }
    // The value for a rule without a limit differs by kind: SET ENCRYPTION rules carry -1.0, while
    // delete, exclude, list and encryption-change rules carry 0.0. Check the rule type before
    // reading either as a real limit.
    double limit() const { return c_limit; }
    const fcString& options() const { return c_options; }

protected:
    Int32 c_dataReplicas;
    Int32 c_metadataReplicas;
    const pcObjIdList* c_filesets;
    const sqlQuery* c_where;
    const sqlQuery* c_action;
    double c_limit;
    fcString c_options;
};

// The one rule class here that keeps its condition as text as well as a prepared query, which is
// what lets appendRuleStr print it again.
class pcStgPoolRule : public pcRuleC {
public:
    pcStgPoolRule(const pcRuleName* ruleName, const char* pool, const pcObjIdList* filesets,
                  const sqlQuery* where, const char* whereText, const sqlQuery* action,
                  int dataReplicas, int metadataReplicas, double limit, const char* options);
    RuleType ruleType() const override { return StgPoolRuleType; }
    const fcString& whereText() const { return s_whereText; }
    // Appends the rule in policy syntax; the feature level the text needs.
    int appendRuleStr(fcString& out) const;

private:
    fcString s_whereText;
};

// Takes the same parts as a SET POOL rule except the condition text, so it cannot be printed back;
// ruleType() is what tells it from a restore rule.
class pcSnapPoolRule : public pcRuleC {
public:
    pcSnapPoolRule(const pcRuleName* ruleName, const char* pool, const pcObjIdList* filesets,
                   const sqlQuery* where, const sqlQuery* action, int dataReplicas,
                   int metadataReplicas, double limit, const char* options);
    RuleType ruleType() const override { return SnapPoolRuleType; }
};

class pcRestoreRule : public pcRuleC {
public:
    pcRestoreRule(const pcRuleName* ruleName, const char* pool, const pcObjIdList* filesets,
                  const sqlQuery* where, const sqlQuery* action, int dataReplicas,
                  int metadataReplicas, double limit, const char* options);
    RuleType ruleType() const override { return RestoreRuleType; }
};

// Names one or more specifications and keeps a parallel array with the resolved index of each.
// Position j in specNames() matches specIndex(j).
class pcEncryptChoiceRule : public pcRuleC {
public:
    pcEncryptChoiceRule(const pcRuleName* ruleName, const pcObjIdList* specNames,
                        const pcObjIdList* filesets, const sqlQuery* where,
                        const sqlQuery* action);
    ~pcEncryptChoiceRule() override;
    RuleType ruleType() const override { return EncryptChoiceRuleType; }
    const pcObjIdList* specNames() const { return e_specNames; }
    int specCount() const { return e_specCount; }
    // -1 until resolved, and for j outside the names.
    int specIndex(int j) const;
    // For two names, j may be 0 or 1; other positions change nothing.
    void setSpecIndex(int j, int index);

private:
    const pcObjIdList* e_specNames;
    // Taken from the list at construction and used as the bound for e_specIndexes, so it must not
    // be changed without resizing the array.
    Int32 e_specCount;
    // Owned by the rule and released in its destructor; null when there are no names.
    Int32* e_specIndexes;
};

// Serves both as the MIGRATE rule and as the base of the other candidate rules, so its getters
// also answer for those. A part that a derived kind does not have holds the fixed value its
// constructor passed.
class pcMigrateRule : public pcRuleC {
public:
    pcMigrateRule(const pcRuleName* ruleName, const char* toPool, double limit,
                  const pcObjIdList* filesets, const sqlQuery* where, const sqlQuery* action,
                  int dataReplicas, int metadataReplicas, const sqlQuery* when,
                  const char* fromPool, const char* compress, double high, double low,
                  double premigrate, const sqlQuery* weight, const char* showLabel,
                  const sqlQuery* show, const sqlQuery* size);
    RuleType ruleType() const override { return MigrateRuleType; }

    // Null when the rule has no such query; exclude rules can have one, encryption-change rules
    // never do.
    const sqlQuery* whenQuery() const { return m_when; }
    const fcString& fromPool() const { return m_fromPool; }
    const fcString& compress() const { return m_compress; }
    // The three thresholds have no single "not given" value across the kinds: exclude rules hold
    // -1.0 and encryption-change rules 0.0 in all of them.
    double threshHigh() const { return m_high; }
    double threshLow() const { return m_low; }
    double threshPremigrate() const { return m_premigrate; }
    const sqlQuery* weightQuery() const { return m_weight; }
    const sqlQuery* sizeQuery() const { return m_size; }
    const sqlQuery* showQuery() const { return m_show; }
    const fcString& showLabel() const { return m_showLabel; }
    // Filled only by pcEncryptChangeRule; the other kinds leave it as default constructed.
    const fcString& fromKey() const { return m_fromKey; }
    // True for each pcExcludeRule, but list and encryption-change rules can set it too, so test
    // this flag and not just the rule type.
    bool excludeFlag() const { return m_exclude; }
    bool directoriesPlus() const { return m_directoriesPlus; }

    // Set by the compiler when it files the rule.
    Int32 occupancyType;
    // Like the fields on either side, -1 until the rule has been filed.
    Int32 ruleNumber;
    Int32 listIndex;
    // Set by the evaluation visitor when it binds the rule.
    Int32 candidateKind;
    // Starts at 0, not -1, so its value alone does not tell whether the rule has been bound.
    Int32 targetIndex;
    // Borrowed, and null until it is set.
    const pcNameWaoList* fromGroupMembers;
    // Set by the candidate choice once the LIMIT message is printed.
    bool limitReported;

protected:
    const sqlQuery* m_when;
    fcString m_fromPool;
    fcString m_compress;
    double m_high;
    double m_low;
    double m_premigrate;
    const sqlQuery* m_weight;
    const sqlQuery* m_size;
    const sqlQuery* m_show;
    fcString m_showLabel;
    fcString m_fromKey;
    bool m_exclude;
    bool m_directoriesPlus;
};

// Holds no target pool: targetName() has nothing to say for it, and the source is in fromPool().
class pcDeleteRule : public pcMigrateRule {
public:
    pcDeleteRule(const pcRuleName* ruleName, bool directoriesPlus, const pcObjIdList* filesets,
                 const sqlQuery* where, const sqlQuery* action, const sqlQuery* when,
                 const char* fromPool, double high, double low, double premigrate,
                 const sqlQuery* weight, const char* showLabel, const sqlQuery* show,
                 const sqlQuery* size);
    RuleType ruleType() const override { return DeleteRuleType; }
};

class pcExcludeRule : public pcMigrateRule {
public:
    pcExcludeRule(const pcRuleName* ruleName, bool directoriesPlus, const pcObjIdList* filesets,
                  const sqlQuery* where, const sqlQuery* action, const sqlQuery* when,
                  const char* fromPool);
    RuleType ruleType() const override { return ExcludeRuleType; }
};

// Its target is a list, and its candidate kind is PdrKindList from construction on.
class pcListRule : public pcMigrateRule {
public:
    pcListRule(const pcRuleName* ruleName, const char* listName, bool exclude,
               bool directoriesPlus, const pcObjIdList* filesets, const sqlQuery* where,
               const sqlQuery* action, const sqlQuery* when, const char* fromPool, double high,
               double low, double premigrate, const sqlQuery* weight, const char* showLabel,
               const sqlQuery* show, const sqlQuery* size);
    RuleType ruleType() const override { return ListRuleType; }
};

// Has neither a WHEN nor a size query, so whenQuery() and sizeQuery() return null.
class pcEncryptChangeRule : public pcMigrateRule {
public:
    pcEncryptChangeRule(const pcRuleName* ruleName, const pcObjIdList* filesets,
                        const sqlQuery* where, const sqlQuery* action, const char* fromPool,
                        const char* fromKey, const char* toKey, const sqlQuery* weight,
                        const char* showLabel, const sqlQuery* show, bool exclude,
                        bool directoriesPlus);
    RuleType ruleType() const override { return EncryptChangeRuleType; }
};

// Describes how an external pool is reached and has no filesets or queries. It is concrete and
// also the base of the external list rule.
class pcExternalPoolRule : public pcRuleB {
public:
    pcExternalPoolRule(const pcRuleName* ruleName, const char* poolName, const char* exec,
                       const char* opts, const char* escape, double size);
    RuleType ruleType() const override { return ExternalPoolRuleType; }
    const fcString& exec() const { return x_exec; }
    const fcString& opts() const { return x_opts; }
    const fcString& escape() const { return x_escape; }
    double size() const { return x_size; }

private:
    fcString x_exec;
    fcString x_opts;
    fcString x_escape;
    double x_size;
};

// targetName() is the list name here, passed through the base's pool name parameter.
class pcExternalListRule : public pcExternalPoolRule {
public:
    pcExternalListRule(const pcRuleName* ruleName, const char* listName, const char* exec,
                       const char* opts, const char* escape, int occupancyType, double size);
    RuleType ruleType() const override { return ExternalListRuleType; }
    int occupancyType() const { return l_occupancyType; }

private:
    // Comes from the statement and stays fixed, unlike the field pcMigrateRule::occupancyType,
    // which starts at -1 and is set later.
    Int32 l_occupancyType;
};

class pcGroupPoolRule : public pcRuleB {
public:
    pcGroupPoolRule(const pcRuleName* ruleName, const char* groupName,
                    const pcNameWaoList* members);
    RuleType ruleType() const override { return GroupPoolRuleType; }
    const pcNameWaoList* members() const { return g_members; }

private:
    // Borrowed like the other lists; the rule's destructor leaves it alone.
    const pcNameWaoList* g_members;
};

// Derives from pcRuleB directly, so it repeats the fileset, condition and action members and has
// no replica counts or limit. Code written for pcRuleC does not accept it.
class pcEventRule : public pcRuleB {
public:
    pcEventRule(const pcRuleName* ruleName, const char* eventName, bool directoriesPlus,
                const pcObjIdList* filesets, const sqlQuery* where, const sqlQuery* when,
                const char* fromPool, const sqlQuery* action, const char* showLabel,
                const sqlQuery* show, const char* partitionName);
    RuleType ruleType() const override { return EventRuleType; }
    const pcObjIdList* filesets() const { return v_filesets; }
    const sqlQuery* whereQuery() const { return v_where; }
    const sqlQuery* whenQuery() const { return v_when; }
    const fcString& fromPool() const { return v_fromPool; }
    const sqlQuery* actionQuery() const { return v_action; }
    const sqlQuery* showQuery() const { return v_show; }
    const fcString& showLabel() const { return v_showLabel; }
    const fcString& partitionName() const { return v_partitionName; }
    bool directoriesPlus() const { return v_directoriesPlus; }

    // Set by the compiler: the rule's position among the EVENT rules.
    Int32 eventRuleNumber;

private:
    const pcObjIdList* v_filesets;
    const sqlQuery* v_where;
    const sqlQuery* v_when;
    fcString v_fromPool;
    const sqlQuery* v_action;
    const sqlQuery* v_show;
    fcString v_showLabel;
    fcString v_partitionName;
    bool v_directoriesPlus;
};

// Built without a policy; encryptionPolicy() returns null until setEncryptionPolicy has attached
// one.
class pcEncryptSpecRule : public pcRuleB {
public:
    pcEncryptSpecRule(const pcRuleName* ruleName, const char* specName, const char* algo,
                      const char* combine, const char* wrap, const pcObjIdList* keys);
    RuleType ruleType() const override { return EncryptSpecRuleType; }
    const fcString& algo() const { return p_algo; }
    const fcString& combine() const { return p_combine; }
    const fcString& wrap() const { return p_wrap; }
    const pcObjIdList* keys() const { return p_keys; }
    const pcEncryptionPolicy* encryptionPolicy() const { return p_policy; }
    // 0, or -1 (nothing changed) when a policy is already attached.
    int setEncryptionPolicy(const pcEncryptionPolicy* policy);

private:
    fcString p_algo;
    fcString p_combine;
    fcString p_wrap;
    const pcObjIdList* p_keys;
    const pcEncryptionPolicy* p_policy;
};

// A declaration is enough because partitions only store pointers to it.
class pcRulesforEvent;

// Priority and veto can be changed after construction, so a partition may be created first and
// given its final settings later.
class pcERPartition : public pcRuleB {
public:
    static constexpr int EventSlots = 17;  // slot 0 unused, 1 to 16 event types

    pcERPartition(const pcRuleName* ruleName, const char* name, double priority, bool veto);
    RuleType ruleType() const override { return PartitionRuleType; }
    double priority() const { return p_priority; }
    bool veto() const { return p_veto; }
    void setPriority(double priority) { p_priority = priority; }
    void setVeto(bool veto) { p_veto = veto; }
    // Null for an empty slot or a type outside 0 to 16.
    pcRulesforEvent* eventList(int type) const;
    // Stores for types 1 to 16 and ignores the rest: type 16 fills the last slot, while 0 and 17
    // change nothing.
    void setEventList(int type, pcRulesforEvent* list);

private:
    double p_priority;
    bool p_veto;
    // Indexed directly by event type, hence 17 slots for 16 types. The lists are not owned, and
    // the default destructor does not delete them.
    pcRulesforEvent* p_events[EventSlots];
};
