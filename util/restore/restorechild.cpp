// Child processes. A child that ends by a signal is a failed run (128 plus
// the signal), never a success, so that an engine or command killed midway
// is retried or reported.
#include "util/restore/restorechild.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "classes/basic/catmsg.h"
#include "pc/fc/fcstring.h"
#include "pc/pcrulesexp.h"

// Starts a program, waits for it and folds the way it ended into one int. runCmd calls
// runShellLine, which calls runChild, so the same status rules hold for all three.
extern char** environ;

int runChild(const char* path, const char* const* argv, const char* const* envp, int* forkErr) {
    // Flushed first so that this process's buffered text comes out ahead of the child's.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        if (forkErr) *forkErr = errno;
        return -1;
    }
    if (pid == 0) {
        // A blocked signal mask and ignored signals survive execve, so both are reset here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execve(path, const_cast<char* const*>(argv),
               const_cast<char* const*>(envp ? envp : environ));
        // A failed execve looks like an exit status: ENOENT gives 2. _exit skips the parent's exit
        // handlers and buffers.
        _exit(errno & 0xff);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGKILL, 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

int runShellLine(const char* line, bool keepEnv, int* forkErr) {
    static const char* const emptyEnv[] = {nullptr};
    const char* argv[] = {"ksh", "-c", line, nullptr};
    return runChild("/bin/ksh", argv, keepEnv ? nullptr : emptyEnv, forkErr);
}

int runCmd(const char* line) {
    int forkErr = 0;
    int rc = runShellLine(line, false, &forkErr);
    // An exit status is 0 to 255, so -1 can only mean a failed fork.
    if (rc == -1 && forkErr != 0) {
        fprintf(stderr, CATMSG(27, 539), "flush");
        return -1;
    }
    return rc;
}

std::string shellWord(const char* text) {
    fcString q;
    pcRulesExp::appendShellQuoted(q, text);
    return std::string(q.c_str());
}
