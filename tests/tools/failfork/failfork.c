/* libfailfork.so: preloaded into one program, makes every fork() fail with
 * EAGAIN, as on a system at its process limit. It takes itself out of the
 * environment at load, so that the commands the program starts (through
 * popen, which does not call fork) run normally. */
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>

__attribute__((constructor)) static void onlyThisProcess(void) { unsetenv("LD_PRELOAD"); }

pid_t fork(void) {
    errno = EAGAIN;
    return -1;
}
