// The approximate ("fast") choice: the candidate records of each rule class
// are held in partitions with statistics, decided whole where the statistics
// allow it, split where they straddle a threshold or LIMIT, and chosen record
// by record only in pieces small enough to sort.
#pragma once

#include "util/cand/pdrstream.h"
#include "util/scan/migpolicy.h"
#include "util/scan/poolmodel.h"

class StatCounter;
class StringVctrSeq;
class ThreadThing;
class VQBSMasterState;

// Chooses over the bucket files bucketBase<bucket>.<class hex> (buckets 0 ..
// nBuckets - 1, one per rule class of the visitor) with their statistics
// files. With a chosen writer the chosen records are written to it (in
// prepare and defer mode with a list prefix to the per-kind lists); without,
// the files that hold them survive and their names are appended to names.
// The pool map receives the predicted occupancy. Without a slip master every
// split runs here. 0, or the output's first error (a warning code).
int acPdrScan(ThreadThing& thread, VQBSMasterState* master, PDRWriterXHelper* chosen, StringVctrSeq& names,
              MigPolicyMTDR& visitor, PoolMap& pools, const char* listPrefix, const char* bucketBase,
              unsigned nBuckets, const char* unused, const char* ptnPrefix, unsigned sampleSize,
              StatCounter* counter, bool statsFlag);
