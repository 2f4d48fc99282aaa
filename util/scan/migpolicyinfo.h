// What the candidate partitions and the class-split writer read of the
// evaluation visitor, served by the visitor itself. The file-system name is
// the run's (the device the run control resolved), given at construction.
#pragma once

#include <string>

#include "util/cand/pdrpolicyinfo.h"
#include "util/scan/migpolicy.h"

class MigPolicyInfo : public PdrPolicyInfo {
public:
    MigPolicyInfo(MigPolicyMTDR& visitor, const char* fsName) : v(visitor), fs(fsName ? fsName : "") {}
    int ruleCount() const override { return v.ruleCount(); }
    UInt32 policyHash() const override { return v.policyHash(); }
    const char* fsName() const override { return fs.c_str(); }
    const char* rootPath() const override { return v.root(); }
    void classList(std::vector<unsigned>& out) const override {
        out.clear();
        for (int k = 0; k < v.classCount(); k++) out.push_back(v.classAt(k));
    }
    MigPolicyMTDR* evalVisitor() const override { return &v; }

private:
    MigPolicyMTDR& v;
    std::string fs;
};
