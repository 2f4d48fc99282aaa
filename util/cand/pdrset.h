// The candidate set: record count and KB totals of the candidates of one rule
// and one resource (a pool id, or a quota owner) inside a partition, and the
// ordered map from (rule index, resource) to such sets. Plain value types,
// used by one thread at a time.
#pragma once

#include <map>

#include "classes/basic/zbasetypes.h"

// Key of a set: rule index (-2 for records naming no rule of the policy),
// then the resource id; ordered by rule index, then resource, ascending.
struct iRuleIresource {
    Int32 iRule;
    UInt32 rsrcId;
    bool operator<(const iRuleIresource& o) const { return iRule != o.iRule ? iRule < o.iRule : rsrcId < o.rsrcId; }
    bool operator==(const iRuleIresource& o) const { return iRule == o.iRule && rsrcId == o.rsrcId; }
};

class PoolMap;
class pcPolicyMig;

class PdrSet {
public:
    // A new set: undecided, rule -3, resource -2, every total 0, the
    // decision's rule type and kind -2.
    PdrSet();

    // Adds the other set's counts when both have the same rule and resource:
    // the decision becomes undecided, the answer the new record count (as
    // 32-bit); otherwise -1 and nothing changes.
    int combine(const PdrSet& other);

    // Decides the whole set against the working pool map (which it updates
    // for the sets it takes) and the compiled policy; stores and answers the
    // code: -3 not decidable by sets, -2 bad rule, -1 none, 0 undecided, 1 all,
    // 2 undecided in the premigrate range, 3 all premigrated, 5 all already
    // co-managed, 6 quota-measured LIST, 7 into a group pool.
    int decide(PoolMap& pools, pcPolicyMig& policy);

    Int32 dc;
    Int32 iRule;
    UInt32 rsrcId;
    UInt32 stubsz;
    UInt64 npdrs;
    UInt64 kb_allocated;
    UInt64 kb_from;
    UInt64 kb_to;
    UInt64 kb_ill;
    UInt64 kb_cmg;
    UInt64 n_cmg;
    UInt64 n_rmg;
    Int32 ruleType;
    Int32 kind;
};

class MapRRPdrSet : public std::map<iRuleIresource, PdrSet> {
public:
    // Advances it; with class-1 assertions on, checks that keys ascend.
    void next(iterator& it);
    // Merges the other map: sets under equal keys are added, the others'
    // keys copied in.
    void combine(MapRRPdrSet& other);
};
