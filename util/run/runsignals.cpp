// The exit handler, the signal thread with the interrupt path, and the
// diagnostic commands.
#include "util/run/runsignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/lockthing.h"
#include "tasking/threads.h"
#include "util/run/laundry.h"
#include "util/run/runsettings.h"

volatile bool diagnose = false;
volatile pid_t slave_pid = 0;
void (*runSendToHelpers)(const char* command) = nullptr;
void (*runApplyDebugBits)(const char* word) = run_apply_debug_bits;
int (*diagKill)(pid_t pid, int sig) = kill;

namespace {
bool on(const DebugSwitch& b) { return b; }

sigset_t waitedSignals;
bool signalsInstalled = false;
// The signal thread while it runs; a fork stops it first (see runSignalsBeforeFork).
pthread_t signalTid;
bool signalThreadRunning = false;
bool signalThreadStop = false;

void sigchld_handler(int) {}

void flushStreams() {
    fflush(siderr);
    fflush(sidbug);
    fflush(sidout);
}

void sleepSeconds(double s) {
    if (s <= 0) return;
    struct timespec ts = {static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void* signalThread(void*) {
    // It looks for a request to stop a few times a second: a signal that
    // comes meanwhile stays pending for the next wait.
    const struct timespec poll = {0, 100 * 1000 * 1000};
    for (;;) {
        if (__atomic_load_n(&signalThreadStop, __ATOMIC_ACQUIRE)) return nullptr;
        int sig = sigtimedwait(&waitedSignals, nullptr, &poll);
        if (sig < 0) continue;
        if (sig == SIGQUIT) {
            __atomic_store_n(&diagnose, true, __ATOMIC_SEQ_CST);
            continue;
        }
        launder_safe(sig);
    }
    return nullptr;
}

// A signal to the process group a child leads (the forked local helper, an
// external script), or to the child alone while it has not made its group yet.
void signalGroup(pid_t pid, int sig) {
    if (kill(-pid, sig) != 0) kill(pid, sig);
}

// Ends the forked local helper and its scripts: SIGTERM, then SIGKILL after a
// first time-out.
void stopSlave(bool interrupt) {
    pid_t pid = slave_pid;
    if (pid <= 0) return;
    signalGroup(pid, SIGTERM);
    for (int round = 0; round < 2;) {
        int st = 0;
        int r = interrupt ? waitpid_with_sleep(pid, &st, 11) : xsig_waitpid_with_timeout(pid, &st, 17);
        if (r == pid) {
            if (WIFEXITED(st) || WIFSIGNALED(st)) break;
            continue;
        }
        if (r < 0 && errno == EAGAIN) {
            if (++round == 1) signalGroup(pid, SIGKILL);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (on(debugg)) fprintf(sidbug, "~ launder waitpid error %d\n", errno);
        break;
    }
    slave_pid = 0;
}
// The external scripts this process started that have not ended, each the
// leader of its own process group (0: a free slot). Lock-free, so that the
// interrupt path reads them whatever the interrupted threads hold.
constexpr int kScriptSlots = 1024;
pid_t scriptSlots[kScriptSlots];
bool scriptsEnding = false;

// Whether the script in slot i still runs (an ended one is left for its
// caller to collect).
bool scriptRuns(int i) {
    pid_t pid = __atomic_load_n(&scriptSlots[i], __ATOMIC_SEQ_CST);
    if (pid <= 0) return false;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

// Signals every running script, then waits for them up to the given seconds;
// true when none runs any more.
bool signalScriptsAndWait(int sig, double seconds) {
    for (int i = 0; i < kScriptSlots; i++)
        if (scriptRuns(i)) signalGroup(__atomic_load_n(&scriptSlots[i], __ATOMIC_SEQ_CST), sig);
    for (double waited = 0;; waited += 0.01) {
        bool any = false;
        for (int i = 0; i < kScriptSlots && !any; i++) any = scriptRuns(i);
        if (!any) return true;
        if (waited >= seconds) return false;
        sleepSeconds(0.01);
    }
}

void startSignalThread() {
    __atomic_store_n(&signalThreadStop, false, __ATOMIC_RELEASE);
    xsig_pthread_create(&signalTid, nullptr, signalThread, nullptr, "runSignals", -1);
    signalThreadRunning = true;
}
}  // namespace

void runScriptStarted(pid_t pid) {
    for (int i = 0; i < kScriptSlots; i++) {
        pid_t none = 0;
        if (__atomic_compare_exchange_n(&scriptSlots[i], &none, pid, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) break;
    }
    // Started while the run ends: it goes at once.
    if (__atomic_load_n(&scriptsEnding, __ATOMIC_SEQ_CST)) signalGroup(pid, SIGKILL);
}

void runScriptEnded(pid_t pid) {
    for (int i = 0; i < kScriptSlots; i++) {
        pid_t mine = pid;
        if (__atomic_compare_exchange_n(&scriptSlots[i], &mine, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
    }
}

void runEndScripts() {
    __atomic_store_n(&scriptsEnding, true, __ATOMIC_SEQ_CST);
    if (!signalScriptsAndWait(SIGTERM, 2)) signalScriptsAndWait(SIGKILL, 1);
}

void runInstallSignals() {
    if (signalsInstalled) return;
    signalsInstalled = true;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
    // A child that ends (a sort, a script, the local helper) must not cut
    // short what the thread that takes the signal is reading or waiting for.
    sa.sa_handler = sigchld_handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_flags = 0;
    sigemptyset(&waitedSignals);
    sigaddset(&waitedSignals, SIGINT);
    sigaddset(&waitedSignals, SIGTERM);
    sigaddset(&waitedSignals, SIGQUIT);
    struct sigaction old;
    // An ignored SIGHUP stays ignored: it is neither blocked here nor waited for.
    if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) sigaddset(&waitedSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);
    startSignalThread();
}

void runSignalsBeforeFork() {
    if (!signalThreadRunning) return;
    __atomic_store_n(&signalThreadStop, true, __ATOMIC_RELEASE);
    ThreadThing tt("runSignalsBeforeFork");
    xsig_pthread_join(tt, signalTid, "runSignals");
    signalThreadRunning = false;
}

void runSignalsAfterFork() {
    if (!signalsInstalled || signalThreadRunning) return;
    startSignalThread();
}

void launder(int status, void*) {
    if (!laundry.enter()) {
        if (on(debugz)) fprintf(sidbug, "~ Second launder(%d,%d). Bailing...\n", status, static_cast<int>(getpid()));
        pthread_exit(nullptr);
    }
    if (on(debugz)) fprintf(sidbug, "~ Entering launder(%d,%d)\n", status, static_cast<int>(getpid()));
    ThreadThing tt("launderTT");
    static CodePlace cp("launderCP");
    if (on(debugz)) {
        ThreadThing::printTTs(sidbug, "~ ");
        CodePlace::printCPs(sidbug, false, "~ ");
    }
    if (status) set_fatal(status);
    // Scripts still running read lists that the clean-up removes.
    runEndScripts();
    laundry.cleanAll(false);
    if (!isHelperProcess && impact_summary() > 13) set_fatal(125);
    if (iPause) sleepSeconds(periSecs);
    stopSlave(false);
    flushStreams();
    if (!testSwitchP) _exit(exit_status(get_final_rc(false)));
}

void launder_safe(int sig) {
    launder_safe_exit = true;
    if (!laundry.enter()) return;  // an exit path is running; it ends the process
    if (on(debugz)) fprintf(sidbug, "~ launder_safe(%d,%d)\n", sig, static_cast<int>(getpid()));
    // Set by the main thread of a helper; this is the signal thread.
    if (!__atomic_load_n(&isHelperProcess, __ATOMIC_ACQUIRE))
        fprintf(siderr, "[E] The run ended on signal %d.\n", sig);
    // The scripts go first: the clean-up removes the lists they read.
    runEndScripts();
    // The interrupted thread may hold the list lock: wait for it only a while.
    bool locked = false;
    for (int i = 0; i < 200 && !locked; i++) {
        locked = pthread_mutex_trylock(&laundry.lk.mutex) == 0;
        if (!locked) sleepSeconds(0.01);
    }
    laundry.cleanAll(true, locked);
    if (locked) pthread_mutex_unlock(&laundry.lk.mutex);
    stopSlave(true);
    if (runSendToHelpers) runSendToHelpers("k 15");
    flushStreams();
    _exit(4);
}

void run_apply_debug_bits(const char* word) {
    if (!word) return;
    char* end = nullptr;
    unsigned long v = strtoul(word, &end, 0);
    if (v == 0) return;
    // A diagnostic command applies them on the monitor thread while others read them.
    debugg = v & 0x01;
    timeStamps = v & 0x02;
    statThreads = v & 0x04;
    periThreads = v & 0x08;
    keepWorkFiles = v & 0x20;
    debugv = v & 0x40;
    debugx = v & 0x80;
    debugz = v & 0x100;
}

int diag_parse(const char* command) {
    char cmd[1024];
    snprintf(cmd, sizeof cmd, "%s", command ? command : "");
    size_t n = strlen(cmd);
    while (n && (cmd[n - 1] == '\n' || cmd[n - 1] == '\r')) cmd[--n] = '\0';
    fprintf(sidbug, "~ diag_parse: %s\n", cmd);
    char word[66];
    int sig = 0;
    if (sscanf(cmd, "d %65s", word) == 1) {
        runApplyDebugBits(word);
        return 0;
    }
    if (sscanf(cmd, "k %d", &sig) == 1) {
        fprintf(sidbug, "~  ...kill(0,%d)...!\n", sig);
        fflush(sidbug);
        diagKill(0, sig);
        return 0;
    }
    return 22;
}

void diag_handler() {
    fputs(progBanner.c_str(), sidbug);
    __atomic_store_n(&diagnose, false, __ATOMIC_SEQ_CST);
    fprintf(sidbug, "~ diag_file: %s\n", diagFileName.c_str());
    char cmd[1024];
    int fd = open(diagFileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Created for the operator, never through a link or over another file.
        int nfd = open(diagFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (nfd >= 0) close(nfd);
        snprintf(cmd, sizeof cmd, "d 057\n");
    } else {
        FILE* f = fdopen(fd, "r");
        bool got = f && fgets(cmd, sizeof cmd, f);
        if (f)
            fclose(f);
        else
            close(fd);
        if (!got) return;
    }
    if (cmd[0] != 'k') diag_parse(cmd);
    if (runSendToHelpers) runSendToHelpers(cmd);
    fflush(sidbug);
}
