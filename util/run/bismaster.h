// The master of the bucketed inode scan: posts one bucket slip per bucket as
// helpers ask for work, waits until every bucket came back (answered, or
// failed for good after three tries), then ends the slip phase.
#pragma once

#include "util/run/bisnslip.h"
#include "util/run/vqbsmaster.h"

class BISMaster : public BISnProto, public VQBSMasterState {
public:
    // ruleCount: the policy's rule count, the longest hit vector accepted;
    // served: the buckets go to helper requests (else to an installed
    // dispatcher, or they run on the poster).
    explicit BISMaster(int ruleCount, bool served = false);
    ~BISMaster() override;

    // Posts M bucket slips, removes the temporary lists of failed or lost
    // tries once all are back (unless the work files are kept) and ends the
    // phase; the second argument is not read. 0.
    int do_buckets(ThreadThing& thread, void* unused, unsigned M);
    // The progress value: file-list records of all buckets so far.
    unsigned long stat_value() override;
    // Adds the per-rule sums into the run's visitor, for as many rules as
    // both have.
    void add_hits_to(MigPolicyMTDR& visitor);
    // Summary 27/378 with the master's totals.
    void print_summary(FILE* f);
    // True when a bucket failed for good: the choice then came from part of
    // the files.
    bool scan_incomplete();
    // After the phase: the hit sums into the run's visitor; with the thread
    // statistics bit the per-helper lines on the debug stream; with archive
    // processing or the general debug bit, and message flag 0x01, the
    // summary on the error stream (as the one-node scan's).
    void report_phase(MigPolicyMTDR& visitor);
    // Removes every file of the directory of prefix whose name begins with
    // prefix's last component (e.g. ".../qz_tmp/PIL." removes the path lists
    // of every bucket and agent). 0, or the first error.
    static int remove_files(const char* prefix);
    // The final step's command over every bucket's list <PWL>0 .. <PWL>M-1,
    // each quoted: a full sort, or with merge a merge of lists sorted
    // already, with the candidate sort options and the error file errFile.
    fcString& final_sort_line(fcString& out, unsigned M, bool merge, const char* errFile);
};
