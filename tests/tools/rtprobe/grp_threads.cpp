// rtprobe groups of the child waits: waitpid-timeout and waitpid-sleep.
// A child still running when the wait gives up is killed and reaped.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tasking/threads.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Starts a command as a child process, waits for it with the timed or the polling wait, and prints
// the outcome with the milliseconds it took. The timed form goes through waitFromWorker, called
// directly or run in a thread of its own, with a WaitJob carrying the arguments in and the results
// out. Both forms end in report, which cleans up a child the wait did not return. The monotonic
// clock keeps changes of the wall time out of the measurement.
long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

pid_t startChild(char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        // Reached only when execvp fails. 127 is the shell's status for a command not found, and
        // _exit leaves the stdio buffers copied from the parent unwritten.
        _exit(127);
    }
    return pid;
}

// One result line; a child still running is killed and reaped afterwards.
void report(pid_t pid, int r, int err, int status, long elapsed) {
    // -1 stands for a child that did not exit normally, such as one ended by a signal.
    if (r == pid)
        printf("result=child exit=%d elapsed_ms=%ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
               elapsed);
    else
        printf("result=%d errno=%s elapsed_ms=%ld\n", r, err == EAGAIN ? "EAGAIN" : strerror(err),
               elapsed);
    fflush(stdout);
    if (r != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Lives on the stack of runWaitpidTimeout, which joins the worker before it reads the results or
// returns.
struct WaitJob {
    int seconds;
    char** argv;
    pid_t pid;
    int r, err, status;
    long elapsed;
};

void* waitFromWorker(void* p) {
    WaitJob* j = static_cast<WaitJob*>(p);
    j->pid = startChild(j->argv);
    // Taken after the fork, so the elapsed time covers the wait and not the start of the child.
    long t0 = nowMs();
    j->r = xsig_waitpid_with_timeout(j->pid, &j->status, j->seconds);
    // errno belongs to the thread, so the worker has to save its own value, and before a later
    // call can change it.
    j->err = errno;
    j->elapsed = nowMs() - t0;
    return nullptr;
}

// waitpid-timeout SECS [--from-worker] CMD...
int runWaitpidTimeout(int argc, char** argv) {
    int64_t secs;
    if (argc < 3 || !rtprobe::parseInt64(argv[1], &secs) || secs < 0 || secs > 3600)
        return rtprobe::usage("waitpid-timeout");
    bool fromWorker = strcmp(argv[2], "--from-worker") == 0;
    int first = fromWorker ? 3 : 2;
    // Catches a command line that ends at --from-worker: with SECS and the option alone, argc is 3
    // and first is 3 as well.
    if (first >= argc) return rtprobe::usage("waitpid-timeout");
    WaitJob job = {static_cast<int>(secs), argv + first, 0, 0, 0, 0, 0};
    if (fromWorker) {
        // The main thread keeps SIGCHLD unblocked, as the run control does.
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
        pthread_t worker;
        ThreadThing tt("main", -1);
        xsig_pthread_create(&worker, nullptr, waitFromWorker, &job, "probe_waiter", 1);
        xsig_pthread_join(tt, worker, "probe_waiter");
    } else {
        waitFromWorker(&job);
    }
    report(job.pid, job.r, job.err, job.status, job.elapsed);
    return 0;
}

// waitpid-sleep TRIES CMD...
int runWaitpidSleep(int argc, char** argv) {
    int64_t tries;
    // Zero and negative counts down to -1000 are let through and handed on as they are.
    if (argc < 3 || !rtprobe::parseInt64(argv[1], &tries) || tries < -1000 || tries > 3600)
        return rtprobe::usage("waitpid-sleep");
    pid_t pid = startChild(argv + 2);
    long t0 = nowMs();
    int status = 0;
    int r = waitpid_with_sleep(pid, &status, static_cast<int>(tries));
    int err = errno;
    report(pid, r, err, status, nowMs() - t0);
    return 0;
}

}  // namespace

RTPROBE_GROUP(waitpidtimeout, "waitpid-timeout",
              "waitpid-timeout SECS [--from-worker] CMD...  start CMD, wait at most SECS; prints result= elapsed_ms=",
              runWaitpidTimeout);
RTPROBE_GROUP(waitpidsleep, "waitpid-sleep",
              "waitpid-sleep TRIES CMD...  start CMD, poll once a second TRIES times; prints result= elapsed_ms=",
              runWaitpidSleep);
