// Rule lookups for one file: the candidate-list search (findMLRule), the
// placement and encryption searches, the event search over the sorted
// partitions, and the per-rule SQL error report. This is the per-file hot
// path: cheap byte and number tests come before any query, the attribute
// record is copied at most once per call, and nothing is allocated.
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "classes/basic/catmsg.h"
#include "pc/lweevent.h"
#include "pc/pcrules.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlquery.h"
#include "pc/sql/sqlvalue.h"

namespace {

// The status code of a query that ran and gave no row. For a rule condition this means "false", so
// callers go on to the next rule and report nothing.
constexpr int NoRow = 100;
// Returned when the policy has no partitions, or a partition has no list for the event's type.
// findEventRules treats it as "nothing to ask here", neither an error nor a rejection.
constexpr int NoEventRules = 35;

// FROM POOL of a rule bound to an external pool (purge or recall) tests the
// file's migrated bit instead of the pool name.
constexpr unsigned MigratedFlag = 0x80;
constexpr int KindPurge = 1;
constexpr int KindMigrateExternal = 2;
constexpr int KindRecall = 4;

// A null on either side is a mismatch, even null against null, so a file with no known pool never
// satisfies a named FROM POOL.
bool sameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool fromPoolHolds(const pcMigrateRule& rule, const char* pool, const vorq_iattr64& attributes) {
    // The order of the tests matters. An unset FROM POOL takes any file, and the purge and recall
    // kinds are decided by the flag before a group or pool name is looked at.
    if (rule.fromPool().isEmpty()) return true;
    if (rule.candidateKind == KindPurge || rule.candidateKind == KindRecall)
        return (attributes.ia_flags & MigratedFlag) != 0;
    // For a group pool the file must sit in one of the members. Their limits play no part here,
    // and an empty group matches no file.
    if (const pcNameWaoList* members = rule.fromGroupMembers) {
        for (int i = 0; i < members->count(); i++)
            if (sameText(members->at(i)->c_str(), pool)) return true;
        return false;
    }
    return sameText(rule.fromPool().c_str(), pool);
}

bool filesetHolds(const pcObjIdList* filesets, const char* fileset) {
    // A null list means the rule has no fileset restriction. With a list present, a file whose
    // fileset is null is refused.
    return !filesets || (fileset && filesets->holds(fileset));
}

// An event rule's ACTION value that accepts the event.
bool accepts(const sqlValue* value) {
    // A missing or SQL null value counts as a refusal, so the type switch below can read the value
    // directly.
    if (!value || value->isNullValue()) return false;
    switch (value->getType()) {
        // Compared with True explicitly, so a boolean that is neither true nor false does not
        // accept.
        case sqlValue::BooleanType: return value->getBoolean() == SQL::True;
        // Text accepts by having any length at all: the content is not read, so '0' accepts just
        // as 'yes' does.
        case sqlValue::CharType: return value->getCharLength() > 0;
        case sqlValue::SmallIntType:
        case sqlValue::IntegerType:
        case sqlValue::LargeIntType:
        case sqlValue::DecimalType:
        case sqlValue::FloatType:
        case sqlValue::IntervalType:
        case sqlValue::EnumType: {
            // Numbers accept when they convert (toFloat returns 0) and are above zero: 0.5
            // accepts, while 0, -1 and a failed conversion refuse.
            double v = 0;
            return value->toFloat(&v) == 0 && v > 0;
        }
        default: return false;
    }
}

}  // namespace

// The default for callers with no figures to offer: -1 lies below any threshold of zero or more,
// so searchRules skips such rules. A subclass overrides this to supply a real occupancy.
double findMLRuleCallback::occupancy(const vorq_iattr64& attributes, int occupancyType,
                                     double high) {
    (void)attributes;
    (void)occupancyType;
    (void)high;
    return -1;
}

// Calendar work, so done only when the time changes: a scan evaluates
// every file at the same instant.
void pcRulesPkg::setEvaluationTime(long now) {
    // The separate flag is needed because any value of now, zero included, is a valid time:
    // evalSeconds alone could not show whether a date was ever computed.
    if (evalTimeSet && now == evalSeconds) return;
    evalTimeSet = true;
    evalSeconds = now;
    const fcTimestamp at(now, 0);
    evalDate = at.getDate();
    evalTime = at.getTime();
}

bool pcRulesPkg::evaluate(const sqlQuery* query) {
    // Opening and fetching change the query's state, hence the cast. setEvaluationTime must have
    // run before this, and attr must be filled first if the query reads file attributes.
    sqlQuery* q = const_cast<sqlQuery*>(query);
    // True means that a row came back. False covers both "no row" and an SQL error, and only
    // statusArea tells them apart, so callers pass a failure to appendSqlrcErrMsgs before
    // evaluating anything else.
    return q->open(evalDate, evalTime, 0, "") == 0 && q->fetch() == 0;
}

// Call this right after a failed evaluate, while statusArea still holds its outcome. It returns
// NoRow for a plain false and otherwise the SQL code, which the caller must act on even when no
// text was added.
int pcRulesPkg::appendSqlrcErrMsgs(pcRuleB* rule, int position) {
    const int code = statusArea.getSQLRC();
    if (code == NoRow) return NoRow;
    // The count belongs to the rule and lasts across files, so one bad rule in a long scan cannot
    // flood the buffer. With a limit of 3, the first three errors are written, the third ends in
    // "!!!" to show that more may follow, and from the fourth on just the code is returned.
    rule->errorCount++;
    if (rule->errorCount > errorLimit) return code;
    errText.appendf("SQLERR: rule '%s' (%d) ", rule->ruleNameText(), position);
    pcSQLError::formatMessage(statusArea, errText);
    if (rule->errorCount == errorLimit) errText += "!!!";
    errText += "\n";
    return code;
}

// ---- candidate lists ----

int pcPolicyMig::searchRules(const ccListVectorPV& list, int& ruleNumber, long now,
                             const char* name, const char* path, const char* fileset,
                             const char* pool, const vorq_iattr64& attributes,
                             const sqlValue** weight, double occupancy, const sqlValue** show,
                             const sqlValue** size, findMLRuleCallback* callback) {
    // The outputs are reset before any test, so on every path without a match the caller sees -1
    // and null pointers, not values from the previous file.
    ruleNumber = -1;
    if (weight) *weight = nullptr;
    if (show) *show = nullptr;
    if (size) *size = nullptr;
    setEvaluationTime(now);
    bool filled = false;
    // Filling is put off until a query needs attributes. A file turned away by pool, threshold or
    // fileset tests alone never pays for the copy.
    auto fill = [&]() {
        if (filled) return;
        attr.set(attributes, name, path, fileset, pool, callback ? callback->flag : false);
        filled = true;
    };
    const bool regular = S_ISREG(attributes.ia_mode);
    int rc = 0;
    pcMigrateRule* found = nullptr;
    for (int i = 0; i < list.count(); i++) {
        pcMigrateRule* rule = static_cast<pcMigrateRule*>(list[i]);
        // Directories and other non-regular files are seen only by rules that asked for them.
        if (!regular && !rule->directoriesPlus()) continue;
        if (!fromPoolHolds(*rule, pool, attributes)) continue;
        // With a callback, the occupancy comes from it for rules whose type is 0 or higher. A type
        // of -1, which occupType gives for POOL_CAPACITIES, keeps the figure passed in, and so do
        // rules of the external migrate kind.
        if (rule->candidateKind != KindMigrateExternal && callback && rule->occupancyType >= 0)
            occupancy = callback->occupancy(attributes, rule->occupancyType, rule->threshHigh());
        // Written so that a NaN occupancy never passes.
        if (!(occupancy >= rule->threshHigh())) continue;
        if (!filesetHolds(rule->filesets(), fileset)) continue;
        bool holds = true;
        // WHEN runs before fill, so a false WHEN spares the attribute copy. It must therefore not
        // depend on the file's attributes.
        if (rule->whenQuery()) holds = evaluate(rule->whenQuery());
        if (holds && rule->whereQuery()) {
            fill();
            holds = evaluate(rule->whereQuery());
        }
        if (holds) {
            // The first rule that holds wins, so the order in the list is the policy's precedence.
            // Resetting rc drops any positive code left by an earlier rule, since a later rule has
            // now decided the file.
            found = rule;
            ruleNumber = rule->ruleNumber;
            rc = 0;
            break;
        }
        // Reached for a false condition as well as for an error. NoRow moves on, a negative code
        // ends the search with ruleNumber still -1, and another positive code is kept and returned
        // if no later rule matches.
        const int code = appendSqlrcErrMsgs(rule, i);
        if (code == NoRow) continue;
        if (code < 0) return code;
        rc = code;
    }
    if (!found) return rc;

    // Pairs each query of the matched rule with the caller's pointer. An output the caller did not
    // ask for gets a null query and is never run. The action has no pointer: it is run when
    // present, and its value is dropped.
    struct Output {
        const sqlQuery* query;
        const sqlValue** out;
    } outputs[] = {
        {weight ? found->weightQuery() : nullptr, weight},
        {show ? found->showQuery() : nullptr, show},
        {size ? found->sizeQuery() : nullptr, size},
        {found->actionQuery(), nullptr},
    };
    for (const Output& o : outputs) {
        if (!o.query) continue;
        // Still needed here, because a rule without WHERE can match with attr never filled for
        // this file.
        fill();
        if (evaluate(o.query)) {
            if (o.out) *o.out = o.query->getColumnValue(0);
            continue;
        }
        const int code = appendSqlrcErrMsgs(found, found->listIndex);
        // A failed output does not undo the match: ruleNumber stays set, that output stays null,
        // and the others are still tried. A caller must look at both the return code and
        // ruleNumber. If several outputs fail, the last code is returned.
        if (code != NoRow) rc = code;
    }
    return rc;
}

int pcPolicyMig::findMLRule(const ccListVector<pcMigrateRule*>& list, int& ruleNumber, long now,
                            const char* name, const char* path, const char* fileset,
                            const char* pool, const vorq_iattr64& attributes,
                            const sqlValue** weight, double occupancy, const sqlValue** show,
                            const sqlValue** size, findMLRuleCallback* callback) {
    // The entry for a list chosen by the caller, and the one search here that takes a callback for
    // occupancy figures.
    return searchRules(list, ruleNumber, now, name, path, fileset, pool, attributes, weight,
                       occupancy, show, size, callback);
}

namespace {

vorq_iattr64 widen(const vorq_iattr& a) {
    vorq_iattr64 w;
    // Fields with no assignment below must read as zero, not as stack contents.
    std::memset(&w, 0, sizeof w);
    w.ia_mode = a.ia_mode;
    w.ia_uid = a.ia_uid;
    w.ia_gid = a.ia_gid;
    w.ia_flags = a.ia_flags;
    w.ia_size = a.ia_size;
    w.ia_blocks = a.ia_blocks;
    // Whole seconds are carried over for the three times. Any finer part keeps the zero from the
    // memset.
    w.ia_atime.tv_sec = a.ia_atime.tv_sec;
    w.ia_mtime.tv_sec = a.ia_mtime.tv_sec;
    w.ia_ctime.tv_sec = a.ia_ctime.tv_sec;
    w.ia_modsnapid = a.ia_modsnapid;
    return w;
}

}  // namespace

int pcPolicyMig::findMLRule(const ccListVector<pcMigrateRule*>& list, int& ruleNumber, long now,
                            const char* name, const char* path, const char* fileset,
                            const char* pool, const vorq_iattr& attributes,
                            const sqlValue** weight, double occupancy, const sqlValue** show,
                            const sqlValue** size) {
    // The widened record is a temporary that lives until searchRules returns, so nothing may keep
    // a reference to it after the call.
    return searchRules(list, ruleNumber, now, name, path, fileset, pool, widen(attributes),
                       weight, occupancy, show, size, nullptr);
}

int pcPolicyMig::findMigrateRule(int& ruleNumber, long now, const char* name, const char* path,
                                 const char* fileset, const char* pool,
                                 const vorq_iattr64& attributes, const sqlValue** weight,
                                 double occupancy, const sqlValue** show, const sqlValue** size) {
    // These rules are numbered first by build_lists, so here ruleNumber equals the position in the
    // vector: a match on the third rule gives 2.
    return searchRules(compiler.rules(pcRules::MigDelExclRules), ruleNumber, now, name, path,
                       fileset, pool, attributes, weight, occupancy, show, size, nullptr);
}

int pcPolicyMig::findMigrateRule(int& ruleNumber, long now, const char* name, const char* path,
                                 const char* fileset, const char* pool,
                                 const vorq_iattr& attributes, const sqlValue** weight,
                                 double occupancy, const sqlValue** show, const sqlValue** size) {
    return searchRules(compiler.rules(pcRules::MigDelExclRules), ruleNumber, now, name, path,
                       fileset, pool, widen(attributes), weight, occupancy, show, size, nullptr);
}

int pcPolicyMig::findEncryptChangeRule(int& ruleNumber, long now, const char* name,
                                       const char* path, const char* fileset, const char* pool,
                                       const vorq_iattr64& attributes, const sqlValue** weight,
                                       double occupancy, const sqlValue** show,
                                       const sqlValue** size) {
    // Numbering continues after the migrate, delete and exclude rules. With four of those, a match
    // on the first change rule gives ruleNumber 4, not 0.
    return searchRules(compiler.rules(pcRules::ChangeEncryptionRules), ruleNumber, now, name,
                       path, fileset, pool, attributes, weight, occupancy, show, size, nullptr);
}

// ---- placement and encryption ----

int pcRulesPkg::findRule(const ccListVectorPV& rules, int& ruleIndex, long now, const char* name,
                         const char* path, const char* fileset, const char* pool, long creation,
                         long modification, long access, long change, unsigned long size,
                         unsigned long kbAllocated, unsigned int uid, unsigned int gid,
                         unsigned int mode, const char* snapshot) {
    // ruleIndex is both input and output. A negative value starts at the first rule. To look for a
    // further match, pass the last result plus one, because passing the result itself would find
    // the same rule again.
    const int start = ruleIndex < 0 ? 0 : ruleIndex;
    ruleIndex = -1;
    bool filled = false;
    auto fill = [&](const char* snap) {
        // The clock is set together with the attributes, so a search settled by filesets alone
        // does no calendar work. Both are in place before the first evaluate, which depends on
        // them.
        setEvaluationTime(now);
        attr.set(name, uid, gid, mode, path, creation, modification, access, change, size, pool,
                 fileset, kbAllocated, snap);
        filled = true;
    };
    pcRuleC* found = nullptr;
    for (int i = start; i < rules.count(); i++) {
        pcRuleC* rule = static_cast<pcRuleC*>(rules[i]);
        // The fileset test needs no query, so it comes before the attributes are filled.
        if (!filesetHolds(rule->filesets(), fileset)) continue;
        if (rule->whereQuery()) {
            if (!filled) fill(snapshot);
            if (!evaluate(rule->whereQuery())) {
                // An SQL error is the caller's answer: a file silently
                // given no rule would look like a policy decision.
                const int code = appendSqlrcErrMsgs(rule, i);
                // Ends the search with ruleIndex at -1, so the rule that failed is not mistaken
                // for a match. Other codes count as "does not apply".
                if (code < 0) return code;
                continue;
            }
        }
        found = rule;
        ruleIndex = i;
        break;
    }
    // Zero is returned both for "no rule" and for a match without an action. ruleIndex tells the
    // two apart.
    if (!found || !found->actionQuery()) return 0;
    if (!filled) fill(nullptr);
    if (evaluate(found->actionQuery())) return 0;
    const int code = appendSqlrcErrMsgs(found, ruleIndex);
    // An action that yields no row counts as success. Any other code is returned while ruleIndex
    // still names the matched rule.
    return code == NoRow ? 0 : code;
}

int pcRulesPkg::findPlacementRule(RuleType type, int& ruleIndex, long now, const char* name,
                                  const char* path, const char* fileset, const char* pool,
                                  long creation, long modification, long access, long change,
                                  unsigned long size, unsigned long kbAllocated, unsigned int uid,
                                  unsigned int gid, unsigned int mode, const char* snapshot) {
    switch (type) {
        case StgPoolRuleType:
        case SnapPoolRuleType:
            // What is known when a file is created: no path, pool or size
            // yet, every time its creation time.
            return findRule(compiler.rules(type == StgPoolRuleType ? pcRules::SetPoolRules
                                                                   : pcRules::SnapPoolRules),
                            ruleIndex, creation, name, nullptr, fileset, nullptr, creation,
                            creation, creation, creation, 0, 0, uid, gid, mode,
                            type == SnapPoolRuleType ? snapshot : nullptr);
        case RestoreRuleType:
            // A restored file already has a history, so its real times, path, pool and sizes are
            // used, and the rules are evaluated at now instead of at the creation time.
            return findRule(compiler.rules(pcRules::RestoreRules), ruleIndex, now, name, path,
                            fileset, pool, creation, modification, access, change, size,
                            kbAllocated, uid, gid, mode, nullptr);
        // Other rule types are not placement searches. The index is cleared too, so a caller that
        // looks at it alone also sees no match.
        default: ruleIndex = -1; return -1;
    }
}

// Finds the first rule, from ruleIndex on, that applies to any file whatever its attributes. It
// never runs a query, so it needs neither an evaluation time nor a filled attr.
int pcRulesPkg::findTrueRule(const ccListVectorPV& rules, int& ruleIndex) {
    const int start = ruleIndex < 0 ? 0 : ruleIndex;
    ruleIndex = -1;
    for (int i = start; i < rules.count(); i++) {
        const pcRuleC* rule = static_cast<const pcRuleC*>(rules[i]);
        // A fileset restriction excludes some files, whatever the WHERE says.
        if (rule->filesets()) continue;
        bool unconditional = !rule->whereQuery();
        if (!unconditional) {
            // A WHERE counts as unconditional when its root function is a constant whose value is
            // boolean TRUE. A condition computed from file attributes is passed over, even if it
            // would hold for each file in practice.
            const sqlFunction* root = rule->whereQuery()->getRootFunction();
            const sqlValue* constant =
                (root && root->isConstant()) ? static_cast<const sqlValue*>(root->getResult())
                                             : nullptr;
            unconditional = constant && !constant->isNullValue() &&
                            constant->getType() == sqlValue::BooleanType &&
                            constant->getBoolean() == SQL::True;
        }
        if (unconditional) {
            ruleIndex = i;
            break;
        }
    }
    // The return value is 0 with or without a match, so the caller reads the outcome from
    // ruleIndex.
    return 0;
}

int pcRulesPkg::findTruePlacementRule(RuleType type, int& ruleIndex) {
    if (type == StgPoolRuleType) return findTrueRule(compiler.rules(pcRules::SetPoolRules), ruleIndex);
    if (type == SnapPoolRuleType)
        return findTrueRule(compiler.rules(pcRules::SnapPoolRules), ruleIndex);
    ruleIndex = -1;
    return -1;
}

int pcRulesPkg::findEncryptRule(int& ruleIndex, const char* name, const char* unused,
                                const char* fileset, long now, unsigned int uid,
                                unsigned int gid, unsigned int mode) {
    (void)unused;
    // The file is only being created: path and pool are null, the sizes are zero, and all four
    // times equal now, which is also the evaluation time.
    return findRule(compiler.rules(pcRules::SetEncryptionRules), ruleIndex, now, name, nullptr,
                    fileset, nullptr, now, now, now, now, 0, 0, uid, gid, mode, nullptr);
}

// ---- events ----

int pcRulesPkg::findEventRule(const pcERPartition& partition, Lwe_Event& event,
                              PolicyEventResult& eventResult, long now, const char* name,
                              const char* path, const char* fileset, const char* pool,
                              const vorq_iattr64& attributes, bool& filled, bool wantShow,
                              FindEventResult& result) {
    // The type is checked against MaxType before the lookup. A partition without rules for this
    // type has a null list and ends the same way.
    const pcRulesforEvent* list =
        event.getType() > Lwe_Event::MaxType ? nullptr : partition.eventList(event.getType());
    if (!list) return NoEventRules;
    // filled belongs to findEventRules and is shared by reference, so one attribute copy serves
    // all partitions of the event, including the second attempt for an open.
    auto fill = [&]() {
        if (filled) return;
        attr.set(attributes, name, path, fileset, pool, false);
        filled = true;
    };
    const bool regular = S_ISREG(attributes.ia_mode);
    int rc = 0;
    pcEventRule* found = nullptr;
    for (int i = 0; i < list->count(); i++) {
        pcEventRule* rule = list->at(i);
        if (!regular && !rule->directoriesPlus()) continue;
        // Pools are compared by name alone here. The migrated flag and group members of the
        // candidate search play no part.
        if (!rule->fromPool().isEmpty() && !sameText(rule->fromPool().c_str(), pool)) continue;
        if (!filesetHolds(rule->filesets(), fileset)) continue;
        bool holds = true;
        if (rule->whenQuery()) holds = evaluate(rule->whenQuery());
        if (holds && rule->whereQuery()) {
            fill();
            holds = evaluate(rule->whereQuery());
        }
        if (holds) {
            found = rule;
            // This is the rule's position among all event rules of the policy, as set by
            // build_lists, not its position in this partition's list.
            result.eventRuleNumber = rule->eventRuleNumber;
            rc = 0;
            break;
        }
        const int code = appendSqlrcErrMsgs(rule, i);
        if (code == NoRow) continue;
        if (code < 0) return code;
        rc = code;
    }
    if (!found) return rc;

    // The context lives on this stack frame and is visible to the database just while the action
    // and the show run. No return may be added between here and the reset below, or db would keep
    // a pointer to a dead object.
    pcEvent context{&event, &eventResult, now, name, path};
    db.setEventPtr(&context);
    bool actionOk = true;
    if (found->actionQuery()) {
        fill();
        // The outcome is kept apart from rc, since acceptance depends on the action alone: a
        // failing show changes rc but does not turn an accepted event into a refused one.
        actionOk = evaluate(found->actionQuery());
        if (actionOk) {
            result.action = found->actionQuery()->getColumnValue(0);
        } else {
            const int code = appendSqlrcErrMsgs(found, result.eventRuleNumber);
            if (code != NoRow) rc = code;
        }
    }
    if (wantShow && found->showQuery()) {
        fill();
        if (evaluate(found->showQuery())) {
            result.show = found->showQuery()->getColumnValue(0);
        } else {
            const int code = appendSqlrcErrMsgs(found, result.eventRuleNumber);
            if (code != NoRow) rc = code;
        }
    }
    db.setEventPtr(nullptr);
    // A matched rule without an action accepts by matching. With an action, it must have run and
    // its value must pass accepts: an action giving 5 accepts, one giving 0 refuses, and one that
    // failed refuses.
    result.accepted = !found->actionQuery() || (actionOk && accepts(result.action));
    return rc;
}

// Asks the partitions in the order build_lists sorted them, lowest priority number first, and
// records one result for each one asked. accepted combines their answers.
int pcRulesPkg::findEventRules(FindEventResultsVec& results, Lwe_Event& event,
                               PolicyEventResult& eventResult, long now, const char* name,
                               const char* path, const char* fileset, const char* pool,
                               const vorq_iattr64& attributes, bool& accepted) {
    accepted = false;
    const auto& partitions = compiler.partitions();
    if (partitions.count() == 0) return NoEventRules;
    setEvaluationTime(now);
    bool filled = false;
    for (int p = 0; p < partitions.count(); p++) {
        const pcERPartition& partition = *partitions.at(p);
        // The result starts with rule number -1 and null values, and findEventRule leaves those
        // alone when nothing matches. The tests below rely on that.
        FindEventResult r{partition.targetName().c_str(), partition.priority(), partition.veto(),
                          0, -1, nullptr, nullptr, false};
        r.rc = findEventRule(partition, event, eventResult, now, name, path, fileset, pool,
                             attributes, filled, results.wantShow, r);
        // An OPEN that found no rule, or failed with a negative code, gets a second try in the
        // same partition as the more specific read or write open.
        if ((r.eventRuleNumber < 0 || r.rc < 0) && event.getType() == Lwe_Event::OPEN) {
            // Either of the two flag bits selects OPEN_WRITE. For example, flags 0x200 give
            // OPEN_WRITE and flags 0 give OPEN_READ.
            const int alternative = (event.getOpenFlags() & (0x2 | 0x200)) ? Lwe_Event::OPEN_WRITE
                                                                            : Lwe_Event::OPEN_READ;
            if (partition.eventList(alternative)) {
                // findEventRule picks its list by the event's type, so the type is switched for
                // this one call. It is set back afterwards, so that the next partition starts from
                // OPEN again and the caller's event is unchanged.
                event.setType(alternative);
                // Leftovers of the first try must go, or a second try without a match would appear
                // to have one. filled is not reset, because the attributes are still those of this
                // file.
                r.eventRuleNumber = -1;
                r.action = r.show = nullptr;
                r.accepted = false;
                r.rc = findEventRule(partition, event, eventResult, now, name, path, fileset,
                                     pool, attributes, filled, results.wantShow, r);
                event.setType(Lwe_Event::OPEN);
            }
        }
        // Stored before any of the exits below, so the caller also sees the partition that failed
        // or vetoed.
        results.results.push_back(r);
        if (r.eventRuleNumber >= 0) results.applied++;
        // Any other nonzero code, positive ones included, ends the walk and goes to the caller.
        // Later partitions are not asked.
        if (r.rc != 0 && r.rc != NoEventRules) return r.rc;
        // Acceptance does not stop the walk, because a later partition may still veto.
        if (r.accepted) {
            accepted = true;
            continue;
        }
        // A veto partition that answers without accepting overrides earlier acceptances. If
        // priority 1 accepts and priority 2 vetoes, the result is false and priority 3 is never
        // asked. Having rules of which none matched is enough for a veto, but a partition with no
        // list for the event gives NoEventRules and cannot veto.
        if (partition.veto() && r.rc == 0) {
            accepted = false;
            return 0;
        }
    }
    return 0;
}
