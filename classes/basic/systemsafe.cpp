// system_safe: fork and execve without a shell. Between fork and execve the
// child calls only async-signal-safe functions (open, fstat, fcntl, dup2, close,
// nanosleep, execve, _exit): the parent may have other threads holding locks.
#include "classes/basic/systemsafe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "classes/basic/ownfile.h"

namespace {

// The command's standard error must be a real descriptor: left closed, the
// command's next open would become its standard error. With the caller's
// descriptor 2 closed the file opens as 2 itself, close-on-exec as every own
// file is, so the flag is cleared (dup2 clears it on the copy otherwise).
void redirectStderr(const char* errFile) {
    int fd = openOwnFile(errFile, OwnFile::Append, 0600);
    if (fd < 0) fd = open("/dev/null", O_WRONLY);
    if (fd < 0) _exit(errno ? errno : 1);
    if (fd == 2) {
        if (fcntl(2, F_SETFD, 0) < 0) _exit(errno ? errno : 1);
    } else {
        if (dup2(fd, 2) < 0) _exit(errno ? errno : 1);
        close(fd);
    }
}

void sleepSeconds(int seconds) {
    timespec left = {seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

int system_safe(char* const* argv, char* const* envp, const char* errFile, bool wait) {
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (errFile) redirectStderr(errFile);
        if (!wait) sleepSeconds(3);
        execve(argv[0], argv, envp);
        _exit(errno);
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return r == 0 ? 0 : status;
}
