// External-pool and external-list script calls.
#include "util/cand/cmdctx.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "classes/basic/runcodes.h"
#include "classes/basic/runctx.h"
#include "tasking/threads.h"
#include "util/run/runsignals.h"

extern char** environ;

namespace {

bool endsWithSlash(const char* s) {
    size_t n = strlen(s);
    return n > 0 && s[n - 1] == '/';
}

bool isWordBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int32_t resultOfStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status) + (WCOREDUMP(status) ? 128 : 0);
    return status;
}

// Copies the script's output to the error stream in pieces of at most 5119
// bytes, line by line, and waits for the script.
int32_t copyAndWait(pid_t pid, int readFd) {
    int32_t readErr = 0;
    FILE* in = fdopen(readFd, "r");
    if (!in) {
        readErr = errno;
        close(readFd);
    } else {
        char piece[5120];
        while (fgets(piece, sizeof piece, in)) {
            fputs(piece, siderr);
            fflush(siderr);
        }
        if (ferror(in)) readErr = errno ? errno : EIO;
        fclose(in);
    }
    // Ended, not yet collected: the exit path no longer signals it once told,
    // and its number cannot be another process's meanwhile.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    runScriptEnded(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    if (readErr) return readErr;
    return resultOfStatus(status);
}

int32_t spawnScript(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // The signals every thread of the engine blocks: a script starts with
    // them unblocked.
    xsig_unblock_control_signals(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    // Its own process group, which the exit path ends with it (the caller's
    // group is never signalled).
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    fflush(siderr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return rc;
    }
    runScriptStarted(pid);
    return copyAndWait(pid, fds[0]);
}

}  // namespace

const char* CmdCtx::commandWord(int kind, bool premigrate) {
    switch (kind) {
        case 1: return "PURGE";
        case 2: return premigrate ? "PREMIGRATE" : "MIGRATE";
        case 3: return "PREMIGRATE";
        case 4: return "RECALL";
        case 5: return "LIST";
        case 6: return "INTRAVORQ";
        case 7: return "XGROUPPOOL";
        case 8: return "XENCRYPTCHANGE";
        default: return "IGNORE";
    }
}

std::vector<std::string> CmdCtx::argumentVector(const char* exec, const char* word, const char* opts,
                                                const char* listPath) {
    exec = exec ? exec : "";
    word = word ? word : "";
    std::vector<std::string> args;
    if (endsWithSlash(exec)) {
        args.emplace_back(exec);
        args.back() += word;
    } else {
        args.emplace_back(exec);
        args.emplace_back(word);
    }
    args.emplace_back(listPath ? listPath : "");
    for (const char* p = opts ? opts : ""; *p;) {
        while (*p && isWordBlank(*p)) ++p;
        const char* start = p;
        while (*p && !isWordBlank(*p)) ++p;
        if (p > start) args.emplace_back(start, static_cast<size_t>(p - start));
    }
    return args;
}

std::string CmdCtx::commandText(const char* exec, const char* word, const char* opts, const char* listPath) {
    exec = exec ? exec : "";
    std::string text(exec);
    if (*exec && !endsWithSlash(exec)) text += ' ';
    text += word ? word : "";
    text += " '";
    for (const char* p = listPath ? listPath : ""; *p; ++p) {
        if (*p == '\'')
            text += "'\\''";
        else
            text += *p;
    }
    text += "' ";
    text += opts ? opts : "";
    text += " 2>&1";
    return text;
}

int32_t CmdCtx::invoke(const char* exec, const char* word, const char* opts, const char* listPath) {
    std::string text = commandText(exec, word, opts, listPath);
    if (debugg) fprintf(sidbug, "~ CmdCtx: %s\n", text.c_str());
    int32_t rc = spawnScript(argumentVector(exec, word, opts, listPath));
    if (rc != 0) {
        set_warn(rc);
        fprintf(siderr, CATMSG(27, 318), text.c_str(), rc);
        // The failed bunch is counted (impact class 11) by the execution thread
        // that runs it, once with its failed records.
    }
    return rc;
}
