// The bucketed inode scan. After the distributed walk every agent has written
// its path-inode lists split into buckets; each bucket then becomes one slip
// of type "BISnProto". A helper that runs it sorts the bucket's lists of all
// agents together (sort -u: a directory walked twice after a recovery is
// evaluated once), scans those inodes with its worker thread's own copy of
// the evaluation visitor and writes the bucket's candidate list. The master
// (BISMaster, bismaster.h) counts finished buckets, retries failed ones and
// adds up the statistics and per-rule hits.
//
// Files, in the run's shared work directory: PIL.<k>.<agent> (path lists of
// bucket k), pil-merr.<k> (the sort's errors), PTM.<k>.<helper> (a try's
// candidate list, exact choice) and PWL.<k> (the bucket's list; with the fast
// or best choice PWL.<k>.<class hex> per candidate class).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "pc/fc/fcstring.h"
#include "tasking/lockthing.h"
#include "util/run/bisstat.h"
#include "util/run/vqbslip.h"
#include "util/scan/migpolicy.h"

class BISnSlip;
class VQBSMasterState;
class VQBSProtoReader;
class VQBSpolicyClone;

// Where the bucket files lie; by default the run's shared names.
struct BucketFileNames {
    fcString pil;      // "<dir>/PIL."
    fcString pilMerr;  // "<dir>/pil-merr."
    fcString ptm;      // "<dir>/PTM."
    fcString pwl;      // "<dir>/PWL."
    // The run's names (runsettings).
    static BucketFileNames ofRun();
    // Bucket k's names.
    fcString pattern(unsigned k) const;  // the fixed part of PIL.<k>.*, without the "*"
    fcString errFile(unsigned k) const;
    fcString temp(unsigned k, unsigned helper) const;
    fcString list(unsigned k) const;
};

class BISnProto : public CondyThing {
public:
    // visitor: the helper's evaluation visitor (none on the master).
    explicit BISnProto(MigPolicyMTDR* visitor = nullptr);
    ~BISnProto() override;
    BISnProto(const BISnProto&) = delete;
    BISnProto& operator=(const BISnProto&) = delete;

    // The helper's connection; its index, once set, names this helper's
    // files. Null: the set index does.
    void set_connection(VQBSProtoReader* c);
    // Without a connection (in-process helpers) the index is set directly.
    void set_helper_index(int index);
    // The helper index, all ones when there is none.
    UInt32 stat_id() const;

    // Helper: scans one bucket with the thread's visitor copy; 0 or an error.
    int iscan_bucket(ThreadThing& thread, BISnSlip& slip, VQBSpolicyClone* clone);

    // Master: the slip state that bucket slips are posted to (again).
    void set_poster(VQBSMasterState* state);
    // Master: posts a slip (again) to the slip state, keeping its bucket
    // number and its tries; 0 when the state took it (the slip is then no
    // longer the caller's, also when its line could not be written: it
    // stays with its connection and comes back when that connection ends),
    // 22 when there is no state to post to (the slip stays the caller's).
    int post_again(ThreadThing& thread, VQBSlip* slip);
    // Master: completes a slip's bucket (counts, statistics, hits) and wakes
    // the poster; a bucket that failed for good first gets its empty list.
    void complete(ThreadThing& thread, BISnSlip& slip, bool failedForGood);
    // Master: the buckets that failed three times (the scan is incomplete).
    unsigned failed_buckets();
    // Master: the per-helper records and the totals on the debug stream.
    void dump_stats(FILE* f);

    // The prototype slip registered under "BISnProto"; made once.
    static BISnSlip* m_bisnSlipProto;
    static BISnSlip& slipProto();
    static void registr(VQBSFactoryRegistrar& reg);

    UInt32 completed;
    VQBSProtoReader* connection;
    MigPolicyMTDR* visitor;
    BISStat totals;
    std::vector<RuleHits> hits;
    std::map<UInt32, std::unique_ptr<BISStat>> perHelper;
    // The policy's rule count: a reported hit vector may not be longer.
    Int32 ruleCount;
    BucketFileNames names;
    Int32 helperIndex;
    UInt32 failedBuckets;
    VQBSMasterState* poster;  // master: where slips are posted; none on helpers
};

class BISnSlip : public VQBSlip, public VQBSlipFactory {
public:
    // A null protocol object: the prototype's.
    explicit BISnSlip(BISnProto* proto = nullptr);
    ~BISnSlip() override;

    VQBSlip* newVQBSlip() override;
    // A bucket slip's line carries no parameters.
    int write_req_parms(WorkFile& file) override;
    int read_req_parms(WorkFile& file) override;
    int write_result(WorkFile& file) override;
    int read_result(WorkFile& file) override;
    void execute(ThreadThing& thread, VQBSthreadResource*& resource) override;
    // Master: retries a failed bucket twice, then reports it; completes the
    // bucket and deletes the slip.
    int callback(ThreadThing& thread) override;

    BISStat bucketStat;
    BISStat helperStat;
    std::vector<RuleHits> ruleHits;
    Int32 tries;
    BISnProto* proto;
};

// One worker thread's own copy of the helper's evaluation visitor, compiled
// once and kept for every later bucket on that thread.
class VQBSpolicyClone : public VQBSthreadResource, public MigPolicyMTDR {
public:
    explicit VQBSpolicyClone(MigPolicyMTDR& source);
    ~VQBSpolicyClone() override;
    const char* resourceType() const override;
    const char* className() const override { return "VQBSpolicyClone"; }

    // Clears the per-bucket counters: hits and KB hit of every rule, the
    // no-rule count and the error count.
    void clear_bucket_counts();

    MigPolicyMTDR* source;  // the visitor it copies
};
