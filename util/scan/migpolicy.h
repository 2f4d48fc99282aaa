// MigPolicyMTDR: the evaluation visitor. Its constructor compiles the
// policy, builds the model of the policy's EXTERNAL POOL, GROUP POOL and
// EXTERNAL LIST definitions and binds every candidate rule to a candidate
// kind and a target id; visit matches one file against every rule list and
// writes one candidate record per matching list; reEval checks a prepared
// record again before it is executed; stats_printf prints the run summary.
#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "pc/fc/ccvectorpv.h"
#include "pc/pcrules.h"
#include "tasking/lockthing.h"
#include "util/cand/pdrdisplay.h"
#include "util/cand/pdrstream.h"
#include "util/scan/mtdr.h"
#include "util/scan/poolmodel.h"
#include "util/xam/ixam.h"
#include "util/xam/snapidmap.h"

// Run settings of the evaluation read here: --irule0 (the policy hash is 0)
// and the test processing mode (-I test: set requests are not sent).
extern bool policyHashZero;
extern bool testProcessingMode;

struct FileIdentity;

// A replacement of the in-place actions of the execution: tests install a
// recording one. Without one, the visitor's own actions run.
class MigExecutor {
public:
    virtual ~MigExecutor();
    virtual int migrate(const char* path, const char* toPool, unsigned long flags, bool moveNow, int ruleIndex) = 0;
    virtual int remove(const char* path, unsigned long flags) = 0;
    virtual int encryptChange(const char* path, const char* fromKey, const char* toKey) = 0;
};

// The record writer of the archive processing mode.
class ArchWriter {
public:
    virtual ~ArchWriter();
    virtual int record(const vorq_iattr64& attrs, const char* path, int ruleXorHash, UInt64 kb,
                       const char* poolName, double weight, const char* show) = 0;
    virtual int close(int rc) = 0;
};

struct RuleStats {
    UInt64 hits = 0, kbHit = 0, chosen = 0, premig = 0, comanaged = 0, kbChosen = 0, kbPremig = 0,
           kbComanaged = 0, kbIll = 0, kbPremigIll = 0, kbComanagedIll = 0;
};

class MigPolicyMTDR : public FindlsMTDR, public PdrPolicyView {
public:
    MigPolicyMTDR(const char* path, const char* policyText, const char* policyFile, long evalTime, PoolMap& pools,
                  UInt32 displayFlags, PDRWriterAB* writer, bool writeAll, bool warnings, bool shared);
    ~MigPolicyMTDR() override;

    const char* className() const override { return "MigPolicyMTDR"; }
    int errors() override;
    int visit(unsigned long long ino, unsigned long long gen, unsigned short type, const char* name,
              const char* dirpath, TACS* ctx) override;
    int close(int rc) override;
    const ccListVectorPV* getXAMnameList(bool& computed) override;

    void populateXPoolMap(bool report);
    int testEXECs();
    int reEval(PDRal& record, const char* path, TACS* ctx);
    void reEvalSkipMsg(int code, const PDRal& record, const char* path);
    int fmt_rule(fcString& text, int ruleIndex, bool full);
    void stats_printf(FILE* stream, PoolMap& pools);

    // The in-place actions (util/run/exec/execactions.cpp): 0, 2 for a file
    // skipped or gone, else a system errno. With expect, the object found at
    // path must be the one the scan recorded, or the file counts as gone. An
    // installed executor takes the calls instead (tests).
    int execMigrate(const char* path, const char* toPool, unsigned long flags, bool moveNow, int ruleIndex,
                    const FileIdentity* expect = nullptr);
    int execDelete(const char* path, unsigned long flags, const FileIdentity* expect = nullptr);
    int execEncryptChange(const char* path, const char* fromKey, const char* toKey,
                          const FileIdentity* expect = nullptr);
    static MigExecutor* executor;

    // The display interface of the test writers.
    int ruleCount() const override { return nRules; }
    UInt32 policyHash() const override { return hash; }
    int ruleType(int r) const override;
    int ruleKind(int r) const override;
    int rulePoolIndex(int r) const override;
    const char* ruleTo(int r) const override;
    const char* ruleFromKey(int r) const override;
    const char* ruleCompress(int r) const override;
    const char* ruleShowLabel(int r) const override;
    const char* groupPoolMember(int r, int position) const override;

    pcMigrateRule* rule(int i) const;
    UInt32 ruleClass(int i) const;
    int classCount() const { return classes.count(); }
    UInt32 classAt(int i) const { return static_cast<UInt32>(reinterpret_cast<uintptr_t>(classes[i])); }
    XPool* xpool(int id) const { return id >= 0 && id < xpTable.count() ? static_cast<XPool*>(xpTable[id]) : nullptr; }

    fcString root_;
    const char* policyText;
    long evalTime;
    PoolMap& poolMap;
    UInt32 dispFlags;
    PDRWriterAB* writer;
    ArchWriter* archWriter;
    bool writeAll;
    bool shared;
    Int32 loadRc;
    fcString signature;
    UInt32 hash;
    pcPolicyMig pkg;
    iXAM* xam;
    iSnapIdMap* snapMap;
    MutexThing evalLock;
    MutexThing statsLock;
    // With the shared flag: keeps one object's group of records together in
    // the candidate writer (writeA/writeB from the first record to the last).
    MutexThing writeLock;
    RuleStats* stats;
    Int32 nRules;
    UInt64 noRule;
    fcString occName[2];
    double occPct[2];
    XPoolMap xpMap;
    XPoolMap xlMap;
    ccListVectorPV xpTable;
    Int32 firstGroupId;
    Int32 firstListId;
    ccListVectorPV classes;
    gMLRuleCallback callback;

    // Per-file text buffers: the SHOW text holds at most kShowTextMax - 1
    // bytes (escaped at most twice that, within a candidate line's SHOW
    // limit), a display text at most kDisplayTextMax - 1 characters.
    static constexpr int kShowTextMax = 16384;
    static constexpr int kDisplayTextMax = 1024;

private:
    std::vector<int> noExecWarned;
    // Per rule: bit 1 once its SHOW text was cut, bit 2 once its display
    // text was cut (each is reported once).
    std::unique_ptr<std::atomic<unsigned char>[]> cutWarned;
    // Reports the first cut of a rule's SHOW text (what 1) or display text
    // (what 2).
    void reportCut(int ruleIndex, unsigned char what);
    // Occupancy of a pool from the two-entry cache or the pool map.
    double poolOccupancy(const char* poolName);
    // Names of the object's pool and fileset ("%u" when unknown).
    void objectNames(TACS* ctx, const vorq_iattr64& a, char* pool, char* fset);
    void bindRules(bool warnings);
    void display(const char* prefix, const char* path, TACS* ctx, const vorq_iattr64* a, const char* text,
                 unsigned long long ino);
};
