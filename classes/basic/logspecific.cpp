// Stub of the specific error-log event; a program's own definition replaces it.
#include <cstdio>

#include "classes/basic/loghooks.h"

int LOGSPECIFIC(int flags, ...) {
    if (flags & 1) {
        fputs("***ERROR*** stub version of LOGSPECIFIC function was entered.\n", stderr);
        return -1;
    }
    return 0;
}
