// Statistics of the bucketed inode scan and the result lines of a bucket
// slip. A bucket's answer is written after the report line's fixed part as
//   Stat[id:buckets:FLRs:PDRs:no-rule:errors]   the bucket's own counts
//   Stat[...]                                   the helper's running totals
//   N(Hts[hits:KB]...)                          N per-rule pairs, rule order
// and read back strictly: every field must be there, a pair count must lie
// between 0 and the policy's rule count.
#pragma once

#include <vector>

#include "classes/basic/zbasetypes.h"
#include "tasking/lockthing.h"

class WorkFile;

class BISStat {
public:
    explicit BISStat(UInt32 id = 0xFFFFFFFFu);
    virtual ~BISStat();
    BISStat(const BISStat&) = delete;
    BISStat& operator=(const BISStat&) = delete;
    virtual const char* className() const;

    // Adds the five counters of other (read under its mutex) under this
    // record's mutex.
    void stat_bump(BISStat& other);
    // Takes the five counters of other; the id stays.
    void copy_counts(BISStat& other);
    // Zero counters; the id stays.
    void clear();

    UInt32 id;
    UInt64 buckets;
    UInt64 flrs;     // file-list records read from the bucket's sorted lists
    UInt64 pdrs;     // candidate records written
    UInt64 noRule;   // files to which no rule applied
    UInt64 errors;
    MutexThing mu;
};

struct RuleHits {
    UInt64 hits = 0;
    UInt64 kbHit = 0;
};

// Writes one statistics record "Stat[...]"; what fprintf answered.
int write_bis_stat(FILE* f, const BISStat& s);
// Writes the two records and the hit pairs; the byte count, negative on a
// write error.
int write_bucket_result(FILE* f, const BISStat& bucket, const BISStat& helper, const std::vector<RuleHits>& hits);
// Reads what write_bucket_result wrote (the end of record is the caller's).
// The records and the hit vector are replaced only when all of it parsed.
// 0, or the stream's corruption code: a record without its 6 fields 6761, a
// pair without its 2 fields 6763, a count that does not parse 6765, a
// negative count or one above maxRules 6766, no closing ")" 6767.
int read_bucket_result(WorkFile& file, BISStat& bucket, BISStat& helper, std::vector<RuleHits>& hits,
                       int maxRules);
