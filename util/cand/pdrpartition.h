// PdrPartition: candidate records of one rule class in one file or in a
// numbered series of files, with the statistics that let the approximate
// choice decide it unread: a weight sample and per (rule, pool) totals. The
// partition writers fill the statistics record by record (collect_stats);
// write stores them as one text line beside the records. One thread at a time;
// only the name counter is process-wide.
#pragma once

#include <cstdio>
#include <list>

#include "pc/fc/fcstring.h"
#include "tasking/cleanable.h"
#include "util/cand/pdrpolicyinfo.h"
#include "util/cand/pdrset.h"
#include "util/cand/sample.h"

class MigPolicyMTDR;
class PDRal;
class PoolMap;
struct RuleStats;
class ThreadThing;
class VQBSMasterState;
class StatCounter;
class StringSeq;
class WorkFile;

class PdrPartition : public virtual Cleanable2 {
public:
    // Empty and undecided, single-file; name null: a generated name (prefix
    // and the next value of the process-wide partition counter).
    PdrPartition(PdrPolicyInfo* mtdr, const char* prefix, unsigned sampleSize, bool ownsFiles, const char* name);
    // Empty, with the other's prefix, policy, counter and sample capacity.
    PdrPartition(PdrPartition& other, bool ownsFiles, const char* name);
    ~PdrPartition() override;
    PdrPartition(const PdrPartition&) = delete;
    PdrPartition& operator=(const PdrPartition&) = delete;

    const char* className() const override { return "PdrPartition"; }
    const char* instanceName() const override { return diagName(); }
    // At exit: a single-file partition that owns its files removes them.
    int cleanup() override;

    // The records lie in the files name.N.suffix, N = first + i * step.
    void setNumbered(const char* suffix, int first, int count, int step);
    // A new sequence of the file names, owned by the caller.
    StringSeq* get_StringSeq(bool) const;
    // The partition's own sequence, made on first use, rewound on each call.
    StringSeq* get_StringSeq();
    const char* diagName() const;
    // The statistics file name of numbered file i (a single file: name.stat).
    void statNameAt(int i, fcString& out) const;

    // The set of a key through the cache of the two sets used last; a
    // missing key gets a new, undecided set.
    PdrSet& findSet(const iRuleIresource& key);
    void clearSetCache();
    // Adds one written record to the statistics.
    void collect_stats(PDRal& record);

    // The statistics line on an open work file: 0 or the first write error.
    int write(WorkFile& file);
    // The statistics file: written under statName.tc<tag>, synced, closed and
    // then renamed to statName (null: name.stat, and the statistics files go
    // with the data files).
    int write(const char* statName, unsigned tag, bool exitOnError);

    // Reads one statistics line into this partition: 0 or the error code (a
    // malformed element reports its service index). A text whose sample size
    // differs from this partition's is refused.
    int read(WorkFile& file);
    // The statistics file (null: name.stat, and the statistics files go with
    // the data files), opened for reading and read.
    int read(const char* statName, bool exitOnError);
    // The readable form of the partition.
    void dump(FILE* out);
    // Self-check after a split (debug stream): the pieces combined, and this
    // partition's statistics written to <diagnostic name>.test_io and read back.
    void test_combine(std::list<PdrPartition*>& pieces);

    // Decides every set against map (in key order), applying each decision
    // to it; a set that cannot be decided whole ends the walk with its code
    // and undoes what the sets before it applied. Answers the partition's
    // code: -1 skip, 1 all, 3 all premigrated, 4 partial, or the set's code.
    int decide(PoolMap& map, bool unused);
    // The word of a decision code ("all", "split", ...); null for others.
    static const char* decisionWord(int code);
    // Adds the decided sets' counts to the statistics of their rules (with
    // hits, also the hit count and KB). 0.
    int addStats(RuleStats* stats, bool hits);
    // Copies the records of sets decided 1 to chosen and of sets decided 3
    // to premig; only the two record counts are set. 0 or the first error.
    int filter_by_PdrSets(PdrPartition& chosen, PdrPartition& premig);
    // The exact choice over the records (sorted first unless the sampled
    // weights are all equal) against map: chosen records to chosen,
    // premigrations to premig. 0 or the choice's error.
    int filter_by_pdrscan(PdrPartition& chosen, PdrPartition& premig, PoolMap& map, bool hits);
    // Decides the work list partition by partition, splitting or filtering
    // what cannot be decided whole, moving premigrations to premig; the
    // caller's map receives the predicted occupancy. 0.
    static int refine(ThreadThing& thread, VQBSMasterState* master, MigPolicyMTDR& visitor,
                      std::list<PdrPartition*>& work, std::list<PdrPartition*>& premig, PoolMap& map, bool hits);

    // Merges the other's sample and sets into this partition, undecided.
    void combine(PdrPartition& other);
    // A numbered partition's statistics from its files' statistics files
    // (marked for removal with them when markStats): 0, 42 for a single-file
    // partition or no files, or the read error.
    int combine(bool markStats);

    // Splits into pieces of about equal record counts; a partition of
    // several files gives one piece per file instead. 0 or the first error.
    int split_by_counting(std::list<PdrPartition*>& pieces, unsigned n);
    // Splits into weight ranges between sampled boundaries, highest first:
    // records from in (null: this partition's files); pieces written to the
    // names of out with their statistics (tag: the temporary names), or
    // without out to new partitions appended to pieces.
    int split_by_weights(std::list<PdrPartition*>* pieces, unsigned n, StringSeq* in, StringSeq* out,
                         unsigned tag);
    // The same with the files shared out among npar idle slip receivers as
    // weight-split slips; locally without a master or receivers.
    int split_by_weights_par(ThreadThing& thread, VQBSMasterState* master, std::list<PdrPartition*>& pieces,
                             unsigned n, unsigned npar);
    // Cuts the distinct list to at most n - 1 boundaries, descending, with
    // the end mark after them; answers the boundary count.
    int prepare_boundaries(unsigned n);
    // The piece of a weight: the first boundary it reaches, else the last.
    static int piece_of(const double* bounds, int count, double w);

    // The partition counter's next value (the first is 1).
    static unsigned long nextPartitionNumber();
    // Takes n numbers in one step: they are the answer + 1 ... answer + n.
    static unsigned long reservePartitionNumbers(unsigned long n);

    Int32 dc;
    fcString name;
    fcString statName;
    bool isClassPtn;
    bool isListClass;
    bool numbered;
    fcString suffix;
    mutable fcString diagNameCache;
    Int32 firstNum;
    Int32 fileCount;
    Int32 step;
    bool removeStats;
    StringSeq* seq;
    Sample sample;
    MapRRPdrSet sets;
    const char* prefix;
    bool ownsFiles;
    PdrPolicyInfo* mtdr;
    const char* fsName;
    StatCounter* counter;
    iRuleIresource lastKey;
    PdrSet* lastSet;
    iRuleIresource prevKey;
    PdrSet* prevSet;

private:
    void removeFiles();
};
