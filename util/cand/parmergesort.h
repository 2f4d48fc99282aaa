// Parallel merge sort of candidate files: a tree of sort and merge jobs, each
// a slip of the run's slip service. Leaf jobs sort groups of bucket files,
// merge jobs merge the outputs of up to max_merge_files children and start
// when the last child is in; a failure climbs the tree without running the
// jobs above it. The root thread builds the tree and waits for its top jobs;
// results arrive on the service's threads.
#pragma once

#include "pc/fc/ccvectorpv.h"
#include "tasking/lockthing.h"
#include "util/cand/pathnameseq.h"
#include "util/run/vqbsmaster.h"

// A node of a job tree: a slip with a lock, a done flag, a parent and the
// count of children that reported. Every job is deleted exactly once: by the
// root after waiting for it (top jobs), or by itself once it has reported to
// its parent.
class VQSTJob : public CondyThing, public VQBSlip {
public:
    VQSTJob();
    ~VQSTJob() override;
    const char* type() const override { return "VQSTJob"; }
    void set_name(const char* name) override;
    virtual VQBSMasterState* getMasterState() { return j_master; }
    virtual void setMasterState(VQBSMasterState* m) { j_master = m; }
    // The answer is in: done, waiters woken, then the parent is told.
    int callback(ThreadThing& thread) override;
    // Counts this child in its parent and deletes this job; the last child
    // starts the parent first.
    virtual void notify_parent(ThreadThing& thread);
    // Posts the job, or completes it with the worst child code when a child
    // failed.
    virtual void do_the_auto_start(ThreadThing& thread);
    virtual void set_parent(ThreadThing& thread, VQSTJob* parent);
    virtual void start_when_children_done(ThreadThing& thread, int count);
    // Waits until the job is done; its result code.
    virtual int wait_for_job(ThreadThing& thread);

    Int32 j_worstChild;
    VQBSMasterState* j_master;
    VQSTJob* j_parent;
    Int32 j_childrenDone;
    Int32 j_childrenExpected;
    UInt8 j_done;
};

class PMSJob : public VQSTJob, public DoublyLinked, public VQBSlipFactory {
public:
    PMSJob();
    PMSJob(const PathnameSeq& in, const PathnameSeq& out, bool merge);
    ~PMSJob() override;
    const char* type() const override { return "PMSJob"; }
    VQBSlip* newVQBSlip() override;
    // "%x," with the merge flag, then the input and the output names.
    int write_req_parms(WorkFile& file) override;
    int read_req_parms(WorkFile& file) override;
    // Runs the sort (or merge) command over the inputs into the output.
    void execute(ThreadThing& thread, VQBSthreadResource*& resource) override;
    virtual const char* diagName();

    // Builds and runs the tree on this root job; 0 or the worst job code.
    int merge_sort_main(ThreadThing& thread, VQBSMasterState* master, int fanIn);
    // Makes, posts and lists one leaf job of inputs first..last.
    int make_base_job(ThreadThing& thread, int first, int last, bool merge);

    // The prototype registered under "PMSJob".
    static PMSJob m_bsProto;

    PathnameSeq p_in;
    PathnameSeq p_out;
    bool p_merge;
    Int32 p_nextOut;
    Int32 p_jobCount;
    fcString p_diagName;
    UInt64 p_mergeJobs;  // merge jobs made under this root
    UInt64 p_leafJobs;   // leaf jobs made under this root

private:
    // Waits for and deletes every listed job; the largest code.
    int wait_listed(ThreadThing& thread);
    PMSJob* take_first();
    DoublyLinkedList<PMSJob> p_jobs;
};

// Sorts the files of in into at most fanIn sorted files named by out (whose
// first number and count are set on return). 0 or the worst job code.
int par_merge_sort(ThreadThing& thread, VQBSMasterState* master, PathnameSeq& in, PathnameSeq& out,
                   int fanIn, bool merge, UInt64* leafJobs = nullptr, UInt64* mergeJobs = nullptr);
