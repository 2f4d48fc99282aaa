// What the candidate partitions and the partition writers read of the run's
// evaluation visitor: the rule count, the policy hash that masks the rule
// field of candidate records, the file-system name and the root path, and
// the rule classes of the policy. The visitor implements it; tests use a
// small table of their own.
#pragma once

#include <vector>

#include "classes/basic/zbasetypes.h"

class MigPolicyMTDR;

class PdrPolicyInfo {
public:
    virtual ~PdrPolicyInfo();
    virtual int ruleCount() const = 0;
    virtual UInt32 policyHash() const = 0;
    virtual const char* fsName() const = 0;
    virtual const char* rootPath() const = 0;
    // Every rule class of the policy, ascending.
    virtual void classList(std::vector<unsigned>& classes) const = 0;
    // The evaluation visitor whose compiled rules decide sets and whose
    // statistics receive the decisions; none in a table of tests.
    virtual MigPolicyMTDR* evalVisitor() const { return nullptr; }

    // The rule index of a record's rule field: -1 stays -1, anything below it
    // or at or above the rule count is -2.
    int decodeRule(UInt32 ruleField) const {
        Int32 r = static_cast<Int32>(ruleField ^ policyHash());
        if (r == -1) return -1;
        return (r < -1 || r >= ruleCount()) ? -2 : r;
    }
};
