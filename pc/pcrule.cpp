// Rule constructors with the fixed settings of each statement kind, and
// the printing of SET POOL rules back into policy syntax.
#include "pc/pcrule.h"

#include <cstring>

// Builds the rule objects from parsed statement parts. A constructor hands the name and target up
// to pcRuleB, and the placement and migration kinds also pass their filter, replica and limit
// parts through pcRuleC. The migration family goes through pcMigrateRule, which sets defaults that
// the derived constructor bodies then overwrite. Query and list pointers are stored as given,
// while indexes that are not known yet start at -1 and are filled in later through setters or
// public fields. appendRuleStr goes the other way and turns a SET POOL rule's stored parts back
// into text.
bool pcObjIdList::holds(const char* name) const {
    // strcmp may not be given a null pointer, so a null name is answered here as not in the list.
    if (!name) return false;
    // The scan is linear and the match is exact, including case; an empty list falls through to
    // false.
    for (int i = 0; i < count(); i++)
        if (std::strcmp(at(i)->c_str(), name) == 0) return true;
    return false;
}

pcRuleB::pcRuleB(const pcRuleName* ruleName, const char* targetName)
    : errorCount(0), r_ruleName(ruleName), r_targetName(targetName) {}

// Nothing is checked or converted here. A replica count of -1 and a limit of -1.0 stand for a
// clause that was not given, which is how appendRuleStr reads them.
pcRuleC::pcRuleC(const pcRuleName* ruleName, const char* targetName,
                 const pcObjIdList* filesets, const sqlQuery* where, const sqlQuery* action,
                 int dataReplicas, int metadataReplicas, double limit, const char* options)
    : pcRuleB(ruleName, targetName),
      c_dataReplicas(dataReplicas),
      c_metadataReplicas(metadataReplicas),
      c_filesets(filesets),
      c_where(where),
      c_action(action),
      c_limit(limit),
      c_options(options) {}

// The condition is kept in two forms, the prepared query for evaluation and the text for printing.
// Nothing here compares them, so the caller must pass a matching pair.
pcStgPoolRule::pcStgPoolRule(const pcRuleName* ruleName, const char* pool,
                             const pcObjIdList* filesets, const sqlQuery* where,
                             const char* whereText, const sqlQuery* action, int dataReplicas,
                             int metadataReplicas, double limit, const char* options)
    : pcRuleC(ruleName, pool, filesets, where, action, dataReplicas, metadataReplicas, limit,
              options),
      s_whereText(whereText) {}

// Appends to out without clearing it, so several rules can be collected in one string. The level
// starts at 310 and rises with the clauses that are really printed.
int pcStgPoolRule::appendRuleStr(fcString& out) const {
    int level = 310;
    out += "RULE";
    // A missing name object and an empty name print alike, as RULE SET POOL 'p' for a pool p.
    if (r_ruleName && !r_ruleName->isEmpty()) {
        out += " '";
        out += *r_ruleName;
        out += "'";
    }
    out += " SET POOL '";
    out += r_targetName;
    out += "'";
    // A null list means no FILESET clause. Names a and b print as FOR FILESET('a','b').
    if (c_filesets) {
        out += " FOR FILESET(";
        for (int i = 0; i < c_filesets->count(); i++) {
            if (i) out += ',';
            out += '\'';
            out += *c_filesets->at(i);
            out += '\'';
        }
        out += ")";
    }
    // The metadata count is looked at only inside the data count's clause, because it is the
    // second argument: 2 and -1 give REPLICATE(2), 2 and 3 give REPLICATE(2,3).
    if (c_dataReplicas != -1) {
        out.appendf(" REPLICATE(%d", int(c_dataReplicas));
        if (c_metadataReplicas != -1) out.appendf(",%d", int(c_metadataReplicas));
        out += ")";
    }
    // Comparing doubles exactly works here because -1.0 is a marker that is stored unchanged, not
    // a computed value. A limit of 99 prints as LIMIT(99.000000).
    if (c_limit != -1.0) {
        out.appendf(" LIMIT(%f)", c_limit);
        level = 320;
    }
    if (!c_options.isEmpty()) {
        out += " OPTS '";
        out += c_options;
        out += "'";
        // This replaces the 320 set by a LIMIT clause, so a rule with both returns 340. The blocks
        // must stay in rising order of level for the plain assignments to give the highest.
        level = 340;
    }
    // No keyword is written here, only a space, so the stored text has to bring its own leading
    // keyword.
    if (!s_whereText.isEmpty()) {
        out += ' ';
        out += s_whereText;
    }
    out += '\n';
    return level;
}

pcSnapPoolRule::pcSnapPoolRule(const pcRuleName* ruleName, const char* pool,
                               const pcObjIdList* filesets, const sqlQuery* where,
                               const sqlQuery* action, int dataReplicas, int metadataReplicas,
                               double limit, const char* options)
    : pcRuleC(ruleName, pool, filesets, where, action, dataReplicas, metadataReplicas, limit,
              options) {}

pcRestoreRule::pcRestoreRule(const pcRuleName* ruleName, const char* pool,
                             const pcObjIdList* filesets, const sqlQuery* where,
                             const sqlQuery* action, int dataReplicas, int metadataReplicas,
                             double limit, const char* options)
    : pcRuleC(ruleName, pool, filesets, where, action, dataReplicas, metadataReplicas, limit,
              options) {}

// This rule kind has no target, replica counts, limit or options, so the base gets the "not given"
// values. The name count is read once here and sizes the index array, so the name list must keep
// its length afterwards.
pcEncryptChoiceRule::pcEncryptChoiceRule(const pcRuleName* ruleName,
                                         const pcObjIdList* specNames,
                                         const pcObjIdList* filesets, const sqlQuery* where,
                                         const sqlQuery* action)
    : pcRuleC(ruleName, nullptr, filesets, where, action, -1, -1, -1.0, nullptr),
      e_specNames(specNames),
      e_specCount(specNames ? specNames->count() : 0),
      e_specIndexes(nullptr) {
    // Without names the array stays null; the bounds checks in the accessors then reject any j,
    // and delete[] on null does nothing.
    if (e_specCount > 0) {
        e_specIndexes = new Int32[e_specCount];
        // new Int32[] leaves the elements uninitialised, so each is set to the unresolved mark
        // before specIndex can read it.
        for (int j = 0; j < e_specCount; j++) e_specIndexes[j] = -1;
    }
}

pcEncryptChoiceRule::~pcEncryptChoiceRule() { delete[] e_specIndexes; }

int pcEncryptChoiceRule::specIndex(int j) const {
    return (j >= 0 && j < e_specCount) ? e_specIndexes[j] : -1;
}

// A position outside the names is ignored without any sign to the caller.
void pcEncryptChoiceRule::setSpecIndex(int j, int index) {
    if (j >= 0 && j < e_specCount) e_specIndexes[j] = index;
}

// Also the base constructor for delete, exclude, list and encryption-change rules. It takes no
// parameter for the exclude flag, the directories flag, the source key or the candidate kind, so
// rules that need other values assign them in their own bodies.
pcMigrateRule::pcMigrateRule(const pcRuleName* ruleName, const char* toPool, double limit,
                             const pcObjIdList* filesets, const sqlQuery* where,
                             const sqlQuery* action, int dataReplicas, int metadataReplicas,
                             const sqlQuery* when, const char* fromPool, const char* compress,
                             double high, double low, double premigrate,
                             const sqlQuery* weight, const char* showLabel,
                             const sqlQuery* show, const sqlQuery* size)
    : pcRuleC(ruleName, toPool, filesets, where, action, dataReplicas, metadataReplicas, limit,
              nullptr),
      occupancyType(-1),
      ruleNumber(-1),
      listIndex(-1),
      candidateKind(PdrKindIntraVorq),
      targetIndex(0),
      fromGroupMembers(nullptr),
      limitReported(false),
      m_when(when),
      m_fromPool(fromPool),
      m_compress(compress),
      m_high(high),
      m_low(low),
      m_premigrate(premigrate),
      m_weight(weight),
      m_size(size),
      m_show(show),
      m_showLabel(showLabel),
      m_exclude(false),
      m_directoriesPlus(false) {}

// There is no target pool and no compression. The limit passed is 0.0, not the -1.0 that marks a
// missing LIMIT in SET POOL rules.
pcDeleteRule::pcDeleteRule(const pcRuleName* ruleName, bool directoriesPlus,
                           const pcObjIdList* filesets, const sqlQuery* where,
                           const sqlQuery* action, const sqlQuery* when, const char* fromPool,
                           double high, double low, double premigrate, const sqlQuery* weight,
                           const char* showLabel, const sqlQuery* show, const sqlQuery* size)
    : pcMigrateRule(ruleName, nullptr, 0.0, filesets, where, action, -1, -1, when, fromPool,
                    nullptr, high, low, premigrate, weight, showLabel, show, size) {
    // Assigned in the body because an initialiser list cannot name a member of a base class.
    m_directoriesPlus = directoriesPlus;
}

// The thresholds are fixed at -1.0 and the weight, label, show and size parts are null, as this
// constructor has no parameters for them.
pcExcludeRule::pcExcludeRule(const pcRuleName* ruleName, bool directoriesPlus,
                             const pcObjIdList* filesets, const sqlQuery* where,
                             const sqlQuery* action, const sqlQuery* when, const char* fromPool)
    : pcMigrateRule(ruleName, nullptr, 0.0, filesets, where, action, -1, -1, when, fromPool,
                    nullptr, -1.0, -1.0, -1.0, nullptr, nullptr, nullptr, nullptr) {
    m_directoriesPlus = directoriesPlus;
    m_exclude = true;
}

// The list name takes the place of the target pool, so targetName() returns the list.
pcListRule::pcListRule(const pcRuleName* ruleName, const char* listName, bool exclude,
                       bool directoriesPlus, const pcObjIdList* filesets, const sqlQuery* where,
                       const sqlQuery* action, const sqlQuery* when, const char* fromPool,
                       double high, double low, double premigrate, const sqlQuery* weight,
                       const char* showLabel, const sqlQuery* show, const sqlQuery* size)
    : pcMigrateRule(ruleName, listName, 0.0, filesets, where, action, -1, -1, when, fromPool,
                    nullptr, high, low, premigrate, weight, showLabel, show, size) {
    // Overwrites the PdrKindIntraVorq default that pcMigrateRule has just set.
    candidateKind = PdrKindList;
    m_exclude = exclude;
    m_directoriesPlus = directoriesPlus;
}

// The new key is passed as the target, so targetName() gives the key to change to and fromKey()
// the one to change from. The thresholds are 0.0 here, where exclude rules have -1.0.
pcEncryptChangeRule::pcEncryptChangeRule(const pcRuleName* ruleName,
                                         const pcObjIdList* filesets, const sqlQuery* where,
                                         const sqlQuery* action, const char* fromPool,
                                         const char* fromKey, const char* toKey,
                                         const sqlQuery* weight, const char* showLabel,
                                         const sqlQuery* show, bool exclude,
                                         bool directoriesPlus)
    : pcMigrateRule(ruleName, toKey, 0.0, filesets, where, action, -1, -1, nullptr, fromPool,
                    nullptr, 0.0, 0.0, 0.0, weight, showLabel, show, nullptr) {
    candidateKind = PdrKindEncryptChange;
    m_fromKey = fromKey;
    m_exclude = exclude;
    m_directoriesPlus = directoriesPlus;
}

pcExternalPoolRule::pcExternalPoolRule(const pcRuleName* ruleName, const char* poolName,
                                       const char* exec, const char* opts, const char* escape,
                                       double size)
    : pcRuleB(ruleName, poolName), x_exec(exec), x_opts(opts), x_escape(escape), x_size(size) {}

pcExternalListRule::pcExternalListRule(const pcRuleName* ruleName, const char* listName,
                                       const char* exec, const char* opts, const char* escape,
                                       int occupancyType, double size)
    : pcExternalPoolRule(ruleName, listName, exec, opts, escape, size),
      l_occupancyType(occupancyType) {}

pcGroupPoolRule::pcGroupPoolRule(const pcRuleName* ruleName, const char* groupName,
                                 const pcNameWaoList* members)
    : pcRuleB(ruleName, groupName), g_members(members) {}

pcEventRule::pcEventRule(const pcRuleName* ruleName, const char* eventName,
                         bool directoriesPlus, const pcObjIdList* filesets,
                         const sqlQuery* where, const sqlQuery* when, const char* fromPool,
                         const sqlQuery* action, const char* showLabel, const sqlQuery* show,
                         const char* partitionName)
    : pcRuleB(ruleName, eventName),
      eventRuleNumber(-1),
      v_filesets(filesets),
      v_where(where),
      v_when(when),
      v_fromPool(fromPool),
      v_action(action),
      v_show(show),
      v_showLabel(showLabel),
      v_partitionName(partitionName),
      v_directoriesPlus(directoriesPlus) {}

pcEncryptSpecRule::pcEncryptSpecRule(const pcRuleName* ruleName, const char* specName,
                                     const char* algo, const char* combine, const char* wrap,
                                     const pcObjIdList* keys)
    : pcRuleB(ruleName, specName),
      p_algo(algo),
      p_combine(combine),
      p_wrap(wrap),
      p_keys(keys),
      p_policy(nullptr) {}

// The first policy attached stays. A null argument returns 0 but leaves the place free, so a later
// call can still attach one.
int pcEncryptSpecRule::setEncryptionPolicy(const pcEncryptionPolicy* policy) {
    if (p_policy) return -1;
    p_policy = policy;
    return 0;
}

pcERPartition::pcERPartition(const pcRuleName* ruleName, const char* name, double priority,
                             bool veto)
    : pcRuleB(ruleName, name), p_priority(priority), p_veto(veto) {
    // An array of plain pointers gets no value by itself; eventList relies on null to report an
    // empty slot.
    for (int i = 0; i < EventSlots; i++) p_events[i] = nullptr;
}

pcRulesforEvent* pcERPartition::eventList(int type) const {
    return (type >= 0 && type < EventSlots) ? p_events[type] : nullptr;
}

// Type 0 is refused here although eventList accepts it, which keeps slot 0 null for good. A list
// already in the slot is replaced, not deleted.
void pcERPartition::setEventList(int type, pcRulesforEvent* list) {
    if (type > 0 && type < EventSlots) p_events[type] = list;
}
