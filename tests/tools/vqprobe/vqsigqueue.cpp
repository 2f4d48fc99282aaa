// vqsigqueue PID SIGNAL VALUE [--wait SECONDS]: queues SIGNAL with VALUE to
// PID; with --wait, waits for the same signal back and prints "reply pid=P
// value=V" (exit 0), or "no reply" (exit 1). Used by the probes' signal tests.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && strcmp(argv[4], "--wait") == 0)) {
        fprintf(stderr, "usage: vqsigqueue PID SIGNAL VALUE [--wait SECONDS]\n");
        return 2;
    }
    pid_t pid = pid_t(atol(argv[1]));
    int signo = atoi(argv[2]);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    union sigval value;
    value.sival_int = atoi(argv[3]);
    if (sigqueue(pid, signo, value) != 0) {
        perror("sigqueue");
        return 2;
    }
    if (argc == 4) return 0;
    timespec timeout = {atol(argv[5]), 0};
    siginfo_t info;
    if (sigtimedwait(&set, &info, &timeout) != signo) {
        printf("no reply\n");
        return 1;
    }
    printf("reply pid=%d value=%d\n", int(info.si_pid), info.si_value.sival_int);
    return 0;
}
