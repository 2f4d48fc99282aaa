// ctest-label: rt.threads
// Worker pools and the thread wrappers: the new thread's signal mask, the
// join recorded in the caller's record, failures ending the process (through
// the test seam, in death-test children), and the bounded waits for child
// processes from the main thread and from a worker.
#include "tasking/threads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "classes/basic/runcodes.h"

namespace {

long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The exact mask expected in a pool worker. It is compared for equality, so one signal too many
// fails the test just as a missing one does.
sigset_t controlSet() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&s, sig);
    return s;
}

// Compares signal by signal, because sigset_t is opaque and its raw bytes need not match for equal
// sets. Signal numbers start at 1.
bool sameSet(const sigset_t& a, const sigset_t& b) {
    for (int s = 1; s < NSIG; s++)
        if (sigismember(&a, s) != sigismember(&b, s)) return false;
    return true;
}

// A pool whose workers count themselves under the pool lock and can be kept alive until a test
// lets them go. The test reads ran and lastMask after wait, when the joins have ordered the
// workers' writes before it.
class CountingPool : public Threads {
public:
    explicit CountingPool(int count) : Threads(count) {
        if (count > 0) ids = new pthread_t[count + 1];
    }
    void* threadBody() override {
        // Static, so the workers share one place object and it outlives each of them.
        static CodePlace bodyCP("pool.body");
        lock(bodyCP, nullptr);
        ran++;
        // A null new set makes this a pure query. Each worker overwrites the previous value, so
        // the mask left is that of the last worker to hold the lock.
        pthread_sigmask(SIG_SETMASK, nullptr, &lastMask);
        unlock(bodyCP, nullptr);
        // The spin comes after unlock, so a held worker does not keep the others from counting.
        if (holdUntilReleased)
            while (!__atomic_load_n(&released, __ATOMIC_ACQUIRE)) usleep(1000);
        return nullptr;
    }
    int ran = 0;
    sigset_t lastMask;
    // Set it before run, because workers read it without the lock.
    bool holdUntilReleased = false;
    bool released = false;
};

class ThreadWrappers : public ::testing::Test {
protected:
    // This style re-executes the test binary for a death test instead of going on from a bare
    // fork, which matters in a process that has started threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A count of zero or less comes back unchanged from both run and wait: -2 gives -2 twice, and no
// worker body runs.
TEST_F(ThreadWrappers, EmptyPoolStartsAndJoinsNothing) {
    ThreadThing tt("main", -1);
    CountingPool none(0);
    EXPECT_EQ(none.run(), 0);
    EXPECT_EQ(none.wait(tt), 0);
    CountingPool negative(-2);
    EXPECT_EQ(negative.run(), -2);
    EXPECT_EQ(negative.wait(tt), -2);
    EXPECT_EQ(none.ran + negative.ran, 0);
}

TEST_F(ThreadWrappers, PoolRunsEveryWorkerWithExactlyTheControlSignalsBlocked) {
    sigset_t usr, before, after;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR2);
    // New threads inherit their creator's mask. With SIGUSR2 blocked here, a worker that merely
    // inherited the mask would show it and fail the exact comparison.
    pthread_sigmask(SIG_BLOCK, &usr, &before);
    // Reads the mask again, since the call above stored the one from before SIGUSR2 was added.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    ThreadThing tt("main", -1);
    CountingPool pool(5);
    EXPECT_EQ(pool.run(), 0);
    // Taken between run and wait, so it shows whether starting the pool left the caller's mask as
    // it was.
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(pool.wait(tt), 0);
    EXPECT_EQ(pool.ran, 5);
    EXPECT_TRUE(sameSet(pool.lastMask, controlSet()));
    EXPECT_TRUE(sameSet(after, before));
    pthread_sigmask(SIG_UNBLOCK, &usr, nullptr);
}

TEST_F(ThreadWrappers, JoinShowsInTheRecordAsAWaitAtTheJoinPlace) {
    ThreadThing tt("joiner", 0);
    CountingPool pool(2);
    // Held workers force the join to block, which gives the watcher time to read the caller's
    // record in mid-wait.
    pool.holdUntilReleased = true;
    pool.run();
    struct Watch {
        ThreadThing* tt;
        CountingPool* pool;
        std::string place, state;
        bool lockNull;
    } w = {&tt, &pool, "", "", false};
    pthread_t watcher;
    pthread_create(&watcher, nullptr,
                   [](void* p) -> void* {
                       Watch* w = static_cast<Watch*>(p);
                       CodePlace* at;
                       // As a dump reads it: the place is followed once seen.
                       while (!(at = __atomic_load_n(&w->tt->waitingPlace, __ATOMIC_ACQUIRE))) usleep(500);
                       w->place = at->lt_name;
                       w->state = w->tt->state;
                       w->lockNull = __atomic_load_n(&w->tt->waitingLock, __ATOMIC_ACQUIRE) == nullptr;
                       // The release comes after the reads; earlier, the join could finish and
                       // clear the record under the watcher.
                       __atomic_store_n(&w->pool->released, true, __ATOMIC_RELEASE);
                       return nullptr;
                   },
                   &w);
    EXPECT_EQ(pool.wait(tt), 0);
    pthread_join(watcher, nullptr);
    EXPECT_EQ(w.place, "xPthreadJoin");
    EXPECT_EQ(w.state, "nThreads");
    EXPECT_TRUE(w.lockNull);
    EXPECT_EQ(tt.waitingPlace, nullptr);
    EXPECT_EQ(tt.state, nullptr);
}

// 12 is ENOMEM and 11 is EAGAIN on Linux. The C library words ENOMEM differently, so the first
// check tells the two sources of text apart.
TEST_F(ThreadWrappers, ErrorTextComesFromTheWorkFile) {
    char buf[256];
    EXPECT_STREQ(xsig_errtext(12, buf, sizeof buf), "Insufficient virtual memory");
    EXPECT_STREQ(xsig_errtext(11, buf, sizeof buf), "Resource temporarily unavailable");
}

void* idle(void*) { return nullptr; }
int failCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
int failCreateNoMem(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return ENOMEM; }
int failJoin(pthread_t, void**) { return ESRCH; }
int failDetach(pthread_t) { return EINVAL; }
// Runs from atexit and writes to stderr, the stream that death tests match. It prints only if the
// wrapper ends the process through exit, as _exit skips such handlers.
void printCodesAtExit() {
    fprintf(stderr, "impact17=%llu warn=%d\n", (unsigned long long)impact_count(17), get_warn_rc());
}

// One EAGAIN is expected in three places: the exit code, the message text and warn=11.
TEST_F(ThreadWrappers, CreateFailureCountsWarnsAndEnds) {
    EXPECT_EXIT(
        {
            atexit(printCodesAtExit);
            xsigSetPthreadCalls({failCreate, nullptr, nullptr});
            pthread_t id;
            xsig_pthread_create(&id, nullptr, idle, nullptr, "pool", 3);
        },
        ::testing::ExitedWithCode(EAGAIN),
        "\\[E\\] Error on pthread_create: pool #3: Resource temporarily unavailable\n"
        "impact17=1 warn=11\n");
    EXPECT_EXIT(
        {
            xsigSetPthreadCalls({failCreateNoMem, nullptr, nullptr});
            pthread_t id;
            xsig_pthread_create(&id, nullptr, idle, nullptr, "pool", 0);
        },
        ::testing::ExitedWithCode(ENOMEM), "pool #0: Insufficient virtual memory");
}

// The made-up id 0x1234567800000042 shows as #66: its low half is 0x42, which is 66, and the high
// half does not appear. The id is never given to the real join, because failJoin takes its place.
TEST_F(ThreadWrappers, JoinFailureEndsWithoutCountingOrWarning) {
    EXPECT_EXIT(
        {
            atexit(printCodesAtExit);
            xsigSetPthreadCalls({nullptr, failJoin, nullptr});
            ThreadThing tt("main", 0);
            xsig_pthread_join(tt, static_cast<pthread_t>(0x1234567800000042ull), "workers");
        },
        ::testing::ExitedWithCode(ESRCH),
        "\\[E\\] Error on pthread_join: workers #66: No such process\nimpact17=0 warn=0\n");
}

TEST_F(ThreadWrappers, DetachFailureCountsWarnsAndEnds) {
    EXPECT_EXIT(
        {
            atexit(printCodesAtExit);
            xsigSetPthreadCalls({nullptr, nullptr, failDetach});
            xsig_pthread_detach("uploader");
        },
        ::testing::ExitedWithCode(EINVAL),
        "\\[E\\] Error on pthread_detach\\(self\\): uploader: Invalid argument\nimpact17=1 warn=22\n");
}

// A detached thread cannot be joined, so the result travels through rc, where -1 means not yet
// written. The poll gives up after 2000 sleeps of 1 ms, about two seconds.
TEST_F(ThreadWrappers, DetachOfAWorkerSucceeds) {
    pthread_t t;
    int rc = -1;
    xsig_pthread_create(&t, nullptr,
                        [](void* p) -> void* {
                            __atomic_store_n(static_cast<int*>(p), xsig_pthread_detach("self"),
                                             __ATOMIC_RELEASE);
                            return nullptr;
                        },
                        &rc, "detacher", 1);
    for (int i = 0; i < 2000 && __atomic_load_n(&rc, __ATOMIC_ACQUIRE) == -1; i++) usleep(1000);
    EXPECT_EQ(__atomic_load_n(&rc, __ATOMIC_ACQUIRE), 0);
}

// A child that ends with code after ms milliseconds.
pid_t childAfter(int ms, int code) {
    pid_t pid = fork();
    if (pid == 0) {
        if (ms) usleep(ms * 1000);
        // _exit keeps the child from running the parent's exit handlers or flushing its copied
        // stdio buffers.
        _exit(code);
    }
    return pid;
}

// The kill must come first, or the blocking waitpid would last as long as the child sleeps.
// Waiting afterwards leaves no zombie for later tests.
void reap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class ChildWaits : public ::testing::Test {
protected:
    void SetUp() override {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
    }
};

TEST_F(ChildWaits, EndedChildIsReturnedAtOnce) {
    pid_t pid = childAfter(0, 5);
    // By now the child has ended and its SIGCHLD has passed, so the wait has to find the child by
    // looking, not by a signal.
    usleep(200 * 1000);
    int status = 0;
    long t0 = nowMs();
    EXPECT_EQ(xsig_waitpid_with_timeout(pid, &status, 5), pid);
    EXPECT_LT(nowMs() - t0, 500);  // not a second or the limit
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST_F(ChildWaits, ChildOutlivingTheLimitGivesEagainAfterTheLimit) {
    pid_t pid = childAfter(5000, 0);
    int status = 0;
    long t0 = nowMs();
    EXPECT_EQ(xsig_waitpid_with_timeout(pid, &status, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    long elapsed = nowMs() - t0;
    // 990 instead of 1000 leaves room for nowMs cutting its readings down to whole milliseconds.
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 2500);
    reap(pid);
    pid = childAfter(5000, 0);
    t0 = nowMs();
    EXPECT_EQ(xsig_waitpid_with_timeout(pid, &status, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(nowMs() - t0, 500);  // not a second or the limit
    reap(pid);
}

// The other child's SIGCHLD arrives at about 100 ms. The wait must look, find its own child still
// running and go on to about 600 ms, hence the lower bound of 550.
TEST_F(ChildWaits, AnotherChildsEndDoesNotCutTheWaitShort) {
    pid_t other = childAfter(100, 0);
    pid_t ours = childAfter(600, 7);
    int status = 0;
    long t0 = nowMs();
    EXPECT_EQ(xsig_waitpid_with_timeout(ours, &status, 5), ours);
    EXPECT_GE(nowMs() - t0, 550);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    waitpid(other, nullptr, 0);
}

// An empty handler is needed: the default action would end the process, and an ignored signal
// would not interrupt the wait.
void onUsr1(int) {}

TEST_F(ChildWaits, InterruptedWaitGoesOnWithTheTimeLeft) {
    struct sigaction sa = {}, old;
    sa.sa_handler = onUsr1;
    sigaction(SIGUSR1, &sa, &old);  // no SA_RESTART: the wait sees EINTR
    pid_t ours = childAfter(600, 3);
    pthread_t self = pthread_self(), poker;
    pthread_create(&poker, nullptr,
                   [](void* p) -> void* {
                       usleep(150 * 1000);
                       // Aimed at the waiting thread, since a signal sent to the whole process
                       // could be taken by this one.
                       pthread_kill(*static_cast<pthread_t*>(p), SIGUSR1);
                       return nullptr;
                   },
                   &self);
    int status = 0;
    EXPECT_EQ(xsig_waitpid_with_timeout(ours, &status, 5), ours);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Joined before the old action returns, so a late SIGUSR1 still meets the empty handler.
    pthread_join(poker, nullptr);
    sigaction(SIGUSR1, &old, nullptr);
}

struct WorkerWait {
    pid_t pid;
    int result, err, status;
    long elapsed;
};

// SIGCHLD goes to the process and the main thread may take it, so the worker's wait cannot count
// on receiving it. The child ends at 300 ms and the wait must notice within a second, well before
// its limit of five.
TEST_F(ChildWaits, WaitFromAWorkerWhileTheMainThreadTakesSigchld) {
    WorkerWait w = {childAfter(300, 9), 0, 0, 0, 0};
    pthread_t worker;
    xsig_pthread_create(&worker, nullptr,
                        [](void* p) -> void* {
                            WorkerWait* w = static_cast<WorkerWait*>(p);
                            long t0 = nowMs();
                            w->result = xsig_waitpid_with_timeout(w->pid, &w->status, 5);
                            w->err = errno;
                            w->elapsed = nowMs() - t0;
                            return nullptr;
                        },
                        &w, "waiter", 1);
    ThreadThing tt("main", -1);
    xsig_pthread_join(tt, worker, "waiter");
    EXPECT_EQ(w.result, w.pid);
    EXPECT_EQ(WEXITSTATUS(w.status), 9);
    EXPECT_LT(w.elapsed, 1000);  // not the whole limit
}

// 999999 stands for a pid that is no child of this process. The failing path must restore the mask
// too.
TEST_F(ChildWaits, CallersMaskComesBackAndUnknownChildFailsAtOnce) {
    sigset_t before, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    int status;
    EXPECT_EQ(xsig_waitpid_with_timeout(999999, &status, 3), -1);
    EXPECT_EQ(errno, ECHILD);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_TRUE(sameSet(before, after));
}

TEST_F(ChildWaits, PollingWaitCountsItsTries) {
    pid_t pid = childAfter(5000, 0);
    int status = 0;
    long t0 = nowMs();
    EXPECT_EQ(waitpid_with_sleep(pid, &status, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(nowMs() - t0, 500);  // not a second or the limit
    reap(pid);
    // The child ends at 300 ms, but the first look comes too early and the next follows about a
    // second later, so the elapsed time falls between 990 and 1900 ms.
    pid = childAfter(300, 4);
    t0 = nowMs();
    EXPECT_EQ(waitpid_with_sleep(pid, &status, 3), pid);
    EXPECT_EQ(WEXITSTATUS(status), 4);
    long elapsed = nowMs() - t0;
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 1900);
}

}  // namespace
