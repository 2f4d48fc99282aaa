// The trailer every run-services command prints after its result: the run's
// fatal and warning codes and the impact classes that counted.
#pragma once

#include <cstdio>

#include "classes/basic/runcodes.h"

namespace runprobe {
inline void printRunCodes() {
    printf("fatal=%d warn=%d warn2=%d", get_fatal_rc(), get_warn_rc(), get_warn2_rc());
    for (unsigned c = 1; c <= IMPACT_MAX; c++)
        if (impact_count(c)) printf(" impact%u=%llu", c, static_cast<unsigned long long>(impact_count(c)));
    printf("\n");
    fflush(stdout);
}
}  // namespace runprobe
