#include "util/run/xslaunch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "pc/pcrulesexp.h"
#include "util/run/runenv.h"
#include "util/run/runopts.h"
#include "util/run/runsettings.h"
#include "util/run/runutil.h"
#include "util/run/xservice.h"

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

}  // namespace

int xservice_popen(ThreadThing& self, XService* service) {
    static CodePlace cp("xservice_popen");
    fcString line, input;
    service->lock.lock(cp, &self);
    line = service->launchCommand;
    input = service->launchInput;
    service->lock.unlock(cp, &self);
    fcString shellLine;
    if (rootStarterInUse()) {
        // The starter returns once the helpers run: wait for it.
        shellLine = line;
    } else {
        // In the background, so that the run does not wait for the helpers;
        // an asynchronous command's standard input would be /dev/null, so the
        // pipe is handed on through descriptor 3.
        shellLine = "exec 3<&0; { ";
        shellLine += line;
        shellLine += "\n} <&3 3<&- &";
    }
    if (debugg) fprintf(sidbug, "~ xservice_popen: %s\n", line.c_str());
    flushRunStreams();
    int rc = 0;
    errno = 0;
    FILE* f = popen(shellLine.c_str(), "w");
    if (!f) {
        rc = errno ? errno : ENOMEM;
    } else {
        errno = 0;
        int wrc = writeInput(f, input);
        int status = pclose(f);
        int shellRc = 0;
        if (status == -1)
            shellRc = errno ? errno : ECHILD;
        else if (status != 0)
            shellRc = (WIFEXITED(status) && WEXITSTATUS(status)) ? WEXITSTATUS(status) : status;
        // A shell that ended before reading its input breaks the pipe: its
        // own status says why, so it wins over the broken pipe.
        if (wrc && !(wrc == EPIPE && status != -1 && shellRc))
            rc = wrc;
        else
            rc = shellRc;
    }
    if (rc) {
        set_warn(rc);
        fprintf(siderr, CATMSG(27, 318), line.c_str(), rc);
        impact(IMPACT_SERIOUS, 1);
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
