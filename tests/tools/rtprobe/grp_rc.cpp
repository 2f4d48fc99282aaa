// rtprobe groups of the run codes: rc, impact, chkfatal, fcntlerr, exit-race.
// Paths that end the process report through their exit status.
#include <climits>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/fc/fcstring.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Exercises the run codes, the impact counts, the fatal-error check, the request-error text and
// the process exit, and prints what they report. toInt narrows parsed numbers to int for several
// handlers and leaves the target untouched on failure, so preset defaults survive. The rc
// operations run from left to right in one process, so that a later final or exit sees the codes
// set before it. The exit race shares its state through globals, because an exit handler takes no
// arguments.
bool toInt(const char* text, int* out) {
    int64_t v;
    if (!rtprobe::parseInt64(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// rc OP...: fatal N | warn N | warn2 N | final | exit [N]
int runRc(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("rc");
    for (int i = 1; i < argc; i++) {
        const char* op = argv[i];
        int v = 0;
        // Looks one word ahead for a number, but only an operation that uses it steps i past it.
        // In "final 5" the 5 is therefore read next as an operation and refused.
        bool hasValue = i + 1 < argc && toInt(argv[i + 1], &v);
        if (strcmp(op, "fatal") == 0 || strcmp(op, "warn") == 0 || strcmp(op, "warn2") == 0) {
            if (!hasValue) return rtprobe::usageError("rc", "fatal/warn/warn2 need a number");
            i++;
            // Single letters tell the three apart: 'f' starts fatal, and index 4 is '2' in warn2
            // but the terminating null in warn.
            int r = op[0] == 'f' ? set_fatal(v) : op[4] == '2' ? set_warn2(v) : set_warn(v);
            printf("%s(%d)=%d\n", op, v, r);
        } else if (strcmp(op, "final") == 0) {
            printf("final=%d fatal=%d warn=%d warn2=%d\n", get_final_rc(false), get_fatal_rc(),
                   get_warn_rc(), get_warn2_rc());
        } else if (strcmp(op, "exit") == 0) {
            if (hasValue) i++;
            // Sends out the results so far before the process ends, whichever way xsig_exit ends
            // it.
            fflush(stdout);
            xsig_exit(hasValue ? v : get_final_rc(false));
        } else {
            return rtprobe::usageError("rc", "unknown operation");
        }
    }
    return 0;
}

// impact CODE:N... [summary]
int runImpact(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("impact");
    bool summary = false;
    for (int i = 1; i < argc; i++) {
        // The word counts as an option only in last place; earlier it is treated as CODE:N and
        // refused for its missing colon.
        if (strcmp(argv[i], "summary") == 0 && i == argc - 1) {
            summary = true;
            break;
        }
        const char* colon = strchr(argv[i], ':');
        uint64_t code, n;
        if (!colon) return rtprobe::usageError("impact", "expected CODE:N");
        // Copies the part before the colon so that it can be parsed alone: 17:3 gives the text 17
        // here, and colon + 1 gives 3.
        fcString codeText(argv[i], static_cast<int>(colon - argv[i]));
        if (!rtprobe::parseUInt64(codeText.c_str(), &code) || !rtprobe::parseUInt64(colon + 1, &n) ||
            code > UINT32_MAX || n > UINT32_MAX)
            return rtprobe::usageError("impact", "CODE and N must be unsigned numbers");
        impact(static_cast<e_impact_code>(code), static_cast<unsigned>(n));
    }
    if (summary) {
        // The flushes around the call keep the summary between the earlier output and highest=,
        // whether it is written to stdout or stderr.
        fflush(stdout);
        int highest = impact_summary();
        fflush(stdout);
        fflush(stderr);
        printf("highest=%d\n", highest);
        return 0;
    }
    // Classes with a zero count are left out, so there may be no output at all.
    for (unsigned c = 1; c <= IMPACT_MAX; c++)
        if (impact_count(c))
            printf("class=%u count=%llu\n", c, static_cast<unsigned long long>(impact_count(c)));
    return 0;
}

// chkfatal E [--noexit] [--nthreads N]
int runChkfatal(int argc, char** argv) {
    int e = 0;
    bool noExit = false;
    if (argc < 2 || !toInt(argv[1], &e)) return rtprobe::usage("chkfatal");
    for (int i = 2; i < argc; i++) {
        int n;
        if (strcmp(argv[i], "--noexit") == 0)
            noExit = true;
        else if (strcmp(argv[i], "--nthreads") == 0 && i + 1 < argc && toInt(argv[i + 1], &n))
            nThreads = n, i++;
        else
            return rtprobe::usage("chkfatal");
    }
    // chk_fatal can end the process when --noexit is absent, so pending output goes out first.
    fflush(stdout);
    int r = chk_fatal(e, noExit);
    printf("rc=%d fatal=%d impact17=%llu\n", r, get_fatal_rc(),
           static_cast<unsigned long long>(impact_count(IMPACT_SERIOUS)));
    return 0;
}

// fcntlerr REASON [POOL A B]
int runFcntlerr(int argc, char** argv) {
    int reason, a = 0, b = 0;
    const char* pool = nullptr;
    // Either the reason stands alone, and the pool stays null with both numbers 0, or all three
    // extra words are given.
    if ((argc != 2 && argc != 5) || !toInt(argv[1], &reason)) return rtprobe::usage("fcntlerr");
    if (argc == 5) {
        pool = argv[2];
        if (!toInt(argv[3], &a) || !toInt(argv[4], &b)) return rtprobe::usage("fcntlerr");
    }
    fcString out;
    int n = snprint_fcntl_err(out, pool, reason, a, b);
    fputs(out.c_str(), stdout);
    printf("bytes=%d\n", n);
    return 0;
}

// exit-race [N [STATUS]]: N threads call xsig_exit(STATUS + i) at once. The
// winner's exit handler joins every other racer, so it shows that they all
// ended their own thread while exactly one exit ran.
constexpr int kMaxRacers = 16;
pthread_t racers[kMaxRacers];
int racerCount;
int raceStatus;
// Holds the racers back until the last one has arrived, so that their xsig_exit calls fall close
// together.
pthread_barrier_t raceStart;
int exitHandlerRuns;

void* racer(void* arg) {
    // The number travels in the pointer value itself, so no thread reads the loop variable after
    // it has moved on.
    int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    pthread_barrier_wait(&raceStart);
    xsig_exit(raceStatus + i);
}

// Registered with atexit, so it runs in the thread that carries out the exit. Each join waits for
// its racer to end; one that never ended would hang the process here instead of giving a wrong
// count.
void afterRace() {
    exitHandlerRuns++;
    int joined = 0;
    for (int i = 0; i < racerCount; i++) {
        // The winner cannot join itself, so the full count is one less than the racers: the
        // default 2 give others_ended=1.
        if (pthread_equal(racers[i], pthread_self())) continue;
        if (pthread_join(racers[i], nullptr) == 0) joined++;
    }
    printf("exit_handler_runs=%d xsig_exit_calls=%d others_ended=%d\n", exitHandlerRuns,
           xsig_exit_calls(), joined);
    fflush(stdout);
}

int runExitRace(int argc, char** argv) {
    int n = 2, status = 300;
    if (argc > 3 || (argc > 1 && (!toInt(argv[1], &n) || n < 1 || n > kMaxRacers)) ||
        (argc > 2 && !toInt(argv[2], &status)))
        return rtprobe::usage("exit-race");
    // Each racer exits with STATUS + its number, which must stay an int.
    if (status > INT_MAX - kMaxRacers || status < INT_MIN + kMaxRacers)
        return rtprobe::usage("exit-race");
    // The count, the status, the handler and the barrier are all set up before the first thread
    // starts, since the racers and the handler depend on them.
    racerCount = n;
    raceStatus = status;
    atexit(afterRace);
    // Counts the n racers only; the main thread never waits on it.
    pthread_barrier_init(&raceStart, nullptr, static_cast<unsigned>(n));
    for (int i = 0; i < n; i++)
        pthread_create(&racers[i], nullptr, racer, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    // The main thread takes no part; it is ended by the winner's exit.
    for (;;) pause();
}

}  // namespace

RTPROBE_GROUP(rc, "rc",
              "rc OP...              OPs: fatal N | warn N | warn2 N | final | exit [N]; prints each result",
              runRc);
RTPROBE_GROUP(impactg, "impact",
              "impact CODE:N... [summary]  count impacts; print counts, or the summary and highest=",
              runImpact);
RTPROBE_GROUP(chkfatal, "chkfatal",
              "chkfatal E [--noexit] [--nthreads N]  classify E; prints rc= fatal= impact17=",
              runChkfatal);
RTPROBE_GROUP(fcntlerr, "fcntlerr",
              "fcntlerr REASON [POOL A B]  print the request-error message and bytes=", runFcntlerr);
RTPROBE_GROUP(exitrace, "exit-race",
              "exit-race [N [STATUS]]  N threads call xsig_exit(STATUS+i) at once (default 2 300)",
              runExitRace);
