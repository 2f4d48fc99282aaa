// The rule package's read-side accessors: counts, names and settings of the
// compiled rules by kind and index, the encryption-specification bindings,
// and the database hooks the extended SQL functions use.
#include <cstdlib>
#include <cstring>

#include "pc/pcrules.h"

namespace {

const char* textOrEmpty(const fcString& s) { return s.c_str(); }

}  // namespace

// ---- placement rules ----

namespace {

// Maps a placement kind to the compiler's list for it. Other kinds give null, which the accessors
// below turn into -1, -1.0 or a null pointer.
const ccListVectorPV* placementVector(const pcRules& rules, RuleType type) {
    switch (type) {
        case StgPoolRuleType: return &rules.rules(pcRules::SetPoolRules);
        case RestoreRuleType: return &rules.rules(pcRules::RestoreRules);
        case SnapPoolRuleType: return &rules.rules(pcRules::SnapPoolRules);
        default: return nullptr;
    }
}

// The list holds untyped entries, so the cast relies on each of the three lists holding pcRuleC
// objects. Only the type is checked here: the index goes to the list as it is and must lie between
// 0 and placementRuleCount(type) - 1.
const pcRuleC* placementRule(const pcRules& rules, RuleType type, int i) {
    const ccListVectorPV* v = placementVector(rules, type);
    return v ? static_cast<const pcRuleC*>((*v)[i]) : nullptr;
}

}  // namespace

int pcRulesPkg::placementRuleCount(RuleType type) {
    const ccListVectorPV* v = placementVector(compiler, type);
    // -1 marks a type without a list, so a caller can tell it from a list with no rules, which
    // gives 0.
    return v ? v->count() : -1;
}

const char* pcRulesPkg::placementRuleName(RuleType type, int i) {
    const pcRuleC* r = placementRule(compiler, type, i);
    return r ? r->ruleNameText() : nullptr;
}

const char* pcRulesPkg::placementRulePoolName(RuleType type, int i) {
    const pcRuleC* r = placementRule(compiler, type, i);
    return r ? textOrEmpty(r->targetName()) : nullptr;
}

int pcRulesPkg::placementRuleDataReplicas(RuleType type, int i) {
    const pcRuleC* r = placementRule(compiler, type, i);
    return r ? r->dataReplicas() : -1;
}

int pcRulesPkg::placementRuleMetadataReplicas(RuleType type, int i) {
    const pcRuleC* r = placementRule(compiler, type, i);
    return r ? r->metadataReplicas() : -1;
}

double pcRulesPkg::placementRuleToLimit(RuleType type, int i) {
    const pcRuleC* r = placementRule(compiler, type, i);
    return r ? r->limit() : -1.0;
}

// The caller owns buffer, which must be null or come from malloc or realloc, and frees it in the
// end. The same buffer can serve call after call; it is resized to fit each non-empty options
// text.
char* pcRulesPkg::placementRuleOpts(RuleType type, int i, char*& buffer) const {
    // Types other than the two pool kinds read the restore rules here, so an unlisted type does
    // not lead to null as it does in the accessors above.
    const pcRuleC* r = placementRule(compiler, type == StgPoolRuleType || type == SnapPoolRuleType
                                                   ? type
                                                   : RestoreRuleType,
                                     i);
    if (r && !r->options().isEmpty()) {
        const size_t n = size_t(r->options().length());
        // The result goes into a separate variable because a failed realloc leaves the old block
        // allocated; buffer still points to it and the caller can still free it. The extra byte is
        // for the terminator: options of 5 characters take 6 bytes.
        char* grown = static_cast<char*>(std::realloc(buffer, n + 1));
        if (!grown) return nullptr;
        std::memcpy(grown, r->options().c_str(), n + 1);
        buffer = grown;
        return buffer;
    }
    // Without options an existing buffer becomes the empty string, so text from an earlier call
    // cannot be taken for this rule's. A null buffer stays null and nothing is allocated.
    if (buffer) {
        buffer[0] = '\0';
        return buffer;
    }
    return nullptr;
}

// ---- events, candidate rules, pools ----

int pcRulesPkg::eventRuleCount() { return compiler.rules(pcRules::EventRules).count(); }

const char* pcRulesPkg::eventRuleName(int i) {
    return static_cast<const pcRuleB*>(compiler.rules(pcRules::EventRules)[i])->ruleNameText();
}

// The event's name is kept as the rule's target name, the same field that holds the pool name in
// pool rules.
const char* pcRulesPkg::eventName(int i) {
    return static_cast<const pcRuleB*>(compiler.rules(pcRules::EventRules)[i])->targetName().c_str();
}

// The mig accessors share one numbering, the position in numberedRules(), which is separate from
// the per-kind indexes used elsewhere here. migRuleType tells which kind of rule stands at a
// number.
int pcRulesPkg::migRuleCount() { return compiler.numberedRules().count(); }
const char* pcRulesPkg::migRuleName(int n) { return compiler.numberedRules().at(n)->ruleNameText(); }
const char* pcRulesPkg::migFromPoolName(int n) {
    return compiler.numberedRules().at(n)->fromPool().c_str();
}
double pcRulesPkg::migThreshHi(int n) { return compiler.numberedRules().at(n)->threshHigh(); }
int pcRulesPkg::migRuleType(int n) { return int(compiler.numberedRules().at(n)->ruleType()); }

int pcRulesPkg::externalPoolCount() { return compiler.rules(pcRules::ExternalPoolRules).count(); }
const char* pcRulesPkg::externalPoolName(int i) {
    return static_cast<const pcRuleB*>(compiler.rules(pcRules::ExternalPoolRules)[i])
        ->targetName()
        .c_str();
}
int pcRulesPkg::groupPoolCount() { return compiler.rules(pcRules::GroupPoolRules).count(); }
const char* pcRulesPkg::groupPoolName(int i) {
    return static_cast<const pcRuleB*>(compiler.rules(pcRules::GroupPoolRules)[i])
        ->targetName()
        .c_str();
}

// ---- database hooks ----

sqlXattrMap* pcRulesPkg::setXAMptr(sqlXattrMap* map) { return db.setXAMptr(map); }
sqlSnapidMap* pcRulesPkg::setSnapidMptr(sqlSnapidMap* map) { return db.setSnapidMptr(map); }
void pcRulesPkg::setVirtPosixFactory(VirtPosix* (*factory)()) { db.setVirtPosixFactory(factory); }

// ---- encryption ----

namespace {

// Choice rules and specification rules sit in two lists with their own indexes, so an i meant for
// the encryptChoice calls must not be passed to the encryptSpec calls.
pcEncryptChoiceRule* choiceRule(pcRules& rules, int i) {
    return static_cast<pcEncryptChoiceRule*>(rules.rules(pcRules::SetEncryptionRules)[i]);
}

pcEncryptSpecRule* specRule(pcRules& rules, int i) {
    return static_cast<pcEncryptSpecRule*>(rules.rules(pcRules::EncryptionSpecRules)[i]);
}

}  // namespace

int pcRulesPkg::encryptSpecRuleCount() { return compiler.rules(pcRules::EncryptionSpecRules).count(); }
int pcRulesPkg::encryptChoiceRuleCount() { return compiler.rules(pcRules::SetEncryptionRules).count(); }
const char* pcRulesPkg::encryptChoiceRuleName(int i) { return choiceRule(compiler, i)->ruleNameText(); }
int pcRulesPkg::encryptChoiceSpecCount(int i) { return choiceRule(compiler, i)->specCount(); }
int pcRulesPkg::encryptChoiceSpecIdx(int i, int j) { return choiceRule(compiler, i)->specIndex(j); }

const char* pcRulesPkg::encryptChoiceSpecName(int i, int j) {
    const pcObjIdList* names = choiceRule(compiler, i)->specNames();
    // Only j is checked; i must be valid. With two names, j of 0 or 1 gives a name and 2 gives
    // null, as does a rule that has no name list.
    return (names && j >= 0 && j < names->count()) ? names->at(j)->c_str() : nullptr;
}

// Stores the index that encryptChoiceSpecIdx(i, j) reads; both hand j to the rule unchecked at
// this level.
void pcRulesPkg::setJthSpecIdxOnIthRule(int i, int j, int index) {
    choiceRule(compiler, i)->setSpecIndex(j, index);
}

const void* pcRulesPkg::encryptSpecPolicy(int i) {
    const pcEncryptionPolicy* p = specRule(compiler, i)->encryptionPolicy();
    // Gives the policy's payload, not the policy object. Null can mean that no policy is attached
    // or that its payload is null.
    return p ? p->payload : nullptr;
}

const char* pcRulesPkg::encryptSpecRuleName(int i) { return specRule(compiler, i)->ruleNameText(); }
const char* pcRulesPkg::encryptSpecSpec(int i) { return specRule(compiler, i)->targetName().c_str(); }
const char* pcRulesPkg::encryptSpecAlgo(int i) { return specRule(compiler, i)->algo().c_str(); }
const char* pcRulesPkg::encryptSpecCombine(int i) { return specRule(compiler, i)->combine().c_str(); }
const char* pcRulesPkg::encryptSpecWrap(int i) { return specRule(compiler, i)->wrap().c_str(); }

int pcRulesPkg::encryptSpecKeyCount(int i) {
    const pcObjIdList* keys = specRule(compiler, i)->keys();
    // A rule without a key list counts as having no keys, so a loop bounded by this count never
    // asks for a name.
    return keys ? keys->count() : 0;
}

const char* pcRulesPkg::encryptSpecKeyName(int i, int j) {
    const pcObjIdList* keys = specRule(compiler, i)->keys();
    return (keys && j >= 0 && j < keys->count()) ? keys->at(j)->c_str() : nullptr;
}

int pcRulesPkg::setEncryptionPolicy(int i, const pcEncryptionPolicy* policy) {
    return specRule(compiler, i)->setEncryptionPolicy(policy);
}

void pcRulesPkg::addToGCList(pcEncryptionPolicy* policy) {
    // Null is ignored. setEncryptionPolicy above only passes the pointer to the rule, so handing a
    // policy to the compiler's tracking is a separate call.
    if (policy) compiler.track(policy);
}
