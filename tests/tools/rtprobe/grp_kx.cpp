// rtprobe group of the kernel-module calls: kx open|tracelevel|ftruncate|call|maxspin.
// errno values are the system's numbers; -1 in a level or flag means the
// call left it untouched.
#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "tasking/linux/kxcalls.h"
#include "tests/tools/rtprobe/probe.h"

namespace {

// Strips a lone flag from the arguments; true when it was there.
bool takeFlag(int* argc, char** argv, const char* flag) {
    for (int i = 1; i < *argc; i++) {
        if (strcmp(argv[i], flag) != 0) continue;
        // Later arguments move down one place and the count drops. "ftruncate --open 5 0" becomes
        // "ftruncate 5 0" with a count of 3. Callers must therefore strip flags before they test
        // argc or index operands. A repeated flag stays in the list.
        for (int j = i; j + 1 < *argc; j++) argv[j] = argv[j + 1];
        (*argc)--;
        return true;
    }
    return false;
}

int runOpen(int argc, char**) {
    if (argc != 1) return rtprobe::usage("kx");
    int fd = kxOpenVORQ();
    // A failed open is a valid probe result, so it is printed and the exit status stays 0.
    if (fd < 0) {
        printf("fd=-1 errno=%d\n", errno);
        return 0;
    }
    // The close-on-exec flag has to be read while the descriptor is still open, before
    // kxCloseVORQ.
    printf("fd=%d cloexec=%d\n", fd, (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0);
    kxCloseVORQ();
    return 0;
}

int runTraceLevel(int argc, char** argv) {
    bool noOpen = takeFlag(&argc, argv, "--no-open");
    int64_t cls;
    if (argc != 2 || !rtprobe::parseInt64(argv[1], &cls) || cls < INT32_MIN || cls > INT32_MAX)
        return rtprobe::usage("kx");
    // With --no-open the printed open=-1 means that no open was tried here; without it, that the
    // open failed.
    int fd = noOpen ? -1 : kxOpenVORQ();
    int level = -1, on = -1;
    int rc = kxGetTraceLevel(int(cls), &level, &on);
    // errno is saved at once because the printf calls that follow may change it.
    int err = rc ? errno : 0;
    printf("open=%d rc=%d level=%d on=%d", fd, rc, level, on);
    if (rc) printf(" errno=%d", err);
    printf("\n");
    kxCloseVORQ();
    return 0;
}

int runFtruncate(int argc, char** argv) {
    bool keep = takeFlag(&argc, argv, "--open");
    int64_t fd, len;
    // The descriptor is limited to the int range so that the cast keeps its value. Negative
    // descriptors pass, which allows the error case to be probed.
    if (argc != 3 || !rtprobe::parseInt64(argv[1], &fd) || !rtprobe::parseInt64(argv[2], &len) ||
        fd < INT32_MIN || fd > INT32_MAX)
        return rtprobe::usage("kx");
    if (keep) kxOpenVORQ();
    errno = 0;
    int rc = kxFtruncate(int(fd), len);
    // errno is meaningful only after a failure, so a successful call reports 0 whatever the
    // variable holds.
    printf("rc=%d errno=%d\n", rc, rc ? errno : 0);
    kxCloseVORQ();
    return 0;
}

int runCall(int argc, char** argv) {
    bool noOpen = takeFlag(&argc, argv, "--no-open");
    if (argc < 2) return rtprobe::usage("kx");
    const KxCall* call = kxFindCall(argv[1]);
    if (!call) return rtprobe::usageError("kx", "unknown call name");
    int n = argc - 2;
    // Fewer arguments than the call takes are accepted: n tells kxCall how many were given, and
    // the remaining words stay 0.
    if (n > call->nArgs) return rtprobe::usageError("kx", "too many arguments for the call");
    // The filling loop is bounded by nArgs from the call table, so an entry with more than 7
    // arguments would need a larger array here.
    KxWord words[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        int64_t s;
        uint64_t u;
        // The signed form is tried first so that -1 works. The unsigned form then takes values
        // above the signed range, such as 18446744073709551615.
        if (rtprobe::parseInt64(argv[2 + i], &s)) words[i] = KxWord(s);
        else if (rtprobe::parseUInt64(argv[2 + i], &u)) words[i] = KxWord(u);
        else return rtprobe::usage("kx");
    }
    // The device is opened only after all arguments have been accepted, so the usage errors above
    // have nothing to close.
    if (!noOpen) kxOpenVORQ();
    errno = 0;
    int rc = kxCall(call, words, n);
    printf("rc=%d errno=%d\n", rc, rc ? errno : 0);
    kxCloseVORQ();
    return 0;
}

int runMaxspin(int argc, char** argv) {
    bool open = takeFlag(&argc, argv, "--open");
    if (argc != 1) return rtprobe::usage("kx");
    // The open is a statement of its own so that it is finished before kxSetMaxspin runs. Inside
    // one printf call the order of the two would not be fixed.
    int fd = open ? kxOpenVORQ() : -1;
    printf("open=%d rc=%d\n", fd, kxSetMaxspin(1000));
    kxCloseVORQ();
    return 0;
}

// Passes each handler its own name as argv[0], which takeFlag relies on when it starts its search
// at index 1.
int runKx(int argc, char** argv) {
    if (argc < 2) return rtprobe::usage("kx");
    const char* sub = argv[1];
    if (strcmp(sub, "open") == 0) return runOpen(argc - 1, argv + 1);
    if (strcmp(sub, "tracelevel") == 0) return runTraceLevel(argc - 1, argv + 1);
    if (strcmp(sub, "ftruncate") == 0) return runFtruncate(argc - 1, argv + 1);
    if (strcmp(sub, "call") == 0) return runCall(argc - 1, argv + 1);
    if (strcmp(sub, "maxspin") == 0) return runMaxspin(argc - 1, argv + 1);
    return rtprobe::usage("kx");
}

}  // namespace

RTPROBE_GROUP(kx, "kx",
              "kx open                   kxOpenVORQ: fd=N cloexec=0|1, or fd=-1 errno=E\n"
              "kx tracelevel CLASS [--no-open]\n"
              "                          kxGetTraceLevel: open=FD rc=R level=L on=O (-1: untouched)\n"
              "kx ftruncate FD LEN [--open]\n"
              "                          kxFtruncate, device not kept unless --open: rc=R errno=E\n"
              "kx call [--no-open] NAME ARGS...\n"
              "                          any call of the table by name: rc=R errno=E\n"
              "kx maxspin [--open]       kxSetMaxspin: open=FD rc=R",
              runKx);
