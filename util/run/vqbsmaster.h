// The bucket-slip service. On the master, VQBSMasterState numbers posted
// slips and hands each to the next helper request that found no work (or
// queues it until a request comes); each helper connection is served by
// VQBSMasterState::serv on its serving thread through a VQBSMasterRecvr,
// which reads the helper's reports, stores each answer in its slip, runs the
// slip's callback and answers with the next slip. A lost helper's slips are
// posted again (re-post flag 1) or failed with 32. On a helper,
// VQBSSlaveRecvr::client runs the slip service: a reader thread takes the
// master's slip lines into an inbound queue, worker threads (VQBSThreads and
// the calling thread) run them and report back.
//
// A state made without `served` has no helpers: each posted slip runs at
// once on the posting thread, unless a dispatcher is installed (a test
// tool's stand-in for the helpers), which then takes every posted slip.
//
// Lock order: the state, then a receiver, then its writer.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "tasking/cleanable.h"
#include "tasking/lockthing.h"
#include "tasking/threads.h"
#include "util/run/statcounter.h"
#include "util/run/vqbslip.h"
#include "util/run/vqbsproto.h"

class ThreadThing;
class VQBSMasterState;
class VQBSMasterRecvr;

// Where posted slips go when installed in a state. dispatch() must not block
// on the slip's completion.
class VQBSDispatcher {
public:
    virtual ~VQBSDispatcher();
    virtual int dispatch(ThreadThing& thread, VQBSlip* slip) = 0;
};

class VQBSMasterState : public CondyThing, public StatCounter, public virtual Cleanable2 {
public:
    // served: slips wait for helper requests; else they run on the poster.
    explicit VQBSMasterState(bool served = false);
    ~VQBSMasterState() override;
    VQBSMasterState(const VQBSMasterState&) = delete;
    VQBSMasterState& operator=(const VQBSMasterState&) = delete;

    // A new phase: serial 0, flags cleared, statistics deleted, lists and
    // queues emptied (queued slips are not deleted), totals zeroed.
    void reset();
    // Gives the slip the next slip number when it has none and sends it to
    // an idle request, or queues it. 0, or the write error when it was sent.
    virtual int post_bs(ThreadThing& thread, VQBSlip* slip);
    // Serves the phase on one helper connection: 0, the error that ended it,
    // or 114 when the end was already posted (nothing is sent then).
    // nodeName and threadName name the connection in 27/415.
    int serv(ThreadThing& thread, VQBSMasterRecvr& recvr, VQBSProtoWriter& writer, unsigned index,
             const char* nodeName = "", const char* threadName = "serv");
    // Posts the end: one "f:" to every attached connection once it has begun.
    // The result of the last end line written.
    int post_fini(ThreadThing& thread);
    // Every attached connection ended, none holds a slip, the queue is empty.
    bool is_fini_okay(ThreadThing& thread);
    bool fini_posted();
    // Totals the per-helper statistics: the slips run.
    unsigned long stat_totaling();
    unsigned long stat_value() override;
    // Waits until a request is idle, the end is posted, or the deadline
    // passes: the number of idle requests.
    int wait_idle(ThreadThing& thread, const timespec* deadline);

    // Requests waiting for work (served state: idle requests of live
    // connections; else the count the installed dispatcher keeps).
    int idle_receivers();
    void set_idle_receivers(int n);
    void add_idle_receivers(int delta);
    // The dispatcher stays its owner's; null takes it out again.
    void set_dispatcher(VQBSDispatcher* d);
    bool has_dispatcher();

    // For reports: copies of the per-helper statistics (id, bucks, errors).
    struct StatCopy {
        UInt32 id;
        UInt64 bucks;
        UInt64 errors;
        fcString text;
    };
    void stat_copies(std::vector<StatCopy>& out);

    UInt64 ms_serial;
    std::deque<VQBSlip*> ms_slipQueue;
    std::deque<VQBSMasterRecvr*> ms_idleQueue;
    bool ms_idleWaiter;
    std::vector<VQBSStat*> ms_stats;
    std::vector<VQBSMasterRecvr*> ms_recvrs;
    bool ms_finiPosted;
    VQBSStat ms_totals;

    // ---- bucketed inode scan (BISMaster) ----
    // Waits until a helper request stands idle (or the end is posted); at
    // once with a dispatcher, which queues what it gets, or without helpers,
    // where the poster runs its slips itself.
    void wait_idle_request(ThreadThing& thread);
    // ---- end of the bucketed-scan block ----

    // ---- the run's clean-up list ----
    // The run ends (its exit handler, an interrupt, a fatal error during a
    // phase): the phase stops where it stands. It counts as ended, so that
    // no connection attaches any more; idle requests and queued slips are
    // dropped (the slips stay their posters'), so that no more work goes
    // out; a poster waiting for a request wakes. Nothing is written to the
    // helpers, which end as the master's connections close. It never waits
    // long for the state's lock, which the ending thread may hold, and may
    // run more than once.
    int cleanup() override;
    const char* className() const override { return "VQBSMasterState"; }
    // ---- end of the clean-up block ----

private:
    friend class VQBSMasterRecvr;
    // The idle requests of receivers still attached; the caller holds the lock.
    int idleAttachedLocked() const;
    // Sends slip to the first usable idle request; the caller holds the
    // state's lock. true when it went out (rc the write result; the lock is
    // then released), false with the lock still held.
    bool send_to_idle(ThreadThing& thread, VQBSlip* slip, int& rc);

    bool ms_served;
    int ms_idle;  // the installed dispatcher's count
    VQBSDispatcher* ms_dispatcher;
    VQBSthreadResource* ms_localResource;  // for slips run on the posting thread
    VQBSMasterRecvr* ms_finiVisit;         // the receiver post_fini works on
};

// The master's side of one helper connection.
class VQBSMasterRecvr : public VQBSProtoReader {
public:
    VQBSMasterRecvr();
    // Over another object's stream (which stays that object's).
    explicit VQBSMasterRecvr(WorkFile& shared);
    ~VQBSMasterRecvr() override;
    const char* className() const override { return "VQBSMasterRecvr"; }

    int recv_buck(ThreadThing& thread, unsigned long bucket, fcString& type) override;
    int recv_rqrpt(ThreadThing& thread, unsigned long bucket, int rc) override;
    int recv_fini(ThreadThing& thread) override;
    int recv_stat(ThreadThing& thread, unsigned long bucks, unsigned long errors) override;
    // Answers a request with the first queued slip: the write result, or 42
    // when the queue was empty (the request is then idle).
    int pull_and_send_bs(ThreadThing& thread);
    // Takes every outstanding slip back: posted again or failed with 32.
    // The number taken.
    unsigned recover(ThreadThing& thread);

    VQBSMasterState* mr_master;
    VQBSStat* mr_statEntry;
    std::map<UInt64, VQBSlip*> mr_outstanding;
};

// The helper's side of its master connection.
class VQBSSlaveRecvr : public VQBSProtoReader {
public:
    VQBSSlaveRecvr();
    explicit VQBSSlaveRecvr(WorkFile& shared);
    ~VQBSSlaveRecvr() override;
    const char* className() const override { return "VQBSSlaveRecvr"; }

    // The slip service until the master's end line: 0, or the reader's error
    // when the connection failed.
    static int client(ThreadThing& thread, unsigned index, VQBSSlaveRecvr& recvr, VQBSProtoWriter& writer,
                      VQBSFactoryRegistrar* registrar);

    int recv_buck(ThreadThing& thread, unsigned long bucket, fcString& type) override;
    int recv_rqrpt(ThreadThing& thread, unsigned long bucket, int rc) override;
    int recv_fini(ThreadThing& thread) override;
    int recv_stat(ThreadThing& thread, unsigned long bucks, unsigned long errors) override;

    // One worker: report, take the next slip, run it, until the end.
    void worker_loop(ThreadThing& thread);
    // Reader thread: reads lines until the status is set; a failed reader
    // also ends the workers, as the end line does.
    static void* reader_thread(void* recvr);

    VQBSFactoryRegistrar* sr_registrar;
    std::deque<VQBSlip*> sr_inbound;
    // Worker threads of the service (0: the run's slip thread count).
    int sr_threads;
};

// The extra worker threads of a helper's slip service.
class VQBSThreads : public Threads {
public:
    VQBSThreads(int count, VQBSSlaveRecvr& recvr);
    ~VQBSThreads() override;
    void* threadBody() override;

    VQBSSlaveRecvr& vt_recvr;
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
    // Posts n test slips; they come back through take_back.
    void post(ThreadThing& thread, VQBSMasterState* master, unsigned n);
    // Waits for the next returned slip, which becomes the caller's.
    VqbsTestSlip* take_back(ThreadThing& thread);
    // Called by a returning slip.
    void give_back(ThreadThing& thread, VqbsTestSlip* slip);

private:
    std::deque<VqbsTestSlip*> t_back;
};
