// Child processes on pipes. Children get all signals unblocked so that a
// terminal interrupt reaches them; the parent ignores SIGHUP, SIGINT and
// SIGQUIT only while it waits, so that it survives to collect the status.
#include "cfgmgr/cmdpipes.h"

#include <initializer_list>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "classes/basic/console.h"
#include "classes/basic/vorqerrno.h"

namespace {

// The position of a signal here is also its slot in SavedActions::old, so both arrays must keep
// the same length and order.
const int kWaitSignals[3] = {SIGHUP, SIGINT, SIGQUIT};

struct SavedActions {
    struct sigaction old[3];
};

// Holds the caller's actions only while nestingCount is above 0; pipeClose_Async keeps its own
// copy on the stack instead.
SavedActions nestedSave;
int nestingCount = 0;

void ignoreWaitSignals(SavedActions* save) {
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    for (int i = 0; i < 3; i++) sigaction(kWaitSignals[i], &ign, &save->old[i]);
}

void restoreWaitSignals(const SavedActions* save) {
    for (int i = 0; i < 3; i++) sigaction(kWaitSignals[i], &save->old[i], nullptr);
}

// Runs in the child between fork and exec, because a signal mask is inherited across both.
void unblockAllSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Setting the descriptor to -1 makes a second call harmless and marks the slot as closed for
// pipe3Poll.
void closeIfOpen(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Returns the pid, or -1 with errno set. A wait interrupted by a handled signal is restarted, so
// the child is still reaped.
int waitForChild(int pid, int* status) {
    int rc;
    do rc = waitpid(pid, status, 0);
    while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

void acquireForkMutex() {}
void releaseForkMutex() {}

// Only the outermost call saves. Save, Save, Restore, Restore takes the count through 1, 2, 1, 0,
// and the actions come back at 0; saving again at 1 would record SIG_IGN as the caller's action.
void SigActionSerialize_Save() {
    if (nestingCount == 0) ignoreWaitSignals(&nestedSave);
    nestingCount++;
}

void SigActionSerialize_Restore() {
    if (nestingCount <= 0) return;
    if (--nestingCount == 0) restoreWaitSignals(&nestedSave);
}

FILE* pipeOpen(const char* command, const char* mode, int* pid) {
    bool reading = mode && mode[0] == 'r';
    acquireForkMutex();
    int ends[2];
    if (pipe(ends) != 0) {
        int e = errno;
        releaseForkMutex();
        errno = e;
        return nullptr;
    }
    // For "r" the child writes its stdout (target 1) into ends[1] and the parent reads ends[0];
    // any other mode, null included, feeds the child's stdin (target 0).
    int parentEnd = reading ? ends[0] : ends[1];
    int childEnd = reading ? ends[1] : ends[0];
    int target = reading ? 1 : 0;
    pid_t child = fork();
    if (child == 0) {
        unblockAllSignals();
        close(parentEnd);
        // If the pipe already landed on the target number, closing childEnd would close the very
        // stream the command needs.
        if (childEnd != target) {
            dup2(childEnd, target);
            close(childEnd);
        }
        struct stat st;
        if (stat("/bin/ksh", &st) != 0) _exit(127);
        execl("/bin/ksh", "ksh", "-c", command, (char*)nullptr);
        _exit(1);
    }
    int e = errno;
    // A write end left open in the parent would keep its own reads from ever reaching end of file.
    close(childEnd);
    if (child < 0) {
        close(parentEnd);
        releaseForkMutex();
        errno = e;
        return nullptr;
    }
    // Keeps programs started later from inheriting this end; a copy of a write end would hold back
    // end of file from this command.
    fcntl(parentEnd, F_SETFD, FD_CLOEXEC);
    releaseForkMutex();
    *pid = int(child);
    FILE* stream = fdopen(parentEnd, reading ? "r" : "w");
    if (!stream) {
        e = errno;
        close(parentEnd);
        waitForChild(child, nullptr);
        errno = e;
    }
    return stream;
}

// The stream is closed before the wait, since a command reading its stdin to the end would
// otherwise never exit. Returns the raw wait status, not the exit code: exit 1 gives 256 on Linux.
int pipeClose(FILE* stream, int pid) {
    if (stream) fclose(stream);
    if (pid == 0) return -1;
    SigActionSerialize_Save();
    int status = 0;
    int rc = waitForChild(pid, &status);
    SigActionSerialize_Restore();
    return rc < 0 ? -1 : status;
}

int pipeClose_Async(FILE* stream, int pid) {
    if (stream) fclose(stream);
    if (pid == 0) return -1;
    SavedActions own;
    ignoreWaitSignals(&own);
    int status = 0;
    int rc = waitForChild(pid, &status);
    restoreWaitSignals(&own);
    return rc < 0 ? -1 : status;
}

// On success fds holds the parent's ends for the child's stdin, stdout and stderr, with fds[0] at
// -1 without withStdin, and the handle carries the child's pid for pipe3Close.
Errno pipe3Open(const char* path, char* const* argv, bool withStdin, void** handle, int* fds) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    *handle = nullptr;
    fds[0] = fds[1] = fds[2] = -1;
    auto fail = [&]() -> Errno {
        // errno is taken first because the closes below may change it.
        int e = errno;
        for (int* p : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) closeIfOpen(p);
        return e == 0 ? -1 : VORQErrnoFull(e);
    };
    if ((withStdin && pipe(in) != 0) || pipe(out) != 0 || pipe(err) != 0) return fail();
    pid_t child = fork();
    if (child < 0) return fail();
    if (child == 0) {
        unblockAllSignals();
        if (withStdin) {
            close(in[1]);
            dup2(in[0], 0);
        } else {
            int null = open("/dev/null", O_RDONLY);
            // A result of 0 means /dev/null already is stdin, so it must stay open.
            if (null > 0) {
                dup2(null, 0);
                close(null);
            }
        }
        close(out[0]);
        close(err[0]);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Only descriptors 0 to 2 may hold the pipes: a spare write end would keep
        // a stream open after the child closed its own.
        for (int fd : {in[0], out[1], err[1]})
            if (fd > 2) close(fd);
        execv(path, argv);
        perror(path);
        _exit(1);
    }
    closeIfOpen(&in[0]);
    closeIfOpen(&out[1]);
    closeIfOpen(&err[1]);
    for (int fd : {in[1], out[0], err[0]})
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fds[0] = in[1];
    fds[1] = out[0];
    fds[2] = err[0];
    *handle = reinterpret_cast<void*>(intptr_t(child));
    return 0;
}

// Blocks until a stream is ready or all are closed; both return 0, so the caller tells them apart
// by fds. Entries of ready for streams already at -1 are not written.
Errno pipe3Poll(void*, int* fds, bool* ready) {
    for (;;) {
        struct pollfd pfd[3];
        int which[3];
        int n = 0;
        for (int i = 0; i < 3; i++) {
            if (fds[i] == -1) continue;
            ready[i] = false;
            pfd[n].fd = fds[i];
            pfd[n].events = i == 0 ? POLLOUT : POLLIN;
            pfd[n].revents = 0;
            // Maps the packed poll slot back to its stream: with fds[0] at -1, slot 0 is stream 1.
            which[n++] = i;
        }
        if (n == 0) return 0;
        int rc = poll(pfd, nfds_t(n), -1);
        if (rc < 0) return errno == 0 ? 0 : VORQErrnoFull(errno);
        if (rc == 0) continue;
        bool any = false;
        for (int k = 0; k < n; k++) {
            int i = which[k];
            // Tested before the hangup, so output still buffered when the child exits is read
            // before the stream is closed.
            if (pfd[k].revents & (POLLIN | POLLOUT)) {
                ready[i] = true;
                any = true;
            } else if (pfd[k].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                closeIfOpen(&fds[i]);
            }
        }
        // When streams only hung up, the loop polls those that remain.
        if (any) return 0;
    }
}

// Closes the pipes before waiting, so a child reading stdin sees its end. An exit code of 0 stays
// 0 and others are converted as system errno values; a child killed by a signal gives exitCode 4
// and the signal number.
void pipe3Close(void* handle, int* fds, int* exitCode, int* signal) {
    for (int i = 0; i < 3; i++) closeIfOpen(&fds[i]);
    *exitCode = -1;
    *signal = -1;
    int pid = int(intptr_t(handle));
    if (pid == 0) return;
    SigActionSerialize_Save();
    int status = 0;
    if (waitForChild(pid, &status) < 0) {
        SigActionSerialize_Restore();
        return;
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        *exitCode = code == 0 ? 0 : VORQErrnoFull(code);
    } else {
        *exitCode = 4;
    }
    if (WIFSIGNALED(status)) *signal = WTERMSIG(status);
    SigActionSerialize_Restore();
}

// A line longer than 1023 bytes arrives in several pieces, each printed with its own prefix.
Errno pipeShowErrors(const char* path) {
    FILE* f = fopen(path, "re");
    if (!f) return VORQErrnoFull(errno);
    char piece[1024];
    while (fgets(piece, sizeof piece, f)) consprintf(stderr, "[E] %s", piece);
    fclose(f);
    return 0;
}
