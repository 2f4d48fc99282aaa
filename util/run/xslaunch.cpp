#include "util/run/xslaunch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "tasking/threads.h"
#include "util/run/runenv.h"
#include "util/run/runopts.h"
#include "util/run/runsettings.h"
#include "util/run/runsignals.h"
#include "util/run/runutil.h"
#include "util/run/xservice.h"

extern char** environ;

namespace {

bool isSet(const char* s) { return s && *s; }

void appendQuoted(fcString& out, const char* text) { pcRulesExp::appendShellQuoted(out, text); }

// " -o 'value'" when value is set.
void appendOptQuoted(fcString& out, const char* opt, const char* value) {
    if (!isSet(value)) return;
    out += opt;
    appendQuoted(out, value);
}

// How the refusal names a character: printable ones between quotes.
void describeChar(char c, char* buf, size_t size) {
    if (c == '\n')
        snprintf(buf, size, "a newline");
    else if (c == '\t')
        snprintf(buf, size, "a tab");
    else
        snprintf(buf, size, "\"%c\"", c);
}

}  // namespace

const char* helperLineUnsafeChar(const char* text) {
    if (!text) return nullptr;
    static const char kUnsafe[] = "'\"\\$`;&|<>(){}*?[]~#!\n\t";
    for (const char* p = text; *p; p++)
        if (strchr(kUnsafe, *p)) return p;
    return nullptr;
}

int checkHelperLineValues(const HelperLaunch& h) {
    // Every user-given value of the line, in the order the line has them.
    const struct {
        char option;
        const char* value;
    } values[] = {
        {'X', h.masterAddress},         {'Z', optIPv6Text.c_str()},    {'s', h.localTempDir},
        {'g', h.sharedTempDir},         {'T', sortCmdOpt.c_str()},     {'R', sortOptsOpt.c_str()},
        {'u', h.sharedName},            {'y', useFilesetName.c_str()}, {'C', qosClass.c_str()},
        {'l', dynaSpec.c_str()},        {'G', hashSeed.c_str()},       {'k', xtableFile.c_str()},
    };
    for (const auto& v : values) {
        const char* bad = helperLineUnsafeChar(v.value);
        if (!bad) continue;
        char what[16];
        describeChar(*bad, what, sizeof what);
        fprintf(siderr, CATMSG(27, 870), v.option, what);
        set_warn(22);
        return 22;
    }
    return 0;
}

void buildHelperLine(const HelperLaunch& h, fcString& out) {
    out = isSet(h.dshCommand) ? h.dshCommand : "";
    out += ' ';
    appendQuoted(out, h.nodes ? h.nodes : "");
    if (isSet(h.dshOptions)) {
        out += ' ';
        out += h.dshOptions;
    }
    out += ' ';
    out += isSet(h.helperCommand) ? h.helperCommand : "";
    out += " na -W -X ";
    if (isSet(h.masterAddress)) {
        appendQuoted(out, h.masterAddress);
    } else {
        // The shell running the line substitutes the master's host name.
        out += '`';
        out += hostnameCmd.isEmpty() ? "/bin/hostname" : hostnameCmd.c_str();
        out += '`';
    }
    out.appendf(" -x %d", h.port);
    out += " -Z ";
    appendQuoted(out, optIPv6Text.isEmpty() ? "no" : optIPv6Text.c_str());
    if (h.withSecret) out += " -Y";
    appendOptQuoted(out, " -s ", h.localTempDir);
    appendOptQuoted(out, " -g ", h.sharedTempDir);
    appendOptQuoted(out, " -T ", sortCmdOpt.c_str());
    appendOptQuoted(out, " -R ", sortOptsOpt.c_str());
    if (orphSet != 3) out.appendf(" -V %d", orphSet);
    if (iRule0) out += " -h";
    appendOptQuoted(out, " -u ", h.sharedName);
    out.appendf(" -E %d -v %d", fastChoice, split_SAMPL);
    if (stayinFileset)
        out += " -J fileset";
    else if (stayinInodeSpace)
        out += " -J inode-space";
    appendOptQuoted(out, " -y ", useFilesetName.c_str());
    appendOptQuoted(out, " -C ", qosClass.c_str());
    if (useMaxdepth >= -1) out.appendf(" -H %d", useMaxdepth);
    appendOptQuoted(out, " -l ", dynaSpec.c_str());
    appendOptQuoted(out, " -G ", hashSeed.c_str());
    out.appendf(" -m %d -n %d -a %d", xThreads, nThreads, iscanThreads);
    // A helper refuses a negative level: without -L it keeps the default.
    if (msgLevel >= 0) out.appendf(" -L %d", msgLevel);
    out.appendf(" -d 0%o -z %d", debugNum, periSecs);
    appendOptQuoted(out, " -k ", xtableFile.c_str());
}

bool rootStarterInUse() { return runAsRoot && !envValue("QZ_DSH_CMD"); }

int launch_dsh_wqmigrate(ThreadThing& self, const char* dshCommand, const char* nodes, const char* dshOptions,
                         const char* helperCommand, const char* masterAddress, XService* service,
                         const char* localTempDir, const char* sharedTempDir, const char* sharedName,
                         const fcString& secret) {
    HelperLaunch h;
    h.dshCommand = dshCommand;
    h.nodes = nodes;
    h.dshOptions = dshOptions;
    h.helperCommand = helperCommand;
    h.masterAddress = masterAddress;
    h.localTempDir = localTempDir;
    h.sharedTempDir = sharedTempDir;
    h.sharedName = sharedName;
    h.port = service->port();
    h.withSecret = !secret.isEmpty();
    if (int rc = checkHelperLineValues(h)) {
        // The run goes on with the helpers that connect: the local one.
        service->done_cmd(self);
        return rc;
    }
    fcString line;
    buildHelperLine(h, line);
    static CodePlace cp("launch_dsh_wqmigrate");
    service->lock.lock(cp, &self);
    service->launchCommand = line;
    service->launchInput = secret;
    service->lock.unlock(cp, &self);
    return xservice_popen(self, service);
}

namespace {

// Writes all of text to f with SIGPIPE held back in this thread, so that a
// command that closed its input early gives EPIPE instead of ending the
// process. 0 or the error number.
int writeInput(FILE* f, const fcString& text) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    int rc = 0;
    if (text.length() > 0 && fwrite(text.c_str(), 1, text.length(), f) != static_cast<size_t>(text.length()))
        rc = errno ? errno : EIO;
    if (rc == 0 && fflush(f) != 0) rc = errno ? errno : EIO;
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

// The launch's result from the write's error number and the shell's status
// (-1 when it could not be had, waitError then saying why).
int launchResult(int writeRc, int status, int waitError) {
    int shellRc = 0;
    if (status == -1)
        shellRc = waitError ? waitError : ECHILD;
    else if (status != 0)
        shellRc = (WIFEXITED(status) && WEXITSTATUS(status)) ? WEXITSTATUS(status) : status;
    // A shell that ended before reading its input breaks the pipe: its own
    // status says why, so it wins over the broken pipe.
    if (writeRc && !(writeRc == EPIPE && status != -1 && shellRc)) return writeRc;
    return shellRc;
}

void reportLaunchFailure(const fcString& line, int rc) {
    set_warn(rc);
    fprintf(siderr, CATMSG(27, 318), line.c_str(), rc);
    impact(IMPACT_SERIOUS, 1);
}

// The root starter's launch: the line runs through popen and is waited for.
int runWaited(const fcString& line, const fcString& input) {
    errno = 0;
    FILE* f = popen(line.c_str(), "w");
    if (!f) return errno ? errno : ENOMEM;
    errno = 0;
    int wrc = writeInput(f, input);
    int status = pclose(f);
    return launchResult(wrc, status, status == -1 ? errno : 0);
}

// A pipe whose two ends are close-on-exec and above the descriptors the
// launch hands on (0 and 4), so that handing them on never meets them.
int launchPipe(int fds[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) return errno ? errno : EMFILE;
    fds[0] = fcntl(raw[0], F_DUPFD_CLOEXEC, 10);
    int e0 = errno;
    fds[1] = fcntl(raw[1], F_DUPFD_CLOEXEC, 10);
    int e1 = errno;
    close(raw[0]);
    close(raw[1]);
    if (fds[0] >= 0 && fds[1] >= 0) return 0;
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    int e = fds[0] < 0 ? e0 : e1;
    return e ? e : EMFILE;
}

// The shell text of a background launch. The line runs as an asynchronous
// command, so that neither the engine nor the shell waits for the helpers;
// its standard input is the engine's pipe, handed on through descriptor 3
// (an asynchronous command's own standard input is /dev/null). Once it has
// ended, its status goes to descriptor 4, which nothing else holds: the
// line runs with 3 and 4 closed. A status that nobody reads any more (the
// run ended before the line) is dropped without a word on the run's
// standard error. The line ends with a newline of its own, so that a
// comment in it ends there.
void backgroundText(const fcString& line, fcString& out) {
    out = "exec 3<&0; { { ";
    out += line;
    out += "\n} <&3 3<&- 4>&-; echo $? >&4 2>/dev/null; } &";
}

// Starts "/bin/sh -c text" with standard input from inFd and descriptor 4
// on statusFd, the engine's control signals unblocked as for any command it
// runs; every other descriptor of the engine is close-on-exec or stays as
// popen would leave it. The shell's process id, or the error number.
int spawnShell(const fcString& text, int inFd, int statusFd, pid_t& pid) {
    char shName[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {shName, dashC, const_cast<char*>(text.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, statusFd, 4);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    xsig_unblock_control_signals(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// A helper of this process connects on its own: with one on its way the run
// goes on with it whatever the launch does.
bool noLocalHelper(const XService* service) { return !service->localHelperStarted && slave_pid <= 0; }

// What the watcher of a background launch needs.
struct LaunchWatch {
    int statusFd;   // reading end of the status pipe
    int writeRc;    // error of handing the input over, 0 when none
    bool endWaits;  // no helper of this process is on its way
    fcString line;
    XService* service;
};

// Waits until the line of a background launch has ended and reports a
// failure that comes before the end of the run; after it, the helpers that
// took part have spoken for themselves.
void* watchLaunch(void* arg) {
    xsig_pthread_detach("xservice_popen_watch");
    LaunchWatch* w = static_cast<LaunchWatch*>(arg);
    ThreadThing tt("launchWatch");
    int status = readLineStatus(w->statusFd);
    close(w->statusFd);
    // A line that ended before reading its input broke the pipe: its own
    // status says why, so it wins over the broken pipe.
    int rc = status > 0 ? status : w->writeRc;
    if (debugg) fprintf(sidbug, "~ xservice_popen: the launch command ended with %d, rc=%d\n", status, rc);
    if (rc && w->service->launchFailed(tt, w->endWaits)) reportLaunchFailure(w->line, rc);
    delete w;
    return nullptr;
}

// The other remote shells' launch: the line runs in the background, fed the
// input through a pipe, and a thread of its own reads its status when it
// ends. The shell that starts it ends at once and is waited for here; the
// line's own shell is not this process's child, so its end signals nothing
// here and is reaped by the system. 0 once the input is handed over, or the
// error of the start.
int runWatched(XService* service, const fcString& line, const fcString& input) {
    int in[2], st[2];
    if (int e = launchPipe(in)) return e;
    if (int e = launchPipe(st)) {
        close(in[0]);
        close(in[1]);
        return e;
    }
    fcString text;
    backgroundText(line, text);
    pid_t pid = -1;
    int rc = spawnShell(text, in[0], st[1], pid);
    close(in[0]);
    close(st[1]);
    if (rc) {
        close(in[1]);
        close(st[0]);
        return rc;
    }
    int wrc = 0;
    FILE* f = fdopen(in[1], "w");
    if (!f) {
        wrc = errno ? errno : ENOMEM;
        close(in[1]);
    } else {
        errno = 0;
        wrc = writeInput(f, input);
        // The line sees the end of its input; closing a pipe loses nothing
        // that was written.
        fclose(f);
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || status != 0) {
        // The starting shell failed: the line never ran.
        close(st[0]);
        return launchResult(0, r < 0 ? -1 : status, r < 0 ? errno : 0);
    }
    LaunchWatch* w = new LaunchWatch{st[0], wrc, noLocalHelper(service), line, service};
    pthread_t tid;
    xsig_pthread_create(&tid, nullptr, watchLaunch, w, "xservice_popen_watch", 0);
    return 0;
}

}  // namespace

int readLineStatus(int fd) {
    char buf[16];
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, buf + got, sizeof buf - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof buf - 1) break;
    }
    int status = -1;
    size_t i = 0;
    for (; i < got && buf[i] >= '0' && buf[i] <= '9' && status < 256; i++)
        status = (status < 0 ? 0 : status * 10) + (buf[i] - '0');
    if (status > 255 || i >= got || buf[i] != '\n') return -1;
    return status;
}

int xservice_popen(ThreadThing& self, XService* service) {
    static CodePlace cp("xservice_popen");
    fcString line, input;
    service->lock.lock(cp, &self);
    line = service->launchCommand;
    input = service->launchInput;
    service->lock.unlock(cp, &self);
    if (debugg) fprintf(sidbug, "~ xservice_popen: %s\n", line.c_str());
    flushRunStreams();
    int rc;
    if (rootStarterInUse()) {
        // The starter returns once the helpers run: wait for it.
        rc = runWaited(line, input);
        if (rc) reportLaunchFailure(line, rc);
    } else {
        rc = runWatched(service, line, input);
        if (rc) {
            reportLaunchFailure(line, rc);
            // No helper comes from this launch.
            service->launchFailed(self, noLocalHelper(service));
        }
    }
    service->done_cmd(self);
    return rc;
}

int launchHelpers(ThreadThing& self, XService* service) {
    if (nodeList.isEmpty()) {
        service->done_cmd(self);
        return 0;
    }
    const fcString& name = ssdName.isEmpty() ? runDirName : ssdName;
    return launch_dsh_wqmigrate(self, dshCmd.c_str(), nodeList.c_str(), dshOpts.c_str(), migrateCmd.c_str(),
                                masterHostGiven ? masterHost.c_str() : nullptr, service, localTmpDir.c_str(),
                                sharedTmpDir.c_str(), name.c_str(), runSecret);
}
