// In-process slip dispatcher for tests and wqdev: a pool of worker threads
// stands in for the helpers. Each posted slip travels as a helper's would: its
// request is written to a work file and read into a fresh slip made by the
// registered factory, which runs; the result goes back through the work file
// into the posted slip, whose callback then runs with no pointer to it kept.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/fc/fcstring.h"
#include "util/run/vqbsmaster.h"

class InProcSlipDispatcher : public VQBSDispatcher {
public:
    // workDir holds one work file per worker, removed at the end.
    InProcSlipDispatcher(int workers, const char* workDir,
                         VQBSFactoryRegistrar& registrar = globalVQBSRegistrar);
    // Runs what is queued, stops the workers and uninstalls itself.
    ~InProcSlipDispatcher() override;
    InProcSlipDispatcher(const InProcSlipDispatcher&) = delete;
    InProcSlipDispatcher& operator=(const InProcSlipDispatcher&) = delete;

    // Becomes the master's dispatcher; the master outlives this object.
    void install(VQBSMasterState* master);
    int dispatch(ThreadThing& thread, VQBSlip* slip) override;
    unsigned long slipsRun();

private:
    void worker_loop(int index);
    // Runs one slip as a helper would; the code to store when it failed on
    // the way (0: the fresh slip's code was taken).
    int run_remote(ThreadThing& thread, int index, VQBSlip* slip, VQBSthreadResource*& resource);

    VQBSFactoryRegistrar& d_registrar;
    fcString d_workDir;
    VQBSMasterState* d_master;
    std::mutex d_lock;
    std::condition_variable d_cond;
    std::deque<VQBSlip*> d_queue;
    bool d_stopping;
    int d_waiting;  // workers waiting for a slip
    unsigned long d_run;
    std::vector<std::thread> d_threads;
};
