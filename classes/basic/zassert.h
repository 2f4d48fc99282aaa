// The assertion helper every part of the runtime uses. A class-c check runs
// only while AssertFlagsP[c] is non-zero; ZASSERT_ALWAYS is unconditional.
// Both report through logAssertFailed with flags 2, which never returns.
// The _AT forms take a fixed source place text and line in place of
// __FILE__/__LINE__ where a report must name a stable place.
#pragma once

#include "classes/basic/loghooks.h"

#define ZASSERT_AT(cls, expr, file, line)                                            \
    do {                                                                             \
        if (AssertFlagsP[(cls)] && !(expr))                                          \
            logAssertFailed(2, (file), (line), 0, 0, 0, nullptr, #expr);             \
    } while (0)

#define ZASSERT_ALWAYS_AT(expr, file, line)                                          \
    do {                                                                             \
        if (!(expr)) logAssertFailed(2, (file), (line), 0, 0, 0, nullptr, #expr);    \
    } while (0)

#define ZASSERT(cls, expr) ZASSERT_AT(cls, expr, __FILE__, __LINE__)
#define ZASSERT_ALWAYS(expr) ZASSERT_ALWAYS_AT(expr, __FILE__, __LINE__)

// Shorthand for the common library's own class.
#define ZASSERT1(expr) ZASSERT(1, expr)
