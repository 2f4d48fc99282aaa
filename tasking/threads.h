// Thread wrappers and worker pools. Every thread is started through
// xsig_pthread_create, so only the main thread ever receives SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and SIGCHLD; a failure to create, join or detach a thread
// ends the process. Two helpers wait for a child process within a limit.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "tasking/lockthing.h"

// A fixed-size worker pool: the pool's own (unnamed) lock plus the ids of
// workers 1..n. The derived class allocates ids (n + 1 slots, new[]) and
// supplies threadBody().
class Threads : public MutexThing {
public:
    explicit Threads(int count = 0);
    ~Threads() override;

    // The work of one worker.
    virtual void* threadBody() = 0;
    // Starts workers 1..n; returns n when n <= 0, else the last result.
    virtual int run();
    // Joins workers 1..n, recorded in tt as a wait at "xPthreadJoin".
    virtual int wait(ThreadThing& tt);

    // Start routine of every worker: the pool's virtual threadBody().
    static void* threadBody(void* pool);

    pthread_t* ids;
    Int32 n;
};

// pthread_create with the process-control signals blocked in the new thread
// (its mask is exactly that set); the caller's mask is restored. name and
// index serve only the failure message.
int xsig_pthread_create(pthread_t* id, pthread_attr_t* attr, void* (*start)(void*), void* arg,
                        const char* name, int index);
// Takes the process-control signals (the set every thread of the engine
// starts with blocked) out of mask: the mask a command the engine starts
// runs with.
void xsig_unblock_control_signals(sigset_t* mask);
// pthread_join recorded in tt as a wait in state name.
int xsig_pthread_join(ThreadThing& tt, pthread_t id, const char* name);
// Detaches the calling thread.
int xsig_pthread_detach(const char* name);

// Waits for child pid at most seconds; returns the pid, or -1 (errno EAGAIN
// when the child still runs at the limit). Works from any thread, whether or
// not the other threads block SIGCHLD.
int xsig_waitpid_with_timeout(int pid, int* status, int seconds);
// Polls the child once a second, tries times; -1 with EAGAIN when it still runs.
int waitpid_with_sleep(int pid, int* status, int tries);

// The error text the wrappers print for a failure code.
const char* xsig_errtext(int e, char* buf, int size);

// Test seam: the thread calls the wrappers make. A null member keeps the
// real call. Returns the previous table.
struct XsigPthreadCalls {
    int (*create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    int (*join)(pthread_t, void**);
    int (*detach)(pthread_t);
};
XsigPthreadCalls xsigSetPthreadCalls(const XsigPthreadCalls& calls);
