// Weight-split slips: a share of a partition's files split by the master's
// weight boundaries on a receiver, each piece written to a file of its own
// with its statistics. The master posts one slip per receiver and waits for
// each in turn; the slip's lock and condition carry its completion.
#pragma once

#include "tasking/lockthing.h"
#include "util/cand/pathnameseq.h"
#include "util/cand/pdrpartition.h"
#include "util/run/vqbslip.h"

class Split_bw_bs : public VQBSlip, public VQBSlipFactory, public CondyThing {
public:
    Split_bw_bs();
    ~Split_bw_bs() override;
    const char* type() const override { return "Split_bw_bs"; }
    void set_name(const char* name) override;
    // The statistics (without the kept weights), "%u," and the two
    // sequences; 0 or the work file's error.
    int write_req_parms(WorkFile& file) override;
    int read_req_parms(WorkFile& file) override;
    // Renders the request into the slip's request text once, on the posting
    // thread; write_req_parms then sends that text.
    int prepare_request();
    int write_request(WorkFile& file);
    void dump(FILE* f, bool more) override;
    void execute(ThreadThing& thread, VQBSthreadResource*& resource) override;
    int callback(ThreadThing& thread) override;
    VQBSlip* newVQBSlip() override;
    // Waits until the callback has run.
    void wait_done(ThreadThing& thread);

    UInt32 pieceCount;
    PdrPartition* partition;
    bool ownsPartition;
    PathnameSeq input;
    PathnameSeq output;
    PdrPartition* prototype;
    Int32 done;
};

class Split_mstr {
public:
    // Registers the weight-split slip type "split_bw" (its static slip made
    // on the first call).
    static void registr(VQBSFactoryRegistrar& reg);
    // The receiving side's model of a partition; set before slips are served.
    static PdrPartition* m_protoPtn;
};
