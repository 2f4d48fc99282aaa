// Thread wrappers, worker pools and bounded waits for child processes.
// Failures of create, join and detach are never returned: the message is
// printed and the process ends (a second exiting thread ends only itself).
// Waiting for a child works from any thread: SIGCHLD may be delivered to a
// thread that does not block it, so the wait also polls in short slices.
#include "tasking/threads.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing_util.h"
#include "util/workfile.h"

namespace {

XsigPthreadCalls realCalls = {pthread_create, pthread_join, pthread_detach};
XsigPthreadCalls calls = realCalls;

// One list serves both directions: these signals are blocked for new threads and taken out of a
// mask by xsig_unblock_control_signals, so the two always match.
void controlSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGCHLD);
}

}  // namespace

void xsig_unblock_control_signals(sigset_t* mask) {
    sigset_t control;
    controlSignals(&control);
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&control, sig) == 1) sigdelset(mask, sig);
}

// A null member selects the real call, whatever was installed before. Passing the returned table
// back in restores the earlier state.
XsigPthreadCalls xsigSetPthreadCalls(const XsigPthreadCalls& c) {
    XsigPthreadCalls previous = calls;
    calls.create = c.create ? c.create : realCalls.create;
    calls.join = c.join ? c.join : realCalls.join;
    calls.detach = c.detach ? c.detach : realCalls.detach;
    return previous;
}

// WorkFile words the error: e is planted as its sticky error and strerror() gives the text. The
// copy is cut to size and terminated; with size 0 or less buf is left untouched.
const char* xsig_errtext(int e, char* buf, int size) {
    WorkFile wf;
    wf.reopen("", nullptr, false, true);
    wf.sticky_error = e;
    snprintf(buf, size > 0 ? size : 0, "%s", wf.strerror());
    return buf;
}

// ---- the wrappers ----

int xsig_pthread_create(pthread_t* id, pthread_attr_t* attr, void* (*start)(void*), void* arg,
                        const char* name, int index) {
    sigset_t blocked, previous;
    // The signals are blocked before the create, not inside the new thread, so there is no moment
    // at which it could receive one.
    controlSignals(&blocked);
    // The new thread inherits exactly this mask.
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    int e = calls.create(id, attr, start, arg);
    // Restored before e is looked at, so the failure path also runs with the caller's own mask.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (e == 0) return 0;
    char text[256];
    fprintf(siderr, CATMSG(27, 311), lockrec::nz(name), static_cast<unsigned>(index),
            xsig_errtext(e, text, sizeof text));
    impact(IMPACT_SERIOUS, 1);
    set_warn(e);
    xsig_exit(e);
}

// The place is set last and cleared first, so while tt shows a wait place the state name is
// already filled in. The record is cleared before e is tested, on failure too.
int xsig_pthread_join(ThreadThing& tt, pthread_t id, const char* name) {
    static CodePlace xjtCP("xPthreadJoin");
    xjtCP.countWait();
    lockrec::put(tt.waitingLock, static_cast<MutexThing*>(nullptr));
    lockrec::put(tt.state, name);
    lockrec::put(tt.waitingPlace, &xjtCP);
    int e = calls.join(id, nullptr);
    xjtCP.countWake();
    lockrec::put(tt.waitingPlace, static_cast<CodePlace*>(nullptr));
    lockrec::put(tt.waitingLock, static_cast<MutexThing*>(nullptr));
    lockrec::put(tt.state, static_cast<const char*>(nullptr));
    if (e == 0) return 0;
    char text[256];
    fprintf(siderr, CATMSG(27, 321), lockrec::nz(name),
            static_cast<unsigned>(static_cast<UInt32>(id)), xsig_errtext(e, text, sizeof text));
    xsig_exit(e);
}

int xsig_pthread_detach(const char* name) {
    int e = calls.detach(pthread_self());
    if (e == 0) return 0;
    char text[256];
    fprintf(siderr, CATMSG(27, 325), lockrec::nz(name), xsig_errtext(e, text, sizeof text));
    impact(IMPACT_SERIOUS, 1);
    set_warn(e);
    xsig_exit(e);
}

// ---- worker pools ----

Threads::Threads(int count) : MutexThing(false, "MU"), ids(nullptr), n(count) {}

// Frees the ids but joins nobody. Workers hold a pointer to the pool, so wait() must have returned
// before it is destroyed.
Threads::~Threads() { delete[] ids; }

void* Threads::threadBody(void* pool) { return static_cast<Threads*>(pool)->threadBody(); }

int Threads::run() {
    if (n <= 0) return n;
    // Slot 0 stays unused so that worker i sits at ids[i]: n = 3 takes 4 slots. An array already
    // there is reused, so n must not grow past its size.
    if (!ids) ids = new pthread_t[n + 1];
    int rc = 0;
    for (int i = 1; i <= n; i++)
        rc = xsig_pthread_create(&ids[i], nullptr, &Threads::threadBody, this, "class_Threads", i);
    return rc;
}

int Threads::wait(ThreadThing& tt) {
    if (n <= 0) return n;
    int rc = 0;
    // Joins in index order and reads the ids filled in by run(), so run() has to come first.
    for (int i = 1; i <= n; i++) rc = xsig_pthread_join(tt, ids[i], "nThreads");
    return rc;
}

// ---- waiting for children ----

namespace {

Int64 monotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Int64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Longest single wait: bounds how late an end is noticed when the SIGCHLD
// went to another thread.
constexpr Int64 kSliceMs = 100;

int waitUntilDeadline(int pid, int* status, int seconds) {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    Int64 deadline = monotonicMs() + static_cast<Int64>(seconds > 0 ? seconds : 0) * 1000;
    for (;;) {
        Int64 left = deadline - monotonicMs();
        if (left <= 0) break;
        // With 250 ms left the waits are about 100, 100 and 50 ms, so the last one is cut to fit
        // the limit.
        Int64 slice = left < kSliceMs ? left : kSliceMs;
        timespec ts = {static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000};
        siginfo_t info;
        int sig = sigtimedwait(&chld, &info, &ts);
        if (sig < 0 && errno != EAGAIN && errno != EINTR) {
            if (debugg)
                fprintf(sidbug, "~ xsig_waitpid_with_timeout unexpected errno=%d\n", errno);
            return -1;
        }
        // Ours, another child's, a slice ended or a signal interrupted:
        // in every case look again.
        int r = waitpid(pid, status, WNOHANG);
        if (r != 0) return r;
    }
    // One last look, since the child may have ended after the previous poll.
    int r = waitpid(pid, status, WNOHANG);
    if (r != 0) return r;
    errno = EAGAIN;
    return -1;
}

}  // namespace

// SIGCHLD is blocked before the first look, so a child ending between that look and the wait
// leaves the signal pending for sigtimedwait instead of losing it.
int xsig_waitpid_with_timeout(int pid, int* status, int seconds) {
    sigset_t chld, previous;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, &previous);
    int r = waitpid(pid, status, WNOHANG);
    if (r == 0) r = waitUntilDeadline(pid, status, seconds);
    int savedErrno = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return r;
}

// With tries = 2 the child is looked at up to three times, with a sleep before the second and
// third; with 0 there is one look and no sleep.
int waitpid_with_sleep(int pid, int* status, int tries) {
    for (;;) {
        int r = waitpid(pid, status, WNOHANG);
        if (r != 0) return r;
        if (tries <= 0) {
            errno = EAGAIN;
            return -1;
        }
        sleep(1);
        tries--;
    }
}
