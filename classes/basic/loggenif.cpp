// Stub of the generic error-log event; a program's own definition replaces it.
#include <cstdio>

#include "classes/basic/loghooks.h"

int logGenIF(int flags, const char*, int, int, int, int, const char*) {
    if (flags & 1) {
        fputs("***ERROR*** stub version of logGenIF function was entered.\n", stderr);
        return -1;
    }
    return 0;
}
