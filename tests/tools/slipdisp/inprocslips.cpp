// The in-process slip dispatcher's workers.
#include "tests/tools/slipdisp/inprocslips.h"

#include <unistd.h>

#include <cerrno>

#include "tasking/lockthing.h"
#include "util/workfile.h"

// Runs posted slips on a fixed pool of at least one worker thread. dispatch queues a slip and
// wakes a worker, which takes it through run_remote, stores the outcome in it and calls its
// callback. d_lock guards the queue, the stop flag, the counters and the master pointer while
// workers live, and is not held while a slip executes or its callback runs. The destructor lets
// the queue run dry before it detaches from the master.
InProcSlipDispatcher::InProcSlipDispatcher(int workers, const char* workDir,
                                           VQBSFactoryRegistrar& registrar)
    : d_registrar(registrar), d_workDir(workDir ? workDir : "/tmp"), d_master(nullptr),
      d_stopping(false), d_waiting(0), d_run(0) {
    if (workers < 1) workers = 1;
    // Started in the body, when every member is initialised, because worker_loop uses the lock and
    // the queue at once.
    for (int i = 0; i < workers; i++) d_threads.emplace_back([this, i] { worker_loop(i); });
}

// Workers leave only when the queue is empty, so slips already posted still run and get their
// callbacks. The master is detached after the joins, since departing workers still adjust its idle
// count.
InProcSlipDispatcher::~InProcSlipDispatcher() {
    {
        std::lock_guard<std::mutex> g(d_lock);
        // Set under the lock so that a worker between testing the condition and going to sleep
        // cannot miss the wake-up.
        d_stopping = true;
    }
    d_cond.notify_all();
    for (std::thread& t : d_threads) t.join();
    if (d_master) {
        d_master->set_dispatcher(nullptr);
        d_master->set_idle_receivers(0);
    }
}

void InProcSlipDispatcher::install(VQBSMasterState* master) {
    {
        std::lock_guard<std::mutex> g(d_lock);
        d_master = master;
        // Workers may already be waiting: with 4 of them the master starts at 4, and each later
        // change by one keeps it equal to d_waiting.
        master->set_idle_receivers(d_waiting);
    }
    master->set_dispatcher(this);
}

int InProcSlipDispatcher::dispatch(ThreadThing&, VQBSlip* slip) {
    {
        std::lock_guard<std::mutex> g(d_lock);
        // A refused slip is not queued, so its callback will not run from here.
        if (d_stopping) return ESHUTDOWN;
        d_queue.push_back(slip);
    }
    d_cond.notify_one();
    return 0;
}

unsigned long InProcSlipDispatcher::slipsRun() {
    std::lock_guard<std::mutex> g(d_lock);
    return d_run;
}

void InProcSlipDispatcher::worker_loop(int index) {
    ThreadThing thread("slipWorker", index);
    // Kept by this worker from slip to slip; run_remote gets it by reference, so a slip's execute
    // can set it up for later ones.
    VQBSthreadResource* resource = nullptr;
    for (;;) {
        VQBSlip* slip = nullptr;
        {
            std::unique_lock<std::mutex> g(d_lock);
            // The master's idle count follows d_waiting under this lock, also
            // across an install while workers wait.
            d_waiting++;
            if (d_master) d_master->add_idle_receivers(1);
            d_cond.wait(g, [this] { return d_stopping || !d_queue.empty(); });
            d_waiting--;
            if (d_master) d_master->add_idle_receivers(-1);
            // The wait ends with an empty queue only when stopping. If slips remain at that point,
            // the worker carries on with them.
            if (d_queue.empty()) break;
            slip = d_queue.front();
            d_queue.pop_front();
        }
        int rc = run_remote(thread, index, slip, resource);
        // Zero means run_remote has already copied the fresh slip's own code, which must not be
        // overwritten.
        if (rc) slip->bs_rc = rc;
        slip->bs_helperIndex = index;
        {
            std::lock_guard<std::mutex> g(d_lock);
            // Counted before the callback, so a callback that asks slipsRun() finds its own slip
            // included.
            d_run++;
        }
        // The slip may delete itself in its callback: it is not touched after.
        VQBSlip* done = slip;
        slip = nullptr;
        done->callback(thread);
    }
    delete resource;
    fcString path(d_workDir);
    path.appendf("/slip.%d", index);
    unlink(path.c_str());
}

// One file carries the request and then the answer, being rewritten in between. Its name holds the
// worker index, so workers do not disturb each other.
int InProcSlipDispatcher::run_remote(ThreadThing& thread, int index, VQBSlip* slip,
                                     VQBSthreadResource*& resource) {
    fcString path(d_workDir);
    path.appendf("/slip.%d", index);
    WorkFile wf;
    // The request, as the master would send it.
    if (int rc = wf.reopen(path.c_str(), "w", false, false)) return rc;
    // A failed write without a recorded error still has to give a non-zero code, hence EIO.
    if (slip->write_req_parms(wf) < 0) return wf.sticky_error ? wf.sticky_error : EIO;
    if (int rc = wf.close()) return rc;
    // The receiving side: a fresh slip of the registered type reads it.
    VQBSlip* fresh = d_registrar.make(slip->bs_name.c_str());
    // No slip could be made for this name.
    if (!fresh) return 71;
    // Bucket and helper index are set directly on the fresh slip, besides what it reads from the
    // request.
    fresh->bs_bucket = slip->bs_bucket;
    fresh->bs_helperIndex = index;
    int rc = wf.reopen(path.c_str(), "r", false, false);
    if (rc == 0) rc = fresh->read_req_parms(wf);
    wf.close();
    if (rc == 0) {
        fresh->execute(thread, resource);
        // The answer, written back and read into the posted slip.
        rc = wf.reopen(path.c_str(), "w", false, false);
        if (rc == 0 && fresh->write_result(wf) < 0) rc = wf.sticky_error ? wf.sticky_error : EIO;
        if (rc == 0) rc = wf.close();
        if (rc == 0) {
            slip->bs_rc = fresh->bs_rc;
            rc = wf.reopen(path.c_str(), "r", false, false);
            if (rc == 0) rc = slip->read_result(wf);
            wf.close();
        }
    }
    // From the creation of the fresh slip on, failures only set rc and fall through to here, so it
    // is deleted on every path.
    delete fresh;
    return rc;
}
