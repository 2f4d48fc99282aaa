// The master side of the bucket-slip service: slips are numbered and handed
// to an installed dispatcher, which runs each one somewhere, stores its
// answer and calls its callback after dropping every pointer to it. Without
// a dispatcher a slip runs at once on the posting thread. VqbsTester sends
// test slips round and waits until every one came back.
#pragma once

#include <deque>

#include "tasking/lockthing.h"
#include "util/run/vqbslip.h"

class ThreadThing;
class VQBSMasterState;

// Where posted slips go. dispatch() must not block on the slip's completion.
class VQBSDispatcher {
public:
    virtual ~VQBSDispatcher();
    virtual int dispatch(ThreadThing& thread, VQBSlip* slip) = 0;
};

class VQBSMasterState {
public:
    VQBSMasterState();
    virtual ~VQBSMasterState();
    VQBSMasterState(const VQBSMasterState&) = delete;
    VQBSMasterState& operator=(const VQBSMasterState&) = delete;

    // Gives the slip the next slip number when it has none, then hands it on.
    // 0, or the dispatcher's error (the slip was not taken).
    virtual int post_bs(ThreadThing& thread, VQBSlip* slip);
    // Receivers waiting for work, read under the state's lock.
    int idle_receivers();
    void set_idle_receivers(int n);
    void add_idle_receivers(int delta);
    // The dispatcher stays its owner's; null runs slips on the posting thread.
    void set_dispatcher(VQBSDispatcher* d);

    // ---- bucketed inode scan (BISMaster) ----
    // Waits until a receiver stands idle; at once without a dispatcher (the
    // poster then runs its slips itself).
    void wait_idle_request(ThreadThing& thread);
    // Ends the phase for the receivers; nothing to send in this first state.
    virtual int post_fini(ThreadThing& thread);
    // ---- end of the bucketed-scan block ----

private:
    CondyThing ms_lock;
    UInt64 ms_nextBucket;
    int ms_idle;
    VQBSDispatcher* ms_dispatcher;
    VQBSthreadResource* ms_localResource;  // for slips run on the posting thread
};

class VqbsTester;

// The test slip: the answer is the UTC time of its run, the code the last
// seconds digit modulo 3.
class VqbsTestSlip : public VQBSlip, public VQBSlipFactory {
public:
    VqbsTestSlip();
    VQBSlip* newVQBSlip() override;
    void execute(ThreadThing& thread, VQBSthreadResource*& resource) override;
    int callback(ThreadThing& thread) override;
    // The code for a result text: its last character's code modulo 3.
    static int code_of(const fcString& result);

    VqbsTester* ts_tester;  // none in a slip made on the receiving side
};

class VqbsTester : public CondyThing {
public:
    VqbsTester();
    ~VqbsTester() override;
    // Registers the test slip type "VqbsTester" (its prototype made once).
    static void registr(VQBSFactoryRegistrar& reg);
    // Posts n test slips with requests "parm: a", "parm: b", ... and waits
    // until all of them came back. 0.
    int testi(ThreadThing& thread, VQBSMasterState* master, unsigned n);
    // Called by a returning slip.
    void give_back(ThreadThing& thread, VqbsTestSlip* slip);

private:
    std::deque<VqbsTestSlip*> t_back;
};
