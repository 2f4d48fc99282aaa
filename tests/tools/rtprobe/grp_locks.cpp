// rtprobe groups of the lock instrumentation: locks, cp, condwait, threads.
// Addresses in dump lines vary from run to run; everything else is stable.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tasking/threads.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// The limits are inclusive. Callers use the number only when this returns true, as a value outside
// the limits may already have been stored.
bool toCount(const char* text, int64_t lo, int64_t hi, int64_t* out) {
    return rtprobe::parseInt64(text, out) && *out >= lo && *out <= hi;
}

// Passing a null pointer to %s is undefined, and a record's state can be null.
const char* orNull(const char* s) { return s ? s : "null"; }

// locks N: one record locks N mutexes, dumps, unlocks them all and dumps.
int runLocks(int argc, char** argv) {
    int64_t n;
    if (argc != 2 || !toCount(argv[1], 1, 64, &n)) return rtprobe::usage("locks");
    // Code places can be reached through a global list, so they are static and do not vanish when
    // the function returns.
    static CodePlace lockCP("probe.locks");
    static CodePlace unlockCP("probe.unlocks");
    ThreadThing tt("probe", -1);
    MutexThing* m[64];
    // Every mutex and every state has a buffer of its own that lasts until the function returns,
    // so the names stay distinct and valid in both dumps.
    char lockNames[64][12], stateNames[64][12];  // room for any int
    for (int i = 0; i < n; i++) {
        snprintf(lockNames[i], sizeof lockNames[i], "m%d", i + 1);
        snprintf(stateNames[i], sizeof stateNames[i], "s%d", i + 1);
        m[i] = new MutexThing(lockNames[i]);
        m[i]->lock(lockCP, &tt, stateNames[i]);
    }
    tt.printTT(stdout, "");
    printf("held=%u\n", tt.heldCount);
    // Unlocks in the reverse of the locking order, from the last mutex down to m1.
    for (int i = static_cast<int>(n) - 1; i >= 0; i--) m[i]->unlock(unlockCP, &tt);
    printf("after: held=%u state=%s waiting_lock=%s waiting_place=%s\n", tt.heldCount,
           orNull(tt.state), tt.waitingLock ? "set" : "null", tt.waitingPlace ? "set" : "null");
    tt.printTT(stdout, "");
    // The mutexes are freed only after they are unlocked and the second dump is done, since the
    // thread record may be asked about them until then.
    for (int i = 0; i < n; i++) delete m[i];
    return 0;
}

// cp: the count forms and the only-changed printing.
CodePlace evenCP("probe.even");
CodePlace unevenCP("probe.uneven");
CodePlace waitCP("probe.wait");
CodePlace otherCP("probe.other");

int runCp(int argc, char**) {
    if (argc != 1) return rtprobe::usage("cp");
    MutexThing m("probe.mutex");
    // Three lock and unlock pairs at the same place give equal counts.
    for (int i = 0; i < 3; i++) {
        m.lock(evenCP, nullptr);
        m.unlock(evenCP, nullptr);
    }
    for (int i = 0; i < 3; i++) {
        m.lock(unevenCP, nullptr);
        // The third unlock is charged to otherCP, so unevenCP ends with 3 locks but only 2 unlocks
        // and needs the longer printed form.
        m.unlock(i < 2 ? unevenCP : otherCP, nullptr);
    }
    evenCP.printCP(stdout, false, "");
    unevenCP.printCP(stdout, false, "");
    CondyThing c("probe.cond");
    c.lock(waitCP, nullptr);
    // A deadline at time zero has long passed, so the wait below ends without any other thread
    // having to signal.
    timespec past = {0, 0};
    c.wait(waitCP, nullptr, "probe", &past);
    // No thread is waiting, so these calls wake nobody. They add one signal and two broadcasts to
    // the counts of waitCP.
    c.signal(waitCP, nullptr);
    c.broadcast(waitCP, nullptr);
    c.broadcast(waitCP, nullptr);
    c.unlock(waitCP, nullptr);
    waitCP.printCP(stdout, false, "");
    printf("onlyChanged:\n");
    // The first two calls have no lock activity between them, and the third follows a new lock and
    // unlock. The prefixes 1, 2 and 3 show which of the calls printed a line.
    evenCP.printCP(stdout, true, "1 ");
    evenCP.printCP(stdout, true, "2 ");
    m.lock(evenCP, nullptr);
    m.unlock(evenCP, nullptr);
    evenCP.printCP(stdout, true, "3 ");
    // Constructing the same static place again keeps its counters.
    new (&unevenCP) CodePlace("probe.uneven");
    printf("reconstructed:\n");
    unevenCP.printCP(stdout, false, "");
    int inRing = 0;
    CodePlaceList* l = CodePlace::getCodePlaceList();
    // Adds one for each time the walk meets unevenCP, so in_ring=1 means the second construction
    // did not link it in again.
    for (CodePlace* p = l->first(); p; p = l->after(p)) inRing += p == &unevenCP;
    printf("in_ring=%d\n", inRing);
    return 0;
}

// condwait --timeout MS
int runCondwait(int argc, char** argv) {
    int64_t ms;
    if (argc != 3 || strcmp(argv[1], "--timeout") != 0 || !toCount(argv[2], 0, 600000, &ms))
        return rtprobe::usage("condwait");
    static CodePlace cwCP("probe.condwait");
    CondyThing c("probe.cond");
    ThreadThing tt("probe", 0);
    timespec deadline;
    // The deadline is an absolute wall-clock time. The elapsed time is measured with the monotonic
    // clock instead, so that setting the system clock does not distort it.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000;
    // One carry is enough because both parts are below a second. With 1500 ms and tv_nsec at
    // 700000000, the sum 1200000000 becomes one more second and 200000000.
    if (deadline.tv_nsec >= 1000000000) deadline.tv_sec++, deadline.tv_nsec -= 1000000000;
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    c.lock(cwCP, &tt);
    // The condition is local and nothing signals it, so the wait normally ends by reaching the
    // deadline.
    int rc = c.wait(cwCP, &tt, "probe_wait", &deadline);
    c.unlock(cwCP, &tt);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // The nanosecond difference may be negative and the sum still holds: from 1.9 s to 2.1 s is
    // 1000 - 800 = 200 ms.
    long elapsed = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
    printf("rc=%d%s elapsed_ms=%ld state=%s\n", rc, rc == ETIMEDOUT ? " (ETIMEDOUT)" : "", elapsed,
           orNull(tt.state));
    return 0;
}

// threads N: a pool of N workers; a dump taken while the main thread joins.
class ProbePool : public Threads {
public:
    explicit ProbePool(int count) : Threads(count), gate(false), started(0), maskExact(0) {
        ids = new pthread_t[count + 1];
    }
    // Each worker compares its signal mask, counts itself in and then stays at the gate until
    // released is set. This keeps the pool alive while the main thread is dumped in its join.
    void* threadBody() override {
        static CodePlace bodyCP("probe.pool.body");
        sigset_t mine, want;
        // With a null new set this call changes nothing and only reads the worker's current mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &mine);
        sigemptyset(&want);
        // A worker counts as exact when these five signals, and no others from 1 to 64, are
        // blocked.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&want, s);
        bool exact = true;
        for (int s = 1; s < 65; s++)
            if (sigismember(&mine, s) != sigismember(&want, s)) exact = false;
        gate.lock(bodyCP, nullptr);
        // Both counters change only while the gate is held, so workers cannot lose each other's
        // increments.
        started++;
        if (exact) maskExact++;
        while (!released) gate.wait(bodyCP, nullptr, "probe_gate");
        gate.unlock(bodyCP, nullptr);
        return nullptr;
    }
    CondyThing gate;
    int started;
    int maskExact;
    // The condition the workers wait for, read and set under the gate. A worker that arrives after
    // the broadcast sees it true and does not wait.
    bool released = false;
};

// Both pointers refer to locals of runThreads, which must therefore join the dumper before it
// returns.
struct DumpArgs {
    ThreadThing* mainTT;
    ProbePool* pool;
};

void* dumper(void* p) {
    static CodePlace dumpCP("probe.dump");
    DumpArgs* a = static_cast<DumpArgs*>(p);
    // Wait until the main thread is inside the join.
    while (!__atomic_load_n(&a->mainTT->waitingPlace, __ATOMIC_RELAXED)) usleep(1000);
    // The dump comes before the release: the workers are still held at the gate, so the main
    // thread cannot leave the join while it is printed.
    a->mainTT->printTT(stdout, "dump: ");
    fflush(stdout);
    a->pool->gate.lock(dumpCP, nullptr);
    // Set under the gate and followed by a broadcast, not a signal, because every worker may be
    // waiting.
    a->pool->released = true;
    a->pool->gate.broadcast(dumpCP, nullptr);
    a->pool->gate.unlock(dumpCP, nullptr);
    return nullptr;
}

int runThreads(int argc, char** argv) {
    int64_t n;
    if (argc != 2 || !toCount(argv[1], 0, 64, &n)) return rtprobe::usage("threads");
    ThreadThing mainTT("main", -1);
    ProbePool pool(static_cast<int>(n));
    sigset_t before, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    int rc = pool.run();
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    bool unchanged = true;
    // Compares the caller's mask before and after run(), to show whether starting the pool left a
    // changed mask behind.
    for (int s = 1; s < 65; s++)
        if (sigismember(&before, s) != sigismember(&after, s)) unchanged = false;
    printf("run=%d caller_mask=%s\n", rc, unchanged ? "unchanged" : "changed");
    fflush(stdout);
    pthread_t dumpThread;
    DumpArgs args = {&mainTT, &pool};
    // With no workers there is no join to observe, and the dumper would poll for it without end.
    // Otherwise it must start before pool.wait, since only the dumper releases the workers being
    // joined.
    if (n > 0) {
        xsig_pthread_create(&dumpThread, nullptr, dumper, &args, "probe_dump", 0);
    }
    rc = pool.wait(mainTT);
    if (n > 0) xsig_pthread_join(mainTT, dumpThread, "dumper");
    // The counters are read without the gate because all the workers have been joined by now.
    printf("wait=%d started=%d mask_exact=%d\n", rc, pool.started, pool.maskExact);
    mainTT.printTT(stdout, "after: ");
    return 0;
}

}  // namespace

RTPROBE_GROUP(locks, "locks", "locks N               lock N mutexes through one record; dump before and after unlocking",
              runLocks);
RTPROBE_GROUP(cp, "cp", "cp                    code-place counts: L vs L/U forms, onlyChanged, reconstruction",
              runCp);
RTPROBE_GROUP(condwait, "condwait", "condwait --timeout MS  timed condition wait; prints rc= elapsed_ms= state=",
              runCondwait);
RTPROBE_GROUP(threadsg, "threads", "threads N             run and join a pool of N workers; dump taken during the join",
              runThreads);
